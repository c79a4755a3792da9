#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// A test certificate authority made at test time with the openssl command line.
//
//   const auto& pki = fiscal::test::TestPki::Shared();       // CA made on first use
//   const auto& c = pki.Issue({.name = "cnpj-utf8",
//                              .subject = "/C=BR/O=Teste/CN=Empresa Teste",
//                              .altNames = {TestPki::CnpjOtherName("UTF8", "11222333000181")}});
//   c.pfxFile / c.pfx (password c.password), c.certFile, c.keyFile (PEM), c.serialHex
//   pki.Server()  -- a server certificate for localhost and 127.0.0.1
//
// Certificates are cached by name for the process; files live in a temporary folder removed at
// exit. Expiry: notAfter "YYMMDDHHMMSSZ" gives UTCTime, "YYYYMMDDHHMMSSZ" from 2050 on gives
// GeneralizedTime. Every failure of the openssl tool fails the calling test with its output.
namespace fiscal::test {

struct OpenSSLResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool Ok() const { return exitCode == 0; }
};

// Runs the openssl tool with the arguments (and standard input); waits for it.
OpenSSLResult RunOpenSSL(const QStringList& args, const QByteArray& input = QByteArray());

struct TestCertSpec {
    QString name = {};             // cache key and file stem
    QString subject = {};          // "/C=BR/O=.../CN=..." (UTF-8 allowed)
    QStringList altNames = {};     // subjectAltName entries, e.g. "DNS:localhost", CnpjOtherName(...)
    int bits = 2048;               // RSA key size; keys are shared between certificates of one size
    QString serialHex = {};        // e.g. "00F5E3"; default: a fresh serial
    QString notBefore = {};        // default: one day ago
    QString notAfter = QStringLiteral("491231235959Z");
    QString password = QStringLiteral("1234");
    bool legacyPfx = false;        // RC2-40 / 3DES PKCS#12 instead of AES
    bool serverAuth = false;       // extended key usage serverAuth (else clientAuth)
    bool selfSigned = false;       // signed by its own key instead of the CA
};

struct TestCert {
    QString name;
    QString certFile;   // PEM
    QString keyFile;    // PEM (PKCS#8, unencrypted)
    QString pfxFile;    // PKCS#12 with key, certificate and CA
    QByteArray certPem;
    QByteArray certDer;
    QByteArray pfx;
    QByteArray password;
    QString serialHex;  // as "openssl x509 -serial" prints it
};

class TestPki {
public:
    static TestPki& Shared();

    const QString& Dir() const { return dir_; }
    const QString& CaCertFile() const { return caCert_; }
    const QString& CaKeyFile() const { return caKey_; }
    QByteArray CaCertPem() const;

    // Issues the certificate (or answers the one already issued under spec.name).
    const TestCert& Issue(const TestCertSpec& spec);
    // Server certificate for localhost / 127.0.0.1 / ::1, signed by the CA.
    const TestCert& Server();

    // A subjectAltName otherName entry 2.16.76.1.3.3 holding a CNPJ in the given string form:
    // "OCTETSTRING", "PRINTABLESTRING", "UTF8", "IA5STRING".
    static QString CnpjOtherName(const QString& form, const QString& cnpj);
    // otherName 2.16.76.1.3.1: birth date (ddmmyyyy), CPF and zero-filled NIS/RG fields.
    static QString CpfOtherName(const QString& form, const QString& cpf,
                                const QString& nascimento = QStringLiteral("01011980"));

    // Text printed by "openssl x509 -noout <option>" for a PEM file (e.g. "-serial", "-enddate").
    static QString X509Field(const QString& certFile, const QString& option);

private:
    TestPki();
    QString Key(int bits);

    QString dir_;
    QString caCert_;
    QString caKey_;
    QMap<int, QString> keys_;
    QMap<QString, std::shared_ptr<TestCert>> certs_;
    int nextSerial_ = 0x1000;
};

}  // namespace fiscal::test
