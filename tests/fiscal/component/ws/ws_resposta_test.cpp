// A web-service reply read whole: what is taken as its one result, and why one is refused.
#include "fiscal/component/ws/ws_base.h"
#include "tests/fiscal/component/ws/ws_test_support.h"

#include <gtest/gtest.h>

namespace fiscal {
namespace {

const QStringList kEnvoltorios = {QStringLiteral("NfeConsultaNF2Result"), QStringLiteral("nfeResultMsg")};
const QStringList kResultados = {QStringLiteral("retConsSitNFe")};

const QString kResultado = QStringLiteral(
    "<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n\t<tpAmb>2</tpAmb>"
    "<verAplic>SVRS-ção</verAplic><cStat>217</cStat><xMotivo>Rejeição: NF-e não consta &amp; &#233;</xMotivo>"
    "<cUF>43</cUF><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
    "<chNFe>43261211222333000181650010000000141000000140</chNFe><!-- <cStat>100</cStat> --></retConsSitNFe>");

QString Envelope(const QString& corpo, const QString& ns = QStringLiteral("http://www.w3.org/2003/05/soap-envelope"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<env:Envelope xmlns:env=\"%1\">\r\n"
                          "<env:Body>\r\n  ")
               .arg(ns) +
           corpo + QStringLiteral("\r\n</env:Body></env:Envelope>\r\n");
}

QString Envolto(const QString& documento) { return test::ResultMsg(QStringLiteral("NFeConsultaProtocolo4"), documento); }

// The result taken as it stands in the reply, byte for byte, whatever stands around it.
TEST(RespostaSoap, TheResultIsItsOwnTextInTheReply)
{
    const QString casos[] = {
        Envelope(Envolto(kResultado)),
        Envelope(Envolto(kResultado), QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/")),
        Envelope(QStringLiteral("<!-- <nfeResultMsg><retConsSitNFe/></nfeResultMsg> -->") +
                 Envolto(QStringLiteral("\r\n<?pi <cStat>?>") + kResultado + QStringLiteral("\r\n"))),
        QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                       "<s:Header><nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/x\"><cUF>43</cUF>"
                       "</nfeCabecMsg></s:Header><s:Body><NFECONSULTANF2RESULT>") +
            kResultado + QStringLiteral("</NFECONSULTANF2RESULT></s:Body></s:Envelope>"),
    };
    for (const QString& resposta : casos) {
        SCOPED_TRACE(resposta.toStdString());
        QString resultado;
        EXPECT_EQ(LerRespostaSoap(resposta, kEnvoltorios, kResultados, resultado), QString());
        EXPECT_EQ(resultado, kResultado);
    }
}

// A result under a prefix, or a reply naming accents as HTML does, is written anew: the same
// elements, attributes and text, without prefixes, each namespace declared where it starts.
TEST(RespostaSoap, AResultThatDoesNotReadAloneIsWrittenAnew)
{
    const QString prefixado = QStringLiteral(
        "<nfe:retConsSitNFe xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\" nfe:versao=\"4.00\" versao=\"4.00\">"
        "<nfe:tpAmb>2</nfe:tpAmb><nfe:cStat>100</nfe:cStat><nfe:xMotivo><![CDATA[a < b & c]]></nfe:xMotivo>"
        "<nfe:chNFe>1</nfe:chNFe><nfe:protNFe versao=\"4.00\"><nfe:infProt Id=\"ID1\"><nfe:nProt>9</nfe:nProt>"
        "</nfe:infProt><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue>AA==</ds:SignatureValue>"
        "</ds:Signature></nfe:protNFe></nfe:retConsSitNFe>");
    QString resultado;
    EXPECT_EQ(LerRespostaSoap(Envelope(Envolto(prefixado)), kEnvoltorios, kResultados, resultado), QString());
    EXPECT_EQ(resultado,
              QStringLiteral("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                             "xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\" nfe:versao=\"4.00\" versao=\"4.00\">"
                             "<tpAmb>2</tpAmb><cStat>100</cStat><xMotivo>a &lt; b &amp; c</xMotivo><chNFe>1</chNFe>"
                             "<protNFe versao=\"4.00\"><infProt Id=\"ID1\"><nProt>9</nProt></infProt>"
                             "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>AA==</SignatureValue>"
                             "</Signature></protNFe></retConsSitNFe>"));

    QString acentos = kResultado;
    acentos.replace(QStringLiteral("Rejeição"), QStringLiteral("Rejei&ccedil;&atilde;o"));
    ASSERT_EQ(LerRespostaSoap(Envelope(Envolto(acentos)), kEnvoltorios, kResultados, resultado), QString());
    EXPECT_TRUE(resultado.contains(QStringLiteral("<xMotivo>Rejeição: NF-e não consta &amp; é</xMotivo>")))
        << resultado.toStdString();
    EXPECT_FALSE(resultado.contains(QStringLiteral("<!--"))) << resultado.toStdString();
}

TEST(RespostaSoap, WhatIsNotOneResultIsRefusedWithItsReason)
{
    const QString soap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
    struct Caso {
        const char* nome;
        QString resposta;
        QString motivo;  // part of the reason
    };
    const Caso casos[] = {
        {"not XML", QStringLiteral("Service Unavailable"), QStringLiteral("bem formado")},
        {"an undeclared prefix", Envelope(Envolto(QString(kResultado).replace(QStringLiteral("<tpAmb>2</tpAmb>"),
                                                                            QStringLiteral("<x:tpAmb>2</x:tpAmb>")))),
         QStringLiteral("bem formado")},
        {"a document type", QStringLiteral("<!DOCTYPE e [<!ENTITY c \"<cStat>100</cStat>\">]>") + Envelope(Envolto(kResultado)).mid(40),
         QStringLiteral("DTD")},
        {"an envelope of no SOAP namespace", Envelope(Envolto(kResultado), QStringLiteral("urn:x")),
         QStringLiteral("envelope SOAP")},
        {"no body", QStringLiteral("<e:Envelope xmlns:e=\"%1\"><e:Header/></e:Envelope>").arg(soap12),
         QStringLiteral("corpo")},
        {"two bodies", QStringLiteral("<e:Envelope xmlns:e=\"%1\"><e:Body/>%2</e:Envelope>").arg(soap12, QStringLiteral("<e:Body/>")),
         QStringLiteral("<Body>")},
        {"an empty body", QStringLiteral("<e:Envelope xmlns:e=\"%1\"><e:Body>\r\n</e:Body></e:Envelope>").arg(soap12),
         QStringLiteral("nfeResultMsg")},
        {"another element beside the wrapper", Envelope(Envolto(kResultado) + QStringLiteral("<outro/>")),
         QStringLiteral("<outro>")},
        {"a result of another service", Envelope(Envolto(QString(kResultado).replace(QStringLiteral("retConsSitNFe"),
                                                                                   QStringLiteral("retConsStatServ")))),
         QStringLiteral("<retConsStatServ>")},
        {"the result outside the invoice namespace",
         Envelope(Envolto(QString(kResultado).remove(QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\"")))),
         QStringLiteral("<retConsSitNFe>")},
        {"an empty wrapper", Envelope(Envolto(QString())), QStringLiteral("retConsSitNFe")},
        {"a field of another namespace",
         Envelope(Envolto(QString(kResultado).replace(QStringLiteral("<cUF>43</cUF>"),
                                                      QStringLiteral("<cUF xmlns=\"urn:x\">43</cUF>")))),
         QStringLiteral("namespace")},
        {"a field after a group",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<protNFe versao=\"4.00\"/><nRec>1</nRec><!--")))),
         QStringLiteral("<nRec> depois de <protNFe>")},
        {"a group given twice",
         Envelope(Envolto(QString(kResultado).replace(QStringLiteral("<!--"),
                                                      QStringLiteral("<protNFe versao=\"4.00\"/><protNFe versao=\"4.00\"/><!--")))),
         QStringLiteral("mais de um protNFe")},
        {"an unknown element in the protocol",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<protNFe versao=\"4.00\"><infProt><x><chNFe>1</chNFe></x></infProt></protNFe><!--")))),
         QStringLiteral("<x> fora do leiaute em <infProt>")},
        {"an event's result in the header",
         QStringLiteral("<e:Envelope xmlns:e=\"%1\"><e:Header><h><retEvento/></h></e:Header><e:Body>").arg(soap12) +
             Envolto(kResultado) + QStringLiteral("</e:Body></e:Envelope>"),
         QStringLiteral("cabeçalho SOAP traz <retEvento>")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString resultado = QStringLiteral("antes");
        const QString motivo = LerRespostaSoap(c.resposta, kEnvoltorios, kResultados, resultado);
        EXPECT_TRUE(motivo.contains(c.motivo)) << motivo.toStdString();
        EXPECT_TRUE(resultado.isEmpty()) << resultado.toStdString();
    }
}

}  // namespace
}  // namespace fiscal
