/*
 * Runs the same HTTP transport tests over each backend the fiscal SSL facade can select (WinINet,
 * WinHttp, OpenSSL and Indy), posting a SOAP envelope to a local HTTPS double that records every
 * request it gets. The Sabor table holds the ways the backends differ, and each test reads it to
 * decide which headers, status handling, TLS versions and internal codes to expect. A test starts
 * its own server, sends through Enviar, which clears the captured answer and turns an exception
 * into its message, then checks the request the server saw and the message's header of internal
 * code, HTTP status and URL. The timing tests run the send on a watched thread, so a request that
 * hangs fails the test instead of blocking it.
 */
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/http_backends.h"
#include "platform/certstore/pkcs12.h"
#include "tests/support/https_double.h"
#include "tests/support/test_pki_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace fiscal {
namespace {

using test::HttpsDouble;

// The body holds non-ASCII UTF-8 bytes, so comparing the recorded body shows it arrives byte for
// byte.
const QByteArray kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/"
    "soap-envelope\"><soap12:Body><nfeDadosMsg>S\xC3\xA3o Paulo</nfeDadosMsg></soap12:Body></soap12:Envelope>";
// A SOAP 1.2 fault with reason text 'falha', used to see whether a 500 body is handed over or kept
// out of the message.
const QByteArray kFault =
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
    "<soap:Reason><soap:Text>falha</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
// The double answers this action differently from the default, which proves the SOAPAction header
// reached it.
const QString kAction = QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF");

// What each backend does differently.
struct Sabor {
    const char* nome;
    TSSLHttpLib lib;
    QString userAgent;
    bool hostComPorta;       // Host carries a non-default port
    bool acceptCharset;      // sends Accept-Charset
    bool corpoVazioFalha;    // an empty answer body is a failure
    bool faultEhResposta;    // a 500 answer with a SOAP fault is handed over
    bool honraSSLType;       // TLS choices below 1.2 are refused
    bool codigoInterno;      // the internal code is the transport's code
};

// Checked across the rows: only OpenSSL leaves the port out of Host, only WinINet and WinHttp send
// Accept-Charset, only WinINet fails an empty 200 body, only Indy hands over a 500 fault and
// reports internal code 0, and WinINet and Indy ignore TLS choices below 1.2.
const Sabor kSabores[] = {
    {"WinINet", TSSLHttpLib::httpWinINet, "RORu SOAP/1.0", true, true, true, false, false, true},
    {"WinHttp", TSSLHttpLib::httpWinHttp, "WinHTTP RORu/1.0", true, true, false, false, true, true},
    {"OpenSSL", TSSLHttpLib::httpOpenSSL, "RORu OpenSSL/1.0", false, false, false, false, true, true},
    {"Indy", TSSLHttpLib::httpIndy, "RORu SOAP/1.0", true, false, false, true, false, false},
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Sabor& s, std::ostream* os) { *os << s.nome; }

// Returns the message of an Exception thrown by f, or an empty string when f returns; other
// exception types reach gtest.
QString Msg(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// The first three lines of a transport failure, each ending in CRLF; (0, 404, url) gives "Erro
// Interno: 0", "Erro HTTP: 404" and "URL: " followed by the url.
QString Cabecalho(int interno, int http, const QString& url)
{
    return QStringLiteral("Erro Interno: %1\r\nErro HTTP: %2\r\nURL: %3\r\n").arg(interno).arg(http).arg(url);
}

// A certificate backend whose loaded certificate has no usable key.
class SemChave : public TDFeSSLCryptClass {
public:
    using TDFeSSLCryptClass::TDFeSSLCryptClass;
    // Takes the certificate out of the client PFX and wraps it in a new context with both null
    // arguments and an unknown key location, so TLS gets a certificate it cannot sign with.
    PCCERT_CONTEXT GetCertContextWinApi() override
    {
        const test::TestCert& c = test::ClientCert();
        PCCERT_CONTEXT comChave = certstore::ParsePfx(c.pfx, c.password).context;
        return certstore::CertContext::Create(comChave->Cert(), nullptr, nullptr, certstore::KeyLocation::Unknown);
    }
};

class HttpBackendTest : public ::testing::TestWithParam<Sabor> {
protected:
    // The client certificate always comes from the PFX through the OpenSSL crypto backend; only
    // the HTTP backend changes with the parameter.
    void SetUp() override
    {
        test::UseTestCaForHttps();
        const test::TestCert& c = test::ClientCert();
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetDadosPFX(c.pfx);
        ssl.SetSenha(c.password);
        ssl.SetSSLHttpLib(GetParam().lib);
    }

    // A server that cannot start is reported with its error, and false lets the caller stop the
    // test with ASSERT_TRUE.
    bool Iniciar(HttpsDouble& srv)
    {
        if (!srv.Start()) {
            ADD_FAILURE() << srv.Error().toStdString();
            return false;
        }
        return true;
    }

    QByteArray resposta;
    // resposta is cleared first so a failed send leaves it empty instead of holding the last
    // answer; an empty mime leaves the content type to the backend.
    QString Enviar(const QString& url, const QString& action = kAction, const QString& mime = QString())
    {
        resposta.clear();
        return Msg([&] { resposta = ssl.Enviar(kEnvelope, url, action, mime); });
    }

    TDFeSSL ssl;
};

TEST_P(HttpBackendTest, MutualTlsWithThePfxKeyAndTheHeaderBlock)
{
    const Sabor& s = GetParam();
    HttpsDouble::Options o;
    // The server demands a client certificate, so a 200 shows the PFX key took part in the
    // handshake.
    o.clientCert = HttpsDouble::ClientCert::Required;
    HttpsDouble srv(o);
    ASSERT_TRUE(Iniciar(srv));
    srv.SetAnswerForAction(kAction, HttpsDouble::Answer(200, "<retConsStatServ>107</retConsStatServ>"));
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<outro/>"));

    ASSERT_EQ(Enviar(srv.Url("/ws/NFeStatusServico4.asmx?x=1")), "");
    EXPECT_EQ(resposta, "<retConsStatServ>107</retConsStatServ>");
    EXPECT_EQ(ssl.HTTPResultCode(), 200);
    ASSERT_EQ(srv.Requests().size(), 1);
    const test::RecordedRequest r = srv.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/ws/NFeStatusServico4.asmx?x=1");
    EXPECT_EQ(r.body, kEnvelope);
    // The subject the server received, with the CNPJ after the CN.
    EXPECT_TRUE(r.clientSubject.contains("CN=EMPRESA CLIENTE TESTE:11222333000181")) << r.clientSubject.toStdString();
    EXPECT_EQ(r.tlsVersion.left(6), "TLSv1.");
    // Exactly one Content-Type: a backend adding its own beside the facade's would fail here.
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1);
    EXPECT_EQ(r.Header("Content-Type"), "application/soap+xml; charset=utf-8");
    EXPECT_EQ(r.Header("SOAPAction"), "\"" + kAction + "\"");
    EXPECT_EQ(r.Header("User-Agent"), s.userAgent);
    // The double listens on a non-default port, which Host carries only for backends flagged
    // hostComPorta.
    EXPECT_EQ(r.Header("Host"), s.hostComPorta ? QStringLiteral("localhost:%1").arg(srv.Port())
                                               : QStringLiteral("localhost"));
    EXPECT_EQ(r.HasHeader("Accept-Charset"), s.acceptCharset);
    if (s.acceptCharset) {
        EXPECT_EQ(r.Header("Accept-Charset"), "utf-8");
    }
    // With no Expect header the body goes out without waiting for a 100 Continue.
    EXPECT_FALSE(r.HasHeader("Expect"));

    // No action: no SOAPAction header; a MIME type of the caller's own.
    ASSERT_EQ(Enviar(srv.Url(), QString(), "text/xml"), "");
    const test::RecordedRequest r2 = srv.Requests().last();
    EXPECT_EQ(resposta, "<outro/>");
    EXPECT_FALSE(r2.HasHeader("SOAPAction"));
    // Backends that send Accept-Charset also append the charset to the caller's MIME type; the
    // others send it unchanged.
    EXPECT_EQ(r2.Header("Content-Type"), s.acceptCharset ? "text/xml; charset=utf-8" : "text/xml");
}

TEST_P(HttpBackendTest, WithoutUseCertificateHttpNoCertificateIsLoadedOrSent)
{
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "ok"));
    // With the setting off the send succeeds without loading the certificate, and the server sees
    // no client subject.
    ssl.SetUseCertificateHTTP(false);
    ASSERT_EQ(Enviar(srv.Url()), "");
    EXPECT_FALSE(ssl.CertificadoLido());
    ASSERT_EQ(srv.Requests().size(), 1);
    EXPECT_EQ(srv.Requests()[0].clientSubject, "");

    // A plain http URL sends no certificate even when one is configured.
    ssl.SetUseCertificateHTTP(true);
    HttpsDouble::Options o;
    // The double serves plain HTTP here; the setting is on again and the send must still succeed.
    o.plain = true;
    HttpsDouble plain(o);
    ASSERT_TRUE(Iniciar(plain));
    plain.SetDefaultAnswer(HttpsDouble::Answer(200, "ok"));
    EXPECT_EQ(Enviar(plain.Url()), "");
    EXPECT_EQ(resposta, "ok");
}

