/*
 * Builds outgoing e-mail in MIME form. TMimeMess holds a TMessHeader and a root TMimePart; the
 * AddPart* methods fill the root or append sub-parts. EncodeMessage writes the header fields,
 * "MIME-Version" and then the part tree, each part through EncodePart, into a TMimeEncoded.
 * TMimeEncoded keeps literal text plus Base64 pieces whose bytes, in memory or in a device, are
 * encoded only when WriteTo streams them. That way the total size is known beforehand and a device
 * attachment is read in chunks. Header values are checked for line breaks first, and EMimeError is
 * raised on failure.
 */
#include "platform/mime/mime.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QIODevice>
#include <QTimeZone>

#include <unicode/uidna.h>

#include <memory>

#include "platform/codepage/codepage.h"
#include "platform/core/clock.h"

namespace fiscal {

namespace {

const QByteArray kCrlf("\r\n");

// Tab and every other control character count as not printable, so text holding one gets encoded;
// empty text passes.
bool IsPrintableAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// This is raised before anything is written, so no value can start a header line of its own.
void CheckNoLineBreak(const QString& value, const char* field)
{
    if (mime::HasLineBreak(value))
        throw EMimeError(QStringLiteral("Line break not allowed in %1").arg(QLatin1String(field)));
}

// Quote and backslash are escaped with a backslash, so a"b becomes "a\"b"; non-ASCII characters go
// out as raw UTF-8.
QByteArray QuoteString(const QString& text)
{
    QByteArray out("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += '\\';
        out += QString(c).toUtf8();
    }
    out += '"';
    return out;
}

// Folds a header line longer than 78 octets at its blanks (a blank stays as the folding space).
QByteArray FoldLine(const QByteArray& line)
{
    if (line.size() <= 78)
        return line;
    QByteArray out;
    qsizetype lineStart = 0;
    qsizetype lastBlank = -1;
    const qsizetype colon = line.indexOf(':');
    for (qsizetype i = 0; i < line.size(); ++i) {
        // A fold point must be a blank after the one that follows the colon and past the start of
        // the current segment. This keeps the field name whole and stops a blank already moved to
        // a new line from being chosen again.
        if ((line[i] == ' ' || line[i] == '\t') && i > colon + 1 && i > lineStart)
            lastBlank = i;
        // Once a segment reaches 78 octets it is cut just before its last blank, which then opens
        // the continuation line. For example, a 100-octet line whose last blank is at 60 becomes
        // octets 0 to 59, CRLF, then 60 to 99.
        if (i - lineStart >= 78 && lastBlank > lineStart) {
            out += line.mid(lineStart, lastBlank - lineStart) + kCrlf;
            lineStart = lastBlank;
            lastBlank = -1;
        }
    }
    out += line.mid(lineStart);
    return out;
}

// Splits a ";"-delimited list with double quotes (doubled inside) as the quote character.
QStringList SplitDelimited(const QString& text, QChar delimiter)
{
    // Empty text gives an empty list, but "a;" gives "a" and an empty item. A quoted item may hold
    // the delimiter, and text after its closing quote joins it: "x;y"z;w gives "x;yz" and "w".
    QStringList list;
    if (text.isEmpty())
        return list;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (true) {
        QString item;
        if (i < n && text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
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
        if (i >= n)
            break;
        ++i;
    }
    return list;
}

// The "<" that opens an entry's address and the ">" that closes it (-1 when absent), quoted strings
// passed over; false when a quote is left open.
bool AngleBrackets(const QString& e, qsizetype& lt, qsizetype& gt)
{
    lt = gt = -1;
    for (qsizetype i = 0; i < e.size(); ++i) {
        if (e[i] == QLatin1Char('"')) {
            // Inside quotes a backslash skips the next character, so in "a <b>" <c@d> the brackets
            // found are the ones around c@d.
            for (++i; i < e.size() && e[i] != QLatin1Char('"'); ++i)
                if (e[i] == QLatin1Char('\\'))
                    ++i;
            if (i >= e.size())
                return false;
        } else if (e[i] == QLatin1Char('<') && lt < 0) {
            lt = i;
        } else if (e[i] == QLatin1Char('>') && lt >= 0) {
            // The first ">" after the opening "<" ends the search. A "<" with no ">" returns true
            // with gt at -1, and only an unclosed quote returns false.
            gt = i;
            return true;
        }
    }
    return true;
}

QByteArray AddressListField(const char* name, const QStringList& entries, TMimeChar charset)
{
    QByteArray out;
    for (const QString& e : entries) {
        if (e.trimmed().isEmpty())
            continue;
        // Each later entry goes on a continuation line after a comma. When every entry is blank,
        // no field is written at all.
        out += out.isEmpty() ? QByteArray(name) + ": " : QByteArray(",\r\n ");
        out += mime::EncodeAddress(e, charset);
    }
    return out.isEmpty() ? out : out + kCrlf;
}

bool IsAttrChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArray("!#$&+-.^_`|~").contains(c);
}

// A parameter (name="value" or the RFC 2231 form for non-ASCII or long values), starting with "; ".
QByteArray Parameter(const char* name, const QString& value, TMimeChar charset)
{
    // Each parameter starts a continuation line after ";" and a tab. Printable ASCII of up to 200
    // characters is simply quoted. Anything else is percent-encoded in the given charset and
    // tagged with the charset name, so in UTF-8 "ç" becomes "%C3%A7" and a blank becomes "%20".
    if (IsPrintableAscii(value) && value.size() <= 200)
        return QByteArray(";\r\n\t") + name + '=' + QuoteString(value);
    QByteArray pct;
    for (const char c : EncodeInCharset(value, charset)) {
        if (IsAttrChar(c))
            pct += c;
        else
            pct += '%' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0').toUpper();
    }
    const QByteArray prefix = MimeCharsetName(charset) + "''";
    // Up to 60 encoded octets fit in one name*= parameter. Longer values are numbered name*0*=,
    // name*1*= and so on, with the charset prefix only on the first.
    if (pct.size() <= 60)
        return QByteArray(";\r\n\t") + name + "*=" + prefix + pct;
    QByteArray out;
    int index = 0;
    qsizetype pos = 0;
    while (pos < pct.size()) {
        qsizetype len = qMin<qsizetype>(60, pct.size() - pos);
        // never cut a %XX escape
        if (pos + len < pct.size()) {
            // For example, when "%C3" starts at offset 58 of a 60-octet window, pct[58] is "%", so
            // the window shrinks to 58 and the escape opens the next segment.
            if (pct[pos + len - 1] == '%')
                len -= 1;
            else if (len >= 2 && pct[pos + len - 2] == '%')
                len -= 2;
        }
        out += QByteArray(";\r\n\t") + name + '*' + QByteArray::number(index) + "*=" +
               (index == 0 ? prefix : QByteArray()) + pct.mid(pos, len);
        pos += len;
        ++index;
    }
    return out;
}

QByteArray MakeBoundary()
{
    // The atomic counter gives each boundary in the process a distinct number even if the random
    // parts repeat. "=_" cannot occur in quoted-printable output, where "=" is followed only by
    // two hex digits or a line break, nor in Base64.
    static QAtomicInteger<quint32> counter(0);
    const quint32 n = ++counter;
    return "=_RORu_" + QByteArray::number(n) + '_' +
           QByteArray::number(RandomNumber(0x7FFFFFFF), 16) + QByteArray::number(RandomNumber(0x7FFFFFFF), 16);
}

QByteArray TransferEncodingName(TMimeEncoding e)
{
    switch (e) {
    case TMimeEncoding::ME_8BIT: return "8bit";
    case TMimeEncoding::ME_QUOTED_PRINTABLE: return "quoted-printable";
    case TMimeEncoding::ME_BASE64: return "base64";
    case TMimeEncoding::ME_7BIT: break;
    }
    return "7bit";
}

}  // namespace

QByteArray MimeCharsetName(TMimeChar charset)
{
    switch (charset) {
    case TMimeChar::CP1252: return "windows-1252";
    case TMimeChar::ISO_8859_1: return "iso-8859-1";
    case TMimeChar::UTF_8: break;
    }
    return "utf-8";
}

QByteArray EncodeInCharset(const QString& text, TMimeChar charset)
{
    switch (charset) {
    case TMimeChar::CP1252: return StringToCp1252(text);
    case TMimeChar::ISO_8859_1: {
        QByteArray out;
        out.reserve(text.size());
        // Characters above U+00FF have no ISO-8859-1 byte and become "?", so "€" is sent as "?".
        for (const QChar c : text)
            out += c.unicode() < 0x100 ? static_cast<char>(c.unicode()) : '?';
        return out;
    }
    case TMimeChar::UTF_8: break;
    }
    return text.toUtf8();
}

QString DecodeFromCharset(const QByteArray& bytes, TMimeChar charset)
{
    switch (charset) {
    case TMimeChar::CP1252: return Cp1252ToString(bytes);
    case TMimeChar::ISO_8859_1: return QString::fromLatin1(bytes);
    case TMimeChar::UTF_8: break;
    }
    return QString::fromUtf8(bytes);
}

namespace mime {

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

QString GetEmailAddr(const QString& entry)
{
    qsizetype lt = -1, gt = -1;
    if (!AngleBrackets(entry, lt, gt)) {
        lt = entry.indexOf(QLatin1Char('<'));
        gt = lt < 0 ? -1 : entry.indexOf(QLatin1Char('>'), lt + 1);
    }
    if (lt < 0)
        return entry.trimmed();
    return (gt < 0 ? entry.mid(lt + 1) : entry.mid(lt + 1, gt - lt - 1)).trimmed();
}

namespace {

// IDNA2008 as UTS 46 applies it without the transitional mappings (ß, ς and the joiners stay
// part of the name), with the rules for joiners (CONTEXTJ), for the other contextual characters
// (CONTEXTO) and for right-to-left labels. Its errors, 0 when the domain has an ASCII form.
uint32_t ToAscii(const QString& domain, QString* ascii)
{
    // The converter is opened once, on first use, as a function-local static, and the deleter
    // closes it at exit. If opening failed it stays null, and every call then reports UINT32_MAX.
    static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
        UErrorCode e = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_CHECK_CONTEXTO | UIDNA_USE_STD3_RULES,
                                   &e);
        return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(e) ? p : nullptr, [](UIDNA* u) {
            if (u)
                uidna_close(u);
        });
    }();
    if (!idna)
        return UINT32_MAX;
    UChar out[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII(idna.get(), reinterpret_cast<const UChar*>(domain.utf16()),
                                        static_cast<int32_t>(domain.size()), out, 512, &info, &e);
    // A result needing more than 512 units counts as a failure. UINT32_MAX has every error bit
    // set, so JoinerRefused also answers true when the conversion itself failed.
    if (U_FAILURE(e) || n > 512)
        return UINT32_MAX;
    if (ascii)
        *ascii = QString(reinterpret_cast<const QChar*>(out), n);
    return info.errors;
}

}  // namespace

