/*
 * Checks HttpRequest::Post against HttpsDouble, a local server that records each request it gets
 * and answers as described by the JSON set with SetDefaultAnswer. The fixture's SetUp runs before
 * every test, and its Post helper aims at the double's URL when the options leave the URL empty.
 * Outcomes are read from HttpResult (curlCode, httpStatus, body, errorText and its flags), while
 * the double's Requests() shows what actually arrived. A few tests change process-wide state:
 * SSL_CERT_FILE and SSL_CERT_DIR, the wait hook, and StopExchanges. The hook and the stop are
 * undone within their own tests.
 */
#include "platform/certstore/pkcs12.h"
#include "platform/core/exchange_stop.h"
#include "platform/core/wait_hook.h"
#include "platform/http/http_request.h"
#include "tests/support/https_double.h"
#include "tests/support/test_pki_http.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

namespace fiscal::http {
namespace {

using test::HttpsDouble;

// Options for a double whose only change is how it treats client certificates.
HttpsDouble::Options ComCertificadoCliente(HttpsDouble::ClientCert modo)
{
    HttpsDouble::Options o;
    o.clientCert = modo;
    return o;
}

// Parses the shared test client's PFX and keeps only the context, which holds the certificate and
// its key.
certstore::CertContextPtr ClientKey()
{
    const test::TestCert& c = test::ClientCert();
    return certstore::ParsePfx(c.pfx, c.password).context;
}

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override { test::UseTestCaForHttps(); }

    // The options are taken by value, so filling in the URL never changes the caller's copy. Each
    // call uses a fresh HttpRequest.
    HttpResult Post(HttpsDouble& srv, const QByteArray& body = "<a/>", HttpRequestOptions o = {})
    {
        if (o.url.isEmpty())
            o.url = srv.Url();
        HttpRequest req;
        return req.Post(o, body);
    }
};

TEST_F(HttpRequestTest, PostsTheBytesAsGivenOverHttp11WithoutExpectOrRedirects)
{
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    // The answer holds non-ASCII bytes, and the body must come back byte for byte.
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "resposta \xC3\xA7"));

    // Larger than the size at which the library would ask for "100-continue"; not UTF-8, with NULs.
    QByteArray body(2 * 1024 * 1024, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    HttpRequestOptions o;
    o.userAgent = "Agente/1.0";
    o.headers << "Content-Type: text/xml" << "X-Teste: 1";
    const HttpResult r = Post(srv, body, o);
    ASSERT_TRUE(r.Completed()) << r.errorText.toStdString();
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(r.body, QByteArray("resposta \xC3\xA7"));

    const auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].requestVersion, "HTTP/1.1");
    EXPECT_EQ(reqs[0].body, body);
    // No Expect header even at this size, and no Accept header unless one is given.
    EXPECT_FALSE(reqs[0].HasHeader("Expect"));
    EXPECT_FALSE(reqs[0].HasHeader("Accept"));
    EXPECT_EQ(reqs[0].Header("User-Agent"), "Agente/1.0");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml");
    EXPECT_EQ(reqs[0].Header("X-Teste"), "1");
    // An empty subject means no client certificate was presented when none was set.
    EXPECT_EQ(reqs[0].clientSubject, "");

    // A 302 pointing to /outro is returned as a completed answer with status 302. The request
    // count of 2 shows that no request followed to /outro.
    srv.SetDefaultAnswer(QJsonObject{{"status", 302}, {"headers", QJsonObject{{"Location", srv.Url("/outro")}}}});
    const HttpResult redir = Post(srv);
    EXPECT_TRUE(redir.Completed());
    EXPECT_EQ(redir.httpStatus, 302);
    EXPECT_EQ(srv.Requests().size(), 2);  // the redirect was not followed
}

