/*
 * Pins the field-level checks: country codes, service-list items, model-versus-layout pairs, bool
 * forms of document checks, foreign-trade numbers whose year window follows the clock, and small
 * text helpers. Each case compares an exact result, so the literals mark the boundaries. The
 * foreign-trade test installs a fixed clock before any check runs and moves it mid-test, so the
 * checks must read the year when they are called.
 */
#include "fiscal/base/field_checks.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"

#include "platform/core/clock.h"
#include "tests/support/test_support.h"

using namespace fiscal;

TEST(FieldChecks, CountryCodesAndServiceItems)
{
    // ValidarCodigoPais has three answers: 1 for listed codes, 0 when the check digit agrees but
    // the code is not listed (19 and 0), and -1 when the digit disagrees or the number is
    // negative.
    EXPECT_EQ(checks::ValidarCodigoPais(1058), 1);
    EXPECT_EQ(checks::ValidarCodigoPais(132), 1);   // read as 0132
    EXPECT_EQ(checks::ValidarCodigoPais(6653), 1);  // last of the list
    EXPECT_EQ(checks::ValidarCodigoPais(19), 0);    // 0,0,1: sum 2, 11 - 2 = 9
    EXPECT_EQ(checks::ValidarCodigoPais(18), -1);
    EXPECT_EQ(checks::ValidarCodigoPais(0), 0);     // remainder 0 with last digit 0
    EXPECT_EQ(checks::ValidarCodigoPais(1), -1);    // remainder 0 with last digit 1
    EXPECT_EQ(checks::ValidarCodigoPais(-5), -1);

    // Accepted items sit beside rejected neighbours in the next loop, such as 108 against 109 and
    // 1708 against 1707, so the two loops mark the edges of the accepted ranges.
    for (int item : {101, 108, 201, 1401, 1708, 1724, 4001})
        EXPECT_TRUE(ValidarCListServ(item)) << item;
    for (int item : {100, 109, 301, 714, 715, 1301, 1707, 4002})
        EXPECT_FALSE(ValidarCListServ(item)) << item;

    // The same model can pass under one layout version and fail under another: 2 fails with 3.10
    // but passes with 4.00.
    EXPECT_TRUE(ValidarMod(1, 3.10));
    EXPECT_FALSE(ValidarMod(2, 3.10));
    EXPECT_TRUE(ValidarMod(2, 4.00));
    EXPECT_FALSE(ValidarMod(55, 4.00));
}

TEST(FieldChecks, BooleanWrappersOfTheValidator)
{
    // Punctuated and bare forms are both accepted, and changing only the final digit turns the
    // answer false.
    EXPECT_TRUE(checks::ValidarCNPJ(QStringLiteral("11.222.333/0001-81")));
    EXPECT_FALSE(checks::ValidarCNPJ(QStringLiteral("11222333000180")));
    EXPECT_TRUE(checks::ValidarCPF(QStringLiteral("529.982.247-25")));
    EXPECT_FALSE(checks::ValidarCPF(QString()));
    EXPECT_TRUE(checks::ValidarGTIN(QStringLiteral("7891000315507")));
    EXPECT_FALSE(checks::ValidarPrefixoGTIN(QStringLiteral("00012348")));
    EXPECT_TRUE(checks::ValidarCNPJouCPF(QStringLiteral("11222333000181")));
    // ValidarNumeros needs at least one character and digits only: a leading zero passes, an empty
    // text or an inner space fails.
    EXPECT_TRUE(checks::ValidarNumeros(QStringLiteral("0123")));
    EXPECT_FALSE(checks::ValidarNumeros(QString()));
    EXPECT_FALSE(checks::ValidarNumeros(QStringLiteral("12 3")));

    // The SUFRAMA registration: the same digit as the validator's check, so both agree.
    for (const char* isuf : {"200012347", "20.0012.347", "100000002", "101010109"}) {
        EXPECT_TRUE(ValidarISUF(QString::fromUtf8(isuf))) << isuf;
        // ValidarDocumento signals success with an empty message and is given the digits only,
        // while ValidarISUF takes the dotted form directly.
        EXPECT_TRUE(ValidarDocumento(TRORuValTipoDocto::docSuframa, OnlyNumber(QString::fromUtf8(isuf)), QString())
                        .isEmpty())
            << isuf;
    }
    // Rejections cover a wrong final digit, an eight-digit text and the empty text.
    for (const char* isuf : {"200012348", "100000001", "10000000", ""})
        EXPECT_FALSE(ValidarISUF(QString::fromUtf8(isuf))) << isuf;
}

