// The reader's indexed search against the plain text search it replaced: every group and field
// must come out the same, on texts made to trip an index.
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/formats/leitor.h"

#include "tests/support/test_support.h"

#include <QRandomGenerator>

using namespace fiscal;
using enum TpcnTipoCampo;

namespace {

// Drops trailing characters whose code unit is at most a space, so every control character goes
// along with blanks: "ab \r\n" gives "ab". Leading characters are kept, and an empty or all-blank
// view gives an empty string.
QString TrimRightRef(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= ' ')
        --n;
    return s.left(n).toString();
}

// These characters end a name or keep a "<" from starting a tag. Marcas uses the set to decide
// where tags start, and Busca uses it to measure the plain leading part of a searched name.
bool Delimita(QChar c)
{
    return QStringView(u"<>/: \t\r\n=\"'").contains(c);
}

// Only these four characters count as blanks after a name; other control characters do not end it.
bool Branco(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Folds only ASCII a-z to upper case. "ß", "ã" and other non-ASCII letters stay as they are, so
// "ação" and "AÇÃO" never compare equal.
char16_t Dobrado(QChar c) { return c >= u'a' && c <= u'z' ? char16_t(c.unicode() - 32) : c.unicode(); }

// Views of different lengths never match. Otherwise the comparison runs code unit by code unit,
// folded only when ignoraCaixa is set.
bool Igual(QStringView a, QStringView b, bool ignoraCaixa)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (ignoraCaixa ? Dobrado(a[i]) != Dobrado(b[i]) : a[i] != b[i])
            return false;
    return true;
}

// Past the ">" of the tag at p, quoted values passed; where the tag is cut.
qsizetype FimDaMarca(QStringView t, qsizetype p)
{
    // Scanning starts after "<" and stops at the first ">" or at a "<", which means the tag is
    // cut. A quote jumps to its closing quote, so a ">" inside a value does not end the tag, and
    // an unclosed quote runs to the end of the text. For example, "<a x='>'>b" with p = 0 skips
    // from index 5 to 7 and returns 9.
    qsizetype q = p + 1;
    while (q < t.size() && t[q] != u'>' && t[q] != u'<') {
        if (t[q] == u'"' || t[q] == u'\'') {
            const qsizetype f = t.indexOf(t[q], q + 1);
            q = f < 0 ? t.size() : f;
        }
        if (q < t.size())
            ++q;
    }
    // Only a real ">" is stepped over. At a "<" or at the end, that position is returned, so the
    // caller resumes exactly at the next "<".
    return q < t.size() && t[q] == u'>' ? q + 1 : q;
}

// Where tags start: every "<" followed by a name, outside comments, CDATA sections,
// instructions, declarations and other tags (their quoted values included).
std::vector<bool> Marcas(QStringView t)
{
    // There is one slot per position plus one past the end. A slot is true only where a tag's "<"
    // stands.
    std::vector<bool> marca(t.size() + 1, false);
    // Gives the position just past the terminator found from de, or the end of the text when the
    // terminator is missing, so an unclosed comment or section hides the rest of the text.
    const auto depois = [&](QStringView fim, qsizetype de) {
        const qsizetype f = t.indexOf(fim, de);
        return f < 0 ? t.size() : f + fim.size();
    };
    qsizetype p = 0;
    while (p < t.size()) {
        if (t[p] != u'<') {
            ++p;
        } else if (t.mid(p).startsWith(u"<!--")) {
            p = depois(u"-->", p + 4);
        } else if (t.mid(p).startsWith(u"<![CDATA[")) {
            p = depois(u"]]>", p + 9);
        } else if (t.mid(p).startsWith(u"<!")) {
            // Brackets are counted so that a ">" inside a declaration's "[...]" part does not end
            // it. Quoted text is skipped, and an unclosed quote sets q to the last index, so p
            // ends at the end of the text.
            int colchetes = 0;
            qsizetype q = p + 2;
            for (; q < t.size(); ++q) {
                if (t[q] == u'"' || t[q] == u'\'') {
                    const qsizetype f = t.indexOf(t[q], q + 1);
                    q = f < 0 ? t.size() - 1 : f;
                } else if (t[q] == u'[') {
                    ++colchetes;
                } else if (t[q] == u']') {
                    --colchetes;
                } else if (t[q] == u'>' && colchetes <= 0) {
                    break;
                }
            }
            p = q + 1;
        } else if (t.mid(p).startsWith(u"<?")) {
            p = depois(u"?>", p + 2);
        } else {
            // ini skips an optional "/" so that end tags are marked at their "<" too. A name
            // character must come next, so "<>", "</>", "< a" and "<=" are never marked.
            const qsizetype ini = p + 1 + (p + 1 < t.size() && t[p + 1] == u'/' ? 1 : 0);
            if (ini < t.size() && !Delimita(t[ini])) {
                marca[p] = true;
                // The whole tag is skipped, so a "<" inside one of its quoted values is not
                // marked.
                p = FimDaMarca(t, p);
            } else {
                ++p;
            }
        }
    }
    return marca;
}

