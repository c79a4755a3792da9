#include "app/dialogs.h"
#include "app/main_window_factory.h"
#include "platform/core/clock.h"

#include <QApplication>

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

// Start-up shows the splash for 2000 ms on the GUI thread, then sets the title.
TEST(Program, StartUpShowsTheSplashForTwoSeconds)
{
    fiscal::FixedClock clock(QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC));
    fiscal::ScopedClock scoped(&clock);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(fiscal::app::ExecutarPrograma(*app), 0);
    EXPECT_EQ(clock.NowUtc(), QDateTime(QDate(2026, 1, 5), QTime(8, 0, 2), Qt::UTC));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("NFe Kontar"));
}
