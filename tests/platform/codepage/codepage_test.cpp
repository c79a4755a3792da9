#include "platform/codepage/codepage.h"

#include "tests/support/test_support.h"

using namespace fiscal;

TEST(Cp1252, HighRangeDecodesAndEncodesBack)
{
    struct Case { unsigned char byte; char16_t unicode; };
    const Case cases[] = {{0x80, 0x20AC}, {0x8A, 0x0160}, {0x96, 0x2013}, {0x97, 0x2014}, {0x9F, 0x0178},
                          {0x81, 0x0081}, {0x9D, 0x009D}, {0xA0, 0x00A0}, {0xE7, 0x00E7}, {0xFF, 0x00FF}};
    for (const Case& c : cases) {
        const QByteArray b(1, static_cast<char>(c.byte));
        const QString s = Cp1252ToString(b);
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].unicode(), c.unicode) << int(c.byte);
        EXPECT_EQ(StringToCp1252(s), b) << int(c.byte);
    }
}

TEST(Cp1252, EveryByteRoundTrips)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    EXPECT_EQ(StringToCp1252(Cp1252ToString(all)), all);
}

TEST(Cp1252, CharactersOutsideBecomeOneQuestionMarkEach)
{
    // "ŝ", CJK and a character outside the BMP (two UTF-16 units, one substitute)
    EXPECT_EQ(StringToCp1252(QString::fromUtf8("aŝ中😀b")), QByteArray("a???b"));
    EXPECT_FALSE(Cp1252Holds(QChar(0x015D)));
    EXPECT_TRUE(Cp1252Holds(QChar(0x20AC)));
}

TEST(DecodeText, BomDecidesElseUtf8ElseCp1252)
{
    EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBF" "a\xC3\xA7")), QString::fromUtf8("aç"));
    EXPECT_EQ(DecodeText(QByteArray("a\xC3\xA7")), QString::fromUtf8("aç"));
    EXPECT_EQ(DecodeText(QByteArray("a\xE7\x80")), QString::fromUtf8("aç€"));
    EXPECT_EQ(DecodeText(QByteArray("\xFF\xFE" "a\x00\xE7\x00", 6)), QString::fromUtf8("aç"));
    EXPECT_EQ(DecodeText(QByteArray("\xFE\xFF" "\x00" "a\x20\xAC", 6)), QString::fromUtf8("a€"));
}

TEST(IsValidUtf8, RejectsMalformedForms)
{
    EXPECT_TRUE(IsValidUtf8(QByteArray("plain")));
    EXPECT_TRUE(IsValidUtf8(QByteArray("\xE2\x82\xAC")));
    EXPECT_TRUE(IsValidUtf8(QByteArray("\xF0\x9F\x98\x80")));
    EXPECT_FALSE(IsValidUtf8(QByteArray("\xC0\xAF")));          // overlong
    EXPECT_FALSE(IsValidUtf8(QByteArray("\xED\xA0\x80")));      // surrogate
    EXPECT_FALSE(IsValidUtf8(QByteArray("\xE2\x82")));          // truncated
    EXPECT_FALSE(IsValidUtf8(QByteArray("\x80")));              // lone continuation
    EXPECT_FALSE(IsValidUtf8(QByteArray("\xF4\x90\x80\x80")));  // beyond U+10FFFF
}
