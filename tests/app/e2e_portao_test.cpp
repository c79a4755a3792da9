// The unattended run while the shop goes on selling: files filed during step 2 hold only what they
// concern, and the month is mailed whatever step 3 holds.
#include "tests/app/e2e_support.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// Runs the demo month unattended; `durante` runs once the first consultation of step 2 reached the
// double (every answer waits a second, so step 2 is still under way).
DemoResult RodarComMudanca(DemoRun& demo, const std::function<void()>& durante)
{
    bool mudou = false;
    const DemoResult r = RodarObservando(demo, [&](qint64) {
        if (!mudou && Ler(demo).consultas.size() > 0) {
            durante();
            mudou = true;
        }
    });
    EXPECT_TRUE(mudou) << "step 2 never asked the authority";
    return r;
}

// The generator of the current month's folders, where the point of sale files today's sales.
fiscal::test::MonthGenerator GeradorDoMesAtual(DemoRun& demo)
{
    const QString mes = demo.MesAtual();
    return fiscal::test::MonthGenerator(fiscal::test::DefaultMonthFolders(demo.Folder()), mes.left(4).toInt(),
                                        mes.mid(4).toInt());
}

// The most memory the process has held so far (kB); 0 once it is gone.
qint64 PicoDeMemoria(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression vmHwm(QStringLiteral("VmHWM:\\s*(\\d+) kB"));
    return vmHwm.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// A sale of the shop (homologation, series 1, authorised unless `autorizada` is false) filed by the
// point of sale: in the current month's folder, dated now, or in the audited month's folder; with
// `cancelada`, the authority's registered cancellation of it beside, in that month's event folder.
// Answers the sale's file.
QString Venda(DemoRun& demo, int numero, bool mesAtual, bool autorizada = true, bool cancelada = false)
{
    const QString mes = mesAtual ? demo.MesAtual() : demo.Referencia();
    fiscal::test::MonthGenerator gen(fiscal::test::DefaultMonthFolders(demo.Folder()), mes.left(4).toInt(),
                                     mes.mid(4).toInt());
    fiscal::test::MonthInvoice m;
    m.number = numero;
    m.tpAmb = 2;
    m.authorised = autorizada;
    if (mesAtual)
        m.emission = QDateTime::currentDateTime();
    const fiscal::test::GeneratedInvoice venda = gen.AddInvoice(m);
    if (cancelada) {
        fiscal::test::MonthEvent ev;
        ev.key = venda.key;
        ev.tpAmb = 2;
        gen.AddEvent(ev);
    }
    return venda.path;
}

}  // namespace

// The demo month: series 1, numbers 1-4, 6-9, 11-14; 5 voided before; 7 and 14 unconfirmed (the
// double knows 7, not 14): 10 and 14 are voided.
TEST(E2ePortao, ASaleFiledDuringStepTwoHoldsOnlyWhatItConcerns)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int numero;
        bool mesAtual;
        QList<int> inutilizadas;
        int status;
        QStringList mensagens;
        int coletas;  // how many times the month's invoices were consulted (step 2 runs)
        bool autorizada = true;
    };
    const Caso casos[] = {
        // Today's sale, a number of its own: nothing of the audited month is held.
        {"today's sale", 20, true, {10, 14}, 0, {}, 1},
        // Today's sale shows 10 used: the audit's finding, named with its key; 10 is never voided
        // and the month is done.
        {"today's sale numbered as a gap", 10, true, {14}, 0,
         {QStringLiteral("Número 10: NFC-e de chave"), QStringLiteral("novo desde a coleta")}, 1},
        // A sale of the month itself filed late: the month is collected and consulted again, and
        // 10 is then an invoice of it.
        {"a late sale of the month", 10, false, {14}, 0, {QStringLiteral("as pastas do mês mudaram desde a coleta")},
         2},
        // Today's document numbered as a gap, without the authority's protocol (a contingency sale not
        // sent yet): 10 is held, not voided, named, and the run fails.
        {"today's document without protocol numbered as a gap", 10, true, {14}, 1,
         {QStringLiteral("Número 10: NFC-e de chave"), QStringLiteral("sem o protocolo de autorização")}, 1, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.delayMs = 1000;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";

        const DemoResult r = RodarComMudanca(demo, [&] { Venda(demo, c.numero, c.mesAtual, c.autorizada); });
        ASSERT_TRUE(r.finished) << Texto(r.err);
        EXPECT_EQ(r.exitCode, c.status) << Texto(r.err);
        for (const QString& m : c.mensagens)
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(m)) << m.toStdString() << "\n" << Texto(r.err);
        QList<int> pedidas = Ler(demo).inutilizacoes;
        std::sort(pedidas.begin(), pedidas.end());
        EXPECT_EQ(pedidas, c.inutilizadas) << Texto(r.err);
        // 14 is asked at every step 2.
        const QStringList consultas = Ler(demo).consultas;
        ASSERT_FALSE(consultas.isEmpty());
        EXPECT_EQ(consultas.count(consultas.last()), c.coletas) << consultas.join(u' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        EXPECT_EQ(demo.Capture().Messages().size(), 1);
    }
}

