#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/wait.h>

#include <stdexcept>

namespace fiscal::test {

namespace {

// An absolute interpreter path, used for both helper scripts.
const char* kPython = "/usr/bin/python3";

// TEST_SUPPORT_DIR is a string literal pasted in at compile time.
QString SupportFile(const char* name) { return QStringLiteral(TEST_SUPPORT_DIR "/") + QLatin1String(name); }

// Runs openssl with dir as its working folder, so the relative file names in args resolve there. A
// timeout after 60 seconds, a crash or a nonzero exit throws with the command line and the merged
// output.
void RunOpenssl(const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(QLatin1Char(' ')).toStdString() + ": " +
                                 p.readAll().toStdString());
}

// A short write counts as a failure, just as a failed open does.
void WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A server key and certificate signed by the CA, for the subject alternative names.
void MakeServerCert(const QString& dir, const QString& stem, const QByteArray& san)
{
    // The extension file gives the names to match, marks the certificate as not a CA and limits it
    // to server use; x509 reads it through -extfile.
    WriteText(dir + QLatin1Char('/') + stem + QStringLiteral(".ext"),
              "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Makes a new unencrypted P-256 key and a signing request with the stem as common name.
    RunOpenssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + stem, QStringLiteral("-keyout"),
                stem + QStringLiteral(".key"), QStringLiteral("-out"), stem + QStringLiteral(".csr")},
               dir);
    // Signs with ca.pem and ca.key from the same folder, so the CA has to exist first.
    // -CAcreateserial writes the serial file on first use, and the certificate is valid for two
    // days.
    RunOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), stem + QStringLiteral(".csr"),
                QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-sha256"), QStringLiteral("-extfile"), stem + QStringLiteral(".ext"),
                QStringLiteral("-out"), stem + QStringLiteral(".pem")},
               dir);
}

// The paths in pki point into dir, which QTemporaryDir removes by default when the holder is
// destroyed, so they stay valid only while the holder lives.
struct PkiHolder {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/smtp-pki-XXXXXX")};
    SmtpTestPki pki;
    PkiHolder()
    {
        if (!dir.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        const QString d = dir.path();
        // The self-signed CA has to be made first, because both server certificates are signed
        // with it.
        RunOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=Mail Test CA"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                    QStringLiteral("-out"), QStringLiteral("ca.pem")},
                   d);
        MakeServerCert(d, QStringLiteral("server"), "DNS:localhost,IP:127.0.0.1");
        MakeServerCert(d, QStringLiteral("other"), "DNS:mail.other.test");
        pki.caCert = d + QStringLiteral("/ca.pem");
        pki.serverCert = d + QStringLiteral("/server.pem");
        pki.serverKey = d + QStringLiteral("/server.key");
        pki.otherCert = d + QStringLiteral("/other.pem");
        pki.otherKey = d + QStringLiteral("/other.key");
    }
};

}  // namespace

// The function-local static makes openssl run once per process, on the first call; if the
// constructor throws, the next call tries again.
const SmtpTestPki& SmtpPki()
{
    static PkiHolder holder;
    return holder.pki;
}

// Failures, including a throw from SmtpPki, do not leave the constructor: they are stored in
// error_ for the test to read.
SmtpCapture::SmtpCapture(QStringList modes, bool otherName, int slowReaderMs)
{
    try {
        const SmtpTestPki& pki = SmtpPki();
        QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/smtp-capture-XXXXXX"));
        // Auto-removal is off so the folder outlives tmp; the destructor removes it.
        tmp.setAutoRemove(false);
        dir_ = tmp.path();
        // The otherName flag picks the certificate and its key together, and each mode is passed
        // as its own --mode pair.
        QStringList args{SupportFile("smtp_capture.py"),
                         QStringLiteral("--dir"), dir_,
                         QStringLiteral("--cert"), otherName ? pki.otherCert : pki.serverCert,
                         QStringLiteral("--key"), otherName ? pki.otherKey : pki.serverKey,
                         QStringLiteral("--user"), User(),
                         QStringLiteral("--password"), Password(),
                         QStringLiteral("--slow-ms"), QString::number(slowReaderMs)};
        for (const QString& m : modes)
            args << QStringLiteral("--mode") << m;
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        // stderr goes to a log file in the capture folder, and that path is what ReadPeerPort is
        // given below.
        process_->setStandardErrorFile(dir_ + QStringLiteral("/stderr.log"));
        process_->start(QString::fromLatin1(kPython), args);
        if (!process_->waitForStarted(10000)) {
            error_ = QStringLiteral("cannot start the SMTP capture: ") + process_->errorString();
            return;
        }
        // The port comes from ReadPeerPort, which gets the process, the stderr log, a label for
        // messages and error_ to report into.
        port_ = ReadPeerPort(*process_, dir_ + QStringLiteral("/stderr.log"), QStringLiteral("the SMTP capture"),
                             error_);
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
    }
}

