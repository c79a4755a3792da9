#pragma once

// The certificate flavour that loads a certificate and its key from PFX bytes or a PFX file with
// OpenSSL, describes it, and signs and checks digests with its key.

#include "fiscal/security/ssl_classes.h"

namespace fiscal {

// Certificate backend over OpenSSL: loads a certificate and its key from PFX bytes or a PFX
// file (never from a store), describes it, signs and checks digests.
class TDFeOpenSSL : public TDFeSSLCryptClass {
public:
    explicit TDFeOpenSSL(TDFeSSL* ADFeSSL);
    ~TDFeOpenSSL() override;

    PCCERT_CONTEXT GetCertContextWinApi() override;
    QByteArray CalcHash(QIODevice* AStream, TSSLDgst Digest, bool Assina = false) override;
    bool ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado = false) override;
    void CarregarCertificado() override;
    void DescarregarCertificado() override;
    bool CarregarCertificadoPublico(const QByteArray& DadosX509Base64) override;

private:
    bool LerPFXInfo(const QByteArray& pfxData);
    void GetCertInfo();

    PCCERT_CONTEXT FContext;  // certificate with key (or, after CarregarCertificadoPublico, without)
};

// Fills a description from a certificate: serial (integer bytes), thumbprint, names (subject
// first, so the CNPJ set from the extensions only when the name gave none), expiry in local time
// and the DER in Base64. Tipo is left as it is.
void PreencherDadosCertificado(TDadosCertificado& dados, X509* cert, bool serialDer, bool cpfDasExtensoes);

// OpenSSL's name of a digest value ("sha256"); "sha" is SHA-0, which OpenSSL 3 lacks.
QString OpenSSLDigestName(TSSLDgst d);

}  // namespace fiscal
