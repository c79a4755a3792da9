// The real program, unattended, started the ways services start programs: a display named that is
// gone, closed or broken standard streams, a hang-up ignored by nohup, two runs at once, a
// point-of-sale database its engine cannot open.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// The program of the demo folder with AUTO, started from the folder; `filho` runs in the child
// before the program (the standard streams are set up by then).
std::unique_ptr<QProcess> Iniciar(DemoRun& demo, const QProcessEnvironment& env, const std::function<void()>& filho,
                                  const QStringList& args = {QStringLiteral("AUTO")})
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(demo.Folder());
    fiscal::test::StartWithDefaultSignals(*p, filho);
    p->start(demo.Folder() + QStringLiteral("/nfe_kontar"), args);
    p->waitForStarted(10000);
    return p;
}

// The month was done: status 0, 10 and 14 voided, the archives mailed once.
void MesFeito(DemoRun& demo, const DemoResult& r)
{
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_FALSE(r.crashed) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
}

// An X display number nothing serves on this machine.
QString TelaAusente()
{
    for (int n = 87; n < 200; ++n)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            return QStringLiteral(":%1").arg(n);
    return {};
}


}  // namespace

// A display named that nothing serves (a closed session's variables kept by a timer, a crontab
// line copied from a terminal): AUTO runs the month offscreen; the window says it has no display
// it can reach and ends with status 1, asking nothing.
TEST(E2eServico, ADisplayNamedButGone)
{
    REQUER_PROGRAMA();
    const QString tela = TelaAusente();
    ASSERT_FALSE(tela.isEmpty());
    struct Caso {
        const char* variavel;
        QString valor;
        bool automatico;
    };
    for (const Caso& c : {Caso{"DISPLAY", tela, true}, Caso{"WAYLAND_DISPLAY", QStringLiteral("kontar-ausente-0"), true},
                          Caso{"QT_QPA_PLATFORM", QStringLiteral("xcb"), true}, Caso{"DISPLAY", tela, false},
                          Caso{"QT_QPA_PLATFORM", QStringLiteral("xcb"), false}}) {
        SCOPED_TRACE(std::string(c.variavel) + "=" + c.valor.toStdString() + (c.automatico ? " AUTO" : " window"));
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        fiscal::test::TempDir home;
        QProcessEnvironment env = AmbienteDeAgendador(demo, home.Path());
        env.insert(QString::fromLatin1(c.variavel), c.valor);
        const DemoResult r =
            RodarPrograma(demo.Folder() + QStringLiteral("/nfe_kontar"),
                          c.automatico ? QStringList{QStringLiteral("AUTO")} : QStringList{}, env, home.Path(), 60000);
        if (c.automatico) {
            MesFeito(demo, r);
            EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
            continue;
        }
        ASSERT_TRUE(r.finished) << "the window waited; stderr:\n" << Texto(r.err);
        EXPECT_FALSE(r.crashed) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("Erro: nenhuma tela")) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("nfe_kontar AUTO")) << Texto(r.err);
        EXPECT_TRUE(demo.Double().Requests().isEmpty());
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());
    }
}

// Standard streams as daemon wrappers and dead log readers leave them: the three descriptors
// closed (the program's own files and pipes must not take their places), or standard error a pipe
// whose reader is gone while the run warns before its mail (a message that cannot be written is
// lost, the run goes on). Either way the month is done and mailed.
TEST(E2eServico, ClosedOrBrokenStandardStreams)
{
    REQUER_PROGRAMA();
    for (const bool fechados : {true, false}) {
        SCOPED_TRACE(fechados ? "0, 1 and 2 closed" : "standard error a pipe nobody reads");
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        int tubo[2] = {-1, -1};
        std::function<void()> filho;
        if (fechados) {
            filho = [] {
                ::close(0);
                ::close(1);
                ::close(2);
            };
        } else {
            // 10 answered "already voided": a warning line before the mail.
            Antepor(demo, {JaInutilizada(10)});
            ASSERT_EQ(::pipe2(tubo, O_CLOEXEC), 0);
            ::close(tubo[0]);
            const int escrita = tubo[1];
            filho = [escrita] {
                ::signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline
                ::dup2(escrita, 2);
            };
        }
        std::unique_ptr<QProcess> p = Iniciar(demo, demo.Environment(), filho);
        if (tubo[1] >= 0)
            ::close(tubo[1]);
        const DemoResult r = Esperar(*p);
        MesFeito(demo, r);
    }
}

