/*
 * Treats XML as plain text. The cutting routines find tags with indexOf on an ASCII-uppercased
 * copy and cut the original at the same positions. The entity routines decode or encode either by
 * table or in a single left-to-right scan. The declaration routines all go through
 * DeclaracaoInicial, so only a declaration that opens the text is read, removed or replaced. The
 * conversions between text and UTF-8 bytes decide by XmlEhUTF8, which looks only at the first 50
 * characters. SignatureElement and ExtraiURI build the empty enveloped signature and read the Id
 * it refers to.
 */
#include "fiscal/base/xml_utils.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <iterator>
#include <utility>

namespace fiscal {

namespace {

// Written in front of a document by ConverteXMLtoUTF8 when its own declaration does not say UTF-8.
const QString kUtf8Declaracao = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// The start tag and the end tag are searched independently on the uppercased text, and the
// original text is cut at those positions, which relies on UpperAscii keeping the length.
QString SeparaDadosInterno(const QString& texto, const QString& chave, bool mantemChave, bool permitePrefixo)
{
    const QString upper = UpperAscii(texto);
    const QString key = UpperAscii(chave);

    qsizetype ini = upper.indexOf(QLatin1Char('<') + key);
    // The end tag is searched from its '/', so fim points one past the '<' that opens it.
    const qsizetype fim = upper.indexOf(QLatin1Char('/') + key + QLatin1Char('>'));

    // No plain end tag: with a prefix allowed, the prefix is taken from the text before the first
    // ":Chave", searched case-sensitively. The search is then repeated with "prefix:Chave" and
    // prefixes disabled, so it recurses at most once.
    if (fim < 0) {
        if (!permitePrefixo)
            return QString();
        const qsizetype p = texto.indexOf(QLatin1Char(':') + chave);
        // A match at position 0 leaves no room for a '<' and a prefix before it.
        if (p <= 0)
            return QString();
        const qsizetype lt = texto.lastIndexOf(QLatin1Char('<'), p - 1);
        if (lt < 0)
            return QString();
        const QString prefixo = texto.mid(lt + 1, p - lt - 1);
        return SeparaDadosInterno(texto, prefixo + QLatin1Char(':') + chave, mantemChave, false);
    }
    if (ini < 0)
        return QString();

    if (mantemChave) {
        // Worked example for "<a>x</a>" with key "a": ini is 0, fim is 5, so end is 5+1+1=7 (the
        // final '>'). mid(0, 8) returns the whole element.
        const qsizetype end = fim + 1 + key.size();  // the '>' of the end tag
        if (end < ini)
            return QString();
        return texto.mid(ini, end - ini + 1);
    }
    const qsizetype gt = upper.indexOf(QLatin1Char('>'), ini);
    if (gt < 0)
        return QString();
    ini = gt + 1;
    // Same example without MantemChave: gt is 2 and ini becomes 3, so len is (5-1)-3=1, giving
    // "x". An empty element gives len 0, and so an empty result.
    const qsizetype len = (fim - 1) - ini;  // up to the '<' of the end tag
    if (len <= 0)
        return QString();
    return texto.mid(ini, len);
}

// One row of the decoding table: the entity as written and the text it stands for.
struct Entidade {
    const char16_t* entidade;
    const char16_t* texto;
};

// Decoding order: "&amp;" first.
const Entidade kEntidades[] = {
    {u"&amp;", u"&"},       {u"&lt;", u"<"},        {u"&gt;", u">"},        {u"&quot;", u"\""},
    {u"&#39;", u"'"},       {u"&aacute;", u"á"},    {u"&Aacute;", u"Á"},    {u"&acirc;", u"â"},
    {u"&Acirc;", u"Â"},     {u"&atilde;", u"ã"},    {u"&Atilde;", u"Ã"},    {u"&agrave;", u"à"},
    {u"&Agrave;", u"À"},    {u"&eacute;", u"é"},    {u"&Eacute;", u"É"},    {u"&ecirc;", u"ê"},
    {u"&Ecirc;", u"Ê"},     {u"&iacute;", u"í"},    {u"&Iacute;", u"Í"},    {u"&oacute;", u"ó"},
    {u"&Oacute;", u"Ó"},    {u"&otilde;", u"õ"},    {u"&Otilde;", u"Õ"},    {u"&ocirc;", u"ô"},
    {u"&Ocirc;", u"Ô"},     {u"&uacute;", u"ú"},    {u"&Uacute;", u"Ú"},    {u"&uuml;", u"ü"},
    {u"&Uuml;", u"Ü"},      {u"&ccedil;", u"ç"},    {u"&Ccedil;", u"Ç"},    {u"&apos;", u"'"},
};

// Same result as replacing each entity of the table in turn: "&amp;" goes first (it may form
// others, as in "&amp;lt;"); the rest cannot form one another, so one pass decodes them.
QString DecodificaEntidades(QString s)
{
    // Text without any '&' is returned untouched, without a copy or a scan.
    if (!s.contains(QLatin1Char('&')))
        return s;
    // The global "&amp;" replacement runs before the scan, so "&amp;lt;" becomes "&lt;" here and
    // then "<" in the scan below.
    s = InternalStringReplace(s, QString::fromUtf16(kEntidades[0].entidade), QString::fromUtf16(kEntidades[0].texto));
    qsizetype p = s.indexOf(QLatin1Char('&'));
    if (p < 0)
        return s;
    const QStringView v(s);
    QString out;
    out.reserve(s.size());
    qsizetype copiado = 0;
    while (p >= 0) {
        // Row 0 ("&amp;") is skipped, since the replacement above already decoded it.
        const Entidade* achada = nullptr;
        for (std::size_t i = 1; i < std::size(kEntidades); ++i) {
            if (v.mid(p).startsWith(QStringView(kEntidades[i].entidade))) {
                achada = &kEntidades[i];
                break;
            }
        }
        // A '&' that starts no known entity stays in the text, and the scan moves to the next '&'.
        if (!achada) {
            p = s.indexOf(QLatin1Char('&'), p + 1);
            continue;
        }
        // Text between the last decoded entity and this one is copied in one piece.
        out.append(v.mid(copiado, p - copiado));
        out.append(QStringView(achada->texto));
        p += QStringView(achada->entidade).size();
        copiado = p;
        p = s.indexOf(QLatin1Char('&'), p);
    }
    // copiado stays 0 only when no entity matched (any match sets it past zero), so s is returned
    // as it stands.
    if (copiado == 0)
        return s;
    out.append(v.mid(copiado));
    return out;
}

// '&' is encoded first; otherwise the '&' of the entities written by the later replacements would
// be encoded again.
QString CodificaEntidades(QString s)
{
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    s.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return s;
}

// The character of a hexadecimal code point; false when the digits are not one.
bool CodePointHex(const QString& digitos, QString& out)
{
    // At most 8 hex digits, so the value fits in char32_t without overflow.
    if (digitos.isEmpty() || digitos.size() > 8)
        return false;
    char32_t cp = 0;
    for (const QChar c : digitos) {
        const char16_t u = c.unicode();
        int v;
        if (u >= '0' && u <= '9')
            v = u - '0';
        else if (u >= 'A' && u <= 'F')
            v = u - 'A' + 10;
        else if (u >= 'a' && u <= 'f')
            v = u - 'a' + 10;
        else
            return false;
        cp = cp * 16 + static_cast<char32_t>(v);
    }
    // Values above U+10FFFF and lone surrogate code points are no characters. fromUcs4 turns the
    // rest into one or two UTF-16 units.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    out = QString::fromUcs4(&cp, 1);
    return true;
}

}  // namespace

QString SeparaDados(const QString& AString, const QString& Chave, bool MantemChave, bool PermitePrefixo)
{
    // An empty key would match any '<', so it is answered with empty text.
    if (Chave.isEmpty())
        return QString();
    return SeparaDadosInterno(AString, Chave, MantemChave, PermitePrefixo);
}

QString SeparaDadosArray(const QStringList& AArray, const QString& AString, bool MantemChave, bool PermitePrefixo)
{
    for (const QString& chave : AArray) {
        // Trimmed before the test, so a key whose content is only blanks counts as not found and
        // the next key is tried.
        const QString r = SeparaDados(AString, chave, MantemChave, PermitePrefixo).trimmed();
        if (!r.isEmpty())
            return r;
    }
    return QString();
}

QString RetornarConteudoEntre(const QString& Frase, const QString& Inicio, const QString& Fim, bool IncluiInicioFim)
{
    if (Inicio.isEmpty() || Fim.isEmpty())
        return QString();
    const qsizetype p = Frase.indexOf(Inicio);
    if (p < 0)
        return QString();
    const qsizetype depois = p + Inicio.size();
    // Fim is searched only after the end of Inicio, so overlapping markers are not matched inside
    // Inicio.
    const qsizetype f = Frase.indexOf(Fim, depois);
    if (f < 0)
        return QString();
    if (IncluiInicioFim)
        return Frase.mid(p, f + Fim.size() - p);
    return Frase.mid(depois, f - depois);
}

QString LerTagXML(const QString& AXML, const QString& ATag, bool IgnoreCase)
{
    // Positions found in the uppercased copy are used to cut AXML, so the content keeps its
    // original case.
    const QString xml = IgnoreCase ? UpperAscii(AXML) : AXML;
    const QString tag = IgnoreCase ? UpperAscii(ATag) : ATag;
    const QString abre = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype p = xml.indexOf(abre);
    if (p < 0)
        return QString();
    const qsizetype ini = p + abre.size();
    const qsizetype f = xml.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'), ini);
    if (f < 0)
        return QString();
    return AXML.mid(ini, f - ini);
}

QString ParseText(const QByteArray& Texto, bool Decode, bool IsUTF8)
{
    // With Decode the byte encoding is chosen by IsUTF8. Encoding always reads the bytes as
    // Windows-1252, whatever IsUTF8 says.
    if (Decode)
        return DecodificaEntidades(IsUTF8 ? UTF8ToNativeString(Texto) : Cp1252ToString(Texto));
    return CodificaEntidades(Cp1252ToString(Texto));
}

QString ParseText(const QString& Texto, bool Decode)
{
    return Decode ? DecodificaEntidades(Texto) : CodificaEntidades(Texto);
}

QString InternalStringReplace(const QString& S, const QString& OldPattern, const QString& NewPattern)
{
    if (OldPattern.isEmpty() || !S.contains(OldPattern))
        return S;
    QString out = S;
    out.replace(OldPattern, NewPattern);
    return out;
}

QString FiltrarTextoXML(bool RetirarEspacos, const QString& aTexto, bool RetirarAcentos, bool SubstituirQuebrasLinha,
                        const QString& QuebraDeLinha)
{
    // Accents go before encoding, and line breaks are changed after it, so the break marker is
    // never turned into an entity.
    QString s = aTexto;
    if (RetirarAcentos)
        s = TiraAcentos(s);
    s = ParseText(s, false);
    if (RetirarEspacos) {
        // Repeated until no double blank is left: four blanks become two, then one.
        while (s.contains(QStringLiteral("  ")))
            s.replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    if (SubstituirQuebrasLinha)
        s = ChangeLineBreak(s, QuebraDeLinha);
    return Trim(s);
}

QString ReverterFiltroTextoXML(const QString& aTexto)
{
    QString s = aTexto;
    // Sequential replacements, so "&amp;lt;" becomes "&lt;" and then "<". ReverterEscapesXML
    // decodes that only once.
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));

