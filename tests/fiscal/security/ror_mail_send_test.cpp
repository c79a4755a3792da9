/*
 * Tests TRORuMail's send against a local SMTP capture server whose modes script its replies, and
 * against a STARTTLS injector placed in front of one. MailFixture points a mail at the server and
 * records the status steps, exception messages and after-process calls that the mail's events
 * report. Each test adds recipients and options, calls Send, then compares the thrown message, the
 * recorded steps, and the capture's messages and event log; CountEvents counts that log.
 * ScopedCaFile installs the test CA for the length of a case, and the rows with trustCa false show
 * that without it the login fails. The worker-thread tests need a QCoreApplication (AppHolder) and
 * PumpUntil to turn its event loop, so that events the worker relays reach the main thread.
 */
#include "fiscal/security/ror_mail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include "platform/core/atomic_file.h"
#include "tests/platform/smtp/starttls_injector.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

namespace fiscal {
namespace {

using test::ScopedCaFile;
using test::SmtpCapture;
using test::SmtpPki;

// A mail set up for the capture, recording its steps and the errors offered to its event.
struct MailFixture {
    // The constructor's handlers capture this, so a fixture must stay where it was built; a copy's
    // events would still write into the original.
    TRORuMail mail;
    // Every status passed to OnMailProcess, in order; tests mostly check the last one, pmsDone or
    // pmsError.
    QList<TMailStatus> steps;
    // The message of each exception offered to OnMailException; the handler leaves the bool
    // out-parameter as given.
    QStringList exceptions;
    // Count of OnAfterMailProcess calls: 1 after a delivery, 0 after any failure in these tests.
    int afterCalls = 0;

    // Delegates to the port constructor, which the STARTTLS injector uses directly because it is
    // not an SmtpCapture.
    explicit MailFixture(const SmtpCapture& cap) : MailFixture(cap.PortText()) {}

    explicit MailFixture(const QString& port)
    {
        mail.SetHost(QStringLiteral("localhost"));
        mail.SetPort(port);
        mail.SetUsername(SmtpCapture::User());
        mail.SetPassword(SmtpCapture::Password());
        mail.From = QStringLiteral("loja@example.test");
        mail.FromName = QStringLiteral("Padaria São João");
        // In milliseconds: the time-out tests compare it with QElapsedTimer readings.
        mail.TimeOut = 10000;
        // The thread tests replace these handlers after construction to add thread checks.
        mail.OnMailProcess = [this](TRORuMail*, TMailStatus s) { steps << s; };
        mail.OnMailException = [this](TRORuMail*, const Exception& e, bool&) { exceptions << e.Message(); };
        mail.OnAfterMailProcess = [this](TRORuMail*) { ++afterCalls; };
    }

    // Sends; the message of the exception raised, or empty.
    QString Send()
    {
        // Only Exception and its subclasses are caught; anything else escapes to gtest. On success
        // the result is an empty QString, which tests compare with QString().
        try {
            mail.Send();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    }
};

// Matches by prefix, so "RCPT" also counts "RCPT-RAW TO:<...>" and "RCPT <> refused" events; the
// filter calls elsewhere match anywhere in the text instead.
int CountEvents(const QStringList& events, const QString& prefix)
{
    int n = 0;
    for (const QString& e : events)
        n += e.startsWith(prefix) ? 1 : 0;
    return n;
}

// Byte i is (i*seed + i/128) mod 256, e.g. Bytes(3, 7) gives 0, 7, 14; the i>>7 term makes byte
// 256 differ from byte 0, so the payload does not repeat every 256 bytes.
QByteArray Bytes(int n, int seed)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += static_cast<char>((i * seed + (i >> 7)) & 0xFF);
    return b;
}

// ASSERT_TRUE returns from the enclosing function, so the macro is only usable in void bodies such
// as TEST; a capture that failed to start ends the test at once.
#define START_CAPTURE(var, ...)                 \
    SmtpCapture var{__VA_ARGS__};               \
    ASSERT_TRUE(var.Error().isEmpty()) << var.Error().toStdString()

// The audit's send: STARTTLS, AUTH, To/Cc/Bcc in the envelope, Bcc in no header, accented names
// and three zip archives arriving intact; then the mail is cleared.
TEST(RORuMailSend, DeliversOverStartTlsWithAuth)
{
    // Without modes the capture offers STARTTLS and AUTH, as the checks of m.tls and m.user below
    // show.
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    MailFixture f(cap);
    TRORuMail& mail = f.mail;
    mail.Subject = QStringLiteral("Notas Fiscais 10/2024");
    mail.AddAddress(QStringLiteral("fiscal@example.test"), QStringLiteral("Contabilidade Ação"));
    // One comma-separated string gives two recipients, each in RCPT TO and in the To header.
    mail.AddAddress(QStringLiteral("a@example.test, b@example.test"));
    mail.AddCC(QStringLiteral("cc@example.test"));
    mail.AddBCC(QStringLiteral("oculto@example.test"));
    mail.AddReplyTo(QStringLiteral("resposta@example.test"));
    // The sizes give a large base64 body, a tiny one, and one just past 4096 bytes.
    const QByteArray zips[3] = {Bytes(70000, 13), Bytes(10, 7), Bytes(4097, 101)};
    const QString names[3] = {QStringLiteral("Emitidas.zip"), QStringLiteral("Eventos.zip"),
                              QStringLiteral("Inutilizadas.zip")};
    for (int i = 0; i < 3; ++i) {
        // Each buffer is destroyed at the end of its iteration, so the intact payloads checked
        // below show the data was taken at AddAttachment.
        QBuffer buf;
        buf.setData(zips[i]);
        mail.AddAttachment(&buf, names[i], TMailAttachmentDisposition::adAttachment);
    }

    ASSERT_EQ(f.Send(), QString());
    EXPECT_TRUE(f.exceptions.isEmpty());
    EXPECT_EQ(f.afterCalls, 1);
    // Every stage reported once; pmsSendCC and pmsSendBCC appear because this mail has both.
    EXPECT_EQ(f.steps, (QList<TMailStatus>{TMailStatus::pmsStartProcess, TMailStatus::pmsConfigHeaders,
                                           TMailStatus::pmsAddingMimeParts, TMailStatus::pmsLoginSMTP,
                                           TMailStatus::pmsStartSends, TMailStatus::pmsSendTo,
                                           TMailStatus::pmsSendCC, TMailStatus::pmsSendBCC,
                                           TMailStatus::pmsSendData, TMailStatus::pmsLogoutSMTP,
                                           TMailStatus::pmsDone}));
    EXPECT_TRUE(mail.GetLastSmtpError().isEmpty());

    const auto mails = cap.Messages();
    ASSERT_EQ(mails.size(), 1);
    const test::CapturedMail& m = mails[0];
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.user, SmtpCapture::User());
    EXPECT_EQ(m.mailFrom, QStringLiteral("loja@example.test"));
    // The envelope order is To, then Cc, then Bcc, and the Bcc address goes only here.
    EXPECT_EQ(m.rcptTos, (QStringList{"fiscal@example.test", "a@example.test", "b@example.test", "cc@example.test",
                                      "oculto@example.test"}));
    // The raw message, headers and body alike, never holds the Bcc local part.
    EXPECT_FALSE(m.raw.contains("oculto"));
    bool sized = false;
    // A SIZE= parameter must have been given on MAIL FROM.
    for (const QString& o : m.mailOptions)
        sized |= o.startsWith(QLatin1String("SIZE="));
    EXPECT_TRUE(sized);

