#include "fiscal/base/nfe_services.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/formats/owned_list.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QByteArrayView>
#include <QStringView>

#include <cstring>
#include <utility>
#include <vector>

namespace fiscal {

namespace {

// The markup a document is cut at, in the character type of the text cut.
template <class View>
struct Marcas;

template <>
struct Marcas<QStringView> {
    static constexpr QStringView nfe = u"NFe";
    static constexpr QStringView nfeProc = u"nfeProc";
    static constexpr QStringView procNFe = u"procNFe";
    static constexpr QStringView enviNFe = u"enviNFe";
    static constexpr QStringView idLote = u"idLote";
    static constexpr QStringView indSinc = u"indSinc";
    static constexpr QStringView abreComentario = u"<!--";
    static constexpr QStringView fimComentario = u"-->";
    static constexpr QStringView abreCdata = u"<![CDATA[";
    static constexpr QStringView fimCdata = u"]]>";
    static constexpr QStringView fimInstrucao = u"?>";
    static constexpr QStringView bom = u"\uFEFF";
    static constexpr QStringView abreNFe = u"<NFe";
    using Dono = QString;
    static char16_t Unidade(QStringView t, qsizetype i) { return t[i].unicode(); }
    static qsizetype Procurar(QStringView t, QStringView what, qsizetype from) { return t.indexOf(what, from); }
    static qsizetype Procurar(QStringView t, char16_t c, qsizetype from) { return t.indexOf(QChar(c), from); }
    static QString Texto(QStringView t) { return t.toString(); }
};

template <>
struct Marcas<QByteArrayView> {
    static constexpr QByteArrayView nfe = "NFe";
    static constexpr QByteArrayView nfeProc = "nfeProc";
    static constexpr QByteArrayView procNFe = "procNFe";
    static constexpr QByteArrayView enviNFe = "enviNFe";
    static constexpr QByteArrayView idLote = "idLote";
    static constexpr QByteArrayView indSinc = "indSinc";
    static constexpr QByteArrayView abreComentario = "<!--";
    static constexpr QByteArrayView fimComentario = "-->";
    static constexpr QByteArrayView abreCdata = "<![CDATA[";
    static constexpr QByteArrayView fimCdata = "]]>";
    static constexpr QByteArrayView fimInstrucao = "?>";
    static constexpr QByteArrayView bom = "\xEF\xBB\xBF";
    static constexpr QByteArrayView abreNFe = "<NFe";
    using Dono = QByteArray;
    static char16_t Unidade(QByteArrayView t, qsizetype i) { return static_cast<unsigned char>(t[i]); }
    static QString Texto(QByteArrayView t) { return QString::fromLatin1(t); }
    static qsizetype Procurar(QByteArrayView t, QByteArrayView what, qsizetype from)
    {
        return IndexOfBytes(t, what, from);
    }
    static qsizetype Procurar(QByteArrayView t, char16_t c, qsizetype from)
    {
        if (from >= t.size())
            return -1;
        const void* p = std::memchr(t.data() + from, c, static_cast<std::size_t>(t.size() - from));
        return p ? static_cast<const char*>(p) - t.data() : -1;
    }
};

template <class View>
bool ComecaCom(View t, qsizetype p, View what)
{
    return p + what.size() <= t.size() && t.sliced(p, what.size()) == what;
}

template <class View>
qsizetype PularBrancos(View text, qsizetype p)
{
    while (p < text.size() && Marcas<View>::Unidade(text, p) <= 0x20)
        ++p;
    return p;
}

struct Corte {
    qsizetype inicio;
    qsizetype tamanho;
    // The start tag of the batch the invoice stands in, whose namespaces it inherits; -1 for none.
    qsizetype lote = -1;
    qsizetype loteTamanho = 0;
};

// One piece of markup as the parser sees it: an element's start tag (Vazia when it closes itself)
// or end tag, with the span of its name; or Outra: a comment, CDATA section, processing
// instruction or declaration. Cortada when the text ends inside it.
struct Marca {
    enum Tipo { Abre, Vazia, Fecha, Outra, Cortada } tipo;
    qsizetype fim;  // just after it
    qsizetype nome = 0;
    qsizetype nomeTamanho = 0;
};

// The markup that opens at text[p], a "<". What a comment, CDATA section, instruction or quoted
// attribute value holds is never a tag.
template <class View>
Marca LerMarca(View t, qsizetype p)
{
    using M = Marcas<View>;
    const qsizetype n = t.size();
    const auto ate = [&](View fim, qsizetype de) {
        const qsizetype f = M::Procurar(t, fim, de);
        return f < 0 ? Marca{Marca::Cortada, n} : Marca{Marca::Outra, f + fim.size()};
    };
    if (p + 1 >= n)
        return {Marca::Cortada, n};
    const char16_t c = M::Unidade(t, p + 1);
    if (c == '?')
        return ate(M::fimInstrucao, p + 2);
    if (c == '!') {
        if (ComecaCom(t, p, M::abreComentario))
            return ate(M::fimComentario, p + M::abreComentario.size());
        if (ComecaCom(t, p, M::abreCdata))
            return ate(M::fimCdata, p + M::abreCdata.size());
    }
    const bool fecha = c == '/';
    const qsizetype nome = fecha ? p + 2 : p + 1;
    qsizetype i = nome;
    while (i < n) {
        const char16_t u = M::Unidade(t, i);
        if (u <= 0x20 || u == '>' || u == '/')
            break;
        ++i;
    }
    const qsizetype fimNome = i;
    // to the tag's ">", over quoted values (and, in a declaration, its bracketed internal subset)
    int colchetes = 0;
    for (; i < n; ++i) {
        const char16_t u = M::Unidade(t, i);
        if (u == '"' || u == '\'') {
            i = M::Procurar(t, u, i + 1);
            if (i < 0)
                return {Marca::Cortada, n};
        } else if (u == '[' && c == '!') {
            ++colchetes;
        } else if (u == ']' && colchetes > 0) {
            --colchetes;
        } else if (u == '>' && colchetes == 0) {
            break;
        }
    }
    if (i >= n)
        return {Marca::Cortada, n};
    if (c == '!')
        return {Marca::Outra, i + 1};
    const Marca::Tipo tipo = fecha ? Marca::Fecha : M::Unidade(t, i - 1) == '/' ? Marca::Vazia : Marca::Abre;
    return {tipo, i + 1, nome, fimNome - nome};
}

template <class View>
bool Nomeada(View t, const Marca& m, View nome)
{
    return m.nomeTamanho == nome.size() && t.sliced(m.nome, m.nomeTamanho) == nome;
}

// Past blanks, byte-order marks, comments and processing instructions (an XML declaration among
// them): where the next element, text or the end of the text stands.
template <class View>
qsizetype PularNaoElementos(View t, qsizetype p)
{
    using M = Marcas<View>;
    for (;;) {
        p = PularBrancos(t, p);
        if (ComecaCom(t, p, M::bom)) {
            p += M::bom.size();
            continue;
        }
        if (p + 1 < t.size() && M::Unidade(t, p) == '<' &&
            (M::Unidade(t, p + 1) == '?' || ComecaCom(t, p, M::abreComentario))) {
            const Marca m = LerMarca(t, p);
            if (m.tipo == Marca::Cortada)
                return p;
            p = m.fim;
            continue;
        }
        return p;
    }
}

// The names of the elements open while an element is read (their spans in the text).
using Abertos = std::vector<std::pair<qsizetype, qsizetype>>;

// Where the element whose start tag is abre closes: just after its own end tag, found by parsing.
// -1 when the text ends first, or an end tag closes another element than the one open.
template <class View>
qsizetype FimDoElemento(View t, const Marca& abre, Abertos& abertos)
{
    using M = Marcas<View>;
    abertos.clear();
    abertos.emplace_back(abre.nome, abre.nomeTamanho);
    qsizetype i = abre.fim;
    for (;;) {
        const qsizetype p = M::Procurar(t, u'<', i);
        if (p < 0)
            return -1;
        const Marca m = LerMarca(t, p);
        switch (m.tipo) {
        case Marca::Cortada:
            return -1;
        case Marca::Abre:
            abertos.emplace_back(m.nome, m.nomeTamanho);
            break;
        case Marca::Fecha:
            if (m.nomeTamanho != abertos.back().second ||
                t.sliced(m.nome, m.nomeTamanho) != t.sliced(abertos.back().first, abertos.back().second))
                return -1;
            abertos.pop_back();
            if (abertos.empty())
                return m.fim;
            break;
        default:
            break;
        }
        i = m.fim;
    }
}

// Just after the first "</NFe>" end tag from p, or -1.
template <class View>
qsizetype FimDaPrimeiraNFe(View t, qsizetype p)
{
    using M = Marcas<View>;
    for (;;) {
        p = M::Procurar(t, u'<', p);
        if (p < 0)
            return -1;
        const Marca m = LerMarca(t, p);
        if (m.tipo == Marca::Cortada)
            return -1;
        if (m.tipo == Marca::Fecha && Nomeada(t, m, M::nfe))
            return m.fim;
        p = m.fim;
    }
}

// The document that starts at s: its NFe, nfeProc or procNFe element, with whatever text stands
// before that element, ended at the element's own end tag. A document cut short or not well-formed
// ends at its first "</NFe>", and sets cortado. {-1, 0} when there is none.
template <class View>
Corte Documento(View t, qsizetype s, Abertos& abertos, bool& cortado)
{
    using M = Marcas<View>;
    for (qsizetype i = s;;) {
        const qsizetype p = M::Procurar(t, u'<', i);
        if (p < 0)
            break;
        const Marca m = LerMarca(t, p);
        if (m.tipo == Marca::Cortada)
            break;
        if (m.tipo == Marca::Abre && (Nomeada(t, m, M::nfe) || Nomeada(t, m, M::nfeProc) || Nomeada(t, m, M::procNFe))) {
            if (const qsizetype f = FimDoElemento(t, m, abertos); f >= 0)
                return {s, f - s};
            break;
        }
        i = m.fim;
    }
    cortado = true;
    const qsizetype f = FimDaPrimeiraNFe(t, s);
    return f < 0 ? Corte{-1, 0} : Corte{s, f - s};
}

// Just after the end tag of the element opened by abre when it holds only a text that ok accepts
// (its end tag closing it at once); else -1.
template <class View, class Aceita>
qsizetype FimDoValor(View t, const Marca& abre, const Aceita& ok)
{
    using M = Marcas<View>;
    const qsizetype p = M::Procurar(t, u'<', abre.fim);
    if (p < 0 || !ok(t.sliced(abre.fim, p - abre.fim)))
        return -1;
    const Marca m = LerMarca(t, p);
    return m.tipo == Marca::Fecha && m.nomeTamanho == abre.nomeTamanho &&
                   t.sliced(m.nome, m.nomeTamanho) == t.sliced(abre.nome, abre.nomeTamanho)
               ? m.fim
               : -1;
}

// A start tag of that name without attributes.
template <class View>
bool Simples(View t, const Marca& m, View nome)
{
    if (m.tipo != Marca::Abre || !Nomeada(t, m, nome))
        return false;
    return PularBrancos(t, m.nome + m.nomeTamanho) == m.fim - 1;
}

template <class View>
bool SoDigitos(View v, qsizetype maximo)
{
    if (v.isEmpty() || v.size() > maximo)
        return false;
    for (qsizetype i = 0; i < v.size(); ++i)
        if (Marcas<View>::Unidade(v, i) < '0' || Marcas<View>::Unidade(v, i) > '9')
            return false;
    return true;
}

struct NotasDoLote {
    std::vector<Corte> cortes;
    qsizetype fim = -1;  // where the last of them ends, or just after the batch's end tag
};

// Past what may stand between a batch's elements and is none: blanks, comments, instructions,
// CDATA sections and any other text (a no-break space, a stray "-->").
template <class View>
qsizetype PularTextoDoLote(View t, qsizetype p)
{
    using M = Marcas<View>;
    for (;;) {
        p = PularNaoElementos(t, p);
        if (p >= t.size())
            return p;
        if (M::Unidade(t, p) != '<') {
            p = M::Procurar(t, u'<', p);
            if (p < 0)
                return t.size();
            continue;
        }
        if (!ComecaCom(t, p, M::abreCdata))
            return p;
        const Marca m = LerMarca(t, p);
        if (m.tipo == Marca::Cortada)
            return p;
        p = m.fim;
    }
}

// The invoices of the batch whose root opens with raiz at b: each NFe child from its start tag to
// the end of its own end tag, with the batch's start tag. Before them stand idLote and maybe
// indSinc, as the layout writes them; text, comments and instructions may stand between any of
// them. The batch's end tag after its invoices closes it; any other element the layout does not
// put there ends the batch, keeping the invoices read until then.
template <class View>
NotasDoLote LerLote(View t, qsizetype b, const Marca& raiz, Abertos& abertos)
{
    using M = Marcas<View>;
    NotasDoLote notas;
    enum { IdLote, IndSinc, NFe } espera = IdLote;
    for (qsizetype i = raiz.fim;;) {
        i = PularTextoDoLote(t, i);
        if (i >= t.size())
            return notas;
        const Marca m = LerMarca(t, i);
        if (!notas.cortes.empty() && m.tipo == Marca::Fecha && Nomeada(t, m, M::enviNFe)) {
            notas.fim = m.fim;
            return notas;
        }
        if (espera == IdLote) {
            if (!Simples(t, m, M::idLote))
                return notas;
            i = FimDoValor(t, m, [](View v) { return SoDigitos(v, 15); });
            if (i < 0)
                return notas;
            espera = IndSinc;
        } else if (espera == IndSinc && Simples(t, m, M::indSinc)) {
            i = FimDoValor(t, m, [](View v) {
                return v.size() == 1 && (Marcas<View>::Unidade(v, 0) == '0' || Marcas<View>::Unidade(v, 0) == '1');
            });
            if (i < 0)
                return notas;
            espera = NFe;
        } else if (m.tipo == Marca::Abre && Nomeada(t, m, M::nfe)) {
            const qsizetype f = FimDoElemento(t, m, abertos);
            if (f < 0)
                return notas;
            notas.cortes.push_back({i, f - i, b, raiz.fim - b});
            notas.fim = f;
            i = f;
            espera = NFe;
        } else {
            return notas;
        }
    }
}

// Where each document of the text starts and ends, found by parsing: comments, processing
// instructions, CDATA sections and quoted values hold no tag, and blanks, comments and
// instructions between documents belong to none. The tags are ASCII, so UTF-8 bytes and the text
// they decode to are cut at the same places. The invoices of a batch are its NFe elements, each
// carrying the batch's start tag; its end tag belongs to no piece. Once a document is found cut
// short or not well-formed, the rest of the text is cut at each "</NFe>". sobra tells whether
// anything but blanks, comments and instructions is left after the pieces: an invoice cut short.
template <class View>
std::vector<Corte> Cortar(View texto, bool* sobra = nullptr)
{
    using M = Marcas<View>;
    std::vector<Corte> cortes;
    Abertos abertos;
    bool cortado = false;
    const qsizetype n = texto.size();
    qsizetype pos = PularNaoElementos(texto, 0);
    while (pos < n) {
        if (!cortado && M::Unidade(texto, pos) == '<') {
            const Marca raiz = LerMarca(texto, pos);
            if (raiz.tipo == Marca::Abre && Nomeada(texto, raiz, M::enviNFe)) {
                const NotasDoLote lote = LerLote(texto, pos, raiz, abertos);
                if (!lote.cortes.empty()) {
                    cortes.insert(cortes.end(), lote.cortes.begin(), lote.cortes.end());
                    pos = PularNaoElementos(texto, lote.fim);
                    continue;
                }
            }
        }
        Corte c{-1, 0};
        if (cortado) {
            const qsizetype f = FimDaPrimeiraNFe(texto, pos);
            if (f >= 0)
                c = {pos, f - pos};
        } else {
            c = Documento(texto, pos, abertos, cortado);
        }
        if (c.inicio < 0)
            break;
        cortes.push_back(c);
        pos = PularNaoElementos(texto, c.inicio + c.tamanho);
    }
    if (sobra)
        *sobra = pos < n;
    return cortes;
}

// Where each attribute of the start tag at text[p] is written (name, "=" and quoted value).
template <class View>
std::vector<Corte> AtributosDaMarca(View text, qsizetype p)
{
    using M = Marcas<View>;
    const qsizetype n = text.size();
    const auto espaco = [&](qsizetype i) { return i < n && M::Unidade(text, i) <= 0x20; };
    const auto fim = [&](qsizetype i) { return i >= n || M::Unidade(text, i) == '>' || M::Unidade(text, i) == '/'; };
    std::vector<Corte> atributos;
    qsizetype i = p + 1;
    while (!fim(i) && !espaco(i))
        ++i;
    for (;;) {
        while (espaco(i))
            ++i;
        if (fim(i))
            break;
        const qsizetype inicio = i;
        while (!fim(i) && !espaco(i) && M::Unidade(text, i) != '=')
            ++i;
        while (espaco(i))
            ++i;
        if (i >= n || M::Unidade(text, i) != '=')
            break;
        ++i;
        while (espaco(i))
            ++i;
        if (i >= n || (M::Unidade(text, i) != '"' && M::Unidade(text, i) != '\''))
            break;
        const char16_t aspas = M::Unidade(text, i);
        ++i;
        while (i < n && M::Unidade(text, i) != aspas)
            ++i;
        if (i >= n)
            break;
        ++i;
        atributos.push_back({inicio, i - inicio});
    }
    return atributos;
}

// The prefix a namespace declaration binds ("" the default one), or null when the attribute
// declares none.
template <class View>
QString PrefixoDeclarado(View atributo)
{
    const QString a = Marcas<View>::Texto(atributo);
    const qsizetype igual = a.indexOf(QLatin1Char('='));
    const QString nome = a.left(igual).trimmed();
    if (nome == QLatin1String("xmlns"))
        return QStringLiteral("");
    if (nome.startsWith(QLatin1String("xmlns:")))
        return nome.mid(6);
    return QString();
}

// The namespace declarations of the batch's start tag that the invoice's own tag does not make,
// each after a blank, to be written after "<NFe": canonical XML takes the namespaces in scope from
// the ancestors, and the invoice cut from the batch keeps them. Empty outside a batch.
template <class View>
typename Marcas<View>::Dono NamespacesHerdados(View text, const Corte& c)
{
    typename Marcas<View>::Dono herdados;
    if (c.lote < 0)
        return herdados;
    QStringList proprios;
    for (const Corte& a : AtributosDaMarca(text, c.inicio))
        if (const QString p = PrefixoDeclarado(text.sliced(a.inicio, a.tamanho)); !p.isNull())
            proprios << p;
    for (const Corte& a : AtributosDaMarca(text.sliced(0, c.lote + c.loteTamanho), c.lote)) {
        const View atributo = text.sliced(a.inicio, a.tamanho);
        const QString p = PrefixoDeclarado(atributo);
        if (!p.isNull() && !proprios.contains(p)) {
            herdados += ' ';
            herdados += atributo;
        }
    }
    return herdados;
}

// How many documents the text holds: the pieces cut, and one more for what is left after them
// (an invoice cut short).
int Documentos(const std::vector<Corte>& cortes, bool sobra)
{
    return static_cast<int>(cortes.size()) + (sobra ? 1 : 0);
}

// Texts of the issuer repeat from one invoice to the next (its certificate alone is kilobytes):
// an equal text takes the previous invoice's copy. Changing either later copies it first.
void CompartilharTextos(TNFe& nova, const TNFe& anterior)
{
    auto c = [](QString& a, const QString& b) {
        if (!a.isEmpty() && a.constData() != b.constData() && a == b)
            a = b;
    };
    c(nova.signature.X509Certificate, anterior.signature.X509Certificate);
    c(nova.Emit.CNPJCPF, anterior.Emit.CNPJCPF);
    c(nova.Emit.xNome, anterior.Emit.xNome);
    c(nova.Emit.xFant, anterior.Emit.xFant);
    c(nova.Emit.IE, anterior.Emit.IE);
    c(nova.Emit.IEST, anterior.Emit.IEST);
    c(nova.Emit.IM, anterior.Emit.IM);
    c(nova.Emit.CNAE, anterior.Emit.CNAE);
    const TenderEmit& e = anterior.Emit.EnderEmit;
    TenderEmit& n = nova.Emit.EnderEmit;
    c(n.xLgr, e.xLgr);
    c(n.nro, e.nro);
    c(n.xCpl, e.xCpl);
    c(n.xBairro, e.xBairro);
    c(n.xMun, e.xMun);
    c(n.UF, e.UF);
    c(n.xPais, e.xPais);
    c(n.fone, e.fone);
    c(nova.Ide.natOp, anterior.Ide.natOp);
    c(nova.Ide.verProc, anterior.Ide.verProc);
    c(nova.infNFeSupl.urlChave, anterior.infNFeSupl.urlChave);
    c(nova.infRespTec.CNPJ, anterior.infRespTec.CNPJ);
    c(nova.infRespTec.xContato, anterior.infRespTec.xContato);
    c(nova.infRespTec.email, anterior.infRespTec.email);
    c(nova.infRespTec.fone, anterior.infRespTec.fone);
}

}  // namespace

TNotasFiscais::TNotasFiscais(TRORuNFe& AOwner) : FRORuNFe(AOwner) {}

TNotasFiscais::~TNotasFiscais() = default;

TConfiguracoesNFe& TNotasFiscais::Configuracoes() const { return FRORuNFe.Configuracoes(); }

NotaFiscal& TNotasFiscais::Add()
{
    FItems.push_back(std::make_unique<NotaFiscal>(*this));
    Guardar(*FItems.back());
    return *FItems.back();
}

NotaFiscal& TNotasFiscais::Insert(int Index)
{
    if (Index < 0 || Index > Count())
        throw EListError(QStringLiteral("Índice fora dos limites da lista (%1)").arg(Index));
    auto it = FItems.insert(FItems.begin() + Index, std::make_unique<NotaFiscal>(*this));
    Guardar(**it);
    return **it;
}

NotaFiscal& TNotasFiscais::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("Índice fora dos limites da lista (%1)").arg(Index));
    return *FItems[static_cast<std::size_t>(Index)];
}

