// Real invoices read by TNFeR and, independently, by libxml2 XPath: the same fields must come out.

#include "fiscal/formats/nfe_reader.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/tax_code_tables.h"
#include "platform/codepage/codepage.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using test::XPathOracle;

QString Centavos(Currency c) { return QString::number(c.Raw()); }
QString Centavos(const QString& xml) { return Centavos(Currency(xml.trimmed().toDouble())); }

// The fields the audit relies on, as libxml2 reads them.
QStringList CamposOraculo(const XPathOracle& x)
{
    QStringList out;
    out << QStringLiteral("chave=") + x.Text(QStringLiteral("substring(//n:infNFe/@Id, 4)"));
    out << QStringLiteral("nNF=") + x.Text(QStringLiteral("//n:ide/n:nNF"));
    out << QStringLiteral("serie=") + x.Text(QStringLiteral("//n:ide/n:serie"));
    out << QStringLiteral("tpEmis=") + x.Text(QStringLiteral("//n:ide/n:tpEmis"));
    const QString dhEmi = x.Text(QStringLiteral("//n:ide/n:dhEmi"));
    out << QStringLiteral("emissao=") +
               (dhEmi.isEmpty() ? x.Text(QStringLiteral("//n:ide/n:dEmi")) + QStringLiteral("T00:00:00") : dhEmi.left(19));
    out << QStringLiteral("emit=") + x.Text(QStringLiteral("//n:emit/n:CNPJ"));
    out << QStringLiteral("vNF=") + Centavos(x.Text(QStringLiteral("//n:total/n:ICMSTot/n:vNF")));

    const int itens = x.Count(QStringLiteral("//n:det"));
    for (int i = 1; i <= itens; ++i) {
        const QString det = QStringLiteral("(//n:det)[%1]").arg(i);
        out << QStringLiteral("item%1=%2|%3|%4%5")
                   .arg(i)
                   .arg(x.Text(det + QStringLiteral("/n:prod/n:cProd")),
                        Centavos(x.Text(det + QStringLiteral("/n:prod/n:vProd"))),
                        x.Text(det + QStringLiteral("/n:imposto/n:ICMS/*/n:CST")),
                        x.Text(det + QStringLiteral("/n:imposto/n:ICMS/*/n:CSOSN")));
    }

    const double versao = x.Text(QStringLiteral("//n:infNFe/@versao")).toDouble();
    if (versao >= 3.0) {
        const QString pagamento = versao >= 4.0 ? QStringLiteral("//n:pag/n:detPag") : QStringLiteral("//n:pag");
        const int n = x.Count(pagamento);
        for (int i = 1; i <= n; ++i) {
            const QString p = QStringLiteral("(%1)[%2]").arg(pagamento).arg(i);
            out << QStringLiteral("pag%1=%2|%3")
                       .arg(i)
                       .arg(x.Text(p + QStringLiteral("/n:tPag")), Centavos(x.Text(p + QStringLiteral("/n:vPag"))));
        }
    }

    out << QStringLiteral("qrCode=") + x.Text(QStringLiteral("//n:infNFeSupl/n:qrCode")).trimmed();
    out << QStringLiteral("assinatura=") + x.Text(QStringLiteral("//ds:Signature//ds:Reference/@URI")) + QLatin1Char('|') +
               x.Text(QStringLiteral("//ds:Signature//ds:DigestValue"));
    out << QStringLiteral("protocolo=") + x.Text(QStringLiteral("//n:protNFe/n:infProt/n:nProt")) + QLatin1Char('|') +
               x.Text(QStringLiteral("//n:protNFe/n:infProt/n:cStat"));
    return out;
}

// The same fields as the reader left them in the model.
QStringList CamposModelo(const TNFe& nfe)
{
    QStringList out;
    out << QStringLiteral("chave=") + nfe.infNFe.ID.mid(3);
    out << QStringLiteral("nNF=") + QString::number(nfe.Ide.nNF);
    out << QStringLiteral("serie=") + QString::number(nfe.Ide.serie);
    out << QStringLiteral("tpEmis=") + TpEmisToStr(nfe.Ide.tpEmis);
    out << QStringLiteral("emissao=") + FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), nfe.Ide.dEmi);
    out << QStringLiteral("emit=") + nfe.Emit.CNPJCPF;
    out << QStringLiteral("vNF=") + Centavos(nfe.Total.ICMSTot.vNF);
    for (int i = 0; i < nfe.Det.Count(); ++i) {
        const TDetCollectionItem& d = nfe.Det[i];
        const TICMS& icms = d.Imposto.ICMS;
        const QString situacao = icms.CSOSN != TpcnCSOSNIcms::csosnVazio ? CSOSNIcmsToStr(icms.CSOSN)
                                                                          : CSTICMSToStr(icms.CST);
        out << QStringLiteral("item%1=%2|%3|%4").arg(d.Prod.nItem).arg(d.Prod.cProd, Centavos(d.Prod.vProd), situacao);
    }
    for (int i = 0; i < nfe.pag.Count(); ++i)
        out << QStringLiteral("pag%1=%2|%3")
                   .arg(i + 1)
                   .arg(FormaPagamentoToStr(nfe.pag[i].tPag), Centavos(nfe.pag[i].vPag));
    out << QStringLiteral("qrCode=") + nfe.infNFeSupl.qrCode;
    out << QStringLiteral("assinatura=") + nfe.signature.URI + QLatin1Char('|') + nfe.signature.DigestValue;
    out << QStringLiteral("protocolo=") + nfe.procNFe.nProt + QLatin1Char('|') +
               (nfe.procNFe.cStat ? QString::number(nfe.procNFe.cStat) : QString());
    return out;
}

