/*
 * Checks the text helpers: byte-to-string conversions that fall back to a single-byte code page,
 * hex conversion, padding, trimming and cutting, counting and delimited parsing, ASCII-only
 * character tests and case folding, accent removal, StrCrypt and the library exception. A rule
 * recurs across the trimming and emptiness checks: control characters count as blank, but a
 * no-break space counts as content. Row tables go through test::CheckRows with FISCAL_ROW.
 */
#include "fiscal/base/exception.h"
#include "fiscal/base/text_utils.h"

#include "tests/support/table_rows.h"
#include "tests/support/test_support.h"

using namespace fiscal;

TEST(TextForms, Utf8FallsBackToCp1252AndAnsiSubstitutes)
{
    // Valid UTF-8 is decoded as UTF-8. Bytes that are not valid UTF-8 are read as the single-byte
    // code page instead, so both inputs give the same text.
    EXPECT_EQ(UTF8ToNativeString(QByteArray("a\xC3\xA7\xC3\xA3o")), QString::fromUtf8("ação"));
    EXPECT_EQ(UTF8ToNativeString(QByteArray("a\xE7\xE3o")), QString::fromUtf8("ação"));   // not UTF-8
    EXPECT_EQ(UTF8ToNativeString(QByteArray("\x80\x9F")), QString::fromUtf8("€Ÿ"));
    EXPECT_EQ(NativeStringToUTF8(QString::fromUtf8("€")), QByteArray("\xE2\x82\xAC"));
    // Characters outside the code page become '?', while those inside it, including the euro sign,
    // are kept.
    EXPECT_EQ(RORuStrToAnsi(QString::fromUtf8("ação ŝ €")), QString::fromUtf8("ação ? €"));
    // The flag picks the decoding: true reads UTF-8, false reads the code page.
    EXPECT_EQ(DecodeToString(QByteArray("\xE9"), false), QString::fromUtf8("é"));
    EXPECT_EQ(DecodeToString(QByteArray("\xC3\xA9"), true), QString::fromUtf8("é"));
}

TEST(TextForms, HexConversions)
{
    // "4142F" gives "AB", so a trailing odd hex digit is dropped.
    EXPECT_EQ(HexToAscii(QStringLiteral(" 41 ").trimmed() + QStringLiteral("42F")), QByteArray("AB"));
    // the ends are trimmed like Trim: control characters go, a no-break space is a character
    EXPECT_EQ(HexToAscii(QStringLiteral("\x01" "4142\r\n")), QByteArray("AB"));
    // A no-break space is not trimmed, so it reaches the hex parser as a bad digit and throws.
    EXPECT_THROW(HexToAscii(QString::fromUtf8("\xC2\xA0" "41")), EConvertError);
    EXPECT_THROW(HexToAscii(QStringLiteral("4G")), EConvertError);
    QByteArray out = "x";
    EXPECT_FALSE(TryHexToAscii(QStringLiteral("ZZ"), out));
    // On failure TryHexToAscii empties `out` instead of leaving its old content.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(HexToAsciiDef(QStringLiteral("ZZ"), "d"), QByteArray("d"));
    EXPECT_EQ(AsciiToHex(QByteArray("\x01\xAB", 2)), QStringLiteral("01AB"));
    // Only a complete two-digit \x escape becomes a byte. "\xZZ" and the short "\x4" stay as
    // literal text.
    EXPECT_EQ(StringToBinaryString(QByteArray("a\\x41b\\x41\\xZZc\\x4")), QByteArray("aAbA\\xZZc\\x4"));
    // Control bytes print by name in brackets, and other unprintable bytes print as their decimal
    // value (0xC8 is 200).
    EXPECT_EQ(TranslateUnprintable(QByteArray("\x02" "A\xC8")), QStringLiteral("[STX]A[200]"));
}