void TNotasFiscais::Clear()
{
    FItems.clear();
    FPorChave.clear();
    FPorChaveValido = false;
}

void TNotasFiscais::Delete(int Index)
{
    Items(Index);
    FItems.erase(FItems.begin() + Index);
    FPorChaveValido = false;
}

NotaFiscal* TNotasFiscais::DaChave(const QString& chave) const
{
    if (chave.isEmpty())
        return nullptr;
    // A hit is checked against the invoice itself: a key changed some other way is found again
    // after one rebuild.
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        if (!FPorChaveValido) {
            FPorChave.clear();
            FPorChave.reserve(static_cast<qsizetype>(FItems.size()));
            for (const auto& nota : FItems) {
                const QString id = nota->NumID();
                if (!id.isEmpty() && !FPorChave.contains(id))
                    FPorChave.insert(id, nota.get());
            }
            FPorChaveValido = true;
        }
        const auto it = FPorChave.constFind(chave);
        if (it == FPorChave.constEnd())
            return nullptr;
        if ((*it)->NumID() == chave)
            return *it;
        FPorChaveValido = false;
    }
    return nullptr;
}

QStringList TNotasFiscais::SepararDocumentos(const QString& Texto)
{
    QStringList pecas;
    for (const Corte& c : Cortar(QStringView(Texto)))
        pecas << Texto.mid(c.inicio, c.tamanho).insert(Marcas<QStringView>::abreNFe.size(),
                                                       NamespacesHerdados(QStringView(Texto), c));
    return pecas;
}

