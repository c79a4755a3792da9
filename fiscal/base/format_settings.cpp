/*
 * Holds two fixed format records and formats doubles from their decimal digits. The platform
 * record ('.' decimals, ',' thousands) and the Brazilian one, a copy with those separators
 * swapped, are each built once on first request and then shared. FloatToStr and FormatFloat both
 * start from Digits15, which gives a value's 15 significant decimal digits and exponent, so
 * rounding works on decimal text rather than on binary fractions. FormatFloat splits the mask into
 * sections, parses one into a Section, rounds with RoundToDigits, switches to the negative or zero
 * section when present, then pads, groups and joins the parts.
 */
#include "fiscal/base/format_settings.h"

#include <cmath>

namespace fiscal {

namespace {

TFormatSettings MakePlatform()
{
    TFormatSettings fs;
    fs.CurrencyString = QStringLiteral("R$");
    fs.CurrencyFormat = 2;
    fs.NegCurrFormat = 14;
    fs.ThousandSeparator = QLatin1Char(',');
    fs.DecimalSeparator = QLatin1Char('.');
    fs.CurrencyDecimals = 2;
    fs.DateSeparator = QLatin1Char('/');
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.LongDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    fs.TimeSeparator = QLatin1Char(':');
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.TwoDigitYearCenturyWindow = 50;
    fs.ListSeparator = QLatin1Char(';');
    fs.ShortMonthNames = {QStringLiteral("jan"), QStringLiteral("fev"), QStringLiteral("mar"), QStringLiteral("abr"),
                          QStringLiteral("mai"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("ago"),
                          QStringLiteral("set"), QStringLiteral("out"), QStringLiteral("nov"), QStringLiteral("dez")};
    fs.LongMonthNames = {QStringLiteral("janeiro"), QStringLiteral("fevereiro"), QStringLiteral("março"),
                         QStringLiteral("abril"), QStringLiteral("maio"), QStringLiteral("junho"),
                         QStringLiteral("julho"), QStringLiteral("agosto"), QStringLiteral("setembro"),
                         QStringLiteral("outubro"), QStringLiteral("novembro"), QStringLiteral("dezembro")};
    fs.ShortDayNames = {QStringLiteral("dom"), QStringLiteral("seg"), QStringLiteral("ter"), QStringLiteral("qua"),
                        QStringLiteral("qui"), QStringLiteral("sex"), QStringLiteral("sáb")};
    fs.LongDayNames = {QStringLiteral("domingo"), QStringLiteral("segunda-feira"), QStringLiteral("terça-feira"),
                       QStringLiteral("quarta-feira"), QStringLiteral("quinta-feira"), QStringLiteral("sexta-feira"),
                       QStringLiteral("sábado")};
    return fs;
}

TFormatSettings MakeBrazil()
{
    // Starts from the platform record, so currency, dates and names are the same; only the two
    // number separators differ.
    TFormatSettings fs = MakePlatform();
    fs.ThousandSeparator = QLatin1Char('.');
    fs.DecimalSeparator = QLatin1Char(',');
    return fs;
}

// 15 significant digits of |value| (no trailing zeros removed) and the decimal exponent of the
// first digit: value = 0.d1d2... x 10^(exp).
void Digits15(double value, QString& digits, int& exp)
{
    // The scientific form with 14 decimals gives 15 significant digits. Example 1234.5:
    // "1.23450000000000e+03" yields digits "123450000000000" and exp 4. For 0.05, exp is -1, since
    // 0.05 = 0.5 x 10^-1.
    const QString e = QString::number(std::fabs(value), 'e', 14);  // d.dddddddddddddde+XX
    const qsizetype epos = e.indexOf(QLatin1Char('e'));
    digits = e.left(epos).remove(QLatin1Char('.'));
    // The printed exponent belongs to the d.ddd form; adding 1 moves it to the 0.ddd form the
    // callers count with.
    exp = e.mid(epos + 1).toInt() + 1;
}

// One parsed mask section: literal text before and after the number, the count of forced integer
// digits, the forced and allowed decimals, whether to group thousands, and whether the section has
// a number at all. Without a number, only the literals are printed.
struct Section {
    QString prefix;
    QString suffix;
    int minInt = 0;
    int minDec = 0;
    int maxDec = 0;
    bool thousands = false;
    bool hasDigits = false;
};

Section ParseSection(const QString& s)
{
    Section sec;
    bool inNumber = false;
    bool afterNumber = false;
    bool afterPoint = false;
    int intZerosSeen = 0;
    bool firstZeroFound = false;
    int intPlaceholders = 0;
    int zeroFromLeft = -1;  // index among int placeholders of the first '0'
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A quote opens a literal that runs to the matching quote or, when unmatched, to the
            // end of the section. The literal goes to the prefix before any number and to the
            // suffix after it.
            const qsizetype end = s.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            const QString lit = s.mid(i + 1, stop - i - 1);
            if (!inNumber && !afterNumber)
                sec.prefix += lit;
            else
                sec.suffix += lit;
            i = stop;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (afterNumber) {  // placeholders after a literal: still part of the number
                afterNumber = false;
                // Unquoted characters between placeholders are therefore dropped: "0x0" keeps no
                // "x".
                sec.suffix.clear();
            }
            inNumber = true;
            sec.hasDigits = true;
            if (afterPoint) {
                ++sec.maxDec;
                if (c == QLatin1Char('0'))
                    sec.minDec = sec.maxDec;
            } else {
                if (c == QLatin1Char('0') && !firstZeroFound) {
                    firstZeroFound = true;
                    zeroFromLeft = intPlaceholders;
                }
                if (c == QLatin1Char('0'))
                    ++intZerosSeen;
                ++intPlaceholders;
            }
            continue;
        }
        // Only the first point starts the decimals; a later point, or one after trailing literal
        // text, is literal.
        if (c == QLatin1Char('.') && !afterPoint && !afterNumber) {
            afterPoint = true;
            inNumber = true;
            sec.hasDigits = true;
            continue;
        }
        // A comma anywhere before the point switches grouping on and takes no place of its own.
        if (c == QLatin1Char(',') && !afterPoint && !afterNumber) {
            sec.thousands = true;
            continue;
        }
        if (inNumber) {
            inNumber = false;
            afterNumber = true;
        }
        if (afterNumber)
            sec.suffix += c;
        else
            sec.prefix += c;
    }
    // Every placeholder from the first '0' rightwards is forced. Example "#,##0.00": the first '0'
    // is the fourth integer placeholder, so minInt = 4 - 3 = 1, and minDec = maxDec = 2. For
    // "0.0#", minDec is 1 and maxDec is 2.
    sec.minInt = zeroFromLeft < 0 ? 0 : intPlaceholders - zeroFromLeft;
    (void)intZerosSeen;
    return sec;
}

// Splits at ';' outside quotes. Quotes stay in each piece so ParseSection can still see the
// literals. There is always at least one part, which is empty for an empty format.
QStringList SplitSections(const QString& format)
{
    QStringList parts;
    QString cur;
    QChar quote;
    for (const QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            cur += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            cur += c;
            continue;
        }
        if (c == QLatin1Char(';')) {
            parts << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    parts << cur;
    return parts;
}

// Rounds |value| to maxDec decimals, half away from zero on its 15 significant digits.
void RoundToDigits(double value, int maxDec, QString& intPart, QString& decPart)
{
    QString digits;
    int exp;
    Digits15(value, digits, exp);
    // Zero gives an empty integer part, like any value under 1; FormatFloat's minInt padding
    // supplies a "0" when the mask asks for one.
    if (value == 0) {
        intPart.clear();
        decPart = QString(maxDec, QLatin1Char('0'));
        return;
    }
    // Number of digits from the first significant one down to the last kept decimal. A negative
    // count means the value is below 10^-(maxDec+1), which rounds to zero.
    int keep = exp + maxDec;  // digits kept
    if (keep < 0) {
        intPart.clear();
        decPart = QString(maxDec, QLatin1Char('0'));
        return;
    }
    QString d = digits;
    if (keep < d.size()) {
        // Rounds half away from zero on the decimal digits: the first dropped digit decides, and a
        // carry runs left through nines.
        const bool up = d[keep].unicode() >= '5';
        d.truncate(keep);
        if (up) {
            int k = keep - 1;
            while (k >= 0) {
                if (d[k] == QLatin1Char('9')) {
                    d[k] = QLatin1Char('0');
                    --k;
                } else {
                    d[k] = QChar(char16_t(d[k].unicode() + 1));
                    break;
                }
            }
            // A carry out of every digit adds a leading 1 and one more integer digit. Example
            // 999.96 with maxDec 1: "9999" becomes "10000" with exp 4, giving "1000" and "0". With
            // 0.05 and maxDec 1, keep is 0, so the carry alone makes "1" and the result is 0.1.
            if (k < 0) {
                d.prepend(QLatin1Char('1'));
                ++exp;
                ++keep;
            }
        }
    } else {
        // When more digits are needed than the 15 available, zeros fill the rest.
        d += QString(keep - d.size(), QLatin1Char('0'));
    }
    // d now holds `keep` digits: exp integer digits then maxDec decimals
    if (exp > 0) {
        intPart = d.left(exp);
        decPart = d.mid(exp);
    } else {
        intPart.clear();
        // Values under 1 have no integer part; -exp zeros go after the point, before the digits.
        decPart = QString(-exp, QLatin1Char('0')) + d;
    }
    // Pins the decimal part to exactly maxDec characters.
    decPart = decPart.left(maxDec).leftJustified(maxDec, QLatin1Char('0'));
    // strip leading zeros of the integer part
    qsizetype z = 0;
    while (z < intPart.size() && intPart[z] == QLatin1Char('0'))
        ++z;
    intPart = intPart.mid(z);
}

}  // namespace

const TFormatSettings& PlatformFormatSettings()
{
    // Built once on first call; every later call returns the same object.
    static const TFormatSettings fs = MakePlatform();
    return fs;
}

const TFormatSettings& RORuConsts()
{
    static const TFormatSettings fs = MakeBrazil();
    return fs;
}

// Returns a copy, so callers can change it without touching the shared snapshot.
TFormatSettings CreateFormatSettings() { return RORuConsts(); }

QString FloatToStr(double value, const TFormatSettings& fs)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");
    QString digits;
    int exp;
    Digits15(value, digits, exp);
    // round to 15 significant digits already done; strip trailing zeros
    qsizetype len = digits.size();
    // Trailing zeros are removed, but one digit always stays.
    while (len > 1 && digits[len - 1] == QLatin1Char('0'))
        --len;
    digits.truncate(len);
    QString out = value < 0 ? QStringLiteral("-") : QString();
    // Uses the exponent form when the value has more than 15 integer digits or is below 0.0001.
    // Examples: 1e20 has exp 21 and prints "1E20"; 1.5e-5 has exp -4 and prints "1.5E-5"; 0.001
    // has exp -2 and prints "0.001".
    if (exp > 15 || exp < -3) {
        out += digits.left(1);
        if (digits.size() > 1)
            out += fs.DecimalSeparator + digits.mid(1);
        out += QLatin1Char('E') + QString::number(exp - 1);
        return out;
    }
    if (exp <= 0) {
        out += QLatin1Char('0') + QString(fs.DecimalSeparator) + QString(-exp, QLatin1Char('0')) + digits;
    } else if (digits.size() <= exp) {
        out += digits + QString(exp - digits.size(), QLatin1Char('0'));
    } else {
        out += digits.left(exp) + fs.DecimalSeparator + digits.mid(exp);
    }
    return out;
}

