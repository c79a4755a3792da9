// The layout verification holds documents to, held against the published schemas: every element a
// rule allows where it stands is allowed there by some schema of the document, and every element a
// schema allows there is in the rule, in an order the rule takes, repeating only where a schema
// lets it repeat. Where one rule covers several documents (every event's retEvento), it is the
// union of what their schemas allow.
#include "fiscal/security/xmlsign_libxml2.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QSet>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace fiscal {
namespace {

using xmlsign_detail::RegraDoLeiaute;

const char* const kXs = "http://www.w3.org/2001/XMLSchema";
const char* const kDSig = "http://www.w3.org/2000/09/xmldsig#";

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

QByteArray Atributo(const xmlNode* n, const char* nome)
{
    xmlChar* v = xmlGetNoNsProp(n, BAD_CAST nome);
    const QByteArray a = v ? QByteArray(reinterpret_cast<const char*>(v)) : QByteArray();
    xmlFree(v);
    return a;
}

bool DoXs(const xmlNode* n, const char* nome)
{
    return n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, BAD_CAST kXs) &&
           xmlStrEqual(n->name, BAD_CAST nome);
}

bool Repete(const xmlNode* n)
{
    const QByteArray max = Atributo(n, "maxOccurs");
    return max == "unbounded" || max.toInt() > 1;
}

// An element a content model allows: its namespace, name, whether it may repeat, and its
// declaration (the global one for a reference).
struct Filho {
    QByteArray ns;
    QByteArray nome;
    bool repete;
    xmlNode* decl;
};

// The schema files of a folder, each parsed once.
class Pasta {
public:
    explicit Pasta(const QString& caminho) : caminho_(caminho) {}

    xmlDoc* Arquivo(const QString& nome)
    {
        auto it = docs_.find(nome);
        if (it == docs_.end()) {
            const QByteArray arq = QDir(caminho_).filePath(nome).toLocal8Bit();
            it = docs_.emplace(nome, DocPtr(xmlReadFile(arq.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS),
                                            xmlFreeDoc))
                     .first;
        }
        return it->second.get();
    }

private:
    QString caminho_;
    std::map<QString, DocPtr> docs_;
};

// A schema file with the files it includes and imports: its global declarations and the content
// model of each element, resolved through them.
class Esquema {
public:
    Esquema(Pasta& pasta, const QString& arquivo) : pasta_(pasta) { Carregar(arquivo); }

    // Problems met resolving: a file or declaration not found, a construct the layout cannot express.
    QStringList erros;

    xmlDoc* Principal() const { return arquivos_.empty() ? nullptr : arquivos_.front(); }

    // The elements decl's type allows as children, in document order.
    std::vector<Filho> Filhos(xmlNode* decl)
    {
        std::vector<Filho> filhos;
        for (xmlNode* c = decl->children; c; c = c->next) {
            if (DoXs(c, "complexType"))
                return Tipo(c);
            if (DoXs(c, "simpleType"))
                return filhos;
        }
        const QByteArray tipo = Atributo(decl, "type");
        if (tipo.isEmpty()) {
            Erro(decl, "element without a type (any content)");
            return filhos;
        }
        const auto [ns, nome] = Resolver(decl, tipo);
        if (ns == kXs)
            return filhos;
        if (xmlNode* ct = Global("complexType", ns, nome))
            return Tipo(ct);
        if (!Global("simpleType", ns, nome))
            Erro(decl, "type " + tipo + " not found");
        return filhos;
    }

private:
    void Carregar(const QString& arquivo)
    {
        if (carregados_.contains(arquivo))
            return;
        carregados_.insert(arquivo);
        xmlDoc* doc = pasta_.Arquivo(arquivo);
        xmlNode* raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
        if (!raiz) {
            erros << arquivo + QStringLiteral(": does not parse");
            return;
        }
        arquivos_.push_back(doc);
        for (xmlNode* c = raiz->children; c; c = c->next)
            if (DoXs(c, "include") || DoXs(c, "import"))
                Carregar(QString::fromUtf8(Atributo(c, "schemaLocation")));
    }

    static QByteArray Alvo(const xmlNode* n) { return Atributo(xmlDocGetRootElement(n->doc), "targetNamespace"); }

    // The namespace and local name of a QName written in n.
    static std::pair<QByteArray, QByteArray> Resolver(xmlNode* n, const QByteArray& qname)
    {
        const qsizetype p = qname.indexOf(':');
        const QByteArray prefixo = p < 0 ? QByteArray() : qname.left(p);
        xmlNs* ns = xmlSearchNs(n->doc, n, prefixo.isEmpty() ? nullptr : BAD_CAST prefixo.constData());
        return {ns ? QByteArray(reinterpret_cast<const char*>(ns->href)) : QByteArray(), qname.mid(p + 1)};
    }

    xmlNode* Global(const char* tipo, const QByteArray& ns, const QByteArray& nome)
    {
        for (xmlDoc* d : arquivos_) {
            xmlNode* raiz = xmlDocGetRootElement(d);
            if (Atributo(raiz, "targetNamespace") != ns)
                continue;
            for (xmlNode* c = raiz->children; c; c = c->next)
                if (DoXs(c, tipo) && Atributo(c, "name") == nome)
                    return c;
        }
        return nullptr;
    }