// Stopping comes first so the script no longer writes into the folder while it is removed.
SmtpCapture::~SmtpCapture()
{
    Stop();
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
}

// A second call does nothing, since process_ is null after the reset.
void SmtpCapture::Stop()
{
    if (!process_)
        return;
    StopPeer(*process_);
    process_.reset();
}

// Each *.json file, in name order, gives one CapturedMail. A file that cannot be opened is
// skipped, and missing fields come out as empty values.
QList<CapturedMail> SmtpCapture::Messages() const
{
    QList<CapturedMail> out;
    const QStringList files = QDir(dir_).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile jf(dir_ + QLatin1Char('/') + name);
        if (!jf.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(jf.readAll()).object();
        CapturedMail m;
        m.mailFrom = o.value(QLatin1String("mail_from")).toString();
        for (const auto& v : o.value(QLatin1String("mail_options")).toArray())
            m.mailOptions << v.toString();
        for (const auto& v : o.value(QLatin1String("rcpt_tos")).toArray())
            m.rcptTos << v.toString();
        for (const auto& v : o.value(QLatin1String("rcpt_notify")).toArray())
            m.rcptNotify << v.toString();
        m.tls = o.value(QLatin1String("tls")).toBool();
        m.user = o.value(QLatin1String("user")).toString();
        // Drops the five characters of ".json" to find the message beside it, so "0001.json" leads
        // to "0001.eml".
        m.emlPath = dir_ + QLatin1Char('/') + name.left(name.size() - 5) + QStringLiteral(".eml");
        QFile ef(m.emlPath);
        // raw stays empty when the .eml file cannot be read.
        if (ef.open(QIODevice::ReadOnly))
            m.raw = ef.readAll();
        out << m;
    }
    return out;
}

QStringList SmtpCapture::Events() const
{
    QFile f(dir_ + QStringLiteral("/events.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Gives one entry per line with blank lines dropped; with no log file the list is empty.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether the variable was set is kept apart from its value, so a variable that was unset before
// is unset again rather than left empty.
ScopedCaFile::ScopedCaFile(const QString& path)
    : old_(qgetenv("SSL_CERT_FILE")), had_(qEnvironmentVariableIsSet("SSL_CERT_FILE"))
{
    qputenv("SSL_CERT_FILE", path.toLocal8Bit());
}

ScopedCaFile::~ScopedCaFile()
{
    if (had_)
        qputenv("SSL_CERT_FILE", old_);
    else
        qunsetenv("SSL_CERT_FILE");
}

// Both variables are cleared, and their presence is recorded so the destructor restores only those
// that existed.
ScopedNoCaSettings::ScopedNoCaSettings()
    : file_(qgetenv("SSL_CERT_FILE")),
      dir_(qgetenv("SSL_CERT_DIR")),
      hadFile_(qEnvironmentVariableIsSet("SSL_CERT_FILE")),
      hadDir_(qEnvironmentVariableIsSet("SSL_CERT_DIR"))
{
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
}

// A variable that was unset before stays unset, since the constructor already cleared it.
ScopedNoCaSettings::~ScopedNoCaSettings()
{
    if (hadFile_)
        qputenv("SSL_CERT_FILE", file_);
    if (hadDir_)
        qputenv("SSL_CERT_DIR", dir_);
}

// On a timeout after 30 seconds or a nonzero exit, the answer is an object whose "error" holds the
// script's stderr; otherwise it is the JSON object printed on stdout.
QJsonObject InspectMail(const QString& emlPath)
{
    QProcess p;
    p.start(QString::fromLatin1(kPython), {SupportFile("mail_inspect.py"), emlPath});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(p.readAllStandardError())}};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString MailPlainText(const CapturedMail& m)
{
    // Takes the first text/plain part with no file name and decodes its base64 payload as UTF-8;
    // with no such part the answer is empty.
    for (const auto parte : InspectMail(m.emlPath)[QStringLiteral("parts")].toArray()) {
        const QJsonObject p = parte.toObject();
        if (p[QStringLiteral("type")].toString() == QLatin1String("text/plain") &&
            p[QStringLiteral("filename")].toString().isEmpty())
            return QString::fromUtf8(QByteArray::fromBase64(p[QStringLiteral("payload_b64")].toString().toLatin1()));
    }
    return {};
}

}  // namespace fiscal::test
