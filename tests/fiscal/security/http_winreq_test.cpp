/*
 * These tests cover the request/response classes behind the WinINet and WinHTTP backends, which
 * share the TRORuWinReqResp base. They cover how headers are built from URL, MIME type and SOAP
 * action, the defaults, the error texts, and how a failed HttpResult is described depending on
 * whether its bytes had left. The live tests start an HttpsDouble in the fixture and call Execute,
 * which reports failure by throwing Exception; Msg turns that into a string. Each live test counts
 * the server's Requests to tell which sends reached it. Abortar, called from a second thread, ends
 * a blocked Execute, and the same object is then used again.
 */
#include "fiscal/security/http_winreq.h"
#include "platform/certstore/pkcs12.h"
#include "tests/support/https_double.h"
#include "tests/support/test_pki_http.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace fiscal {
namespace {

using test::HttpsDouble;

// Returns an empty string when f finishes normally, or the message of a thrown Exception.
// Exceptions of any other type are not caught.
QString Msg(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

TEST(TRORuWinReqRespTest, HeaderBlockNamesHostPortCharsetAndActionOnce)
{
    struct Caso {
        const char* nome;
        QString url, mime, action;
        QList<QByteArray> esperado;
    };
    // The cases encode these rules. The port is left out of Host only when it is the scheme's
    // default, so https on 80 and http on 443 keep it. ";charset=utf-8" is appended only when the
    // MIME type names no charset, and an uppercase CHARSET counts. SOAPAction appears quoted, and
    // only for a non-empty action. IPv6 hosts keep their brackets.
    const Caso casos[] = {
        {"https default port", "https://sefaz.exemplo/ws", "application/soap+xml", "",
         {"Host: sefaz.exemplo", "Content-Type: application/soap+xml; charset=utf-8", "Accept-Charset: utf-8"}},
        {"https explicit 443", "https://sefaz.exemplo:443/ws?x=1", "application/soap+xml; charset=utf-8", "acao",
         {"Host: sefaz.exemplo", "Content-Type: application/soap+xml; charset=utf-8", "Accept-Charset: utf-8",
          "SOAPAction: \"acao\""}},
        {"https on port 80", "https://sefaz.exemplo:80/ws", "text/xml; CHARSET=iso-8859-1", "",
         {"Host: sefaz.exemplo:80", "Content-Type: text/xml; CHARSET=iso-8859-1", "Accept-Charset: utf-8"}},
        {"http default port", "http://sefaz.exemplo/ws", "text/xml", "",
         {"Host: sefaz.exemplo", "Content-Type: text/xml; charset=utf-8", "Accept-Charset: utf-8"}},
        {"http on port 443", "http://sefaz.exemplo:443/ws", "text/xml", "",
         {"Host: sefaz.exemplo:443", "Content-Type: text/xml; charset=utf-8", "Accept-Charset: utf-8"}},
        {"ipv6 literal", "https://[::1]:8443/ws", "text/xml", "",
         {"Host: [::1]:8443", "Content-Type: text/xml; charset=utf-8", "Accept-Charset: utf-8"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuWinINetReqResp r;
        r.SetUrl(c.url);
        r.SetMimeType(c.mime);
        r.SetSOAPAction(c.action);
        // The whole list is compared, so order and each header appearing once are both checked.
        EXPECT_EQ(r.HeaderBlock(), c.esperado);
    }
}

TEST(TRORuWinReqRespTest, DefaultsAndErrorTexts)
{
    TRORuWinHTTPReqResp r;
    EXPECT_EQ(r.MimeType(), "application/soap+xml");
    EXPECT_EQ(r.Charsets(), "utf-8");
    EXPECT_FALSE(r.EncodeDataToUTF8());
    EXPECT_EQ(r.TimeOut(), 0);
    EXPECT_EQ(r.SSLType(), TSSLType::LT_all);
    EXPECT_FALSE(r.CertContext());

    struct Caso {
        unsigned int code;
        QString esperado;
    };
    // Codes with no known text, such as 3 and 0, give only "Erro: N" with nothing after it.
    const Caso casos[] = {
        {7, "Erro: 7 - Conexão com o Servidor falhou"},
        {28, "Erro: 28 - TimeOut de Requisição"},
        {6, "Erro: 6 - O nome do servidor não pode ser resolvido"},
        {35, "Erro: 35 - Erro relacionado ao Canal Seguro"},
        {58, "Erro: 58 - Falha ao obter a Chave Privada do Certificado para comunicação segura"},
        {60, "Erro: 60 - Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) enviado pelo "
             "servidor"},
        {3, "Erro: 3"},
        {0, "Erro: 0"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(r.GetWinInetError(c.code), c.esperado) << c.code;

    TRORuWinReqResp base;
    // The base class has no transport, so its Execute throws a not-implemented message naming the
    // class.
    EXPECT_EQ(Msg([&] {
                  QByteArray resp;
                  base.Execute(QByteArray("x"), resp);
              }),
              "Metodo \"Execute\" não implementado em TRORuWinReqResp");
}

// A request whose bytes had left is "sent, without answer" however it ended (a time-out, the
// program ending after its grace): the authority may have acted on it. One that never left is not.
TEST(TRORuWinReqRespTest, AFailureAfterTheRequestLeftSaysItWasSent)
{
    struct Caso {
        const char* nome;
        bool enviada;
        bool abortada;
        int curlCode;
        bool semResposta;
    };
    // The expected prefix equals enviada alone, and whether the request was aborted does not
    // change it. An aborted request that never left gets the abort text without the
    // sent-without-answer prefix.
    for (const Caso& c : {Caso{"sent, timed out", true, false, 28, true},
                          Caso{"sent, abandoned as the program ends", true, true, 42, true},
                          Caso{"never sent, the program ending", false, true, 42, false},
                          Caso{"never sent, connection refused", false, false, 7, false}}) {
        SCOPED_TRACE(c.nome);
        http::HttpResult r;
        r.requestSent = c.enviada;
        r.aborted = c.abortada;
        r.curlCode = c.curlCode;
        r.errorText = QStringLiteral("detalhe");
        const QString m = DescricaoFalhaHttp(r);
        EXPECT_EQ(m.startsWith(kMsgEnviadaSemResposta + QStringLiteral(": ")), c.semResposta) << m.toStdString();
        // errorText is carried into the message in every case.
        EXPECT_TRUE(m.contains(QStringLiteral("detalhe"))) << m.toStdString();
        if (c.abortada) {
            EXPECT_TRUE(m.contains(QStringLiteral("Conexão foi abortada"))) << m.toStdString();
        }
    }
}

class WinReqLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::UseTestCaForHttps();
        ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    }
    HttpsDouble srv;
};

// A 500 answer with no body: WinINet throws while WinHTTP returns normally. Both report code 500
// and clear resp, which starts as "antes" to prove it is overwritten.
TEST_F(WinReqLiveTest, EmptyBodyFailsOnWinINetOnly)
{
    srv.SetDefaultAnswer(HttpsDouble::Answer(500));
    TRORuWinINetReqResp inet;
    inet.SetUrl(srv.Url());
    QByteArray resp = "antes";
    const QString m = Msg([&] { inet.Execute(QByteArray("<a/>"), resp); });
    EXPECT_TRUE(m.startsWith("Erro: Requisição não enviada.\r\nErro: 0")) << m.toStdString();
    EXPECT_EQ(inet.HTTPResultCode(), 500);
    EXPECT_TRUE(resp.isEmpty());

    TRORuWinHTTPReqResp winhttp;
    winhttp.SetUrl(srv.Url());
    resp = "antes";
    EXPECT_EQ(Msg([&] { winhttp.Execute(QByteArray("<a/>"), resp); }), "");
    EXPECT_EQ(winhttp.HTTPResultCode(), 500);
    EXPECT_TRUE(resp.isEmpty());
}

TEST_F(WinReqLiveTest, EncodeDataToUTF8ReadsTheBodyAsAnsi)
{
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "ok"));
    TRORuWinINetReqResp r;
    r.SetUrl(srv.Url());
    // With this flag set, the outgoing body is taken as single-byte ANSI text and re-encoded to
    // UTF-8 before sending, as the body check below shows.
    r.SetEncodeDataToUTF8(true);
    QByteArray resp;
    r.Execute(QByteArray("a\xE7\xE3o"), resp);
    EXPECT_EQ(resp, "ok");
    ASSERT_EQ(srv.Requests().size(), 1);
    EXPECT_EQ(srv.Requests()[0].body, QByteArray("a\xC3\xA7\xC3\xA3o"));
}

TEST_F(WinReqLiveTest, WinHttpHonoursTheTlsChoiceWithATls12Floor)
{
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "ok"));
    // Both choices succeed, and the request that reached the server last negotiated TLS 1.2.
    for (TSSLType t : {TSSLType::LT_all, TSSLType::LT_TLSv1_2}) {
        TRORuWinHTTPReqResp r;
        r.SetUrl(srv.Url());
        r.SetSSLType(t);
        QByteArray resp;
        EXPECT_EQ(Msg([&] { r.Execute(QByteArray("<a/>"), resp); }), "") << SSLTypeName(t).toStdString();
    }
    EXPECT_EQ(srv.Requests().last().tlsVersion, "TLSv1.2");
    for (TSSLType t : {TSSLType::LT_SSLv2, TSSLType::LT_SSLv3, TSSLType::LT_TLSv1, TSSLType::LT_TLSv1_1,
                       TSSLType::LT_SSHv2}) {
        TRORuWinHTTPReqResp r;
        r.SetUrl(srv.Url());
        r.SetSSLType(t);
        QByteArray resp;
        // Versions below TLS 1.2 and SSHv2 are rejected before anything is sent. The message joins
        // the TLS library version and the type's name.
        EXPECT_EQ(Msg([&] { r.Execute(QByteArray("<a/>"), resp); }),
                  "Falha ajustando WINHTTP_OPTION_SECURE_PROTOCOLS. Erro:" + http::TlsLibraryVersion() +
                      ", não suporta " + SSLTypeName(t));
    }
    // WinINet leaves the choice aside.
    TRORuWinINetReqResp inet;
    inet.SetUrl(srv.Url());
    inet.SetSSLType(TSSLType::LT_SSLv3);
    QByteArray resp;
    EXPECT_EQ(Msg([&] { inet.Execute(QByteArray("<a/>"), resp); }), "");
    // Three requests reached the server: two from the accepted WinHTTP choices and the WinINet
    // one. None of the rejected types sent anything.
    EXPECT_EQ(srv.Requests().size(), 3);
}

