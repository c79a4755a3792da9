// The service container.
#include "fiscal/component/ws/ws_container.h"

#include "fiscal/base/field_checks.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/ws/ws_cadastro.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_distribuicao.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "fiscal/component/ws/ws_status.h"

namespace fiscal {

// The result, receipt, consultation and submission clients all get the component's own invoice
// collection, and the event client gets its event set. What they read and update there is
// therefore the component's data, which other clients and the caller also see.
TWebServices::TWebServices(TRORuNFe& AOwner)
    : FRORuNFe(AOwner),
      FStatusServico(std::make_unique<TNFeStatusServico>(AOwner)),
      FEnviar(std::make_unique<TNFeRecepcao>(AOwner, AOwner.NotasFiscais())),
      FRetorno(std::make_unique<TNFeRetRecepcao>(AOwner, AOwner.NotasFiscais())),
      FRecibo(std::make_unique<TNFeRecibo>(AOwner, AOwner.NotasFiscais())),
      FConsulta(std::make_unique<TNFeConsulta>(AOwner, AOwner.NotasFiscais())),
      FInutilizacao(std::make_unique<TNFeInutilizacao>(AOwner)),
      FConsultaCadastro(std::make_unique<TNFeConsultaCadastro>(AOwner)),
      FEnvEvento(std::make_unique<TNFeEnvEvento>(AOwner, AOwner.EventoNFe())),
      FAdministrarCSCNFCe(std::make_unique<TAdministrarCSCNFCe>(AOwner)),
      FDistribuicaoDFe(std::make_unique<TDistribuicaoDFe>(AOwner)),
      FEnvioWebService(std::make_unique<TNFeEnvioWebService>(AOwner))
{
}

TWebServices::~TWebServices()
{
    // Freed in the order they were made.
    FStatusServico.reset();
    FEnviar.reset();
    FRetorno.reset();
    FRecibo.reset();
    FConsulta.reset();
    FInutilizacao.reset();
    FConsultaCadastro.reset();
    FEnvEvento.reset();
    FAdministrarCSCNFCe.reset();
    FDistribuicaoDFe.reset();
    FEnvioWebService.reset();
}

namespace {

// Substituir does nothing when given an empty pointer, so the member always keeps a client and the
// accessors can dereference it without a check. A non-empty replacement is move-assigned, which
// destroys the previous client.
template <typename T>
void Substituir(std::unique_ptr<T>& atual, std::unique_ptr<T> novo)
{
    if (novo)
        atual = std::move(novo);
}

}  // namespace

// Each setter takes ownership of the client passed in. After a non-empty replacement, any
// reference taken earlier from the matching accessor, such as Consulta(), refers to a destroyed
// object.
void TWebServices::SetStatusServico(std::unique_ptr<TNFeStatusServico> AValue) { Substituir(FStatusServico, std::move(AValue)); }
void TWebServices::SetEnviar(std::unique_ptr<TNFeRecepcao> AValue) { Substituir(FEnviar, std::move(AValue)); }
void TWebServices::SetRetorno(std::unique_ptr<TNFeRetRecepcao> AValue) { Substituir(FRetorno, std::move(AValue)); }
void TWebServices::SetRecibo(std::unique_ptr<TNFeRecibo> AValue) { Substituir(FRecibo, std::move(AValue)); }
void TWebServices::SetConsulta(std::unique_ptr<TNFeConsulta> AValue) { Substituir(FConsulta, std::move(AValue)); }
void TWebServices::SetInutilizacao(std::unique_ptr<TNFeInutilizacao> AValue) { Substituir(FInutilizacao, std::move(AValue)); }
void TWebServices::SetConsultaCadastro(std::unique_ptr<TNFeConsultaCadastro> AValue)
{
    Substituir(FConsultaCadastro, std::move(AValue));
}
void TWebServices::SetEnvEvento(std::unique_ptr<TNFeEnvEvento> AValue) { Substituir(FEnvEvento, std::move(AValue)); }
void TWebServices::SetAdministrarCSCNFCe(std::unique_ptr<TAdministrarCSCNFCe> AValue)
{
    Substituir(FAdministrarCSCNFCe, std::move(AValue));
}
void TWebServices::SetDistribuicaoDFe(std::unique_ptr<TDistribuicaoDFe> AValue)
{
    Substituir(FDistribuicaoDFe, std::move(AValue));
}
void TWebServices::SetEnvioWebService(std::unique_ptr<TNFeEnvioWebService> AValue)
{
    Substituir(FEnvioWebService, std::move(AValue));
}

// The number becomes its decimal text (for example 42 becomes "42"), and the text overload does
// all the work.
bool TWebServices::Envia(int ALote, bool ASincrono, bool AZipado)
{
    return Envia(QString::number(ALote), ASincrono, AZipado);
}

bool TWebServices::Envia(const QString& ALote, bool ASincrono, bool AZipado)
{
    // Both clients are cleared first, so a receipt, status or answer from an earlier submission
    // cannot be mistaken for this one's.
    FEnviar->Clear();
    FRetorno->Clear();

    FEnviar->SetLote(ALote);
    FEnviar->Sincrono = ASincrono;
    FEnviar->Zipado = AZipado;

    if (!FEnviar->Executar())
        FRORuNFe.GerarException(FEnviar->Msg);

    // A complete synchronous answer needs no receipt request.
    if (ASincrono && (FEnviar->Recibo().isEmpty() || FEnviar->cStat() != 103))
        return true;

    // This is reached for an asynchronous send, or for a synchronous one that came back with a
    // receipt and status 103. For example, a synchronous answer with cStat 104 returns above
    // without polling, while one with cStat 103 and a receipt goes on to the polling step.
    FRetorno->SetRecibo(FEnviar->Recibo());
    if (!FRetorno->Executar())
        FRORuNFe.GerarException(FRetorno->Msg);
    // Both exits return true; a refused step is reported only through GerarException with the
    // client's Msg.
    return true;
}

void TWebServices::Inutiliza(const QString& CNPJ, const QString& AJustificativa, int Ano, int Modelo, int Serie,
                             int NumeroInicial, int NumeroFinal)
{
    // Only the digits are checked, used and quoted in the error. For example, "12.345.678/0001-95"
    // becomes "12345678000195".
    const QString digitos = OnlyNumber(CNPJ);
    if (!checks::ValidarCNPJouCPF(digitos))
        throw ERORuNFeException(QStringLiteral("CNPJ: ") + digitos + QStringLiteral(", inválido."));

    // The container's single voiding client is filled in place, so each call overwrites the fields
    // set here before executing.
    TNFeInutilizacao& inut = *FInutilizacao;
    inut.CNPJ = digitos;
    inut.Modelo = Modelo;
    inut.Serie = Serie;
    inut.Ano = Ano;
    inut.NumeroInicial = NumeroInicial;
    inut.NumeroFinal = NumeroFinal;
    inut.SetJustificativa(AJustificativa);

    // A bad CNPJ throws directly above, but a refusal by the service goes through the component's
    // exception routine with the client's Msg.
    if (!inut.Executar())
        FRORuNFe.GerarException(inut.Msg);
}

}  // namespace fiscal
