#pragma once

// How SIGTERM and SIGINT end the program: handlers installed at start-up and again after the
// database opens, and the flag the window checks while it processes messages.

namespace fiscal::app {

// SIGTERM and SIGINT end the program with exit status 1. The signal is taken on the window's
// thread the next time it processes messages: between two commands the event loop stops (the
// program ends normally); while a command runs the process ends there at once, since no file is
// ever being written at such a moment (files are written whole, then renamed). When the window's
// thread has not ended the program two seconds later (it is blocked in a call), or at a second
// signal, a watchdog thread ends it.
//
// Installs the handlers; call again after a library replaced them (the embedded database engine
// installs its own when it opens a database). Needs the application object.
void InstalarSinais();

// Gives the two signals their default action again.
void RestaurarSinais();

// A signal asked the program to end.
bool EncerramentoPedido();

}  // namespace fiscal::app
