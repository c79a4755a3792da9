// The real program's start: a folder with accents without a locale, the program folder held by a
// window or a step, the e-mail account's source misread, an argument not understood, and the
// error lines a failed write prints.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <pwd.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// sistema.ini's [Dados] Dir line replaced by `linha` (removed when empty).
void TrocarDir(const QString& pasta, const QByteArray& linha)
{
    const QString ini = pasta + QStringLiteral("/sistema.ini");
    QByteArrayList saida;
    for (const QByteArray& l : fiscal::test::ReadBytes(ini).split('\n')) {
        if (!l.startsWith("Dir="))
            saida << l;
        else if (!linha.isEmpty())
            saida << linha;
    }
    fiscal::test::MonthGenerator::WriteFile(ini, saida.join('\n'));
}

// Reads the running program's standard error until it holds `texto` (two minutes at most).
bool EsperarNoErro(QProcess& p, const QByteArray& texto, QByteArray& err)
{
    for (int t = 0; t < 2400 && p.state() != QProcess::NotRunning; ++t) {
        err += p.readAllStandardError();
        if (err.contains(texto))
            return true;
        p.waitForReadyRead(50);
    }
    err += p.readAllStandardError();
    return err.contains(texto);
}

}  // namespace

// A program folder named with accents, run as cron runs it: no locale at all (env -i), then the
// same folder with LANG. The e-mail account is read from the database under that folder both
// times: status 0 and one mail each.
TEST(E2eInicio, AFolderWithAccentsReadsTheAccountWithOrWithoutALocale)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString pasta = QFileInfo(demo.Folder()).absolutePath() + QStringLiteral("/Loja çã 1");
    ASSERT_EQ(Ferramenta(QStringLiteral("cp"), {QStringLiteral("-a"), demo.Folder(), pasta}).code, 0);
    TrocarDir(pasta, "Dir=" + pasta.toUtf8() + "/pdv.fdb");
    fiscal::test::TempDir home;
    QProcessEnvironment env = AmbienteDeAgendador(demo, home.Path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), pasta + QStringLiteral("/dados"));

    for (const char* lang : {"", "C.UTF-8"}) {
        SCOPED_TRACE(*lang ? lang : "no locale");
        QProcessEnvironment e = env;
        if (*lang)
            e.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
        const int antes = demo.Capture().Messages().size();
        const DemoResult r =
            RodarPrograma(pasta + QStringLiteral("/nfe_kontar"), {QStringLiteral("AUTO")}, e, home.Path());
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_TRUE(LinhasDeErro(r.err).isEmpty()) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), antes + 1) << Texto(r.err);
    }
}

// A program folder whose name is Latin-1, not UTF-8 (a copy from another system): neither door reads
// anything under it. Each ends with status 1 and one error naming the folder with its bytes shown and
// what to do; none blames the account's Dir or a missing folder, and nothing is asked of the authority.
TEST(E2eInicio, AProgramFolderNotInUtf8IsNamedAsSuch)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QByteArray pai = QFile::encodeName(QFileInfo(demo.Folder()).absolutePath());
    const QByteArray pasta = pai + "/Loja \xe7\xe3 2";
    ASSERT_EQ(Ferramenta(QStringLiteral("/bin/bash"),
                         {QStringLiteral("-c"), QStringLiteral("cp -a \"$0\" \"$(printf '%b' \"$1\")\""), demo.Folder(),
                          QString::fromUtf8(pai) + QStringLiteral("/Loja \\xe7\\xe3 2")})
                  .code,
              0);
    ASSERT_EQ(::access((pasta + "/nfe_kontar").constData(), X_OK), 0);
    const QByteArray mostrada = pai + "/Loja \\xe7\\xe3 2";

    for (const QStringList& args : {QStringList{QStringLiteral("AUTO")}, QStringList{}}) {
        SCOPED_TRACE(args.isEmpty() ? "window" : "AUTO");
        QProcess p;
        p.setProcessEnvironment(demo.Environment());
        p.setWorkingDirectory(QFileInfo(demo.Folder()).absolutePath());
        fiscal::test::StartWithDefaultSignals(p);
        p.start(QStringLiteral("/bin/bash"),
                QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$(printf '%b' \"$0\")/nfe_kontar\" \"$@\""),
                            QString::fromUtf8(pai) + QStringLiteral("/Loja \\xe7\\xe3 2")} +
                    args);
        ASSERT_TRUE(p.waitForStarted(10000));
        const DemoResult r = Esperar(p, 60000);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        const QList<QByteArray> erros = LinhasDeErro(r.err);
        ASSERT_EQ(erros.size(), 1) << Texto(r.err);
        EXPECT_TRUE(erros.first().contains("pasta do programa")) << Texto(r.err);
        EXPECT_TRUE(erros.first().contains(mostrada)) << Texto(r.err);
        EXPECT_TRUE(erros.first().contains("UTF-8")) << Texto(r.err);
        EXPECT_FALSE(r.err.contains("falta Dir")) << Texto(r.err);
        EXPECT_FALSE(r.err.contains("inexistente")) << Texto(r.err);
    }
    EXPECT_TRUE(demo.Double().Requests().isEmpty());
    EXPECT_TRUE(demo.Capture().Messages().isEmpty());
}

