// The main window as the operator meets it while a step runs, and its grids' columns.
#include "app/frm_configuracao.h"
#include "tests/app/passos_janela.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QToolButton>
#include <qpa/qwindowsysteminterface.h>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::passos::RespostaConsulta;
using test::ScriptedDialogs;

// A click as the window system delivers it: queued with the rest of the input, taken when the
// window next processes its messages.
void CliqueDaJanela(QWidget* alvo, QPoint ponto = QPoint(-1, -1))
{
    QWindow* janela = alvo->window()->windowHandle();
    ASSERT_NE(janela, nullptr);
    if (ponto.x() < 0)
        ponto = alvo->rect().center();
    const QPointF local = alvo->mapTo(alvo->window(), ponto);
    const QPointF global = alvo->mapToGlobal(ponto);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        janela, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        janela, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

void Processar()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class JanelaOperador : public JanelaTest {
protected:
    void Mostrar()
    {
        J().resize(1000, 600);
        J().show();
        Processar();
    }
};

// Clicks on "1.Coletar" and on a tab made while step 2 waits for the tax authority are not
// acted on afterwards: the queued voiding stays, step 3 stays enabled, the voiding tab stays.
TEST_F(JanelaOperador, InputDuringAStepIsDroppedNotReplayed)
{
    ScriptedDialogs dialogs;
    Mostrar();
    Nota(1001, true);
    const test::GeneratedInvoice pendente = Nota(1002, false);
    srv_.SetAnswerForPath(QStringLiteral("/sit"),
                          test::HttpsDouble::Answer(200, RespostaConsulta(217, pendente.key), 600));
    J().btnApurar->setEnabled(true);

    int cliques = 0;
    QTimer durante;
    durante.setSingleShot(true);
    durante.setInterval(150);
    QObject::connect(&durante, &QTimer::timeout, [&] {
        CliqueDaJanela(J().btnColetar);
        CliqueDaJanela(J().pgcPrincipal->tabBar(), J().pgcPrincipal->tabBar()->tabRect(0).center());
        ++cliques;
    });
    durante.start();
    J().btnApurar->click();
    Processar();

    EXPECT_EQ(cliques, 1);
    EXPECT_EQ(Pedidos("/sit"), 1);
    EXPECT_EQ(Saltos(), (QList<qint64>{1002})) << "step 1 ran again";
    EXPECT_TRUE(J().btnInutilizar->isEnabled());
    EXPECT_EQ(J().pgcPrincipal->currentWidget(), J().tabInutilizacoes);

    // Once the step is over, a click acts again: step 1 collects the month (no gaps in it).
    CliqueDaJanela(J().btnColetar);
    Processar();
    EXPECT_TRUE(Saltos().isEmpty());
    EXPECT_FALSE(J().btnInutilizar->isEnabled());
}

// While step 2 waits for each answer the window keeps running: the free panel names the step
// and the row, the controls show disabled; afterwards the panel is empty and they are enabled.
TEST_F(JanelaOperador, TheStatusBarShowsTheRunningStepAndItsRow)
{
    ScriptedDialogs dialogs;
    Mostrar();
    Nota(1001, true);
    const test::GeneratedInvoice a = Nota(1002, false);
    const test::GeneratedInvoice b = Nota(1003, false);
    QJsonArray regras;
    for (const QString& chave : {a.key, b.key})
        regras.append(QJsonObject{{QStringLiteral("match"), QStringLiteral("<chNFe>%1</chNFe>").arg(chave)},
                                  {QStringLiteral("answer"), test::HttpsDouble::Answer(200, RespostaConsulta(217, chave), 500)}});
    srv_.SetAnswers(QJsonObject{{QStringLiteral("rules"), regras}});
    J().btnApurar->setEnabled(true);

    QStringList vistos;
    int pedidosVistos = 0;
    bool habilitado = false;
    QTimer amostra;
    amostra.setInterval(50);
    QObject::connect(&amostra, &QTimer::timeout, [&] {
        if (!vistos.contains(J().Andamento()))
            vistos << J().Andamento();
        // Samples taken while a request waits at the double.
        if (srv_.Requests().size() == 1)
            ++pedidosVistos;
        habilitado = habilitado || J().btnColetar->isEnabled() || J().menuBar()->isEnabled();
    });
    amostra.start();
    J().btnApurar->click();
    amostra.stop();

    EXPECT_TRUE(vistos.contains(QStringLiteral("2.Apurar Falhas: linha 2 de 3"))) << vistos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(vistos.contains(QStringLiteral("2.Apurar Falhas: linha 3 de 3"))) << vistos.join(QLatin1Char('|')).toStdString();
    EXPECT_GE(pedidosVistos, 3) << "the window stood still while the authority answered";
    EXPECT_FALSE(habilitado) << "controls looked enabled during the step";
    EXPECT_EQ(J().Andamento(), QString());
    EXPECT_TRUE(J().btnColetar->isEnabled());
    EXPECT_TRUE(J().menuBar()->isEnabled());
    EXPECT_TRUE(J().btnInutilizar->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), J().btnInutilizar);
}

