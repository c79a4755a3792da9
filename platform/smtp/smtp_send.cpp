/*
 * Sends mail over SMTP through one QSslSocket driven by blocking waits. Login resolves the host on
 * a thread of its own, tries each address, starts implicit TLS when FullSSL is set, reads the
 * greeting, sends EHLO (or HELO), upgrades with STARTTLS when offered and authenticates; MailFrom,
 * MailTo and MailData then run a transaction. Every command goes through Command, which checks
 * that nothing arrived unasked (InStep), writes with WriteAll and reads with ReadReply. The
 * outcome stays in resultCode_, resultString_, fullResult_ and failure_: Fail sets them, and End
 * also closes the socket and keeps the reason for NotConnected. Waits are cut into short slices so
 * CallWaitHook runs between them and ExchangesStopped can cut them short.
 */
#include "platform/smtp/smtp_send.h"

#include "platform/core/exchange_stop.h"
#include "platform/core/wait_hook.h"
#include "platform/mime/mime.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <linux/sockios.h>
#include <sys/socket.h>
#include <sys/ioctl.h>

namespace fiscal {

namespace {

// The certificates of a file (PEM, else DER), or of every file of a folder.
QList<QSslCertificate> CertificatesAt(const QString& path)
{
    // A folder gives each readable file in it, in name order; a path that is neither a file nor a
    // folder gives no files, so the result is empty.
    QStringList files;
    const QFileInfo info(path);
    if (info.isDir()) {
        for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files | QDir::Readable, QDir::Name))
            files << f.filePath();
    } else if (info.isFile()) {
        files << path;
    }
    QList<QSslCertificate> out;
    for (const QString& name : files) {
        QFile f(name);
        // Files over 16 MiB or that cannot be opened are skipped without a word; the caller only
        // learns of it when no certificate at all comes out.
        if (f.size() > 16 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        // PEM is tried first, and only a file that yields no PEM certificate is read again as a
        // single DER certificate.
        QList<QSslCertificate> certs = QSslCertificate::fromData(bytes, QSsl::Pem);
        if (certs.isEmpty())
            certs = QSslCertificate::fromData(bytes, QSsl::Der);
        out += certs;
    }
    return out;
}

// TLS 1.2 or newer, peer verified against the system's store, plus SSL_CERT_FILE / SSL_CERT_DIR
// and the extra roots when given. Empty error when it could be built.
QSslConfiguration TlsConfiguration(const QString& extraRoots, QString& error)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
    // With no environment overrides and no extra roots the default configuration goes back as it
    // is, leaving Qt to load the system's roots on demand.
    if (file.isEmpty() && dir.isEmpty() && extraRoots.isEmpty())
        return conf;
    // adding certificates ends the on-demand loading of the system's, so load those too
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    // SSL_CERT_FILE counts only when it names an existing file, and is read as PEM.
    if (!file.isEmpty() && QFileInfo(file).isFile())
        cas += QSslCertificate::fromPath(file, QSsl::Pem);
    if (!dir.isEmpty()) {
        // SSL_CERT_DIR is a colon-separated list with empty entries dropped: "/a::/b" gives "/a"
        // and "/b"; every file of each existing folder is matched by the wildcard and read as PEM.
        for (const QString& d : dir.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (QFileInfo(d).isDir())
                cas += QSslCertificate::fromPath(d + QStringLiteral("/*"), QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::Wildcard);
    }
    if (!extraRoots.isEmpty()) {
        const QList<QSslCertificate> extra = CertificatesAt(extraRoots);
        // Extra roots that yield nothing fill in the error, which Login treats as fatal, although
        // the configuration is still built and returned.
        if (extra.isEmpty())
            error = QStringLiteral("No certificate could be read from the extra trusted roots: ") + extraRoots;
        cas += extra;
    }
    // The list replaces the CA set as a whole: system roots, environment roots and extra roots
    // together.
    conf.setCaCertificates(cas);
    return conf;
}

// Login refuses a host with a line break, so a host name can never span two lines.
bool HasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

// The message in CRLF lines, every line starting with "." doubled, as its pieces come.
class DotStuffer {
public:
    // Each CR, LF or CR LF becomes one CRLF, and a "." at a line's start is doubled so the lone
    // "." that ends DATA never appears inside the message. Pieces may cut anywhere: "a\r" then
    // "\n.b" gives "a\r\n" then "..b", because pendingCr_ swallows the LF that finishes the pair;
    // "\r\r\n" gives two line ends.
    void Add(const QByteArray& piece, QByteArray& out)
    {
        const char* p = piece.constData();
        const qsizetype n = piece.size();
        qsizetype i = 0;
        while (i < n) {
            if (pendingCr_) {  // a CR LF cut between two pieces is one line end
                pendingCr_ = false;
                if (p[i] == '\n') {
                    ++i;
                    continue;
                }
            }
            const char c = p[i];
            // A bare CR or LF is written as CRLF too; only the LF right after a CR is dropped, by
            // the check above.
            if (c == '\r' || c == '\n') {
                out += "\r\n";
                lineStart_ = true;
                pendingCr_ = c == '\r';
                ++i;
                continue;
            }
            if (lineStart_ && c == '.')
                out += '.';
            // The run up to the next line break is appended in one call rather than byte by byte.
            qsizetype j = i;
            while (j < n && p[j] != '\r' && p[j] != '\n')
                ++j;
            out.append(p + i, j - i);
            lineStart_ = false;
            i = j;
        }
    }
    // What ends the last line, when it is not ended.
    QByteArray End() const { return lineStart_ ? QByteArray() : QByteArray("\r\n"); }

private:
    // Starts true so the message's first line is stuffed as well; End gives nothing for an empty
    // message or one ending in a break, else the CRLF that closes the last line.
    bool lineStart_ = true;
    bool pendingCr_ = false;
};

// Bytes handed to the socket at once while a message goes out.
constexpr qsizetype kUploadChunk = 256 * 1024;

// Each wait's own bound (RFC 5321, 4.5.3.2), and the connection's.
constexpr int kCommandMs = 5 * 60 * 1000;
// RFC 5321's waits: two minutes for DATA's 354, three for each block written, ten for the reply to
// the final "."; a positive Timeout replaces all of them through Wait. kConnectMs bounds the
// lookup, connection and TLS handshake.
constexpr int kDataInitiationMs = 2 * 60 * 1000;
constexpr int kDataBlockMs = 3 * 60 * 1000;
constexpr int kDataTerminationMs = 10 * 60 * 1000;
constexpr int kConnectMs = 60 * 1000;

// Only ASCII ranges: QChar's letter and digit tests would also take other scripts.
bool AsciiLetterOrDigit(char16_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'); }

// RFC 5322 atext, and with RFC 6531 any letter beyond ASCII that is no blank or control.
bool Atext(QChar c)
{
    // Beyond ASCII any character passes except spaces, controls and format characters, so "é"
    // passes while U+00A0 (a space) and U+200B (a format character) fail.
    const char16_t u = c.unicode();
    if (u >= 0x80)
        return !c.isSpace() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format;
    // The dot is left out: it separates atoms and is handled by the caller's split.
    return AsciiLetterOrDigit(u) || QLatin1String("!#$%&'*+-/=?^_`{|}~").contains(c);
}

// What a quoted string holds besides "\" and the quote: printable ASCII and the blank, and
// letters beyond ASCII.
bool Qtext(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 0x80)
        return c.category() != QChar::Other_Control && c.category() != QChar::Other_Format;
    // The quote and backslash lie in 32..126 but never reach here: the caller stops at the quote
    // and handles the backslash first.
    return u >= 32 && u <= 126;
}

bool LdhLabel(QStringView label)
{
    // An LDH label has 1 to 63 characters and neither starts nor ends with a hyphen: "a-b" passes,
    // "-ab" and "" fail.
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    for (const QChar c : label)
        if (!AsciiLetterOrDigit(c.unicode()) && c != u'-')
            return false;
    return true;
}

SmtpAddressFault DomainFault(const QString& domain)
{
    if (domain.isEmpty())
        return SmtpAddressFault::EmptyDomain;
    // A bracketed domain is an address literal; "[]" leaves an empty inside, which fails both
    // forms below.
    if (domain.front() == u'[') {
        if (!domain.endsWith(u']'))
            return SmtpAddressFault::AddressLiteral;
        const QString inside = domain.mid(1, domain.size() - 2);
        QHostAddress ip;
        if (inside.startsWith(QLatin1String("IPv6:"), Qt::CaseInsensitive))
            return ip.setAddress(inside.mid(5)) && ip.protocol() == QAbstractSocket::IPv6Protocol
                       ? SmtpAddressFault::None
                       : SmtpAddressFault::AddressLiteral;
        // four decimal numbers, as RFC 5321 writes an IPv4 literal
        const QStringList numbers = inside.split(u'.');
        bool ok = numbers.size() == 4;
        for (const QString& n : numbers) {
            bool digits = !n.isEmpty() && n.size() <= 3;
            for (const QChar c : n)
                digits = digits && c >= u'0' && c <= u'9';
            ok = ok && digits && n.toInt() <= 255;
        }
        return ok ? SmtpAddressFault::None : SmtpAddressFault::AddressLiteral;
    }
    // The domain is checked in its ASCII form; an empty result from the conversion is taken as a
    // bad domain.
    const QString ascii = mime::AsciiDomain(domain);
    if (ascii.isEmpty())
        return SmtpAddressFault::Domain;
    // Splitting on "." yields an empty label for "a..b" or a trailing dot, and LdhLabel refuses
    // it.
    for (const QStringView label : QStringView(ascii).split(u'.'))
        if (!LdhLabel(label))
            return SmtpAddressFault::Domain;
    return SmtpAddressFault::None;
}

}  // namespace