void TNotasFiscais::LerTexto(const QString& Texto, Lidas& Destino, bool AGerarNFe)
{
    const QStringView texto(Texto);
    bool sobra = false;
    const std::vector<Corte> cortes = Cortar(texto, &sobra);
    Destino.documentos = Documentos(cortes, sobra);
    for (const Corte& c : cortes) {
        const QString peca =
            Texto.mid(c.inicio, c.tamanho).insert(Marcas<QStringView>::abreNFe.size(), NamespacesHerdados(texto, c));
        LerUmaPeca([&](NotaFiscal& nota) { nota.LerXML(peca); }, Destino.notas, AGerarNFe);
    }
}

// Valid UTF-8 is cut and kept as bytes: each invoice's original is its own bytes, and only its
// text for the reader is decoded.
void TNotasFiscais::LerUtf8(const QByteArray& Bytes, Lidas& Destino, bool AGerarNFe)
{
    const QByteArrayView texto(Bytes);
    bool sobra = false;
    const std::vector<Corte> cortes = Cortar(texto, &sobra);
    Destino.documentos = Documentos(cortes, sobra);
    for (const Corte& c : cortes) {
        const QByteArray herdados = NamespacesHerdados(texto, c);
        LerUmaPeca(
            [&](NotaFiscal& nota) {
                if (herdados.isEmpty()) {
                    nota.LerPecaUtf8(texto.sliced(c.inicio, c.tamanho));
                } else {
                    QByteArray peca = texto.sliced(c.inicio, c.tamanho).toByteArray();
                    nota.LerPecaUtf8(peca.insert(Marcas<QByteArrayView>::abreNFe.size(), herdados));
                }
            },
            Destino.notas, AGerarNFe);
    }
}

