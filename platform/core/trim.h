#pragma once

// Trimming of blanks and control characters (up to U+0020) at both ends of a text.

#include <QString>

namespace fiscal {

// Removes the characters up to U+0020 (blanks and control characters) from the ends; Unicode
// spaces such as U+00A0 stay.
inline QString TrimLeft(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].unicode() <= 0x20)
        ++i;
    return s.mid(i);
}

inline QString TrimRight(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= 0x20)
        --n;
    return s.left(n);
}

inline QString Trim(const QString& s) { return TrimRight(TrimLeft(s)); }

}  // namespace fiscal
