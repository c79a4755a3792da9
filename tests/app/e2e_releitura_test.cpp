// The unattended run that collects the month again: what an earlier collect of the run read stays
// read. A number it saw used is never asked; a voiding result it read keeps its protocol.
#include "tests/app/e2e_support.h"

#include <QProcess>

#include <functional>
#include <memory>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// Runs the demo month unattended; `durante` runs once, as soon as `quando` holds of the requests
// the double saw (every answer waits 300 ms, so the run is still on that step).
DemoResult RodarComMudanca(DemoRun& demo, const std::function<bool(const Pedidos&)>& quando,
                           const std::function<void()>& durante)
{
    bool feito = false;
    const DemoResult r = RodarObservando(demo, [&](qint64) {
        if (!feito && quando(Ler(demo))) {
            durante();
            feito = true;
        }
    });
    EXPECT_TRUE(feito) << "the run never reached the change\n" << Texto(r.err);
    return r;
}

bool NaConsulta(const Pedidos& p) { return !p.consultas.isEmpty(); }
bool NaInutilizacao(const Pedidos& p) { return !p.inutilizacoes.isEmpty(); }

}  // namespace

// The demo month: series 1, numbers 1-4, 6-9, 11-14; 5 voided before; 7 and 14 unconfirmed (the
// double knows 7, not 14). Authorised invoice 11's file deleted during the run: the month is
// collected again, 11 is no gap for it, never asked; the file is named on standard error and in
// the mail, and the run fails.
TEST(E2eReleitura, ANumberSeenUsedIsNeverAskedWhenItsFileGoes)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<bool(const Pedidos&)> quando;
    };
    const Caso casos[] = {
        {"deleted at the first consultation", NaConsulta},
        {"deleted at the first voiding request", NaInutilizacao},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.delayMs = 300;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        const QString arquivo = ArquivoDaNota(demo, 11);
        ASSERT_FALSE(arquivo.isEmpty());
        const QString nome = QFileInfo(arquivo).fileName();

        const DemoResult r = RodarComMudanca(demo, c.quando, [&] { EXPECT_TRUE(QFile::remove(arquivo)); });
        ASSERT_TRUE(r.finished) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        QList<int> pedidas = Ler(demo).inutilizacoes;
        std::sort(pedidas.begin(), pedidas.end());
        EXPECT_EQ(std::vector<int>(pedidas.begin(), pedidas.end()), (std::vector<int>{10, 14})) << Texto(r.err);
        // Named after the collect that missed it, not only in the warning before it.
        const QString err = QString::fromUtf8(r.err);
        const qsizetype coletaDeNovo = err.indexOf(QStringLiteral("coletado e apurado de novo"));
        EXPECT_GE(coletaDeNovo, 0) << Texto(r.err);
        EXPECT_GT(err.indexOf(nome, coletaDeNovo), coletaDeNovo) << Texto(r.err);
        EXPECT_TRUE(err.trimmed().endsWith(kEnviados)) << Texto(r.err);
        const auto mensagens = demo.Capture().Messages();
        ASSERT_EQ(mensagens.size(), 1);
        const QString texto = TextoDoEmail(mensagens.first());
        EXPECT_TRUE(texto.contains(nome)) << texto.toStdString();
        EXPECT_FALSE(texto.contains(QStringLiteral("não inutilizados: 11"))) << texto.toStdString();
    }
}

// 5's stored voiding result rewritten during the run as the authority's "already voided" (563)
// without its protocol: the month goes with 5's result as the run first read it, protocol and all,
// the change is named, and the run fails.
TEST(E2eReleitura, AVoidingResultThatLosesItsProtocolKeepsTheOneRead)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.delayMs = 300;
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QStringList de5 = ArquivosDaInutilizacao(demo, 5);
    ASSERT_EQ(de5.size(), 1) << "the demo month changed";
    const QString arquivo = demo.InutilizadasDir() + QLatin1Char('/') + de5[0];
    const QByteArray lido = fiscal::test::ReadBytes(arquivo);
    const QString protocolo = Tag(QString::fromUtf8(lido), QStringLiteral("nProt"));
    ASSERT_FALSE(protocolo.isEmpty());
    QByteArray pior = lido;
    pior.replace("<cStat>102</cStat>", "<cStat>563</cStat>")
        .replace(QByteArray("<nProt>") + protocolo.toUtf8() + "</nProt>", QByteArray());
    ASSERT_NE(pior, lido);

    const DemoResult r = RodarComMudanca(demo, NaConsulta, [&] { fiscal::test::MonthGenerator::WriteFile(arquivo, pior); });
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(de5[0])) << Texto(r.err);
    QList<int> pedidas = Ler(demo).inutilizacoes;
    std::sort(pedidas.begin(), pedidas.end());
    EXPECT_EQ(std::vector<int>(pedidas.begin(), pedidas.end()), (std::vector<int>{10, 14})) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    ASSERT_EQ(demo.Capture().Messages().size(), 1);
    EXPECT_TRUE(TextoDoEmail(demo.Capture().Messages().first()).contains(de5[0]));

    // The archive holds 5's result with its protocol, and no copy without it.
    const QString zip = demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip");
    bool com = false;
    for (const QString& e : Entradas(zip)) {
        const QString xml = QString::fromUtf8(Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, e}).out);
        if (Tag(xml, QStringLiteral("nNFIni")) != QLatin1String("5"))
            continue;
        EXPECT_EQ(Tag(xml, QStringLiteral("nProt")).toStdString(), protocolo.toStdString()) << e.toStdString();
        com = true;
    }
    EXPECT_TRUE(com) << Entradas(zip).join(u' ').toStdString();
}