// The same sales filed in the current month's folder before the run: a number an authorised sale of
// another month uses is the audit's finding however the collect saw it (14 not voided, the sale named,
// status 0, the mail naming both); one only a document without protocol uses is held (status 1).
TEST(E2ePortao, ASaleOfAnotherMonthFiledBeforeTheRunIsJudgedAsOneFiledDuringIt)
{
    REQUER_PROGRAMA();
    for (const bool autorizada : {true, false}) {
        SCOPED_TRACE(autorizada ? "authorised" : "without protocol");
        QString arquivo;
        RodarMesMudado(
            [&](DemoRun& d, QStringList&) {
                fiscal::test::MonthInvoice m;
                m.number = 14;
                m.tpAmb = 2;
                m.authorised = autorizada;
                m.emission = QDateTime::currentDateTime();
                arquivo = QFileInfo(GeradorDoMesAtual(d).AddInvoice(m).path).fileName();
            },
            autorizada ? 0 : 1, {QStringLiteral("Número 14: NFC-e de chave")}, {10}, true,
            [&](DemoRun& d, const DemoResult& r) {
                EXPECT_TRUE(QString::fromUtf8(r.err).contains(arquivo)) << Texto(r.err);
                const auto mensagens = d.Capture().Messages();
                ASSERT_EQ(mensagens.size(), 1);
                const QString texto = TextoDoEmail(mensagens.first());
                EXPECT_TRUE(texto.contains(QStringLiteral("Número 14:")) && texto.contains(arquivo)) << texto.toStdString();
                EXPECT_EQ(texto.contains(QStringLiteral("O mês está incompleto")), !autorizada) << texto.toStdString();
            });
    }
}

// Today's sale numbered 10 (a gap), authorised and then cancelled at the till, kept as tills keep it:
// its file and the authority's registered cancellation (135, with its protocol) in the current
// month's event folder. Filed before the run or while step 2 runs, 10 is the sale's number: the
// audit's finding, never voided, as the sale alone is (status 0, the mail naming it and not saying the
// month is incomplete).
TEST(E2ePortao, ACancelledLaterSaleIsAFindingAsTheSaleAloneIs)
{
    REQUER_PROGRAMA();
    for (const bool antes : {true, false}) {
        SCOPED_TRACE(antes ? "filed before the run" : "filed while step 2 runs");
        fiscal::test::DemoRunOptions opcoes;
        opcoes.delayMs = antes ? 0 : 1000;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
        QString venda;
        const auto vender = [&] { venda = QFileInfo(Venda(demo, 10, true, true, true)).fileName(); };
        DemoResult r;
        if (antes) {
            vender();
            RodarMes(demo, 0, {QStringLiteral("Número 10: NFC-e de chave")}, {14}, r);
        } else {
            r = RodarComMudanca(demo, vender);
            ASSERT_TRUE(r.finished) << Texto(r.err);
            EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
            EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{14})) << Texto(r.err);
        }
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(venda)) << Texto(r.err);
        const QString texto = TextoDoUnicoEmail(demo);
        EXPECT_TRUE(texto.contains(QStringLiteral("Número 10: NFC-e de chave")) && texto.contains(venda))
            << texto.toStdString();
        EXPECT_FALSE(texto.contains(QStringLiteral("O mês está incompleto"))) << texto.toStdString();
    }
}