bool SmtpInvisible(char32_t cp)
{
    // ASCII characters are left to the syntax checks, which take no blanks or controls outside a
    // quoted string.
    if (cp < 0x80)
        return false;
    // ICU's default-ignorable property covers characters such as U+200B, the soft hyphen and the
    // joiners U+200C and U+200D.
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    // drawn blank though not ignorable: spaces, and the Braille pattern without dots
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: break;
    }
    // U+2800, the Braille pattern without dots, is drawn blank though it is neither ignorable nor
    // a separator.
    return cp == 0x2800;
}

bool SmtpRefusesTheSender(const QString& reply)
{
    // "554 5.7.1 <loja@x.test>: Sender address rejected: Access denied"
    static const QRegularExpression enhanced(QStringLiteral("^\\d{3}[ -][245]\\.1\\.([78])(?:\\s|$)"));
    // Matches an enhanced status of class 2, 4 or 5 with subject 1 and detail 7 or 8 after a
    // three-digit code: "553 5.1.8 ..." matches, "550 5.1.1 ..." does not.
    if (enhanced.match(reply).hasMatch())
        return true;
    // Without such a code, these phrases are searched anywhere in the reply, ignoring case.
    for (const QLatin1String texto : {QLatin1String("sender address rejected"), QLatin1String("sender verify failed"),
                                      QLatin1String("sender rejected")})
        if (reply.contains(texto, Qt::CaseInsensitive))
            return true;
    return false;
}

