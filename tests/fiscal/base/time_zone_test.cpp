/*
 * Tests the time-zone helpers: TDateTime to ISO text, the per-state offset table with the
 * Brazilian daylight-saving seasons, and the Easter, Carnival and Sunday calendar functions those
 * seasons come from. It also covers the system offset read through an injectable clock and the
 * TTimeZoneConf setting with its three detection modes. TimeZoneConf() is one process-wide object
 * shared by every test. The fixture copies it in SetUp and writes it back in TearDown, so a mode
 * chosen here does not leak into later tests. Zone installs a fixed zone and UTC instant for its
 * lifetime, so system-mode results come from that instant and not from the host clock.
 */
#include "fiscal/base/time_zone.h"

#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "tests/support/test_support.h"

using namespace fiscal;

namespace {

// Builds a TDateTime whose time parts default to midnight, which keeps the case tables short.
TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0) { return EncodeDateTime(y, m, d, h, n, s); }

// In this pattern nn is minutes and mm is month; comparing text rather than doubles gives a
// readable failure message naming the date.
QString DateText(TDateTime d) { return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), d); }

// Restores the process-wide setting after each test.
class TimeZone : public ::testing::Test {
protected:
    // saved_ is a separate object holding copies of the mode and offset string, so later changes
    // to the global do not alter it.
    void SetUp() override { saved_.Assign(&TimeZoneConf()); }
    // gtest runs TearDown even after a failed expectation, so the global is restored in every
    // outcome.
    void TearDown() override { TimeZoneConf().Assign(&saved_); }

    // Assigns a freshly built configuration, so any manual offset left in the global by an earlier
    // step is replaced by whatever a new object holds for that mode.
    static void UseMode(TTimeZoneModoDeteccao mode)
    {
        TTimeZoneConf c;
        c.SetModoDeteccao(mode);
        TimeZoneConf().Assign(&c);
    }

private:
    TTimeZoneConf saved_;
};

// A zone and an instant for the clock seam.
struct Zone {
    // clock is declared before scoped, so it is built first and the ScopedClock gets a pointer to
    // a live object; destruction runs in reverse, so the clock override is removed before the
    // FixedClock is destroyed.
    Zone(const char* zone, const QDateTime& utc) : clock(utc, QTimeZone(zone)), scoped(&clock) {}
    FixedClock clock;
    ScopedClock scoped;
};

// The default 12:00 UTC falls on the same calendar date in every Brazilian zone, for example 09:00
// at -03:00.
QDateTime Utc(int y, int m, int d, int h = 12) { return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()); }

}  // namespace

TEST_F(TimeZone, DateTimeText)
{
    // Milliseconds are dropped, not rounded: 06.789 prints as 06, and 23:59:59.999 does not roll
    // into the next day. Years below 1000 are zero-padded to four digits.
    EXPECT_EQ(DateTimeTodh(EncodeDateTime(2019, 1, 5, 8, 7, 6, 789)), QStringLiteral("2019-01-05T08:07:06"));
    EXPECT_EQ(DateTimeTodh(EncodeDateTime(987, 12, 31, 23, 59, 59, 999)), QStringLiteral("0987-12-31T23:59:59"));
}

