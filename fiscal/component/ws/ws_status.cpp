// The service-status client.
#include "fiscal/component/ws/ws_status.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/utils.h"
#include "fiscal/formats/cons_stat_serv.h"
#include "fiscal/security/integrador.h"

#include <cmath>

namespace fiscal {

// Resets through this class's own Clear, so a new client starts with the status, layout and file
// stems below and the configured environment and state code.
TNFeStatusServico::TNFeStatusServico(TRORuNFe& AOwner) : TNFeWebService(AOwner) { TNFeStatusServico::Clear(); }

// Sets the base state first, then everything this client adds. tpAmb and cUF come from the
// configuration, so a log written before any reply shows the configured values. The other results
// are zeroed or emptied.
void TNFeStatusServico::Clear()
{
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stNFeStatusServico;
    FPLayout = TLayOut::LayNfeStatusServico;
    ArqEnv = QStringLiteral("ped-sta");
    ArqResp = QStringLiteral("sta");
    versao.clear();
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    dhRecbto = 0;
    TMed = 0;
    dhRetorno = 0;
    xObs.clear();
    tpAmb = FPConfiguracoes.WebServices().Ambiente;
    cUF = FPConfiguracoes.WebServices().UFCodigo();
}

void TNFeStatusServico::DefinirServicoEAction()
{
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    // Only state code 29, issuing model NFe on layout 3.10 with normal emission, takes the service
    // path built from GetUrlWsd with its own action suffix. Every other case is left to
    // DefinirServicoEActionPorVersao.
    if (conf.Geral().VersaoDF != TpcnVersaoDF::ve400 && conf.WebServices().UFCodigo() == 29 &&
        conf.Geral().ModeloDF() == TpcnModeloDF::moNFe && conf.Geral().VersaoDF == TpcnVersaoDF::ve310 &&
        conf.Geral().FormaEmissao == TpcnTipoEmissao::teNormal) {
        Servico = GetUrlWsd() + QStringLiteral("NfeStatusServico");
        SoapAction = Servico + QStringLiteral("/NfeStatusServicoNF");
        return;
    }
    DefinirServicoEActionPorVersao(QStringLiteral("NFeStatusServico4"), QStringLiteral("nfeStatusServicoNF"),
                                   QStringLiteral("NfeStatusServico2"));
}

// Adds to the base data only when an integrator is present. The second argument of SetNomeMetodo
// is true only in the homologation environment.
void TNFeStatusServico::DefinirDadosIntegrador()
{
    TNFeWebService::DefinirDadosIntegrador();
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoDFToStr(ConfiguracoesNFe().Geral().VersaoDF));
    integrador->SetNomeMetodo(QStringLiteral("NfeStatusServico2Soap12"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

void TNFeStatusServico::DefinirDadosMsg()
{
    // The request's root carries the invoice namespace. The generator options must be adjusted
    // before GerarXML, because the generated text becomes DadosMsg as it stands.
    TConsStatServ cons(VersaoServico, QStringLiteral("xmlns=\"http://www.portalfiscal.inf.br/nfe\""), QString(), true);
    cons.tpAmb = FPConfiguracoes.WebServices().Ambiente;
    cons.cUF = FPConfiguracoes.WebServices().UFCodigo();
    AjustarOpcoes(cons.Gerador.Opcoes);
    cons.GerarXML();
    DadosMsg = cons.Gerador.ArquivoFormatoXML;
}

bool TNFeStatusServico::TratarResposta()
{
    TRetConsStatServ ret{QString()};
    // The result retConsStatServ is accepted inside any of the three wrapper names.
    ret.Leitor.Arquivo = ExtrairRetorno({QStringLiteral("nfeStatusServicoNF2Result"),
                                         QStringLiteral("NfeStatusServicoNFResult"), QStringLiteral("nfeResultMsg")},
                                        {QStringLiteral("retConsStatServ")});
    ret.LerXml();

    versao = ret.versao;
    tpAmb = ret.tpAmb;
    verAplic = ret.verAplic;
    cStat = ret.cStat;
    xMotivo = ret.xMotivo;
    cUF = ret.cUF;

    // The SVRS servers may answer an hour off outside daylight saving time.
    dhRecbto = ret.dhRecbto;
    // The correction applies only to replies from the SVRS host that carry a receipt time.
    // Example: a gap of 0.04 day is 3456 seconds, rounded and divided by 60 to give 57 minutes.
    // That is over 50, so outside daylight saving time one hour (60/1440 of a day) is taken off.
    if (URL.contains(QString::fromLatin1(CHostSVRS)) && ret.dhRecbto != 0) {
        const qint64 minutos = std::llround(std::fabs(Now() - ret.dhRecbto) * 86400.0) / 60;
        if (minutos > 50 && !IsHorarioDeVerao(CUFtoUF(ret.cUF), ret.dhRecbto))
            dhRecbto = ret.dhRecbto - 60.0 / 1440.0;
    }

    TMed = ret.tMed;
    dhRetorno = ret.dhRetorno;
    xObs = ret.xObs;
    Msg = xMotivo + QStringLiteral("\r\n") + xObs;

    TWebServicesConf& ws = FPConfiguracoes.WebServices();
    // TMed is in seconds and is stored as milliseconds, with negatives clamped to 0; a TMed of 3
    // waits 3000.
    if (ws.AjustaAguardaConsultaRet)
        ws.AguardarConsultaRet = static_cast<unsigned>(qMax(0, TMed)) * 1000u;

    // Only status 107 counts as success.
    return cStat == 107;
}

QString TNFeStatusServico::GerarMsgLog()
{
    // Dates that were never received are shown empty rather than formatted.
    const auto data = [](TDateTime d) { return d == 0 ? QString() : FormatDateTimeBr(d); };
    return QStringLiteral("Versão Layout: ") + versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(tpAmb) +
           QStringLiteral("\r\nVersão Aplicativo: ") + verAplic + QStringLiteral(" \r\nStatus Código: ") +
           QString::number(cStat) + QStringLiteral("\r\nStatus Descrição: ") + xMotivo + QStringLiteral("\r\nUF: ") +
           CodigoParaUF(cUF) + QStringLiteral("\r\nRecebimento: ") + data(dhRecbto) +
           QStringLiteral("\r\nTempo Médio: ") + QString::number(TMed) + QStringLiteral("\r\nRetorno: ") +
           data(dhRetorno) + QStringLiteral("\r\nObservação: ") + xObs + QStringLiteral("\r\n");
}

QString TNFeStatusServico::GerarMsgErro(const std::exception&)
{
    // The exception is not read; every failure gives this same message.
    return QStringLiteral("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.");
}

}  // namespace fiscal
