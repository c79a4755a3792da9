// The real program, unattended, stopped the ways a shop stops it: the terminal it runs on closed
// (a hang-up: the shell's SIGHUP and the kernel's a moment later), a supervisor's two quick
// SIGTERMs, an interrupt the script that started it ignores, a stop while standard error is a pipe
// nobody reads, a signal at the very start.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"
#include "tests/support/kill_at.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::DemoRunOptions;
using fiscal::test::TempDir;
using namespace fiscal::test::e2e;

namespace {

// An interactive shell on a pseudo-terminal of its own, the program its foreground job, as an
// operator runs it over SSH. Closing the terminal hangs it up: the shell passes SIGHUP on to its
// job and ends, and the kernel sends the job another.
class Terminal {
public:
    ~Terminal()
    {
        Fechar();
        if (shell_ > 0) {
            ::kill(shell_, SIGKILL);
            ::waitpid(shell_, nullptr, 0);
        }
        if (job_ > 0 && ::kill(-job_, 0) == 0)
            ::kill(-job_, SIGKILL);  // the job's process group, started by this test
    }

    // Types `programa AUTO` at the shell; its standard error goes to Erros(), its status to Status().
    bool Iniciar(DemoRun& demo)
    {
        const QByteArray programa = QFile::encodeName(demo.Folder() + QStringLiteral("/nfe_kontar"));
        const QByteArray pasta = QFile::encodeName(demo.Folder());
        std::vector<QByteArray> ambiente;
        const QProcessEnvironment env = demo.Environment();
        for (const QString& k : env.keys())
            if (k != QLatin1String("PS1") && k != QLatin1String("HISTFILE"))
                ambiente.push_back((k + QLatin1Char('=') + env.value(k)).toLocal8Bit());
        ambiente.push_back("PS1=$ ");
        ambiente.push_back("HISTFILE=/dev/null");
        std::vector<char*> envp;
        for (QByteArray& a : ambiente)
            envp.push_back(a.data());
        envp.push_back(nullptr);
        const char* argv[] = {"/bin/bash", "--norc", "--noprofile", "-i", nullptr};

        const pid_t pid = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid < 0)
            return false;
        if (pid == 0) {
            fiscal::test::DefaultSignals();
            if (::chdir(pasta.constData()) != 0)
                ::_exit(126);
            ::execve(argv[0], const_cast<char**>(argv), envp.data());
            ::_exit(127);
        }
        shell_ = pid;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The job's shell passes the hang-up to the program and outlives it to record its status.
        const QByteArray linha = "/bin/sh -c 'trap : HUP; echo $$ >\"$3\"; \"$0\" AUTO 2>\"$1\"; echo $? >\"$2\"' '" +
                                 programa + "' '" + QFile::encodeName(Erros()) + "' '" +
                                 QFile::encodeName(Status()) + "' '" + QFile::encodeName(dir_.File("job")) + "'\n";
        return ::write(master_, linha.constData(), static_cast<size_t>(linha.size())) == linha.size();
    }

    // Reads what the terminal shows (the shell's echo), so it never waits on a full terminal.
    void Drenar()
    {
        char buf[4096];
        while (master_ >= 0 && ::read(master_, buf, sizeof buf) > 0) {
        }
        if (job_ <= 0)
            job_ = fiscal::test::ReadBytes(dir_.File("job")).trimmed().toInt();
    }

    void Fechar()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    // The program's status once its job recorded it, -1 when it did not within timeoutMs.
    int EsperarStatus(int timeoutMs)
    {
        QElapsedTimer relogio;
        relogio.start();
        while (relogio.elapsed() < timeoutMs) {
            Drenar();
            const QByteArray s = fiscal::test::ReadBytes(Status()).trimmed();
            if (!s.isEmpty())
                return s.toInt();
            QThread::msleep(50);
        }
        return -1;
    }

