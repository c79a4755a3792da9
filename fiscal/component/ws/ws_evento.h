#pragma once

// The event client: sends the component's event set as one batch and writes the processed event
// of every event the authority registers.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/component/ws/ws_base.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/ret_evento_nfe.h"

#include <memory>

namespace fiscal {

// Sends the component's event set as one batch, each event signed on its own, and writes the
// processed event of every event the authority registers.
class TNFeEnvEvento : public TNFeWebService {
public:
    TNFeEnvEvento(TRORuNFe& AOwner, TEventoNFe& AEvento);
    ~TNFeEnvEvento() override;

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeEnvEvento"); }
    // idLote as decimal text.
    QString GerarPrefixoArquivo() override;

    // The event folder for the type of the first event and the CNPJ, dated now.
    QString GerarPathEvento(const QString& CNPJ = QString());

    int idLote = 0;
    TEventoNFe& Evento() const { return FEvento; }
    int cStat() const { return FcStat; }
    const QString& xMotivo() const { return FxMotivo; }
    TpcnTipoAmbiente TpAmb() const { return FTpAmb; }
    TRetEventoNFe& EventoRetorno() const { return *FEventoRetorno; }

    // Schema of an event type's details; schErro for a type the batch cannot carry.
    static TSchemaNFe SchemaDoEvento(TpcnTpEvento tpEvento);

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    void SalvarEnvio() override;
    bool TratarResposta() override;
    void SalvarResposta() override;
    QString GerarMsgLog() override;

private:
    TEventoNFe& FEvento;
    int FcStat = 0;
    QString FxMotivo;
    TpcnTipoAmbiente FTpAmb = TpcnTipoAmbiente::taHomologacao;
    QString FCNPJ;
    std::unique_ptr<TRetEventoNFe> FEventoRetorno;
};

}  // namespace fiscal
