#include "app/sinais.h"

#include "app/dialogs.h"
#include "app/guard.h"
#include "app/sem_operador.h"
#include "platform/core/exchange_stop.h"
#include "platform/smtp/smtp_send.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace fiscal::app {

namespace {

int g_pipe[2] = {-1, -1};
int g_vigia[2] = {-1, -1};  // the watchdog thread's
bool g_iniciado = false;     // Iniciar ran (window's thread only)
bool g_notificador = false;  // the window's thread reads its pipe
std::atomic<bool> g_pedido{false};
std::atomic<int> g_sinal{0};  // the first signal
std::atomic<std::int64_t> g_primeiroNs{0};  // when it came, on the monotonic clock
std::atomic<bool> g_avisado{false};
std::atomic<bool> g_fimAvisado{false};
std::atomic<bool> g_concluida{false};  // EtapasConcluidas
std::atomic<bool> g_terminada{false};  // ExecucaoTerminada
std::atomic<int> g_status{1};          // its status
// A TPedidoEmCurso lives: its answer is awaited, or its result is being stored.
std::atomic<bool> g_emCurso{false};
std::mutex g_emCursoMutex;
std::string g_oQue;      // what it asks ("inutilização do número 10")
std::string g_recebido;  // its result in hand, not stored yet
std::atomic<bool> g_recebidoDito{false};  // said on standard error since the stop
// The signals ignored when the program started (SIGHUP under nohup): they stay so.
std::vector<int> g_ignorados;
std::mutex g_entregaMutex;
std::string g_entrega;  // EntregaIncerta's line
std::string g_pendencias;  // DizerSeInterrompida's line

static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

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

// The longest the end waits on its own message.
constexpr int kEscritaMs = 250;

std::int64_t AgoraNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Only what is safe in a handler: atomics, the clock, write.
extern "C" void AoSinal(int sinal)
{
    const int salvo = errno;
    const std::int64_t agora = AgoraNs();
    std::int64_t primeiro = 0;
    if (g_primeiroNs.compare_exchange_strong(primeiro, agora)) {
        // From here on nothing new goes to a peer, whichever thread looks next.
        g_sinal = sinal;
        g_pedido = true;
        StopExchanges(kEsperaRespostaMs);
    } else if (agora - primeiro < std::int64_t(kMesmaParadaMs) * 1000000) {
        errno = salvo;  // the same stop
        return;
    }
    const char c = static_cast<char>(sinal);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
    n = ::write(g_vigia[1], &c, 1);
    errno = salvo;
}

// Runs f on a thread of its own and waits for it at most ms: a write that blocks (standard error a
// full pipe, a terminal stopped by Ctrl+S) never holds the thread that ends the process.
void SemEsperarMaisQue(int ms, std::function<void()> f)
{
    const auto feito = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([f = std::move(f), feito] {
            f();
            *feito = true;
        }).detach();
    } catch (...) {
        return;
    }
    for (int passado = 0; passado < ms && !*feito; passado += 5)
        ::usleep(5000);
}

