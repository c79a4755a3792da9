// Endpoint lookups of the invoice component by layout.
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"

namespace fiscal {

void TRORuNFe::LerServicoDeParams(TLayOut LayOutServico, double& Versao, QString& URL, QString& Servico,
                                  QString& SoapAction)
{
    const TConfiguracoesNFe& conf = Configuracoes();
    QString uf = conf.WebServices().UF();
    // Under SVC-AN or SVC-RS emission the UF is replaced by that name, so the table lookup reads
    // the contingency section instead of the state's.
    if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCAN)
        uf = QStringLiteral("SVC-AN");
    else if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCRS)
        uf = QStringLiteral("SVC-RS");

    // Versao starts from the configured layout version and the base lookup may change it. The
    // outputs are cleared first, so no earlier values remain if the lookup throws.
    Versao = VersaoDFToDbl(conf.Geral().VersaoDF);
    URL.clear();
    Servico.clear();
    SoapAction.clear();
    TRORuDFe::LerServicoDeParams(GetNomeModeloDFe(), uf, conf.WebServices().Ambiente, LayOutToServico(LayOutServico),
                                 Versao, URL, Servico, SoapAction);
}

void TRORuNFe::LerServicoDeParams(TLayOut LayOutServico, double& Versao, QString& URL)
{
    QString servico, soapAction;
    LerServicoDeParams(LayOutServico, Versao, URL, servico, soapAction);
}

// Unlike the lookup above, this one always uses the configured UF with no SVC override, and it
// returns the version as "0.00" text.
QString TRORuNFe::LerVersaoDeParams(TLayOut LayOutServico)
{
    const TConfiguracoesNFe& conf = Configuracoes();
    const double versao =
        LerVersaoDeParams(GetNomeModeloDFe(), conf.WebServices().UF(), conf.WebServices().Ambiente,
                          LayOutToServico(LayOutServico), VersaoDFToDbl(conf.Geral().VersaoDF));
    return FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

}  // namespace fiscal