// The first tag "<" (+ "/") + nome in [de, ate) whose name then ends (whitespace, "/" or ">"; a
// name asked with its ":" is a prefix); with semAtributos, blanks then ">". A name starting
// with a delimiter is searched as plain text.
qsizetype Busca(QStringView t, const QString& nome, bool fecha, bool ignoraCaixa, qsizetype de, qsizetype ate,
                bool semAtributos = false)
{
    // The pattern is "<" or "</" followed by the name exactly as given, including any blanks or
    // "=" inside it, such as "infProt Id=\"x\"".
    const QString padrao = (fecha ? QStringLiteral("</") : QStringLiteral("<")) + nome;
    // k counts the name's leading non-delimiter characters. Zero means the name is empty or starts
    // with a delimiter, for example "", " a" or "<a". That name is then searched as plain text in
    // [de, ate), with no tag marks and no check of what follows the match.
    qsizetype k = 0;
    while (k < nome.size() && !Delimita(nome[k]))
        ++k;
    if (k == 0) {
        for (qsizetype i = de; i + padrao.size() <= ate; ++i)
            if (Igual(t.mid(i, padrao.size()), padrao, ignoraCaixa))
                return i;
        return -1;
    }
    // The marks are rebuilt over the whole text on every call, not only over [de, ate).
    const std::vector<bool> marcas = Marcas(t);
    // The strict "<" keeps one character inside [de, ate) after the match, so t[c] below is always
    // valid.
    for (qsizetype i = de; i + padrao.size() < ate; ++i) {
        // Only positions marked as tags are tried, and only those whose "/" agrees with fecha, so
        // a start search never lands on an end tag.
        if (!marcas[i] || (t[i + 1] == u'/') != fecha)
            continue;
        if (!Igual(t.mid(i, padrao.size()), padrao, ignoraCaixa))
            continue;
        qsizetype c = i + padrao.size();
        // A name ending in ":" accepts anything after it, so "env:" matches "<env:Envelope". Other
        // names need a blank, "/" or ">" next, so "nNF" does not match "<nNFx>".
        if (nome.back() != u':' && !Branco(t[c]) && t[c] != u'/' && t[c] != u'>')
            continue;
        // With semAtributos, only blanks may follow before ">". This rejects "<attr a=\"1\">" and
        // "<xMotivo/>", and so does reaching ate before a ">".
        if (semAtributos) {
            while (c < ate && Branco(t[c]))
                ++c;
            if (c == ate || t[c] != u'>')
                continue;
        }
        return i;
    }
    return -1;
}

// The reference: groups and fields found by plain text search from the start of the text over
// the places where tags stand.
struct Referencia {
    QString Arquivo;
    QString Grupo;
    // There is one slot per level from 0 to MaxNivel. Slot 0 is reset to Arquivo on every rExtrai
    // call.
    QStringList FNivel = QStringList(TLeitor::MaxNivel + 1);

