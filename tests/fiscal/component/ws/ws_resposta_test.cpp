// A web-service reply read whole: what is taken as its one result, what is kept of it as the
// authority sent it, and why one is refused.
#include "fiscal/component/ws/ws_resposta.h"
#include "fiscal/formats/cons_stat_serv.h"
#include "tests/fiscal/component/ws/ws_test_support.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

// Wrapper names the reader may take around the result; the capitals case shows a wrapper matches
// whatever its letter case, as NFECONSULTANF2RESULT is taken for NfeConsultaNF2Result.
const QStringList kEnvoltorios = {QStringLiteral("NfeConsultaNF2Result"), QStringLiteral("nfeResultMsg")};
// The one result element accepted; a result of another service, such as retConsStatServ, is
// refused with its name in the reason.
const QStringList kResultados = {QStringLiteral("retConsSitNFe")};
const QString kNFe = QStringLiteral("http://www.portalfiscal.inf.br/nfe");

// A result with a CR LF and tab, non-ASCII text, a predefined and a numeric reference, and a
// comment holding a cStat; since it is expected back unchanged as Resultado, the reader must keep
// its text exactly and must not take the commented cStat as a field.
const QString kResultado = QStringLiteral(
    "<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n\t<tpAmb>2</tpAmb>"
    "<verAplic>SVRS-ção</verAplic><cStat>217</cStat><xMotivo>Rejeição: NF-e não consta &amp; &#233;</xMotivo>"
    "<cUF>43</cUF><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
    "<chNFe>43261211222333000181650010000000141000000140</chNFe><!-- <cStat>100</cStat> --></retConsSitNFe>");

// Wraps `corpo` in a SOAP envelope with an XML declaration and CR LF line ends; SOAP 1.2 unless
// `ns` gives another. The declaration and its CR LF take 38 + 2 = 40 characters, which the
// document-type case drops with mid(40).
QString Envelope(const QString& corpo, const QString& ns = QStringLiteral("http://www.w3.org/2003/05/soap-envelope"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<env:Envelope xmlns:env=\"%1\">\r\n"
                          "<env:Body>\r\n  ")
               .arg(ns) +
           corpo + QStringLiteral("\r\n</env:Body></env:Envelope>\r\n");
}

// The result inside the wrapper test::ResultMsg builds for NFeConsultaProtocolo4; the reasons
// expected below name <nfeResultMsg> for it.
QString Envolto(const QString& documento) { return test::ResultMsg(QStringLiteral("NFeConsultaProtocolo4"), documento); }