// The invoice wrapped with an authorisation protocol, as the component stores it once authorised.
QString ComProtocolo(QString nfe)
{
    const qsizetype ini = nfe.indexOf(QLatin1String("<NFe"));
    nfe = nfe.mid(ini);
    const qsizetype id = nfe.indexOf(QLatin1String("Id=\"NFe"));
    const QString chave = nfe.mid(id + 7, 44);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
           nfe +
           QStringLiteral("<protNFe versao=\"4.00\"><infProt Id=\"ID141200000012345\"><tpAmb>2</tpAmb>"
                          "<verAplic>SVRS202003111530</verAplic><chNFe>%1</chNFe>"
                          "<dhRecbto>2020-03-11T15:32:20-03:00</dhRecbto><nProt>141200000012345</nProt>"
                          "<digVal>OZImXzkhvK2D0ABoXkChyiO2KxQ=</digVal><cStat>100</cStat>"
                          "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>")
               .arg(chave);
}

class NFeReaderFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(NFeReaderFixtures, FieldsMatchAnIndependentXmlReading)
{
    const QString relativo = QStringLiteral("fixtures/xml/") + QLatin1String(GetParam());
    const QString caminho = test::SharedPath(relativo);
    ASSERT_FALSE(caminho.isEmpty());
    const QString texto = DecodeText(test::ReadBytes(caminho));
    ASSERT_FALSE(texto.isEmpty());

    struct Variante {
        const char* nome;
        QString oraculo;  // what libxml2 parses
        QString leitor;   // what the reader gets
    } variantes[] = {
        {"as stored", texto, texto},
        // the component hands the text over without the namespace declaration
        {"with protocol", ComProtocolo(texto),
         ComProtocolo(texto).remove(QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""))},
    };
    for (const Variante& v : variantes) {
        SCOPED_TRACE(v.nome);
        XPathOracle oraculo(v.oraculo.toUtf8());
        ASSERT_TRUE(oraculo.Ok());
        TNFe nfe;
        TNFeR leitor(&nfe);
        leitor.Leitor().Arquivo = v.leitor;
        ASSERT_NO_THROW(leitor.LerXml());
        EXPECT_EQ(CamposModelo(nfe).join(QLatin1Char('\n')), CamposOraculo(oraculo).join(QLatin1Char('\n')));
        EXPECT_GT(nfe.Det.Count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Invoices, NFeReaderFixtures,
                         ::testing::Values("nfce.xml", "nfce_com_qrcode.xml", "signNFe_modelo_65.xml",
                                           "35101158716523000119550010000000011003000000-nfe.xml",
                                           "35101158716523000119550010000000011003000000-nfeSigned.xml"));

// Text the fixtures hold beyond plain ASCII arrives as written.
TEST(NFeReaderFixtureText, AccentedTextOfARealInvoice)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce.xml");
    const QString texto = DecodeText(test::ReadBytes(caminho));
    XPathOracle oraculo(texto.toUtf8());
    TNFe nfe;
    TNFeR leitor(&nfe);
    leitor.Leitor().Arquivo = texto;
    leitor.LerXml();
    EXPECT_EQ(nfe.Ide.xJust, oraculo.Text(QStringLiteral("//n:ide/n:xJust")));
    EXPECT_EQ(nfe.Dest.xNome, oraculo.Text(QStringLiteral("//n:dest/n:xNome")));
    EXPECT_EQ(nfe.Dest.EnderDest.xMun, QStringLiteral("Santa Gertrudes do Assaí de Baixo"));
    EXPECT_EQ(nfe.infRespTec.email, oraculo.Text(QStringLiteral("//n:infRespTec/n:email")));
    EXPECT_EQ(nfe.signature.X509Certificate, oraculo.Text(QStringLiteral("//ds:X509Certificate")));
}

}  // namespace
}  // namespace fiscal
