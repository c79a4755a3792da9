#pragma once

// XML documents on libxml2: safe parsing, serialising, identifier attributes, XPath lookups,
// inclusive canonical XML 1.0 and schema validation from local files.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <libxml/tree.h>

#include <memory>

namespace fiscal::xmlsig {

// Sets libxml2 up once per process (thread-safe): parser initialised, network loads refused.
void InitLibXml();

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct XmlError {
    int code = 0;
    int line = 0;
    int column = 0;
    QString message;  // libxml2's text, trimmed
    bool IsSet() const { return code != 0 || !message.isEmpty(); }
};

// Parses bytes (no network, no entity substitution, no DTD loading or defaulting). Null on
// failure, with the first error in err. A document without root element also fails.
XmlDocPtr ParseXml(const QByteArray& bytes, XmlError* err = nullptr);

// Serialises the document (UTF-8). With noEmptyTags an empty element is written as start and
// end tag, else as "<X/>". The declaration is written unless omitDeclaration.
QByteArray SerializeXml(xmlDoc* doc, bool noEmptyTags, bool omitDeclaration = false);
// Serialises one node and its subtree.
QByteArray SerializeNode(xmlDoc* doc, xmlNode* node, bool noEmptyTags);

// The local part of a possibly prefixed name ("ds:Signature" -> "Signature").
QString LocalName(const QString& name);
QString NodeName(const xmlNode* node);
QString NodeNamespace(const xmlNode* node);

// First element of that local name in document order (depth first from root, root included).
xmlNode* FindElement(xmlNode* root, const QString& localName);
// First child or descendant element of that local name and namespace (empty: any namespace).
xmlNode* FindDescendant(xmlNode* from, const QString& localName, const QString& ns = QString());
QString NodeText(xmlNode* node);

// Registers attrName (default "Id") of every element named elementLocalName (every element when
// empty) as an XML identifier.
enum class IdStatus { Ok, Duplicate };
IdStatus RegisterIds(xmlDoc* doc, const QString& elementLocalName, const QString& attrName);
// The element whose registered identifier is id, or null.
xmlNode* ElementById(xmlDoc* doc, const QString& id);

// Namespace declarations as written in an XPath "SelectionNamespaces" text:
// xmlns:ds="uri" xmlns:x='uri2' ... (prefix, uri) pairs in order.
QList<QPair<QString, QString>> ParseNamespaceDeclarations(const QString& decls);
// First node selected by the XPath expression from the document node; null when none or when
// the expression does not compile.
xmlNode* SelectSingleNode(xmlDoc* doc, const QString& xpath, const QString& selectionNamespaces,
                          xmlNode* context = nullptr);
// Every node the expression selects from the document node, in document order.
QList<xmlNode*> SelectNodes(xmlDoc* doc, const QString& xpath, const QString& selectionNamespaces);

// Inclusive canonical XML 1.0 without comments of the subtree of node (the whole document when
// null), leaving out the subtree of exclude. False when libxml2 refuses (e.g. unexpanded entity
// references).
bool Canonicalize(xmlDoc* doc, xmlNode* node, QByteArray& out, xmlNode* exclude = nullptr);
// The same through libxml2's own canonicalizer, over the whole tree; Canonicalize falls back on
// it for documents its direct writer leaves alone.
bool CanonicalizeLibXml(xmlDoc* doc, xmlNode* node, QByteArray& out, xmlNode* exclude = nullptr);

// Schema validation. Stage tells where it stopped.
enum class SchemaStage { Valid, ReadFailed, ParserContext, SchemaParse, ValidContext, Invalid };
struct SchemaResult {
    SchemaStage stage = SchemaStage::ReadFailed;
    XmlError error;  // the last error libxml2 reported, when any
};
SchemaResult ValidateSchema(xmlDoc* doc, const QString& xsdPath);

}  // namespace fiscal::xmlsig
