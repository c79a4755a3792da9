// The real program, unattended, against peers that answer late: a mail server that takes its time
// over the message, a tax authority under load, a process paused while an answer is on its way.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::DemoRunOptions;
using namespace fiscal::test::e2e;

namespace {

// The voiding of 10 is stored with its protocol and mailed in Inutilizadas.zip.
void InutilizacaoDe10Guardada(DemoRun& demo, const QByteArray& err)
{
    QString arquivo;
    ASSERT_NO_FATAL_FAILURE(InutilizacaoDe10ComProtocolo(demo, err, arquivo));
    EXPECT_TRUE(Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")).contains(arquivo))
        << Texto(err);
}

}  // namespace

// A provider that scans the message answers its end after 70 s: the run waits for that reply and
// the month is mailed, status 0, no mail error.
TEST(E2eEspera, AMailServerAnsweringTheEndOfTheMessageAfterSeventySeconds)
{
    REQUER_PROGRAMA();
    DemoRunOptions opcoes;
    opcoes.smtpModes = {QStringLiteral("reply-delay=70000")};
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const DemoResult r = demo.Run(240000);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("Erro:")) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
    EXPECT_TRUE(EventoVisto(demo, QStringLiteral("DATA 250 sent"))) << Texto(r.err);
}

// SIGTERM 0.2 s after the message's last byte, the server storing it: a reply within the grace is
// awaited and the run says the archives were sent; a reply held longer leaves the run saying the
// mail may have been delivered. Neither says the mail was not sent; both end with status 1 naming
// the signal.
TEST(E2eEspera, AStopJustAfterTheMessageEnded)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int atrasoMs;
        bool respondido;
    };
    for (const Caso& c : {Caso{"reply after 1 s", 1000, true}, Caso{"reply held 60 s", 60000, false}}) {
        SCOPED_TRACE(c.nome);
        DemoRunOptions opcoes;
        opcoes.smtpModes = {QStringLiteral("reply-delay=%1").arg(c.atrasoMs)};
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        std::unique_ptr<QProcess> p = demo.Start();
        bool fimDaMensagem = false;
        for (int t = 0; t < 2400 && !fimDaMensagem && p->state() != QProcess::NotRunning; ++t) {
            fimDaMensagem = EventoVisto(demo, QStringLiteral("DATA 250"));
            if (!fimDaMensagem)
                p->waitForFinished(50);
        }
        ASSERT_TRUE(fimDaMensagem) << Texto(p->readAllStandardError());
        QThread::msleep(200);
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), SIGTERM), 0);
        const DemoResult r = Esperar(*p, 20000);
        ASSERT_TRUE(r.finished) << "the program did not stop";
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("interrompida pelo sinal SIGTERM")) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
        EXPECT_FALSE(r.err.contains("Unable to send Mail data")) << Texto(r.err);
        EXPECT_FALSE(r.err.contains("não foi enviado")) << Texto(r.err);
        const QByteArray esperado = c.respondido ? kEnviados.toUtf8() : QByteArray("pode ter sido entregue");
        EXPECT_TRUE(r.err.contains(esperado)) << Texto(r.err);
    }
}

// The authority under load answers the voiding after 6 s: the answer is awaited, stored and mailed.
TEST(E2eEspera, AVoidingAnsweredAfterSixSecondsIsStored)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    PrepararComInutilizacaoDe10Atrasada(demo, 6000);
    if (HasFatalFailure())
        return;
    const DemoResult r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    InutilizacaoDe10Guardada(demo, r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// The process paused for 20 s (SIGSTOP, SIGCONT) while the voiding's answer comes: the answer that
// arrived meanwhile is read, not discarded by a time-out, and stored.
TEST(E2eEspera, APauseOfTwentySecondsAroundAVoiding)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    PrepararComInutilizacaoDe10Atrasada(demo, 1000);
    if (HasFatalFailure())
        return;
    std::unique_ptr<QProcess> p = demo.Start();
    ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
    const pid_t pid = static_cast<pid_t>(p->processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    QThread::sleep(20);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const DemoResult r = Esperar(*p);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    InutilizacaoDe10Guardada(demo, r.err);
}
