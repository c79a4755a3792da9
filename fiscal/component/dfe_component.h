#pragma once

// The invoice component: configuration, facade, the links to the e-mail sender, the integrator and
// the printout, the one log hook, the one failure routine and the one file writer.

#include "fiscal/base/component.h"
#include "fiscal/base/event_types.h"
#include "fiscal/base/exception.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/formats/nfe.h"
#include "platform/ini/mem_ini_file.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace fiscal {

class TRORuMail;
class TRORuIntegrador;
class TRORuDFeDANFeReport;
class TNotasFiscais;
class TWebServices;

inline constexpr char CSCHEMA_SeparadorVersao[] = "_v";
inline constexpr char CSCHEMA_EXT[] = ".xsd";

// The invoice component's own checks.
class ERORuNFeException : public ERORuDFeException {
public:
    explicit ERORuNFeException(const QString& msg) : ERORuDFeException(msg) {}
    static ERORuNFeException CreateDef(const QString& msg) { return ERORuNFeException(msg, 0); }

protected:
    ERORuNFeException(const QString& msg, int asGiven) : ERORuDFeException(msg, asGiven) {}
};

using TRORuDFeOnTransmit =
    std::function<void(const QByteArray& Dados, const QString& URL, const QString& SoapAction,
                       const QString& MimeType, QByteArray& Resposta, int& HTTPResultCode, int& InternalErrorCode)>;
using TRORuDFeOnTransmitError =
    std::function<void(int HttpError, int InternalError, const QString& URL, const QByteArray& DadosEnviados,
                       const QString& SoapAction, bool& Retentar, bool& Tratado)>;
using TNotifyEvent = std::function<void(TRORuComponent* Sender)>;

class TRORuDFe : public TRORuComponent {
public:
    explicit TRORuDFe(TRORuComponent* AOwner = nullptr);
    ~TRORuDFe() override;

    // Links, not owned; cleared when the linked component is destroyed.
    TRORuMail* MAIL() const { return FMAIL; }
    void SetMAIL(TRORuMail* AValue);
    TRORuIntegrador* Integrador() const { return FIntegrador; }
    void SetIntegrador(TRORuIntegrador* AValue);

    TRORuDFeOnTransmit OnTransmit;
    TRORuDFeOnTransmitError OnTransmitError;
    TNotifyEvent OnStatusChange;
    TRORuGravarLog OnGerarLog;
    // Kept in the facade.
    TDFeSSLAntesDeAssinar OnAntesDeAssinar() const;
    void SetOnAntesDeAssinar(const TDFeSSLAntesDeAssinar& AValue);

    TConfiguracoes& Configuracoes() const { return *FConfiguracoes; }
    TDFeSSL& SSL() const { return *FSSL; }
    // The facade, or nullptr while the component is being built.
    TDFeSSL* SSLPtr() const { return FSSL.get(); }

    // Sets Tratado to False, then hands a non-empty Msg to OnGerarLog.
    void FazerLog(const QString& Msg, bool& Tratado);
    // Logs "ERRO: " + Msg (+ CR LF + E's message) and raises ERORuDFeException with the text
    // unless the log handler marked it handled.
    void GerarException(const QString& Msg, const std::exception* E = nullptr);
    // How many errors the log handler marked handled so far; an operation that saw one fails.
    int ErrosTratados() const { return FErrosTratados; }

    // Writes the UTF-8 form of a document (a declaration is put in front when it has none) into
    // the file, atomically. The folder is that of NomeArquivo, else aPath, else Arquivos.PathSalvar.
    // A file holding a secret (Restrito) is readable by its owner only.
    bool Gravar(const QString& NomeArquivo, const QByteArray& ConteudoXML, const QString& aPath = QString(),
                bool Restrito = false);
    // The same for a text, which is encoded to UTF-8 unless it already declares UTF-8.
    bool Gravar(const QString& NomeArquivo, const QString& ConteudoXML, const QString& aPath = QString());

