// Payment codes as the invoice reader takes them: newer codes read as what they are, an unknown
// code is never cash and keeps its text for writing back.

#include "fiscal/base/payment_code_tables.h"
#include "fiscal/formats/nfe_reader.h"

#include <gtest/gtest.h>

namespace fiscal {
namespace {

QString Nota(const QString& detPag)
{
    return QStringLiteral(
               "<NFe><infNFe Id=\"NFe41200323285089000185650010000013051817822496\" versao=\"4.00\">"
               "<ide><cUF>41</cUF><mod>65</mod><serie>1</serie><nNF>1305</nNF>"
               "<dhEmi>2020-03-11T15:32:17-03:00</dhEmi><tpAmb>2</tpAmb></ide>"
               "<emit><CNPJ>23285089000185</CNPJ><xNome>Emitente</xNome></emit>"
               "<det nItem=\"1\"><prod><cProd>1</cProd><vProd>10.00</vProd></prod></det>"
               "<total><ICMSTot><vNF>10.00</vNF></ICMSTot></total><pag>") +
           detPag + QStringLiteral("</pag></infNFe></NFe>");
}

}  // namespace

TEST(PaymentReading, NewerAndUnknownCodesAreNotCash)
{
    struct Linha {
        const char* name;
        const char* tPag;
        TpcnFormaPagamento valor;
        const char* escrito;  // what writing the model back gives
    };
    using FP = TpcnFormaPagamento;
    const Linha linhas[] = {
        {"cash", "01", FP::fpDinheiro, "01"},
        {"dynamic PIX", "17", FP::fpPagamentoInstantaneo, "17"},
        {"static PIX", "20", FP::fpPagamentoInstantaneoEstatico, "20"},
        {"code newer than the table", "21", FP::fpOutro, "21"},
        {"gap in the table", "07", FP::fpOutro, "07"},
        {"empty code", "", FP::fpDinheiro, "01"},
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.name);
        TNFe nfe;
        TNFeR r(&nfe);
        r.Leitor().Arquivo = Nota(QStringLiteral("<detPag><tPag>%1</tPag><vPag>10.00</vPag></detPag>")
                                      .arg(QLatin1String(l.tPag)));
        try {
            r.LerXml();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
            continue;
        }
        if (nfe.pag.Count() != 1) {
            ADD_FAILURE() << "payments read: " << nfe.pag.Count();
            continue;
        }
        EXPECT_EQ(nfe.pag[0].tPag, l.valor);
        EXPECT_EQ(FormaPagamentoToStr(nfe.pag[0].tPag), QLatin1String(l.escrito));
        // a copy of the payment keeps the code too
        TpagCollectionItem copia;
        copia.Assign(nfe.pag[0]);
        EXPECT_EQ(FormaPagamentoToStr(copia.tPag), QLatin1String(l.escrito));
    }
}

}  // namespace fiscal
