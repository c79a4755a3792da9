#include "app/sinais.h"

#include "app/guard.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_pedido{false};

extern "C" void AoSinal(int sinal)
{
    const int salvo = errno;
    const char c = static_cast<char>(sinal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
    errno = salvo;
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
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("pipe2");
            return;
        }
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
