/*
 * Every question of time, zone, randomness and sleep goes to the Clock in use. CurrentClock()
 * answers the one SetClock installed, or else a system clock made on the first call, and the
 * shorthands at the end ask it each time.
 */
#include "platform/core/clock.h"

#include <QRandomGenerator>
#include <QThread>

namespace fiscal {

QDateTime Clock::NowUtc() const { return QDateTime::currentDateTimeUtc(); }

QTimeZone Clock::LocalZone() const { return QTimeZone::systemTimeZone(); }

std::uint32_t Clock::Random(std::uint32_t bound)
{
    // A bound of 0 answers 0 without asking the generator.
    return bound == 0 ? 0 : QRandomGenerator::global()->bounded(bound);
}

void Clock::Sleep(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

std::uint32_t FixedClock::Random(std::uint32_t bound)
{
    // xorshift32: deterministic, good enough for tests
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // The state advances even when bound is 0, so a test's sequence does not depend on which calls
    // passed 0.
    return bound == 0 ? 0 : state_ % bound;
}

namespace {
Clock& SystemClock()
{
    static Clock clock;
    return clock;
}
Clock* g_clock = nullptr;
}  // namespace

Clock& CurrentClock() { return g_clock ? *g_clock : SystemClock(); }

// The system clock is stored as nullptr. So ScopedClock, which saved &CurrentClock(), puts the
// default back when it passes that address in again.
void SetClock(Clock* clock) { g_clock = (clock == &SystemClock()) ? nullptr : clock; }

QDateTime NowLocal()
{
    Clock& c = CurrentClock();
    return c.NowUtc().toTimeZone(c.LocalZone());
}

std::uint32_t RandomNumber(std::uint32_t bound) { return CurrentClock().Random(bound); }

void SleepFor(int milliseconds) { CurrentClock().Sleep(milliseconds); }

}  // namespace fiscal
