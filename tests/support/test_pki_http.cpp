/*
 * Builds the certificates for the HTTPS tests. Four functions each fill a TestCertSpec and pass it
 * to the shared test CA's Issue, keyed by the spec's name. ForeignCaServer instead makes a second,
 * elliptic-curve CA and one localhost server certificate, running openssl three times and keeping
 * the results for the rest of the process.
 */
#include "tests/support/test_pki_http.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace fiscal::test {

namespace {

QStringList LocalNames()
{
    return {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1")};
}

}  // namespace

const TestCert& ServerCertExpired()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-expired");
    s.subject = QStringLiteral("/C=BR/O=Teste/CN=localhost");
    s.altNames = LocalNames();
    s.serverAuth = true;
    // Both validity bounds lie in the past, so any check of the certificate's validity period
    // fails.
    s.notBefore = QStringLiteral("200101000000Z");
    s.notAfter = QStringLiteral("210101000000Z");
    return TestPki::Shared().Issue(s);
}

const TestCert& ServerCertOtherHost()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-other-host");
    s.subject = QStringLiteral("/C=BR/O=Teste/CN=outro.example");
    s.altNames = {QStringLiteral("DNS:outro.example")};
    s.serverAuth = true;
    return TestPki::Shared().Issue(s);
}

const TestCert& ServerCertUntrusted()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-untrusted");
    s.subject = QStringLiteral("/C=BR/O=Outra AC/CN=localhost");
    s.altNames = LocalNames();
    s.serverAuth = true;
    // The certificate is signed by its own key, not the test CA, so no chain leads to a root the
    // tests trust.
    s.selfSigned = true;
    return TestPki::Shared().Issue(s);
}

const TestCert& ClientCert()
{
    TestCertSpec s;
    s.name = QStringLiteral("client-https");
    s.subject = QStringLiteral("/C=BR/O=ICP-Brasil/CN=EMPRESA CLIENTE TESTE:11222333000181");
    s.altNames = {TestPki::CnpjOtherName(QStringLiteral("UTF8"), QStringLiteral("11222333000181"))};
    return TestPki::Shared().Issue(s);
}

const ForeignCa& ForeignCaServer()
{
    // The static local is built on the first call only, and later calls return the same files.
    static const ForeignCa ca = [] {
        ForeignCa c;
        const QString dir = TestPki::Shared().Dir() + QStringLiteral("/foreign-ca");
        QDir().mkpath(dir);
        c.caCertFile = dir + QStringLiteral("/ca.pem");
        c.serverCertFile = dir + QStringLiteral("/server.pem");
        c.serverKeyFile = dir + QStringLiteral("/server.key");
        const QString caKey = dir + QStringLiteral("/ca.key");
        const QString csr = dir + QStringLiteral("/server.csr");
        const QString ext = dir + QStringLiteral("/server.ext");
        // The third openssl step reads this file as -extfile, which gives the server certificate
        // its names, CA:FALSE and serverAuth.
        QFile e(ext);
        if (e.open(QIODevice::WriteOnly))
            e.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n");
        e.close();
        // The steps must run in this order: the self-signed CA, then the server key and its
        // request, then signing that request with the CA key. -nodes leaves both keys unencrypted.
        const QList<QStringList> steps = {
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/C=BR/O=Outra Raiz/CN=Raiz Estrangeira de Teste", "-days", "3650", "-keyout", caKey, "-out",
             c.caCertFile},
            {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/C=BR/O=Servidor/CN=localhost", "-keyout", c.serverKeyFile, "-out", csr},
            {"x509", "-req", "-in", csr, "-CA", c.caCertFile, "-CAkey", caKey, "-set_serial", "4242", "-days",
             "3650", "-sha256", "-extfile", ext, "-out", c.serverCertFile},
        };
        for (const QStringList& args : steps) {
            const OpenSSLResult r = RunOpenSSL(args);
            // ADD_FAILURE does not stop the test, so the remaining steps still run and c is still
            // returned.
            if (!r.Ok())
                ADD_FAILURE() << "openssl " << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.toStdString();
        }
        // Keeps the CA's DER bytes for tests that pass the root as raw data.
        c.caCertDer = RunOpenSSL({"x509", "-in", c.caCertFile, "-outform", "DER"}).out;
        return c;
    }();
    return ca;
}

}  // namespace fiscal::test
