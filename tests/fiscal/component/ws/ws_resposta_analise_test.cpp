// How the reply's bytes are analysed before anything is read from them: only well-formed XML is
// understood, CDATA is text, entities are mapped only where they are entities, and a reply far
// larger in elements, attributes or declarations than any answer is refused before it is read.
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "fiscal/component/ws/ws_resposta.h"
#include "fiscal/component/ws/ws_status.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"
#include "tests/fiscal/formats/event_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

// Tests a fiscal web-service client's reading of reply XML before any value is taken from it. The
// RespostaAnalisada fixture turns each of four clients (status, consultation, voiding, receipt)
// into a Cliente record, which holds a builder for the result text and callbacks to run the client
// and read its xMotivo and Msg. Each test queues a SOAP reply with Responder, runs the client
// through Executar, and checks the value read or the refusal message. The direct test calls
// LerRespostaSoap itself with the wrapper and result names, and needs no client or fixture.
const QString kChave = test::eventos::kChaveNFeSP;
// Used both as the Signature's xmlns and as the prefix of the algorithm URI, so SignatureMethod
// names kDSig followed by "rsa-sha1".
const QString kDSig = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");

// A signature whose SignatureMethod names its algorithm through `algoritmo` (an attribute name).
QString Assinatura(const QString& algoritmo = QStringLiteral("Algorithm"))
{
    // With the default name the output contains the exact text "SignatureMethod Algorithm", which
    // the malformed-name test later replaces in the reply bytes.
    return QStringLiteral("<Signature xmlns=\"%1\"><SignedInfo><CanonicalizationMethod "
                          "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod %2=\"%1rsa-sha1\"/>"
                          "<Reference URI=\"#ID1\"><DigestValue>AA==</DigestValue></Reference></SignedInfo>"
                          "<SignatureValue>AA==</SignatureValue></Signature>")
        .arg(kDSig, algoritmo);
}

// Appends the signature as the last child of the protocol, just before its closing tag.
QString ProtocoloAssinado(const QString& assinatura)
{
    QString prot = test::ProtNFe(kChave, 100);
    return prot.insert(prot.lastIndexOf(QStringLiteral("</protNFe>")), assinatura);
}

// Each Cliente built here captures references to services owned by nfe_ or to inut_, so the
// records are only valid while the fixture lives.
class RespostaAnalisada : public test::WsLoteTest {
protected:
    // A client of the four that read `xMotivo` by searching tags in the result.
    struct Cliente {
        // Passed to SCOPED_TRACE so a failure names the client.
        const char* nome;
        // The SOAP service name that test::SoapAnswer wraps around the result.
        const char* servico;
        // The client's result with `motivo` as the text of its xMotivo and `assinatura` where the
        // layout lets a signature stand (nowhere for the status).
        std::function<QString(const QString& motivo, const QString& assinatura)> resultado;
        // Runs the client against the queued reply and returns whether it accepted it.
        std::function<bool()> executar;
        std::function<QString()> xMotivo;
        std::function<QString()> msg;
        // False only for status, whose layout takes no signature; the tests then pass an empty
        // signature and skip the algorithm cases.
        bool assinado;
    };

    // Fills in a complete voiding request and the consultation key, so both clients can build
    // their requests before any reply is read.
    void SetUp() override
    {
        test::WsLoteTest::SetUp();
        // A skipped base setup leaves nothing to configure, so the fixture stops here.
        if (IsSkipped())
            return;
        inut_.Modelo = 65;
        inut_.Serie = 1;
        inut_.CNPJ = QStringLiteral("11222333000181");
        inut_.Ano = 2026;
        inut_.NumeroInicial = 123;
        inut_.NumeroFinal = 123;
        inut_.SetJustificativa(QStringLiteral("Numeração pulada por falha do sistema"));
        // The key matches kChave, the key used in the consultation and protocol answers.
        nfe_.WebServices().Consulta().SetNFeChave(kChave);
    }

