// How an unattended run that does not end plainly mails the month: what this run voided after a
// collect that stopped, a change found while the archives are packed, voidings that all failed, and a
// month the collect could not audit.
#include "tests/app/e2e_support.h"
#include "tests/support/kill_at.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <functional>
#include <memory>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

const QString kZipInutilizadasNome = QStringLiteral("Inutilizadas.zip");
const QString kMsgPendentesTexto = QStringLiteral("Atenção: Existem Notas Fiscais pendente de recuperação manual!");
// The program's open of the month's event file that step 4's packing makes (the collect's and the
// check before the mail come first).
constexpr int kAberturaDoEmpacotamento = 2;
// The program's open of a voiding result step 3 stored that step 4's packing makes (the check
// before the mail comes first).
constexpr int kAberturaDoResultadoAoEmpacotar = 4;

QString ZipDoTemp(DemoRun& demo, const QString& nome) { return demo.Folder() + QStringLiteral("/temp/") + nome; }

}  // namespace

// Both voidings answered after 1.5 s; while 14's answer is awaited a cut invoice is filed in the
// month's folder. Step 4 finds it, the run collects again, and that collect stops on the cut file:
// the month goes as it stands, but what this run voided is in its record, so the archive carries
// both results and the text names both numbers.
TEST(E2eDesfechos, AStoppedRecollectKeepsThisRunsVoidings)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QJsonObject regra = RegraDaInutilizacao(demo);
    ASSERT_FALSE(regra.isEmpty()) << "the demo's voiding rule changed";
    const auto atrasada = [](QJsonObject& a) { a.insert(QStringLiteral("delay_ms"), 1500); };
    Antepor(demo, {RegraDoNumero(regra, 10, atrasada), RegraDoNumero(regra, 14, atrasada)});
    fiscal::test::MonthInvoice m;
    m.number = 15;
    m.tpAmb = 2;
    const QByteArray cortada = GeradorDoMes(demo).InvoiceXml(m).left(70);
    const QString arquivoCortado = demo.EmitidasDir() + QStringLiteral("/venda-cortada.xml");
    bool filed = false;
    const DemoResult r = RodarObservando(demo, [&](qint64) {
        if (!filed && Ler(demo).inutilizacoes.contains(14)) {
            MonthGenerator::WriteFile(arquivoCortado, cortada);
            filed = true;
        }
    });
    ASSERT_TRUE(r.finished) << Texto(r.err);
    ASSERT_TRUE(filed) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);

    const QString texto = TextoDoUnicoEmail(demo);
    EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado")) && texto.contains(QStringLiteral("venda-cortada.xml")))
        << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("nem número inutilizado"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Números inutilizados nesta execução: 10, 14."))) << texto.toStdString();
    const auto mensagens = demo.Capture().Messages();
    ASSERT_FALSE(mensagens.isEmpty());
    EXPECT_TRUE(Anexos(mensagens.first()).contains(kZipInutilizadasNome)) << Anexos(mensagens.first()).join(u' ').toStdString();
    const QStringList entradas = Entradas(ZipDoTemp(demo, kZipInutilizadasNome));
    for (const int n : {10, 14}) {
        const QStringList resultados = ArquivosDaInutilizacao(demo, n);
        ASSERT_EQ(resultados.size(), 1) << n;
        EXPECT_TRUE(entradas.contains(resultados.first())) << n << ": " << entradas.join(u' ').toStdString();
    }
}

// Every voiding answered HTTP 500 (an outage during step 3): the month is mailed, and its text says
// which numbers are not voided.
TEST(E2eDesfechos, VoidingsThatAllFailAreNamedInTheMail)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    Antepor(demo, {QJsonObject{{QStringLiteral("match"), QStringLiteral("<inutNFe\\b")},
                               {QStringLiteral("answer"), fiscal::test::HttpsDouble::Answer(500, "falha interna")}}});
    DemoResult r;
    RodarMes(demo, 1, {kMsgPendentesTexto}, {10, 14}, r);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    const QString texto = TextoDoUnicoEmail(demo);
    EXPECT_TRUE(texto.contains(QStringLiteral("Números não inutilizados: 10, 14."))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Número 10:")) && texto.contains(QStringLiteral("Número 14:")))
        << texto.toStdString();
}

