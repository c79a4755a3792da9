/*
 * Unit tests for TRORuMail, a mail composer that collects addresses, bodies and attachments,
 * builds a MIME message and saves or streams it. Most tests build a mail, save it to a temporary
 * .eml file and check the JSON that test::InspectMail returns: the part tree, the headers, the
 * parts and their base64 payloads. The tests cover default settings, how address text is split,
 * attachments from files and streams, how errors reach OnMailException, Assign, the header and
 * part layout, and the events fired while a message is processed. Tests that depend on the time
 * install a FixedClock through ScopedClock.
 */
#include "fiscal/security/ror_mail.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

namespace fiscal {
namespace {

// Returns the decoded bytes of one inspected part, so tests compare raw content instead of base64
// text; a part without "payload_b64" gives an empty array.
QByteArray PayloadOf(const QJsonObject& part)
{
    // The base64 text is ASCII, so a Latin-1 conversion keeps it byte for byte before decoding.
    return QByteArray::fromBase64(part.value(QLatin1String("payload_b64")).toString().toLatin1());
}

// Saves the mail and reads the file back with Python's email package.
QJsonObject SaveAndInspect(TRORuMail& mail, const test::TempDir& dir)
{
    // The "out" subfolder does not exist yet in the temporary directory, so every caller also
    // relies on SaveToFile creating missing folders.
    const QString path = dir.File(QStringLiteral("out/mail.eml"));
    mail.SaveToFile(path);
    // Inspection reads the file from disk, not the mail object, because the save later clears the
    // message.
    return test::InspectMail(path);
}

// Checks the defaults of a new mail, the lower bound on attempts, and which fields Clear resets
// and which it keeps.
TEST(RORuMailSettings, DefaultsAttemptsAndClear)
{
    TRORuMail mail;
    EXPECT_EQ(mail.Host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(mail.Port(), QStringLiteral("25"));
    EXPECT_FALSE(mail.SetSSL());
    EXPECT_FALSE(mail.SetTLS());
    EXPECT_EQ(mail.Attempts(), 3);
    EXPECT_EQ(mail.Priority(), TMessPriority::MP_normal);
    EXPECT_EQ(mail.DefaultCharset, TMimeChar::UTF_8);
    EXPECT_EQ(mail.IDECharset, TMimeChar::CP1252);
    EXPECT_EQ(mail.TimeOut, 0);

    // Zero is the only value raised: Attempts never drops below 1, and 1, 2, 7 and 255 are stored
    // as given.
    for (const auto& [in, out] : {std::pair{0, 1}, {1, 1}, {2, 2}, {7, 7}, {255, 255}}) {
        // The setter takes a uint8_t, so the cast keeps each test value inside the type's range.
        mail.SetAttempts(static_cast<std::uint8_t>(in));
        EXPECT_EQ(mail.Attempts(), out) << "set " << in;
    }

    // Clear drops the message, keeps the account and settings
    mail.SetHost(QStringLiteral("smtp.example.test"));
    // From here on, the message fields (subject, bodies, recipients, attachments) are filled next
    // to the account and sender fields, so the checks after Clear can tell which group was reset.
    mail.SetUsername(QStringLiteral("u"));
    mail.From = QStringLiteral("f@example.test");
    mail.FromName = QStringLiteral("Loja");
    mail.IsHTML = true;
    mail.Subject = QStringLiteral("s");
    mail.Body << QStringLiteral("b");
    mail.AltBody << QStringLiteral("a");
    mail.AddAddress(QStringLiteral("t@example.test"));
    mail.AddCC(QStringLiteral("c@example.test"));
    mail.AddBCC(QStringLiteral("b@example.test"));
    mail.AddReplyTo(QStringLiteral("r@example.test"));
    // An unopened buffer is still accepted as an attachment source here, so Clear has one
    // attachment to drop.
    QBuffer buf;
    buf.setData("x");
    mail.AddAttachment(&buf, QStringLiteral("x.txt"));
    // Clear also sets the priority to MP_unknown, not back to the MP_normal default checked above.
    mail.Clear();
    EXPECT_TRUE(mail.Subject.isEmpty() && mail.Body.isEmpty() && mail.AltBody.isEmpty());
    EXPECT_TRUE(mail.MIMEMess().Header.ToList.isEmpty() && mail.MIMEMess().Header.CCList.isEmpty());
    EXPECT_TRUE(mail.BCC.isEmpty() && mail.ReplyTo.isEmpty());
    EXPECT_EQ(mail.Attachments().Count(), 0);
    EXPECT_EQ(mail.Priority(), TMessPriority::MP_unknown);
    EXPECT_EQ(mail.Host(), QStringLiteral("smtp.example.test"));
    EXPECT_EQ(mail.Username(), QStringLiteral("u"));
    EXPECT_EQ(mail.From, QStringLiteral("f@example.test"));
    EXPECT_EQ(mail.FromName, QStringLiteral("Loja"));
    EXPECT_TRUE(mail.IsHTML);
}

// Each row feeds one text to AddAddress, AddCC, AddReplyTo and, when there is no name, AddBCC, and
// expects the same list from all of them.
TEST(RORuMailAddresses, DelimiterRule)
{
    // The expected list is the exact stored entries: the splitting character is picked in the
    // order ';', then ',', then '|'; only the outer blanks of the whole text are trimmed; quotes
    // keep a delimiter inside an entry and are dropped.
    struct Row {
        const char* name;
        QString email;
        QString display;
        QStringList expected;
    } rows[] = {
        {"two joined by ;", QStringLiteral("a@x.test;b@x.test"), {}, {"a@x.test", "b@x.test"}},
        {"; wins over ,", QStringLiteral("a@x.test, b@x.test;c@x.test"), {}, {"a@x.test, b@x.test", "c@x.test"}},
        {", when there is no ;", QStringLiteral("a@x.test,b@x.test"), {}, {"a@x.test", "b@x.test"}},
        {"| last", QStringLiteral("a@x.test|b@x.test"), {}, {"a@x.test", "b@x.test"}},
        {"blank after ; stays", QStringLiteral("a@x.test; b@x.test"), {}, {"a@x.test", " b@x.test"}},
        {"outer blanks trimmed", QStringLiteral("  a@x.test  "), {}, {"a@x.test"}},
        {"trailing ; gives an empty entry", QStringLiteral("a@x.test;"), {}, {"a@x.test", ""}},
        {"empty text", QString(), {}, {""}},
        {"blank text", QStringLiteral("   "), {}, {""}},
        {"quotes group", QStringLiteral("\"a;b\"@x.test;c@x.test"), {}, {"a;b@x.test", "c@x.test"}},
        {"with a name: one entry", QStringLiteral("a@x.test;b@x.test"), QStringLiteral("Fulano"),
         {"\"Fulano\" <a@x.test;b@x.test>"}},
        {"name kept untrimmed", QStringLiteral("a@x.test"), QStringLiteral(" Ana "), {"\" Ana \" <a@x.test>"}},
        {"blank name splits", QStringLiteral("a@x.test;b@x.test"), QStringLiteral("  "), {"a@x.test", "b@x.test"}},
    };
    // Each row gets a new mail, so each list holds only what that row added.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TRORuMail mail;
        mail.AddAddress(r.email, r.display);
        EXPECT_EQ(mail.MIMEMess().Header.ToList, r.expected);
        mail.AddCC(r.email, r.display);
        EXPECT_EQ(mail.MIMEMess().Header.CCList, r.expected);
        mail.AddReplyTo(r.email, r.display);
        EXPECT_EQ(mail.ReplyTo, r.expected);
        // AddBCC is called with the address only, so it is checked only for rows whose name is
        // empty or blank, where the expected list is the plain split.
        if (r.display.trimmed().isEmpty()) {
            // A blank display name counts as no name: the text is split as in the earlier rows
            // instead of being wrapped as one quoted entry.
            mail.AddBCC(r.email);
            EXPECT_EQ(mail.BCC, r.expected);
        }
    }
}

// Attachments from a file path take the file name as name and description and are inline by
// default; attachments from a stream copy all of the stream's data.
TEST(RORuMailAttachments, FilesAndStreams)
{
    // The temporary directory holds the file that the first two attachments read.
    test::TempDir dir;
    const QString file = dir.File(QStringLiteral("Emitidas.zip"));
    WriteFileAtomic(file, "PK\x03\x04zip");

    TRORuMail mail;
    mail.AddAttachment(file);
    mail.AddAttachment(file, QStringLiteral("Notas"), TMailAttachmentDisposition::adAttachment);
    ASSERT_EQ(mail.Attachments().Count(), 2);
    EXPECT_EQ(mail.Attachments()[0]->FileName, QStringLiteral("Emitidas.zip"));
    EXPECT_EQ(mail.Attachments()[0]->Description, QStringLiteral("Emitidas.zip"));
    EXPECT_EQ(mail.Attachments()[0]->Disposition, TMailAttachmentDisposition::adInline);
    // The whole file content is loaded into Stream when the attachment is added.
    EXPECT_EQ(mail.Attachments()[0]->Stream, QByteArray("PK\x03\x04zip"));
    EXPECT_EQ(mail.Attachments()[1]->Description, QStringLiteral("Notas"));
    EXPECT_EQ(mail.Attachments()[1]->Disposition, TMailAttachmentDisposition::adAttachment);

    // a stream is rewound and copied whole; without a description it is named by the clock
    FixedClock clock(QDateTime(QDate(2024, 10, 1), QTime(9, 5, 7, 42), QTimeZone::utc()));
    // ScopedClock makes the fixed time the one the mail reads while this scope lasts; the
    // generated attachment names below depend on it.
    ScopedClock scoped(&clock);
    QBuffer buf;
    buf.setData("<nfe/>");
    buf.open(QIODevice::ReadOnly);
    // The read position is moved to the middle on purpose; Stream still holds all six bytes, which
    // shows the device is rewound before copying.
    buf.seek(3);
    mail.AddAttachment(&buf);
    // A description of blanks counts as none, so this attachment also gets a name from the clock.
    mail.AddAttachment(&buf, QStringLiteral("   "));
    mail.AddAttachment(&buf, QStringLiteral("123-nfe.xml"), TMailAttachmentDisposition::adAttachment);
    ASSERT_EQ(mail.Attachments().Count(), 5);
    // The generated name is "file_" plus hours, minutes, seconds and milliseconds, each zero
    // padded: 09:05:07.042 gives file_090507042.
    EXPECT_EQ(mail.Attachments()[2]->FileName, QStringLiteral("file_090507042"));
    EXPECT_EQ(mail.Attachments()[2]->Description, QStringLiteral("file_090507042"));
    EXPECT_EQ(mail.Attachments()[2]->Stream, QByteArray("<nfe/>"));
    // Both unnamed attachments were added at the same fixed time, so their generated names are the
    // same.
    EXPECT_EQ(mail.Attachments()[3]->FileName, QStringLiteral("file_090507042"));
    EXPECT_EQ(mail.Attachments()[4]->FileName, QStringLiteral("123-nfe.xml"));

    // Assign of an attachment copies everything; Clear keeps the disposition
    TMailAttachment copy;
    // Assign copies from an attachment into a separate object, so the checks after copy.Clear show
    // that Clear does not reset the disposition.
    copy.Assign(*mail.Attachments()[4]);
    EXPECT_EQ(copy.Stream, QByteArray("<nfe/>"));
    EXPECT_EQ(copy.Disposition, TMailAttachmentDisposition::adAttachment);
    copy.Clear();
    EXPECT_TRUE(copy.FileName.isEmpty() && copy.Stream.isEmpty());
    EXPECT_EQ(copy.Disposition, TMailAttachmentDisposition::adAttachment);
}

// For each failing add the test checks the error type, the message, whether OnMailException saw
// it, and that the mail is left unchanged.
TEST(RORuMailAttachments, ErrorsAddNothing)
{
    test::TempDir dir;
    struct Row {
        const char* name;
        std::function<void(TRORuMail&)> add;
        // An empty message marks the row whose EFileError is raised directly, so the handler must
        // not be called and seen stays empty.
        QString message;  // empty: a file error, not through the exception event
    } rows[] = {
        {"missing file", [&](TRORuMail& m) { m.AddAttachment(dir.File(QStringLiteral("none.zip"))); },
         QStringLiteral("Add Attachment: File not Exists.")},
        {"missing stream", [](TRORuMail& m) { m.AddAttachment(static_cast<QIODevice*>(nullptr)); },
         QStringLiteral("Add Attachment: Access Violation.")},
        {"unreadable file (a folder)", [&](TRORuMail& m) { m.AddAttachment(dir.Path()); }, QString()},
    };
    // Each row gets a new mail and handler, so the Subject and attachment checks reflect only that
    // row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TRORuMail mail;
        mail.Subject = QStringLiteral("kept");
        QString seen;
        // The handler only records the message and leaves throwIt alone, so the exception must
        // still reach the catch blocks below.
        mail.OnMailException = [&](TRORuMail*, const Exception& e, bool&) { seen = e.Message(); };
        // Any row that returns without throwing is reported through ADD_FAILURE.
        try {
            r.add(mail);
            ADD_FAILURE() << "no exception";
        } catch (const EFileError&) {
            // The EFileError row is caught by its own catch before the general Exception catch;
            // this relies on EFileError being one of the Exception types, with the more specific
            // catch listed first.
            EXPECT_TRUE(r.message.isEmpty());
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
        EXPECT_EQ(seen, r.message);
        EXPECT_EQ(mail.Attachments().Count(), 0);
        EXPECT_EQ(mail.Subject, QStringLiteral("kept"));
    }
}

// Checks the three outcomes of DoException, then two errors that are raised directly without
// calling the event.
TEST(RORuMailExceptions, DoExceptionAndAssignErrors)
{
    struct Row {
        const char* name;
        bool handler;
        bool throwIt;
        bool expectAbort;
    } rows[] = {
        {"no handler: raised", false, false, false},
        {"handler leaves ThrowIt: raised", true, true, false},
        {"handler clears ThrowIt: silent abort", true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TRORuMail mail;
        bool initial = false;
        if (r.handler)
            mail.OnMailException = [&](TRORuMail* m, const Exception& e, bool& throwIt) {
                // The handler gets the mail itself and the exception passed to DoException.
                EXPECT_EQ(m, &mail);
                EXPECT_EQ(e.Message(), QStringLiteral("boom"));
                // The flag's value on entry is saved, to check below that throwIt starts as true.
                initial = throwIt;
                // Clearing throwIt turns the error into EAbort; leaving it true lets the original
                // exception be raised.
                throwIt = r.throwIt;
            };
        try {
            // Every row leaves DoException by throwing, with no handler as well, so there is no
            // check after the call for a normal return.
            mail.DoException(Exception(QStringLiteral("boom")));
        } catch (const EAbort&) {
            // EAbort is caught before Exception, so only the row that clears throwIt may end here.
            EXPECT_TRUE(r.expectAbort);
        } catch (const Exception& e) {
            EXPECT_FALSE(r.expectAbort);
            EXPECT_EQ(e.Message(), QStringLiteral("boom"));
        }
        if (r.handler) {
            EXPECT_TRUE(initial);
        }
    }

    // raised directly, without the event
    TRORuMail mail;
    // The flag shows that neither error below goes through OnMailException.
    bool called = false;
    mail.OnMailException = [&](TRORuMail*, const Exception&, bool&) { called = true; };
    // A local TPersistent that is not a TRORuMail, used only as a wrong source for Assign.
    struct Other : TPersistent {
        void Assign(const TPersistent*) override {}
    } other;
    try {
        mail.Assign(&other);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Source must be TRORuMail"));
    }
    try {
        // A null source for the threaded send is refused at once with its own message.
        SendEmailByThread(nullptr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("MailToClone not specified"));
    }
    EXPECT_FALSE(called);
}

// Assign copies the connection settings, the message, the extra headers, Tag and the event
// handlers, and appends the source's attachments to the destination's own instead of replacing
// them.
TEST(RORuMailAssign, CopiesSettingsAndMessage)
{
    TRORuMail src;
    src.SetHost(QStringLiteral("h"));
    src.SetPort(QStringLiteral("587"));
    src.SetUsername(QStringLiteral("u"));
    src.SetPassword(QStringLiteral("p"));
    src.SetSetSSL(true);
    src.SetPriority(TMessPriority::MP_high);
    src.DeliveryConfirmation = true;
    src.TimeOut = 1234;
    src.SetAttempts(5);
    src.From = QStringLiteral("f@x.test");
    src.Subject = QStringLiteral("s");
    src.DefaultCharset = TMimeChar::CP1252;
    src.Tag = 9;
    src.OnMailProcess = [](TRORuMail*, TMailStatus) {};
    src.AddAddress(QStringLiteral("t@x.test"));
    src.AddCC(QStringLiteral("c@x.test"));
    src.AddBCC(QStringLiteral("b@x.test"));
    src.AddReplyTo(QStringLiteral("r@x.test"));
    src.Body << QStringLiteral("body");
    src.MIMEMess().Header.Organization = QStringLiteral("Org");
    src.MIMEMess().Header.CustomHeaders << QStringLiteral("X-A: 1");
    QBuffer buf;
    buf.setData("data");
    src.AddAttachment(&buf, QStringLiteral("d.txt"));

    // The destination already has one attachment, so the count after Assign shows the two lists
    // were joined.
    TRORuMail dst;
    // The same buffer is used for both mails; each attachment copies the data when added.
    dst.AddAttachment(&buf, QStringLiteral("own.txt"));
    dst.Assign(&src);
    EXPECT_EQ(dst.Host(), QStringLiteral("h"));
    EXPECT_EQ(dst.Port(), QStringLiteral("587"));
    EXPECT_EQ(dst.Password(), QStringLiteral("p"));
    EXPECT_TRUE(dst.SetSSL());
    EXPECT_EQ(dst.Priority(), TMessPriority::MP_high);
    EXPECT_TRUE(dst.DeliveryConfirmation);
    EXPECT_EQ(dst.TimeOut, 1234);
    EXPECT_EQ(dst.Attempts(), 5);
    EXPECT_EQ(dst.DefaultCharset, TMimeChar::CP1252);
    EXPECT_EQ(dst.Tag, 9);
    EXPECT_TRUE(static_cast<bool>(dst.OnMailProcess));
    EXPECT_EQ(dst.MIMEMess().Header.ToList, QStringList{"t@x.test"});
    EXPECT_EQ(dst.MIMEMess().Header.CCList, QStringList{"c@x.test"});
    EXPECT_EQ(dst.BCC, QStringList{"b@x.test"});
    EXPECT_EQ(dst.ReplyTo, QStringList{"r@x.test"});
    EXPECT_EQ(dst.MIMEMess().Header.Organization, QStringLiteral("Org"));
    EXPECT_EQ(dst.MIMEMess().Header.CustomHeaders, QStringList{"X-A: 1"});
    // Index 0 is the destination's own "own.txt"; the copied one follows at index 1.
    ASSERT_EQ(dst.Attachments().Count(), 2);  // appended to its own
    EXPECT_EQ(dst.Attachments()[1]->FileName, QStringLiteral("d.txt"));
    EXPECT_EQ(dst.Attachments()[1]->Stream, QByteArray("data"));
}

// The tree of the message for each combination of bodies and attachments.
TEST(RORuMailBuild, TreeShapes)
{
    // The tree is the inspector's text for the part structure: a content type, then its child
    // parts in brackets, separated by commas.
    struct Row {
        const char* name;
        bool isHtml;
        bool body;
        bool alt;
        bool attachment;
        QString tree;
    } rows[] = {
        {"plain text only", false, false, true, false, "multipart/mixed(text/plain)"},
        {"Body without IsHTML is not sent", false, true, false, false, "multipart/mixed"},  // no part at all
        {"both bodies without IsHTML", false, true, true, true, "multipart/mixed(text/plain,application/zip)"},
        {"HTML only", true, true, false, true, "multipart/mixed(text/html,application/zip)"},
        {"HTML and plain", true, true, true, true,
         "multipart/alternative(text/plain,multipart/related(text/html,application/zip))"},
    };
    // Each row gets its own directory and mail, so every saved file holds one row's message.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        test::TempDir dir;
        TRORuMail mail;
        // Body is used only when IsHTML is set; without it, only AltBody becomes a text/plain
        // part.
        mail.IsHTML = r.isHtml;
        if (r.body)
            mail.Body << QStringLiteral("<p>Olá</p>");
        if (r.alt)
            mail.AltBody << QStringLiteral("Olá");
        // The attachment uses its own buffer inside this block, which the tree check shows is
        // enough because its data is copied when added.
        if (r.attachment) {
            QBuffer buf;
            buf.setData("zip");
            mail.AddAttachment(&buf, QStringLiteral("a.zip"), TMailAttachmentDisposition::adAttachment);
        }
        // The expected trees show the layout: with both bodies, an alternative part holds the
        // plain text and a related part that holds the HTML with the attachments.
        const QJsonObject res = SaveAndInspect(mail, dir);
        EXPECT_EQ(res.value(QLatin1String("tree")).toString(), r.tree);
        // Only some rows have a text/plain or text/html part; the content checks below run only
        // for the parts found.
        for (const auto& p : res.value(QLatin1String("parts")).toArray()) {
            const QJsonObject part = p.toObject();
            // The plain body is the AltBody line with a CRLF added, sent inline with the
            // description "Message text".
            if (part.value(QLatin1String("type")).toString() == QLatin1String("text/plain")) {
                EXPECT_EQ(PayloadOf(part), QStringLiteral("Olá\r\n").toUtf8());
                EXPECT_EQ(part.value(QLatin1String("description")).toString(), QStringLiteral("Message text"));
                EXPECT_EQ(part.value(QLatin1String("disposition")).toString(), QStringLiteral("inline"));
            }
            if (part.value(QLatin1String("type")).toString() == QLatin1String("text/html")) {
                EXPECT_EQ(part.value(QLatin1String("description")).toString(), QStringLiteral("HTML text"));
            }
        }
    }
}

// Checks the receipt headers for each pair of confirmation flags, the From header with and without
// a name, and when an attachment gets a Content-ID.
TEST(RORuMailBuild, HeadersConfirmationsAndContentId)
{
    // The order list holds only the receipt headers, in the order they appear in the file.
    struct Row {
        const char* name;
        bool reading;
        bool delivery;
        QStringList order;  // the confirmation headers in the order they appear
    } rows[] = {
        {"none", false, false, {}},
        {"reading", true, false, {"Disposition-Notification-To"}},
        {"delivery", false, true, {"Return-Receipt-To"}},
        {"both", true, true, {"Return-Receipt-To", "Disposition-Notification-To"}},
    };
    // Each row builds a new mail with the same sender, so only the two flags change from one row
    // to the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        test::TempDir dir;
        TRORuMail mail;
        mail.From = QStringLiteral("loja@example.test");
        mail.FromName = QStringLiteral("Loja Três");
        mail.ReadingConfirmation = r.reading;
        mail.DeliveryConfirmation = r.delivery;
        mail.AltBody << QStringLiteral("x");
        // BuildMimeMess is called twice on purpose: the header order is read below, so a repeated
        // build that added the lines again would show up as a duplicate entry.
        mail.BuildMimeMess();
        mail.BuildMimeMess();  // built twice: the lines are not repeated
        const QJsonObject res = SaveAndInspect(mail, dir);
        QStringList seen;
        // Only names ending in "-To" other than Reply-To are kept, which leaves just the receipt
        // headers.
        for (const auto& v : res.value(QLatin1String("header_order")).toArray())
            if (v.toString().endsWith(QLatin1String("-To")) && v.toString() != QLatin1String("Reply-To"))
                seen << v.toString();
        EXPECT_EQ(seen, r.order);
        const QJsonObject h = res.value(QLatin1String("headers")).toObject();
        // Each receipt header carries the sender in the same form as From; it is checked only for
        // rows that have one.
        if (!r.order.isEmpty()) {
            // Header names in the inspected headers object are lowercase, so the expected name is
            // lowered before the lookup.
            EXPECT_EQ(h.value(r.order.first().toLower()).toString(), QStringLiteral("Loja Três <loja@example.test>"));
        }
        // With a name set, From has the form "name <address>".
        EXPECT_EQ(h.value(QLatin1String("from")).toString(), QStringLiteral("Loja Três <loja@example.test>"));
    }