TEST(FieldChecks, ForeignTradeNumbersAgainstTodaysYear)
{
    // Declared before the installer, so by reverse destruction order the clock outlives the object
    // given its address.
    FixedClock clock(QDateTime(QDate(2019, 6, 15), QTime(12, 0), QTimeZone::utc()));
    ScopedClock scoped(&clock);

    // One row per case, holding the check to call, the raw text and the expected answer, so one
    // loop drives checks of different kinds.
    struct Caso {
        bool (*check)(const QString&);
        const char* numero;
        bool valido;
    };
    const Caso casos[] = {
        // import declaration: 2 or 4, year 18..20, modulo-11 digit
        {ValidaDIDSI, "21912345678", true},
        {ValidaDIDSI, "21/912345-678", true},
        {ValidaDIDSI, "218123456784", true},
        {ValidaDIDSI, "22012345670", true},
        {ValidaDIDSI, "41912345672", true},
        {ValidaDIDSI, "21712345674", false},
        {ValidaDIDSI, "21912345679", false},
        {ValidaDIDSI, "31912345678", false},
        {ValidaDIDSI, "2191234567", false},
        // DIRE and RE take the text unchanged
        {ValidaDIRE, "190000000000", true},
        {ValidaDIRE, "200000000000", true},
        {ValidaDIRE, "170000000000", false},
        {ValidaDIRE, "19.000000000", false},
        {ValidaDIRE, "19000000000", false},
        {ValidaRE, "190000000001", true},
        {ValidaRE, "180000000999", true},
        {ValidaRE, "190000000000", false},
        {ValidaRE, "210000000001", false},
        {ValidaRE, "19000000-001", false},
        // drawback: year 17..21; an 11-digit number is judged on its last nine
        {ValidaDrawback, "191234567", true},
        {ValidaDrawback, "171234561", true},
        {ValidaDrawback, "211234567", true},
        {ValidaDrawback, "00191234567", true},
        {ValidaDrawback, "161234569", false},
        {ValidaDrawback, "221234560", false},
        {ValidaDrawback, "191234568", false},
        {ValidaDrawback, "1912345670", false},
        // RECOPI: two digits with multipliers 1..18 and 1..19
        {ValidaRECOPI, "20190615123456789088", true},
        {ValidaRECOPI, "20190615123456789089", false},
        {ValidaRECOPI, "20190615123456789098", false},
        {ValidaRECOPI, "2019061512345678908", false},
        // NVE
        {ValidaNVE, "AB1234", true},
        {ValidaNVE, "ab1234", true},
        {ValidaNVE, "A11234", false},
        {ValidaNVE, "AB123", false},
        {ValidaNVE, "AB12345", false},
        {ValidaNVE, "AB12C4", false},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(c.check(QString::fromUtf8(c.numero)), c.valido) << c.numero;

    // The window moves with the clock.
    clock.SetInstant(QDateTime(QDate(2022, 1, 1), QTime(12, 0), QTimeZone::utc()));
    // In 2022 the DIRE window no longer reaches year 19 but includes 21, and the drawback number
    // that passed with year 19 now fails.
    EXPECT_FALSE(ValidaDIRE(QStringLiteral("190000000000")));
    EXPECT_TRUE(ValidaDIRE(QStringLiteral("210000000000")));
    EXPECT_FALSE(ValidaDrawback(QStringLiteral("191234567")));
}

TEST(FieldChecks, SmallHelpers)
{
    // This helper keeps the rightmost digits when the number is too wide, 12345 to "345", and a
    // length of 0 gives an empty text.
    EXPECT_EQ(checks::IntToStrZero(5, 3), QStringLiteral("005"));
    EXPECT_EQ(checks::IntToStrZero(12345, 3), QStringLiteral("345"));
    EXPECT_EQ(fiscal::IntToStrZero(12345, 3), QStringLiteral("123"));  // the text helper keeps the left
    EXPECT_EQ(checks::IntToStrZero(7, 0), QString());

    // The second argument is a pipe-delimited list, and an entry counts only when closed by pipes
    // on both sides: b matches in |a|b| but not in |a|b, and the empty entry of || matches
    // nothing.
    EXPECT_TRUE(SubStrEmSubStr(QStringLiteral("x|b"), QStringLiteral("|a|b|")));
    EXPECT_FALSE(SubStrEmSubStr(QStringLiteral("x|b"), QStringLiteral("|a|b")));
    EXPECT_TRUE(SubStrEmSubStr(QStringLiteral("prod"), QStringLiteral("|pr|")));  // anchored at the start only
    EXPECT_FALSE(SubStrEmSubStr(QStringLiteral("xprod"), QStringLiteral("|pr|")));
    EXPECT_FALSE(SubStrEmSubStr(QStringLiteral("a"), QStringLiteral("||")));
    EXPECT_FALSE(SubStrEmSubStr(QStringLiteral("a"), QString()));

    // Positions are one-based and the third argument is where the search starts: from 3 the next
    // "ab" is at 5; a start past the last match or past the end, or an empty pattern, gives 0.
    EXPECT_EQ(RetornarPosEx(QStringLiteral("ab"), QStringLiteral("xabyab")), 2);
    EXPECT_EQ(RetornarPosEx(QStringLiteral("ab"), QStringLiteral("xabyab"), 3), 5);
    EXPECT_EQ(RetornarPosEx(QStringLiteral("ab"), QStringLiteral("xabyab"), 6), 0);
    EXPECT_EQ(RetornarPosEx(QStringLiteral("ab"), QStringLiteral("xabyab"), 99), 0);
    EXPECT_EQ(RetornarPosEx(QString(), QStringLiteral("xab"), 2), 0);

    // With the flag set, a number is trimmed and zero-filled to three digits and a non-numeric
    // value such as S/N is only trimmed; with it clear, trimming is all that happens.
    EXPECT_EQ(ExecutarAjusteTagNro(true, QStringLiteral(" 5 ")), QStringLiteral("005"));
    EXPECT_EQ(ExecutarAjusteTagNro(true, QStringLiteral("12")), QStringLiteral("012"));
    EXPECT_EQ(ExecutarAjusteTagNro(true, QStringLiteral("123")), QStringLiteral("123"));
    EXPECT_EQ(ExecutarAjusteTagNro(true, QStringLiteral(" S/N ")), QStringLiteral("S/N"));
    EXPECT_EQ(ExecutarAjusteTagNro(false, QStringLiteral(" 5 ")), QStringLiteral("5"));

    EXPECT_EQ(IIf(true, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a"));
    EXPECT_EQ(IIf(false, 1, 2), 2);
    EXPECT_EQ(IIf(false, QVariant(1), QVariant(QStringLiteral("x"))).toString(), QStringLiteral("x"));
}
