/*
 * Text helpers without any state. They convert between QString, UTF-8 and code page 1252 through
 * the codepage functions, decode hex and "\x" escapes, pad and zero-fill, count and search
 * substrings, strip HTML tags, split delimited text, test character classes, remove accents and
 * change case for ASCII only. HexValue is the shared hex-digit test behind HexToAscii,
 * StringToBinaryString and CharIsHexa. AcharProximaTag drives StripHTML. Positions taken and
 * returned by PosLast, AcharProximaTag and StripHTML are 1-based, with 0 meaning none found.
 */
#include "fiscal/base/text_utils.h"

#include "platform/codepage/codepage.h"
#include "platform/core/exception.h"

#include <cstring>

namespace fiscal {

QString RORuStr(const QString& s) { return s; }

// The text is round-tripped through code page 1252, so only what survives that encoding is kept.
QString RORuStrToAnsi(const QString& s) { return Cp1252ToString(StringToCp1252(s)); }

QByteArray NativeStringToUTF8(const QString& s) { return s.toUtf8(); }

// Bytes that IsValidUtf8 rejects are decoded as code page 1252 instead, so mixed-origin input
// still yields text.
QString UTF8ToNativeString(const QByteArray& utf8)
{
    if (IsValidUtf8(utf8))
        return QString::fromUtf8(utf8);
    return Cp1252ToString(utf8);
}

QString AnsiToNativeString(const QByteArray& ansi) { return Cp1252ToString(ansi); }

QByteArray NativeStringToAnsi(const QString& s) { return StringToCp1252(s); }

QString DecodeToString(const QByteArray& bytes, bool strIsUTF8)
{
    return strIsUTF8 ? UTF8ToNativeString(bytes) : AnsiToNativeString(bytes);
}

char AnsiChr(std::uint8_t b) { return static_cast<char>(b); }

namespace {

// The result is the digit's value, 0 to 15, in either letter case, or -1 for anything else;
// callers test for a negative result.
int HexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Only outer whitespace is trimmed; the rest is read as consecutive pairs, so a space inside
// throws EConvertError. An odd trailing character is dropped: "4a4" gives the single byte 0x4A
// ('J', from 4*16+10 = 74).
QByteArray HexToAscii(const QString& hexStr)
{
    const QString h = Trim(hexStr);
    QByteArray out;
    out.reserve(h.size() / 2);
    for (qsizetype i = 0; i + 1 < h.size(); i += 2) {
        const int hi = HexValue(h[i].unicode());
        const int lo = HexValue(h[i + 1].unicode());
        if (hi < 0 || lo < 0)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(h.mid(i, 2)));
        out.append(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Only EConvertError is caught; on failure the output is cleared, so a partial decode is never
// left behind.
bool TryHexToAscii(const QString& hexStr, QByteArray& asciiStr)
{
    try {
        asciiStr = HexToAscii(hexStr);
        return true;
    } catch (const EConvertError&) {
        asciiStr.clear();
        return false;
    }
}

QByteArray HexToAsciiDef(const QString& hexStr, const QByteArray& def)
{
    QByteArray out;
    return TryHexToAscii(hexStr, out) ? out : def;
}

// The result is uppercase hex with no separators, for example "J" giving "4A".
QString AsciiToHex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

// The search covers bytes from `from` to the end and returns an absolute offset. from == size is
// allowed and searches an empty range; memmem is a GNU/POSIX extension, not standard C++.
qsizetype IndexOfBytes(QByteArrayView bytes, QByteArrayView what, qsizetype from)
{
    if (from < 0 || from > bytes.size())
        return -1;
    const void* p = memmem(bytes.data() + from, static_cast<std::size_t>(bytes.size() - from), what.data(),
                           static_cast<std::size_t>(what.size()));
    return p ? static_cast<const char*>(p) - bytes.data() : -1;
}

// Each valid "\xHH" escape, with two hex digits present, is replaced everywhere it occurs by its
// byte. The search resumes at p + 1, so a backslash produced by "\x5C" is not re-read as the start
// of a new escape. Invalid escapes are left in place.
QByteArray StringToBinaryString(const QByteArray& s)
{
    QByteArray out = s;
    qsizetype p = out.indexOf("\\x");
    while (p >= 0) {
        const bool ok = p + 3 < out.size() && HexValue(static_cast<unsigned char>(out[p + 2])) >= 0 &&
                        HexValue(static_cast<unsigned char>(out[p + 3])) >= 0;
        if (ok) {
            const QByteArray esc = out.mid(p, 4);
            const char b = static_cast<char>(HexValue(static_cast<unsigned char>(out[p + 2])) * 16 +
                                             HexValue(static_cast<unsigned char>(out[p + 3])));
            out.replace(esc, QByteArray(1, b));
            p = out.indexOf("\\x", p + 1);
        } else {
            p = out.indexOf("\\x", p + 4);
        }
    }
    return out;
}

// Printable ASCII, 32 to 126, is copied as is, and listed control bytes get their names. Any other
// byte becomes its decimal value in brackets: byte 4 gives "[4]", 127 gives "[127]" and 200 gives
// "[200]".
QString TranslateUnprintable(const QByteArray& bytes)
{
    QString out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 32 && b <= 126) {
            out += QLatin1Char(static_cast<char>(b));
            continue;
        }
        const char* name = nullptr;
        switch (b) {
        case 0: name = "[NUL]"; break;
        case 1: name = "[SOH]"; break;
        case 2: name = "[STX]"; break;
        case 3: name = "[ETX]"; break;
        case 5: name = "[ENQ]"; break;
        case 6: name = "[ACK]"; break;
        case 8: name = "[BS]"; break;
        case 9: name = "[TAB]"; break;
        case 10: name = "[LF]"; break;
        case 12: name = "[FF]"; break;
        case 13: name = "[CR]"; break;
        case 17: name = "[WAK]"; break;
        case 21: name = "[NAK]"; break;
        case 27: name = "[ESC]"; break;
        case 28: name = "[FS]"; break;
        case 29: name = "[GS]"; break;
        default: break;
        }
        out += name ? QString::fromLatin1(name) : QStringLiteral("[%1]").arg(b);
    }
    return out;
}

// The count is of UTF-16 code units, so a character outside the BMP counts as 2.
int LenghtNativeString(const QString& s) { return static_cast<int>(s.size()); }

// Text that Trim empties is returned unchanged. CRLF is collapsed before lone CR so it does not
// become two breaks: "a\r\nb\rc" with "\r\n" gives "a\r\nb\r\nc".
QString ChangeLineBreak(const QString& text, const QString& newLineBreak)
{
    if (Trim(text).isEmpty())
        return text;
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (newLineBreak != QStringLiteral("\n"))
        out.replace(QLatin1Char('\n'), newLineBreak);
    return out;
}

// Longer text is cut to nLen, and a negative nLen gives an empty result.
QString PadRight(const QString& s, int nLen, QChar c)
{
    if (nLen < 0)
        nLen = 0;
    if (s.size() >= nLen)
        return s.left(nLen);
    return s + QString(nLen - s.size(), c);
}

// Longer text keeps its leftmost nLen characters, so padding on the left does not cut from the
// left.
QString PadLeft(const QString& s, int nLen, QChar c)
{
    if (nLen < 0)
        nLen = 0;
    if (s.size() >= nLen)
        return s.left(nLen);
    return QString(nLen - s.size(), c) + s;
}

// The text is cut to nLen and the separators are dropped. The free width is spread over the
// separator gaps, with the remainder going to the last gaps. Example: "A|B|C", nLen 10, sep "|":
// total = 10-5+2 = 7, nCharSep 3, nResto 1, giving gaps of 3 and 4 and "A   B    C". A separator
// equal to the pad character is first swapped for U+00FF so the Trim step cannot strip it.
QString PadSpace(const QString& s, int nLen, const QString& separador, QChar c, bool removerEspacos)
{
    QString text = s.left(qMax(nLen, 0));
    QString sep = separador;
    if (sep == QString(c)) {
        const QString marker(QChar(0x00FF));
        text.replace(sep, marker);
        sep = marker;
    }
    if (sep.isEmpty())
        return PadRight(text, nLen, c);
    const int nSep = CountStr(text, sep);
    if (nSep == 0)
        return PadRight(text, nLen, c);
    if (removerEspacos)
        text = Trim(text);
    const int total = nLen - static_cast<int>(text.size()) + nSep * static_cast<int>(sep.size());
    const int nCharSep = total / nSep;
    const int nResto = total - nSep * nCharSep;
    QString out;
    int seen = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype p = text.indexOf(sep, from);
        if (p < 0)
            break;
        out += text.mid(from, p - from);
        ++seen;
        const int width = nCharSep + (seen > nSep - nResto ? 1 : 0);
        out += QString(qMax(width, 0), c);
        from = p + sep.size();
    }
    out += text.mid(from);
    return out;
}

QString Space(int n) { return QString(qMax(n, 0), QLatin1Char(' ')); }

// The text is trimmed, then zero-filled on the left, for example "  42" with 5 giving "00042".
// Text longer than tamanho keeps its leftmost digits: "12345" with 3 gives "123".
QString Poem_Zeros(const QString& texto, int tamanho) { return PadLeft(Trim(texto), tamanho, QLatin1Char('0')); }

QString Poem_Zeros(std::int64_t num, int tamanho) { return Poem_Zeros(QString::number(num), tamanho); }

QString IntToStrZero(std::int64_t num, int tamanho) { return Poem_Zeros(num, tamanho); }

// At least one character is always kept: "000" gives "0", "0012" gives "12", and an empty string
// stays empty.
QString RemoveZerosEsquerda(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() - 1 && s[i] == QLatin1Char('0'))
        ++i;
    return s.mid(i);
}