TEST_F(HttpRequestTest, ClientCertificateReachesTheServerOnlyOverHttps)
{
    HttpsDouble srv(ComCertificadoCliente(HttpsDouble::ClientCert::Required));
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    HttpRequestOptions o;
    o.clientCert = ClientKey();
    ASSERT_TRUE(o.clientCert);
    const HttpResult r = Post(srv, "<a/>", o);
    ASSERT_TRUE(r.Completed()) << r.errorText.toStdString();
    ASSERT_EQ(srv.Requests().size(), 1);
    // The double saw the certificate's subject, which proves it reached the server.
    EXPECT_TRUE(srv.Requests()[0].clientSubject.contains("CN=EMPRESA CLIENTE TESTE:11222333000181"));

    // Without a certificate the required-certificate server ends the handshake, and the count
    // stays at 1.
    const HttpResult semCert = Post(srv);
    EXPECT_FALSE(semCert.Completed());
    EXPECT_EQ(srv.Requests().size(), 1);

    // TLS sessions are resumed only with the certificate that made them.
    test::TestCertSpec outro;
    outro.name = QStringLiteral("client-https-b");
    outro.subject = QStringLiteral("/C=BR/O=Teste/CN=OUTRA EMPRESA:11444777000161");
    const test::TestCert& b = test::TestPki::Shared().Issue(outro);
    HttpRequestOptions ob;
    ob.clientCert = certstore::ParsePfx(b.pfx, b.password).context;
    // Certificates alternate B, A, B. Each request's subject must match the certificate used for
    // it, which would fail if a session made with the other certificate were resumed.
    for (const char* cn : {"CN=OUTRA EMPRESA", "CN=EMPRESA CLIENTE TESTE", "CN=OUTRA EMPRESA"}) {
        const bool ehB = QByteArray(cn).contains("OUTRA");
        const HttpResult rr = Post(srv, "<a/>", ehB ? ob : o);
        ASSERT_TRUE(rr.Completed()) << rr.errorText.toStdString();
        EXPECT_TRUE(srv.Requests().last().clientSubject.contains(QLatin1String(cn)))
            << cn << " / " << srv.Requests().last().clientSubject.toStdString();
    }

    HttpsDouble::Options op;
    // Over plain HTTP the same options, certificate included, still complete.
    op.plain = true;
    HttpsDouble plain(op);
    ASSERT_TRUE(plain.Start()) << plain.Error().toStdString();
    o.url = plain.Url();
    const HttpResult p = Post(plain, "<a/>", o);
    EXPECT_TRUE(p.Completed()) << p.errorText.toStdString();

    // A certificate without its key fails before anything is sent.
    o.url = srv.Url();
    o.clientCert = certstore::CertContext::Create(o.clientCert ? ClientKey()->Cert() : nullptr, nullptr, nullptr,
                                                  certstore::KeyLocation::Unknown);
    const HttpResult semChave = Post(srv, "<a/>", o);
    // The code differs from a handshake failure, and clientKeyFailed marks the missing key as the
    // cause.
    EXPECT_EQ(semChave.curlCode, 58);
    EXPECT_TRUE(semChave.clientKeyFailed);
}