// Every column is at least as wide as its title; columns without a width of their own hold
// their field's longest text, the access key whole.
TEST_F(JanelaOperador, ColumnsHoldTheirTitlesAndTheWholeKey)
{
    Mostrar();
    const QString chave(44, QLatin1Char('8'));
    struct Grade {
        const char* nome;
        QTableView* grade;
        int colunaChave;  // -1: none
    };
    const Grade grades[] = {
        {"invoices", J().grdNotasFiscais, 1},
        {"events", J().grdEventos, 0},
        {"voidings", J().grdInutilizacoes, -1},
    };
    const QTableView* retorno = J().grdInutilizacoes;  // its "Retorno" column is 500 pixels wide
    for (const Grade& g : grades) {
        SCOPED_TRACE(g.nome);
        const QFontMetrics fm(g.grade->font());
        const auto* modelo = static_cast<const TTableModel*>(g.grade->model());
        for (int c = 0; c < modelo->columnCount(); ++c) {
            SCOPED_TRACE(modelo->headerData(c, Qt::Horizontal).toString().toStdString());
            EXPECT_GE(g.grade->columnWidth(c), g.grade->horizontalHeader()->sectionSizeHint(c));
            const dataset::FieldDef& def = modelo->Table().FieldDefAt(modelo->FieldOfColumn(c));
            if (def.type == dataset::FieldType::String && def.width == 0 && !(g.grade == retorno && c == 4)) {
                EXPECT_GE(g.grade->columnWidth(c), fm.horizontalAdvance(QString(def.size, QLatin1Char('0'))));
            }
        }
        if (g.colunaChave >= 0) {
            EXPECT_GT(g.grade->columnWidth(g.colunaChave), fm.horizontalAdvance(chave) + 6);
        }
    }
    EXPECT_EQ(J().grdNotasFiscais->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Versão do Emissor"));

    // The certificate panel grows with a long serial.
    J().pnlCertificado->setText(QStringLiteral("Certificado: ") + QString(40, QLatin1Char('D')));
    Processar();
    EXPECT_GE(J().pnlCertificado->width(), QFontMetrics(J().pnlCertificado->font()).horizontalAdvance(J().pnlCertificado->text()));
    EXPECT_GE(J().pnlValidade->width(), 125);
    EXPECT_EQ(J().grdInutilizacoes->columnWidth(4), 500);
}

// The settings dialog shows everything at the desktop's usual fonts, in a dialog's frame.
TEST(SettingsDialogLayout, EverythingShowsAtTheDesktopFont)
{
    test::TempDir pasta;
    const QString anterior = ApplicationPath();
    SetApplicationPath(pasta.Path() + QLatin1Char('/'));
    const QFont fonteAnterior = QApplication::font();
    for (const int pontos : {9, 10, 12}) {
        SCOPED_TRACE(pontos);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(pontos);
        QApplication::setFont(f);
        TfrmConfiguracao dlg([] { return QString(); });
        dlg.show();
        Processar();
        EXPECT_EQ(dlg.windowType(), Qt::Dialog);
        EXPECT_FALSE(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_GE(dlg.width(), 254);
        EXPECT_GE(dlg.height(), 341);
        for (QWidget* w : std::initializer_list<QWidget*>{dlg.edtCertificado, dlg.sbtnGetCert, dlg.edtUF, dlg.edtAmbiente,
                                                          dlg.edtIDHomologacao, dlg.edtCSCHomologacao, dlg.edtIDProducao,
                                                          dlg.edtCSCProducao, dlg.btnOK, dlg.btnCancelar,
                                                          dlg.grpNFCe, dlg.grpCSCHomologacao, dlg.grpCSCProducao}) {
            SCOPED_TRACE(w->metaObject()->className());
            const QRect r(w->mapTo(&dlg, QPoint(0, 0)), w->size());
            EXPECT_TRUE(dlg.rect().contains(r));
            EXPECT_GE(w->width(), w->minimumSizeHint().width());
            EXPECT_GE(w->height(), w->minimumSizeHint().height());
        }
        // The lists show their longest item; the field a serial of 40 hexadecimal digits.
        for (QComboBox* c : {dlg.edtUF, dlg.edtAmbiente})
            EXPECT_GE(c->width(), c->sizeHint().width());
        EXPECT_GT(dlg.edtCertificado->width(),
                  QFontMetrics(dlg.edtCertificado->font()).horizontalAdvance(QString(40, QLatin1Char('0'))));
        dlg.close();
    }
    QApplication::setFont(fonteAnterior);
    SetApplicationPath(anterior);
}

}  // namespace
}  // namespace fiscal::app
