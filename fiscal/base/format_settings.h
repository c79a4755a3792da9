#pragma once

// Number and date format settings: the fixed process-wide ones the conversions use, the pt-BR
// snapshot for texts shown to the user, and number formatting by mask.

#include <QChar>
#include <QString>
#include <QStringList>

namespace fiscal {

// Number and date format settings. The system never reads the machine's locale: the
// process-wide settings are fixed, and the Brazilian snapshot (RORuConsts) is a fixed pt-BR record.
struct TFormatSettings {
    QString CurrencyString;
    int CurrencyFormat = 0;
    int NegCurrFormat = 0;
    QChar ThousandSeparator;
    QChar DecimalSeparator;
    int CurrencyDecimals = 2;
    QChar DateSeparator;
    QString ShortDateFormat;
    QString LongDateFormat;
    QChar TimeSeparator;
    QString TimeAMString;
    QString TimePMString;
    QString ShortTimeFormat;
    QString LongTimeFormat;
    int TwoDigitYearCenturyWindow = 50;
    QChar ListSeparator;
    QStringList ShortMonthNames;  // 12
    QStringList LongMonthNames;   // 12
    QStringList ShortDayNames;    // 7, Sunday first
    QStringList LongDayNames;     // 7, Sunday first
};

// The process-wide settings the number and date routines consult ("." decimals, "," thousands,
// dd/mm/yyyy dates, ":" times).
const TFormatSettings& PlatformFormatSettings();
// The pt-BR snapshot taken at start-up ("," decimals, "." thousands, dd/mm/yyyy, R$).
const TFormatSettings& RORuConsts();
// A fresh copy of the snapshot.
TFormatSettings CreateFormatSettings();

// Number mask: "0" digit, "#" optional digit, "." decimal point, "," thousands (anywhere
// before the point), quoted literals, up to three sections "positive;negative;zero". Values of more
// than 18 integer digits come out in the general form with an exponent.
// Rounds half away from zero on the value's 15 significant digits.
QString FormatFloat(const QString& format, double value, const TFormatSettings& fs = PlatformFormatSettings());

}  // namespace fiscal

namespace fiscal {

// The shortest general form with up to 15 significant digits ("1234.5", "1E20", "1.5E-5").
QString FloatToStr(double value, const TFormatSettings& fs = PlatformFormatSettings());

}  // namespace fiscal
