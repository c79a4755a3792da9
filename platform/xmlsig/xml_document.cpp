/*
 * Wraps libxml2 for the signing code: parsing with captured errors, serialization, element search,
 * ID registration, XPath selection, canonicalization and cached schema validation. ParseXml and
 * ValidateSchema call InitLibXml themselves before using the parser. Canonicalize first tries a
 * direct writer of inclusive Canonical XML 1.0 without comments. Any document that writer cannot
 * handle goes to libxml2's canonicalizer, which uses a visibility callback to drop an excluded
 * subtree. SelectSingleNode answers plain ".//p:name" queries by walking the tree and sends every
 * other query to the XPath engine, while parsed schemas are shared through a 16-entry cache
 * guarded by a mutex.
 */
#include "platform/xmlsig/xml_document.h"

#include "platform/xmlsig/xml_errors.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxml/uri.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fiscal::xmlsig {

namespace {

// Converters between Qt and libxml2 strings; Q maps a null pointer to a null QString.
const xmlChar* X(const QByteArray& b) { return reinterpret_cast<const xmlChar*>(b.constData()); }
QString Q(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

struct XPathCtxFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

}  // namespace

void InitLibXml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Schemas and everything else read through libxml2 come from local files only.
        xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    });
}

// Parses with XML_PARSE_NONET. A document that parses but has no root element is treated as a
// failure and given a "Document is empty" error, unless the parser already recorded an error. err
// is optional.
XmlDocPtr ParseXml(const QByteArray& bytes, XmlError* err)
{
    InitLibXml();
    ErrorCapture capture;
    XmlDocPtr doc(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET));
    if (doc && !xmlDocGetRootElement(doc.get())) {
        doc.reset();
        if (!capture.First().IsSet())
            capture.Record(XmlError{4, 1, 1, QStringLiteral("Document is empty")});
    }
    // When no error was captured at all, a generic message is used, so a failed parse always fills
    // err->message.
    if (!doc && err) {
        *err = capture.First();
        if (!err->IsSet())
            err->message = QStringLiteral("unable to parse");
    }
    return doc;
}

// With node set, only that subtree is written; otherwise the whole document is. A failed
// allocation returns an empty array, which callers cannot tell apart from empty output.
static QByteArray Save(xmlDoc* doc, xmlNode* node, int options)
{
    xmlBuffer* buf = xmlBufferCreate();
    if (!buf)
        return QByteArray();
    xmlSaveCtxt* ctxt = xmlSaveToBuffer(buf, "UTF-8", options);
    if (!ctxt) {
        xmlBufferFree(buf);
        return QByteArray();
    }
    if (node)
        xmlSaveTree(ctxt, node);
    else
        xmlSaveDoc(ctxt, doc);
    xmlSaveClose(ctxt);
    QByteArray out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return out;
}

QByteArray SerializeXml(xmlDoc* doc, bool noEmptyTags, bool omitDeclaration)
{
    int options = 0;
    if (noEmptyTags)
        options |= XML_SAVE_NO_EMPTY;
    if (omitDeclaration)
        options |= XML_SAVE_NO_DECL;
    return Save(doc, nullptr, options);
}

QByteArray SerializeNode(xmlDoc* doc, xmlNode* node, bool noEmptyTags)
{
    return Save(doc, node, noEmptyTags ? XML_SAVE_NO_EMPTY : 0);
}

// Only the first colon splits the name, so "p:name" gives "name" and a name without a colon is
// returned unchanged.
QString LocalName(const QString& name)
{
    const qsizetype p = name.indexOf(QLatin1Char(':'));
    return p < 0 ? name : name.mid(p + 1);
}

QString NodeName(const xmlNode* node) { return node ? Q(node->name) : QString(); }

QString NodeNamespace(const xmlNode* node)
{
    return node && node->ns ? Q(node->ns->href) : QString();
}

// An empty ns matches any namespace, including no namespace at all.
static bool Matches(const xmlNode* n, const QByteArray& name, const QByteArray& ns)
{
    if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, X(name)))
        return false;
    if (ns.isEmpty())
        return true;
    return n->ns && xmlStrEqual(n->ns->href, X(ns));
}