TEST_P(HttpBackendTest, StatusesAndBodies)
{
    const Sabor& s = GetParam();
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    struct Caso {
        const char* nome;
        int status;
        QByteArray body;
        bool sucesso;
        QByteArray devolvido;
        // A failure whose answer is no SOAP envelope: not the service's, the request went, so the
        // message says the request was sent without an answer.
        bool alheia = true;
    };
    // 200, 201 and 202 succeed in every backend; an empty 200 fails where corpoVazioFalha, and the
    // 500 fault counts as the answer only where faultEhResposta.
    const Caso casos[] = {
        {"200", 200, "<ok/>", true, "<ok/>"},
        {"201", 201, "<criado/>", true, "<criado/>"},
        {"202", 202, "<aceito/>", true, "<aceito/>"},
        {"200 empty", 200, "", !s.corpoVazioFalha, ""},
        {"500 fault", 500, kFault, s.faultEhResposta, kFault, false},
        {"500 empty", 500, "", false, ""},
        {"302", 302, "", false, ""},
        {"404", 404, "nada", false, ""},
        {"504 page", 504, "<html><body>504 Gateway Time-out</body></html>", false, ""},
        {"204", 204, "", false, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.status == 204 && s.faultEhResposta)
            continue;  // any 2xx is a success there
        QJsonObject a = HttpsDouble::Answer(c.status, c.body);
        // The 302 points elsewhere, and the send must not follow it: the status reported stays
        // 302.
        if (c.status == 302)
            a.insert("headers", QJsonObject{{"Location", srv.Url("/outro")}});
        srv.SetDefaultAnswer(a);
        const QString url = srv.Url();
        const QString m = Enviar(url);
        // The status is recorded whether the send succeeds or fails.
        EXPECT_EQ(ssl.HTTPResultCode(), c.status);
        if (c.sucesso) {
            EXPECT_EQ(m, "");
            EXPECT_EQ(resposta, c.devolvido);
            continue;
        }
        EXPECT_TRUE(resposta.isEmpty());
        // An HTTP error is reported with internal code 0 and the status the server sent.
        EXPECT_TRUE(m.startsWith(Cabecalho(0, c.status, url))) << m.toStdString();
        if (!c.body.isEmpty()) {
            // The answer body is not copied into the message, not even a fault's reason text.
            EXPECT_FALSE(m.contains("falha</soap:Text>"));
        }
        // Only failures whose answer is not a SOAP envelope carry the phrase that the request went
        // without an answer.
        EXPECT_EQ(m.contains(kMsgEnviadaSemResposta + QStringLiteral(": ")), c.alheia) << m.toStdString();
        EXPECT_FALSE(m.contains("não enviada")) << m.toStdString();
    }
    // Ten cases reach the server, nine for backends where faultEhResposta since their 204 row is
    // skipped.
    EXPECT_EQ(srv.Requests().size(), 10 - (s.faultEhResposta ? 1 : 0));
}

