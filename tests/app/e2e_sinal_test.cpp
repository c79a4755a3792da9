// The real program, unattended, stopped by a signal while the tax authority's answer to a voiding is
// on its way.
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
#include <functional>

using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// The authority's answer to a number it voided before: 563 without a protocol.
void RespostaJaInutilizada(QJsonObject& answer)
{
    QString body = answer.value(QStringLiteral("body")).toString();
    body.replace(QRegularExpression(QStringLiteral("<cStat>102</cStat><xMotivo>[^<]*</xMotivo>")),
                 QStringLiteral("<cStat>563</cStat><xMotivo>Rejeição: Numeração já inutilizada</xMotivo>"));
    body.remove(QRegularExpression(QStringLiteral("<nProt>[^<]*</nProt>")));
    answer.insert(QStringLiteral("body"), body);
}

// A program stopped as a supervisor stops it: `sinal` now (0: it was signalled already), SIGTERM
// again `repetirAposMs` later when not negative, SIGKILL `matarAposMs` later unless it ended by
// itself. What it wrote on standard error up to `lerAposMs` after the signal is kept
// apart in `cedo`: what it said before any wait could end.
struct Parada {
    bool terminou = false;  // by itself, before the SIGKILL
    int status = -1;
    qint64 duracaoMs = 0;  // from the signal to its end
    QByteArray cedo;
    QByteArray err;
};

Parada Parar(QProcess& p, int sinal, int matarAposMs, int lerAposMs = 800, int repetirAposMs = -1)
{
    Parada r;
    QElapsedTimer relogio;
    relogio.start();
    if (sinal != 0)
        ::kill(static_cast<pid_t>(p.processId()), sinal);
    bool lido = false;
    bool repetido = repetirAposMs < 0;
    while (p.state() != QProcess::NotRunning && relogio.elapsed() < matarAposMs) {
        if (!lido && relogio.elapsed() >= lerAposMs) {
            lido = true;
            r.cedo = r.err += p.readAllStandardError();
        }
        if (!repetido && relogio.elapsed() >= repetirAposMs) {
            repetido = true;
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        }
        p.waitForFinished(20);
        r.err += p.readAllStandardError();
    }
    r.terminou = p.state() == QProcess::NotRunning;
    r.duracaoMs = relogio.elapsed();
    if (!r.terminou) {
        p.kill();  // by its pid
        p.waitForFinished(5000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.status = p.exitCode();
    }
    r.err += p.readAllStandardError();
    if (!lido)
        r.cedo = r.err;
    return r;
}

// The demo's voiding of 10 answered with this protocol and receipt time.
void ProtocoloFixo(QJsonObject& answer)
{
    QString body = answer.value(QStringLiteral("body")).toString();
    body.replace(QRegularExpression(QStringLiteral("<nProt>[^<]*</nProt>")), QStringLiteral("<nProt>135269999912345</nProt>"));
    body.replace(QRegularExpression(QStringLiteral("<dhRecbto>[^<]*</dhRecbto>")),
                 QStringLiteral("<dhRecbto>2026-12-01T12:20:30-03:00</dhRecbto>"));
    answer.insert(QStringLiteral("body"), body);
}

// The demo month prepared, 10 and 14 pending, the voiding of 10 answered as `resposta` makes it.
void PrepararODez(DemoRun& demo, const std::function<void(QJsonObject&)>& resposta)
{
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QJsonObject regra = RegraDaInutilizacao(demo);
    ASSERT_FALSE(regra.isEmpty()) << "the demo's voiding rule changed";
    Antepor(demo, {RegraDoNumero(regra, 10, resposta)});
}

// The run's environment with the flush of 10's voiding result taking `lentidaoMs`: `marca` is
// written as it begins, and the program signals itself with SIGTERM then when `sinalNoFlush`.
QProcessEnvironment FlushLentoDoDez(DemoRun& demo, int lentidaoMs, const QString& marca, bool sinalNoFlush)
{
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_SLOW_SYNC"), QString::number(lentidaoMs));
    env.insert(QStringLiteral("KONTAR_SLOW_SYNC_OF"), QStringLiteral("<ProcInutNFe|<nNFIni>10</nNFIni>"));
    env.insert(QStringLiteral("KONTAR_SLOW_SYNC_MARK"), marca);
    if (sinalNoFlush)
        env.insert(QStringLiteral("KONTAR_SIGTERM_AT_SYNC"), QStringLiteral("1"));
    return env;
}

// Waits (two minutes at most) until the flush of 10's result has begun.
void EsperarOFlush(QProcess& p, const QString& marca)
{
    for (int t = 0; t < 2400 && p.state() != QProcess::NotRunning && !QFileInfo::exists(marca); ++t)
        p.waitForFinished(50);
    ASSERT_TRUE(QFileInfo::exists(marca)) << "no result of 10 was flushed\n" << Texto(p.readAllStandardError());
}

}  // namespace

