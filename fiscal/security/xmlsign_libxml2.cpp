/*
 * Signs and verifies enveloped XML-DSig signatures on fiscal XML with libxml2 trees and OpenSSL
 * keys. Assinar puts the input into UTF-8 without line breaks, parses it and registers its Id
 * attributes. It then drops any old signature, digests the canonical referenced element, appends a
 * Signature template and fills its DigestValue, SignatureValue and certificate.
 * VerificarAssinatura picks the signature that names the element, runs form, uniqueness,
 * reference, layout and content checks, each returning an empty string on success and stopping at
 * the first message. It then recomputes the digest with the signature unlinked and checks the
 * signature over canonical SignedInfo. Signing reports failures by throwing ERORuDFeException;
 * verifying and Validar fill MsgErro and return false.
 */
#include "fiscal/security/xmlsign_libxml2.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/dfe_openssl.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/certstore/cert_info.h"
#include "platform/xmlsig/enveloped_signature.h"
#include "platform/xmlsig/xml_document.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <vector>

namespace fiscal {

namespace libxml2_msg {
// User-facing messages; a "%s" is filled by Msg, and ElementoForaDoLeiaute also carries a "%p"
// that Fora replaces with the parent's name.
const char* const R1 = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
const char* const R2 = "Erro: Falha ao localizar o nó de Assinatura";
const char* const R3 = "Erro: Falha ao localizar o nó Raiz";
const char* const R4 = "Erro ao aplicar transformação C14N";
const char* const R5 = "Erro ao selecionar os elementos do XML.";
const char* const R6 = "Nenhum elemento encontrado";
const char* const R7 = "X509Certificate não encontrado";
const char* const R8 = "Node DigestValue não encontrado";
const char* const R9 = "Node SignatureValue não encontrado";
const char* const R10 = "DigestValue não confere. Conteúdo de \"%s\" foi alterado";
const char* const R11 = "Erro: Schema inválido";
const char* const R12 = "Erro: Não foi possivel criar um contexto para o Schema";
const char* const R13 = "Erro indefinido, ao validar o Documento com o Schema";
const char* const R14 = "Error: não foi possivel criar um contexto de validação para o Schema";
const char* const IdDuplicado = "Erro: Identificador \"%s\" repetido no XML";
const char* const ReferenciaInvalida = "Erro: A referência da Assinatura não aponta para \"%s\"";
const char* const AssinaturaRepetida = "Erro: O XML contém mais de um elemento de Assinatura";
const char* const AlgoritmoNaoSuportado = "Erro: Algoritmo da Assinatura não suportado: %s";
const char* const ConteudoNaoPermitido = "Erro: Conteúdo não permitido no XML: %s";
const char* const AssinaturaForaDoLeiaute = "Erro: Elemento de Assinatura fora do leiaute: %s";
const char* const ReferenciaForaDoLeiaute = "Erro: Referência da Assinatura fora do leiaute: %s";
const char* const RaizForaDoLeiaute = "Erro: Elemento raiz <%s> fora do leiaute";
const char* const ElementoForaDoLeiaute = "Erro: Elemento <%s> fora do leiaute em <%p>";
const char* const PrefixoNaoDeclarado = "Erro: Prefixo não declarado em \"%s\"";
const char* const PrefixoForaDoLeiaute = "Erro: Prefixo fora do leiaute em <%s>";
}  // namespace libxml2_msg

using namespace libxml2_msg;
using xmlsig::XmlDocPtr;

namespace {
// Namespace that VerificarValoresPadrao forces as the selection namespace for every signature
// lookup.
const QString kDSigNs = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
// Declaration put in front of input that does not already declare UTF-8, after its own declaration
// is removed.
const QByteArray kUtf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Message with no argument; the text is decoded as UTF-8 because the tables hold accented
// characters.
QString Msg(const char* m) { return QString::fromUtf8(m); }
// QString::replace swaps every "%s" for arg, so Msg(IdDuplicado, "Id") gives the message with "Id"
// quoted in place.
QString Msg(const char* m, const QString& arg)
{
    return QString::fromUtf8(m).replace(QStringLiteral("%s"), arg);
}

// The element whose canonical form is checked or signed, and where a signature was taken out.
struct Desligada {
    // The unlinked node; the caller owns it until Religar puts it back.
    xmlNode* node = nullptr;
    // Parent and next sibling are read before xmlUnlinkNode clears the node's links, so they must
    // be captured first.
    xmlNode* parent = nullptr;
    xmlNode* next = nullptr;
};

// Takes n out of the tree but keeps where it was, so a digest can be computed without it and the
// tree restored afterwards.
Desligada Desligar(xmlNode* n)
{
    Desligada d{n, n->parent, n->next};
    xmlUnlinkNode(n);
    return d;
}

// Puts the node back before its old next sibling, or as the last child of its parent when it had
// none; this holds only while that sibling and parent are still in the tree unchanged.
void Religar(const Desligada& d)
{
    if (d.next)
        xmlAddPrevSibling(d.next, d.node);
    else
        xmlAddChild(d.parent, d.node);
}

// Verifies assinatura over dados with the public key of a base64 DER certificate; any failure in
// decoding, lookup or verification yields false rather than an exception.
bool VerificarAssinaturaRSA(const QByteArray& certBase64, TSSLDgst dgst, const QByteArray& dados,
                            const QByteArray& assinatura)
{
    certstore::X509Ptr cert = certstore::CertFromBase64Der(certBase64);
    if (!cert)
        return false;
    // The digest is fetched by the OpenSSL name of dgst; a null md makes ok false without calling
    // the verify functions.
    EVP_MD* md = EVP_MD_fetch(nullptr, OpenSSLDigestName(dgst).toLatin1().constData(), nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The get0 key is borrowed from the certificate and is freed with it, so only the context and
    // digest are released here.
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    bool ok = md && ctx && pub && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, pub) == 1 &&
              EVP_DigestVerifyUpdate(ctx, dados.constData(), static_cast<size_t>(dados.size())) == 1 &&
              EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(assinatura.constData()),
                                    static_cast<size_t>(assinatura.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    // Clears OpenSSL's error queue so a failed verification leaves no errors for later unrelated
    // calls to pick up.
    ERR_clear_error();
    return ok;
}

// Returns the Algorithm attribute of n, or an empty array when n is null or has no such attribute;
// xmlFree accepts the null case.
QByteArray Algoritmo(xmlNode* n)
{
    xmlChar* v = n ? xmlGetProp(n, BAD_CAST "Algorithm") : nullptr;
    QByteArray a(reinterpret_cast<const char*>(v ? v : BAD_CAST ""));
    xmlFree(v);
    return a;
}

}  // namespace

namespace xmlsign_detail {

// Drops every CR and LF byte; input with none is returned as is. For example "a\r\nb" becomes
// "ab".
QByteArray SemQuebrasDeLinha(const QByteArray& xml)
{
    if (!xml.contains('\n') && !xml.contains('\r'))
        return xml;
    // The output is sized to the input, the largest it can be, and then truncated to the bytes
    // actually written.
    QByteArray s(xml.size(), Qt::Uninitialized);
    char* out = s.data();
    for (const char c : xml)
        if (c != '\n' && c != '\r')
            *out++ = c;
    s.truncate(out - s.constData());
    return s;
}

// True when some '<' is directly followed by "signature" in any letter case, because OR-ing 0x20
// lowercases ASCII letters. "<Signature" and "<signatureValue" match, while a prefixed
// "<ds:Signature" does not.
bool ContemSignature(const QByteArray& xml)
{
    static const char alvo[] = "signature";
    for (qsizetype p = xml.indexOf('<'); p >= 0; p = xml.indexOf('<', p + 1)) {
        qsizetype i = 0;
        while (i < 9 && p + 1 + i < xml.size() && (xml[p + 1 + i] | 0x20) == alvo[i])
            ++i;
        if (i == 9)
            return true;
    }
    return false;
}

// Throws when an identifier is registered twice; the message names IdAttr, or "Id" when IdAttr is
// blank.
void RegistrarIds(xmlDoc* doc, const QString& infElement, const QString& IdAttr)
{
    if (xmlsig::RegisterIds(doc, infElement, IdAttr) == xmlsig::IdStatus::Duplicate) {
        const QString attr = IdAttr.trimmed().isEmpty() ? QStringLiteral("Id") : IdAttr.trimmed();
        throw ERORuDFeException(Msg(IdDuplicado, attr));
    }
}

// Empty when the signature has exactly one reference that is either empty (the whole document) or
// "#id" of a registered element. With infElement given, that element must have its local name,
// must be the first element of that name from the root, and must share its parent element's
// namespace.
QString ChecarReferencia(xmlDoc* doc, xmlNode* signature, const QString& infElement)
{
    const QList<QString> uris = xmlsig::ReferenceUris(signature);
    // Name used in the messages; "Reference" when no element was asked for.
    const QString alvo = infElement.isEmpty() ? QStringLiteral("Reference") : infElement;
    if (uris.size() != 1)
        return Msg(ReferenciaInvalida, alvo);
    const QString uri = uris.first();
    if (uri.isEmpty())
        return QString();
    if (!uri.startsWith(QLatin1Char('#')))
        return Msg(ReferenciaInvalida, alvo);
    xmlNode* e = xmlsig::ElementById(doc, uri.mid(1));
    if (!e)
        return Msg(ReferenciaInvalida, alvo);
    // The element a reader takes (the first of that name, whatever its namespace or attributes),
    // in the namespace of the element around it.
    const xmlNode* pai = e->parent && e->parent->type == XML_ELEMENT_NODE ? e->parent : e;
    if (!infElement.isEmpty() && (xmlsig::NodeName(e) != xmlsig::LocalName(infElement) ||
                                  xmlsig::FindElement(xmlDocGetRootElement(doc), infElement) != e ||
                                  xmlsig::NodeNamespace(e) != xmlsig::NodeNamespace(pai)))
        return Msg(ReferenciaInvalida, alvo);
    return QString();
}

namespace {
// Matches on local name and namespace URI, so any prefix, or none, is accepted.
bool EhDSig(const xmlNode* n, const char* localName)
{
    return n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST localName) && n->ns &&
           xmlStrEqual(n->ns->href, BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
}
}  // namespace

// First direct child with that name; null when parent is null or has none, which lets callers
// chain lookups without checking each step.
xmlNode* FilhoDSig(xmlNode* parent, const char* localName)
{
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (EhDSig(c, localName))
            return c;
    return nullptr;
}

// Looks in the first KeyInfo only and returns the first X509Certificate found across its X509Data
// children, in order.
xmlNode* CertificadoDaAssinatura(xmlNode* signature)
{
    xmlNode* keyInfo = FilhoDSig(signature, "KeyInfo");
    for (xmlNode* d = keyInfo ? keyInfo->children : nullptr; d; d = d->next)
        if (EhDSig(d, "X509Data"))
            if (xmlNode* c = FilhoDSig(d, "X509Certificate"))
                return c;
    return nullptr;
}

namespace {
bool EhAssinatura(const xmlNode* n) { return EhDSig(n, "Signature"); }

// The Signature elements under n and its following siblings, in document order.
void Assinaturas(xmlNode* n, QList<xmlNode*>& out)
{
    // Non-element nodes are skipped, and the recursion also collects Signature elements nested
    // inside other signatures.
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (EhAssinatura(n))
            out.append(n);
        Assinaturas(n->children, out);
    }
}

// What each reference of the signature covers: the document for an empty URI, the element of a
// registered "#id", null for anything else.
QList<xmlNode*> Alvos(xmlDoc* doc, xmlNode* signature)
{
    // The document pointer is cast to xmlNode* only as a marker for "whole document" and is
    // compared by address, never dereferenced as a node.
    QList<xmlNode*> alvos;
    for (const QString& uri : xmlsig::ReferenceUris(signature))
        alvos.append(uri.isEmpty()                     ? reinterpret_cast<xmlNode*>(doc)
                     : uri.startsWith(QLatin1Char('#')) ? xmlsig::ElementById(doc, uri.mid(1))
                                                        : nullptr);
    return alvos;
}

// Removes CR and LF from text, CDATA and attribute values in the whole subtree. A character
// reference such as &#10; survives the byte-level stripping and is decoded by the parser into the
// text.
void SemQuebras(xmlNode* n)
{
    for (; n; n = n->next) {
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (n->content && (xmlStrchr(n->content, '\n') || xmlStrchr(n->content, '\r'))) {
                QByteArray t(reinterpret_cast<const char*>(n->content));
                t.removeIf([](char c) { return c == '\n' || c == '\r'; });
                xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(t.constData()), static_cast<int>(t.size()));
            }
            break;
        case XML_ELEMENT_NODE:
            // Attribute values are children of the xmlAttr, so they are walked like element
            // content.
            for (xmlAttr* a = n->properties; a; a = a->next)
                SemQuebras(a->children);
            SemQuebras(n->children);
            break;
        default: break;
        }
    }
}
}  // namespace

