/*
 * Works out the UTC offset written next to document date-times, and keeps the process-wide setting
 * that chooses how the offset is found. GetUTC reads the mode from TimeZoneConf(). In tzSistema it
 * asks the clock, and in tzManual it returns the stored string. In tzPCN it maps the state code
 * through the three offset lists and, for states in UFHV, moves the offset one hour forward inside
 * a daylight-saving season. A season runs from a Sunday in October or November to the third Sunday
 * of February, a week later when that Sunday is Carnival Sunday, which is derived from Easter.
 */
#include "fiscal/base/time_zone.h"

#include "fiscal/base/field_checks.h"

#include "platform/core/clock.h"
#include "platform/core/exception.h"

#include <QStringList>

#include <cstdlib>
#include <memory>

namespace fiscal {

namespace {

// State codes grouped by standard offset; a code in none of the three lists gets -03:00 in GetUTC.
// MT and MS are also in UFHV, so inside a season they move from -04:00 to -03:00.
const QStringList UTC4 = {QStringLiteral("AM"), QStringLiteral("RR"), QStringLiteral("RO"), QStringLiteral("MT"),
                          QStringLiteral("MS")};
const QStringList UTC3 = {QStringLiteral("AP"), QStringLiteral("PA"), QStringLiteral("MA"), QStringLiteral("PI"),
                          QStringLiteral("TO"), QStringLiteral("GO"), QStringLiteral("CE"), QStringLiteral("RN"),
                          QStringLiteral("PB"), QStringLiteral("PE"), QStringLiteral("AL"), QStringLiteral("SE"),
                          QStringLiteral("BA"), QStringLiteral("MG"), QStringLiteral("ES"), QStringLiteral("RJ"),
                          QStringLiteral("SP"), QStringLiteral("PR"), QStringLiteral("SC"), QStringLiteral("RS"),
                          QStringLiteral("DF")};
const QStringList UTC5 = {QStringLiteral("AC")};
// States that observed daylight saving
const QStringList UFHV = {QStringLiteral("MT"), QStringLiteral("MS"), QStringLiteral("GO"), QStringLiteral("MG"),
                          QStringLiteral("ES"), QStringLiteral("RJ"), QStringLiteral("SP"), QStringLiteral("PR"),
                          QStringLiteral("SC"), QStringLiteral("RS"), QStringLiteral("DF")};

// Two-digit zero padding for the hours and minutes of an offset: 5 gives "05".
QString Zero2(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Leading blanks, an optional sign and digits as an integer; -99 for anything else.
int ReadInt(const QString& s)
{
    int i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    int sign = 1;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        sign = s[i++] == QLatin1Char('-') ? -1 : 1;
    // A sign with nothing after it, or an empty string, is not a number; -99 lies outside every
    // hour and minute range SetTimeZoneStr accepts.
    if (i == s.size())
        return -99;
    int v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9'))
            return -99;
        // Example: " 08" skips the blank and gives 8; "0a" meets 'a' and gives -99.
        v = v * 10 + (s[i].unicode() - '0');
    }
    return sign * v;
}

}  // namespace

void TTimeZoneConf::Assign(const TPersistent* Source)
{
    // Fields are copied directly, so the setters' clearing and validation do not run on the copy.
    if (const auto* src = dynamic_cast<const TTimeZoneConf*>(Source)) {
        FModoDeteccao = src->FModoDeteccao;
        FTimeZoneStr = src->FTimeZoneStr;
    }
}

void TTimeZoneConf::SetModoDeteccao(TTimeZoneModoDeteccao AValue)
{
    if (AValue == FModoDeteccao)
        return;
    FModoDeteccao = AValue;
    // Example: leaving tzManual drops "-02:00", and switching back fills in the system offset
    // rather than restoring "-02:00".
    if (FModoDeteccao != TTimeZoneModoDeteccao::tzManual)
        FTimeZoneStr.clear();
    else if (FTimeZoneStr.isEmpty())
        FTimeZoneStr = GetUTCSistema();
}

void TTimeZoneConf::SetTimeZoneStr(const QString& AValue)
{
    if (AValue == FTimeZoneStr)
        return;
    // Outside tzManual any value, well-formed or not, leaves the offset empty, so the mode must be
    // set to tzManual before the offset.
    if (FModoDeteccao != TTimeZoneModoDeteccao::tzManual) {
        FTimeZoneStr.clear();
        return;
    }
    if (AValue.trimmed().isEmpty()) {
        FTimeZoneStr = GetUTCSistema();
        return;
    }
    // Example "-03:00": six characters, '-' first, ':' at index 3, hour "03" read as 3 and minute
    // "00" as 0, so it is stored.
    if (AValue.size() != 6)
        throw Exception(QStringLiteral("Tamanho de TimeZone deve ser 6. Ex: -03:00"));
    if (AValue[0] != QLatin1Char('+') && AValue[0] != QLatin1Char('-'))
        throw Exception(QStringLiteral("Primeiro caractere deve ser \"+,-\". Ex: -03:00"));
    if (AValue[3] != QLatin1Char(':'))
        throw Exception(QStringLiteral("Quarto caractere deve ser \":\". Ex: -03:00"));
    const int hora = ReadInt(AValue.mid(1, 2));
    if (hora < -11 || hora > 14)
        throw Exception(QStringLiteral("Hora deve estar entre -11 a +14. Ex: -03:00"));
    const int minuto = ReadInt(AValue.mid(4, 2));
    if (minuto < 0 || minuto > 59)
        throw Exception(QStringLiteral("Minuto deve estar entre 0 a 59. Ex: -03:00"));
    FTimeZoneStr = AValue;
}

TTimeZoneConf& TimeZoneConf()
{
    // Created on the first call and never replaced; a function-local static is initialized once
    // even with concurrent first callers.
    static const std::unique_ptr<TTimeZoneConf> instance = std::make_unique<TTimeZoneConf>();
    return *instance;
}

QString DateTimeTodh(TDateTime DataHora)
{
    int ano, mes, dia, hora, minuto, segundo, ms;
    DecodeDateTime(DataHora, ano, mes, dia, hora, minuto, segundo, ms);
    using checks::IntToStrZero;
    // Uses the field checks' IntToStrZero, which keeps the rightmost digits of a value that is too
    // long.
    return IntToStrZero(ano, 4) + QLatin1Char('-') + IntToStrZero(mes, 2) + QLatin1Char('-') + IntToStrZero(dia, 2) +
           QLatin1Char('T') + IntToStrZero(hora, 2) + QLatin1Char(':') + IntToStrZero(minuto, 2) + QLatin1Char(':') +
           IntToStrZero(segundo, 2);
}

QString GetUTCSistema()
{
    Clock& clock = CurrentClock();
    // offsetFromUtc gives seconds at the current instant, so the result follows today's daylight
    // rule, not the document's date. Example: -10800 s is -180 minutes, written "-03:00"; +330
    // minutes gives "+05:30".
    const int offsetMinutes = clock.LocalZone().offsetFromUtc(clock.NowUtc()) / 60;
    const int a = std::abs(offsetMinutes);
    // The sign comes from the signed minutes and the digits from their absolute value, so a -30
    // minute offset is written "-00:30".
    return (offsetMinutes >= 0 ? QStringLiteral("+") : QStringLiteral("-")) + Zero2(a / 60) + QLatin1Char(':') +
           Zero2(a % 60);
}

QString GetUTC(const QString& UF, TDateTime dataHora)
{
    switch (TimeZoneConf().ModoDeteccao()) {
    case TTimeZoneModoDeteccao::tzSistema:
        return GetUTCSistema();
    case TTimeZoneModoDeteccao::tzManual:
        return TimeZoneConf().TimeZoneStr();
    case TTimeZoneModoDeteccao::tzPCN:
        break;
    }
    QString uf = UF;
    // An empty code and the codes "90" and "91" are handled as DF.
    if (uf.isEmpty() || uf == QLatin1String("90") || uf == QLatin1String("91"))
        uf = QStringLiteral("DF");
    // Example: SP on 2018-01-10 is inside a season, so the UTC3 branch gives -02:00; AC is not in
    // UFHV and always gets -05:00.
    const bool verao = IsHorarioDeVerao(uf, dataHora);
    if (UTC4.contains(uf))
        return verao ? QStringLiteral("-03:00") : QStringLiteral("-04:00");
    if (UTC3.contains(uf))
        return verao ? QStringLiteral("-02:00") : QStringLiteral("-03:00");
    if (UTC5.contains(uf))
        return QStringLiteral("-05:00");
    return QStringLiteral("-03:00");
}

bool IsHorarioDeVerao(const QString& UF, TDateTime dataHora)
{
    if (!UFHV.contains(UF))
        return false;
    int ano, mes, dia;
    DecodeDate(dataHora, ano, mes, dia);
    // A date before October belongs to the season that began the year before: 2018-01-10 gives
    // anoInicio 2017 and is checked against the October 2017 start and the February 2018 end.
    const int anoInicio = mes < 10 ? ano - 1 : ano;
    // Example: 2019-01-15 has anoInicio 2018 and is still checked, while 2019-12-01 has anoInicio
    // 2019 and returns false.
    if (anoInicio > UltimoAnoInicioHorarioDeVerao)
        return false;
    return GetInicioDoHorarioDeVerao(anoInicio) <= dataHora && dataHora <= GetFimDoHorarioDeVerao(anoInicio + 1);
}

TDateTime GetInicioDoHorarioDeVerao(int ano)
{
    // Seasons starting before 2018 began on the third Sunday of October; the 2018 season began on
    // the first Sunday of November.
    if (ano < 2018)
        return GetTerceiroDomingoDoMes(ano, 10);
    return GetPrimeiroDomingoDoMes(ano, 11);
}

TDateTime GetFimDoHorarioDeVerao(int ano)
{
    const TDateTime terceiroDomingoFevereiro = GetTerceiroDomingoDoMes(ano, 2);
    const TDateTime domingoCarnaval = IncDay(GetDataDoCarnaval(ano), -2);
    // Example 2012: Easter is April 8, Carnival Tuesday is February 21 and Carnival Sunday is
    // February 19. That Sunday is also the third Sunday of February, so the season ends on
    // February 26.
    if (domingoCarnaval == terceiroDomingoFevereiro)
        return IncDay(terceiroDomingoFevereiro, 7);
    return terceiroDomingoFevereiro;
}

TDateTime GetPrimeiroDomingoDoMes(int ano, int mes)
{
    for (int dia = 1; dia <= 7; ++dia) {
        const TDateTime d = EncodeDate(ano, mes, dia);
        // A DayOfWeek result of 1 is taken as Sunday.
        if (DayOfWeek(d) == 1)
            return d;
    }
    return 0;  // unreachable: one of seven days is a Sunday
}

TDateTime GetTerceiroDomingoDoMes(int ano, int mes) { return IncDay(GetPrimeiroDomingoDoMes(ano, mes), 14); }

// Carnival Tuesday falls 47 days before Easter Sunday.
TDateTime GetDataDoCarnaval(int ano) { return IncDay(GetDataDaPascoa(ano), -47); }

TDateTime GetDataDaPascoa(int ano)
{
    // Gregorian computus (Meeus), valid for every year of the Gregorian calendar.
    const int a = ano % 19;
    const int b = ano / 100;
    const int c = ano % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int mes = (h + l - 7 * m + 114) / 31;
    // Example 2024: a=10, b=20, c=24, h=4, l=5 and m=0, so h+l-7m+114 is 123. That gives month 3
    // and day 31: Easter on March 31.
    const int dia = (h + l - 7 * m + 114) % 31 + 1;
    return EncodeDate(ano, mes, dia);
}

}  // namespace fiscal