    void Erro(const xmlNode* n, const QByteArray& o_que)
    {
        erros << QStringLiteral("%1:%2: %3")
                     .arg(QString::fromUtf8(reinterpret_cast<const char*>(n->doc->URL)))
                     .arg(xmlGetLineNo(n))
                     .arg(QString::fromUtf8(o_que));
    }

    std::vector<Filho> Tipo(xmlNode* ct)
    {
        std::vector<Filho> filhos;
        for (xmlNode* c = ct->children; c; c = c->next) {
            if (DoXs(c, "sequence") || DoXs(c, "choice") || DoXs(c, "all"))
                Grupo(c, false, filhos);
            else if (DoXs(c, "complexContent") || DoXs(c, "group"))
                Erro(c, QByteArray("xs:") + reinterpret_cast<const char*>(c->name) + " is not resolved here");
        }
        return filhos;
    }

    void Grupo(xmlNode* g, bool repete, std::vector<Filho>& filhos)
    {
        repete = repete || Repete(g);
        std::vector<Filho> dentro;
        for (xmlNode* c = g->children; c; c = c->next) {
            if (DoXs(c, "element")) {
                const bool r = repete || Repete(c);
                const QByteArray ref = Atributo(c, "ref");
                if (ref.isEmpty()) {
                    const bool qualificado =
                        Atributo(c, "form") == "qualified" ||
                        (Atributo(c, "form").isEmpty() &&
                         Atributo(xmlDocGetRootElement(c->doc), "elementFormDefault") == "qualified");
                    dentro.push_back({qualificado ? Alvo(c) : QByteArray(), Atributo(c, "name"), r, c});
                } else {
                    const auto [ns, nome] = Resolver(c, ref);
                    xmlNode* global = Global("element", ns, nome);
                    if (!global)
                        Erro(c, "element " + ref + " not found");
                    else
                        dentro.push_back({ns, nome, r, global});
                }
            } else if (DoXs(c, "sequence") || DoXs(c, "choice") || DoXs(c, "all")) {
                Grupo(c, repete, dentro);
            } else if (DoXs(c, "any")) {
                Erro(c, "xs:any: any element may stand here");
            } else if (DoXs(c, "group")) {
                Erro(c, "xs:group is not resolved here");
            }
        }
        // A repeating group of several elements lets them come in any order.
        QSet<QByteArray> nomes;
        for (const Filho& f : dentro)
            nomes.insert(f.nome);
        if (Repete(g) && nomes.size() > 1)
            Erro(g, "a repeating group of several elements: they may come in any order");
        filhos.insert(filhos.end(), dentro.begin(), dentro.end());
    }

    Pasta& pasta_;
    QSet<QString> carregados_;
    std::vector<xmlDoc*> arquivos_;
};

// Where an element stands in a schema, and what the schema lets it hold.
struct Lugar {
    QString onde;  // file and path
    QByteArray documentoNs;
    std::vector<Filho> filhos;
};

// Every place the schemas put an element below a root the layout checks, outside the signed
// elements, by the rule that holds it ("" and the element's path for those held to text only).
struct Lugares {
    std::map<const RegraDoLeiaute*, std::vector<Lugar>> porRegra;
    std::vector<std::pair<Lugar, QByteArray>> semRegra;
};

void Percorrer(Esquema& e, xmlNode* decl, const QByteArray& pai, const QByteArray& nome, const QString& onde,
               const QByteArray& documentoNs, Lugares& lugares, int profundidade = 0)
{
    if (xmlsign_detail::AssinadoNoLeiaute(pai, nome))
        return;
    if (profundidade > 32) {
        e.erros << onde + QStringLiteral(": nesting too deep");
        return;
    }
    Lugar l{onde, documentoNs, e.Filhos(decl)};
    if (const RegraDoLeiaute* r = xmlsign_detail::RegraDoElemento(pai, nome))
        lugares.porRegra[r].push_back(l);
    else
        lugares.semRegra.emplace_back(l, nome);
    for (const Filho& f : l.filhos)
        Percorrer(e, f.decl, nome, f.nome, onde + QLatin1Char('/') + QString::fromUtf8(f.nome), documentoNs, lugares,
                  profundidade + 1);
}

QByteArray SemRepeticao(const char* filho)
{
    QByteArray f(filho);
    return f.endsWith('*') ? f.chopped(1) : f;
}