template <class LerPeca>
void TNotasFiscais::LerUmaPeca(const LerPeca& lerPeca, Notas& Destino, bool AGerarNFe)
{
    auto nota = std::make_unique<NotaFiscal>(*this);
    lerPeca(*nota);
    if (AGerarNFe)
        nota->GerarXML();
    Destino.push_back(std::move(nota));
}

TNotasFiscais::Lidas TNotasFiscais::Ler(const QByteArray& Bytes, bool AGerarNFe)
{
    Lidas lidas;
    try {
        // Without a BOM, valid UTF-8 is read as UTF-8 whatever the declaration says.
        if (!HasUtf8Bom(Bytes) && IsValidUtf8(Bytes))
            LerUtf8(Bytes, lidas, AGerarNFe);
        else
            LerTexto(DecodeText(Bytes), lidas, AGerarNFe);
    } catch (...) {
        lidas.erro = std::current_exception();
    }
    return lidas;
}

TNotasFiscais::Lidas TNotasFiscais::Ler(const QByteArray& AXMLString) { return Ler(AXMLString, false); }

bool TNotasFiscais::Acrescentar(Lidas lidas)
{
    // A piece that could not be read left no half-read item; the ones before it stay.
    for (auto& nota : lidas.notas) {
        if (!FItems.empty())
            CompartilharTextos(nota->NFe(), FItems.back()->NFe());
        Guardar(*nota);
        FItems.push_back(std::move(nota));
    }
    if (lidas.erro)
        std::rethrow_exception(lidas.erro);
    return Count() > 0;
}

