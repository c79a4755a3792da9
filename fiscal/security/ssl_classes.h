#pragma once

// Certificate description and the contracts of the three kinds of backend (certificate,
// HTTPS, XML signature) behind the facade TDFeSSL.

#include "fiscal/base/date_time.h"
#include "fiscal/base/exception.h"
#include "fiscal/base/ssl_dgst.h"
#include "platform/certstore/cert_context.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace fiscal {

class TDFeSSL;

// Stored settings keep the positions of these values.
enum class TSSLCryptLib { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };
enum class TSSLHttpLib { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum class TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };
enum class TSSLHashOutput { outHexa, outBase64, outBinary };
enum class TSSLTipoCertificado { tpcDesconhecido, tpcA1, tpcA3 };
enum class TSSLStoreLocation { slMemory, slLocalMachine, slCurrentUser, slActiveDirectory, slSmartCard };
enum class TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_SSHv2 };

// The name of a digest value as written in messages ("dgstSHA256").
QString SSLDgstName(TSSLDgst d);

// The key handle of a loaded certificate (certificate, private key and chain).
using PCCERT_CONTEXT = certstore::CertContextPtr;

// Holder name from a subject name: the common name up to ":" (or "," or the end).
QString GetRazaoSocialFromSubjectName(const QString& SubjectName);
// CNPJ (or CPF) written after ":" in the subject's common name; empty when none is valid.
QString GetCNPJFromSubjectName(const QString& SubjectName);
// Certification authority from the issuer's common name, cut before "RFB" (or ",").
QString GetCertificadoraFromIssuerName(const QString& IssuerName);

// Description of one certificate.
class TDadosCertificado {
public:
    TDadosCertificado() { Clear(); }
    void Clear();

    const QString& ThumbPrint() const { return FThumbPrint; }
    void SetThumbPrint(const QString& v) { FThumbPrint = v; }
    const QString& Certificadora() const { return FCertificadora; }
    void SetCertificadora(const QString& v) { FCertificadora = v; }
    const QString& CNPJ() const { return FCNPJ; }
    void SetCNPJ(const QString& v) { FCNPJ = v; }
    TDateTime DataVenc() const { return FDataVenc; }
    void SetDataVenc(TDateTime v) { FDataVenc = v; }
    // Setting a different issuer name recomputes Certificadora.
    const QString& IssuerName() const { return FIssuerName; }
    void SetIssuerName(const QString& v);
    const QString& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const QString& v) { FNumeroSerie = v; }
    const QString& RazaoSocial() const { return FRazaoSocial; }
    void SetRazaoSocial(const QString& v) { FRazaoSocial = v; }
    // Setting a different subject name recomputes RazaoSocial and CNPJ.
    const QString& SubjectName() const { return FSubjectName; }
    void SetSubjectName(const QString& v);
    TSSLTipoCertificado Tipo() const { return FTipo; }
    void SetTipo(TSSLTipoCertificado v) { FTipo = v; }
    const QString& DERBase64() const { return FDER64base; }
    void SetDERBase64(const QString& v) { FDER64base = v; }

private:
    QString FThumbPrint;
    QString FCertificadora;
    QString FCNPJ;
    TDateTime FDataVenc = 0;
    QString FIssuerName;
    QString FNumeroSerie;
    QString FRazaoSocial;
    QString FSubjectName;
    TSSLTipoCertificado FTipo = TSSLTipoCertificado::tpcDesconhecido;
    QString FDER64base;
};

// Owning list of certificate descriptions.
class TListaCertificados {
public:
    TDadosCertificado* New();
    // Takes ownership; answers the index.
    int Add(std::unique_ptr<TDadosCertificado> item);
    TDadosCertificado* GetObject(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    void SetObject(int index, std::unique_ptr<TDadosCertificado> item);
    TDadosCertificado* operator[](int index) const { return GetObject(index); }
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }
    void Delete(int index);

private:
    std::vector<std::unique_ptr<TDadosCertificado>> items_;
};

// Certificate backend: loads one certificate with its key, describes it, lists a store,
// computes digests and signatures. This base supports none of it.
class TDFeSSLCryptClass {
public:
    explicit TDFeSSLCryptClass(TDFeSSL* ADFeSSL);
    virtual ~TDFeSSLCryptClass();
    TDFeSSLCryptClass(const TDFeSSLCryptClass&) = delete;
    TDFeSSLCryptClass& operator=(const TDFeSSLCryptClass&) = delete;