// A file of the month's own folder that keeps changing holds the month through every new collect:
// the run gives up on voiding after a few, still mails the month and ends with status 1; the mail
// says the month was not audited, what changed, and which numbers are voided (those of an earlier
// collect of the run too) and which are not.
TEST(E2ePortao, AMonthWhoseFolderKeepsChangingIsMailedAndFails)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        bool aposInutilizar;  // the folder changes only from the first voiding request on
        QList<int> inutilizadas;
        QString inutilizados, abertos;  // in the mail's text
    };
    const Caso casos[] = {
        {"changed at every consultation", false, {}, QStringLiteral("Números inutilizados: 5."),
         QStringLiteral("Números não inutilizados: 10, 14.")},
        {"changed from the first voiding on", true, {10}, QStringLiteral("Números inutilizados: 5, 10."),
         QStringLiteral("Números não inutilizados: 14.")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.delayMs = 300;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        const QString ruido = GeradorDoMes(demo).InvoiceFolder() + QStringLiteral("/anotacoes.txt");
        // Each request is followed by a change of the month's folder.
        DemoResult r;
        std::unique_ptr<QProcess> p = demo.Start();
        qsizetype vistas = 0;
        for (int t = 0; t < 2400 && p->state() != QProcess::NotRunning; ++t) {
            const Pedidos pedidos = Ler(demo);
            const qsizetype feitos = pedidos.consultas.size() + pedidos.inutilizacoes.size();
            if (feitos > vistas && (!c.aposInutilizar || !pedidos.inutilizacoes.isEmpty())) {
                vistas = feitos;
                fiscal::test::MonthGenerator::WriteFile(ruido, QByteArray::number(feitos));
            }
            p->waitForFinished(50);
        }
        ASSERT_EQ(p->state(), QProcess::NotRunning);
        r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        r.err = p->readAllStandardError();
        EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
        EXPECT_EQ(Ler(demo).inutilizacoes, c.inutilizadas) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("anotacoes.txt"))) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        const auto mensagens = demo.Capture().Messages();
        ASSERT_EQ(mensagens.size(), 1);
        const QString texto = TextoDoEmail(mensagens.first());
        for (const QString& parte : {QStringLiteral("anotacoes.txt"), c.inutilizados, c.abertos})
            EXPECT_TRUE(texto.contains(parte)) << parte.toStdString() << "\n" << texto.toStdString();
    }
}

// The demo month with more gaps: 2, 3, 9 and 12 never filed, beside 10 and 14.
void MaisSaltos(DemoRun& demo)
{
    for (const int n : {2, 3, 9, 12})
        ASSERT_TRUE(QFile::remove(ArquivoDaNota(demo, n))) << n;
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{2, 3, 9, 10, 12, 14})) << "the demo month changed";
}

