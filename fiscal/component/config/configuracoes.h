/*
 * Declares the settings tree. TConfiguracoes owns one group object per area through unique_ptr and
 * builds them with virtual factories, which TConfiguracoesNFe overrides to put NFe variants of the
 * general and file groups in place. Each group keeps a raw pointer back to the root, through which
 * it reaches the INI section name, the INI secret key and the owner's facade. Values that need
 * normalizing or forwarding sit behind setters, while the rest are plain public fields.
 */
#pragma once

// The component's settings: one root with five groups. Settings the facade also holds are
// pushed into it as they are set.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/component.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/component/config/arquivos_conf.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/ini/mem_ini_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace fiscal {

class TRORuDFe;
class TConfiguracoes;

// Shared section for the backend, state, time zone and certificate keys; CProxySessaoIni holds the
// proxy connection.
inline constexpr char CDFeSessaoIni[] = "DFe";
inline constexpr char CProxySessaoIni[] = "Proxy";
// Returned by FormatoAlerta whenever the stored template contains none of these placeholders.
inline constexpr char CFormatoAlertaPadrao[] = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

// Backend presets; libCustom is any other combination.
enum class TSSLLib { libNone, libOpenSSL, libCapicom, libCapicomSoap, libWinCrypt, libCustom };

// General options plus the SSL backend, which is kept both as a preset label and as three parts
// that the setters hold consistent.
class TGeralConf : public TRORuComponent {
public:
    explicit TGeralConf(TConfiguracoes* AOwner);

    void Assign(const TPersistent* Source) override;
    virtual void GravarIni(TMemIniFile& AIni) const;
    virtual void LerIni(const TMemIniFile& AIni);

    TSSLLib SSLLib() const { return FSSLLib; }
    void SetSSLLib(TSSLLib AValue);
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib AValue);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib AValue);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib AValue);
    // False only while SetSSLLib is applying a preset; during that time the part setters leave
    // FSSLLib alone.
    bool CalcSSLLib() const { return FCalcSSLLib; }

    int FormaEmissaoCodigo() const;
    // The stored template when it holds a placeholder, else the default one.
    QString FormatoAlerta() const;
    void SetFormatoAlerta(const QString& AValue) { FFormatoAlerta = AValue; }

    TpcnTipoEmissao FormaEmissao = TpcnTipoEmissao::teNormal;
    bool Salvar = true;
    bool ExibirErroSchema = true;
    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    bool ValidarDigest = true;

protected:
    // The root passed to the constructor; not owned, since the root owns the group.
    TConfiguracoes* FConfiguracoes;

private:
    void RecalcSSLLib();

    TSSLLib FSSLLib = TSSLLib::libNone;
    TSSLCryptLib FSSLCryptLib = TSSLCryptLib::cryNone;
    TSSLHttpLib FSSLHttpLib = TSSLHttpLib::httpNone;
    TSSLXmlSignLib FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    bool FCalcSSLLib = true;
    // Stored as set; the placeholder check happens only in FormatoAlerta.
    QString FFormatoAlerta = QString::fromLatin1(CFormatoAlertaPadrao);
};

// Adds the model, version, CSC and QR code settings, written to the product section.
class TGeralConfNFe : public TGeralConf {
public:
    explicit TGeralConfNFe(TConfiguracoes* AOwner);

    void Assign(const TPersistent* Source) override;
    void GravarIni(TMemIniFile& AIni) const override;
    void LerIni(const TMemIniFile& AIni) override;

    TpcnModeloDF ModeloDF() const { return FModeloDF; }
    void SetModeloDF(TpcnModeloDF AValue);
    int ModeloDFCodigo() const { return FModeloDFCodigo; }
    const QString& IdCSC() const { return FIdCSC; }
    void SetIdCSC(const QString& AValue);  // six digits, zero-padded
    const QString& CSC() const { return FCSC; }
    void SetCSC(const QString& AValue);  // trimmed

    TpcnVersaoDF VersaoDF = TpcnVersaoDF::ve400;
    bool AtualizarXMLCancelado = false;
    TpcnVersaoQrCode VersaoQRCode = TpcnVersaoQrCode::veqr000;
    bool CamposFatObrigatorios = true;
    TForcarGeracaoTag ForcarGerarTagRejeicao938 = TForcarGeracaoTag::fgtNunca;

private:
    TpcnModeloDF FModeloDF = TpcnModeloDF::moNFe;
    // Numeric code of FModeloDF, starting at 55 for the default moNFe; SetModeloDF keeps it in
    // step.
    int FModeloDFCodigo = 55;
    QString FIdCSC;
    QString FCSC;
};