// Depth-first over the siblings and their subtrees, so the first match in document order is
// returned.
static xmlNode* Search(xmlNode* n, const QByteArray& name, const QByteArray& ns)
{
    for (; n; n = n->next) {
        if (Matches(n, name, ns))
            return n;
        if (n->type == XML_ELEMENT_NODE)
            if (xmlNode* f = Search(n->children, name, ns))
                return f;
    }
    return nullptr;
}

// Checks root itself before its descendants, in any namespace.
xmlNode* FindElement(xmlNode* root, const QString& localName)
{
    if (!root)
        return nullptr;
    const QByteArray name = LocalName(localName).toUtf8();
    if (Matches(root, name, QByteArray()))
        return root;
    return Search(root->children, name, QByteArray());
}

// Searches only below from, never from itself.
xmlNode* FindDescendant(xmlNode* from, const QString& localName, const QString& ns)
{
    if (!from)
        return nullptr;
    return Search(from->children, LocalName(localName).toUtf8(), ns.toUtf8());
}

// xmlNodeGetContent joins the text of all descendants, so this is the full text of the subtree,
// not just the first text child.
QString NodeText(xmlNode* node)
{
    if (!node)
        return QString();
    xmlChar* c = xmlNodeGetContent(node);
    QString s = Q(c);
    xmlFree(c);
    return s;
}

// Registers the attribute named attr, in no namespace, of each matching element as an ID; an empty
// elem matches every element. A value already bound to another attribute, or a failed xmlAddID,
// marks the result Duplicate, but the walk goes on so every other ID is still registered.
static void CollectIds(xmlDoc* doc, xmlNode* n, const QByteArray& elem, const QByteArray& attr, IdStatus& st)
{
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (elem.isEmpty() || xmlStrEqual(n->name, X(elem))) {
            if (xmlAttr* a = xmlHasNsProp(n, X(attr), nullptr)) {
                xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
                if (v) {
                    xmlAttr* existing = xmlGetID(doc, v);
                    if (existing && existing != a)
                        st = IdStatus::Duplicate;
                    else if (!existing && !xmlAddID(nullptr, doc, v, a))
                        st = IdStatus::Duplicate;
                    xmlFree(v);
                }
            }
        }
        CollectIds(doc, n->children, elem, attr, st);
    }
}

// A blank attrName defaults to "Id". For example, RegisterIds(doc, "p:item", "") registers the Id
// attributes of every item element. The capture keeps libxml2's reports about repeated IDs from
// being printed.
IdStatus RegisterIds(xmlDoc* doc, const QString& elementLocalName, const QString& attrName)
{
    IdStatus st = IdStatus::Ok;
    const QByteArray attr = (attrName.trimmed().isEmpty() ? QStringLiteral("Id") : attrName.trimmed()).toUtf8();
    ErrorCapture capture;
    CollectIds(doc, xmlDocGetRootElement(doc), LocalName(elementLocalName).toUtf8(), attr, st);
    return st;
}

// Finds only IDs the document has registered, for example through RegisterIds; the ID attribute's
// parent is the element.
xmlNode* ElementById(xmlDoc* doc, const QString& id)
{
    xmlAttr* a = xmlGetID(doc, X(id.toUtf8()));
    return a ? a->parent : nullptr;
}

// For example, "xmlns:a='urn:x' xmlns=\"urn:y\"" gives ("a", "urn:x") and ("", "urn:y"). The
// closing quote must match the opening one, and a default declaration has an empty prefix.
QList<QPair<QString, QString>> ParseNamespaceDeclarations(const QString& decls)
{
    static const QRegularExpression re(QStringLiteral("xmlns(?::([^\\s=]+))?\\s*=\\s*([\"'])(.*?)\\2"));
    QList<QPair<QString, QString>> out;
    auto it = re.globalMatch(decls);
    while (it.hasNext()) {
        const auto m = it.next();
        out.append({m.captured(1), m.captured(3)});
    }
    return out;
}

