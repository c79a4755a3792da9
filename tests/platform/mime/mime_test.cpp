#include "platform/mime/mime.h"

#include <gtest/gtest.h>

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
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray got = mime::QuotedPrintable(r.in);
        EXPECT_EQ(got, r.out);
        for (const QByteArray& line : got.split('\n'))
            EXPECT_LE(line.size(), 77);  // 76 plus the CR
    }
}

TEST(MimeEncoding, HeaderTextAndAddresses)
{
    EXPECT_EQ(mime::EncodeHeaderText(QStringLiteral("Notas Fiscais 10/2024"), TMimeChar::UTF_8),
              QByteArray("Notas Fiscais 10/2024"));
    const QByteArray enc = mime::EncodeHeaderText(QString(60, QChar(0x00E7)), TMimeChar::UTF_8);
    for (const QByteArray& word : enc.split('\n')) {
        const QByteArray w = word.trimmed();
        EXPECT_TRUE(w.startsWith("=?utf-8?B?") && w.endsWith("?=")) << w.constData();
        EXPECT_LE(w.size(), 75);
    }
    // text that looks like an encoded word is itself encoded
    EXPECT_TRUE(mime::EncodeHeaderText(QStringLiteral("=?x?Q?y?="), TMimeChar::UTF_8).startsWith("=?utf-8?B?"));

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
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mime::EncodeAddress(r.entry, TMimeChar::UTF_8), r.out);
    }
    EXPECT_EQ(mime::GetEmailAddr(QStringLiteral("\"N\" < a@x.test > tail")), QStringLiteral("a@x.test"));
    EXPECT_EQ(mime::GetEmailAddr(QStringLiteral("  a@x.test ")), QStringLiteral("a@x.test"));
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
    for (const Row& r : rows)
        EXPECT_EQ(mime::ContentTypeForFileName(QLatin1String(r.file)), QLatin1String(r.type)) << r.file;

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
    FixedClock clock(QDateTime(QDate(2024, 10, 1), QTime(10, 20, 30), QTimeZone(-3 * 3600)),
                     QTimeZone(-3 * 3600));
    ScopedClock scoped(&clock);
    TMimeMess m;
    const QString subject = QStringLiteral("Relatório ") + QString(1500, QLatin1Char('x'));
    const QString fileName = QStringLiteral("Notas de São Paulo ") + QString(120, QChar(0x00E9)) +
                             QStringLiteral(".zip");
    const QString longAscii = QString(1200, QLatin1Char('n')) + QStringLiteral(".pdf");
    m.Header.From = QStringLiteral("\"Loja Três\" <loja@example.test>");
    m.Header.ToList << QStringLiteral("\"Contábil\" <c@example.test>") << QStringLiteral("d@example.test");
    m.Header.Subject = subject;
    m.Header.CustomHeaders << QStringLiteral("X-Long: ") + QStringList(QList<QString>(100, QStringLiteral("word"))).join(QLatin1Char(' '));
    TMimePart* root = m.AddPartMultipart(QStringLiteral("mixed"), nullptr);
    TMimePart* text = m.AddPartText({QStringLiteral("Olá,"), QString(2000, QLatin1Char('z'))}, TMimeChar::UTF_8, root);
    text->Disposition = QStringLiteral("inline");
    QByteArray bin;
    for (int i = 0; i < 5000; ++i)
        bin += static_cast<char>(i * 7);
    TMimePart* att = m.AddPartBinary(bin, fileName, root);
    att->Disposition = QStringLiteral("attachment");
    TMimePart* att2 = m.AddPartBinary("pdf", longAscii, root);
    att2->Disposition = QStringLiteral("attachment");
    m.EncodeMessage();

    QByteArray bare = m.Lines;
    bare.replace("\r\n", "");
    EXPECT_FALSE(bare.contains('\n') || bare.contains('\r'));
    for (const QByteArray& line : m.Lines.split('\n'))
        EXPECT_LE(line.size(), 999);

    test::TempDir dir;
    WriteFileAtomic(dir.File(QStringLiteral("m.eml")), m.Lines);
    const QJsonObject r = test::InspectMail(dir.File(QStringLiteral("m.eml")));
    ASSERT_FALSE(r.contains(QLatin1String("error"))) << r.value(QLatin1String("error")).toString().toStdString();
    const QJsonObject h = r.value(QLatin1String("headers")).toObject();
    EXPECT_EQ(h.value(QLatin1String("subject")).toString(), subject);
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
        EXPECT_EQ(p->DecodedLines, r.bytes + "\r\n");
        m.EncodeMessage();
        EXPECT_TRUE(m.Lines.contains("charset=" + MimeCharsetName(r.charset)));
    }
}

}  // namespace
}  // namespace fiscal