// True only when the signature has exactly one "#id" reference to an element whose local name
// equals infElement's.
bool NomeiaElemento(xmlDoc* doc, xmlNode* signature, const QString& infElement)
{
    if (!signature || signature->type != XML_ELEMENT_NODE || xmlsig::LocalName(infElement).isEmpty())
        return false;
    const QList<QString> uris = xmlsig::ReferenceUris(signature);
    if (uris.size() != 1 || !uris.first().startsWith(QLatin1Char('#')))
        return false;
    xmlNode* e = xmlsig::ElementById(doc, uris.first().mid(1));
    return e && xmlsig::NodeName(e) == xmlsig::LocalName(infElement);
}

// Keeps the signature found by position when no element is named or it already refers to the
// element. Otherwise it takes the first candidate that does, or falls back to achada, which may be
// null. The candidate list is built only in that second case.
xmlNode* AssinaturaDoElemento(xmlDoc* doc, xmlNode* achada, const QString& infElement,
                              const std::function<QList<xmlNode*>()>& candidatas)
{
    if (xmlsig::LocalName(infElement).isEmpty() || NomeiaElemento(doc, achada, infElement))
        return achada;
    for (xmlNode* s : candidatas())
        if (NomeiaElemento(doc, s, infElement))
            return s;
    return achada;
}