TEST_P(HttpBackendTest, EachFailureNamesItsCause)
{
    const Sabor& s = GetParam();
    // Starting and then stopping a server leaves a local URL with nothing listening, for the
    // refused connection.
    HttpsDouble fechado;
    ASSERT_TRUE(Iniciar(fechado));
    const QString urlRecusada = fechado.Url();
    fechado.Stop();

    struct Caso {
        const char* nome;
        const test::TestCert* servidor;  // null: the localhost certificate
        QJsonObject answer;
        QString url;                     // empty: the server's
        int interno;
        int http;
        QStringList causa;
    };
    const QJsonObject ok = HttpsDouble::Answer(200, "<ok/>");
    // The internal code is checked only where codigoInterno, other backends giving 0; http is 200
    // where the status line arrived before the failure.
    const Caso casos[] = {
        {"refused", nullptr, ok, urlRecusada, 7, 0, {"Conexão com o Servidor falhou"}},
        {"untrusted", &test::ServerCertUntrusted(), ok, "", 60, 0,
         {"Certificado raiz não é confiável pelo provedor de confiança"}},
        {"expired", &test::ServerCertExpired(), ok, "", 60, 0,
         {"Um ou mais erros foram encontrados no certificado", "certificate has expired"}},
        {"other host", &test::ServerCertOtherHost(), ok, "", 60, 0,
         {"Um ou mais erros foram encontrados no certificado", "no alternative certificate subject name matches"}},
        {"malformed url", nullptr, ok, "https://", 3, 0, {}},
        {"empty url", nullptr, ok, "-", 3, 0, {}},
        {"answer over the cap", nullptr,
         QJsonObject{{"status", 200}, {"body", "<a/>"}, {"length", static_cast<double>(http::kMaxAnswerBytes + 1)}},
         "", 63, 200, {"excede o tamanho máximo"}},
        {"closed mid-answer", nullptr, QJsonObject{{"status", 200}, {"body", "<parcial>...</parcial>"}, {"truncate", true}},
         "", 18, 200, {"A conexão com o servidor foi redefinida ou encerrada"}},
    };
    // A 2 s time-out keeps the failing cases short.
    ssl.SetTimeOut(2000);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        HttpsDouble::Options o;
        if (c.servidor) {
            o.certFile = c.servidor->certFile;
            o.keyFile = c.servidor->keyFile;
        }
        HttpsDouble srv(o);
        ASSERT_TRUE(Iniciar(srv));
        srv.SetDefaultAnswer(c.answer);
        // An empty url means the server's own, and '-' means a send with an empty URL.
        const QString url = c.url.isEmpty() ? srv.Url() : c.url == "-" ? QString() : c.url;
        QElapsedTimer t;
        t.start();
        const QString m = Enviar(url);
        EXPECT_TRUE(resposta.isEmpty());
        EXPECT_TRUE(m.startsWith(Cabecalho(s.codigoInterno ? c.interno : 0, c.http, url))) << m.toStdString();
        for (const QString& parte : c.causa)
            EXPECT_TRUE(m.contains(parte)) << m.toStdString();
        EXPECT_GT(m.split("\r\n").size(), 3);
    }

    // A client certificate whose key cannot be used.
    HttpsDouble::Options o;
    o.clientCert = HttpsDouble::ClientCert::Required;
    HttpsDouble srv(o);
    ASSERT_TRUE(Iniciar(srv));
    // Swapping in SemChave makes the loaded certificate keyless; the failure must happen before
    // any request reaches the server.
    ssl.SetSSLCryptClass(std::make_unique<SemChave>(&ssl));
    const QString m = Enviar(srv.Url());
    EXPECT_TRUE(m.startsWith(Cabecalho(s.codigoInterno ? 58 : 0, 0, srv.Url()))) << m.toStdString();
    EXPECT_TRUE(m.contains("Falha ao obter a Chave Privada do Certificado para comunicação segura"));
    EXPECT_TRUE(srv.Requests().isEmpty());
}