bool TNotasFiscais::LoadFromString(const QString& AXMLString, bool AGerarNFe)
{
    Lidas lidas;
    try {
        LerTexto(AXMLString, lidas, AGerarNFe);
    } catch (...) {
        lidas.erro = std::current_exception();
    }
    return Acrescentar(std::move(lidas));
}

bool TNotasFiscais::LoadFromString(const QByteArray& AXMLString, bool AGerarNFe)
{
    return Acrescentar(Ler(AXMLString, AGerarNFe));
}

bool TNotasFiscais::LoadFromFile(const QString& CaminhoArquivo, bool AGerarNFe)
{
    // One buffer per thread for the file: the items copy out what they keep.
    thread_local QByteArray bytes;
    struct Liberar {
        ~Liberar()
        {
            constexpr qsizetype kMaiorGuardado = 1 << 20;
            if (bytes.capacity() > kMaiorGuardado)
                bytes = QByteArray();
        }
    } liberar;
    ReadFileBytes(CaminhoArquivo, bytes);
    const int inicio = Count();
    Lidas lidas = Ler(bytes, AGerarNFe);
    // Each item records what the whole file holds, also when a later invoice failed to read.
    const int documentos = lidas.documentos;
    auto marcar = [&] {
        for (int i = inicio; i < Count(); ++i)
            Items(i).SetNomeArq(CaminhoArquivo, documentos);
    };
    bool ok = false;
    try {
        ok = Acrescentar(std::move(lidas));
    } catch (...) {
        marcar();
        throw;
    }
    if (ok)
        marcar();
    return ok;
}

