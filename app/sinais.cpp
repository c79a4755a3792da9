#include "app/sinais.h"

#include "app/guard.h"
#include "platform/core/exchange_stop.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

int g_pipe[2] = {-1, -1};
int g_vigia[2] = {-1, -1};  // the watchdog thread's
std::atomic<bool> g_pedido{false};
std::atomic<int> g_sinal{0};  // the first signal
std::atomic<bool> g_avisado{false};
// The window's thread lets an answer of the tax authority already on its way arrive and be stored.
std::atomic<bool> g_adiado{false};
// The signals ignored when the program started (SIGHUP under nohup): they stay so.
std::vector<int> g_ignorados;

// The signals that end the program: every one whose default action ends the process and that
// asks it to stop rather than reports a fault of its own (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS keep their action). SIGPIPE stays ignored.
std::vector<int> TodosOsSinais()
{
    std::vector<int> sinais{SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                            SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
    for (int sinal = SIGRTMIN; sinal <= SIGRTMAX; ++sinal)
        sinais.push_back(sinal);
    return sinais;
}

std::vector<int> Sinais()
{
    std::vector<int> sinais;
    for (const int sinal : TodosOsSinais())
        if (std::find(g_ignorados.begin(), g_ignorados.end(), sinal) == g_ignorados.end())
            sinais.push_back(sinal);
    return sinais;
}

// "SIGTERM", "SIGRTMIN+3"...
QByteArray NomeDoSinal(int sinal)
{
    if (sinal >= SIGRTMIN && sinal <= SIGRTMAX)
        return sinal == SIGRTMIN ? QByteArray("SIGRTMIN") : "SIGRTMIN+" + QByteArray::number(sinal - SIGRTMIN);
    if (const char* nome = ::sigabbrev_np(sinal))
        return QByteArray("SIG") + nome;
    return "sinal " + QByteArray::number(sinal);
}

// How long the window's thread has to end the program itself after a signal.
constexpr int kPrazoMs = 2000;
// How long an answer already on its way is awaited after a signal, and how long its storing may
// take after that.
constexpr int kGracaMs = 2000;
constexpr int kGuardarMs = 1000;

extern "C" void AoSinal(int sinal)
{
    const int salvo = errno;
    int nenhum = 0;
    g_sinal.compare_exchange_strong(nenhum, sinal);
    const char c = static_cast<char>(sinal);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
    n = ::write(g_vigia[1], &c, 1);
    errno = salvo;
}

void Sair()
{
    AvisarInterrupcao();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(1);
}

// Ends the process when the window's thread does not within kPrazoMs of a signal (it may be
// blocked in a call that does not return, where it never reads its pipe), or at once on a second
// signal. While the window's thread awaits an answer already on its way, it has the grace and the
// time to store the answer instead.
void Vigiar()
{
    char c;
    for (;;) {
        pollfd p{g_vigia[0], POLLIN, 0};
        if (::poll(&p, 1, -1) > 0 && ::read(g_vigia[0], &c, 1) == 1)
            break;
    }
    g_pedido = true;
    StopExchanges(kGracaMs);
    pollfd p{g_vigia[0], POLLIN, 0};
    for (int passado = 0; passado < (g_adiado ? kGracaMs + kGuardarMs : kPrazoMs); passado += 100) {
        const int r = ::poll(&p, 1, 100);
        if (r > 0 && ::read(g_vigia[0], &c, 1) == 1)
            break;
    }
    Sair();
}

void Encerrar()
{
    g_pedido = true;
    if (TGuard::CommandRunning()) {
        // The answer to a request already sent is read and stored first; the command ends the
        // program at its next step (AtenderEncerramento).
        if (AnswerAwaited()) {
            g_adiado = true;
            return;
        }
        Sair();
    }
    AvisarInterrupcao();
    QCoreApplication::exit(1);
}

}  // namespace

void InstalarSinais()
{
    if (g_pipe[0] < 0) {
        for (const int sinal : TodosOsSinais()) {
            struct sigaction inicial {};
            if (::sigaction(sinal, nullptr, &inicial) == 0 && inicial.sa_handler == SIG_IGN)
                g_ignorados.push_back(sinal);
        }
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_vigia, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("pipe2");
            return;
        }
        std::thread(Vigiar).detach();
        auto* aviso = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(aviso, &QSocketNotifier::activated, aviso, [] {
            char buf[16];
            while (::read(g_pipe[0], buf, sizeof buf) > 0) {
            }
            Encerrar();
        });
    }
    struct sigaction sa {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    IgnorarPipeQuebrado();
    for (const int sinal : g_ignorados)
        std::signal(sinal, SIG_IGN);  // whatever a library set meanwhile
    for (const int sinal : Sinais()) {
        ::sigaction(sinal, &sa, nullptr);
        // A library may have blocked them on this thread.
        sigset_t conjunto;
        sigemptyset(&conjunto);
        sigaddset(&conjunto, sinal);
        ::pthread_sigmask(SIG_UNBLOCK, &conjunto, nullptr);
    }
}

void RestaurarSinais()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (const int sinal : Sinais())
        ::sigaction(sinal, &sa, nullptr);
}

void IgnorarPipeQuebrado() { std::signal(SIGPIPE, SIG_IGN); }

bool EncerramentoPedido() { return g_pedido; }

void AtenderEncerramento()
{
    if (g_pedido && !AnswerAwaited())
        Encerrar();
}

void AvisarInterrupcao()
{
    if (g_avisado.exchange(true))
        return;
    const int sinal = g_sinal;
    std::fprintf(stderr, "Execução interrompida pelo sinal %s.\n", NomeDoSinal(sinal ? sinal : SIGTERM).constData());
    std::fflush(stderr);
}

}  // namespace fiscal::app
