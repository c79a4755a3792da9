// The real program, unattended, stopped by a signal while the tax authority's answer to a voiding is
// on its way.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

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

}  // namespace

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
            if (resultados.size() == 1)
                EXPECT_EQ(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + resultados[0]), guardada);
        }
    }
}
