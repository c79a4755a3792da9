#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/formats/leitor.h"
#include "platform/codepage/codepage.h"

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

QStringList ChavesEm(QStringView texto)
{
    QStringList chaves;
    CadaNumero(texto, [&](QStringView numero) {
        if (numero.size() != 44 && numero.size() != 52)
            return;
        // A key found before is not checked again.
        const QStringView candidata = numero.size() == 44 ? numero : numero.sliced(6, 44);
        if (std::any_of(chaves.cbegin(), chaves.cend(), [&](const QString& c) { return c == candidata; }))
            return;
        QString chave;
        if (numero.size() == 44 && ValidarChave(numero.toString()))
            chave = numero.toString();
        else if (numero.size() == 52)
            chave = ChaveDoIdDeEvento(numero);
        if (!chave.isEmpty())
            chaves.append(chave);
    });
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

// A name the text ends in that could still become one of the shop's roots or an envelope's.
bool PodeVirarDaLoja(QStringView nome)
{
    const QStringView local = Local(nome);
    return kEnvelope.startsWith(local) ||
           std::any_of(std::begin(kRaizesDaLoja), std::end(kRaizesDaLoja),
                       [&](QStringView raiz) { return raiz.startsWith(local); });
}

bool FimDoNome(QChar c) { return Branco(c) || c == u'>' || c == u'/' || c == u'=' || c == u'<'; }

// A start or end tag read from its "<": its name, where it ends, whether it closes itself, and,
// asked for, the value of the declaration of its own prefix's namespace (cut: the text ends in it).
struct Marcacao {
    QStringView nome;
    qsizetype fim = -1;  // just after its ">"; -1 when the text ends first
    bool vazia = false;
    bool nomeCortado = false;  // the text ends inside its name
    QStringView declaracao;
    bool temDeclaracao = false;
    bool declaracaoCortada = false;
};

Marcacao LerMarcacao(QStringView t, qsizetype p, bool comDeclaracao = false)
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
    const qsizetype doisPontos = m.nome.indexOf(u':');
    const QString declaracaoPedida =
        !comDeclaracao ? QString()
        : doisPontos < 0 ? QStringLiteral("xmlns")
                         : QStringLiteral("xmlns:") + m.nome.first(doisPontos).toString();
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
        if (!declaracaoPedida.isEmpty() && atributo == declaracaoPedida) {
            m.temDeclaracao = true;
            m.declaracao = t.sliced(i + 1, (fim < 0 ? n : fim) - i - 1);
            m.declaracaoCortada = fim < 0;
        }
        if (fim < 0)
            return m;
        i = fim + 1;
    }
}

// The root is one of the shop's: its local name, and its namespace the invoices' or none (an
// envelope's that of a message envelope, or none). A declaration the text ends in counts while it
// could still become that namespace.
bool RaizDaLoja(const Marcacao& m)
{
    const QStringView local = Local(m.nome);
    const bool envelope = local == kEnvelope;
    if (!envelope && !Em(kRaizesDaLoja, local))
        return false;
    if (!m.temDeclaracao || m.declaracao.isEmpty())
        return true;
    const auto aceita = [&](const QString& ns) {
        return m.declaracaoCortada ? ns.startsWith(m.declaracao) : m.declaracao == ns;
    };
    return envelope ? aceita(kNsSoap11) || aceita(kNsSoap12) : aceita(kNsNfe);
}

