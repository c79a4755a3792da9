#pragma once

// Enveloped XML signatures with xmlsec1 and its OpenSSL engine. References may point only into
// the same document; base64 values are written on one line.

#include <QByteArray>
#include <QList>
#include <QString>

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fiscal::xmlsig {

enum class XmlSecInit { Ok, InitFailed, VersionMismatch, CryptoLibrary, CryptoAppInit, CryptoInit };
// Sets xmlsec up once per process (thread-safe); every later call answers the first result.
XmlSecInit InitXmlSec();

struct SignOutcome {
    int code = 0;      // xmlsec's result; negative on failure
    QString message;   // xmlsec's last error report, when it failed
    bool Ok() const { return code >= 0; }
};
// Fills the signature template in place with the key and certificate (both referenced, not
// copied or re-read). An X509Data element of the template receives the certificate.
SignOutcome SignEnveloped(xmlNode* signatureNode, EVP_PKEY* key, X509* cert);

// The same result for templates of the common form (one Reference to "" or "#id" with the
// enveloped-signature and inclusive C14N 1.0 transforms, inclusive C14N 1.0 of SignedInfo, RSA
// with SHA-1, SHA-256 or SHA-512), computed with the document's own canonical form and the key
// directly: cost linear in the document. Other templates go through SignEnveloped.
SignOutcome SignEnvelopedDirect(xmlNode* signatureNode, EVP_PKEY* key, X509* cert);

enum class VerifyStatus { Valid, Invalid, BadCertificate, ContextFailed, Failed };
struct VerifyOutcome {
    VerifyStatus status = VerifyStatus::Failed;
    QString message;
};
// Checks the signature with the public key of the DER certificate (integrity only: the
// certificate itself is not checked against any authority).
VerifyOutcome VerifyEnveloped(xmlNode* signatureNode, const QByteArray& certDer);

// xmlsec's message table entry (as its error reports word it).
QString XmlSecErrorMessage(int index);

// The URIs of the Reference elements of a signature's own SignedInfo (its first XML-DSig child of
// that name; XML-DSig elements only), in order.
QList<QString> ReferenceUris(xmlNode* signatureNode);

}  // namespace fiscal::xmlsig