// A server chaining to a root outside the store fails with a message that names the setting;
// with the setting naming that root it is trusted, and the store stays trusted beside it.
TEST_P(HttpBackendTest, ExtraTrustedRootsFromTheSetting)
{
    const test::ForeignCa& estrangeira = test::ForeignCaServer();
    HttpsDouble::Options o;
    o.certFile = estrangeira.serverCertFile;
    o.keyFile = estrangeira.serverKeyFile;
    HttpsDouble fora(o);
    ASSERT_TRUE(Iniciar(fora));
    fora.SetDefaultAnswer(HttpsDouble::Answer(200, "<ok/>"));
    HttpsDouble dentro;
    ASSERT_TRUE(Iniciar(dentro));
    dentro.SetDefaultAnswer(HttpsDouble::Answer(200, "<ok/>"));

    QString m = Enviar(fora.Url());
    EXPECT_TRUE(m.contains("Certificado raiz não é confiável pelo provedor de confiança")) << m.toStdString();
    // The message points at the RaizesConfiaveis setting.
    EXPECT_TRUE(m.contains("RaizesConfiaveis")) << m.toStdString();
    EXPECT_TRUE(fora.Requests().isEmpty());

    // The named roots are added beside the store: the next two sends, to the foreign root and to
    // the store's, both succeed.
    ssl.SetRaizesConfiaveis(estrangeira.caCertFile);
    EXPECT_EQ(Enviar(fora.Url()), QString());
    EXPECT_EQ(resposta, QByteArray("<ok/>"));
    EXPECT_EQ(Enviar(dentro.Url()), QString()) << "the store is still trusted";
    EXPECT_EQ(fora.Requests().size(), 1);
    EXPECT_EQ(dentro.Requests().size(), 1);

    // a setting that names nothing readable fails before connecting, naming the setting and the path
    const QString faltando = QDir::tempPath() + QStringLiteral("/sem-raizes-nfe-kontar/icp.crt");
    ssl.SetRaizesConfiaveis(faltando);
    m = Enviar(dentro.Url());
    EXPECT_TRUE(m.contains("RaizesConfiaveis")) << m.toStdString();
    EXPECT_TRUE(m.contains(faltando)) << m.toStdString();
    // Still one request: the unreadable setting stops the send before it connects.
    EXPECT_EQ(dentro.Requests().size(), 1);
}