// 10's result, stored with the authority's 102, changed while step 3 asks 14 (its answer waits
// 300 ms): rewritten as "already voided" without the protocol, deleted, or cut. The run keeps the
// answer as it arrived: 10 is asked once, the month goes with 10's 102 and its protocol, the change
// is named, and the run fails.
TEST(E2eReleitura, AResultChangedWhileStep3AsksIsKeptAsItArrived)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(const QString& arquivo, const QByteArray& lido, const QString& protocolo)> mudar;
    };
    const Caso casos[] = {
        {"rewritten without nProt",
         [](const QString& arquivo, const QByteArray& lido, const QString& protocolo) {
             QByteArray pior = lido;
             pior.replace("<cStat>102</cStat>", "<cStat>563</cStat>")
                 .replace(QByteArray("<nProt>") + protocolo.toUtf8() + "</nProt>", QByteArray());
             EXPECT_NE(pior, lido);
             fiscal::test::MonthGenerator::WriteFile(arquivo, pior);
         }},
        {"deleted", [](const QString& arquivo, const QByteArray&, const QString&) { EXPECT_TRUE(QFile::remove(arquivo)); }},
        {"cut",
         [](const QString& arquivo, const QByteArray& lido, const QString&) {
             fiscal::test::MonthGenerator::WriteFile(arquivo, lido.left(lido.size() / 2));
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.delayMs = 300;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";

        QString nome;
        QString protocolo;
        const DemoResult r = RodarComMudanca(
            demo, [](const Pedidos& p) { return p.inutilizacoes.contains(14); },
            [&] {
                const QStringList de10 = ArquivosDaInutilizacao(demo, 10);
                ASSERT_EQ(de10.size(), 1);
                nome = de10[0];
                const QString arquivo = demo.InutilizadasDir() + QLatin1Char('/') + nome;
                const QByteArray lido = fiscal::test::ReadBytes(arquivo);
                protocolo = Tag(QString::fromUtf8(lido), QStringLiteral("nProt"));
                ASSERT_FALSE(protocolo.isEmpty());
                c.mudar(arquivo, lido, protocolo);
            });
        ASSERT_TRUE(r.finished) << Texto(r.err);
        ASSERT_FALSE(nome.isEmpty());
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        QList<int> pedidas = Ler(demo).inutilizacoes;
        std::sort(pedidas.begin(), pedidas.end());
        EXPECT_EQ(std::vector<int>(pedidas.begin(), pedidas.end()), (std::vector<int>{10, 14})) << Texto(r.err);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains(nome)) << Texto(r.err);
        EXPECT_FALSE(err.contains(QStringLiteral("perdeu-se"))) << Texto(r.err);
        EXPECT_TRUE(err.trimmed().endsWith(kEnviados)) << Texto(r.err);
        const auto mensagens = demo.Capture().Messages();
        ASSERT_EQ(mensagens.size(), 1);
        const QString texto = TextoDoEmail(mensagens.first());
        EXPECT_TRUE(texto.contains(nome)) << texto.toStdString();
        EXPECT_TRUE(texto.contains(protocolo)) << texto.toStdString();
        EXPECT_FALSE(texto.contains(QStringLiteral("não inutilizados: 10"))) << texto.toStdString();

        // The archive holds 10's result with the protocol it arrived with, and no other of 10.
        const QString zip = demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip");
        int de10 = 0;
        for (const QString& e : Entradas(zip)) {
            const QString xml = QString::fromUtf8(Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, e}).out);
            if (Tag(xml, QStringLiteral("nNFIni")) != QLatin1String("10"))
                continue;
            EXPECT_EQ(Tag(xml, QStringLiteral("cStat")).toStdString(), "102") << e.toStdString();
            EXPECT_EQ(Tag(xml, QStringLiteral("nProt")).toStdString(), protocolo.toStdString()) << e.toStdString();
            ++de10;
        }
        EXPECT_EQ(de10, 1) << Entradas(zip).join(u' ').toStdString();
    }
}