namespace {

// ASCII letters and '_' are allowed anywhere; digits, '-' and '.' are allowed after the first
// character. Anything else is left to the XPath engine.
bool NomeSimples(QStringView n)
{
    if (n.isEmpty())
        return false;
    for (qsizetype i = 0; i < n.size(); ++i) {
        const char16_t c = n[i].unicode();
        const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letra && (i == 0 || !((c >= '0' && c <= '9') || c == '-' || c == '.')))
            return false;
    }
    return true;
}

// ".//p:name" from the document node of a document without DTD: the first element of that name
// and namespace in document order, found by walking the tree. False when the expression is of
// another form or its prefix is not declared (the XPath engine answers those).
bool DescendenteSimples(xmlDoc* doc, const QString& xpath, const QString& selectionNamespaces, xmlNode*& achado)
{
    // Documents with a DTD always go to the XPath engine.
    if (doc->intSubset || doc->extSubset || !xpath.startsWith(QLatin1String(".//")))
        return false;
    const QStringView nome = QStringView(xpath).mid(3);
    const qsizetype doisPontos = nome.indexOf(QLatin1Char(':'));
    if (doisPontos < 0 || !NomeSimples(nome.left(doisPontos)) || !NomeSimples(nome.mid(doisPontos + 1)))
        return false;
    // Caches the last parsed declarations per thread, so repeated queries with the same
    // declaration string skip the regular expression.
    thread_local QString ultimasDeclaracoes;
    thread_local QList<QPair<QString, QString>> ultimosPares;
    if (selectionNamespaces != ultimasDeclaracoes) {
        ultimosPares = ParseNamespaceDeclarations(selectionNamespaces);
        ultimasDeclaracoes = selectionNamespaces;
    }
    QString uri;
    for (const auto& [prefixo, valor] : ultimosPares)
        if (prefixo == nome.left(doisPontos))
            uri = valor;  // a prefix declared again takes the last value
    // An undeclared prefix is not answered here; the XPath engine then reports it as a failed
    // query.
    if (uri.isEmpty())
        return false;
    // The search starts at the document node, so the root element itself can match, as ".//" from
    // the document node allows.
    achado = FindDescendant(reinterpret_cast<xmlNode*>(doc), nome.mid(doisPontos + 1).toString(), uri);
    return true;
}

// The node set the expression selects; null when it selects none or does not compile.
std::unique_ptr<xmlXPathObject, XPathObjFree> Avaliar(xmlDoc* doc, const QString& xpath,
                                                      const QString& selectionNamespaces, xmlNode* context)
{
    ErrorCapture capture;
    std::unique_ptr<xmlXPathContext, XPathCtxFree> ctx(xmlXPathNewContext(doc));
    if (!ctx)
        return nullptr;
    // Default declarations are skipped because XPath 1.0 names without a prefix never take a
    // default namespace.
    for (const auto& [prefix, uri] : ParseNamespaceDeclarations(selectionNamespaces)) {
        if (!prefix.isEmpty())
            xmlXPathRegisterNs(ctx.get(), X(prefix.toUtf8()), X(uri.toUtf8()));
    }
    ctx->node = context ? context : reinterpret_cast<xmlNode*>(doc);
    std::unique_ptr<xmlXPathObject, XPathObjFree> res(xmlXPathEvalExpression(X(xpath.toUtf8()), ctx.get()));
    // Results that are not node sets, such as numbers or strings, and empty node sets all give
    // null.
    if (!res || res->type != XPATH_NODESET || !res->nodesetval || res->nodesetval->nodeNr == 0)
        return nullptr;
    return res;
}

}  // namespace

// The tree-walk shortcut applies only without a context node; with one, the XPath engine evaluates
// the query relative to it.
xmlNode* SelectSingleNode(xmlDoc* doc, const QString& xpath, const QString& selectionNamespaces, xmlNode* context)
{
    xmlNode* achado = nullptr;
    if (!context && doc && DescendenteSimples(doc, xpath, selectionNamespaces, achado))
        return achado;
    const auto res = Avaliar(doc, xpath, selectionNamespaces, context);
    return res ? res->nodesetval->nodeTab[0] : nullptr;
}

