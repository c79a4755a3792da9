#pragma once

// The signature flavour that builds enveloped signatures itself (canonical form with libxml2,
// digest and RSA through the certificate backend) and checks signatures and schemas.

#include "fiscal/security/ssl_classes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <libxml/tree.h>

#include <functional>
#include <vector>

namespace fiscal {

// Messages of the libxml2 signature backend.
namespace libxml2_msg {
extern const char* const R1;
extern const char* const R2;
extern const char* const R3;
extern const char* const R4;
extern const char* const R5;
extern const char* const R6;
extern const char* const R7;
extern const char* const R8;
extern const char* const R9;
extern const char* const R10;
extern const char* const R11;
extern const char* const R12;
extern const char* const R13;
extern const char* const R14;
// Two elements carry the identifier that the signature references.
extern const char* const IdDuplicado;
// The reference of a signature does not point at the signed element.
extern const char* const ReferenciaInvalida;
// Another Signature element covers what the checked one references.
extern const char* const AssinaturaRepetida;
// The signature asks for a canonical form, transform or digest this verifier does not compute.
extern const char* const AlgoritmoNaoSuportado;
// The document holds a node the signed values may hide behind (a comment, CDATA...).
extern const char* const ConteudoNaoPermitido;
// The Signature element is not of the layout's form.
extern const char* const AssinaturaForaDoLeiaute;
// The reference is neither "#id" nor empty.
extern const char* const ReferenciaForaDoLeiaute;
// The root is not one the layout gives the signed element's document.
extern const char* const RaizForaDoLeiaute;
// An element stands where the layout puts none of its name (%s the element, %p its parent).
extern const char* const ElementoForaDoLeiaute;
// An element or attribute name carries a prefix no declaration binds.
extern const char* const PrefixoNaoDeclarado;
// An element of the invoice namespace is written with a prefix.
extern const char* const PrefixoForaDoLeiaute;
}  // namespace libxml2_msg

// Signature backend that builds the enveloped signature itself: canonical form with libxml2,
// digest and RSA signature through the facade's certificate backend. Output writes empty
// elements with start and end tags and holds no line breaks.
class TDFeSSLXmlSignLibXml2 : public TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignLibXml2(TDFeSSL* ADFeSSL);

    QByteArray Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                       const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;
    bool Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro) override;
    bool VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro, const QString& infElement = QString(),
                             const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                             const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;

    // Signature element name and namespace to look for; here always "Signature" in the
    // XML-DSig namespace.
    virtual void VerificarValoresPadrao(QString& SignatureNode, QString& SelectionNamespaces);

    // Inclusive canonical XML 1.0 (no comments) of the first element of that name, or of the
    // whole document when the name is empty or names the root.
    QByteArray CanonC14n(xmlDoc* aDoc, const QString& docElement);
    QByteArray CanonC14n(xmlNode* aNode, const QString& docElement);
    // An existing signature element: looked for after the element infElement's parent (or the
    // root) and after the root.
    xmlNode* LibXmlFindSignatureNode(xmlDoc* aDoc, const QString& SignatureNode,
                                     const QString& SelectionNamespaces, const QString& infElement);
    // Every signature element of the document, in document order, wherever it stands.
    QList<xmlNode*> AssinaturasDoDocumento(xmlDoc* aDoc, const QString& SignatureNode,
                                           const QString& SelectionNamespaces);
    static bool LibXmlNodeWasFound(xmlNode* ANode, const QString& aName, const QString& aNameSpace);
    static xmlNode* LibXmlLookUpNode(xmlNode* ParentNode, const QString& NodeName,
                                     const QString& NameSpace = QString());
    // Parses the XML text and appends its top-level nodes as last children of the first element
    // named elementName (the root when empty); answers the first appended node.
    xmlNode* AdicionarNode(xmlDoc* aDoc, const QString& ConteudoXML, const QString& elementName = QString());
};

