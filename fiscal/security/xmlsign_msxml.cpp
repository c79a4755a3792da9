/*
 * Signing and checking for the flavour that inserts the signature template as text and picks the
 * signature node by XPath. Both Assinar overrides go through AssinarComChave. It strips line
 * breaks, adds a template when needed, parses, registers identifiers, signs the selected node with
 * the loaded certificate's key and serializes. VerificarAssinatura parses and picks the signature
 * whose reference names infElement. It reads that signature's own certificate and runs the
 * structural checks in a fixed order before any cryptographic verification. Validar checks a
 * parsed document against a schema file.
 */
#include "fiscal/security/xmlsign_msxml.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "fiscal/security/xmlsign_libxml2.h"
#include "platform/xmlsig/enveloped_signature.h"
#include "platform/xmlsig/xml_document.h"

namespace fiscal {

using namespace xmlsign_detail;
using xmlsig::XmlDocPtr;

namespace {
// The default path. AssinarComChave compares the resolved path with this exact text to decide
// whether a signature already in the document is reused.
const QString kSignatureNode = QStringLiteral(".//ds:Signature");
// Declares the "ds" prefix so that the "ds:" in the default path resolves during selection.
const QString kDsDecl = QStringLiteral("xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
const QString kErroVerificar = QStringLiteral("Erro ao verificar assinatura do arquivo: ");

// Makes sure the key information has a certificate element for the signing to fill.
void PrepararKeyInfo(xmlNode* sig)
{
    // Returns early when there is no KeyInfo or it already holds X509Data, so a certificate
    // element already present is left untouched.
    xmlNode* keyInfo = xmlsig::FindDescendant(sig, QStringLiteral("KeyInfo"));
    if (!keyInfo || xmlsig::FindDescendant(keyInfo, QStringLiteral("X509Data")))
        return;
    // Both new elements take KeyInfo's own namespace, so they sit in the same namespace as their
    // parent.
    xmlNode* data = xmlNewChild(keyInfo, keyInfo->ns, BAD_CAST "X509Data", nullptr);
    xmlNewChild(data, keyInfo->ns, BAD_CAST "X509Certificate", nullptr);
}
}  // namespace

void TDFeSSLXmlSignMsXml::VerificarValoresPadrao(QString& SignatureNode, QString& SelectionNamespaces)
{
    if (SignatureNode.isEmpty())
        SignatureNode = kSignatureNode;
    // For example, a caller's "xmlns:nfe=..." becomes kDsDecl, a space, then "xmlns:nfe=...". A
    // value that already starts with kDsDecl is kept as given.
    if (SelectionNamespaces.isEmpty())
        SelectionNamespaces = kDsDecl;
    else if (SelectionNamespaces.left(kDsDecl.size()) != kDsDecl)
        SelectionNamespaces = kDsDecl + QLatin1Char(' ') + SelectionNamespaces;
}

QByteArray TDFeSSLXmlSignMsXml::AssinarComChave(const QByteArray& ConteudoXML, const QString& docElement,
                                                const QString& infElement, const QString& SignatureNode,
                                                const QString& SelectionNamespaces, const QString& IdSignature,
                                                const QString& IdAttr, const Mensagens& msgs, bool comDER)
{
    FpDFeSSL->CarregarCertificadoSeNecessario();
    // The document's own bytes (no code page on the way); line breaks go before the digest.
    QByteArray xml = SemQuebrasDeLinha(ConteudoXML);
    // Copies are completed with defaults, so the caller's arguments stay unchanged.
    QString node = SignatureNode, selecao = SelectionNamespaces;
    VerificarValoresPadrao(node, selecao);

    // A template is added when the text holds no "<signature" in any case, or when the caller
    // asked for a path other than the default. Only the default path reuses a signature already
    // present.
    if (!ContemSignature(xml) || node != kSignatureNode)
        xml = AdicionarSignatureElement(xml, false, docElement, IdSignature, IdAttr);

    XmlDocPtr doc = xmlsig::ParseXml(xml);
    if (!doc)
        throw ERORuDFeException(QStringLiteral("Não foi possível carregar XML\r\n") + QString::fromUtf8(xml));
    // Breaks inside texts and attribute values are removed as well, so the digest covers the same
    // break-free content the output carries.
    RemoverQuebrasDeLinha(doc.get());
    // Registered before signing so that the signature's "#id" reference resolves to infElement.
    RegistrarIds(doc.get(), infElement, IdAttr);

    xmlNode* sig = xmlsig::SelectSingleNode(doc.get(), node, selecao);
    if (!sig || sig->type != XML_ELEMENT_NODE)
        throw ERORuDFeException(QString::fromUtf8(msgs.semNo));

    PCCERT_CONTEXT ctx = FpDFeSSL->CertContextWinApi();
    // Signing needs both the private key and the certificate; either one missing reports
    // msgs.semChave.
    if (!ctx || !ctx->Key() || !ctx->Cert())
        throw ERORuDFeException(QString::fromUtf8(msgs.semChave));

    PrepararKeyInfo(sig);
    if (!xmlsig::SignEnvelopedDirect(sig, ctx->Key(), ctx->Cert()).Ok())
        throw ERORuDFeException(QStringLiteral("Assinatura Falhou."));

    const QByteArray out = xmlsig::SerializeXml(doc.get(), false, true);
    // With comDER set, the loaded certificate's DER in base64 is passed on. The Capicom flavour
    // passes empty, keeping the certificate written while signing.
    return AjustarXMLAssinado(out, comDER ? FpDFeSSL->DadosCertificado().DERBase64().toLatin1() : QByteArray());
}

QByteArray TDFeSSLXmlSignMsXml::Assinar(const QByteArray& ConteudoXML, const QString& docElement,
                                        const QString& infElement, const QString& SignatureNode,
                                        const QString& SelectionNamespaces, const QString& IdSignature,
                                        const QString& IdAttr)
{
    // Built once and shared by every call.
    static const Mensagens msgs{"Erro ao encontrar nó para Assinatura",
                                "Falha ao obter a Chave Privada do Certificado para Assinatura."};
    return AssinarComChave(ConteudoXML, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature,
                           IdAttr, msgs, true);
}

QByteArray TDFeSSLXmlSignMsXmlCapicom::Assinar(const QByteArray& ConteudoXML, const QString& docElement,
                                               const QString& infElement, const QString& SignatureNode,
                                               const QString& SelectionNamespaces, const QString& IdSignature,
                                               const QString& IdAttr)
{
    // Refuses to sign unless the facade's crypt backend is the store backend.
    if (!dynamic_cast<TDFeCapicom*>(&FpDFeSSL->SSLCryptClass()))
        throw ERORuDFeException(QStringLiteral("Erro de configuração. SSLCryptClass não é TDFeCapicom"));
    static const Mensagens msgs{"É preciso carregar o template antes de assinar.", "Erro ao criar a chave do CSP."};
    return AssinarComChave(ConteudoXML, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature,
                           IdAttr, msgs, false);
}

bool TDFeSSLXmlSignMsXml::Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro)
{
    MsgErro.clear();
    xmlsig::XmlError err;
    XmlDocPtr doc = xmlsig::ParseXml(ConteudoXML, &err);
    if (!doc) {
        MsgErro = QStringLiteral("Não foi possível carregar o arquivo.") + QStringLiteral("\r\n") +
                  QStringLiteral("Err: ") + QString::number(err.code) + QStringLiteral(", ") + QStringLiteral("Lin: ") +
                  QString::number(err.line) + QStringLiteral(", ") + QStringLiteral("Pos: ") +
                  QString::number(err.column) + QStringLiteral(" - ") + err.message;
        return false;
    }
    // A Valid stage answers true and Invalid answers false with the schema's message. Any other
    // stage means the schema file could not be loaded and raises instead. This lets callers tell a
    // bad document from a bad schema.
    const xmlsig::SchemaResult r = xmlsig::ValidateSchema(doc.get(), ArqSchema);
    switch (r.stage) {
    case xmlsig::SchemaStage::Valid: return true;
    case xmlsig::SchemaStage::Invalid: MsgErro = r.error.message; return false;
    default:
        // The schema itself could not be loaded.
        throw ERORuDFeException(QStringLiteral("Erro ao carregar Schema ") + ArqSchema +
                                (r.error.message.isEmpty() ? QString() : QStringLiteral(": ") + r.error.message));
    }
}

bool TDFeSSLXmlSignMsXml::VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro,
                                              const QString& infElement, const QString& SignatureNode,
                                              const QString& SelectionNamespaces, const QString& /*IdSignature*/,
                                              const QString& IdAttr)
{
    QString node = SignatureNode, selecao = SelectionNamespaces;
    VerificarValoresPadrao(node, selecao);
    MsgErro.clear();

    XmlDocPtr doc = xmlsig::ParseXml(ConteudoXML);
    if (!doc) {
        MsgErro = QStringLiteral("Não foi possível carregar o arquivo.");
        return false;
    }
    // Computed here but reported only after the signature and its certificate are found. A missing
    // signature or certificate therefore takes precedence over duplicate identifiers.
    const bool idsOk = xmlsig::RegisterIds(doc.get(), infElement, IdAttr) == xmlsig::IdStatus::Ok;

    // Of several signatures the path selects, the one whose reference names infElement.
    xmlNode* sig = AssinaturaDoElemento(doc.get(), xmlsig::SelectSingleNode(doc.get(), node, selecao), infElement,
                                        [&] { return xmlsig::SelectNodes(doc.get(), node, selecao); });
    if (!sig || sig->type != XML_ELEMENT_NODE) {
        MsgErro = QStringLiteral("Não foi possível ler o nó de Assinatura (") + node + QLatin1Char(')');
        return false;
    }
    // The certificate of this signature's own key information.
    xmlNode* cert = CertificadoDaAssinatura(sig);
    if (!cert) {
        MsgErro = QStringLiteral("Erro ao ler <X509Data> da Assinatura");
        return false;
    }
    // simplified() collapses whitespace runs and the spaces are then removed, so base64 split over
    // several lines still decodes.
    const QByteArray der =
        QByteArray::fromBase64(xmlsig::NodeText(cert).simplified().remove(QLatin1Char(' ')).toLatin1());
    if (!idsOk) {
        MsgErro = kErroVerificar + QString::fromUtf8(libxml2_msg::IdDuplicado)
                                       .replace(QStringLiteral("%s"),
                                                IdAttr.trimmed().isEmpty() ? QStringLiteral("Id") : IdAttr);
        return false;
    }
    // The layout's form first: no transform or reference of another kind is ever processed.
    QString ref = ChecarForma(sig);
    if (ref.isEmpty())
        ref = ChecarAssinaturaUnica(doc.get(), sig);
    if (ref.isEmpty())
        ref = ChecarReferencia(doc.get(), sig, infElement);
    if (ref.isEmpty())
        ref = ChecarLeiaute(doc.get(), infElement);
    if (ref.isEmpty())
        ref = ChecarConteudo(doc.get(), ElementoAssinado(doc.get(), sig));
    if (!ref.isEmpty()) {
        MsgErro = kErroVerificar + ref;
        return false;
    }
    // The digest and RSA check run only on a signature that passed every structural check.
    const xmlsig::VerifyOutcome r = xmlsig::VerifyEnveloped(sig, der);
    switch (r.status) {
    case xmlsig::VerifyStatus::Valid: return true;
    case xmlsig::VerifyStatus::BadCertificate: MsgErro = QStringLiteral("Erro obter a Chave Publica de <X509Certificate>"); break;
    case xmlsig::VerifyStatus::Invalid: MsgErro = kErroVerificar + QStringLiteral("Assinatura inválida"); break;
    default: MsgErro = kErroVerificar + r.message; break;
    }
    return false;
}

}  // namespace fiscal
