// The sizes the start check says: in bytes, and in MB with as many decimals as tell them apart.
#include "app/plataforma.h"

#include <gtest/gtest.h>

namespace fiscal::app {
namespace {

TEST(TamanhosDistintos, TwoSizesThatDifferReadDifferentInMegabytes)
{
    struct Caso {
        qint64 a;
        qint64 b;
        const char* mbA;  // as said of a
    };
    for (const Caso& c : {Caso{1153433, 1191000, "(1.10 MB)"}, Caso{0, 1048576, "(0.0 MB)"},
                          Caso{1048576, 1048577, "(1.000000 MB)"}, Caso{1048576, 1048576, "(1.0 MB)"},
                          Caso{20447232, 32610304, "(19.5 MB)"}}) {
        SCOPED_TRACE(c.a);
        const QStringList t = TamanhosDistintos(c.a, c.b);
        ASSERT_EQ(t.size(), 2);
        EXPECT_TRUE(t[0].startsWith(QString::number(c.a) + QStringLiteral(" bytes "))) << t[0].toStdString();
        EXPECT_TRUE(t[0].endsWith(QString::fromLatin1(c.mbA))) << t[0].toStdString();
        const auto mb = [](const QString& s) { return s.mid(s.indexOf(QLatin1Char('('))); };
        EXPECT_EQ(mb(t[0]) == mb(t[1]), c.a == c.b) << t.join(QStringLiteral(" / ")).toStdString();
    }
}

}  // namespace
}  // namespace fiscal::app
