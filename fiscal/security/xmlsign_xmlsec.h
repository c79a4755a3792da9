#pragma once

// The signature flavour over xmlsec1: signs with the loaded certificate's key and checks
// signatures with xmlsec; also its one-time set-up and its messages.

#include "fiscal/security/xmlsign_libxml2.h"

namespace fiscal {

// Messages of the xmlsec signature backend.
namespace xmlsec_msg {
extern const char* const X1;
extern const char* const X2;
extern const char* const X3;
extern const char* const X4;
extern const char* const X5;
extern const char* const X6;
extern const char* const X7;
extern const char* const X8;
extern const char* const X9;
extern const char* const X10;
extern const char* const X11;
extern const char* const X12;
extern const char* const X13;
extern const char* const X14;
extern const char* const V1;
extern const char* const V2;
extern const char* const V3;
extern const char* const V4;
extern const char* const V5;
}  // namespace xmlsec_msg

inline const QString cCryptLibOpenSSL = QStringLiteral("openssl");
inline const QString cCryptLibMSCrypto = QStringLiteral("mscrypto");

// Sets xmlsec up with its crypto engine once per process; raises X1 to X4 on failure. Only the
// OpenSSL engine exists here.
void InitXmlSec(const QString& CryptLib = cCryptLibOpenSSL);

// Signature backend over xmlsec: signatures are checked by xmlsec; signing uses the loaded
// certificate's key (never re-read from PKCS#12, token keys included) with the engine's linear
// canonical form, xmlsec for uncommon templates. Output writes empty elements with start and
// end tags and holds no line breaks.
class TDFeSSLXmlSignXmlSec : public TDFeSSLXmlSignLibXml2 {
public:
    explicit TDFeSSLXmlSignXmlSec(TDFeSSL* ADFeSSL);
    ~TDFeSSLXmlSignXmlSec() override;

    QByteArray Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                       const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;
    bool Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro) override;
    bool VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro, const QString& infElement = QString(),
                             const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                             const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;
    // SignatureNode becomes its local name ("Signature" when empty); SelectionNamespaces the
    // namespace URI it declares (the XML-DSig namespace when empty).
    void VerificarValoresPadrao(QString& SignatureNode, QString& SelectionNamespaces) override;

    void InitXmlSec();
    // Takes the loaded certificate and its key for the signing to come (X6, X7).
    void CreateCtx();
    void DestroyCtx();
    // Signs the document text (UTF-8, one line): an existing signature is filled, else the
    // template goes before the last closing tag of docElement (the root's when empty).
    QByteArray XmlSecSign(const QByteArray& ConteudoXML, const QString& docElement, const QString& SignatureNode,
                          const QString& SelectionNamespaces, const QString& InfElement, const QString& URI,
                          const QString& IdSignature, const QString& IdAttr);

private:
    PCCERT_CONTEXT FdsigCtx;  // the key of the signing in progress
};

}  // namespace fiscal
