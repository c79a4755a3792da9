// The web-service clients with the test transport: every shape real services send is read, in its
// encoding, and a deep reply ends nothing.
#include "fiscal/component/ws/ws_cadastro.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_distribuicao.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "fiscal/component/ws/ws_status.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"
#include "tests/fiscal/formats/event_fixtures.h"

#include <QDirIterator>
#include <QProcess>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

// `n` nested elements named `nome`, around `dentro`.
QString Aninhados(int n, const QString& nome, const QString& dentro = QString())
{
    // Opens `nome` n times, inserts `dentro`, then closes n times, so the depth is exactly n; for
    // example n=2, nome "a", dentro "x" gives "<a><a>x</a></a>".
    return (QLatin1Char('<') + nome + QLatin1Char('>')).repeated(n) + dentro +
           (QStringLiteral("</") + nome + QLatin1Char('>')).repeated(n);
}

// Fixture for the client-reply tests; PastaDown re-reads the download path from the current
// configuration on each call, so it always names the folder the clients would write to.
class RespostaDosClientes : public test::WsLoteTest {
protected:
    QString PastaDown() { return nfe_.Configuracoes().Arquivos().DownloadDFe().PathDownload; }
};

TEST_F(RespostaDosClientes, TheOperationsResponseElementHoldsTheSameAnswer)
{
    // Builds a SOAP reply: %1 is the operation (which gets "Response" appended), %2 is the service
    // named in the wsdl namespace, and %3 is the wrapper around the result. For example,
    // ("CadConsultaCadastro4", "consultaCadastro2", "consultaCadastro2Result") wraps the result in
    // consultaCadastro2Result inside consultaCadastro2Response.
    const auto resposta = [](const QString& servico, const QString& operacao, const QString& envoltorio,
                             const QString& resultado) {
        return test::SoapEnvelope(
            QStringLiteral("\r\n  <%1Response xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/%2\">\r\n    <%3>")
                .arg(operacao, servico, envoltorio) +
            resultado + QStringLiteral("</%2>\r\n  </%1Response>\r\n").arg(operacao, envoltorio));
    };
    // A distribution answer with one invoice summary, as the national service sends it.
    QProcess gzip;
    // gzip -n leaves out the name and timestamp, and base64 -w0 prints one unwrapped line, which
    // becomes the docZip content; the host needs /bin/sh, gzip and base64.
    gzip.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("gzip -n -c | base64 -w0")});
    ASSERT_TRUE(gzip.waitForStarted());
    gzip.write(QStringLiteral("<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>%1</chNFe>"
                              "<CNPJ>93623057000128</CNPJ><xNome>Fornecedor Ltda</xNome><IE>110042490114</IE>"
                              "<dhEmi>2026-12-10T08:30:00-03:00</dhEmi><tpNF>1</tpNF><vNF>1234.56</vNF>"
                              "<digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal><dhRecbto>2026-12-10T08:30:05-03:00</dhRecbto>"
                              "<nProt>135260000012345</nProt><cSitNFe>1</cSitNFe></resNFe>")
                   .arg(test::eventos::kChaveNFeSP)
                   .toUtf8());
    // Closing stdin gives gzip its end of input; without it, gzip never finishes and
    // waitForFinished runs into its timeout.
    gzip.closeWriteChannel();
    ASSERT_TRUE(gzip.waitForFinished());
    // The base64 output is plain ASCII, so reading it as Latin-1 is exact; the single docZip has
    // NSU 101, one past the ultNSU of "100" that distribuir sends.
    const QString retDist = QStringLiteral(
        "<retDistDFeInt versao=\"1.01\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
        "<verAplic>1.4.0</verAplic><cStat>138</cStat><xMotivo>Documento localizado</xMotivo>"
        "<dhResp>2026-12-12T18:00:00-03:00</dhResp><ultNSU>000000000000101</ultNSU><maxNSU>000000000000101</maxNSU>"
        "<loteDistDFeInt><docZip NSU=\"000000000000101\" schema=\"resNFe_v1.01.xsd\">%1</docZip></loteDistDFeInt>"
        "</retDistDFeInt>").arg(QString::fromLatin1(gzip.readAllStandardOutput()));
    // Registry answer with cStat 111 and one occurrence; its xMotivo is checked after the loop.
    const QString retCad = QStringLiteral(
        "<retConsCad versao=\"2.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infCons><verAplic>SP-CAD</verAplic>"
        "<cStat>111</cStat><xMotivo>Consulta cadastro com uma ocorrência</xMotivo><UF>SP</UF><CNPJ>11222333000181</CNPJ>"
        "<dhCons>2026-12-12T18:00:00-03:00</dhCons><cUF>35</cUF></infCons></retConsCad>");
    // Status answer with cStat 107; its accented xMotivo is checked after the loop.
    const QString retStatus = QStringLiteral(
        "<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
        "<verAplic>SP</verAplic><cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo><cUF>35</cUF></retConsStatServ>");
    auto& arq = nfe_.Configuracoes().Arquivos();
    // Saving is switched on so the accepted distribution can file its summary, while the refused
    // cases can prove nothing reached the download folder.
    arq.Salvar = true;

    struct Caso {
        const char* nome;
        QByteArray resposta;
        std::function<bool()> executar;
        bool aceita;  // else refused, naming the reason
    };
    // One registry query, set to SP and one CNPJ, serves both registry cases, so its state after
    // the loop comes from the last accepted registry reply.
    TNFeConsultaCadastro& cad = nfe_.WebServices().ConsultaCadastro();
    cad.UF = QStringLiteral("SP");
    cad.SetCNPJ(QStringLiteral("11222333000181"));
    const auto distribuir = [&] { return nfe_.DistribuicaoDFePorUltNSU(35, QStringLiteral("11222333000181"), QStringLiteral("100")); };
    const auto cadastro = [&] { return cad.Executar(); };
    const auto status = [&] { return nfe_.WebServices().StatusServico().Executar(); };
    // The first two cases repeat the answer (twice in the body, or twice inside one response
    // element) and must be refused; the last three hold it exactly once. Index 2 is reused after
    // the loop.
    const Caso casos[] = {
        {"the distribution's response element beside its bare wrapper",
         test::SoapEnvelope(QStringLiteral("<nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                                           "NFeDistribuicaoDFe\"><nfeDistDFeInteresseResult>") +
                            retDist + QStringLiteral("</nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse>"
                                                     "<nfeDistDFeInteresseResult>") +
                            retDist + QStringLiteral("</nfeDistDFeInteresseResult>")),
         distribuir, false},
        {"the registry's response element holding two wrappers",
         resposta(QStringLiteral("CadConsultaCadastro4"), QStringLiteral("consultaCadastro2"),
                  QStringLiteral("consultaCadastro2Result"),
                  retCad + QStringLiteral("</consultaCadastro2Result><consultaCadastro2Result>") + retCad),
         cadastro, false},
        {"the distribution in nfeDistDFeInteresseResponse",
         resposta(QStringLiteral("NFeDistribuicaoDFe"), QStringLiteral("nfeDistDFeInteresse"),
                  QStringLiteral("nfeDistDFeInteresseResult"), retDist),
         distribuir, true},
        {"the registry in consultaCadastro2Response",
         resposta(QStringLiteral("CadConsultaCadastro4"), QStringLiteral("consultaCadastro2"),
                  QStringLiteral("consultaCadastro2Result"), retCad),
         cadastro, true},
        {"the status in nfeStatusServicoNFResponse",
         resposta(QStringLiteral("NFeStatusServico4"), QStringLiteral("nfeStatusServicoNF"), QStringLiteral("nfeResultMsg"),
                  retStatus),
         status, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Wiping the folder before each case means the existence check below sees only what this
        // case wrote.
        QDir(PastaDown()).removeRecursively();
        Responder(c.resposta);
        if (!c.aceita) {
            // The call's own result is dropped; the text that MensagemDe returns is what decides
            // the case.
            const QString erro = test::MensagemDe([&] { c.executar(); });
            EXPECT_TRUE(erro.contains(QStringLiteral("Resposta não compreendida"))) << erro.toStdString();
            // A refused distribution must not even create the download folder.
            EXPECT_FALSE(QDir(PastaDown()).exists());
            continue;
        }
        EXPECT_TRUE(c.executar());
    }
    // The registry and status values were left by the accepted cases that ran last for each
    // client.
    EXPECT_EQ(cad.xMotivo(), QStringLiteral("Consulta cadastro com uma ocorrência"));
    EXPECT_EQ(nfe_.WebServices().StatusServico().xMotivo, QStringLiteral("Serviço em Operação"));
    // The distribution's summary was read and filed.
    Responder(casos[2].resposta);
    ASSERT_TRUE(distribuir());
    const TRetDistDFeInt& dist = nfe_.WebServices().DistribuicaoDFe().retDistDFeInt();
    EXPECT_EQ(dist.cStat, 138);
    // Exactly one docZip, whose key must match the key inside the gzipped resNFe, which shows the
    // payload was decoded and decompressed.
    ASSERT_EQ(dist.docZip.Count(), 1);
    EXPECT_EQ(dist.docZip[0].resDFe.chDFe, test::eventos::kChaveNFeSP);
    QStringList arquivos;
    // Walks every subdirectory, because only the file name is checked, not where under the folder
    // it was placed.
    for (QDirIterator it(PastaDown(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        arquivos << QFileInfo(it.next()).fileName();
    EXPECT_EQ(arquivos, QStringList{test::eventos::kChaveNFeSP + QStringLiteral("-resNFe.xml")});
}

// The protocol an invoice is archived with is the authority's own text: under a prefix declared
// on the envelope, pretty-printed, with a comment, the invoice's nfeProc holds it as sent, with
// only the namespace context it was signed in added on its start tag.
TEST_F(RespostaDosClientes, AProtocolIsStoredAsTheAuthoritySentIt)
{
    // The model-65 signed invoice fixture is needed to load the NFC-e used by both cases.
    FISCAL_REQUIRE_SHARED(modeloNFCe, "fixtures/xml/signNFe_modelo_65.xml");
    // Written with its leading space so it can be removed from, or spliced into, a start tag
    // verbatim.
    const QString nfe = QStringLiteral(" xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\"");
    // The nfe prefix is declared only on soap:Envelope, so prefixed elements in the result resolve
    // only through that outer declaration.
    const auto envelope = [&](const QString& servico, const QString& resultado) {
        return QStringLiteral("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"%1>\r\n<soap:Body>")
                   .arg(nfe)
                   .toUtf8() +
               test::ResultMsg(servico, QStringLiteral("\r\n\t") + resultado + QStringLiteral("\r\n")).toUtf8() +
               QByteArray("</soap:Body>\r\n</soap:Envelope>");
    };
    // The result and its protocol, prefixed and pretty-printed, without their own declaration.
    const auto prefixado = [&](QString texto) {
        // After prefixing, the result's own nfe declaration is removed, which leaves the
        // envelope's declaration as the only one in scope.
        texto = test::ComPrefixoNFe(texto).remove(nfe);
        // Every "><" becomes a CRLF plus two tabs, and a comment is put before each cStat of 100,
        // both the result's and the protocol's, since replace changes all matches.
        return texto.replace(QStringLiteral("><"), QStringLiteral(">\r\n\t\t<"))
            .replace(QStringLiteral("<nfe:cStat>100"), QStringLiteral("<!-- autorizada --><nfe:cStat>100"));
    };
    struct Caso {
        const char* nome;
        // The digest is passed in so the reply's protocol carries the loaded invoice's own
        // signature digest.
        std::function<bool(NotaFiscal&, const QString& digest)> executar;
    };
    const Caso casos[] = {
        {"a consultation",
         [&](NotaFiscal& n, const QString& digest) {
             const QString resultado =
                 QStringLiteral("<retConsSitNFe versao=\"4.00\" %1><tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>100</cStat>"
                                "<xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>35</cUF><chNFe>%2</chNFe>")
                     .arg(test::kNsNFe, n.NumID()) +
                 test::ProtNFe(n.NumID(), 100, digest) + QStringLiteral("</retConsSitNFe>");
             Responder(envelope(QStringLiteral("NFeConsultaProtocolo4"), prefixado(resultado)));
             TNFeConsulta& consulta = nfe_.WebServices().Consulta();
             consulta.SetNFeChave(n.NumID());
             return consulta.Executar();
         }},
        {"a synchronous batch",
         [&](NotaFiscal& n, const QString& digest) {
             // RetEnviSincrono is given status 104 around the protocol; the case is sent as lot 7
             // with Sincrono set, so the protocol arrives in the batch answer itself.
             Responder(envelope(QStringLiteral("NFeAutorizacao4"),
                                prefixado(test::RetEnviSincrono(104, test::ProtNFe(n.NumID(), 100, digest)))));
             TNFeRecepcao& envio = nfe_.WebServices().Enviar();
             envio.SetLote(QStringLiteral("7"));
             envio.Sincrono = true;
             return envio.Executar();
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Clearing the list lets each case load and process a fresh invoice.
        nfe_.NotasFiscais().Clear();
        NotaFiscal* n = CarregarNFCe();
        ASSERT_NE(n, nullptr);
        const QString digest = n->NFe().signature.DigestValue;
        ASSERT_TRUE(c.executar(*n, digest));
        // The expected protocol has the same prefixing and layout as the reply, plus the context
        // it was sent in on its start tag: "<nfe:protNFe versao" becomes "<nfe:protNFe xmlns=\"\"
        // xmlns:nfe=\"…\" versao".
        const QString protocolo = prefixado(test::ProtNFe(n->NumID(), 100, digest))
                                      .replace(QStringLiteral("<nfe:protNFe "),
                                               QStringLiteral("<nfe:protNFe xmlns=\"\"") + nfe + QLatin1Char(' '));
        const QString processada = QString::fromUtf8(n->XMLOriginal());
        // The protocol must follow </NFe> directly and close the nfeProc; the last 1200 characters
        // are shown on failure.
        EXPECT_TRUE(processada.contains(QStringLiteral("</NFe>") + protocolo + QStringLiteral("</nfeProc>")))
            << processada.right(1200).toStdString();
        // The stored nfeProc, comment and whitespace included, must pass procNFe_v4.00.xsd with no
        // errors.
        EXPECT_EQ(test::schema::Validate(n->XMLOriginal(), Schema(QStringLiteral("procNFe_v4.00.xsd"))), QStringList());
        // The parsed nProt must equal the number the protocol in the reply carries.
        EXPECT_EQ(n->NFe().procNFe.nProt, QStringLiteral("135260000000123"));
    }
}

// A status answer in ISO-8859-1 reads its accents; bytes that are not what the reply declares are
// not understood.
TEST_F(RespostaDosClientes, AStatusAnswerIsReadInItsEncoding)
{
    // %1 takes the declared encoding; xMotivo and xObs hold non-ASCII letters, so a wrong decoding
    // would show up in either field.
    const QString corpo = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"%1\"?>\r\n<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<soap:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">"
        "<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
        "<verAplic>SP</verAplic><cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo><cUF>35</cUF>"
        "<xObs>Atenção à manutenção</xObs></retConsStatServ></nfeResultMsg></soap:Body></soap:Envelope>");
    TNFeStatusServico& status = nfe_.WebServices().StatusServico();
    struct Caso {
        const char* nome;
        QByteArray resposta;
        bool lida;
    };
    // In the third case, "ç" becomes the single Latin-1 byte E7; under the UTF-8 declaration that
    // byte starts a three-byte sequence, but the byte after it is the Latin-1 "ã", not a
    // continuation byte.
    const Caso casos[] = {
        {"ISO-8859-1", QStringEncoder(QStringEncoder::Latin1)(corpo.arg(QStringLiteral("ISO-8859-1"))), true},
        {"UTF-8", corpo.arg(QStringLiteral("UTF-8")).toUtf8(), true},
        {"ISO-8859-1 bytes declared UTF-8", QStringEncoder(QStringEncoder::Latin1)(corpo.arg(QStringLiteral("UTF-8"))),
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta);
        if (!c.lida) {
            // The call's result is dropped; the message must name the bytes that are not UTF-8.
            const QString erro = test::MensagemDe([&] { status.Executar(); });
            EXPECT_TRUE(erro.contains(QStringLiteral("não compreendida: a resposta traz bytes que não são UTF-8")))
                << erro.toStdString();
            continue;
        }
        // The same client is reused across cases, so each accepted case rereads both fields from
        // its own reply.
        EXPECT_TRUE(status.Executar());
        EXPECT_EQ(status.xMotivo, QStringLiteral("Serviço em Operação"));
        EXPECT_EQ(status.xObs, QStringLiteral("Atenção à manutenção"));
    }
}

// A protocol whose signature holds a deep tree is no answer a service sends: the consultation
// ends, says why and touches nothing.
TEST_F(RespostaDosClientes, ADeepReplyEndsNothing)
{
    const QString chave = test::eventos::kChaveNFeSP;
    // The key fills both chNFe elements (%1), and the signature under test (%2) follows infProt
    // inside protNFe.
    const auto resposta = [&](const QString& assinatura) {
        return test::SoapAnswer(
            QStringLiteral("NFeConsultaProtocolo4"),
            QStringLiteral("<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                           "<verAplic>SP</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>35</cUF>"
                           "<chNFe>%1</chNFe><protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                           "<chNFe>%1</chNFe><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto><nProt>135260000000123</nProt>"
                           "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>%2</protNFe>"
                           "</retConsSitNFe>")
                .arg(chave, assinatura));
    };
    struct Caso {
        const char* nome;
        QString assinatura;
    };
    // Both trees go far past 64 levels; the second adds the ds prefix and an entity reference
    // inside the innermost element.
    const Caso casos[] = {
        {"1,000,000 levels", QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">") +
                                 Aninhados(1000000, QStringLiteral("Object")) + QStringLiteral("</Signature>")},
        {"20,000 levels under a prefix, with a named accent",
         QStringLiteral("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">") +
             Aninhados(20000, QStringLiteral("ds:Object"), QStringLiteral("Jos&eacute;")) + QStringLiteral("</ds:Signature>")},
    };
    // The key is set once; each case only swaps the reply.
    TNFeConsulta& consulta = nfe_.WebServices().Consulta();
    consulta.SetNFeChave(chave);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(resposta(c.assinatura));
        // A refused reply must leave no own-response flag and no protocol, and Msg must give the
        // depth limit as the reason.
        EXPECT_FALSE(consulta.Executar());
        EXPECT_FALSE(consulta.RespostaPropria());
        EXPECT_TRUE(consulta.Protocolo().isEmpty());
        EXPECT_TRUE(consulta.Msg.contains(QStringLiteral("passa de 64 níveis"))) << consulta.Msg.left(300).toStdString();
    }
    // The same protocol with a signature of its layout's depth is read.
    Responder(resposta(QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><KeyInfo><X509Data>"
                                      "<X509Certificate>AA==</X509Certificate></X509Data></KeyInfo></Signature>")));
    // Signature, KeyInfo, X509Data and X509Certificate stay well under the limit, so the same
    // client now reads the protocol number.
    EXPECT_TRUE(consulta.Executar()) << consulta.Msg.toStdString();
    EXPECT_EQ(consulta.Protocolo(), QStringLiteral("135260000000123"));
}

}  // namespace
}  // namespace fiscal
