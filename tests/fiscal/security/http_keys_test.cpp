// Mutual TLS with keys from the certificate store and from a PKCS#11 token, through each backend.
#include "fiscal/security/dfe_ssl.h"
#include "platform/certstore/cert_store.h"
#include "tests/support/https_double.h"
#include "tests/support/softhsm_token.h"
#include "tests/support/test_pki.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using test::HttpsDouble;
using test::SoftHsmToken;
using test::TestCertSpec;
using test::TestPki;

const TSSLHttpLib kBackends[] = {TSSLHttpLib::httpWinINet, TSSLHttpLib::httpWinHttp, TSSLHttpLib::httpOpenSSL,
                                 TSSLHttpLib::httpIndy};

// Runs one send and returns an empty string when Enviar returns, or the Exception's message when
// it throws, so EXPECT_EQ against an empty QString prints the failure text; other exception types
// still propagate.
QString Enviar(TDFeSSL& ssl, const QString& url)
{
    try {
        ssl.Enviar("<consStatServ/>", url, QStringLiteral("acao"));
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// Every backend, every certificate backend that reads the store: the server sees the subject.
void EnviaComCadaBackend(const QString& serie, const QByteArray& senha, const QString& cn)
{
    test::UseTestCaForHttps();
    HttpsDouble::Options o;
    // With a client certificate required, a send that completes shows the key was presented in the
    // handshake.
    o.clientCert = HttpsDouble::ClientCert::Required;
    HttpsDouble srv(o);
    // ASSERT_* inside this helper only returns from the helper, so the caller's
    // SetStoreRoot(QString()) reset still runs.
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<retConsStatServ/>"));
    // Two crypt libraries times the four entries of kBackends give eight sends per call, all
    // against the same server.
    for (TSSLCryptLib cry : {TSSLCryptLib::cryWinCrypt, TSSLCryptLib::cryCapicom}) {
        for (TSSLHttpLib lib : kBackends) {
            // The trace number packs both choices as crypt value times ten plus HTTP value, so
            // crypt 1 with HTTP 2 shows as 12.
            SCOPED_TRACE(static_cast<int>(cry) * 10 + static_cast<int>(lib));
            TDFeSSL ssl;
            ssl.SetSSLCryptLib(cry);
            ssl.SetNumeroSerie(serie);
            ssl.SetSenha(senha);
            ssl.SetSSLHttpLib(lib);
            // The server is shared across all eight sends, so the count is taken before each one
            // and the check below expects exactly one new request.
            const int antes = static_cast<int>(srv.Requests().size());
            EXPECT_EQ(Enviar(ssl, srv.Url()), QString());
            const auto reqs = srv.Requests();
            ASSERT_EQ(reqs.size(), antes + 1);
            EXPECT_TRUE(reqs.last().clientSubject.contains(cn)) << reqs.last().clientSubject.toStdString();
        }
    }
}

TEST(HttpStoreKey, MutualTlsWithAKeyFromTheCertificateStore)
{
    test::TempDir root;
    // The store root points at a temporary directory for the import and is reset to empty at the
    // end of the test.
    certstore::SetStoreRoot(root.Path());
    TestCertSpec s;
    s.name = QStringLiteral("https-store");
    s.subject = QStringLiteral("/C=BR/O=Empresa/CN=EMPRESA DA LOJA:11222333000181");
    s.serialHex = QStringLiteral("5A0001");
    const test::TestCert& c = TestPki::Shared().Issue(s);
    certstore::CertStore(false, QStringLiteral("My")).Import(c.pfx, c.password);
    // The serial is looked up as "5a 00 01", lowercase with spaces, although it was issued as
    // 5A0001. The password is empty.
    EnviaComCadaBackend(QStringLiteral("5a 00 01"), QByteArray(), QStringLiteral("CN=EMPRESA DA LOJA"));
    certstore::SetStoreRoot(QString());
}

TEST(HttpTokenKey, MutualTlsWithATokenKey)
{
    SoftHsmToken token;
    // Without a working SoftHSM token the test is skipped, not failed.
    if (!token.Ok())
        GTEST_SKIP() << token.Error();
    test::TempDir root;
    TestCertSpec s;
    s.name = QStringLiteral("https-token");
    s.subject = QStringLiteral("/C=BR/O=Empresa/CN=EMPRESA A3 HTTPS:11222333000181");
    s.serialHex = QStringLiteral("A3B001");
    const test::TestCert& c = TestPki::Shared().Issue(s);
    // The certificate and its key go onto the token under id "01".
    ASSERT_TRUE(token.Store(c.certFile, c.keyFile, "01"));
    certstore::SetStoreRoot(root.Path());
    const bool registrado = QFileInfo::exists(QStringLiteral("/usr/share/p11-kit/modules/softhsm2.module"));
    // If the p11-kit registration file for softhsm2 exists, the default token module is used.
    // Otherwise the module path from SoftHsmToken::kModule is set directly.
    certstore::SetTokenModule(registrado ? certstore::DefaultTokenModule()
                                         : QString::fromLatin1(SoftHsmToken::kModule));
    // The token PIN is passed as the password, and the serial uses the same form it was issued in.
    EnviaComCadaBackend(QStringLiteral("A3B001"), SoftHsmToken::kPin, QStringLiteral("CN=EMPRESA A3 HTTPS"));
    certstore::SetStoreRoot(QString());
}

}  // namespace
}  // namespace fiscal