// The substring comes first in the arguments, and every occurrence is removed; an empty substring
// leaves s as is.
QString RemoveString(const QString& sub, const QString& s)
{
    if (sub.isEmpty())
        return s;
    QString out = s;
    return out.remove(sub);
}

// Matches are counted with overlaps, since each search restarts one past the last hit: "aaa" holds
// "aa" twice. An empty substring counts 0.
int CountStr(const QString& s, const QString& sub)
{
    if (sub.isEmpty())
        return 0;
    int n = 0;
    qsizetype p = s.indexOf(sub);
    while (p >= 0) {
        ++n;
        p = s.indexOf(sub, p + 1);
    }
    return n;
}

// The result is the 1-based position of the last match, for example "." in "a.b.c" giving 4. It is
// 0 when there is no match or the substring is empty.
int PosLast(const QString& sub, const QString& s)
{
    if (sub.isEmpty())
        return 0;
    return static_cast<int>(s.lastIndexOf(sub)) + 1;
}

// Trimming applies only to the emptiness test; a non-empty value is returned untrimmed.
QString IfEmptyThen(const QString& value, const QString& def, bool doTrim)
{
    const QString v = doTrim ? Trim(value) : value;
    return v.isEmpty() ? def : value;
}

// Searching starts at the 1-based posIni. After finding the first '>' following a '<', the last
// '<' before that '>' is taken, so "a < b <i>" yields "<i>". tag is lowercased and posTag is
// 1-based, or 0 with an empty tag when none is found.
void AcharProximaTag(const QString& s, int posIni, QString& tag, int& posTag)
{
    tag.clear();
    posTag = 0;
    const qsizetype open = s.indexOf(QLatin1Char('<'), qMax(posIni, 1) - 1);
    if (open < 0)
        return;
    const qsizetype close = s.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0)
        return;
    const qsizetype start = s.lastIndexOf(QLatin1Char('<'), close);
    tag = LowerAscii(s.mid(start, close - start + 1));
    posTag = static_cast<int>(start) + 1;
}

