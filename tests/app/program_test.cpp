#include "app/dialogs.h"
#include "app/main_window_factory.h"
#include "platform/core/clock.h"

#include "fiscal/base/utils.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

// Without a screen the boxes do not wait: messages go to standard error, questions are cancelled.
TEST(Program, DialogsWithoutAScreenDoNotWait)
{
    fiscal::app::TDialogs& d = fiscal::app::Dialogs();
    ASSERT_NE(dynamic_cast<fiscal::app::TQtDialogs*>(&d), nullptr);
    ::testing::internal::CaptureStderr();
    d.Informacao(QStringLiteral("Arquivos enviados com successo"));
    d.Erro(QStringLiteral("Atenção: <b>não</b> é HTML"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Arquivos enviados com successo"), std::string::npos);
    EXPECT_NE(err.find("Atenção: <b>não</b> é HTML"), std::string::npos);
    EXPECT_EQ(d.InputBox(QStringLiteral("Inutlização"), QStringLiteral("Inisira os números separados por virgula"),
                         QString()),
              QString());
}

// Start-up shows the splash for 2000 ms on the GUI thread, sets the title, then runs the event loop.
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
    EXPECT_EQ(clock.NowUtc(), QDateTime(QDate(2026, 1, 5), QTime(8, 0, 2), Qt::UTC));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("NFe Kontar"));
}