TEST_P(HttpBackendTest, TlsChoices)
{
    const Sabor& s = GetParam();
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<ok/>"));
    for (TSSLType t : {TSSLType::LT_all, TSSLType::LT_TLSv1_2}) {
        ssl.SetSSLType(t);
        EXPECT_EQ(Enviar(srv.Url()), "") << SSLTypeName(t).toStdString();
    }
    // The last send used LT_TLSv1_2; backends that honour SSLType hold to TLS 1.2, the others
    // negotiate TLS 1.3 with the double.
    EXPECT_EQ(srv.Requests().last().tlsVersion, s.honraSSLType ? "TLSv1.2" : "TLSv1.3");
    // Backends that honour SSLType refuse each of these, naming the TLS library's version and the
    // choice; the others ignore the choice and send.
    for (TSSLType t : {TSSLType::LT_SSLv2, TSSLType::LT_SSLv3, TSSLType::LT_TLSv1, TSSLType::LT_TLSv1_1,
                       TSSLType::LT_SSHv2}) {
        SCOPED_TRACE(SSLTypeName(t).toStdString());
        ssl.SetSSLType(t);
        const QString m = Enviar(srv.Url());
        if (!s.honraSSLType) {
            EXPECT_EQ(m, "");
            continue;
        }
        EXPECT_TRUE(m.contains(http::TlsLibraryVersion() + ", não suporta " + SSLTypeName(t))) << m.toStdString();
        if (s.lib == TSSLHttpLib::httpOpenSSL) {
            // From OpenSSL the message is exactly that text, without the header lines.
            EXPECT_EQ(m, http::TlsLibraryVersion() + ", não suporta " + SSLTypeName(t));
        }
    }
}