// What is wrong with the rule against one place a schema gives it: empty when the rule takes
// every sequence the schema allows there.
QStringList Conferir(const RegraDoLeiaute& r, const Lugar& l)
{
    QStringList erros;
    const auto diz = [&](const QString& o_que) {
        erros << QStringLiteral("%1 (rule \"%2\"): %3").arg(l.onde, QString::fromUtf8(r.elemento), o_que);
    };
    // The schema's elements in its order must be a subsequence of the rule's.
    size_t i = 0;
    for (const Filho& f : l.filhos) {
        size_t j = i;
        while (j < r.filhos.size() && SemRepeticao(r.filhos[j]) != f.nome)
            ++j;
        if (j == r.filhos.size()) {
            bool existe = false;
            for (const char* g : r.filhos)
                existe = existe || SemRepeticao(g) == f.nome;
            diz(existe ? QStringLiteral("<%1> comes in another order").arg(QString::fromUtf8(f.nome))
                       : QStringLiteral("the schema allows <%1>, the rule does not").arg(QString::fromUtf8(f.nome)));
            continue;
        }
        i = j;
        if (f.repete && !QByteArray(r.filhos[j]).endsWith('*'))
            diz(QStringLiteral("<%1> may repeat").arg(QString::fromUtf8(f.nome)));
        const QByteArray ns = xmlsign_detail::NomeDSigNoLeiaute(f.nome) ? QByteArray(kDSig) : l.documentoNs;
        if (f.ns != ns)
            diz(QStringLiteral("<%1> is of namespace \"%2\"").arg(QString::fromUtf8(f.nome), QString::fromUtf8(f.ns)));
    }
    return erros;
}

TEST(LayoutTable, EveryRuleIsWhatTheSchemasAllowWhereItStands)
{
    const QString pastaSchemas = test::SharedPath(QStringLiteral("schemas/PL_009_V4"));
    ASSERT_FALSE(pastaSchemas.isEmpty());
    std::set<QByteArray> raizes;
    for (const char* inf : {"infNFe", "infProt", "infEvento"})
        for (const char* r : xmlsign_detail::RaizesDoLeiaute(QString::fromLatin1(inf)))
            raizes.insert(r);

    Pasta pasta(pastaSchemas);
    Lugares lugares;
    std::set<QByteArray> raizesAchadas;
    const QStringList arquivos = QDir(pastaSchemas).entryList({QStringLiteral("*.xsd")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(arquivos.isEmpty());
    for (const QString& arquivo : arquivos) {
        Esquema e(pasta, arquivo);
        xmlDoc* principal = e.Principal();
        for (xmlNode* c = principal ? xmlDocGetRootElement(principal)->children : nullptr; c; c = c->next) {
            const QByteArray nome = DoXs(c, "element") ? Atributo(c, "name") : QByteArray();
            if (!raizes.count(nome))
                continue;
            raizesAchadas.insert(nome);
            Percorrer(e, c, QByteArray(), nome, arquivo + QLatin1Char(':') + QString::fromUtf8(nome),
                      Atributo(xmlDocGetRootElement(principal), "targetNamespace"), lugares);
        }
        for (const QString& erro : e.erros)
            ADD_FAILURE() << erro.toStdString();
    }
    for (const QByteArray& r : raizes)
        EXPECT_TRUE(raizesAchadas.count(r)) << "no schema has the root <" << r.constData() << ">";

    // Each place against its rule, one message per rule and finding.
    QSet<QString> ditos;
    const auto uma = [&](const QString& chave, const QString& mensagem) {
        if (!ditos.contains(chave)) {
            ditos.insert(chave);
            ADD_FAILURE() << mensagem.toStdString();
        }
    };
    for (const auto& [regra, ls] : lugares.porRegra)
        for (const Lugar& l : ls)
            for (const QString& erro : Conferir(*regra, l))
                uma(QString::fromUtf8(regra->elemento) + erro.mid(erro.indexOf(QStringLiteral("): "))), erro);
    for (const auto& [l, nome] : lugares.semRegra)
        for (const Filho& f : l.filhos)
            uma(QString::fromUtf8(nome + '/' + f.nome),
                QStringLiteral("%1: the schema allows <%2> in <%3>, the layout holds it to text only")
                    .arg(l.onde, QString::fromUtf8(f.nome), QString::fromUtf8(nome)));

    // Each rule's elements are allowed, and repeat, where some schema says so.
    for (const RegraDoLeiaute& r : xmlsign_detail::RegrasDoLeiaute()) {
        const auto it = lugares.porRegra.find(&r);
        if (it == lugares.porRegra.end()) {
            ADD_FAILURE() << "rule \"" << r.elemento << "\" holds no element any schema puts below the layout's roots";
            continue;
        }
        for (const char* filho : r.filhos) {
            const QByteArray nome = SemRepeticao(filho);
            bool permitido = false, repete = false;
            for (const Lugar& l : it->second)
                for (const Filho& f : l.filhos)
                    if (f.nome == nome) {
                        permitido = true;
                        repete = repete || f.repete;
                    }
            EXPECT_TRUE(permitido) << "rule \"" << r.elemento << "\" allows <" << nome.constData()
                                   << ">, no schema puts it there";
            if (permitido && QByteArray(filho).endsWith('*')) {
                EXPECT_TRUE(repete) << "rule \"" << r.elemento << "\" lets <" << nome.constData()
                                    << "> repeat, no schema does";
            }
        }
    }
}

}  // namespace
}  // namespace fiscal
