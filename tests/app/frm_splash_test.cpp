/*
 * Tests the splash window: its fixed texts, size and label geometry, the version label built from
 * GetBuildInfo, how FormatBuildInfo normalizes a version string or falls back, and the two ways
 * the window closes. Each test builds its own TfrmSplash on the stack, so no state carries between
 * tests.
 */
#include "app/frm_splash.h"

#include "tests/support/table_rows.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using fiscal::app::FormatBuildInfo;
using fiscal::app::GetBuildInfo;
using fiscal::app::TfrmSplash;

TEST(Splash, ShowsTheDescriptionAndTheBuildVersion)
{
    TfrmSplash frm;
    frm.show();
    EXPECT_EQ(frm.lblDescricao->text(), QStringLiteral("Apurador de Notas Fiscais"));
    // The version label is "Versão " followed by whatever GetBuildInfo returns, so the next check
    // pins that value on its own.
    EXPECT_EQ(frm.txtVersao->text(), QStringLiteral("Versão ") + GetBuildInfo());
    EXPECT_EQ(GetBuildInfo(), QStringLiteral("1.0.0.0"));  // the version this build declares
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Splash"));
    EXPECT_EQ(frm.size(), QSize(500, 300));
    EXPECT_EQ(frm.lblDescricao->geometry(), QRect(2, 182, 496, 32));
    EXPECT_EQ(frm.txtVersao->geometry(), QRect(1, 230, 498, 14));
    EXPECT_EQ(frm.lblDescricao->textFormat(), Qt::PlainText);
    frm.close();
}

TEST(Splash, VersionTextAndItsFallback)
{
    // In these rows, a version of up to four dotted parts, each from 0 to 65535, keeps its parts
    // and gets zeros for missing ones. A part over 65535, a fifth part, a non-number, an empty
    // string or a minus sign gives 1.0.0.0.
    fiscal::test::CheckRows<QString>({
        FISCAL_ROW(FormatBuildInfo("2.5.10.301"), "2.5.10.301"),
        FISCAL_ROW(FormatBuildInfo("3.1"), "3.1.0.0"),  // missing parts are zero
        FISCAL_ROW(FormatBuildInfo("65535.0.0.1"), "65535.0.0.1"),
        FISCAL_ROW(FormatBuildInfo("65536.0.0.0"), "1.0.0.0"),
        FISCAL_ROW(FormatBuildInfo("1.2.3.4.5"), "1.0.0.0"),
        FISCAL_ROW(FormatBuildInfo("1.x.0.0"), "1.0.0.0"),
        FISCAL_ROW(FormatBuildInfo(""), "1.0.0.0"),
        FISCAL_ROW(FormatBuildInfo("-1.0.0.0"), "1.0.0.0"),
    });
}

// The about window: a 10 s close timer whose tick closes it, and a click on the picture.
TEST(Splash, AboutWindowClosesByItsTimerOrAClick)
{
    {
        TfrmSplash frm;
        EXPECT_EQ(frm.tmrClose->interval(), 10000);
        EXPECT_FALSE(frm.tmrClose->isActive());
        frm.tmrClose->start();
        frm.show();
        ASSERT_TRUE(frm.isVisible());
        // Emitting timeout directly gives one tick at once instead of waiting 10000 ms; the window
        // must then hide and the timer stop.
        ASSERT_TRUE(QMetaObject::invokeMethod(frm.tmrClose, "timeout", Qt::DirectConnection));  // one tick
        EXPECT_FALSE(frm.isVisible());
        EXPECT_FALSE(frm.tmrClose->isActive());
    }
    {
        TfrmSplash frm;
        frm.show();
        // A left click at the centre of the 500 by 300 window also closes it.
        QTest::mouseClick(&frm, Qt::LeftButton, Qt::NoModifier, QPoint(250, 150));
        EXPECT_FALSE(frm.isVisible());
    }
}
