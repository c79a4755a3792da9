/*
 * Checks the general helpers: tolerance rounding and comparison, parsing numbers that use either
 * decimal character, mask-based number and date formatting, and the Currency fixed-point type with
 * its range checks. It also covers TDateTime encoding and parsing, file lookup by wildcard mask,
 * appending text and log lines, and symbol lookup in shared libraries. The tests share no state.
 * Files live in a test::TempDir per test, and the one test that parses two-digit years pins the
 * clock through ScopedClock so the result does not depend on the run date.
 */
#include "platform/core/currency.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/utils.h"

#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "tests/support/table_rows.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <thread>

using namespace fiscal;

TEST(Numbers, RoundingAndComparison)
{
    // A negative digit argument rounds to that many decimals, with halves going away from zero in
    // both signs; a positive argument rounds to tens, so 125 becomes 130.
    EXPECT_NEAR(SimpleRoundToEX(2.345, -2), 2.35, 1e-12);
    EXPECT_NEAR(SimpleRoundToEX(-2.345, -2), -2.35, 1e-12);
    EXPECT_NEAR(SimpleRoundToEX(125, 1), 130, 1e-12);
    // Truncation tolerates a tiny shortfall below an integer, so 2.9999999999 gives 3, while 2.5
    // still gives 2.
    EXPECT_EQ(TruncFix(2.9999999999), 3);
    EXPECT_EQ(TruncFix(2.5), 2);
    // The values count as equal when they differ by less than the tolerance: 1.005 - 1.0 = 0.005 <
    // 0.01 gives 0, and 0.02 apart gives 1 or -1 by sign.
    EXPECT_EQ(ComparaValor(1.005, 1.0, 0.01), 0);
    EXPECT_EQ(ComparaValor(1.02, 1.0, 0.01), 1);
    EXPECT_EQ(ComparaValor(1.0, 1.02, 0.01), -1);
    EXPECT_TRUE(EstaZerado(0.0));
    // Even 1e-300 counts as non-zero, so any tolerance in the zero test is smaller than that.
    EXPECT_TRUE(NaoEstaZerado(1e-300));
}

TEST(Numbers, StringToFloatReadsEitherDecimalCharacter)
{
    // Comma and point are both read as the decimal character. Grouping plus decimal, as in
    // "1.234,5", is rejected, and so are empty and non-numeric text; the Def variant returns the
    // default in those cases.
    EXPECT_DOUBLE_EQ(StringToFloat(QStringLiteral("10,5")), 10.5);
    EXPECT_DOUBLE_EQ(StringToFloat(QStringLiteral(" 10.5 ")), 10.5);
    EXPECT_DOUBLE_EQ(StringToFloat(QStringLiteral("\t10,5\x01")), 10.5);  // trimmed like Trim
    EXPECT_DOUBLE_EQ(StringToFloat(QStringLiteral("-3")), -3);
    EXPECT_THROW(StringToFloat(QStringLiteral("1.234,5")), EConvertError);
    EXPECT_THROW(StringToFloat(QStringLiteral("abc")), EConvertError);
    EXPECT_THROW(StringToFloat(QString()), EConvertError);
    EXPECT_DOUBLE_EQ(StringToFloatDef(QStringLiteral("abc"), 7), 7);
    EXPECT_DOUBLE_EQ(StringToFloatDef(QString(), 7), 7);
}