// Refused when any other Signature in the document covers the same element, or when either
// signature covers the whole document. For example, two signatures both pointing at "#A1", or one
// with URI "", give AssinaturaRepetida. Targets that resolve to null are ignored.
QString ChecarAssinaturaUnica(xmlDoc* doc, xmlNode* signature)
{
    xmlNode* const todo = reinterpret_cast<xmlNode*>(doc);
    const QList<xmlNode*> meus = Alvos(doc, signature);
    QList<xmlNode*> outras;
    Assinaturas(xmlDocGetRootElement(doc), outras);
    for (xmlNode* o : outras) {
        if (o == signature)
            continue;
        for (xmlNode* a : Alvos(doc, o))
            for (xmlNode* m : meus)
                if (a && m && (a == m || a == todo || m == todo))
                    return Msg(AssinaturaRepetida);
    }
    return QString();
}

// Applies SemQuebras from the root element, so nodes outside the root (prolog, epilog) are left as
// they are.
void RemoverQuebrasDeLinha(xmlDoc* doc) { SemQuebras(xmlDocGetRootElement(doc)); }

namespace {
// The only canonicalization and transform URIs that ChecarForma accepts.
const char* const kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// Location suffix for messages; a node outside any element is reported as outside the root.
QString Onde(const xmlNode* pai)
{
    return pai && pai->type == XML_ELEMENT_NODE ? QStringLiteral(" em <") + xmlsig::NodeName(pai) + QLatin1Char('>')
                                                : QStringLiteral(" fora do elemento raiz");
}

// The first node of the list n (and what it holds) that is not an element, an attribute or text;
// CDATA sections are let through once the subtree of assinado has been passed.
QString Conteudo(const xmlNode* n, const xmlNode* pai, const xmlNode* assinado, bool& depois)
{
    // Walks attributes before children, and sets depois only after the signed element's whole
    // subtree is passed. CDATA inside or before the signed element is therefore refused, and CDATA
    // after it is allowed. With a null assinado every CDATA section is refused.
    for (; n; n = n->next) {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            for (const xmlAttr* a = n->properties; a; a = a->next)
                if (QString r = Conteudo(a->children, n, assinado, depois); !r.isEmpty())
                    return r;
            if (QString r = Conteudo(n->children, n, assinado, depois); !r.isEmpty())
                return r;
            if (n == assinado)
                depois = true;
            break;
        case XML_TEXT_NODE: break;
        case XML_CDATA_SECTION_NODE:
            if (!depois)
                return QStringLiteral("seção CDATA") + Onde(pai);
            break;
        case XML_COMMENT_NODE: return QStringLiteral("comentário") + Onde(pai);
        case XML_PI_NODE: return QStringLiteral("instrução de processamento") + Onde(pai);
        case XML_ENTITY_REF_NODE: return QStringLiteral("referência de entidade") + Onde(pai);
        // A DTD exists only at document level, so no location is added.
        case XML_DTD_NODE: return QStringLiteral("declaração de tipo de documento");
        default: return QStringLiteral("nó do tipo %1").arg(int(n->type)) + Onde(pai);
        }
    }
    return QString();
}

// The element children of n; false when a child is not an element of the XML-DSig namespace with
// one of the names given, in that order (a name ending in "*" may repeat, one ending in "?" may be
// absent).
bool Sequencia(xmlNode* n, std::initializer_list<const char*> nomes, QList<xmlNode*>& filhos)
{
    // filhos holds the matched children in order and is filled even when the result is false.
    filhos.clear();
    auto esperado = nomes.begin();
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        bool casou = false;
        while (esperado != nomes.end()) {
            const QByteArray nome(*esperado);
            // A "*" name is also optional, so "Reference*" accepts zero references; callers that
            // need one check the count themselves.
            const bool repete = nome.endsWith('*'), opcional = nome.endsWith('?') || repete;
            const QByteArray local = repete || nome.endsWith('?') ? nome.chopped(1) : nome;
            if (EhDSig(c, local.constData())) {
                casou = true;
                if (!repete)
                    ++esperado;
                break;
            }
            // A required name that does not match fails at once; an optional one is skipped and
            // the next name is tried against the same child.
            if (!opcional)
                return false;
            ++esperado;
        }
        // No name was left to match this child, so an extra element makes the sequence fail.
        if (!casou)
            return false;
        filhos.append(c);
    }
    // Names left over after the last child must all be optional. For example
    // {"SignedInfo","SignatureValue","KeyInfo?"} accepts SignedInfo then SignatureValue, but not
    // SignatureValue alone.
    for (; esperado != nomes.end(); ++esperado)
        if (!QByteArray(*esperado).endsWith('*') && !QByteArray(*esperado).endsWith('?'))
            return false;
    return true;
}

// A reference the layout allows: empty, or "#" and an identifier (no XPointer).
bool UriDoLeiaute(const QByteArray& uri)
{
    // An empty URI means the whole document; "#" alone is refused by the size test.
    if (uri.isEmpty())
        return true;
    if (uri.size() < 2 || uri[0] != '#')
        return false;
    for (qsizetype i = 1; i < uri.size(); ++i) {
        const char c = uri[i];
        // Bytes of 0x80 and above are let through so UTF-8 encoded identifier characters pass,
        // while "(", "/" or ")" in "#xpointer(/)" are refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || (static_cast<unsigned char>(c) >= 0x80);
        if (!ok)
            return false;
    }
    return true;
}
}  // namespace

