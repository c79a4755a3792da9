#pragma once

// TSMTPSend, a blocking SMTP client with TLS (from the start or by STARTTLS) and authentication;
// the e-mail sender delivers its messages through it.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

class QSslSocket;

namespace fiscal {

// How a command failed when no reply explains it.
enum class SmtpFailure {
    None,
    TimedOut,  // the server did not answer (or take our bytes) in time
    Closed,    // the server closed the connection
    Stopping,  // the program is ending (exchanges stopped)
    Other,     // name lookup, connection, TLS, protocol...: ResultString says
    NoSmtpUtf8,  // an address needs SMTPUTF8, which the server does not offer
};

// What keeps an address from going into MAIL FROM:<...> or RCPT TO:<...> as RFC 5321 writes it
// (with RFC 6531's letters beyond ASCII): a local part as a dot-string or a quoted string, "@",
// and a domain of letter-digit-hyphen labels (a label beyond ASCII by its ASCII form, "xn--...")
// or an address literal ([192.0.2.1], [IPv6:2001:db8::1]).
enum class SmtpAddressFault {
    None,
    NoAt,            // no "@" after the local part
    EmptyLocal,      // nothing before the "@"
    LocalPart,       // a dot-string with a character no atom takes, or an empty atom (a dot first, last, doubled)
    QuotedString,    // a quoted string not closed, holding what it cannot, or with text after it
    EmptyDomain,     // nothing after the "@"
    Domain,          // a label that is empty, longer than 63, not letters, digits and hyphens, or with a hyphen at an end
    AddressLiteral,  // brackets around no IPv4 or IPv6 address
    Invisible,       // a character that cannot be seen (SmtpInvisibleAt)
    LocalTooLong,    // a local part over 64 octets (RFC 5321, 4.5.3.1.1)
    TooLong,         // an address over 254 octets, its domain in either form it goes in (4.5.3.1.3, less the brackets)
};
// None also for the empty address (the null reverse-path).
SmtpAddressFault SmtpAddressCheck(const QString& address);

// A code point that cannot be seen: a default-ignorable one (a soft hyphen, a zero-width space or
// joiner, a variation selector, a byte-order mark, the Hangul fillers, a Khmer inherent vowel), a
// symbol drawn blank (the Braille blank), or a space beyond ASCII.
bool SmtpInvisible(char32_t cp);

// Where in the address the first character that cannot be seen (SmtpInvisible) is; -1 when there
// is none. In the domain a zero-width non-joiner or joiner where IDNA2008 takes it (between
// letters of a script that joins) is part of the name and is not counted. Such a character is
// never sent: the address is refused (Invisible), not sent in another form than the one checked.
qsizetype SmtpInvisibleAt(const QString& address);

// Whether a refusal, read where a recipient was given (RCPT), is of the sender: its enhanced
// status is of the sender's address (X.1.7, X.1.8), or its text says the sender was rejected
// ("Sender address rejected"). Servers that weigh the sender only at RCPT (a common default)
// answer so.
bool SmtpRefusesTheSender(const QString& reply);

// Why the address cannot go into MAIL FROM:<...> or RCPT TO:<...> (SmtpAddressCheck), or empty
// when it can.
QString SmtpAddressError(const QString& address);

// A blocking SMTP client. Login connects (TLS from the start with FullSSL), reads the greeting,
// says EHLO (HELO when refused), switches to TLS by STARTTLS whenever the server offers it (any
// byte received after the server's 220 to STARTTLS and before the handshake ends the session), and
// authenticates with AUTH PLAIN or LOGIN when a user name is set; over an unencrypted connection
// it sends no credentials except to a loopback address. The server's certificate and name are
// always verified: the system's trust store, plus the certificates named by SSL_CERT_FILE /
// SSL_CERT_DIR and ExtraRoots when set. Each wait has its bound: an upload waits through at most
// that much silence (its clock restarts whenever the peer takes bytes, so a long upload never
// times out while it advances), and a reply must come whole within it from the moment our bytes
// are all taken; a reply over kMaxReplyBytes ends the session too. With Timeout 0 the bounds are
// the least RFC 5321 (4.5.3.2) sets: 5 minutes for the greeting and each command's reply, 2 for
// DATA's 354, 3 for each block of the message taken, 10 for the reply to its final "."; a Timeout
// above 0 bounds every wait alike.
//
// Once the final "." has left, the server may have taken the message: when the exchanges are
// stopped (platform/core/exchange_stop.h) its reply is still awaited for the grace, and when no
// reply comes MessageMayBeDelivered says so. Nothing else is sent once the exchanges are stopped. Commands are not
// pipelined: a reply is read only after its command was sent, and bytes from the server waiting
// before a command, before the message or its final ".", or after the reply to that "." are a
// protocol error that ends the session; ResultString names what came early, and every later
// command of the session fails with it. A positive reply to the final "." is the server's verdict
// all the same: MailData succeeds, and what followed the reply ends the session as above.
//
// A wait that runs out (or the program ending) closes the connection: every later command of the
// session fails at once with the same reason and Failure, sending nothing.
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
    int Timeout = 0;               // ms, every wait; 0: each wait's own bound (see above)
    // Far above any real reply (a few kilobytes at most).
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    int ConnectionTimeout = 0;     // ms to connect; 0 uses Timeout, or a minute when that is 0
    QString SystemName;            // EHLO name; empty: "localhost"
    // A file or folder of extra trusted roots (PEM or DER), added to the system's store.
    QString ExtraRoots;
    // NOTIFY value for RCPT TO (e.g. "SUCCESS,FAILURE"); empty sends none.
    QString DSNNotify;
    // Declares SMTPUTF8 on MAIL FROM (needed when any address of the message is not ASCII).
    bool SMTPUTF8 = false;
    // Looks the server's name up, blocking; empty: the system's resolver. Login waits for it at
    // most the connection's time-out, and an address given as such is not looked up.
    std::function<QList<QHostAddress>(const QString& name, QString& error)> Resolve;
    // Whether credentials may go to this peer without encryption: only loopback addresses.
    std::function<bool(const QHostAddress&)> IsLoopback = [](const QHostAddress& a) { return a.isLoopback(); };
    // Set once Login begins to look up and connect to the server; a caller clears it before a send
    // to learn whether any connection was tried.
    bool ConnectionTried = false;
    // Set by Login when the connection was made and not a byte of the server's greeting came
    // before the wait ran out or the server closed it, as on a port that expects TLS from the
    // first byte when FullSSL is off.
    bool NoGreeting = false;

