#pragma once

// How the signals that would end the process (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU and the other asynchronous ones) end the program: handlers installed at start-up
// and again after the database opens, and the flag the window checks while it processes messages.

namespace fiscal::app {

// Each of those signals (SIGHUP: a closed terminal or session) ends the program with exit status 1,
// naming the signal on standard error; a signal ignored when the program started (SIGHUP under
// nohup) stays ignored. The signal is taken on the window's thread the next time it processes
// messages: between two commands the event loop stops (the program ends normally); while a command
// runs the process ends there at once, since no file is ever being written at such a moment (files
// are written whole, then renamed). A request to the tax authority, or a mail, not yet sent is not
// sent; a request already sent, or a message whose end the mail server has, gets two seconds to be
// answered, the answer is taken as usual, and the command ends the program before it starts
// anything new. When the window's thread has not ended the program two seconds later (three while
// an answer was awaited; it is blocked in a call), or at a second signal, a watchdog thread ends it.
//
// Installs the handlers; call again after a library replaced them (the embedded database engine
// installs its own when it opens a database). Needs the application object.
void InstalarSinais();

// Gives the signals their default action again (those ignored at start stay ignored).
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