TEST(Numbers, Formats)
{
    // FloatMask(2, true) puts a leading comma in the mask to request thousands grouping. With ','
    // as the decimal character, FloatToString prints 1234567.891 as "1234567,89" with no grouping.
    // The unmasked form prints the shortest text at 15 significant digits, so 0.1 + 0.2 gives
    // "0.3" and 1e20 gives "1E20". A mask split by ';' holds positive, negative and zero sections.
    // -0.001 rounds to zero and loses its sign, 9.995 carries into "10.00", and "0.##" keeps only
    // the digits it needs.
    test::CheckRows<QString>({
        FISCAL_ROW(FloatMask(0, true), QStringLiteral("0")),
        FISCAL_ROW(FloatMask(2, true), QStringLiteral(",0.00")),
        FISCAL_ROW(FloatMask(3, false), QStringLiteral("0.000")),
        FISCAL_ROW(FloatToString(1234.5, QLatin1Char('.'), QStringLiteral("0.00")), QStringLiteral("1234.50")),
        FISCAL_ROW(FloatToString(1234567.891, QLatin1Char(','), QStringLiteral(",0.00")), QStringLiteral("1234567,89")),
        FISCAL_ROW(FloatToString(1234.5), QStringLiteral("1234.5")),
        FISCAL_ROW(FloatToString(0.1 + 0.2), QStringLiteral("0.3")),
        FISCAL_ROW(FloatToString(1e20), QStringLiteral("1E20")),
        FISCAL_ROW(FormatFloatBr(1234.5), QStringLiteral("1.234,50")),
        FISCAL_ROW(FormatFloatBr(-0.5), QStringLiteral("-0,50")),
        FISCAL_ROW(FormatFloatBr(1234567.125), QStringLiteral("1.234.567,13")),
        // ties away from zero on 15 significant digits
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00"), 0.125), QStringLiteral("0.13")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00"), 1.005), QStringLiteral("1.01")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00"), -0.125), QStringLiteral("-0.13")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00"), -0.001), QStringLiteral("0.00")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00"), 9.995), QStringLiteral("10.00")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0"), 2.5), QStringLiteral("3")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.##"), 2.5), QStringLiteral("2.5")),
        FISCAL_ROW(FormatFloat(QStringLiteral("000"), 7), QStringLiteral("007")),
        FISCAL_ROW(FormatFloat(QStringLiteral("R$ ,0.00"), 1000), QStringLiteral("R$ 1,000.00")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00;(0.00);zero"), -2), QStringLiteral("(2.00)")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.00;(0.00);zero"), 0), QStringLiteral("zero")),
        FISCAL_ROW(FormatFloat(QStringLiteral("0.0000000000"), 0.1234567891), QStringLiteral("0.1234567891")),
    });
}

TEST(Currency, FixedPointInTenThousandths)
{
    // Amounts are stored as an int64 count of ten-thousandths: 10.5 becomes 105000, 1.23456 rounds
    // to 12346 and 0.1 + 0.2 is exactly 3000.
    const Currency a = 10.5;
    EXPECT_EQ(a.Raw(), 105000);
    EXPECT_EQ(Currency(1.23456).Raw(), 12346);
    EXPECT_EQ(Currency(-1.23456).Raw(), -12346);
    EXPECT_EQ((Currency(0.1) + Currency(0.2)).Raw(), 3000);
    EXPECT_EQ((Currency(3) * Currency(0.3333)).Raw(), 9999);
    EXPECT_TRUE(Currency(1) > Currency(0.9999));
    EXPECT_DOUBLE_EQ((-Currency(2.25)).ToDouble(), -2.25);

    // products and quotients are exact before the one rounding, ties to even
    test::CheckRows<std::int64_t>({
        FISCAL_ROW((Currency(0.0003) * Currency(0.5)).Raw(), 2),
        FISCAL_ROW((Currency(0.0001) * Currency(0.5)).Raw(), 0),
        FISCAL_ROW((Currency(-0.0003) * Currency(0.5)).Raw(), -2),
        FISCAL_ROW((Currency::FromRaw(6708228819674) * Currency::FromRaw(719831)).Raw(), 482879105949476),
        FISCAL_ROW((Currency::FromRaw(9492734640434) * Currency::FromRaw(964781)).Raw(), 915841001913255),
        FISCAL_ROW((Currency(0.0003) / Currency(2)).Raw(), 2),
        FISCAL_ROW((Currency(1) / Currency(3)).Raw(), 3333),
        FISCAL_ROW((Currency(-2) / Currency(3)).Raw(), -6667),
    });
    EXPECT_THROW(Currency(1) / Currency(0), Exception);
    EXPECT_THROW(Currency::FromRaw(INT64_MAX) * Currency(2), Exception);
    // a double outside the range (or not a number) is no amount
    EXPECT_EQ(Currency(-900000000000000.0).Raw(), -9000000000000000000);
    for (const double bad : {1e300, -1e300, 922337203685478.0, std::nan(""), HUGE_VAL})
        EXPECT_THROW(Currency{bad}, Exception) << bad;
}