    QString rExtrai(int nivel, const QString& TagInicio, const QString& TagFim = QString(), int item = 1)
    {
        // Slot 0 is refreshed and Grupo is cleared before the level check, so an out-of-range
        // level leaves an empty Grupo and returns an empty string.
        FNivel[0] = Arquivo;
        Grupo.clear();
        if (nivel < 1 || nivel > TLeitor::MaxNivel)
            return QString();
        const QString inicio = TagInicio.trimmed();
        const QString fim = TagFim.trimmed().isEmpty() ? inicio : TagFim.trimmed();
        const QString fonte = FNivel[nivel - 1];
        const qsizetype n = fonte.size();
        // tamFecha is the length of "</" + fim + ">". It is the step taken when an end tag is
        // missing and the default length of the cut.
        const qsizetype tamFecha = fim.size() + 3;
        qsizetype offset = 0;
        // Each earlier item is skipped by jumping past the next end tag of fim, or by tamFecha
        // when none is left. For item 3 of "det", the offset ends just past the second "</det>".
        for (int itens = 0; itens < item - 1; ++itens) {
            const qsizetype p = Busca(fonte, fim, true, false, offset, n);
            offset = p >= 0 ? std::min(n, FimDaMarca(fonte, p)) : offset + tamFecha;
            if (offset > n)
                offset = n;
        }
        const qsizetype de = offset;
        // The cut ends past the first end tag from de. Failing that, it ends tamFecha past a
        // prefixed "</fim:". With fim "env", that keeps "</env:", because "</env>" is also 6
        // characters long. Failing both, it ends at de + tamFecha.
        qsizetype ate = std::min(n, de + tamFecha);
        if (const qsizetype j = Busca(fonte, fim, true, false, de, n); j >= 0)
            ate = std::min(n, FimDaMarca(fonte, j));
        else if (const qsizetype jp = Busca(fonte, fim + QLatin1Char(':'), true, false, de, n); jp >= 0)
            ate = std::min(n, jp + tamFecha);
        // The start tag is searched only inside the cut, first as the exact name and then as the
        // prefix "inicio:".
        qsizetype i = Busca(fonte, inicio, false, false, de, ate);
        if (i < 0)
            i = Busca(fonte, inicio + QLatin1Char(':'), false, false, de, ate);
        if (i < 0) {
            // A missing group empties this level and every deeper one, so later cuts from those
            // slots find nothing.
            for (int k = nivel; k <= TLeitor::MaxNivel; ++k)
                FNivel[k].clear();
            return QString();
        }
        // The group runs from its start tag to the end of the cut, with trailing blanks and
        // controls removed.
        const QString grupo = TrimRightRef(QStringView(fonte).mid(i, ate - i));
        FNivel[nivel] = grupo;
        Grupo = grupo;
        return grupo;
    }

    // The content rCampo converts, trimmed.
    QString Campo(const QString& TAG, const QString& TAGparada = QString()) const
    {
        const QString tag = TAG.trimmed();
        const qsizetype n = Grupo.size();
        // Field names match case-insensitively, and only start tags without attributes count, so
        // self-closed tags and tags with attributes are never fields.
        const qsizetype p = tag.isEmpty() ? -1 : Busca(Grupo, tag, false, true, 0, n, true);
        qsizetype q = p;
        const QString parada = TAGparada.trimmed();
        // A stop tag found before the field sets q below p, and the result is empty. A stop tag
        // that is missing is ignored.
        if (!parada.isEmpty() && p >= 0) {
            const qsizetype s = Busca(Grupo, parada, false, true, 0, n, true);
            if (s >= 0)
                q = s;
        }
        if (p >= 0 && q >= p) {
            // The content runs from just past the start tag to the next end tag of the same name,
            // searched from there, so "</x\n>" still closes "<x>".
            const qsizetype ini = std::min(n, FimDaMarca(Grupo, p));
            const qsizetype f = Busca(Grupo, tag, true, true, ini, n, true);
            if (f >= 0)
                return Trim(Grupo.mid(ini, f - ini));
        }
        return QString();
    }
};

// The same walk on both readers; the first difference is reported with the step that shows it.
void Comparar(const QString& nomeCaso, const QString& xml, const QStringList& nomes)
{
    SCOPED_TRACE(nomeCaso.toStdString());
    TLeitor novo;
    Referencia ref;
    // Both readers start from the same text, and each step compares its result together with Grupo
    // and all of FNivel.
    novo.Arquivo = ref.Arquivo = xml;

    auto mesmo = [&](const QString& passo, const QString& a, const QString& b) {
        EXPECT_EQ(a, b) << "step " << passo.toStdString();
        EXPECT_EQ(novo.Grupo, ref.Grupo) << "Grupo after " << passo.toStdString();
        EXPECT_EQ(novo.FNivel, ref.FNivel) << "FNivel after " << passo.toStdString();
    };
    // Each name is read alone and then before every name in the list, itself included.
    auto campos = [&](const QString& onde) {
        for (const QString& n : nomes) {
            mesmo(onde + " field " + n, novo.rCampo(tcEsp, n).AsString(), ref.Campo(n));
            for (const QString& parada : nomes)
                mesmo(onde + " field " + n + " before " + parada, novo.rCampo(tcEsp, n, parada).AsString(),
                      ref.Campo(n, parada));
        }
    };

    // the whole text as the group, then each name as a group at each depth, items in and out of order
    novo.Grupo = ref.Grupo = xml;
    campos(QStringLiteral("document"));
    for (const QString& n1 : nomes) {
        // Items are asked for in the order 1, 2, 3, 2, 1, so going back to an earlier item must
        // cut from the start of the parent again.
        for (int item : {1, 2, 3, 2, 1}) {
            const QString passo = QStringLiteral("level 1 %1 item %2").arg(n1).arg(item);
            mesmo(passo, novo.rExtrai(1, n1, QString(), item), ref.rExtrai(1, n1, QString(), item));
            campos(passo);
            for (const QString& n2 : nomes) {
                const QString passo2 = passo + QStringLiteral(" level 2 ") + n2;
                mesmo(passo2, novo.rExtrai(2, n2), ref.rExtrai(2, n2));
                campos(passo2);
                // Level 3 uses n1 as the end tag and asks for item 2, mixing a different end name
                // with item skipping.
                mesmo(passo2 + " ends at " + n1, novo.rExtrai(3, n2, n1, 2), ref.rExtrai(3, n2, n1, 2));
            }
        }
    }
}

}  // namespace