QString AsciiDomain(const QString& domain)
{
    // A printable ASCII domain is returned as written, without any check; an empty result means
    // the domain has no valid ASCII form.
    if (IsPrintableAscii(domain))
        return domain;
    QString ascii;
    return ToAscii(domain, &ascii) == 0 ? ascii : QString();
}

bool JoinerRefused(const QString& domain)
{
    return (ToAscii(domain, nullptr) & UIDNA_ERROR_CONTEXTJ) != 0;
}

QString UnicodeDomain(const QString& domain)
{
    if (IsPrintableAscii(domain))
        return domain;
    QString ascii;
    // Going to ASCII and back yields the mapped form, such as capital letters lowered, and any
    // error gives an empty result. A separate converter is opened and closed on each call.
    if (ToAscii(domain, &ascii) != 0)
        return QString();
    // the labels the check took, back in Unicode: what the mapping gave, nothing else
    UErrorCode e = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE, &e);
    if (U_FAILURE(e))
        return QString();
    UChar out[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToUnicode(idna, reinterpret_cast<const UChar*>(ascii.utf16()),
                                          static_cast<int32_t>(ascii.size()), out, 512, &info, &e);
    uidna_close(idna);
    if (U_FAILURE(e) || n > 512 || info.errors != 0)
        return QString();
    return QString(reinterpret_cast<const QChar*>(out), n);
}