    // InspectMail parses the saved .eml into a JSON object with headers and parts.
    const QJsonObject res = test::InspectMail(m.emlPath);
    const QJsonObject h = res.value(QLatin1String("headers")).toObject();
    EXPECT_EQ(h.value(QLatin1String("subject")).toString(), QStringLiteral("Notas Fiscais 10/2024"));
    EXPECT_EQ(h.value(QLatin1String("from")).toString(), QStringLiteral("Padaria São João <loja@example.test>"));
    EXPECT_EQ(h.value(QLatin1String("to")).toString(),
              QStringLiteral("Contabilidade Ação <fiscal@example.test>, a@example.test, b@example.test"));
    EXPECT_EQ(h.value(QLatin1String("reply-to")).toString(), QStringLiteral("resposta@example.test"));
    EXPECT_FALSE(h.contains(QLatin1String("bcc")));
    const QJsonArray parts = res.value(QLatin1String("parts")).toArray();
    ASSERT_EQ(parts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject p = parts[i].toObject();
        EXPECT_EQ(p.value(QLatin1String("type")).toString(), QStringLiteral("application/zip"));
        EXPECT_EQ(p.value(QLatin1String("filename")).toString(), names[i]);
        EXPECT_EQ(QByteArray::fromBase64(p.value(QLatin1String("payload_b64")).toString().toLatin1()), zips[i]);
    }

    // cleared: priority unknown, no recipients left
    EXPECT_EQ(mail.Priority(), TMessPriority::MP_unknown);
    // A successful send leaves the mail empty, ready for the next message.
    EXPECT_TRUE(mail.MIMEMess().Header.ToList.isEmpty());
    EXPECT_TRUE(mail.BCC.isEmpty());
    EXPECT_EQ(mail.Attachments().Count(), 0);