TEST(Currency, EveryOperationOutOfRangeRaises)
{
    const Currency max = Currency::FromRaw(INT64_MAX);
    const Currency min = Currency::FromRaw(INT64_MIN);
    const Currency tick = Currency::FromRaw(1);
    struct Case { const char* name; std::function<Currency()> op; };
    // Negating INT64_MIN overflows because its magnitude is one more than INT64_MAX. The int64
    // constructor scales by 10000, so 922337203685478 overflows while 922337203685477 fits.
    const Case cases[] = {
        {"max + tick", [&] { return max + tick; }},
        {"min - tick", [&] { return min - tick; }},
        {"-min", [&] { return -min; }},
        {"max += tick", [&] { Currency c = max; c += tick; return c; }},
        {"min -= tick", [&] { Currency c = min; c -= tick; return c; }},
        {"int64 too large", [] { return Currency(std::int64_t{922337203685478}); }},
        {"int64 too small", [] { return Currency(std::int64_t{-922337203685478}); }},
    };
    for (const Case& c : cases)
        EXPECT_THROW(c.op(), Exception) << c.name;

    // the edges themselves still work
    EXPECT_EQ((max - tick + tick).Raw(), INT64_MAX);
    EXPECT_EQ((min + tick - tick).Raw(), INT64_MIN);
    // Negating the maximum is still in range, unlike negating the minimum.
    EXPECT_EQ((-max).Raw(), -INT64_MAX);
    EXPECT_EQ(Currency(std::int64_t{922337203685477}).Raw(), 9223372036854770000);
    Currency c = min + tick;
    c -= tick;
    EXPECT_EQ(c, min);
}

TEST(Dates, ValueTypeAndFormats)
{
    // TDateTime counts days from 1899-12-30 as day 0, so 1900-01-01 is 2. Before that epoch the
    // fraction is added as a positive time to the negative day: 1899-12-29 06:00 is day -1 plus
    // 0.25, stored as -1.25.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    const TDateTime dt = EncodeDateTime(2019, 10, 14, 8, 30, 0);
    EXPECT_EQ(FormatDateTimeBr(dt), QStringLiteral("14/10/2019 08:30:00"));
    EXPECT_EQ(FormatDateBr(dt), QStringLiteral("14/10/2019"));
    EXPECT_EQ(DTtoS(dt), QStringLiteral("20191014083000"));
    // Double- or single-quoted text is copied literally. "mm" means minutes right after an hour
    // token, and day and month names come out in Portuguese.
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), dt), QStringLiteral("2019-10-14T08:30:00"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("d/m/yy h:n:s.zzz"), dt), QStringLiteral("14/10/19 8:30:0.000"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd, dd 'de' mmmm"), dt), QString::fromUtf8("segunda-feira, 14 de outubro"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:mm"), dt), QStringLiteral("08:30"));  // mm after hh is minutes
    EXPECT_EQ(FormatDateTimeBr(EncodeDateTime(1899, 12, 29, 6, 0, 0)), QStringLiteral("29/12/1899 06:00:00"));
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
    // 2019 is not a leap year, so February 29 fails to encode. DayOfWeek counts Sunday as 1.
    EXPECT_THROW(EncodeDate(2019, 2, 29), EConvertError);
    EXPECT_EQ(DayOfWeek(EncodeDate(2019, 10, 13)), 1);  // a Sunday
    EXPECT_DOUBLE_EQ(IncSecond(EncodeDateTime(2019, 12, 31, 23, 59, 59), 1), EncodeDate(2020, 1, 1));
    EXPECT_EQ(ToQDateTime(dt).time(), QTime(8, 30));
    EXPECT_DOUBLE_EQ(FromQDateTime(ToQDateTime(dt)), dt);
}

TEST(Dates, StoDAndStringToDateTime)
{
    // StoD reads compact yyyymmdd with an optional hhnnss after it. Impossible dates and text too
    // short for a date give 0 instead of throwing, and surrounding blanks and control characters
    // are trimmed first.
    EXPECT_DOUBLE_EQ(StoD(QStringLiteral("20191014083000")), EncodeDateTime(2019, 10, 14, 8, 30, 0));
    EXPECT_DOUBLE_EQ(StoD(QStringLiteral("20191314083000")), 0);
    EXPECT_DOUBLE_EQ(StoD(QStringLiteral(" 20191014 ")), EncodeDate(2019, 10, 14));
    EXPECT_DOUBLE_EQ(StoD(QStringLiteral("2019")), 0);
    EXPECT_DOUBLE_EQ(StoD(QStringLiteral("\x01" "20191014")), EncodeDate(2019, 10, 14));

    // "0" and empty give 0. Either '-' or '/' separates the parts, a time may follow the date, and
    // the given format fixes only the order of year, month and day. Impossible or non-date text
    // throws.
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("0")), 0);
    EXPECT_DOUBLE_EQ(StringToDateTime(QString()), 0);
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("14-10-2019")), EncodeDate(2019, 10, 14));
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("14/10/2019\x01")), EncodeDate(2019, 10, 14));
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("14/10/2019 08:30:15")), EncodeDateTime(2019, 10, 14, 8, 30, 15));
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("2019-10-14 08:30"), QStringLiteral("yyyy/mm/dd")),
                     EncodeDateTime(2019, 10, 14, 8, 30, 0));
    EXPECT_THROW(StringToDateTime(QStringLiteral("31/02/2019")), EConvertError);
    EXPECT_THROW(StringToDateTime(QStringLiteral("ontem")), EConvertError);
    FixedClock clock(QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc()));
    ScopedClock scope(&clock);
    // Two-digit years are widened relative to the clock's year, 2026 here, so 19 becomes 2019 and
    // 99 becomes 1999. Pinning the clock keeps this stable over time.
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("01/02/19")), EncodeDate(2019, 2, 1));
    EXPECT_DOUBLE_EQ(StringToDateTime(QStringLiteral("01/02/99")), EncodeDate(1999, 2, 1));
}