TEST(Padding, PadCutAndZeros)
{
    // PadLeft and PadRight cut longer input to the width, keeping the leftmost characters.
    // PadSpace spreads the missing spaces over the separators, and the last gap takes the
    // remainder. Example: "a|b|c" to 8 has 5 spaces over 2 gaps, so the gaps get 2 and 3.
    // Poem_Zeros trims control characters before padding, and a no-break space survives as a
    // counted character.
    test::CheckRows<QString>({
        FISCAL_ROW(PadLeft(QStringLiteral("123"), 5, QLatin1Char('0')), QStringLiteral("00123")),
        FISCAL_ROW(PadLeft(QStringLiteral("123456"), 4, QLatin1Char('0')), QStringLiteral("1234")),
        FISCAL_ROW(PadRight(QStringLiteral("ab"), 4), QStringLiteral("ab  ")),
        FISCAL_ROW(PadRight(QStringLiteral("abcdef"), 3), QStringLiteral("abc")),
        FISCAL_ROW(PadSpace(QStringLiteral("Total|10,00"), 20, QStringLiteral("|")), QStringLiteral("Total          10,00")),
        FISCAL_ROW(PadSpace(QStringLiteral("a|b|c"), 8, QStringLiteral("|")), QStringLiteral("a  b   c")),
        FISCAL_ROW(PadSpace(QStringLiteral("abc"), 5, QStringLiteral("|")), QStringLiteral("abc  ")),
        FISCAL_ROW(PadSpace(QStringLiteral("a b"), 5, QStringLiteral(" ")), QStringLiteral("a   b")),
        FISCAL_ROW(Poem_Zeros(QStringLiteral(" 12 "), 4), QStringLiteral("0012")),
        FISCAL_ROW(Poem_Zeros(QStringLiteral("\x01" "12\t"), 4), QStringLiteral("0012")),
        FISCAL_ROW(Poem_Zeros(QString::fromUtf8("\xC2\xA0" "12"), 4), QString::fromUtf8("0\xC2\xA0" "12")),
        FISCAL_ROW(PadSpace(QStringLiteral("\x01" "a|b"), 6, QStringLiteral("|")), QStringLiteral("a    b")),
        FISCAL_ROW(Poem_Zeros(123456, 4), QStringLiteral("1234")),
        FISCAL_ROW(IntToStrZero(7, 3), QStringLiteral("007")),
        FISCAL_ROW(RemoveZerosEsquerda(QStringLiteral("0100")), QStringLiteral("100")),
        FISCAL_ROW(RemoveZerosEsquerda(QStringLiteral("000")), QStringLiteral("0")),
        FISCAL_ROW(RemoveZerosEsquerda(QString()), QString()),
        FISCAL_ROW(ChangeLineBreak(QStringLiteral("a\r\nb\rc")), QStringLiteral("a;b;c")),
        FISCAL_ROW(ChangeLineBreak(QStringLiteral(" \r\n")), QStringLiteral(" \r\n")),
        FISCAL_ROW(ChangeLineBreak(QStringLiteral("\x01\r\n")), QStringLiteral("\x01\r\n")),
        FISCAL_ROW(ChangeLineBreak(QString::fromUtf8("\xC2\xA0\r\n")), QString::fromUtf8("\xC2\xA0;")),
        FISCAL_ROW(ChangeLineBreak(QStringLiteral("a\r\nb"), QStringLiteral("\n")), QStringLiteral("a\nb")),
        FISCAL_ROW(IfEmptyThen(QStringLiteral("  "), QStringLiteral("d")), QStringLiteral("d")),
        FISCAL_ROW(IfEmptyThen(QStringLiteral(" x "), QStringLiteral("d")), QStringLiteral(" x ")),
        FISCAL_ROW(IfEmptyThen(QStringLiteral("  "), QStringLiteral("d"), false), QStringLiteral("  ")),
        FISCAL_ROW(IfEmptyThen(QStringLiteral("\x01\x1F "), QStringLiteral("d")), QStringLiteral("d")),
        FISCAL_ROW(IfEmptyThen(QString::fromUtf8("\xC2\xA0"), QStringLiteral("d")), QString::fromUtf8("\xC2\xA0")),
        FISCAL_ROW(Trim(QString::fromUtf8("\x01 \tab c\xC2\xA0\r\n")), QString::fromUtf8("ab c\xC2\xA0")),
        FISCAL_ROW(TrimLeft(QStringLiteral(" \x1F a ")), QStringLiteral("a ")),
        FISCAL_ROW(TrimRight(QStringLiteral(" a \x7F")), QStringLiteral(" a \x7F")),
        FISCAL_ROW(RemoveString(QStringLiteral("ab"), QStringLiteral("xabyab")), QStringLiteral("xy")),
        FISCAL_ROW(StripHTML(QStringLiteral("<b>Negrito</b> e <a <i>x</i>")), QStringLiteral("Negrito e <a x")),
        FISCAL_ROW(OnlyNumber(QStringLiteral("12.345-6")), QStringLiteral("123456")),
        FISCAL_ROW(OnlyAlphaNum(QString::fromUtf8("a-b_ç1")), QStringLiteral("ab1")),
    });
}