TEST_P(HttpBackendTest, AbortarFromAnotherThreadAndSendAgain)
{
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    // The answer is held 8000 ms, past the 6000 ms bound, so ending sooner shows the abort cut the
    // wait.
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<tarde/>", 8000));
    QElapsedTimer t;
    t.start();
    std::thread abortar([&] {
        // Once the request has reached the server, the send is waiting for the answer.
        while (srv.Requests().isEmpty() && t.elapsed() < 6000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Called from a thread other than the one sending.
        ssl.SSLHttpClass().Abortar();
    });
    const QString m = Enviar(srv.Url());
    abortar.join();
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_TRUE(m.startsWith("Erro Interno: ")) << m.toStdString();
    EXPECT_TRUE(m.contains("abortada")) << m.toStdString();
    EXPECT_TRUE(resposta.isEmpty());

    // The abort is spent on the transfer it ended: the next send on the same backend succeeds.
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<de-novo/>"));
    EXPECT_EQ(Enviar(srv.Url()), "");
    EXPECT_EQ(resposta, "<de-novo/>");
}

// An abort that arrives after the send was decided and before its transfer starts ends that
// transfer; the send after it runs normally.
TEST_P(HttpBackendTest, AbortarBeforeTheTransferStartsEndsIt)
{
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<tarde/>", 8000));
    QElapsedTimer t;
    t.start();
    // Called on the test's own thread before any send begins.
    ssl.SSLHttpClass().Abortar();
    const QString m = Enviar(srv.Url());
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_TRUE(m.startsWith("Erro Interno: ")) << m.toStdString();
    EXPECT_TRUE(m.contains("abortada")) << m.toStdString();
    EXPECT_TRUE(resposta.isEmpty());

    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<de-novo/>"));
    EXPECT_EQ(Enviar(srv.Url()), "");
    EXPECT_EQ(resposta, "<de-novo/>");
}

// Runs the send on a thread watched from here: one that has not returned after limiteMs fails the
// test instead of holding it (stopping the server then sets it free).
QString EnviarVigiado(HttpsDouble& srv, const std::function<QString()>& enviar, int limiteMs)
{
    // fim is atomic because this loop reads it while the send thread writes it; m is read only
    // after join.
    std::atomic<bool> fim{false};
    QString m;
    std::thread envio([&] {
        m = enviar();
        fim = true;
    });
    QElapsedTimer espera;
    espera.start();
    while (!fim && espera.elapsed() < limiteMs)
        QThread::msleep(20);
    const bool voltou = fim.load();
    if (!voltou)
        srv.Stop();
    // Joined in both cases, since destroying a std::thread that is still joinable terminates the
    // process.
    envio.join();
    if (!voltou)
        ADD_FAILURE() << "the request outlived its time-outs";
    return m;
}

// A peer that is slow but never silent for TimeOut, or silent longer than TimeOut but shorter than
// the least an answer is awaited, is answered: the status line comes after a pause, then the body in
// two halves with the same pause before each.
TEST_P(HttpBackendTest, ASlowButSteadyAnswerIsAnswered)
{
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    ssl.CarregarCertificado();
    struct Caso {
        const char* nome;
        int timeOut;
        int pausa;  // before the status line and before each half of the body
    };
    // Each answer has three pauses. Row one: 2000 ms pauses, all under TimeOut 5000. Row two:
    // three 1100 ms pauses total 3300 ms, over twice 1500, though none exceeds it. Row three: 3000
    // ms silences, three times TimeOut 1000, yet shorter than the least wait.
    const Caso casos[] = {
        {"2 s pauses, TimeOut 5000", 5000, 2000},
        {"over twice TimeOut", 1500, 1100},
        {"silences of three times TimeOut", 1000, 3000},
    };
    const QByteArray corpo = "<retConsSitNFe><cStat>100</cStat><xMotivo>Autorizado</xMotivo></retConsSitNFe>";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QJsonObject a = HttpsDouble::Answer(200, corpo, c.pausa);
        a.insert("halves_ms", c.pausa);
        srv.SetDefaultAnswer(a);
        ssl.SetTimeOut(c.timeOut);
        // The watch allows the least wait for an answer plus 5 s.
        const QString m = EnviarVigiado(srv, [&] { return Enviar(srv.Url()); }, kRequisicaoMinimaMs + 5000);
        EXPECT_EQ(m, "");
        EXPECT_EQ(resposta, corpo);
    }
}

// A peer that trickles its answer, a byte every 400 ms for ever, is never silent; the request still
// ends, bounded by the whole of its time-outs, with the time-out's message saying it was sent.
TEST_P(HttpBackendTest, ATricklingAnswerStillEnds)
{
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    // 2000 bytes at one per 400 ms would take about 800 s, so only the request's overall limit can
    // end it.
    srv.SetDefaultAnswer(QJsonObject{{"status", 200}, {"body", QString(2000, QLatin1Char('x'))}, {"drip_ms", 400}});
    const int timeOut = 1500;
    ssl.SetTimeOut(timeOut);
    ssl.CarregarCertificado();
    // The watch allows the least wait for an answer plus 4 s, so the request must end near its
    // overall bound.
    const QString m = EnviarVigiado(srv, [&] { return Enviar(srv.Url()); }, kRequisicaoMinimaMs + 4000);
    EXPECT_TRUE(resposta.isEmpty());
    EXPECT_TRUE(m.startsWith("Erro Interno: ")) << m.toStdString();
    EXPECT_TRUE(m.contains(kMsgEnviadaSemResposta + QStringLiteral(": TimeOut de Requisição"))) << m.toStdString();
    // WinINet adds a line of its own saying the request went unanswered.
    if (GetParam().lib == TSSLHttpLib::httpWinINet) {
        EXPECT_TRUE(m.contains("Erro: Requisição não respondida.")) << m.toStdString();
    }
}