// The operation's response element around `conteudo`.
QString NaResposta(const QString& conteudo, const QString& nome = QStringLiteral("nfeConsultaNFResponse"))
{
    // The default namespace here is not the invoice one, so a result placed inside must declare
    // its own; the cases test both a wrapper inside it and a bare result.
    return QStringLiteral("<%1 xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">%2</%1>")
        .arg(nome, conteudo);
}

// `n` nested elements named `nome`, around `dentro`.
QString Aninhados(int n, const QString& nome, const QString& dentro = QString())
{
    // For example Aninhados(2, "a", "x") gives "<a><a>x</a></a>", so the innermost element sits
    // `n` levels below the first start tag.
    return (QLatin1Char('<') + nome + QLatin1Char('>')).repeated(n) + dentro +
           (QStringLiteral("</") + nome + QLatin1Char('>')).repeated(n);
}

// A result is the reply's own text, start tag to end tag, whatever stands around or in it, with
// the namespace context it was signed in added on its start tag; the readers get it written anew
// only when it uses a prefix or named an accent as HTML does, else as it is, its line ends as XML
// reads them.
TEST(RespostaSoap, TheResultIsTheAuthoritysOwnText)
{
    // A result whose nfe: and ds: prefixes are declared only on the envelope, with CDATA, a
    // comment, and an attribute both with and without a prefix, so the kept text must carry its
    // ancestors' declarations.
    const QString prefixado = QStringLiteral(
        "<nfe:retConsSitNFe nfe:versao=\"4.00\" versao=\"4.00\">\r\n\t<nfe:tpAmb>2</nfe:tpAmb><nfe:cStat>100</nfe:cStat>"
        "<nfe:xMotivo><![CDATA[a < b & c]]></nfe:xMotivo><!-- x --><nfe:chNFe>1</nfe:chNFe>\r\n\t<nfe:protNFe versao=\"4.00\">"
        "<nfe:infProt Id=\"ID1\"><nfe:nProt>9</nfe:nProt></nfe:infProt><ds:Signature><ds:SignatureValue>AA==</ds:SignatureValue>"
        "</ds:Signature></nfe:protNFe>\r\n</nfe:retConsSitNFe>");
    const QString declaracoes = QStringLiteral(" xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\" "
                                               "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
    // Without its default namespace declaration, to be declared on the wrapper instead.
    QString semPadrao = kResultado;
    semPadrao.remove(QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
    // Accents as HTML entity names, which XML does not predefine; the result is expected with them
    // as the numeric references in acentosComoReferencias.
    QString acentos = kResultado;
    acentos.replace(QStringLiteral("Rejeição"), QStringLiteral("Rejei&ccedil;&atilde;o"));
    QString acentosComoReferencias = kResultado;
    acentosComoReferencias.replace(QStringLiteral("Rejeição"), QStringLiteral("Rejei&#231;&#227;o"));
    struct Caso {
        const char* nome;
        QString resposta;
        QString resultado;
        // When given, Reescrita must be true; when empty, Leitura is Resultado with each CR LF
        // read as LF and Reescrita false.
        QString leitura = {};  // empty: the result itself
    };
    // The order matters: the seventh case, casos[6], is read again after the loop for its
    // protocol.
    const Caso casos[] = {
        {"SOAP 1.2", Envelope(Envolto(kResultado)), kResultado},
        {"SOAP 1.1", Envelope(Envolto(kResultado), QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/")),
         kResultado},
        {"comments, instructions and line breaks around it",
         Envelope(QStringLiteral("<!-- <nfeResultMsg><retConsSitNFe/></nfeResultMsg> -->") +
                  Envolto(QStringLiteral("\r\n<?pi <cStat>?>") + kResultado + QStringLiteral("\r\n"))),
         kResultado},
        {"a header and a wrapper in capitals",
         QStringLiteral("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                        "<s:Header><nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/x\"><cUF>43</cUF>"
                        "</nfeCabecMsg></s:Header><s:Body><NFECONSULTANF2RESULT>") +
             kResultado + QStringLiteral("</NFECONSULTANF2RESULT></s:Body></s:Envelope>"),
         kResultado},
        {"the operation's response element around the wrapper",
         Envelope(QStringLiteral("\r\n\t") + NaResposta(QStringLiteral("\r\n\t\t") + Envolto(kResultado) + QStringLiteral("\r\n\t"))),
         kResultado},
        {"the default namespace declared on the wrapper",
         Envelope(QStringLiteral("<nfeResultMsg xmlns=\"%1\">").arg(kNFe) + semPadrao + QStringLiteral("</nfeResultMsg>")),
         QString(semPadrao).replace(QStringLiteral("<retConsSitNFe "),
                                    QStringLiteral("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "))},
        {"prefixes declared on the envelope",
         QStringLiteral("<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"%1><env:Body>").arg(declaracoes) +
             Envolto(prefixado) + QStringLiteral("</env:Body></env:Envelope>"),
         QString(prefixado).replace(QStringLiteral("<nfe:retConsSitNFe "),
                                    QStringLiteral("<nfe:retConsSitNFe xmlns=\"\"") + declaracoes + QLatin1Char(' ')),
         QStringLiteral("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                        "xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\" nfe:versao=\"4.00\" versao=\"4.00\">"
                        "\n\t<tpAmb>2</tpAmb><cStat>100</cStat><xMotivo>a &lt; b &amp; c</xMotivo><chNFe>1</chNFe>"
                        "\n\t<protNFe versao=\"4.00\"><infProt Id=\"ID1\"><nProt>9</nProt></infProt>"
                        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>AA==</SignatureValue>"
                        "</Signature></protNFe>\n</retConsSitNFe>")},
        {"accents named as HTML names them", Envelope(Envolto(acentos)), acentosComoReferencias,
         QStringLiteral("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">\n\t"
                        "<tpAmb>2</tpAmb><verAplic>SVRS-ção</verAplic><cStat>217</cStat>"
                        "<xMotivo>Rejeição: NF-e não consta &amp; é</xMotivo><cUF>43</cUF>"
                        "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
                        "<chNFe>43261211222333000181650010000000141000000140</chNFe></retConsSitNFe>")},
    };
    // Each accepted reply must leave Motivo empty; Resultado keeps the text as sent, Leitura is
    // what the readers parse.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const TRespostaSoap lida = LerRespostaSoap(c.resposta, kEnvoltorios, kResultados);
        EXPECT_EQ(lida.Motivo, QString());
        EXPECT_EQ(lida.Resultado, c.resultado);
        // In the rewritten readings the comment is gone, CDATA becomes escaped text, numeric
        // references become characters, and prefixes give way to default namespaces except on the
        // prefixed attribute.
        EXPECT_EQ(lida.Leitura, c.leitura.isEmpty() ? QString(c.resultado).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                                    : c.leitura);
        EXPECT_EQ(lida.Reescrita, !c.leitura.isEmpty());
    }

    // The protocol of the prefixed result, as sent, carries what it uses from its ancestors.
    const QString resultado = LerRespostaSoap(casos[6].resposta, kEnvoltorios, kResultados).Resultado;
    // The protocol taken as sent keeps its prefixes and gains, on its start tag, xmlns="" and the
    // envelope's declarations it inherits through the result.
    const QStringList protocolos = FilhosComoEnviados(resultado, QStringLiteral("protNFe"));
    ASSERT_EQ(protocolos.size(), 1);
    EXPECT_EQ(protocolos[0],
              QStringLiteral("<nfe:protNFe xmlns=\"\"") + declaracoes +
                  QStringLiteral(" versao=\"4.00\"><nfe:infProt Id=\"ID1\"><nfe:nProt>9</nfe:nProt></nfe:infProt>"
                                 "<ds:Signature><ds:SignatureValue>AA==</ds:SignatureValue></ds:Signature></nfe:protNFe>"));
    // Equal as elements though one has a comment and uses default namespaces where the other uses
    // prefixes.
    EXPECT_TRUE(MesmoElemento(QStringLiteral("<protNFe versao=\"4.00\"><!-- c --><infProt Id=\"ID1\"><nProt>9</nProt></infProt>"
                                             "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>AA=="
                                             "</SignatureValue></Signature></protNFe>"),
                              protocolos[0]));
    // A different nProt and no signature make the elements differ.
    EXPECT_FALSE(MesmoElemento(QStringLiteral("<protNFe versao=\"4.00\"><infProt Id=\"ID1\"><nProt>8</nProt></infProt>"
                                              "</protNFe>"),
                               protocolos[0]));
}

// The reply's characters come from its bytes in the encoding they declare.
TEST(RespostaSoap, TheBytesAreReadInTheirEncoding)
{
    // The non-ASCII content changes under a wrong decoding, so each case shows which encoding was
    // used.
    const QString texto = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?><a>Inutilização</a>");
    struct Caso {
        const char* nome;
        QByteArray bytes;
        // When `texto` is empty the bytes must be refused and `motivo` is a fragment the reason
        // must contain.
        QString texto;  // empty: refused
        QString motivo = {};
    };
    // The declared encoding decides the reading; a byte-order mark decides it over a declaration,
    // since UTF-8 bytes declaring ISO-8859-1 after a mark still read as the right characters, and
    // the mark and blanks before the declaration are dropped.
    const Caso casos[] = {
        {"ISO-8859-1", QStringEncoder(QStringEncoder::Latin1)(texto.arg(QStringLiteral("ISO-8859-1"))),
         texto.arg(QStringLiteral("ISO-8859-1"))},
        {"windows-1252 in single quotes",
         QStringEncoder(QStringEncoder::Latin1)(QString(texto).replace(QLatin1Char('"'), QLatin1Char('\'')).arg(QStringLiteral("windows-1252"))),
         QString(texto).replace(QLatin1Char('"'), QLatin1Char('\'')).arg(QStringLiteral("windows-1252"))},
        {"UTF-8 declared", texto.arg(QStringLiteral("UTF-8")).toUtf8(), texto.arg(QStringLiteral("UTF-8"))},
        {"no declaration", QStringLiteral("<a>Inutilização</a>").toUtf8(), QStringLiteral("<a>Inutilização</a>")},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + QStringLiteral("<a>ção</a>").toUtf8(), QStringLiteral("<a>ção</a>")},
        {"ISO-8859-1 declared after a line end",
         "\r\n" + QStringEncoder(QStringEncoder::Latin1)(texto.arg(QStringLiteral("ISO-8859-1"))),
         texto.arg(QStringLiteral("ISO-8859-1"))},
        {"a byte-order mark and blanks before a declaration of ISO-8859-1",
         "\xEF\xBB\xBF \t\r\n" + texto.arg(QStringLiteral("ISO-8859-1")).toUtf8(), texto.arg(QStringLiteral("ISO-8859-1"))},
        {"ISO-8859-1 bytes declared UTF-8", QStringEncoder(QStringEncoder::Latin1)(texto.arg(QStringLiteral("UTF-8"))),
         QString(), QStringLiteral("não são UTF-8")},
        {"ISO-8859-1 bytes without a declaration", QStringEncoder(QStringEncoder::Latin1)(QStringLiteral("<a>ção</a>")),
         QString(), QStringLiteral("não são UTF-8")},
        {"an encoding nobody knows", texto.arg(QStringLiteral("x-nenhuma")).toUtf8(), QString(),
         QStringLiteral("desconhecida x-nenhuma")},
    };
    // A refused case checks only the reason; an accepted one must leave `motivo` empty and give
    // exactly the expected text.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString motivo;
        const QString lido = DecodificarResposta(c.bytes, motivo);
        if (c.texto.isEmpty()) {
            EXPECT_TRUE(motivo.contains(c.motivo)) << motivo.toStdString();
            continue;
        }
        EXPECT_EQ(motivo, QString());
        EXPECT_EQ(lido, c.texto);
    }
    // Once the text is decoded, a declaration of another encoding is removed with it, while one
    // naming utf-8, in any letter case, stays as it is.
    EXPECT_EQ(SemDeclaracaoDeOutraCodificacao(texto.arg(QStringLiteral("ISO-8859-1"))), QStringLiteral("<a>Inutilização</a>"));
    EXPECT_EQ(SemDeclaracaoDeOutraCodificacao(texto.arg(QStringLiteral("utf-8"))), texto.arg(QStringLiteral("utf-8")));
}

// Blanks that a server or proxy sends before the declaration are passed over, after a byte-order
// mark too; anything else before it (a byte-order mark after the blanks is a character there, not
// the mark of the encoding) is no XML.
TEST(RespostaSoap, BlanksBeforeTheDeclarationArePassedOver)
{
    // A well-formed reply in UTF-8 beginning with its declaration, so only the bytes put before it
    // vary.
    const QByteArray resposta = Envelope(Envolto(kResultado)).toUtf8();
    struct Caso {
        const char* nome;
        QByteArray antes;
        bool lida;
    };
    // Only space, tab, CR and LF count as blanks, and a byte-order mark only at the very start; a
    // no-break space, form feed or NUL there makes the reply no XML.
    const Caso casos[] = {
        {"CR LF", "\r\n", true},
        {"blanks, tabs and line ends", " \t\r\n\n\t ", true},
        {"a byte-order mark, then CR LF", "\xEF\xBB\xBF\r\n", true},
        {"CR LF, then a byte-order mark", "\r\n\xEF\xBB\xBF", false},
        {"text", "ok\r\n", false},
        {"a no-break space", "\xC2\xA0", false},
        {"a form feed", "\f", false},
        {"a NUL", QByteArray("\0", 1), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QByteArray bytes = c.antes + resposta;
        QString motivo;
        // Decoding refuses none of these; whether the reply is refused is decided by
        // LerRespostaSoap, as not well formed.
        const QString texto = DecodificarResposta(bytes, motivo);
        EXPECT_EQ(motivo, QString());
        // When the prefix is acceptable, decoding drops it and gives the reply's own text.
        if (c.lida) {
            EXPECT_EQ(texto, QString::fromUtf8(resposta));
        }
        // Read from the bytes, and from the text as it stands.
        for (const QString& t : {texto, QString::fromUtf8(bytes)}) {
            const TRespostaSoap lida = LerRespostaSoap(t, kEnvoltorios, kResultados);
            if (c.lida) {
                EXPECT_EQ(lida.Motivo, QString());
                EXPECT_EQ(lida.Resultado, kResultado);
            } else {
                EXPECT_TRUE(lida.Motivo.contains(QStringLiteral("bem formado"))) << lida.Motivo.toStdString();
                EXPECT_TRUE(lida.Resultado.isEmpty());
            }
        }
    }
}

// A value is read with its line ends as XML reads them (CR LF and a lone CR are LF, a reference to
// CR is a CR; in an attribute, each line end or tab is a blank), while the result keeps the bytes
// the authority sent.
TEST(RespostaSoap, LineEndsAreReadAsXmlReadsThem)
{
    // A status result with its version, reason and observation as %1, %2 and %3, and CR LF between
    // fields that the kept result must still hold.
    const QString modelo = QStringLiteral(
        "<retConsStatServ versao=\"%1\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n\t<tpAmb>2</tpAmb>"
        "<verAplic>SP</verAplic>\r\n\t<cStat>107</cStat><xMotivo>%2</xMotivo><cUF>35</cUF><xObs>%3</xObs>\r\n"
        "</retConsStatServ>");
    struct Caso {
        const char* nome;
        // Values written as they go on the wire, with literal line ends or character references.
        QString versao, xMotivo, xObs;  // as sent
        // The same values as the XML reader must hand them to TRetConsStatServ.
        QString versaoLida, xMotivoLido, xObsLido;
        bool prefixado = false;
    };
    // A lone CR reads as LF, so "a\r\r\nb" gives two LFs; a reference to CR stays a CR; in an
    // attribute CR LF becomes one LF and then one blank, so "4.\r\n0\t0\n1\r2" reads "4. 0 0 1 2".
    const Caso casos[] = {
        {"CR LF", QStringLiteral("4.00"), QStringLiteral("Servico\r\nem Operacao"), QStringLiteral("a\r\n\r\nb"),
         QStringLiteral("4.00"), QStringLiteral("Servico\nem Operacao"), QStringLiteral("a\n\nb")},
        {"a lone CR", QStringLiteral("4.00"), QStringLiteral("Servico\rem Operacao"), QStringLiteral("a\r\r\nb"),
         QStringLiteral("4.00"), QStringLiteral("Servico\nem Operacao"), QStringLiteral("a\n\nb")},
        {"a reference to CR", QStringLiteral("4.00"), QStringLiteral("Servico&#13;\r\nem&#13;Operacao"),
         QStringLiteral("a&#xD;&#10;b"), QStringLiteral("4.00"), QStringLiteral("Servico\r\nem\rOperacao"),
         QStringLiteral("a\r\nb")},
        {"line ends and tabs in an attribute", QStringLiteral("4.\r\n0\t0\n1\r2"), QStringLiteral("Servico"),
         QStringLiteral("a"), QStringLiteral("4. 0 0 1 2"), QStringLiteral("Servico"), QStringLiteral("a")},
        {"references in an attribute", QStringLiteral("4.&#13;0&#10;0&#9;1"), QStringLiteral("Servico"),
         QStringLiteral("a"), QStringLiteral("4.\r0\n0\t1"), QStringLiteral("Servico"), QStringLiteral("a")},
        {"line ends in a prefixed result", QStringLiteral("4.\r\n00"), QStringLiteral("Servico\r\nem\rOperacao"),
         QStringLiteral("a&#13;b"), QStringLiteral("4. 00"), QStringLiteral("Servico\nem\nOperacao"),
         QStringLiteral("a\rb"), true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString resultado = modelo.arg(c.versao, c.xMotivo, c.xObs);
        // The same result under the nfe prefix, to check that line ends are read alike once
        // prefixes are rewritten.
        if (c.prefixado)
            resultado = test::ComPrefixoNFe(resultado);
        const TRespostaSoap lida = LerRespostaSoap(
            Envelope(test::ResultMsg(QStringLiteral("NFeStatusServico4"), resultado)), {QStringLiteral("nfeResultMsg")},
            {QStringLiteral("retConsStatServ")});
        // Every case must be accepted before its values are checked.
        ASSERT_EQ(lida.Motivo, QString());
        // Under a prefix, the result says it uses no default namespace.
        EXPECT_EQ(lida.Resultado, c.prefixado ? resultado.replace(QStringLiteral("<nfe:retConsStatServ "),
                                                                  QStringLiteral("<nfe:retConsStatServ xmlns=\"\" "))
                                              : resultado);
        // The fields come from Leitura, not Resultado, so any rewriting must keep the values as
        // XML reads them.
        TRetConsStatServ ret;
        ret.Leitor.Arquivo = lida.Leitura;
        ASSERT_TRUE(ret.LerXml());
        EXPECT_EQ(ret.versao, c.versaoLida);
        EXPECT_EQ(ret.xMotivo, c.xMotivoLido);
        EXPECT_EQ(ret.xObs, c.xObsLido);
        // Line ends are the only difference between the cases, so the status code is the same in
        // each.
        EXPECT_EQ(ret.cStat, 107);
    }
}

// Each reply here must be refused with a reason naming what broke the rule, whether it is
// malformed XML, a DTD, the wrong envelope or body, an element out of place or order, a foreign
// namespace, or too much depth.
TEST(RespostaSoap, WhatIsNotOneResultIsRefusedWithItsReason)
{
    const QString soap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
    // kNiveisDaResposta nested <a> elements on their own; placed under the envelope, body,
    // wrapper, result, protocol and signature, the deepest one passes the limit the reply allows.
    const QString fundo = Aninhados(kNiveisDaResposta, QStringLiteral("a"));
    struct Caso {
        const char* nome;
        QString resposta;
        QString motivo;  // part of the reason
    };
    // The document-type case drops the envelope's 40-character declaration so the DOCTYPE comes
    // first; its internal entity would otherwise put a cStat into the text.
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
        {"the protocol after the events",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<procEventoNFe versao=\"1.00\"/><protNFe versao=\"4.00\"/><!--")))),
         QStringLiteral("<protNFe> depois de <procEventoNFe> em <retConsSitNFe>")},
        {"the protocol's signature before its group",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<protNFe versao=\"4.00\"><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>"
                                                   "<infProt/></protNFe><!--")))),
         QStringLiteral("<infProt> depois de <Signature> em <protNFe>")},
        {"a signature holding an Object",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<protNFe versao=\"4.00\"><infProt/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                                                   "<SignatureValue>AA==</SignatureValue><Object/></Signature></protNFe><!--")))),
         QStringLiteral("<Object> fora do leiaute em <Signature>")},
        {"a signature's element in the invoice namespace",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<protNFe versao=\"4.00\"><infProt/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                                                   "<SignatureValue xmlns=\"http://www.portalfiscal.inf.br/nfe\">AA==</SignatureValue>"
                                                   "</Signature></protNFe><!--")))),
         QStringLiteral("<SignatureValue> de outro namespace em <Signature>")},
        {"an event result inside a pending key of an event",
         Envelope(Envolto(QString(kResultado).replace(
             QStringLiteral("<!--"), QStringLiteral("<procEventoNFe versao=\"1.00\"><retEvento versao=\"1.00\"><infEvento>"
                                                   "<cStat>135</cStat><chNFePend><nProt>1</nProt></chNFePend></infEvento>"
                                                   "</retEvento></procEventoNFe><!--")))),
         QStringLiteral("<nProt> fora do leiaute em <chNFePend>")},
        {"an event's result in the header",
         QStringLiteral("<e:Envelope xmlns:e=\"%1\"><e:Header><h><retEvento/></h></e:Header><e:Body>").arg(soap12) +
             Envolto(kResultado) + QStringLiteral("</e:Body></e:Envelope>"),
         QStringLiteral("cabeçalho SOAP traz <retEvento>")},
        {"two response elements", Envelope(NaResposta(Envolto(kResultado)) + NaResposta(Envolto(kResultado))),
         QStringLiteral("o corpo SOAP traz <nfeConsultaNFResponse>")},
        {"a response element beside a bare wrapper", Envelope(NaResposta(Envolto(kResultado)) + Envolto(kResultado)),
         QStringLiteral("o corpo SOAP traz <nfeConsultaNFResponse>")},
        {"a response element holding two wrappers", Envelope(NaResposta(Envolto(kResultado) + Envolto(kResultado))),
         QStringLiteral("mais de um <nfeResultMsg> em <nfeConsultaNFResponse>")},
        {"a response element holding the bare result", Envelope(NaResposta(kResultado)),
         QStringLiteral("<retConsSitNFe> em <nfeConsultaNFResponse>")},
        {"a response element in a response element", Envelope(NaResposta(NaResposta(Envolto(kResultado)))),
         QStringLiteral("<nfeConsultaNFResponse> em <nfeConsultaNFResponse>")},
        {"an empty response element", Envelope(NaResposta(QString())), QStringLiteral("não traz <nfeResultMsg>")},
        {"an element past the deepest level a reply may have",
         Envelope(Envolto(QString(kResultado).replace(QStringLiteral("<!--"), QStringLiteral("<protNFe versao=\"4.00\">"
                                                                                             "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">") +
                                                                               fundo + QStringLiteral("</Signature></protNFe><!--")))),
         QStringLiteral("passa de 64 níveis")},
    };
    // Refusing must leave both Resultado and Leitura empty, so no part of a refused reply reaches
    // the readers.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const TRespostaSoap lida = LerRespostaSoap(c.resposta, kEnvoltorios, kResultados);
        // Each expected reason is a fragment, so the check is containment, not equality.
        EXPECT_TRUE(lida.Motivo.contains(c.motivo)) << lida.Motivo.toStdString();
        EXPECT_TRUE(lida.Resultado.isEmpty()) << lida.Resultado.toStdString();
        EXPECT_TRUE(lida.Leitura.isEmpty()) << lida.Leitura.toStdString();
    }
}

}  // namespace
}  // namespace fiscal