// To standard error by its descriptor (never through the stream, whose lock a blocked write may hold).
void Escrever(std::string texto)
{
    SemEsperarMaisQue(kEscritaMs, [texto = std::move(texto)] {
        std::size_t escrito = 0;
        while (escrito < texto.size()) {
            const ssize_t n = ::write(STDERR_FILENO, texto.data() + escrito, texto.size() - escrito);
            if (n > 0)
                escrito += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    });
}

std::int64_t Ms(std::int64_t ns) { return ns / 1000000; }

void AvisarParada();

[[noreturn]] void Sair()
{
    AvisarInterrupcao();
    ::_exit(g_terminada ? g_status.load() : 1);
}

// Ends the process when the window's thread does not (it may be blocked in a call that does not
// return, where it never reads its pipe): kPrazoMs after the signal when nothing is in flight;
// while an answer is awaited, until the exchanges' grace is over and what came is stored; while a
// result is stored, kGuardarMs from when it was in hand (or from the signal); never later than
// kEsperaRespostaMs + kGuardarMs after the signal. A repeated signal ends it at once.
void Vigiar()
{
    char c;
    for (;;) {
        pollfd p{g_vigia[0], POLLIN, 0};
        if (::poll(&p, 1, -1) > 0 && ::read(g_vigia[0], &c, 1) == 1)
            break;
    }
    g_pedido = true;
    StopExchanges(kEsperaRespostaMs);
    const std::int64_t inicio = Ms(AgoraNs());
    // Said before any wait: a supervisor may kill the process before it ends by itself.
    AvisarParada();
    const std::int64_t limite = inicio + kEsperaRespostaMs + kGuardarMs;
    std::int64_t prazo = inicio + kPrazoMs;
    bool guardando = false;
    pollfd p{g_vigia[0], POLLIN, 0};
    for (;;) {
        if (::poll(&p, 1, 50) > 0 && ::read(g_vigia[0], &c, 1) == 1)
            break;
        const std::int64_t agora = Ms(AgoraNs());
        if (AnswerAwaited()) {
            guardando = false;
            prazo = limite;
        } else if (g_emCurso) {
            if (!guardando)
                prazo = std::min(agora + kGuardarMs, limite);
            guardando = true;
        } else if (guardando) {
            // Stored: the window's thread ends the program at its next step.
            guardando = false;
            prazo = std::min(std::max(prazo, agora + 1000), limite);
        }
        if (agora >= prazo)
            break;
    }
    Sair();
}

// A command's answer is on its way or its result is being stored, or the run has only to end: the
// program ends after it.
bool Adiar() { return AnswerAwaited() || g_emCurso || (g_concluida && TGuard::CommandRunning()); }

void Encerrar()
{
    g_pedido = true;
    if (TGuard::CommandRunning()) {
        // The answer to a request already sent is read and stored first; the command ends the
        // program at its next step (AtenderEncerramento).
        if (Adiar())
            return;
        Sair();
    }
    AvisarInterrupcao();
    QCoreApplication::exit(g_concluida && !ExecucaoInterrompida() ? 0 : 1);
}

void Iniciar()
{
    g_iniciado = true;
    for (const int sinal : TodosOsSinais()) {
        struct sigaction inicial {};
        if (::sigaction(sinal, nullptr, &inicial) == 0 && inicial.sa_handler == SIG_IGN)
            g_ignorados.push_back(sinal);
    }
    // Blocked too, on this thread and on every thread started after it: a library that installs a
    // handler of its own for one of them (the database client, for SIGINT and SIGTERM, while it
    // opens a database) never gets it, and setting it ignored again discards it.
    sigset_t ignorados;
    sigemptyset(&ignorados);
    for (const int sinal : g_ignorados)
        sigaddset(&ignorados, sinal);
    ::pthread_sigmask(SIG_BLOCK, &ignorados, nullptr);
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_vigia, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe2");
        return;
    }
    std::thread(Vigiar).detach();
}

}  // namespace