// Endpoint, environment, proxy, retry and timeout settings; the connection values are mirrored
// into the facade.
class TWebServicesConf : public TRORuComponent {
public:
    explicit TWebServicesConf(TConfiguracoes* AOwner);
    ~TWebServicesConf() override;

    // The endpoint table: the override file's text, else the built-in one.
    virtual QString LerParamsIniServicos();
    virtual QString LerParamsInterno();
    void Assign(const TPersistent* Source) override;
    virtual void GravarIni(TMemIniFile& AIni) const;
    virtual void LerIni(const TMemIniFile& AIni);
    // Fills Params from the override file or, failing that, the built-in resource, one line per
    // element.
    virtual void LerParams();

    const QString& UF() const { return FUF; }
    void SetUF(const QString& AValue);  // one of the 27 states, else ignored
    int UFCodigo() const { return FUFCodigo; }
    int AmbienteCodigo() const;

    const QString& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const QString& AValue);
    const QString& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const QString& AValue);
    const QString& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const QString& AValue);
    const QString& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const QString& AValue);

    int Tentativas() const { return FTentativas; }
    void SetTentativas(int AValue);  // 0 or less becomes 5
    unsigned IntervaloTentativas() const { return FIntervaloTentativas; }
    void SetIntervaloTentativas(unsigned AValue);  // floor 1000
    const QStringList& Params() const { return FParams; }
    // Stores the list as given, without the line splitting that LerParams does.
    void SetParams(const QStringList& AValue) { FParams = AValue; }
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int AValue);
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool AValue);
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType AValue);
    TTimeZoneConf& TimeZoneConf() { return FTimeZoneConf; }
    const TTimeZoneConf& TimeZoneConf() const { return FTimeZoneConf; }

    bool Visualizar = false;
    TpcnTipoAmbiente Ambiente = TpcnTipoAmbiente::taHomologacao;
    unsigned AguardarConsultaRet = 0;
    bool AjustaAguardaConsultaRet = false;
    bool Salvar = false;
    QString QuebradeLinha = QStringLiteral("|");
    // Name of the built-in resource that LerParamsInterno opens; TConfiguracoesNFe replaces it.
    QString ResourceName = QStringLiteral("RORuServicos");

protected:
    TConfiguracoes* FConfiguracoes;

private:
    // FUF and FUFCodigo change only together, through SetUF.
    QString FUF = QStringLiteral("SP");
    int FUFCodigo = 35;
    QString FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    int FTentativas = 5;
    unsigned FIntervaloTentativas = 1000;
    QStringList FParams;
    int FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    TSSLType FSSLType = TSSLType::LT_all;
    TTimeZoneConf FTimeZoneConf;
};

// Certificate source as a file or as bytes, plus the serial number and password, each forwarded to
// the facade when it changes.
class TCertificadosConf : public TRORuComponent {
public:
    explicit TCertificadosConf(TConfiguracoes* AOwner);

    void Assign(const TPersistent* Source) override;
    virtual void GravarIni(TMemIniFile& AIni) const;
    virtual void LerIni(const TMemIniFile& AIni);

    const QString& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const QString& AValue);
    const QByteArray& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const QByteArray& AValue);
    const QString& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const QString& AValue);  // blanks removed, upper-cased, trimmed
    // Held only obfuscated in memory (XOR with a key from the time it was set), never in clear.
    QByteArray Senha() const;
    void SetSenha(const QByteArray& AValue);

    bool VerificarValidade = true;

protected:
    TConfiguracoes* FConfiguracoes;

private:
    QString FArquivoPFX;
    QByteArray FDadosPFX;
    QString FNumeroSerie;
    QByteArray FSenha;  // obfuscated
    QByteArray FK;      // its key
};

// CSRT id and code, stored only in the product section.
class TRespTecConf : public TRORuComponent {
public:
    explicit TRespTecConf(TConfiguracoes* AOwner);