qsizetype SmtpInvisibleAt(const QString& address)
{
    // The last "@" marks the domain, since a quoted local part may hold one too.
    const qsizetype at = address.lastIndexOf(u'@');
    // -1 means not asked yet, 0 refused, 1 accepted, so JoinerRefused runs at most once per
    // address.
    int joiners = -1;  // whether IDNA2008 takes the domain's joiners, once asked
    for (qsizetype i = 0; i < address.size(); ++i) {
        char32_t cp = address[i].unicode();
        if (cp < 0x80)
            continue;
        // A surrogate pair is joined into one code point and its low half skipped at the end of
        // the loop; the returned index is in UTF-16 units.
        const bool par = address[i].isHighSurrogate() && i + 1 < address.size() && address[i + 1].isLowSurrogate();
        if (par)
            cp = QChar::surrogateToUcs4(address[i], address[i + 1]);
        if (SmtpInvisible(cp)) {
            // in the domain a joiner where IDNA2008 takes it is part of the name
            const bool joiner = (cp == 0x200C || cp == 0x200D) && at >= 0 && i > at;
            // ZWNJ and ZWJ are let through only in the domain and only when IDNA2008 accepts the
            // domain with them; anywhere else they count as invisible.
            if (joiner && joiners < 0)
                joiners = mime::JoinerRefused(address.mid(at + 1)) ? 0 : 1;
            if (!joiner || joiners == 0)
                return i;
        }
        if (par)
            ++i;
    }
    return -1;
}

SmtpAddressFault SmtpAddressCheck(const QString& address)
{
    // The empty address passes, so MailFrom("") sends "MAIL FROM:<>".
    if (address.isEmpty())
        return SmtpAddressFault::None;
    // Invisible characters are reported before any syntax fault the address may also have.
    if (SmtpInvisibleAt(address) >= 0)
        return SmtpAddressFault::Invisible;
    qsizetype at = -1;
    if (address.front() == u'"') {
        qsizetype i = 1;
        // Scans to the closing quote; a backslash takes the next character, which must be
        // printable ASCII, so an escaped quote does not end the string.
        for (; i < address.size() && address[i] != u'"'; ++i) {
            if (address[i] == u'\\') {
                ++i;
                if (i >= address.size() || address[i].unicode() < 32 || address[i].unicode() > 126)
                    return SmtpAddressFault::QuotedString;
            } else if (!Qtext(address[i])) {
                return SmtpAddressFault::QuotedString;
            }
        }
        // No closing quote was found.
        if (i >= address.size())
            return SmtpAddressFault::QuotedString;
        // The quote ends the address, so no "@" follows it.
        if (i + 1 >= address.size())
            return SmtpAddressFault::NoAt;
        if (address[i + 1] != u'@')
            return SmtpAddressFault::QuotedString;
        at = i + 1;
    } else {
        // The first "@" ends the local part because atoms cannot hold one; a second "@" lands in
        // the domain and fails there.
        at = address.indexOf(u'@');  // no atom holds one
        if (at < 0)
            return SmtpAddressFault::NoAt;
        if (at == 0)
            return SmtpAddressFault::EmptyLocal;
        for (const QStringView atom : QStringView(address).left(at).split(u'.')) {
            if (atom.isEmpty())
                return SmtpAddressFault::LocalPart;
            for (const QChar c : atom)
                if (!Atext(c))
                    return SmtpAddressFault::LocalPart;
        }
    }
    const QString domain = address.mid(at + 1);
    if (const SmtpAddressFault fault = DomainFault(domain); fault != SmtpAddressFault::None)
        return fault;
    // RFC 5321's limits in octets, the domain in the longer of the forms it goes in.
    const qsizetype local = address.left(at).normalized(QString::NormalizationForm_C).toUtf8().size();
    if (local > 64)
        return SmtpAddressFault::LocalTooLong;
    // The address counts the local part, the "@" and the longer of the domain's UTF-8 and ASCII
    // forms: 64 + 1 + 190 = 255 is over 254.
    if (local + 1 + std::max(mime::UnicodeDomain(domain).toUtf8().size(), mime::AsciiDomain(domain).size()) > 254)
        return SmtpAddressFault::TooLong;
    return SmtpAddressFault::None;
}

QString SmtpAddressError(const QString& address)
{
    const char* why = nullptr;
    switch (SmtpAddressCheck(address)) {
    case SmtpAddressFault::None: return QString();
    case SmtpAddressFault::NoAt: why = "no @ and domain"; break;
    case SmtpAddressFault::EmptyLocal: why = "nothing before the @"; break;
    case SmtpAddressFault::LocalPart: why = "local part"; break;
    case SmtpAddressFault::QuotedString: why = "quoted string"; break;
    case SmtpAddressFault::EmptyDomain: why = "nothing after the @"; break;
    case SmtpAddressFault::Domain: why = "domain"; break;
    case SmtpAddressFault::AddressLiteral: why = "address literal"; break;
    case SmtpAddressFault::Invisible: why = "a character that cannot be seen"; break;
    case SmtpAddressFault::LocalTooLong: why = "local part over 64 octets"; break;
    case SmtpAddressFault::TooLong: why = "over 254 octets"; break;
    }
    // Control characters are shown as "?", so the message stays on one line whatever the address
    // holds.
    QString shown = address;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return QStringLiteral("Invalid address (%1): %2").arg(QLatin1String(why), shown);
}

namespace {

// Decides whether an address needs SMTPUTF8.
bool IsAscii(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

}  // namespace

// Shared through a shared_ptr by LookUp's wait and the resolver thread; the mutex guards ended,
// addresses and error, and done wakes the waiter.
struct TSMTPSend::Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    QList<QHostAddress> addresses;
    QString error;
};