QList<xmlNode*> SelectNodes(xmlDoc* doc, const QString& xpath, const QString& selectionNamespaces)
{
    QList<xmlNode*> nos;
    if (const auto res = Avaliar(doc, xpath, selectionNamespaces, nullptr))
        for (int i = 0; i < res->nodesetval->nodeNr; ++i)
            nos.append(res->nodesetval->nodeTab[i]);
    return nos;
}

namespace {
// Which nodes the canonical form holds: the subtree of apex without the subtree of exclude.
// Nodes are asked in document order, so the state of the nodes along the current path is kept
// on a stack and a node's state follows from its parent's; a node off the path is worked out
// from its ancestors.
struct Visibilidade {
    // The state of one node on the current path.
    struct Estado {
        xmlNode* no;
        bool dentro;    // apex is the node or one of its ancestors (or there is no apex)
        bool excluido;  // exclude is the node or one of its ancestors
    };
    xmlNode* apex;     // null: the whole document
    xmlNode* exclude;  // a subtree left out, or null
    std::vector<Estado> caminho;

    // Walks from n up to the root. For example, a node below exclude gets excluido = true, and
    // without an apex every node counts as inside.
    Estado PorAncestrais(xmlNode* n) const
    {
        Estado e{n, apex == nullptr, false};
        for (xmlNode* a = n; a; a = a->parent) {
            if (a == exclude)
                e.excluido = true;
            if (a == apex)
                e.dentro = true;
        }
        return e;
    }

    // The answer for an element, a text or any other node that has a place in the tree.
    bool No(xmlNode* n)
    {
        // Pops entries until the top is n's parent or n itself; n itself is on top when the same
        // element is asked about again for its attributes or namespaces.
        xmlNode* pai = n->parent;
        while (!caminho.empty() && caminho.back().no != pai && caminho.back().no != n)
            caminho.pop_back();
        // When the parent is on top, the state is derived from it in one step. For example, with
        // {A, inside} on top, asking about A's child B pushes {B, inside}. An empty stack falls
        // back to walking the ancestors.
        if (caminho.empty() || caminho.back().no != n) {
            if (caminho.empty()) {
                caminho.push_back(PorAncestrais(n));
            } else {
                const Estado& p = caminho.back();
                caminho.push_back(Estado{n, p.dentro || n == apex, p.excluido || n == exclude});
            }
        }
        return caminho.back().dentro && !caminho.back().excluido;
    }
};

// A namespace node is judged by the element given in parent, and an attribute by its owner
// element. A node with no place in the tree is visible only when the whole document is
// canonicalized.
int Visible(void* data, xmlNode* node, xmlNode* parent)
{
    auto* v = static_cast<Visibilidade*>(data);
    xmlNode* n = node;
    if (!n)
        return 0;
    if (n->type == XML_NAMESPACE_DECL)
        n = parent;
    else if (n->type == XML_ATTRIBUTE_NODE)
        n = n->parent;
    if (!n)
        return v->apex == nullptr ? 1 : 0;
    return v->No(n) ? 1 : 0;
}
}  // namespace