// A till files today's sale 30 in the current month's folder as "venda-30.tmp", in two pieces: the
// first (cut before its key) when the first voiding is asked, the rest 1.5 s later, and then renames
// it to its key's name. Step 3 waits for it within the run: every gap is voided, 30 never, status 0.
TEST(E2ePortao, ASaleBeingWrittenDuringStepThreeIsAwaitedWithinTheRun)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.delayMs = 300;
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    MaisSaltos(demo);
    if (HasFatalFailure())
        return;
    fiscal::test::MonthGenerator atual = GeradorDoMesAtual(demo);
    fiscal::test::MonthInvoice m;
    m.number = 30;
    m.tpAmb = 2;
    m.emission = QDateTime::currentDateTime();
    fiscal::test::GeneratedInvoice g;
    const QByteArray xml = atual.InvoiceXml(m, &g);
    const qsizetype corte = xml.indexOf("<infNFe");
    ASSERT_GT(corte, 0);
    const QString temporario = atual.InvoiceFolder() + QStringLiteral("/venda-30.tmp");
    const QString final = atual.InvoiceFolder() + QLatin1Char('/') + g.key + QStringLiteral("-nfe.xml");

    QElapsedTimer desde;
    bool inteira = false;
    const DemoResult r = RodarObservando(demo, [&](qint64) {
        if (!desde.isValid() && !Ler(demo).inutilizacoes.isEmpty()) {
            fiscal::test::MonthGenerator::WriteFile(temporario, xml.left(corte));
            desde.start();
        } else if (desde.isValid() && !inteira && desde.elapsed() >= 1500) {
            fiscal::test::MonthGenerator::WriteFile(temporario, xml);
            inteira = QFile::rename(temporario, final);
        }
    });
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_TRUE(inteira) << "the till never finished its sale\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    QList<int> pedidas = Ler(demo).inutilizacoes;
    std::sort(pedidas.begin(), pedidas.end());
    EXPECT_EQ(pedidas, (QList<int>{2, 3, 9, 10, 12, 14})) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// An empty "venda-99.tmp" left three hours ago in the current month's folder by a till that stopped
// before writing its sale shows no sale: the month is audited, every gap voided, status 0.
TEST(E2ePortao, AnEmptyTemporaryLeftByATillHoldsNothing)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    MaisSaltos(demo);
    if (HasFatalFailure())
        return;
    const QString vazio = GeradorDoMesAtual(demo).InvoiceFolder() + QStringLiteral("/venda-99.tmp");
    fiscal::test::MonthGenerator::WriteFile(vazio, QByteArray());
    const struct timespec horas[2] = {{::time(nullptr) - 3 * 3600, 0}, {::time(nullptr) - 3 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(vazio).constData(), horas, 0), 0);

    DemoResult r;
    RodarMes(demo, 0, {kEnviados}, {2, 3, 9, 10, 12, 14}, r);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// Put in the current month's voiding folder during step 2: a 1 GB "backup.xml", and a link
// "x-procInutNFe.xml" to another such file outside the program folder. Neither is read whole or
// through the link: the run's memory stays far below either file's size (near the demo's, some 70 MB;
// a run reading them whole passed 2.5 GB with files of half that size), both are named, and the
// month is still mailed.
TEST(E2ePortao, ALargeFileOrALinkInTheVoidingFolderCostsNoMemory)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.delayMs = 300;
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    fiscal::test::TempDir fora;
    constexpr qint64 kTamanho = 1024LL * 1024 * 1024;
    const auto grande = [&](const QString& caminho) {
        QFile f(caminho);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kTamanho));  // sparse: no disk to speak of
    };
    const QString backup = demo.InutilizadasDir() + QStringLiteral("/backup.xml");
    const QString link = demo.InutilizadasDir() + QStringLiteral("/x-procInutNFe.xml");
    qint64 pico = 0;
    bool postos = false;
    const DemoResult r = RodarObservando(demo, [&](qint64 pid) {
        pico = std::max(pico, PicoDeMemoria(pid));
        if (!postos && Ler(demo).consultas.size() > 0) {
            postos = true;
            grande(backup);
            grande(fora.File(QStringLiteral("imagem.xml")));
            EXPECT_TRUE(QFile::link(fora.File(QStringLiteral("imagem.xml")), link));
        }
    });
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_TRUE(postos) << "step 2 never asked the authority";
    EXPECT_LT(pico * 1024, kTamanho / 2) << "kB at the peak\n" << Texto(r.err);
    for (const QString& nome : {QStringLiteral("backup.xml"), QStringLiteral("x-procInutNFe.xml")})
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(nome)) << nome.toStdString() << "\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}