TSMTPSend::TSMTPSend() = default;

// The socket goes first; a resolver still running is detached, and its own copy of the shared
// Lookup keeps that state alive.
TSMTPSend::~TSMTPSend()
{
    CloseSocket();
    EndLookup();
}

// Joins a resolver that has ended and detaches one still running, so the caller never blocks on
// the system's resolver; either way this object drops its Lookup.
void TSMTPSend::EndLookup()
{
    if (!lookupThread_.joinable())
        return;
    bool ended = false;
    {
        const std::lock_guard<std::mutex> lock(lookup_->mutex);
        ended = lookup_->ended;
    }
    if (ended)
        lookupThread_.join();
    else
        lookupThread_.detach();
    lookup_.reset();
}

// A result code of 0 marks a failure on this side rather than a server reply; returning false lets
// callers write "return Fail(...)".
bool TSMTPSend::Fail(const QString& reason, SmtpFailure failure)
{
    resultCode_ = 0;
    failure_ = failure;
    resultString_ = reason;
    fullResult_ = QStringList{reason};
    return false;
}

// Besides failing, closes the socket and keeps the reason, so every later call reports it through
// NotConnected.
bool TSMTPSend::End(const QString& reason, SmtpFailure failure)
{
    CloseSocket();
    ended_ = reason;
    endedFailure_ = failure;
    return Fail(reason, failure);
}

bool TSMTPSend::NotConnected()
{
    return ended_.isEmpty() ? Fail(QStringLiteral("Not connected")) : Fail(ended_, endedFailure_);
}

// A positive Timeout replaces each step's own bound.
int TSMTPSend::Wait(int ownMs) const { return Timeout > 0 ? Timeout : ownMs; }

bool TSMTPSend::TLSActive() const { return socket_ && socket_->isEncrypted(); }

// Handshake errors such as a failed certificate check come first; without them the socket's last
// error is given.
QString TSMTPSend::TlsReason() const
{
    QStringList reasons;
    if (socket_) {
        for (const QSslError& e : socket_->sslHandshakeErrors())
            reasons << e.errorString();
        if (reasons.isEmpty())
            reasons << socket_->errorString();
    }
    return reasons.join(QLatin1String("; "));
}

// abort drops unwritten bytes and does not wait for a graceful close.
void TSMTPSend::CloseSocket()
{
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
}

// Bytes handed to the system and not yet acknowledged by the peer; -1 when unknown.
qint64 TSMTPSend::Unacknowledged() const
{
    // Linux's SIOCOUTQ gives the bytes in the send queue that the peer has not acknowledged; no
    // socket, no descriptor or a failing ioctl gives -1.
    int n = 0;
    if (!socket_ || socket_->socketDescriptor() < 0 || ::ioctl(static_cast<int>(socket_->socketDescriptor()), SIOCOUTQ, &n) != 0)
        return -1;
    return n;
}