// When neither node nor exclude is set, no callback is passed and the whole document is
// canonicalized. Mode XML_C14N_1_0 with comments off gives inclusive Canonical XML 1.0 without
// comments. Empty output counts as failure.
bool CanonicalizeLibXml(xmlDoc* doc, xmlNode* node, QByteArray& out, xmlNode* exclude)
{
    out.clear();
    ErrorCapture capture;
    xmlBuffer* buf = xmlBufferCreate();
    if (!buf)
        return false;
    xmlOutputBuffer* ob = xmlOutputBufferCreateBuffer(buf, nullptr);
    if (!ob) {
        xmlBufferFree(buf);
        return false;
    }
    Visibilidade v{node, exclude, {}};
    const bool filtered = node || exclude;
    const int rc = xmlC14NExecute(doc, filtered ? Visible : nullptr, filtered ? &v : nullptr, XML_C14N_1_0, nullptr,
                                  0, ob);
    // Closing flushes the output into buf, so the content is read only after this call.
    const int closed = xmlOutputBufferClose(ob);
    if (rc >= 0 && closed >= 0)
        out = QByteArray(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return rc >= 0 && closed >= 0 && !out.isEmpty();
}

namespace {

// Canonical XML 1.0 without comments of one element's subtree, written straight from the tree
// in one pass over the subtree. It covers documents of elements, text, CDATA, comments and
// processing instructions with absolute namespace names; Apto says no for anything else (a DTD,
// entity references, relative namespace names, xml:* attributes above the subtree...), which
// goes to libxml2's canonicalizer.
class C14nDireto {
public:
    // apex is the element whose subtree is written; exclude, when non-null, is skipped together
    // with its subtree.
    C14nDireto(xmlNode* apex, xmlNode* exclude) : apex_(apex), exclude_(exclude) {}

    // A null or non-element apex, an apex from another document, or a document with a DTD is
    // rejected.
    bool Apto(xmlDoc* doc) const
    {
        if (!apex_ || apex_->type != XML_ELEMENT_NODE || apex_->doc != doc || doc->intSubset || doc->extSubset)
            return false;
        // An apex inside the excluded subtree is rejected. Ancestor xml:* attributes would be
        // inherited into inclusive C14N output, which this writer does not produce, so they also
        // send the document to libxml2.
        for (xmlNode* a = apex_; a; a = a->parent) {
            if (a == exclude_)
                return false;
            if (a != apex_ && a->type == XML_ELEMENT_NODE)
                for (xmlAttr* at = a->properties; at; at = at->next)
                    if (at->ns && xmlStrEqual(at->ns->href, XML_XML_NAMESPACE))
                        return false;
        }
        // the whole document: libxml2 refuses some nodes and namespace names wherever they stand
        for (xmlNode* n = doc->children; n; n = n->next)
            if (!NosAptos(n))
                return false;
        return true;
    }

    // Starting with no parent scope makes Elemento compute the namespaces in scope at apex from
    // its ancestors.
    void Escrever(QByteArray& out)
    {
        std::string texto;
        texto.reserve(8192);
        Elemento(apex_, nullptr, texto);
        out = QByteArray(texto.data(), static_cast<qsizetype>(texto.size()));
    }

private:
    using Escopo = std::vector<xmlNs*>;  // the namespace bound to each prefix in scope

    // An empty href counts as absolute because it only undeclares the default namespace; an href
    // that does not parse as a URI is rejected.
    static bool NomeAbsoluto(const xmlChar* href)
    {
        if (!href || !*href)
            return true;
        xmlURI* uri = xmlParseURI(reinterpret_cast<const char*>(href));
        if (!uri)
            return false;
        const bool absoluto = uri->scheme && *uri->scheme;
        xmlFreeURI(uri);
        return absoluto;
    }

    // Rejects a prefixed undeclaration (xmlns:p=""), an href containing '"' (it would be written
    // unescaped), attribute values holding anything but text, invalid UTF-8, and every node type
    // without a case here, such as entity references.
    static bool NosAptos(xmlNode* n)
    {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            for (xmlNs* ns = n->nsDef; ns; ns = ns->next) {
                if (!ns->href || (ns->prefix && !*ns->href) || xmlStrchr(ns->href, '"') || !NomeAbsoluto(ns->href))
                    return false;
            }
            for (xmlAttr* a = n->properties; a; a = a->next)
                for (xmlNode* c = a->children; c; c = c->next)
                    if (c->type != XML_TEXT_NODE || (c->content && !xmlCheckUTF8(c->content)))
                        return false;
            for (xmlNode* c = n->children; c; c = c->next)
                if (!NosAptos(c))
                    return false;
            return true;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_PI_NODE:
            return !n->content || xmlCheckUTF8(n->content);
        case XML_COMMENT_NODE:
            return true;
        default:
            return false;
        }
    }

    // The binding of the xml prefix is never written in canonical output.
    static bool EhNsXml(const xmlNs* ns)
    {
        return xmlStrEqual(ns->prefix, BAD_CAST "xml") && xmlStrEqual(ns->href, XML_XML_NAMESPACE);
    }

    // The default namespace is treated as the prefix "" so that comparisons never see null.
    static const xmlChar* Prefixo(const xmlNs* ns) { return ns->prefix ? ns->prefix : BAD_CAST ""; }

    static xmlNs* Procurar(const Escopo& e, const xmlChar* prefixo)
    {
        for (xmlNs* ns : e)
            if (xmlStrEqual(Prefixo(ns), prefixo))
                return ns;
        return nullptr;
    }

    // The bindings in scope at n: the nearest declaration of each prefix.
    static Escopo EmEscopo(xmlNode* n)
    {
        Escopo e;
        for (xmlNode* a = n; a && a->type == XML_ELEMENT_NODE; a = a->parent)
            for (xmlNs* ns = a->nsDef; ns; ns = ns->next)
                if (ns->href && !Procurar(e, Prefixo(ns)))
                    e.push_back(ns);
        return e;
    }

    static void Nome(const xmlNs* ns, const xmlChar* nome, std::string& out)
    {
        if (ns && ns->prefix && *ns->prefix) {
            out += reinterpret_cast<const char*>(ns->prefix);
            out += ':';
        }
        out += reinterpret_cast<const char*>(nome);
    }

    // Appends s with the characters Substituto names replaced, plain runs in one piece.
    template <typename Substituto>
    static void Escapado(const xmlChar* s, std::string& out, Substituto substituto)
    {
        const char* inicio = reinterpret_cast<const char*>(s);
        const char* p = inicio;
        for (; *p; ++p) {
            if (const char* troca = substituto(*p)) {
                out.append(inicio, p - inicio);
                out.append(troca);
                inicio = p + 1;
            }
        }
        out.append(inicio, p - inicio);
    }

    // Escaping for text: '&', '<', '>' and carriage return. CDATA content is written through this
    // too, as plain text.
    static void Texto(const xmlChar* s, std::string& out)
    {
        Escapado(s, out, [](char c) -> const char* {
            switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '\r': return "&#xD;";
            default: return nullptr;
            }
        });
    }

    // Attribute values also escape '"', tab and line feed, so whitespace survives as character
    // references.
    static void ValorAtributo(const xmlChar* s, std::string& out)
    {
        Escapado(s, out, [](char c) -> const char* {
            switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '"': return "&quot;";
            case '\t': return "&#x9;";
            case '\n': return "&#xA;";
            case '\r': return "&#xD;";
            default: return nullptr;
            }
        });
    }

    // In processing instructions only carriage returns are replaced.
    static void InstrucaoDeProcessamento(const xmlChar* s, std::string& out)
    {
        Escapado(s, out, [](char c) -> const char* { return c == '\r' ? "&#xD;" : nullptr; });
    }

    // Attributes with no namespace come first, ordered by local name; namespaced ones follow,
    // ordered by namespace URI and then local name.
    static int CompararAtributos(const xmlAttr* a, const xmlAttr* b)
    {
        if (a->ns == b->ns)
            return xmlStrcmp(a->name, b->name);
        if (!a->ns)
            return -1;
        if (!b->ns)
            return 1;
        if (!a->ns->prefix)
            return -1;
        if (!b->ns->prefix)
            return 1;
        const int r = xmlStrcmp(a->ns->href, b->ns->href);
        return r != 0 ? r : xmlStrcmp(a->name, b->name);
    }

    void Elemento(xmlNode* e, const Escopo* pai, std::string& out)
    {
        // Each element copies its parent's scope, so declarations on one sibling never leak into
        // the next.
        Escopo escopo = pai ? *pai : EmEscopo(e);
        if (pai) {
            // This element's own declarations replace the binding for the same prefix or are added
            // as new ones.
            for (xmlNs* ns = e->nsDef; ns; ns = ns->next) {
                if (!ns->href)
                    continue;
                auto atual = std::find_if(escopo.begin(), escopo.end(),
                                          [&](const xmlNs* a) { return xmlStrEqual(Prefixo(a), Prefixo(ns)); });
                if (atual != escopo.end())
                    *atual = ns;
                else
                    escopo.push_back(ns);
            }
        }

        out += '<';
        Nome(e->ns, e->name, out);

        // namespace declarations that differ from the parent's, the default one first
        std::vector<xmlNs*> declarar;
        // A binding is written only where it differs from the parent's. At apex, where there is no
        // parent, every binding in scope is written except an empty default; for example,
        // xmlns:p="urn:a" declared on an ancestor appears on apex.
        bool temPadrao = false;
        for (xmlNs* ns : escopo) {
            if (EhNsXml(ns))
                continue;
            const bool vazioPadrao = !*Prefixo(ns) && !*ns->href;
            if (!*Prefixo(ns))
                temPadrao = true;
            xmlNs* anterior = pai ? Procurar(*pai, Prefixo(ns)) : nullptr;
            const bool igual = anterior ? xmlStrEqual(anterior->href, ns->href) : vazioPadrao;
            if (!igual)
                declarar.push_back(ns);
        }
        // xmlStrcmp orders a null prefix before any other, so the default declaration comes first,
        // followed by the prefixed ones in order.
        std::sort(declarar.begin(), declarar.end(),
                  [](const xmlNs* a, const xmlNs* b) { return xmlStrcmp(a->prefix, b->prefix) < 0; });
        if (!temPadrao && pai) {
            xmlNs* anterior = Procurar(*pai, BAD_CAST "");
            if (anterior && *anterior->href)
                out += " xmlns=\"\"";
        }
        for (xmlNs* ns : declarar) {
            if (ns->prefix) {
                out += " xmlns:";
                out += reinterpret_cast<const char*>(ns->prefix);
                out += "=\"";
            } else {
                out += " xmlns=\"";
            }
            out += reinterpret_cast<const char*>(ns->href);
            out += '"';
        }

        std::vector<xmlAttr*> atributos;
        for (xmlAttr* a = e->properties; a; a = a->next)
            atributos.push_back(a);
        // The sort is stable, so attributes that compare equal keep the order they have in the
        // document.
        std::stable_sort(atributos.begin(), atributos.end(),
                         [](const xmlAttr* a, const xmlAttr* b) { return CompararAtributos(a, b) < 0; });
        for (xmlAttr* a : atributos) {
            out += ' ';
            Nome(a->ns, a->name, out);
            out += "=\"";
            for (xmlNode* c = a->children; c; c = c->next)
                if (c->content)
                    ValorAtributo(c->content, out);
            out += '"';
        }
        out += '>';

        // The excluded node is skipped together with its whole subtree, and comments are dropped,
        // as the form without comments requires.
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c == exclude_)
                continue;
            switch (c->type) {
            case XML_ELEMENT_NODE: Elemento(c, &escopo, out); break;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (c->content)
                    Texto(c->content, out);
                break;
            case XML_PI_NODE:
                out += "<?";
                out += reinterpret_cast<const char*>(c->name);
                if (c->content && *c->content) {
                    out += ' ';
                    InstrucaoDeProcessamento(c->content, out);
                }
                out += "?>";
                break;
            default: break;  // comments
            }
        }

        out += "</";
        Nome(e->ns, e->name, out);
        out += '>';
    }

    xmlNode* apex_;
    xmlNode* exclude_;
};

}  // namespace