TEST(LeitorIndice, TrapsReadAsThePlainSearchReadsThem)
{
    struct Caso {
        const char* nome;
        const char* xml;
        QStringList nomes;
    };
    // Each case lists names that are present, absent, prefixes of others, carrying attributes, or
    // starting with delimiters, so each kind of index lookup is tried.
    const Caso casos[] = {
        {"a name that is a prefix of another", "<r><nNFx>9</nNFx><nNF>1</nNF><ab><a>2</a></ab><a>3</a></r>",
         {"r", "nNF", "nNFx", "a", "ab"}},
        {"self-closed elements", "<r><xMotivo/><xMotivo>ok</xMotivo><g/><g><v>1</v></g></r>", {"r", "xMotivo", "g", "v"}},
        {"attributes", "<r><infProt Id=\"x\"><cStat>1</cStat></infProt><cStat a='y'>2</cStat><infProt>3</infProt></r>",
         {"r", "infProt", "cStat", "infProt Id=\"x\"", "Id"}},
        {"the same tag nested", "<r><g><g><v>1</v></g><v>2</v></g><g><v>3</v></g></r>", {"r", "g", "v"}},
        {"upper and lower case spellings", "<r><CSTAT>7</CSTAT><cStat>8</cStat><Det>a</Det><det>b</det><DET>c</DET></r>",
         {"r", "cStat", "CSTAT", "cstat", "det", "Det", "DET"}},
        {"a tag inside character data", "<r><qr><![CDATA[<v>9</v><w>]]></qr><v>1</v><w>2</w></r>", {"r", "qr", "v", "w"}},
        {"a tag inside a comment", "<r><!-- <v>0</v> --><v>1</v></r>", {"r", "v"}},
        {"tags split by line breaks", "<r><det\r\nnItem=\"1\"><v>1</v></det><v\r\n>2</v><x>a\r\nb</x\n></r>\r\n",
         {"r", "det", "v", "x"}},
        {"prefixed names", "<r><ds:Signature><ds:x>1</ds:x></ds:Signature><Signature:y>2</Signature:y><x>3</x></r>",
         {"r", "ds", "Signature", "ds:Signature", "x", "ds:x"}},
        {"items", "<r><det nItem=\"1\"><v>1</v></det>\n<det nItem=\"2\"><v>2</v></det><det nItem=\"3\"></det></r>",
         {"r", "det", "v", "det nItem=\"2\""}},
        {"cut documents", "<r><g><v>1</v><g><v>2", {"r", "g", "v"}},
        {"end tag before the start", "</v><r></v><v>1</v></r><v>2</v>", {"r", "v"}},
        {"names the index does not hold", "<r><>1</><a b>2</a b>< a>3</ a><a=b>4</a=b></r>",
         {"r", "", "a b", " a", "a=b", "<a", "a>"}},
        {"text that is not a tag", "a < b > c <<v>>1</v>> <v<v>2</v></v>", {"v", "v<v"}},
        {"characters beyond ASCII", "<r><straße>ß</straße><STRAßE>x</STRAßE><ação>1</ação><AÇÃO>2</AÇÃO></r>",
         {"r", "straße", "STRASSE", "ação", "AçãO"}},
    };
    for (const Caso& c : casos) {
        QStringList nomes = c.nomes;
        Comparar(QString::fromUtf8(c.nome), QString::fromUtf8(c.xml), nomes);
    }
}

