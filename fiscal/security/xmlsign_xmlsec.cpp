/*
 * Signs and checks XML signatures through the xmlsig platform layer, and validates documents
 * against a schema. Assinar rewrites the text with a UTF-8 declaration and no line breaks, works
 * out the reference URI and passes it to XmlSecSign. XmlSecSign loads the certificate's key into
 * FdsigCtx through CreateCtx, finds or inserts the signature template, signs, and drops the key on
 * every exit once CreateCtx has succeeded. VerificarAssinatura runs a chain of form checks that
 * stops at the first message, and only then the cryptographic check. Every public entry calls
 * InitXmlSec first, which turns engine set-up failures into ERORuDFeException with the messages
 * below.
 */
#include "fiscal/security/xmlsign_xmlsec.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/xmlsig/enveloped_signature.h"
#include "platform/xmlsig/xml_document.h"

namespace fiscal {

namespace xmlsec_msg {
const char* const X1 = "Falha ao inicializar Biblioteca XMLSec.";
const char* const X2 = "Essa versão da Biblioteca XMLSec não é compatível com o RORu.";
const char* const X3 = "Falha ao carregar biblioteca de Criptografia do XMLSec [%s]";
const char* const X4 = "Falha ao inicializar a Biblioteca de Criptografia do XMLSec [%s]";
const char* const X5 = "Erro: Falha ao criar Ctx \"xmlSecDSigCtxCreate\"";
const char* const X6 = "Erro: Falha ao ler DadosPFX";
const char* const X7 = "Erro: Falha ao ler a Chave Privada de DadosPFX";
const char* const X8 = "Erro %d: Falha ao assinar o Documento\r\n";
const char* const X9 = "Erro: Falha ao criar Gerenciador de Chaves \"xmlSecKeysMngrCreate\"";
const char* const X10 = "Erro: Falha ao inicializar o Gerenciador de Chaves \"xmlSecCryptoAppDefaultKeysMngrInit\"";
const char* const X11 = "Erro: Falha ao ler informação do Certificado no Gerenciador de Chaves";
const char* const X12 = "Erro: Falha ao ler a Chave Publica do Certificado";
const char* const X13 = "Erro: Falha na verificação da Assinatura";
const char* const X14 = "Erro: Assinatura é inválida";
const char* const V1 = "Erro: unable to parse";
const char* const V2 = "Erro: Schema não pode ser carregado ou está corrompido";
const char* const V3 = "Erro: unable to create a parser context for the schema";
const char* const V4 = "Error: the schema itself is not valid";
const char* const V5 = "Error: unable to create a validation context for the schema";
}  // namespace xmlsec_msg

using namespace xmlsec_msg;
using namespace xmlsign_detail;
using xmlsig::XmlDocPtr;

namespace {
// The signature namespace that VerificarValoresPadrao uses as the default and as the required
// prefix of the namespace list.
const QString kDSigNs = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
const QByteArray kUtf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Decodes the literals as UTF-8 because several messages hold accented characters.
QString Msg(const char* m) { return QString::fromUtf8(m); }
}  // namespace

void InitXmlSec(const QString& CryptLib)
{
    // Any name other than the MSCrypto constant counts as OpenSSL, so "foo" proceeds as "openssl".
    // "mscrypto" itself is rejected on the next line with X3 naming it.
    const QString lib = CryptLib == cCryptLibMSCrypto ? cCryptLibMSCrypto : cCryptLibOpenSSL;
    if (lib != cCryptLibOpenSSL)
        throw ERORuDFeException(Msg(X3).replace(QStringLiteral("%s"), lib));
    // Maps each outcome of the platform set-up to its own message. CryptoAppInit and CryptoInit
    // share X4.
    switch (xmlsig::InitXmlSec()) {
    case xmlsig::XmlSecInit::Ok: return;
    case xmlsig::XmlSecInit::InitFailed: throw ERORuDFeException(Msg(X1));
    case xmlsig::XmlSecInit::VersionMismatch: throw ERORuDFeException(Msg(X2));
    case xmlsig::XmlSecInit::CryptoLibrary: throw ERORuDFeException(Msg(X3).replace(QStringLiteral("%s"), lib));
    case xmlsig::XmlSecInit::CryptoAppInit:
    case xmlsig::XmlSecInit::CryptoInit: throw ERORuDFeException(Msg(X4).replace(QStringLiteral("%s"), lib));
    }
}

TDFeSSLXmlSignXmlSec::TDFeSSLXmlSignXmlSec(TDFeSSL* ADFeSSL) : TDFeSSLXmlSignLibXml2(ADFeSSL) {}

TDFeSSLXmlSignXmlSec::~TDFeSSLXmlSignXmlSec() { DestroyCtx(); }

// Always asks for the OpenSSL engine.
void TDFeSSLXmlSignXmlSec::InitXmlSec() { fiscal::InitXmlSec(cCryptLibOpenSSL); }

void TDFeSSLXmlSignXmlSec::VerificarValoresPadrao(QString& SignatureNode, QString& SelectionNamespaces)
{
    // Example: a SelectionNamespaces of xmlns:ds="U" yields the text between its first two double
    // quotes, U. With no pair of quotes the URI is empty, and the trim below leaves just the
    // signature namespace.
    SignatureNode = SignatureNode.isEmpty() ? QStringLiteral("Signature") : xmlsig::LocalName(SignatureNode);
    if (SelectionNamespaces.isEmpty()) {
        SelectionNamespaces = kDSigNs;
        return;
    }
    const qsizetype a = SelectionNamespaces.indexOf(QLatin1Char('"'));
    const qsizetype b = a < 0 ? -1 : SelectionNamespaces.indexOf(QLatin1Char('"'), a + 1);
    QString ns = a < 0 || b < 0 ? QString() : SelectionNamespaces.mid(a + 1, b - a - 1);
    // A URI that does not start with the signature namespace gets it prepended with a space, so
    // "urn:x" becomes the signature namespace, a space, then "urn:x".
    if (!ns.startsWith(kDSigNs))
        ns = (kDSigNs + QLatin1Char(' ') + ns).trimmed();
    SelectionNamespaces = ns;
}

void TDFeSSLXmlSignXmlSec::CreateCtx()
{
    // Order matters: any earlier key is dropped and the certificate is loaded before it is read.
    // FdsigCtx is set only once both the certificate and the key exist, so a throw leaves it
    // empty.
    InitXmlSec();
    DestroyCtx();
    FpDFeSSL->CarregarCertificadoSeNecessario();
    PCCERT_CONTEXT ctx = FpDFeSSL->CertContextWinApi();
    if (!ctx || !ctx->Cert())
        throw ERORuDFeException(Msg(X6));
    if (!ctx->Key())
        throw ERORuDFeException(Msg(X7));
    FdsigCtx = ctx;
}

void TDFeSSLXmlSignXmlSec::DestroyCtx() { FdsigCtx.reset(); }

QByteArray TDFeSSLXmlSignXmlSec::XmlSecSign(const QByteArray& ConteudoXML, const QString& docElement,
                                            const QString& SignatureNode, const QString& SelectionNamespaces,
                                            const QString& InfElement, const QString& URI,
                                            const QString& IdSignature, const QString& IdAttr)
{
    CreateCtx();
    // Scope guard: its destructor calls DestroyCtx on return and on every exception after
    // CreateCtx succeeded, so the key never outlives one signing.
    struct Fim {
        TDFeSSLXmlSignXmlSec* self;
        ~Fim() { self->DestroyCtx(); }
    } fim{this};

    XmlDocPtr doc;
    xmlNode* sig = nullptr;
    if (!docElement.isEmpty()) {
        // A text without the signature element's name holds no signature: the template goes in
        // before the one parse. Whatever fails on this way is left to the usual one below.
        QString nome = SignatureNode, ns = SelectionNamespaces;
        VerificarValoresPadrao(nome, ns);
        // A plain byte search of the raw text: the local name appearing anywhere, even inside
        // other text, skips this early path.
        if (!ConteudoXML.contains(nome.toUtf8())) {
            try {
                doc = xmlsig::ParseXml(AdicionarSignatureElement(ConteudoXML, true, docElement, IdSignature, IdAttr));
            } catch (const ERORuDFeException&) {
                // A parse failure here is swallowed, and the original text is parsed below
                // instead.
                doc.reset();
            }
            // When the template is found here, the lookup after the fallback parse is skipped.
            sig = doc ? LibXmlFindSignatureNode(doc.get(), SignatureNode, SelectionNamespaces, InfElement) : nullptr;
            if (!sig)
                doc.reset();
        }
    }
    // Reached when docElement is empty, the name already occurs in the text, or the early attempt
    // failed.
    if (!doc)
        doc = xmlsig::ParseXml(ConteudoXML);
    if (!doc)
        throw ERORuDFeException(Msg(libxml2_msg::R1));
    if (!sig)
        sig = LibXmlFindSignatureNode(doc.get(), SignatureNode, SelectionNamespaces, InfElement);
    if (!sig) {
        if (docElement.isEmpty()) {
            // With no docElement, a node built by SignatureElement with the certificate's digest
            // is added to the parsed tree instead of to the text.
            sig = AdicionarNode(doc.get(), SignatureElement(URI, true, IdSignature, FpDFeSSL->SSLDgst()));
        } else {
            // The template goes where the other backends put it: before docElement's last closing tag.
            doc = xmlsig::ParseXml(AdicionarSignatureElement(ConteudoXML, true, docElement, IdSignature, IdAttr));
            if (!doc)
                throw ERORuDFeException(Msg(libxml2_msg::R1));
            sig = LibXmlFindSignatureNode(doc.get(), SignatureNode, SelectionNamespaces, InfElement);
            if (!sig)
                throw ERORuDFeException(Msg(libxml2_msg::R2));
        }
    }
    // Both run on the final tree, after the template is in place, so the tree signed is the one
    // serialized below.
    RemoverQuebrasDeLinha(doc.get());
    RegistrarIds(doc.get(), InfElement, IdAttr);

    const xmlsig::SignOutcome r = xmlsig::SignEnvelopedDirect(sig, FdsigCtx->Key(), FdsigCtx->Cert());
    // X8's %d is replaced by the outcome code, and xmlsec's error text follows the message.
    if (!r.Ok())
        throw ERORuDFeException(Msg(X8).replace(QStringLiteral("%d"), QString::number(r.code)) +
                                xmlsig::XmlSecErrorMessage(2));
    return xmlsig::SerializeXml(doc.get(), true);
}

QByteArray TDFeSSLXmlSignXmlSec::Assinar(const QByteArray& ConteudoXML, const QString& docElement,
                                         const QString& infElement, const QString& SignatureNode,
                                         const QString& SelectionNamespaces, const QString& IdSignature,
                                         const QString& IdAttr)
{
    InitXmlSec();
    // Without a UTF-8 declaration, the text is read as Latin-1 and its declaration swapped for the
    // UTF-8 one. The Latin-1 round trip keeps every byte, so only the declaration changes, and it
    // is removed again after signing.
    const bool declaraUTF8 = XmlEhUTF8(ConteudoXML);
    QByteArray xml = ConteudoXML;
    if (!declaraUTF8)
        xml = kUtf8Decl + RemoverDeclaracaoXML(QString::fromLatin1(xml)).toLatin1();
    // Line breaks go before the digest: the result carries none.
    xml = SemQuebrasDeLinha(xml);

    // Empty when there is no infElement; otherwise "Id" when IdAttr is blank (for example "  "),
    // else IdAttr unchanged.
    const QString idAttr = infElement.isEmpty() ? QString()
                           : IdAttr.trimmed().isEmpty() ? QStringLiteral("Id")
                                                         : IdAttr;
    const QString uri = ExtraiURI(QString::fromLatin1(xml), idAttr);
    QByteArray out = XmlSecSign(xml, docElement, SignatureNode, SelectionNamespaces, infElement, uri, IdSignature,
                                idAttr);
    if (!declaraUTF8)
        out = RemoverDeclaracaoXML(QString::fromLatin1(out)).toLatin1();
    // The finished text is adjusted with the signing certificate's DER in Base64.
    return AjustarXMLAssinado(out, FpDFeSSL->DadosCertificado().DERBase64().toLatin1());
}

bool TDFeSSLXmlSignXmlSec::Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro)
{
    InitXmlSec();
    MsgErro.clear();
    // True only at the Valid stage. Every other stage sets its own message, but Invalid with no
    // error recorded returns false with MsgErro left empty.
    XmlDocPtr doc = xmlsig::ParseXml(ConteudoXML);
    if (!doc) {
        MsgErro = Msg(V1);
        return false;
    }
    const xmlsig::SchemaResult r = xmlsig::ValidateSchema(doc.get(), ArqSchema);
    switch (r.stage) {
    case xmlsig::SchemaStage::Valid: return true;
    case xmlsig::SchemaStage::ReadFailed: MsgErro = Msg(V2); break;
    case xmlsig::SchemaStage::ParserContext: MsgErro = Msg(V3); break;
    case xmlsig::SchemaStage::SchemaParse: MsgErro = Msg(V4); break;
    case xmlsig::SchemaStage::ValidContext: MsgErro = Msg(V5); break;
    case xmlsig::SchemaStage::Invalid:
        if (r.error.IsSet())
            MsgErro = QString::number(r.error.code) + QStringLiteral(" - ") + r.error.message;
        break;
    }
    return false;
}