// A null node or a document the direct writer rejects goes to libxml2; otherwise the subtree is
// written in one pass. Both paths treat empty output as failure.
bool Canonicalize(xmlDoc* doc, xmlNode* node, QByteArray& out, xmlNode* exclude)
{
    C14nDireto direto(node, exclude);
    if (!doc || !direto.Apto(doc))
        return CanonicalizeLibXml(doc, node, out, exclude);
    direto.Escrever(out);
    return !out.isEmpty();
}

namespace {

struct SchemaFree {
    void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

// A parsed schema is read-only; validations share it, each with its own context.
struct SchemaCacheEntry {
    // modified and size identify the file's version; size is -1 for a missing file. used is the
    // recency stamp used when choosing an entry to evict.
    std::shared_ptr<xmlSchema> schema;
    QDateTime modified;
    qint64 size = -1;
    quint64 used = 0;
};

constexpr int kSchemaCacheSize = 16;

std::mutex& SchemaCacheMutex()
{
    static std::mutex m;
    return m;
}

std::map<QString, SchemaCacheEntry>& SchemaCache()
{
    // The map is never destroyed, so it stays usable while static objects are destroyed at exit.
    static auto* cache = new std::map<QString, SchemaCacheEntry>();
    return *cache;
}

// Parses the schema at xsdPath; on failure fills r and answers null.
std::shared_ptr<xmlSchema> ParseSchema(const QString& xsdPath, SchemaResult& r)
{
    // The schema file is read with XML_PARSE_NONET. Each stage reports the last error captured for
    // it.
    ErrorCapture capture;
    XmlDocPtr xsd(xmlReadFile(xsdPath.toUtf8().constData(), nullptr, XML_PARSE_NONET));
    if (!xsd) {
        r.stage = SchemaStage::ReadFailed;
        r.error = capture.Last();
        return nullptr;
    }
    xmlSchemaParserCtxt* pctx = xmlSchemaNewDocParserCtxt(xsd.get());
    if (!pctx) {
        r.stage = SchemaStage::ParserContext;
        r.error = capture.Last();
        return nullptr;
    }
    xmlSchemaSetParserStructuredErrors(pctx, ErrorCapture::Handler, &capture);
    xmlSchema* schema = xmlSchemaParse(pctx);
    xmlSchemaFreeParserCtxt(pctx);
    if (!schema) {
        r.stage = SchemaStage::SchemaParse;
        r.error = capture.Last();
        return nullptr;
    }
    return std::shared_ptr<xmlSchema>(schema, SchemaFree());
}

// The parsed schema of xsdPath, parsed again when the file's time or size changed. Failures are
// not kept, so a fixed file is read on the next call.
std::shared_ptr<xmlSchema> CachedSchema(const QString& xsdPath, SchemaResult& r)
{
    // Entries are keyed by absolute path, so different spellings of one file share an entry. A
    // missing file gets a null time and size -1.
    const QFileInfo info(xsdPath);
    const QString key = info.absoluteFilePath();
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    static quint64 clock = 0;
    {
        // The lock is released before parsing so other threads are not blocked. Two threads may
        // then parse the same file at once, and the later store replaces the earlier one.
        std::lock_guard<std::mutex> lock(SchemaCacheMutex());
        auto& cache = SchemaCache();
        auto it = cache.find(key);
        if (it != cache.end() && it->second.modified == modified && it->second.size == size) {
            it->second.used = ++clock;
            return it->second.schema;
        }
    }
    std::shared_ptr<xmlSchema> schema = ParseSchema(xsdPath, r);
    if (!schema)
        return nullptr;
    std::lock_guard<std::mutex> lock(SchemaCacheMutex());
    auto& cache = SchemaCache();
    // Evicts the entry used least recently, and only when a new key would exceed 16 entries; a
    // changed file just replaces its own entry.
    if (cache.size() >= kSchemaCacheSize && cache.find(key) == cache.end()) {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        cache.erase(oldest);
    }
    cache[key] = SchemaCacheEntry{schema, modified, size, ++clock};
    return schema;
}

}  // namespace

// Each call uses its own validation context over the shared schema. The shared_ptr keeps the
// schema alive even if another thread evicts it meanwhile.
SchemaResult ValidateSchema(xmlDoc* doc, const QString& xsdPath)
{
    InitLibXml();
    SchemaResult r;
    const std::shared_ptr<xmlSchema> schema = CachedSchema(xsdPath, r);
    if (!schema)
        return r;
    ErrorCapture capture;
    xmlSchemaValidCtxt* vctx = xmlSchemaNewValidCtxt(schema.get());
    if (!vctx) {
        r.stage = SchemaStage::ValidContext;
        r.error = capture.Last();
        return r;
    }
    xmlSchemaSetValidStructuredErrors(vctx, ErrorCapture::Handler, &capture);
    const int rc = xmlSchemaValidateDoc(vctx, doc);
    xmlSchemaFreeValidCtxt(vctx);
    // Any nonzero result counts as Invalid, whether it is a schema violation or an internal error,
    // and it carries the last captured error.
    r.stage = rc == 0 ? SchemaStage::Valid : SchemaStage::Invalid;
    if (rc != 0)
        r.error = capture.Last();
    return r;
}

}  // namespace fiscal::xmlsig