TEST_F(HttpRequestTest, ServerCertificateAndHostNameAreVerified)
{
    struct Caso {
        const char* nome;
        const test::TestCert* cert;
        QString host;
        // The verify values are compared with sslVerifyResult; for the other-host case any value
        // is accepted, so only the code is checked.
        long verify;  // expected verification result, -1 when any
    };
    const Caso casos[] = {
        {"expired", &test::ServerCertExpired(), "localhost", 10},
        {"other host", &test::ServerCertOtherHost(), "localhost", -1},
        {"untrusted", &test::ServerCertUntrusted(), "localhost", 18},
        {"ip address", &test::TestPki::Shared().Server(), "127.0.0.1", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        HttpsDouble::Options so;
        so.certFile = c.cert->certFile;
        so.keyFile = c.cert->keyFile;
        HttpsDouble srv(so);
        ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
        HttpRequestOptions o;
        o.url = srv.Url("/ws", c.host);
        const HttpResult r = Post(srv, "<a/>", o);
        // Only the IP-address case expects success: the shared server certificate is accepted when
        // reached at 127.0.0.1.
        if (c.verify == 0) {
            EXPECT_TRUE(r.Completed()) << r.errorText.toStdString();
            continue;
        }
        // Every failing case ends with the same code, and the double records no request, so
        // nothing is sent to an unverified server.
        EXPECT_EQ(r.curlCode, 60) << r.errorText.toStdString();
        if (c.verify > 0) {
            EXPECT_EQ(r.sslVerifyResult, c.verify);
        }
        EXPECT_TRUE(srv.Requests().isEmpty());
    }

    // The trusted roots come from SSL_CERT_FILE: another bundle does not hold the test CA.
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    qputenv("SSL_CERT_FILE", test::ServerCertUntrusted().certFile.toLocal8Bit());
    // A missing directory leaves the file as the only source of roots.
    qputenv("SSL_CERT_DIR", "/nonexistent");
    const HttpResult r = Post(srv);
    EXPECT_EQ(r.curlCode, 60);
}

// The roots are kept between requests, but a bundle rewritten in place, or removed, is read anew.
TEST_F(HttpRequestTest, ARewrittenRootsBundleIsReadAgain)
{
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    const QString bundle = pasta.filePath(QStringLiteral("roots.pem"));
    // Each step's bundle is read from this path, and the missing directory below removes the other
    // source.
    qputenv("SSL_CERT_FILE", bundle.toLocal8Bit());
    qputenv("SSL_CERT_DIR", "/nonexistent");
    QFile confiavel(test::TestPki::Shared().CaCertFile());
    ASSERT_TRUE(confiavel.open(QIODevice::ReadOnly));
    const QByteArray ca = confiavel.readAll();
    QFile outra(test::ServerCertUntrusted().certFile);
    ASSERT_TRUE(outra.open(QIODevice::ReadOnly));
    const QByteArray estranha = outra.readAll();

    struct Passo {
        const char* nome;
        QByteArray conteudo;  // empty: no file
        int codigo;
    };
    const Passo passos[] = {
        {"the test CA", ca, 0},
        {"another certificate", estranha, 60},
        {"the test CA again, and more", estranha + ca, 0},
        {"no file", QByteArray(), 77},
        {"the test CA after none", ca, 0},
    };
    for (const Passo& p : passos) {
        SCOPED_TRACE(p.nome);
        // Removing first means an empty step leaves no file, and a write never appends to an old
        // bundle.
        QFile::remove(bundle);
        if (!p.conteudo.isEmpty()) {
            QFile f(bundle);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(p.conteudo);
            f.close();
        }
        HttpsDouble srv;  // a new port each time: no session to resume
        ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
        EXPECT_EQ(Post(srv).curlCode, p.codigo);
    }
}

// Extra trusted roots, from a file (PEM) or a folder (any file holding certificates, PEM or DER),
// are added to the store: the server chaining to them is trusted, and so is the store's.
TEST_F(HttpRequestTest, ExtraRootsAreAddedToTheStore)
{
    // fora chains to a CA that is not trusted by default, while dentro uses the usual test
    // certificate.
    const test::ForeignCa& ca = test::ForeignCaServer();
    HttpsDouble::Options so;
    so.certFile = ca.serverCertFile;
    so.keyFile = ca.serverKeyFile;
    HttpsDouble fora(so);
    ASSERT_TRUE(fora.Start()) << fora.Error().toStdString();
    HttpsDouble dentro;
    ASSERT_TRUE(dentro.Start()) << dentro.Error().toStdString();

    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    auto gravar = [&](const QString& nome, const QByteArray& bytes) {
        QFile f(pasta.filePath(nome));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A text file with no certificates sits beside the DER file; the folder still loads as long as
    // one file holds certificates.
    gravar(QStringLiteral("LEIAME.txt"), "raizes da ICP-Brasil\n");
    gravar(QStringLiteral("raiz-v10.crt"), ca.caCertDer);
    QTemporaryDir vazia;

    struct Caso {
        const char* nome;
        QString raizes;
        bool foraOk;
        int codigo;  // when it fails
    };
    const Caso casos[] = {
        {"no extra roots", QString(), false, 60},
        {"a PEM file", ca.caCertFile, true, 0},
        {"a folder with a DER file among others", pasta.path(), true, 0},
        {"a missing path", pasta.filePath(QStringLiteral("nada")), false, 77},
        {"a file without certificates", pasta.filePath(QStringLiteral("LEIAME.txt")), false, 77},
        {"an empty folder", vazia.path(), false, 77},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Cleared so that the request counts below belong to this case alone.
        fora.ClearRequests();
        dentro.ClearRequests();
        HttpRequestOptions o;
        o.extraRoots = c.raizes;
        o.url = fora.Url();
        const HttpResult r = Post(fora, "<a/>", o);
        EXPECT_EQ(r.Completed(), c.foraOk) << r.errorText.toStdString();
        EXPECT_EQ(fora.Requests().size(), c.foraOk ? 1 : 0);
        if (!c.foraOk) {
            EXPECT_EQ(r.curlCode, c.codigo) << r.errorText.toStdString();
        }
        if (c.codigo == 60) {
            EXPECT_EQ(r.sslVerifyResult, 20);  // unable to get local issuer certificate
        }
        if (c.codigo == 77) {
            // Root-loading failures name the path in the message and stop before dentro is tried.
            EXPECT_TRUE(r.errorText.contains(c.raizes)) << r.errorText.toStdString();
            continue;
        }
        o.url = dentro.Url();
        const HttpResult d = Post(dentro, "<a/>", o);
        // With extra roots in use, the default store must still be trusted, so the extra roots are
        // added to it rather than replacing it.
        EXPECT_TRUE(d.Completed()) << "the store stays trusted: " << d.errorText.toStdString();
    }
}

TEST_F(HttpRequestTest, TlsVersionsBelowOneTwoAreRefused)
{
    struct Caso {
        const char* nome;
        QString minTls, maxTls;
        TlsVersions cliente;
        bool ok;
    };
    // A server limited to 1.1 is refused by a 1.2-or-newer client, and a 1.3-only server is
    // refused by a 1.2-only client. Both successful pairs must settle on 1.2.
    const Caso casos[] = {
        {"server up to 1.1", "1.0", "1.1", TlsVersions::Tls12OrNewer, false},
        {"server 1.2 only", "1.2", "1.2", TlsVersions::Tls12OrNewer, true},
        {"server 1.3 only, client 1.2 only", "1.3", "1.3", TlsVersions::Tls12Only, false},
        {"client 1.2 only", "", "", TlsVersions::Tls12Only, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        HttpsDouble::Options so;
        so.minTls = c.minTls;
        so.maxTls = c.maxTls;
        HttpsDouble srv(so);
        ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
        HttpRequestOptions o;
        o.tls = c.cliente;
        const HttpResult r = Post(srv, "<a/>", o);
        EXPECT_EQ(r.Completed(), c.ok) << r.errorText.toStdString();
        if (c.ok) {
            ASSERT_EQ(srv.Requests().size(), 1);
            // Empty min and max let the double use its defaults, and the 1.2-only client still
            // settles on 1.2.
            EXPECT_EQ(srv.Requests()[0].tlsVersion, "TLSv1.2");
        }
    }
}

TEST_F(HttpRequestTest, BrokenOrOversizedAnswersReturnNothing)
{
    struct Caso {
        const char* nome;
        QJsonObject answer;
        int code;
        bool tooLarge;
    };
    // With a cap of 1000 bytes, a 200000-byte streamed body and a 5000-byte announced body both
    // set answerTooLarge, each with its own code. A truncated answer and one that closes before
    // replying are failures without that flag.
    const Caso casos[] = {
        {"streamed past the cap", QJsonObject{{"status", 200}, {"oversize", 200000}}, 23, true},
        {"announced past the cap", QJsonObject{{"status", 200}, {"body", QString(5000, 'x')}}, 63, true},
        {"closed mid-answer", QJsonObject{{"status", 200}, {"body", QString(200, 'y')}, {"truncate", true}}, 18,
         false},
        {"closed without answer", QJsonObject{{"close", true}}, 52, false},
    };
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        srv.SetDefaultAnswer(c.answer);
        HttpRequestOptions o;
        o.maxAnswerBytes = 1000;
        const HttpResult r = Post(srv, "<a/>", o);
        EXPECT_EQ(r.curlCode, c.code) << r.errorText.toStdString();
        EXPECT_EQ(r.answerTooLarge, c.tooLarge);
        // On every failure the body is discarded, even the part that did arrive, and errorText is
        // set.
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_FALSE(r.errorText.isEmpty());
    }
}

TEST_F(HttpRequestTest, TimeOutsAndAbortEndADelayedAnswer)
{
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    // The answer is held back 6000 ms, so only a time-out or Abort can end each request below.
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<tarde/>", 6000));

    struct Caso {
        const char* nome;
        int silence, total;
    };
    for (const Caso& c : {Caso{"silence", 1000, 0}, Caso{"whole request", 0, 1000}}) {
        SCOPED_TRACE(c.nome);
        HttpRequestOptions o;
        o.silenceTimeoutMs = c.silence;
        o.totalTimeoutMs = c.total;
        QElapsedTimer t;
        t.start();
        const HttpResult r = Post(srv, "<a/>", o);
        // Each 1000 ms bound gives the same code well before 3000 ms. requestSent shows the
        // failure came after the bytes left.
        EXPECT_EQ(r.curlCode, 28);
        EXPECT_TRUE(r.requestSent);
        EXPECT_LT(t.elapsed(), 3000);
    }

    HttpRequest req;
    HttpRequestOptions o;
    o.url = srv.Url();
    QElapsedTimer t;
    t.start();
    // Abort is called from another thread while Post waits; Post returns with aborted set, long
    // before the 6000 ms answer would arrive.
    std::thread abortar([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        req.Abort();
    });
    const HttpResult r = req.Post(o, "<a/>");
    abortar.join();
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.curlCode, 42);
    EXPECT_LT(t.elapsed(), 4500);
    // An aborted object stays aborted.
    EXPECT_TRUE(req.Post(o, "<a/>").aborted);
}

// The waiting thread held up (a paused process, a suspended machine) past both time-outs while
// the answer arrives: what arrived is read before a time-out is judged, and the answer is kept.
TEST_F(HttpRequestTest, AnAnswerThatArrivedDuringAPauseIsRead)
{
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<resposta/>", 300));
    // Paused once the double has the request.
    static std::atomic<bool> pausado;
    static HttpsDouble* servidor;
    pausado = false;
    servidor = &srv;
    // Once the double holds the request, the hook sleeps 2500 ms one time, past both the 1000 ms
    // silence bound and the 1500 ms whole bound. The 300 ms answer arrives during that pause.
    const WaitHook anterior = SetWaitHook([] {
        if (!pausado && !servidor->Requests().isEmpty()) {
            pausado = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
    });
    HttpRequestOptions o;
    o.silenceTimeoutMs = 1000;
    o.totalTimeoutMs = 1500;
    const HttpResult r = Post(srv, "<a/>", o);
    // The previous hook is put back before the checks, so later tests do not run with this one.
    SetWaitHook(anterior);
    EXPECT_TRUE(pausado);
    // Code 0 and the full body show that the answer already received was read instead of being
    // judged a time-out.
    EXPECT_EQ(r.curlCode, 0) << r.errorText.toStdString();
    EXPECT_EQ(r.body, "<resposta/>");
}

// Status line after 600 ms, then the body in two halves 600 ms apart: no silence reaches 1000 ms,
// the whole takes about 1800 ms. The status line and headers end a silence as body bytes do; only
// the whole-request bound ends such a peer.
TEST_F(HttpRequestTest, ASlowButSteadyAnswerIsBoundOnlyByTheWholeRequest)
{
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    QJsonObject a = HttpsDouble::Answer(200, "<primeira-metade/><segunda-metade/>", 600);
    // halves_ms splits the body into two parts 600 ms apart, so the answer takes about 1800 ms
    // with no gap longer than 600 ms.
    a.insert("halves_ms", 600);
    srv.SetDefaultAnswer(a);

    struct Caso {
        const char* nome;
        int total;
        int code;
    };
    // A total of 0 uses the default whole bound, which lets the answer finish. 1400 ms ends it
    // with the time-out code and an empty body.
    for (const Caso& c : {Caso{"default whole bound", 0, 0}, Caso{"whole bound above the answer", 2800, 0},
                          Caso{"whole bound below the answer", 1400, 28}}) {
        SCOPED_TRACE(c.nome);
        HttpRequestOptions o;
        // Longer than any gap in the answer, so only the whole bound can end it.
        o.silenceTimeoutMs = 1000;
        o.totalTimeoutMs = c.total;
        const HttpResult r = Post(srv, "<a/>", o);
        EXPECT_EQ(r.curlCode, c.code) << r.errorText.toStdString();
        EXPECT_EQ(r.body, c.code == 0 ? QByteArray("<primeira-metade/><segunda-metade/>") : QByteArray());
    }
}

// An answer that trickles, one byte at a time, is never silent; faster than the waiting loop looks
// (a byte every 30 or 100 ms) or slower (300 ms), it is cut at the whole-request bound all the same.
TEST_F(HttpRequestTest, ATrickleIsCutAtTheWholeRequestBound)
{
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    for (const int gotaMs : {30, 100, 300}) {
        SCOPED_TRACE(gotaMs);
        // About 12 s of answer at a byte every 300 ms, 36 s at 100 ms: far past the bound.
        const QString corpo(gotaMs == 300 ? 40 : 360, QLatin1Char('x'));
        srv.SetDefaultAnswer(QJsonObject{{"status", 200}, {"body", corpo}, {"drip_ms", gotaMs}});
        HttpRequestOptions o;
        o.silenceTimeoutMs = 1000;
        o.totalTimeoutMs = 1500;
        // The status line arrives early, so httpStatus is 200 while the body is still discarded at
        // the 1500 ms bound.
        const HttpResult r = Post(srv, "<a/>", o);
        EXPECT_EQ(r.curlCode, 28) << r.errorText.toStdString();
        EXPECT_TRUE(r.requestSent);
        EXPECT_EQ(r.httpStatus, 200);
        EXPECT_TRUE(r.body.isEmpty());
        // The message states the whole-request bound in milliseconds.
        EXPECT_TRUE(r.errorText.contains(QStringLiteral("a requisição passou de 1500 ms"))) << r.errorText.toStdString();
    }
}

// The program ending (StopExchanges): a request not yet sent is not sent; one whose bytes have
// left gets its grace, its answer read when it comes within it, abandoned when not.
TEST_F(HttpRequestTest, StoppedExchangesSendNothingAndGiveASentRequestItsGrace)
{
    HttpsDouble srv;
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    struct Caso {
        const char* nome;
        bool antes;    // stopped before the request starts
        int atrasoMs;  // of the answer
        int gracaMs;
        bool lida;
    };
    for (const Caso& c : {Caso{"stopped before", true, 0, 3000, false},
                          Caso{"answer within the grace", false, 1000, 3000, true},
                          Caso{"answer after the grace", false, 10000, 500, false}}) {
        SCOPED_TRACE(c.nome);
        srv.ClearRequests();
        srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<resposta/>", c.atrasoMs));
        // Stopping before Post means nothing is sent: the double expects zero requests.
        if (c.antes)
            StopExchanges(c.gracaMs);
        // Waits up to 200 × 25 ms = 5 s for the request to reach the double. In the stopped-before
        // case the condition is false at once and it stops straight away.
        std::thread parar([&] {
            // Once the double holds the request.
            for (int i = 0; i < 200 && !c.antes && srv.Requests().isEmpty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            StopExchanges(c.gracaMs);
        });
        QElapsedTimer t;
        t.start();
        const HttpResult r = Post(srv);
        parar.join();
        // Resumed so that the next case, and later tests, can send again.
        ResumeExchanges();
        EXPECT_FALSE(AnswerAwaited());
        // A 1000 ms answer within a 3000 ms grace is read. A 10000 ms answer past a 500 ms grace
        // is abandoned and reported as aborted.
        EXPECT_EQ(r.Completed(), c.lida) << r.errorText.toStdString();
        EXPECT_EQ(r.aborted, !c.lida);
        EXPECT_EQ(r.body, c.lida ? QByteArray("<resposta/>") : QByteArray());
        EXPECT_EQ(srv.Requests().size(), c.antes ? 0 : 1);
        EXPECT_LT(t.elapsed(), 5000);
    }
}

TEST_F(HttpRequestTest, BadUrlsFailWithoutSending)
{
    // An empty URL, a scheme with no host, and the ftp and file schemes must all fail with an
    // empty body and an error text.
    for (const char* url : {"", "https://", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        HttpRequestOptions o;
        o.url = QString::fromLatin1(url);
        HttpRequest req;
        const HttpResult r = req.Post(o, "<a/>");
        EXPECT_FALSE(r.Completed());
        EXPECT_FALSE(r.errorText.isEmpty());
        EXPECT_TRUE(r.body.isEmpty());
    }
}

}  // namespace
}  // namespace fiscal::http
