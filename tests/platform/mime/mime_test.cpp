/*
 * Checks the mime module in three layers: the free encoders (quoted-printable, header words,
 * addresses, IDNA domains, content types, dates) against tables of input and expected output;
 * TMimeMess, whose parts and header fields are set first and then turned into Lines by
 * EncodeMessage; and TMimeEncoded, which joins text pieces with base64 content held in memory or
 * read from a shared QIODevice. One message is written to a file and read back by
 * test::InspectMail into a JSON report whose headers, tree, parts and defects are compared to the
 * input. A FixedClock installed through ScopedClock pins the Date header there.
 */
#include "platform/mime/mime.h"

#include <gtest/gtest.h>

#include <QBuffer>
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

TEST(MimeEncoding, QuotedPrintable)
{
    // Each row pairs a raw input with the exact quoted-printable output expected for it.
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray out;
    } rows[] = {
        {"plain", "abc def", "abc def"},
        {"equals sign", "a=b", "a=3Db"},
        {"trailing blank before a break", "x \r\ny\t", "x=20\r\ny=09"},
        {"bare LF becomes CRLF", "a\nb", "a\r\nb"},
        {"UTF-8 bytes", QString::fromUtf8("ação").toUtf8(), "a=C3=A7=C3=A3o"},
        {"long line gets soft breaks", QByteArray(80, 'a'), QByteArray(75, 'a') + "=\r\n" + QByteArray(5, 'a')},
        {"escape is never split", QByteArray(74, 'a') + "=", QByteArray(74, 'a') + "=\r\n=3D"},
        {"dot line stays (the SMTP layer stuffs it)", ".\r\n.x", ".\r\n.x"},
    };
    // In the "escape is never split" row, 74 'a' plus "=3D" would make a 77-character line, so the
    // soft break goes before the escape; in the 80-'a' row the break comes after 75 characters,
    // and the "=" brings the line to 76.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray got = mime::QuotedPrintable(r.in);
        EXPECT_EQ(got, r.out);
        // Splitting on '\n' leaves each CR on its line, hence 77 for a 76-character line.
        for (const QByteArray& line : got.split('\n'))
            EXPECT_LE(line.size(), 77);  // 76 plus the CR
    }
}

