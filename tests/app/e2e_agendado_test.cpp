// The real program as a scheduler starts it: no display, no toolkit platform, a bare environment.
#include "app/passos_etapas.h"
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

const QStringList kTresArquivos = {QStringLiteral("Emitidas.zip"), QStringLiteral("Eventos.zip"),
                                   QStringLiteral("Inutilizadas.zip")};

// The lines of standard error that name a number ("Número N: ...").
QStringList LinhasDoNumero(const QByteArray& err, int numero)
{
    QStringList out;
    for (const QString& linha : QString::fromUtf8(err).split(QLatin1Char('\n')))
        if (linha.startsWith(QStringLiteral("Número %1:").arg(numero)))
            out << linha;
    return out;
}

}  // namespace

// Started as cron starts it (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM; only HOME, PATH and
// XDG_DATA_HOME), AUTO runs the month to its end on its own: the gaps voided, the archives mailed,
// status 0. Run again the same way ("auto" in lower case), it voids nothing twice and mails again.
TEST(E2eAgendado, AutoWithoutADisplayRunsTheMonth)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    fiscal::test::TempDir home;
    const QProcessEnvironment env = AmbienteDeAgendador(demo, home.Path());
    const QString programa = demo.Folder() + QStringLiteral("/nfe_kontar");

    struct Caso {
        const char* argumento;
        QList<int> inutilizar;
    };
    for (const Caso& c : {Caso{"AUTO", {10, 14}}, Caso{"auto", {}}}) {
        SCOPED_TRACE(c.argumento);
        demo.Double().ClearRequests();
        const int mensagensAntes = demo.Capture().Messages().size();
        const DemoResult r = RodarPrograma(programa, {QString::fromLatin1(c.argumento)}, env, home.Path());
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_FALSE(r.crashed) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        QList<int> pedidas = Ler(demo).inutilizacoes;
        std::sort(pedidas.begin(), pedidas.end());
        EXPECT_EQ(pedidas, c.inutilizar) << Texto(r.err);
        const auto mails = demo.Capture().Messages();
        ASSERT_EQ(mails.size(), mensagensAntes + 1) << Texto(r.err);
        EXPECT_EQ(Anexos(mails.last()), kTresArquivos);
    }
}

// The window needs a display: without one the program says so and ends with status 1 at once,
// before it asks anything; an argument other than AUTO first is not understood, display or not.
TEST(E2eAgendado, TheWindowWithoutADisplayEndsWithAClearError)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    fiscal::test::TempDir home;
    const QProcessEnvironment env = AmbienteDeAgendador(demo, home.Path());
    const QString programa = demo.Folder() + QStringLiteral("/nfe_kontar");

    struct Caso {
        QStringList args;
        const char* diz;
    };
    for (const Caso& c : {Caso{{}, "nenhuma tela"}, Caso{{QStringLiteral("-AUTO")}, "argumento não entendido"},
                          Caso{{QStringLiteral("agora"), QStringLiteral("AUTO")}, "argumento não entendido"}}) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const DemoResult r = RodarPrograma(programa, c.args, env, home.Path(), 30000);
        ASSERT_TRUE(r.finished) << "the window waited; stderr:\n" << Texto(r.err);
        EXPECT_FALSE(r.crashed) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.diz))) << Texto(r.err);
        EXPECT_TRUE(err.contains(QLatin1String("nfe_kontar AUTO"))) << Texto(r.err);
        EXPECT_FALSE(err.contains(QLatin1String("could not connect"))) << Texto(r.err);
    }
    EXPECT_TRUE(demo.Double().Requests().isEmpty());
    EXPECT_TRUE(demo.Capture().Messages().isEmpty());
}

// A number the authority voided before (a run stopped after the request, before its answer was
// stored) is answered "already voided" with no protocol: it stays voided and the run ends with
// status 0, but the archive holds no protocol for it, so the run names it with a warning saying
// where the protocol is. A later run, taking the stored answer, names it again; 14, voided with
// its protocol, is never named.
TEST(E2eAgendado, AVoidedNumberWithoutItsProtocolIsNamed)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    Antepor(demo, {JaInutilizada(10)});

    for (const QList<int>& inutilizar : {QList<int>{10, 14}, QList<int>{}}) {
        SCOPED_TRACE(inutilizar.isEmpty() ? "the run after" : "the run that gets 563");
        demo.Double().ClearRequests();
        DemoResult r;
        RodarMes(demo, 0, {QStringLiteral("Aviso: ") + fiscal::app::kMsgSemProtocolo}, inutilizar, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_EQ(LinhasDoNumero(r.err, 10).size(), 1) << Texto(r.err);
        EXPECT_TRUE(LinhasDoNumero(r.err, 14).isEmpty()) << Texto(r.err);
        EXPECT_FALSE(r.err.contains("Erro:")) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        // The authority's answer is archived as 10's result.
        const QStringList dez = ArquivosDaInutilizacao(demo, 10);
        ASSERT_EQ(dez.size(), 1);
        EXPECT_TRUE(Entradas(demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip")).contains(dez[0]));
    }
    EXPECT_EQ(demo.Capture().Messages().size(), 2);
}

// `Dir` relative to the program folder (`Dir=pdv.fdb`, as written on the point of sale's machine),
// run as cron runs it: the working folder is $HOME, and the account is still read from the program
// folder's file: the month is mailed, status 0.
TEST(E2eAgendado, ARelativeDirIsTheProgramFolders)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString ini = demo.Folder() + QStringLiteral("/sistema.ini");
    QByteArrayList linhas;
    for (const QByteArray& l : fiscal::test::ReadBytes(ini).split('\n'))
        linhas << (l.startsWith("Dir=") ? QByteArray("Dir=pdv.fdb") : l);
    fiscal::test::MonthGenerator::WriteFile(ini, linhas.join('\n'));
    ASSERT_TRUE(QFileInfo::exists(demo.Folder() + QStringLiteral("/pdv.fdb")));
    fiscal::test::TempDir home;
    const DemoResult r = RodarPrograma(demo.Folder() + QStringLiteral("/nfe_kontar"), {QStringLiteral("AUTO")},
                                       AmbienteDeAgendador(demo, home.Path()), home.Path());
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("Erro:")) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
}
