/*
 * Keeps one process-wide wait hook in an atomic pointer, so any thread can install, test or run
 * it.
 */
#include "platform/core/wait_hook.h"

#include <atomic>

namespace fiscal {

namespace {
std::atomic<WaitHook> g_hook{nullptr};
}

WaitHook SetWaitHook(WaitHook hook) { return g_hook.exchange(hook); }

bool HasWaitHook() { return g_hook.load() != nullptr; }

void CallWaitHook()
{
    if (const WaitHook hook = g_hook.load())
        hook();
}

}  // namespace fiscal