    // The loaded certificate with access to its key; valid while held. None in this base.
    virtual PCCERT_CONTEXT GetCertContextWinApi();
    // The loaded certificate as PKCS#12 bytes (to open with the facade's Senha).
    virtual QByteArray GetCertPFXData();
    virtual void Clear();
    // Digest of the whole stream (from its start), or with Assina the RSA signature of it.
    virtual QByteArray CalcHash(QIODevice* AStream, TSSLDgst Digest, bool Assina = false);
    virtual bool ValidarHash(QIODevice* AStream, TSSLDgst Digest, const QByteArray& Hash, bool Assinado = false);
    virtual void CarregarCertificado();
    virtual void DescarregarCertificado();
    // Serial number of the certificate the user chose; empty when none was chosen.
    virtual QString SelecionarCertificado();
    virtual void LerCertificadosStore();
    virtual bool CarregarCertificadoPublico(const QByteArray& DadosX509Base64);

    // The run-time class name, as messages name it.
    QString ClassName() const;

    TDadosCertificado& DadosCertificado() { return *FpDadosCertificado; }
    TListaCertificados& ListaCertificados() { return *FpListaCertificados; }
    bool CertificadoLido() const { return FpCertificadoLido; }

    // Each loads the configured certificate first when the description is empty.
    TDateTime CertDataVenc();
    QString CertNumeroSerie();
    QString CertSubjectName();
    TSSLTipoCertificado CertTipo();
    QString CertIssuerName();
    QString CertCertificadora();
    QString CertCNPJ();
    QString CertRazaoSocial();

    void CarregarCertificadoSeNecessario();

protected:
    void CarregarCertificadoSeVazio();
    // "\"<operation>\" não suportado em: " + class name
    [[noreturn]] void NaoSuportado(const QString& operacao) const;

    std::unique_ptr<TDadosCertificado> FpDadosCertificado;
    std::unique_ptr<TListaCertificados> FpListaCertificados;
    TDFeSSL* FpDFeSSL;
    bool FpCertificadoLido = false;
};

// HTTPS backend: posts one SOAP message and returns the answer body.
class TDFeSSLHttpClass {
public:
    explicit TDFeSSLHttpClass(TDFeSSL* ADFeSSL) : FpDFeSSL(ADFeSSL) {}
    virtual ~TDFeSSLHttpClass() = default;
    TDFeSSLHttpClass(const TDFeSSLHttpClass&) = delete;
    TDFeSSLHttpClass& operator=(const TDFeSSLHttpClass&) = delete;

    virtual int GetHTTPResultCode() { return 0; }
    virtual int GetInternalErrorCode() { return 0; }
    virtual void ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType);
    // A new object of this same class for the facade (used by the send thread).
    virtual std::unique_ptr<TDFeSSLHttpClass> NewInstance(TDFeSSL* ADFeSSL) const;
    virtual QByteArray Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                              const QString& AMimeType);
    // May be called from another thread while Enviar runs (or is about to run) on this object:
    // makes that send fail soon.
    virtual void Abortar() {}

    QString ClassName() const;

protected:
    TDFeSSL* FpDFeSSL;
};

// Signature backend: signs an element, validates against a schema, verifies a signature.
class TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignClass(TDFeSSL* ADFeSSL) : FpDFeSSL(ADFeSSL) {}
    virtual ~TDFeSSLXmlSignClass() = default;
    TDFeSSLXmlSignClass(const TDFeSSLXmlSignClass&) = delete;
    TDFeSSLXmlSignClass& operator=(const TDFeSSLXmlSignClass&) = delete;

    virtual QByteArray Assinar(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                               const QString& SignatureNode = QString(), const QString& SelectionNamespaces = QString(),
                               const QString& IdSignature = QString(), const QString& IdAttr = QString());
    virtual bool Validar(const QByteArray& ConteudoXML, const QString& ArqSchema, QString& MsgErro);
    virtual bool VerificarAssinatura(const QByteArray& ConteudoXML, QString& MsgErro,
                                     const QString& infElement = QString(), const QString& SignatureNode = QString(),
                                     const QString& SelectionNamespaces = QString(),
                                     const QString& IdSignature = QString(), const QString& IdAttr = QString());

    QString ClassName() const;

    // Inserts the empty signature template before the last "</docElement>".
    QByteArray AdicionarSignatureElement(const QByteArray& ConteudoXML, bool AddX509Data, const QString& docElement,
                                         const QString& IdSignature, const QString& IdAttr = QString()) const;
    // Normalises a signed text: line breaks out, one certificate kept (or X509DER put in), no
    // blanks from the signature value to the end of the key information.
    static QByteArray AjustarXMLAssinado(const QByteArray& ConteudoXML, const QByteArray& X509DER = QByteArray());
    // The digest of the signature method of a signed text.
    static TSSLDgst GetSignDigestAlgorithm(const QByteArray& ConteudoXML);

protected:
    TDFeSSL* FpDFeSSL;
};

namespace security_detail {
// Unqualified, demangled name of an object's dynamic type.
QString DynamicClassName(const std::type_info& info);
}  // namespace security_detail

}  // namespace fiscal