// The server ended the connection (its end or a reset is all that waits on the socket).
bool TSMTPSend::PeerClosed() const
{
    // Peeks one byte without waiting: 0 is the peer's orderly end; an error other than would-block
    // or interrupt is a reset; a waiting byte means not closed.
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return true;
    char c;
    const ssize_t n = ::recv(static_cast<int>(socket_->socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Whether bytes moved since the last call: written by us, taken by the peer, or received.
bool TSMTPSend::Progressed()
{
    // Any change in our unwritten bytes, the system's unacknowledged bytes or the bytes received
    // counts as progress; callers make one call first to set the baseline.
    const qint64 toWrite = socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
    const qint64 unacked = Unacknowledged();
    const qint64 available = socket_->bytesAvailable();
    const bool moved = toWrite != lastToWrite_ || unacked != lastUnacked_ || available != lastAvailable_;
    lastToWrite_ = toWrite;
    lastUnacked_ = unacked;
    lastAvailable_ = available;
    return moved;
}

namespace {

// Longest single wait on the socket: short enough for the wait hook to keep a window painted.
qint64 Fatia() { return HasWaitHook() ? 40 : 100; }

}  // namespace

bool TSMTPSend::WriteAll(const QByteArray& data, int silenceMs)
{
    // A stop refuses new writes at once.
    if (ExchangesStopped())
        return Fail(QStringLiteral("Not sent: the program is ending"), SmtpFailure::Stopping);
    if (!socket_)
        return NotConnected();
    // An established connection that is gone was ended by the server (or the network).
    const auto lost = [this] {
        return Fail(socket_->error() == QAbstractSocket::RemoteHostClosedError
                        ? QStringLiteral("Connection closed by the server")
                        : QStringLiteral("Connection closed by the server (%1)").arg(socket_->errorString()),
                    SmtpFailure::Closed);
    };
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return lost();
    // QSslSocket buffers the whole write; a short count means the socket refused it.
    if (socket_->write(data) != data.size())
        return Fail(socket_->errorString());
    // The longest silence: the clock restarts whenever bytes move.
    Progressed();
    QDeadlineTimer silence(silenceMs);
    // Waits until Qt's plaintext buffer is empty, in slices of 1 ms up to Fatia (40 ms with a wait
    // hook, 100 without).
    while (socket_->bytesToWrite() > 0) {
        CallWaitHook();
        socket_->waitForBytesWritten(static_cast<int>(qBound<qint64>(qint64(1), silence.remainingTime(), Fatia())));
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return lost();
        // The silence clock restarts whenever bytes move, so a large upload on a slow line fails
        // only after silenceMs with nothing moving, e.g. three full minutes for a DATA block.
        if (Progressed())
            silence.setRemainingTime(silenceMs);
        else if (silence.hasExpired() && socket_->bytesToWrite() > 0)
            return Fail(QStringLiteral("Time-out while sending"), SmtpFailure::TimedOut);
    }
    // Checked again after the loop, since a connection can drop as the last bytes leave.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return lost();
    return true;
}

// Reads one reply, single or multi-line ("250-" lines continue, "250 " ends it), every line going
// into fullResult_; awaited marks the reply to the final "." of a message.
bool TSMTPSend::ReadReply(int waitMs, bool awaited)
{
    resultCode_ = 0;
    failure_ = SmtpFailure::None;
    fullResult_.clear();
    if (!socket_)
        return NotConnected();
    // The reply as a whole must come within waitMs. Before its first byte the clock restarts
    // while the peer still takes bytes we sent (a message upload draining at the line's pace);
    // the reply's own bytes never restart it, so a reply that never ends cannot hold the session.
    Progressed();
    QDeadlineTimer deadline(waitMs);
    qint64 received = 0;  // bytes of this reply already taken from the socket
    while (true) {
        // Under a stop, an ordinary wait ends at once; an awaited one keeps waiting until
        // ExchangeGraceOver.
        while (!socket_->canReadLine()) {
            // Ending: what has arrived is read first; a message's end is awaited for the grace.
            if (ExchangesStopped() && (!awaited || ExchangeGraceOver()))
                return End(awaited ? QStringLiteral("The program is ending: no reply within its grace")
                                   : QStringLiteral("The program is ending"),
                           SmtpFailure::Stopping);
            // The cap counts this reply's bytes across its lines plus what is buffered, matching
            // the socket's read buffer size set by Login.
            if (received + socket_->bytesAvailable() >= kMaxReplyBytes)
                return End(QStringLiteral("Reply too long: over %1 bytes without its end").arg(kMaxReplyBytes),
                           SmtpFailure::Other);
            // replyStarted_ tells Login whether part of the greeting came before the close.
            if (socket_->state() != QAbstractSocket::ConnectedState && socket_->bytesAvailable() == 0) {
                replyStarted_ = received > 0;
                return Fail(QStringLiteral("Connection closed by the server"), SmtpFailure::Closed);
            }
            // The message tells a reply never begun from one begun but not finished.
            if (deadline.hasExpired()) {
                const bool started = received + socket_->bytesAvailable() > 0;
                replyStarted_ = started;
                return End(started ? QStringLiteral("Time-out: the server's reply did not end within %1 ms").arg(waitMs)
                                   : QStringLiteral("Time-out: no reply from the server within %1 ms").arg(waitMs),
                           SmtpFailure::TimedOut);
            }
            CallWaitHook();
            if (!socket_->waitForReadyRead(static_cast<int>(qBound<qint64>(qint64(1), deadline.remainingTime(), Fatia())))) {
                // A slice that ends with no new data is normal: only a closed connection or an
                // error other than time-out or unknown ends the read.
                if (socket_->canReadLine())
                    break;
                if (socket_->error() == QAbstractSocket::RemoteHostClosedError ||
                    socket_->state() != QAbstractSocket::ConnectedState) {
                    replyStarted_ = received + socket_->bytesAvailable() > 0;
                    return Fail(QStringLiteral("Connection closed by the server"), SmtpFailure::Closed);
                }
                if (socket_->error() != QAbstractSocket::SocketTimeoutError &&
                    socket_->error() != QAbstractSocket::UnknownSocketError)
                    return Fail(socket_->errorString());
            }
            // The deadline restarts only before the reply's first byte and only while our own
            // bytes still move, e.g. a message upload still draining after its final ".".
            if (Progressed() && received == 0 && socket_->bytesAvailable() == 0)
                deadline.setRemainingTime(waitMs);
        }
        // readLine is bounded too, so one line cannot exceed the cap.
        QByteArray line = socket_->readLine(kMaxReplyBytes);
        received += line.size();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        fullResult_ << text;
        bool ok = false;
        // The first three characters are the code: "250 OK" ends the reply, "250-SIZE" continues,
        // and "25" or "2x0" is malformed.
        const int code = line.left(3).toInt(&ok);
        if (line.size() < 3 || !ok)
            return Fail(QStringLiteral("Malformed reply: ") + text);
        if (line.size() > 3 && line[3] == '-')
            continue;
        resultCode_ = code;
        resultString_ = text;
        return true;
    }
}

// Commands are not pipelined, so the server should be silent before each command is sent; any
// waiting byte ends the session. True when nothing waits or there is no socket.
bool TSMTPSend::InStep(const QString& moment)
{
    if (!socket_)
        return true;
    // what the system holds for us is taken into the socket's buffer without waiting
    if (socket_->bytesAvailable() == 0 && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->waitForReadyRead(0);
    if (socket_->bytesAvailable() == 0)
        return true;
    // Shows the start of the unexpected data up to its first line feed and kShownBytes,
    // non-printable characters as "?".
    QByteArray early = socket_->peek(kShownBytes);
    early.truncate(early.indexOf('\n') < 0 ? early.size() : early.indexOf('\n'));
    QString shown = QString::fromUtf8(early).simplified();
    for (QChar& c : shown)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return End(QStringLiteral("Protocol error: the server sent \"%1\" before %2 (commands are not "
                              "pipelined); the session is ended")
                   .arg(shown, moment),
               SmtpFailure::Other);
}

bool TSMTPSend::Command(const QByteArray& line, int waitMs)
{
    // A line break inside the line would make one call send two commands.
    if (line.contains('\r') || line.contains('\n'))
        return Fail(QStringLiteral("Line break not allowed in an SMTP command"));
    if (ExchangesStopped())
        return Fail(QStringLiteral("Not sent: the program is ending"), SmtpFailure::Stopping);
    // waitMs 0 takes the command wait.
    const int wait = waitMs > 0 ? waitMs : Wait(kCommandMs);
    // Short-circuit order: silence check, then write, then reply; the first false leaves its
    // failure in place.
    return InStep(QStringLiteral("the next command")) && WriteAll(line + "\r\n", wait) && ReadReply(wait);
}

bool TSMTPSend::Ehlo()
{
    const QByteArray name = (SystemName.isEmpty() ? QStringLiteral("localhost") : SystemName).toUtf8();
    caps_.clear();
    // The capabilities are the reply's lines after the first, stripped of the four-character
    // prefix: "250-SIZE 35882577" becomes "SIZE 35882577".
    if (Command("EHLO " + name) && resultCode_ == 250) {
        caps_ = fullResult_.mid(1);
        for (QString& c : caps_)
            c = c.mid(4);
        return true;
    }
    // Code 0 is a failure on this side (no reply at all), so HELO is tried only after a server
    // refusal.
    if (resultCode_ == 0)
        return false;
    return Command("HELO " + name) && resultCode_ == 250;
}

bool TSMTPSend::StartTls()
{
    if (!Command("STARTTLS"))
        return false;
    if (resultCode_ != 220)
        return false;
    // The server sends nothing between its 220 and the handshake: bytes already here (in the
    // socket's buffer, the plain socket's beneath it, or still with the system) were put into the
    // stream by someone else and would later be read as replies that came over TLS.
    int pending = 0;
    // FIONREAD counts what the system holds beneath the socket's own buffers.
    if (socket_->bytesAvailable() > 0 ||
        (::ioctl(static_cast<int>(socket_->socketDescriptor()), FIONREAD, &pending) == 0 && pending > 0)) {
        CloseSocket();
        return Fail(QStringLiteral("Data received after the server's reply to STARTTLS, before encryption "
                                   "(possible injection of forged replies): the session is ended"));
    }
    // The handshake runs on the same socket; a failure leaves it open and reports the TLS reason.
    socket_->startClientEncryption();
    if (!socket_->waitForEncrypted(Wait(kConnectMs)))
        return Fail(TlsReason());
    // EHLO is sent again, as Ehlo clears the capabilities learned in clear before reading them
    // anew.
    return Ehlo();
}

bool TSMTPSend::Auth()
{
    // mid(5) drops "AUTH " or "AUTH=", so both "AUTH PLAIN LOGIN" and "AUTH=PLAIN LOGIN" give the
    // list.
    const QString auth = FindCap(QStringLiteral("AUTH"));
    const QStringList mechs = auth.mid(5).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // PLAIN is preferred: one base64 token of NUL, user name, NUL, password, with no authorisation
    // identity.
    if (mechs.contains(QLatin1String("PLAIN"))) {
        const QByteArray token = (QByteArray(1, '\0') + UserName.toUtf8() + QByteArray(1, '\0') + Password.toUtf8())
                                     .toBase64();
        return Command("AUTH PLAIN " + token) && resultCode_ == 235;
    }
    if (mechs.contains(QLatin1String("LOGIN"))) {
        // LOGIN answers two 334 challenges with the base64 user name, then the password; the
        // challenge texts are not read.
        if (!Command("AUTH LOGIN") || resultCode_ != 334)
            return false;
        if (!Command(UserName.toUtf8().toBase64()) || resultCode_ != 334)
            return false;
        return Command(Password.toUtf8().toBase64()) && resultCode_ == 235;
    }
    return Fail(QStringLiteral("The server offers no AUTH PLAIN or LOGIN"));
}

bool TSMTPSend::LookUp(const QString& host, int waitMs, QList<QHostAddress>& addresses)
{
    // an address as such needs no lookup (brackets around an IPv6 one go)
    QString literal = host;
    // "[::1]" becomes "::1"; a bracketed name that is not an address is looked up with its
    // brackets.
    if (literal.startsWith(u'[') && literal.endsWith(u']'))
        literal = literal.mid(1, literal.size() - 2);
    // An address needs no lookup and gives a single address.
    if (QHostAddress address; address.setAddress(literal)) {
        addresses = {address};
        return true;
    }
    // The system's resolver cannot be interrupted: it runs on a thread of its own, joined once it
    // has ended, and left behind only when the wait runs out (it ends when the resolver gives up).
    EndLookup();
    // Any earlier lookup was dropped just above; a Resolve hook, when set, replaces the blocking
    // QHostInfo::fromName.
    const auto lookup = std::make_shared<Lookup>();
    std::function<QList<QHostAddress>(const QString&, QString&)> resolve = Resolve;
    if (!resolve)
        resolve = [](const QString& name, QString& error) {
            const QHostInfo info = QHostInfo::fromName(name);
            if (info.error() != QHostInfo::NoError)
                error = info.errorString();
            return info.addresses();
        };
    try {
        // The thread holds its own copy of the shared Lookup, so a detached thread never writes to
        // freed memory.
        lookupThread_ = std::thread([lookup, resolve, host] {
            QString error;
            QList<QHostAddress> found = resolve(host, error);
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->error = error;
            lookup->ended = true;
            lookup->done.notify_all();
        });
        lookup_ = lookup;
    } catch (const std::system_error& e) {
        return Fail(
            QStringLiteral("The name %1 could not be looked up: %2").arg(host, QString::fromLocal8Bit(e.what())));
    }
    QDeadlineTimer deadline(waitMs);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->ended) {
        // A stop or the deadline returns with the thread still running; the next EndLookup or the
        // destructor detaches it.
        if (ExchangesStopped())
            return Fail(QStringLiteral("Not connected: the program is ending"), SmtpFailure::Stopping);
        if (deadline.hasExpired())
            return Fail(QStringLiteral("Time-out: the name %1 was not resolved within %2 ms").arg(host).arg(waitMs),
                        SmtpFailure::TimedOut);
        // The lock is released around the wait hook so the thread can store its result; wait_for
        // wakes on done or after one slice.
        lock.unlock();
        CallWaitHook();
        lock.lock();
        lookup->done.wait_for(lock, std::chrono::milliseconds(qBound<qint64>(1, deadline.remainingTime(), Fatia())));
    }
    lock.unlock();
    EndLookup();
    // An empty list fails even when the resolver gave no error.
    if (lookup->addresses.isEmpty())
        return Fail(lookup->error.isEmpty() ? QStringLiteral("Host not found: ") + host : lookup->error);
    addresses = lookup->addresses;
    return true;
}

bool TSMTPSend::Login()
{
    if (ExchangesStopped())
        return Fail(QStringLiteral("Not connected: the program is ending"), SmtpFailure::Stopping);
    // Each login starts from a clean session: no socket, no ended reason, no capabilities.
    CloseSocket();
    ended_.clear();
    endedFailure_ = SmtpFailure::Other;
    caps_.clear();
    NoGreeting = false;
    bool portOk = false;
    // The port must be a whole number from 1 to 65535 after trimming.
    const uint port = TargetPort.trimmed().toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return Fail(QStringLiteral("Invalid port: ") + TargetPort);
    if (TargetHost.trimmed().isEmpty() || HasLineBreak(TargetHost))
        return Fail(QStringLiteral("Invalid host"));
    const QString host = TargetHost.trimmed();

    QString rootsError;
    // The TLS configuration is built before connecting, and unreadable extra roots stop the login.
    const QSslConfiguration tls = TlsConfiguration(ExtraRoots, rootsError);
    if (!rootsError.isEmpty())
        return Fail(rootsError);
    socket_ = std::make_unique<QSslSocket>();
    // what the socket holds unread never grows past the longest reply taken
    socket_->setReadBufferSize(kMaxReplyBytes);
    socket_->setSslConfiguration(tls);
    // The certificate is checked against the host as given, also when that is an address literal.
    socket_->setPeerVerifyName(host);
    const int connectTimeout = ConnectionTimeout > 0 ? ConnectionTimeout : Wait(kConnectMs);
    // Set before the lookup, so it stays true even when the name cannot be resolved.
    ConnectionTried = true;
    QList<QHostAddress> addresses;
    if (!LookUp(host, connectTimeout, addresses))
        return false;
    // each address of the name in turn (a name may give IPv6 and IPv4 addresses)
    QString connectError;
    SmtpFailure connectFailure = SmtpFailure::Other;
    // The first address that connects wins; when all fail, the last address's error and kind are
    // reported.
    for (const QHostAddress& address : addresses) {
        socket_->connectToHost(address, static_cast<quint16>(port));
        if (socket_->waitForConnected(connectTimeout))
            break;
        connectError = socket_->errorString();
        connectFailure =
            socket_->error() == QAbstractSocket::SocketTimeoutError ? SmtpFailure::TimedOut : SmtpFailure::Other;
        socket_->abort();
    }
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return Fail(connectError, connectFailure);
    // With FullSSL the handshake comes before the greeting, which is then read encrypted.
    if (FullSSL) {
        socket_->startClientEncryption();
        if (!socket_->waitForEncrypted(connectTimeout))
            return Fail(TlsReason());
    }
    if (!ReadReply(Wait(kCommandMs))) {
        // NoGreeting is set only when no byte of the greeting came and the connection timed out or
        // was closed.
        NoGreeting = !replyStarted_ && (failure_ == SmtpFailure::TimedOut || failure_ == SmtpFailure::Closed);
        return false;
    }
    if (resultCode_ != 220)
        return false;
    if (!Ehlo())
        return false;
    // STARTTLS is used whenever offered on a plain connection, and its failure ends the login.
    if (!TLSActive() && !FindCap(QStringLiteral("STARTTLS")).isEmpty()) {
        if (!StartTls())
            return false;
    }
    // Without a user name there is no AUTH; otherwise the password goes only over TLS or to a peer
    // the IsLoopback hook, when set, accepts.
    if (UserName.isEmpty())
        return true;
    // the password never crosses the network in clear
    if (!TLSActive() && !(IsLoopback && IsLoopback(socket_->peerAddress())))
        return Fail(QStringLiteral("The server offers no encryption (no STARTTLS, implicit TLS off): "
                                   "the password is not sent over an unencrypted connection"));
    return Auth();
}

bool TSMTPSend::Logout()
{
    // The socket closes whether or not QUIT got its 221.
    const bool ok = Command("QUIT") && resultCode_ == 221;
    CloseSocket();
    return ok;
}

bool TSMTPSend::MailFrom(const QString& address, qint64 size)
{
    const QString error = SmtpAddressError(address);
    if (!error.isEmpty())
        return Fail(error);
    // SMTPUTF8 is used when forced or the address is not ASCII, and only if the server offers it;
    // the SIZE parameter is added only for a positive size that the server's SIZE capability
    // admits.
    const bool utf8 = SMTPUTF8 || !IsAscii(address);
    if (utf8 && FindCap(QStringLiteral("SMTPUTF8")).isEmpty())
        return Fail(QStringLiteral("The server does not support SMTPUTF8, needed for an address that is not ASCII"));
    // in the form the check took: the domain as IDNA2008 maps it, the local part in NFC
    QByteArray cmd = "MAIL FROM:<" + (utf8 ? mime::Utf8Address(address) : address).toUtf8() + '>';
    if (size > 0 && !FindCap(QStringLiteral("SIZE")).isEmpty())
        cmd += " SIZE=" + QByteArray::number(size);
    if (utf8)
        cmd += " SMTPUTF8";
    // Cleared first and set only on a 250, so MailTo sees SMTPUTF8 only when this MAIL FROM
    // declared it.
    utf8Transaction_ = false;
    if (!Command(cmd) || resultCode_ != 250)
        return false;
    utf8Transaction_ = utf8;
    return true;
}

bool TSMTPSend::MailTo(const QString& address)
{
    const QString error = SmtpAddressError(address);
    if (!error.isEmpty())
        return Fail(error);
    if (!utf8Transaction_ && !IsAscii(address))
        return Fail(QStringLiteral("An address that is not ASCII needs SMTPUTF8, not declared on MAIL FROM: ") +
                    address);
    QByteArray cmd = "RCPT TO:<" + (utf8Transaction_ ? mime::Utf8Address(address) : address).toUtf8() + '>';
    // NOTIFY carries DSNNotify as given, in Latin-1.
    if (!DSNNotify.isEmpty())
        cmd += " NOTIFY=" + DSNNotify.toLatin1();
    // 251 means the server takes the recipient and forwards it.
    return Command(cmd) && (resultCode_ == 250 || resultCode_ == 251);
}

bool TSMTPSend::MailData(const QByteArray& message)
{
    // A whole message is a writer that calls its sink once.
    return MailData([&](const std::function<bool(const QByteArray&)>& sink) { return sink(message); });
}

namespace {

// Process-wide and atomic, shared by every TSMTPSend; true while a message's final "." has been
// sent and no answer has come.
std::atomic<bool> g_endUnanswered{false};

}  // namespace

bool TSMTPSend::EndOfMessageUnanswered() { return g_endUnanswered; }

bool TSMTPSend::MailData(const TMessageWriter& message)
{
    // Both flags start false, so a failure before the final "." never counts as possibly
    // delivered.
    mayBeDelivered_ = false;
    g_endUnanswered = false;
    if (!Command("DATA", Wait(kDataInitiationMs)) || resultCode_ != 354)
        return false;
    if (!InStep(QStringLiteral("the message was sent")))
        return false;
    DotStuffer stuffer;
    QByteArray buffer;
    // Pieces gather in the buffer and go out in blocks of about kUploadChunk (256 KiB), each with
    // its own silence bound.
    buffer.reserve(kUploadChunk + 4096);
    bool written = true;
    // After one failed write, written stays false and later flushes skip WriteAll.
    const auto flush = [&] {
        written = written && WriteAll(buffer, Wait(kDataBlockMs));
        buffer.clear();
        return written;
    };
    const bool whole = message([&](const QByteArray& piece) {
        stuffer.Add(piece, buffer);
        // Returning false tells the writer to stop feeding pieces.
        return buffer.size() < kUploadChunk || flush();
    });
    buffer += stuffer.End();
    // A writer that stopped, or a failed write, ends here without the final ".", so the server
    // cannot take a partial message.
    if (!whole || !written || !flush())
        return false;
    // Once the final "." leaves, the server may take the message whatever happens after: its reply
    // is awaited as an answer (through a stop, for the grace).
    if (!InStep(QStringLiteral("the end of the message was sent")))
        return false;
    // A server that has closed the connection by now never gets the end of the message.
    if (PeerClosed())
        return Fail(QStringLiteral("Connection closed by the server before the end of the message"),
                    SmtpFailure::Closed);
    // PeerClosed is checked just before: a closed peer fails without the ".", and mayBeDelivered_
    // stays false. AwaitedAnswer brackets the wait for the answer to the ".".
    AwaitedAnswer aguardada;
    aguardada.Begin();
    // Raised before the "." leaves and lowered when the write fails.
    g_endUnanswered = true;
    if (!WriteAll(".\r\n", Wait(kDataBlockMs))) {
        g_endUnanswered = false;
        return false;
    }
    const bool replied = ReadReply(Wait(kDataTerminationMs), true);
    // No reply after the "." left (code 0) means the server may have taken the message; a server's
    // refusal keeps it false.
    mayBeDelivered_ = !replied && resultCode_ == 0;
    g_endUnanswered = mayBeDelivered_;
    aguardada.End();
    if (!replied || resultCode_ < 200 || resultCode_ >= 300)
        return false;
    // A positive answer is the verdict: the message was taken, whatever the server sent after it
    // ("421" as it closes). That ends the session, and the next command names it; the reply stays.
    const int code = resultCode_;
    const QString reply = resultString_;
    const QStringList lines = fullResult_;
    if (!InStep(QStringLiteral("the next command"))) {
        resultCode_ = code;
        resultString_ = reply;
        fullResult_ = lines;
        failure_ = SmtpFailure::None;
    }
    return true;
}

bool TSMTPSend::Reset()
{
    // The flag is cleared before RSET goes out, so a failed RSET also leaves no SMTPUTF8
    // transaction.
    utf8Transaction_ = false;
    return Command("RSET") && resultCode_ == 250;
}

QString TSMTPSend::FindCap(const QString& name) const
{
    for (const QString& c : caps_) {
        if (c.compare(name, Qt::CaseInsensitive) == 0)
            return c;
        // A capability matches by its whole name or its name followed by a blank or "=": "SIZE"
        // finds "SIZE 1000" but not "SIZEX"; the whole line comes back.
        if (c.size() > name.size() && c.startsWith(name, Qt::CaseInsensitive) &&
            (c[name.size()] == QLatin1Char(' ') || c[name.size()] == QLatin1Char('=')))
            return c;
    }
    return QString();
}

}  // namespace fiscal