TEST(MimeEncoding, HeaderTextAndAddresses)
{
    EXPECT_EQ(mime::EncodeHeaderText(QStringLiteral("Notas Fiscais 10/2024"), TMimeChar::UTF_8),
              QByteArray("Notas Fiscais 10/2024"));
    // Sixty 'ç' are 120 UTF-8 bytes, too many for one encoded word, so the output is folded into
    // several words, each trimmed of its fold blank and CR and checked against the 75-character
    // word bound.
    const QByteArray enc = mime::EncodeHeaderText(QString(60, QChar(0x00E7)), TMimeChar::UTF_8);
    for (const QByteArray& word : enc.split('\n')) {
        const QByteArray w = word.trimmed();
        EXPECT_TRUE(w.startsWith("=?utf-8?B?") && w.endsWith("?=")) << w.constData();
        EXPECT_LE(w.size(), 75);
    }
    // text that looks like an encoded word is itself encoded
    EXPECT_TRUE(mime::EncodeHeaderText(QStringLiteral("=?x?Q?y?="), TMimeChar::UTF_8).startsWith("=?utf-8?B?"));

    // Rows cover a backslash-escaped quote in a name, a blank name dropped to "<address>", a
    // non-ASCII name turned into an encoded word, and quoted local parts holding '<' or '>' that
    // must not be read as brackets.
    struct Row {
        const char* name;
        QString entry;
        QByteArray out;
    } rows[] = {
        {"bare address", QStringLiteral("a@x.test"), "a@x.test"},
        {"quoted ASCII name", QStringLiteral("\"Ana\" <a@x.test>"), "\"Ana\" <a@x.test>"},
        {"quote inside the name", QStringLiteral("\"A\"na\" <a@x.test>"), "\"A\\\"na\" <a@x.test>"},
        {"blank name", QStringLiteral("\"  \" <a@x.test>"), "<a@x.test>"},
        {"accented name", QStringLiteral("\"José\" <a@x.test>"), "=?utf-8?B?Sm9zw6k=?= <a@x.test>"},
        {"a quoted local part holding <", QStringLiteral("\"a<b\"@x.test"), "\"a<b\"@x.test"},
        {"a name before a quoted local part holding >", QStringLiteral("\"Ana\" <\"a>b\"@x.test>"),
         "\"Ana\" <\"a>b\"@x.test>"},
        {"a domain beyond ASCII", QStringLiteral("\"Ana\" <a@escritório.com.br>"),
         "\"Ana\" <a@xn--escritrio-b7a.com.br>"},
        {"a local part beyond ASCII stays", QStringLiteral("joão@escritório.com.br"), "joão@escritório.com.br"},
    };
    // The last two rows show the domain going to its ASCII form only when the local part is ASCII;
    // with a non-ASCII local part the whole address stays as written.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mime::EncodeAddress(r.entry, TMimeChar::UTF_8), r.out);
    }
    // The address is what stands between the angle brackets, trimmed, with anything after the '>'
    // dropped; with no brackets it is the whole entry, trimmed.
    EXPECT_EQ(mime::GetEmailAddr(QStringLiteral("\"N\" < a@x.test > tail")), QStringLiteral("a@x.test"));
    EXPECT_EQ(mime::GetEmailAddr(QStringLiteral("  a@x.test ")), QStringLiteral("a@x.test"));
    // quoted strings are passed over
    EXPECT_EQ(mime::GetEmailAddr(QStringLiteral("\"a<b\"@x.test")), QStringLiteral("\"a<b\"@x.test"));
    // The "<n>" inside the quoted display name is passed over, so the address comes from the
    // second pair of brackets.
    EXPECT_EQ(mime::GetEmailAddr(QStringLiteral("\"N <n>\" <\"a>b\"@x.test>")), QStringLiteral("\"a>b\"@x.test"));
}

// A domain's ASCII form by IDNA2008 (UTS 46 without the transitional mappings): the sharp s and
// a zero-width non-joiner the Persian script needs are part of the name, not dropped or replaced;
// a domain IDNA2008 does not take has none.
TEST(MimeEncoding, AsciiDomainByIdna2008)
{
    // Upper-case input gives the same result as lower case, an ASCII domain comes back as it was,
    // and the domain with a zero-width non-joiner between Latin letters gives an empty string.
    const struct {
        QString domain;
        QString ascii;
    } rows[] = {
        {QStringLiteral("escrit\u00f3rio.com.br"), QStringLiteral("xn--escritrio-b7a.com.br")},
        {QStringLiteral("Escrit\u00d3rio.Com.br"), QStringLiteral("xn--escritrio-b7a.com.br")},
        {QStringLiteral("stra\u00dfe.test"), QStringLiteral("xn--strae-oqa.test")},
        {QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.test"),
         QStringLiteral("xn--mgbn2ecje63gr19l.test")},
        {QStringLiteral("a\u200Cb.test"), QString()},
        {QStringLiteral("x.test"), QStringLiteral("x.test")},
    };
    for (const auto& r : rows)
        EXPECT_EQ(mime::AsciiDomain(r.domain), r.ascii) << r.domain.toStdString();
}