TEST(Files, PathsAndFindFiles)
{
    // Surrounding blanks and control characters are trimmed and one '/' is appended unless already
    // present. Empty input stays empty rather than becoming the root.
    EXPECT_EQ(PathWithDelim(QStringLiteral("  /tmp/x  ")), QStringLiteral("/tmp/x/"));
    EXPECT_EQ(PathWithDelim(QString()), QString());
    EXPECT_EQ(PathWithDelim(QStringLiteral("\x01/tmp/x\r\n")), QStringLiteral("/tmp/x/"));
    EXPECT_EQ(PathWithDelim(QStringLiteral("/tmp/")), QStringLiteral("/tmp/"));
    EXPECT_TRUE(ApplicationPath().endsWith(QLatin1Char('/')));

    test::TempDir dir;
    const QString d = PathWithDelim(dir.Path());
    WriteFileAtomic(d + QStringLiteral("b.XML"), "1");
    WriteFileAtomic(d + QStringLiteral("a.xml"), "2");
    WriteFileAtomic(d + QStringLiteral("C.xml"), "3");
    WriteFileAtomic(d + QStringLiteral("d.txt"), "4");
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
    const struct { const char* name; int age; } ages[] = {{"b.XML", 1}, {"a.xml", 3}, {"C.xml", 2}};
    // Modification times are set explicitly because files written in the same second would tie
    // when sorting by date.
    for (const auto& a : ages) {
        QFile f(d + QString::fromLatin1(a.name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addDays(-a.age), QFileDevice::FileModificationTime));
    }
    QStringList list;
    // FindFiles replaces the list contents on each call, and it matches masks without regard to
    // case, so *.xml finds b.XML. The third argument selects full paths instead of bare names.
    // Name sorting ignores case (a, b, C), and date sorting descending puts the newest first: ages
    // 1, 2 and 3 days give b, C, a.
    FindFiles(d + QStringLiteral("*.xml"), list, false, TFindFileSortType::fstFileName);
    EXPECT_EQ(list, (QStringList{QStringLiteral("a.xml"), QStringLiteral("b.XML"), QStringLiteral("C.xml")}));
    FindFiles(d + QStringLiteral("*.xml"), list, true, TFindFileSortType::fstDateTime, TFindFileSortDirection::fsdDescending);
    EXPECT_EQ(list, (QStringList{d + QStringLiteral("b.XML"), d + QStringLiteral("C.xml"), d + QStringLiteral("a.xml")}));
    FindFiles(d + QStringLiteral("*.xml"), list, false, TFindFileSortType::fstFileName, TFindFileSortDirection::fsdDescending);
    EXPECT_EQ(list.first(), QStringLiteral("C.xml"));
    EXPECT_TRUE(FilesExists(d + QStringLiteral("?.TXT")));
    EXPECT_FALSE(FilesExists(d + QStringLiteral("*.pdf")));
}

TEST(Files, MasksKnowOnlyStarAndQuestionMark)
{
    test::TempDir dir;
    const QString d = PathWithDelim(dir.Path());
    for (const char* name : {"evento[1].ini", "a.ini", "LEIAME", "x.tar.gz"})
        WriteFileAtomic(d + QString::fromLatin1(name), "x");
    struct Case { const char* mask; QStringList names; };
    // Only * and ? are wildcards, so brackets are matched literally. "*.*" also matches LEIAME
    // with no dot, ".*" may match nothing, and a mask must match the whole name. Names come back
    // sorted without regard to case.
    const Case cases[] = {
        {"evento[1].ini", {QStringLiteral("evento[1].ini")}},
        {"[a].ini", {}},
        {"*[*", {QStringLiteral("evento[1].ini")}},
        {"?.ini", {QStringLiteral("a.ini")}},
        {"*.*", {QStringLiteral("a.ini"), QStringLiteral("evento[1].ini"), QStringLiteral("LEIAME"),
                 QStringLiteral("x.tar.gz")}},
        {"leiame.*", {QStringLiteral("LEIAME")}},
        {"*.gz", {QStringLiteral("x.tar.gz")}},
        {"a.in", {}},
    };
    for (const Case& c : cases) {
        QStringList list;
        FindFiles(d + QString::fromLatin1(c.mask), list, false);
        EXPECT_EQ(list, c.names) << c.mask;
        EXPECT_EQ(FilesExists(d + QString::fromLatin1(c.mask)), !c.names.isEmpty()) << c.mask;
    }
}