bool TNotasFiscais::LoadFromStream(QIODevice& AStream, bool AGerarNFe)
{
    AStream.seek(0);
    return LoadFromString(AStream.readAll(), AGerarNFe);
}

void TNotasFiscais::GerarNFe()
{
    for (auto& nota : FItems)
        nota->GerarXML();
}

void TNotasFiscais::Assinar()
{
    for (auto& nota : FItems)
        nota->Assinar();
}

void TNotasFiscais::Validar()
{
    for (auto& nota : FItems)
        nota->Validar();
}

bool TNotasFiscais::VerificarAssinatura(QString& Erros)
{
    Erros.clear();
    if (FItems.empty()) {
        Erros = QStringLiteral("Nenhuma ") + ModeloDFToPrefixo(Configuracoes().Geral().ModeloDF()) +
                QStringLiteral(" carregada");
        return false;
    }
    bool ok = true;
    for (auto& nota : FItems) {
        if (!nota->VerificarAssinatura()) {
            ok = false;
            Erros += nota->ErroValidacao() + QStringLiteral("\r\n");
        }
    }
    return ok;
}

void TNotasFiscais::VerificarDANFE() const
{
    if (!FRORuNFe.DANFE())
        throw ERORuNFeException(QStringLiteral("Componente DANFE não associado."));
}