bool TDFeSSLXmlSignXmlSec::VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro,
                                               const QString& infElement, const QString& SignatureNode,
                                               const QString& SelectionNamespaces, const QString& /*IdSignature*/,
                                               const QString& IdAttr)
{
    InitXmlSec();
    MsgErro.clear();
    QString nome = SignatureNode, ns = SelectionNamespaces;
    // Only the normalised local name is kept, for the name check on the chosen node. The raw
    // arguments go to the lookups.
    VerificarValoresPadrao(nome, ns);

    XmlDocPtr doc = xmlsig::ParseXml(ConteudoXML);
    if (!doc) {
        MsgErro = Msg(libxml2_msg::R1);
        return false;
    }
    // A duplicate id fails before any signature is looked up. The message's %s becomes the
    // attribute name, "Id" when blank.
    if (xmlsig::RegisterIds(doc.get(), infElement, IdAttr) == xmlsig::IdStatus::Duplicate) {
        MsgErro = QString::fromUtf8(libxml2_msg::IdDuplicado)
                      .replace(QStringLiteral("%s"), IdAttr.trimmed().isEmpty() ? QStringLiteral("Id") : IdAttr);
        return false;
    }
    xmlNode* sig = AssinaturaDoElemento(
        doc.get(), LibXmlFindSignatureNode(doc.get(), SignatureNode, SelectionNamespaces, infElement), infElement,
        [&] { return AssinaturasDoDocumento(doc.get(), SignatureNode, SelectionNamespaces); });
    // A missing node, or one whose name differs from the local name, fails with R2.
    if (!sig || xmlsig::NodeName(sig) != nome) {
        MsgErro = Msg(libxml2_msg::R2);
        return false;
    }
    // The certificate of this signature's own key information, never text found elsewhere.
    xmlNode* cert = CertificadoDaAssinatura(sig);
    if (!cert) {
        MsgErro = Msg(X11);
        return false;
    }
    // Spaces and line breaks inside the certificate text are stripped before Base64 decoding.
    const QByteArray der = QByteArray::fromBase64(xmlsig::NodeText(cert).simplified().remove(QLatin1Char(' ')).toLatin1());
    // The layout's form first: no transform or reference of another kind is ever processed.
    MsgErro = ChecarForma(sig);
    // Each check runs only while the message is still empty, so the first failing check's message
    // is returned.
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

    // Verification uses the DER taken from the signature itself and runs only after every form
    // check has passed.
    const xmlsig::VerifyOutcome r = xmlsig::VerifyEnveloped(sig, der);
    // Maps each verification status to its message. Only Valid returns true.
    switch (r.status) {
    case xmlsig::VerifyStatus::Valid: return true;
    case xmlsig::VerifyStatus::BadCertificate: MsgErro = Msg(X12); break;
    case xmlsig::VerifyStatus::ContextFailed: MsgErro = Msg(X5); break;
    case xmlsig::VerifyStatus::Failed: MsgErro = Msg(X13); break;
    case xmlsig::VerifyStatus::Invalid: MsgErro = Msg(X14); break;
    }
    return false;
}

}  // namespace fiscal