    bool Login();
    bool Logout();
    // MAIL FROM, with SIZE=size when the server announced SIZE and size > 0, and SMTPUTF8 when
    // set or the address is not ASCII (refused when the server does not offer it).
    bool MailFrom(const QString& address, qint64 size);
    // RCPT TO; an address that is not ASCII only after a MAIL FROM that declared SMTPUTF8.
    // MailFrom and MailTo refuse an address SmtpAddressError objects to, sending nothing, and send
    // the others in the form the check took: with SMTPUTF8 as mime::Utf8Address gives it (the
    // domain as IDNA2008 maps it, the local part in NFC).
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
    // With ResultCode 0, how the last command failed.
    SmtpFailure Failure() const { return failure_; }
    // The whole message and its final "." left and no reply came: the server may have taken it.
    bool MessageMayBeDelivered() const { return mayBeDelivered_; }
    // Process-wide: a message's final "." has begun to leave and no reply to it was read (yet): a
    // stop now may leave the message delivered.
    static bool EndOfMessageUnanswered();
    const QString& ResultString() const { return resultString_; }
    const QStringList& FullResult() const { return fullResult_; }

private:
    bool Fail(const QString& reason, SmtpFailure failure = SmtpFailure::Other);
    // The addresses of the host within waitMs (Resolve, or the system's resolver).
    bool LookUp(const QString& host, int waitMs, QList<QHostAddress>& addresses);
    // Closes the connection for good: later commands of the session fail with this reason.
    bool End(const QString& reason, SmtpFailure failure);
    // The failure of a command when the connection is gone.
    bool NotConnected();
    // A reply within waitMs; `awaited`: the reply to a message's end, awaited through a stop.
    bool ReadReply(int waitMs, bool awaited = false);
    bool Command(const QByteArray& line, int waitMs = 0);
    // Timeout when set, else the wait's own bound.
    int Wait(int ownMs) const;
    // False, with the session ended, when the server sent bytes before moment (see above).
    bool InStep(const QString& moment);
    bool WriteAll(const QByteArray& data, int silenceMs);
    qint64 Unacknowledged() const;
    bool PeerClosed() const;
    bool Progressed();
    bool Ehlo();
    bool StartTls();
    bool Auth();
    QString TlsReason() const;

    // The last name lookup: its thread is joined once it has ended, and left to end on its own
    // only while it hangs (the system's resolver cannot be interrupted).
    struct Lookup;
    std::shared_ptr<Lookup> lookup_;
    std::thread lookupThread_;
    void EndLookup();

    std::unique_ptr<QSslSocket> socket_;
    QStringList caps_;
    int resultCode_ = 0;
    SmtpFailure failure_ = SmtpFailure::None;
    bool mayBeDelivered_ = false;
    QString resultString_;
    QStringList fullResult_;
    qint64 lastToWrite_ = -1, lastUnacked_ = -1, lastAvailable_ = -1;
    bool utf8Transaction_ = false;  // the last MAIL FROM declared SMTPUTF8
    bool replyStarted_ = false;     // a reply that failed to come whole had begun to come
    QString ended_;                 // why the session was ended (a protocol error, a time-out...)
    SmtpFailure endedFailure_ = SmtpFailure::Other;
    static constexpr qint64 kShownBytes = 200;  // of an early reply, in the error
};

}  // namespace fiscal
