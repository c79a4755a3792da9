#include "platform/smtp/smtp_send.h"

#include "platform/core/exchange_stop.h"
#include "platform/core/wait_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include "tests/platform/smtp/starttls_injector.h"
#include "tests/support/smtp_capture.h"

namespace fiscal {
namespace {

using test::ScopedCaFile;
using test::SmtpCapture;
using test::SmtpPki;

#define START_CAPTURE(var, ...)                 \
    SmtpCapture var{__VA_ARGS__};               \
    ASSERT_TRUE(var.Error().isEmpty()) << var.Error().toStdString()

void Configure(TSMTPSend& smtp, const SmtpCapture& cap, bool login = true)
{
    smtp.TargetHost = QStringLiteral("localhost");
    smtp.TargetPort = cap.PortText();
    if (login) {
        smtp.UserName = SmtpCapture::User();
        smtp.Password = SmtpCapture::Password();
    }
    smtp.Timeout = 10000;
}

bool AnyEventStartsWith(const QStringList& events, const QString& prefix)
{
    for (const QString& e : events)
        if (e.startsWith(prefix))
            return true;
    return false;
}

// A message handed out in pieces arrives as the same message handed whole, wherever the pieces
// cut it (between the CR and LF of a line end, before a dot at a line start), and in pieces past
// the client's upload chunk.
TEST(SmtpSend, AMessageInPiecesArrivesAsWhole)
{
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    const QByteArray body = "Subject: t\r\n\r\n.leading dot\r\n.\r\nbare lf\nbare cr\rend";
    QByteArray grande = "Subject: g\r\n\r\n";
    for (int i = 0; i < 20000; ++i)
        grande += (i % 7 == 0 ? "." : "") + QByteArray::number(i).repeated(9) + "\r\n";
    const struct {
        const char* name;
        QByteArray message;
        QList<qsizetype> cuts;  // piece ends
    } rows[] = {
        {"CR LF cut", body, {11, 12, 13}},
        {"dot at a piece start", body, {14, 31, 33}},
        {"every byte a piece", body, {}},
        {"larger than an upload chunk", grande, {100000, 100001, 300000}},
    };
    TSMTPSend smtp;
    Configure(smtp, cap);
    ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QList<QByteArray> pieces;
        qsizetype from = 0;
        QList<qsizetype> cuts = r.cuts;
        if (cuts.isEmpty())
            for (qsizetype i = 1; i < r.message.size(); ++i)
                cuts << i;
        for (const qsizetype c : cuts) {
            pieces << r.message.mid(from, c - from);
            from = c;
        }
        pieces << r.message.mid(from);
        ASSERT_TRUE(smtp.MailFrom(QStringLiteral("from@example.test"), 0));
        ASSERT_TRUE(smtp.MailTo(QStringLiteral("a@example.test")));
        ASSERT_TRUE(smtp.MailData([&](const std::function<bool(const QByteArray&)>& sink) {
            for (const QByteArray& p : pieces)
                if (!sink(p))
                    return false;
            return true;
        })) << smtp.ResultString().toStdString();
        ASSERT_TRUE(smtp.MailFrom(QStringLiteral("from@example.test"), 0));
        ASSERT_TRUE(smtp.MailTo(QStringLiteral("a@example.test")));
        ASSERT_TRUE(smtp.MailData(r.message)) << smtp.ResultString().toStdString();
        n += 2;
        const auto mails = cap.Messages();
        ASSERT_EQ(mails.size(), n);
        EXPECT_EQ(mails[n - 2].raw, mails[n - 1].raw);
        EXPECT_TRUE(mails[n - 1].raw.startsWith(r.message.left(9)));
    }
    EXPECT_TRUE(smtp.Logout());
}

TEST(SmtpSend, StartTlsAuthAndDataArriveIntact)
{
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
    EXPECT_TRUE(smtp.TLSActive());
    // dot at a line start, a lone dot line, bare LF and bare CR
    const QByteArray body = "Subject: t\r\n\r\n.leading dot\r\n.\r\nbare lf\nbare cr\rend";
    ASSERT_TRUE(smtp.MailFrom(QStringLiteral("from@example.test"), body.size()));
    ASSERT_TRUE(smtp.MailTo(QStringLiteral("a@example.test")));
    ASSERT_TRUE(smtp.MailTo(QStringLiteral("b@example.test")));
    ASSERT_TRUE(smtp.MailData(body)) << smtp.ResultString().toStdString();
    EXPECT_TRUE(smtp.Logout());

    const auto mails = cap.Messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].mailFrom, QStringLiteral("from@example.test"));
    EXPECT_EQ(mails[0].rcptTos, (QStringList{"a@example.test", "b@example.test"}));
    EXPECT_TRUE(mails[0].tls);
    EXPECT_EQ(mails[0].user, SmtpCapture::User());
    EXPECT_TRUE(mails[0].mailOptions.contains(QStringLiteral("SIZE=%1").arg(body.size())));
    EXPECT_EQ(mails[0].raw, QByteArray("Subject: t\r\n\r\n.leading dot\r\n.\r\nbare lf\r\nbare cr\r\nend\r\n"));
    // AUTH went only over TLS
    const QStringList ev = cap.Events();
    const int tlsEhlo = static_cast<int>(ev.indexOf(QRegularExpression("^EHLO .* tls$")));
    const int auth = static_cast<int>(ev.indexOf(QRegularExpression("^AUTH .*")));
    ASSERT_GE(tlsEhlo, 0);
    EXPECT_GT(auth, tlsEhlo);
}