// Starts from the document's top-level children, so comments, processing instructions and a DTD
// outside the root are caught as well.
QString ChecarConteudo(xmlDoc* doc, const xmlNode* assinado)
{
    bool depois = false;
    const QString achado = doc ? Conteudo(doc->children, nullptr, assinado, depois) : QString();
    return achado.isEmpty() ? QString() : Msg(ConteudoNaoPermitido, achado);
}

// The element of the single "#id" reference, or null for an empty URI, several references or an
// unregistered id; null makes ChecarConteudo refuse every CDATA section.
xmlNode* ElementoAssinado(xmlDoc* doc, xmlNode* signature)
{
    const QList<QString> uris = xmlsig::ReferenceUris(signature);
    return uris.size() == 1 && uris.first().startsWith(QLatin1Char('#')) ? xmlsig::ElementById(doc, uris.first().mid(1))
                                                                           : nullptr;
}

// Checks the signature's shape: SignedInfo, SignatureValue and an optional KeyInfo;
// canonicalization by inclusive C14N; and at least one Reference. Each Reference needs a layout
// URI, Transforms/DigestMethod/DigestValue and only enveloped optionally followed by C14N. The
// SignatureMethod algorithm is not judged here.
QString ChecarForma(xmlNode* signature)
{
    QList<xmlNode*> partes;
    if (!Sequencia(signature, {"SignedInfo", "SignatureValue", "KeyInfo?"}, partes))
        return Msg(AssinaturaForaDoLeiaute, QStringLiteral("Signature"));
    QList<xmlNode*> info;
    // Reference* also matches zero, so the count below 3 is what demands at least one Reference.
    if (!Sequencia(partes[0], {"CanonicalizationMethod", "SignatureMethod", "Reference*"}, info) || info.size() < 3)
        return Msg(AssinaturaForaDoLeiaute, QStringLiteral("SignedInfo"));
    const QByteArray canon = Algoritmo(info[0]);
    if (canon != kC14N)
        return Msg(AlgoritmoNaoSuportado, QString::fromUtf8(canon));
    for (qsizetype r = 2; r < info.size(); ++r) {
        // Only an unqualified URI attribute is read; a missing one counts as the empty URI.
        xmlChar* u = xmlGetNoNsProp(info[r], BAD_CAST "URI");
        const QByteArray uri(reinterpret_cast<const char*>(u ? u : BAD_CAST ""));
        xmlFree(u);
        if (!UriDoLeiaute(uri))
            return Msg(ReferenciaForaDoLeiaute, QString::fromUtf8(uri));
        QList<xmlNode*> ref, transforms;
        if (!Sequencia(info[r], {"Transforms", "DigestMethod", "DigestValue"}, ref) ||
            !Sequencia(ref[0], {"Transform*"}, transforms))
            return Msg(AssinaturaForaDoLeiaute, QStringLiteral("Reference"));
        // XPath elements are the only content the layout gives a transform; these two take none.
        QList<QByteArray> algoritmos;
        bool semParametros = true;
        for (xmlNode* t : transforms) {
            QList<xmlNode*> xpaths;
            algoritmos.append(Algoritmo(t));
            // A transform holding anything but XPath children makes the whole Reference
            // unsupported.
            semParametros = semParametros && Sequencia(t, {"XPath*"}, xpaths);
        }
        // Accepted lists are [enveloped] and [enveloped, C14N]; [C14N] alone, an empty list or
        // three transforms are refused, with the list joined by spaces in the message.
        if (!semParametros || algoritmos.isEmpty() || algoritmos.size() > 2 || algoritmos[0] != kEnveloped ||
            (algoritmos.size() == 2 && algoritmos[1] != kC14N))
            return Msg(AlgoritmoNaoSuportado, QString::fromUtf8(algoritmos.join(' ')));
    }
    return QString();
}

// Child order per element for ConferirElemento. A key "parent/name" applies only under that
// parent; a trailing "*" lets a child repeat. Each listed child may also be absent, since only
// membership and order are checked.
const std::vector<RegraDoLeiaute>& RegrasDoLeiaute()
{
    static const std::vector<RegraDoLeiaute> regras = {
        {"nfeProc", {"NFe", "protNFe"}},
        {"NFe", {"infNFe", "infNFeSupl", "Signature"}},
        {"infNFeSupl", {"qrCode", "urlChave"}},
        {"protNFe", {"infProt", "Signature"}},
        {"infProt",
         {"tpAmb", "verAplic", "chNFe", "dhRecbto", "nProt", "digVal", "cStat", "xMotivo", "cMsg", "xMsg"}},
        {"procEventoNFe", {"evento", "retEvento"}},
        {"envEvento", {"idLote", "evento*"}},
        {"evento", {"infEvento", "Signature"}},
        {"retEvento", {"infEvento", "Signature"}},
        {"retEvento/infEvento",
         {"tpAmb", "verAplic", "cOrgao", "cStat", "xMotivo", "chNFe", "tpEvento", "xEvento", "nSeqEvento",
          "cOrgaoAutor", "CNPJDest", "CPFDest", "emailDest", "dhRegEvento", "nProt", "chNFePend*"}},
        {"Signature", {"SignedInfo", "SignatureValue", "KeyInfo"}},
        {"SignedInfo", {"CanonicalizationMethod", "SignatureMethod", "Reference"}},
        {"Reference", {"Transforms", "DigestMethod", "DigestValue"}},
        {"Transforms", {"Transform*"}},
        {"Transform", {"XPath*"}},
        {"KeyInfo", {"X509Data"}},
        {"X509Data", {"X509Certificate"}},
    };
    // Built once on first call and shared by every later call.
    return regras;
}

const RegraDoLeiaute* RegraDoElemento(const QByteArray& pai, const QByteArray& nome)
{
    // A root element has no parent, so only its bare name is looked up.
    const QByteArray caminho = pai.isEmpty() ? QByteArray() : pai + '/' + nome;
    const RegraDoLeiaute* doNome = nullptr;
    // A "parent/name" rule wins at once; otherwise the last rule with the bare name is kept. For
    // example retEvento/infEvento takes the path rule, and envEvento/evento takes the plain
    // "evento" rule.
    for (const RegraDoLeiaute& r : RegrasDoLeiaute()) {
        if (!caminho.isEmpty() && caminho == r.elemento)
            return &r;
        if (nome == r.elemento)
            doNome = &r;
    }
    return doNome;
}

// The signed content elements, whose subtrees ConferirElemento leaves unchecked.
bool AssinadoNoLeiaute(const QByteArray& pai, const QByteArray& nome)
{
    static const char* const assinados[] = {"NFe/infNFe", "evento/infEvento"};
    const QByteArray caminho = pai + '/' + nome;
    for (const char* a : assinados)
        if (caminho == a)
            return true;
    return false;
}