// A container's stop: SIGTERM 0.3 s after the voiding of 10 was asked, its answer 3.5 s (or 5 s)
// away, SIGKILL only 10 s later. The line said at once, before the answer came, names the signal
// and the voiding awaited; the answer is stored with its protocol and the run ends by itself with
// status 1, asking nothing more; the rerun does not ask for 10 again.
TEST(E2eSinal, AnAnswerOnItsWayIsAwaitedAsLongAsAContainerStopAllows)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int sinal;
        int atrasoMs;
    };
    for (const Caso& c : {Caso{"SIGTERM, answer in 3.5 s", SIGTERM, 3500}, Caso{"SIGINT, answer in 5 s", SIGINT, 5000}}) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_NO_FATAL_FAILURE(PrepararComInutilizacaoDe10Atrasada(demo, c.atrasoMs));
        std::unique_ptr<QProcess> p = demo.Start();
        ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
        QThread::msleep(300);
        const Parada r = Parar(*p, c.sinal, 10000);
        ASSERT_TRUE(r.terminou) << "killed 10 s after the stop\n" << Texto(r.err);
        EXPECT_EQ(r.status, 1) << Texto(r.err);
        EXPECT_TRUE(r.cedo.contains("Execução interrompida pelo sinal")) << Texto(r.cedo);
        EXPECT_TRUE(r.cedo.contains("inutilização do número 10")) << Texto(r.cedo);
        QString arquivo;
        ASSERT_NO_FATAL_FAILURE(InutilizacaoDe10ComProtocolo(demo, r.err, arquivo));
        EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{10}) << Texto(r.err);
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());

        demo.Double().ClearRequests();
        Antepor(demo, {RegraDoNumero(RegraDaInutilizacao(demo), 10, RespostaJaInutilizada)});
        const fiscal::test::DemoResult rerun = demo.Run(120000);
        ASSERT_TRUE(rerun.finished) << Texto(rerun.err);
        EXPECT_EQ(rerun.exitCode, 0) << Texto(rerun.err);
        EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{14}) << Texto(rerun.err);
    }
}

// Killed 2 s after the stop (`timeout -k 2`), while an answer is on its way: the voiding of 10
// (held 10 s), the mail's final reply (held a minute). What was in flight was said when the stop
// was taken: the voiding sent and awaited; the mail that may have been delivered.
TEST(E2eSinal, WhatIsInFlightIsSaidBeforeAnyWait)
{
    REQUER_PROGRAMA();
    for (const bool email : {false, true}) {
        SCOPED_TRACE(email ? "the mail's final reply awaited" : "the voiding of 10 awaited");
        fiscal::test::DemoRunOptions opcoes;
        if (email)
            opcoes.smtpModes = {QStringLiteral("reply-delay=60000")};
        DemoRun demo(opcoes);
        if (email) {
            ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        } else {
            ASSERT_NO_FATAL_FAILURE(PrepararComInutilizacaoDe10Atrasada(demo, 10000));
        }
        std::unique_ptr<QProcess> p = demo.Start();
        if (email) {
            for (int t = 0; t < 2400 && p->state() != QProcess::NotRunning && !EventoVisto(demo, QStringLiteral("DATA 250")); ++t)
                p->waitForFinished(50);
            ASSERT_TRUE(EventoVisto(demo, QStringLiteral("DATA 250"))) << Texto(p->readAllStandardError());
            QThread::msleep(200);
        } else {
            ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
            QThread::msleep(300);
        }
        const Parada r = Parar(*p, SIGTERM, 2000);
        ASSERT_FALSE(r.terminou) << "the run did not wait: " << Texto(r.err);
        EXPECT_TRUE(r.err.contains("Execução interrompida pelo sinal SIGTERM")) << Texto(r.err);
        if (email) {
            EXPECT_TRUE(r.err.contains("pode ter sido entregue")) << Texto(r.err);
            EXPECT_FALSE(r.err.contains("não foi enviado")) << Texto(r.err);
        } else {
            EXPECT_TRUE(r.err.contains("inutilização do número 10")) << Texto(r.err);
            EXPECT_TRUE(r.err.contains("enviad")) << Texto(r.err);
        }
    }
}

