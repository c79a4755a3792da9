// Reads every item of invoices of growing size the way the invoice reader does (item by item,
// fields of each item) and prints the time per megabyte: it stays flat when reading is linear.
#include "fiscal/formats/leitor.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace fiscal;
using enum TpcnTipoCampo;

namespace {

// One invoice with itens det elements that differ only in their number, so the text grows linearly
// with the count.
QString Nota(int itens)
{
    QString xml = QStringLiteral("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" versao=\"4.00\">"
                                 "<ide><cUF>35</cUF><nNF>1</nNF><dhEmi>2019-10-14T08:05:09-03:00</dhEmi></ide>");
    for (int i = 1; i <= itens; ++i) {
        xml += QStringLiteral("<det nItem=\"%1\"><prod><cProd>%1</cProd><cEAN>SEM GTIN</cEAN>"
                              "<xProd>PRODUTO DE TESTE NUMERO %1 COM DESCRICAO LONGA</xProd><NCM>21050010</NCM>"
                              "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.50</vUnCom>"
                              "<vProd>10.50</vProd></prod><imposto><ICMS><ICMSSN102><orig>0</orig>"
                              "<CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>\n")
                   .arg(i);
    }
    xml += QStringLiteral("<total><ICMSTot><vNF>1.00</vNF></ICMSTot></total></infNFe></NFe>");
    return xml;
}

}  // namespace

int main()
{
    std::printf("%10s %10s %12s %12s\n", "items", "MB", "ms", "ms per MB");
    // Each size doubles the last, so a linear reader keeps ms per MB about the same across rows.
    for (int itens : {1000, 2000, 4000, 8000}) {
        TLeitor l;
        l.Arquivo = Nota(itens);
        // This counts characters; the text is ASCII, so it equals the size in bytes, here in
        // millions.
        const double mb = l.Arquivo.size() / 1e6;
        QElapsedTimer t;
        t.start();
        double soma = 0;
        // The reads go from outer to inner: infNFe first, then each det by index, then its prod
        // and imposto, then ICMS; the first argument rises with that nesting.
        l.rExtrai(1, QStringLiteral("infNFe"));
        l.rCampo(tcInt, QStringLiteral("nNF"));
        for (int i = 1;; ++i) {
            // The i-th det is requested until an empty result shows none is left, so the loop
            // calls rExtrai itens + 1 times for det.
            if (l.rExtrai(2, QStringLiteral("det"), QString(), i).isEmpty())
                break;
            l.rAtributo(QStringLiteral("nItem"));
            l.rExtrai(3, QStringLiteral("prod"));
            l.rCampo(tcStr, QStringLiteral("xProd"));
            // Summing vProd keeps the reads in use; each item carries 10.50, so 1000 items print a
            // sum of 10500.00.
            soma += l.rCampo(tcDe2, QStringLiteral("vProd")).AsFloat();
            l.rCampo(tcDe4, QStringLiteral("qCom"));
            l.rExtrai(3, QStringLiteral("imposto"));
            l.rExtrai(4, QStringLiteral("ICMS"));
            l.rCampo(tcStr, QStringLiteral("CSOSN"));
        }
        // This read sits inside the timing, so the search past the last item counts too.
        l.rExtrai(2, QStringLiteral("total"));
        const double ms = t.nsecsElapsed() / 1e6;
        std::printf("%10d %10.2f %12.1f %12.1f   (sum %.2f)\n", itens, mb, ms, ms / mb, soma);
    }
    return 0;
}