TEST_F(WinReqLiveTest, AbortarEndsABlockedReadAndTheObjectSendsAgain)
{
    // This answer is slow, so Execute is still blocked when Abortar runs. The 6000 ms bound below
    // is only met if the abort ends the read.
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "tarde", 8000));
    for (bool winInet : {true, false}) {
        SCOPED_TRACE(winInet ? "WinINet" : "WinHTTP");
        std::unique_ptr<TRORuWinReqResp> r;
        if (winInet)
            r = std::make_unique<TRORuWinINetReqResp>();
        else
            r = std::make_unique<TRORuWinHTTPReqResp>();
        r->SetUrl(srv.Url());
        QElapsedTimer t;
        t.start();
        const auto antes = srv.Requests().size();
        // The watcher polls every 50 ms until the server records the request, with a 6000 ms cap,
        // and then aborts. Waiting for the request means the abort hits a pending read rather than
        // the connect.
        std::thread abortar([&] {
            while (srv.Requests().size() == antes && t.elapsed() < 6000)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            r->Abortar();
        });
        QByteArray resp;
        const QString m = Msg([&] { r->Execute(QByteArray("<a/>"), resp); });
        // Joined before the checks so the thread's references to r, t and srv end while they are
        // still alive.
        abortar.join();
        EXPECT_EQ(m, "Conexão foi abortada");
        EXPECT_LT(t.elapsed(), 6000);
        EXPECT_TRUE(resp.isEmpty());

        srv.SetDefaultAnswer(HttpsDouble::Answer(200, "de novo"));
        // A second send on the same object must succeed, so Abortar must leave it reusable. The
        // slow answer is then restored for the next backend.
        EXPECT_EQ(Msg([&] { r->Execute(QByteArray("<a/>"), resp); }), "");
        EXPECT_EQ(resp, "de novo");
        srv.SetDefaultAnswer(HttpsDouble::Answer(200, "tarde", 8000));
    }
}

}  // namespace
}  // namespace fiscal