// A signal repeated 1.5 s after the first, the voiding's answer 3.5 s away: the repeat ends the run
// at once, as the first stop's line said it would, naming the answer of 10 that is lost.
TEST(E2eSinal, TheFirstStopSaysARepeatEndsAtOnceAndLosesTheAnswer)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_NO_FATAL_FAILURE(PrepararComInutilizacaoDe10Atrasada(demo, 3500));
    std::unique_ptr<QProcess> p = demo.Start();
    ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
    QThread::msleep(300);
    const Parada r = Parar(*p, SIGTERM, 10000, 800, 1500);
    ASSERT_TRUE(r.terminou) << Texto(r.err);
    EXPECT_LT(r.duracaoMs, 2800) << "the repeat did not end the run at once";
    EXPECT_EQ(r.status, 1) << Texto(r.err);
    EXPECT_TRUE(r.cedo.contains("segundo sinal encerra a execução de imediato")) << Texto(r.cedo);
    EXPECT_TRUE(r.cedo.contains("a resposta da inutilização do número 10 se perde")) << Texto(r.cedo);
    EXPECT_TRUE(ArquivosDaInutilizacao(demo, 10).isEmpty());
}

// SIGTERM as the voiding's result file of 10 is flushed to a slow disk. A flush of 2.5 s is waited
// for: the result is stored, and the rerun does not ask for 10. One that takes longer than the
// storing's bound, or a signal repeated meanwhile, ends the run without it: the number, its
// protocol and its receipt date are printed on standard error instead.
TEST(E2eSinal, AResultInHandIsStoredOrPrinted)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int lentidaoMs;
        int repetirAposMs;
        bool guardado;
    };
    for (const Caso& c : {Caso{"a flush of 2.5 s", 2500, -1, true}, Caso{"a flush of 30 s", 30000, -1, false},
                          Caso{"a flush of 30 s, SIGTERM again 1.5 s later", 30000, 1500, false}}) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_NO_FATAL_FAILURE(PrepararODez(demo, ProtocoloFixo));
        fiscal::test::TempDir dir;
        const QString marca = dir.File(QStringLiteral("parado"));
        std::unique_ptr<QProcess> p = demo.Start(FlushLentoDoDez(demo, c.lentidaoMs, marca, true));
        ASSERT_NO_FATAL_FAILURE(EsperarOFlush(*p, marca));
        // The signal came from inside, as the flush began.
        const Parada r = Parar(*p, 0, 10000, 800, c.repetirAposMs);
        ASSERT_TRUE(r.terminou) << "killed 10 s after the stop\n" << Texto(r.err);
        EXPECT_EQ(r.status, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("Execução interrompida pelo sinal SIGTERM")) << Texto(r.err);
        EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{10}) << Texto(r.err);
        if (c.guardado) {
            QString arquivo;
            ASSERT_NO_FATAL_FAILURE(InutilizacaoDe10ComProtocolo(demo, r.err, arquivo));
            demo.Double().ClearRequests();
            const fiscal::test::DemoResult rerun = demo.Run(120000);
            EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{14}) << Texto(rerun.err);
        } else {
            EXPECT_TRUE(ArquivosDaInutilizacao(demo, 10).isEmpty());
            EXPECT_TRUE(r.err.contains("número 10")) << Texto(r.err);
            EXPECT_TRUE(r.err.contains("135269999912345")) << Texto(r.err);
            EXPECT_TRUE(r.err.contains("01/12/2026")) << Texto(r.err);
        }
    }
}

