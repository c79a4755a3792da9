#pragma once

// Field kinds and FieldValue, the typed value that travels between the document writers and
// readers and their cores.

#include "platform/core/currency.h"
#include "fiscal/base/date_time.h"

#include <QString>

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace fiscal {

// Kind of an XML field: how the writer formats it and how the reader converts it.
enum class TpcnTipoCampo {
    tcStr, tcInt, tcDat, tcDatHor, tcEsp, tcDe2, tcDe3, tcDe4, tcDe10, tcHor, tcDe6, tcDatCFe, tcHorCFe,
    tcDatVcto, tcDatHorCFe, tcBoolStr, tcStrOrig, tcNumStr
};

// A field value carried into the writer and out of the reader: nothing, text, an integer, a
// floating number (also a TDateTime), money or a Boolean. Converts implicitly from those types,
// and to QString, int, qint64, double, Currency and bool.
class FieldValue {
public:
    enum class Kind { Empty, Text, Integer, Float, Money, Boolean };

    FieldValue() = default;
    FieldValue(const QString& v) : kind_(Kind::Text), text_(v) {}        // NOLINT
    FieldValue(const char* utf8) : kind_(Kind::Text), text_(QString::fromUtf8(utf8)) {}  // NOLINT
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>)
    FieldValue(T v) : kind_(Kind::Integer), int_(static_cast<std::int64_t>(v)) {}  // NOLINT
    FieldValue(double v) : kind_(Kind::Float), float_(v) {}             // NOLINT
    FieldValue(Currency v) : kind_(Kind::Money), money_(v) {}           // NOLINT
    FieldValue(bool v) : kind_(Kind::Boolean), int_(v ? 1 : 0) {}       // NOLINT

    Kind GetKind() const { return kind_; }
    bool IsEmpty() const { return kind_ == Kind::Empty; }

    // Text of each kind: integers in decimal, numbers in the short general
    // form with "." ("1234.5"), Booleans "True"/"False", nothing as "".
    QString AsString() const;
    // Text is read as a number ("." or ","); raise EConvertError when it is not one.
    std::int64_t AsInt64() const;
    int AsInteger() const;
    double AsFloat() const;
    Currency AsCurrency() const { return kind_ == Kind::Money ? money_ : Currency(AsFloat()); }
    TDateTime AsDateTime() const { return AsFloat(); }
    bool AsBoolean() const;

    // The same without raising: false when the value does not convert.
    bool TryAsInt64(std::int64_t& out) const;
    bool TryAsFloat(double& out) const;

    template <typename T>
        requires(std::same_as<T, QString> || std::same_as<T, int> || std::same_as<T, long> ||
                 std::same_as<T, long long> || std::same_as<T, double> || std::same_as<T, Currency> ||
                 std::same_as<T, bool>)
    operator T() const  // NOLINT: implicit on purpose, so readers assign field values directly
    {
        if constexpr (std::same_as<T, QString>)
            return AsString();
        else if constexpr (std::same_as<T, int>)
            return AsInteger();
        else if constexpr (std::same_as<T, long> || std::same_as<T, long long>)
            return static_cast<T>(AsInt64());
        else if constexpr (std::same_as<T, double>)
            return AsFloat();
        else if constexpr (std::same_as<T, Currency>)
            return AsCurrency();
        else
            return AsBoolean();
    }

    bool operator==(const FieldValue& o) const;

private:
    Kind kind_ = Kind::Empty;
    QString text_;
    std::int64_t int_ = 0;
    double float_ = 0;
    Currency money_;
};

}  // namespace fiscal
