/*
 * Builds a throwaway PKI for tests with the openssl command-line tool. The single TestPki that
 * Shared creates makes a temporary folder with a self-signed CA, and that folder is removed at
 * process exit. Key caches RSA keys by size. Issue writes an openssl ca configuration for each
 * certificate, signs a request with the CA or with the certificate's own key, exports a PKCS#12
 * file and caches the result by name. openssl failures become non-fatal test failures through
 * Exigir, so later steps still run on whatever files exist.
 */
#include "tests/support/test_pki.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace fiscal::test {

namespace {

// An unreadable or missing file yields empty bytes, not an error, so callers see an empty
// certificate or PFX.
QByteArray Ler(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file that cannot be opened is recorded as a non-fatal gtest failure, and the caller carries
// on.
void Gravar(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.write(bytes);
}

// Uses ADD_FAILURE rather than a fatal assertion, so it can be called from the constructor and
// from Issue; the result is returned whether or not openssl succeeded.
OpenSSLResult Exigir(const QStringList& args, const QByteArray& input = QByteArray())
{
    OpenSSLResult r = RunOpenSSL(args, input);
    if (!r.Ok())
        ADD_FAILURE() << "openssl " << args.join(QLatin1Char(' ')).toStdString() << " failed: " << r.err.toStdString();
    return r;
}

// atexit handlers take no arguments, so the folder to remove is kept here.
QString g_rootDir;
void RemoverRaiz()
{
    if (!g_rootDir.isEmpty())
        QDir(g_rootDir).removeRecursively();
}

}  // namespace

// Allows 10 s for openssl to start and 120 s for it to finish. The write channel is always closed,
// even with no input, so a command reading stdin sees end of file instead of blocking. A crash
// gives exitCode -1.
OpenSSLResult RunOpenSSL(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    OpenSSLResult r;
    if (!p.waitForStarted(10000)) {
        r.err = "openssl could not be started";
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A function-local static is built on the first call only, so every test in the process shares one
// CA and one key cache.
TestPki& TestPki::Shared()
{
    static TestPki pki;
    return pki;
}

TestPki::TestPki()
{
    // Auto-removal is turned off so the folder outlives this local QTemporaryDir; RemoverRaiz
    // deletes it at exit.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fiscal-pki-XXXXXX"));
    tmp.setAutoRemove(false);
    dir_ = tmp.path();
    g_rootDir = dir_;
    std::atexit(RemoverRaiz);

    caKey_ = dir_ + QStringLiteral("/ca.key");
    caCert_ = dir_ + QStringLiteral("/ca.pem");
    Exigir({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
            QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("-out"), caKey_});
    // The CA is valid for 3650 days, and its critical CA:TRUE and keyCertSign let it sign the
    // leaves that Issue makes.
    Exigir({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-key"), caKey_,
            QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-utf8"),
            QStringLiteral("-subj"), QStringLiteral("/C=BR/O=ICP-Teste/CN=AC Teste RFB v5"),
            QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
            QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"),
            QStringLiteral("-out"), caCert_});
}

QByteArray TestPki::CaCertPem() const { return Ler(caCert_); }

// Keys are cached per size, so every certificate of the same bit size gets a copy of the same
// private key.
QString TestPki::Key(int bits)
{
    if (keys_.contains(bits))
        return keys_.value(bits);
    const QString path = dir_ + QStringLiteral("/rsa%1.key").arg(bits);
    Exigir({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
            QStringLiteral("rsa_keygen_bits:%1").arg(bits), QStringLiteral("-out"), path});
    keys_.insert(bits, path);
    return path;
}

QString TestPki::CnpjOtherName(const QString& form, const QString& cnpj)
{
    return QStringLiteral("otherName:2.16.76.1.3.3;%1:%2").arg(form, cnpj);
}

// The value is nascimento, then cpf, then 26 zeros, in that order; the form comes before the
// colon.
QString TestPki::CpfOtherName(const QString& form, const QString& cpf, const QString& nascimento)
{
    return QStringLiteral("otherName:2.16.76.1.3.1;%1:%2%3%4")
        .arg(form, nascimento, cpf, QString(26, QLatin1Char('0')));
}

// Takes the text after the first '=' of openssl's output, e.g. "serial=0A" gives "0A". Output with
// no '=' comes back trimmed as a whole, and a failed run gives an empty string.
QString TestPki::X509Field(const QString& certFile, const QString& option)
{
    const OpenSSLResult r = RunOpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), certFile,
                                        QStringLiteral("-noout"), option, QStringLiteral("-nameopt"),
                                        QStringLiteral("utf8,sep_comma_plus_space")});
    QString t = QString::fromUtf8(r.out).trimmed();
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    return eq >= 0 ? t.mid(eq + 1) : t;
}

// Cached under "server-localhost": the first call issues it, and later calls return the same
// certificate.
const TestCert& TestPki::Server()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-localhost");
    s.subject = QStringLiteral("/C=BR/O=Teste/CN=localhost");
    s.altNames = {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1")};
    s.serverAuth = true;
    return Issue(s);
}

