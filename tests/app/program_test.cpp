#include "app/dialogs.h"
#include "app/main_window_factory.h"
#include "platform/core/clock.h"

#include "fiscal/base/utils.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QSet>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <qpa/qplatformwindow.h>

#include <gtest/gtest.h>

// Without a screen the boxes do not wait: messages go to standard error, questions are cancelled.
TEST(Program, DialogsWithoutAScreenDoNotWait)
{
    fiscal::app::TDialogs& d = fiscal::app::Dialogs();
    ASSERT_NE(dynamic_cast<fiscal::app::TQtDialogs*>(&d), nullptr);
    ::testing::internal::CaptureStderr();
    d.Informacao(QStringLiteral("Arquivos enviados com successo"));
    d.Erro(QStringLiteral("Atenção: <b>não</b> é HTML"));
    // Nobody to say Yes: No.
    EXPECT_FALSE(d.Confirmacao(QStringLiteral("Cancelar a NFC-e nº 9 junto à SEFAZ?")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Arquivos enviados com successo"), std::string::npos);
    EXPECT_NE(err.find("Atenção: <b>não</b> é HTML"), std::string::npos);
    EXPECT_NE(err.find("Cancelar a NFC-e nº 9 junto à SEFAZ?"), std::string::npos);
    EXPECT_EQ(d.InputBox(QStringLiteral("Inutlização"), QStringLiteral("Inisira os números separados por virgula"),
                         QString()),
              QString());
}

// Each message on standard error is whole lines: a message and its cause (joined by "\r\n", as
// the component joins them) on one line, each listed item on its own, no empty line or carriage
// return.
TEST(Program, MessagesOnStandardErrorAreWholeLines)
{
    struct Caso {
        const char* nome;
        QString texto;
        QString linhas;
    };
    const Caso casos[] = {
        {"empty client text before the cause",
         QStringLiteral("\r\nErro ao salvar.\r\nNão foi possível gravar o arquivo /a/b.xml: permissão negada"),
         QStringLiteral("Erro ao salvar. Não foi possível gravar o arquivo /a/b.xml: permissão negada")},
        {"HTTPS failure", QStringLiteral("Erro Interno: 7\r\nErro HTTP: 0\r\nURL: https://x/ws\r\nconexão recusada"),
         QStringLiteral("Erro Interno: 7; Erro HTTP: 0; URL: https://x/ws; conexão recusada")},
        {"trailing line end", QStringLiteral("Falha na consulta.\r\n"), QStringLiteral("Falha na consulta.")},
        {"lone carriage return", QStringLiteral("Falha\rcausa\r"), QStringLiteral("Falha; causa")},
        {"listed items stay lines", QStringLiteral("Atenção:\nNúmero 3: 241\r\n\nNúmero 4: 241"),
         QStringLiteral("Atenção:\nNúmero 3: 241\nNúmero 4: 241")},
        {"plain", QStringLiteral("Arquivos enviados com successo"), QStringLiteral("Arquivos enviados com successo")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(fiscal::app::TextoParaTerminal(c.texto), c.linhas);
    }
    ::testing::internal::CaptureStderr();
    fiscal::app::Dialogs().Erro(casos[0].texto);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Erro: " + casos[0].linhas.toStdString() + "\n");
}

// The question's buttons answer to their letters, as the window's other buttons do: Alt+S says
// Yes, Alt+N says No (No being the default, Alt+N is checked after a Yes).
TEST(Program, QuestionButtonsAnswerToTheirLetters)
{
    struct Tela {
        Tela() { fiscal::app::TQtDialogs::SimularTela(0); }
        ~Tela() { fiscal::app::TQtDialogs::SimularTela(-1); }
    } tela;
    fiscal::app::TQtDialogs d;
    const struct {
        Qt::Key tecla;
        bool sim;
    } casos[] = {{Qt::Key_S, true}, {Qt::Key_N, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.sim ? "Alt+S" : "Alt+N");
        bool aberta = false;
        bool pressionado = false;  // the letter pushed a button
        const auto responder = [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            aberta = true;
            // Letters reach the buttons of the active window only.
            QApplication::setActiveWindow(box);
            if (!QTest::qWaitForWindowActive(box))
                return QTest::keyClick(box, Qt::Key_Escape);
            QTest::keyClick(box, c.tecla, Qt::AltModifier);
            for (const QAbstractButton* b : box->findChildren<QAbstractButton*>())
                pressionado = pressionado || b->isDown();
            // A letter that answers nothing leaves the box open: Escape (No) ends it.
            if (!pressionado)
                QTest::keyClick(box, Qt::Key_Escape);
        };
        QTimer::singleShot(0, responder);
        const bool resposta = d.Confirmacao(QStringLiteral("Cancelar a NFC-e nº 9 junto à SEFAZ?"));
        ASSERT_TRUE(aberta);
        EXPECT_TRUE(pressionado);
        EXPECT_EQ(resposta, c.sim);
    }
}

namespace {

// The caption as the X11 and Wayland platforms give it to the window manager.
struct Legenda : QPlatformWindow {
    static QString De(const QWidget& w) { return formatWindowTitle(w.windowTitle(), QStringLiteral(" \u2014 ")); }
};

// A fixed clock that looks at the screen when the program starts waiting.
class RelogioQueOlha : public fiscal::FixedClock {
public:
    using FixedClock::FixedClock;
    void Sleep(int ms) override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Splash") && imagem.isNull())
                imagem = QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage();
        FixedClock::Sleep(ms);
    }
    QImage imagem;
};

}  // namespace

// Start-up shows the splash for 2000 ms on the GUI thread, then runs the event loop; the main
// window's caption is its own, the toolkit's dialogs speak Portuguese.
TEST(Program, StartUpShowsTheSplashForTwoSeconds)
{
    fiscal::FixedClock clock(QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC));
    fiscal::ScopedClock scoped(&clock);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    fiscal::test::TempDir pasta;
    fiscal::SetApplicationPath(pasta.Path());
    // Ends the event loop once the main window is up (it is shown right before the loop runs).
    QTimer fim;
    fim.setInterval(0);
    QString legenda;
    QStringList textos;
    QObject::connect(&fim, &QTimer::timeout, app, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
                fim.stop();
                legenda = Legenda::De(*w);
                textos << QCoreApplication::translate("QPlatformTheme", "Cancel")
                       << QCoreApplication::translate("QPrintPreviewDialog", "Next page")
                       << QCoreApplication::translate("QFileDialog", "File &name:");
                QCoreApplication::quit();
            }
    });
    fim.start();
    EXPECT_EQ(fiscal::app::ExecutarPrograma(*app), 0);
    fiscal::SetApplicationPath(QString());
    EXPECT_EQ(clock.NowUtc(), QDateTime(QDate(2026, 1, 5), QTime(8, 0, 2), Qt::UTC));
    EXPECT_EQ(legenda, QStringLiteral("Apurador de Notas Fiscais"));
    EXPECT_EQ(textos, (QStringList{QStringLiteral("Cancelar"), QStringLiteral("Próxima página"),
                                   QStringLiteral("&Nome do arquivo:")}));
    // Outside the program the toolkit's own texts are back.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// The splash shows its picture, not an empty rectangle, when the 2000 ms begin.
TEST(Program, SplashIsPaintedBeforeTheWait)
{
    RelogioQueOlha clock(QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC));
    fiscal::ScopedClock scoped(&clock);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    fiscal::test::TempDir pasta;
    fiscal::SetApplicationPath(pasta.Path());
    QTimer fim;
    fim.setInterval(0);
    QObject::connect(&fim, &QTimer::timeout, app, [&fim] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
                fim.stop();
                QCoreApplication::quit();
            }
    });
    fim.start();
    EXPECT_EQ(fiscal::app::ExecutarPrograma(*app), 0);
    fiscal::SetApplicationPath(QString());
    ASSERT_FALSE(clock.imagem.isNull());
    EXPECT_EQ(clock.imagem.size(), QSize(500, 300));
    QSet<QRgb> cores;
    for (int y = 0; y < clock.imagem.height(); y += 10)
        for (int x = 0; x < clock.imagem.width(); x += 10)
            cores.insert(clock.imagem.pixel(x, y));
    EXPECT_GT(cores.size(), 10) << "the splash was not painted";
}
