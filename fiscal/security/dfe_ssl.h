#pragma once

// TDFeSSL, the facade through which certificates, XML signatures, schema validation and HTTPS
// are reached: its settings and the backend of each kind it holds.

#include "fiscal/security/ssl_classes.h"
#include "platform/core/persistent.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace fiscal {

// Called before signing with a copy of the document; a handler that changes the copy has
// signed it itself (the copy becomes the result).
using TDFeSSLAntesDeAssinar =
    std::function<void(QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode, const QString& SelectionNamespaces, const QString& IdSignature)>;

namespace security_detail {
struct SendShared;
}

// The one object through which certificates, XML signatures, schema validation and HTTPS are
// reached. Holds one backend of each kind, chosen by SSLCryptLib, SSLHttpLib and SSLXmlSignLib.
// Documents cross it as UTF-8 bytes, unconverted.
class TDFeSSL : public TPersistent {
public:
    TDFeSSL();
    ~TDFeSSL() override;
    TDFeSSL(const TDFeSSL&) = delete;
    TDFeSSL& operator=(const TDFeSSL&) = delete;

    // Copies the settings of another TDFeSSL (backend choices included); other sources are ignored.
    void Assign(const TPersistent* Source) override;
    // Settings back to their defaults; fresh base backends.
    void Clear();

    // ---- settings ----
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib AValue);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib AValue);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib AValue);
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType AValue) { FSSLType = AValue; }
    TSSLDgst SSLDgst() const { return FSSLDgst; }
    void SetSSLDgst(TSSLDgst AValue) { FSSLDgst = AValue; }
    TSSLStoreLocation StoreLocation() const { return FStoreLocation; }
    void SetStoreLocation(TSSLStoreLocation AValue) { FStoreLocation = AValue; }
    const QString& StoreName() const { return FStoreName; }
    void SetStoreName(const QString& AValue) { FStoreName = AValue; }
    const QString& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const QString& AValue);
    const QByteArray& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const QByteArray& AValue);
    const QString& NumeroSerie() const { return FNumeroSerie; }
    // Stored without blanks, upper case.
    void SetNumeroSerie(const QString& AValue);
    // The clear password (kept scrambled in memory).
    QByteArray Senha() const;
    void SetSenha(const QByteArray& AValue);
    const QString& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const QString& v) { FProxyHost = v; }
    const QString& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const QString& v) { FProxyPort = v; }
    const QString& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const QString& v) { FProxyUser = v; }
    const QString& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const QString& v) { FProxyPass = v; }
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int AValue) { FTimeOut = AValue; }
    // A file or folder of trusted roots that HTTPS adds to the system's store (empty: none).
    const QString& RaizesConfiaveis() const { return FRaizesConfiaveis; }
    void SetRaizesConfiaveis(const QString& v) { FRaizesConfiaveis = v; }
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool AValue) { FTimeOutPorThread = AValue; }
    const QString& NameSpaceURI() const { return FNameSpaceURI; }
    void SetNameSpaceURI(const QString& v) { FNameSpaceURI = v; }
    bool UseCertificateHTTP() const { return FUseCertificateHTTP; }
    void SetUseCertificateHTTP(bool AValue) { FUseCertificateHTTP = AValue; }

    TDFeSSLAntesDeAssinar AntesDeAssinar;

    // ---- certificate ----
    TDateTime CertDataVenc();
    bool CertificadoLido() const;
    QString CertIssuerName();
    QString CertCertificadora();
    QString CertCNPJ();
    QString CertNumeroSerie();
    QString CertRazaoSocial();
    QString CertSubjectName();
    TSSLTipoCertificado CertTipo();
    // Loads the certificate when none is loaded.
    PCCERT_CONTEXT CertContextWinApi();
    TDadosCertificado& DadosCertificado() { return FSSLCryptClass->DadosCertificado(); }
    TListaCertificados& ListaCertificados() { return FSSLCryptClass->ListaCertificados(); }
    int HTTPResultCode() const { return FSSLHttpClass->GetHTTPResultCode(); }
    int InternalErrorCode() const { return FSSLHttpClass->GetInternalErrorCode(); }

    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();
    void DescarregarCertificado();
    void LerCertificadosStore();
    QString SelecionarCertificado();
    virtual bool CarregarCertificadoPublico(const QByteArray& DadosX509Base64);
    // Raises when the document's CNPJ belongs to another company than the certificate's.
    void ValidarCNPJCertificado(const QString& CNPJDocumento);

    // ---- signing, validation, sending ----
    QByteArray Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                       const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                       const QString& IdSignature = QString(), const QString& IdAttr = QString());
    QByteArray Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                      const QString& AMimeType = QString());
    bool Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro);
    bool VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro, const QString& infElement = QString(),
                             const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                             const QString& IdSignature = QString(), const QString& IdAttr = QString());

    // ---- digests ----
    QByteArray CalcHash(QIODevice* AStream, TSSLDgst Digest, TSSLHashOutput Saida = TSSLHashOutput::outHexa,
                        bool Assina = false);
    QByteArray CalcHash(const QByteArray& BinaryString, TSSLDgst Digest,
                        TSSLHashOutput Saida = TSSLHashOutput::outHexa, bool Assina = false);
    QByteArray CalcHash(const QStringList& AStringList, TSSLDgst Digest,
                        TSSLHashOutput Saida = TSSLHashOutput::outHexa, bool Assina = false);
    QByteArray CalcHashArquivo(const QString& NomeArquivo, TSSLDgst Digest,
                               TSSLHashOutput Saida = TSSLHashOutput::outHexa, bool Assina = false);
    bool ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado = false);
    bool ValidarHash(const QByteArray& SourceString, TSSLDgst Digest, const QByteArray& Hash, bool Assinado = false);
    bool ValidarHash(const QStringList& AStringList, TSSLDgst Digest, const QByteArray& Hash,
                     bool Assinado = false);
    // HMAC (RFC 2104) over the digest; raw bytes.
    QByteArray CalcHMAC(const QByteArray& BinaryString, const QByteArray& AKey, TSSLDgst Digest);

    // ---- backends ----
    TDFeSSLCryptClass& SSLCryptClass() { return *FSSLCryptClass; }
    TDFeSSLHttpClass& SSLHttpClass() { return *FSSLHttpClass; }
    TDFeSSLXmlSignClass& SSLXmlSignClass() { return *FSSLXmlSignClass; }
    // Put a backend object in place of the current one, keeping the stored choice (the
    // application's own backends and test doubles plug in here).
    void SetSSLCryptClass(std::unique_ptr<TDFeSSLCryptClass> AClass);
    void SetSSLHttpClass(std::unique_ptr<TDFeSSLHttpClass> AClass);
    void SetSSLXmlSignClass(std::unique_ptr<TDFeSSLXmlSignClass> AClass);

