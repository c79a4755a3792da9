#pragma once

// The certificate flavour that reads the user's certificate store folder (and present tokens) and
// signs with its keys; also token PINs and the hook for the application's certificate chooser.

#include "fiscal/security/ssl_classes.h"
#include "platform/certstore/cert_store.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace fiscal {

// The application's certificate chooser: shows the list with a title and a text and answers the
// chosen certificate's serial number, or an empty text when the user cancels.
using TSeletorCertificado =
    std::function<QString(const TListaCertificados& Lista, const QString& Titulo, const QString& Texto)>;
void SetSeletorCertificado(TSeletorCertificado seletor);
const TSeletorCertificado& SeletorCertificado();

// Serial numbers of the A3 certificates whose PIN this process has set.
QStringList CertificadosA3ComPin();

// Eight upper-case hexadecimal digits.
QString GetLastErrorAsHexaStr(unsigned long codigo);
// Message for a key that could not be reached.
QString MsgErroGetCryptProvider(certstore::KeyState estado);
// Turns a PIN result (smart-card status code) into an exception; 0 and 1008 pass.
void CheckPINError(unsigned long codigo, bool RaiseUnknown);
// The smart-card code of a PKCS#11 login result.
unsigned long PinErrorFromCkr(unsigned long ckr);
// The message of a token login the token refused (its PKCS#11 return code): the wrong-PIN and
// blocked-PIN messages, else "Falha ao Definir PIN do Certificado. Erro: " with the code and the
// token's reason.
QString MensagemLoginRecusado(unsigned long ckr);

// Certificate backend over the certificate store: PFX bytes or file, or a certificate of the
// user's store (folder or token) by serial number.
class TDFeWinCrypt : public TDFeSSLCryptClass {
public:
    explicit TDFeWinCrypt(TDFeSSL* ADFeSSL);
    ~TDFeWinCrypt() override;

    PCCERT_CONTEXT GetCertContextWinApi() override;
    QByteArray GetCertPFXData() override;
    QByteArray CalcHash(QIODevice* AStream, TSSLDgst Digest, bool Assina = false) override;
    bool ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado = false) override;
    void CarregarCertificado() override;
    void DescarregarCertificado() override;
    QString SelecionarCertificado() override;
    void LerCertificadosStore() override;
    bool CarregarCertificadoPublico(const QByteArray& DadosX509Base64) override;

    void OpenSystemStore();
    void GetCertContextInfo(TDadosCertificado& dados, const PCCERT_CONTEXT& ctx, bool CheckIsHardware);

protected:
    // Hands the PIN to a token key (an empty PIN logs out); raises on PIN errors.
    void SetCertContextPassword(const QByteArray& PIN, bool RaiseUnknownErrors);
    // Unloads, then fills the list from the store.
    void PreencherListaStore(TListaCertificados& lista);

    PCCERT_CONTEXT FpCertContext;
    std::unique_ptr<certstore::CertStore> FpStore;
    QByteArray FpPFXData;
    certstore::StoreEntry FpEntry;  // where the loaded certificate came from
    certstore::KeyState FpKeyState = certstore::KeyState::Ok;
};

// TDFeWinCrypt plus a second look-up of the certificate: PFX bytes alone are refused, names
// are written most specific first, its own picker texts, and the CNPJ only from 2.16.76.1.3.3.
class TDFeCapicom : public TDFeWinCrypt {
public:
    explicit TDFeCapicom(TDFeSSL* ADFeSSL);
    ~TDFeCapicom() override;

    void CarregarCertificado() override;
    void DescarregarCertificado() override;
    QString SelecionarCertificado() override;

    QString GetCNPJFromExtensions();

private:
    certstore::CertContextPtr FCertificado;
};

}  // namespace fiscal