    virtual void LerParamsIni(bool ApenasSeNaoLido = false);
    virtual QString NomeServicoToNomeSchema(const QString& NomeServico);
    virtual QString ExtrairVersaoNomeArquivoSchema(const QString& NomeArquivo);
    virtual QString VersaoSchemaDoubleToString(double AVersao);
    virtual double VersaoSchemaStringToDouble(const QString& AVersaoStr);
    virtual void AchaArquivoSchema(const QString& NomeSchema, double& Versao, QString& ArqSchema);
    virtual QString GetNomeModeloDFe();
    virtual QString GetNameSpaceURI();
    // Sends through the linked e-mail sender; any list and the stream may be absent.
    virtual void EnviarEmail(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem = nullptr,
                             const QStringList* sCC = nullptr, const QStringList* Anexos = nullptr,
                             QIODevice* StreamNFe = nullptr, const QString& NomeArq = QString(),
                             const QStringList* sReplyTo = nullptr);
    virtual double LerVersaoDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                                     const QString& NomeServico, double VersaoBase);
    virtual QString LerURLDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                                   const QString& NomeServico, double VersaoBase);

    void LerServicoChaveDeParams(const QString& NomeSessao, const QString& NomeServico, double& Versao,
                                 QString& URL);
    void LerDeParams(const QString& NomeSessao, const QString& NomeServico, double& Versao, QString& URL)
    {
        LerServicoChaveDeParams(NomeSessao, NomeServico, Versao, URL);
    }
    void LerServicoDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                            const QString& NomeServico, double& Versao, QString& URL, QString& Servico,
                            QString& SoapAction);
    void LerServicoDeParams(const QString& ModeloDFe, const QString& UF, TpcnTipoAmbiente TipoAmbiente,
                            const QString& NomeServico, double& Versao, QString& URL);

protected:
    struct SemInicializar {};
    // For descendants: Inicializar runs from the descendant's constructor, so the factories and
    // the namespace are the descendant's.
    TRORuDFe(TRORuComponent* AOwner, SemInicializar);
    void Inicializar();

    virtual std::unique_ptr<TConfiguracoes> CreateConfiguracoes();
    void Notification(TRORuComponent* AComponent, TOperation Operation) override;

    std::unique_ptr<TConfiguracoes> FConfiguracoes;
    std::unique_ptr<TDFeSSL> FSSL;
    QStringList FListaDeSchemas;
    QString FPathSchemas;
    std::unique_ptr<TMemIniFile> FPIniParams;
    bool FPIniParamsCarregado = false;
    QString FPSeparadorVersaoSchema;

private:
    bool GravarUTF8(const QString& NomeArquivo, const QByteArray& Conteudo, const QString& aPath,
                    bool Restrito = false);

    TRORuMail* FMAIL = nullptr;
    TRORuIntegrador* FIntegrador = nullptr;
    int FErrosTratados = 0;
    // The same objects as components, kept from the moment they were linked: a component being
    // destroyed is only compared with these.
    TRORuComponent* FMAILComponente = nullptr;
    TRORuComponent* FIntegradorComponente = nullptr;
};

// Holds the correction letters to send.
class TCartaCorrecao {
public:
    TEventoNFe& CCe() { return FCCe; }

private:
    TEventoNFe FCCe;
};

class TRORuNFe : public TRORuDFe {
public:
    explicit TRORuNFe(TRORuComponent* AOwner = nullptr);
    ~TRORuNFe() override;

    TConfiguracoesNFe& Configuracoes() const { return static_cast<TConfiguracoesNFe&>(*FConfiguracoes); }

    TRORuDFeDANFeReport* DANFE() const { return FDANFE; }
    void SetDANFE(TRORuDFeDANFeReport* AValue);

    TCartaCorrecao& CartaCorrecao() const { return *FCartaCorrecao; }
    TEventoNFe& EventoNFe() const { return *FEventoNFe; }
    TinutNFe& InutNFe() const { return *FInutNFe; }
    TNotasFiscais& NotasFiscais() const { return *FNotasFiscais; }
    TWebServices& WebServices() const { return *FWebServices; }

    TStatusRORuNFe Status() const { return FStatus; }
    void SetStatus(TStatusRORuNFe AValue);

    QString NomeServicoToNomeSchema(const QString& NomeServico) override;
    QString GetNomeModeloDFe() override;
    QString GetNameSpaceURI() override;
    void EnviarEmail(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem = nullptr,
                     const QStringList* sCC = nullptr, const QStringList* Anexos = nullptr,
                     QIODevice* StreamNFe = nullptr, const QString& NomeArq = QString(),
                     const QStringList* sReplyTo = nullptr) override;

