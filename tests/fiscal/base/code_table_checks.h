#pragma once

// Shared checks of the code-table conversions: every value round trips (value -> code -> value),
// codes read with ASCII case folding and are never trimmed, unknown texts give the fallback.

#include "fiscal/base/text_utils.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace fiscal::test {

// A value whose written code reads back as another value or with ok = false.
template <class E>
struct ReadsBackAs {
    E value;
    E readsAs;
    bool ok;
};

// Reads s with ok starting true and false: ok must be written either way. Gives (ordinal, ok).
template <class E>
std::pair<int, bool> Read(E (*strTo)(bool&, const QString&), const QString& s)
{
    bool okFromTrue = true;
    bool okFromFalse = false;
    const E fromTrue = strTo(okFromTrue, s);
    const E fromFalse = strTo(okFromFalse, s);
    EXPECT_EQ(okFromTrue, okFromFalse) << "ok left unwritten for \"" << s.toStdString() << "\"";
    EXPECT_EQ(static_cast<int>(fromTrue), static_cast<int>(fromFalse));
    return {static_cast<int>(fromTrue), okFromTrue};
}

template <class E>
std::pair<int, bool> Read(E (*strTo)(bool&, const QString&), const char* s)
{
    return Read(strTo, QString::fromUtf8(s));
}

template <class E>
std::pair<int, bool> Gives(E value, bool ok)
{
    return {static_cast<int>(value), ok};
}

template <class E>
E Nth(int i)
{
    return static_cast<E>(i);
}

// Every value from the first to `last` writes a code that reads back as itself (or as the
// exception lists), in any ASCII letter case; nothing is trimmed; a text of no row gives
// `fallback` with ok = false; a value outside the type writes "".
template <class E>
void ExpectRoundTrip(const char* family, E last, QString (*toStr)(E), E (*strTo)(bool&, const QString&), E fallback,
                     std::initializer_list<ReadsBackAs<E>> exceptions = {})
{
    SCOPED_TRACE(family);
    for (int i = 0; i <= static_cast<int>(last); ++i) {
        const E value = Nth<E>(i);
        const QString code = toStr(value);
        SCOPED_TRACE(testing::Message() << "ordinal " << i << ", code \"" << code.toStdString() << "\"");
        std::pair<int, bool> expected = Gives(value, true);
        for (const ReadsBackAs<E>& x : exceptions)
            if (x.value == value)
                expected = Gives(x.readsAs, x.ok);
        EXPECT_EQ(Read(strTo, code), expected);
        EXPECT_EQ(Read(strTo, LowerAscii(code)), expected);
        EXPECT_EQ(Read(strTo, UpperAscii(code)), expected);
        EXPECT_EQ(Read(strTo, QLatin1Char(' ') + code), Gives(fallback, false));
        EXPECT_EQ(Read(strTo, code + QLatin1Char(' ')), Gives(fallback, false));
    }
    EXPECT_EQ(Read(strTo, "?"), Gives(fallback, false));
    EXPECT_EQ(toStr(Nth<E>(static_cast<int>(last) + 1)), QString());
    EXPECT_EQ(toStr(Nth<E>(-1)), QString());
}

}  // namespace fiscal::test