TEST(SmtpSend, AuthMechanisms)
{
    struct Row {
        const char* name;
        QStringList modes;
        QString event;
    } rows[] = {
        {"PLAIN when offered", {}, "AUTH PLAIN user@example.test ok"},
        {"LOGIN when PLAIN is not offered", {"login-only"}, "AUTH LOGIN user@example.test ok"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SmtpCapture cap(r.modes);
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        ScopedCaFile ca(SmtpPki().caCert);
        TSMTPSend smtp;
        Configure(smtp, cap);
        EXPECT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
        EXPECT_TRUE(cap.Events().contains(r.event)) << cap.Events().join(QLatin1Char('|')).toStdString();
    }
}

// A server that never answers: each command waits Timeout ms, not the default minute.
TEST(SmtpSend, TimeOutOfASilentServer)
{
    START_CAPTURE(cap, {QStringLiteral("silent")});
    TSMTPSend smtp;
    Configure(smtp, cap, false);
    smtp.TargetHost = QStringLiteral("127.0.0.1");  // no name to look up
    smtp.Timeout = 300;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(smtp.Login());
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_TRUE(smtp.ResultString().contains(QStringLiteral("Time-out"))) << smtp.ResultString().toStdString();
}

// Qt's warnings while the object lives.
class QtWarnings {
public:
    QtWarnings()
    {
        {
            const std::lock_guard<std::mutex> lock(Mutex());
            List().clear();
        }
        previous_ = qInstallMessageHandler(&QtWarnings::Record);
    }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    QStringList Taken() const
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        return List();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& List()
    {
        static QStringList l;
        return l;
    }
    static void Record(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        const std::lock_guard<std::mutex> lock(Mutex());
        List() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

// A name lookup that hangs (a name server that never answers) is bounded by the connection's
// time-out like the connection itself; an address given as such is not looked up. The resolver
// hangs until the test lets it go (two minutes at most), far past the bound, which stands far
// above the time-out; let go, it returns before its sender is gone. Qt has nothing to warn about.
TEST(SmtpSend, ANameLookupThatHangsIsBoundedByTheTimeOut)
{
    const QtWarnings avisos;
    struct Resolvedor {
        std::mutex mutex;
        std::condition_variable mudou;
        bool solto = false;
        bool devolveu = false;
        int perguntas = 0;
    };
    const auto r = std::make_shared<Resolvedor>();
    const auto resolvedor = [r](const QString&, QString&) {
        std::unique_lock<std::mutex> lock(r->mutex);
        ++r->perguntas;
        r->mudou.wait_for(lock, std::chrono::minutes(2), [&] { return r->solto; });
        r->devolveu = true;
        r->mudou.notify_all();
        return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
    };
    const auto perguntas = [r] {
        const std::lock_guard<std::mutex> lock(r->mutex);
        return r->perguntas;
    };
    // lets the resolver go and waits for it to return; whatever fails, before the test ends
    const auto soltar = [r] {
        std::unique_lock<std::mutex> lock(r->mutex);
        r->solto = true;
        r->mudou.notify_all();
        return r->perguntas == 0 || r->mudou.wait_for(lock, std::chrono::minutes(2), [&] { return r->devolveu; });
    };
    const auto sempreSoltar = qScopeGuard(soltar);
    START_CAPTURE(cap, {QStringLiteral("silent")});
    TSMTPSend smtp;
    Configure(smtp, cap, false);
    smtp.TargetHost = QStringLiteral("mail.example.test");
    smtp.Timeout = 300;
    smtp.Resolve = resolvedor;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(smtp.Login());
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_EQ(perguntas(), 1);
    EXPECT_EQ(smtp.Failure(), SmtpFailure::TimedOut);
    EXPECT_TRUE(smtp.ResultString().contains(QStringLiteral("mail.example.test"))) << smtp.ResultString().toStdString();
    EXPECT_TRUE(soltar());

    TSMTPSend literal;
    Configure(literal, cap, false);
    literal.TargetHost = QStringLiteral("127.0.0.1");
    literal.Timeout = 300;
    literal.Resolve = resolvedor;
    EXPECT_FALSE(literal.Login());
    EXPECT_EQ(perguntas(), 1);
    EXPECT_TRUE(literal.ResultString().contains(QStringLiteral("Time-out"))) << literal.ResultString().toStdString();
    EXPECT_TRUE(avisos.Taken().isEmpty()) << avisos.Taken().join(u'\n').toStdString();
}

// Peak resident memory of this process, in bytes.
qint64 PeakResident()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// A greeting that never ends, as continuation lines every 0.3 s or as one line without end at
// full speed: the login gives up within the time-out plus a small margin, with an error naming
// the limit that ended it, and what the client holds stays far below what the peer sent. The
// login runs on a thread so that a client that never returns fails the test instead of hanging
// it (stopping the peer then sets it free).
TEST(SmtpSend, AReplyThatNeverEndsEndsTheSession)
{
    const struct {
        const char* mode;
        const char* error;
    } rows[] = {
        {"endless-continuation", "did not end within"},
        {"endless-line", "Reply too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        START_CAPTURE(cap, {QString::fromLatin1(row.mode)});
        const test::ScopedNoCaSettings semCas;  // no TLS is reached
        TSMTPSend smtp;
        Configure(smtp, cap, false);
        smtp.Timeout = 2000;
        const qint64 picoAntes = PeakResident();
        std::atomic<bool> fim{false};
        bool ok = true;
        qint64 ms = 0;
        std::thread login([&] {
            QElapsedTimer t;
            t.start();
            ok = smtp.Login();
            ms = t.elapsed();
            smtp.CloseSocket();
            fim = true;
        });
        QElapsedTimer espera;
        espera.start();
        while (!fim && espera.elapsed() < smtp.Timeout + 8000)
            QThread::msleep(20);
        const bool voltou = fim.load();
        if (!voltou)
            cap.Stop();
        login.join();
        ASSERT_TRUE(voltou) << "the login never returned";
        EXPECT_FALSE(ok);
        EXPECT_EQ(smtp.ResultCode(), 0);
        EXPECT_TRUE(smtp.ResultString().contains(QLatin1String(row.error))) << smtp.ResultString().toStdString();
        EXPECT_LT(ms, smtp.Timeout + 1500);
        EXPECT_LT(PeakResident() - picoAntes, 64 * 1024 * 1024) << "memory grew with the reply";
    }
}

TEST(SmtpSend, ImplicitTls)
{
    START_CAPTURE(cap, {QStringLiteral("implicit-tls")});
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    smtp.FullSSL = true;
    ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
    EXPECT_TRUE(smtp.TLSActive());
    EXPECT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
    EXPECT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
    EXPECT_TRUE(smtp.MailData("x"));
    EXPECT_EQ(cap.Messages().size(), 1);
}

// An untrusted certificate or a wrong name stops the login before any AUTH: the password is
// never sent, and the reason is the TLS one.
TEST(SmtpSend, UnverifiedServerGetsNoPassword)
{
    struct Row {
        const char* name;
        bool trustCa;
        bool otherName;
        bool implicit;
    } rows[] = {
        {"untrusted CA, STARTTLS", false, false, false},
        {"wrong host name, STARTTLS", true, true, false},
        {"untrusted CA, implicit TLS", false, false, true},
        {"wrong host name, implicit TLS", true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList modes;
        if (r.implicit)
            modes << QStringLiteral("implicit-tls");
        SmtpCapture cap(modes, r.otherName);
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        std::unique_ptr<ScopedCaFile> ca;
        if (r.trustCa)
            ca = std::make_unique<ScopedCaFile>(SmtpPki().caCert);
        TSMTPSend smtp;
        Configure(smtp, cap);
        smtp.FullSSL = r.implicit;
        EXPECT_FALSE(smtp.Login());
        EXPECT_EQ(smtp.ResultCode(), 0);
        EXPECT_FALSE(smtp.ResultString().isEmpty());
        EXPECT_FALSE(smtp.ResultString().contains(SmtpCapture::Password()));
        EXPECT_FALSE(AnyEventStartsWith(cap.Events(), QStringLiteral("AUTH")));
    }
}

TEST(SmtpSend, WithoutStartTlsNoAuthIsOffered)
{
    START_CAPTURE(cap, {QStringLiteral("no-starttls")});
    // with an account: the login fails, the password is not sent in clear
    TSMTPSend smtp;
    Configure(smtp, cap);
    EXPECT_FALSE(smtp.Login());
    EXPECT_FALSE(AnyEventStartsWith(cap.Events(), QStringLiteral("AUTH")));
    // without one: the mail goes through, unencrypted
    TSMTPSend anon;
    Configure(anon, cap, false);
    ASSERT_TRUE(anon.Login()) << anon.ResultString().toStdString();
    EXPECT_FALSE(anon.TLSActive());
    EXPECT_TRUE(anon.MailFrom(QStringLiteral("f@example.test"), 10));
    EXPECT_TRUE(anon.MailTo(QStringLiteral("t@example.test")));
    EXPECT_TRUE(anon.MailData("hello"));
    ASSERT_EQ(cap.Messages().size(), 1);
    EXPECT_FALSE(cap.Messages()[0].tls);
}

// The upload as a whole takes longer than the time-out while bytes keep moving: delivered. The
// time-out is for silence, not for the transfer.
TEST(SmtpSend, SlowReaderOutlastingTheTimeOutStillReceivesTheMessage)
{
    START_CAPTURE(cap, {QStringLiteral("slow-reader")}, false, 20);
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    smtp.Timeout = 1000;
    ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
    QByteArray body = "Subject: big\r\n\r\n";
    const QByteArray line(76, 'A');
    while (body.size() < 2 * 1024 * 1024)
        body += line + "\r\n";
    ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), body.size()));
    ASSERT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(smtp.MailData(body)) << smtp.ResultString().toStdString();
    EXPECT_GT(t.elapsed(), smtp.Timeout) << "the reader was not slow enough to show the fault";
    ASSERT_EQ(cap.Messages().size(), 1);
    EXPECT_EQ(cap.Messages()[0].raw.size(), body.size());
}

// A program with a window keeps it painted while the client waits for the server: every wait
// for a reply or for the upload to drain calls the wait hook.
std::atomic<int> g_esperas{0};
void ContarEspera() { ++g_esperas; }

TEST(SmtpSend, WaitsForTheServerCallTheWaitHook)
{
    START_CAPTURE(cap, {QStringLiteral("slow-reader")}, false, 20);
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    g_esperas = 0;
    const WaitHook anterior = SetWaitHook(&ContarEspera);
    const bool ok = smtp.Login();
    const int noLogin = g_esperas.load();
    QByteArray body = "Subject: big\r\n\r\n";
    while (body.size() < 512 * 1024)
        body += QByteArray(76, 'A') + "\r\n";
    const bool enviado = ok && smtp.MailFrom(QStringLiteral("f@example.test"), body.size()) &&
                         smtp.MailTo(QStringLiteral("t@example.test")) && smtp.MailData(body);
    SetWaitHook(anterior);
    ASSERT_TRUE(ok) << smtp.ResultString().toStdString();
    EXPECT_TRUE(enviado) << smtp.ResultString().toStdString();
    EXPECT_GT(noLogin, 0) << "waiting for the greeting called no hook";
    EXPECT_GT(g_esperas.load(), noLogin) << "the upload called no hook";
}

// A server without STARTTLS that offers AUTH: the password goes in clear only to a loopback
// address. A remote one gets no AUTH at all, and the reason says the server offers no encryption.
TEST(SmtpSend, CredentialsGoUnencryptedOnlyToLoopback)
{
    struct Row {
        const char* name;
        bool treatedAsLoopback;
        bool loginOk;
    } rows[] = {
        {"remote server", false, false},
        {"loopback server", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SmtpCapture cap({QStringLiteral("no-starttls-auth")});
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        TSMTPSend smtp;
        Configure(smtp, cap);
        QStringList seen;
        smtp.IsLoopback = [&](const QHostAddress& a) {
            seen << a.toString();
            return r.treatedAsLoopback;
        };
        EXPECT_EQ(smtp.Login(), r.loginOk) << smtp.ResultString().toStdString();
        EXPECT_FALSE(smtp.TLSActive());
        EXPECT_EQ(seen, QStringList{QStringLiteral("127.0.0.1")}) << "asked about the connected peer";
        EXPECT_EQ(AnyEventStartsWith(cap.Events(), QStringLiteral("AUTH")), r.loginOk);
        if (!r.loginOk) {
            EXPECT_EQ(smtp.ResultCode(), 0);
            EXPECT_TRUE(smtp.ResultString().contains(QStringLiteral("offers no encryption")))
                << smtp.ResultString().toStdString();
        }
    }
    // the default rule knows the loopback addresses
    TSMTPSend smtp;
    EXPECT_TRUE(smtp.IsLoopback(QHostAddress(QStringLiteral("127.0.0.1"))));
    EXPECT_TRUE(smtp.IsLoopback(QHostAddress(QStringLiteral("::1"))));
    EXPECT_FALSE(smtp.IsLoopback(QHostAddress(QStringLiteral("192.0.2.10"))));
}

// Addresses as RFC 5321 carries them: a dot-string or a quoted string, a domain of
// letter-digit-hyphen labels (beyond ASCII by its ASCII form) or an address literal.
TEST(SmtpSend, AddressSyntax)
{
    using F = SmtpAddressFault;
    const struct {
        QString address;
        F fault;
    } rows[] = {
        {QStringLiteral("a.b+c@x-y.example"), F::None},
        {QStringLiteral("\"a b\"@x.test"), F::None},
        {QStringLiteral("\"a\\\"b\"@x.test"), F::None},
        {QStringLiteral("\"a<b>@\"@x.test"), F::None},
        {QStringLiteral("a@escrit\u00f3rio.com.br"), F::None},
        {QStringLiteral("jo\u00e3o@x.test"), F::None},
        {QStringLiteral("a@[192.0.2.1]"), F::None},
        {QStringLiteral("a@[IPv6:2001:db8::1]"), F::None},
        {QString(), F::None},
        {QStringLiteral("a"), F::NoAt},
        {QStringLiteral("\"a\""), F::NoAt},
        {QStringLiteral("@x.test"), F::EmptyLocal},
        {QStringLiteral("a..b@x.test"), F::LocalPart},
        {QStringLiteral(".a@x.test"), F::LocalPart},
        {QStringLiteral("a(b)@x.test"), F::LocalPart},
        {QStringLiteral("\"a@x.test"), F::QuotedString},
        {QStringLiteral("\"a\"b@x.test"), F::QuotedString},
        {QStringLiteral("\"a\tb\"@x.test"), F::QuotedString},
        {QStringLiteral("a@"), F::EmptyDomain},
        {QStringLiteral("a@gmail_com.br"), F::Domain},
        {QStringLiteral("a@-x.com"), F::Domain},
        {QStringLiteral("a@x-.com"), F::Domain},
        {QStringLiteral("a@x..com"), F::Domain},
        {QStringLiteral("a@x.com."), F::Domain},
        {QStringLiteral("a@x.test'"), F::Domain},
        {QStringLiteral("a@") + QString(64, QLatin1Char('x')) + QStringLiteral(".test"), F::Domain},
        {QStringLiteral("a@[192.0.2.256]"), F::AddressLiteral},
        {QStringLiteral("a@[IPv6:2001:db8::g]"), F::AddressLiteral},
        {QStringLiteral("a@[x.test"), F::AddressLiteral},
        // What cannot be seen: what the domain's mapping drops, and format characters.
        {QStringLiteral("a@nou.test\u200B"), F::Invisible},
        {QStringLiteral("a@escri\u00ADt\u00f3rio.com.br"), F::Invisible},
        {QStringLiteral("a@nou\u2060.test"), F::Invisible},
        {QStringLiteral("a@nou.te\uFE0Fst"), F::Invisible},
        {QStringLiteral("a@nou\u200D.test"), F::Invisible},
        {QStringLiteral("\uFEFFa@nou.test"), F::Invisible},
        {QStringLiteral("a\u034F@nou.test"), F::Invisible},
        {QStringLiteral("\"a\u200Bb\"@nou.test"), F::Invisible},
        {QStringLiteral("a@nou.test") + QString::fromUcs4(U"\U000E0101"), F::Invisible},
        // Letters and symbols drawn blank: the Hangul fillers, a Khmer vowel, the Braille blank,
        // and spaces beyond ASCII inside quotes.
        {QStringLiteral("ana\u3164@x.test"), F::Invisible},
        {QStringLiteral("\u115Fana@x.test"), F::Invisible},
        {QStringLiteral("an\u1160a@x.test"), F::Invisible},
        {QStringLiteral("ana\uFFA0@x.test"), F::Invisible},
        {QStringLiteral("ana\u17B4@x.test"), F::Invisible},
        {QStringLiteral("ana\u2800@x.test"), F::Invisible},
        {QStringLiteral("\"a\u3000b\"@x.test"), F::Invisible},
        {QStringLiteral("\"a\u00A0b\"@x.test"), F::Invisible},
        // A domain by IDNA2008: a zero-width non-joiner between Persian letters is part of the
        // name; between Latin letters, or a joiner without a virama before it, it is not.
        {QStringLiteral("a@\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.test"), F::None},
        {QStringLiteral("a@a\u200Cb.test"), F::Invisible},
        {QStringLiteral("a\u200C@\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.test"), F::Invisible},
        {QStringLiteral("a@\u0915\u094D\u200D\u0937.test"), F::None},
        // RFC 5321's limits: 64 octets before the @, 254 in the address (its domain in either form).
        {QString(64, QLatin1Char('a')) + QStringLiteral("@x.test"), F::None},
        {QString(65, QLatin1Char('a')) + QStringLiteral("@x.test"), F::LocalTooLong},
        {QString(32, QChar(0xE3)) + QStringLiteral("a@x.test"), F::LocalTooLong},
        {QStringLiteral("\"") + QString(63, QLatin1Char('a')) + QStringLiteral("\"@x.test"), F::LocalTooLong},
        {QString(64, QLatin1Char('a')) + QLatin1Char('@') + QString(63, QLatin1Char('b')) + QLatin1Char('.') +
             QString(63, QLatin1Char('c')) + QLatin1Char('.') + QString(61, QLatin1Char('d')),
         F::None},
        {QString(64, QLatin1Char('a')) + QLatin1Char('@') + QString(63, QLatin1Char('b')) + QLatin1Char('.') +
             QString(63, QLatin1Char('c')) + QLatin1Char('.') + QString(62, QLatin1Char('d')),
         F::TooLong},
        {QString(64, QLatin1Char('a')) + QLatin1Char('@') + QString(63, QLatin1Char('b')) + QLatin1Char('.') +
             QString(63, QLatin1Char('c')) + QLatin1Char('.') + QString(53, QLatin1Char('d')) +
             QStringLiteral(".\u00e7\u00e3o"),
         F::TooLong},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address.toStdString());
        EXPECT_EQ(SmtpAddressCheck(r.address), r.fault);
        EXPECT_EQ(SmtpAddressError(r.address).isEmpty(), r.fault == F::None);
    }
    // Where the invisible character is, for the message that names it.
    EXPECT_EQ(SmtpInvisibleAt(QStringLiteral("a@nou.test\u200B")), 10);
    EXPECT_EQ(SmtpInvisibleAt(QStringLiteral("a@escri\u00ADt\u00f3rio.com.br")), 7);
    EXPECT_EQ(SmtpInvisibleAt(QStringLiteral("a@escrit\u00f3rio.com.br")), -1);
    EXPECT_EQ(SmtpInvisibleAt(QStringLiteral("ana\u3164@x.test")), 3);
    EXPECT_EQ(SmtpInvisibleAt(QStringLiteral("a@a\u200Cb.test")), 3);
    EXPECT_EQ(SmtpInvisibleAt(QStringLiteral("a@\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.test")), -1);
}

// What cannot be seen, by Unicode's properties: the default-ignorable code points and what is
// drawn blank; a visible letter or mark is not.
TEST(SmtpSend, InvisibleCodePoints)
{
    for (const char32_t cp : {U'\u00AD', U'\u034F', U'\u115F', U'\u1160', U'\u17B4', U'\u17B5', U'\u180E',
                              U'\u200B', U'\u200C', U'\u200D', U'\u2060', U'\u2800', U'\u3000', U'\u3164',
                              U'\uFE0F', U'\uFEFF', U'\uFFA0', U'\U000E0001', U'\U000E0101', U'\u00A0'})
        EXPECT_TRUE(SmtpInvisible(cp)) << std::hex << uint(cp);
    for (const char32_t cp : {U'a', U' ', U'\u00E3', U'\u0301', U'\u0645', U'\u3131', U'\u2801', U'\u0600',
                              U'\U0001F600'})
        EXPECT_FALSE(SmtpInvisible(cp)) << std::hex << uint(cp);
}

// A sender refused at RCPT (servers that judge the sender only then, as many do by default) is
// told from a recipient refused: by the enhanced status of the sender's address, or by the text.
TEST(SmtpSend, ARefusalOfTheSenderIsToldFromARefusalOfTheRecipient)
{
    const struct {
        const char* reply;
        bool sender;
    } rows[] = {
        {"554 5.7.1 <loja@x.test>: Sender address rejected: Access denied", true},
        {"450 4.1.8 <loja@x.test>: Sender address rejected: Domain not found", true},
        {"553 5.1.8 Bad sender's system address", true},
        {"550 5.1.7 Invalid sender mailbox syntax", true},
        {"550 sender address rejected", true},
        {"550 5.1.1 No such user", false},
        {"554 5.7.1 <ana@y.test>: Relay access denied", false},
        {"550 5.7.1 <ana@y.test>: Recipient address rejected: Access denied", false},
        {"451 4.3.0 Try again later", false},
        {"550 5.1.18 Something else", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SmtpRefusesTheSender(QString::fromLatin1(r.reply)), r.sender) << r.reply;
}

// An address that could add SMTP parameters or break the command line is refused before it is
// sent; a non-ASCII one only goes with SMTPUTF8.
TEST(SmtpSend, EnvelopeAddresses)
{
    START_CAPTURE(cap, {QStringLiteral("dsn")});
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap, false);
    ASSERT_TRUE(smtp.Login());
    ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
    const QString bad[] = {
        QStringLiteral("a@x> NOTIFY=NEVER"), QStringLiteral("<a@x>"), QStringLiteral("a b@x"),
        QStringLiteral("a@x\r"), QStringLiteral("a@x\tORCPT=rfc822;b@y"), QStringLiteral("a\x01@x"),
        QStringLiteral("a@x\x7f"),
    };
    for (const QString& a : bad) {
        SCOPED_TRACE(a.toStdString());
        EXPECT_EQ(SmtpAddressError(a).isEmpty(), false);
        EXPECT_FALSE(smtp.MailTo(a));
        EXPECT_EQ(smtp.ResultCode(), 0);
        EXPECT_TRUE(smtp.ResultString().startsWith(QStringLiteral("Invalid address"))) << smtp.ResultString().toStdString();
        EXPECT_FALSE(smtp.MailFrom(a, 0));
    }
    for (const QString& a : {QStringLiteral("t@example.test"), QString()})
        EXPECT_TRUE(SmtpAddressError(a).isEmpty()) << a.toStdString();
    EXPECT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
    EXPECT_TRUE(smtp.MailData("x"));
    ASSERT_EQ(cap.Messages().size(), 1);
    EXPECT_EQ(cap.Messages()[0].rcptTos, QStringList{QStringLiteral("t@example.test")});
    EXPECT_EQ(cap.Messages()[0].rcptNotify, QStringList{QString()});
    EXPECT_FALSE(AnyEventStartsWith(cap.Events(), QStringLiteral("RCPT a")));
    EXPECT_FALSE(cap.Events().join(QLatin1Char('\n')).contains(QStringLiteral("NOTIFY=NEVER")));
}

TEST(SmtpSend, NonAsciiAddressesNeedSmtpUtf8)
{
    struct Row {
        const char* name;
        QStringList modes;
        bool ok;
    } rows[] = {
        {"server without SMTPUTF8", {}, false},
        {"server with SMTPUTF8", {QStringLiteral("smtputf8")}, true},
    };
    const QString from = QStringLiteral("f@example.test");
    const QString to = QStringLiteral("jo\u00e3o@exemplo.test");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SmtpCapture cap(r.modes);
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        ScopedCaFile ca(SmtpPki().caCert);
        TSMTPSend smtp;
        Configure(smtp, cap, false);
        ASSERT_TRUE(smtp.Login());
        // without SMTPUTF8 declared on MAIL FROM, a non-ASCII recipient is refused in any case
        ASSERT_TRUE(smtp.MailFrom(from, 0));
        EXPECT_FALSE(smtp.MailTo(to));
        EXPECT_TRUE(smtp.ResultString().contains(QStringLiteral("SMTPUTF8"))) << smtp.ResultString().toStdString();
        ASSERT_TRUE(smtp.Reset());

        smtp.SMTPUTF8 = true;
        EXPECT_EQ(smtp.MailFrom(from, 0), r.ok) << smtp.ResultString().toStdString();
        if (!r.ok) {
            EXPECT_EQ(smtp.ResultCode(), 0);
            EXPECT_TRUE(smtp.ResultString().contains(QStringLiteral("SMTPUTF8"))) << smtp.ResultString().toStdString();
            EXPECT_FALSE(AnyEventStartsWith(cap.Events(), QStringLiteral("RCPT")));
            EXPECT_EQ(cap.Events().filter(QRegularExpression(QStringLiteral("^MAIL "))).size(), 1);
            continue;
        }
        ASSERT_TRUE(smtp.MailTo(to)) << smtp.ResultString().toStdString();
        ASSERT_TRUE(smtp.MailData("Subject: x\r\n\r\ny"));
        ASSERT_EQ(cap.Messages().size(), 1);
        EXPECT_EQ(cap.Messages()[0].rcptTos, QStringList{to});
        EXPECT_TRUE(cap.Messages()[0].mailOptions.contains(QStringLiteral("SMTPUTF8")));
    }
}

TEST(SmtpSend, RefusedLoginKeepsTheServerReply)
{
    START_CAPTURE(cap, {QStringLiteral("refuse-login")});
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    EXPECT_FALSE(smtp.Login());
    EXPECT_EQ(smtp.ResultCode(), 535);
    EXPECT_TRUE(smtp.ResultString().startsWith(QStringLiteral("535")));
}

// A man in the middle appends forged replies to the server's 220 to STARTTLS; behind it the real
// server refuses the login (535) and every transaction (530). Whatever came before the TLS
// handshake ends the session: the forged replies are never taken as the server's, no password goes
// out, and nothing is accepted afterwards. Without the forged bytes the refusal is reported as such.
TEST(SmtpSend, RepliesInjectedBeforeTheTlsHandshakeEndTheSession)
{
    struct Row {
        const char* name;
        const char* inject;
        int code;              // ResultCode after Login
        const char* reason;    // in ResultString after Login
    } rows[] = {
        {"forged replies in the 220's write", "same-write", 0, "injection"},
        {"forged replies in a later write", "later-write", 0, ""},
        {"nothing forged", "none", 535, "535 "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        test::StartTlsInjector mitm{QString::fromLatin1(r.inject)};
        ASSERT_TRUE(mitm.Error().isEmpty()) << mitm.Error().toStdString();
        ScopedCaFile ca(SmtpPki().caCert);
        TSMTPSend smtp;
        smtp.TargetHost = QStringLiteral("localhost");
        smtp.TargetPort = mitm.PortText();
        smtp.UserName = SmtpCapture::User();
        smtp.Password = SmtpCapture::Password();
        smtp.Timeout = 5000;

        EXPECT_FALSE(smtp.Login());
        EXPECT_EQ(smtp.ResultCode(), r.code) << smtp.ResultString().toStdString();
        EXPECT_TRUE(smtp.ResultString().contains(QLatin1String(r.reason))) << smtp.ResultString().toStdString();
        EXPECT_FALSE(smtp.ResultString().contains(SmtpCapture::Password()));
        // the caller goes on regardless: nothing is accepted
        EXPECT_FALSE(smtp.MailFrom(QStringLiteral("f@example.test"), 10));
        EXPECT_FALSE(smtp.MailTo(QStringLiteral("t@example.test")));
        EXPECT_FALSE(smtp.MailData("hello"));
        EXPECT_NE(smtp.ResultCode(), 250) << smtp.ResultString().toStdString();
        if (r.code == 0) {
            EXPECT_FALSE(smtp.TLSActive());
            EXPECT_FALSE(AnyEventStartsWith(mitm.Events(), QStringLiteral("AUTH")))
                << mitm.Events().join(QLatin1Char('|')).toStdString();
        }
    }
}

// A server whose replies run ahead of the commands: a "250" in the write of the "354" to DATA (its
// verdict on the message, "554", comes after the end), or a stray "250" after a refused recipient
// (which a repeated RCPT would take for its own). The client does not pipeline: a reply waiting
// before the next command or the upload ends the session, the error names it, and the message is
// not reported as taken.
TEST(SmtpSend, AReplyAheadOfItsCommandEndsTheSession)
{
    const struct {
        const char* mode;
        const char* stray;
    } rows[] = {
        {"early-250", "250 2.0.0 Queued"},
        {"stray-250", "250 2.1.5 OK"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        START_CAPTURE(cap, {QString::fromLatin1(r.mode)});
        ScopedCaFile ca(SmtpPki().caCert);
        TSMTPSend smtp;
        Configure(smtp, cap);
        ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
        ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
        bool rcpt = false;
        for (int i = 0; i < 3 && !rcpt; ++i)  // as the sender tries a refused command again
            rcpt = smtp.MailTo(QStringLiteral("t@example.test"));
        const bool taken = rcpt && smtp.MailData("Subject: x\r\n\r\nbody");
        EXPECT_FALSE(taken);
        EXPECT_EQ(smtp.ResultCode(), 0);
        EXPECT_TRUE(smtp.ResultString().contains(QLatin1String(r.stray))) << smtp.ResultString().toStdString();
        // the session is over: later commands fail with the same reason, nothing more is sent
        const int events = static_cast<int>(cap.Events().size());
        EXPECT_FALSE(smtp.MailTo(QStringLiteral("t@example.test")));
        EXPECT_TRUE(smtp.ResultString().contains(QLatin1String(r.stray))) << smtp.ResultString().toStdString();
        EXPECT_FALSE(smtp.MailData("x"));
        EXPECT_FALSE(smtp.TLSActive());
        EXPECT_TRUE(cap.Messages().isEmpty());
        EXPECT_EQ(cap.Events().size(), events) << cap.Events().join(QLatin1Char('|')).toStdString();
    }
}

// The reply to the final "." is the server's verdict on the message: a "250" is a message taken,
// whatever comes behind it in the same read (a "421" as the server closes, a "554" that contradicts
// it). What follows ends the session: a later command fails naming it, and nothing more is sent.
TEST(SmtpSend, APositiveReplyToTheMessagesEndIsItsVerdictWhateverFollows)
{
    const struct {
        const char* mode;
        const char* following;
        int kept;  // messages the capture stored
    } rows[] = {
        {"queued-closing", "421 4.3.2 Closing connection", 1},
        {"two-verdicts", "554 5.7.1 Message rejected", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        START_CAPTURE(cap, {QString::fromLatin1(r.mode)});
        ScopedCaFile ca(SmtpPki().caCert);
        TSMTPSend smtp;
        Configure(smtp, cap);
        ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
        ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
        ASSERT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
        EXPECT_TRUE(smtp.MailData("Subject: x\r\n\r\nbody")) << smtp.ResultString().toStdString();
        EXPECT_EQ(smtp.ResultCode(), 250);
        EXPECT_EQ(smtp.ResultString(), QStringLiteral("250 2.0.0 Queued"));
        EXPECT_FALSE(smtp.MessageMayBeDelivered());
        EXPECT_EQ(cap.Messages().size(), r.kept);
        const int events = static_cast<int>(cap.Events().size());
        EXPECT_FALSE(smtp.Logout());
        EXPECT_TRUE(smtp.ResultString().contains(QLatin1String(r.following))) << smtp.ResultString().toStdString();
        EXPECT_EQ(cap.Events().size(), events) << cap.Events().join(QLatin1Char('|')).toStdString();
    }
}

// A reply that does not come in time ends the session with a time-out: the connection is closed,
// and a command after it fails at once, still named by the time-out, sending nothing.
TEST(SmtpSend, ALateReplyEndsTheSessionByItsTimeOut)
{
    START_CAPTURE(cap, {QStringLiteral("rcpt-delay=4000")});
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    ASSERT_TRUE(smtp.Login()) << smtp.ResultString().toStdString();
    ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
    smtp.Timeout = 500;
    EXPECT_FALSE(smtp.MailTo(QStringLiteral("t@example.test")));
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_EQ(smtp.Failure(), SmtpFailure::TimedOut);
    EXPECT_TRUE(smtp.ResultString().contains(QLatin1String("Time-out"))) << smtp.ResultString().toStdString();
    EXPECT_FALSE(smtp.MailTo(QStringLiteral("t@example.test")));
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_EQ(smtp.Failure(), SmtpFailure::TimedOut);
    EXPECT_TRUE(smtp.ResultString().contains(QLatin1String("Time-out"))) << smtp.ResultString().toStdString();
    EXPECT_EQ(cap.Events().filter(QStringLiteral(" late")).size(), 1) << cap.Events().join(QLatin1Char('|')).toStdString();
}

TEST(SmtpSend, DsnNotifyOnRecipients)
{
    START_CAPTURE(cap, {QStringLiteral("dsn")});
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.FindCap(QStringLiteral("DSN")).isEmpty());
    smtp.DSNNotify = QStringLiteral("SUCCESS,FAILURE");
    EXPECT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
    EXPECT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
    EXPECT_TRUE(smtp.MailData("x"));
    ASSERT_EQ(cap.Messages().size(), 1);
    EXPECT_EQ(cap.Messages()[0].rcptNotify, QStringList{QStringLiteral("SUCCESS,FAILURE")});
}

TEST(SmtpSend, LostReplyAfterDataReadsAsNoReply)
{
    START_CAPTURE(cap, {QStringLiteral("drop-before-reply")});
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap);
    ASSERT_TRUE(smtp.Login());
    ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
    ASSERT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
    EXPECT_FALSE(smtp.MailData("x"));
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_FALSE(smtp.ResultString().isEmpty());
}

// How the end of a message fails says whether the server may have taken it: not when the
// connection drops during the message (one far larger than the socket buffers) or the program
// stops before DATA; yes when the "." left and no reply came. A stop while that reply is awaited
// waits for it through the grace.
TEST(SmtpSend, TheEndOfTheMessageIsAwaitedAndItsLossSaysItMayBeDelivered)
{
    ScopedCaFile ca(SmtpPki().caCert);
    static std::atomic<int> graca;
    const struct {
        const char* nome;
        QString modo;
        int gracaMs;  // -1: stopped before DATA; else stopped once the reply is awaited
        bool aceita;
        bool talvezEntregue;
        SmtpFailure falha;
        int guardadas;
    } casos[] = {
        {"dropped after the 354", QStringLiteral("drop-in-data"), 0, false, false, SmtpFailure::Closed, 0},
        {"dropped before the reply", QStringLiteral("drop-before-reply"), 0, false, true, SmtpFailure::Closed, 1},
        {"stopped before DATA", QString(), -1, false, false, SmtpFailure::Stopping, 0},
        {"stopped, reply within the grace", QStringLiteral("reply-delay=1000"), 3000, true, false, SmtpFailure::None,
         1},
        {"stopped, reply after the grace", QStringLiteral("reply-delay=5000"), 300, false, true,
         SmtpFailure::Stopping, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        START_CAPTURE(cap, c.modo.isEmpty() ? QStringList() : QStringList{c.modo});
        TSMTPSend smtp;
        Configure(smtp, cap);
        ASSERT_TRUE(smtp.Login());
        ASSERT_TRUE(smtp.MailFrom(QStringLiteral("f@example.test"), 0));
        ASSERT_TRUE(smtp.MailTo(QStringLiteral("t@example.test")));
        graca = c.gracaMs;
        if (c.gracaMs < 0)
            StopExchanges(0);
        const WaitHook anterior = SetWaitHook([] {
            if (graca > 0 && AnswerAwaited())
                StopExchanges(graca);
        });
        QByteArray mensagem = "Subject: s\r\n\r\n";
        if (c.modo == QLatin1String("drop-in-data"))
            mensagem += QByteArray(76, 'x').append("\r\n").repeated(150000);
        else
            mensagem += "x\r\n";
        const bool aceita = smtp.MailData(mensagem);
        SetWaitHook(anterior);
        const bool parado = ExchangesStopped();
        ResumeExchanges();
        EXPECT_EQ(parado, c.gracaMs != 0);
        EXPECT_EQ(aceita, c.aceita) << smtp.ResultString().toStdString();
        EXPECT_EQ(smtp.MessageMayBeDelivered(), c.talvezEntregue) << smtp.ResultString().toStdString();
        if (!aceita) {
            EXPECT_EQ(smtp.ResultCode(), 0);
            EXPECT_EQ(smtp.Failure(), c.falha) << smtp.ResultString().toStdString();
        }
        EXPECT_EQ(cap.Messages().size(), c.guardadas);
    }
}

TEST(SmtpSend, RefusesCommandsWithLineBreaksAndBadSettings)
{
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    TSMTPSend smtp;
    Configure(smtp, cap, false);
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.MailFrom(QStringLiteral("f@example.test>\r\nRCPT TO:<x@evil.test"), 0));
    EXPECT_FALSE(AnyEventStartsWith(cap.Events(), QStringLiteral("MAIL")));
    EXPECT_FALSE(AnyEventStartsWith(cap.Events(), QStringLiteral("RCPT")));

    TSMTPSend bad;
    bad.TargetPort = QStringLiteral("smtp");
    EXPECT_FALSE(bad.Login());
    EXPECT_EQ(bad.ResultCode(), 0);
}

}  // namespace
}  // namespace fiscal