TEST(Counting, OccurrencesTagsAndDelimiters)
{
    // Matches may overlap: "aa" is found at both positions 0 and 1 of "aaa", giving 2. An empty
    // needle counts 0.
    EXPECT_EQ(CountStr(QStringLiteral("aaa"), QStringLiteral("aa")), 2);
    EXPECT_EQ(CountStr(QStringLiteral("aaa"), QString()), 0);
    // Positions are 1-based and 0 means not found.
    EXPECT_EQ(PosLast(QStringLiteral("a"), QStringLiteral("abca")), 4);
    EXPECT_EQ(PosLast(QStringLiteral("z"), QStringLiteral("abca")), 0);

    QString tag;
    int pos = -1;
    // The unclosed "<a " is skipped. The next complete tag is returned in lower case with its
    // 1-based position, here 5.
    AcharProximaTag(QStringLiteral("x<a <B>y"), 1, tag, pos);
    EXPECT_EQ(tag, QStringLiteral("<b>"));
    EXPECT_EQ(pos, 5);
    AcharProximaTag(QStringLiteral("x<a"), 1, tag, pos);
    EXPECT_EQ(pos, 0);
    EXPECT_TRUE(tag.isEmpty());

    EXPECT_EQ(FindDelimiterInText(QStringLiteral("a,b;c")), QLatin1Char(';'));
    EXPECT_EQ(FindDelimiterInText(QStringLiteral("a|b")), QLatin1Char('|'));
    EXPECT_EQ(FindDelimiterInText(QStringLiteral("ab")), QLatin1Char(' '));

    QStringList list{QStringLiteral("before")};
    // Items are appended after the existing entries and the return value counts only the new ones.
    // The quoted field keeps its inner ';'.
    EXPECT_EQ(AddDelimitedTextToList(QStringLiteral("a;\"b;c\";d"), QLatin1Char(';'), list, QLatin1Char('"')), 3);
    EXPECT_EQ(list, (QStringList{QStringLiteral("before"), QStringLiteral("a"), QStringLiteral("b;c"), QStringLiteral("d")}));
    EXPECT_EQ(AddDelimitedTextToList(QString(), QLatin1Char(';'), list), 0);
    QStringList blanks;
    // Blanks are kept as given, and a trailing delimiter adds an empty last item.
    EXPECT_EQ(AddDelimitedTextToList(QStringLiteral(" a b ;c;"), QLatin1Char(';'), blanks), 3);
    EXPECT_EQ(blanks, (QStringList{QStringLiteral(" a b "), QStringLiteral("c"), QString()}));
    // a null quote character means no quoting at all
    QStringList unquoted;
    const QString nul(QChar(0));
    EXPECT_EQ(AddDelimitedTextToList(nul + QStringLiteral("a") + nul + QStringLiteral(";\"b\""), QLatin1Char(';'),
                                     unquoted, QChar()),
              2);
    EXPECT_EQ(unquoted, (QStringList{nul + QStringLiteral("a") + nul, QStringLiteral("\"b\"")}));

    int v = 0;
    SetBit(v, 0);
    SetBit(v, 31);
    // Bit 31 is the sign bit of the int, hence the unsigned comparison.
    EXPECT_EQ(static_cast<unsigned>(v), 0x80000001u);
}

