/*
 * Converts between Windows-1252 bytes and QString, and picks an encoding for text that declares
 * none. Bytes 0x80–0x9F go through the 32-entry kHigh table, and every other byte maps to the code
 * point of the same value. Encoding reverses this through EncodeChar, which gives -1 for
 * characters the code page lacks. DecodeText checks a UTF-8 BOM, then a UTF-16 BOM, then UTF-8
 * validity, and only then falls back to Windows-1252, so it never fails.
 */
#include "platform/codepage/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fiscal {

namespace {

// 0x80..0x9F of Windows-1252; undefined positions map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int EncodeChar(char16_t u)
{
    // Below 0x80 and in 0xA0–0xFF the code page and Unicode agree, so only 0x80–0x9F needs the
    // table; for example, U+00E9 returns 0xE9 directly.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    // Linear search over 32 entries. A character found at index i encodes as 0x80 + i.
    for (int i = 0; i < 32; ++i)
        if (kHigh[static_cast<size_t>(i)] == u)
            return 0x80 + i;
    return -1;
}

}  // namespace

QString Cp1252ToString(const QByteArray& bytes)
{
    QString out;
    // One UTF-16 unit per byte, since every table entry and every byte value lies in the BMP, so
    // the lengths match.
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        d[i] = QChar(b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}

QByteArray StringToCp1252(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A surrogate pair is one character outside the code page and becomes a single '?'. A lone
        // surrogate falls through to EncodeChar, which also yields '?'.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;  // one character, one substitute
            out.append('?');
            continue;
        }
        const int b = EncodeChar(u);
        out.append(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

bool Cp1252Holds(QChar c) { return EncodeChar(c.unicode()) >= 0; }

bool IsValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // ASCII runs sixteen, then eight bytes at a time
#if defined(__SSE2__)
        while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0)
            i += 16;
#endif
        std::uint64_t bloco;
        // memcpy avoids an unaligned load. A word with no high bit set is eight ASCII bytes.
        while (i + 8 <= n && (std::memcpy(&bloco, p + i, 8), (bloco & 0x8080808080808080ULL) == 0))
            i += 8;
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        // The lead byte sets the length: 110xxxxx gives two bytes, 1110xxxx three, 11110xxx four.
        // A continuation byte or 0xF8 and above as a lead is rejected.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the buffer is invalid.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, C0 80
        // decodes to 0 at length 2 and fails cp < 0x80.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool HasUtf8Bom(const QByteArray& bytes) { return bytes.startsWith("\xEF\xBB\xBF"); }

QString DecodeText(const QByteArray& bytes)
{
    if (HasUtf8Bom(bytes))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        // FF FE marks little-endian and FE FF big-endian. For example, FF FE 41 00 gives lo 0x41,
        // hi 0, so 'A'. A trailing odd byte is dropped by the i + 1 < size bound.
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            const bool le = b0 == 0xFF;
            QString out;
            out.reserve((bytes.size() - 2) / 2);
            for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
                const auto lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
                const auto hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
                out.append(QChar(char16_t((hi << 8) | lo)));
            }
            return out;
        }
    }
    // Without a BOM, valid UTF-8 wins, so pure ASCII and empty input decode as UTF-8. Anything
    // else goes to Windows-1252, which accepts every byte.
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return Cp1252ToString(bytes);
}

}  // namespace fiscal
