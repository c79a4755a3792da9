#include "fiscal/base/code_tables.h"
#include "fiscal/base/event_types.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/tax_code_tables.h"

#include "tests/support/test_support.h"

#include <array>

using namespace fiscal;

namespace {

enum class Sample { a, b, c };

// Two rows share a code ("X") and two rows share a value (c).
constexpr CodeRow<Sample> kSample[] = {
    {u"A", Sample::a}, {u"X", Sample::b}, {u"C1", Sample::c}, {u"x", Sample::a}, {u"", Sample::c},
};

}  // namespace

TEST(CodeLookup, WritingTakesTheLastRowOfTheValueAndEmptyForNone)
{
    EXPECT_EQ(EnumeradoToStr(Sample::a, kSample), QStringLiteral("x"));
    EXPECT_EQ(EnumeradoToStr(Sample::b, kSample), QStringLiteral("X"));
    EXPECT_EQ(EnumeradoToStr(Sample::c, kSample), QString());
    EXPECT_EQ(EnumeradoToStr(static_cast<Sample>(7), kSample), QString());
}

TEST(CodeLookup, ReadingTakesTheLastMatchFoldsAsciiCaseAndFallsBackToTheFirstRow)
{
    struct Case {
        QString text;
        Sample value;
        bool ok;
    };
    const Case cases[] = {
        {QStringLiteral("X"), Sample::a, true},   // "X" and "x" both match: the later row wins
        {QStringLiteral("c1"), Sample::c, true},  // letter case ignored
        {QString(), Sample::c, true},             // the empty text is a code of its own
        {QStringLiteral(" A"), Sample::a, false}, // nothing trimmed: no match, first row
        {QStringLiteral("A "), Sample::a, false},
        {QStringLiteral("B"), Sample::a, false},
        {QStringLiteral("\u00c1"), Sample::a, false},  // no folding beyond ASCII
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(StrToEnumerado(ok, c.text, kSample), c.value) << c.text.toStdString();
        EXPECT_EQ(ok, c.ok) << c.text.toStdString();
    }
}

TEST(CodeLookup, ByPositionStaysInsideTheList)
{
    const std::array<QStringView, 2> texts = {u"zero", u"one"};
    EXPECT_EQ(EnumeradoToStr2(Sample::b, std::span<const QStringView>(texts)), QStringLiteral("one"));
    EXPECT_EQ(EnumeradoToStr2(Sample::c, std::span<const QStringView>(texts)), QString());
    EXPECT_EQ(EnumeradoToStr2(static_cast<Sample>(-1), std::span<const QStringView>(texts)), QString());
}