namespace xmlsign_detail {
// The document without carriage returns and line feeds.
QByteArray SemQuebrasDeLinha(const QByteArray& xml);
// The bytes hold "<signature" in any ASCII letter case.
bool ContemSignature(const QByteArray& xml);
// Registers the identifier attribute of infElement; raises when two elements share a value.
void RegistrarIds(xmlDoc* doc, const QString& infElement, const QString& IdAttr);
// Checks that the signature has one reference and that it names an element infElement (any
// element when infElement is empty; the whole document when the URI is empty): the first element
// of that name in the document, the one a text search finds, in the namespace of its parent.
// Empty text when it holds, else the reason.
QString ChecarReferencia(xmlDoc* doc, xmlNode* signature, const QString& infElement);
// Empty when the document holds elements, attributes and text only; else what else it holds and
// where: a comment, processing instruction, CDATA section, document type or entity reference,
// which the canonical form leaves out or a text search reads otherwise. CDATA sections are
// allowed after the end of assinado only (the query code of a consumer invoice stands in one).
QString ChecarConteudo(xmlDoc* doc, const xmlNode* assinado = nullptr);
// The element the signature's one "#id" reference names, or null.
xmlNode* ElementoAssinado(xmlDoc* doc, xmlNode* signature);
// Empty when the signature has the layout's form, checked before any reference is processed:
// SignedInfo, SignatureValue and KeyInfo in the XML-DSig namespace, nothing else; inclusive
// C14N 1.0 of SignedInfo; references to "#id" (or "", the whole document) whose transforms are
// the enveloped signature, optionally followed by inclusive C14N 1.0 (holding nothing but XPath
// elements, which neither reads). Else the reason.
QString ChecarForma(xmlNode* signature);
// The first element child of parent with that local name in the XML-DSig namespace.
xmlNode* FilhoDSig(xmlNode* parent, const char* localName);
// The certificate of the signature's own key information: the first X509Certificate element of
// its KeyInfo's X509Data elements (never text found elsewhere in the document). Null when none.
xmlNode* CertificadoDaAssinatura(xmlNode* signature);
// The signature has one reference, "#id", and that identifier is an element infElement.
bool NomeiaElemento(xmlDoc* doc, xmlNode* signature, const QString& infElement);
// The signature checked for infElement in a document that may hold several: achada (the one found
// in its usual place) when its reference names infElement, else the first of candidatas that
// does; achada when none does or infElement is empty.
xmlNode* AssinaturaDoElemento(xmlDoc* doc, xmlNode* achada, const QString& infElement,
                              const std::function<QList<xmlNode*>()>& candidatas);
// Empty when no other Signature element of the document covers what signature references (the
// same element, or the whole document when either reference is empty); else the reason for
// refusing it.
QString ChecarAssinaturaUnica(xmlDoc* doc, xmlNode* signature);
// Empty when the whole document stands as the layout puts it, else what was found: a name whose
// prefix is not declared, an element of the invoice namespace with a prefix and, for an invoice
// (infElement infNFe or infProt) or an event (infEvento), a root other than the layout's (NFe or
// nfeProc; procEventoNFe, evento or envEvento; either may come as the one element of a
// web-service message) or an element where the layout puts none, at every depth outside the
// signed elements (infNFe, the event's infEvento).
QString ChecarLeiaute(xmlDoc* doc, const QString& infElement);
// One rule of the layout ChecarLeiaute holds documents to: what the element `elemento` ("nome",
// or "pai/nome" for nome inside pai) holds, in order; a name followed by "*" may repeat, any name
// may be missing. An element no rule names holds text only.
struct RegraDoLeiaute {
    const char* elemento;
    std::vector<const char*> filhos;
};
// Every rule of the layout: what the published schemas allow where each element stands. A rule
// that stands in several documents (retEvento of every event) takes what any of their schemas
// allows there: a document's kind is not told by where an element stands.
const std::vector<RegraDoLeiaute>& RegrasDoLeiaute();
// The rule element nome inside pai is held to: its "pai/nome" rule, else its "nome" one; null
// when it holds text only. pai is empty for the root.
const RegraDoLeiaute* RegraDoElemento(const QByteArray& pai, const QByteArray& nome);
// nome inside pai is a signed element: its content is left to its signature.
bool AssinadoNoLeiaute(const QByteArray& pai, const QByteArray& nome);
// The layout puts elements of that name in the XML-DSig namespace (the others in the document's).
bool NomeDSigNoLeiaute(const QByteArray& nome);
// The roots the layout gives the document of infElement; none when its layout is not checked.
std::vector<const char*> RaizesDoLeiaute(const QString& infElement);
// Removes line feeds and carriage returns from every text, CDATA section and attribute value, as
// the raw ones are removed from the text before parsing: the signed document carries none.
void RemoverQuebrasDeLinha(xmlDoc* doc);
}  // namespace xmlsign_detail

}  // namespace fiscal
