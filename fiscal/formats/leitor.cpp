/*
 * Reads fields, groups and attributes out of a loaded text of tags. The text arrives as bytes, a
 * path or a stream and is decoded, and the groups cut from it are kept per level in FNivel, with
 * each level searched inside the group stored one level up. Searches go through Indice, which
 * records every tag of a text once, grouped by name in text order with its depth and flags, behind
 * a case-folded hash of the name. Each stored group keeps its origin (index and start), so a
 * deeper level is searched in the same index at an offset instead of being indexed again. rExtrai
 * and rElemento set Grupo, which rCampo, rAtributo and rAtributoDaMarca then read, so a group must
 * be extracted before its fields are read.
 */
#include "fiscal/formats/leitor.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fiscal {

namespace {

// Identity rather than content: true only when both strings share one buffer of the same size, or
// both are empty. This is how a group or document is matched back to the index it was cut from;
// equal text held in a separate buffer does not match and gets indexed on its own.
bool SameData(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

// Text with every line ended by CR LF, as a string list saves it.
QString LinhasComCRLF(const QString& texto)
{
    // Each line may end in LF, CR or CR LF, and the last line gets CR LF even without an ending:
    // "a\nb" becomes "a\r\nb\r\n", and empty text stays empty. The reserve leaves one extra unit
    // per 16 for the added CRs.
    QString out;
    out.reserve(texto.size() + texto.size() / 16);
    qsizetype i = 0;
    const qsizetype n = texto.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && texto[j] != QLatin1Char('\n') && texto[j] != QLatin1Char('\r'))
            ++j;
        out += QStringView(texto).mid(i, j - i);
        out += QLatin1String("\r\n");
        // CR LF is one ending. Without this step "a\r\n" would yield an extra empty line.
        if (j < n && texto[j] == QLatin1Char('\r') && j + 1 < n && texto[j + 1] == QLatin1Char('\n'))
            ++j;
        i = j + 1;
    }
    return out;
}

// The number at 1-based positions [de, ate] of s; raises EConvertError unless all digits.
int Digitos(const QString& s, int de, int ate)
{
    // A field cut short by the end of s comes back shorter than asked and is rejected. For
    // example, positions 6 to 7 of "YYYY-MM-DD" hold the month.
    const QString parte = s.mid(de - 1, ate - de + 1);
    if (parte.size() != ate - de + 1 || !StrIsNumber(parte))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(parte));
    return parte.toInt();
}

// TagInicio and TagFim as used: trimmed, the caller's text itself when nothing is trimmed.
QString Aparado(const QString& s)
{
    // Returns s itself, sharing its buffer, when trimming removes nothing, so no copy is made.
    const QStringView v = QStringView(s).trimmed();
    return v.size() == s.size() ? s : v.toString();
}