// Layout names that Casa requires to be in the XML-DSig namespace, whatever namespace their parent
// has.
bool NomeDSigNoLeiaute(const QByteArray& nome)
{
    static const char* const nomes[] = {"Signature",   "SignedInfo",     "CanonicalizationMethod", "SignatureMethod",
                                        "Reference",   "Transforms",     "Transform",              "XPath",
                                        "DigestMethod", "DigestValue",   "SignatureValue",         "KeyInfo",
                                        "X509Data",    "X509Certificate"};
    for (const char* d : nomes)
        if (nome == d)
            return true;
    return false;
}

// Roots accepted for each signed element. An empty list makes ChecarLeiaute skip the layout check
// after the prefix check.
std::vector<const char*> RaizesDoLeiaute(const QString& infElement)
{
    const QString inf = xmlsig::LocalName(infElement);
    if (inf == QLatin1String("infNFe") || inf == QLatin1String("infProt"))
        return {"NFe", "nfeProc"};
    if (inf == QLatin1String("infEvento"))
        return {"procEventoNFe", "evento", "envEvento"};
    return {};
}

namespace {
// Namespace whose elements ConferirPrefixos requires to be unprefixed.
const char* const kNFeNs = "http://www.portalfiscal.inf.br/nfe";
const char* const kDSigNsC = "http://www.w3.org/2000/09/xmldsig#";

// Compares the local name only; the namespace is checked separately by Casa.
bool Nomeado(const xmlNode* n, const char* nome) { return xmlStrEqual(n->name, BAD_CAST nome); }

// Fills %s with the offending child and %p with the element holding it.
QString Fora(const xmlNode* elemento, const xmlNode* pai)
{
    return Msg(ElementoForaDoLeiaute, xmlsig::NodeName(elemento)).replace(QStringLiteral("%p"), xmlsig::NodeName(pai));
}

// The element of the layout that child c stands for, in the layout's namespace (XML-DSig's for the
// signature's elements).
bool Casa(const xmlNode* c, const QByteArray& nome, const xmlChar* ns)
{
    // A different local name never matches, whatever the namespace.
    if (!Nomeado(c, nome.constData()))
        return false;
    const xmlChar* esperado = NomeDSigNoLeiaute(nome) ? BAD_CAST kDSigNsC : ns;
    const xmlChar* tem = c->ns ? c->ns->href : nullptr;
    // When no namespace is expected, because the root had none, the child must have none either;
    // otherwise its URI must equal the expected one.
    return esperado ? tem && xmlStrEqual(tem, esperado) : !tem;
}

// Empty when the children of e, and theirs at every depth, stand where the layout puts them.
QString ConferirElemento(const xmlNode* e, const xmlChar* ns)
{
    // An element at the root has an empty parent name, which RegraDoElemento treats as a bare-name
    // lookup.
    const QByteArray nome(reinterpret_cast<const char*>(e->name));
    const QByteArray pai = e->parent && e->parent->type == XML_ELEMENT_NODE
                               ? QByteArray(reinterpret_cast<const char*>(e->parent->name))
                               : QByteArray();
    if (AssinadoNoLeiaute(pai, nome))
        return QString();
    const RegraDoLeiaute* regra = RegraDoElemento(pai, nome);
    // The default iterator is never used, because the loop returns before touching it when there
    // is no rule.
    auto esperado = regra ? regra->filhos.begin() : std::vector<const char*>::const_iterator();
    for (const xmlNode* c = e->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        // An element without a rule may hold no element children; any child is out of layout.
        if (!regra)
            return Fora(c, e);
        bool casou = false;
        // Unmatched names are passed over as absent, and a matched "*" name stays current for the
        // next child. For nfeProc, children NFe then protNFe pass, while protNFe then NFe fails
        // because NFe is already passed.
        while (!casou && esperado != regra->filhos.end()) {
            const QByteArray filho(*esperado);
            const bool repete = filho.endsWith('*');
            casou = Casa(c, repete ? filho.chopped(1) : filho, ns);
            if (!casou || !repete)
                ++esperado;
        }
        if (!casou)
            return Fora(c, e);
        // The depth-first descent returns the first out-of-layout element found.
        if (QString r = ConferirElemento(c, ns); !r.isEmpty())
            return r;
    }
    return QString();
}

// Empty when every element and attribute name of the subtree has its prefix declared and no
// element of the invoice namespace carries one; else what was found.
QString ConferirPrefixos(const xmlNode* n)
{
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        // A colon left in an element's name means the parser could not resolve its prefix to a
        // declared namespace.
        if (xmlStrchr(n->name, ':'))
            return Msg(PrefixoNaoDeclarado, xmlsig::NodeName(n));
        for (const xmlAttr* a = n->properties; a; a = a->next)
            if (!a->ns && xmlStrchr(a->name, ':'))
                return Msg(PrefixoNaoDeclarado, QString::fromUtf8(reinterpret_cast<const char*>(a->name)));
        // Elements of the invoice namespace must use the default namespace; a prefixed one is
        // refused even though it is declared.
        if (n->ns && n->ns->prefix && xmlStrEqual(n->ns->href, BAD_CAST kNFeNs))
            return Msg(PrefixoForaDoLeiaute, QString::fromUtf8(reinterpret_cast<const char*>(n->ns->prefix)) +
                                                 QLatin1Char(':') + xmlsig::NodeName(n));
        if (QString r = ConferirPrefixos(n->children); !r.isEmpty())
            return r;
    }
    return QString();
}
}  // namespace

// Empty when the document conforms. The prefix rules apply to every document with a root, while
// the element layout is checked only for the roots RaizesDoLeiaute gives for infElement.
QString ChecarLeiaute(xmlDoc* doc, const QString& infElement)
{
    xmlNode* raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!raiz)
        return QString();
    if (QString r = ConferirPrefixos(raiz); !r.isEmpty())
        return r;
    const std::vector<const char*> raizes = RaizesDoLeiaute(infElement);
    if (raizes.empty())
        return QString();
    // A web-service message holds the document as its one element.
    if (Nomeado(raiz, "nfeDadosMsg") && raiz->ns &&
        xmlStrncmp(raiz->ns->href, BAD_CAST "http://www.portalfiscal.inf.br/nfe/wsdl/", 39) == 0 &&
        xmlFirstElementChild(raiz) && xmlFirstElementChild(raiz) == xmlLastElementChild(raiz))
        raiz = xmlFirstElementChild(raiz);
    bool daRaiz = false;
    for (const char* r : raizes)
        daRaiz = daRaiz || Nomeado(raiz, r);
    if (!daRaiz)
        return Msg(RaizForaDoLeiaute, xmlsig::NodeName(raiz));
    // The root's namespace becomes the one every non-signature descendant must share.
    return ConferirElemento(raiz, raiz->ns ? raiz->ns->href : nullptr);
}

}  // namespace xmlsign_detail