// A production shop whose sistema.ini says Homologação, its production voiding of 5 in the month's
// folder: the month is not audited, and its mail says which voidings the folder holds and of which
// environment, never that none exists; the archive carries them.
TEST(E2eDesfechos, AMonthNotAuditedNamesTheVoidingsItsFoldersHold)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString ini = demo.Folder() + QStringLiteral("/sistema.ini");
    QString conf = QString::fromUtf8(fiscal::test::ReadBytes(ini));
    const QRegularExpression ambiente(QStringLiteral("(?m)^Ambiente=.*$"));
    ASSERT_TRUE(conf.contains(ambiente)) << conf.toStdString();
    conf.replace(ambiente, QStringLiteral("Ambiente=H"));
    MonthGenerator::WriteFile(ini, conf.toUtf8());
    MonthGenerator gen = GeradorDoMes(demo);
    ASSERT_TRUE(QDir(gen.InvoiceFolder()).removeRecursively());
    ASSERT_TRUE(QDir(gen.EventFolder()).removeRecursively());
    ASSERT_TRUE(QDir(demo.InutilizadasDir()).removeRecursively());
    for (int n = 1; n <= 14; ++n) {
        if (n == 5 || n == 10)
            continue;
        fiscal::test::MonthInvoice m;
        m.number = n;
        m.tpAmb = 1;
        gen.AddInvoice(m);
    }
    fiscal::test::MonthVoiding v;
    v.first = 5;
    v.tpAmb = 1;
    v.followingMonth = false;
    const fiscal::test::GeneratedVoiding cinco = gen.AddVoiding(v);

    DemoResult r;
    RodarMes(demo, 1, {}, {}, r);
    ASSERT_FALSE(HasFatalFailure());
    const QString texto = TextoDoUnicoEmail(demo);
    EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado"))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("Nenhum número do mês está inutilizado"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QFileInfo(cinco.path).fileName()) && texto.contains(QStringLiteral("número 5")) &&
                texto.contains(QStringLiteral("Produção")))
        << texto.toStdString();
    const auto mensagens = demo.Capture().Messages();
    ASSERT_FALSE(mensagens.isEmpty());
    EXPECT_TRUE(Anexos(mensagens.first()).contains(kZipInutilizadasNome)) << Anexos(mensagens.first()).join(u' ').toStdString();
    EXPECT_EQ(Entradas(ZipDoTemp(demo, kZipInutilizadasNome)), QStringList{QFileInfo(cinco.path).fileName()});
}

// 10 and 14 voided (14's answer comes after 1.5 s), and while 14's answer is awaited a production
// invoice is filed in the homologation month: step 4 finds it, and the month collected again is no
// longer audited. No sentence of the run or of its mail says that nothing was voided: both say that
// this run voided 10 and 14.
TEST(E2eDesfechos, AMonthNoLongerAuditedStillSaysWhatThisRunVoided)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QJsonObject regra = RegraDaInutilizacao(demo);
    ASSERT_FALSE(regra.isEmpty()) << "the demo's voiding rule changed";
    Antepor(demo, {RegraDoNumero(regra, 14, [](QJsonObject& a) { a.insert(QStringLiteral("delay_ms"), 1500); })});
    fiscal::test::MonthInvoice m;
    m.number = 15;
    m.tpAmb = 1;
    const QByteArray producao = GeradorDoMes(demo).InvoiceXml(m);
    bool filed = false;
    const DemoResult r = RodarObservando(demo, [&](qint64) {
        if (!filed && Ler(demo).inutilizacoes.contains(14)) {
            MonthGenerator::WriteFile(demo.EmitidasDir() + QStringLiteral("/producao-15.xml"), producao);
            filed = true;
        }
    });
    ASSERT_TRUE(r.finished) << Texto(r.err);
    ASSERT_TRUE(filed) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("ambiente de Produção"))) << Texto(r.err);
    EXPECT_FALSE(err.contains(QStringLiteral("Nenhum número foi inutilizado"))) << Texto(r.err);
    EXPECT_TRUE(err.trimmed().endsWith(kEnviados)) << Texto(r.err);

    const QString texto = TextoDoUnicoEmail(demo);
    EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado"))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("Nenhum número foi inutilizado"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Números inutilizados nesta execução: 10, 14."))) << texto.toStdString();
}

