#pragma once

// TSMTPSend, a blocking SMTP client with TLS (from the start or by STARTTLS) and authentication;
// the e-mail sender delivers its messages through it.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSslSocket;

namespace fiscal {

// Why the address cannot go into MAIL FROM:<...> or RCPT TO:<...> ("<", ">", a blank or a control
// character), or empty when it can.
QString SmtpAddressError(const QString& address);

// A blocking SMTP client. Login connects (TLS from the start with FullSSL), reads the greeting,
// says EHLO (HELO when refused), switches to TLS by STARTTLS whenever the server offers it (any
// byte received after the server's 220 to STARTTLS and before the handshake ends the session), and
// authenticates with AUTH PLAIN or LOGIN when a user name is set; over an unencrypted connection
// it sends no credentials except to a loopback address. The server's certificate and name are
// always verified: the system's trust store, plus the certificates named by SSL_CERT_FILE /
// SSL_CERT_DIR and ExtraRoots when set. Timeout bounds each wait: an upload waits through at most
// Timeout of silence (its clock restarts whenever the peer takes bytes, so a long upload never
// times out while it advances), and a reply must come whole within Timeout of the moment our
// bytes are all taken; a reply over kMaxReplyBytes ends the session too. Commands are not
// pipelined: a reply is read only after its command was sent, and bytes from the server waiting
// before a command, before the message or its final ".", or after the reply to that "." are a
// protocol error that ends the session; ResultString names what came early, and every later
// command of the session fails with it.
//
// Each command returns true on the expected reply. ResultCode and ResultString hold the last
// reply (code 0 when no reply arrived: connection lost, time-out, TLS failure; ResultString then
// says why). The password never appears in ResultString.
class TSMTPSend {
public:
    TSMTPSend();
    ~TSMTPSend();
    TSMTPSend(const TSMTPSend&) = delete;
    TSMTPSend& operator=(const TSMTPSend&) = delete;

    QString TargetHost = QStringLiteral("127.0.0.1");
    QString TargetPort = QStringLiteral("25");
    QString UserName;
    QString Password;
    bool FullSSL = false;
    // Kept for callers that set it; STARTTLS is used whenever the server offers it.
    bool AutoTLS = false;
    int Timeout = 60000;           // ms, per command (see above)
    // Far above any real reply (a few kilobytes at most).
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    int ConnectionTimeout = 0;     // ms to connect; 0 uses Timeout
    QString SystemName;            // EHLO name; empty: "localhost"
    // A file or folder of extra trusted roots (PEM or DER), added to the system's store.
    QString ExtraRoots;
    // NOTIFY value for RCPT TO (e.g. "SUCCESS,FAILURE"); empty sends none.
    QString DSNNotify;
    // Declares SMTPUTF8 on MAIL FROM (needed when any address of the message is not ASCII).
    bool SMTPUTF8 = false;
    // Whether credentials may go to this peer without encryption: only loopback addresses.
    std::function<bool(const QHostAddress&)> IsLoopback = [](const QHostAddress& a) { return a.isLoopback(); };

    bool Login();
    bool Logout();
    // MAIL FROM, with SIZE=size when the server announced SIZE and size > 0, and SMTPUTF8 when
    // set or the address is not ASCII (refused when the server does not offer it).
    bool MailFrom(const QString& address, qint64 size);
    // RCPT TO; an address that is not ASCII only after a MAIL FROM that declared SMTPUTF8.
    // MailFrom and MailTo refuse an address SmtpAddressError objects to, sending nothing.
    bool MailTo(const QString& address);
    // DATA, then the message with dot-stuffing and CRLF line ends, then "."; true on a positive
    // answer to the end of data.
    bool MailData(const QByteArray& message);
    // The same with the message handed out in pieces by `message` (which answers false when a
    // piece could not be sent): it goes out as it comes, never held whole. An exception of
    // `message` passes to the caller, the message not ended.
    using TMessageWriter = std::function<bool(const std::function<bool(const QByteArray&)>& sink)>;
    bool MailData(const TMessageWriter& message);
    bool Reset();
    void CloseSocket();

    // The first capability line (from the last EHLO reply) starting with the name, or empty.
    QString FindCap(const QString& name) const;
    const QStringList& ESMTPcap() const { return caps_; }
    bool TLSActive() const;

    int ResultCode() const { return resultCode_; }
    const QString& ResultString() const { return resultString_; }
    const QStringList& FullResult() const { return fullResult_; }

private:
    bool Fail(const QString& reason);
    bool ReadReply();
    bool Command(const QByteArray& line);
    // False, with the session ended, when the server sent bytes before moment (see above).
    bool InStep(const QString& moment);
    bool WriteAll(const QByteArray& data);
    qint64 Unacknowledged() const;
    bool Progressed();
    bool Ehlo();
    bool StartTls();
    bool Auth();
    QString TlsReason() const;

    std::unique_ptr<QSslSocket> socket_;
    QStringList caps_;
    int resultCode_ = 0;
    QString resultString_;
    QStringList fullResult_;
    qint64 lastToWrite_ = -1, lastUnacked_ = -1, lastAvailable_ = -1;
    bool utf8Transaction_ = false;  // the last MAIL FROM declared SMTPUTF8
    QString ended_;                 // why the session was ended by a protocol error
    static constexpr qint64 kShownBytes = 200;  // of an early reply, in the error
};

}  // namespace fiscal
