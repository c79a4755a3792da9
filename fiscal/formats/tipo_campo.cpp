/*
 * Converts a FieldValue from one kind to another. Each throwing accessor calls its Try form and,
 * on failure, raises EConvertError quoting the value's text. TryAsInt64 reads integers, Booleans
 * and integer text exactly, and sends every other case through TryAsFloat before rounding.
 * AsInteger, AsBoolean and AsDateTime all build on these two paths.
 */
#include "fiscal/formats/tipo_campo.h"

#include "fiscal/base/format_settings.h"
#include "fiscal/base/utils.h"
#include "platform/core/exception.h"

#include <cmath>
#include <limits>

namespace fiscal {

namespace {

// Whole numbers round to nearest, ties to even.
bool RoundToInt64(double v, std::int64_t& out)
{
    // NaN and the infinities have no integer value, so they are refused before rounding.
    if (!std::isfinite(v))
        return false;
    const double r = std::nearbyint(v);
    // The bounds are -2^63 and 2^63. -2^63 fits an int64, but 2^63 does not, so the upper test is
    // >=. The cast below is only defined inside this range.
    if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18)
        return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

}  // namespace

QString FieldValue::AsString() const
{
    switch (kind_) {
    case Kind::Empty:
        return QString();
    case Kind::Text:
        return text_;
    case Kind::Integer:
        return QString::number(int_);
    case Kind::Float:
        return FloatToStr(float_);
    case Kind::Money:
        return FloatToStr(money_.ToDouble());
    case Kind::Boolean:
        // A Boolean is stored in int_ as 1 or 0.
        return int_ ? QStringLiteral("True") : QStringLiteral("False");
    }
    // Reached only when kind_ holds a value outside the enum.
    return QString();
}

bool FieldValue::TryAsFloat(double& out) const
{
    switch (kind_) {
    case Kind::Empty:
        // An empty value reads as 0 rather than failing.
        out = 0;
        return true;
    case Kind::Text:
        try {
            // Blank text also reads as 0. Any other text goes to StringToFloat, and its
            // EConvertError is turned into a false return.
            out = text_.trimmed().isEmpty() ? 0.0 : StringToFloat(text_);
            return true;
        } catch (const EConvertError&) {
            return false;
        }
    case Kind::Integer:
    case Kind::Boolean:
        out = static_cast<double>(int_);
        return true;
    case Kind::Float:
        out = float_;
        return true;
    case Kind::Money:
        out = money_.ToDouble();
        return true;
    }
    return false;
}

bool FieldValue::TryAsInt64(std::int64_t& out) const
{
    switch (kind_) {
    case Kind::Integer:
    case Kind::Boolean:
        out = int_;
        return true;
    case Kind::Text: {
        // Whole-number text is read exactly, so a value such as "9007199254740993", which a double
        // cannot hold, keeps every digit.
        const QString t = text_.trimmed();
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        if (ok) {
            out = v;
            return true;
        }
        // Text like "12.5" fails here and falls through to the floating path. Ties round to even,
        // so it gives 12.
        break;
    }
    default:
        break;
    }
    double d = 0;
    // Empty gives 0. Float, Money and non-integer text are rounded, and values out of int64 range
    // fail.
    return TryAsFloat(d) && RoundToInt64(d, out);
}

std::int64_t FieldValue::AsInt64() const
{
    std::int64_t v = 0;
    if (!TryAsInt64(v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    return v;
}

int FieldValue::AsInteger() const
{
    const std::int64_t v = AsInt64();
    // The range check comes after the 64-bit conversion, so "3000000000" converts to int64 and is
    // refused only here.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AsString()));
    return static_cast<int>(v);
}

double FieldValue::AsFloat() const
{
    double v = 0;
    if (!TryAsFloat(v))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(AsString()));
    return v;
}

bool FieldValue::AsBoolean() const
{
    // "true" and "false" match in any letter case, and blank text is false. Other text is read as
    // a number: "2" gives true and "abc" raises.
    if (kind_ == Kind::Text) {
        const QString t = text_.trimmed();
        if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 || t.isEmpty())
            return false;
    }
    // Any non-zero number is true.
    return AsFloat() != 0.0;
}

bool FieldValue::operator==(const FieldValue& o) const
{
    // Values of different kinds are never equal, so Integer 1, Float 1.0 and Boolean true all
    // differ from one another.
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::Empty:
        return true;
    case Kind::Text:
        return text_ == o.text_;
    case Kind::Integer:
    case Kind::Boolean:
        return int_ == o.int_;
    case Kind::Float:
        // Doubles compare exactly, and a NaN is not equal even to itself.
        return float_ == o.float_;
    case Kind::Money:
        return money_ == o.money_;
    }
    return false;
}

}  // namespace fiscal
