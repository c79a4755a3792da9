#pragma once

// Long waits of the calling thread (a network transfer waiting for its peer) call the wait hook
// every few tens of milliseconds, so a program with a window can keep it painted meanwhile; a
// request calls it also before it starts and, when the exchanges are stopped
// (exchange_stop.h), before it gives up, so a program ending on a signal can end there. The
// program sets the hook; by default there is none. The hook runs on whatever thread waits: it
// decides itself whether it has anything to do there.
namespace fiscal {

using WaitHook = void (*)();

// Installs the hook (nullptr removes it); answers the previous one.
WaitHook SetWaitHook(WaitHook hook);
bool HasWaitHook();
// Runs the hook, when there is one.
void CallWaitHook();

}  // namespace fiscal
