#pragma once

// The clock seam: the current time, the local zone, random numbers and sleeping, all asked of one
// replaceable Clock, so tests fix "now" and never wait.

#include <QDateTime>
#include <QTimeZone>
#include <cstdint>

namespace fiscal {

// The one place the system asks for the current time, the local time zone, random numbers and
// sleeping. Tests install their own Clock to fix "now" and never wait.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime NowUtc() const;                 // the current instant, in UTC
    virtual QTimeZone LocalZone() const;              // the operating system's zone
    virtual std::uint32_t Random(std::uint32_t bound); // uniform in [0, bound); 0 when bound is 0
    virtual void Sleep(int milliseconds);
};

// The clock in use: the system's unless SetClock installed another.
Clock& CurrentClock();
// Installs a clock (not owned); nullptr restores the system's.
void SetClock(Clock* clock);

// Shorthands over CurrentClock().
QDateTime NowLocal();  // NowUtc() in LocalZone()
std::uint32_t RandomNumber(std::uint32_t bound);
void SleepFor(int milliseconds);

// Installs a clock for the lifetime of this object.
class ScopedClock {
public:
    explicit ScopedClock(Clock* clock) : previous_(&CurrentClock()) { SetClock(clock); }
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// A clock frozen at a given instant and zone; Sleep advances it, Random returns a fixed sequence.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime instant, QTimeZone zone = QTimeZone::utc())
        : instant_(instant.toUTC()), zone_(std::move(zone)) {}

    QDateTime NowUtc() const override { return instant_; }
    QTimeZone LocalZone() const override { return zone_; }
    std::uint32_t Random(std::uint32_t bound) override;
    void Sleep(int milliseconds) override { instant_ = instant_.addMSecs(milliseconds); }

    void SetInstant(const QDateTime& instant) { instant_ = instant.toUTC(); }
    void SetZone(const QTimeZone& zone) { zone_ = zone; }
    void SetRandomSeed(std::uint32_t seed) { state_ = seed; }

private:
    QDateTime instant_;
    QTimeZone zone_;
    std::uint32_t state_ = 12345;
};

}  // namespace fiscal