// The form an address is sent in is the form its check took: the domain as IDNA2008 maps it
// (ideographic and fullwidth full stops, fullwidth and upper-case letters), in U-labels with
// SMTPUTF8 and in A-labels without (when the local part is ASCII); the local part in NFC; an ASCII
// domain as written.
TEST(MimeEncoding, AnAddressInTheFormItsCheckTook)
{
    const struct {
        QString address;
        QString utf8;
        QString ascii;
    } rows[] = {
        {QStringLiteral("c@escritorio\u3002demo\uFF0Etest"), QStringLiteral("c@escritorio.demo.test"),
         QStringLiteral("c@escritorio.demo.test")},
        {QStringLiteral("c@\uFF45scritorio.test"), QStringLiteral("c@escritorio.test"),
         QStringLiteral("c@escritorio.test")},
        {QStringLiteral("c@Escrit\u00d3rio.test"), QStringLiteral("c@escrit\u00f3rio.test"),
         QStringLiteral("c@xn--escritrio-b7a.test")},
        {QStringLiteral("c@xn--escritrio-b7a.test"), QStringLiteral("c@xn--escritrio-b7a.test"),
         QStringLiteral("c@xn--escritrio-b7a.test")},
        {QStringLiteral("joa\u0303o@Escrit\u00d3rio.test"), QStringLiteral("jo\u00e3o@escrit\u00f3rio.test"),
         QStringLiteral("jo\u00e3o@escrit\u00f3rio.test")},
        {QStringLiteral("C@Escritorio.Test"), QStringLiteral("C@Escritorio.Test"), QStringLiteral("C@Escritorio.Test")},
        {QStringLiteral("c@a\u200Cb.test"), QStringLiteral("c@a\u200Cb.test"), QStringLiteral("c@a\u200Cb.test")},
    };
    // An all-ASCII address keeps its case in both forms; the address whose domain gives no ASCII
    // form comes back unchanged in both; the combining tilde in the local part is composed, and
    // since that local part is then non-ASCII the ASCII form keeps the Unicode domain.
    for (const auto& r : rows) {
        EXPECT_EQ(mime::Utf8Address(r.address), r.utf8) << r.address.toStdString();
        EXPECT_EQ(mime::WithAsciiDomain(r.address), r.ascii) << r.address.toStdString();
    }
}