private:
    QByteArray EnviarPorThread(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                               const QString& AMimeType);
    QByteArray SaidaHash(const QByteArray& raw, TSSLHashOutput Saida) const;

    QString FArquivoPFX;
    QByteArray FDadosPFX;
    QString FNameSpaceURI;
    QString FNumeroSerie;
    QString FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    QString FRaizesConfiaveis;
    QByteArray FSenha;  // scrambled
    QByteArray FK;      // the key that scrambled it
    std::unique_ptr<TDFeSSLCryptClass> FSSLCryptClass;
    TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
    std::unique_ptr<TDFeSSLHttpClass> FSSLHttpClass;
    TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
    std::unique_ptr<TDFeSSLXmlSignClass> FSSLXmlSignClass;
    TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    TSSLType FSSLType = TSSLType::LT_all;
    TSSLStoreLocation FStoreLocation = TSSLStoreLocation::slCurrentUser;
    QString FStoreName;
    int FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    bool FUseCertificateHTTP = true;
    TSSLDgst FSSLDgst = TSSLDgst::dgstSHA1;
    // Send lock and bookkeeping of abandoned send threads; shared with them so it outlives
    // the facade while one still runs.
    std::shared_ptr<security_detail::SendShared> FSend;
};

// Creates the backend object for a choice; a choice whose backend is not available gives the
// base class. The backends' own files are listed in dfe_ssl_backends.cpp.
std::unique_ptr<TDFeSSLCryptClass> CreateSSLCryptClass(TSSLCryptLib lib, TDFeSSL* ADFeSSL);
std::unique_ptr<TDFeSSLHttpClass> CreateSSLHttpClass(TSSLHttpLib lib, TDFeSSL* ADFeSSL);
std::unique_ptr<TDFeSSLXmlSignClass> CreateSSLXmlSignClass(TSSLXmlSignLib lib, TDFeSSL* ADFeSSL);

}  // namespace fiscal