    // one pass: a decoded character is never read again as the start of a reference
    const QString marca = QStringLiteral("&#x");
    qsizetype p = s.indexOf(marca);
    if (p >= 0) {
        QString out;
        out.reserve(s.size());
        qsizetype de = 0;
        while (p >= 0) {
            out += QStringView(s).mid(de, p - de);
            // The reference runs to the next ';' or to the end of the text. Digits that are no
            // code point are copied without "&#x" and ';', so "&#xZZ;" gives "ZZ".
            const qsizetype fim = s.indexOf(QLatin1Char(';'), p);
            const qsizetype depois = fim < 0 ? s.size() : fim + 1;
            const QString digitos = s.mid(p + 3, (fim < 0 ? s.size() : fim) - (p + 3));
            QString caractere;
            out += CodePointHex(digitos, caractere) ? caractere : digitos;
            de = depois;
            p = s.indexOf(marca, de);
        }
        out += QStringView(s).mid(de);
        s = out;
    }
    return Trim(s);
}

QString ReverterEscapesXML(const QString& aTexto)
{
    static constexpr struct {
        char16_t texto;
        const char16_t* entidade;
    } kEscapes[] = {{u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}, {u'"', u"&quot;"}, {u'\'', u"&#39;"}};
    // Without any '&' only the trim is left to do.
    qsizetype p = aTexto.indexOf(QLatin1Char('&'));
    if (p < 0)
        return Trim(aTexto);
    const QStringView s(aTexto);
    QString out;
    out.reserve(s.size());
    qsizetype de = 0;
    while (p >= 0) {
        out += s.mid(de, p - de);
        qsizetype depois = p + 1;
        bool achou = false;
        for (const auto& e : kEscapes) {
            const QStringView entidade(e.entidade);
            if (s.mid(p).startsWith(entidade)) {
                out += QChar(e.texto);
                depois = p + entidade.size();
                achou = true;
                break;
            }
        }
        // A "&#x" not preceded by a matching table entity is read as a hexadecimal reference.
        if (!achou && s.mid(p).startsWith(u"&#x")) {
            // as ReverterFiltroTextoXML reads a reference: up to the next ";" or the end
            const qsizetype fim = s.indexOf(QLatin1Char(';'), p);
            depois = fim < 0 ? s.size() : fim + 1;
            const QString digitos = s.mid(p + 3, (fim < 0 ? s.size() : fim) - (p + 3)).toString();
            QString caractere;
            out += CodePointHex(digitos, caractere) ? caractere : digitos;
        } else if (!achou) {
            // An unknown '&' is kept, and scanning goes on after it.
            out += QLatin1Char('&');
        }
        de = depois;
        p = s.indexOf(QLatin1Char('&'), de);
    }
    out += s.mid(de);
    return Trim(out);
}