    QString Erros() const { return dir_.File(QStringLiteral("erros.txt")); }
    QString Status() const { return dir_.File(QStringLiteral("status.txt")); }

private:
    TempDir dir_;
    int master_ = -1;
    pid_t shell_ = -1;
    pid_t job_ = -1;
};

bool Esperar(const std::function<bool()>& pronto, const std::function<void()>& entre, int timeoutMs = 120000)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!pronto()) {
        if (relogio.elapsed() > timeoutMs)
            return false;
        entre();
        QThread::msleep(50);
    }
    return true;
}

// The voiding of 10 stored with its protocol; 14 never asked; nothing archived or mailed.
void SoAInutilizacaoDe10Guardada(DemoRun& demo, const QByteArray& err)
{
    QString arquivo;
    ASSERT_NO_FATAL_FAILURE(InutilizacaoDe10ComProtocolo(demo, err, arquivo));
    EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{10}) << Texto(err);
    EXPECT_FALSE(QFileInfo::exists(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")));
    EXPECT_TRUE(demo.Capture().Messages().isEmpty());
}

// The first line of /proc/<pid>/wchan: where the process's main thread waits in the kernel.
QByteArray Espera(qint64 pid)
{
    return fiscal::test::ReadBytes(QStringLiteral("/proc/%1/wchan").arg(pid)).trimmed();
}

}  // namespace

// A hang-up (the terminal closed under the run) and a supervisor's two SIGTERMs 20 ms apart, while
// the authority's answer to a voiding is on its way: the signals that come together are one stop.
// The answer is awaited and stored with its protocol, nothing new starts, and the run ends with
// status 1 naming the signal.
TEST(E2eParada, SignalsThatComeTogetherAreOneStopDuringAVoiding)
{
    REQUER_PROGRAMA();
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "the terminal closed" : "two SIGTERMs 20 ms apart");
        DemoRun demo;
        ASSERT_NO_FATAL_FAILURE(PrepararComInutilizacaoDe10Atrasada(demo, 1500));
        QByteArray err;
        if (terminal) {
            Terminal t;
            ASSERT_TRUE(t.Iniciar(demo));
            ASSERT_TRUE(Esperar([&] { return Ler(demo).inutilizacoes.contains(10); }, [&] { t.Drenar(); }))
                << Texto(fiscal::test::ReadBytes(t.Erros()));
            t.Fechar();
            const int status = t.EsperarStatus(15000);
            err = fiscal::test::ReadBytes(t.Erros());
            ASSERT_NE(status, -1) << "the program did not stop\n" << Texto(err);
            EXPECT_EQ(status, 1) << Texto(err);
            EXPECT_TRUE(err.contains("interrompida pelo sinal SIGHUP")) << Texto(err);
        } else {
            std::unique_ptr<QProcess> p = demo.Start();
            ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
            const pid_t pid = static_cast<pid_t>(p->processId());
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            QThread::msleep(20);
            ::kill(pid, SIGTERM);
            const DemoResult r = Esperar(*p, 15000);
            err = r.err;
            ASSERT_TRUE(r.finished) << "the program did not stop";
            EXPECT_EQ(r.exitCode, 1) << Texto(err);
            EXPECT_TRUE(err.contains("interrompida pelo sinal SIGTERM")) << Texto(err);
        }
        SoAInutilizacaoDe10Guardada(demo, err);
    }
}

