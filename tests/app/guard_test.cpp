/*
 * Tests TGuard, which runs a command handler, turns any exception it throws into a single error
 * box, and clears the hourglass cursor afterward. ScriptedDialogs records the boxes each case
 * shows and checks them against the expected kind and text. A command posted while a handler pumps
 * messages is refused. RunInside runs steps within one Run, so the first failing step shows its
 * box and returns false to the caller.
 */
#include "app/guard.h"

#include "platform/core/exception.h"
#include "tests/app/scripted_dialogs.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <new>

#include <stdexcept>

using fiscal::app::TGuard;
using fiscal::test::ScriptedDialogs;
using Kind = ScriptedDialogs::Kind;

TEST(Guard, AThrowingHandlerGivesOneErrorBoxAndRestoresTheCursor)
{
    struct Case {
        const char* name;
        std::function<void()> handler;
        QString message;
    };
    // The message shown is the exception's own text for library and standard exceptions. Anything
    // not derived from std::exception shows a fixed text, and std::bad_alloc shows kMsgSemMemoria.
    const std::vector<Case> cases = {
        {"library exception", [] { throw fiscal::Exception(QStringLiteral("Falha na consulta: ação")); },
         QStringLiteral("Falha na consulta: ação")},
        {"standard exception", [] { throw std::runtime_error("zip: não abriu"); }, QStringLiteral("zip: não abriu")},
        {"anything else", [] { throw 42; }, QStringLiteral("Erro desconhecido")},
        // a month too large for the memory is said so, not as the library's "std::bad_alloc"
        {"out of memory", [] { throw std::bad_alloc(); }, fiscal::app::kMsgSemMemoria},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run must catch every exception itself; anything escaping it is turned into a test
        // failure here.
        try {
            ScriptedDialogs dialogs;
            dialogs.Expect(Kind::Erro, c.message);
            TGuard guard;
            bool cursorDuringHandler = false;
            const bool ok = guard.Run([&] {
                guard.Hourglass();
                cursorDuringHandler = QApplication::overrideCursor() != nullptr;
                c.handler();
            });
            EXPECT_FALSE(ok);
            EXPECT_TRUE(cursorDuringHandler);
            // After the failure, the override cursor set by Hourglass is gone and the guard no
            // longer counts as busy.
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            EXPECT_FALSE(guard.HourglassOn());
            EXPECT_FALSE(guard.Busy());
            EXPECT_EQ(dialogs.Calls().size(), 1u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
}

TEST(Guard, ASuccessfulHandlerShowsNothingAndEndsTheHourglass)
{
    ScriptedDialogs dialogs;
    TGuard guard;
    // Two Hourglass calls in one handler still leave no override cursor once Run returns.
    EXPECT_TRUE(guard.Run([&] { guard.Hourglass(); guard.Hourglass(); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A click that arrives while a step lets the window process messages does not run.
TEST(Guard, ACommandPostedWhileAStepPumpsMessagesIsRefused)
{
    ScriptedDialogs dialogs;
    TGuard guard;
    QPushButton outro;
    int outroRodou = 0;
    QObject::connect(&outro, &QPushButton::clicked, [&] { guard.Run([&] { ++outroRodou; }); });
    int timerRodou = 0;

    const bool ok = guard.Run([&] {
        QTimer::singleShot(0, [&] { ++timerRodou; });
        // The click is queued, so it reaches outro only while ProcessMessages pumps the event loop
        // inside this handler. Its nested Run is then refused and outroRodou stays 0.
        QMetaObject::invokeMethod(&outro, [&] { outro.click(); }, Qt::QueuedConnection);
        for (int i = 0; i < 5; ++i)
            TGuard::ProcessMessages();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(timerRodou, 1);   // timers and repaints still run
    EXPECT_EQ(outroRodou, 0);   // the other command did not
    // Once the outer Run has returned, the same command is accepted.
    EXPECT_TRUE(guard.Run([&] { ++outroRodou; }));
    EXPECT_EQ(outroRodou, 1);
}

// The unattended run: steps in order, the first failure shows its box and stops the rest.
TEST(Guard, StepsInsideARunStopAtTheFirstFailure)
{
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro, QStringLiteral("passo 2 falhou"));
    TGuard guard;
    std::vector<int> ran;
    bool closed = false;
    EXPECT_TRUE(guard.Run([&] {
        const std::vector<std::function<void()>> steps = {
            [&] { ran.push_back(1); guard.Hourglass(); },
            [&] { ran.push_back(2); throw fiscal::Exception(QStringLiteral("passo 2 falhou")); },
            [&] { ran.push_back(3); },
        };
        for (const auto& step : steps)
            if (!guard.RunInside(step))
                return;
        closed = true;
    }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(closed);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