// Past what stands before a root or between documents; -1 when the text ends inside it.
qsizetype AntesDaRaiz(QStringView t, qsizetype p)
{
    const qsizetype n = t.size();
    for (;;) {
        while (p < n && (Branco(t[p]) || t[p] == QChar(0xFEFF)))
            ++p;
        const QStringView resto = t.sliced(p);
        if (resto.startsWith(u"<?")) {
            p = t.indexOf(u"?>", p + 2);
            if (p >= 0)
                p += 2;
        } else if (resto.startsWith(u"<!--")) {
            p = t.indexOf(u"-->", p + 4);
            if (p >= 0)
                p += 3;
        } else if (resto.startsWith(u"<!")) {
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

QByteArray SemNulosNoFim(const QByteArray& bytes, bool* havia)
{
    qsizetype n = bytes.size();
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // Whole NUL code units; an odd byte after them is a NUL of the padding too.
        const qsizetype par = n - n % 2;
        qsizetype m = par;
        while (m >= 4 && bytes[m - 1] == '\0' && bytes[m - 2] == '\0')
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
    return out;
}

Estrutura LerEstrutura(QStringView t)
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
    std::vector<QStringView> abertos;
    qsizetype p = 0;
    for (;;) {
        p = AntesDaRaiz(t, p);
        if (p < 0)  // the text ends before a root, or between documents, inside a comment or declaration
            return corte(true, false);
        if (p >= n) {
            if (e.documentos == 0)
                return corte(true, false);  // empty, or nothing but what stands before a root
            return e;
        }
        if (t[p] != u'<' || p + 1 >= n || t[p + 1] == u'/' || t[p + 1] == u'!' || t[p + 1] == u'?' ||
            FimDoNome(t[p + 1]) || t[p + 1].isDigit() || t[p + 1] == u'-' || t[p + 1] == u'.') {
            // Text, or a tag no document begins with; "<" alone could still begin a root.
            if (t[p] == u'<' && p + 1 >= n)
                return corte(true, false);
            return corte(false, false);
        }

        // The root's start tag, with the declaration of its prefix.
        const Marcacao raiz = LerMarcacao(t, p, true);
        if (raiz.nomeCortado)
            return corte(PodeVirarDaLoja(raiz.nome), false);
        const QStringView localRaiz = Local(raiz.nome);
        bool docDaLoja = RaizDaLoja(raiz);
        bool docVarios = docDaLoja && (Em(kLotes, localRaiz) || localRaiz == kEnvelope);
        if (raiz.fim < 0)
            return corte(docDaLoja, docVarios);
        p = raiz.fim;
        abertos.clear();
        if (!raiz.vazia)
            abertos.push_back(raiz.nome);

        // Its content, to its root's end tag.
        while (!abertos.empty()) {
            const qsizetype lt = t.indexOf(u'<', p);
            if (lt < 0)
                return corte(docDaLoja, docVarios);
            const QStringView resto = t.sliced(lt);
            const QChar depois = lt + 1 < n ? t[lt + 1] : QChar();
            qsizetype fim = -1;
            if (depois != u'!' && depois != u'?' && depois != u'/' && !depois.isNull()) {
                const Marcacao m = LerMarcacao(t, lt);
                if (m.nomeCortado || (m.fim < 0 && Em(kRaizesDaLoja, Local(m.nome)))) {
                    const bool pode = m.nomeCortado ? PodeVirarDaLoja(m.nome) : true;
                    return corte(docDaLoja || pode, docVarios || (!docDaLoja && pode));
                }
                // The shop's document inside a root of another kind: a wrapper that may hold several.
                if (!docDaLoja && Em(kRaizesDaLoja, Local(m.nome))) {
                    docDaLoja = true;
                    docVarios = true;
                }
                if (m.fim >= 0 && !m.vazia)
                    abertos.push_back(m.nome);
                fim = m.fim;
            } else if (depois == u'/') {
                const Marcacao m = LerMarcacao(t, lt);
                if (m.fim < 0)
                    return corte(docDaLoja, docVarios);
                if (m.nome != abertos.back())  // not well formed: what follows is not read
                    return corte(docDaLoja, docVarios);
                abertos.pop_back();
                fim = m.fim;
            } else if (resto.startsWith(u"<!--")) {
                fim = t.indexOf(u"-->", lt + 4);
                fim = fim < 0 ? -1 : fim + 3;
            } else if (resto.startsWith(u"<![CDATA[")) {
                fim = t.indexOf(u"]]>", lt + 9);
                fim = fim < 0 ? -1 : fim + 3;
            } else if (resto.startsWith(u"<?")) {
                fim = t.indexOf(u"?>", lt + 2);
                fim = fim < 0 ? -1 : fim + 2;
            } else {  // another declaration, or "<", "<!", "<!-" the text ends in
                fim = lt + 2 <= n ? t.indexOf(u'>', lt + 2) : -1;
                fim = fim < 0 ? -1 : fim + 1;
            }
            if (fim < 0)
                return corte(docDaLoja, docVarios);
            p = fim;
        }
        ++e.documentos;
        e.daLoja = e.daLoja || docDaLoja;
        e.varios = e.varios || docVarios || e.documentos > 1;
    }
}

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
    if (!lido || !estrutura.inteira)
        return false;
    if (pasta == PastaDaLoja::Eventos)
        return eventos.Inteiro() && eventos.elementos > 0;
    return !notas.erro && !notas.notas.empty() && notas.documentos <= static_cast<int>(notas.notas.size());
}

QStringList ArquivoJulgado::ChavesSemRastro() const
{
    QStringList out = chaves;
    if (pasta == PastaDaLoja::Eventos) {
        out.removeIf([&](const QString& c) {
            return std::any_of(eventos.eventos.cbegin(), eventos.eventos.cend(),
                               [&](const EventoLido& e) { return RegistroRastro(e) && e.chaveRegistro == c; });
        });
    } else {
        out.removeIf([&](const QString& c) {
            return std::any_of(notas.notas.cbegin(), notas.notas.cend(),
                               [&](const std::unique_ptr<NotaFiscal>& n) { return n->NumID() == c; });
        });
    }
    return out;
}

bool ArquivoJulgado::PodeOcultar() const
{
    if (!estrutura.inteira)
        return estrutura.corteDaLoja;
    return estrutura.daLoja && !LidoInteiro();
}

bool ArquivoJulgado::Para() const
{
    return PodeOcultar() && (chaves.isEmpty() || (!estrutura.inteira && estrutura.varios));
}

ArquivoJulgado JulgarArquivo(const QString& nome, const QByteArray& bytes, PastaDaLoja pasta, bool ler,
                             const std::function<TNotasFiscais::Lidas(const QByteArray&)>& lerNotas)
{
    ArquivoJulgado j;
    j.pasta = pasta;
    j.lido = ler;
    const QByteArray limpos = SemNulosNoFim(bytes, &j.nulos);
    QString texto;
    if (pasta == PastaDaLoja::Eventos) {
        TLeitor leitor;
        leitor.CarregarBytes(limpos);
        texto = std::move(leitor.Arquivo);
        if (ler)
            j.eventos = LerEventos(texto);
    } else {
        texto = DecodeText(limpos);
        if (ler && lerNotas)
            j.notas = lerNotas(limpos);
        j.infProt = InfProtId(limpos);
    }
    j.estrutura = LerEstrutura(texto);
    j.chaves = ChavesEm(nome);
    for (const QString& c : ChavesEm(texto))
        if (!j.chaves.contains(c))
            j.chaves.append(c);
    j.tpAmb = AmbienteNoTexto(texto);
    if (pasta == PastaDaLoja::Eventos && ler)
        j.textoEventos = std::move(texto);
    return j;
}

}  // namespace fiscal::app