TEST_F(TimeZone, OffsetOfTheState)
{
    // The state-table mode ignores the host zone, so these expectations hold on any machine.
    UseMode(TTimeZoneModoDeteccao::tzPCN);
    struct Case { const char* uf; TDateTime when; const char* want; };
    // Worked offsets: MT in December 2018 is its base -04:00 plus the summer hour, giving -03:00,
    // while MS in July keeps -04:00. EX and lowercase "sp" get a plain -03:00 with no summer
    // shift, because codes are matched as written. The empty code, "90" and "91" follow the -03:00
    // zone including its summer hour.
    const Case cases[] = {
        {"SP", DT(2018, 12, 1), "-02:00"},
        {"SP", DT(2019, 3, 1), "-03:00"},
        {"AM", DT(2018, 12, 1), "-04:00"},
        {"MT", DT(2018, 12, 1), "-03:00"},
        {"MS", DT(2018, 7, 1), "-04:00"},
        {"AC", DT(2018, 12, 1), "-05:00"},
        {"AC", DT(2018, 7, 1), "-05:00"},
        {"BA", DT(2018, 12, 1), "-03:00"},
        {"EX", DT(2018, 12, 1), "-03:00"},
        {"sp", DT(2018, 12, 1), "-03:00"},
        {"DF", DT(2018, 12, 1), "-02:00"},
        {"91", DT(2018, 12, 1), "-02:00"},
        {"90", DT(2018, 12, 1), "-02:00"},
        {"", DT(2018, 12, 1), "-02:00"},
        {"", DT(2018, 7, 1), "-03:00"},
        // no daylight saving from 2019 on
        {"SP", DT(2019, 12, 1), "-03:00"},
        {"MT", DT(2020, 1, 15), "-04:00"},
        {"RJ", DT(2024, 11, 10), "-03:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetUTC(QString::fromLatin1(c.uf), c.when), QLatin1String(c.want)) << c.uf << " " << DateText(c.when).toStdString();
}

// Both season edges are inclusive. The start counts from 00:00 of its day, and the end day counts
// only at exactly midnight: 2019-02-17 00:00:00 is inside and one second later is outside.
TEST_F(TimeZone, DaylightSavingSeasons)
{
    struct Case { TDateTime when; bool want; };
    const Case cases[] = {
        // 2018/2019: 4 November (whole day) to 17 February at midnight
        {DT(2018, 11, 3, 23, 59, 59), false},
        {DT(2018, 11, 4), true},
        {DT(2018, 11, 4, 23, 59, 59), true},
        {DT(2019, 2, 17), true},
        {DT(2019, 2, 17, 0, 0, 1), false},
        // 2011/2012: the third Sunday of February was Carnival Sunday, one week more
        {DT(2011, 10, 15, 23, 59), false},
        {DT(2011, 10, 16), true},
        {DT(2012, 2, 19, 12), true},
        {DT(2012, 2, 26), true},
        {DT(2012, 2, 26, 1), false},
        // 2014/2015: the same clash
        {DT(2015, 2, 15, 12), true},
        {DT(2015, 2, 22), true},
        {DT(2015, 2, 22, 1), false},
        // 2017/2018
        {DT(2017, 10, 14, 12), false},
        {DT(2017, 10, 15), true},
        {DT(2018, 2, 18), true},
        {DT(2018, 2, 18, 1), false},
        {DT(2018, 6, 1), false},
        // abolished: no season starts in 2019 or later
        {DT(2019, 11, 3, 12), false},
        {DT(2020, 2, 1), false},
        {DT(2020, 12, 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsHorarioDeVerao(QStringLiteral("SP"), c.when), c.want) << DateText(c.when).toStdString();

    // Only whole state codes of the observing states count.
    for (const char* uf : {"S", "M", "P", "SP.", ".SP", "sp", "PRS", "AM", "BA", ""})
        EXPECT_FALSE(IsHorarioDeVerao(QString::fromLatin1(uf), DT(2018, 12, 1))) << uf;
    // These eleven codes all give true in December 2018, while AM and BA in the list above give
    // false at the same instant.
    for (const char* uf : {"MT", "MS", "GO", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "DF"})
        EXPECT_TRUE(IsHorarioDeVerao(QString::fromLatin1(uf), DT(2018, 12, 1))) << uf;
}

// Starts fall on the third Sunday of October up to 2017 and on the first Sunday of November from
// 2018. The calendar helpers still return start dates for 2019 and 2020, even though
// IsHorarioDeVerao reports no season then. Carnival is the Tuesday 47 days before Easter: 2012
// Easter on April 8 gives February 21, so February 19 is Carnival Sunday and the end moves to the
// 26th. In 2021 the third Sunday, February 21, does not clash and stands.
TEST_F(TimeZone, CalendarRules)
{
    struct Case { TDateTime got; TDateTime want; };
    const Case cases[] = {
        {GetInicioDoHorarioDeVerao(2011), DT(2011, 10, 16)},
        {GetInicioDoHorarioDeVerao(2017), DT(2017, 10, 15)},
        {GetInicioDoHorarioDeVerao(2018), DT(2018, 11, 4)},
        {GetInicioDoHorarioDeVerao(2019), DT(2019, 11, 3)},
        {GetInicioDoHorarioDeVerao(2020), DT(2020, 11, 1)},
        {GetFimDoHorarioDeVerao(2012), DT(2012, 2, 26)},
        {GetFimDoHorarioDeVerao(2015), DT(2015, 2, 22)},
        {GetFimDoHorarioDeVerao(2018), DT(2018, 2, 18)},
        {GetFimDoHorarioDeVerao(2019), DT(2019, 2, 17)},
        {GetFimDoHorarioDeVerao(2020), DT(2020, 2, 16)},
        {GetFimDoHorarioDeVerao(2021), DT(2021, 2, 21)},
        {GetPrimeiroDomingoDoMes(2024, 9), DT(2024, 9, 1)},
        {GetPrimeiroDomingoDoMes(2024, 6), DT(2024, 6, 2)},
        {GetTerceiroDomingoDoMes(2024, 3), DT(2024, 3, 17)},
        {GetDataDoCarnaval(2019), DT(2019, 3, 5)},
        {GetDataDoCarnaval(2012), DT(2012, 2, 21)},
        // Easter, the cases that need the full rule included
        {GetDataDaPascoa(2019), DT(2019, 4, 21)},
        {GetDataDaPascoa(1954), DT(1954, 4, 18)},
        {GetDataDaPascoa(1981), DT(1981, 4, 19)},
        {GetDataDaPascoa(2049), DT(2049, 4, 18)},
        {GetDataDaPascoa(2076), DT(2076, 4, 19)},
        {GetDataDaPascoa(2000), DT(2000, 4, 23)},
        {GetDataDaPascoa(2008), DT(2008, 3, 23)},
        {GetDataDaPascoa(2038), DT(2038, 4, 25)},
        {GetDataDaPascoa(2285), DT(2285, 3, 22)},
        {GetDataDaPascoa(1818), DT(1818, 3, 22)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateText(c.got), DateText(c.want));
}

// Manaus gives -04:00 even in December 2018 because that zone had no summer hour. Kolkata and St
// John's show that half-hour minutes are printed, with the sign kept for negative offsets.
TEST_F(TimeZone, SystemOffsetFromTheZoneAtTheInstant)
{
    struct Case { const char* zone; QDateTime utc; const char* want; };
    const Case cases[] = {
        {"America/Sao_Paulo", Utc(2018, 12, 1), "-02:00"},
        {"America/Sao_Paulo", Utc(2018, 7, 1), "-03:00"},
        {"America/Sao_Paulo", Utc(2024, 12, 1), "-03:00"},
        {"America/Manaus", Utc(2018, 12, 1), "-04:00"},
        {"UTC", Utc(2024, 1, 1), "+00:00"},
        {"Asia/Kolkata", Utc(2024, 1, 1), "+05:30"},
        {"America/St_Johns", Utc(2024, 1, 1), "-03:30"},
    };
    for (const Case& c : cases) {
        // z lives only inside the loop body, so each case's clock override is removed before the
        // next case installs its own.
        Zone z(c.zone, c.utc);
        EXPECT_EQ(GetUTCSistema(), QLatin1String(c.want)) << c.zone;
    }

    Zone z("America/Manaus", Utc(2024, 5, 5));
    UseMode(TTimeZoneModoDeteccao::tzSistema);
    // In system mode the state and date arguments are ignored. The table would give -02:00 for SP
    // in summer 2018, but the answer is the fake host zone at the fake instant, Manaus in May
    // 2024, which is -04:00.
    EXPECT_EQ(GetUTC(QStringLiteral("SP"), DT(2018, 12, 1)), QStringLiteral("-04:00"));
}

TEST_F(TimeZone, ManualOffsetIsChecked)
{
    Zone z("America/Manaus", Utc(2024, 5, 5));
    struct Case { const char* value; const char* error; };
    const Case cases[] = {
        {"-0300", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
        {"-03:000", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
        {"03:00 ", "Primeiro caractere deve ser \"+,-\". Ex: -03:00"},
        {"-03-00", "Quarto caractere deve ser \":\". Ex: -03:00"},
        {"+15:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
        {"+ab:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
        {"+05:60", "Minuto deve estar entre 0 a 59. Ex: -03:00"},
        {"+05:-1", "Minuto deve estar entre 0 a 59. Ex: -03:00"},
        {"+05:x0", "Minuto deve estar entre 0 a 59. Ex: -03:00"},
    };
    // The checks run in order: length 6, sign, colon at the fourth character, hour in -11..+14,
    // minutes in 0..59. "03:00 " has the right length and so fails at the sign, and a non-numeric
    // hour such as "ab" fails the hour range.
    TTimeZoneConf conf;
    conf.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    EXPECT_EQ(conf.TimeZoneStr(), QStringLiteral("-04:00"));  // entering manual mode takes the system's
    conf.SetTimeZoneStr(QStringLiteral("-03:00"));
    EXPECT_EQ(conf.TimeZoneStr(), QStringLiteral("-03:00"));
    for (const Case& c : cases) {
        try {
            conf.SetTimeZoneStr(QString::fromLatin1(c.value));
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.error)) << c.value;
        }
        // A rejected value leaves the stored -03:00 untouched, so validation happens before
        // anything is assigned.
        EXPECT_EQ(conf.TimeZoneStr(), QStringLiteral("-03:00")) << c.value;
    }
    // The range ends +14:00 and -11:59 are accepted as written.
    for (const char* ok : {"+14:00", "-11:59", "+05:30", "+00:00"}) {
        conf.SetTimeZoneStr(QString::fromLatin1(ok));
        EXPECT_EQ(conf.TimeZoneStr(), QLatin1String(ok));
    }
    // Six blanks pass the length test but count as empty, so the setting falls back to the system
    // offset at the fake clock, -04:00.
    conf.SetTimeZoneStr(QStringLiteral("      "));
    EXPECT_EQ(conf.TimeZoneStr(), QStringLiteral("-04:00"));

    // Assign copies values into the global. Editing conf afterwards changes nothing there, while
    // editing TimeZoneConf() directly makes GetUTC return the stored string for any state and
    // date.
    TimeZoneConf().Assign(&conf);
    conf.SetTimeZoneStr(QStringLiteral("+01:00"));
    EXPECT_EQ(GetUTC(QStringLiteral("SP"), DT(2018, 12, 1)), QStringLiteral("-04:00"));  // the copy is separate
    TimeZoneConf().SetTimeZoneStr(QStringLiteral("+02:00"));
    EXPECT_EQ(GetUTC(QStringLiteral("SP"), DT(2018, 12, 1)), QStringLiteral("+02:00"));
}

TEST_F(TimeZone, ModeSwitchesAndAssign)
{
    Zone z("America/Sao_Paulo", Utc(2024, 5, 5));
    TTimeZoneConf conf;
    // A new configuration starts in system mode with an empty string, and SetTimeZoneStr is
    // ignored outside manual mode.
    EXPECT_EQ(conf.ModoDeteccao(), TTimeZoneModoDeteccao::tzSistema);
    EXPECT_TRUE(conf.TimeZoneStr().isEmpty());
    conf.SetTimeZoneStr(QStringLiteral("-03:00"));
    EXPECT_TRUE(conf.TimeZoneStr().isEmpty());  // kept only in manual mode

    conf.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    conf.SetTimeZoneStr(QStringLiteral("+01:00"));
    // Selecting manual again while already manual keeps +01:00 instead of re-reading the system
    // offset.
    conf.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    EXPECT_EQ(conf.TimeZoneStr(), QStringLiteral("+01:00"));
    // Leaving manual mode clears the string. Coming back takes the system offset at the fake
    // clock: São Paulo in May 2024, -03:00.
    conf.SetModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    EXPECT_TRUE(conf.TimeZoneStr().isEmpty());
    conf.SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    EXPECT_EQ(conf.TimeZoneStr(), QStringLiteral("-03:00"));

    conf.SetTimeZoneStr(QStringLiteral("+01:00"));
    TTimeZoneConf copy;
    copy.Assign(&conf);
    EXPECT_EQ(copy.ModoDeteccao(), TTimeZoneModoDeteccao::tzManual);
    EXPECT_EQ(copy.TimeZoneStr(), QStringLiteral("+01:00"));

    // A TPersistent that is not a TTimeZoneConf. Assigning from it or from nullptr neither throws
    // nor changes the stored values.
    struct Other : TPersistent {
        void Assign(const TPersistent*) override {}
    } other;
    EXPECT_NO_THROW(copy.Assign(&other));
    EXPECT_NO_THROW(copy.Assign(nullptr));
    EXPECT_EQ(copy.TimeZoneStr(), QStringLiteral("+01:00"));

    // Every call returns the same object, which is what lets the fixture save and restore it.
    EXPECT_EQ(&TimeZoneConf(), &TimeZoneConf());
}