QString Utf8Address(const QString& address)
{
    // The last "@" splits the address, so an "@" inside a quoted local part stays on the left. The
    // local part is put in NFC, and a domain that fails conversion is kept as written.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    const QString domain = UnicodeDomain(address.mid(at + 1));
    return address.left(at).normalized(QString::NormalizationForm_C) + QLatin1Char('@') +
           (domain.isEmpty() ? address.mid(at + 1) : domain);
}

QString WithAsciiDomain(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    // An ASCII domain cannot make an address with a non-ASCII local part ASCII, so such an address
    // is kept wholly in Unicode.
    if (!IsPrintableAscii(address.left(at)))
        return Utf8Address(address);
    const QString ascii = AsciiDomain(address.mid(at + 1));
    return ascii.isEmpty() ? address : address.left(at + 1) + ascii;
}

QByteArray NormalizeLineBreaks(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 32);
    // CR, LF and CRLF each become one CRLF, so "a\n\rb" becomes "a", CRLF, CRLF, "b".
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r') {
            out += kCrlf;
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += kCrlf;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray QuotedPrintable(const QByteArray& data)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray text = NormalizeLineBreaks(data);
    QByteArray out;
    out.reserve(text.size() * 3 / 2);
    qsizetype start = 0;
    // The "<=" lets the loop handle the text after the last CRLF, even when it is empty. "ab\r\n"
    // gives the line "ab", a CRLF and an empty last line, so the output is "ab\r\n"; empty input
    // gives empty output.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(kCrlf, start);
        const bool lastLine = end < 0;
        if (lastLine)
            end = text.size();
        int column = 0;
        for (qsizetype i = start; i < end; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            const bool blank = b == ' ' || b == '\t';
            const bool trailing = i + 1 == end;
            QByteArray token;
            // Printable ASCII other than "=" passes as is, and so do blanks that do not end a
            // line. A line-ending blank becomes =20 or =09 so that it survives stripping, "="
            // becomes "=3D", and UTF-8 "é" becomes "=C3=A9".
            if ((b >= 33 && b <= 126 && b != '=') || (blank && !trailing))
                token = QByteArray(1, static_cast<char>(b));
            else
                {
                const char esc[3] = {'=', hex[b >> 4], hex[b & 15]};
                token = QByteArray(esc, 3);
            }
            // a soft break keeps every line within 76 octets, "=" included
            const int room = trailing ? 76 : 75;
            // Tokens are placed whole, so a soft break never splits an escape. A line's last token
            // may reach column 76 because no "=" follows it.
            if (column + token.size() > room) {
                out += "=\r\n";
                column = 0;
            }
            out += token;
            column += static_cast<int>(token.size());
        }
        if (lastLine)
            break;
        out += kCrlf;
        start = end + 2;
    }
    return out;
}

