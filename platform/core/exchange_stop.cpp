/*
 * Keeps the stop of the exchanges in process-wide atomics. StopExchanges raises a flag once and
 * fixes a steady-clock deadline, and the query functions only read these. AwaitedAnswer objects
 * keep a shared count of requests whose answers are pending.
 */
#include "platform/core/exchange_stop.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fiscal {

namespace {

using Relogio = std::chrono::steady_clock;

std::atomic<bool> g_parando{false};  // StopExchanges ran (or runs)
std::atomic<bool> g_parado{false};   // and the deadline below is set
std::atomic<std::int64_t> g_prazo{0};  // end of the grace, in the steady clock's ticks
std::atomic<int> g_aguardadas{0};

std::int64_t Agora() { return Relogio::now().time_since_epoch().count(); }

}  // namespace

void StopExchanges(int graceMs)
{
    // Only the first caller sets the deadline; a concurrent or later call returns at once.
    if (g_parando.exchange(true))
        return;
    const auto graca = std::chrono::duration_cast<Relogio::duration>(std::chrono::milliseconds(graceMs > 0 ? graceMs : 0));
    // A negative grace counts as 0, so the grace is over at once.
    g_prazo = Agora() + graca.count();
    // This is set after the deadline, so ExchangeGraceOver never compares against a deadline not
    // yet written.
    g_parado = true;
}

bool ExchangesStopped() { return g_parando.load(); }

bool ExchangeGraceOver() { return g_parado.load() && Agora() >= g_prazo.load(); }

void ResumeExchanges()
{
    g_parado = false;
    g_parando = false;
}

bool AnswerAwaited() { return g_aguardadas.load() > 0; }

AwaitedAnswer::~AwaitedAnswer() { End(); }

void AwaitedAnswer::Begin()
{
    if (begun_)
        return;
    begun_ = true;
    ++g_aguardadas;
}

void AwaitedAnswer::End()
{
    // The ended_ check stops the destructor from decrementing the shared count a second time after
    // an explicit End.
    if (!begun_ || ended_)
        return;
    ended_ = true;
    --g_aguardadas;
}

}  // namespace fiscal