// A window open and idle (the program without argument, kept running) holds nothing: the scheduled
// run does the month (status 0, mailed) while the window stays open.
TEST(E2eInicio, AnIdleWindowDoesNotStopTheScheduledRun)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    QProcess janela;
    janela.setProcessEnvironment(demo.Environment());
    janela.setWorkingDirectory(demo.Folder());
    fiscal::test::StartWithDefaultSignals(janela);
    janela.start(demo.Folder() + QStringLiteral("/nfe_kontar"), QStringList());
    ASSERT_TRUE(janela.waitForStarted(10000));
    // Past the splash: the window is up and idle.
    janela.waitForFinished(3000);
    ASSERT_EQ(janela.state(), QProcess::Running) << Texto(janela.readAllStandardError());

    const DemoResult r = demo.Run(120000);
    const bool aberta = janela.state() == QProcess::Running;
    janela.kill();  // by its pid
    janela.waitForFinished(5000);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
    EXPECT_TRUE(aberta);
}

// Told not to wait (KONTAR_ESPERA_PASTA=0), a run that finds the folder held ends at once with
// status 1, asking nothing, and says so without a wait it never made.
TEST(E2eInicio, AutoToldNotToWaitForAHeldFolderEndsAtOnce)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    fiscal::test::FolderLock trava(demo.Folder());
    ASSERT_TRUE(trava.Held());
    QProcessEnvironment env = demo.Environment();
    env.insert(QStringLiteral("KONTAR_ESPERA_PASTA"), QStringLiteral("0"));
    const DemoResult r = demo.Run(60000, env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("Erro: Outra execução do programa está usando a pasta " + demo.Folder().toUtf8() +
                               "/ (um passo da janela do programa ou outra execução sem operador): esta termina sem "
                               "fazer nada."))
        << Texto(r.err);
    EXPECT_FALSE(r.err.contains("segundos")) << Texto(r.err);
    EXPECT_TRUE(demo.Double().Requests().isEmpty());
}