    // a FromName of blanks gives the bare address
    {
        // Separate scope with its own directory and mail, apart from the rows above.
        test::TempDir dir;
        TRORuMail mail;
        mail.From = QStringLiteral("loja@example.test");
        // A FromName of only blanks counts as no name, so From is the bare address.
        mail.FromName = QStringLiteral("   ");
        const QJsonObject res = SaveAndInspect(mail, dir);
        EXPECT_EQ(res.value(QLatin1String("headers")).toObject().value(QLatin1String("from")).toString(),
                  QStringLiteral("loja@example.test"));
    }

    // content id only for an HTML body that refers to the description after a colon
    struct CidRow {
        // The cid column is the expected Content-ID of the image part, empty when none is set.
        const char* name;
        bool isHtml;
        QString body;
        QString cid;
    } cids[] = {
        {"image reference", true, QStringLiteral("<img src=\"CID:Logo.PNG\">"), QStringLiteral("<logo.png>")},
        {"no reference", true, QStringLiteral("<img src=\"logo.png\">"), QString()},
        {"not HTML", false, QStringLiteral("<img src=\"cid:logo.png\">"), QString()},
    };
    // Each row adds the same attachment and checks only the last part of the message.
    for (const CidRow& r : cids) {
        SCOPED_TRACE(r.name);
        test::TempDir dir;
        TRORuMail mail;
        mail.IsHTML = r.isHtml;
        mail.Body << r.body;
        QBuffer buf;
        buf.setData("\x89PNG");
        // The attachment is added with no disposition, so the default one from the file test
        // applies.
        mail.AddAttachment(&buf, QStringLiteral("logo.png"));
        const QJsonObject res = SaveAndInspect(mail, dir);
        const QJsonArray parts = res.value(QLatin1String("parts")).toArray();
        ASSERT_FALSE(parts.isEmpty());
        // The attachment is added after the body, so it is the last part in every row.
        const QJsonObject img = parts.last().toObject();
        EXPECT_EQ(img.value(QLatin1String("type")).toString(), QStringLiteral("image/png"));
        // The rows show the rule: the "cid:" prefix is matched whatever its case, the text after
        // the colon is compared with the description, and the stored id is lowercase in angle
        // brackets.
        EXPECT_EQ(img.value(QLatin1String("cid")).toString(), r.cid);
    }
}

// What SaveToFile writes is what was built, as Python's email reads it; the message is cleared
// afterwards and SaveToStream still gives the same bytes.
TEST(RORuMailBuild, SaveToFileReadBackByPython)
{
    // The clock uses a fixed offset of minus three hours, so the Date header below has a known
    // value.
    FixedClock clock(QDateTime(QDate(2024, 11, 5), QTime(8, 0, 0), QTimeZone(-3 * 3600)),
                     QTimeZone(-3 * 3600));
    ScopedClock scoped(&clock);
    // The same message is built once per charset; the texts include accented letters so that the
    // encoding matters.
    struct Row {
        const char* name;
        TMimeChar charset;
    } rows[] = {{"utf-8", TMimeChar::UTF_8}, {"windows-1252", TMimeChar::CP1252}};
    // Each row saves into its own temporary directory.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        test::TempDir dir;
        TRORuMail mail;
        mail.DefaultCharset = r.charset;
        mail.From = QStringLiteral("loja@example.test");
        // FromName, the subject and one display name hold non-ASCII letters and must come back
        // intact from the encoded headers.
        mail.FromName = QStringLiteral("Padaria São João");
        mail.Subject = QStringLiteral("Notas Fiscais de Março/2024 – ação");
        mail.AddAddress(QStringLiteral("fiscal@example.test"), QStringLiteral("Setor Fiscal Ação"));
        mail.AddAddress(QStringLiteral("a@example.test;b@example.test"));
        mail.AddCC(QStringLiteral("cc@example.test"));
        mail.AddBCC(QStringLiteral("hidden@example.test"));
        // The name holds a ';', which the reply-to header below shows inside quotes so it is not
        // read as a list separator.
        mail.AddReplyTo(QStringLiteral("r1@example.test"), QStringLiteral("Resposta; Um"));
        mail.AddReplyTo(QStringLiteral("r2@example.test"));
        mail.SetPriority(TMessPriority::MP_high);
        mail.AltBody << QStringLiteral("Segue em anexo.") << QStringLiteral(".linha com ponto")
                     << QStringLiteral("fim");
        // 3000 bytes of binary data; 31 is odd, so every 256 values of i give every byte value
        // once, for example i = 9 gives 279 & 255 = 23. The payload check shows the encoding keeps
        // such bytes exactly.
        QByteArray zip;
        // 3000 bytes is long enough that the base64 attachment spans many lines.
        for (int i = 0; i < 3000; ++i)
            zip += static_cast<char>((i * 31) & 0xFF);
        QBuffer buf;
        buf.setData(zip);
        mail.AddAttachment(&buf, QStringLiteral("Relatório.zip"), TMailAttachmentDisposition::adAttachment);

        // Two missing folder levels, so SaveToFile must create the whole path before it writes.
        const QString path = dir.File(QStringLiteral("sub/folder/mail.eml"));
        mail.SaveToFile(path);
        const QJsonObject res = test::InspectMail(path);
        // An "error" key means the inspector could not read the file; the ASSERT stops the row
        // before the field checks.
        ASSERT_FALSE(res.contains(QLatin1String("error")));
        const QJsonObject h = res.value(QLatin1String("headers")).toObject();
        // The subject is checked as it reads after the inspector decodes it, for each charset.
        EXPECT_EQ(h.value(QLatin1String("subject")).toString(),
                  r.charset == TMimeChar::UTF_8 ? QStringLiteral("Notas Fiscais de Março/2024 – ação")
                                                : QStringLiteral("Notas Fiscais de Março/2024 – ação"));
        EXPECT_EQ(h.value(QLatin1String("from")).toString(), QStringLiteral("Padaria São João <loja@example.test>"));
        EXPECT_EQ(h.value(QLatin1String("to")).toString(),
                  QStringLiteral("Setor Fiscal Ação <fiscal@example.test>, a@example.test, b@example.test"));
        EXPECT_EQ(h.value(QLatin1String("cc")).toString(), QStringLiteral("cc@example.test"));
        EXPECT_EQ(h.value(QLatin1String("reply-to")).toString(),
                  QStringLiteral("\"Resposta; Um\" <r1@example.test>, r2@example.test"));
        EXPECT_EQ(h.value(QLatin1String("x-priority")).toString(), QStringLiteral("1"));
        EXPECT_EQ(h.value(QLatin1String("date")).toString(), QStringLiteral("Tue, 05 Nov 2024 08:00:00 -0300"));
        // BCC addresses are kept out of the headers: no Bcc header is written.
        EXPECT_FALSE(h.contains(QLatin1String("bcc")));
        // The raw file bytes are read, to check beyond the parsed headers and to compare later
        // with SaveToStream.
        const QByteArray raw = test::ReadBytes(path);
        // The hidden address appears nowhere in the file, not only outside the headers.
        EXPECT_FALSE(raw.contains("hidden@example.test"));
        // The inspector reports no defects, so the file parses as well-formed mail.
        EXPECT_TRUE(res.value(QLatin1String("defects")).toArray().isEmpty());

        const QJsonArray parts = res.value(QLatin1String("parts")).toArray();
        // Only AltBody was set and IsHTML is false, so there is one text part and one attachment.
        ASSERT_EQ(parts.size(), 2);
        const QJsonObject text = parts[0].toObject();
        // The charset named in the text part is the one chosen by DefaultCharset.
        EXPECT_EQ(text.value(QLatin1String("charset")).toString(), QString::fromLatin1(MimeCharsetName(r.charset)));
        // Decoding with the same charset gives back the three lines, each ended by CRLF, including
        // the line that starts with a dot.
        EXPECT_EQ(DecodeFromCharset(PayloadOf(text), r.charset),
                  QStringLiteral("Segue em anexo.\r\n.linha com ponto\r\nfim\r\n"));
        const QJsonObject att = parts[1].toObject();
        EXPECT_EQ(att.value(QLatin1String("filename")).toString(), QStringLiteral("Relatório.zip"));
        EXPECT_EQ(att.value(QLatin1String("disposition")).toString(), QStringLiteral("attachment"));
        // The attachment payload decodes to exactly the bytes that were added.
        EXPECT_EQ(PayloadOf(att), zip);

        // cleared, but the last message is still there for SaveToStream
        EXPECT_TRUE(mail.Subject.isEmpty());
        // SaveToFile clears the message the same way Clear does, which the next checks confirm.
        EXPECT_TRUE(mail.MIMEMess().Header.ToList.isEmpty());
        EXPECT_EQ(mail.Attachments().Count(), 0);
        EXPECT_EQ(mail.Priority(), TMessPriority::MP_unknown);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // SaveToStream writes the last built message, still kept after the clear, and gives the
        // same bytes as the file.
        EXPECT_TRUE(mail.SaveToStream(&out));
        EXPECT_EQ(out.data(), raw);
        // A buffer that was never opened cannot be written to.
        QBuffer closed;
        // SaveToStream returns false on an unopened device instead of throwing.
        EXPECT_FALSE(mail.SaveToStream(&closed));
    }
}

