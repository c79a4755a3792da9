#pragma once

// TDateTime, a date and time as days since 1899-12-30 in a double: encoding, decoding, parts,
// arithmetic, conversions to and from Qt's types, and formatting.

#include "fiscal/base/format_settings.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace fiscal {

// Days since 1899-12-30 with the time of day as the fraction; 0 means "no date".
// Before 1899-12-30 the whole part is the (negative) day and the fraction still adds the time
// of day: -1.25 is 1899-12-29 06:00.
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& result);
// These raise EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec = 0);

void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);

TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);
int YearOf(TDateTime dt);
int MonthOf(TDateTime dt);
int DayOf(TDateTime dt);
int HourOf(TDateTime dt);
int MinuteOf(TDateTime dt);
int SecondOf(TDateTime dt);
int DayOfWeek(TDateTime dt);  // 1 = Sunday … 7 = Saturday
int DaysInAMonth(int year, int month);
TDateTime IncDay(TDateTime dt, int days = 1);
TDateTime IncMonth(TDateTime dt, int months = 1);  // the day is clipped to the new month's length
TDateTime IncSecond(TDateTime dt, qint64 seconds = 1);

// The wall clock of a QDateTime (its own date and time, whatever its zone).
TDateTime FromQDateTime(const QDateTime& value);
TDateTime FromQDate(const QDate& value);
// The wall clock as a QDateTime in the given zone (UTC by default); invalid for 0.
QDateTime ToQDateTime(TDateTime dt, const QTimeZone& zone = QTimeZone::utc());
QDate ToQDate(TDateTime dt);
QTime ToQTime(TDateTime dt);

// Local wall clock now, from the clock seam.
TDateTime Now();
TDateTime Date();

// Format tokens: d dd ddd dddd, m mm mmm mmmm (minutes after h/hh), yy yyyy, h hh, n nn, s ss,
// z zzz, am/pm ampm a/p, c, "/" the date separator, ":" the time separator, quoted literals.
QString FormatDateTime(const QString& format, TDateTime dt, const TFormatSettings& fs = PlatformFormatSettings());

}  // namespace fiscal