    // Operations (nfe_operacoes.cpp). A failure goes through GerarException; when the log
    // handler marks it handled the operation ends there and returns False.
    bool Enviar(const QString& ALote, bool Imprimir = true, bool Sincrono = false, bool Zipado = false);
    bool Enviar(int ALote, bool Imprimir = true, bool Sincrono = false, bool Zipado = false);
    // With a key the collection is emptied and only that key is consulted.
    bool Consultar(const QString& AChave = QString());
    // Consults and cancels every loaded invoice, each in its own one-event batch.
    bool Cancelamento(const QString& AJustificativa, int ALote = 0);
    bool EnviarEvento(int idLote);
    bool EnviarCartaCorrecao(int idLote);
    bool Inutilizar(const QString& ACNPJ, const QString& AJustificativa, int AAno, int ASerie, int ANumInicial,
                    int ANumFinal);
    bool AdministrarCSC(const QString& ARaizCNPJ, TpcnIndOperacao AIndOP, int AIdCSC, const QString& ACodigoCSC);
    bool Distribuicao(int AcUFAutor, const QString& ACNPJCPF, const QString& AultNSU, const QString& ANSU,
                      const QString& AchNFe);
    bool DistribuicaoDFe(int AcUFAutor, const QString& ACNPJCPF, const QString& AultNSU, const QString& ANSU,
                         const QString& AchNFe);
    bool DistribuicaoDFePorUltNSU(int AcUFAutor, const QString& ACNPJCPF, const QString& AultNSU);
    bool DistribuicaoDFePorNSU(int AcUFAutor, const QString& ACNPJCPF, const QString& ANSU);
    bool DistribuicaoDFePorChaveNFe(int AcUFAutor, const QString& ACNPJCPF, const QString& AchNFe);
    void ImprimirEvento();
    void ImprimirEventoPDF();
    void ImprimirInutilizacao();
    void ImprimirInutilizacaoPDF();
    // Exports the events to PDF and mails them with the given attachments.
    void EnviarEmailEvento(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem = nullptr,
                           const QStringList* sCC = nullptr, const QStringList* Anexos = nullptr,
                           const QStringList* sReplyTo = nullptr);

    static bool CstatConfirmada(int AValue);
    static bool CstatProcessado(int AValue);
    static bool CstatCancelada(int AValue);
    static bool EhAutorizacao(TpcnVersaoDF AVersao, TpcnModeloDF AModelo, int AUFCodigo);
    static TSchemaNFe IdentificaSchema(const QString& AXML);

    // Full name of the schema file of a layout; empty when the service has no schema.
    QString GerarNomeArqSchema(TLayOut ALayOut, double VersaoServico);
    // Name of an event's schema file, built without looking at the folder; empty for version 0.
    QString GerarNomeArqSchemaEvento(TSchemaNFe ASchemaEventoNFe, double VersaoServico);

    // Endpoint of a layout's service (servicos.cpp).
    using TRORuDFe::LerServicoDeParams;
    using TRORuDFe::LerVersaoDeParams;
    void LerServicoDeParams(TLayOut LayOutServico, double& Versao, QString& URL, QString& Servico,
                            QString& SoapAction);
    void LerServicoDeParams(TLayOut LayOutServico, double& Versao, QString& URL);
    QString LerVersaoDeParams(TLayOut LayOutServico);

    // NFC-e query code, consultation address and contingency key (qrcode_nfce.cpp).
    static TpcnVersaoQrCode AjustarVersaoQRCode(TpcnVersaoQrCode AVersaoQRCode, TpcnVersaoDF AVersaoXML);
    QString GetURLConsultaNFCe(int CUF, TpcnTipoAmbiente TipoAmbiente, double Versao);
    QString GetURLQRCode(int CUF, TpcnTipoAmbiente TipoAmbiente, const QString& AChaveNFe,
                         const QString& Destinatario, TDateTime DataHoraEmissao, Currency ValorTotalNF,
                         Currency ValorTotalICMS, const QString& DigestValue, double Versao);
    QString GerarChaveContingencia(const TNFe& FNFe);
    // Check digit of the 35 digits of a contingency key; False (digit 0) unless there are exactly 35.
    static bool GerarDigito_Contigencia(int& Digito, const QString& AChave);

protected:
    std::unique_ptr<TConfiguracoes> CreateConfiguracoes() override;
    void Notification(TRORuComponent* AComponent, TOperation Operation) override;

private:
    // GerarException with the text; False when it returns (the error was marked handled).
    bool Falhar(const QString& Msg);
    // The linked printout, or nullptr after "Componente DANFE não associado." was handled.
    TRORuDFeDANFeReport* DANFEAssociado();

    TRORuDFeDANFeReport* FDANFE = nullptr;
    std::unique_ptr<TCartaCorrecao> FCartaCorrecao;
    std::unique_ptr<TEventoNFe> FEventoNFe;
    std::unique_ptr<TinutNFe> FInutNFe;
    std::unique_ptr<TNotasFiscais> FNotasFiscais;
    std::unique_ptr<TWebServices> FWebServices;
    TStatusRORuNFe FStatus = TStatusRORuNFe::stIdle;
};

}  // namespace fiscal