// The cache is keyed by name only, so a second spec with an existing name returns the first
// certificate unchanged. References stay valid because certs_ holds shared pointers.
const TestCert& TestPki::Issue(const TestCertSpec& spec)
{
    if (certs_.contains(spec.name))
        return *certs_.value(spec.name);

    auto cert = std::make_shared<TestCert>();
    const QString base = dir_ + QLatin1Char('/') + spec.name;
    QDir().mkpath(base);
    cert->name = spec.name;
    cert->keyFile = base + QStringLiteral("/key.pem");
    cert->certFile = base + QStringLiteral("/cert.pem");
    cert->pfxFile = base + QStringLiteral("/cert.pfx");
    cert->password = spec.password.toUtf8();
    QFile::copy(Key(spec.bits), cert->keyFile);

    // A database of its own per certificate, so equal serial numbers may be issued on purpose.
    const QString serial = spec.serialHex.isEmpty() ? QString::number(nextSerial_++, 16).toUpper() : spec.serialHex;
    // openssl's serial file takes an even number of hex digits, so one zero is prepended: serial
    // 10 gives "A", which is written as "0A".
    QString serialArq = serial.size() % 2 ? QLatin1Char('0') + serial : serial;
    Gravar(base + QStringLiteral("/index.txt"), QByteArray());
    Gravar(base + QStringLiteral("/serial"), serialArq.toLatin1() + "\n");

    // Leaves are never CAs. serverAuth replaces clientAuth and emailProtection rather than adding
    // to them.
    QByteArray ext = "[ext]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n";
    ext += spec.serverAuth ? "extendedKeyUsage=serverAuth\n" : "extendedKeyUsage=clientAuth,emailProtection\n";
    if (!spec.altNames.isEmpty())
        ext += "subjectAltName=" + spec.altNames.join(QLatin1Char(',')).toUtf8() + "\n";
    // With copy_extensions=none, extensions come only from the [ext] section and never from the
    // request. unique_subject=no lets one subject be issued again. The policy demands only
    // commonName. The same file is used as both -config and -extfile.
    QByteArray conf = "[ca]\ndefault_ca=CA_default\n[CA_default]\n"
                      "dir=" + base.toUtf8() + "\ndatabase=$dir/index.txt\nserial=$dir/serial\n"
                      "new_certs_dir=$dir\ndefault_md=sha256\npolicy=pol\nunique_subject=no\n"
                      "copy_extensions=none\nemail_in_dn=no\n[pol]\ncountryName=optional\n"
                      "organizationName=optional\norganizationalUnitName=optional\ncommonName=supplied\n"
                      "stateOrProvinceName=optional\nlocalityName=optional\nemailAddress=optional\n" + ext;
    const QString confFile = base + QStringLiteral("/ca.cnf");
    Gravar(confFile, conf);

    const QString csr = base + QStringLiteral("/req.csr");
    Exigir({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), cert->keyFile,
            QStringLiteral("-utf8"), QStringLiteral("-subj"), spec.subject, QStringLiteral("-out"), csr});

    // By default the start is one day back in UTC, written as yyMMddHHmmssZ, so the certificate is
    // already valid when it is issued.
    QString notBefore = spec.notBefore;
    if (notBefore.isEmpty())
        notBefore = QDateTime::currentDateTimeUtc().addDays(-1).toString(QStringLiteral("yyMMddHHmmss")) +
                    QLatin1Char('Z');
    QStringList ca = {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), confFile,
                      QStringLiteral("-utf8"), QStringLiteral("-preserveDN"), QStringLiteral("-notext"),
                      QStringLiteral("-extensions"), QStringLiteral("ext"), QStringLiteral("-extfile"), confFile,
                      QStringLiteral("-startdate"), notBefore, QStringLiteral("-enddate"), spec.notAfter,
                      QStringLiteral("-in"), csr, QStringLiteral("-out"), cert->certFile};
    // A self-signed certificate is signed with its own key; any other is signed with the CA's key
    // and certificate.
    if (spec.selfSigned)
        ca << QStringLiteral("-selfsign") << QStringLiteral("-keyfile") << cert->keyFile;
    else
        ca << QStringLiteral("-cert") << caCert_ << QStringLiteral("-keyfile") << caKey_;
    Exigir(ca);

    QStringList p12 = {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), cert->keyFile,
                       QStringLiteral("-in"), cert->certFile, QStringLiteral("-passout"),
                       QStringLiteral("pass:") + spec.password, QStringLiteral("-out"), cert->pfxFile};
    // Only CA-issued certificates carry the CA in the PFX. -legacy asks openssl for its older
    // PKCS#12 algorithms.
    if (!spec.selfSigned)
        p12 << QStringLiteral("-certfile") << caCert_;
    if (spec.legacyPfx)
        p12 << QStringLiteral("-legacy");
    Exigir(p12);

    cert->certPem = Ler(cert->certFile);
    cert->pfx = Ler(cert->pfxFile);
    cert->certDer = Exigir({QStringLiteral("x509"), QStringLiteral("-in"), cert->certFile, QStringLiteral("-outform"),
                            QStringLiteral("DER")})
                        .out;
    cert->serialHex = X509Field(cert->certFile, QStringLiteral("-serial"));
    // Cached even when some openssl step failed, so later calls with this name return the same
    // partial result.
    certs_.insert(spec.name, cert);
    return *cert;
}

}  // namespace fiscal::test
