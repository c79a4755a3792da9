#pragma once

// How the signals that would end the process (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGXCPU and the other asynchronous ones) end the program: handlers installed at start-up
// and again after the database opens, and the flag the window checks while it processes messages.

#include <QByteArray>
#include <QString>

namespace fiscal::app {

// Each of those signals (SIGHUP: a closed terminal or session) ends the program with exit status 1
// (after EtapasConcluidas, with the run's own status);
// a signal ignored when the program started (SIGHUP under nohup, SIGINT under `trap '' INT`) stays
// ignored, also while a library (the point-of-sale database's client) has handlers of its own
// installed. When the stop is taken, before any wait, standard error gets its line: the signal, and
// what is in flight (a request whose answer is awaited, the mail whose end the server has, a result
// being stored) with how long it is awaited and that a second signal ends at once and loses it.
// From the signal on nothing is sent to a peer. A request already sent, or a message whose end the
// mail server has, gets kEsperaRespostaMs from the signal to be answered; an answer in hand (a
// voiding's result) gets kGuardarMs from the moment it is in hand, or from the signal, to be
// stored; then the command ends the program before it starts anything new. The signal is taken on
// the window's thread the next time it processes messages or a command reaches a stop check:
// between two commands the event loop stops (the program ends normally); while a command runs with
// nothing in flight the process ends there at once. A watchdog thread ends the program when the
// window's thread has not: kPrazoMs after the signal when nothing is in flight (it is blocked in a
// call), at the end of those waits otherwise, never later than kEsperaRespostaMs + kGuardarMs after
// the signal (within a container's stop, which kills 10 s after it); or at once on a repeated
// signal. A result in hand is on standard error as soon as a stop is taken: in the stop's line
// when it was in hand then, on a line of its own when it comes later, before it is stored; and its
// storing cut short is said too (number, protocol, date).
constexpr int kEsperaRespostaMs = 6000;
constexpr int kGuardarMs = 3000;
constexpr int kPrazoMs = 2000;

// Signals within kMesmaParadaMs of the first are the same stop (a hang-up: the shell's SIGHUP and
// the kernel's a moment later; a supervisor's two quick SIGTERMs); only one that comes later is a
// repeat, which ends the program at once.
constexpr int kMesmaParadaMs = 1000;

// Installs the handlers, which stay until the process ends; call first thing (before any thread starts, so the signals ignored at
// start stay blocked on every thread), and again once the application object exists and after a
// library replaced them (the database client installs its own when it opens a database).
void InstalarSinais();

// SIGPIPE ignored: a message written to a pipe nobody reads any more is lost, and the program goes
// on. Call first; InstalarSinais sets it again.
void IgnorarPipeQuebrado();

// A signal asked the program to end.
bool EncerramentoPedido();

// Every step of the unattended run has ended (the month's mail was taken by its server): a stop
// from then on interrupts nothing, says so, and the run ends as it would have, with its own status.
// After a stop already taken it changes nothing.
void EtapasConcluidas();
bool EtapasJaConcluidas();

// The run is over with this exit status and the process is ending: a stop from then on interrupts
// nothing, says so, and the process still ends with that status.
void ExecucaoTerminada(int status);

// Where a command may end: after a signal, and once no answer is awaited, the program ends here.
void AtenderEncerramento();

// Says on standard error, once, that a signal stopped the run and what is in flight; and, as the
// run ends, the line EntregaIncerta gave when a mail's end still awaits its reply, and a result in
// hand not stored. Never waits on standard error for more than a moment.
void AvisarInterrupcao();

// A request of the tax authority and the storing of its result, while it lives (on the window's
// thread, one at a time): named for the line a stop says ("inutilização do número 10"), and, while
// its result is stored, a stop waits for it (kGuardarMs at most).
class TPedidoEmCurso {
public:
    explicit TPedidoEmCurso(const QString& oQue);
    ~TPedidoEmCurso();
    TPedidoEmCurso(const TPedidoEmCurso&) = delete;
    TPedidoEmCurso& operator=(const TPedidoEmCurso&) = delete;

    // The answer is in hand: `resultado` says what the authority did ("a SEFAZ inutilizou o número
    // 10 (série 1, ...) com o protocolo ... em ..."). After a stop it goes to standard error at once,
    // before the result is stored, and again when the run ends before it was stored.
    void Recebido(const QString& resultado);
};

// While not empty: what a stop that ends the run says as it ends, on an "Erro:" line, before the
// command that set it could say it itself (the numbers step 3 has left without protocol so far).
void DizerSeInterrompida(const QString& mensagem);

// While not empty: the message a stop says, before its own line, when the mail server has a
// message's end and its reply was not read (the mail may have been delivered). The mail step sets
// it around its send; the step's own error, once given, clears it.
void EntregaIncerta(const QString& mensagem);

// "SIGTERM", "SIGIO", "SIGRTMIN+3", "SIGRTMAX-1", "SIGRTMAX"...
QByteArray NomeDoSinal(int sinal);

}  // namespace fiscal::app