void TNotasFiscais::Imprimir()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFE(nullptr);
}

void TNotasFiscais::ImprimirCancelado()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFECancelado(nullptr);
}

void TNotasFiscais::ImprimirResumido()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFEResumido(nullptr);
}

void TNotasFiscais::ImprimirPDF()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFEPDF(nullptr);
}

void TNotasFiscais::ImprimirResumidoPDF()
{
    VerificarDANFE();
    FRORuNFe.DANFE()->ImprimirDANFEResumidoPDF(nullptr);
}

bool TNotasFiscais::GravarXML(const QString& APathNomeArquivo)
{
    QString pasta, nome;
    if (!APathNomeArquivo.isEmpty()) {
        const qsizetype p = APathNomeArquivo.lastIndexOf(QLatin1Char('/'));
        pasta = p < 0 ? QString() : APathNomeArquivo.left(p + 1);
        nome = APathNomeArquivo.mid(p + 1);
        if (!nome.isEmpty() && Count() > 1)
            throw ERORuNFeException(QStringLiteral("Um único arquivo informado para %1 notas: ").arg(Count()) +
                                    APathNomeArquivo);
    }
    bool ok = true;
    for (auto& nota : FItems) {
        ok = nota->GravarXML(nome, pasta);
        if (!ok)
            break;
    }
    return ok;
}

bool TNotasFiscais::GravarTXT(const QString& APathNomeArquivo)
{
    QStringList entradas;
    for (auto& nota : FItems)
        entradas << nota->GerarTXT();
    if (entradas.isEmpty())
        return false;
    entradas.prepend(QStringLiteral("NOTA FISCAL|") + QString::number(Count()));
    entradas.removeAll(QString());
    QString arquivo = APathNomeArquivo;
    if (arquivo.isEmpty())
        arquivo = PathWithDelim(Configuracoes().Arquivos().PathSalvar()) + QStringLiteral("NFe.TXT");
    QString conteudo;
    for (const QString& e : entradas)
        conteudo += e + QStringLiteral("\r\n");
    try {
        WriteFileAtomic(arquivo, StringToCp1252(conteudo));
    } catch (const std::exception& E) {
        FRORuNFe.GerarException(QStringLiteral("Erro ao salvar."), &E);
        return false;
    }
    return true;
}

}  // namespace fiscal
