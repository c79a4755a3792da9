/*
 * Checks DelimitedSplit against a table of texts and the exact items each must give: commas,
 * blanks, tabs, line breaks, quotes with doubled-quote escapes, unclosed quotes, and empty or
 * blank-only text. Each case runs under its own trace name.
 */
#include "app/delimited_text.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <exception>

using fiscal::app::DelimitedSplit;

TEST(DelimitedSplit, CommasBlanksAndQuotes)
{
    struct Case {
        const char* name;
        QString text;
        QStringList items;
    };
    // A comma keeps an empty item ("a,," style: "a,,b" gives three, "a," gives two), while runs of
    // blanks or tabs never make one; a semicolon and a non-breaking space are ordinary text.
    const std::vector<Case> cases = {
        {"comma and blank", "a@x, b@y", {"a@x", "b@y"}},
        {"quotes group blanks", "\"a b\",c", {"a b", "c"}},
        {"empty between commas", "a,,b", {"a", "", "b"}},
        {"leading blanks", "   a,b", {"a", "b"}},
        {"tabs separate", "a\tb,\tc", {"a", "b", "c"}},
        {"blank alone separates", "a b", {"a", "b"}},
        {"line break separates", "1001\r\n1002", {"1001", "1002"}},
        {"trailing comma gives an empty item", "a,", {"a", ""}},
        {"trailing blanks", "a  ", {"a"}},
        {"empty text", "", {}},
        {"only blanks", " \t ", {}},
        {"doubled quote inside quotes", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"unclosed quote takes the rest", "\"a, b", {"a, b"}},
        {"text after a closing quote is its own item", "\"a\"b", {"a", "b"}},
        {"quoted comma", "\"a,b\",c", {"a,b", "c"}},
        {"semicolons stay", "a;b,c", {"a;b", "c"}},
        {"non-breaking space is text", QStringLiteral("a\u00A0b"), {QStringLiteral("a\u00A0b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Catching here turns an exception into a failure of this case alone, so the remaining
        // cases still run.
        try {
            EXPECT_EQ(DelimitedSplit(c.text), c.items);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
}