TEST(Files, WriteToTXT)
{
    test::TempDir dir;
    const QString f = dir.File(QStringLiteral("log.txt"));
    WriteToTXT(f, "one");
    WriteToTXT(f, "two");
    // Each call appends the bytes followed by CRLF.
    EXPECT_EQ(test::ReadBytes(f), QByteArray("one\r\ntwo\r\n"));
    WriteToTXT(f, QByteArray());  // appending nothing
    EXPECT_EQ(test::ReadBytes(f), QByteArray("one\r\ntwo\r\n"));
    // empty bytes never erase a stored file, whatever the flags
    WriteToFile(f, QByteArray());
    WriteToTXT(f, QByteArray(), false, true);
    EXPECT_EQ(test::ReadBytes(f), QByteArray("one\r\ntwo\r\n"));
    // Non-empty bytes replace the file's contents.
    WriteToFile(f, "bytes");
    EXPECT_EQ(test::ReadBytes(f), QByteArray("bytes"));

    const QString deep = dir.File(QStringLiteral("a/b/c.txt"));
    // Without the fifth flag a missing directory raises EFileError; with it the parent directories
    // are created.
    EXPECT_THROW(WriteToTXT(deep, "x"), EFileError);
    WriteToTXT(deep, "x", true, true, true);
    EXPECT_EQ(test::ReadBytes(deep), QByteArray("x\r\n"));
    const QString empty = dir.File(QStringLiteral("empty.txt"));
    // With these flags an empty write still creates the file, even though it never empties one
    // that already exists.
    WriteToTXT(empty, QByteArray(), true, false);
    EXPECT_TRUE(QFileInfo::exists(empty));

    const QString log = dir.File(QStringLiteral("x.log"));
    // With the third argument true, control bytes are written as bracketed names such as [STX]. A
    // write that fails, or an empty path, raises nothing.
    WriteLog(log, QByteArray("\x02" "ok"), true);
    EXPECT_EQ(test::ReadBytes(log), QByteArray("[STX]ok\r\n"));
    WriteLog(dir.File(QStringLiteral("missing/x.log")), "lost");  // swallowed
    WriteLog(QString(), "nothing");
}

TEST(Files, LogLinesOfConcurrentWritersAreAllKept)
{
    test::TempDir dir;
    const QString log = dir.File(QStringLiteral("shared.log"));
    constexpr int kLinhas = 300;
    // Two threads append 300 lines of 40 identical bytes each. Every one of the 600 lines must
    // come back whole and unmixed, and the split yields 601 parts because of the final line break.
    const auto escritor = [&](char tag) {
        for (int i = 0; i < kLinhas; ++i)
            WriteLog(log, QByteArray(40, tag));
    };
    std::thread a(escritor, 'a');
    std::thread b(escritor, 'b');
    a.join();
    b.join();
    const QList<QByteArray> linhas = test::ReadBytes(log).split('\n');
    ASSERT_EQ(linhas.size(), 2 * kLinhas + 1);  // the last split part is empty
    for (qsizetype i = 0; i + 1 < linhas.size(); ++i) {
        const QByteArray& l = linhas[i];
        ASSERT_TRUE(l == QByteArray(40, 'a') + '\r' || l == QByteArray(40, 'b') + '\r') << "line " << i;
    }
}

TEST(Libraries, FunctionDetectOnDlopen)
{
    // fn starts non-null so the test shows that a failed lookup resets it to nullptr.
    void* fn = reinterpret_cast<void*>(1);
    EXPECT_TRUE(FunctionDetect(QStringLiteral("libz.so.1"), QStringLiteral("zlibVersion"), fn));
    EXPECT_NE(fn, nullptr);
    EXPECT_FALSE(FunctionDetect(QStringLiteral("libz.so.1"), QStringLiteral("no_such_function"), fn));
    EXPECT_EQ(fn, nullptr);
    EXPECT_FALSE(FunctionDetect(QStringLiteral("libdoesnotexist.so"), QStringLiteral("f"), fn));
    // Unloading returns true for an empty name and for a library that was never loaded.
    EXPECT_TRUE(UnLoadLibrary(QString()));
    EXPECT_TRUE(UnLoadLibrary(QStringLiteral("libdoesnotexist.so")));
}