using namespace xmlsign_detail;

namespace {
// This verifier computes inclusive canonical XML 1.0 of SignedInfo and of the referenced content
// after the enveloped-signature transform, with the signature's own digest: a signature asking for
// anything else is refused rather than checked by other rules than it states.
QString ChecarAlgoritmos(xmlNode* signedInfo, xmlNode* ref, TSSLDgst dgst)
{
    // Only the first Reference is checked here, as it is the one whose digest the caller
    // recomputes.
    static const QByteArray c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    static const QByteArray enveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
    const QByteArray canon = Algoritmo(FilhoDSig(signedInfo, "CanonicalizationMethod"));
    if (canon != c14n)
        return Msg(AlgoritmoNaoSuportado, QString::fromUtf8(canon));
    QList<QByteArray> transforms;
    // Non-element children such as whitespace are skipped, so only Transform elements count.
    for (xmlNode* t = FilhoDSig(ref, "Transforms") ? FilhoDSig(ref, "Transforms")->children : nullptr; t; t = t->next)
        if (t->type == XML_ELEMENT_NODE)
            transforms.append(Algoritmo(t));
    if (transforms.isEmpty() || transforms.size() > 2 || transforms[0] != enveloped ||
        (transforms.size() == 2 && transforms[1] != c14n))
        return Msg(AlgoritmoNaoSuportado, QString::fromUtf8(transforms.join(' ')));
    const QByteArray digest = Algoritmo(FilhoDSig(ref, "DigestMethod"));
    // The DigestMethod must match the digest the caller derived from SignatureMethod. A SHA-256
    // signature needs the SHA-256 URI, and any value other than SHA-256 or SHA-512 expects the
    // SHA-1 URI.
    const QByteArray esperado = dgst == TSSLDgst::dgstSHA256   ? "http://www.w3.org/2001/04/xmlenc#sha256"
                                : dgst == TSSLDgst::dgstSHA512 ? "http://www.w3.org/2001/04/xmlenc#sha512"
                                                               : "http://www.w3.org/2000/09/xmldsig#sha1";
    if (digest != esperado)
        return Msg(AlgoritmoNaoSuportado, QString::fromUtf8(digest));
    return QString();
}
}  // namespace

TDFeSSLXmlSignLibXml2::TDFeSSLXmlSignLibXml2(TDFeSSL* ADFeSSL) : TDFeSSLXmlSignClass(ADFeSSL)
{
    // libxml2 is set up when the signer is built, before any document is parsed.
    xmlsig::InitLibXml();
}

// Overwrites whatever the caller passed, so every lookup searches for Signature in the XML-DSig
// namespace regardless of the arguments.
void TDFeSSLXmlSignLibXml2::VerificarValoresPadrao(QString& SignatureNode, QString& SelectionNamespaces)
{
    SignatureNode = QStringLiteral("Signature");
    SelectionNamespaces = kDSigNs;
}

// An empty docElement canonicalizes the whole document. Otherwise the first element of that local
// name is used, searched depth-first from the root; when it is the root itself, the whole document
// is used as well. Throws R3, R5 or R4 for a missing root, missing element or failed transform.
QByteArray TDFeSSLXmlSignLibXml2::CanonC14n(xmlDoc* aDoc, const QString& docElement)
{
    const QString nome = xmlsig::LocalName(docElement);
    xmlNode* alvo = nullptr;
    if (!nome.isEmpty()) {
        xmlNode* root = xmlDocGetRootElement(aDoc);
        if (!root)
            throw ERORuDFeException(Msg(R3));
        alvo = LibXmlLookUpNode(root, nome);
        if (!alvo)
            throw ERORuDFeException(Msg(R5));
        if (alvo == root)
            alvo = nullptr;
    }
    QByteArray out;
    if (!xmlsig::Canonicalize(aDoc, alvo, out))
        throw ERORuDFeException(Msg(R4));
    return out;
}

QByteArray TDFeSSLXmlSignLibXml2::CanonC14n(xmlNode* aNode, const QString& docElement)
{
    if (!aNode || !aNode->doc)
        throw ERORuDFeException(Msg(R5));
    // The lookup starts at aNode itself, so aNode is returned when it already has the name.
    xmlNode* alvo = xmlsig::LocalName(docElement).isEmpty() ? aNode : LibXmlLookUpNode(aNode, docElement);
    if (!alvo)
        throw ERORuDFeException(Msg(R5));
    // The subtree in place: the namespaces in scope (the signature's own included) are written
    // on its top element.
    QByteArray out;
    if (!xmlsig::Canonicalize(aNode->doc, alvo, out))
        throw ERORuDFeException(Msg(R4));
    return out;
}

// Compares local names only; an empty aNameSpace accepts any namespace, including none.
bool TDFeSSLXmlSignLibXml2::LibXmlNodeWasFound(xmlNode* ANode, const QString& aName, const QString& aNameSpace)
{
    if (!ANode || ANode->type != XML_ELEMENT_NODE || xmlsig::NodeName(ANode) != aName)
        return false;
    return aNameSpace.isEmpty() || xmlsig::NodeNamespace(ANode) == aNameSpace;
}

// Depth-first in document order, testing ParentNode before its descendants; a blank name returns
// ParentNode. A prefixed name such as "ds:SignedInfo" is reduced to its local name before the
// search.
xmlNode* TDFeSSLXmlSignLibXml2::LibXmlLookUpNode(xmlNode* ParentNode, const QString& NodeName,
                                                 const QString& NameSpace)
{
    if (!ParentNode)
        return nullptr;
    const QString nome = xmlsig::LocalName(NodeName);
    if (nome.trimmed().isEmpty() || LibXmlNodeWasFound(ParentNode, nome, NameSpace))
        return ParentNode;
    for (xmlNode* c = ParentNode->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (xmlNode* f = LibXmlLookUpNode(c, nome, NameSpace))
            return f;
    }
    return nullptr;
}