// A signal that would end the process, while the answer to a voiding already sent is on its way: an answer that comes within
// the grace is read and stored (the result file with its protocol), no other request or step
// follows, and the run ends with status 1 naming the signal; the rerun takes the stored result and
// does not ask for the number again. An answer later than the grace is abandoned: the run still
// ends within a few seconds, and the rerun has to ask again.
TEST(E2eSinal, AVoidingAnsweredWithinTheGraceIsKept)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int sinal;
        const char* nomeDoSinal;
        int atrasoMs;
        bool guardada;
    };
    for (const Caso& c : {Caso{"SIGTERM, answer in 1.5 s", SIGTERM, "SIGTERM", 1500, true},
                          Caso{"SIGINT, answer in 10 s", SIGINT, "SIGINT", 10000, false},
                          Caso{"SIGHUP (the terminal closed), answer in 1.5 s", SIGHUP, "SIGHUP", 1500, true},
                          Caso{"SIGQUIT (Ctrl+\\), answer in 1.5 s", SIGQUIT, "SIGQUIT", 1500, true},
                          Caso{"SIGUSR1, answer in 1.5 s", SIGUSR1, "SIGUSR1", 1500, true},
                          Caso{"SIGXCPU (a CPU limit), answer in 1.5 s", SIGXCPU, "SIGXCPU", 1500, true}}) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        const QJsonObject regra = RegraDaInutilizacao(demo);
        ASSERT_FALSE(regra.isEmpty()) << "the demo's voiding rule changed";
        Antepor(demo, {RegraDoNumero(regra, 10, [&](QJsonObject& a) {
                    a.insert(QStringLiteral("delay_ms"), c.atrasoMs);
                })});

        std::unique_ptr<QProcess> p = demo.Start();
        ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), c.sinal), 0);
        const bool terminou = p->waitForFinished(10000);
        if (!terminou) {
            p->kill();
            p->waitForFinished(5000);
        }
        ASSERT_TRUE(terminou) << "the program did not stop";
        const QByteArray err = p->readAllStandardError();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1) << Texto(err);
        EXPECT_TRUE(err.contains(QByteArray("interrompida pelo sinal ") + c.nomeDoSinal)) << Texto(err);
        // Nothing new after the signal: no other voiding, no archive, no e-mail.
        EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{10}) << Texto(err);
        EXPECT_FALSE(QFileInfo::exists(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")));
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());

        const QStringList resultados = ArquivosDaInutilizacao(demo, 10);
        QByteArray guardada;
        if (c.guardada) {
            EXPECT_EQ(resultados.size(), 1) << Texto(err);
        }
        if (c.guardada && resultados.size() == 1) {
            guardada = fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + resultados[0]);
            const QString texto = QString::fromUtf8(guardada);
            EXPECT_EQ(Tag(texto, QStringLiteral("cStat")), QStringLiteral("102")) << guardada.toStdString();
            EXPECT_FALSE(Tag(texto, QStringLiteral("nProt")).isEmpty()) << guardada.toStdString();
        } else if (!c.guardada) {
            EXPECT_TRUE(resultados.isEmpty()) << resultados.join(u' ').toStdString();
        }

        // The rerun, the authority now answering that 10 was voided before.
        demo.Double().ClearRequests();
        Antepor(demo, {RegraDoNumero(regra, 10, RespostaJaInutilizada)});
        const fiscal::test::DemoResult r = demo.Run(120000);
        ASSERT_TRUE(r.finished) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_EQ(Ler(demo).inutilizacoes, c.guardada ? QList<int>{14} : (QList<int>{10, 14})) << Texto(r.err);
        if (c.guardada) {
            EXPECT_EQ(ArquivosDaInutilizacao(demo, 10), resultados);
            if (resultados.size() == 1) {
                EXPECT_EQ(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + resultados[0]), guardada);
            }
        }
    }
}

// SIGTERM once the mail server took the month's message, while its reply to QUIT is held: every
// step ended before the stop, so the run says so and ends with the month's own status (0: done and
// mailed), never as interrupted, which would invite a run that mails the month twice.
TEST(E2eSinal, AStopAfterTheMailWasTakenSaysEveryStepEnded)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.smtpModes = {QStringLiteral("quit-delay=60000")};
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    std::unique_ptr<QProcess> p = demo.Start();
    for (int t = 0; t < 2400 && p->state() != QProcess::NotRunning && !EventoVisto(demo, QStringLiteral("QUIT")); ++t)
        p->waitForFinished(50);
    ASSERT_TRUE(EventoVisto(demo, QStringLiteral("QUIT"))) << Texto(p->readAllStandardError());
    const Parada r = Parar(*p, SIGTERM, 10000);
    ASSERT_TRUE(r.terminou) << Texto(r.err);
    EXPECT_EQ(r.status, 0) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("todas as etapas já tinham terminado")) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("Execução interrompida")) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// A supervisor that kills 2 s after its SIGTERM (`timeout -k 2`), the voiding of 10 answered and