TEST(LeitorIndice, RandomTextsReadAsThePlainSearchReadsThem)
{
    const QStringList pecas = {"<a>", "</a>", "<A>", "</A>", "<ab>", "</ab>", "<a/>", "<a x='1'>", "<a:b>", "</a:",
                               "<b>", "</b>", "x", " ", "\r\n", "<![CDATA[", "]]>", "<!--", "-->", "<", ">", "/",
                               "</", "<a ", "&amp;"};
    const QStringList nomes = {"a", "A", "ab", "b", "a:b", "a x='1'"};
    // The fixed seed makes any failing text reproducible. There are 300 texts of 4 to 39 pieces
    // each, since the upper bound of bounded is exclusive.
    QRandomGenerator gerador(20261212);
    for (int k = 0; k < 300; ++k) {
        QString xml;
        const int n = gerador.bounded(4, 40);
        for (int i = 0; i < n; ++i)
            xml += pecas[gerador.bounded(static_cast<int>(pecas.size()))];
        Comparar(QStringLiteral("random text %1: %2").arg(k).arg(xml), xml, nomes);
        // The loop stops at the first text that fails, so only one trace is reported.
        if (HasFailure())
            break;
    }
}

TEST(LeitorIndice, TextChangedUnderTheReaderIsReadAgain)
{
    TLeitor l;
    l.Arquivo = QStringLiteral("<r><v>1</v></r>");
    // After the first cut, the group is "<r><v>1</v></r>".
    ASSERT_FALSE(l.rExtrai(1, QStringLiteral("r")).isEmpty());
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("v")).AsString(), QStringLiteral("1"));

    // the document replaced in place, the group edited in place, then a group of the caller's own
    l.Arquivo.replace(QStringLiteral("1"), QStringLiteral("2"));
    // The text was edited in place, so a fresh cut must see "2" rather than anything kept from the
    // earlier read.
    ASSERT_FALSE(l.rExtrai(1, QStringLiteral("r")).isEmpty());
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("v")).AsString(), QStringLiteral("2"));
    // Index 6 is the digit just after "<r><v>" in the group "<r><v>2</v></r>".
    l.Grupo[6] = u'3';
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("v")).AsString(), QStringLiteral("3"));
    l.Grupo = QStringLiteral("<v>4</v>");
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("v")).AsString(), QStringLiteral("4"));

    // a copy reads on its own
    TLeitor copia = l;
    copia.Grupo = QStringLiteral("<v>5</v>");
    EXPECT_EQ(copia.rCampo(tcStr, QStringLiteral("v")).AsString(), QStringLiteral("5"));
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("v")).AsString(), QStringLiteral("4"));
}

TEST(LeitorIndice, FieldsTrimOnlyBlanksAndControls)
{
    TLeitor l;
    l.Grupo = QString::fromUtf8("<g><a>\u00A0x\u00A0</a><b> \t\r\ny \x01</b><c>\u00A0</c></g>");
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("a")).AsString(), QString::fromUtf8("\u00A0x\u00A0"));
    EXPECT_EQ(l.rCampo(tcEsp, QStringLiteral("a")).AsString(), QString::fromUtf8("\u00A0x\u00A0"));
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("b")).AsString(), QStringLiteral("y"));
    EXPECT_EQ(l.rCampo(tcStr, QStringLiteral("c")).AsString(), QString::fromUtf8("\u00A0"));
}

TEST(LeitorIndice, NumbersReadAsTheGeneralConversionReadsThem)
{
    // plain decimals take a short path; each must give the general conversion's double
    const char* numeros[] = {"0", "-0", "10.50", "0.1", "0.30000000000000004", "123456789.123456789", "-12.345",
                             "9007199254740993", "1e5", "1.", ".5", "-", "1.2.3", "12,5", "0001.0000", " 7 "};
    // Each number is read as a decimal field and as an integer field from the same group.
    for (const char* n : numeros) {
        TLeitor l;
        l.Grupo = QStringLiteral("<v>%1</v><i>%1</i>").arg(QLatin1String(n));
        // The expected value is StringToFloatDef of the trimmed text, with 0 as the fallback.
        EXPECT_EQ(l.rCampo(tcDe10, QStringLiteral("v")).AsFloat(), StringToFloatDef(Trim(QLatin1String(n)), 0)) << n;
        bool ok = false;
        // The expected integer is whatever OnlyNumber leaves of the trimmed text, parsed with
        // toInt, or 0 when that parse fails.
        const int inteiro = OnlyNumber(Trim(QLatin1String(n))).toInt(&ok);
        EXPECT_EQ(l.rCampo(tcInt, QStringLiteral("i")).AsInteger(), ok ? inteiro : 0) << n;
    }
}