    std::vector<Cliente> Clientes()
    {
        TNFeStatusServico& status = nfe_.WebServices().StatusServico();
        TNFeConsulta& consulta = nfe_.WebServices().Consulta();
        TNFeRecibo& recibo = nfe_.WebServices().Recibo();
        return {
            {"status", "NFeStatusServico4",
             [](const QString& motivo, const QString&) {
                 // The signature argument is ignored, because no signature fits this layout.
                 return QStringLiteral("<retConsStatServ versao=\"4.00\" %1><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                                       "<cStat>107</cStat><xMotivo>%2</xMotivo><cUF>35</cUF></retConsStatServ>")
                     .arg(test::kNsNFe, motivo);
             },
             [&status] { return status.Executar(); }, [&status] { return status.xMotivo; },
             [&status] { return status.Msg; }, false},
            {"consultation", "NFeConsultaProtocolo4",
             [](const QString& motivo, const QString& assinatura) {
                 // The signed protocol follows chNFe inside retConsSitNFe, so the signature is
                 // nested in protNFe.
                 return QStringLiteral("<retConsSitNFe versao=\"4.00\" %1><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                                       "<cStat>100</cStat><xMotivo>%2</xMotivo><cUF>35</cUF><chNFe>%3</chNFe>")
                            .arg(test::kNsNFe, motivo, kChave) +
                        ProtocoloAssinado(assinatura) + QStringLiteral("</retConsSitNFe>");
             },
             [&consulta] { return consulta.Executar(); }, [&consulta] { return consulta.XMotivo(); },
             [&consulta] { return consulta.Msg; }, true},
            {"voiding", "NFeInutilizacao4",
             [](const QString& motivo, const QString& assinatura) {
                 // Unlike the others, the signature sits directly in retInutNFe after infInut
                 // rather than inside a protocol.
                 return QStringLiteral("<retInutNFe versao=\"4.00\" %1><infInut><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                                       "<cStat>102</cStat><xMotivo>%2</xMotivo><cUF>35</cUF><ano>26</ano>"
                                       "<CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie><nNFIni>123</nNFIni>"
                                       "<nNFFin>123</nNFFin><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
                                       "<nProt>135260000000001</nProt></infInut>")
                            .arg(test::kNsNFe, motivo) +
                        assinatura + QStringLiteral("</retInutNFe>");
             },
             [this] { return inut_.Executar(); }, [this] { return inut_.xMotivo(); }, [this] { return inut_.Msg; },
             true},
            {"receipt", "NFeRetAutorizacao4",
             [](const QString& motivo, const QString& assinatura) {
                 // Works only while RetConsReci emits exactly "<xMotivo>Lote
                 // processado</xMotivo>". Otherwise replace changes nothing and motivo never
                 // reaches the reply.
                 QString ret = test::RetConsReci(104, ProtocoloAssinado(assinatura));
                 return ret.replace(QStringLiteral("<xMotivo>Lote processado</xMotivo>"),
                                    QStringLiteral("<xMotivo>%1</xMotivo>").arg(motivo));
             },
             [&recibo] {
                 // The request needs a receipt number before it is sent.
                 recibo.SetRecibo(QStringLiteral("291000000012345"));
                 return recibo.Executar();
             },
             [&recibo] { return recibo.xMotivo(); }, [&recibo] { return recibo.Msg; }, true},
        };
    }

    // Runs the client: whether it took the answer, and its message or the exception's.
    bool Executar(const Cliente& c, QString& mensagem)
    {
        // ok stays false when executar throws, so a thrown error counts as a refusal.
        bool ok = false;
        // MensagemDe returns the exception text, or "<no exception>" when the call returned
        // normally.
        mensagem = test::MensagemDe([&] { ok = c.executar(); });
        if (mensagem == QStringLiteral("<no exception>"))
            mensagem = c.msg();
        return ok;
    }

    // Built on nfe_, a base member that is already constructed when this initializer runs.
    TNFeInutilizacao inut_{nfe_};
};

// Bytes no conformant parser takes are no answer: an attribute name that is not a name, on the
// result or on a signature's algorithm, and a prefix declared twice on one tag.
TEST_F(RespostaAnalisada, WhatIsNotWellFormedXmlIsNotUnderstood)
{
    const QString motivo = QStringLiteral("Servico em Operacao");
    struct Caso {
        const char* nome;
        QByteArray nomeDoAtributo;  // an attribute added to the result's start tag
        QByteArray algoritmo;       // the name of the signature's algorithm attribute
    };
    // Attribute-name cases mutate the result's start tag; algorithm cases change only signed
    // replies.
    const Caso casos[] = {
        {"a NUL in an attribute name", QByteArray("a\0b", 3), {}},
        {"a control byte in an attribute name", QByteArray("a\x01" "b"), {}},
        {"an @ in an attribute name", QByteArray("a@b"), {}},
        {"a backslash in an attribute name", QByteArray("a\\b"), {}},
        {"a NUL in the signature's Algorithm", {}, QByteArray("Algo\0rithm", 10)},
        {"a control byte in the signature's Algorithm", {}, QByteArray("Algo\x02rithm")},
        {"an @ in the signature's Algorithm", {}, QByteArray("Algo@rithm")},
        {"a backslash in the signature's Algorithm", {}, QByteArray("Algo\\rithm")},
    };
    for (const Cliente& cliente : Clientes()) {
        SCOPED_TRACE(cliente.nome);
        const QString servico = QString::fromLatin1(cliente.servico);
        // Status gets no signature, matching its layout.
        const QString assinatura = cliente.assinado ? Assinatura() : QString();
        // The same answer, well formed, is read.
        Responder(test::SoapAnswer(servico, cliente.resultado(motivo, assinatura)));
        QString mensagem;
        ASSERT_TRUE(Executar(cliente, mensagem)) << mensagem.toStdString();
        EXPECT_EQ(cliente.xMotivo(), motivo);

        for (const Caso& c : casos) {
            SCOPED_TRACE(c.nome);
            // Rebuilt per case so that each mutation starts from clean bytes.
            QByteArray resposta = test::SoapAnswer(servico, cliente.resultado(motivo, assinatura));
            if (!c.nomeDoAtributo.isEmpty()) {
                // Assumes the first versao="4.00" in the reply is on the result's start tag, which
                // gives for example <retConsStatServ a@b="1" versao="4.00" ...>.
                const qsizetype versao = resposta.indexOf("versao=\"4.00\"");
                resposta.insert(versao, c.nomeDoAtributo + "=\"1\" ");
            } else if (cliente.assinado) {
                // Rewrites only the SignatureMethod attribute name; the Algorithm on
                // CanonicalizationMethod is untouched.
                resposta.replace("SignatureMethod Algorithm", "SignatureMethod " + c.algoritmo);
            } else {
                // Unsigned status has nowhere to put an algorithm attribute, so those cases do not
                // apply.
                continue;
            }
            Responder(resposta);
            EXPECT_FALSE(Executar(cliente, mensagem));
            // Refusals must say "bem formado", not some other reason.
            EXPECT_TRUE(mensagem.contains(QStringLiteral("bem formado"))) << mensagem.toStdString();
        }

        // A prefix declared twice on the result's tag, once for another namespace.
        QString prefixado = test::ComPrefixoNFe(cliente.resultado(motivo, QString()));
        // Declaring xmlns:nfe twice on one tag gives a duplicate attribute, whatever the first URI
        // is.
        prefixado.replace(QStringLiteral(" xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\""),
                          QStringLiteral(" xmlns:nfe=\"urn:evil\" xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\""));
        Responder(test::SoapAnswer(servico, prefixado));
        EXPECT_FALSE(Executar(cliente, mensagem));
        EXPECT_TRUE(mensagem.contains(QStringLiteral("bem formado"))) << mensagem.toStdString();
    }
}

// An xMotivo sent as a CDATA section is its text, in every client that searches tags.
TEST_F(RespostaAnalisada, ACdataSectionIsReadAsItsText)
{
    struct Caso {
        const char* nome;
        QString enviado;
        QString lido;
    };
    // The last case shows that a CDATA body is not parsed, so &ccedil; stays as five literal
    // characters.
    const Caso casos[] = {
        {"the whole value", QStringLiteral("<![CDATA[Servico em Operacao]]>"), QStringLiteral("Servico em Operacao")},
        {"markup characters", QStringLiteral("<![CDATA[Rejeicao: <cStat>100</cStat> & mais]]>"),
         QStringLiteral("Rejeicao: <cStat>100</cStat> & mais")},
        {"between plain text", QStringLiteral("Servico <![CDATA[em]]> Operacao"), QStringLiteral("Servico em Operacao")},
        {"a named entity inside", QStringLiteral("<![CDATA[Servi&ccedil;o]]>"), QStringLiteral("Servi&ccedil;o")},
    };
    for (const Cliente& cliente : Clientes()) {
        SCOPED_TRACE(cliente.nome);
        for (const Caso& c : casos) {
            SCOPED_TRACE(c.nome);
            // Each case queues its own reply, because each run reads one reply.
            Responder(test::SoapAnswer(QString::fromLatin1(cliente.servico),
                                       cliente.resultado(c.enviado, cliente.assinado ? Assinatura() : QString())));
            QString mensagem;
            EXPECT_TRUE(Executar(cliente, mensagem)) << mensagem.toStdString();
            EXPECT_EQ(cliente.xMotivo(), c.lido);
        }
    }
}

// An xMotivo sent over lines is read with its line ends as XML reads them, in every client that
// searches tags: CR LF and a lone CR are LF, a reference to CR is a CR.
TEST_F(RespostaAnalisada, ALineEndInAValueIsReadAsXmlReadsIt)
{
    struct Caso {
        const char* nome;
        QString enviado;
        QString lido;
    };
    // Line ends are normalised before references are expanded. CR CR LF becomes LF (lone CR) plus
    // LF (CR LF), giving "\n\n". In "&#13;\r\n" the reference survives as CR, and the raw CR LF
    // that follows becomes one LF.
    const Caso casos[] = {
        {"CR LF", QStringLiteral("Rejeicao:\r\nlinha 2"), QStringLiteral("Rejeicao:\nlinha 2")},
        {"a lone CR", QStringLiteral("Rejeicao:\rlinha 2"), QStringLiteral("Rejeicao:\nlinha 2")},
        {"CR CR LF", QStringLiteral("Rejeicao:\r\r\nlinha 2"), QStringLiteral("Rejeicao:\n\nlinha 2")},
        {"a reference to CR before a line end", QStringLiteral("Rejeicao:&#13;\r\nlinha 2"),
         QStringLiteral("Rejeicao:\r\nlinha 2")},
        {"LF alone", QStringLiteral("Rejeicao:\nlinha 2"), QStringLiteral("Rejeicao:\nlinha 2")},
    };
    for (const Cliente& cliente : Clientes()) {
        SCOPED_TRACE(cliente.nome);
        for (const Caso& c : casos) {
            SCOPED_TRACE(c.nome);
            Responder(test::SoapAnswer(QString::fromLatin1(cliente.servico),
                                       cliente.resultado(c.enviado, cliente.assinado ? Assinatura() : QString())));
            QString mensagem;
            EXPECT_TRUE(Executar(cliente, mensagem)) << mensagem.toStdString();
            EXPECT_EQ(cliente.xMotivo(), c.lido);
        }
    }
}

// A named character entity is mapped only where it is an entity: a CDATA section, a comment or an
// instruction keeps it as the authority sent it, in the result and in the stored voiding.
TEST_F(RespostaAnalisada, WhatWasSentIsStoredAsSent)
{
    // Saving on makes the voiding write its stored result to NomeArquivo, which the loop reads
    // back.
    nfe_.Configuracoes().Arquivos().Salvar = true;
    // Index 2 is the voiding entry, by its place in the list Clientes builds.
    const Cliente voiding = Clientes()[2];
    struct Caso {
        const char* nome;
        QString enviado;    // in xMotivo
        QString guardado;   // the same in the stored result
        QString lido;
    };
    // guardado is the stored form and lido the read value. Only text outside markup is mapped: á
    // is stored as &#225;, while comment and instruction bodies keep &aacute; but vanish from the
    // read value, giving "Ra".
    const Caso casos[] = {
        {"a CDATA section", QStringLiteral("<![CDATA[R&aacute;]]>"), QStringLiteral("<![CDATA[R&aacute;]]>"),
         QStringLiteral("R&aacute;")},
        {"a comment", QStringLiteral("R<!-- &aacute; -->a"), QStringLiteral("R<!-- &aacute; -->a"), QStringLiteral("Ra")},
        {"an instruction", QStringLiteral("R<?pi &aacute;?>a"), QStringLiteral("R<?pi &aacute;?>a"), QStringLiteral("Ra")},
        {"an entity in the text", QStringLiteral("R&aacute;"), QStringLiteral("R&#225;"), QStringLiteral("Rá")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(test::SoapAnswer(QStringLiteral("NFeInutilizacao4"), voiding.resultado(c.enviado, Assinatura())));
        QString mensagem;
        ASSERT_TRUE(Executar(voiding, mensagem)) << mensagem.toStdString();
        EXPECT_EQ(inut_.xMotivo(), c.lido);
        // Read fresh after each run, so the check sees this case's output.
        const QString proc = QString::fromUtf8(test::ReadBytes(inut_.NomeArquivo));
        EXPECT_TRUE(proc.contains(QStringLiteral("<xMotivo>") + c.guardado + QStringLiteral("</xMotivo>")))
            << proc.toStdString();
    }

    // An entity in an attribute value is one; in a comment outside the result it stays.
    const TRespostaSoap lida = LerRespostaSoap(
        QStringLiteral("<!-- &eacute; --><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
                       "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">"
                       "<retConsStatServ versao=\"4&#46;00 &eacute;\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                       "<cStat>107</cStat><xMotivo>&eacute; <![CDATA[&eacute;]]></xMotivo></retConsStatServ>"
                       "</nfeResultMsg></e:Body></e:Envelope>"),
        {QStringLiteral("nfeResultMsg")}, {QStringLiteral("retConsStatServ")});
    // An empty Motivo means the reply was accepted.
    EXPECT_EQ(lida.Motivo, QString());
    // Resultado keeps the sent form except for named entities in text and attribute values, which
    // become numeric references; &#46; and the CDATA body stay untouched.
    EXPECT_EQ(lida.Resultado, QStringLiteral("<retConsStatServ versao=\"4&#46;00 &#233;\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                             "<cStat>107</cStat><xMotivo>&#233; <![CDATA[&eacute;]]></xMotivo></retConsStatServ>"));
    // Leitura is the parsed form: xmlns comes first, &#46; is resolved to '.', and the CDATA text
    // is escaped as &amp;eacute;.
    EXPECT_EQ(lida.Leitura, QStringLiteral("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00 é\">"
                                           "<cStat>107</cStat><xMotivo>é &amp;eacute;</xMotivo></retConsStatServ>"));
}

// A reply far beyond any answer in elements, attributes or namespace declarations is refused
// before it is read; the largest answers the services send are read.
TEST(RespostaAnalisadaDireto, AReplyBeyondAnyAnswerIsRefusedBeforeItIsRead)
{
    const QStringList envoltorios = {QStringLiteral("nfeResultMsg")};
    // noCorpo adds attributes to soap:Body and cabecalho fills soap:Header, so the load sits
    // outside the result yet must still stop the read.
    const auto envelope = [](const QString& resultado, const QString& noCorpo = QString(),
                             const QString& cabecalho = QString()) {
        return QStringLiteral("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>%1"
                              "</soap:Header><soap:Body%2><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/x\">")
                   .arg(cabecalho, noCorpo) +
               resultado + QStringLiteral("</nfeResultMsg></soap:Body></soap:Envelope>");
    };
    const QString status = QStringLiteral("<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                          "<cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo></retConsStatServ>");
    QString declaracoes;
    // Starts with a declaration of p, so that the prefixed attributes built below are
    // namespace-well-formed and are refused only for their number.
    QString atributos = QStringLiteral(" xmlns:p=\"urn:p\"");
    for (int i = 0; i < 32000; ++i)
        declaracoes += QStringLiteral(" xmlns:p%1=\"urn:n%1\"").arg(i);
    for (int i = 0; i < 40000; ++i)
        atributos += QStringLiteral(" p:a%1=\"\"").arg(i);
    struct Caso {
        const char* nome;
        QString resposta;
        QString motivo;
    };
    // Each motivo is a fragment of the expected refusal. The spread cases keep each element small
    // but add up: 60,000 elements × 4 attributes = 240,000 attributes, and 20,000 elements × 1
    // declaration each.
    const Caso casos[] = {
        {"32,000 declarations on one tag", envelope(status, declaracoes), QStringLiteral("atributos num elemento")},
        {"40,000 prefixed attributes on one tag", envelope(status, atributos), QStringLiteral("atributos num elemento")},
        {"a million empty elements", envelope(status, QString(), QStringLiteral("<a/>").repeated(1000000)),
         QStringLiteral("elementos")},
        {"attributes spread over many elements",
         envelope(status, QString(), QStringLiteral("<a b=\"\" c=\"\" d=\"\" e=\"\"/>").repeated(60000)),
         QStringLiteral("passa de")},
        {"declarations spread over many elements",
         envelope(status, QString(), QStringLiteral("<a xmlns:p=\"urn:p\"/>").repeated(20000)),
         QStringLiteral("declarações de namespace")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const TRespostaSoap lida = LerRespostaSoap(c.resposta, envoltorios, {QStringLiteral("retConsStatServ")});
        EXPECT_TRUE(lida.Motivo.contains(c.motivo)) << lida.Motivo.toStdString();
        // An empty Resultado shows the refusal came before the result was taken out.
        EXPECT_TRUE(lida.Resultado.isEmpty());
    }

    // A receipt of 50 signed protocols, each declaring its namespaces, and a register answer of
    // 2,000 establishments are read.
    QString protocolos;
    // Each of the 50 protocols declares its namespace and carries a signature with its own xmlns,
    // so about 100 declarations must stay under the limit.
    for (int i = 0; i < 50; ++i) {
        QString prot = ProtocoloAssinado(Assinatura());
        protocolos += prot.replace(QStringLiteral("<protNFe versao"), QStringLiteral("<protNFe %1 versao").arg(test::kNsNFe));
    }
    const TRespostaSoap recibo = LerRespostaSoap(envelope(test::RetConsReci(104, protocolos)), envoltorios,
                                                 {QStringLiteral("retConsReciNFe")});
    EXPECT_EQ(recibo.Motivo, QString());
    // All 50 protocols must survive as children, not just be accepted.
    EXPECT_EQ(FilhosComoEnviados(recibo.Resultado, QStringLiteral("protNFe")).size(), 50);
    // 18 elements per establishment, so the 2,000 copies give 36,000 elements that must stay under
    // the element limit.
    const QString estabelecimento = QStringLiteral(
        "<infCad><IE>110042490114</IE><CNPJ>11222333000181</CNPJ><UF>SP</UF><cSit>1</cSit><indCredNFe>1</indCredNFe>"
        "<indCredCTe>4</indCredCTe><xNome>Empresa Ltda</xNome><xRegApur>NORMAL</xRegApur><CNAE>4711302</CNAE>"
        "<dIniAtiv>2001-01-01</dIniAtiv><ender><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
        "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><CEP>01001000</CEP></ender></infCad>");
    const TRespostaSoap cadastro = LerRespostaSoap(
        envelope(QStringLiteral("<retConsCad versao=\"2.00\" %1><infCons><verAplic>SP</verAplic><cStat>111</cStat>"
                                "<xMotivo>Consulta cadastro com uma ocorrencia</xMotivo><UF>SP</UF>"
                                "<CNPJ>11222333000181</CNPJ><dhCons>2026-12-12T18:00:00-03:00</dhCons><cUF>35</cUF>")
                     .arg(test::kNsNFe) +
                 estabelecimento.repeated(2000) + QStringLiteral("</infCons></retConsCad>")),
        envoltorios, {QStringLiteral("retConsCad")});
    EXPECT_EQ(cadastro.Motivo, QString());
    // Counting infCad start tags confirms that no establishment was dropped.
    EXPECT_EQ(cadastro.Resultado.count(QStringLiteral("<infCad>")), 2000);
}

}  // namespace
}  // namespace fiscal