// its result flushed to a slow disk meanwhile: the answer arriving 1.85 s after the signal and
// flushed in 0.3 s, or the signal taken as the flush (30 s) begins. Whether the file was written
// or not, standard error holds the number, its series, model, CNPJ, protocol and receipt date.
TEST(E2eSinal, AResultInHandIsOnStandardErrorBeforeAKillTwoSecondsAfterTheStop)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int atrasoMs;    // of the answer, from the request
        int sinalAposMs;  // the SIGTERM, from the request; -1: as the flush begins
        int lentidaoMs;
    };
    for (const Caso& c : {Caso{"the answer 1.85 s after the SIGTERM, a flush of 0.3 s", 2500, 650, 300},
                          Caso{"the SIGTERM as a flush of 30 s begins", 0, -1, 30000}}) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_NO_FATAL_FAILURE(PrepararODez(demo, [&](QJsonObject& a) {
            ProtocoloFixo(a);
            if (c.atrasoMs > 0)
                a.insert(QStringLiteral("delay_ms"), c.atrasoMs);
        }));
        fiscal::test::TempDir dir;
        const QString marca = dir.File(QStringLiteral("parado"));
        std::unique_ptr<QProcess> p = demo.Start(FlushLentoDoDez(demo, c.lentidaoMs, marca, c.sinalAposMs < 0));
        Parada r;
        if (c.sinalAposMs < 0) {
            ASSERT_NO_FATAL_FAILURE(EsperarOFlush(*p, marca));
            r = Parar(*p, 0, 2000);
        } else {
            ASSERT_TRUE(EsperarInutilizada(demo, *p, 10)) << Texto(p->readAllStandardError());
            QThread::msleep(static_cast<unsigned long>(c.sinalAposMs));
            r = Parar(*p, SIGTERM, 2000);
        }
        EXPECT_TRUE(r.err.contains("Execução interrompida pelo sinal SIGTERM")) << Texto(r.err);
        for (const QByteArray& parte : {QByteArray("número 10"), QByteArray("série 1"), QByteArray("modelo 65"),
                                        demo.Cnpj().toUtf8(), QByteArray("135269999912345"), QByteArray("01/12/2026")})
            EXPECT_TRUE(r.err.contains(parte)) << parte.toStdString() << "\n" << Texto(r.err);
        EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{10}) << Texto(r.err);
    }
}

// The voiding folder refuses the results (a file stands in its place), so the result of 10 is
// copied into temp; SIGTERM as that copy's flush begins. A flush of 2.5 s is waited for: the copy
// is kept, and the run says, as it ends, every number it left without protocol and where its
// answer went. One of 30 s ends the run without it, the protocol printed instead.
TEST(E2eSinal, TheCopyOfAResultInTempIsWaitedForOrPrinted)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int lentidaoMs;
        bool guardado;
    };
    for (const Caso& c : {Caso{"a flush of 2.5 s", 2500, true}, Caso{"a flush of 30 s", 30000, false}}) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_NO_FATAL_FAILURE(PrepararODez(demo, ProtocoloFixo));
        ASSERT_TRUE(QDir(demo.InutilizadasDir()).removeRecursively());
        fiscal::test::MonthGenerator::WriteFile(demo.InutilizadasDir(), "no lugar da pasta");
        fiscal::test::TempDir dir;
        const QString marca = dir.File(QStringLiteral("parado"));
        std::unique_ptr<QProcess> p = demo.Start(FlushLentoDoDez(demo, c.lentidaoMs, marca, true));
        ASSERT_NO_FATAL_FAILURE(EsperarOFlush(*p, marca));
        const Parada r = Parar(*p, 0, 10000);
        ASSERT_TRUE(r.terminou) << "killed 10 s after the stop\n" << Texto(r.err);
        EXPECT_EQ(r.status, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("Execução interrompida pelo sinal SIGTERM")) << Texto(r.err);
        EXPECT_FALSE(Ler(demo).inutilizacoes.contains(14)) << Texto(r.err);
        QStringList copias;
        const QString temp = demo.Folder() + QStringLiteral("/temp");
        for (const QString& nome : QDir(temp).entryList({QStringLiteral("*-procInutNFe*.xml")}, QDir::Files))
            if (Tag(QString::fromUtf8(fiscal::test::ReadBytes(temp + QLatin1Char('/') + nome)), QStringLiteral("nNFIni")) ==
                QLatin1String("10"))
                copias << nome;
        if (c.guardado) {
            ASSERT_EQ(copias.size(), 1) << Texto(r.err);
            EXPECT_TRUE(fiscal::test::ReadBytes(temp + QLatin1Char('/') + copias[0]).contains("<nProt>135269999912345</nProt>"));
            EXPECT_TRUE(r.err.contains("Número 10: ")) << Texto(r.err);
            EXPECT_TRUE(r.err.contains(copias[0].toUtf8())) << Texto(r.err);
            EXPECT_TRUE(r.err.contains("Número 5: ")) << "every number left without protocol\n" << Texto(r.err);
        } else {
            EXPECT_TRUE(copias.isEmpty()) << copias.join(u' ').toStdString();
            EXPECT_TRUE(r.err.contains("número 10")) << Texto(r.err);
            EXPECT_TRUE(r.err.contains("135269999912345")) << Texto(r.err);
            EXPECT_TRUE(r.err.contains("01/12/2026")) << Texto(r.err);
        }
    }
}

