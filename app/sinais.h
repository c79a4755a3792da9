#pragma once

// How SIGTERM, SIGINT and SIGHUP end the program: handlers installed at start-up and again after
// the database opens, and the flag the window checks while it processes messages.

namespace fiscal::app {

// SIGTERM, SIGINT and SIGHUP (a closed terminal or session) end the program with exit status 1,
// saying so on standard error; a SIGHUP ignored when the program started (nohup) stays ignored. The signal
// is taken on the window's thread the next time it processes messages: between two commands the
// event loop stops (the program ends normally); while a command runs the process ends there at
// once, since no file is ever being written at such a moment (files are written whole, then
// renamed). A request to the tax authority not yet sent is not sent; one already sent gets two
// seconds to be answered, its answer is stored as usual, and the command ends the program before
// it starts anything new. When the window's thread has not ended the program two seconds later
// (three while an answer was awaited; it is blocked in a call), or at a second signal, a watchdog
// thread ends it.
//
// Installs the handlers; call again after a library replaced them (the embedded database engine
// installs its own when it opens a database). Needs the application object.
void InstalarSinais();

// Gives the signals their default action again (SIGHUP the one it had at start).
void RestaurarSinais();

// SIGPIPE ignored: a message written to a pipe nobody reads any more is lost, and the program goes
// on. Call first; InstalarSinais sets it again.
void IgnorarPipeQuebrado();

// A signal asked the program to end.
bool EncerramentoPedido();

// Where a command may end: after a signal, and once no answer is awaited, the program ends here.
void AtenderEncerramento();

// Says on standard error, once, that a signal stopped the run.
void AvisarInterrupcao();

}  // namespace fiscal::app
