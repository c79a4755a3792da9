#pragma once

// TWebServices, the component's web-service clients (one per service) and the two ready
// sequences: submit the collection and poll its receipt, void a range.

#include <QString>

#include <memory>

namespace fiscal {

class TRORuNFe;
class TNFeStatusServico;
class TNFeRecepcao;
class TNFeRetRecepcao;
class TNFeRecibo;
class TNFeConsulta;
class TNFeInutilizacao;
class TNFeConsultaCadastro;
class TNFeEnvEvento;
class TAdministrarCSCNFCe;
class TDistribuicaoDFe;
class TNFeEnvioWebService;

// One client per tax-authority service, owned, and the two ready sequences: submit the collection
// and poll its receipt, void a range in one call.
class TWebServices {
public:
    // The component's collection and event set must exist already.
    explicit TWebServices(TRORuNFe& AOwner);
    ~TWebServices();
    TWebServices(const TWebServices&) = delete;
    TWebServices& operator=(const TWebServices&) = delete;

    TRORuNFe& RORuNFe() const { return FRORuNFe; }

    TNFeStatusServico& StatusServico() const { return *FStatusServico; }
    TNFeRecepcao& Enviar() const { return *FEnviar; }
    TNFeRetRecepcao& Retorno() const { return *FRetorno; }
    TNFeRecibo& Recibo() const { return *FRecibo; }
    TNFeConsulta& Consulta() const { return *FConsulta; }
    TNFeInutilizacao& Inutilizacao() const { return *FInutilizacao; }
    TNFeConsultaCadastro& ConsultaCadastro() const { return *FConsultaCadastro; }
    TNFeEnvEvento& EnvEvento() const { return *FEnvEvento; }
    TAdministrarCSCNFCe& AdministrarCSCNFCe() const { return *FAdministrarCSCNFCe; }
    TDistribuicaoDFe& DistribuicaoDFe() const { return *FDistribuicaoDFe; }
    TNFeEnvioWebService& EnvioWebService() const { return *FEnvioWebService; }

    // Replacing a client frees the one it replaces.
    void SetStatusServico(std::unique_ptr<TNFeStatusServico> AValue);
    void SetEnviar(std::unique_ptr<TNFeRecepcao> AValue);
    void SetRetorno(std::unique_ptr<TNFeRetRecepcao> AValue);
    void SetRecibo(std::unique_ptr<TNFeRecibo> AValue);
    void SetConsulta(std::unique_ptr<TNFeConsulta> AValue);
    void SetInutilizacao(std::unique_ptr<TNFeInutilizacao> AValue);
    void SetConsultaCadastro(std::unique_ptr<TNFeConsultaCadastro> AValue);
    void SetEnvEvento(std::unique_ptr<TNFeEnvEvento> AValue);
    void SetAdministrarCSCNFCe(std::unique_ptr<TAdministrarCSCNFCe> AValue);
    void SetDistribuicaoDFe(std::unique_ptr<TDistribuicaoDFe> AValue);
    void SetEnvioWebService(std::unique_ptr<TNFeEnvioWebService> AValue);

    // Sends the collection as batch ALote and, unless the synchronous answer was complete, polls
    // its receipt. A False answer of either client goes to the component's exception routine.
    bool Envia(int ALote, bool ASincrono = false, bool AZipado = false);
    bool Envia(const QString& ALote, bool ASincrono = false, bool AZipado = false);
    // Voids the numbers NumeroInicial..NumeroFinal; CNPJ may be formatted. Raises on failure.
    void Inutiliza(const QString& CNPJ, const QString& AJustificativa, int Ano, int Modelo, int Serie,
                   int NumeroInicial, int NumeroFinal);

private:
    TRORuNFe& FRORuNFe;
    std::unique_ptr<TNFeStatusServico> FStatusServico;
    std::unique_ptr<TNFeRecepcao> FEnviar;
    std::unique_ptr<TNFeRetRecepcao> FRetorno;
    std::unique_ptr<TNFeRecibo> FRecibo;
    std::unique_ptr<TNFeConsulta> FConsulta;
    std::unique_ptr<TNFeInutilizacao> FInutilizacao;
    std::unique_ptr<TNFeConsultaCadastro> FConsultaCadastro;
    std::unique_ptr<TNFeEnvEvento> FEnvEvento;
    std::unique_ptr<TAdministrarCSCNFCe> FAdministrarCSCNFCe;
    std::unique_ptr<TDistribuicaoDFe> FDistribuicaoDFe;
    std::unique_ptr<TNFeEnvioWebService> FEnvioWebService;
};

}  // namespace fiscal
