// The unattended run while the shop goes on selling: files filed during step 2 hold only what they
// concern, and the month is mailed whatever step 3 holds.
#include "tests/app/e2e_support.h"

#include <QDateTime>
#include <QProcess>

#include <algorithm>

#include <functional>
#include <memory>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// Runs the demo month unattended; `durante` runs once the first consultation of step 2 reached the
// double (every answer waits a second, so step 2 is still under way).
DemoResult RodarComMudanca(DemoRun& demo, const std::function<void()>& durante)
{
    DemoResult r;
    std::unique_ptr<QProcess> p = demo.Start();
    bool mudou = false;
    for (int t = 0; t < 2400 && p->state() != QProcess::NotRunning; ++t) {
        if (!mudou && Ler(demo).consultas.size() > 0) {
            durante();
            mudou = true;
        }
        p->waitForFinished(50);
    }
    r.finished = p->state() == QProcess::NotRunning;
    if (!r.finished) {
        p->kill();
        p->waitForFinished(5000);
    }
    EXPECT_TRUE(mudou) << "step 2 never asked the authority";
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.err = p->readAllStandardError();
    return r;
}

// A sale of the shop (homologation, series 1, authorised) filed by the point of sale: in the
// current month's folder, dated now, or in the audited month's folder.
void Venda(DemoRun& demo, int numero, bool mesAtual)
{
    const QString mes = mesAtual ? demo.MesAtual() : demo.Referencia();
    fiscal::test::MonthGenerator gen(fiscal::test::DefaultMonthFolders(demo.Folder()), mes.left(4).toInt(),
                                     mes.mid(4).toInt());
    fiscal::test::MonthInvoice m;
    m.number = numero;
    m.tpAmb = 2;
    if (mesAtual)
        m.emission = QDateTime::currentDateTime();
    gen.AddInvoice(m);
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
    };
    const Caso casos[] = {
        // Today's sale, a number of its own: nothing of the audited month is held.
        {"today's sale", 20, true, {10, 14}, 0, {}, 1},
        // Today's sale shows 10 used: 10 alone is held, named with its key.
        {"today's sale numbered as a gap", 10, true, {14}, 1,
         {QStringLiteral("Número 10: NFC-e de chave"), QStringLiteral("novo desde a coleta")}, 1},
        // A sale of the month itself filed late: the month is collected and consulted again, and
        // 10 is then an invoice of it.
        {"a late sale of the month", 10, false, {14}, 0, {QStringLiteral("as pastas do mês mudaram desde a coleta")},
         2},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fiscal::test::DemoRunOptions opcoes;
        opcoes.delayMs = 1000;
        DemoRun demo(opcoes);
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";

        const DemoResult r = RodarComMudanca(demo, [&] { Venda(demo, c.numero, c.mesAtual); });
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
