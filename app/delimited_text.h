#pragma once

// Splitting of delimited lists with double-quoted items.

#include <QString>
#include <QStringList>

namespace fiscal::app {

// Splits a delimited list: items end at the delimiter and also at blanks and control characters
// outside double quotes; a double-quoted item keeps its blanks and delimiters ("" inside stands
// for one quote). Blanks around items are skipped, a delimiter right after another gives an
// empty item, and a delimiter at the end gives a last empty item.
QStringList DelimitedSplit(const QString& text, QChar delimiter = QLatin1Char(','), QChar quote = QLatin1Char('"'));

}  // namespace fiscal::app