// With infElement, the search is anchored at that element's parent, e.g. the element around
// infNFe. It tries that anchor's last element child, then the anchor's following siblings, and
// repeats the same from the root. It is null when infElement is named but absent.
xmlNode* TDFeSSLXmlSignLibXml2::LibXmlFindSignatureNode(xmlDoc* aDoc, const QString& SignatureNode,
                                                        const QString& SelectionNamespaces,
                                                        const QString& infElement)
{
    xmlNode* root = xmlDocGetRootElement(aDoc);
    if (!root)
        return nullptr;
    QString nome = SignatureNode, ns = SelectionNamespaces;
    // After this call nome and ns are always Signature and the XML-DSig namespace.
    VerificarValoresPadrao(nome, ns);

    xmlNode* base = root;
    const QString inf = xmlsig::LocalName(infElement);
    if (!inf.isEmpty()) {
        base = LibXmlLookUpNode(root, inf);
        if (!base)
            return nullptr;
        if (base->parent && base->parent->type == XML_ELEMENT_NODE && base->parent->name)
            base = base->parent;
    }
    auto candidatos = [&](xmlNode* e) -> xmlNode* {
        // the last element: text (a line break, indentation) may follow it
        if (LibXmlNodeWasFound(xmlLastElementChild(e), nome, ns))
            return xmlLastElementChild(e);
        for (xmlNode* s = e->next; s; s = s->next)
            if (LibXmlNodeWasFound(s, nome, ns))
                return s;
        return nullptr;
    };
    if (xmlNode* f = candidatos(base))
        return f;
    return candidatos(root);
}

// Every Signature element in document order, nested ones included, used as candidates when the
// positional lookup picks the wrong one.
QList<xmlNode*> TDFeSSLXmlSignLibXml2::AssinaturasDoDocumento(xmlDoc* aDoc, const QString& SignatureNode,
                                                              const QString& SelectionNamespaces)
{
    QString nome = SignatureNode, ns = SelectionNamespaces;
    VerificarValoresPadrao(nome, ns);
    QList<xmlNode*> achadas;
    const std::function<void(xmlNode*)> busca = [&](xmlNode* n) {
        for (; n; n = n->next) {
            if (LibXmlNodeWasFound(n, nome, ns))
                achadas.append(n);
            if (n->type == XML_ELEMENT_NODE)
                busca(n->children);
        }
    };
    busca(xmlDocGetRootElement(aDoc));
    return achadas;
}

xmlNode* TDFeSSLXmlSignLibXml2::AdicionarNode(xmlDoc* aDoc, const QString& ConteudoXML, const QString& elementName)
{
    // The fragment is wrapped in a dummy root so several top-level nodes, or leading text, parse
    // as one document.
    XmlDocPtr temp = xmlsig::ParseXml(QByteArrayLiteral("<a>") + ConteudoXML.toUtf8() + QByteArrayLiteral("</a>"));
    if (!temp)
        throw ERORuDFeException(Msg(R1));
    xmlNode* alvo = xmlDocGetRootElement(aDoc);
    if (!xmlsig::LocalName(elementName).isEmpty())
        alvo = alvo ? LibXmlLookUpNode(alvo, elementName) : nullptr;
    if (!alvo)
        throw ERORuDFeException(Msg(R6));
    xmlNode* primeiro = nullptr;
    for (xmlNode* c = xmlDocGetRootElement(temp.get())->children; c; c = c->next) {
        // Each node is deep-copied into aDoc, so the copies belong to aDoc and the temporary
        // document can be freed when temp goes out of scope.
        xmlNode* copia = xmlDocCopyNode(c, aDoc, 1);
        if (!copia)
            throw ERORuDFeException(Msg(R5));
        xmlAddChild(alvo, copia);
        if (!primeiro)
            primeiro = copia;
    }
    // The first copied node, which is text when the fragment begins with whitespace, and null when
    // the fragment is empty.
    return primeiro;
}

QByteArray TDFeSSLXmlSignLibXml2::Assinar(const QByteArray& ConteudoXML, const QString& docElement,
                                          const QString& infElement, const QString& SignatureNode,
                                          const QString& SelectionNamespaces, const QString& IdSignature,
                                          const QString& IdAttr)
{
    xmlsig::InitLibXml();
    const bool declaraUTF8 = XmlEhUTF8(ConteudoXML);
    QByteArray xml = ConteudoXML;
    // The round trip through Latin-1 maps each byte to one character and back, so the body bytes
    // are kept unchanged while the declaration is swapped.
    if (!declaraUTF8)
        xml = kUtf8Decl + RemoverDeclaracaoXML(QString::fromLatin1(xml)).toLatin1();
    // Line breaks go before the digest: the result carries none.
    xml = SemQuebrasDeLinha(xml);

    // The reference URI is taken from the raw text before parsing, using the same IdAttr that
    // RegistrarIds registers.
    const QString uri = ExtraiURI(QString::fromLatin1(xml), IdAttr);
    XmlDocPtr doc = xmlsig::ParseXml(xml);
    if (!doc)
        throw ERORuDFeException(Msg(R1));
    RemoverQuebrasDeLinha(doc.get());
    RegistrarIds(doc.get(), infElement, IdAttr);

    // An existing signature is removed and freed before digesting, so re-signing replaces it
    // instead of adding a second one.
    if (xmlNode* velha = LibXmlFindSignatureNode(doc.get(), SignatureNode, SelectionNamespaces, infElement)) {
        xmlUnlinkNode(velha);
        xmlFreeNode(velha);
    }

    // With no URI the whole document is digested; otherwise the infElement element. This happens
    // before the new Signature exists, which matches the enveloped transform.
    const QByteArray texto = CanonC14n(doc.get(), uri.isEmpty() ? QString() : infElement);

    const TSSLDgst dgst = FpDFeSSL->SSLDgst();
    // The template is appended under docElement, or under the root when docElement is empty, and
    // lookups below search only inside it.
    xmlNode* sig = AdicionarNode(doc.get(), SignatureElement(uri, true, IdSignature, dgst), docElement);

    xmlNode* digestValue = LibXmlLookUpNode(sig, QStringLiteral("DigestValue"));
    if (!digestValue)
        throw ERORuDFeException(Msg(R8));
    const QByteArray digest = FpDFeSSL->CalcHash(texto, dgst, TSSLHashOutput::outBase64, false);
    // DigestValue must be set before SignedInfo is canonicalized, because it is part of the signed
    // bytes.
    xmlNodeSetContent(digestValue, reinterpret_cast<const xmlChar*>(digest.constData()));

    xmlNode* signedInfo = LibXmlLookUpNode(sig, QStringLiteral("SignedInfo"));
    xmlNode* signatureValue = LibXmlLookUpNode(sig, QStringLiteral("SignatureValue"));
    if (!signatureValue || !signedInfo)
        throw ERORuDFeException(Msg(R9));
    const QByteArray assinatura =
        FpDFeSSL->CalcHash(CanonC14n(signedInfo, QString()), dgst, TSSLHashOutput::outBase64, true);
    xmlNodeSetContent(signatureValue, reinterpret_cast<const xmlChar*>(assinatura.constData()));

    xmlNode* x509 = LibXmlLookUpNode(sig, QStringLiteral("X509Certificate"));
    if (!x509)
        throw ERORuDFeException(Msg(R7));
    const QByteArray der = FpDFeSSL->DadosCertificado().DERBase64().toLatin1();
    xmlNodeSetContent(x509, reinterpret_cast<const xmlChar*>(der.constData()));

    // The serialized result is stripped of line breaks once more so the output carries none.
    return SemQuebrasDeLinha(xmlsig::SerializeXml(doc.get(), true, !declaraUTF8));
}