// The folder held by a running step (of a window or another run): AUTO says it waits and for how
// long. Held past that bound (here 2 seconds), it gives up with an error, status 1, asking
// nothing; freed while it waits, it does the month (status 0, mailed); stopped while it waits, it
// ends there with status 1.
TEST(E2eInicio, AutoWaitsBoundedForAHeldFolder)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QByteArray aguardando = "Aviso: a pasta " + demo.Folder().toUtf8() + "/ está em uso";
    {
        fiscal::test::FolderLock trava(demo.Folder());
        ASSERT_TRUE(trava.Held());
        QProcessEnvironment env = demo.Environment();
        env.insert(QStringLiteral("KONTAR_ESPERA_PASTA"), QStringLiteral("2"));
        const DemoResult r = demo.Run(120000, env);
        ASSERT_TRUE(r.finished) << "the wait had no bound; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains(aguardando)) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("Erro: Outra execução do programa está usando a pasta " + demo.Folder().toUtf8()))
            << Texto(r.err);
        EXPECT_TRUE(demo.Double().Requests().isEmpty());
        EXPECT_TRUE(demo.Capture().Messages().isEmpty());
    }
    {
        fiscal::test::FolderLock trava(demo.Folder());
        ASSERT_TRUE(trava.Held());
        std::unique_ptr<QProcess> p = demo.Start();
        QByteArray err;
        const bool esperou = EsperarNoErro(*p, aguardando, err);
        EXPECT_TRUE(demo.Double().Requests().isEmpty()) << "it ran while the folder was held";
        trava.Release();
        DemoResult r = Esperar(*p);
        r.err = err + r.err;
        EXPECT_TRUE(esperou) << Texto(r.err);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
    }
    {
        // A stop while it waits ends it there, saying so, with status 1.
        demo.Double().ClearRequests();
        fiscal::test::FolderLock trava(demo.Folder());
        ASSERT_TRUE(trava.Held());
        std::unique_ptr<QProcess> p = demo.Start();
        QByteArray err;
        ASSERT_TRUE(EsperarNoErro(*p, aguardando, err)) << Texto(err);
        ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
        DemoResult r = Esperar(*p, 30000);
        r.err = err + r.err;
        ASSERT_TRUE(r.finished) << "the wait went on after the signal; stderr:\n" << Texto(r.err);
        EXPECT_FALSE(r.crashed) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("SIGTERM")) << Texto(r.err);
        EXPECT_TRUE(demo.Double().Requests().isEmpty());
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
    }
}

// `Dir` absent from sistema.ini, or a Windows path as copied from the point of sale's machine: an
// error line names `Dir` and what is wrong with it, and no mail is tried (nothing reaches the
// server); the run ends with status 1.
TEST(E2eInicio, TheAccountsSourceMisreadIsNamedAndNoMailIsTried)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        QByteArray linha;
        QByteArray diz;
    };
    const Caso casos[] = {
        {"absent", "", "falta Dir"},
        {"Windows path", "Dir=C:\\PDV\\DADOS.FDB", "Dir na seção [Dados] de sistema.ini é um caminho do Windows"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        TrocarDir(demo.Folder(), c.linha);
        const DemoResult r = demo.Run(120000);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        const QList<QByteArray> erros = LinhasDeErro(r.err);
        ASSERT_FALSE(erros.isEmpty()) << Texto(r.err);
        EXPECT_TRUE(erros[0].contains(c.diz)) << Texto(r.err);
        EXPECT_TRUE(erros[0].contains("Dir")) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("Erro: Nenhum e-mail foi enviado: a conta de e-mail do ponto de venda não pôde ser "
                                   "lida: " + c.diz))
            << Texto(r.err);
        EXPECT_TRUE(demo.Capture().Events().isEmpty()) << demo.Capture().Events().join(u'\n').toStdString();
        EXPECT_FALSE(r.err.contains("127.0.0.1:25")) << Texto(r.err);
    }
}

// An argument other than AUTO (any case), even with a platform the window could open on: the
// program says how it is started and ends at once with status 1, asking nothing.
TEST(E2eInicio, AnArgumentNotUnderstoodPrintsTheUsage)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    for (const QStringList& args : {QStringList{QStringLiteral("FOO")}, QStringList{QStringLiteral("AUTO.")},
                                    QStringList{QStringLiteral("-AUTO")},
                                    QStringList{QStringLiteral("agora"), QStringLiteral("AUTO")}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const DemoResult r = RodarPrograma(demo.Folder() + QStringLiteral("/nfe_kontar"), args, demo.Environment(),
                                           demo.Folder(), 30000);
        ASSERT_TRUE(r.finished) << "the program waited; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_TRUE(r.err.startsWith("Erro: argumento não entendido: " + args[0].toUtf8())) << Texto(r.err);
        EXPECT_TRUE(r.err.contains("nfe_kontar AUTO")) << Texto(r.err);
    }
    EXPECT_TRUE(demo.Double().Requests().isEmpty());
}