QString FormatFloat(const QString& format, double value, const TFormatSettings& fs)
{
    if (std::isnan(value) || std::isinf(value))
        return FloatToStr(value, fs);
    if (format.isEmpty())
        return FloatToStr(value, fs);
    const QStringList sections = SplitSections(format);
    const Section positive = ParseSection(sections.value(0));

    if (std::fabs(value) >= 1e18)
        return FloatToStr(value, fs);

    QString intPart, decPart;
    RoundToDigits(value, positive.maxDec, intPart, decPart);
    // Zero is judged after rounding with the positive section's decimals, so -0.004 under
    // "0.00;-0.00;zero" takes the zero section and prints "zero".
    bool isZero = intPart.isEmpty() && decPart.count(QLatin1Char('0')) == decPart.size();

    Section sec = positive;
    bool minus = false;
    if (isZero && sections.size() >= 3 && !sections[2].isEmpty()) {
        sec = ParseSection(sections[2]);
    } else if (!isZero && value < 0) {
        // A negative section must carry its own sign. Without one, a "-" goes in front of the
        // positive section's prefix.
        if (sections.size() >= 2 && !sections[1].isEmpty())
            sec = ParseSection(sections[1]);
        else
            minus = true;
    }
    // A section with a different number of decimals is rounded again from the original value, not
    // from the earlier result.
    if (sec.maxDec != positive.maxDec)
        RoundToDigits(value, sec.maxDec, intPart, decPart);
    if (!sec.hasDigits)
        return sec.prefix + sec.suffix;

    // optional decimals: drop trailing zeros beyond the required ones
    while (decPart.size() > sec.minDec && decPart.endsWith(QLatin1Char('0')))
        decPart.chop(1);
    // With no '0' before the point, a value under 1 gets no integer digit: 0.5 under "#.##" prints
    // ".5", while under "0.00" the padding gives "0.50".
    if (intPart.size() < sec.minInt)
        intPart = QString(sec.minInt - intPart.size(), QLatin1Char('0')) + intPart;
    if (sec.thousands && intPart.size() > 3) {
        QString grouped;
        const qsizetype n = intPart.size();
        for (qsizetype i = 0; i < n; ++i) {
            // A separator goes before each digit that has a multiple of three digits to its right:
            // "1234567" becomes "1,234,567" with the platform settings.
            if (i > 0 && (n - i) % 3 == 0)
                grouped += fs.ThousandSeparator;
            grouped += intPart[i];
        }
        intPart = grouped;
    }
    QString number = intPart;
    if (!decPart.isEmpty())
        number += fs.DecimalSeparator + decPart;
    return (minus ? QStringLiteral("-") : QString()) + sec.prefix + number + sec.suffix;
}

}  // namespace fiscal
