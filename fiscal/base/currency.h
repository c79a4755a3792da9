#pragma once

#include "platform/core/exception.h"

#include <QString>

#include <cmath>
#include <compare>
#include <cstdint>

namespace fiscal {

// Money, quantities and rates: a 64-bit count of ten-thousandths. Built from a double by rounding
// to the nearest ten-thousandth, ties to even, as the original fixed-point type converts.
class Currency {
public:
    constexpr Currency() = default;
    Currency(double value) : raw_(FromDouble(value)) {}  // NOLINT: implicit on purpose, like the original type
    Currency(int value) : raw_(static_cast<std::int64_t>(value) * 10000) {}  // NOLINT
    Currency(std::int64_t value) : raw_(value * 10000) {}  // NOLINT

    static constexpr Currency FromRaw(std::int64_t raw)
    {
        Currency c;
        c.raw_ = raw;
        return c;
    }
    constexpr std::int64_t Raw() const { return raw_; }
    double ToDouble() const { return static_cast<double>(raw_) / 10000.0; }
    explicit operator double() const { return ToDouble(); }

    Currency operator-() const { return FromRaw(-raw_); }
    Currency operator+(Currency o) const { return FromRaw(raw_ + o.raw_); }
    Currency operator-(Currency o) const { return FromRaw(raw_ - o.raw_); }
    // Products and quotients are exact until one final rounding to the nearest ten-thousandth,
    // ties to even. A result out of range and a division by zero raise Exception.
    Currency operator*(Currency o) const { return FromRaw(Quotient(Wide(raw_) * o.raw_, 10000)); }
    Currency operator/(Currency o) const
    {
        if (o.raw_ == 0)
            throw Exception(QStringLiteral("Divisão por zero"));
        return FromRaw(Quotient(Wide(raw_) * 10000, o.raw_));
    }
    Currency& operator+=(Currency o) { raw_ += o.raw_; return *this; }
    Currency& operator-=(Currency o) { raw_ -= o.raw_; return *this; }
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
        if (q > INT64_MAX || q < INT64_MIN)
            throw Exception(QStringLiteral("Valor monetário fora do intervalo"));
        return static_cast<std::int64_t>(q);
    }

    static std::int64_t FromDouble(double v)
    {
        // nearbyint honours the default rounding mode: to nearest, ties to even
        return static_cast<std::int64_t>(std::nearbyint(v * 10000.0));
    }

    std::int64_t raw_ = 0;
};

}  // namespace fiscal