QByteArray Base64Lines(const QByteArray& data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 38 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + kCrlf;
    return out;
}

QByteArray EncodeHeaderText(const QString& text, TMimeChar charset)
{
    // Plain text is kept when it is printable ASCII of at most 900 characters and holds no "=?",
    // which would read as the start of an encoded word. Anything else is sent entirely as Base64
    // encoded words.
    if (IsPrintableAscii(text) && text.size() <= 900 && !text.contains(QLatin1String("=?")))
        return text.toLatin1();
    const QByteArray prefix = "=?" + MimeCharsetName(charset) + "?B?";
    // With the 10-character prefix "=?utf-8?B?", (75 - 10 - 2) / 4 = 15 groups of 3, so 45 bytes
    // per word and words of 72 characters; windows-1252 gives 42 bytes.
    const qsizetype maxRaw = ((75 - prefix.size() - 2) / 4) * 3;  // bytes that fit in one word
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // Each word after the first starts a continuation line; decoders drop the blank between
        // adjacent encoded words.
        if (!out.isEmpty())
            out += "\r\n ";
        out += prefix + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype len = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            len = 2;  // a character outside the BMP is never split
        // Each character is encoded alone and added whole, so a multi-byte character never
        // straddles two words.
        const QByteArray bytes = EncodeInCharset(text.mid(i, len), charset);
        if (chunk.size() + bytes.size() > maxRaw)
            flush();
        chunk += bytes;
        i += len - 1;
    }
    flush();
    return out;
}

QByteArray EncodeAddress(const QString& entry, TMimeChar charset)
{
    const QString e = entry.trimmed();
    qsizetype lt = -1, gt = -1;
    // With an unclosed quote, the last "<" is taken as the start of the address. No "<" at all
    // means a bare address, sent with its domain in ASCII form where possible.
    if (!AngleBrackets(e, lt, gt))
        lt = e.lastIndexOf(QLatin1Char('<'));
    if (lt < 0)
        return WithAsciiDomain(e).toUtf8();
    QString name = e.left(lt).trimmed();
    QString addr = e.mid(lt).trimmed();
    if (!IsPrintableAscii(addr)) {
        const QString inner = GetEmailAddr(addr);
        addr.replace(inner, WithAsciiDomain(inner));
    }
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    if (name.trimmed().isEmpty())
        return addr.toUtf8();
    if (IsPrintableAscii(name))
        return QuoteString(name) + ' ' + addr.toUtf8();
    return EncodeHeaderText(name, charset) + ' ' + addr.toUtf8();
}