bool CaracterPermitidoXML(const QString& s, qsizetype i)
{
    // i must be a valid index into s. A surrogate is judged by its neighbour, so both halves of a
    // pair pass and a lone half fails.
    const char16_t c = s[i].unicode();
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c == 0xFFFE || c == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(c))
        return i + 1 < s.size() && s[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return i > 0 && s[i - 1].isHighSurrogate();
    return true;
}

QString RemoverCaracteresProibidosXML(const QString& s, qsizetype* removidos)
{
    qsizetype n = 0;
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (CaracterPermitidoXML(s, i)) {
            if (n > 0)
                out += s[i];
        } else {
            // The output is built only from the first removed character on. Until then out stays
            // empty, and s itself is returned when nothing is removed.
            if (n == 0)
                out = s.left(i);  // copy only once something goes
            ++n;
        }
    }
    if (removidos)
        *removidos = n;
    return n == 0 ? s : out;
}

QString EscaparAtributoXML(const QString& valor)
{
    const QString limpo = RemoverCaracteresProibidosXML(valor);
    QString out;
    out.reserve(limpo.size());
    // The apostrophe is left as it is, since the value goes between double quotes.
    for (const QChar c : limpo) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\t': out += QStringLiteral("&#9;"); break;
        case '\n': out += QStringLiteral("&#10;"); break;
        case '\r': out += QStringLiteral("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

bool XmlEhUTF8(const QString& AXML)
{
    // Only the first 50 characters are lowercased and searched, and "utf-8" must come after
    // "encoding".
    const QString inicio = LowerAscii(AXML.left(50));
    const qsizetype p = inicio.indexOf(QStringLiteral("encoding"));
    return p >= 0 && inicio.indexOf(QStringLiteral("utf-8"), p + 8) >= 0;
}

// Bytes are read one per character, which is enough for an ASCII declaration.
bool XmlEhUTF8(const QByteArray& AXML) { return XmlEhUTF8(QString::fromLatin1(AXML.left(50))); }

namespace {

// Where the XML declaration that opens the text starts and how long it is, "<?xml" through the
// next "?>", after a byte-order mark (the character, or its UTF-8 bytes held one per character)
// and blanks; {-1, 0} when the text does not open with one. Any other "<?...?>" is an instruction
// of the document, or text of a CDATA section or comment.
std::pair<qsizetype, qsizetype> DeclaracaoInicial(const QString& AXML)
{
    qsizetype p = 0;
    // A byte-order mark is passed over either as the character U+FEFF or as its three UTF-8 bytes
    // held one per character.
    if (AXML.startsWith(QChar(0xFEFF)))
        p = 1;
    else if (AXML.startsWith(QLatin1String("\xEF\xBB\xBF")))
        p = 3;
    while (p < AXML.size() && (AXML[p] == u' ' || AXML[p] == u'\t' || AXML[p] == u'\r' || AXML[p] == u'\n'))
        ++p;
    // The character after "<?xml" must be a blank or '?', so an instruction such as
    // "<?xml-stylesheet" is not taken for the declaration.
    const qsizetype n = p + 5;
    if (QStringView(AXML).mid(p, 5) != u"<?xml" || n >= AXML.size() ||
        !(AXML[n] == u' ' || AXML[n] == u'\t' || AXML[n] == u'\r' || AXML[n] == u'\n' || AXML[n] == u'?'))
        return {-1, 0};
    const qsizetype f = AXML.indexOf(QStringLiteral("?>"), n);
    if (f < 0)
        return {-1, 0};
    return {p, f + 2 - p};
}

}  // namespace

QString ObtemDeclaracaoXML(const QString& AXML)
{
    const auto [p, tamanho] = DeclaracaoInicial(AXML);
    return p < 0 ? QString() : AXML.mid(p, tamanho);
}

QString RemoverDeclaracaoXML(const QString& AXML)
{
    const auto [p, tamanho] = DeclaracaoInicial(AXML);
    if (p < 0)
        return AXML;
    QString out = AXML;
    out.remove(p, tamanho);
    return out;
}

QString InserirDeclaracaoXMLSeNecessario(const QString& AXML, const QString& ADeclaracao)
{
    // A declaration is put in front only when ADeclaracao is shaped "<?...?>" and the text does
    // not already open with one.
    if (ADeclaracao.startsWith(QStringLiteral("<?")) && ADeclaracao.endsWith(QStringLiteral("?>")) &&
        ObtemDeclaracaoXML(AXML).isEmpty())
        return ADeclaracao + AXML;
    return AXML;
}

QByteArray ConverteXMLtoUTF8(const QString& AXML)
{
    // A text already declaring UTF-8 is encoded as it stands, declaration included.
    if (XmlEhUTF8(AXML))
        return NativeStringToUTF8(AXML);
    QByteArray out = NativeStringToUTF8(kUtf8Declaracao);
    out += NativeStringToUTF8(RemoverDeclaracaoXML(AXML));
    return out;
}

QString ConverteXMLtoNativeString(const QString& AXML)
{
    if (!XmlEhUTF8(AXML))
        return AXML;
    // The characters are turned back into the bytes they hold and then read as UTF-8. An empty
    // result falls back to the text as given.
    QString texto = UTF8ToNativeString(StringToCp1252(AXML));
    if (texto.isEmpty())
        texto = AXML;
    return RemoverDeclaracaoXML(texto);
}

QString ConverteXMLtoNativeString(const QByteArray& AXML)
{
    if (!XmlEhUTF8(AXML))
        return Cp1252ToString(AXML);
    return RemoverDeclaracaoXML(UTF8ToNativeString(AXML));
}

void LerIniArquivoOuString(const QByteArray& IniArquivoOuString, TMemIniFile& AMemIni)
{
    const QString nome = UTF8ToNativeString(IniArquivoOuString);
    // Read as a file name only when it has no line feed, is not empty and names an existing file.
    // Otherwise it is INI text.
    if (!IniArquivoOuString.contains('\n') && !nome.isEmpty() && FilesExists(nome)) {
        AMemIni.SetStrings(DecodeText(ReadFileBytes(nome)));
        return;
    }
    AMemIni.SetStrings(UTF8ToNativeString(StringToBinaryString(IniArquivoOuString)));
}

bool XmlEstaAssinado(const QString& AXML)
{
    static constexpr char16_t kTag[] = u"<signature";
    constexpr qsizetype n = std::size(kTag) - 1;
    // Each '<' is compared, ignoring ASCII case, with the tag's remaining characters. The loop
    // bound keeps every read inside the text.
    for (qsizetype p = AXML.indexOf(QLatin1Char('<')); p >= 0 && p + n <= AXML.size();
         p = AXML.indexOf(QLatin1Char('<'), p + 1)) {
        qsizetype i = 1;
        for (; i < n; ++i) {
            char16_t c = AXML.at(p + i).unicode();
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + (u'a' - u'A'));
            if (c != kTag[i])
                break;
        }
        // Only the prefix "<signature" is compared, so the name may go on after it.
        if (i == n)
            return true;
    }
    return false;
}

QString SignatureElement(const QString& URI, bool AddX509Data, const QString& IdSignature, TSSLDgst Digest)
{
    QString metodo, digest;
    switch (Digest) {
    case TSSLDgst::dgstSHA256:
        metodo = QStringLiteral("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
        digest = QStringLiteral("http://www.w3.org/2001/04/xmlenc#sha256");
        break;
    case TSSLDgst::dgstSHA512:
        metodo = QStringLiteral("http://www.w3.org/2001/04/xmldsig-more#rsa-sha512");
        digest = QStringLiteral("http://www.w3.org/2001/04/xmlenc#sha512");
        break;
    // Any digest other than SHA-256 and SHA-512 gets the SHA-1 methods.
    default:
        metodo = QStringLiteral("http://www.w3.org/2000/09/xmldsig#rsa-sha1");
        digest = QStringLiteral("http://www.w3.org/2000/09/xmldsig#sha1");
        break;
    }
    const QString c14n = QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315");

    QString s;
    s += QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"") + IdSignature + QLatin1Char('>');
    s += QStringLiteral("<SignedInfo>");
    s += QStringLiteral("<CanonicalizationMethod Algorithm=\"") + c14n + QStringLiteral("\" />");
    s += QStringLiteral("<SignatureMethod Algorithm=\"") + metodo + QStringLiteral("\" />");
    // An empty URI is written as URI="", which in XML-DSig refers to the whole document. Otherwise
    // '#' plus the escaped Id is written.
    s += QStringLiteral("<Reference URI=\"") + (URI.isEmpty() ? QString() : QLatin1Char('#') + EscaparAtributoXML(URI)) +
         QStringLiteral("\">");
    s += QStringLiteral("<Transforms>");
    s += QStringLiteral("<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />");
    s += QStringLiteral("<Transform Algorithm=\"") + c14n + QStringLiteral("\" />");
    s += QStringLiteral("</Transforms>");
    s += QStringLiteral("<DigestMethod Algorithm=\"") + digest + QStringLiteral("\" />");
    s += QStringLiteral("<DigestValue></DigestValue>");
    s += QStringLiteral("</Reference>");
    s += QStringLiteral("</SignedInfo>");
    s += QStringLiteral("<SignatureValue></SignatureValue>");
    s += QStringLiteral("<KeyInfo>");
    if (AddX509Data)
        s += QStringLiteral("<X509Data><X509Certificate></X509Certificate></X509Data>");
    s += QStringLiteral("</KeyInfo>");
    s += QStringLiteral("</Signature>");
    return s;
}

QString ExtraiURI(const QString& AXML, const QString& IdAttr)
{
    const QString attr = IdAttr.isEmpty() ? QStringLiteral("Id") : IdAttr;
    // The first "Id=" anywhere in the text, searched case-sensitively.
    const qsizetype p = AXML.indexOf(attr + QLatin1Char('='));
    if (p < 0)
        return QString();
    // The opening quote is searched after the attribute name. A missing quote raises
    // ERORuDFeException, while a missing attribute only gives empty text.
    const qsizetype abre = AXML.indexOf(QLatin1Char('"'), p + 1);
    if (abre < 0)
        throw ERORuDFeException(QStringLiteral("Não encontrei inicio do URI: aspas inicial"));
    const qsizetype fecha = AXML.indexOf(QLatin1Char('"'), abre + 1);
    if (fecha < 0)
        throw ERORuDFeException(QStringLiteral("Não encontrei inicio do URI: aspas final"));
    return AXML.mid(abre + 1, fecha - abre - 1);
}

}  // namespace fiscal
