/*
 * Splits delimited text in one pass, from the start to the first NUL, with IsBlank as the only
 * helper.
 */
#include "app/delimited_text.h"

namespace fiscal::app {

namespace {

// Blank means any code unit from 1 to 32, so tab, CR, LF and other control characters also end an
// unquoted item.
bool IsBlank(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }

}  // namespace

QStringList DelimitedSplit(const QString& text, QChar delimiter, QChar quote)
{
    QStringList out;
    // A NUL ends the text.
    const qsizetype nul = text.indexOf(QChar(0));
    const QString s = nul >= 0 ? text.left(nul) : text;
    const qsizetype n = s.size();
    qsizetype p = 0;
    while (p < n && IsBlank(s[p]))
        ++p;
    while (p < n) {
        QString item;
        if (s[p] == quote) {
            ++p;
            while (p < n) {
                if (s[p] == quote) {
                    ++p;
                    // A quote closes the item unless another quote follows it. So "a""b" gives
                    // a"b: the second quote is skipped and the third one is kept.
                    if (p >= n || s[p] != quote)
                        break;  // closing quote; a doubled one stands for itself
                }
                item += s[p];
                ++p;
            }
        } else {
            const qsizetype start = p;
            while (p < n && !IsBlank(s[p]) && s[p] != delimiter && s[p].unicode() != 0)
                ++p;
            item = s.mid(start, p - start);
        }
        out.append(item);
        while (p < n && IsBlank(s[p]))
            ++p;
        // A delimiter at the very end adds one empty item, so "a," gives "a" and "". A second
        // delimiter gives an empty item on the next pass, because the unquoted scan stops at once,
        // so "a,,b" gives "a", "" and "b".
        if (p < n && s[p] == delimiter) {
            if (p + 1 >= n)
                out.append(QString());
            do {
                ++p;
            } while (p < n && IsBlank(s[p]));
        }
    }
    return out;
}

}  // namespace fiscal::app