TEST(CharacterTests, AsciiOnly)
{
    // The empty string is handled differently per test: it is not a number, but it passes the hex
    // and alphanumeric tests.
    EXPECT_FALSE(StrIsNumber(QString()));
    EXPECT_TRUE(StrIsNumber(QStringLiteral("0123")));
    EXPECT_FALSE(StrIsNumber(QString::fromUtf8("１２")));  // full-width digits are not digits here
    EXPECT_TRUE(StrIsHexa(QString()));
    EXPECT_TRUE(StrIsAlphaNum(QString()));
    EXPECT_FALSE(CharIsAlpha(QChar(0xE7)));
    struct B64 { const char* text; bool valid; };
    // Length must be a multiple of four with at most two trailing '='. The empty string is
    // rejected.
    for (const B64& c : {B64{"QUJD", true}, B64{"QQ==", true}, B64{"QQ=", false}, B64{"Q===", false},
                         B64{"", false}, B64{"QU-D", false}, B64{"ab+/", true}})
        EXPECT_EQ(StrIsBase64(QString::fromLatin1(c.text)), c.valid) << c.text;
    EXPECT_TRUE(EstaVazio(QString()));
    EXPECT_TRUE(NaoEstaVazio(QStringLiteral(" ")));
}

TEST(Accents, TiraAcentos)
{
    EXPECT_EQ(TiraAcentos(QString::fromUtf8("Ação é fácil")), QStringLiteral("Acao e facil"));
    // Tab and characters with no plain-letter form, such as the euro sign, become spaces, while CR
    // and LF are kept.
    EXPECT_EQ(TiraAcentos(QString::fromUtf8("a\tb€c")), QStringLiteral("a b c"));
    EXPECT_EQ(TiraAcentos(QString::fromUtf8("ØøÞþß×÷ÿ")), QStringLiteral("00bbBx/y"));
    EXPECT_EQ(TiraAcentos(QString::fromUtf8("ŝ")), QStringLiteral("?"));  // not in the code page
    EXPECT_EQ(TiraAcentos(QStringLiteral("a\r\nb")), QStringLiteral("a\r\nb"));
}

TEST(Obfuscation, StrCryptIsItsOwnInverse)
{
    const QByteArray key = "chave";
    const QByteArray text = "senha secreta 123";
    // A byte equal to its key byte passes through unchanged, so the output never contains a zero
    // byte. The cost is that a zero input byte comes back as the key byte of its position ('h' at
    // index 1 of "chave").
    const QByteArray once = StrCrypt(text, key);
    EXPECT_NE(once, text);
    EXPECT_FALSE(once.contains('\0'));
    EXPECT_EQ(StrCrypt(once, key), text);
    // a byte equal to its key byte stays as it is
    EXPECT_EQ(StrCrypt("cX", key), QByteArray("c") + char('X' ^ 'h'));
    // a zero byte comes back as the key byte of its position
    EXPECT_EQ(StrCrypt(StrCrypt(QByteArray("a\0b", 3), key), key), QByteArray("ahb"));
    // An empty key leaves the text unchanged.
    EXPECT_EQ(StrCrypt(text, QByteArray()), text);
}

TEST(Exceptions, LibraryExceptionCarriesMessage)
{
    try {
        throw ERORuDFeException(QString::fromUtf8("Falha na conexão"));
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Falha na conexão"));
        // what() returns the message as UTF-8 bytes.
        EXPECT_STREQ(e.what(), "Falha na conex\xC3\xA3o");
    }
    EXPECT_EQ(ERORuDFeException::CreateDef(QStringLiteral("x")).Message(), QStringLiteral("x"));
}

TEST(Case, AsciiFoldingKeepsPositions)
{
    const QString s = QString::fromUtf8("straße<tag>");
    // Only a-z are raised, so ß stays and the length is unchanged. Offsets found in the result
    // therefore stay valid in the original string.
    EXPECT_EQ(UpperAscii(s), QString::fromUtf8("STRAßE<TAG>"));
    EXPECT_EQ(UpperAscii(s).size(), s.size());
    EXPECT_TRUE(SameText(QStringLiteral("NFe"), QStringLiteral("nfE")));
    // Case is folded for ASCII only, so the accented upper- and lower-case letters differ.
    EXPECT_FALSE(SameText(QString::fromUtf8("É"), QString::fromUtf8("é")));
}