QString ContentTypeForFileName(const QString& fileName)
{
    static const struct {
        const char* ext;
        const char* type;
    } table[] = {
        {"zip", "application/zip"}, {"xml", "application/xml"}, {"pdf", "application/pdf"},
        {"txt", "text/plain"},      {"html", "text/html"},      {"htm", "text/html"},
        {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    };
    // The suffix is the text after the last ".", compared without case: "NOTA.XML" gives
    // application/xml, and "a.tar.gz" gives "gz" and so application/octet-stream.
    const QString ext = QFileInfo(fileName).suffix();
    for (const auto& row : table)
        if (ext.compare(QLatin1String(row.ext), Qt::CaseInsensitive) == 0)
            return QLatin1String(row.type);
    return QStringLiteral("application/octet-stream");
}

QByteArray FormatDate(const QDateTime& dt)
{
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Fixed English tables keep the locale out of the names, and Qt numbers Monday 1, hence the
    // index -1. The offset is dt's own: -10800 seconds gives -180 minutes and "-0300".
    const int offset = dt.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(absOffset / 60, 2, 10, QLatin1Char('0'))
        .arg(absOffset % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

}  // namespace mime

// ---------------------------------------------------------------------------------------------
// TMimeEncoded

namespace {

// Bytes Base64 turns into whole lines: 1024 lines of 76 characters.
constexpr qint64 kBase64Chunk = 57 * 1024;

qint64 Base64Size(qint64 n)
{
    // n = 57 gives 76 characters on one line; n = 58 gives 80 characters on two lines plus one
    // CRLF, 82 in all. No CRLF is counted after the last line, matching Base64Chunk.
    if (n <= 0)
        return 0;
    const qint64 chars = 4 * ((n + 2) / 3);
    const qint64 lines = (chars + 75) / 76;
    return chars + 2 * (lines - 1);
}

// Base64 of one chunk of a content (whole lines, but for its last chunk), each line after the
// content's first preceded by CRLF.
QByteArray Base64Chunk(const char* data, qint64 size, bool first)
{
    const QByteArray b64 = QByteArray::fromRawData(data, static_cast<qsizetype>(size)).toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 38 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        // A CRLF goes before each line except the content's first, never after the last. Because
        // kBase64Chunk is whole lines, chunk-by-chunk encoding breaks lines exactly where one pass
        // would.
        if (!(first && i == 0))
            out += kCrlf;
        out += QByteArray::fromRawData(b64.constData() + i, qMin<qsizetype>(76, b64.size() - i));
    }
    return out;
}

}  // namespace

bool TMimeEncoded::HasDevice() const
{
    for (const Piece& p : pieces_)
        if (p.device)
            return true;
    return false;
}

void TMimeEncoded::Clear()
{
    pieces_.clear();
    size_ = 0;
}

void TMimeEncoded::AppendText(const QByteArray& text)
{
    if (text.isEmpty())
        return;
    // Text that follows text is merged into one piece, while a Base64 piece always stands alone.
    if (!pieces_.empty() && !pieces_.back().base64)
        pieces_.back().text += text;
    else
        pieces_.push_back(Piece{text, {}, nullptr, 0, false, {}});
    size_ += text.size();
}

void TMimeEncoded::AppendBase64(const QByteArray& data)
{
    pieces_.push_back(Piece{{}, data, nullptr, data.size(), true, {}});
    // The raw bytes are stored and size_ grows by their encoded size, so the total is known before
    // any encoding.
    size_ += Base64Size(data.size());
}

void TMimeEncoded::AppendBase64(std::shared_ptr<QIODevice> device, qint64 size, const QString& name)
{
    // The size comes from the caller. WriteTo reads exactly that many bytes and raises EMimeError
    // if the device then holds a different count.
    pieces_.push_back(Piece{{}, {}, std::move(device), size, true, name});
    size_ += Base64Size(size);
}

bool TMimeEncoded::WriteTo(const std::function<bool(const QByteArray&)>& sink) const
{
    // A false from sink stops the writing at once and is returned, while device failures raise
    // EMimeError instead. Text is passed in 64 KiB views without copying.
    for (const Piece& p : pieces_) {
        if (!p.base64) {
            for (qsizetype i = 0; i < p.text.size(); i += 65536)
                if (!sink(QByteArray::fromRawData(p.text.constData() + i, qMin<qsizetype>(65536, p.text.size() - i))))
                    return false;
            continue;
        }
        if (!p.device) {
            for (qint64 i = 0; i < p.size; i += kBase64Chunk)
                if (!sink(Base64Chunk(p.binary.constData() + i, qMin(kBase64Chunk, p.size - i), i == 0)))
                    return false;
            continue;
        }
        const auto falha = [&](const QString& motivo) {
            return EMimeError(QStringLiteral("The content of \"%1\" cannot be sent: %2").arg(p.name, motivo));
        };
        // Each call seeks back to 0, so the message can be written more than once.
        if (!p.device->isOpen() || !p.device->isReadable() || !p.device->seek(0))
            throw falha(QStringLiteral("it cannot be read from its start"));
        QByteArray chunk(static_cast<qsizetype>(kBase64Chunk), Qt::Uninitialized);
        for (qint64 feitos = 0; feitos < p.size;) {
            const qint64 quer = qMin(kBase64Chunk, p.size - feitos);
            qint64 lidos = 0;
            // read may return fewer bytes than asked, so it is repeated until the chunk is full. A
            // result of 0 or -1 before that means the content is shorter than promised.
            while (lidos < quer) {
                const qint64 r = p.device->read(chunk.data() + lidos, quer - lidos);
                if (r <= 0)
                    throw falha(QStringLiteral("it ended after %1 of its %2 bytes").arg(feitos + lidos).arg(p.size));
                lidos += r;
            }
            if (!sink(Base64Chunk(chunk.constData(), quer, feitos == 0)))
                return false;
            feitos += quer;
        }
        // This is checked after the last chunk, because every announced size was worked out from
        // p.size.
        if (p.device->size() != p.size)
            throw falha(QStringLiteral("it holds %1 bytes, not the %2 it had").arg(p.device->size()).arg(p.size));
    }
    return true;
}

QByteArray TMimeEncoded::ToByteArray() const
{
    QByteArray out;
    // size_ is the exact length, so the buffer never grows. The sink never refuses, but a device
    // failure still raises.
    out.reserve(static_cast<qsizetype>(size_));
    WriteTo([&](const QByteArray& piece) {
        out += piece;
        return true;
    });
    return out;
}

// ---------------------------------------------------------------------------------------------
// TMimePart

void TMimePart::SetText(const QStringList& lines)
{
    QString text = lines.join(QLatin1String("\r\n"));
    // The last line also ends with CRLF, and an empty list gives empty text. The text is encoded
    // in CharsetCode, so CharsetCode must be set before this call.
    if (!lines.isEmpty())
        text += QLatin1String("\r\n");
    DecodedLines = mime::NormalizeLineBreaks(EncodeInCharset(text, CharsetCode));
}

TMimePart* TMimePart::AddSubPart()
{
    // Sub-parts are held by unique_ptr, so returned pointers stay valid as more are added.
    subParts_.push_back(std::make_unique<TMimePart>());
    return subParts_.back().get();
}

void TMimePart::Clear()
{
    // Resets the part to text/plain, 7bit and UTF-8. Clearing boundary_ makes the next encoding
    // draw a new boundary.
    Primary = QStringLiteral("text");
    Secondary = QStringLiteral("plain");
    Description.clear();
    Disposition.clear();
    ContentID.clear();
    FileName.clear();
    Encoding = TMimeEncoding::ME_7BIT;
    CharsetCode = TMimeChar::UTF_8;
    DecodedLines.clear();
    Source.reset();
    SourceSize = 0;
    subParts_.clear();
    boundary_.clear();
}

const QByteArray& TMimePart::Boundary() const
{
    // The boundary is made once and cached, so the Content-Type parameter and every delimiter
    // carry the same value.
    if (boundary_.isEmpty())
        boundary_ = MakeBoundary();
    return boundary_;
}

void TMimePart::EncodePart(TMimeChar headerCharset, TMimeEncoded& out) const
{
    CheckNoLineBreak(Primary, "the content type");
    CheckNoLineBreak(Secondary, "the content type");
    CheckNoLineBreak(Description, "the part description");
    CheckNoLineBreak(Disposition, "the part disposition");
    CheckNoLineBreak(ContentID, "the content id");
    CheckNoLineBreak(FileName, "the file name");

    QByteArray head = "Content-Type: " + Primary.toLatin1() + '/' + Secondary.toLatin1();
    if (IsMultipart()) {
        head += ";\r\n\tboundary=\"" + Boundary() + '"';
    } else {
        // Only text parts get a charset, and multipart parts get neither a charset nor a name.
        // FileName also becomes filename when a disposition is set.
        if (Primary.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0)
            head += "; charset=" + MimeCharsetName(CharsetCode);
        if (!FileName.isEmpty())
            head += Parameter("name", FileName, headerCharset);
    }
    head += kCrlf;
    if (!IsMultipart())
        head += "Content-Transfer-Encoding: " + TransferEncodingName(Encoding) + kCrlf;
    if (!Description.isEmpty())
        head += "Content-Description: " + mime::EncodeHeaderText(Description, headerCharset) + kCrlf;
    if (!Disposition.isEmpty()) {
        head += "Content-Disposition: " + Disposition.toLatin1();
        if (!FileName.isEmpty())
            head += Parameter("filename", FileName, headerCharset);
        head += kCrlf;
    }
    if (!ContentID.isEmpty())
        head += FoldLine("Content-ID: <" + ContentID.toUtf8() + '>') + kCrlf;
    head += kCrlf;

    out.AppendText(head);
    if (IsMultipart()) {
        // With boundary B and two sub-parts the body is "--B", CRLF, part 1, CRLF, "--B", CRLF,
        // part 2, CRLF, "--B--", CRLF. The CRLF after each sub-part ends its last line.
        for (const auto& sub : subParts_) {
            out.AppendText("--" + Boundary() + kCrlf);
            sub->EncodePart(headerCharset, out);
            out.AppendText(kCrlf);
        }
        out.AppendText("--" + Boundary() + "--" + kCrlf);
        return;
    }
    switch (Encoding) {
    case TMimeEncoding::ME_QUOTED_PRINTABLE:
        out.AppendText(mime::QuotedPrintable(DecodedLines));
        return;
    // When Source is set its bytes are used, and DecodedLines is ignored.
    case TMimeEncoding::ME_BASE64:
        // the CRLF before the next delimiter ends the last line
        if (Source)
            out.AppendBase64(Source, SourceSize, FileName);
        else
            out.AppendBase64(DecodedLines);
        return;
    case TMimeEncoding::ME_7BIT:
    case TMimeEncoding::ME_8BIT:
        break;
    }
    // 7bit and 8bit bodies go out as their bytes, with only the line breaks made CRLF.
    out.AppendText(mime::NormalizeLineBreaks(DecodedLines));
}

QByteArray TMimePart::EncodePart(TMimeChar headerCharset) const
{
    TMimeEncoded out;
    EncodePart(headerCharset, out);
    return out.ToByteArray();
}

// ---------------------------------------------------------------------------------------------
// TMessHeader

void TMessHeader::Clear()
{
    From.clear();
    ToList.clear();
    CCList.clear();
    Subject.clear();
    Organization.clear();
    CustomHeaders.clear();
    Date = QDateTime();
    XMailer.clear();
    ReplyTo.clear();
    MessageID.clear();
    Priority = TMessPriority::MP_unknown;
}

QByteArray TMessHeader::EncodeHeaders() const
{
    CheckNoLineBreak(From, "From");
    CheckNoLineBreak(Subject, "Subject");
    CheckNoLineBreak(Organization, "Organization");
    CheckNoLineBreak(XMailer, "X-Mailer");
    CheckNoLineBreak(ReplyTo, "Reply-To");
    CheckNoLineBreak(MessageID, "Message-ID");
    for (const QString& e : ToList)
        CheckNoLineBreak(e, "To");
    for (const QString& e : CCList)
        CheckNoLineBreak(e, "Cc");
    for (const QString& e : CustomHeaders)
        CheckNoLineBreak(e, "a custom header line");

    QByteArray out;
    if (!From.trimmed().isEmpty())
        out += "From: " + mime::EncodeAddress(From, CharsetCode) + kCrlf;
    // Reply-To is a single text split on ";" with double quotes respected, so it can carry several
    // addresses.
    if (!ReplyTo.trimmed().isEmpty())
        out += AddressListField("Reply-To", SplitDelimited(ReplyTo, QLatin1Char(';')), CharsetCode);
    out += AddressListField("To", ToList, CharsetCode);
    out += AddressListField("Cc", CCList, CharsetCode);
    // Subject is written even when empty, and an invalid Date is replaced by the current local
    // time.
    out += "Subject: " + mime::EncodeHeaderText(Subject, CharsetCode) + kCrlf;
    out += "Date: " + mime::FormatDate(Date.isValid() ? Date : NowLocal()) + kCrlf;
    if (!Organization.isEmpty())
        out += "Organization: " + mime::EncodeHeaderText(Organization, CharsetCode) + kCrlf;
    if (!XMailer.isEmpty())
        out += "X-Mailer: " + mime::EncodeHeaderText(XMailer, CharsetCode) + kCrlf;
    switch (Priority) {
    case TMessPriority::MP_high: out += "X-Priority: 1\r\n"; break;
    case TMessPriority::MP_normal: out += "X-Priority: 3\r\n"; break;
    case TMessPriority::MP_low: out += "X-Priority: 5\r\n"; break;
    case TMessPriority::MP_unknown: break;
    }
    // A given MessageID is used exactly as written.
    QByteArray id = MessageID.toUtf8();
    if (id.isEmpty()) {
        QByteArray domain = "localhost";
        const qsizetype at = From.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            QByteArray d;
            for (const QChar c : From.mid(at + 1)) {
                if (c.isLetterOrNumber() && c.unicode() < 0x80)
                    d += static_cast<char>(c.unicode());
                else if (c == QLatin1Char('.') || c == QLatin1Char('-'))
                    d += static_cast<char>(c.unicode());
                else
                    break;
            }
            if (!d.isEmpty())
                domain = d;
        }
        id = '<' + NowLocal().toUTC().toString(QStringLiteral("yyyyMMddhhmmsszzz")).toLatin1() + '.' +
             QByteArray::number(RandomNumber(0x7FFFFFFF), 16) + '@' + domain + '>';
    }
    out += "Message-ID: " + id + kCrlf;
    for (const QString& line : CustomHeaders) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A non-ASCII line with a name before its colon has its value re-encoded: as an address
        // when it holds "<", otherwise as encoded words. Every other line is only folded.
        if (colon > 0 && !IsPrintableAscii(line)) {
            // a value with non-ASCII text: an address gets its name encoded, other text as words
            const QString value = line.mid(colon + 1).trimmed();
            const QByteArray encoded = value.contains(QLatin1Char('<')) ? mime::EncodeAddress(value, CharsetCode)
                                                                        : mime::EncodeHeaderText(value, CharsetCode);
            out += line.left(colon).toUtf8() + ": " + encoded + kCrlf;
        } else {
            out += FoldLine(line.toUtf8()) + kCrlf;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// TMimeMess

TMimeMess::TMimeMess() = default;

void TMimeMess::Clear()
{
    // The header charset survives Clear, so it carries over to the next message.
    const TMimeChar charset = Header.CharsetCode;
    Header.Clear();
    Header.CharsetCode = charset;
    root_.Clear();
    Lines.clear();
    encoded_.Clear();
}

TMimePart* TMimeMess::AddPartMultipart(const QString& subtype, TMimePart* parent)
{
    // Without a parent, the root itself becomes the multipart and is cleared first, discarding
    // every earlier part.
    TMimePart* p = parent ? parent->AddSubPart() : &root_;
    if (!parent)
        root_.Clear();
    p->Primary = QStringLiteral("multipart");
    p->Secondary = subtype;
    return p;
}

TMimePart* TMimeMess::AddPartText(const QStringList& lines, TMimeChar charset, TMimePart* parent)
{
    // Without a parent the root itself becomes this part. The charset is set before SetText
    // because SetText encodes in it.
    TMimePart* p = parent ? parent->AddSubPart() : &root_;
    p->Primary = QStringLiteral("text");
    p->Secondary = QStringLiteral("plain");
    p->CharsetCode = charset;
    p->Encoding = TMimeEncoding::ME_QUOTED_PRINTABLE;
    p->SetText(lines);
    return p;
}

TMimePart* TMimeMess::AddPartHTML(const QStringList& lines, TMimeChar charset, TMimePart* parent)
{
    TMimePart* p = AddPartText(lines, charset, parent);
    p->Secondary = QStringLiteral("html");
    return p;
}

TMimePart* TMimeMess::AddPartBinary(const QByteArray& data, const QString& fileName, TMimePart* parent)
{
    TMimePart* p = parent ? parent->AddSubPart() : &root_;
    const QString type = mime::ContentTypeForFileName(fileName);
    const qsizetype slash = type.indexOf(QLatin1Char('/'));
    p->Primary = type.left(slash);
    p->Secondary = type.mid(slash + 1);
    p->FileName = fileName;
    p->Encoding = TMimeEncoding::ME_BASE64;
    p->DecodedLines = data;
    return p;
}

TMimePart* TMimeMess::AddPartBinary(std::shared_ptr<QIODevice> device, qint64 size, const QString& fileName,
                                     TMimePart* parent)
{
    // The part is built with empty data and then given Source, which EncodePart uses in its place.
    TMimePart* p = AddPartBinary(QByteArray(), fileName, parent);
    p->Source = std::move(device);
    p->SourceSize = size;
    return p;
}

void TMimeMess::EncodeMessage()
{
    TMimeEncoded out;
    // The root part's header lines follow directly, and its empty line ends the whole message
    // header.
    out.AppendText(Header.EncodeHeaders() + "MIME-Version: 1.0\r\n");
    root_.EncodePart(Header.CharsetCode, out);
    // With a device piece no in-memory copy is made and Lines stays empty; only encoded_ then
    // holds the message, to be streamed.
    Lines = out.HasDevice() ? QByteArray() : out.ToByteArray();
    encoded_ = std::move(out);
}

}  // namespace fiscal