TEST(MimeEncoding, ContentTypeAndDate)
{
    struct Row {
        const char* file;
        const char* type;
    } rows[] = {
        {"Emitidas.zip", "application/zip"}, {"nota.XML", "application/xml"}, {"danfe.pdf", "application/pdf"},
        {"a.txt", "text/plain"},             {"b.html", "text/html"},        {"c.png", "image/png"},
        {"d.jpg", "image/jpeg"},             {"e.bin", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    // Extensions match whatever their case ("nota.XML"), and an unknown extension or none at all
    // gives application/octet-stream.
    for (const Row& r : rows)
        EXPECT_EQ(mime::ContentTypeForFileName(QLatin1String(r.file)), QLatin1String(r.type)) << r.file;

    // The date keeps the QDateTime's own offset: -3 * 3600 seconds prints as "-0300".
    const QDateTime dt(QDate(2024, 10, 1), QTime(10, 20, 30), QTimeZone(-3 * 3600));
    EXPECT_EQ(mime::FormatDate(dt), QByteArray("Tue, 01 Oct 2024 10:20:30 -0300"));
}

TEST(MimeMessage, RefusesLineBreaksInHeaderFields)
{
    struct Row {
        const char* name;
        std::function<void(TMimeMess&)> set;
    } rows[] = {
        {"subject", [](TMimeMess& m) { m.Header.Subject = QStringLiteral("a\r\nBcc: x@evil.test"); }},
        {"from", [](TMimeMess& m) { m.Header.From = QStringLiteral("a@x\nBcc: x@evil.test"); }},
        {"to entry", [](TMimeMess& m) { m.Header.ToList << QStringLiteral("\"a\rb\" <a@x>"); }},
        {"custom line", [](TMimeMess& m) { m.Header.CustomHeaders << QStringLiteral("X-A: 1\r\nX-B: 2"); }},
        {"file name", [](TMimeMess& m) { m.AddPartBinary("x", QStringLiteral("a\r\n.zip"), nullptr); }},
    };
    // Each row puts a CR or LF into one header field or file name; EncodeMessage must throw
    // EMimeError and leave the earlier Lines ("old") as they were.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TMimeMess m;
        m.Lines = "old";
        r.set(m);
        EXPECT_THROW(m.EncodeMessage(), EMimeError);
        EXPECT_EQ(m.Lines, QByteArray("old"));
    }
}

// A message with long and non-ASCII fields: every line ends in CRLF and holds at most 998
// octets, and Python's email reads back what was put in.
TEST(MimeMessage, LongAndNonAsciiFieldsReadBackByPython)
{
    // The fixed clock sets the Date header that the report is compared to below.
    FixedClock clock(QDateTime(QDate(2024, 10, 1), QTime(10, 20, 30), QTimeZone(-3 * 3600)),
                     QTimeZone(-3 * 3600));
    ScopedClock scoped(&clock);
    TMimeMess m;
    // A 1500-character subject is longer than a 998-octet line, so it must be folded.
    const QString subject = QStringLiteral("Relatório ") + QString(1500, QLatin1Char('x'));
    const QString fileName = QStringLiteral("Notas de São Paulo ") + QString(120, QChar(0x00E9)) +
                             QStringLiteral(".zip");
    // An ASCII file name of 1204 characters is also longer than one header line allows.
    const QString longAscii = QString(1200, QLatin1Char('n')) + QStringLiteral(".pdf");
    m.Header.From = QStringLiteral("\"Loja Três\" <loja@example.test>");
    m.Header.ToList << QStringLiteral("\"Contábil\" <c@example.test>") << QStringLiteral("d@example.test");
    m.Header.Subject = subject;
    m.Header.CustomHeaders << QStringLiteral("X-Long: ") + QStringList(QList<QString>(100, QStringLiteral("word"))).join(QLatin1Char(' '));
    TMimePart* root = m.AddPartMultipart(QStringLiteral("mixed"), nullptr);
    TMimePart* text = m.AddPartText({QStringLiteral("Olá,"), QString(2000, QLatin1Char('z'))}, TMimeChar::UTF_8, root);
    text->Disposition = QStringLiteral("inline");
    QByteArray bin;
    // Since 7 is odd, i * 7 taken to 8 bits runs through all 256 byte values every 256 steps.
    for (int i = 0; i < 5000; ++i)
        bin += static_cast<char>(i * 7);
    TMimePart* att = m.AddPartBinary(bin, fileName, root);
    att->Disposition = QStringLiteral("attachment");
    TMimePart* att2 = m.AddPartBinary("pdf", longAscii, root);
    att2->Disposition = QStringLiteral("attachment");
    m.EncodeMessage();

    // Once every CRLF is removed, any CR or LF left would be a lone break.
    QByteArray bare = m.Lines;
    bare.replace("\r\n", "");
    EXPECT_FALSE(bare.contains('\n') || bare.contains('\r'));
    // 999 is the 998-octet limit plus the CR that the split on '\n' leaves on the line.
    for (const QByteArray& line : m.Lines.split('\n'))
        EXPECT_LE(line.size(), 999);

    test::TempDir dir;
    WriteFileAtomic(dir.File(QStringLiteral("m.eml")), m.Lines);
    const QJsonObject r = test::InspectMail(dir.File(QStringLiteral("m.eml")));
    ASSERT_FALSE(r.contains(QLatin1String("error"))) << r.value(QLatin1String("error")).toString().toStdString();
    const QJsonObject h = r.value(QLatin1String("headers")).toObject();
    EXPECT_EQ(h.value(QLatin1String("subject")).toString(), subject);
    // The display names come back decoded and without their quotes.
    EXPECT_EQ(h.value(QLatin1String("from")).toString(), QStringLiteral("Loja Três <loja@example.test>"));
    EXPECT_EQ(h.value(QLatin1String("to")).toString(),
              QStringLiteral("Contábil <c@example.test>, d@example.test"));
    EXPECT_EQ(h.value(QLatin1String("date")).toString(), QStringLiteral("Tue, 01 Oct 2024 10:20:30 -0300"));
    EXPECT_EQ(h.value(QLatin1String("mime-version")).toString(), QStringLiteral("1.0"));
    EXPECT_TRUE(h.value(QLatin1String("message-id")).toString().endsWith(QLatin1String("@example.test>")));
    EXPECT_EQ(r.value(QLatin1String("tree")).toString(),
              QStringLiteral("multipart/mixed(text/plain,application/zip,application/pdf)"));
    const QJsonArray parts = r.value(QLatin1String("parts")).toArray();
    ASSERT_EQ(parts.size(), 3);
    // The text part's payload ends each line, the last one included, in CRLF.
    EXPECT_EQ(QByteArray::fromBase64(parts[0].toObject().value(QLatin1String("payload_b64")).toString().toLatin1()),
              (QStringLiteral("Olá,\r\n") + QString(2000, QLatin1Char('z')) + QStringLiteral("\r\n")).toUtf8());
    EXPECT_EQ(parts[1].toObject().value(QLatin1String("filename")).toString(), fileName);
    EXPECT_EQ(QByteArray::fromBase64(parts[1].toObject().value(QLatin1String("payload_b64")).toString().toLatin1()), bin);
    EXPECT_EQ(parts[2].toObject().value(QLatin1String("filename")).toString(), longAscii);
    EXPECT_TRUE(r.value(QLatin1String("defects")).toArray().isEmpty())
        << QJsonDocument(r.value(QLatin1String("defects")).toArray()).toJson().toStdString();
}

TEST(MimeMessage, CharsetsOfTextParts)
{
    // Each row gives the bytes expected for "ação €" in one charset; ISO-8859-1 has no byte for
    // the euro sign, so that row expects '?', while Windows-1252 has one.
    struct Row {
        const char* name;
        TMimeChar charset;
        QByteArray bytes;
    } rows[] = {
        {"utf-8", TMimeChar::UTF_8, QString::fromUtf8("ação €").toUtf8()},
        {"windows-1252", TMimeChar::CP1252, QByteArray("a\xE7\xE3o \x80")},
        {"iso-8859-1", TMimeChar::ISO_8859_1, QByteArray("a\xE7\xE3o ?")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TMimeMess m;
        TMimePart* p = m.AddPartText({QStringLiteral("ação €")}, r.charset, nullptr);
        // DecodedLines ends each text line in CRLF.
        EXPECT_EQ(p->DecodedLines, r.bytes + "\r\n");
        m.EncodeMessage();
        EXPECT_TRUE(m.Lines.contains("charset=" + MimeCharsetName(r.charset)));
    }
}

}  // namespace
}  // namespace fiscal

