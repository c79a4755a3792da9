/*
 * Signs and verifies enveloped XML-DSig signatures through xmlsec and its OpenSSL backend, and
 * offers a direct signing path that fills a common template without xmlsec. InitXmlSec runs once
 * per process and routes every xmlsec error report into a thread-local string. SignEnveloped and
 * VerifyEnveloped clear that string before calling xmlsec and use it as their failure message.
 * SignEnvelopedDirect first checks the template's shape and hands any other shape to
 * SignEnveloped. For the common shape it digests the canonical form of the referenced content,
 * writes DigestValue, then canonicalizes SignedInfo and signs it with the key.
 */
#include "platform/xmlsig/enveloped_signature.h"

#include "platform/xmlsig/xml_document.h"
#include "platform/xmlsig/xml_errors.h"

#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <openssl/err.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace fiscal::xmlsig {

namespace {

// Holds the last xmlsec report on this thread, so concurrent callers on other threads do not
// overwrite each other's message.
thread_local QString tLastXmlSecError;
// Wider than any base64 value written here (xmlsec needs a positive width).
constexpr int kOneLine = 1 << 24;

// Builds "func object subject: text (msg)". The text comes from xmlsec's message table, found by
// matching the reason code and walked until its null entry; an unknown reason leaves the text
// empty. Each report replaces the previous one, so the last report of a call is the one kept.
void XmlSecErrorCallback(const char* /*file*/, int /*line*/, const char* func, const char* errorObject,
                         const char* errorSubject, int reason, const char* msg)
{
    QString text;
    for (int i = 0; xmlSecErrorsGetMsg(static_cast<xmlSecSize>(i)); ++i) {
        if (xmlSecErrorsGetCode(static_cast<xmlSecSize>(i)) == reason) {
            text = QString::fromUtf8(xmlSecErrorsGetMsg(static_cast<xmlSecSize>(i)));
            break;
        }
    }
    QString where = QString::fromUtf8(func ? func : "");
    if (errorObject && *errorObject)
        where += QStringLiteral(" ") + QString::fromUtf8(errorObject);
    if (errorSubject && *errorSubject)
        where += QStringLiteral(" ") + QString::fromUtf8(errorSubject);
    tLastXmlSecError = where.trimmed() + QStringLiteral(": ") + text +
                       (msg && *msg ? QStringLiteral(" (") + QString::fromUtf8(msg) + QLatin1Char(')') : QString());
}

// Owning handles, so a key or context that has not yet been handed to xmlsec is destroyed on every
// early return.
struct KeyFree {
    void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
using KeyPtr = std::unique_ptr<xmlSecKey, KeyFree>;
struct CtxFree {
    void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
using CtxPtr = std::unique_ptr<xmlSecDSigCtx, CtxFree>;

// Prefers xmlsec's own report and uses the generic text only when xmlsec reported nothing during
// this call; for example, Falha("key") gives "unable to prepare the key".
QString Falha(const char* what)
{
    return tLastXmlSecError.isEmpty() ? QStringLiteral("unable to prepare the ") + QLatin1String(what)
                                      : tLastXmlSecError;
}

// Admits only empty Reference URIs and same-document fragments, so xmlsec never resolves an
// external or file URI while signing or verifying.
void RestrictReferences(xmlSecDSigCtx* ctx)
{
    ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
}

}  // namespace

// The order of steps matters. libxml2 is set up first and the callback is installed before
// xmlSecInit so that its reports are captured. Then come the 1.2.20 ABI check, the crypto app
// layer and the crypto engine. Each failure stores its stage and stops, and because call_once
// never runs again, every later call returns that same result.
XmlSecInit InitXmlSec()
{
    static std::once_flag once;
    static XmlSecInit result = XmlSecInit::InitFailed;
    std::call_once(once, [] {
        InitLibXml();
        // Turns off xmlsec's default printing, so reports reach only XmlSecErrorCallback.
        xmlSecErrorsDefaultCallbackEnableOutput(0);
        xmlSecErrorsSetCallback(XmlSecErrorCallback);
        if (xmlSecInit() < 0) {
            result = XmlSecInit::InitFailed;
            return;
        }
        if (xmlSecCheckVersionExt(1, 2, 20, xmlSecCheckVersionABICompatible) != 1) {
            result = XmlSecInit::VersionMismatch;
            return;
        }
        if (xmlSecCryptoAppInit(nullptr) < 0) {
            result = XmlSecInit::CryptoAppInit;
            return;
        }
        if (xmlSecCryptoInit() < 0) {
            result = XmlSecInit::CryptoInit;
            return;
        }
        // Values on one line: a line break in a signed value would not survive flattening.
        xmlSecBase64SetDefaultLineSize(kOneLine);
        // With an empty line feed and the very wide base64 width above, each base64 value is
        // written as one unbroken line.
        xmlSecSetDefaultLineFeed(reinterpret_cast<const xmlChar*>(""));
        result = XmlSecInit::Ok;
        // Shutdown is registered only after full success and releases the layers in reverse order
        // of setup.
        std::atexit([] {
            xmlSecCryptoShutdown();
            xmlSecCryptoAppShutdown();
            xmlSecShutdown();
        });
    });
    return result;
}

// The index is a position in the message table, not an error code; a null entry gives an empty
// string.
QString XmlSecErrorMessage(int index)
{
    const char* m = xmlSecErrorsGetMsg(static_cast<xmlSecSize>(index));
    return QString::fromUtf8(m ? m : "");
}

// The caller keeps ownership of pkey and cert. Each is up-ref'd before xmlsec adopts it, so xmlsec
// frees only its own references.
SignOutcome SignEnveloped(xmlNode* signatureNode, EVP_PKEY* pkey, X509* cert)
{
    SignOutcome out;
    if (InitXmlSec() != XmlSecInit::Ok) {
        out.code = -1;
        out.message = QStringLiteral("xmlsec could not be initialised");
        return out;
    }
    tLastXmlSecError.clear();
    ErrorCapture capture;
    if (!signatureNode || !pkey) {
        out.code = -1;
        out.message = QStringLiteral("no signature node or key");
        return out;
    }
    // The extra reference belongs to the adopted key data; if adoption fails it is dropped again
    // on the next line.
    EVP_PKEY_up_ref(pkey);
    xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(pkey);
    if (!value) {
        EVP_PKEY_free(pkey);
        out.code = -1;
        out.message = Falha("key value");
        return out;
    }
    KeyPtr key(xmlSecKeyCreate());
    // When creating the key or setting its value fails, the value is not owned by any key yet, so
    // it is destroyed here.
    if (!key || xmlSecKeySetValue(key.get(), value) < 0) {
        xmlSecKeyDataDestroy(value);
        out.code = -1;
        out.message = Falha("key");
        return out;
    }
    // The certificate is adopted twice, each time with its own reference: once as the key's
    // certificate and once into the certificate list that xmlsec writes into X509Data.
    if (cert) {
        xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key.get(), xmlSecOpenSSLKeyDataX509Id);
        X509_up_ref(cert);
        if (!x509 || xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, cert) < 0) {
            X509_free(cert);
            out.code = -1;
            out.message = Falha("certificate");
            return out;
        }
        X509_up_ref(cert);
        if (xmlSecOpenSSLKeyDataX509AdoptCert(x509, cert) < 0) {
            X509_free(cert);
            out.code = -1;
            out.message = Falha("certificate");
            return out;
        }
    }
    // The key is released only after the context exists, so a failed context creation still frees
    // the key through KeyPtr.
    CtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) {
        out.code = -1;
        out.message = Falha("context");
        return out;
    }
    RestrictReferences(ctx.get());
    ctx->signKey = key.release();  // the context frees it
    // A negative code means signing failed; SignOutcome::Ok tests code >= 0.
    out.code = xmlSecDSigCtxSign(ctx.get(), signatureNode);
    if (out.code < 0)
        out.message = Falha("signature");
    return out;
}