    // a second send without AddAddress issues no RCPT; the server refuses DATA
    const int rcptBefore = CountEvents(cap.Events(), QStringLiteral("RCPT"));
    f.steps.clear();
    const QString err = f.Send();
    // The 503 is the server's refusal of DATA with no recipient; the first line names the DATA
    // stage.
    EXPECT_TRUE(err.startsWith(QStringLiteral("SMTP Error: Unable to send Mail data.\r\n503"))) << err.toStdString();
    EXPECT_EQ(CountEvents(cap.Events(), QStringLiteral("RCPT")), rcptBefore);
    // pmsSendTo is still reported with an empty To list, while pmsSendCC is not, though the send
    // went on to DATA.
    EXPECT_TRUE(f.steps.contains(TMailStatus::pmsSendTo));
    EXPECT_FALSE(f.steps.contains(TMailStatus::pmsSendCC));
    EXPECT_EQ(f.steps.last(), TMailStatus::pmsError);
    // The refused second send adds no message to the capture.
    EXPECT_EQ(cap.Messages().size(), 1);
}

TEST(RORuMailSend, ImplicitTlsAndDeliveryConfirmation)
{
    {
        START_CAPTURE(cap, {QStringLiteral("implicit-tls")});
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        // Implicit TLS: the connection is encrypted from the start rather than after STARTTLS.
        f.mail.SetSetSSL(true);
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        EXPECT_EQ(f.Send(), QString());
        ASSERT_EQ(cap.Messages().size(), 1);
        EXPECT_TRUE(cap.Messages()[0].tls);
    }
    {
        START_CAPTURE(cap, {QStringLiteral("dsn")});
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        // With the dsn mode the server accepts NOTIFY=SUCCESS,FAILURE on RCPT, and a
        // Return-Receipt-To header is added.
        f.mail.DeliveryConfirmation = true;
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        EXPECT_EQ(f.Send(), QString());
        ASSERT_EQ(cap.Messages().size(), 1);
        EXPECT_EQ(cap.Messages()[0].rcptNotify, QStringList{QStringLiteral("SUCCESS,FAILURE")});
        EXPECT_TRUE(cap.Messages()[0].raw.contains("Return-Receipt-To: "));
    }
    {
        START_CAPTURE(cap);
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        f.mail.DeliveryConfirmation = true;
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        // Without the dsn mode the send stops before MAIL FROM; nothing reaches the server's mail
        // stage.
        EXPECT_EQ(f.Send(),
                  QStringLiteral("SMTP Error: The SMTP Server does not support Delivery Status Notification"));
        EXPECT_EQ(cap.Messages().size(), 0);
        EXPECT_EQ(CountEvents(cap.Events(), QStringLiteral("MAIL")), 0);
    }
}

// Each failure of the dialogue: its message, pmsError, GetLastSmtpError, the mail cleared, and
// what reached the server.
TEST(RORuMailSend, FailuresAndRetries)
{
    struct Row {
        const char* name;
        QStringList modes;
        // False leaves the test CA out, so the server's certificate is not trusted.
        bool trustCa;
        // Clears the host after the fixture set it, so the send has no server to reach.
        bool emptyHost;
        // Passed to SetAttempts; the refused-login rows show 2 gives two AUTH tries and 0 gives
        // one.
        int attempts;
        QString messageStart;  // empty: success
        // Messages the capture must hold at the end, even for a failed send.
        int delivered;
        int authTries;  // -1: not checked
        int dataTries;  // DATA lines in the capture's log; -1: not checked
        bool blankTo = false;  // a blank AddAddress after the first recipient
        bool remote = false;   // the client treats the capture as a remote server
        QString reason = {};   // part of the message after the first line
    } rows[] = {
        {"empty host", {}, true, true, 3, "SMTP Error: Server not informed", 0, 0, 0},
        {"refused login, tried Attempts times", {"refuse-login"}, true, false, 2,
         "SMTP Error: Unable to Login.\r\n535", 0, 2, 0},
        {"refused login, Attempts 0 reads 1", {"refuse-login"}, true, false, 0,
         "SMTP Error: Unable to Login.\r\n535", 0, 1, 0},
        {"untrusted certificate: no password sent", {}, false, false, 1, "SMTP Error: Unable to Login.\r\n", 0, 0,
         0},
        {"no STARTTLS: no password in clear", {"no-starttls"}, true, false, 1, "SMTP Error: Unable to Login.\r\n", 0,
         0, 0},
        {"no STARTTLS, AUTH offered, remote server: no password in clear", {"no-starttls-auth"}, false, false, 3,
         "SMTP Error: Unable to Login.\r\n", 0, 0, 0, false, true, "offers no encryption"},
        {"DATA refused with 451: the transaction starts again, delivered once", {"data-451-once"}, true, false, 3,
         "", 1, 1, 2, false, false, ""},
        {"lost reply to the end of the message: not repeated, it may have been delivered", {"drop-before-reply"},
         true, false, 3, "SMTP Error: No reply to the end of the message; it may have been delivered.\r\n", 1, 1, 1,
         false, false, "Connection closed by the server"},
        {"a blank To entry is still tried (this server takes it)", {}, true, false, 1, "", 1, 1, 1, true},
        {"a 250 in the write of the 354, the 554 after the end: not reported as sent", {"early-250"}, true, false,
         3, "SMTP Error: Unable to send Mail data.\r\n", 0, 1, 1, false, false, "250 2.0.0 Queued"},
        {"a refused recipient is not asked again: the stray 250 after the refusal is never taken", {"stray-250"},
         true, false, 3, "SMTP Error: Unable to send MailTo.\r\n550", 0, 1, 0},
        {"a server announcing a smaller size gets nothing, the sizes named", {"size=300"}, true, false, 3,
         "SMTP Error: Message too large for the server: ", 0, 1, 0, false, false,
         "bytes, the server takes at most 300 bytes."},
        {"a 552 after DATA is not repeated", {"data-552"}, true, false, 3, "SMTP Error: Unable to send Mail data.\r\n552",
         0, 1, 1},
        {"a permanent refusal of a recipient is not repeated", {"strict-rcpt"}, true, false, 3,
         "SMTP Error: Unable to send MailTo.\r\n501", 0, 1, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SmtpCapture cap(r.modes);
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        // Created only for rows that trust the CA, and removed at the end of the iteration.
        std::unique_ptr<ScopedCaFile> ca;
        if (r.trustCa)
            ca = std::make_unique<ScopedCaFile>(SmtpPki().caCert);
        MailFixture f(cap);
        if (r.emptyHost)
            f.mail.SetHost(QString());
        f.mail.SetAttempts(static_cast<std::uint8_t>(r.attempts));
        if (r.remote)
            f.mail.SMTP().IsLoopback = [](const QHostAddress&) { return false; };
        f.mail.Subject = QStringLiteral("s");
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        if (r.blankTo)
            f.mail.AddAddress(QStringLiteral("   "));

        const QString err = f.Send();
        if (r.messageStart.isEmpty()) {
            EXPECT_EQ(err, QString());
            EXPECT_EQ(f.steps.last(), TMailStatus::pmsDone);
        } else {
            EXPECT_TRUE(err.startsWith(r.messageStart)) << err.toStdString();
            EXPECT_TRUE(err.contains(r.reason)) << err.toStdString();
            // When the expected start ends with a line break, the server's reason must follow it.
            if (r.messageStart.contains(QLatin1String("\r\n"))) {
                EXPECT_GT(err.size(), r.messageStart.size()) << "the reason follows";
            }
            // The stored error, the exception offered to the event and the thrown message are the
            // same text, offered once.
            EXPECT_EQ(f.mail.GetLastSmtpError(), err);
            EXPECT_EQ(f.exceptions, QStringList{err});
            EXPECT_EQ(f.steps.last(), TMailStatus::pmsError);
            EXPECT_EQ(f.afterCalls, 0);
        }
        // No message, however it fails, may carry the password.
        EXPECT_FALSE(err.contains(SmtpCapture::Password()));
        // Cleared even after a failure; the line-break and address tests show that a refusal
        // before connecting does not clear it.
        EXPECT_TRUE(f.mail.Subject.isEmpty()) << "cleared";
        EXPECT_TRUE(f.mail.MIMEMess().Header.ToList.isEmpty());
        EXPECT_EQ(cap.Messages().size(), r.delivered);
        const QStringList events = cap.Events();
        if (r.authTries >= 0) {
            EXPECT_EQ(CountEvents(events, QStringLiteral("AUTH")), r.authTries);
        }
        if (r.dataTries >= 0) {
            EXPECT_EQ(CountEvents(events, QStringLiteral("DATA")), r.dataTries);
        }
        // One RSET and a second MAIL, RCPT and DATA: the retry runs the whole transaction, and the
        // capture logs each DATA with its reply code.
        if (r.modes.contains(QStringLiteral("data-451-once"))) {
            // the server forgot the envelope with its 451: RSET, MAIL, RCPT and DATA again
            EXPECT_EQ(CountEvents(events, QStringLiteral("RSET")), 1);
            EXPECT_EQ(CountEvents(events, QStringLiteral("MAIL")), 2);
            EXPECT_EQ(CountEvents(events, QStringLiteral("RCPT")), 2);
            EXPECT_EQ(events.filter(QStringLiteral("DATA")), (QStringList{"DATA 451", "DATA 250"}));
        }
        if (r.modes.contains(QStringLiteral("stray-250"))) {
            // The refused recipient is asked once; a later stray 250 never counts as its
            // acceptance.
            EXPECT_EQ(CountEvents(events, QStringLiteral("RCPT")), 1);
        }
        if (r.modes.contains(QStringLiteral("size=300"))) {
            // The size is checked against the announced limit before MAIL FROM, and the message
            // names LastMessageSize.
            EXPECT_EQ(CountEvents(events, QStringLiteral("MAIL")), 0);
            EXPECT_TRUE(err.contains(QStringLiteral(": %1 bytes,").arg(f.mail.LastMessageSize())))
                << err.toStdString();
            EXPECT_GT(f.mail.LastMessageSize(), 300);
        }
        if (r.modes.contains(QStringLiteral("data-552"))) {
            // A 552 is permanent: one MAIL and no RSET, so no retry.
            EXPECT_EQ(CountEvents(events, QStringLiteral("MAIL")), 1);
            EXPECT_EQ(CountEvents(events, QStringLiteral("RSET")), 0);
        }
        if (r.modes.contains(QStringLiteral("strict-rcpt"))) {
            // The blank second recipient is refused once and not tried again.
            EXPECT_EQ(CountEvents(events, QStringLiteral("RCPT <> refused")), 1);
        }
        if (r.modes.contains(QStringLiteral("drop-before-reply"))) {
            // The lost reply is not retried, since the message may already be queued.
            EXPECT_EQ(CountEvents(events, QStringLiteral("RSET")), 0);
            EXPECT_EQ(CountEvents(events, QStringLiteral("MAIL")), 1);
        }
        if (r.blankTo && r.delivered == 1) {
            ASSERT_EQ(cap.Messages().size(), 1);
            EXPECT_EQ(cap.Messages()[0].rcptTos, (QStringList{"t@example.test", "<>"}));  // the server's reading of RCPT TO:<>
        }
        // No host means no connection: the capture logs nothing, and the steps end at the login.
        if (r.emptyHost) {
            EXPECT_TRUE(events.isEmpty());
            EXPECT_EQ(f.steps.mid(f.steps.size() - 2),
                      (QList<TMailStatus>{TMailStatus::pmsLoginSMTP, TMailStatus::pmsError}));
        }
    }
}

// An attachment held as an open file goes out as the file was when attached, whatever is put at its
// name since, and the size declared in MAIL FROM is the message's; a file changed in place fails
// the send before the end of the message, so nothing is delivered.
TEST(RORuMailSend, AttachmentsFromOpenFiles)
{
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    test::TempDir dir;
    const QString caminho = dir.File(QStringLiteral("Emitidas.zip"));
    // Large enough to be read in several pieces while it is sent.
    const QByteArray bytes = Bytes(300001, 7);
    // Writes the bytes at the path and opens a read handle to the file now there; the caller keeps
    // the handle.
    const auto abrir = [&] {
        WriteFileAtomic(caminho, bytes);
        auto f = std::make_shared<QFile>(caminho);
        EXPECT_TRUE(f->open(QIODevice::ReadOnly));
        return f;
    };
    // Builds the attachment by hand: FileStream is the open handle and FileSize is the size the
    // send expects to read.
    const auto anexar = [&](TRORuMail& mail, const std::shared_ptr<QFile>& f) {
        mail.Subject = QStringLiteral("s");
        mail.AddAddress(QStringLiteral("t@example.test"));
        TMailAttachment* a = mail.Attachments().New();
        a->FileName = a->Description = QStringLiteral("Emitidas.zip");
        a->FileStream = f;
        a->FileSize = bytes.size();
    };

    {
        MailFixture f(cap);
        anexar(f.mail, abrir());
        // Puts a five-byte file at the name while the first handle is still open.
        WriteFileAtomic(caminho, "outro");  // another file at its name
        ASSERT_EQ(f.Send(), QString());
        ASSERT_EQ(cap.Messages().size(), 1);
        const test::CapturedMail m = cap.Messages()[0];
        // The SIZE parameter equals the exact size of what was delivered, and LastMessageSize
        // agrees.
        EXPECT_TRUE(m.mailOptions.contains(QStringLiteral("SIZE=%1").arg(m.raw.size())))
            << m.mailOptions.join(u' ').toStdString();
        EXPECT_EQ(f.mail.LastMessageSize(), m.raw.size());
        const QJsonArray parts = test::InspectMail(m.emlPath).value(QLatin1String("parts")).toArray();
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(QByteArray::fromBase64(parts[0].toObject().value(QLatin1String("payload_b64")).toString().toLatin1()),
                  bytes);
    }
    {
        MailFixture f(cap);
        const std::shared_ptr<QFile> aberto = abrir();
        anexar(f.mail, aberto);
        // Cuts the very file the handle reads, so fewer bytes than FileSize remain.
        ASSERT_TRUE(QFile::resize(caminho, 1000));  // cut in place
        const QString err = f.Send();
        EXPECT_TRUE(err.startsWith(QStringLiteral("SMTP Error: Unable to send Mail data.\r\n"))) << err.toStdString();
        // The error names the attachment whose file changed.
        EXPECT_TRUE(err.contains(QStringLiteral("Emitidas.zip"))) << err.toStdString();
        // Still one: it is the first block's message, as this capture is shared, so the cut file
        // delivered nothing.
        EXPECT_EQ(cap.Messages().size(), 1);
    }
    {
        // too large for the server: its own exception, with the sizes
        START_CAPTURE(pequeno, {QStringLiteral("size=100000")});
        MailFixture f(pequeno);
        anexar(f.mail, abrir());
        try {
            f.mail.Send();
            // Reached only if Send returns without throwing.
            ADD_FAILURE() << "sent";
        } catch (const EMailTooLarge& e) {
            // EMailTooLarge carries the computed size and the limit the server announced.
            EXPECT_EQ(e.Size, f.mail.LastMessageSize());
            EXPECT_EQ(e.Limit, 100000);
        }
        // Refused before MAIL FROM, so the server saw no transaction.
        EXPECT_EQ(CountEvents(pequeno.Events(), QStringLiteral("MAIL")), 0);
    }
}

// The server accepted the message and the connection dropped before QUIT was answered: the send
// succeeds, the QUIT failure is only recorded.
// A man in the middle appends forged replies (EHLO, login, sender, recipient, data accepted) to the
// server's 220 to STARTTLS, while the server behind it refuses them all. The send stops at the
// login naming the injection, and nothing is reported as sent. Without the forged replies the
// refused login is reported as such.
TEST(RORuMailSend, RepliesInjectedAtStartTlsSendNothing)
{
    const struct {
        const char* name;
        const char* inject;
        const char* erro;
    } rows[] = {
        {"forged replies after the 220", "same-write", "injection"},
        {"nothing forged: the login is refused", "none", "535 "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // "same-write" appends the forged replies to the 220; "none" passes the server's replies
        // through.
        test::StartTlsInjector mitm{QString::fromLatin1(r.inject)};
        ASSERT_TRUE(mitm.Error().isEmpty()) << mitm.Error().toStdString();
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(mitm.PortText());
        // One attempt, so each reply is met once and a retry cannot hide the result.
        f.mail.SetAttempts(1);
        f.mail.AddAddress(QStringLiteral("t@example.test"));

        const QString erro = f.Send();
        EXPECT_TRUE(erro.startsWith(QStringLiteral("SMTP Error: Unable to Login.\r\n"))) << erro.toStdString();
        EXPECT_TRUE(erro.contains(QLatin1String(r.erro))) << erro.toStdString();
        EXPECT_EQ(f.exceptions, QStringList{erro});
        ASSERT_FALSE(f.steps.isEmpty());
        EXPECT_EQ(f.steps.last(), TMailStatus::pmsError);
        // None of the later stages is reported, so nothing counts as sent.
        for (const TMailStatus s : {TMailStatus::pmsStartSends, TMailStatus::pmsSendData, TMailStatus::pmsDone})
            EXPECT_FALSE(f.steps.contains(s)) << static_cast<int>(s);
        EXPECT_EQ(f.afterCalls, 0);
    }
}

// A server whose greeting never ends (continuation lines every 0.3 s, or one line without end):
// the send stops at the login within the time-out plus a small margin, the error names the limit,
// and nothing is reported as sent. The send runs on a thread so that one that never returns fails
// the test instead of hanging it (stopping the server then sets it free).
TEST(RORuMailSend, AReplyThatNeverEndsSendsNothing)
{
    const struct {
        const char* mode;
        const char* erro;
    } rows[] = {
        {"endless-continuation", "did not end within"},
        {"endless-line", "Reply too long"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        START_CAPTURE(cap, {QString::fromLatin1(r.mode)});
        // No CA settings are needed, since the greeting never completes and TLS is never reached.
        const test::ScopedNoCaSettings semCas;  // no TLS is reached
        MailFixture f(cap);
        f.mail.TimeOut = 2000;
        f.mail.SetAttempts(1);
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        // Set by the sending thread after erro and ms are written; the main thread reads those
        // only after join.
        std::atomic<bool> fim{false};
        QString erro;
        qint64 ms = 0;
        std::thread envio([&] {
            QElapsedTimer t;
            t.start();
            erro = f.Send();
            ms = t.elapsed();
            fim = true;
        });
        QElapsedTimer espera;
        espera.start();
        // Waits up to TimeOut + 8000, here 10000 ms, before judging the send stuck.
        while (!fim && espera.elapsed() < f.mail.TimeOut + 8000)
            QThread::msleep(20);
        const bool voltou = fim.load();
        // Stopping the server makes a stuck send return, so the join below can end.
        if (!voltou)
            cap.Stop();
        // Joined before the assertion, as ASSERT returns from the test and the thread refers to
        // its locals.
        envio.join();
        ASSERT_TRUE(voltou) << "the send never returned";
        // With TimeOut 2000 the send must end within 3500 ms.
        EXPECT_LT(ms, f.mail.TimeOut + 1500);
        EXPECT_TRUE(erro.startsWith(QStringLiteral("SMTP Error: Unable to Login.\r\n"))) << erro.toStdString();
        EXPECT_TRUE(erro.contains(QLatin1String(r.erro))) << erro.toStdString();
        for (const TMailStatus s : {TMailStatus::pmsStartSends, TMailStatus::pmsSendData, TMailStatus::pmsDone})
            EXPECT_FALSE(f.steps.contains(s)) << static_cast<int>(s);
        EXPECT_EQ(f.afterCalls, 0);
    }
}

// A wait that runs out ends the send at once, named by its time-out: the connection it closed is
// not used again, and a server that never greets is waited for once, not once per attempt.
TEST(RORuMailSend, AWaitThatRunsOutEndsTheSend)
{
    const struct {
        const char* name;
        const char* mode;
        const char* messageStart;
        TMailStatus step;
        const char* tried;  // the capture's events, one per try
    } rows[] = {
        {"a server that never greets", "silent", "SMTP Error: Unable to Login.\r\n", TMailStatus::pmsLoginSMTP,
         "CONNECT"},
        {"a recipient's reply late", "rcpt-delay=4000", "SMTP Error: Unable to send MailTo.\r\n",
         TMailStatus::pmsSendTo, "RCPT t@example.test late"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        START_CAPTURE(cap, {QString::fromLatin1(r.mode)});
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        // 1000 ms is well below the 4000 ms delay of the rcpt-delay row.
        f.mail.TimeOut = 1000;
        // Three attempts, yet the check below expects one try: a time-out is not retried.
        f.mail.SetAttempts(3);
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        QString erro;
        // Holds a copy of the SMTP exception so that its fields can be checked after the catch.
        std::optional<EMailSmtp> falha;
        try {
            f.mail.Send();
        } catch (const EMailSmtp& e) {
            falha.emplace(e);
            erro = e.Message();
        } catch (const Exception& e) {
            erro = e.Message();
        }
        // Any other exception type, or none, fails here.
        ASSERT_TRUE(falha.has_value()) << erro.toStdString();
        EXPECT_TRUE(erro.startsWith(QLatin1String(r.messageStart))) << erro.toStdString();
        EXPECT_TRUE(erro.contains(QLatin1String("Time-out"))) << erro.toStdString();
        // The closed connection is not used again, so no "Not connected" error follows the
        // time-out.
        EXPECT_FALSE(erro.contains(QLatin1String("Not connected"))) << erro.toStdString();
        EXPECT_EQ(falha->Step, r.step);
        EXPECT_EQ(falha->Code, 0);
        // Failure tells a time-out apart from a refusal, whose Code would be nonzero.
        EXPECT_EQ(falha->Failure, SmtpFailure::TimedOut);
        // The connection or the late RCPT happens once, not once per attempt.
        EXPECT_EQ(cap.Events().filter(QLatin1String(r.tried)).size(), 1) << cap.Events().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(CountEvents(cap.Events(), QStringLiteral("DATA")), 0);
        EXPECT_TRUE(cap.Messages().isEmpty());
    }
}

// The end of the message answered "250" and, in the same read, "421" as the server closes: the
// message was taken and the send succeeds; what followed is noted in GetLastSmtpError.
TEST(RORuMailSend, AMessageTakenIsSentWhateverFollowsItsReply)
{
    // queued-closing answers the end of the message with 250 and then 421 in one read.
    START_CAPTURE(cap, {QStringLiteral("queued-closing")});
    ScopedCaFile ca(SmtpPki().caCert);
    MailFixture f(cap);
    f.mail.AddAddress(QStringLiteral("t@example.test"));
    EXPECT_EQ(f.Send(), QString());
    EXPECT_EQ(cap.Messages().size(), 1);
    EXPECT_EQ(CountEvents(cap.Events(), QStringLiteral("DATA")), 1);
    // No QUIT is sent after the 421.
    EXPECT_EQ(CountEvents(cap.Events(), QStringLiteral("QUIT")), 0);
    // The 421 is recorded without turning the send into a failure.
    EXPECT_TRUE(f.mail.GetLastSmtpError().contains(QStringLiteral("421 4.3.2 Closing connection")))
        << f.mail.GetLastSmtpError().toStdString();
    EXPECT_EQ(f.steps.last(), TMailStatus::pmsDone);
    EXPECT_EQ(f.afterCalls, 1);
    EXPECT_TRUE(f.exceptions.isEmpty());
}

TEST(RORuMailSend, LostQuitAfterAcceptanceIsNoFailure)
{
    // The capture accepts the message and then drops the connection before answering QUIT.
    START_CAPTURE(cap, {QStringLiteral("drop-after-accept")});
    ScopedCaFile ca(SmtpPki().caCert);
    MailFixture f(cap);
    f.mail.AddAddress(QStringLiteral("t@example.test"));
    EXPECT_EQ(f.Send(), QString());
    EXPECT_EQ(cap.Messages().size(), 1);
    // The failed logout is recorded while the send still ends in pmsDone.
    EXPECT_TRUE(f.mail.GetLastSmtpError().startsWith(QStringLiteral("SMTP Error: Unable to Logout.\r\n")))
        << f.mail.GetLastSmtpError().toStdString();
    EXPECT_EQ(f.steps.last(), TMailStatus::pmsDone);
    EXPECT_FALSE(f.steps.contains(TMailStatus::pmsError));
    EXPECT_EQ(f.afterCalls, 1);
    EXPECT_TRUE(f.exceptions.isEmpty());
}

// A line break in any header field is refused before connecting; nothing is cleared.
TEST(RORuMailSend, HeaderInjectionRefusedBeforeConnecting)
{
    // One capture serves every row; the check after the loop proves no row connected.
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    struct Row {
        const char* name;
        std::function<void(TRORuMail&)> set;
    } rows[] = {
        {"Subject", [](TRORuMail& m) { m.Subject = QStringLiteral("Notas\r\nBcc: x@evil.test"); }},
        {"From", [](TRORuMail& m) { m.From = QStringLiteral("loja@example.test\nBcc: x@evil.test"); }},
        {"FromName", [](TRORuMail& m) { m.FromName = QStringLiteral("Loja\rX: y"); }},
        {"address", [](TRORuMail& m) { m.AddAddress(QStringLiteral("t@example.test\r\nBcc: x@evil.test")); }},
        {"name", [](TRORuMail& m) { m.AddAddress(QStringLiteral("t@example.test"), QStringLiteral("A\nB")); }},
        {"Cc", [](TRORuMail& m) { m.AddCC(QStringLiteral("c@example.test\nBcc: x@evil.test")); }},
        {"Bcc", [](TRORuMail& m) { m.AddBCC(QStringLiteral("b@example.test>\r\nRCPT TO:<x@evil.test")); }},
        {"reply-to", [](TRORuMail& m) { m.AddReplyTo(QStringLiteral("r@example.test"), QStringLiteral("R\r\n")); }},
        {"custom line", [](TRORuMail& m) { m.MIMEMess().Header.CustomHeaders << QStringLiteral("X-A: 1\r\nX-B: 2"); }},
        {"attachment name",
         [](TRORuMail& m) {
             QBuffer b;
             b.setData("x");
             m.AddAttachment(&b, QStringLiteral("a.zip\r\nContent-Type: text/html"));
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MailFixture f(cap);
        // Set before r.set so the mail has content that a clear would remove.
        f.mail.Subject = QStringLiteral("kept");
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        r.set(f.mail);
        // Read after r.set, since the Subject row changes it.
        const QString subject = f.mail.Subject;
        const QString err = f.Send();
        EXPECT_TRUE(err.startsWith(QStringLiteral("Mail Error: Line break not allowed in "))) << err.toStdString();
        EXPECT_EQ(f.exceptions, QStringList{err});
        // Refused before the login step, so no connection is attempted.
        EXPECT_FALSE(f.steps.contains(TMailStatus::pmsLoginSMTP));
        // A refusal before connecting keeps the mail as it was.
        EXPECT_EQ(f.mail.Subject, subject) << "not cleared";
        EXPECT_FALSE(f.mail.MIMEMess().Header.ToList.isEmpty());
    }
    EXPECT_TRUE(cap.Events().isEmpty()) << cap.Events().join(QLatin1Char('\n')).toStdString();
}

// An envelope address that could add SMTP parameters is refused before connecting; nothing is
// cleared, and the server sees nothing.
TEST(RORuMailSend, UnsafeAddressesRefusedBeforeConnecting)
{
    // The dsn mode makes NOTIFY a parameter the server would accept, so the rows add it; the
    // server still sees nothing.
    START_CAPTURE(cap, {QStringLiteral("dsn")});
    ScopedCaFile ca(SmtpPki().caCert);
    struct Row {
        const char* name;
        std::function<void(TRORuMail&)> set;
    } rows[] = {
        {"To with a parameter", [](TRORuMail& m) { m.AddAddress(QStringLiteral("a@x> NOTIFY=NEVER")); }},
        {"Cc with a blank", [](TRORuMail& m) { m.AddCC(QStringLiteral("c c@example.test")); }},
        {"Bcc with a tab", [](TRORuMail& m) { m.AddBCC(QStringLiteral("b@example.test\tNOTIFY=NEVER")); }},
        {"From with a bracket", [](TRORuMail& m) { m.From = QStringLiteral("loja@example.test> RET=FULL"); }},
        {"To with a control character", [](TRORuMail& m) { m.AddAddress(QStringLiteral("a\x01@example.test")); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MailFixture f(cap);
        f.mail.Subject = QStringLiteral("kept");
        f.mail.AddAddress(QStringLiteral("t@example.test"));
        r.set(f.mail);
        const QString err = f.Send();
        // Blanks, tabs, brackets and control characters in an envelope address all give this
        // message.
        EXPECT_TRUE(err.startsWith(QStringLiteral("SMTP Error: Invalid address"))) << err.toStdString();
        EXPECT_EQ(f.exceptions, QStringList{err});
        EXPECT_FALSE(f.steps.contains(TMailStatus::pmsLoginSMTP));
        EXPECT_EQ(f.mail.Subject, QStringLiteral("kept")) << "not cleared";
    }
    EXPECT_TRUE(cap.Events().isEmpty()) << cap.Events().join(QLatin1Char('\n')).toStdString();
}

// A recipient beyond ASCII goes as written to a server that offers SMTPUTF8, declared on MAIL FROM;
// to one that does not, a domain goes in its ASCII form (in the To header too), and a local part
// fails before MAIL FROM, the address named.
TEST(RORuMailSend, NonAsciiRecipientNeedsSmtpUtf8)
{
    // A local part with a non-ASCII letter, so only SMTPUTF8 can carry it.
    const QString to = QStringLiteral("jo\u00e3o@exemplo.test");
    {
        START_CAPTURE(cap, {QStringLiteral("smtputf8")});
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        f.mail.AddAddress(to);
        EXPECT_EQ(f.Send(), QString());
        ASSERT_EQ(cap.Messages().size(), 1);
        EXPECT_EQ(cap.Messages()[0].rcptTos, QStringList{to});
        // The message is declared SMTPUTF8 on MAIL FROM.
        EXPECT_TRUE(cap.Messages()[0].mailOptions.contains(QStringLiteral("SMTPUTF8")));
    }
    {
        START_CAPTURE(cap);
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        // Three attempts, yet no MAIL is logged: the check fails before the transaction and is not
        // retried.
        f.mail.SetAttempts(3);
        f.mail.AddAddress(to);
        const QString err = f.Send();
        EXPECT_TRUE(err.startsWith(QStringLiteral("SMTP Error: The server does not support SMTPUTF8"))) << err.toStdString();
        // The refused address ends the message.
        EXPECT_TRUE(err.endsWith(to)) << err.toStdString();
        EXPECT_EQ(CountEvents(cap.Events(), QStringLiteral("MAIL")), 0);
        EXPECT_EQ(cap.Messages().size(), 0);
    }
    {
        START_CAPTURE(cap);
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        f.mail.AddAddress(QStringLiteral("contato@escrit\u00f3rio.com.br"), QStringLiteral("Escrit\u00f3rio"));
        EXPECT_EQ(f.Send(), QString());
        ASSERT_EQ(cap.Messages().size(), 1);
        // Without SMTPUTF8 a non-ASCII domain goes in its A-label form.
        EXPECT_EQ(cap.Messages()[0].rcptTos, QStringList{QStringLiteral("contato@xn--escritrio-b7a.com.br")});
        EXPECT_FALSE(cap.Messages()[0].mailOptions.contains(QStringLiteral("SMTPUTF8")));
        // The To header carries the same A-label form, not the name as written.
        EXPECT_TRUE(cap.Messages()[0].raw.contains("<contato@xn--escritrio-b7a.com.br>"))
            << cap.Messages()[0].raw.left(800).toStdString();
    }
}

// A domain goes in the form its check gave, never as written: mapped by IDNA2008 (ideographic full
// stops, a fullwidth letter), in U-labels to a server with SMTPUTF8 and in A-labels to one
// without; a local part goes in NFC. The To header carries the same address.
TEST(RORuMailSend, AnAddressGoesInTheFormItsCheckGave)
{
    const QString ascii = QStringLiteral("contador1@escritorio.demo.test");
    const QString u = QStringLiteral("contato@escrit\u00f3rio.test");
    const QString a = QStringLiteral("contato@xn--escritrio-b7a.test");
    const struct {
        QString escrito;
        bool smtputf8;
        QString enviado;  // in RCPT TO
        QString para;     // in the To header: the domain in A-labels when the local part is ASCII
    } casos[] = {
        {QStringLiteral("contador1@escritorio\u3002demo\u3002test"), true, ascii, ascii},
        {QStringLiteral("contador1@escritorio\u3002demo\u3002test"), false, ascii, ascii},
        {QStringLiteral("contador1@escritorio.demo.t\uFF45st"), true, ascii, ascii},
        {QStringLiteral("contador1@escritorio.demo.t\uFF45st"), false, ascii, ascii},
        {QStringLiteral("contato@Escrit\u00d3rio\u3002test"), true, u, a},
        {QStringLiteral("contato@Escrit\u00d3rio\u3002test"), false, a, a},
        {QStringLiteral("joa\u0303o@Escrit\u00d3rio\u3002test"), true, QStringLiteral("jo\u00e3o@escrit\u00f3rio.test"),
         QStringLiteral("jo\u00e3o@escrit\u00f3rio.test")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.escrito.toStdString() + (c.smtputf8 ? " with SMTPUTF8" : " without SMTPUTF8"));
        // raw-rcpt makes the capture log each RCPT line as received, under "RCPT-RAW".
        START_CAPTURE(cap, c.smtputf8 ? QStringList{QStringLiteral("smtputf8"), QStringLiteral("raw-rcpt")}
                                      : QStringList{QStringLiteral("raw-rcpt")});
        ScopedCaFile ca(SmtpPki().caCert);
        MailFixture f(cap);
        f.mail.AddAddress(c.escrito);
        EXPECT_EQ(f.Send(), QString());
        ASSERT_EQ(cap.Messages().size(), 1);
        // Compares the exact RCPT text, so a domain in any other form fails the case.
        EXPECT_TRUE(cap.Events().contains(QStringLiteral("RCPT-RAW TO:<%1>").arg(c.enviado)))
            << cap.Events().join(u'\n').toStdString();
        const QByteArray raw = cap.Messages()[0].raw;
        // The header block runs up to the first empty line; the To line is searched between line
        // breaks so it must match whole.
        const QByteArray cabecalho = raw.left(raw.indexOf("\r\n\r\n"));
        EXPECT_TRUE(cabecalho.contains("\r\nTo: " + c.para.toUtf8() + "\r\n")) << cabecalho.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Worker-thread send

// Keeps the application's event loop turning until done() or the time-out; then waits for the
// worker to leave the lock.
bool PumpUntil(const std::function<bool()>& done, int ms = 30000)
{
    // The one deadline covers both loops, so the total wait is at most ms.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // After done() the worker may still hold MailCriticalSection; taking it shows the worker has
    // left.
    while (!MailCriticalSection().try_lock()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Released at once, since the lock was taken only to wait.
    MailCriticalSection().unlock();
    return true;
}

// Creates a QCoreApplication only when none exists, and own destroys it with the holder.
struct AppHolder {
    std::unique_ptr<QCoreApplication> own;
    // argc and argv are members because QCoreApplication needs them to stay valid for its whole
    // life.
    int argc = 1;
    // A writable array, since argv holds char* rather than const char*.
    char name[16] = "mail_tests";
    char* argv[2] = {name, nullptr};
    AppHolder()
    {
        if (!QCoreApplication::instance())
            own = std::make_unique<QCoreApplication>(argc, argv);
    }
};

TEST(RORuMailThread, DeliversOnTheWorkerAndRelaysEvents)
{
    AppHolder app;
    START_CAPTURE(cap);
    ScopedCaFile ca(SmtpPki().caCert);
    MailFixture f(cap);
    QThread* main = QThread::currentThread();
    bool allOnMain = true;
    bool before = false;
    // Atomic because PumpUntil's predicate reads it while the event loop turns.
    std::atomic<bool> after{false};
    f.mail.OnBeforeMailProcess = [&](TRORuMail*) {
        before = true;
        allOnMain &= QThread::currentThread() == main;
    };
    f.mail.OnMailProcess = [&](TRORuMail* m, TMailStatus s) {
        allOnMain &= QThread::currentThread() == main;
        // The events receive the copy that runs on the worker, not f.mail.
        EXPECT_NE(m, &f.mail) << "the clone is reported";
        f.steps << s;
    };
    f.mail.OnAfterMailProcess = [&](TRORuMail*) {
        allOnMain &= QThread::currentThread() == main;
        after = true;
    };
    f.mail.UseThread = true;
    f.mail.Subject = QStringLiteral("Pelo trabalhador");
    f.mail.AddAddress(QStringLiteral("t@example.test"));
    // With UseThread, Send returns empty at once; the result arrives through the events.
    EXPECT_EQ(f.Send(), QString());
    // Waits for the after-process event, then for the worker to release the lock.
    ASSERT_TRUE(PumpUntil([&] { return after.load(); }));
    EXPECT_TRUE(before);
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(f.steps.last(), TMailStatus::pmsDone);
    ASSERT_EQ(cap.Messages().size(), 1);
    EXPECT_EQ(cap.Messages()[0].rcptTos, QStringList{QStringLiteral("t@example.test")});
    // the source is neither sent nor cleared
    EXPECT_EQ(f.mail.Subject, QStringLiteral("Pelo trabalhador"));
    EXPECT_EQ(f.mail.MIMEMess().Header.ToList.size(), 1);
}

TEST(RORuMailThread, ErrorsReachOnlyTheEvents)
{
    AppHolder app;
    START_CAPTURE(cap, {QStringLiteral("refuse-login")});
    ScopedCaFile ca(SmtpPki().caCert);
    MailFixture f(cap);
    std::atomic<bool> failed{false};
    // Records the throwIt value the event is offered.
    bool initialThrowIt = true;
    f.mail.OnMailException = [&](TRORuMail*, const Exception& e, bool& throwIt) {
        // Exceptions from the worker are reported on the application's thread.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        initialThrowIt = throwIt;
        throwIt = true;  // ignored on the worker
        f.exceptions << e.Message();
        failed = true;
    };
    f.mail.SetAttempts(1);
    f.mail.UseThread = true;
    f.mail.AddAddress(QStringLiteral("t@example.test"));
    EXPECT_EQ(f.Send(), QString());  // nothing reaches the caller
    // Waits until the single failure has been relayed and recorded.
    ASSERT_TRUE(PumpUntil([&] { return failed.load() && f.exceptions.size() == 1; }));
    // On the worker the event is offered throwIt as false.
    EXPECT_FALSE(initialThrowIt);
    ASSERT_EQ(f.exceptions.size(), 1);
    EXPECT_TRUE(f.exceptions[0].startsWith(QStringLiteral("SMTP Error: Unable to Login.\r\n535")));
    EXPECT_TRUE(f.steps.contains(TMailStatus::pmsError));
    // A failed worker send never reports after-process.
    EXPECT_EQ(f.afterCalls, 0);
    EXPECT_EQ(cap.Messages().size(), 0);
}

}  // namespace
}  // namespace fiscal