namespace fiscal {
namespace {

// Builds n bytes from i * 31 plus i >> 9, cut to 8 bits, so the pattern shifts every 512 bytes
// instead of repeating every 256; every byte is written, so the uninitialized buffer is fully
// filled.
QByteArray Sequencia(qint64 n)
{
    QByteArray b(static_cast<qsizetype>(n), Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[static_cast<qsizetype>(i)] = static_cast<char>((i * 31 + (i >> 9)) & 0xFF);
    return b;
}

// A content read from a device goes out as the same content held in memory would, its size told
// exactly beforehand, at every length around the encoder's line and chunk bounds.
TEST(MimeMessage, ContentFromADeviceEncodesAsFromMemory)
{
    // One base64 line of 76 characters holds 57 bytes, so the lengths sit on either side of one
    // line, of 1024 lines and of a multiple of that, plus zero.
    for (const qint64 n : {0, 1, 2, 56, 57, 58, 76, 57 * 1024 - 1, 57 * 1024, 57 * 1024 + 1, 3 * 57 * 1024 + 5}) {
        SCOPED_TRACE(n);
        const QByteArray bytes = Sequencia(n);
        TMimeEncoded memoria, dispositivo;
        memoria.AppendText("head\r\n");
        memoria.AppendBase64(bytes);
        memoria.AppendText("\r\n--end--\r\n");
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(bytes);
        ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
        // Seeking halfway must not change the output, since the content is read from the device's
        // start.
        buffer->seek(n / 2);  // read from its start whatever its position
        dispositivo.AppendText("head\r\n");
        dispositivo.AppendBase64(buffer, n, QStringLiteral("a.zip"));
        dispositivo.AppendText("\r\n--end--\r\n");

        // Base64Lines ends in CRLF, which is chopped because the following text piece brings its
        // own; zero bytes give no base64 lines at all.
        const QByteArray esperado =
            "head\r\n" + (n ? mime::Base64Lines(bytes).chopped(2) : QByteArray()) + "\r\n--end--\r\n";
        EXPECT_EQ(memoria.ToByteArray(), esperado);
        EXPECT_EQ(dispositivo.ToByteArray(), esperado);
        // Size must equal the length of the bytes produced, device content included.
        EXPECT_EQ(memoria.Size(), esperado.size());
        EXPECT_EQ(dispositivo.Size(), esperado.size());
        EXPECT_FALSE(memoria.HasDevice());
        EXPECT_TRUE(dispositivo.HasDevice());
        // handed out twice, the same
        EXPECT_EQ(dispositivo.ToByteArray(), esperado);
    }
}

// A device that no longer holds exactly its bytes (cut short, grown) fails the message naming the
// part; a sink that refuses a piece stops it.
TEST(MimeMessage, ADeviceThatChangedFailsTheMessage)
{
    // The part is declared at 200000 bytes while the device holds one byte less, one byte more, or
    // none.
    const QByteArray bytes = Sequencia(200000);
    for (const qint64 agora : {qint64(199999), qint64(200001), qint64(0)}) {
        SCOPED_TRACE(agora);
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(Sequencia(agora));
        ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
        TMimeEncoded e;
        e.AppendBase64(buffer, bytes.size(), QStringLiteral("Emitidas.zip"));
        try {
            e.ToByteArray();
            ADD_FAILURE() << "no error";
        } catch (const EMimeError& erro) {
            EXPECT_TRUE(erro.Message().contains(QStringLiteral("Emitidas.zip"))) << erro.Message().toStdString();
        }
    }
    TMimeEncoded e;
    e.AppendText("a");
    e.AppendBase64(bytes);
    int pedacos = 0;
    // The sink accepts the first piece (1 < 2) and refuses the second (2 < 2), so WriteTo returns
    // false and offers no third piece, as the count of 2 shows.
    EXPECT_FALSE(e.WriteTo([&](const QByteArray&) { return ++pedacos < 2; }));
    EXPECT_EQ(pedacos, 2);
}

// A message with an attachment read from a device has no Lines; its pieces are the message.
TEST(MimeMessage, AttachmentFromADevice)
{
    const QByteArray bytes = Sequencia(100000);
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(bytes);
    ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
    TMimeMess disco, memoria;
    // Both messages get the same From, Message-ID and Date, so the only difference left between
    // their outputs is the boundaries.
    for (TMimeMess* m : {&disco, &memoria}) {
        m->Header.From = QStringLiteral("a@example.test");
        m->Header.MessageID = QStringLiteral("<1@example.test>");
        m->Header.Date = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), QTimeZone(-3 * 3600));
    }
    TMimePart* raiz = disco.AddPartMultipart(QStringLiteral("mixed"), nullptr);
    disco.AddPartBinary(buffer, bytes.size(), QStringLiteral("Emitidas.zip"), raiz);
    TMimePart* raiz2 = memoria.AddPartMultipart(QStringLiteral("mixed"), nullptr);
    memoria.AddPartBinary(bytes, QStringLiteral("Emitidas.zip"), raiz2);
    disco.EncodeMessage();
    memoria.EncodeMessage();
    // With device content, EncodeMessage leaves Lines empty and the message is what Encoded
    // yields.
    EXPECT_TRUE(disco.Lines.isEmpty());
    const QByteArray a = disco.Encoded().ToByteArray();
    const QByteArray b = memoria.Lines;
    // the same but for the boundaries
    EXPECT_EQ(QByteArray(a).replace(raiz->Boundary(), "B"), QByteArray(b).replace(raiz2->Boundary(), "B"));
    // For an all-memory message, Encoded yields the same bytes as Lines.
    EXPECT_EQ(memoria.Encoded().ToByteArray(), b);
    disco.Clear();
    EXPECT_TRUE(disco.Encoded().IsEmpty());
}

}  // namespace
}  // namespace fiscal
