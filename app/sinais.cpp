#include "app/sinais.h"

#include "app/guard.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

int g_pipe[2] = {-1, -1};
int g_vigia[2] = {-1, -1};  // the watchdog thread's
std::atomic<bool> g_pedido{false};

// How long the window's thread has to end the program itself after a signal.
constexpr int kPrazoMs = 2000;

extern "C" void AoSinal(int sinal)
{
    const int salvo = errno;
    const char c = static_cast<char>(sinal);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
    n = ::write(g_vigia[1], &c, 1);
    errno = salvo;
}

// Ends the process when the window's thread does not within kPrazoMs of a signal (it may be
// blocked in a call that does not return, where it never reads its pipe), or at once on a second
// signal.
void Vigiar()
{
    char c;
    for (;;) {
        pollfd p{g_vigia[0], POLLIN, 0};
        if (::poll(&p, 1, -1) > 0 && ::read(g_vigia[0], &c, 1) == 1)
            break;
    }
    g_pedido = true;
    pollfd p{g_vigia[0], POLLIN, 0};
    int restante = kPrazoMs;
    while (restante > 0) {
        const int r = ::poll(&p, 1, 100);
        if (r > 0 && ::read(g_vigia[0], &c, 1) == 1)
            break;
        restante -= 100;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(1);
}

void Encerrar()
{
    g_pedido = true;
    if (TGuard::CommandRunning()) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(1);
    }
    QCoreApplication::exit(1);
}

}  // namespace

void InstalarSinais()
{
    if (g_pipe[0] < 0) {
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
    for (const int sinal : {SIGTERM, SIGINT}) {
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
    for (const int sinal : {SIGTERM, SIGINT})
        ::sigaction(sinal, &sa, nullptr);
}

bool EncerramentoPedido() { return g_pedido; }

}  // namespace fiscal::app
