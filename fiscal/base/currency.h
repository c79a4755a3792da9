#pragma once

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
    // Products and quotients go through double and round back, as the original type does.
    Currency operator*(Currency o) const { return Currency(ToDouble() * o.ToDouble()); }
    Currency operator/(Currency o) const { return Currency(ToDouble() / o.ToDouble()); }
    Currency& operator+=(Currency o) { raw_ += o.raw_; return *this; }
    Currency& operator-=(Currency o) { raw_ -= o.raw_; return *this; }
    Currency& operator*=(Currency o) { return *this = *this * o; }
    Currency& operator/=(Currency o) { return *this = *this / o; }

    constexpr auto operator<=>(const Currency&) const = default;
    constexpr bool operator==(const Currency&) const = default;

    bool IsZero() const { return raw_ == 0; }

private:
    static std::int64_t FromDouble(double v)
    {
        // nearbyint honours the default rounding mode: to nearest, ties to even
        return static_cast<std::int64_t>(std::nearbyint(v * 10000.0));
    }

    std::int64_t raw_ = 0;
};

}  // namespace fiscal
