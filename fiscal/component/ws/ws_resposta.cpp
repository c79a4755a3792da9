// A web-service reply read whole, as one XML document.
#include "fiscal/component/ws/ws_resposta.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/xml_utils.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstring>
#include <utility>
#include <vector>

namespace fiscal {

namespace {

const QString kNFeNs = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kDSigNs = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
const QString kXmlNs = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// The encoding the XML declaration at the start of the bytes names; empty when none does.
QByteArray CodificacaoDeclarada(const QByteArray& bytes)
{
    if (!bytes.startsWith("<?xml"))
        return {};
    const qsizetype fim = bytes.indexOf("?>");
    if (fim < 0)
        return {};
    static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
    const QRegularExpressionMatch m = encoding.match(QString::fromLatin1(bytes.left(fim)));
    return m.hasMatch() ? m.captured(2).toLatin1() : QByteArray();
}

// One node of a parsed reply: an element with its content in order (text or child elements).
struct No {
    QString ns;
    QString local;
    QString prefixo;
    QXmlStreamAttributes atributos;
    QXmlStreamNamespaceDeclarations declaracoes;
    qsizetype inicio = 0;  // of its start tag's "<" in the text
    qsizetype fim = 0;     // past its end tag's ">"
    int pai = -1;
    int ultimo = -1;  // its last descendant (itself when it has none)
    struct Parte {
        int filho = -1;  // -1: text
        QString texto;
    };
    std::vector<Parte> conteudo;
    std::vector<int> filhos;
};

// Where the layout puts each field and group of a result: its fields (leaves, once each) stand
// before its groups, and its groups in the order given; a group marked "*" may repeat. A group with
// a rule of its own is checked too; one with a rule that names nothing is a leaf.
struct RegraResposta {
    const char* elemento;  // "pai/nome" or "nome"
    std::vector<const char*> campos;
    std::vector<const char*> grupos;
};

const std::vector<RegraResposta>& RegrasResposta()
{
    static const std::vector<RegraResposta> regras = {
        {"retConsSitNFe",
         {"tpAmb", "verAplic", "nRec", "cStat", "xMotivo", "cUF", "dhRecbto", "chNFe"},
         {"protNFe", "retCancNFe", "procEventoNFe*"}},
        {"retConsStatServ", {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "dhRecbto", "tMed", "dhRetorno", "xObs"}, {}},
        {"retInutNFe", {}, {"infInut", "Signature"}},
        {"retInutNFe/infInut",
         {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "ano", "CNPJ", "mod", "serie", "nNFIni", "nNFFin", "dhRecbto",
          "nProt"},
         {}},
        {"retEnvEvento", {"idLote", "tpAmb", "verAplic", "cOrgao", "cStat", "xMotivo"}, {"retEvento*"}},
        {"procEventoNFe", {}, {"evento", "retEvento"}},
        {"retEvento", {}, {"infEvento", "Signature"}},
        {"retEvento/infEvento",
         {"tpAmb", "verAplic", "cOrgao", "cStat", "xMotivo", "chNFe", "tpEvento", "xEvento", "nSeqEvento",
          "cOrgaoAutor", "CNPJDest", "CPFDest", "emailDest", "dhRegEvento", "nProt"},
         {"chNFePend*"}},
        {"retEnviNFe", {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "nRec", "dhRecbto"}, {"infRec", "protNFe"}},
        {"retConsReciNFe",
         {"tpAmb", "verAplic", "nRec", "cStat", "xMotivo", "cUF", "dhRecbto", "cMsg", "xMsg"},
         {"protNFe*"}},
        {"protNFe", {}, {"infProt", "Signature"}},
        {"protNFe/infProt",
         {"tpAmb", "verAplic", "chNFe", "dhRecbto", "nProt", "digVal", "cStat", "xMotivo", "cMsg", "xMsg"},
         {}},
        {"retCancNFe", {}, {"infCanc", "Signature"}},
        {"retCancNFe/infCanc", {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "chNFe", "dhRecbto", "nProt"}, {}},
        {"retConsCad", {}, {"infCons"}},
        {"retConsCad/infCons",
         {"verAplic", "cStat", "xMotivo", "UF", "IE", "CNPJ", "CPF", "dhCons", "cUF"},
         {"infCad*"}},
        {"retDistDFeInt",
         {"tpAmb", "verAplic", "cStat", "xMotivo", "dhResp", "ultNSU", "maxNSU"},
         {"loteDistDFeInt"}},
        {"retAdmCscNFCe", {"tpAmb", "indOp", "cStat", "xMotivo"}, {"dadosCsc*"}},
        {"infEvento/chNFePend", {}, {}},
        {"procEventoNFe/evento", {}, {"infEvento", "Signature"}},
        // The signature of a result, as the layout's XML-DSig schema writes it: it holds no result.
        {"Signature", {}, {"SignedInfo", "SignatureValue", "KeyInfo"}},
        {"Signature/SignedInfo", {}, {"CanonicalizationMethod", "SignatureMethod", "Reference"}},
        {"SignedInfo/CanonicalizationMethod", {}, {}},
        {"SignedInfo/SignatureMethod", {}, {}},
        {"SignedInfo/Reference", {}, {"Transforms", "DigestMethod", "DigestValue"}},
        {"Reference/Transforms", {}, {"Transform*"}},
        {"Transforms/Transform", {}, {"XPath*"}},
        {"Transform/XPath", {}, {}},
        {"Reference/DigestMethod", {}, {}},
        {"Reference/DigestValue", {}, {}},
        {"Signature/SignatureValue", {}, {}},
        {"Signature/KeyInfo", {}, {"X509Data"}},
        {"KeyInfo/X509Data", {}, {"X509Certificate"}},
        {"X509Data/X509Certificate", {}, {}},
    };
    return regras;
}

// The name without its path or repetition mark.
QLatin1String NomeDaRegra(const char* nome)
{
    const char* barra = std::strrchr(nome, '/');
    const char* inicio = barra ? barra + 1 : nome;
    const std::size_t n = std::strlen(inicio);
    return QLatin1String(inicio, static_cast<qsizetype>(n > 0 && inicio[n - 1] == '*' ? n - 1 : n));
}

// Whether `local` names a result, a group of one or a signature's element: what stands only
// where a rule puts it, never inside a group the layout leaves open (an event's infEvento, infCad).
bool NomeDeGrupo(const QString& local)
{
    static const QSet<QString> nomes = [] {
        QSet<QString> s;
        for (const RegraResposta& r : RegrasResposta()) {
            s.insert(NomeDaRegra(r.elemento));
            for (const char* g : r.grupos)
                s.insert(NomeDaRegra(g));
        }
        return s;
    }();
    return nomes.contains(local);
}

const RegraResposta* RegraDe(const QString& pai, const QString& nome)
{
    const QString caminho = pai + QLatin1Char('/') + nome;
    const RegraResposta* doNome = nullptr;
    for (const RegraResposta& r : RegrasResposta()) {
        const QLatin1String e(r.elemento);
        if (e == caminho)
            return &r;
        if (e == nome)
            doNome = &r;
    }
    return doNome;
}

// What may not stand in the SOAP Header: a result of any service, a wrapper, a protocol, an event,
// a cancellation, a Fault.
bool ProibidoNoCabecalho(const QString& local, const QStringList& envoltorios)
{
    static const char* const nomes[] = {
        "retConsSitNFe", "retConsStatServ", "retInutNFe", "retEnvEvento", "retEnviNFe", "retConsReciNFe",
        "retConsCad",    "retAdmCscNFCe",   "retDistDFeInt", "protNFe",   "infProt",    "retCancNFe",
        "infCanc",       "procEventoNFe",   "retEvento",  "evento",      "infEvento",  "Fault",
        "nfeResultMsg"};
    for (const char* n : nomes) {
        if (local.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const QString& e : envoltorios) {
        if (local.compare(QStringView(e).mid(e.lastIndexOf(QLatin1Char('/')) + 1), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Element text as XML writes it; the line breaks the parser made plain stay plain.
QString EscaparTexto(const QString& texto)
{
    QString out;
    out.reserve(texto.size());
    for (const QChar c : texto) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '\r': out += QStringLiteral("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

class ArvoreResposta {
public:
    // Empty when the text parses whole within kNiveisDaResposta levels; else the reason.
    QString Ler(const QString& texto)
    {
        QXmlStreamReader leitor(texto);
        leitor.setNamespaceProcessing(true);
        std::vector<int> pilha;
        while (!leitor.atEnd()) {
            switch (leitor.readNext()) {
            case QXmlStreamReader::DTD:
                return QStringLiteral("a resposta traz uma DTD");
            case QXmlStreamReader::EntityReference:
                return QStringLiteral("a resposta traz uma entidade não declarada");
            case QXmlStreamReader::StartElement: {
                if (pilha.size() >= static_cast<std::size_t>(kNiveisDaResposta))
                    return QStringLiteral("a resposta passa de %1 níveis de elementos").arg(kNiveisDaResposta);
                No n;
                n.ns = leitor.namespaceUri().toString();
                n.local = leitor.name().toString();
                n.prefixo = leitor.prefix().toString();
                n.atributos = leitor.attributes();
                n.declaracoes = leitor.namespaceDeclarations();
                // A start tag holds no "<": the last one before its end opens it.
                n.inicio = texto.lastIndexOf(QLatin1Char('<'), leitor.characterOffset() - 1);
                n.pai = pilha.empty() ? -1 : pilha.back();
                const int i = static_cast<int>(nos_.size());
                n.ultimo = i;
                nos_.push_back(std::move(n));
                if (!pilha.empty()) {
                    nos_[pilha.back()].filhos.push_back(i);
                    nos_[pilha.back()].conteudo.push_back({i, QString()});
                }
                pilha.push_back(i);
                break;
            }
            case QXmlStreamReader::EndElement:
                nos_[pilha.back()].fim = leitor.characterOffset();
                nos_[pilha.back()].ultimo = static_cast<int>(nos_.size()) - 1;
                pilha.pop_back();
                break;
            case QXmlStreamReader::Characters:
                if (!pilha.empty())
                    nos_[pilha.back()].conteudo.push_back({-1, leitor.text().toString()});
                break;
            default:
                break;
            }
        }
        if (leitor.hasError() || nos_.empty())
            return QStringLiteral("a resposta não é um XML bem formado (%1)").arg(leitor.errorString());
        return QString();
    }

    const No& operator[](int i) const { return nos_[static_cast<std::size_t>(i)]; }
    int Tamanho() const { return static_cast<int>(nos_.size()); }

    // The reason the group breaks its rule (and its groups theirs); empty when none. Only groups
    // with a rule are entered, so the walk goes no deeper than the rules.
    QString Conferir(int i) const
    {
        const No& e = (*this)[i];
        const QString pai = e.pai >= 0 ? (*this)[e.pai].local : QString();
        const RegraResposta* regra = RegraDe(pai, e.local);
        if (regra == nullptr) {
            // A group the layout leaves open holds nothing of a result at any depth.
            for (int d = i + 1; d <= e.ultimo; ++d) {
                if (NomeDeGrupo((*this)[d].local))
                    return QStringLiteral("a resposta traz <%1> fora do leiaute em <%2>")
                        .arg((*this)[d].local, (*this)[(*this)[d].pai].local);
            }
            return QString();
        }
        QSet<QString> vistos;
        QString primeiroGrupo;
        QString ultimoGrupo;
        std::size_t ordem = 0;  // of the last group in the rule
        for (const int f : e.filhos) {
            const No& c = (*this)[f];
            const QString esperado =
                c.local == QLatin1String("Signature") || e.ns == kDSigNs ? kDSigNs : kNFeNs;
            if (c.ns != esperado)
                return QStringLiteral("a resposta traz <%1> de outro namespace em <%2>").arg(c.local, e.local);
            bool campo = false;
            bool repete = false;
            bool conhecido = false;
            std::size_t posicao = 0;
            for (const char* n : regra->campos) {
                if (c.local == QLatin1String(n))
                    conhecido = campo = true;
            }
            for (std::size_t k = 0; k < regra->grupos.size(); ++k) {
                const char* g = regra->grupos[k];
                if (c.local == NomeDaRegra(g)) {
                    conhecido = true;
                    repete = g[qstrlen(g) - 1] == '*';
                    posicao = k;
                }
            }
            if (!conhecido)
                return QStringLiteral("a resposta traz <%1> fora do leiaute em <%2>").arg(c.local, e.local);
            if (!repete && vistos.contains(c.local))
                return QStringLiteral("a resposta traz mais de um %1").arg(c.local);
            vistos.insert(c.local);
            if (campo) {
                if (!primeiroGrupo.isEmpty())
                    return QStringLiteral("a resposta traz <%1> depois de <%2> em <%3>").arg(c.local, primeiroGrupo, e.local);
                if (!c.filhos.empty())
                    return QStringLiteral("a resposta traz <%1> dentro de <%2>").arg((*this)[c.filhos.front()].local, c.local);
                continue;
            }
            if (!ultimoGrupo.isEmpty() && posicao < ordem)
                return QStringLiteral("a resposta traz <%1> depois de <%2> em <%3>").arg(c.local, ultimoGrupo, e.local);
            if (primeiroGrupo.isEmpty())
                primeiroGrupo = c.local;
            ultimoGrupo = c.local;
            ordem = posicao;
            if (const QString r = Conferir(f); !r.isEmpty())
                return r;
        }
        return QString();
    }

    // True when an element or attribute of the subtree is written with a prefix.
    bool UsaPrefixo(int i) const
    {
        for (int k = i; k <= (*this)[i].ultimo; ++k) {
            const No& e = (*this)[k];
            if (!e.prefixo.isEmpty())
                return true;
            for (const QXmlStreamAttribute& a : e.atributos) {
                if (!a.prefix().isEmpty())
                    return true;
            }
        }
        return false;
    }

    // The subtree written without element prefixes or comments: each element declares its
    // namespace where it differs from its parent's; attribute prefixes keep a declaration of their
    // own. Walked with a stack of its own, element by element.
    void Escrever(int raiz, const QString& nsPai, QString& out) const
    {
        struct Passo {
            int no;
            std::size_t parte;
        };
        std::vector<Passo> pilha;
        const auto abrir = [&](int i, const QString& nsDoPai) {
            const No& e = (*this)[i];
            out += QLatin1Char('<') + e.local;
            if (e.ns != nsDoPai)
                out += QStringLiteral(" xmlns=\"") + EscaparAtributoXML(e.ns) + QLatin1Char('"');
            QSet<QString> declarados;
            for (const QXmlStreamAttribute& a : e.atributos) {
                const QString prefixo = a.prefix().toString();
                if (!prefixo.isEmpty() && a.namespaceUri() != kXmlNs && !declarados.contains(prefixo)) {
                    declarados.insert(prefixo);
                    out += QStringLiteral(" xmlns:") + prefixo + QStringLiteral("=\"") +
                           EscaparAtributoXML(a.namespaceUri().toString()) + QLatin1Char('"');
                }
                out += QLatin1Char(' ') + a.qualifiedName().toString() + QStringLiteral("=\"") +
                       EscaparAtributoXML(a.value().toString()) + QLatin1Char('"');
            }
            out += QLatin1Char('>');
            pilha.push_back({i, 0});
        };
        abrir(raiz, nsPai);
        while (!pilha.empty()) {
            Passo& p = pilha.back();
            const No& e = (*this)[p.no];
            if (p.parte == e.conteudo.size()) {
                out += QStringLiteral("</") + e.local + QLatin1Char('>');
                pilha.pop_back();
                continue;
            }
            const No::Parte& parte = e.conteudo[p.parte++];
            if (parte.filho >= 0)
                abrir(parte.filho, e.ns);  // may move `p`: it is not used again
            else
                out += EscaparTexto(parte.texto);
        }
    }

    // The element's own text in `texto` (the text it was read from), with the namespace context it
    // was signed in on its start tag, for a parent whose default namespace is `padraoDoPai` (null:
    // for any parent): the declarations of its ancestors that its subtree uses, and, where its tag
    // declares no default namespace, the default it relies on or none (xmlns=""), so that no other
    // default enters its canonical form.
    QString ComoEnviado(const QString& texto, int i, const QString& padraoDoPai) const
    {
        const No& e = (*this)[i];
        // Whether `prefixo` is declared on the way from k up to i.
        const auto declaradoDentro = [&](int k, const QString& prefixo) {
            for (int a = k;; a = (*this)[a].pai) {
                for (const QXmlStreamNamespaceDeclaration& d : (*this)[a].declaracoes) {
                    if (d.prefix() == prefixo)
                        return true;
                }
                if (a == i)
                    return false;
            }
        };
        const auto deFora = [&](const QString& prefixo) {
            for (int a = e.pai; a >= 0; a = (*this)[a].pai) {
                for (const QXmlStreamNamespaceDeclaration& d : (*this)[a].declaracoes) {
                    if (d.prefix() == prefixo)
                        return d.namespaceUri().toString();
                }
            }
            return QString();
        };
        bool padraoDeFora = false;
        QStringList prefixos;
        const auto usar = [&](int k, const QString& prefixo) {
            if (prefixo == QLatin1String("xml") || declaradoDentro(k, prefixo))
                return;
            if (prefixo.isEmpty())
                padraoDeFora = true;
            else if (!prefixos.contains(prefixo))
                prefixos << prefixo;
        };
        for (int k = i; k <= e.ultimo; ++k) {
            const No& n = (*this)[k];
            usar(k, n.prefixo);
            for (const QXmlStreamAttribute& a : n.atributos) {
                if (!a.prefix().isEmpty())
                    usar(k, a.prefix().toString());
            }
        }
        QString declaracoes;
        const QString padrao = padraoDeFora ? deFora(QString()) : QString();
        if (!declaradoDentro(i, QString()) && (padraoDoPai.isNull() || padrao != padraoDoPai))
            declaracoes += QStringLiteral(" xmlns=\"") + EscaparAtributoXML(padrao) + QLatin1Char('"');
        for (const QString& p : prefixos)
            declaracoes += QStringLiteral(" xmlns:") + p + QStringLiteral("=\"") + EscaparAtributoXML(deFora(p)) +
                           QLatin1Char('"');
        QString proprio = texto.mid(e.inicio, e.fim - e.inicio);
        const qsizetype nome = 1 + (e.prefixo.isEmpty() ? 0 : e.prefixo.size() + 1) + e.local.size();
        proprio.insert(nome, declaracoes);
        return proprio;
    }

private:
    std::vector<No> nos_;
};

// The reply with each named character entity that XML does not declare (the accents some servers
// write, "&aacute;") given as a character reference; `trocou` tells whether any was.
QString ComReferenciasNumericas(const QString& texto, bool& trocou)
{
    trocou = false;
    static const QRegularExpression entidade(QStringLiteral("&([A-Za-z][A-Za-z0-9]*);"));
    if (!texto.contains(QLatin1Char('&')))
        return texto;
    QString out;
    qsizetype copiado = 0;
    for (auto it = entidade.globalMatch(texto); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        static const QStringList doXml = {QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"),
                                          QStringLiteral("quot"), QStringLiteral("apos")};
        if (doXml.contains(m.captured(1)))
            continue;
        const QString caractere = ParseText(m.captured(0), true);
        if (caractere == m.captured(0) || caractere.contains(QLatin1Char('&')))
            continue;
        out += QStringView(texto).mid(copiado, m.capturedStart() - copiado);
        for (const char32_t c : caractere.toUcs4())
            out += QStringLiteral("&#%1;").arg(static_cast<uint>(c));
        copiado = m.capturedEnd();
        trocou = true;
    }
    if (!trocou)
        return texto;
    out += QStringView(texto).mid(copiado);
    return out;
}

bool UmDe(const QString& local, const QStringList& nomes, Qt::CaseSensitivity caixa)
{
    for (const QString& n : nomes) {
        if (local.compare(n, caixa) == 0)
            return true;
    }
    return false;
}

// Whether the client names `resultado` as one that may stand in the namespace of the wrapper
// `envoltorio` ("consultaCadastro4Result/retConsCad"), its groups still in the invoice namespace.
bool NoNamespaceDoEnvoltorio(const QString& envoltorio, const QString& resultado, const QStringList& resultados)
{
    for (const QString& n : resultados) {
        const qsizetype barra = n.indexOf(QLatin1Char('/'));
        if (barra > 0 && QStringView(n).left(barra).compare(envoltorio, Qt::CaseInsensitive) == 0 &&
            QStringView(n).mid(barra + 1) == resultado)
            return true;
    }
    return false;
}

// The operation's response element around a result wrapper ("nfeDistDFeInteresseResponse").
bool EhResposta(const No& n) { return n.local.endsWith(QLatin1String("Response"), Qt::CaseInsensitive); }

// The one element of `pai` that is a wrapper, or the reason there is not exactly one. `resposta`
// lets the one child be the operation's response element instead.
QString UmEnvoltorio(const ArvoreResposta& r, const No& pai, const QStringList& envoltorios, bool resposta, int& achado)
{
    const QString& nomeEnvoltorio = envoltorios.isEmpty() ? QString() : envoltorios.constLast();
    if (pai.filhos.empty())
        return QStringLiteral("a resposta não traz <%1>").arg(nomeEnvoltorio);
    for (const int f : pai.filhos) {
        const bool aceito = UmDe(r[f].local, envoltorios, Qt::CaseInsensitive) ||
                            (resposta && pai.filhos.size() == 1 && EhResposta(r[f]));
        if (!aceito)
            return resposta ? QStringLiteral("o corpo SOAP traz <%1>").arg(r[f].local)
                            : QStringLiteral("a resposta traz <%1> em <%2>").arg(r[f].local, pai.local);
    }
    if (pai.filhos.size() > 1)
        return resposta ? QStringLiteral("o corpo SOAP traz mais de um <%1>").arg(r[pai.filhos.front()].local)
                        : QStringLiteral("a resposta traz mais de um <%1> em <%2>").arg(r[pai.filhos.front()].local, pai.local);
    achado = pai.filhos.front();
    return QString();
}

}  // namespace

QString DecodificarResposta(const QByteArray& Bytes, QString& Motivo)
{
    Motivo.clear();
    QByteArray nome = "UTF-8";
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(Bytes);
        bom && (Bytes.startsWith("\xEF\xBB\xBF") || *bom != QStringConverter::Utf8)) {
        nome = QStringConverter::nameForEncoding(*bom);
    } else if (const QByteArray declarada = CodificacaoDeclarada(Bytes); !declarada.isEmpty()) {
        nome = declarada;
    }
    QStringDecoder decodificador(nome.constData());
    if (!decodificador.isValid()) {
        Motivo = QStringLiteral("a resposta declara a codificação desconhecida %1").arg(QString::fromLatin1(nome));
        return QString::fromUtf8(Bytes);
    }
    const QString texto = decodificador.decode(Bytes);
    if (decodificador.hasError()) {
        Motivo = QStringLiteral("a resposta traz bytes que não são %1").arg(QString::fromLatin1(nome));
        return QString::fromUtf8(Bytes);
    }
    return texto;
}

QString SemDeclaracaoDeOutraCodificacao(const QString& Texto)
{
    const QByteArray declarada = CodificacaoDeclarada(ObtemDeclaracaoXML(Texto).toUtf8());
    if (declarada.isEmpty() || declarada.compare("UTF-8", Qt::CaseInsensitive) == 0 ||
        declarada.compare("UTF8", Qt::CaseInsensitive) == 0)
        return Texto;
    return RemoverDeclaracaoXML(Texto);
}

TRespostaSoap LerRespostaSoap(const QString& Resposta, const QStringList& Envoltorios, const QStringList& Resultados)
{
    TRespostaSoap lida;
    const auto recusar = [&lida](const QString& motivo) {
        lida.Motivo = motivo;
        return lida;
    };
    ArvoreResposta r;
    bool trocou = false;
    const QString texto = ComReferenciasNumericas(Resposta, trocou);
    if (const QString erro = r.Ler(texto); !erro.isEmpty())
        return recusar(erro);

    const auto soap = [](const No& n) {
        return n.ns == QLatin1String("http://www.w3.org/2003/05/soap-envelope") ||
               n.ns == QLatin1String("http://schemas.xmlsoap.org/soap/envelope/");
    };
    const No& envelope = r[0];
    if (envelope.local != QLatin1String("Envelope") || !soap(envelope))
        return recusar(QStringLiteral("a resposta não é um envelope SOAP"));
    bool fault = false;
    bool comResultado = false;
    for (int i = 0; i < r.Tamanho(); ++i) {
        fault = fault || r[i].local == QLatin1String("Fault");
        comResultado = comResultado || UmDe(r[i].local, Envoltorios, Qt::CaseInsensitive);
    }
    if (fault)
        return recusar(comResultado ? QStringLiteral("a resposta traz uma SOAP Fault ao lado do resultado")
                                    : QStringLiteral("a resposta traz uma SOAP Fault"));

    int corpo = -1;
    for (std::size_t k = 0; k < envelope.filhos.size(); ++k) {
        const int filho = envelope.filhos[k];
        const No& c = r[filho];
        if (k == 0 && c.local == QLatin1String("Header") && c.ns == envelope.ns) {
            // The service's own header elements are passed over; nothing of a result may stand there.
            for (int d = filho + 1; d <= c.ultimo; ++d) {
                if (ProibidoNoCabecalho(r[d].local, Envoltorios))
                    return recusar(QStringLiteral("o cabeçalho SOAP traz <%1>").arg(r[d].local));
            }
            continue;
        }
        if (c.local == QLatin1String("Body") && c.ns == envelope.ns && corpo < 0) {
            corpo = filho;
            continue;
        }
        return recusar(QStringLiteral("o envelope SOAP traz <%1>").arg(c.local));
    }
    if (corpo < 0)
        return recusar(QStringLiteral("o envelope SOAP não traz o corpo"));

    // One wrapper in the Body, or in the operation's one response element there.
    int envoltorio = -1;
    if (const QString erro = UmEnvoltorio(r, r[corpo], Envoltorios, true, envoltorio); !erro.isEmpty())
        return recusar(erro);
    if (EhResposta(r[envoltorio]) && !UmDe(r[envoltorio].local, Envoltorios, Qt::CaseInsensitive)) {
        const int resposta = envoltorio;
        if (const QString erro = UmEnvoltorio(r, r[resposta], Envoltorios, false, envoltorio); !erro.isEmpty())
            return recusar(erro);
    }

    // A wrapper inside the wrapper, where the client names the pair ("nfeResultMsg/consultaCadastroResult").
    if (const No& w = r[envoltorio];
        w.filhos.size() == 1 && UmDe(w.local + QLatin1Char('/') + r[w.filhos.front()].local, Envoltorios, Qt::CaseInsensitive))
        envoltorio = w.filhos.front();

    const No& wrapper = r[envoltorio];
    const QString& nomeResultado = Resultados.isEmpty() ? QString() : Resultados.constFirst();
    if (wrapper.filhos.empty())
        return recusar(QStringLiteral("a resposta não traz <%1>").arg(nomeResultado));
    for (const int f : wrapper.filhos) {
        const bool daNFe = UmDe(r[f].local, Resultados, Qt::CaseSensitive) && r[f].ns == kNFeNs;
        const bool doServico = r[f].ns == wrapper.ns && NoNamespaceDoEnvoltorio(wrapper.local, r[f].local, Resultados);
        if (!daNFe && !doServico)
            return recusar(QStringLiteral("a resposta traz <%1> em <%2>").arg(r[f].local, wrapper.local));
    }
    if (wrapper.filhos.size() > 1)
        return recusar(QStringLiteral("a resposta traz mais de um resultado <%1>").arg(r[wrapper.filhos.front()].local));

    const int resultado = wrapper.filhos.front();
    if (const QString erro = r.Conferir(resultado); !erro.isEmpty())
        return recusar(erro);

    lida.Resultado = r.ComoEnviado(texto, resultado, QString());
    // The readers search tags in text: a result under a prefix, or one whose accents were named as
    // HTML names them, is written anew for them.
    if (trocou || r.UsaPrefixo(resultado))
        r.Escrever(resultado, QString(), lida.Leitura);
    else
        lida.Leitura = lida.Resultado;
    return lida;
}

QStringList FilhosComoEnviados(const QString& Documento, const QString& Nome)
{
    ArvoreResposta r;
    if (!r.Ler(Documento).isEmpty())
        return {};
    QStringList filhos;
    for (const int f : r[0].filhos) {
        if (r[f].local == Nome && r[f].ns == kNFeNs)
            filhos << r.ComoEnviado(Documento, f, kNFeNs);
    }
    return filhos;
}

QString ResultadoForaDoLeiaute(const QString& Documento, const QString& Nome)
{
    ArvoreResposta r;
    bool trocou = false;
    if (const QString erro = r.Ler(ComReferenciasNumericas(Documento, trocou)); !erro.isEmpty())
        return erro;
    std::vector<int> resultados;
    if (r[0].local == Nome && r[0].ns == kNFeNs)
        resultados.push_back(0);
    for (const int f : r[0].filhos) {
        if (r[f].local == Nome && r[f].ns == kNFeNs)
            resultados.push_back(f);
    }
    for (const int i : resultados) {
        if (const QString erro = r.Conferir(i); !erro.isEmpty())
            return erro;
    }
    return QString();
}

QString ParaLeitura(const QString& Documento)
{
    ArvoreResposta r;
    if (!r.Ler(Documento).isEmpty() || !r.UsaPrefixo(0))
        return Documento;
    QString escrito;
    r.Escrever(0, QString(), escrito);
    return escrito;
}

bool MesmoElemento(const QString& Lido, const QString& Enviado)
{
    // Both read in the invoice namespace and written anew: the same elements, attributes and text.
    const auto anew = [](const QString& elemento) {
        ArvoreResposta r;
        if (!r.Ler(QStringLiteral("<e xmlns=\"") + kNFeNs + QStringLiteral("\">") + elemento + QStringLiteral("</e>"))
                 .isEmpty() ||
            r.Tamanho() < 2)
            return QString();
        QString escrito;
        r.Escrever(r[0].filhos.front(), kNFeNs, escrito);
        return escrito;
    };
    const QString lido = anew(Lido);
    return !lido.isEmpty() && lido == anew(Enviado);
}

bool PercorrerElementos(const QString& xml, const std::function<void(int, const QString&)>& elemento)
{
    QXmlStreamReader leitor(xml);
    leitor.setNamespaceProcessing(false);
    int nivel = 0;
    while (!leitor.atEnd()) {
        switch (leitor.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString nome = leitor.qualifiedName().toString();
            elemento(++nivel, nome.mid(nome.indexOf(QLatin1Char(':')) + 1));
            break;
        }
        case QXmlStreamReader::EndElement:
            --nivel;
            break;
        default:
            break;
        }
    }
    return !leitor.hasError();
}

}  // namespace fiscal
