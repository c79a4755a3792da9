#pragma once

// Text helpers: the three text forms (UTF-16 text, Windows-1252 bytes, UTF-8 bytes), padding,
// cutting, character tests, accents and delimited lists. Positions are 1-based like the callers'.

#include "platform/core/trim.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace fiscal {

QString RORuStr(const QString& s);
QString RORuStrToAnsi(const QString& s);
QByteArray NativeStringToUTF8(const QString& s);
QString UTF8ToNativeString(const QByteArray& utf8);
QString AnsiToNativeString(const QByteArray& ansi);
QByteArray NativeStringToAnsi(const QString& s);
QString DecodeToString(const QByteArray& bytes, bool strIsUTF8);
char AnsiChr(std::uint8_t b);

// Raises EConvertError on a pair that is not hexadecimal.
QByteArray HexToAscii(const QString& hexStr);
bool TryHexToAscii(const QString& hexStr, QByteArray& asciiStr);
QByteArray HexToAsciiDef(const QString& hexStr, const QByteArray& def);
QString AsciiToHex(const QByteArray& bytes);
QByteArray StringToBinaryString(const QByteArray& s);
// Position of the first what in bytes from from on, or -1 (also for from outside bytes).
qsizetype IndexOfBytes(QByteArrayView bytes, QByteArrayView what, qsizetype from = 0);
QString TranslateUnprintable(const QByteArray& bytes);
int LenghtNativeString(const QString& s);
QString ChangeLineBreak(const QString& text, const QString& newLineBreak = QStringLiteral(";"));

QString PadRight(const QString& s, int nLen, QChar c = QLatin1Char(' '));
QString PadLeft(const QString& s, int nLen, QChar c = QLatin1Char(' '));
QString PadSpace(const QString& s, int nLen, const QString& separador, QChar c = QLatin1Char(' '),
                 bool removerEspacos = true);
QString Space(int n);
QString Poem_Zeros(const QString& texto, int tamanho);
QString Poem_Zeros(std::int64_t num, int tamanho);
// Keeps the leftmost digits when the number is longer: IntToStrZero(123456, 4) gives "1234".
// (The writers' field checks have their own IntToStrZero, which keeps the rightmost digits.)
QString IntToStrZero(std::int64_t num, int tamanho);
QString RemoveZerosEsquerda(const QString& s);
QString RemoveString(const QString& sub, const QString& s);
int CountStr(const QString& s, const QString& sub);
int PosLast(const QString& sub, const QString& s);
QString IfEmptyThen(const QString& value, const QString& def, bool doTrim = true);
QString StripHTML(const QString& html);
void AcharProximaTag(const QString& s, int posIni, QString& tag, int& posTag);
QChar FindDelimiterInText(const QString& text, const QString& delimiters = QString());
int AddDelimitedTextToList(const QString& text, QChar delimiter, QStringList& list,
                           QChar quoteChar = QLatin1Char('"'));
void SetBit(int& value, int bit);

bool CharIsAlpha(QChar c);
bool CharIsNum(QChar c);
bool CharIsAlphaNum(QChar c);
bool CharIsHexa(QChar c);
bool CharIsBase64(QChar c);
bool StrIsNumber(const QString& s);
bool StrIsAlphaNum(const QString& s);
bool StrIsHexa(const QString& s);
bool StrIsBase64(const QString& s);
QString OnlyNumber(const QString& s);
QString OnlyAlphaNum(const QString& s);
bool EstaVazio(const QString& s);
bool NaoEstaVazio(const QString& s);

char TiraAcento(char letra);
QString TiraAcentos(const QString& s);
// Reversible XOR obfuscation of bytes with a key (not protection).
QByteArray StrCrypt(const QByteArray& s, const QByteArray& chave);

// Trim, TrimLeft and TrimRight (characters up to U+0020) come from platform/core/trim.h.

// ASCII-only case folding, position for position (never QString::toUpper where positions matter).
QString UpperAscii(const QString& s);
QString LowerAscii(const QString& s);
bool SameText(const QString& a, const QString& b);  // ASCII case-insensitive equality

}  // namespace fiscal