    void Assign(const TPersistent* Source) override;
    virtual void GravarIni(TMemIniFile& AIni) const;
    virtual void LerIni(const TMemIniFile& AIni);

    int IdCSRT() const { return FIdCSRT; }
    void SetIdCSRT(int AValue) { FIdCSRT = AValue; }
    const QString& CSRT() const { return FCSRT; }
    void SetCSRT(const QString& AValue) { FCSRT = AValue; }

protected:
    TConfiguracoes* FConfiguracoes;

private:
    int FIdCSRT = 0;
    QString FCSRT;
};

// Root of the settings; it passes Assign and INI reading and writing on to its groups.
class TConfiguracoes : public TRORuComponent {
public:
    // AOwner must be the invoice component or nothing.
    explicit TConfiguracoes(TRORuComponent* AOwner);
    ~TConfiguracoes() override;

    void Assign(const TPersistent* Source) override;
    virtual void GravarIni(TMemIniFile& AIni) const;
    virtual void LerIni(const TMemIniFile& AIni);
    // Writes the settings into the INI file (mode 0600: it holds the obfuscated secrets), keeping
    // its other sections; atomically. Raises EFileError.
    void GravarIni(const QString& ANomeArquivo) const;
    // Raises ERORuDFeException when the file does not exist.
    void LerParams(const QString& NomeArqParams);

    TGeralConf& Geral() const { return *FGeral; }
    TWebServicesConf& WebServices() const { return *FWebServices; }
    TCertificadosConf& Certificados() const { return *FCertificados; }
    TArquivosConf& Arquivos() const { return *FArquivos; }
    TRespTecConf& RespTec() const { return *FRespTec; }

    const QString& SessaoIni() const { return FSessaoIni; }
    // Key with which secrets are obfuscated in the INI file; empty unless a caller sets it.
    QByteArray ChaveCryptINI;

    // The owning component, or nullptr.
    TRORuDFe* DFe() const { return FDFe; }
    // The owner's facade, or nullptr without owner.
    TDFeSSL* SSL() const;

protected:
    // Tag type that selects the constructor which leaves the groups unbuilt.
    struct SemGrupos {};
    // For descendants: the groups are made by CriarGrupos from the descendant's constructor.
    TConfiguracoes(TRORuComponent* AOwner, SemGrupos);
    void CriarGrupos();

    // Factories called by CriarGrupos; an override decides the concrete group type.
    virtual std::unique_ptr<TGeralConf> CreateGeralConf();
    virtual std::unique_ptr<TWebServicesConf> CreateWebServicesConf();
    virtual std::unique_ptr<TCertificadosConf> CreateCertificadosConf();
    virtual std::unique_ptr<TArquivosConf> CreateArquivosConf();
    virtual std::unique_ptr<TRespTecConf> CreateRespTecConf();

    // Set by descendants and empty in the base class. The base TGeralConf, TWebServicesConf and
    // TRespTecConf skip their product keys while it is empty.
    QString FSessaoIni;

private:
    // Owner checked by DonoValido; null when the root is constructed without one.
    TRORuDFe* FDFe = nullptr;
    std::unique_ptr<TGeralConf> FGeral;
    std::unique_ptr<TWebServicesConf> FWebServices;
    std::unique_ptr<TCertificadosConf> FCertificados;
    std::unique_ptr<TArquivosConf> FArquivos;
    std::unique_ptr<TRespTecConf> FRespTec;
};

// NFe settings: section "NFe", the NFe services resource, and NFe variants of the general and file
// groups.
class TConfiguracoesNFe : public TConfiguracoes {
public:
    explicit TConfiguracoesNFe(TRORuComponent* AOwner);

    void Assign(const TPersistent* Source) override;

    // The static_cast relies on CreateGeralConf returning a TGeralConfNFe, and Arquivos likewise
    // on CreateArquivosConf; a descendant overriding either with another type would break these
    // casts.
    TGeralConfNFe& Geral() const { return static_cast<TGeralConfNFe&>(TConfiguracoes::Geral()); }
    TArquivosConfNFe& Arquivos() const { return static_cast<TArquivosConfNFe&>(TConfiguracoes::Arquivos()); }

protected:
    std::unique_ptr<TGeralConf> CreateGeralConf() override;
    std::unique_ptr<TArquivosConf> CreateArquivosConf() override;
};

}  // namespace fiscal
