// A web-service reply read whole, as one XML document.
#include "fiscal/component/ws/ws_resposta.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/xml_utils.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <utility>
#include <vector>

namespace fiscal {

namespace {

const QString kNFeNs = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kDSigNs = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
const QString kXmlNs = QStringLiteral("http://www.w3.org/XML/1998/namespace");

bool EhBrancoXml(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The encoding the XML declaration at the start of the bytes (after blanks) names; empty when none
// does.
QByteArray CodificacaoDeclarada(const QByteArray& bytes)
{
    qsizetype inicio = 0;
    while (inicio < bytes.size() && EhBrancoXml(QLatin1Char(bytes[inicio])))
        ++inicio;
    if (!bytes.sliced(inicio).startsWith("<?xml"))
        return {};
    const qsizetype fim = bytes.indexOf("?>", inicio);
    if (fim < 0)
        return {};
    static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
    const QRegularExpressionMatch m = encoding.match(QString::fromLatin1(bytes.sliced(inicio, fim - inicio)));
    return m.hasMatch() ? m.captured(2).toLatin1() : QByteArray();
}

// Where the XML declaration of `texto` starts when blanks, after a byte-order mark or not, stand
// before it (as some servers and proxies send them); 0 when nothing is to be passed over. A mark
// after the blanks is no mark of the encoding but a character, which XML does not allow there.
qsizetype InicioDaDeclaracao(QStringView texto)
{
    const qsizetype marca = texto.startsWith(QChar(0xFEFF)) ? 1 : 0;
    qsizetype p = marca;
    while (p < texto.size() && EhBrancoXml(texto[p]))
        ++p;
    if (p == marca || !texto.sliced(p).startsWith(u"<?xml") || p + 5 >= texto.size() || !EhBrancoXml(texto[p + 5]))
        return 0;
    return p;
}

// `documento` (a well-formed element or document) with its line ends as XML reads them: CR LF and a
// lone CR as LF, and, in an attribute value, each of them, a LF or a tab as a blank. Character
// references stay as they are (a "&#13;" is read as a CR). The same text when nothing changes.
QString FinsDeLinhaComoXml(const QString& documento)
{
    const QStringView t(documento);
    const qsizetype n = t.size();
    QString out;
    qsizetype copiado = 0;
    bool trocou = false;
    // What stands from `de` to `ate` becomes `por`.
    const auto trocar = [&](qsizetype de, qsizetype ate, char16_t por) {
        if (!trocou)
            out.reserve(n);
        trocou = true;
        out += t.sliced(copiado, de - copiado);
        out += QChar(por);
        copiado = ate;
    };
    const auto fimDaLinha = [&](qsizetype i) { return i + 1 < n && t[i] == u'\r' && t[i + 1] == u'\n' ? i + 2 : i + 1; };
    bool naMarca = false;  // in a start tag
    QChar aspas;           // of the attribute value being read; null outside one
    for (qsizetype i = 0; i < n;) {
        const QChar c = t[i];
        if (!naMarca && c == u'<') {
            // A comment, an instruction, a CDATA section or an end tag holds no attribute.
            const QStringView resto = t.sliced(i);
            const QLatin1StringView fim = resto.startsWith(u"<!--")        ? QLatin1StringView("-->")
                                          : resto.startsWith(u"<![CDATA[") ? QLatin1StringView("]]>")
                                          : resto.startsWith(u"<?")        ? QLatin1StringView("?>")
                                          : resto.startsWith(u"</") || resto.startsWith(u"<!") ? QLatin1StringView(">")
                                                                                                : QLatin1StringView();
            if (fim.isEmpty()) {
                naMarca = true;
                ++i;
                continue;
            }
            const qsizetype k = t.indexOf(fim, i + 2);
            const qsizetype ate = k < 0 ? n : k + fim.size();
            for (qsizetype j = i; j < ate;) {
                if (t[j] != u'\r') {
                    ++j;
                    continue;
                }
                const qsizetype f = fimDaLinha(j);
                trocar(j, f, u'\n');
                j = f;
            }
            i = ate;
            continue;
        }
        if (naMarca) {
            if (aspas.isNull()) {
                if (c == u'"' || c == u'\'')
                    aspas = c;
                else if (c == u'>')
                    naMarca = false;
            } else if (c == aspas) {
                aspas = QChar();
            } else if (c == u'\t' || c == u'\n' || c == u'\r') {
                const qsizetype f = fimDaLinha(i);
                trocar(i, f, u' ');
                i = f;
                continue;
            }
        }
        if (c == u'\r') {
            const qsizetype f = fimDaLinha(i);
            trocar(i, f, u'\n');
            i = f;
            continue;
        }
        ++i;
    }
    if (!trocou)
        return documento;
    out += t.sliced(copiado);
    return out;
}

// One element of a parsed reply. Its names are shared with every element of the same names, and
// its declarations and attribute prefixes stand in the tree's own lists, so an element costs a
// few words whatever its tag holds.
struct No {
    QString ns;
    QString local;
    QString prefixo;
    qsizetype inicio = 0;  // of its start tag's "<" in the text
    qsizetype fim = 0;     // past its end tag's ">"
    int pai = -1;
    int ultimo = -1;  // its last descendant (itself when it has none)
    int primeiraDeclaracao = 0;  // of its namespace declarations, in the tree's list
    int nDeclaracoes = 0;
    int primeiroPrefixo = 0;     // of its attributes' prefixes, in the tree's list
    int nPrefixosDeAtributos = 0;
    bool cdata = false;      // holds a CDATA section
    bool marcacao = false;   // holds a comment or an instruction
    bool texto = false;      // holds text other than blanks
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

// What a reply may hold, each far above the largest answer a service sends, so that reading one
// stays linear and small: a receipt of 50 signed protocols holds some 1,500 elements, 300
// attributes and 110 namespace declarations; a register answer of a thousand establishments some
// 25,000 elements; no tag of an answer holds more than 6 attributes.
constexpr int kElementosDaResposta = 200000;
constexpr int kAtributosPorElemento = 64;
constexpr int kAtributosDaResposta = 20000;
constexpr int kDeclaracoesDaResposta = 1024;

bool EhLetraAscii(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Walks the markup of `t` as XML writes it, without judging it: `entidade(inicio, fim)` at each
// "&name;" of a text or an attribute value, `abre(atributos, declaracoes, vazio)` at each start
// tag, `fecha()` at each end tag, `dtd()` at a document type. Comments, instructions and CDATA
// sections are passed over whole. Stops where a call returns false.
template <typename Entidade, typename Abre, typename Fecha, typename Dtd>
void Varrer(QStringView t, Entidade&& entidade, Abre&& abre, Fecha&& fecha, Dtd&& dtd)
{
    const qsizetype n = t.size();
    const auto depois = [&](qsizetype de, QLatin1StringView fim) {
        const qsizetype k = t.indexOf(fim, de);
        return k < 0 ? n : k + fim.size();
    };
    // The end of the "&name;" at i, or -1.
    const auto fimDaEntidade = [&](qsizetype i) -> qsizetype {
        qsizetype k = i + 1;
        if (k >= n || !EhLetraAscii(t[k]))
            return -1;
        while (k < n && (EhLetraAscii(t[k]) || (t[k] >= u'0' && t[k] <= u'9')))
            ++k;
        return k < n && t[k] == u';' ? k + 1 : -1;
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = t[i];
        if (c == u'&') {
            const qsizetype fim = fimDaEntidade(i);
            if (fim > 0 && !entidade(i, fim))
                return;
            i = fim > 0 ? fim : i + 1;
            continue;
        }
        if (c != u'<') {
            ++i;
            continue;
        }
        const QStringView resto = t.sliced(i);
        if (resto.startsWith(QLatin1StringView("<!--"))) {
            i = depois(i + 4, QLatin1StringView("-->"));
        } else if (resto.startsWith(QLatin1StringView("<![CDATA["))) {
            i = depois(i + 9, QLatin1StringView("]]>"));
        } else if (resto.startsWith(QLatin1StringView("<?"))) {
            i = depois(i + 2, QLatin1StringView("?>"));
        } else if (resto.startsWith(QLatin1StringView("<!DOCTYPE"))) {
            if (!dtd())
                return;
            ++i;
        } else if (resto.startsWith(QLatin1StringView("</"))) {
            if (!fecha())
                return;
            i = depois(i + 2, QLatin1StringView(">"));
        } else if (resto.startsWith(QLatin1StringView("<!"))) {
            ++i;
        } else {
            // A start tag, up to its ">" outside quoted values.
            int atributos = 0;
            int declaracoes = 0;
            qsizetype k = i + 1;
            for (; k < n && t[k] != u'>' && t[k] != u'<'; ++k) {
                if (t[k] == u'"' || t[k] == u'\'') {
                    const QChar aspas = t[k];
                    for (++k; k < n && t[k] != aspas;) {
                        const qsizetype fim = t[k] == u'&' ? fimDaEntidade(k) : -1;
                        if (fim > 0 && !entidade(k, fim))
                            return;
                        k = fim > 0 ? fim : k + 1;
                    }
                    if (k >= n)
                        break;
                    continue;
                }
                if (t[k] != u'=')
                    continue;
                ++atributos;
                qsizetype fimNome = k;
                while (fimNome > i + 1 && EhBrancoXml(t[fimNome - 1]))
                    --fimNome;
                qsizetype inicioNome = fimNome;
                while (inicioNome > i + 1 && !EhBrancoXml(t[inicioNome - 1]) && t[inicioNome - 1] != u'=' &&
                       t[inicioNome - 1] != u'"' && t[inicioNome - 1] != u'\'')
                    --inicioNome;
                const QStringView nome = t.sliced(inicioNome, fimNome - inicioNome);
                if (nome == QLatin1StringView("xmlns") || nome.startsWith(QLatin1StringView("xmlns:")))
                    ++declaracoes;
            }
            const bool fechou = k < n && t[k] == u'>';
            if (!abre(atributos, declaracoes, fechou && t[k - 1] == u'/'))
                return;
            i = fechou ? k + 1 : k;
        }
    }
}

// Why the reply goes past what any answer holds (elements, attributes, declarations, levels) or
// holds a document type; empty when it does not. One pass over the text, before it is parsed;
// `elementos` counts its start tags.
QString Medir(QStringView texto, int& elementos)
{
    QString motivo;
    int nivel = 0;
    elementos = 0;
    int atributos = 0;
    int declaracoes = 0;
    Varrer(
        texto, [](qsizetype, qsizetype) { return true; },
        [&](int a, int d, bool vazio) {
            if (++elementos > kElementosDaResposta)
                motivo = QStringLiteral("a resposta passa de %1 elementos").arg(kElementosDaResposta);
            else if (a > kAtributosPorElemento)
                motivo = QStringLiteral("a resposta traz mais de %1 atributos num elemento").arg(kAtributosPorElemento);
            else if ((atributos += a - d) > kAtributosDaResposta)
                motivo = QStringLiteral("a resposta passa de %1 atributos").arg(kAtributosDaResposta);
            else if ((declaracoes += d) > kDeclaracoesDaResposta)
                motivo = QStringLiteral("a resposta passa de %1 declarações de namespace").arg(kDeclaracoesDaResposta);
            else if (nivel >= kNiveisDaResposta)
                motivo = QStringLiteral("a resposta passa de %1 níveis de elementos").arg(kNiveisDaResposta);
            else if (!vazio)
                ++nivel;
            return motivo.isEmpty();
        },
        [&] {
            --nivel;
            return true;
        },
        [&] {
            motivo = QStringLiteral("a resposta traz uma DTD");
            return false;
        });
    return motivo;
}

#if LIBXML_VERSION >= 21200
using ErroXml = const xmlError*;
#else
using ErroXml = xmlErrorPtr;
#endif

// Why `texto` is not a well-formed XML document with namespaces, as libxml2 reads it (its bytes in
// UTF-8, whatever its declaration names; nothing loaded, no entity expanded); empty when it is.
QString BemFormado(const QString& texto)
{
    xmlInitParser();
    const QByteArray bytes = texto.toUtf8();
    struct Erro {
        int codigo = 0;
        QString mensagem;
    } erro;
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.serror = [](void* dados, ErroXml e) {
        auto* primeiro = static_cast<Erro*>(dados);
        if (primeiro->codigo == 0 && e != nullptr && e->level >= XML_ERR_ERROR) {
            primeiro->codigo = e->code != 0 ? e->code : -1;
            primeiro->mensagem = QString::fromUtf8(e->message).trimmed();
        }
    };
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.constData(), static_cast<int>(bytes.size()));
    if (ctxt == nullptr)
        return QStringLiteral("a resposta não é um XML bem formado");
    xmlSAXHandler* padrao = ctxt->sax;
    ctxt->sax = &sax;
    ctxt->userData = &erro;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    xmlParseDocument(ctxt);
    const bool bom = ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0 && erro.codigo == 0;
    ctxt->sax = padrao;
    ctxt->userData = ctxt;
    xmlFreeParserCtxt(ctxt);
    if (bom)
        return QString();
    if (erro.codigo == XML_ERR_UNDECLARED_ENTITY)
        return QStringLiteral("a resposta traz uma entidade não declarada");
    return QStringLiteral("a resposta não é um XML bem formado (%1)").arg(erro.mensagem);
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
    // Empty when the text is a well-formed document within what a reply may hold; else the reason.
    QString Ler(const QString& texto)
    {
        int elementos = 0;
        if (QString motivo = Medir(texto, elementos); !motivo.isEmpty())
            return motivo;
        if (QString motivo = BemFormado(texto); !motivo.isEmpty())
            return motivo;
        texto_ = texto;
        nos_.reserve(static_cast<std::size_t>(elementos));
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
                n.ns = Interno(leitor.namespaceUri());
                n.local = Interno(leitor.name());
                n.prefixo = Interno(leitor.prefix());
                n.primeiraDeclaracao = static_cast<int>(declaracoes_.size());
                for (const QXmlStreamNamespaceDeclaration& d : leitor.namespaceDeclarations())
                    declaracoes_.push_back({Interno(d.prefix()), Interno(d.namespaceUri())});
                n.nDeclaracoes = static_cast<int>(declaracoes_.size()) - n.primeiraDeclaracao;
                n.primeiroPrefixo = static_cast<int>(prefixos_.size());
                for (const QXmlStreamAttribute& a : leitor.attributes()) {
                    if (!a.prefix().isEmpty())
                        prefixos_.push_back(Interno(a.prefix()));
                }
                n.nPrefixosDeAtributos = static_cast<int>(prefixos_.size()) - n.primeiroPrefixo;
                // A start tag holds no "<": the last one before its end opens it.
                n.inicio = texto.lastIndexOf(QLatin1Char('<'), leitor.characterOffset() - 1);
                n.pai = pilha.empty() ? -1 : pilha.back();
                const int i = static_cast<int>(nos_.size());
                n.ultimo = i;
                nos_.push_back(std::move(n));
                if (!pilha.empty())
                    nos_[pilha.back()].filhos.push_back(i);
                pilha.push_back(i);
                break;
            }
            case QXmlStreamReader::EndElement:
                nos_[pilha.back()].fim = leitor.characterOffset();
                nos_[pilha.back()].ultimo = static_cast<int>(nos_.size()) - 1;
                pilha.pop_back();
                break;
            case QXmlStreamReader::Characters:
                if (!pilha.empty()) {
                    nos_[pilha.back()].cdata = nos_[pilha.back()].cdata || leitor.isCDATA();
                    nos_[pilha.back()].texto = nos_[pilha.back()].texto || !leitor.isWhitespace();
                }
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                if (!pilha.empty())
                    nos_[pilha.back()].marcacao = true;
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
            if (!e.prefixo.isEmpty() || e.nPrefixosDeAtributos > 0)
                return true;
        }
        return false;
    }

    // True when a reader that searches tags in text would read a value of the subtree otherwise
    // than XML does: a value holding a CDATA section, a comment or an instruction.
    bool ValorComMarcacao(int i) const
    {
        for (int k = i; k <= (*this)[i].ultimo; ++k) {
            const No& e = (*this)[k];
            if (e.cdata || (e.marcacao && (e.texto || e.filhos.empty())))
                return true;
        }
        return false;
    }

    // The subtree written without element prefixes, comments or CDATA sections: each element
    // declares its namespace where it differs from its parent's; attribute prefixes keep a
    // declaration of their own. Read again from its own text, element by element.
    void Escrever(int raiz, const QString& nsPai, QString& out) const
    {
        QXmlStreamReader leitor(ComoEnviado(texto_, raiz, QString()));
        leitor.setNamespaceProcessing(true);
        std::vector<QString> nss{nsPai};
        while (!leitor.atEnd()) {
            switch (leitor.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QString ns = leitor.namespaceUri().toString();
                out += QLatin1Char('<');
                out += leitor.name();
                if (ns != nss.back())
                    out += QStringLiteral(" xmlns=\"") + EscaparAtributoXML(ns) + QLatin1Char('"');
                QSet<QStringView> declarados;
                for (const QXmlStreamAttribute& a : leitor.attributes()) {
                    const QStringView prefixo = a.prefix();
                    if (!prefixo.isEmpty() && a.namespaceUri() != kXmlNs && !declarados.contains(prefixo)) {
                        declarados.insert(prefixo);
                        out += QStringLiteral(" xmlns:") + prefixo.toString() + QStringLiteral("=\"") +
                               EscaparAtributoXML(a.namespaceUri().toString()) + QLatin1Char('"');
                    }
                    out += QLatin1Char(' ') + a.qualifiedName().toString() + QStringLiteral("=\"") +
                           EscaparAtributoXML(a.value().toString()) + QLatin1Char('"');
                }
                out += QLatin1Char('>');
                nss.push_back(ns);
                break;
            }
            case QXmlStreamReader::EndElement:
                out += QStringLiteral("</") + leitor.name().toString() + QLatin1Char('>');
                nss.pop_back();
                break;
            case QXmlStreamReader::Characters:
                out += EscaparTexto(leitor.text().toString());
                break;
            default:
                break;
            }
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
        // The namespace `prefixo` is declared for on the element a, if it declares it.
        const auto declarado = [&](int a, const QString& prefixo) -> const Declaracao* {
            const No& n = (*this)[a];
            for (int d = n.primeiraDeclaracao; d < n.primeiraDeclaracao + n.nDeclaracoes; ++d) {
                if (declaracoes_[static_cast<std::size_t>(d)].prefixo == prefixo)
                    return &declaracoes_[static_cast<std::size_t>(d)];
            }
            return nullptr;
        };
        const auto deFora = [&](const QString& prefixo) {
            for (int a = e.pai; a >= 0; a = (*this)[a].pai) {
                if (const Declaracao* d = declarado(a, prefixo))
                    return d->uri;
            }
            return QString();
        };
        // The subtree in document order, with how many of its open elements declare each prefix.
        QHash<QString, int> declaradosDentro;
        std::vector<int> abertos;
        const auto contar = [&](int a, int passo) {
            const No& n = (*this)[a];
            for (int d = n.primeiraDeclaracao; d < n.primeiraDeclaracao + n.nDeclaracoes; ++d)
                declaradosDentro[declaracoes_[static_cast<std::size_t>(d)].prefixo] += passo;
        };
        bool padraoDeFora = false;
        QStringList prefixos;
        QSet<QString> deForaUsados;
        const auto usar = [&](const QString& prefixo) {
            if (prefixo == QLatin1String("xml") || declaradosDentro.value(prefixo) > 0)
                return;
            if (prefixo.isEmpty())
                padraoDeFora = true;
            else if (!deForaUsados.contains(prefixo)) {
                deForaUsados.insert(prefixo);
                prefixos << prefixo;
            }
        };
        for (int k = i; k <= e.ultimo; ++k) {
            while (!abertos.empty() && k > (*this)[abertos.back()].ultimo) {
                contar(abertos.back(), -1);
                abertos.pop_back();
            }
            abertos.push_back(k);
            contar(k, 1);
            const No& n = (*this)[k];
            usar(n.prefixo);
            for (int p = n.primeiroPrefixo; p < n.primeiroPrefixo + n.nPrefixosDeAtributos; ++p)
                usar(prefixos_[static_cast<std::size_t>(p)]);
        }
        QString declaracoes;
        const QString padrao = padraoDeFora ? deFora(QString()) : QString();
        if (declarado(i, QString()) == nullptr && (padraoDoPai.isNull() || padrao != padraoDoPai))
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
    struct Declaracao {
        QString prefixo;
        QString uri;
    };

    // `nome` as one string shared by every element that uses it.
    QString Interno(QStringView nome)
    {
        const auto it = internos_.constFind(QString::fromRawData(nome.data(), nome.size()));
        if (it != internos_.cend())
            return *it;
        return *internos_.insert(nome.toString());
    }

    QString texto_;
    std::vector<No> nos_;
    std::vector<Declaracao> declaracoes_;
    std::vector<QString> prefixos_;
    QSet<QString> internos_;
};

// The reply with each named character entity that XML does not declare (the accents some servers
// write, "&aacute;") given as a character reference, where it is an entity: in a text or an
// attribute value, never in a CDATA section, a comment or an instruction. `trocou` tells whether
// any was.
QString ComReferenciasNumericas(const QString& texto, bool& trocou)
{
    trocou = false;
    if (!texto.contains(QLatin1Char('&')))
        return texto;
    static const QStringList doXml = {QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"),
                                      QStringLiteral("quot"), QStringLiteral("apos")};
    QString out;
    qsizetype copiado = 0;
    Varrer(
        texto,
        [&](qsizetype inicio, qsizetype fim) {
            const QString entidade = texto.mid(inicio, fim - inicio);
            if (doXml.contains(entidade.mid(1, entidade.size() - 2)))
                return true;
            const QString caractere = ParseText(entidade, true);
            if (caractere == entidade || caractere.contains(QLatin1Char('&')))
                return true;
            out += QStringView(texto).mid(copiado, inicio - copiado);
            for (const char32_t c : caractere.toUcs4())
                out += QStringLiteral("&#%1;").arg(static_cast<uint>(c));
            copiado = fim;
            trocou = true;
            return true;
        },
        [](int, int, bool) { return true; }, [] { return true; }, [] { return false; });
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
    const qsizetype inicio = InicioDaDeclaracao(texto);
    return inicio > 0 ? texto.sliced(inicio) : texto;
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
    const qsizetype inicio = InicioDaDeclaracao(Resposta);
    const QString texto = ComReferenciasNumericas(inicio > 0 ? Resposta.sliced(inicio) : Resposta, trocou);
    if (const QString erro = r.Ler(texto); !erro.isEmpty())
        return recusar(erro);

    const auto soap = [](const No& n) {
        return n.ns == QLatin1String("http://www.w3.org/2003/05/soap-envelope") ||
               n.ns == QLatin1String("http://schemas.xmlsoap.org/soap/envelope/");
    };
    const No& envelope = r[0];
    if (envelope.local != QLatin1String("Envelope") || !soap(envelope))
        return recusar(QStringLiteral("a resposta não é um envelope SOAP"));
    lida.Envelope = true;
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
    // The readers search tags in text: a result under a prefix, with a value holding a CDATA
    // section, a comment or an instruction, or one whose accents were named as HTML names them, is
    // written anew for them (its line ends as XML reads them); any other is theirs with its line
    // ends so read.
    lida.Reescrita = trocou || r.UsaPrefixo(resultado) || r.ValorComMarcacao(resultado);
    if (lida.Reescrita)
        r.Escrever(resultado, QString(), lida.Leitura);
    else
        lida.Leitura = FinsDeLinhaComoXml(lida.Resultado);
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
    if (!r.Ler(Documento).isEmpty())
        return Documento;
    if (!r.UsaPrefixo(0) && !r.ValorComMarcacao(0))
        return FinsDeLinhaComoXml(Documento);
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