TEST_P(HttpBackendTest, SendThreadGivesUpWithinItsDeadline)
{
    HttpsDouble srv;
    ASSERT_TRUE(Iniciar(srv));
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<tarde/>", 6000));
    // The send runs on a thread with a deadline; the answer, held 6000 ms, exceeds both the
    // deadline and TimeOut.
    ssl.SetTimeOutPorThread(true);
    ssl.SetTimeOut(1500);
    ssl.CarregarCertificado();
    QElapsedTimer t;
    t.start();
    // The deadline and the transport's own time-out are both 1500 ms: either may speak first.
    const QString tarde = Enviar(srv.Url());
    EXPECT_TRUE(tarde == "Timeout - Não foi possível obter a resposta do servidor" ||
                (tarde.startsWith("Erro na thread de envio: ") && tarde.contains("TimeOut de Requisição")))
        << tarde.toStdString();
    // The bound, 2550 ms, is the 1500 ms time-out plus 50 ms plus one second.
    EXPECT_LT(t.elapsed(), 1500 + 50 + 1000);

    // The abandoned send was aborted: the next one does not wait for the slow answer.
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<ok/>"));
    t.start();
    EXPECT_EQ(Enviar(srv.Url()), "");
    EXPECT_EQ(resposta, "<ok/>");
    // Under 3000 ms, far below the 6000 ms the abandoned answer would take.
    EXPECT_LT(t.elapsed(), 3000);

    // A failure within the wait is the send's own message.
    srv.SetDefaultAnswer(HttpsDouble::Answer(404, "nada"));
    const QString m = Enviar(srv.Url());
    // Through the send thread a failure is its usual message behind the thread's prefix.
    EXPECT_TRUE(m.startsWith("Erro na thread de envio: Erro Interno: ")) << m.toStdString();
}

// Instances are named by nome, so a test reads as Sabores/HttpBackendTest.TlsChoices/OpenSSL.
INSTANTIATE_TEST_SUITE_P(Sabores, HttpBackendTest, ::testing::ValuesIn(kSabores),
                         [](const ::testing::TestParamInfo<Sabor>& i) { return std::string(i.param.nome); });

TEST(HttpBackendChoiceTest, TheFacadeCreatesTheBackendOfItsChoice)
{
    TDFeSSL ssl;
    ssl.SetSSLHttpLib(TSSLHttpLib::httpWinINet);
    // WinINet and WinHttp share TDFeHttpWinHttp and differ only in the request object it holds;
    // OpenSSL and Indy have classes of their own.
    auto* w = dynamic_cast<TDFeHttpWinHttp*>(&ssl.SSLHttpClass());
    ASSERT_TRUE(w);
    EXPECT_TRUE(dynamic_cast<TRORuWinINetReqResp*>(&w->WinHTTPReqResp()));
    ssl.SetSSLHttpLib(TSSLHttpLib::httpWinHttp);
    w = dynamic_cast<TDFeHttpWinHttp*>(&ssl.SSLHttpClass());
    ASSERT_TRUE(w);
    EXPECT_TRUE(dynamic_cast<TRORuWinHTTPReqResp*>(&w->WinHTTPReqResp()));
    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    EXPECT_TRUE(dynamic_cast<TDFeHttpOpenSSL*>(&ssl.SSLHttpClass()));
    ssl.SetSSLHttpLib(TSSLHttpLib::httpIndy);
    EXPECT_TRUE(dynamic_cast<TDFeHttpIndy*>(&ssl.SSLHttpClass()));
    // NewInstance builds a backend of the same class for the given facade, as its ClassName shows.
    EXPECT_EQ(ssl.SSLHttpClass().NewInstance(&ssl)->ClassName(), "TDFeHttpIndy");
}

}  // namespace
}  // namespace fiscal
