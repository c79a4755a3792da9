#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/formats/leitor.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>

#include <algorithm>
#include <iterator>

namespace fiscal::app {

QString InfProtId(const QByteArray& bytes)
{
    static const QByteArray marca = "infProt Id=";
    const qsizetype p = bytes.indexOf(marca);
    if (p < 0)
        return {};
    return QString::fromUtf8(bytes.mid(p + marca.size() + 1, 17));
}

namespace {

// The key inside the 52 digits of an event's Id (the event type's code, the key, the sequence):
// empty unless the type is an event of the invoice, the key valid and the sequence from 01.
QString ChaveDoIdDeEvento(QStringView digitos)
{
    bool ok = false;
    const TpcnTpEvento tipo = StrToTpEventoNFe(ok, digitos.first(6).toString());
    if (!ok || tipo == TpcnTpEvento::teNaoMapeado || digitos.last(2).toInt() < 1)
        return {};
    const QString chave = digitos.sliced(6, 44).toString();
    return ValidarChave(chave) ? chave : QString();
}

// Each run of digits of the text, in order.
template <class F>
void CadaNumero(QStringView texto, F&& f)
{
    const char16_t* const inicio = texto.utf16();
    const char16_t* const fim = inicio + texto.size();
    const auto digito = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    for (const char16_t* p = std::find_if(inicio, fim, digito); p != fim; p = std::find_if(p, fim, digito)) {
        const char16_t* q = std::find_if_not(p, fim, digito);
        f(texto.sliced(p - inicio, q - p));
        p = q;
    }
}

}  // namespace

namespace {

// A span of a text: [inicio, fim).
struct Trecho {
    qsizetype inicio;
    qsizetype fim;
};

// Every valid key of the text, in order, once each; and, asked for, those of them shown outside
// the spans `fora` (ordered) in a run of digits the text goes on after: a run it ends in, or one a
// NUL ends, could still grow.
void Chaves(QStringView texto, QStringList& todas, const std::vector<Trecho>* fora = nullptr,
            QStringList* mostradas = nullptr)
{
    QHash<QStringView, bool> achadas;  // in the text: whether shown outside the spans
    std::size_t k = 0;
    CadaNumero(texto, [&](QStringView numero) {
        if (numero.size() != 44 && numero.size() != 52)
            return;
        const QStringView candidata = numero.size() == 44 ? numero : numero.sliced(6, 44);
        bool mostrada = false;
        if (fora) {
            const qsizetype inicio = numero.utf16() - texto.utf16();
            const qsizetype fim = inicio + numero.size();
            while (k < fora->size() && (*fora)[k].fim <= inicio)
                ++k;
            mostrada = fim < texto.size() && texto[fim] != QChar(0) && (k >= fora->size() || (*fora)[k].inicio >= fim);
        }
        // A key found before is not checked again.
        const auto achada = achadas.find(candidata);
        if (achada != achadas.end()) {
            if (mostrada && !achada.value()) {
                achada.value() = true;
                mostradas->append(candidata.toString());
            }
            return;
        }
        QString chave;
        if (numero.size() == 44 && ValidarChave(numero.toString()))
            chave = numero.toString();
        else if (numero.size() == 52)
            chave = ChaveDoIdDeEvento(numero);
        if (!chave.isEmpty()) {
            achadas.insert(candidata, mostrada);
            if (mostrada)
                mostradas->append(chave);
            todas.append(std::move(chave));
        }
    });
}

}  // namespace

QStringList ChavesEm(QStringView texto)
{
    QStringList chaves;
    Chaves(texto, chaves);
    return chaves;
}

bool TemIdDeEvento(QStringView texto)
{
    bool tem = false;
    CadaNumero(texto, [&](QStringView numero) {
        tem = tem || (numero.size() == 52 && !ChaveDoIdDeEvento(numero).isEmpty());
    });
    return tem;
}

int AmbienteNoTexto(const QString& texto)
{
    // Under any namespace prefix: a prefix changes nothing.
    static const QString marca = QStringLiteral("tpAmb>");
    int ambiente = 0;
    for (qsizetype p = texto.indexOf(marca); p >= 0; p = texto.indexOf(marca, p + 1)) {
        qsizetype inicio = p;
        if (inicio > 0 && texto[inicio - 1] == u':') {
            --inicio;
            while (inicio > 0 && (texto[inicio - 1].isLetterOrNumber() || texto[inicio - 1] == u'_' ||
                                  texto[inicio - 1] == u'-' || texto[inicio - 1] == u'.'))
                --inicio;
        }
        if (inicio == 0 || texto[inicio - 1] != u'<')
            continue;  // a closing tag, or another name ending in "tpAmb"
        const QChar c = p + marca.size() < texto.size() ? texto[p + marca.size()] : QChar();
        const int a = c == u'1' ? 1 : c == u'2' ? 2 : -1;
        if (a < 0 || (ambiente != 0 && a != ambiente))
            return 0;
        ambiente = a;
    }
    return ambiente;
}

namespace {

bool Branco(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Where the text goes on after a document type (or another declaration) whose "<!" ends at p: its
// quoted parts, and the comments and instructions of its internal subset, are passed over whole.
// -1 when the text ends inside it.
qsizetype DepoisDaDeclaracao(QStringView t, qsizetype p)
{
    const qsizetype n = t.size();
    int colchetes = 0;
    while (p < n) {
        const QChar c = t[p];
        const QStringView resto = t.sliced(p);
        qsizetype fim = p;
        if (c == u'"' || c == u'\'') {
            fim = t.indexOf(c, p + 1);
            if (fim >= 0)
                ++fim;
        } else if (colchetes > 0 && resto.startsWith(u"<!--")) {
            fim = t.indexOf(u"-->", p + 4);
            if (fim >= 0)
                fim += 3;
        } else if (colchetes > 0 && resto.startsWith(u"<?")) {
            fim = t.indexOf(u"?>", p + 2);
            if (fim >= 0)
                fim += 2;
        } else if (c == u'[') {
            ++colchetes;
            fim = p + 1;
        } else if (c == u']' && colchetes > 0) {
            --colchetes;
            fim = p + 1;
        } else if (c == u'>' && colchetes == 0) {
            return p + 1;
        } else {
            fim = p + 1;
        }
        if (fim < 0)
            return -1;
        p = fim;
    }
    return -1;
}

// A declaration whose "<!" ends at p holds an internal subset that declares anything: an entity, an
// attribute list, an element, a notation, a parameter entity's reference. Comments, instructions and
// blanks declare nothing; a subset the text ends in is the cut file's concern.
bool SubconjuntoDeclara(QStringView t, qsizetype p)
{
    const qsizetype n = t.size();
    bool dentro = false;
    while (p < n) {
        const QChar c = t[p];
        const QStringView resto = t.sliced(p);
        if (dentro) {
            if (Branco(c)) {
                ++p;
            } else if (resto.startsWith(u"<!--")) {
                const qsizetype f = t.indexOf(u"-->", p + 4);
                if (f < 0)
                    return false;
                p = f + 3;
            } else if (resto.startsWith(u"<?")) {
                const qsizetype f = t.indexOf(u"?>", p + 2);
                if (f < 0)
                    return false;
                p = f + 2;
            } else if (c == u']') {
                dentro = false;
                ++p;
            } else {
                return p + 1 < n || c != u'<';  // "<" alone could still begin a comment
            }
        } else if (c == u'"' || c == u'\'') {
            const qsizetype f = t.indexOf(c, p + 1);
            if (f < 0)
                return false;
            p = f + 1;
        } else if (c == u'[') {
            dentro = true;
            ++p;
        } else if (c == u'>') {
            return false;
        } else {
            ++p;
        }
    }
    return false;
}

// The local names of the roots of the shop's documents, and of those among them that hold several.
constexpr QStringView kRaizesDaLoja[] = {u"NFe",    u"nfeProc",       u"procNFe",   u"enviNFe",     u"evento",
                                        u"procEventoNFe", u"envEvento", u"retEnvEvento", u"retEvento"};
constexpr QStringView kLotes[] = {u"enviNFe", u"envEvento", u"retEnvEvento"};
constexpr QStringView kEnvelope = u"Envelope";

const QString kNsNfe = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kNsSoap11 = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kNsSoap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");

template <std::size_t N>
bool Em(const QStringView (&nomes)[N], QStringView nome)
{
    return std::find(std::begin(nomes), std::end(nomes), nome) != std::end(nomes);
}

QStringView Local(QStringView nome)
{
    const qsizetype d = nome.indexOf(u':');
    return d < 0 ? nome : nome.sliced(d + 1);
}

// A name the text ends in that could still become one of the shop's roots or an envelope's: a
// name cut before its colon may still be a prefix.
bool PodeVirarDaLoja(QStringView nome)
{
    if (!nome.contains(u':'))
        return true;
    const QStringView local = Local(nome);
    return kEnvelope.startsWith(local) ||
           std::any_of(std::begin(kRaizesDaLoja), std::end(kRaizesDaLoja),
                       [&](QStringView raiz) { return raiz.startsWith(local); });
}

bool FimDoNome(QChar c) { return Branco(c) || c == u'>' || c == u'/' || c == u'=' || c == u'<'; }

QStringView Prefixo(QStringView nome)
{
    const qsizetype d = nome.indexOf(u':');
    return d < 0 ? QStringView() : nome.first(d);
}

// A namespace declaration of a start tag: its prefix (empty for the default namespace) and its
// value as written; cortada when the text ends in it.
struct Declaracao {
    QStringView prefixo;
    QStringView valor;
    bool cortada = false;
};

// A start or end tag read from its "<": its name, where it ends, whether it closes itself, and
// its namespace declarations.
struct Marcacao {
    QStringView nome;
    qsizetype fim = -1;  // just after its ">"; -1 when the text ends first
    bool vazia = false;
    bool nomeCortado = false;  // the text ends inside its name
    std::vector<Declaracao> declaracoes;
};

Marcacao LerMarcacao(QStringView t, qsizetype p)
{
    Marcacao m;
    const qsizetype n = t.size();
    qsizetype i = p + 1;
    if (i < n && t[i] == u'/')
        ++i;
    const qsizetype inicio = i;
    while (i < n && !FimDoNome(t[i]))
        ++i;
    m.nome = t.sliced(inicio, i - inicio);
    if (i >= n) {
        m.nomeCortado = true;
        return m;
    }
    for (;;) {
        while (i < n && Branco(t[i]))
            ++i;
        if (i >= n)
            return m;
        if (t[i] == u'>') {
            m.fim = i + 1;
            return m;
        }
        if (t[i] == u'/') {
            if (i + 1 >= n)
                return m;
            m.vazia = t[i + 1] == u'>';
            m.fim = m.vazia ? i + 2 : -1;
            if (!m.vazia)  // not well formed: the tag ends at its next ">"
                m.fim = t.indexOf(u'>', i) < 0 ? -1 : t.indexOf(u'>', i) + 1;
            return m;
        }
        const qsizetype a = i;
        while (i < n && !FimDoNome(t[i]))
            ++i;
        const QStringView atributo = t.sliced(a, i - a);
        while (i < n && Branco(t[i]))
            ++i;
        if (i >= n)
            return m;
        if (t[i] != u'=') {
            if (i == a)  // a stray character: the tag ends at its next ">"
                ++i;
            continue;
        }
        ++i;
        while (i < n && Branco(t[i]))
            ++i;
        if (i >= n)
            return m;
        if (t[i] != u'"' && t[i] != u'\'')
            continue;
        const qsizetype fim = t.indexOf(t[i], i + 1);
        if (atributo == u"xmlns" || atributo.startsWith(u"xmlns:"))
            m.declaracoes.push_back({atributo.sliced(std::min<qsizetype>(atributo.size(), 6)),
                                     t.sliced(i + 1, (fim < 0 ? n : fim) - i - 1), fim < 0});
        if (fim < 0)
            return m;
        i = fim + 1;
    }
}

// A reference's character: a character reference to a character XML allows, or a predefined
// entity; empty otherwise.
QString Referencia(QStringView nome)
{
    if (nome.startsWith(u'#')) {
        const bool hex = nome.size() > 1 && nome[1] == u'x';
        const QStringView digitos = nome.sliced(hex ? 2 : 1);
        bool ok = !digitos.isEmpty() && digitos.size() <= 16 &&
                  std::all_of(digitos.begin(), digitos.end(), [&](QChar c) {
                      return c.isDigit() || (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
                  });
        const qulonglong u = ok ? digitos.toULongLong(&ok, hex ? 16 : 10) : 0;
        if (!ok || u > 0x10FFFF || (u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || (u >= 0xD800 && u <= 0xDFFF) ||
            u == 0xFFFE || u == 0xFFFF)
            return {};
        const char32_t c = static_cast<char32_t>(u);
        return QString::fromUcs4(&c, 1);
    }
    if (nome == u"lt")
        return QStringLiteral("<");
    if (nome == u"gt")
        return QStringLiteral(">");
    if (nome == u"amp")
        return QStringLiteral("&");
    if (nome == u"quot")
        return QStringLiteral("\"");
    if (nome == u"apos")
        return QStringLiteral("'");
    return {};
}

// An attribute's value as XML reads it: references resolved, each line end and blank a space. A
// reference it cannot resolve stays as written; of a value the text ends in, a reference not
// ended yet is left out.
QString ValorDoAtributo(QStringView v, bool cortada)
{
    QString out;
    out.reserve(v.size());
    qsizetype pontoEVirgula = 0;  // the next ";", found once
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'&') {
            if (pontoEVirgula >= 0 && pontoEVirgula <= i)
                pontoEVirgula = v.indexOf(u';', i + 1);
            if (pontoEVirgula < 0) {
                if (!cortada)
                    out += v.sliced(i);
                break;
            }
            const QString r = Referencia(v.sliced(i + 1, pontoEVirgula - i - 1));
            out += r.isEmpty() ? v.sliced(i, pontoEVirgula - i + 1) : QStringView(r);
            i = pontoEVirgula;
        } else if (c == u'\r' && i + 1 < v.size() && v[i + 1] == u'\n') {
            continue;  // one line end
        } else {
            out += Branco(c) ? QChar(u' ') : c;
        }
    }
    return out;
}

// The namespaces the open elements of a document declare, by prefix (empty: the default one).
class Escopo {
public:
    void Limpar()
    {
        ligados_.clear();
        declarados_.clear();
        contagens_.clear();
    }
    // An element opened: its declarations hold until it closes.
    void Abrir(const Marcacao& m)
    {
        for (const Declaracao& d : m.declaracoes) {
            ligados_[d.prefixo].push_back(ValorDoAtributo(d.valor, false));
            declarados_.push_back(d.prefixo);
        }
        contagens_.push_back(m.declaracoes.size());
    }
    void Fechar()
    {
        if (contagens_.empty())
            return;
        for (std::size_t k = contagens_.back(); k > 0; --k) {
            const auto l = ligados_.find(declarados_.back());
            l.value().pop_back();
            if (l.value().empty())
                ligados_.erase(l);
            declarados_.pop_back();
        }
        contagens_.pop_back();
    }
    // The namespace of the prefix; null when none declares it.
    const QString* Ligado(QStringView prefixo) const
    {
        const auto l = ligados_.constFind(prefixo);
        return l == ligados_.cend() ? nullptr : &l.value().back();
    }

private:
    QHash<QStringView, std::vector<QString>> ligados_;
    std::vector<QStringView> declarados_;
    std::vector<std::size_t> contagens_;
};

// A start tag's name is in one of the namespaces `aceitos`, in none, or in one not known (its prefix
// declared nowhere, or a declaration the tag may still hold): its own declaration, else the
// scope's. A declaration the text ends in counts while it could still become one of them.
bool EmEspacoAceito(const Marcacao& m, const Escopo& escopo, std::initializer_list<const QString*> aceitos)
{
    const QStringView prefixo = Prefixo(m.nome);
    const auto aceito = [&](const QString& ns, bool cortado) {
        return ns.isEmpty() || std::any_of(aceitos.begin(), aceitos.end(), [&](const QString* a) {
                   return cortado ? a->startsWith(ns) : *a == ns;
               });
    };
    for (const Declaracao& d : m.declaracoes)
        if (d.prefixo == prefixo)
            return aceito(ValorDoAtributo(d.valor, d.cortada), d.cortada);
    if (m.fim < 0)
        return true;
    const QString* ns = escopo.Ligado(prefixo);
    return !ns || aceito(*ns, false);
}

// What a root is: one of the shop's, a message envelope that may carry them, or another. A root
// has no scope above it.
enum class Raiz { Outra, DaLoja, Envelope };

Raiz TipoDaRaiz(const Marcacao& m)
{
    const QStringView local = Local(m.nome);
    if (local == kEnvelope)
        return EmEspacoAceito(m, Escopo(), {&kNsSoap11, &kNsSoap12}) ? Raiz::Envelope : Raiz::Outra;
    return Em(kRaizesDaLoja, local) && EmEspacoAceito(m, Escopo(), {&kNsNfe}) ? Raiz::DaLoja : Raiz::Outra;
}

// The byte-order mark's UTF-8 bytes read one per character, as a text of a single-byte encoding
// holds them.
constexpr QStringView kBomLatino = u"\u00EF\u00BB\u00BF";

// An instruction whose target is "xml" in any case: a declaration, which only a document's start holds.
bool DeclaracaoXml(QStringView resto)
{
    return resto.size() >= 5 && resto.startsWith(u"<?") &&
           resto.sliced(2, 3).compare(u"xml", Qt::CaseInsensitive) == 0 &&
           (resto.size() == 5 || Branco(resto[5]) || resto.sliced(5).startsWith(u"?>"));
}

// Past what stands before a root or between documents; -1 when the text ends inside it. outro
// says whether what was passed over holds what only a document's start does: a byte-order mark, a
// declaration, a document type (or, the text ending, the first bytes of a mark).
qsizetype AntesDaRaiz(QStringView t, qsizetype p, bool& outro, bool* declara = nullptr)
{
    const qsizetype n = t.size();
    outro = false;
    for (;;) {
        for (; p < n; ++p) {
            if (t[p] == QChar(0xFEFF))
                outro = true;
            else if (t.sliced(p).startsWith(kBomLatino))
                outro = true, p += kBomLatino.size() - 1;
            else if (!Branco(t[p]))
                break;
        }
        const QStringView resto = t.sliced(p);
        if (!resto.isEmpty() && kBomLatino.startsWith(resto)) {
            outro = true;
            return -1;
        }
        if (resto.startsWith(u"<?")) {
            outro = outro || DeclaracaoXml(resto);
            p = t.indexOf(u"?>", p + 2);
            if (p >= 0)
                p += 2;
        } else if (resto.startsWith(u"<!--")) {
            p = t.indexOf(u"-->", p + 4);
            if (p >= 0)
                p += 3;
        } else if (resto.startsWith(u"<!")) {
            outro = true;
            if (declara && SubconjuntoDeclara(t, p + 2))
                *declara = true;
            p = DepoisDaDeclaracao(t, p + 2);
        } else if (resto == u"<" || resto == u"<!" || resto == u"<!-") {
            return -1;  // these could still begin a comment or declaration
        } else {
            return p;
        }
        if (p < 0)
            return -1;
    }
}

}  // namespace

namespace {

// How XML reads a file from its first bytes: UTF-16 (by its byte-order mark, or by "<" as its first
// character), or one byte per markup character (UTF-8 or a single-byte encoding); the size of
// its byte-order mark.
struct Codificacao {
    bool utf16 = false;
    bool le = true;
    qsizetype bom = 0;
};

Codificacao Detectar(const QByteArray& b)
{
    const auto u = [&](qsizetype i) { return i < b.size() ? static_cast<int>(static_cast<unsigned char>(b[i])) : -1; };
    if (u(0) == 0xFF && u(1) == 0xFE)
        return {true, true, 2};
    if (u(0) == 0xFE && u(1) == 0xFF)
        return {true, false, 2};
    if (u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF)
        return {false, true, 3};
    if (u(0) == '<' && u(1) == 0)
        return {true, true, 0};
    if (u(0) == 0 && u(1) == '<')
        return {true, false, 0};
    return {};
}

}  // namespace

QByteArray SemNulosNoFim(const QByteArray& bytes, bool* havia)
{
    qsizetype n = bytes.size();
    const Codificacao c = Detectar(bytes);
    if (c.utf16) {
        // Whole NUL code units; an odd byte after them is a NUL of the padding too.
        const qsizetype par = n - (n - c.bom) % 2;
        qsizetype m = par;
        while (m >= c.bom + 2 && bytes[m - 1] == '\0' && bytes[m - 2] == '\0')
            m -= 2;
        if (m < par && (par == n || bytes[n - 1] == '\0'))
            n = m;
    } else {
        while (n > 0 && bytes[n - 1] == '\0')
            --n;
    }
    if (havia)
        *havia = n < bytes.size();
    QByteArray out = n < bytes.size() ? bytes.first(n) : bytes;
    // One or two bytes of a byte-order mark alone: the file was cut in its first bytes.
    static const QByteArray bomUtf8 = "\xEF\xBB\xBF";
    if (!out.isEmpty() && out.size() < bomUtf8.size() && bomUtf8.startsWith(out))
        out.clear();
    if (out == "\xFF" || out == "\xFE" || out == "\xFF\xFE" || out == "\xFE\xFF")
        out.clear();
    // The first bytes of what XML detects from four (UCS-4 in each order, EBCDIC): cut there too.
    static const QByteArrayView detectados[] = {QByteArrayView("\0\0\0<", 4), QByteArrayView("<\0\0\0", 4),
                                                QByteArrayView("\0\0<\0", 4), QByteArrayView("\0<\0\0", 4),
                                                QByteArrayView("\x4C\x6F\xA7\x94", 4)};
    if (!out.isEmpty() && out.size() < 4 &&
        std::any_of(std::begin(detectados), std::end(detectados), [&](QByteArrayView d) { return d.startsWith(out); }))
        out.clear();
    return out;
}

QString TextoDosBytes(const QByteArray& bytes)
{
    const Codificacao c = Detectar(bytes);
    if (!c.utf16)
        return DecodeText(bytes);
    const qsizetype n = (bytes.size() - c.bom) / 2;
    QString out(n, Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + c.bom;
    for (qsizetype i = 0; i < n; ++i)
        d[i] = c.le ? char16_t(b[2 * i] | (b[2 * i + 1] << 8)) : char16_t((b[2 * i] << 8) | b[2 * i + 1]);
    return out;
}

bool ArquivoCompactado(const QByteArray& bytes)
{
    // a zip's local header (or the mark of one split in parts), a gzip member
    return bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x07\x08") || bytes.startsWith("\x1F\x8B");
}

namespace {

// LerEstrutura of a text that ends where the file does (cortado) or where XML cannot read on (a
// NUL): what stands before a root then says nothing of the shop's.
Estrutura Ler(QStringView t, bool cortado)
{
    Estrutura e;
    const qsizetype n = t.size();
    // What the part that is not whole says; the reading stops there.
    const auto corte = [&](bool daLoja, bool varios) {
        e.inteira = false;
        e.corteDaLoja = daLoja;
        e.daLoja = e.daLoja || daLoja;
        e.varios = e.varios || varios || (daLoja && e.documentos > 0);
        return e;
    };
    const auto falha = [&](qsizetype onde, bool daLoja, bool varios) {
        e.falha = onde;
        return corte(daLoja, varios);
    };
    std::vector<QStringView> abertos;
    Escopo escopo;
    qsizetype p = 0;
    for (;;) {
        bool outro = false;
        bool declara = false;
        p = AntesDaRaiz(t, p, outro, e.documentos == 0 ? &declara : nullptr);
        e.tipoDeclara = e.tipoDeclara || declara;
        if (p < 0)  // the text ends before a root, or between documents, inside a comment or declaration
            return corte(cortado, false);
        if (e.documentos > 0 && p < n)  // another document, or what XML cannot read, after a whole one
            e.segundo = true;
        if (p >= n) {
            if (e.documentos == 0)
                return corte(cortado, false);  // empty, or nothing but what stands before a root
            if (outro)  // another document begun after a whole one
                return corte(cortado, true);
            return e;
        }
        if (t[p] != u'<' || p + 1 >= n || t[p + 1] == u'/' || t[p + 1] == u'!' || t[p + 1] == u'?' ||
            FimDoNome(t[p + 1]) || t[p + 1].isDigit() || t[p + 1] == u'-' || t[p + 1] == u'.') {
            // Text, or a tag no document begins with; "<" alone could still begin a root.
            if (t[p] == u'<' && p + 1 >= n)
                return corte(cortado, false);
            return falha(p, false, false);
        }

        // The root's start tag, with its namespace declarations.
        const Marcacao raiz = LerMarcacao(t, p);
        if (raiz.nomeCortado)
            return corte(PodeVirarDaLoja(raiz.nome), false);
        const QStringView localRaiz = Local(raiz.nome);
        const Raiz tipo = TipoDaRaiz(raiz);
        // An envelope is the shop's while it could still carry the shop's documents: whole, only
        // when it does.
        const bool envelope = tipo == Raiz::Envelope;
        bool docDaLoja = tipo == Raiz::DaLoja;
        bool docVarios = envelope || (docDaLoja && Em(kLotes, localRaiz));
        if (raiz.fim < 0)
            return corte(docDaLoja || envelope, docVarios);
        p = raiz.fim;
        abertos.clear();
        escopo.Limpar();
        if (!raiz.vazia) {
            abertos.push_back(raiz.nome);
            escopo.Abrir(raiz);
        }

        // Its content, to its root's end tag.
        while (!abertos.empty()) {
            const qsizetype lt = t.indexOf(u'<', p);
            if (lt < 0)
                return corte(docDaLoja || envelope, docVarios);
            const QStringView resto = t.sliced(lt);
            const QChar depois = lt + 1 < n ? t[lt + 1] : QChar();
            qsizetype fim = -1;
            if (depois.isNull())  // "<" the text ends in could still begin one of the shop's
                return corte(true, docVarios || !docDaLoja);
            if (depois != u'!' && depois != u'?' && depois != u'/') {
                const Marcacao m = LerMarcacao(t, lt);
                if (m.nomeCortado || (m.fim < 0 && Em(kRaizesDaLoja, Local(m.nome)))) {
                    const bool pode = m.nomeCortado ? PodeVirarDaLoja(m.nome) : true;
                    return corte(docDaLoja || envelope || pode, docVarios || (!docDaLoja && pode));
                }
                // The shop's document inside a root of another kind: a wrapper that may hold several.
                if (!docDaLoja && Em(kRaizesDaLoja, Local(m.nome)) && EmEspacoAceito(m, escopo, {&kNsNfe})) {
                    docDaLoja = true;
                    docVarios = true;
                }
                if (m.fim >= 0 && !m.vazia) {
                    abertos.push_back(m.nome);
                    escopo.Abrir(m);
                }
                fim = m.fim;
            } else if (depois == u'/') {
                const Marcacao m = LerMarcacao(t, lt);
                if (m.fim < 0)
                    return corte(docDaLoja || envelope, docVarios);
                if (m.nome != abertos.back())  // not well formed: what follows is not read
                    return falha(lt, docDaLoja || envelope, docVarios);
                abertos.pop_back();
                escopo.Fechar();
                fim = m.fim;
            } else if (resto.startsWith(u"<!--")) {
                fim = t.indexOf(u"-->", lt + 4);
                fim = fim < 0 ? -1 : fim + 3;
            } else if (resto.startsWith(u"<![CDATA[")) {
                fim = t.indexOf(u"]]>", lt + 9);
                fim = fim < 0 ? -1 : fim + 3;
            } else if (DeclaracaoXml(resto)) {  // another document begun inside this one
                return falha(lt, true, true);
            } else if (resto.startsWith(u"<?")) {
                fim = t.indexOf(u"?>", lt + 2);
                fim = fim < 0 ? -1 : fim + 2;
            } else {  // another declaration, or "<!", "<!-" the text ends in
                fim = lt + 2 <= n ? t.indexOf(u'>', lt + 2) : -1;
                fim = fim < 0 ? -1 : fim + 1;
            }
            if (fim < 0)
                return corte(docDaLoja || envelope, docVarios);
            p = fim;
        }
        ++e.documentos;
        e.daLoja = e.daLoja || docDaLoja;
        e.varios = e.varios || docVarios || e.documentos > 1;
    }
}

// The elements of the shop's documents: invoice, signature, protocol, batch, event, registration.
constexpr QStringView kElementosDaLoja[] = {
    u"CFOP", u"CNPJ", u"CNPJDest", u"COFINS", u"CPF", u"CRT", u"CanonicalizationMethod", u"DigestMethod",
    u"DigestValue", u"ICMS", u"ICMSTot", u"IE", u"KeyInfo", u"NCM", u"NFe", u"PIS", u"Reference", u"Signature",
    u"SignatureMethod", u"SignatureValue", u"SignedInfo", u"Transform", u"Transforms", u"X509Certificate",
    u"X509Data", u"cDV", u"cEAN", u"cEANTrib", u"cMunFG", u"cNF", u"cOrgao", u"cProd", u"cStat", u"cUF",
    u"chNFe", u"descEvento", u"dest", u"det", u"detEvento", u"detPag", u"dhEmi", u"dhEvento", u"dhRecbto",
    u"dhRegEvento", u"dhSaiEnt", u"digVal", u"emit", u"enderDest", u"enderEmit", u"envEvento", u"enviNFe",
    u"evento", u"finNFe", u"idDest", u"idLote", u"ide", u"imposto", u"indFinal", u"indPres", u"indSinc",
    u"indTot", u"infAdic", u"infCpl", u"infEvento", u"infNFe", u"infNFeSupl", u"infProt", u"infRespTec",
    u"mod", u"modFrete", u"nNF", u"nProt", u"nSeqEvento", u"natOp", u"nfeProc", u"pag", u"procEmi",
    u"procEventoNFe", u"procNFe", u"prod", u"protNFe", u"qCom", u"qTrib", u"qrCode", u"retEnvEvento",
    u"retEvento", u"serie", u"tPag", u"tpAmb", u"tpEmis", u"tpEvento", u"tpImp", u"tpNF", u"total",
    u"transp", u"uCom", u"uTrib", u"urlChave", u"vBC", u"vICMS", u"vNF", u"vPag", u"vProd", u"vTotTrib",
    u"vTroco", u"vUnCom", u"vUnTrib", u"verAplic", u"verEvento", u"verProc", u"xCorrecao", u"xEvento",
    u"xFant", u"xJust", u"xMotivo", u"xNome", u"xProd"};

bool ElementoDaLoja(QStringView local)
{
    static const std::vector<QStringView> nomes = [] {
        std::vector<QStringView> v(std::begin(kElementosDaLoja), std::end(kElementosDaLoja));
        std::sort(v.begin(), v.end());
        return v;
    }();
    return std::binary_search(nomes.begin(), nomes.end(), local);
}

// The roots of one invoice or one event.
constexpr QStringView kUmDocumento[] = {u"NFe", u"nfeProc", u"procNFe", u"evento", u"procEventoNFe", u"retEvento"};

bool CaractereDeNome(QChar c) { return !FimDoNome(c) && !c.isNull(); }

}  // namespace

Estrutura LerEstrutura(QStringView t)
{
    // XML reads no NUL: the text is read up to the first one.
    const qsizetype nul = t.indexOf(QChar(0));
    if (nul < 0)
        return Ler(t, true);
    Estrutura e = Ler(t.first(nul), false);
    if (e.falha < 0) {
        e.falha = nul;
        e.inteira = false;
    }
    return e;
}

namespace {

// What a text that XML cannot read from its start shows of the shop's markup: a start or end tag
// of an element of the shop's documents anywhere in it, and whether what it shows could be more
// than the end of one invoice or event (its start lost): anything but one such document closing
// last, with nothing of another after it.
struct MarcasSoltas {
    bool daLoja = false;
    bool varios = false;
};

MarcasSoltas LerMarcasSoltas(QStringView t)
{
    MarcasSoltas r;
    const qsizetype n = t.size();
    std::vector<QStringView> abertos;  // opened here
    QStringView perdida;               // the last element closed here whose start was not
    bool depois = false;               // a start tag after it
    bool coerente = true;
    // Where each end mark is next found, once: what is not found once is not found further on.
    qsizetype fimComentario = 0;
    qsizetype fimCdata = 0;
    qsizetype maior = 0;
    const auto proximo = [&](qsizetype& guardado, QStringView marca, qsizetype de) {
        if (guardado >= 0 && guardado < de)
            guardado = t.indexOf(marca, de);
        return guardado < 0 ? qsizetype(-1) : guardado + marca.size();
    };
    for (qsizetype lt = t.indexOf(u'<'); lt >= 0;) {
        const QStringView resto = t.sliced(lt);
        qsizetype fim = -1;
        if (resto.startsWith(u"<!--")) {
            fim = proximo(fimComentario, u"-->", lt + 4);
        } else if (resto.startsWith(u"<![CDATA[")) {
            fim = proximo(fimCdata, u"]]>", lt + 9);
        } else if (resto.startsWith(u"<?") || resto.startsWith(u"<!")) {
            fim = proximo(maior, u">", lt + 2);
        } else {
            const bool fecha = lt + 1 < n && t[lt + 1] == u'/';
            const qsizetype inicio = lt + 1 + (fecha ? 1 : 0);
            qsizetype i = inicio;
            while (i < n && CaractereDeNome(t[i]))
                ++i;
            const QStringView nome = t.sliced(inicio, i - inicio);
            if (!nome.isEmpty() && i < n && (Branco(t[i]) || t[i] == u'>' || t[i] == u'/')) {
                r.daLoja = r.daLoja || ElementoDaLoja(Local(nome));
                fim = proximo(maior, u">", i);
                if (fim >= 0 && fecha) {
                    if (abertos.empty()) {
                        perdida = Local(nome);
                        depois = false;
                    } else if (abertos.back() == nome) {
                        abertos.pop_back();
                    } else {
                        coerente = false;
                    }
                } else if (fim >= 0) {
                    if (t[fim - 2] != u'/')
                        abertos.push_back(nome);
                    depois = true;
                }
            } else {
                fim = lt + 1;  // no tag
            }
        }
        if (fim < 0) {  // cut at its end too
            coerente = false;
            fim = lt + 1;
        }
        lt = t.indexOf(u'<', fim);
    }
    r.varios = !coerente || !abertos.empty() || depois || !Em(kUmDocumento, perdida);
    return r;
}

}  // namespace

bool PareceDaLoja(QStringView texto)
{
    const Estrutura e = LerEstrutura(texto);
    return e.inteira ? e.daLoja : e.corteDaLoja;
}

bool RegistroRastro(const EventoLido& e)
{
    return e.temRegistro && !e.Discordam() && (e.cStat == 135 || e.cStat == 136 || e.cStat == 155 || e.cStat == 573);
}

bool ArquivoJulgado::LidoInteiro() const
{
    if (!lido || !estrutura.inteira || !duvida.isEmpty())
        return false;
    if (pasta == PastaDaLoja::Eventos)
        return eventos.Inteiro() && eventos.elementos > 0;
    return !notas.erro && !notas.notas.empty() && notas.documentos <= static_cast<int>(notas.notas.size());
}

QStringList ArquivoJulgado::ChavesSemRastro() const
{
    QSet<QString> rastros;
    if (pasta == PastaDaLoja::Eventos) {
        for (const EventoLido& e : eventos.eventos)
            if (RegistroRastro(e))
                rastros.insert(e.chaveRegistro);
    } else {
        for (const std::unique_ptr<NotaFiscal>& n : notas.notas)
            rastros.insert(n->NumID());
    }
    QStringList out = chaves;
    out.removeIf([&](const QString& c) { return rastros.contains(c); });
    return out;
}

bool ArquivoJulgado::PodeOcultar() const
{
    if (compactado || !duvida.isEmpty())
        return true;
    if (!estrutura.inteira)
        return estrutura.corteDaLoja;
    return estrutura.daLoja && !LidoInteiro();
}

bool ArquivoJulgado::MostraChaveDaLoja(const QString& cnpj) const
{
    return std::any_of(chavesDoDocumento.cbegin(), chavesDoDocumento.cend(), [&](const QString& c) {
        return c.mid(6, 14) == cnpj && c.mid(20, 2) == QLatin1String("65");
    });
}

bool ArquivoJulgado::Para(const std::function<QString()>& cnpjDaLoja) const
{
    if (compactado || !duvida.isEmpty())
        return true;
    if (!PodeOcultar())
        return false;
    if (!estrutura.inteira && estrutura.varios)
        return true;
    return chavesDoDocumento.isEmpty() || !MostraChaveDaLoja(cnpjDaLoja());
}

namespace {

// A name an XML file or a temporary of one may have: an empty file so named could be one cut
// before its first byte.
bool NomeDeXmlOuTemporario(const QString& nome)
{
    return nome.contains(QLatin1String("xml"), Qt::CaseInsensitive) ||
           nome.contains(QLatin1String("tmp"), Qt::CaseInsensitive) ||
           nome.contains(QLatin1String("temp"), Qt::CaseInsensitive) || nome.endsWith(QLatin1Char('~')) ||
           nome.endsWith(QLatin1String(".part"), Qt::CaseInsensitive);
}

// Where comments, instructions and declarations (a document type) stand in the text, in order:
// text no document shows. A CDATA section is the document's text; one the text ends in, too.
std::vector<Trecho> ForaDoDocumento(QStringView t)
{
    std::vector<Trecho> fora;
    const qsizetype n = t.size();
    for (qsizetype lt = t.indexOf(u'<'); lt >= 0 && lt < n;) {
        const QStringView resto = t.sliced(lt);
        qsizetype fim = lt + 1;
        bool nada = true;
        if (resto.startsWith(u"<!--")) {
            fim = t.indexOf(u"-->", lt + 4);
            fim = fim < 0 ? n : fim + 3;
        } else if (resto.startsWith(u"<![CDATA[")) {
            fim = t.indexOf(u"]]>", lt + 9);
            fim = fim < 0 ? n : fim + 3;
            nada = false;
        } else if (resto.startsWith(u"<?")) {
            fim = t.indexOf(u"?>", lt + 2);
            fim = fim < 0 ? n : fim + 2;
        } else if (resto.startsWith(u"<!")) {
            fim = DepoisDaDeclaracao(t, lt + 2);
            fim = fim < 0 ? n : fim;
        } else {
            nada = false;
        }
        if (nada)
            fora.push_back({lt, fim});
        lt = fim < n ? t.indexOf(u'<', fim) : -1;
    }
    return fora;
}

// What a text XML cannot read on shows of the shop's markup past the fault: a file whose start was
// lost (NULs or another file's bytes where it began) shows the end of the shop's document. It could
// hold several unless all it shows there is the end of one invoice or event, and nothing of the
// shop's stands before the fault. The shop's markup before the fault counts where the reading
// took the document for another kind.
void JulgarFalha(Estrutura& e, QStringView texto, const QByteArray& bytes)
{
    const MarcasSoltas antes = LerMarcasSoltas(texto.first(e.falha));
    MarcasSoltas resto = LerMarcasSoltas(texto.sliced(e.falha));
    if (!resto.daLoja && !antes.daLoja && bytes.contains('\0')) {
        // UTF-16 whose first bytes were lost: its markup stands in every other byte.
        QByteArray pares((bytes.size() + 1) / 2, Qt::Uninitialized);
        QByteArray impares(bytes.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            (i % 2 == 0 ? pares : impares)[i / 2] = bytes[i];
        resto.daLoja = LerMarcasSoltas(QString::fromLatin1(pares)).daLoja ||
                       LerMarcasSoltas(QString::fromLatin1(impares)).daLoja;
        resto.varios = true;
    }
    if (resto.daLoja)
        e.varios = e.varios || e.corteDaLoja || e.daLoja || antes.daLoja || resto.varios;
    else if (!antes.daLoja || e.corteDaLoja || e.daLoja)
        return;
    e.corteDaLoja = true;
    e.daLoja = true;
}

// The encoding XML detects from the first four bytes that the judgement does not decode as XML
// does: UCS-4 in any byte order, EBCDIC. Empty otherwise.
QString CodificacaoDetectada(const QByteArray& b)
{
    if (b.size() < 4)
        return {};
    const QByteArray q = b.first(4);
    if (q == QByteArrayView("\0\0\0<", 4) || q == QByteArrayView("<\0\0\0", 4) || q == QByteArrayView("\0\0<\0", 4) ||
        q == QByteArrayView("\0<\0\0", 4))
        return QStringLiteral("UCS-4");
    if (q == QByteArrayView("\x4C\x6F\xA7\x94", 4))
        return QStringLiteral("EBCDIC");
    return {};
}

// The encoding a whole XML declaration at the text's start names; empty when none does.
QString CodificacaoDeclarada(QStringView t)
{
    if (!DeclaracaoXml(t))
        return {};
    const qsizetype fim = t.indexOf(u"?>");
    if (fim < 0)
        return {};
    const QStringView decl = t.first(fim);
    qsizetype p = decl.indexOf(u"encoding");
    if (p < 0)
        return {};
    p += 8;
    while (p < decl.size() && Branco(decl[p]))
        ++p;
    if (p >= decl.size() || decl[p] != u'=')
        return {};
    ++p;
    while (p < decl.size() && Branco(decl[p]))
        ++p;
    if (p >= decl.size() || (decl[p] != u'"' && decl[p] != u'\''))
        return {};
    const qsizetype f = decl.indexOf(decl[p], p + 1);
    return f < 0 ? QString() : decl.sliced(p + 1, f - p - 1).toString();
}

// A declared encoding the judgement reads as XML does: UTF-16 where the first bytes show it, else
// UTF-8 or a single-byte encoding whose first 128 characters are ASCII (markup, digits and blanks
// the same bytes; every other byte a character no markup is made of).
bool CodificacaoLida(const QString& nome, const Codificacao& c)
{
    const QString n = nome.toUpper();
    if (c.utf16)
        return n == u"UTF-16" || n == u"UTF16" || n == (c.le ? u"UTF-16LE" : u"UTF-16BE");
    static const QRegularExpression umByte(QStringLiteral(
        "^(UTF-?8|US-ASCII|ASCII|ISO[-_]?8859-([1-9]|1[0-6])|ISO[-_]LATIN-?1|LATIN-?1|(WINDOWS|CP)-?125[0-8])$"));
    return umByte.match(n).hasMatch();
}

// What libxml2 reads of the bytes: whether the document is whole and well formed, whether an
// element of the shop's roots stands in it (in the invoice namespace or none), and its text and
// attribute values. Entities of the internal subset and attribute defaults are applied; nothing is
// loaded (no external subset, no external entity: one referenced stops the reading).
struct LidoPeloXml {
    bool inteiro = false;
    bool daLoja = false;
    bool externa = false;
    int abertos = 0;
    bool raizFechada = false;
    QString texto;
};

thread_local LidoPeloXml* tLido = nullptr;

void XmlInicio(void*, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int nAtributos,
               int, const xmlChar** atributos)
{
    LidoPeloXml& l = *tLido;
    const QString nome = QString::fromUtf8(reinterpret_cast<const char*>(local));
    const QString ns = uri ? QString::fromUtf8(reinterpret_cast<const char*>(uri)) : QString();
    if (Em(kRaizesDaLoja, nome) && (ns.isEmpty() || ns == kNsNfe))
        l.daLoja = true;
    ++l.abertos;
    for (int i = 0; i < nAtributos; ++i) {
        const auto* valor = reinterpret_cast<const char*>(atributos[5 * i + 3]);
        const auto* fim = reinterpret_cast<const char*>(atributos[5 * i + 4]);
        l.texto += QLatin1Char(' ') + QString::fromUtf8(valor, fim - valor);
    }
    l.texto += QLatin1Char(' ');
}

void XmlFim(void*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    LidoPeloXml& l = *tLido;
    if (l.abertos > 0 && --l.abertos == 0)
        l.raizFechada = true;
    l.texto += QLatin1Char(' ');
}

void XmlTexto(void*, const xmlChar* c, int n) { tLido->texto += QString::fromUtf8(reinterpret_cast<const char*>(c), n); }

void XmlSemErros(void*, xmlErrorPtr) {}

void XmlSemMensagens(void*, const char*, ...) {}

// An entity of the internal subset; an external one is never loaded: it stops the reading.
xmlEntityPtr XmlEntidade(void* ctx, const xmlChar* nome)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->inSubset == 0)
        if (xmlEntityPtr e = xmlGetPredefinedEntity(nome))
            return e;
    xmlEntityPtr e = ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, nome) : nullptr;
    if (e && e->etype != XML_INTERNAL_GENERAL_ENTITY && e->etype != XML_INTERNAL_PREDEFINED_ENTITY) {
        tLido->externa = true;
        xmlStopParser(ctxt);
        return nullptr;
    }
    return e;
}

xmlEntityPtr XmlEntidadeDeParametro(void* ctx, const xmlChar* nome)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlEntityPtr e = ctxt->myDoc ? xmlGetParameterEntity(ctxt->myDoc, nome) : nullptr;
    if (e && e->etype != XML_INTERNAL_PARAMETER_ENTITY) {
        tLido->externa = true;
        xmlStopParser(ctxt);
        return nullptr;
    }
    return e;
}

LidoPeloXml LerComLibxml2(const QByteArray& bytes)
{
    static const bool iniciado = [] {
        xmlInitParser();
        return true;
    }();
    (void)iniciado;
    LidoPeloXml l;
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = XmlInicio;
    sax.endElementNs = XmlFim;
    sax.characters = XmlTexto;
    sax.cdataBlock = XmlTexto;
    sax.ignorableWhitespace = XmlTexto;
    sax.getEntity = XmlEntidade;
    sax.getParameterEntity = XmlEntidadeDeParametro;
    sax.externalSubset = nullptr;
    sax.resolveEntity = nullptr;
    sax.reference = nullptr;
    sax.error = nullptr;
    sax.warning = nullptr;
    sax.fatalError = nullptr;
    sax.serror = XmlSemErros;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt)
        return l;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NOERROR |
                                XML_PARSE_NOWARNING);
    LidoPeloXml* const antes = tLido;
    tLido = &l;
    // the decoders report on this thread's generic channel: nothing is printed
    const xmlGenericErrorFunc geralAntes = xmlGenericError;
    void* const contextoAntes = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, XmlSemMensagens);
    // in pieces an int holds
    constexpr qsizetype kPedaco = 1 << 20;
    for (qsizetype p = 0; p < bytes.size() && ctxt->wellFormed && !l.externa; p += kPedaco) {
        const qsizetype n = std::min(kPedaco, bytes.size() - p);
        xmlParseChunk(ctxt, bytes.constData() + p, static_cast<int>(n), 0);
    }
    if (ctxt->wellFormed && !l.externa)
        xmlParseChunk(ctxt, nullptr, 0, 1);
    tLido = antes;
    xmlSetGenericErrorFunc(contextoAntes, geralAntes);
    l.inteiro = ctxt->wellFormed && !l.externa && l.raizFechada;
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    return l;
}

