#pragma once

// Currency, the fixed-point number of money, quantities and rates (ten-thousandths in 64 bits),
// used by the invoice model, its reader and writer, and the tables' money columns.

#include "platform/core/exception.h"

#include <QString>

#include <cmath>
#include <compare>
#include <cstdint>

namespace fiscal {

// Money, quantities and rates: a 64-bit count of ten-thousandths. Built from a double by rounding
// to the nearest ten-thousandth, ties to even; a double out of range, or not a number, raises
// Exception, and so does every operation whose result does not fit.
class Currency {
public:
    constexpr Currency() = default;
    Currency(double value) : raw_(FromDouble(value)) {}  // NOLINT: implicit, so numbers mix freely with money
    Currency(int value) : raw_(static_cast<std::int64_t>(value) * 10000) {}  // NOLINT
    Currency(std::int64_t value) : raw_(Checked(Wide(value) * 10000)) {}  // NOLINT

    static constexpr Currency FromRaw(std::int64_t raw)
    {
        Currency c;
        c.raw_ = raw;
        return c;
    }
    constexpr std::int64_t Raw() const { return raw_; }
    double ToDouble() const { return static_cast<double>(raw_) / 10000.0; }
    explicit operator double() const { return ToDouble(); }

    Currency operator-() const { return FromRaw(Checked(-Wide(raw_))); }
    Currency operator+(Currency o) const { return FromRaw(Checked(Wide(raw_) + o.raw_)); }
    Currency operator-(Currency o) const { return FromRaw(Checked(Wide(raw_) - o.raw_)); }
    // Products and quotients are exact until one final rounding to the nearest ten-thousandth,
    // ties to even. A result out of range and a division by zero raise Exception.
    Currency operator*(Currency o) const { return FromRaw(Quotient(Wide(raw_) * o.raw_, 10000)); }
    Currency operator/(Currency o) const
    {
        if (o.raw_ == 0)
            throw Exception(QStringLiteral("Divisão por zero"));
        return FromRaw(Quotient(Wide(raw_) * 10000, o.raw_));
    }
    Currency& operator+=(Currency o) { return *this = *this + o; }
    Currency& operator-=(Currency o) { return *this = *this - o; }
    Currency& operator*=(Currency o) { return *this = *this * o; }
    Currency& operator/=(Currency o) { return *this = *this / o; }

    constexpr auto operator<=>(const Currency&) const = default;
    constexpr bool operator==(const Currency&) const = default;

    bool IsZero() const { return raw_ == 0; }

private:
    using Wide = __int128;

    // n / d rounded to the nearest integer, ties to even; d is not zero.
    static std::int64_t Quotient(Wide n, Wide d)
    {
        if (d < 0) {
            n = -n;
            d = -d;
        }
        Wide q = n / d;
        const Wide r2 = (n % d) * 2;  // same sign as n
        if (r2 > d || (r2 == d && q % 2 != 0))
            ++q;
        else if (r2 < -d || (r2 == -d && q % 2 != 0))
            --q;
        return Checked(q);
    }

    static std::int64_t Checked(Wide v)
    {
        if (v > INT64_MAX || v < INT64_MIN)
            throw Exception(QStringLiteral("Valor monetário fora do intervalo"));
        return static_cast<std::int64_t>(v);
    }

    static std::int64_t FromDouble(double v)
    {
        // nearbyint honours the default rounding mode: to nearest, ties to even
        const double r = std::nearbyint(v * 10000.0);
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))  // also false for NaN
            throw Exception(QStringLiteral("Valor monetário fora do intervalo"));
        return static_cast<std::int64_t>(r);
    }

    std::int64_t raw_ = 0;
};

}  // namespace fiscal