namespace {

const char* const kC14N10 = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// A missing node or attribute gives an empty array, so callers compare the result against the
// expected URIs without any null checks.
QByteArray Attr(xmlNode* n, const char* name)
{
    xmlChar* v = n ? xmlGetProp(n, BAD_CAST name) : nullptr;
    QByteArray s(reinterpret_cast<const char*>(v ? v : BAD_CAST ""));
    xmlFree(v);
    return s;
}

// The element children of n (XML-DSig elements only).
QList<xmlNode*> Children(xmlNode* n)
{
    QList<xmlNode*> out;
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c->ns && xmlStrEqual(c->ns->href, xmlSecDSigNs))
            out.append(c);
    return out;
}

// Returns the first XML-DSig child element with that local name. A null parent gives null, so
// chained lookups such as Child(Child(sig, "KeyInfo"), "X509Data") simply end in null.
xmlNode* Child(xmlNode* n, const char* name)
{
    for (xmlNode* c : Children(n))
        if (xmlStrEqual(c->name, BAD_CAST name))
            return c;
    return nullptr;
}

// Maps SignatureMethod URIs to the digest used with RSA. Null means the method is not handled
// here, which sends the template to the xmlsec path.
const EVP_MD* SignatureDigest(const QByteArray& alg)
{
    if (alg == "http://www.w3.org/2000/09/xmldsig#rsa-sha1")
        return EVP_sha1();
    if (alg == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
        return EVP_sha256();
    if (alg == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512")
        return EVP_sha512();
    return nullptr;
}

// Maps DigestMethod URIs in the same way; null also leads to the xmlsec path.
const EVP_MD* ReferenceDigest(const QByteArray& alg)
{
    if (alg == "http://www.w3.org/2000/09/xmldsig#sha1")
        return EVP_sha1();
    if (alg == "http://www.w3.org/2001/04/xmlenc#sha256")
        return EVP_sha256();
    if (alg == "http://www.w3.org/2001/04/xmlenc#sha512")
        return EVP_sha512();
    return nullptr;
}

// Clears the node's content and then appends the bytes as literal text, so text that is already in
// the node never remains beside the new value.
void SetText(xmlNode* n, const QByteArray& text)
{
    xmlNodeSetContent(n, nullptr);
    xmlNodeAddContentLen(n, reinterpret_cast<const xmlChar*>(text.constData()), static_cast<int>(text.size()));
}

}  // namespace

// Requires sig->doc, because canonicalization and ID lookup work on the whole document.
SignOutcome SignEnvelopedDirect(xmlNode* sig, EVP_PKEY* pkey, X509* cert)
{
    SignOutcome out;
    if (!sig || !pkey || !sig->doc) {
        out.code = -1;
        out.message = QStringLiteral("no signature node or key");
        return out;
    }
    xmlNode* signedInfo = Child(sig, "SignedInfo");
    xmlNode* signatureValue = Child(sig, "SignatureValue");
    const QList<xmlNode*> infoParts = Children(signedInfo);
    QList<xmlNode*> refs;
    for (xmlNode* c : infoParts)
        if (xmlStrEqual(c->name, BAD_CAST "Reference"))
            refs.append(c);
    const EVP_MD* signMd = SignatureDigest(Attr(Child(signedInfo, "SignatureMethod"), "Algorithm"));
    // Exactly one Reference is handled here; a template with zero or several goes to xmlsec.
    xmlNode* ref = refs.size() == 1 ? refs.first() : nullptr;
    const EVP_MD* refMd = ReferenceDigest(Attr(Child(ref, "DigestMethod"), "Algorithm"));
    xmlNode* digestValue = Child(ref, "DigestValue");
    QList<QByteArray> transforms;
    for (xmlNode* t : Children(Child(ref, "Transforms")))
        transforms.append(Attr(t, "Algorithm"));
    // Accepts only enveloped-signature, optionally followed by inclusive C14N 1.0, which is what
    // Canonicalize with the signature excluded reproduces.
    const bool commonTransforms =
        (transforms.size() == 1 && transforms[0] == kEnveloped) ||
        (transforms.size() == 2 && transforms[0] == kEnveloped && transforms[1] == kC14N10);
    const QByteArray uri = Attr(ref, "URI");
    // Any node that is missing, any unknown algorithm, or a URI that is neither empty nor "#id"
    // falls back to the xmlsec path, which also reports errors for malformed templates.
    if (!signedInfo || !signatureValue || !ref || !signMd || !refMd || !digestValue || !commonTransforms ||
        Attr(Child(signedInfo, "CanonicalizationMethod"), "Algorithm") != kC14N10 ||
        (!uri.isEmpty() && !uri.startsWith('#')))
        return SignEnveloped(sig, pkey, cert);

    xmlDoc* doc = sig->doc;
    xmlNode* target = nullptr;
    // An empty URI means the whole document, with target left null. "#id" is resolved through the
    // document's ID table, so the ID must already be registered, for example by RegisterIds.
    if (!uri.isEmpty()) {
        target = ElementById(doc, QString::fromUtf8(uri.mid(1)));
        if (!target) {
            out.code = -1;
            out.message = QStringLiteral("the reference %1 names no element").arg(QString::fromUtf8(uri));
            return out;
        }
    }
    QByteArray content;
    // Passing sig as the excluded subtree applies the enveloped-signature transform, which leaves
    // the signature out of the digested bytes.
    if (!Canonicalize(doc, target, content, sig)) {
        out.code = -1;
        out.message = QStringLiteral("canonical form of the signed content failed");
        return out;
    }
    // The buffer is sized for the largest digest. For example, SHA-256 fills 32 bytes, which
    // become 44 base64 characters.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(content.constData(), static_cast<size_t>(content.size()), md, &mdLen, refMd, nullptr) != 1) {
        out.code = -1;
        out.message = QStringLiteral("digest failed");
        return out;
    }
    // DigestValue lies inside SignedInfo, so it must be written before SignedInfo is canonicalized
    // and signed.
    SetText(digestValue, QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(mdLen)).toBase64());

    QByteArray info;
    if (!Canonicalize(doc, signedInfo, info)) {
        out.code = -1;
        out.message = QStringLiteral("canonical form of SignedInfo failed");
        return out;
    }
    // Calls EVP_DigestSign twice: the first call, with a null buffer, asks for the maximum length,
    // and the second signs. The final resize trims the buffer to the real length; for a 2048-bit
    // RSA key that is 256 bytes, or 344 base64 characters.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    QByteArray value;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, signMd, nullptr, pkey) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(info.constData()),
                             static_cast<size_t>(info.size())) == 1;
    if (ok) {
        value.resize(static_cast<qsizetype>(len));
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(value.data()), &len,
                            reinterpret_cast<const unsigned char*>(info.constData()),
                            static_cast<size_t>(info.size())) == 1;
        value.resize(static_cast<qsizetype>(len));
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        out.code = -1;
        out.message = QStringLiteral("RSA signature failed");
        // Empties OpenSSL's error queue so this failure does not leak into later OpenSSL calls on
        // the thread.
        ERR_clear_error();
        return out;
    }
    SetText(signatureValue, value.toBase64());

    // Only when the template has KeyInfo/X509Data does it get the certificate: all existing
    // children are removed and replaced by a single X509Certificate holding the DER in base64. If
    // the DER encoding fails, the element is left unchanged.
    if (cert) {
        if (xmlNode* data = Child(Child(sig, "KeyInfo"), "X509Data")) {
            unsigned char* der = nullptr;
            const int derLen = i2d_X509(cert, &der);
            if (derLen > 0) {
                const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(der), derLen).toBase64();
                while (data->children) {
                    xmlNode* c = data->children;
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                }
                xmlNode* c = xmlNewChild(data, data->ns, BAD_CAST "X509Certificate", nullptr);
                SetText(c, b64);
            }
            OPENSSL_free(der);
        }
    }
    return out;
}