// A character reference to a digit (as a key could be written) stands in the text: only XML reads
// it as the digit.
bool ReferenciaADigito(QStringView t)
{
    for (qsizetype i = t.indexOf(u"&#"); i >= 0; i = t.indexOf(u"&#", i + 2)) {
        const qsizetype fim = t.indexOf(u';', i + 2);
        if (fim < 0 || fim - i > 20)
            continue;
        const QString c = Referencia(t.sliced(i + 1, fim - i - 1));
        if (c.size() == 1 && c[0] >= u'0' && c[0] <= u'9')
            return true;
    }
    return false;
}

// The bytes before NULs a stopped write left, in whole units of four.
QByteArray SemNulosDeQuatro(const QByteArray& bytes, bool* havia)
{
    qsizetype n = bytes.size();
    if (n % 4 == 0)
        while (n >= 4 && bytes[n - 1] == '\0' && bytes[n - 2] == '\0' && bytes[n - 3] == '\0' && bytes[n - 4] == '\0')
            n -= 4;
    *havia = n < bytes.size();
    return bytes.first(n);
}

}  // namespace

ArquivoJulgado JulgarArquivo(const QString& nome, const QByteArray& bytes, PastaDaLoja pasta, bool ler,
                             const std::function<TNotasFiscais::Lidas(const QByteArray&)>& lerNotas)
{
    ArquivoJulgado j;
    j.pasta = pasta;
    j.lido = ler;
    j.chaves = ChavesEm(nome);
    if (ArquivoCompactado(bytes)) {
        j.compactado = true;
        j.estrutura.inteira = false;
        return j;
    }
    if (bytes.isEmpty() && !NomeDeXmlOuTemporario(nome))
        return j;  // nothing read, nothing hidden

    const QByteArray limpos = SemNulosNoFim(bytes, &j.nulos);
    // One judgement of the bytes in every folder; each folder's reader reads them its own way.
    const QString texto = TextoDosBytes(limpos);
    if (pasta == PastaDaLoja::Eventos) {
        if (ler) {
            TLeitor leitor;
            leitor.CarregarBytes(limpos);
            j.textoEventos = std::move(leitor.Arquivo);
            j.eventos = LerEventos(j.textoEventos);
        }
    } else {
        if (ler && lerNotas)
            j.notas = lerNotas(limpos);
        j.infProt = InfProtId(limpos);
    }
    j.estrutura = LerEstrutura(texto);
    if (j.estrutura.falha >= 0)
        JulgarFalha(j.estrutura, texto, limpos);
    // The keys of the name, then those of the text; the name's and those the document shows.
    j.chavesDoDocumento = j.chaves;
    QStringList doTexto;
    QStringList doDocumento;
    const std::vector<Trecho> fora = ForaDoDocumento(texto);
    Chaves(texto, doTexto, &fora, &doDocumento);
    QSet<QString> vistas(j.chaves.cbegin(), j.chaves.cend());
    for (QString& c : doDocumento)
        if (!vistas.contains(c))
            j.chavesDoDocumento.append(std::move(c));
    for (QString& c : doTexto)
        if (!vistas.contains(c))
            j.chaves.append(std::move(c));
    j.tpAmb = AmbienteNoTexto(texto);

    // Where the plain reading and XML's could part, libxml2 reads the file.
    const QString detectada = CodificacaoDetectada(bytes);
    QString declarada = detectada.isEmpty() ? CodificacaoDeclarada(texto) : QString();
    if (!declarada.isEmpty() && CodificacaoLida(declarada, Detectar(limpos)))
        declarada.clear();
    const bool outraLeitura = !detectada.isEmpty() || !declarada.isEmpty() || j.estrutura.tipoDeclara;
    const bool referencias = ReferenciaADigito(texto);
    if (outraLeitura || referencias) {
        const LidoPeloXml xml = LerComLibxml2(detectada.isEmpty() ? limpos : SemNulosDeQuatro(bytes, &j.nulos));
        QStringList doXml;
        Chaves(xml.texto, doXml);
        QSet<QString> vistas(j.chaves.cbegin(), j.chaves.cend());
        QSet<QString> doDocumento(j.chavesDoDocumento.cbegin(), j.chavesDoDocumento.cend());
        for (const QString& c : doXml) {
            if (!vistas.contains(c))
                j.chaves.append(c);
            if (!doDocumento.contains(c))
                j.chavesDoDocumento.append(c);
        }
        // What libxml2 read whole is what the file is.
        if (xml.inteiro) {
            j.estrutura = Estrutura();
            j.estrutura.documentos = 1;
            j.estrutura.daLoja = xml.daLoja;
        }
        if (outraLeitura && (!xml.inteiro || xml.daLoja)) {
            const QString codificacao = !detectada.isEmpty() ? detectada : declarada;
            const Codificacao lida = Detectar(limpos);
            const QString nome = codificacao.toUpper();
            if (detectada.isEmpty() && !lida.utf16 && lida.bom > 0 && nome.startsWith(u"UTF") &&
                nome.contains(u"16"))
                j.duvida = QStringLiteral("declara a codificação %1, que seus bytes desmentem: começa pela marca do "
                                          "UTF-8 e está em UTF-8; pode guardar uma nota ou evento que a coleta não lê "
                                          "como o XML o lê: corrija a declaração para encoding=\"UTF-8\" ou retire o "
                                          "arquivo da pasta do mês")
                               .arg(codificacao);
            else
                j.duvida = !codificacao.isEmpty()
                               ? QStringLiteral("está numa codificação (%1) que a coleta não lê como o XML a lê e pode "
                                                "guardar uma nota ou evento: grave-o em UTF-8 ou retire-o da pasta do "
                                                "mês")
                                     .arg(codificacao)
                               : QStringLiteral("tem uma declaração de tipo de documento (DOCTYPE) que declara "
                                                "entidades ou atributos, que mudam o que o documento é, e pode guardar "
                                                "uma nota ou evento: retire a declaração ou o arquivo da pasta do mês");
        } else if (referencias && !xml.inteiro) {
            j.duvida = QStringLiteral("escreve dígitos como referências de caractere (&#...;), que só o XML lê, e não "
                                      "está inteiro para o XML: pode guardar uma nota ou evento que a coleta não vê: "
                                      "recupere o arquivo ou retire-o da pasta do mês");
        }
    } else if (j.estrutura.segundo && (j.estrutura.daLoja || j.estrutura.corteDaLoja) &&
               (j.estrutura.inteira || !j.estrutura.varios)) {  // several documents cut short stop as such
        j.duvida = QStringLiteral("tem outro documento depois do primeiro inteiro, que o XML não lê, e pode guardar "
                                  "notas ou eventos: separe os documentos, um por arquivo, ou retire o arquivo da "
                                  "pasta do mês");
    }
    return j;
}

bool LerDaLoja(const QString& caminho, QByteArray& bytes)
{
    return ReadRegularFileBytes(caminho, bytes, kMaiorArquivoDaLoja);
}

ArquivoLido LerArquivo(const QString& caminho, PastaDaLoja pasta,
                       const std::function<TNotasFiscais::Lidas(const QByteArray&)>& lerNotas)
{
    ArquivoLido a;
    try {
        thread_local QByteArray bytes;
        if (!LerDaLoja(caminho, bytes)) {
            a.comum = false;
        } else {
            a.vazio = bytes.isEmpty();
            a.julgado = JulgarArquivo(QFileInfo(caminho).fileName(), bytes, pasta,
                                      caminho.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive), lerNotas);
        }
    } catch (...) {
        a.erro = std::current_exception();
    }
    a.lidoEm = std::chrono::steady_clock::now();
    return a;
}

void EsperarPausa(std::chrono::steady_clock::time_point lidoEm)
{
    const auto passou = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lidoEm);
    SleepFor(static_cast<int>(std::max<qint64>(0, kPausaSeguinteMs - passou.count())));
}

}  // namespace fiscal::app