// A stop once the message's last byte reached the mail server, which holds its reply: the
// terminal closed (one stop), and a SIGTERM repeated by the operator 1.2 s after the first (the
// run ends at once). Both say the mail may have been delivered, never that it was not sent.
TEST(E2eParada, AStopWhileTheServerHoldsTheFinalReplySaysTheMailMayHaveBeenDelivered)
{
    REQUER_PROGRAMA();
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "the terminal closed" : "SIGTERM, and again 1.2 s later");
        DemoRunOptions opcoes;
        opcoes.smtpModes = {QStringLiteral("reply-delay=60000")};
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        QByteArray err;
        int status = -1;
        if (terminal) {
            Terminal t;
            ASSERT_TRUE(t.Iniciar(demo));
            ASSERT_TRUE(Esperar([&] { return EventoVisto(demo, QStringLiteral("DATA 250")); }, [&] { t.Drenar(); }))
                << Texto(fiscal::test::ReadBytes(t.Erros()));
            QThread::msleep(200);
            t.Fechar();
            status = t.EsperarStatus(15000);
            err = fiscal::test::ReadBytes(t.Erros());
            ASSERT_NE(status, -1) << "the program did not stop\n" << Texto(err);
            EXPECT_TRUE(err.contains("interrompida pelo sinal SIGHUP")) << Texto(err);
        } else {
            std::unique_ptr<QProcess> p = demo.Start();
            ASSERT_TRUE(Esperar([&] { return EventoVisto(demo, QStringLiteral("DATA 250")); },
                                [&] { p->waitForFinished(1); }))
                << Texto(p->readAllStandardError());
            QThread::msleep(200);
            const pid_t pid = static_cast<pid_t>(p->processId());
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            QThread::msleep(1200);
            ::kill(pid, SIGTERM);
            const DemoResult r = Esperar(*p, 15000);
            ASSERT_TRUE(r.finished) << "the program did not stop";
            err = r.err;
            status = r.exitCode;
            EXPECT_TRUE(err.contains("interrompida pelo sinal SIGTERM")) << Texto(err);
        }
        EXPECT_EQ(status, 1) << Texto(err);
        EXPECT_TRUE(err.contains("pode ter sido entregue")) << Texto(err);
        EXPECT_FALSE(err.contains("não foi enviado")) << Texto(err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
    }
}

// Started from a script that ignores the interrupt (`trap '' INT`), the run is sent SIGINT every
// millisecond from its start to its end, across the point-of-sale database's open (whose client
// library installs handlers of its own): it stays ignored, the month is done and mailed, status 0.
TEST(E2eParada, AnInterruptIgnoredAtStartStaysIgnoredThroughTheDatabaseOpen)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString programa = demo.Folder() + QStringLiteral("/nfe_kontar");
    QProcess p;
    p.setProcessEnvironment(demo.Environment());
    p.setWorkingDirectory(demo.Folder());
    fiscal::test::StartWithDefaultSignals(p);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' INT; exec \"$0\" AUTO"), programa});
    ASSERT_TRUE(p.waitForStarted(10000));
    const qint64 pid = p.processId();
    // The shell has set the trap once it runs the program.
    const QString exe = QFileInfo(programa).canonicalFilePath();
    ASSERT_TRUE(Esperar([&] { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == exe; },
                        [&] { p.waitForFinished(1); }, 10000));
    // By a descriptor of the process itself: never another that takes its number later.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    ASSERT_GE(pidfd, 0);
    int enviados = 0;
    QElapsedTimer relogio;
    relogio.start();
    while (p.state() != QProcess::NotRunning && relogio.elapsed() < 180000) {
        if (::syscall(SYS_pidfd_send_signal, pidfd, SIGINT, nullptr, 0) == 0)
            ++enviados;
        p.waitForFinished(1);
    }
    ::close(pidfd);
    const bool terminou = p.state() == QProcess::NotRunning;
    if (!terminou) {
        p.kill();  // by its pid
        p.waitForFinished(5000);
    }
    const QByteArray err = p.readAllStandardError();
    ASSERT_TRUE(terminou) << Texto(err);
    EXPECT_GT(enviados, 100);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << Texto(err);
    EXPECT_FALSE(err.contains("interrompida")) << Texto(err);
    EXPECT_FALSE(err.contains("Erro:")) << Texto(err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1) << Texto(err);
}

