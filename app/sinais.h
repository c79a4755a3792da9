#pragma once

// How the signals that would end the process (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU and the other asynchronous ones) end the program: handlers installed at start-up
// and again after the database opens, and the flag the window checks while it processes messages.

#include <QByteArray>
#include <QString>

namespace fiscal::app {

// Each of those signals (SIGHUP: a closed terminal or session) ends the program with exit status 1,
// naming the signal on standard error; a signal ignored when the program started (SIGHUP under
// nohup, SIGINT under `trap '' INT`) stays ignored, also while a library (the point-of-sale
// database's client) has handlers of its own installed. The signal is taken on the window's thread
// the next time it processes messages or a command reaches a stop check: between two commands the
// event loop stops (the program ends normally); while a command runs the process ends there at
// once, since no file is ever being written at such a moment (files are written whole, then
// renamed). From the signal on, nothing is sent to a peer; a request already sent, or a message
// whose end the mail server has, gets two seconds to be answered, the answer is taken as usual,
// and the command ends the program before it starts anything new. When the window's thread has not
// ended the program two seconds later (three while an answer was awaited; it is blocked in a
// call), or at a repeated signal, a watchdog thread ends it.
//
// Signals within kMesmaParadaMs of the first are the same stop (a hang-up: the shell's SIGHUP and
// the kernel's a moment later; a supervisor's two quick SIGTERMs); only one that comes later is a
// repeat, which ends the program at once.
constexpr int kMesmaParadaMs = 1000;

// Installs the handlers; call first thing (before any thread starts, so the signals ignored at
// start stay blocked on every thread), and again once the application object exists and after a
// library replaced them (the database client installs its own when it opens a database).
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

// Says on standard error, once, that a signal stopped the run (after the line EntregaIncerta gave,
// when a mail's end awaits its reply). Never waits on standard error for more than a moment.
void AvisarInterrupcao();

// While not empty: the message a stop says, before its own line, when the mail server has a
// message's end and its reply was not read (the mail may have been delivered). The mail step sets
// it around its send; the step's own error, once given, clears it.
void EntregaIncerta(const QString& mensagem);

// "SIGTERM", "SIGIO", "SIGRTMIN+3", "SIGRTMAX-1", "SIGRTMAX"...
QByteArray NomeDoSinal(int sinal);

}  // namespace fiscal::app
