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
