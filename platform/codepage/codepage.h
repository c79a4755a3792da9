#pragma once

// Windows-1252 text, UTF-8 checks and the decoding of a file or message whose encoding is
// not declared (byte-order mark, else UTF-8, else Windows-1252).

#include <QByteArray>
#include <QString>

namespace fiscal {

// Windows-1252 ("ANSI" in the library). Every byte decodes; the five bytes the code page leaves
// undefined (0x81 0x8D 0x8F 0x90 0x9D) decode to the C1 control of the same value.
QString Cp1252ToString(const QByteArray& bytes);
// Characters the code page cannot hold become '?'.
QByteArray StringToCp1252(const QString& text);
// True when the code page holds the character.
bool Cp1252Holds(QChar c);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const QByteArray& bytes);

// Text of a file or message: a byte-order mark decides (UTF-8, UTF-16 LE/BE); without one, valid
// UTF-8 is UTF-8 and anything else is Windows-1252.
QString DecodeText(const QByteArray& bytes);

// True when the bytes start with a UTF-8 byte-order mark.
bool HasUtf8Bom(const QByteArray& bytes);

}  // namespace fiscal