TEST(RORuMailBuild, EventsAndFailedSaveKeepTheMessage)
{
    // The directory holds a plain file that blocks the folder the mail should go into.
    test::TempDir dir;
    TRORuMail mail;
    QList<TMailStatus> steps;
    bool before = false;
    // Records whether OnBeforeMailProcess ran before any OnMailProcess step.
    mail.OnBeforeMailProcess = [&](TRORuMail*) { before = steps.isEmpty(); };
    mail.OnMailProcess = [&](TRORuMail*, TMailStatus s) { steps << s; };
    mail.Subject = QStringLiteral("s");
    mail.AddAddress(QStringLiteral("t@example.test"));
    // a file where the folder should be: the write fails, nothing is cleared
    WriteFileAtomic(dir.File(QStringLiteral("blocker")), "x");
    // The target's parent is a file, so the folder cannot be created and the save throws
    // EFileError.
    EXPECT_THROW(mail.SaveToFile(dir.File(QStringLiteral("blocker/mail.eml"))), EFileError);
    EXPECT_TRUE(before);
    // The steps stop after the MIME parts are added: the build finished and only the write failed,
    // and the message stays as it was.
    EXPECT_EQ(steps, (QList<TMailStatus>{TMailStatus::pmsStartProcess, TMailStatus::pmsConfigHeaders,
                                         TMailStatus::pmsAddingMimeParts}));
    EXPECT_EQ(mail.Subject, QStringLiteral("s"));
    EXPECT_EQ(mail.MIMEMess().Header.ToList.size(), 1);
}

}  // namespace
}  // namespace fiscal