// SIGTERM as the process ends (every step done, the month mailed, "Arquivos enviados com
// successo" said): the run's own status stands, never the signal's default action.
TEST(E2eSinal, AStopAsAFinishedRunEndsKeepsItsStatus)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_SIGTERM_AT_EXIT"), QStringLiteral("1"));
    const fiscal::test::DemoResult r = demo.Run(120000, env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_FALSE(r.crashed) << "ended by the signal's default action\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(kEnviados)) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("Execução interrompida")) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// SIGTERM 0.3 s after the consultation of 7 was asked, its answer 1.5 s away, the invoice's file
// flushed slowly, SIGKILL 2 s after the signal: the stop's line names the invoice consulted, and
// the protocol that came after the stop is on standard error before it is stored.
TEST(E2eSinal, AConsultationAnsweredAfterTheStopIsPrintedBeforeItIsStored)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QByteArray xml = fiscal::test::ReadBytes(ArquivoDaNota(demo, 7));
    const QString chave = Chave(xml);
    ASSERT_EQ(chave.size(), 44);
    const QString protocolo = QStringLiteral("1") + chave.left(2) + QStringLiteral("987654321012");
    QString protNFe = ProtocoloDaChave(chave, 2, DigestDe(xml));
    protNFe.replace(QStringLiteral("1%1{{seq:12}}").arg(chave.left(2)), protocolo);
    QJsonObject resposta = RespostaComo(ResultadoConsulta(chave, 100, protNFe, QString(), 2,
                                                          QStringLiteral("Autorizado o uso da NF-e")));
    resposta.insert(QStringLiteral("delay_ms"), 1500);
    Antepor(demo, {QJsonObject{{QStringLiteral("match"),
                                QStringLiteral("<consSitNFe\\b.*?<tpAmb>2</tpAmb>.*?<chNFe>%1</chNFe>").arg(chave)},
                               {QStringLiteral("answer"), resposta}}});

    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_SLOW_SYNC"), QStringLiteral("3000"));
    env.insert(QStringLiteral("KONTAR_SLOW_SYNC_OF"), QStringLiteral("<protNFe|") + protocolo);
    std::unique_ptr<QProcess> p = demo.Start(env);
    for (int t = 0; t < 2400 && p->state() != QProcess::NotRunning && !Ler(demo).consultas.contains(chave); ++t)
        p->waitForFinished(50);
    ASSERT_TRUE(Ler(demo).consultas.contains(chave)) << Texto(p->readAllStandardError());
    QThread::msleep(300);
    const Parada r = Parar(*p, SIGTERM, 2000);
    EXPECT_TRUE(r.cedo.contains("Execução interrompida pelo sinal SIGTERM")) << Texto(r.cedo);
    EXPECT_TRUE(r.cedo.contains(QStringLiteral("consulta da nota 7 (chave %1)").arg(chave).toUtf8())) << Texto(r.cedo);
    EXPECT_TRUE(r.err.contains(protocolo.toUtf8())) << "the protocol of 7 was lost\n" << Texto(r.err);
}