// Standard error a pipe nobody reads, its buffer full: the run blocks at its first message. A
// SIGTERM ends it within the grace, and so does a SIGTERM repeated 1.5 s later; its own last line
// never holds it.
TEST(E2eParada, AStopNeverWaitsOnAFullStandardError)
{
    REQUER_PROGRAMA();
    for (const bool repetido : {false, true}) {
        SCOPED_TRACE(repetido ? "SIGTERM, and again 1.5 s later" : "one SIGTERM");
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        TempDir dir;
        const QByteArray fifo = QFile::encodeName(dir.File(QStringLiteral("stderr")));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        const int leitura = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(leitura, 0);
        const int escrita = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(escrita, 0);
        const QByteArray bloco(4096, 'x');
        while (::write(escrita, bloco.constData(), static_cast<size_t>(bloco.size())) > 0) {
        }
        ::close(escrita);

        QProcess p;
        p.setProcessEnvironment(demo.Environment());
        p.setWorkingDirectory(demo.Folder());
        p.setStandardErrorFile(dir.File(QStringLiteral("stderr")), QIODevice::Append);
        fiscal::test::StartWithDefaultSignals(p);
        p.start(demo.Folder() + QStringLiteral("/nfe_kontar"), {QStringLiteral("AUTO")});
        ASSERT_TRUE(p.waitForStarted(10000));
        const qint64 pid = p.processId();
        ASSERT_TRUE(Esperar([&] { return Espera(pid).contains("pipe_write"); }, [&] { p.waitForFinished(1); }))
            << "the run never wrote to standard error: " << Espera(pid).toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        if (repetido) {
            p.waitForFinished(1500);
            if (p.state() != QProcess::NotRunning)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        const bool terminou = p.state() == QProcess::NotRunning || p.waitForFinished(8000);
        if (!terminou) {
            p.kill();
            p.waitForFinished(5000);
        }
        ::close(leitura);
        ASSERT_TRUE(terminou) << "the run stayed blocked on its standard error";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
    }
}

// A signal at the very start, while the toolkit sets itself up (held there: its platform plugin's
// file never opens), still ends the run with its line.
TEST(E2eParada, ASignalAtTheStartIsNamed)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    TempDir dir;
    const QString marca = dir.File(QStringLiteral("parado"));
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_BLOCK_OPEN"), QStringLiteral("/libqoffscreen.so"));
    env.insert(QStringLiteral("KONTAR_BLOCKED_MARK"), marca);
    std::unique_ptr<QProcess> p = demo.Start(env);
    ASSERT_TRUE(Esperar([&] { return QFileInfo::exists(marca) || p->state() == QProcess::NotRunning; },
                        [&] { p->waitForFinished(1); }, 60000));
    ASSERT_TRUE(QFileInfo::exists(marca)) << "the platform plugin was not opened\n"
                                          << Texto(p->readAllStandardError());
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    const DemoResult r = Esperar(*p, 15000);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.crashed) << "ended by the signal's default action";
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("Execução interrompida pelo sinal SIGTERM.")) << Texto(r.err);
    EXPECT_TRUE(Ler(demo).inutilizacoes.isEmpty());
}

// SIGTERM just before the last voiding's result file is linked: the file is written whole, and
// the run ends there; no archive is written and the mail server is never contacted.
TEST(E2eParada, ASignalAsTheLastVoidingIsStoredStartsNothingMore)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_SIGTERM_AT_LINK"), QStringLiteral("000000014000000014-procInutNFe.xml"));
    const DemoResult r = demo.Run(60000, env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("interrompida pelo sinal SIGTERM")) << Texto(r.err);
    EXPECT_EQ(Ler(demo).inutilizacoes, (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_EQ(ArquivosDaInutilizacao(demo, 14).size(), 1) << Texto(r.err);
    EXPECT_FALSE(QFileInfo::exists(demo.Folder() + QStringLiteral("/temp/Emitidas.zip"))) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Events().isEmpty()) << demo.Capture().Events().join(u'\n').toStdString();
}
