#pragma once

// The base of the web-service clients: one exchange with a tax-authority service (address,
// request, SOAP envelope, send, answer, saved copies of both).

#include "fiscal/base/nfe_services.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/ws/ws_resposta.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/security/ssl_classes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace fiscal {

inline constexpr char CErroSemResposta[] = "Erro ao obter resposta do webservice.";

// One exchange with a tax-authority web service: Executar finds the address, builds the request,
// wraps it in a SOAP 1.2 envelope, saves it, sends it, reads and saves the answer and tidies up.
// Text fields hold decoded text; bytes appear only on the wire and in the saved files (UTF-8).
class TDFeWebService {
public:
    explicit TDFeWebService(TRORuDFe& AOwner);
    virtual ~TDFeWebService();
    TDFeWebService(const TDFeWebService&) = delete;
    TDFeWebService& operator=(const TDFeWebService&) = delete;

    // Shows a message to the user when WebServices.Visualizar is on; set by the application.
    static std::function<void(const QString& Msg)> Visualizar;

    QString SoapVersion;
    QString SoapEnvelopeAtributtes;
    QString HeaderElement;
    QString BodyElement;
    QString CabMsg;
    QString DadosMsg;
    QString EnvelopeSoap;
    QString RetornoWS;
    QString RetWS;
    QString Msg;
    QString URL;
    QString VersaoServico;
    QString ArqEnv;
    QString ArqResp;
    QString Servico;
    QString SoapAction;
    QString MimeType;

    TRORuDFe& Owner() const { return FPDFeOwner; }
    TConfiguracoes& Configuracoes() const { return FPConfiguracoes; }

    virtual void Clear();
    virtual bool Executar();
    bool TemIntegrador() const;
    void AjustarOpcoes(TGeradorOpcoes& AOpcoes);
    virtual QString ClassName() const { return QStringLiteral("TDFeWebService"); }

    // The envelope, the request file prefix and the header: public so that callers can see them.
    virtual void DefinirEnvelopeSoap();
    virtual QString GerarPrefixoArquivo();
    virtual QString GerarCabecalhoSoap();
    virtual QString GerarVersaoDadosSoap();
    virtual QString GerarUFSoap();
    virtual QString GetUrlWsd();

protected:
    virtual void FazerLog(const QString& AMsg, bool Exibir);
    virtual void GerarException(const QString& AMsg, const std::exception* E = nullptr);
    virtual void InicializarServico();
    virtual void DefinirServicoEAction();
    virtual void DefinirURL();
    virtual void DefinirDadosMsg();
    virtual void DefinirDadosIntegrador();
    virtual void SalvarEnvio();
    virtual void EnviarDados();
    virtual bool TratarResposta();
    virtual void SalvarResposta();
    virtual void FinalizarServico() {}
    virtual void VerificarSemResposta();
    // Signs ConteudoXML (UTF-8) through the facade; the signed text goes into DadosMsg.
    virtual void AssinarXML(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                            const QString& MsgErro, const QString& SignatureNode = QString(),
                            const QString& SelectionNamespaces = QString(), const QString& IdSignature = QString());
    virtual QString GerarMsgLog() { return QString(); }
    virtual QString GerarMsgErro(const std::exception& E);

    // Reports an override a client forgot.
    void NaoImplementado(const char* Metodo);

    TRORuDFe& FPDFeOwner;
    TConfiguracoes& FPConfiguracoes;
    // Why the bytes of the last reply could not be read as text; empty when they could.
    QString FMotivoCodificacao;
};

// What every invoice service client shares: its layout, the status shown while it runs, the
// endpoint lookup, the SOAP header rule by layout version and the settings a call restores.
class TNFeWebService : public TDFeWebService {
public:
    explicit TNFeWebService(TRORuNFe& AOwner);

    TStatusRORuNFe Status() const { return FPStatus; }
    TLayOut Layout() const { return FPLayout; }
    TRORuNFe& NFe() const { return FPNFe; }
    TConfiguracoesNFe& ConfiguracoesNFe() const { return FPNFe.Configuracoes(); }

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeWebService"); }
    QString GerarVersaoDadosSoap() override;

protected:
    void InicializarServico() override;
    void DefinirURL() override;
    void DefinirDadosIntegrador() override;
    void EnviarDados() override;
    void FinalizarServico() override;

    // The common first answer steps: RetornoWS read whole as one XML document (LerRespostaSoap)
    // with the client's result wrappers and results. RetWS is the one result as the authority sent
    // it; the text returned is the same result for the answer reader. An empty reply raises
    // (VerificarSemResposta); one that is not understood keeps the whole reply in RetWS, sets
    // MotivoIncompreendida, returns nothing to read and, with Levantar, raises naming the reason.
    QString ExtrairRetorno(const QStringList& Elementos, const QStringList& Resultados, bool Levantar = true);
    // Why the last answer was not understood; empty when it was.
    const QString& MotivoIncompreendida() const { return FMotivoIncompreendida; }
    // The last answer was not understood and is no SOAP envelope: not the service's (a gateway's
    // page), so the request that went is still unanswered.
    bool RespostaAlheia() const { return FRespostaAlheia; }
    // The text ExtrairRetorno returned with its values as the authority sent them, line ends and
    // all: RetWS, unless the result was written anew for the readers. What is stored of a part
    // the readers cut out (an event's registration) is cut from it.
    const QString& RetornoParaGuardar() const { return FRetornoParaGuardar; }
    // The protocol (protNFe) of the last answer's result that the reader cut out as `Lido`, as
    // the authority sent it (the first that is the same element); `Lido` itself when the result
    // holds no such protocol. Only the protocols of Lido's key are compared with it.
    QString ComoEnviado(const QString& Lido) const;
    // The two-state service names: at 4.00 set only what the endpoint entry left empty.
    void DefinirServicoEActionPorVersao(const QString& Nome4, const QString& Operacao4, const QString& NomeAntigo);

    TSSLType FOldSSLType = TSSLType::LT_all;
    QString FOldHeaderElement;
    TStatusRORuNFe FPStatus = TStatusRORuNFe::stIdle;
    TLayOut FPLayout = TLayOut::LayNfeStatusServico;
    TRORuNFe& FPNFe;
    QString FMotivoIncompreendida;
    bool FRespostaAlheia = false;
    QString FRetornoParaGuardar;
    QStringList FProtocolosEnviados;

private:
    // FProtocolosEnviados by the digits of their chNFe ("" for those that hold none), in order;
    // made on the first ComoEnviado of an answer.
    mutable QHash<QString, QList<int>> FEnviadosDaChave;
    mutable bool FEnviadosIndexados = false;
};

}  // namespace fiscal