bool TDFeSSLXmlSignLibXml2::Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro)
{
    MsgErro.clear();
    XmlDocPtr doc = xmlsig::ParseXml(ConteudoXML);
    if (!doc) {
        MsgErro = Msg(R1);
        return false;
    }
    // Each failing stage of schema validation is mapped to a fixed message; only Invalid can
    // report the validator's own code and text.
    const xmlsig::SchemaResult r = xmlsig::ValidateSchema(doc.get(), ArqSchema);
    switch (r.stage) {
    case xmlsig::SchemaStage::Valid: return true;
    case xmlsig::SchemaStage::ParserContext: MsgErro = Msg(R14); break;
    case xmlsig::SchemaStage::ReadFailed:
    case xmlsig::SchemaStage::SchemaParse: MsgErro = Msg(R11); break;
    case xmlsig::SchemaStage::ValidContext: MsgErro = Msg(R12); break;
    case xmlsig::SchemaStage::Invalid:
        // Format "code - message", or the generic R13 when no error detail was recorded.
        MsgErro = r.error.IsSet() ? QString::number(r.error.code) + QStringLiteral(" - ") + r.error.message : Msg(R13);
        break;
    }
    return false;
}

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro,
                                                const QString& infElement, const QString& SignatureNode,
                                                const QString& SelectionNamespaces, const QString& /*IdSignature*/,
                                                const QString& IdAttr)
{
    MsgErro.clear();
    XmlDocPtr doc = xmlsig::ParseXml(ConteudoXML);
    if (!doc) {
        MsgErro = Msg(R1);
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        MsgErro = Msg(R3);
        return false;
    }
    // Same check as RegistrarIds, but reported through MsgErro instead of an exception.
    if (xmlsig::RegisterIds(doc.get(), infElement, IdAttr) == xmlsig::IdStatus::Duplicate) {
        MsgErro = Msg(IdDuplicado, IdAttr.trimmed().isEmpty() ? QStringLiteral("Id") : IdAttr.trimmed());
        return false;
    }
    xmlNode* sig = AssinaturaDoElemento(
        doc.get(), LibXmlFindSignatureNode(doc.get(), SignatureNode, SelectionNamespaces, infElement), infElement,
        [&] { return AssinaturasDoDocumento(doc.get(), SignatureNode, SelectionNamespaces); });
    if (!sig) {
        MsgErro = Msg(R2);
        return false;
    }
    // The checks run in this order, and the first non-empty message stops the chain and is
    // returned.
    MsgErro = ChecarForma(sig);
    if (MsgErro.isEmpty())
        MsgErro = ChecarAssinaturaUnica(doc.get(), sig);
    if (MsgErro.isEmpty())
        MsgErro = ChecarReferencia(doc.get(), sig, infElement);
    if (MsgErro.isEmpty())
        MsgErro = ChecarLeiaute(doc.get(), infElement);
    if (MsgErro.isEmpty())
        MsgErro = ChecarConteudo(doc.get(), ElementoAssinado(doc.get(), sig));
    if (!MsgErro.isEmpty())
        return false;

    // Every value is read from its own place in the signature element.
    xmlNode* si = FilhoDSig(sig, "SignedInfo");
    xmlNode* metodo = FilhoDSig(si, "SignatureMethod");
    xmlNode* ref = FilhoDSig(si, "Reference");
    xmlNode* digestValue = FilhoDSig(ref, "DigestValue");
    xmlNode* signatureValue = FilhoDSig(sig, "SignatureValue");
    xmlNode* x509 = CertificadoDaAssinatura(sig);
    if (!digestValue) {
        MsgErro = Msg(R8);
        return false;
    }
    if (!signatureValue) {
        MsgErro = Msg(R9);
        return false;
    }
    if (!x509) {
        MsgErro = Msg(R7);
        return false;
    }
    // The digest algorithm is derived from the serialized SignatureMethod; a missing one passes an
    // empty array.
    const TSSLDgst dgst = GetSignDigestAlgorithm(metodo ? xmlsig::SerializeNode(doc.get(), metodo, true) : QByteArray());
    MsgErro = ChecarAlgoritmos(si, ref, dgst);
    if (!MsgErro.isEmpty())
        return false;

    // The enveloped signature is left out of the digested content.
    const QString uri = xmlsig::ReferenceUris(sig).value(0);
    // Unlinking the signature reproduces the enveloped transform, so the digest covers the content
    // without its own signature.
    const Desligada fora = Desligar(sig);
    QByteArray texto;
    try {
        if (uri.isEmpty()) {
            // With an empty URI the whole document is digested, still without the unlinked
            // signature.
            texto = CanonC14n(doc.get(), QString());
        } else {
            xmlNode* alvo = xmlsig::ElementById(doc.get(), uri.mid(1));
            if (!alvo || !xmlsig::Canonicalize(doc.get(), alvo, texto))
                throw ERORuDFeException(Msg(R4));
        }
    } catch (const ERORuDFeException& e) {
        // The signature is relinked on failure too, so the document is whole when doc frees it.
        Religar(fora);
        MsgErro = e.Message();
        return false;
    }
    // Relinking must come before SignedInfo is canonicalized: SignedInfo sits inside the
    // signature, and its namespaces in scope come from the tree around it.
    Religar(fora);

    // An empty or undecodable DigestValue decodes to empty and is refused without computing a
    // hash.
    const QByteArray digest = QByteArray::fromBase64(xmlsig::NodeText(digestValue).trimmed().toLatin1());
    if (digest.isEmpty() || !FpDFeSSL->ValidarHash(texto, dgst, digest, false)) {
        MsgErro = Msg(R10, infElement);
        return false;
    }
    QByteArray signedInfo;
    if (!xmlsig::Canonicalize(doc.get(), si, signedInfo)) {
        MsgErro = Msg(R4);
        return false;
    }
    // Whitespace and line breaks inside the base64 values are removed before decoding, for both
    // the signature value and the certificate.
    const QByteArray valor = QByteArray::fromBase64(xmlsig::NodeText(signatureValue).simplified().remove(' ').toLatin1());
    return VerificarAssinaturaRSA(xmlsig::NodeText(x509).simplified().remove(' ').toLatin1(), dgst, signedInfo, valor);
}

}  // namespace fiscal