// An empty certDer yields BadCertificate without calling xmlsec, and its message is then empty.
VerifyOutcome VerifyEnveloped(xmlNode* signatureNode, const QByteArray& certDer)
{
    VerifyOutcome out;
    if (InitXmlSec() != XmlSecInit::Ok) {
        out.status = VerifyStatus::ContextFailed;
        out.message = QStringLiteral("xmlsec could not be initialised");
        return out;
    }
    tLastXmlSecError.clear();
    ErrorCapture capture;
    KeyPtr key;
    if (!certDer.isEmpty())
        key.reset(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(certDer.constData()),
                                               static_cast<xmlSecSize>(certDer.size()),
                                               xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr));
    if (!key) {
        out.status = VerifyStatus::BadCertificate;
        out.message = tLastXmlSecError;
        return out;
    }
    CtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) {
        out.status = VerifyStatus::ContextFailed;
        out.message = tLastXmlSecError;
        return out;
    }
    RestrictReferences(ctx.get());
    ctx->signKey = key.release();
    // A negative return means processing failed, which is reported as Failed. A signature that
    // does not match still returns success, and ctx->status then tells Valid from Invalid.
    if (xmlSecDSigCtxVerify(ctx.get(), signatureNode) < 0) {
        out.status = VerifyStatus::Failed;
        out.message = tLastXmlSecError;
        return out;
    }
    out.status = ctx->status == xmlSecDSigStatusSucceeded ? VerifyStatus::Valid : VerifyStatus::Invalid;
    return out;
}

// A Reference without a URI contributes an empty string, so the list has one entry for each
// Reference.
QList<QString> ReferenceUris(xmlNode* signatureNode)
{
    QList<QString> uris;
    xmlNode* signedInfo = Child(signatureNode, "SignedInfo");
    if (!signedInfo)
        return uris;
    for (xmlNode* n : Children(signedInfo)) {
        if (xmlStrEqual(n->name, BAD_CAST "Reference")) {
            xmlChar* u = xmlGetProp(n, BAD_CAST "URI");
            uris.append(QString::fromUtf8(reinterpret_cast<const char*>(u ? u : BAD_CAST "")));
            xmlFree(u);
        }
    }
    return uris;
}

}  // namespace fiscal::xmlsig