// A write that fails (the month's invoice folder refuses writing, so the confirmed invoice cannot
// be written back): the error line names what failed and why, in Portuguese, on the line itself,
// and the folder and the user that must be able to write there; no line is an empty "Erro: " and
// none ends in a carriage return. The authority's answer, with its protocol, is kept in "temp".
TEST(E2eInicio, AFailedWriteSaysWhatAndWhyOnItsLine)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString pasta = demo.EmitidasDir();
    const QString chave7 = Chave(fiscal::test::ReadBytes(ArquivoDaNota(demo, 7)));
    ASSERT_EQ(chave7.size(), 44);
    DemoResult r;
    QByteArray motivo;
    if (!RodarComPastaSemEscrita(demo, pasta, demo.Environment(), r, motivo))
        GTEST_SKIP() << "the folder cannot be made unwritable here: " << Texto(motivo);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_FALSE(r.err.contains('\r')) << Texto(r.err);
    const QList<QByteArray> erros = LinhasDeErro(r.err);
    ASSERT_FALSE(erros.isEmpty()) << Texto(r.err);
    for (const QByteArray& l : erros)
        EXPECT_GT(l.trimmed().size(), QByteArray("Erro:").size()) << Texto(r.err);
    const QByteArray& primeira = erros[0];
    EXPECT_TRUE(primeira.contains("Erro ao salvar")) << Texto(r.err);
    EXPECT_TRUE(primeira.contains(pasta.toUtf8())) << Texto(r.err);
    EXPECT_TRUE(primeira.contains("permissão negada")) << Texto(r.err);
    const passwd* eu = ::getpwuid(::geteuid());
    ASSERT_NE(eu, nullptr);
    EXPECT_TRUE(primeira.contains("o usuário " + QByteArray(eu->pw_name) + " precisa poder gravar na pasta " +
                                  pasta.toUtf8()))
        << Texto(r.err);
    const QString guardada = demo.Folder() + QStringLiteral("/temp/") + chave7 + QStringLiteral("-sit.xml");
    EXPECT_TRUE(primeira.contains("a resposta da SEFAZ, com o protocolo, foi guardada em \"" + guardada.toUtf8() + '"'))
        << Texto(r.err);
    const QByteArray resposta = fiscal::test::ReadBytes(guardada);
    EXPECT_TRUE(resposta.contains("<chNFe>" + chave7.toUtf8() + "</chNFe>")) << resposta.toStdString();
    EXPECT_TRUE(resposta.contains("<nProt>")) << resposta.toStdString();

    // The folder writable again: the next run writes the protocol into the invoice, and the answer
    // kept in its stead goes.
    const DemoResult depois = demo.Run(120000);
    ASSERT_TRUE(depois.finished) << Texto(depois.err);
    EXPECT_TRUE(fiscal::test::ReadBytes(ArquivoDaNota(demo, 7)).contains("<protNFe")) << Texto(depois.err);
    EXPECT_FALSE(QFileInfo::exists(guardada)) << Texto(depois.err);
}

// A wait for the program folder given as no count of seconds is named at start, with the wait
// that holds instead; the run goes on.
TEST(E2eInicio, AWaitThatIsNoCountOfSecondsIsNamed)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    QProcessEnvironment env = demo.Environment();
    env.insert(QStringLiteral("KONTAR_ESPERA_PASTA"), QStringLiteral("5m"));
    const DemoResult r = demo.Run(120000, env);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("Aviso: KONTAR_ESPERA_PASTA=5m não é um número de segundos")) << Texto(r.err);
    EXPECT_TRUE(r.err.contains("60 minutos")) << Texto(r.err);
}
