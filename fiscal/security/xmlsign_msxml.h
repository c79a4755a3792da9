#pragma once

// The signature flavours that insert the signature template as text, find the node to sign by
// XPath and sign with the loaded certificate's key; the second is the application's signer.

#include "fiscal/security/ssl_classes.h"

namespace fiscal {

// Signature backend that signs with the loaded certificate's key: the template is inserted as
// text, the node to sign is found by XPath, the signed document keeps "<X/>" empty elements and
// ends with the certificate's DER in its key information.
class TDFeSSLXmlSignMsXml : public TDFeSSLXmlSignClass {
public:
    using TDFeSSLXmlSignClass::TDFeSSLXmlSignClass;

    QByteArray Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                       const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;
    bool Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro) override;
    bool VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro, const QString& infElement = QString(),
                             const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                             const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;

    // Empty SignatureNode becomes ".//ds:Signature"; SelectionNamespaces always starts with the
    // ds declaration.
    void VerificarValoresPadrao(QString& SignatureNode, QString& SelectionNamespaces);

protected:
    struct Mensagens {
        const char* semNo;
        const char* semChave;
    };
    // Signs with the key of the loaded certificate; X509DER goes into the key information
    // (empty: the certificate written while signing stays).
    QByteArray AssinarComChave(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                               const QString& SignatureNode, const QString& SelectionNamespaces,
                               const QString& IdSignature, const QString& IdAttr, const Mensagens& msgs,
                               bool comDER);
};

// The application's signer: the same signing, allowed only with the store certificate backend;
// the key information keeps the one certificate written while signing.
class TDFeSSLXmlSignMsXmlCapicom : public TDFeSSLXmlSignMsXml {
public:
    using TDFeSSLXmlSignMsXml::TDFeSSLXmlSignMsXml;

    QByteArray Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                       const QString& IdSignature = QString(), const QString& IdAttr = QString()) override;
};

}  // namespace fiscal
