#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace fiscal::test {

// A small certificate authority made with the openssl tool, once per test process: a CA, a server
// certificate for "localhost" and 127.0.0.1, and one for another name.
struct SmtpTestPki {
    QString caCert;        // PEM of the CA (what SSL_CERT_FILE points at)
    QString serverCert;    // localhost, 127.0.0.1
    QString serverKey;
    QString otherCert;     // only "mail.other.test"
    QString otherKey;
};
// Raises std::runtime_error when openssl fails.
const SmtpTestPki& SmtpPki();

// One message the capture accepted.
struct CapturedMail {
    QString mailFrom;
    QStringList mailOptions;
    QStringList rcptTos;
    QStringList rcptNotify;
    bool tls = false;
    QString user;
    QByteArray raw;
    QString emlPath;
};

// The loopback SMTP capture (tests/support/smtp_capture.py on /usr/bin/python3), started on a free
// port and stopped by its process id. Like a default aiosmtpd server it forgets the envelope after
// every end of data. Modes: "refuse-login", "data-451-once", "drop-before-reply",
// "drop-after-accept", "no-starttls", "no-starttls-auth" (AUTH offered without encryption),
// "strict-rcpt" (RCPT TO:<> refused with 501, logged as "RCPT <> refused"), "dsn",
// "smtputf8", "implicit-tls", "login-only", "silent", "slow-reader" (reads a chunk every
// slowReaderMs), "endless-continuation" (a greeting of "220-" lines every 0.3 s, never ended),
// "endless-line" (a greeting "220 " followed by bytes without a line end, without pause),
// "early-250" (DATA answered with "354" and "250 2.0.0 Queued" in one write, the end of data with
// "554", nothing kept), "stray-250" (the first RCPT answered with "550" and "250 2.1.5 OK" in one
// write, the recipient not taken), "two-verdicts" (the end of data answered with "250 2.0.0 Queued"
// and "554 5.7.1 Message rejected" in one write, nothing kept), "size=N" (SIZE N announced and
// enforced; a MAIL FROM refused for its SIZE= is logged as "MAIL 552 ..."; "size=0": no limit, no
// SIZE announced; default 33554432), "data-552" (every end of data refused with 552, logged as
// "DATA 552", nothing kept), "reply-delay=N" (the message stored and "DATA 250" logged at once, the
// "250" to its end sent N ms later, then "DATA 250 sent" logged), "drop-in-data" (DATA answered
// with "354", then the connection dropped, logged as "DATA DROP"), "queued-closing" (the message
// stored, its end answered with "250 2.0.0 Queued" and "421 4.3.2 Closing connection" in one write,
// logged as "DATA 250+421", the connection closed a moment later), "rcpt-delay=N" (each RCPT answered
// N ms late, logged as "RCPT <address> late"), "quit-delay=N" (QUIT logged at once, answered N ms
// later), "raw-rcpt" (each RCPT's argument logged as it came, "RCPT-RAW TO:<...>"),
// "refuse-rcpt=<address>" (that recipient answered with 550, logged as "RCPT <address> 550"),
// "rcpt-451=<address>" (that recipient answered with 451, logged as "RCPT <address> 451"),
// "refuse-sender-at-rcpt" (every RCPT answered "554 5.7.1 <sender>: Sender address rejected"),
// "data-421" (the end of data answered with 421 and the connection closed, nothing kept).
class SmtpCapture {
public:
    explicit SmtpCapture(QStringList modes = {}, bool otherName = false, int slowReaderMs = 20);
    ~SmtpCapture();
    SmtpCapture(const SmtpCapture&) = delete;
    SmtpCapture& operator=(const SmtpCapture&) = delete;

    // Empty when it started; else the reason (a test should fail with it).
    const QString& Error() const { return error_; }
    quint16 Port() const { return port_; }
    QString PortText() const { return QString::number(port_); }
    static QString User() { return QStringLiteral("user@example.test"); }
    static QString Password() { return QStringLiteral("s3cr3t-pw"); }

    QList<CapturedMail> Messages() const;
    // Lines of events.log: "EHLO ...", "AUTH PLAIN user ok", "MAIL addr options", "RCPT addr options",
    // "RSET", "DATA 451", "DATA 250", ...
    QStringList Events() const;
    void Stop();

private:
    QString dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

// Sets SSL_CERT_FILE for the object's lifetime (restores the previous value).
class ScopedCaFile {
public:
    explicit ScopedCaFile(const QString& path);
    ~ScopedCaFile();
    ScopedCaFile(const ScopedCaFile&) = delete;
    ScopedCaFile& operator=(const ScopedCaFile&) = delete;

private:
    QByteArray old_;
    bool had_;
};

// Unsets SSL_CERT_FILE and SSL_CERT_DIR for the object's lifetime (restores them): a client that
// never reaches TLS then does not load the system's certificates, whose cost under load or the
// sanitizers would blur a measured time.
class ScopedNoCaSettings {
public:
    ScopedNoCaSettings();
    ~ScopedNoCaSettings();
    ScopedNoCaSettings(const ScopedNoCaSettings&) = delete;
    ScopedNoCaSettings& operator=(const ScopedNoCaSettings&) = delete;

private:
    QByteArray file_, dir_;
    bool hadFile_, hadDir_;
};

// Parses a message file with Python's email package; the JSON it prints:
// {"headers": {name: decoded value}, "bcc": bool, "tree": "multipart/mixed(text/plain,...)",
//  "parts": [{"type", "filename", "cid", "disposition", "description", "charset",
//             "payload_b64"}], "defects": [...]}
QJsonObject InspectMail(const QString& emlPath);

// The plain text of a captured mail: its text/plain part that is no attachment; empty when none.
QString MailPlainText(const CapturedMail& m);

}  // namespace fiscal::test
