/*
 * Converts between calendar values and TDateTime doubles, splits and shifts them, and renders them
 * through a format string. Every reader goes through Split, which rounds the fraction to whole
 * milliseconds. Every builder of a mixed value goes through Combine or its sign rule, so a
 * negative day keeps its time of day as the magnitude of the fraction. Whole days are counted
 * against the Julian day in kBaseJulianDay, which lets QDate do the calendar work. Formatting
 * decodes the value once, then walks the format token by token, recursing at most twice into the
 * settings' own patterns.
 */
#include "fiscal/base/date_time.h"

#include "platform/core/clock.h"
#include "platform/core/exception.h"

#include <cmath>

namespace fiscal {

namespace {

// Julian day number of day 0; subtracting it from a QDate's Julian day gives the whole part, so
// 1899-12-31 is 1 and 1899-12-29 is -1.
const qint64 kBaseJulianDay = QDate(1899, 12, 30).toJulianDay();

// Splits into whole days and milliseconds of the day, rounding to the millisecond.
void Split(TDateTime dt, qint64& days, qint64& msecs)
{
    // std::trunc cuts toward zero and the fraction is taken as a magnitude, matching the layout
    // where -1.25 is day -1 plus a quarter day (21600000 ms).
    days = static_cast<qint64>(std::trunc(dt));
    double frac = std::fabs(dt - static_cast<double>(days));
    msecs = std::llround(frac * MSecsPerDay);
    // Rounding can reach a full day, as 5.999999999999 gives 86400000 ms. The carry moves the day
    // away from zero (5 to 6, or -5 to -6), so msecs stays in 0..86399999, which DecodeTime and
    // ToQTime rely on.
    if (msecs >= static_cast<qint64>(MSecsPerDay)) {
        msecs -= static_cast<qint64>(MSecsPerDay);
        days += dt < 0 ? -1 : 1;
    }
}

TDateTime Combine(qint64 days, qint64 msecs)
{
    // Inverse of Split: for a negative day the time is subtracted so it grows the magnitude, e.g.
    // days -1 with 21600000 ms gives -1.25; day 0 takes the positive branch.
    const double frac = static_cast<double>(msecs) / MSecsPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    // QDate::isValid checks the month and the month's length, leap years included; the year bound
    // keeps every result to four-digit years.
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return false;
    result = static_cast<double>(QDate(year, month, day).toJulianDay() - kBaseJulianDay);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // Time alone is the fraction of one day, e.g. 12:00:00.000 gives 0.5 and 06:00 gives 0.25.
    result = ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / MSecsPerDay;
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& result)
{
    TDateTime d, t;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t))
        return false;
    // Same sign rule as Combine, so a date before 1899-12-30 carries its time as extra magnitude.
    result = d >= 0 ? d + t : d - t;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    TDateTime r;
    // Both a bad date and a bad time are reported with the date message.
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day)
{
    qint64 days, ms;
    // Decoding uses the rounded split, so a value within half a millisecond of midnight decodes as
    // the next day, agreeing with DecodeTime's 00:00:00.000.
    Split(dt, days, ms);
    const QDate d = QDate::fromJulianDay(days + kBaseJulianDay);
    year = d.year();
    month = d.month();
    day = d.day();
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec)
{
    qint64 days, ms;
    Split(dt, days, ms);
    // ms is below 86400000 after Split, so hour stays in 0..23; e.g. 45296789 ms gives
    // 12:34:56.789.
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec)
{
    // Each half runs Split on the same value, so both agree about any carried day.
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

TDateTime DateOf(TDateTime dt)
{
    qint64 days, ms;
    Split(dt, days, ms);
    return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime dt)
{
    qint64 days, ms;
    Split(dt, days, ms);
    // Always in [0, 1), even for negative values, because Split returns the time as a magnitude.
    return static_cast<double>(ms) / MSecsPerDay;
}

int YearOf(TDateTime dt) { int y, m, d; DecodeDate(dt, y, m, d); return y; }
int MonthOf(TDateTime dt) { int y, m, d; DecodeDate(dt, y, m, d); return m; }
int DayOf(TDateTime dt) { int y, m, d; DecodeDate(dt, y, m, d); return d; }
int HourOf(TDateTime dt) { int h, n, s, z; DecodeTime(dt, h, n, s, z); return h; }
int MinuteOf(TDateTime dt) { int h, n, s, z; DecodeTime(dt, h, n, s, z); return n; }
int SecondOf(TDateTime dt) { int h, n, s, z; DecodeTime(dt, h, n, s, z); return s; }

// Qt numbers Monday 1 to Sunday 7; modulo 7 plus one maps Sunday to 1 and Saturday to 7.
int DayOfWeek(TDateTime dt) { return ToQDate(dt).dayOfWeek() % 7 + 1; }

int DaysInAMonth(int year, int month) { return QDate(year, month, 1).daysInMonth(); }

TDateTime IncDay(TDateTime dt, int days)
{
    qint64 d, ms;
    Split(dt, d, ms);
    // Only the day count moves, so the time of day is kept; -1.25 plus one day gives day 0 with
    // six hours, 0.25.
    return Combine(d + days, ms);
}

TDateTime IncMonth(TDateTime dt, int months)
{
    qint64 d, ms;
    Split(dt, d, ms);
    // QDate::addMonths does the calendar work and clips the day, so 2024-01-31 plus one month
    // becomes 2024-02-29.
    const QDate q = QDate::fromJulianDay(d + kBaseJulianDay).addMonths(months);
    return Combine(q.toJulianDay() - kBaseJulianDay, ms);
}

TDateTime IncSecond(TDateTime dt, qint64 seconds)
{
    const qint64 perDay = static_cast<qint64>(MSecsPerDay);
    qint64 d, ms;
    Split(dt, d, ms);
    // Puts day and time on one millisecond axis so added seconds can carry across days.
    const qint64 linear = d * perDay + ms + seconds * 1000;
    // Floor division keeps the remainder passed to Combine in 0..86399999; e.g. day 5 at 86399000
    // ms plus one second gives 518400000, which is day 6 at 0 ms.
    const qint64 day = linear >= 0 ? linear / perDay : -((-linear + perDay - 1) / perDay);
    return Combine(day, linear - day * perDay);
}

TDateTime FromQDateTime(const QDateTime& value)
{
    // An invalid value becomes 0, the "no date" value.
    if (!value.isValid())
        return 0;
    // Takes the QDateTime's own date and time fields, with no zone conversion.
    const qint64 days = value.date().toJulianDay() - kBaseJulianDay;
    return Combine(days, value.time().msecsSinceStartOfDay());
}

TDateTime FromQDate(const QDate& value)
{
    return value.isValid() ? static_cast<double>(value.toJulianDay() - kBaseJulianDay) : 0;
}

QDate ToQDate(TDateTime dt)
{
    qint64 days, ms;
    Split(dt, days, ms);
    return QDate::fromJulianDay(days + kBaseJulianDay);
}

QTime ToQTime(TDateTime dt)
{
    qint64 days, ms;
    Split(dt, days, ms);
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime ToQDateTime(TDateTime dt, const QTimeZone& zone)
{
    // 0 is the "no date" value, so 1899-12-30 00:00 itself comes back as an invalid QDateTime.
    if (dt == 0)
        return QDateTime();
    return QDateTime(ToQDate(dt), ToQTime(dt), zone);
}

TDateTime Now() { return FromQDateTime(NowLocal()); }

// Today at midnight: Now with the time dropped.
TDateTime Date() { return DateOf(Now()); }

namespace {

QString Pad2(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

// Folds only ASCII A-Z in s, so the token must be written in lower case; running past the end of s
// is a mismatch.
bool StartsWithAscii(const QString& s, qsizetype i, const char* token)
{
    for (qsizetype k = 0; token[k]; ++k) {
        if (i + k >= s.size())
            return false;
        char16_t c = s[i + k].unicode();
        if (c >= 'A' && c <= 'Z')
            c += 32;
        if (c != static_cast<char16_t>(token[k]))
            return false;
    }
    return true;
}

void AppendFormatted(QString& out, const QString& format, TDateTime dt, const TFormatSettings& fs, int depth)
{
    int year, month, day, hour, min, sec, msec;
    DecodeDateTime(dt, year, month, day, hour, min, sec, msec);
    const QString lowered = format.toLower();
    // Any AM/PM form anywhere in this format string switches every h token to the 12-hour clock,
    // even one placed before it.
    const bool hasAmPm = lowered.contains(QStringLiteral("am/pm")) || lowered.contains(QStringLiteral("a/p")) ||
                         lowered.contains(QStringLiteral("ampm"));
    // Set only by an h run, so an m run right after it prints minutes. Plain characters, z, a and
    // c leave it alone, so "hh:mm" prints minutes while "hh:ss mm" prints the month.
    bool lastWasHour = false;
    qsizetype i = 0;
    const qsizetype n = format.size();
    // Length of the run of the given lower-case letter starting at i, ignoring ASCII case; the
    // letter at i makes it at least 1.
    auto runOf = [&](char16_t lower) {
        qsizetype k = i;
        while (k < n) {
            char16_t c = format[k].unicode();
            if (c >= 'A' && c <= 'Z')
                c += 32;
            if (c != lower)
                break;
            ++k;
        }
        return k - i;
    };
    while (i < n) {
        const QChar ch = format[i];
        char16_t lc = ch.unicode();
        if (lc >= 'A' && lc <= 'Z')
            lc += 32;
        // Text between matching quotes is copied literally; an unclosed quote copies the rest of
        // the format.
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            const qsizetype end = format.indexOf(ch, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        switch (lc) {
        case 'y': {
            const qsizetype r = runOf('y');
            // One or two y give the year modulo 100 padded to two digits; three or more give at
            // least four digits, e.g. year 5 as 0005.
            out += r <= 2 ? Pad2(year % 100) : QString::number(year).rightJustified(4, QLatin1Char('0'));
            i += r;
            lastWasHour = false;
            break;
        }
        case 'm': {
            const qsizetype r = runOf('m');
            if (lastWasHour && r <= 2) {
                out += r == 1 ? QString::number(min) : Pad2(min);
            } else if (r == 1) {
                out += QString::number(month);
            } else if (r == 2) {
                out += Pad2(month);
            } else if (r == 3) {
                out += fs.ShortMonthNames.value(month - 1);
            } else {
                out += fs.LongMonthNames.value(month - 1);
            }
            i += r;
            lastWasHour = false;
            break;
        }
        case 'd': {
            const qsizetype r = runOf('d');
            const int dow = DayOfWeek(dt) - 1;
            if (r == 1)
                out += QString::number(day);
            else if (r == 2)
                out += Pad2(day);
            else if (r == 3)
                out += fs.ShortDayNames.value(dow);
            else if (r == 4)
                out += fs.LongDayNames.value(dow);
            else if (r == 5 && depth < 2)
                AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
            else if (depth < 2)
                AppendFormatted(out, fs.LongDateFormat, dt, fs, depth + 1);
            i += r;
            lastWasHour = false;
            break;
        }
        case 'h': {
            const qsizetype r = runOf('h');
            int h = hour;
            if (hasAmPm) {
                // 12-hour clock: hours 0 and 12 both show as 12.
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            out += r == 1 ? QString::number(h) : Pad2(h);
            i += r;
            lastWasHour = true;
            break;
        }
        case 'n': {
            const qsizetype r = runOf('n');
            out += r == 1 ? QString::number(min) : Pad2(min);
            i += r;
            lastWasHour = false;
            break;
        }
        case 's': {
            const qsizetype r = runOf('s');
            out += r == 1 ? QString::number(sec) : Pad2(sec);
            i += r;
            lastWasHour = false;
            break;
        }
        case 'z': {
            const qsizetype r = runOf('z');
            // A single z prints milliseconds unpadded; two or more pad to three digits.
            out += r == 1 ? QString::number(msec) : QString::number(msec).rightJustified(3, QLatin1Char('0'));
            i += r;
            break;
        }
        case 'a':
            // Only the case of the first letter picks the output case: "AM/PM" gives AM or PM,
            // "am/pm" gives am or pm.
            if (StartsWithAscii(format, i, "am/pm")) {
                out += hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
                if (format[i].isUpper())
                    out.replace(out.size() - 2, 2, hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
                i += 5;
            } else if (StartsWithAscii(format, i, "a/p")) {
                out += hour < 12 ? QLatin1Char(format[i].isUpper() ? 'A' : 'a')
                                 : QLatin1Char(format[i].isUpper() ? 'P' : 'p');
                i += 3;
            } else if (StartsWithAscii(format, i, "ampm")) {
                out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
                i += 4;
            } else {
                out += ch;
                ++i;
            }
            break;
        case 'c':
            if (depth < 2) {
                AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
                // The time is appended only when some part of it is non-zero, so a bare date
                // prints as just the short date.
                if (hour || min || sec || msec) {
                    out += QLatin1Char(' ');
                    AppendFormatted(out, fs.LongTimeFormat, dt, fs, depth + 1);
                }
            }
            ++i;
            break;
        case '/':
            // Slash and colon stand for the separators of the format settings.
            out += fs.DateSeparator;
            ++i;
            break;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            break;
        default:
            out += ch;
            ++i;
            break;
        }
    }
}

}  // namespace

QString FormatDateTime(const QString& format, TDateTime dt, const TFormatSettings& fs)
{
    QString out;
    // An empty format behaves as "c".
    AppendFormatted(out, format.isEmpty() ? QStringLiteral("c") : format, dt, fs, 0);
    return out;
}

}  // namespace fiscal