// The month's cancellation event taken away (its folder renamed, a tidy-up) at the moment step 4
// packs it: a change found while packing is one found before, so the month is collected and consulted
// again and then mailed.
TEST(E2eDesfechos, AChangeFoundWhilePackingIsCollectedAgain)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QStringList eventos = Arvore(GeradorDoMes(demo).EventFolder());
    QString evento;
    for (const QString& rel : eventos) {
        const QString caminho = GeradorDoMes(demo).EventFolder() + QLatin1Char('/') + rel;
        if (fiscal::test::ReadBytes(caminho).contains("<retEvento"))
            evento = caminho;
    }
    ASSERT_FALSE(evento.isEmpty()) << eventos.join(u' ').toStdString();
    fiscal::test::TempDir fora;
    const QString levado = fora.File(QStringLiteral("evento.xml"));
    QProcessEnvironment env = fiscal::test::Preloaded(demo.Environment(), QStringLiteral(SUMIR_PRELOAD));
    env.insert(QStringLiteral("KONTAR_SUMIR"), QFileInfo(evento).absoluteFilePath());
    env.insert(QStringLiteral("KONTAR_SUMIR_EM"), QStringLiteral("renomear"));
    env.insert(QStringLiteral("KONTAR_SUMIR_VEZ"), QString::number(kAberturaDoEmpacotamento));
    env.insert(QStringLiteral("KONTAR_SUMIR_PARA"), levado);
    const DemoResult r = RodarObservando(demo, [](qint64) {}, &env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_TRUE(QFileInfo::exists(levado) && !QFileInfo::exists(evento)) << "the change never happened\n" << Texto(r.err);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("O mês é coletado e apurado de novo.")) &&
                err.contains(QFileInfo(evento).fileName()))
        << Texto(r.err);
    EXPECT_TRUE(err.trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
    // 14 is consulted at each step 2
    const QStringList consultas = Ler(demo).consultas;
    ASSERT_FALSE(consultas.isEmpty());
    EXPECT_EQ(consultas.count(consultas.last()), 2) << consultas.join(u' ').toStdString();
}

// 10's result, stored by step 3, taken away (renamed out of the folder, a tidy-up) at the moment
// step 4 packs it. The run keeps that result as the authority answered it: it goes into the archive
// in the file's place, written again in temp, the change named; nothing is collected or asked
// again, and the run fails.
TEST(E2eDesfechos, AResultTakenAwayWhilePackingGoesAsItArrived)
{
    REQUER_PROGRAMA();
    // The result's name, as a run of the same month stores it.
    QString nome;
    {
        DemoRun antes;
        ASSERT_TRUE(antes.Prepare()) << antes.Error().toStdString();
        const DemoResult r = RodarObservando(antes, [](qint64) {});
        ASSERT_TRUE(r.finished) << Texto(r.err);
        ASSERT_NO_FATAL_FAILURE(InutilizacaoDe10ComProtocolo(antes, r.err, nome));
    }
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const QString arquivo = demo.InutilizadasDir() + QLatin1Char('/') + nome;
    fiscal::test::TempDir fora;
    const QString levado = fora.File(QStringLiteral("10.xml"));
    QProcessEnvironment env = fiscal::test::Preloaded(demo.Environment(), QStringLiteral(SUMIR_PRELOAD));
    env.insert(QStringLiteral("KONTAR_SUMIR"), arquivo);
    env.insert(QStringLiteral("KONTAR_SUMIR_EM"), QStringLiteral("renomear"));
    env.insert(QStringLiteral("KONTAR_SUMIR_VEZ"), QString::number(kAberturaDoResultadoAoEmpacotar));
    env.insert(QStringLiteral("KONTAR_SUMIR_PARA"), levado);
    const DemoResult r = RodarObservando(demo, [](qint64) {}, &env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    ASSERT_TRUE(QFileInfo::exists(levado) && !QFileInfo::exists(arquivo)) << "the change never happened\n" << Texto(r.err);
    const QString protocolo = Tag(QString::fromUtf8(fiscal::test::ReadBytes(levado)), QStringLiteral("nProt"));
    ASSERT_FALSE(protocolo.isEmpty());
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_FALSE(err.contains(QStringLiteral("de novo"))) << Texto(r.err);
    EXPECT_TRUE(err.contains(nome)) << Texto(r.err);
    EXPECT_TRUE(err.trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    const QString texto = TextoDoUnicoEmail(demo);
    EXPECT_TRUE(texto.contains(nome) && texto.contains(protocolo)) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("não vai anexo"))) << texto.toStdString();

    const QString zip = ZipDoTemp(demo, kZipInutilizadasNome);
    int de10 = 0;
    for (const QString& e : Entradas(zip)) {
        const QString xml = QString::fromUtf8(Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, e}).out);
        if (Tag(xml, QStringLiteral("nNFIni")) != QLatin1String("10"))
            continue;
        EXPECT_EQ(Tag(xml, QStringLiteral("nProt")).toStdString(), protocolo.toStdString()) << e.toStdString();
        ++de10;
    }
    EXPECT_EQ(de10, 1) << Entradas(zip).join(u' ').toStdString();
    bool copia = false;
    for (const QString& rel : Arvore(demo.Folder() + QStringLiteral("/temp")))
        copia = copia || (rel.endsWith(QLatin1String(".xml")) &&
                          fiscal::test::ReadBytes(demo.Folder() + QStringLiteral("/temp/") + rel).contains(protocolo.toUtf8()));
    EXPECT_TRUE(copia) << Arvore(demo.Folder() + QStringLiteral("/temp")).join(u' ').toStdString();
}