// The length removed is the lowercased tag's size, which equals the original's because LowerAscii
// changes no lengths. A '<' without a later '>' ends the loop and stays in the text.
QString StripHTML(const QString& html)
{
    QString out = html;
    int pos = 1;
    while (true) {
        QString tag;
        int posTag = 0;
        AcharProximaTag(out, pos, tag, posTag);
        if (posTag == 0)
            break;
        out.remove(posTag - 1, tag.size());
        pos = posTag;
    }
    return out;
}

// Candidates are tried in list order, the default being ";,|". A space is returned when none
// occurs.
QChar FindDelimiterInText(const QString& text, const QString& delimiters)
{
    const QString list = delimiters.isEmpty() ? QStringLiteral(";,|") : delimiters;
    for (const QChar d : list)
        if (text.contains(d))
            return d;
    return QLatin1Char(' ');
}

// A quote is recognised only at the start of an item; a doubled quote inside yields one quote, and
// characters after the closing quote up to the delimiter are appended. For example `"a""b"x;c`
// adds `a"bx` and `c`. An unclosed quote takes the rest of the text. The return value counts items
// added, 0 for empty text.
int AddDelimitedTextToList(const QString& text, QChar delimiter, QStringList& list, QChar quoteChar)
{
    if (text.isEmpty())
        return 0;
    int count = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        QString item;
        if (i < n && !quoteChar.isNull() && text[i] == quoteChar) {  // a null quote character quotes nothing
            ++i;
            while (i < n) {
                if (text[i] == quoteChar) {
                    if (i + 1 < n && text[i + 1] == quoteChar) {
                        item += quoteChar;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        }
        while (i < n && text[i] != delimiter)
            item += text[i++];
        list << item;
        ++count;
        if (i >= n)
            break;
        ++i;  // the delimiter; a trailing one yields an empty last item
    }
    return count;
}

// Bits outside 0 to 31 are ignored. Setting bit 31 makes the value negative, because the OR is
// done unsigned.
void SetBit(int& value, int bit)
{
    if (bit >= 0 && bit < 32)
        value = static_cast<int>(static_cast<unsigned>(value) | (1u << bit));
}

// Only ASCII letters count, so accented letters are rejected.
bool CharIsAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

bool CharIsNum(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

bool CharIsAlphaNum(QChar c) { return CharIsAlpha(c) || CharIsNum(c); }

bool CharIsHexa(QChar c) { return HexValue(c.unicode()) >= 0; }

// '=' is excluded here; StrIsBase64 handles padding separately.
bool CharIsBase64(QChar c) { return CharIsAlphaNum(c) || c == QLatin1Char('+') || c == QLatin1Char('/'); }

// Empty text is not a number, whereas StrIsAlphaNum and StrIsHexa accept empty text.
bool StrIsNumber(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (!CharIsNum(c))
            return false;
    return true;
}

bool StrIsAlphaNum(const QString& s)
{
    for (const QChar c : s)
        if (!CharIsAlphaNum(c))
            return false;
    return true;
}

bool StrIsHexa(const QString& s)
{
    for (const QChar c : s)
        if (!CharIsHexa(c))
            return false;
    return true;
}

// The length must be a nonzero multiple of 4, with at most two '=' and only at the end: "QQ=="
// passes, "QQ=A" and "Q===" fail.
bool StrIsBase64(const QString& s)
{
    const qsizetype n = s.size();
    if (n == 0 || n % 4 != 0)
        return false;
    qsizetype end = n;
    int pads = 0;
    while (end > 0 && s[end - 1] == QLatin1Char('=')) {
        --end;
        ++pads;
    }
    if (pads > 2)
        return false;
    for (qsizetype i = 0; i < end; ++i)
        if (!CharIsBase64(s[i]))
            return false;
    return true;
}

QString OnlyNumber(const QString& s)
{
    QString out;
    for (const QChar c : s)
        if (CharIsNum(c))
            out += c;
    return out;
}

QString OnlyAlphaNum(const QString& s)
{
    QString out;
    for (const QChar c : s)
        if (CharIsAlphaNum(c))
            out += c;
    return out;
}

bool EstaVazio(const QString& s) { return s.isEmpty(); }

bool NaoEstaVazio(const QString& s) { return !s.isEmpty(); }

// Code page 1252 bytes 192 to 255 map to plain ASCII, for example 199 to 'C' and 231 to 'c'; bytes
// below 192 are returned unchanged.
char TiraAcento(char letra)
{
    const auto b = static_cast<unsigned char>(letra);
    if (b < 192)
        return letra;
    if (b <= 198) return 'A';
    if (b == 199) return 'C';
    if (b <= 203) return 'E';
    if (b <= 207) return 'I';
    if (b == 208) return 'D';
    if (b == 209) return 'N';
    if (b <= 214) return 'O';
    if (b == 215) return 'x';
    if (b == 216 || b == 248) return '0';
    if (b <= 220) return 'U';
    if (b == 221) return 'Y';
    if (b == 222 || b == 254) return 'b';
    if (b == 223) return 'B';
    if (b <= 230) return 'a';
    if (b == 231) return 'c';
    if (b <= 235) return 'e';
    if (b <= 239) return 'i';
    if (b == 240) return 'o';
    if (b == 241) return 'n';
    if (b <= 246) return 'o';
    if (b == 247) return '/';
    if (b <= 252) return 'u';
    return 'y';  // 253, 255
}

// After accent removal, any byte other than 8, 10, 13 or 32 to 126 becomes a space. This covers
// tab and bytes 128 to 191, which TiraAcento leaves alone.
QString TiraAcentos(const QString& s)
{
    QByteArray bytes = StringToCp1252(s);
    for (char& ch : bytes) {
        ch = TiraAcento(ch);
        const auto b = static_cast<unsigned char>(ch);
        if (!(b == 8 || b == 10 || b == 13 || (b >= 32 && b <= 126)))
            ch = ' ';
    }
    return Cp1252ToString(bytes);
}

// The key repeats across the input. A byte equal to its key byte is left as is, so XOR never
// produces a zero byte. Empty input or an empty key returns the input.
QByteArray StrCrypt(const QByteArray& s, const QByteArray& chave)
{
    if (s.isEmpty() || chave.isEmpty())
        return s;
    QByteArray out = s;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char k = chave[i % chave.size()];
        if (out[i] != k)
            out[i] = static_cast<char>(out[i] ^ k);
    }
    return out;
}

// Only a to z are changed; non-ASCII letters keep their case.
QString UpperAscii(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(char16_t(c.unicode() - 32));
    return out;
}

QString LowerAscii(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(char16_t(c.unicode() + 32));
    return out;
}

// The comparison folds case for ASCII only and checks lengths first, so "é" and "É" differ.
bool SameText(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace fiscal
