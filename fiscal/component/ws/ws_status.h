#pragma once

// The service-status client: asks the configured state's authority whether its invoice services
// are working.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/component/ws/ws_base.h"

namespace fiscal {

// Host part by which an endpoint of the SVRS shared authority is recognised.
inline constexpr char CHostSVRS[] = "svrs.rs.gov.br";

// Asks the configured state's authority whether its invoice services are working.
class TNFeStatusServico : public TNFeWebService {
public:
    explicit TNFeStatusServico(TRORuNFe& AOwner);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeStatusServico"); }

    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taHomologacao;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    int cUF = 0;
    TDateTime dhRecbto = 0;
    int TMed = 0;
    TDateTime dhRetorno = 0;
    QString xObs;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;
    QString GerarMsgErro(const std::exception& E) override;
};

}  // namespace fiscal