void InstalarSinais()
{
    if (!g_iniciado)
        Iniciar();
    if (g_pipe[0] < 0)
        return;
    if (!g_notificador && QCoreApplication::instance()) {
        // A signal that came before reads as soon as the loop looks.
        g_notificador = true;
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

void IgnorarPipeQuebrado() { std::signal(SIGPIPE, SIG_IGN); }

bool EncerramentoPedido() { return g_pedido; }

void EtapasConcluidas()
{
    // A stop taken before stays a stop: the run was interrupted while a step was under way.
    if (!g_pedido)
        g_concluida = true;
}

bool EtapasJaConcluidas() { return g_concluida; }

void ExecucaoTerminada(int status)
{
    g_status = status;
    g_terminada = true;
}

void AtenderEncerramento()
{
    if (g_pedido && !Adiar())
        Encerrar();
}

namespace {

// The line of a stop, said when it is taken: the signal and what is in flight.
std::string LinhaDaParada()
{
    const int sinal = g_sinal;
    const std::string nome = NomeDoSinal(sinal ? sinal : SIGTERM).toStdString();
    if (g_concluida)
        return "Sinal " + nome +
               " recebido quando todas as etapas já tinham terminado (o servidor de e-mail aceitou o e-mail do mês): "
               "nada foi interrompido.\n";
    if (g_terminada)
        return "Sinal " + nome + " recebido quando a execução já tinha terminado: nada foi interrompido.\n";
    std::string texto = "Execução interrompida pelo sinal " + nome;
    const std::string espera = std::to_string(kEsperaRespostaMs / 1000) + " segundos";
    std::string oQue, recebido;
    {
        const std::lock_guard<std::mutex> trava(g_emCursoMutex);
        oQue = g_oQue;
        recebido = g_recebido;
    }
    if (TSMTPSend::EndOfMessageUnanswered()) {
        texto += ": o servidor de e-mail já recebeu o e-mail do mês inteiro, que pode ter sido entregue; sua "
                 "confirmação é aguardada por até " +
                 espera + ". Um segundo sinal encerra a execução de imediato, sem a confirmação.";
    } else if (AnswerAwaited()) {
        if (g_emCurso && !oQue.empty())
            texto += ": a " + oQue + " foi enviada à SEFAZ e sua resposta é aguardada por até " + espera +
                     ". Um segundo sinal encerra a execução de imediato e a resposta da " + oQue + " se perde.";
        else
            texto += ": um pedido foi enviado e sua resposta é aguardada por até " + espera +
                     ". Um segundo sinal encerra a execução de imediato e essa resposta se perde.";
    } else if (g_emCurso && !recebido.empty()) {
        g_recebidoDito = true;
        texto += ": " + recebido + "; esse resultado está sendo gravado (por até " + std::to_string(kGuardarMs / 1000) +
                 " segundos). Um segundo sinal encerra a execução de imediato, sem gravá-lo.";
    } else {
        texto += '.';
    }
    return texto + '\n';
}

std::mutex g_avisoMutex;  // the stop's line before the end's

void AvisarParadaSemTrava()
{
    if (!g_avisado.exchange(true))
        Escrever(LinhaDaParada());
}

void AvisarParada()
{
    const std::lock_guard<std::mutex> trava(g_avisoMutex);
    AvisarParadaSemTrava();
}

}  // namespace

void AvisarInterrupcao()
{
    const std::lock_guard<std::mutex> trava(g_avisoMutex);
    AvisarParadaSemTrava();
    if (g_fimAvisado.exchange(true))
        return;
    std::string texto;
    {
        const std::lock_guard<std::mutex> trava(g_entregaMutex);
        if (TSMTPSend::EndOfMessageUnanswered())
            texto = g_entrega;
        texto += g_pendencias;
    }
    if (g_emCurso) {
        const std::lock_guard<std::mutex> trava(g_emCursoMutex);
        if (!g_recebido.empty())
            texto += "Erro: " + g_recebido +
                     ", e a execução terminou antes de gravar o resultado: guarde este protocolo.\n";
    }
    if (!texto.empty())
        Escrever(std::move(texto));
}

TPedidoEmCurso::TPedidoEmCurso(const QString& oQue)
{
    {
        const std::lock_guard<std::mutex> trava(g_emCursoMutex);
        g_oQue = oQue.toStdString();
        g_recebido.clear();
    }
    g_recebidoDito = false;
    g_emCurso = true;
}

TPedidoEmCurso::~TPedidoEmCurso()
{
    g_emCurso = false;
    const std::lock_guard<std::mutex> trava(g_emCursoMutex);
    g_oQue.clear();
    g_recebido.clear();
}

void TPedidoEmCurso::Recebido(const QString& resultado)
{
    const std::string texto = TextoParaTerminal(resultado).toStdString();
    {
        const std::lock_guard<std::mutex> trava(g_emCursoMutex);
        g_recebido = texto;
    }
    if (!g_pedido)
        return;
    // A stop was taken: said now, before the storing a supervisor's kill may cut.
    const std::lock_guard<std::mutex> trava(g_avisoMutex);
    AvisarParadaSemTrava();
    if (!g_recebidoDito.exchange(true))
        Escrever("Aviso: " + texto + "; a execução foi interrompida e grava esse resultado antes de terminar.\n");
}

namespace {

// The "Erro:" line a stop says as it ends, kept in `destino`; empty when there is none.
void GuardarLinhaDeErro(std::string& destino, const QString& mensagem)
{
    std::string linha;
    if (!mensagem.isEmpty())
        linha = "Erro: " + TextoParaTerminal(mensagem).toStdString() + '\n';
    const std::lock_guard<std::mutex> trava(g_entregaMutex);
    destino = std::move(linha);
}

}  // namespace

void DizerSeInterrompida(const QString& mensagem) { GuardarLinhaDeErro(g_pendencias, mensagem); }

void EntregaIncerta(const QString& mensagem) { GuardarLinhaDeErro(g_entrega, mensagem); }

QByteArray NomeDoSinal(int sinal)
{
    // As the shell's `kill -l` names them: the lower half from SIGRTMIN, the upper from SIGRTMAX.
    if (sinal >= SIGRTMIN && sinal <= SIGRTMAX) {
        const int acima = sinal - SIGRTMIN;
        const int abaixo = SIGRTMAX - sinal;
        if (acima <= abaixo)
            return acima == 0 ? QByteArray("SIGRTMIN") : "SIGRTMIN+" + QByteArray::number(acima);
        return abaixo == 0 ? QByteArray("SIGRTMAX") : "SIGRTMAX-" + QByteArray::number(abaixo);
    }
    if (sinal == SIGIO)
        return "SIGIO";  // the C library names it by its other name, SIGPOLL
    if (const char* nome = ::sigabbrev_np(sinal))
        return QByteArray("SIG") + nome;
    return "sinal " + QByteArray::number(sinal);
}

}  // namespace fiscal::app
