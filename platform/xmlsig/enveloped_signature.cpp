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

#include <memory>
#include <mutex>

namespace fiscal::xmlsig {

namespace {

thread_local QString tLastXmlSecError;
// Wider than any base64 value written here (xmlsec needs a positive width).
constexpr int kOneLine = 1 << 24;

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

struct KeyFree {
    void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
using KeyPtr = std::unique_ptr<xmlSecKey, KeyFree>;
struct CtxFree {
    void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
using CtxPtr = std::unique_ptr<xmlSecDSigCtx, CtxFree>;

QString Falha(const char* what)
{
    return tLastXmlSecError.isEmpty() ? QStringLiteral("unable to prepare the ") + QLatin1String(what)
                                      : tLastXmlSecError;
}

void RestrictReferences(xmlSecDSigCtx* ctx)
{
    ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
}

}  // namespace

XmlSecInit InitXmlSec()
{
    static std::once_flag once;
    static XmlSecInit result = XmlSecInit::InitFailed;
    std::call_once(once, [] {
        InitLibXml();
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
        xmlSecSetDefaultLineFeed(reinterpret_cast<const xmlChar*>(""));
        result = XmlSecInit::Ok;
    });
    return result;
}

QString XmlSecErrorMessage(int index)
{
    const char* m = xmlSecErrorsGetMsg(static_cast<xmlSecSize>(index));
    return QString::fromUtf8(m ? m : "");
}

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
    EVP_PKEY_up_ref(pkey);
    xmlSecKeyDataPtr value = xmlSecOpenSSLEvpKeyAdopt(pkey);
    if (!value) {
        EVP_PKEY_free(pkey);
        out.code = -1;
        out.message = Falha("key value");
        return out;
    }
    KeyPtr key(xmlSecKeyCreate());
    if (!key || xmlSecKeySetValue(key.get(), value) < 0) {
        xmlSecKeyDataDestroy(value);
        out.code = -1;
        out.message = Falha("key");
        return out;
    }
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
    CtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) {
        out.code = -1;
        out.message = Falha("context");
        return out;
    }
    RestrictReferences(ctx.get());
    ctx->signKey = key.release();  // the context frees it
    out.code = xmlSecDSigCtxSign(ctx.get(), signatureNode);
    if (out.code < 0)
        out.message = Falha("signature");
    return out;
}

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
    if (xmlSecDSigCtxVerify(ctx.get(), signatureNode) < 0) {
        out.status = VerifyStatus::Failed;
        out.message = tLastXmlSecError;
        return out;
    }
    out.status = ctx->status == xmlSecDSigStatusSucceeded ? VerifyStatus::Valid : VerifyStatus::Invalid;
    return out;
}

QList<QString> ReferenceUris(xmlNode* signatureNode)
{
    QList<QString> uris;
    xmlNode* signedInfo = FindDescendant(signatureNode, QStringLiteral("SignedInfo"));
    if (!signedInfo)
        return uris;
    for (xmlNode* n = signedInfo->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "Reference")) {
            xmlChar* u = xmlGetProp(n, BAD_CAST "URI");
            uris.append(QString::fromUtf8(reinterpret_cast<const char*>(u ? u : BAD_CAST "")));
            xmlFree(u);
        }
    }
    return uris;
}

}  // namespace fiscal::xmlsig