// The value of up to nine ASCII digits; -1 for anything else.
int DigitosSimples(QStringView s)
{
    // Nine digits at most, so v * 10 cannot overflow an int (999999999 is the largest value). A
    // sign, a blank or any other character gives -1, and the caller falls back to the general
    // conversion.
    if (s.isEmpty() || s.size() > 9)
        return -1;
    int v = 0;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// A plain decimal ("-12.50"): digits, one point between digits, an optional minus sign. Read
// correctly rounded, the same double as the general conversion gives.
bool DecimalSimples(QStringView s, double& v)
{
    // The text must be shorter than the 40-unit buffer. Because only ASCII digits, '-' and '.' are
    // copied, the narrowing to char loses nothing.
    char buf[40];
    if (s.isEmpty() || s.size() >= qsizetype(sizeof buf))
        return false;
    qsizetype i = 0;
    if (s[0] == u'-')
        buf[i++] = '-';
    const qsizetype inicioDigitos = i;
    qsizetype ponto = -1;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // A point is accepted once, not as the first digit and not last: "-.5", "5." and "1.2.3"
        // fail here and go to the general conversion.
        if (c == u'.' && ponto < 0 && i > inicioDigitos && i + 1 < s.size()) {
            ponto = i;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
        buf[i] = static_cast<char>(c);
    }
    // A lone "-" has no digits.
    if (i == inicioDigitos)
        return false;
    // from_chars must consume the whole buffer; any leftover makes the fast path decline.
    const auto r = std::from_chars(buf, buf + i, v);
    return r.ec == std::errc() && r.ptr == buf + i;
}

// The four whitespace characters of XML.
inline bool Branco(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The character of a reference's number, or -1 when the digits are not a character XML allows.
int CaractereDeReferencia(QStringView digitos, int base)
{
    // "&#;" and "&#x;" reach here with no digits and stay as written.
    if (digitos.isEmpty())
        return -1;
    qint64 v = 0;
    for (QChar c : digitos) {
        const char16_t u = c.unicode();
        int d = -1;
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        if (d < 0)
            return -1;
        v = v * base + d;
        // The check stops as soon as the value passes the largest code point, so long digit runs
        // can neither overflow nor be accepted.
        if (v > 0x10FFFF)
            return -1;
    }
    // The XML Char range: tab, LF, CR and the planes without surrogates and without U+FFFE/U+FFFF.
    // For example, "&#xD800;" stays as written.
    const bool permitido = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                           (v >= 0xE000 && v <= 0xFFFD) || v >= 0x10000;
    return permitido ? static_cast<int>(v) : -1;
}

// The text as XML reads it: character references ("&#49;", "&#x31;") become their characters and,
// with entidades, so do the five predefined entities. Anything else after "&" stays as written.
QString LerReferencias(QStringView s, bool entidades)
{
    // Matched as whole text from '&' through ';', case-sensitive.
    static constexpr struct {
        const char16_t* nome;
        char16_t c;
    } kEntidades[] = {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    QString out;
    out.reserve(s.size());
    qsizetype de = 0;
    qsizetype fim = -1;  // the first ";" at or after the last "&"; kept while it lies ahead
    for (qsizetype p = s.indexOf(u'&'); p >= 0; p = s.indexOf(u'&', de)) {
        out += s.mid(de, p - de);
        de = p + 1;
        // The ';' is searched again only once an '&' lies past the one found before, so a text
        // with many '&' and few ';' is not rescanned each time. -2 stops further searches.
        if (fim < p && fim != -2) {
            fim = s.indexOf(u';', p);
            if (fim < 0)
                fim = -2;  // none left
        }
        if (fim == -2) {
            out += u'&';
            continue;
        }
        // ref spans from '&' to the first ';' after it, and may hold other '&'.
        const QStringView ref = s.mid(p, fim + 1 - p);
        if (ref.startsWith(u"&#")) {
            // Only a lowercase 'x' marks hex. "&#X31;" is read as decimal, fails on the 'X' and
            // stays as written.
            const bool hex = ref.size() > 3 && (ref[2] == u'x');
            // The digits lie between "&#" or "&#x" and the final ';'. For "&#x31;" (size 6) that
            // is mid(3, 2), "31" in base 16.
            const int c = CaractereDeReferencia(ref.mid(hex ? 3 : 2, ref.size() - (hex ? 4 : 3)), hex ? 16 : 10);
            if (c >= 0) {
                const char32_t caractere = static_cast<char32_t>(c);
                // fromUcs4 gives a surrogate pair for code points above U+FFFF.
                out += QString::fromUcs4(&caractere, 1);
                de = fim + 1;
                continue;
            }
        } else if (entidades) {
            bool achou = false;
            for (const auto& e : kEntidades) {
                if (ref == QStringView(e.nome)) {
                    out += QChar(e.c);
                    de = fim + 1;
                    achou = true;
                    break;
                }
            }
            if (achou)
                continue;
        }
        // Not a reference: only the '&' is written and scanning resumes just after it. In "&foo
        // &amp;" the first '&' stays, and "&amp;" inside the same span is still read as '&'.
        out += u'&';
    }
    out += s.mid(de);
    return out;
}

// Where attribute names stand in the tags of a text, found in one pass: a match is taken only
// there, after the element's name and the whole attributes before it, outside every quoted value.
class NomesDeAtributo {
public:
    // Every '<' opens a mark, even "<!--" or "</x". Each tag's attribute names are recorded in
    // text order, and a quoted value is skipped whole so that names inside it are never recorded.
    // An unclosed quote swallows the rest of the text.
    explicit NomesDeAtributo(QStringView g) : g_(g)
    {
        const qsizetype n = g.size();
        qsizetype i = g.indexOf(u'<');
        while (i >= 0 && i < n) {
            const qsizetype lt = i++;
            // The element name runs up to whitespace, '>', '/' or '<'; a prefix such as "ds:"
            // stays part of it.
            while (i < n && !Branco(g[i]) && g[i] != u'>' && g[i] != u'/' && g[i] != u'<')
                ++i;
            const auto marca = static_cast<std::int32_t>(marcas_.size());
            marcas_.push_back({lt, i});
            while (i < n) {
                while (i < n && Branco(g[i]))
                    ++i;
                if (i >= n || g[i] == u'>' || g[i] == u'/' || g[i] == u'<')
                    break;
                const qsizetype inicio = i;
                while (i < n && !Branco(g[i]) && g[i] != u'=' && g[i] != u'>' && g[i] != u'/' && g[i] != u'<')
                    ++i;
                // A name that would start with '=' ends the tag's attributes.
                if (i == inicio)
                    break;
                nomes_.push_back({inicio, marca});
                while (i < n && Branco(g[i]))
                    ++i;
                if (i < n && g[i] == u'=') {
                    ++i;
                    while (i < n && Branco(g[i]))
                        ++i;
                    if (i < n && (g[i] == u'"' || g[i] == u'\'')) {
                        const qsizetype fecha = g.indexOf(g[i], i + 1);
                        i = fecha < 0 ? n : fecha + 1;
                    }
                }
            }
            // After a tag ends, scanning jumps to the next '<'. When there is none, indexOf gives
            // -1 and the loop ends.
            if (i < n && g[i] != u'<')
                i = g.indexOf(u'<', i);
        }
    }

    // Whether an attribute's name starts at nome; when the search names the element too
    // ("Reference URI="), p is where that name starts (after a prefix or the "<") and elemento
    // its size.
    bool Em(qsizetype p, qsizetype nome, qsizetype elemento) const
    {
        // nomes_ is filled in text order, so its starts are ascending and a binary search finds
        // the name starting exactly at nome.
        const auto it = std::lower_bound(nomes_.begin(), nomes_.end(), nome,
                                         [](const Atributo& a, qsizetype v) { return a.inicio < v; });
        if (it == nomes_.end() || it->inicio != nome)
            return false;
        const Marca& m = marcas_[static_cast<std::size_t>(it->marca)];
        // With an element given, the match must start at that tag's name, right after '<' or after
        // a "prefix:", and the name must end at fimNome. For example, "Reference URI=" matches
        // "<ds:Reference URI=" but not "<ReferenceX URI=".
        if (elemento > 0)
            return p + elemento == m.fimNome && (p == m.lt + 1 || (p > m.lt + 1 && g_[p - 1] == u':'));
        // Without an element, the match must only lie past the element's name.
        return p >= m.fimNome;
    }

private:
    struct Marca {
        qsizetype lt;
        qsizetype fimNome;
    };
    struct Atributo {
        qsizetype inicio;
        // Index into marcas_ of the tag holding this name.
        std::int32_t marca;
    };
    QStringView g_;
    std::vector<Marca> marcas_;
    std::vector<Atributo> nomes_;
};

}  // namespace

// Levels 0 through MaxNivel, all empty until something is loaded or extracted.
TLeitor::TLeitor()
{
    for (int i = 0; i <= MaxNivel; ++i)
        FNivel << QString();
}

// ReadFileBytes does the reading. Once it returns, the result is always true.
bool TLeitor::CarregarArquivo(const QString& CaminhoArquivo)
{
    CarregarBytes(ReadFileBytes(CaminhoArquivo));
    return true;
}

// Byte loads get every line end turned into CR LF.
void TLeitor::CarregarBytes(const QByteArray& Bytes) { Arquivo = LinhasComCRLF(DecodeText(Bytes)); }

// The stream is read from its start when it can seek. Its text keeps its own line ends, unlike
// loads from bytes or a path.
bool TLeitor::CarregarArquivo(QIODevice& Stream)
{
    if (!Stream.isSequential())
        Stream.seek(0);
    Arquivo = DecodeText(Stream.readAll());
    return true;
}

// ---- index of the tags of a text ----

namespace {

// Characters that end a tag name in the index. A searched name holding one of them is searched
// from its first part, or in the text itself.
inline bool Delimitador(char16_t c)
{
    // A name in the index ends at any of these, so "<ds:Signature" is filed under "ds" with
    // inteiro false.
    switch (c) {
    case u'<':
    case u'>':
    case u'/':
    case u':':
    case u' ':
    case u'\t':
    case u'\r':
    case u'\n':
    case u'=':
    case u'"':
    case u'\'':
        return true;
    default:
        return false;
    }
}

// The next "<" at or after p, or n when there is none.
qsizetype ProximoMenor(const char16_t* d, qsizetype p, qsizetype n)
{
#if defined(__SSE2__)
    // Eight UTF-16 units are compared per step. movemask gives two bits per matching unit, so the
    // lowest bit halved is the lane: a '<' in lane 3 sets bits 6 and 7, ctz gives 6, and 6 >> 1 is
    // 3.
    const __m128i menor = _mm_set1_epi16(u'<');
    for (; p + 8 <= n; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi16(v, menor));
        if (m != 0)
            return p + (__builtin_ctz(static_cast<unsigned>(m)) >> 1);
    }
#endif
    // The scalar loop covers the tail shorter than eight units, or the whole text without SSE2.
    while (p < n && d[p] != u'<')
        ++p;
    return p;
}

// Only ASCII lowercase is folded, so names compare case-insensitively for ASCII letters alone.
inline char16_t Dobra(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// FNV-1a offset basis and prime, hashed over the folded units so names differing only in ASCII
// case share a hash.
constexpr std::size_t kHashInicial = 14695981039346656037ULL;
inline std::size_t Mistura(std::size_t h, char16_t c) { return (h ^ Dobra(c)) * 1099511628211ULL; }

std::size_t HashNome(QStringView nome)
{
    std::size_t h = kHashInicial;
    for (QChar c : nome)
        h = Mistura(h, c.unicode());
    return h;
}

bool IguaisDobrados(const char16_t* a, const char16_t* b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (Dobra(a[i]) != Dobra(b[i]))
            return false;
    return true;
}

bool Iguais(const char16_t* a, const char16_t* b, qsizetype n, bool ignoraCaixa)
{
    return ignoraCaixa ? IguaisDobrados(a, b, n) : std::equal(a, a + n, b);
}

// After a declaration ("<!DOCTYPE ...>") whose text starts at p: its ">" outside quotes and
// brackets passed; n when cut.
qsizetype FimDeDeclaracao(const char16_t* d, qsizetype p, qsizetype n)
{
    // Brackets are counted so that a declaration's internal subset, such as "<!DOCTYPE x [<!ENTITY
    // ...>]>", ends at the final '>' and not the inner ones. An unclosed quote runs to n.
    int colchetes = 0;
    for (; p < n; ++p) {
        const char16_t c = d[p];
        if (c == u'"' || c == u'\'') {
            ++p;
            while (p < n && d[p] != c)
                ++p;
            if (p == n)
                return n;
        } else if (c == u'[') {
            ++colchetes;
        } else if (c == u']') {
            --colchetes;
        } else if (c == u'>' && colchetes <= 0) {
            return p + 1;
        }
    }
    return n;
}

// From q inside a tag, quoted values passed: the position of its ">", or of a "<" or n where the
// tag is cut.
qsizetype AteOFechoDaMarca(const char16_t* d, qsizetype q, qsizetype n)
{
    // Stopping at '<' keeps a tag cut off before its '>' from swallowing the next tag. A '>'
    // inside quotes is passed over.
    while (q < n && d[q] != u'>' && d[q] != u'<') {
        if (d[q] == u'"' || d[q] == u'\'') {
            const char16_t aspa = d[q];
            ++q;
            while (q < n && d[q] != aspa)
                ++q;
        }
        // Steps past the closing quote, or the ordinary character. An unclosed quote leaves q at
        // n.
        if (q < n)
            ++q;
    }
    return q;
}

// Past the ">" of the tag that starts at p (quoted values passed), or where the tag is cut.
qsizetype FimDaMarca(QStringView t, qsizetype p)
{
    const qsizetype n = t.size();
    const qsizetype q = AteOFechoDaMarca(reinterpret_cast<const char16_t*>(t.utf16()), p + 1, n);
    // Past the '>' when it is there; otherwise at the '<' or end where the tag was cut.
    return q < n && t[q] == u'>' ? q + 1 : q;
}

// Plain search of padrao in [de, ate) of texto, for names the index cannot answer.
qsizetype ProcuraNoTexto(QStringView texto, QStringView padrao, bool ignoraCaixa, qsizetype de, qsizetype ate)
{
    // A brute-force comparison at every position in [de, ate), costing up to size times pattern
    // length. Only names starting with a delimiter get here.
    const qsizetype m = padrao.size();
    const auto* t = reinterpret_cast<const char16_t*>(texto.data());
    const auto* p = reinterpret_cast<const char16_t*>(padrao.data());
    for (qsizetype i = de; i + m <= ate; ++i)
        if (Iguais(t + i, p, m, ignoraCaixa))
            return i;
    return -1;
}

}  // namespace

TLeitor::Indice::Indice(const QString& texto) : texto_(texto)
{
    // Each index gets its own number from a process-wide counter, so Procurar can tell whether a
    // cached name id belongs to this index.
    static std::atomic<std::uint64_t> series{0};
    serie_ = ++series;
    struct Bruta {
        std::uint32_t id;
        Marca marca;
    };
    // Raw marks are collected in text order in a per-thread buffer that is reused by every build
    // on the thread.
    thread_local std::vector<Bruta> brutas;
    brutas.clear();
    // Arrays returned by earlier indexes on this thread are taken back before they are filled, so
    // their storage is used again.
    if (Reservas* reservas = MinhasReservas()) {
        Reservas::Tomar(marcas_, reservas->marcas);
        Reservas::Tomar(nomes_, reservas->nomes);
        Reservas::Tomar(tabela_, reservas->tabelas);
    }

    const qsizetype n = texto.size();
    // A power of two, at least 16 and at least n / 32, since Inserir masks with size - 1. For a
    // text of 10000 units n / 32 is 312, which gives 512 slots.
    std::size_t lugares = 16;
    while (lugares < static_cast<std::size_t>(n / 32))
        lugares *= 2;
    tabela_.assign(lugares, -1);
    nomes_.reserve(lugares / 2);

    const auto* d = reinterpret_cast<const char16_t*>(texto.utf16());
    const QStringView v(texto);
    // The end of a section (comment, CDATA, instruction) that ends with fim, from de; n when cut.
    const auto ate = [&](QStringView fim, qsizetype de) {
        // When the end marker is missing the section runs to n, so an unclosed comment hides every
        // later tag.
        const qsizetype f = de <= n ? v.indexOf(fim, de) : -1;
        return f < 0 ? n : f + fim.size();
    };
    int ultimo = -1;
    std::int32_t prof = 0;
    qsizetype p = ProximoMenor(d, 0, n);
    while (p < n) {
        // comments, CDATA sections, instructions and declarations hold no tag
        if (p + 1 < n && d[p + 1] == u'!') {
            // A "<!" that is neither comment nor CDATA is a declaration, whose end respects quotes
            // and brackets.
            if (v.mid(p, 4) == u"<!--")
                p = ate(u"-->", p + 4);
            else if (v.mid(p, 9) == u"<![CDATA[")
                p = ate(u"]]>", p + 9);
            else
                p = FimDeDeclaracao(d, p + 2, n);
            p = ProximoMenor(d, p, n);
            continue;
        }
        if (p + 1 < n && d[p + 1] == u'?') {
            p = ProximoMenor(d, ate(u"?>", p + 2), n);
            continue;
        }
        const bool fecha = p + 1 < n && d[p + 1] == u'/';
        // ini skips "<" or "</", so start and end tags share one name entry.
        const qsizetype ini = p + 1 + (fecha ? 1 : 0);
        qsizetype e = ini;
        std::size_t h = kHashInicial;
        // The hash is built while the name is scanned, so looking it up costs no second pass.
        while (e < n && !Delimitador(d[e]))
            h = Mistura(h, d[e++]);
        // A '<' directly followed by a delimiter ("< ", "<<", "</>") opens no tag, and scanning
        // goes on from the next unit.
        if (e == ini) {
            p = ProximoMenor(d, p + 1, n);
            continue;
        }
        // A name ending at ':', '=' or a quote is not whole. Procura tells "<ds" from "<ds:X" by
        // this flag.
        const bool inteiro = e == n || Branco(d[e]) || d[e] == u'/' || d[e] == u'>';
        // the rest of the tag, quoted values included, up to its ">"
        const qsizetype q = AteOFechoDaMarca(d, e, n);
        // Only a start tag whose '>' follows a '/' is empty ("<a/>"), and it leaves the depth
        // unchanged.
        const bool vazio = !fecha && q < n && d[q] == u'>' && d[q - 1] == u'/';
        // an end tag mostly follows the start tag of its own name
        int id = -1;
        // The name of the previous tag is tried first, which usually answers an end tag without a
        // table lookup.
        if (ultimo >= 0 && nomes_[static_cast<std::size_t>(ultimo)].hash == h &&
            nomes_[static_cast<std::size_t>(ultimo)].tamanho == e - ini &&
            IguaisDobrados(d + nomes_[static_cast<std::size_t>(ultimo)].exemplo, d + ini, e - ini))
            id = ultimo;
        else
            id = IdDoNome(QStringView(d + ini, e - ini), h);
        if (id < 0) {
            id = static_cast<int>(nomes_.size());
            nomes_.push_back({h, ini, e - ini, 0, 0});
            // Load stays at most one half: the table doubles and every earlier name is reinserted,
            // and the new one goes in just after. The free slots this guarantees let probing in
            // Inserir and IdDoNome always end.
            if (nomes_.size() * 2 > tabela_.size()) {
                tabela_.assign(tabela_.size() * 2, -1);
                for (std::size_t k = 0; k + 1 < nomes_.size(); ++k)
                    Inserir(k);
            }
            Inserir(nomes_.size() - 1);
        }
        ultimo = id;
        // conta counts the occurrences now and serves as a fill cursor below.
        ++nomes_[static_cast<std::size_t>(id)].conta;
        // An end tag takes the depth of its start tag. In "<a><b/></a>", <a> and </a> have depth 0
        // and <b/> depth 1. Unbalanced end tags can drive the depth below 0.
        if (fecha)
            --prof;
        brutas.push_back({static_cast<std::uint32_t>(id), {p, prof, fecha, inteiro, vazio}});
        if (!fecha && !vazio)
            ++prof;
        // Scanning resumes after the '>' or, for a cut tag, at the '<' or end where it stopped.
        p = q < n && d[q] == u'>' ? ProximoMenor(d, q + 1, n) : q;
    }

    // Grouped by name, in the order of the text within each name.
    std::uint32_t soma = 0;
    // A counting sort: inicio becomes the running total of the counts, and conta restarts at 0 as
    // the cursor.
    for (Nome& nome : nomes_) {
        nome.inicio = soma;
        soma += nome.conta;
        nome.conta = 0;
    }
    // Each name's marks end up contiguous and in text order, which the binary searches on pos rely
    // on; conta is back to the count afterwards.
    marcas_.resize(brutas.size());
    for (const Bruta& b : brutas) {
        Nome& nome = nomes_[b.id];
        marcas_[nome.inicio + nome.conta++] = b.marca;
    }
}

TLeitor::Indice::~Indice()
{
    // The arrays go back to the thread's store for the next index built on it.
    if (Reservas* reservas = MinhasReservas()) {
        Reservas::Devolver(marcas_, reservas->marcas);
        Reservas::Devolver(nomes_, reservas->nomes);
        Reservas::Devolver(tabela_, reservas->tabelas);
    }
}

namespace {
// Set once the thread's store is destroyed. After that, indexes neither take nor return arrays.
thread_local bool reservasDesfeitas = false;
}

TLeitor::Indice::Reservas::~Reservas() { reservasDesfeitas = true; }

// Null once the thread's arrays are gone (an index destroyed late at exit).
TLeitor::Indice::Reservas* TLeitor::Indice::MinhasReservas()
{
    if (reservasDesfeitas)
        return nullptr;
    // Constructed on the first call on each thread.
    thread_local Reservas reservas;
    return &reservas;
}

void TLeitor::Indice::Inserir(std::size_t id)
{
    // Linear probing in a power-of-two table, where -1 marks an empty slot.
    const std::size_t mascara = tabela_.size() - 1;
    std::size_t s = nomes_[id].hash & mascara;
    while (tabela_[s] >= 0)
        s = (s + 1) & mascara;
    tabela_[s] = static_cast<std::int32_t>(id);
}

int TLeitor::Indice::IdDoNome(QStringView nome, std::size_t hash) const
{
    // Each name is compared, case-folded, against its first occurrence in the text, whose offset
    // is exemplo.
    const auto* d = reinterpret_cast<const char16_t*>(texto_.utf16());
    const auto* q = reinterpret_cast<const char16_t*>(nome.data());
    const std::size_t mascara = tabela_.size() - 1;
    // Probing ends at the first empty slot, which means the name is absent and -1 is returned.
    for (std::size_t s = hash & mascara; tabela_[s] >= 0; s = (s + 1) & mascara) {
        const auto id = static_cast<std::size_t>(tabela_[s]);
        const Nome& candidato = nomes_[id];
        if (candidato.hash == hash && candidato.tamanho == nome.size() &&
            IguaisDobrados(d + candidato.exemplo, q, nome.size()))
            return static_cast<int>(id);
    }
    return -1;
}

int TLeitor::Indice::Id(QStringView nome) const { return IdDoNome(nome, HashNome(nome)); }

qsizetype TLeitor::Indice::Procura(QStringView nome, bool fecha, QStringView resto, bool ignoraCaixa, qsizetype de,
                                   qsizetype ate, bool semAtributos) const
{
    return Procura(Id(nome), nome, fecha, resto, ignoraCaixa, de, ate, semAtributos);
}

qsizetype TLeitor::Indice::Procura(int id, QStringView nome, bool fecha, QStringView resto, bool ignoraCaixa,
                                   qsizetype de, qsizetype ate, bool semAtributos) const
{
    // An unknown name has no tags.
    if (id < 0)
        return -1;
    const auto* d = reinterpret_cast<const char16_t*>(texto_.utf16());
    const auto* pn = reinterpret_cast<const char16_t*>(nome.data());
    const auto* pr = reinterpret_cast<const char16_t*>(resto.data());
    // antes is the size of "<" or "</", and total the size of the whole pattern "<" + nome +
    // resto.
    const qsizetype antes = 1 + (fecha ? 1 : 0);
    const qsizetype total = antes + nome.size() + resto.size();
    const Nome& dados = nomes_[static_cast<std::size_t>(id)];
    const auto primeira = marcas_.begin() + dados.inicio;
    const auto ultima = primeira + dados.conta;
    // Marks before de are skipped by binary search. A candidate is kept only when the pattern and
    // one unit after it lie before ate, so d[k] below stays inside the range.
    auto it = std::lower_bound(primeira, ultima, de, [](const Marca& m, qsizetype p) { return m.pos < p; });
    for (; it != ultima && it->pos + total < ate; ++it) {
        if (it->fecha != fecha)
            continue;
        const qsizetype ini = it->pos + antes;
        // The index matches names case-folded, so exact case is checked here unless ignoraCaixa is
        // set.
        if (!ignoraCaixa && !std::equal(pn, pn + nome.size(), d + ini))
            continue;
        // With no resto, only whole names count, so "<ds:X" never answers a search for "ds". A
        // resto such as ":" asks for the prefixed form.
        if (resto.isEmpty()) {
            if (!it->inteiro)
                continue;
        } else if (!Iguais(d + ini + nome.size(), pr, resto.size(), ignoraCaixa)) {
            continue;
        }
        // what follows the name (a prefix asked with its ":" is followed by the local name)
        qsizetype k = it->pos + total;
        // A resto not ending in ':' must end the name, followed by blank, '/' or '>'. After a ':'
        // the local name follows.
        if (!resto.isEmpty() && resto.back() != u':' && !Branco(d[k]) && d[k] != u'/' && d[k] != u'>')
            continue;
        // Only blanks may precede the '>': "<TAG >" is accepted, while "<TAG a='1'>" and "<TAG/>"
        // are not.
        if (semAtributos) {
            while (k < ate && Branco(d[k]))
                ++k;
            if (k == ate || d[k] != u'>')
                continue;
        }
        return it->pos;
    }
    return -1;
}

std::pair<qsizetype, qsizetype> TLeitor::Indice::Elemento(int id, QStringView nome, qsizetype de, qsizetype ate,
                                                           int prof, int item) const
{
    // Returns the start and the position past the end of the item-th element (1-based) named
    // exactly nome at depth prof within [de, ate), or -1 twice.
    if (id < 0 || item < 1)
        return {-1, -1};
    const auto* d = reinterpret_cast<const char16_t*>(texto_.utf16());
    const auto* pn = reinterpret_cast<const char16_t*>(nome.data());
    const Nome& dados = nomes_[static_cast<std::size_t>(id)];
    const auto primeira = marcas_.begin() + dados.inicio;
    const auto ultima = primeira + dados.conta;
    const auto inicio = std::lower_bound(primeira, ultima, de, [](const Marca& m, qsizetype p) { return m.pos < p; });
    const auto nomeIgual = [&](const Marca& m) {
        return m.inteiro && std::equal(pn, pn + nome.size(), d + m.pos + 1 + (m.fecha ? 1 : 0));
    };
    // A negative depth means the shallowest depth of any whole start tag with this exact name in
    // range.
    if (prof < 0) {
        bool achou = false;
        for (auto it = inicio; it != ultima && it->pos < ate; ++it) {
            if (!it->fecha && nomeIgual(*it) && (!achou || it->prof < prof)) {
                prof = it->prof;
                achou = true;
            }
        }
        if (!achou)
            return {-1, -1};
    }
    for (auto it = inicio; it != ultima && it->pos < ate; ++it) {
        // Start tags are counted down through item until the wanted one is reached.
        if (it->fecha || it->prof != prof || !nomeIgual(*it) || --item > 0)
            continue;
        // An empty element ends with its own tag.
        if (it->vazio) {
            const qsizetype f = FimDaMarca(texto_, it->pos);
            return f <= ate ? std::pair{it->pos, f} : std::pair<qsizetype, qsizetype>{-1, -1};
        }
        // Because the end tag is the first one after the start with the same name and depth,
        // nested elements of one name pair correctly: in "<a><a></a></a>" the outer start (depth
        // 0) pairs with the last end tag.
        for (auto fim = it + 1; fim != ultima && fim->pos < ate; ++fim) {
            if (fim->fecha && fim->prof == prof && nomeIgual(*fim)) {
                const qsizetype f = FimDaMarca(texto_, fim->pos);
                // An element that ends beyond ate counts as absent.
                return f <= ate ? std::pair{it->pos, f} : std::pair<qsizetype, qsizetype>{-1, -1};
            }
        }
        return {-1, -1};
    }
    return {-1, -1};
}

int TLeitor::Indice::Profundidade(qsizetype pos) const
{
    const auto* d = reinterpret_cast<const char16_t*>(texto_.utf16());
    const qsizetype n = texto_.size();
    // pos must be the '<' of a start tag recorded in the index; end tags, other text and unknown
    // names give -1.
    if (pos + 1 >= n || d[pos] != u'<')
        return -1;
    qsizetype e = pos + 1;
    while (e < n && !Delimitador(d[e]))
        ++e;
    const int id = Id(QStringView(d + pos + 1, e - pos - 1));
    if (id < 0)
        return -1;
    const Nome& dados = nomes_[static_cast<std::size_t>(id)];
    const auto primeira = marcas_.begin() + dados.inicio;
    const auto ultima = primeira + dados.conta;
    const auto it = std::lower_bound(primeira, ultima, pos, [](const Marca& m, qsizetype p) { return m.pos < p; });
    return it != ultima && it->pos == pos && !it->fecha ? it->prof : -1;
}

std::shared_ptr<const TLeitor::Indice> TLeitor::Indexar(const QString& s)
{
    // A text sharing the buffer of a cached index reuses it and moves to the front, with the order
    // of the others kept.
    for (std::size_t k = 0; k < indices_.size(); ++k) {
        if (SameData(indices_[k]->Texto(), s)) {
            const auto k0 = static_cast<std::ptrdiff_t>(k);
            std::rotate(indices_.begin(), indices_.begin() + k0, indices_.begin() + k0 + 1);
            return indices_.front();
        }
    }
    // The newest and the largest stay: the document outlives the items read from it.
    constexpr std::size_t kMaxIndices = 3;
    if (indices_.size() >= kMaxIndices) {
        // The front entry is the newest and is never evicted. Among the rest the shortest text
        // goes, so sizes front 100, 5000 and 20 lose the 20.
        auto menor = std::min_element(indices_.begin() + 1, indices_.end(), [](const auto& a, const auto& b) {
            return a->Texto().size() < b->Texto().size();
        });
        indices_.erase(menor);
    }
    indices_.insert(indices_.begin(), std::make_shared<const Indice>(s));
    return indices_.front();
}

TLeitor::Trecho TLeitor::Localizar(const QString& s)
{
    // An empty string has no index; every search on it gives -1.
    if (s.isEmpty())
        return {};
    // A group cut by an earlier extraction is searched in its source index, at its start, without
    // being indexed again.
    for (const Origem& o : origem_)
        if (o.indice && SameData(o.grupo, s))
            return {o.indice, o.inicio, s.size()};
    if (origemDocumento_.indice && SameData(origemDocumento_.grupo, s))
        return {origemDocumento_.indice, origemDocumento_.inicio, s.size()};
    // Anything else is indexed itself, starting at 0.
    return {Indexar(s), 0, s.size()};
}

qsizetype TLeitor::Procurar(const Trecho& t, QStringView nome, bool fecha, QStringView resto, bool ignoraCaixa,
                            qsizetype de, qsizetype ate, bool semAtributos)
{
    if (!t.indice)
        return -1;
    // the name asked for last (its id in this index is known)
    const auto* c = reinterpret_cast<const char16_t*>(nome.data());
    UltimoNome& u = ultimoNome_;
    // The id looked up for the name last asked is reused while it belongs to the same index,
    // including an id of -1 for an absent name.
    if (u.serie == t.indice->Serie() && std::equal(u.nome.begin(), u.nome.end(), c, c + nome.size()))
        return t.indice->Procura(u.id, nome, fecha, resto, ignoraCaixa, de, ate, semAtributos);
    qsizetype k = 0;
    // k is the size of the leading part holding no delimiter.
    while (k < nome.size() && !Delimitador(nome[k].unicode()))
        ++k;
    if (k > 0 && k == nome.size()) {
        u.serie = t.indice->Serie();
        u.nome.assign(c, c + nome.size());
        u.id = t.indice->Id(nome);
        return t.indice->Procura(u.id, nome, fecha, resto, ignoraCaixa, de, ate, semAtributos);
    }
    QString padrao = fecha ? QStringLiteral("</") : QStringLiteral("<");
    padrao += nome;
    padrao += resto;
    // A name with a delimiter is searched from its first part, with the rest as resto. For
    // "ds:Signature" the index is searched for "ds" followed by ":Signature", which must then end
    // the name.
    if (k > 0)
        return t.indice->Procura(nome.left(k), fecha, QStringView(padrao).mid(1 + (fecha ? 1 : 0) + k), ignoraCaixa,
                                 de, ate, semAtributos);
    // A name starting with a delimiter, or empty, is searched in the plain text.
    return ProcuraNoTexto(t.indice->Texto(), padrao, ignoraCaixa, de, ate);
}

// ---- reading ----

QString TLeitor::rExtrai(int nivel, const QString& TagInicio, const QString& TagFim, int item)
{
    // Level 0 is set first, and Grupo is cleared so that a failed call leaves it empty.
    Nivel0();
    Grupo.clear();
    if (nivel < 1 || nivel > MaxNivel)
        return QString();

    const QString inicio = Aparado(TagInicio);
    const QString fimDado = Aparado(TagFim);
    const QString fim = fimDado.isEmpty() ? inicio : fimDado;
    // Each level is cut from the group stored one level up.
    const QString fonte = FNivel[nivel - 1];
    const Trecho t = Localizar(fonte);
    const qsizetype base = t.inicio;
    const qsizetype limite = t.inicio + t.tamanho;
    // tamFecha is the size of "</" + fim + ">"; for "det" that is 6.
    const qsizetype tamFecha = fim.size() + 3;  // "</" + fim + ">"
    const auto depoisDaMarca = [&](qsizetype p) { return std::min(limite, FimDaMarca(t.indice->Texto(), p)); };

    // Drop item - 1 groups, counted by end tags; resume where the previous call stopped.
    Avanco& avanco = avanco_[nivel];
    int itens = 0;
    qsizetype offset = 0;
    // Reading items 1, 2, 3 in order from the same parent (same buffer) and end tag skips one end
    // tag per call instead of item - 1.
    if (SameData(avanco.fonte, fonte) && avanco.tagFim == fim && avanco.itens <= item - 1) {
        itens = avanco.itens;
        offset = avanco.offset;
    }
    for (; itens < item - 1; ++itens) {
        const qsizetype p = Procurar(t, fim, true, {}, false, base + offset, limite);
        // A missing end tag still advances by tamFecha, capped at the parent's size below.
        offset = p >= 0 ? depoisDaMarca(p) - base : offset + tamFecha;
        if (offset > fonte.size())
            offset = fonte.size();
    }
    avanco = {fonte, fim, itens, offset};

    // Cut just after the first end tag (or its prefixed form), then find the start before it.
    const qsizetype de = base + offset;
    // The window runs from de to just after the first end tag, else to about the end of a prefixed
    // one "</fim:", else tamFecha past de. For two "<det>...</det>" groups with item 2, de lies
    // after the first "</det>" and the window ends after the second.
    qsizetype ate = std::min(limite, de + tamFecha);
    if (const qsizetype j = Procurar(t, fim, true, {}, false, de, limite); j >= 0)
        ate = depoisDaMarca(j);
    else if (const qsizetype jp = Procurar(t, fim, true, u":", false, de, limite); jp >= 0)
        ate = std::min(limite, jp + tamFecha);

    // The start is searched inside the window as "<inicio", then as the prefixed "<inicio:".
    qsizetype i = Procurar(t, inicio, false, {}, false, de, ate);
    if (i < 0)
        i = Procurar(t, inicio, false, u":", false, de, ate);
    return Guardar(nivel, t, i, ate);
}

QString TLeitor::Guardar(int nivel, const Trecho& t, qsizetype i, qsizetype f)
{
    // A miss clears this level and every deeper one, so no group from an earlier read remains for
    // them.
    if (i < 0) {
        // nothing here: no stale group may answer for this level or the ones below it
        for (int n = nivel; n <= MaxNivel; ++n) {
            if (!FNivel.at(n).isEmpty())
                FNivel[n].clear();
            if (origem_[n].indice)
                origem_[n] = {};
        }
        return QString();
    }
    const QString& texto = t.indice->Texto();
    // Trailing blanks and control characters (anything up to ' ') are left out of the group.
    while (f > i && texto[f - 1].unicode() <= ' ')
        --f;
    const QString grupo = texto.mid(i, f - i);
    // FNivel, Grupo and the origin share one buffer through implicit sharing, which lets SameData
    // map the group back to this index and start i. A group whose text is replaced later is
    // indexed afresh.
    FNivel[nivel] = grupo;
    Grupo = grupo;
    origem_[nivel] = {grupo, t.indice, i};
    return grupo;
}

void TLeitor::Nivel0()
{
    while (FNivel.size() <= MaxNivel)
        FNivel << QString();
    // Level 0 is Documento when set, else the loaded text.
    if (Documento.isEmpty()) {
        FNivel[0] = Arquivo;
        return;
    }
    FNivel[0] = Documento;
    // searched in the index of the text it was cut from
    if (!SameData(origemDocumento_.grupo, Documento)) {
        origemDocumento_ = {};
        for (const Origem& o : origem_)
            if (o.indice && SameData(o.grupo, Documento))
                origemDocumento_ = o;
    }
}

QString TLeitor::rElemento(int nivel, const QString& Tag, int item, int prof)
{
    Nivel0();
    Grupo.clear();
    if (nivel < 1 || nivel > MaxNivel)
        return QString();
    const QString nome = Aparado(Tag);
    const QString fonte = FNivel[nivel - 1];
    const Trecho t = Localizar(fonte);
    qsizetype i = -1;
    qsizetype f = -1;
    qsizetype k = 0;
    // Only names without a delimiter are served; any other name leaves nothing found and clears
    // the level.
    while (k < nome.size() && !Delimitador(nome[k].unicode()))
        ++k;
    if (t.indice && k > 0 && k == nome.size()) {
        // a group's children stand one level below its root
        if (nivel > 1 || !Documento.isEmpty()) {
            // A parent group starts with its root tag, so children are one deeper. A group not
            // starting at a recorded start tag gets -2 and finds nothing.
            const int raiz = t.indice->Profundidade(t.inicio);
            prof = raiz < 0 ? -2 : raiz + 1;
        }
        const int id = t.indice->Id(nome);
        // At level 1 without Documento a prof of -1 takes the depth of the shallowest occurrence.
        if (id >= 0 && prof == -1) {
            // the depth of the shallowest
            const qsizetype primeiro = t.indice->Elemento(id, nome, t.inicio, t.inicio + t.tamanho, -1, 1).first;
            prof = primeiro < 0 ? -2 : t.indice->Profundidade(primeiro);
        }
        if (id >= 0 && prof != -2 && prof != -1) {
            // resume after the previous element when the next one is asked
            AvancoElemento& a = avancoElemento_[nivel];
            qsizetype de = t.inicio;
            int falta = item;
            // After item 2 has been read, asking for item 3 starts after item 2's end and looks
            // for one more element.
            if (SameData(a.fonte, fonte) && a.nome == nome && a.prof == prof && a.item > 0 && a.item < item) {
                de = a.depois;
                falta = item - a.item;
            }
            std::tie(i, f) = t.indice->Elemento(id, nome, de, t.inicio + t.tamanho, prof, falta);
            a = i >= 0 ? AvancoElemento{fonte, nome, prof, item, f} : AvancoElemento{};
        }
    }
    return Guardar(nivel, t, i, f);
}

int TLeitor::rProfundidade(int nivel)
{
    // Level 0 is allowed here. It gives the depth of the root tag the stored group starts with, or
    // -1.
    if (nivel < 0 || nivel > MaxNivel || nivel >= FNivel.size() || FNivel.at(nivel).isEmpty())
        return -1;
    const Trecho t = Localizar(FNivel.at(nivel));
    return t.indice ? t.indice->Profundidade(t.inicio) : -1;
}

FieldValue TLeitor::rCampo(TpcnTipoCampo Tipo, const QString& TAG, const QString& TAGparada)
{
    const QStringView nome = QStringView(TAG).trimmed();
    // Searched inside the current Grupo. An empty Grupo has no index and yields empty content.
    const Trecho t = Localizar(Grupo);
    const qsizetype fimGrupo = t.inicio + t.tamanho;

    QString conteudo;
    // "<TAG>" and "</TAG>", blanks allowed before the ">"
    const qsizetype p = nome.isEmpty() ? -1 : Procurar(t, nome, false, {}, true, t.inicio, fimGrupo, true);
    qsizetype q = p;
    const QStringView parada = QStringView(TAGparada).trimmed();
    // When the stop tag comes before the field, the field belongs to a later part and is not read.
    // For TAG "CNPJ" with stop "dest", a "<dest>" before "<CNPJ>" leaves the content empty.
    if (!parada.isEmpty() && p >= 0) {
        const qsizetype s = Procurar(t, parada, false, {}, true, t.inicio, fimGrupo, true);
        if (s >= 0)
            q = s;
    }
    if (p >= 0 && q >= p) {
        const qsizetype ini = std::min(fimGrupo, FimDaMarca(t.indice->Texto(), p));
        // The end tag is searched from after the start tag to the end of the group; without one
        // the content stays empty.
        const qsizetype f = Procurar(t, nome, true, {}, true, ini, fimGrupo, true);
        if (f >= 0)
            conteudo = Trim(t.indice->Texto().mid(ini, f - ini));
    }

    using enum TpcnTipoCampo;
    // These three kinds are not converted here. Asking for one raises an Exception whose message
    // carries the tag in upper case and the content found.
    if (Tipo == tcBoolStr || Tipo == tcStrOrig || Tipo == tcNumStr)
        throw Exception(QStringLiteral("Tag <") + UpperAscii(nome.toString()) + QStringLiteral("> com conteúdo inválido. ") + conteudo);

    // References are read as XML reads them; tcEsp keeps the named entities as written.
    if (conteudo.contains(QLatin1Char('&')))
        conteudo = Trim(LerReferencias(conteudo, Tipo != tcEsp));
    if (Tipo == tcStr || Tipo == tcEsp)
        return conteudo;
    // Empty content of any non-text kind, dates included, gives 0.
    if (conteudo.isEmpty())
        return 0;

    switch (Tipo) {
    case tcInt: {
        if (const int v = DigitosSimples(conteudo); v >= 0)
            return v;
        // Contents the fast path declines go through OnlyNumber, and a failed conversion gives 0.
        bool ok = false;
        const int v = OnlyNumber(conteudo).toInt(&ok);
        return ok ? v : 0;
    }
    case tcDe2:
    case tcDe3:
    case tcDe4:
    case tcDe6:
    case tcDe10: {
        double v = 0;
        if (DecimalSimples(conteudo, v))
            return v;
        // Falls back to the general conversion, with 0 when it fails.
        return StringToFloatDef(conteudo, 0);
    }
    case tcDat:
        // "YYYY-MM-DD": the separators at positions 5 and 8 are not checked. A short or non-digit
        // field raises EConvertError from Digitos.
        return EncodeDate(Digitos(conteudo, 1, 4), Digitos(conteudo, 6, 7), Digitos(conteudo, 9, 10));
    case tcDatCFe:
        return EncodeDate(Digitos(conteudo, 1, 4), Digitos(conteudo, 5, 6), Digitos(conteudo, 7, 8));
    case tcDatVcto:
        // "DD/MM/YYYY".
        return EncodeDate(Digitos(conteudo, 7, 10), Digitos(conteudo, 4, 5), Digitos(conteudo, 1, 2));
    case tcDatHor:
        // A '/' means "DD/MM/YYYY hh:mm:ss"; otherwise "YYYY-MM-DDThh:mm:ss". Anything past
        // position 19, such as a zone, is ignored.
        if (conteudo.contains(QLatin1Char('/')))
            return EncodeDateTime(Digitos(conteudo, 7, 10), Digitos(conteudo, 4, 5), Digitos(conteudo, 1, 2),
                                  Digitos(conteudo, 12, 13), Digitos(conteudo, 15, 16), Digitos(conteudo, 18, 19));
        return EncodeDateTime(Digitos(conteudo, 1, 4), Digitos(conteudo, 6, 7), Digitos(conteudo, 9, 10),
                              Digitos(conteudo, 12, 13), Digitos(conteudo, 15, 16), Digitos(conteudo, 18, 19));
    case tcHor:
        return EncodeTime(Digitos(conteudo, 1, 2), Digitos(conteudo, 4, 5), Digitos(conteudo, 7, 8));
    case tcHorCFe:
        // "hhmmss" with no separators.
        return EncodeTime(Digitos(conteudo, 1, 2), Digitos(conteudo, 3, 4), Digitos(conteudo, 5, 6));
    case tcDatHorCFe:
        // "YYYYMMDDhhmmss".
        return EncodeDateTime(Digitos(conteudo, 1, 4), Digitos(conteudo, 5, 6), Digitos(conteudo, 7, 8),
                              Digitos(conteudo, 9, 10), Digitos(conteudo, 11, 12), Digitos(conteudo, 13, 14));
    default:
        return conteudo;
    }
}

QString TLeitor::rCampoCNPJCPF(const QString& TAGparada)
{
    // CPF is read only when CNPJ is missing or blank.
    QString r = rCampo(TpcnTipoCampo::tcStr, QStringLiteral("CNPJ"), TAGparada).AsString();
    if (r.trimmed().isEmpty())
        r = rCampo(TpcnTipoCampo::tcStr, QStringLiteral("CPF"), TAGparada).AsString();
    return r;
}

QString TLeitor::rAtributo(const QString& Atributo, const QString& Tag)
{
    if (Atributo.trimmed().isEmpty())
        return QString();

    // The attribute's own name within the search ("URI" of "Reference URI="), and the element's
    // name before it when given.
    const QStringView nome = QStringView(Atributo).endsWith(u'=') ? QStringView(Atributo).chopped(1) : QStringView(Atributo);
    // For "Reference URI=", nome is "Reference URI", the blank is at 9, elemento is 9 and
    // desvioNome is 10. The attribute name starts 10 units after the match.
    const qsizetype branco = nome.trimmed().lastIndexOf(u' ') < 0 ? -1 : nome.lastIndexOf(u' ');
    const qsizetype elemento = branco < 0 ? 0 : nome.left(branco).trimmed().size();
    qsizetype desvioNome = branco < 0 ? 0 : branco + 1;
    // Without an element, leading blanks of Atributo are passed so desvioNome points at the name.
    if (elemento == 0)
        while (desvioNome < nome.size() && Branco(nome[desvioNome]))
            ++desvioNome;
    // Each textual match is kept only when NomesDeAtributo confirms an attribute name there.
    // Matches inside element text, quoted values or element names are skipped.
    const NomesDeAtributo nomes(Grupo);
    const auto procura = [&](const QString& padrao, qsizetype de) {
        for (qsizetype p = Grupo.indexOf(padrao, de); p >= 0; p = Grupo.indexOf(padrao, p + 1))
            if (nomes.Em(p, p + desvioNome, elemento))
                return p;
        return qsizetype(-1);
    };

    QString padrao = Atributo;
    qsizetype p;
    if (Atributo.endsWith(QLatin1Char('='))) {
        p = procura(padrao, 0);
    } else {
        // Without '=', "name=" is tried first and then "name " for a blank before the '='.
        padrao = Atributo + QLatin1Char('=');
        p = procura(padrao, 0);
        if (p < 0) {
            padrao = Atributo + QLatin1Char(' ');
            p = procura(padrao, 0);
        }
    }
    if (p < 0)
        return QString();

    const QString tag = Tag.trimmed();
    if (!tag.isEmpty()) {
        // When Tag is given and the first match comes before Tag's first occurrence, the search
        // restarts at that occurrence.
        const qsizetype t = Grupo.indexOf(tag);
        if (t >= 0 && p < t) {
            p = procura(padrao, t);
            if (p < 0)
                return QString();
        }
    }

    // After the pattern, the first quote of either kind opens the value. For the "name " pattern
    // the '=' is passed over this way.
    QStringView resto = QStringView(Grupo).mid(p + padrao.size()).trimmed();
    const qsizetype dupla = resto.indexOf(QLatin1Char('"'));
    const qsizetype simples = resto.indexOf(QLatin1Char('\''));
    if (dupla < 0 && simples < 0)
        return QString();
    const bool usaDupla = dupla >= 0 && (simples < 0 || dupla < simples);
    const QChar aspa = usaDupla ? QLatin1Char('"') : QLatin1Char('\'');
    const qsizetype abre = usaDupla ? dupla : simples;
    const qsizetype fecha = resto.indexOf(aspa, abre + 1);
    if (fecha < 0)
        return QString();
    QStringView valor = resto.mid(abre + 1, fecha - abre - 1);
    // Leading blanks and control characters of the value are dropped, and a value left empty gives
    // an empty string.
    while (!valor.isEmpty() && valor.front().unicode() <= ' ')
        valor = valor.mid(1);
    if (valor.isEmpty())
        return QString();
    // The value is read as XML reads it: character references and the five named entities.
    return Trim(LerReferencias(valor, true));
}

QString TLeitor::rAtributoDaMarca(const QString& Atributo)
{
    const Trecho t = Localizar(Grupo);
    // Grupo must start at a recorded start tag.
    if (!t.indice || t.indice->Profundidade(t.inicio) < 0)
        return QString();
    const qsizetype fim = std::min(t.inicio + t.tamanho, FimDaMarca(t.indice->Texto(), t.inicio));
    // Grupo is replaced by the text of its own start tag alone, so only that tag's attributes are
    // found, and it is restored after.
    const QString grupo = std::exchange(Grupo, t.indice->Texto().mid(t.inicio, fim - t.inicio));
    const QString valor = rAtributo(Atributo);
    Grupo = grupo;
    return valor;
}

// Delegates to the free function of the same name.
int TLeitor::PosLast(const QString& SubStr, const QString& S) { return fiscal::PosLast(SubStr, S); }

}  // namespace fiscal