// Under nohup a hang-up is ignored from the start, and stays so: the run goes on to its end.
// (A hang-up otherwise stops the run as SIGTERM does: E2eSinal.)
TEST(E2eServico, AHangUpIgnoredByNohupDoesNotStopTheRun)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.delayMs = 500;
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    std::unique_ptr<QProcess> p = Iniciar(demo, demo.Environment(), [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
    ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), SIGHUP), 0);
    const DemoResult r = Esperar(*p);
    MesFeito(demo, r);
    EXPECT_FALSE(r.err.contains("interrompida")) << Texto(r.err);
}

// A schedule and a run by hand overlapping on one program folder, the authority slow to answer:
// the second says it waits for the folder and runs once the first has ended; the first asks each
// gap once, the second finds them voided and asks none again; each mails once.
TEST(E2eServico, OneRunAtATimeOnAProgramFolder)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.delayMs = 700;
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    std::unique_ptr<QProcess> primeira = demo.Start();
    // The second starts once the first holds the folder: its first request has reached the double.
    for (int t = 0; t < 2400 && demo.Double().Requests().isEmpty() && primeira->state() != QProcess::NotRunning; ++t)
        primeira->waitForFinished(50);
    ASSERT_FALSE(demo.Double().Requests().isEmpty()) << "the first run asked nothing";
    std::unique_ptr<QProcess> segunda = demo.Start();
    const DemoResult r2 = Esperar(*segunda);
    const DemoResult r1 = Esperar(*primeira);
    ASSERT_TRUE(r1.finished && r2.finished) << Texto(r1.err) << Texto(r2.err);

    EXPECT_EQ(r1.exitCode, 0) << Texto(r1.err);
    EXPECT_EQ(r2.exitCode, 0) << Texto(r2.err);
    EXPECT_TRUE(r2.err.contains("Aviso: a pasta " + demo.Folder().toUtf8() + "/ está em uso")) << Texto(r2.err);
    const Pedidos pedidos = Ler(demo);
    EXPECT_EQ(Ordenadas(pedidos.inutilizacoes), (QList<int>{10, 14})) << Texto(r1.err) << Texto(r2.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 2);
}

// The embedded engine's lock folder the user may not write in (left by a run as root): the run
// says so as an error naming the database and the cause, before the steps go on; the steps still
// run and the mail, with no account, fails after.
TEST(E2eServico, ADatabaseItsEngineCannotOpenIsNamed)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    QString banco;
    for (const QByteArray& linha : fiscal::test::ReadBytes(demo.Folder() + QStringLiteral("/sistema.ini")).split('\n'))
        if (linha.trimmed().startsWith("Dir="))
            banco = QString::fromUtf8(linha.trimmed().mid(4));
    ASSERT_FALSE(banco.isEmpty()) << "the demo has no database";

    fiscal::test::TempDir trava;
    const QString pasta = trava.File(QStringLiteral("firebird"));
    ASSERT_TRUE(QDir().mkpath(pasta));
    QProcessEnvironment env = demo.Environment();
    env.insert(QStringLiteral("FIREBIRD_LOCK"), pasta);
    DemoResult r;
    QByteArray motivo;
    if (!RodarComPastaSemEscrita(demo, pasta, env, r, motivo))
        GTEST_SKIP() << "the lock folder cannot be made unwritable here: " << Texto(motivo);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    const QList<QByteArray> linhas = r.err.split('\n');
    qsizetype primeiroErro = -1;
    for (qsizetype i = 0; i < linhas.size() && primeiroErro < 0; ++i)
        if (linhas[i].startsWith("Erro:"))
            primeiroErro = i;
    ASSERT_GE(primeiroErro, 0) << Texto(r.err);
    const QString linha = QString::fromUtf8(linhas[primeiroErro]);
    EXPECT_TRUE(linha.contains(QLatin1String("banco de dados do ponto de venda ") + banco + QLatin1String(": ")))
        << Texto(r.err);
    EXPECT_GT(linha.size(), linha.indexOf(banco) + banco.size() + 4) << "no cause: " << Texto(r.err);
    // The steps went on; the mail's own error comes after.
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    bool erroDoEnvio = false;
    for (qsizetype i = primeiroErro + 1; i < linhas.size(); ++i)
        erroDoEnvio = erroDoEnvio || linhas[i].startsWith("Erro:");
    EXPECT_TRUE(erroDoEnvio) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Messages().isEmpty());
}
