// Taxpayer registry and CSC administration clients.
#include "fiscal/component/ws/ws_cadastro.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/utils.h"
#include "fiscal/security/integrador.h"

namespace fiscal {

namespace {

const QString kNamespace = QStringLiteral("xmlns=\"http://www.portalfiscal.inf.br/nfe\"");

// Uppercases only the ASCII letters a to z by subtracting 32 from each code unit and leaves every
// other character as it is, so "mt" becomes "MT" whatever the locale. The state is compared with
// "MT" and passed to the lookups only in this form.
QString Maiusculas(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

}  // namespace

// ---- TNFeConsultaCadastro ----

TNFeConsultaCadastro::TNFeConsultaCadastro(TRORuNFe& AOwner) : TNFeWebService(AOwner)
{
    // Qualified so that this class's own Clear runs here: it resets the base and then sets the
    // registry status, layout, file names and an empty result.
    TNFeConsultaCadastro::Clear();
}

void TNFeConsultaCadastro::Clear()
{
    // The base is reset first so that the registry values set below are the ones that stay.
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stNFeCadastro;
    FPLayout = TLayOut::LayNfeCadastro;
    ArqEnv = QStringLiteral("ped-cad");
    ArqResp = QStringLiteral("cad");
    FverAplic.clear();
    FxMotivo.clear();
    Fversao.clear();
    FcStat = 0;
    FDhCons = 0;
    // Until an answer brings its own cUF, the configured state's code stands.
    FcUF = FPConfiguracoes.WebServices().UFCodigo();
    // Each Clear replaces the result object and destroys the old one, so a reference taken earlier
    // from RetConsCad no longer refers to the live result.
    FRetConsCad = std::make_unique<TRetConsCad>();
}

void TNFeConsultaCadastro::SetIE(const QString& AValue)
{
    // An empty value clears only this identifier. For example, SetCNPJ("123") followed by
    // SetIE("") keeps the CNPJ.
    FIE = AValue;
    if (!AValue.isEmpty()) {
        FCNPJ.clear();
        FCPF.clear();
    }
}

void TNFeConsultaCadastro::SetCNPJ(const QString& AValue)
{
    FCNPJ = AValue;
    if (!AValue.isEmpty()) {
        FIE.clear();
        FCPF.clear();
    }
}

void TNFeConsultaCadastro::SetCPF(const QString& AValue)
{
    FCPF = AValue;
    if (!AValue.isEmpty()) {
        FIE.clear();
        FCNPJ.clear();
    }
}

bool TNFeConsultaCadastro::MatoGrosso400() const
{
    // True only when the configured layout is 4.00 and the state asked is MT in any letter case.
    return ConfiguracoesNFe().Geral().VersaoDF == TpcnVersaoDF::ve400 && Maiusculas(UF) == QLatin1String("MT");
}

void TNFeConsultaCadastro::InicializarServico()
{
    TNFeWebService::InicializarServico();
    // The body element is kept so that FinalizarServico can put it back. InicializarServico and
    // FinalizarServico must therefore run as a pair, or the MT name stays for later calls.
    FOldBodyElement = BodyElement;
    if (MatoGrosso400())
        BodyElement = QStringLiteral("consultaCadastro");
}

void TNFeConsultaCadastro::FinalizarServico()
{
    TNFeWebService::FinalizarServico();
    BodyElement = FOldBodyElement;
}

void TNFeConsultaCadastro::DefinirURL()
{
    // Cleared so that an earlier call's address and version do not carry over.
    VersaoServico.clear();
    URL.clear();
    // The configured state is written into UF itself, so it stays set for later calls until the
    // caller changes it.
    if (UF.isEmpty())
        UF = FPConfiguracoes.WebServices().UF();
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    double versao = VersaoDFToDbl(conf.Geral().VersaoDF);
    // The registry of the state asked, whatever state is configured.
    FPNFe.LerServicoDeParams(FPNFe.GetNomeModeloDFe(), Maiusculas(UF), conf.WebServices().Ambiente,
                             LayOutToServico(FPLayout), versao, URL, Servico, SoapAction);
    // The version is formatted only after the lookup, with a dot and two decimals; 4 gives "4.00".
    VersaoServico = FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

void TNFeConsultaCadastro::DefinirServicoEAction()
{
    // Supplies the 4.00 service name and operation, and the name used by earlier layouts.
    DefinirServicoEActionPorVersao(QStringLiteral("CadConsultaCadastro4"), QStringLiteral("consultaCadastro"),
                                   QStringLiteral("CadConsultaCadastro2"));
}

QString TNFeConsultaCadastro::GerarUFSoap()
{
    // The header carries the code of the state asked, not of the configured one.
    return QStringLiteral("<cUF>") + QString::number(UFparaCodigo(Maiusculas(UF))) + QStringLiteral("</cUF>");
}

void TNFeConsultaCadastro::DefinirDadosIntegrador()
{
    TNFeWebService::DefinirDadosIntegrador();
    // Without an integrador there are no parameters to set.
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoDFToStr(ConfiguracoesNFe().Geral().VersaoDF));
    // The method name is the same at every layout version; the second argument tells whether the
    // configured environment is homologation.
    integrador->SetNomeMetodo(QStringLiteral("CadConsultaCadastro2Soap12"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

void TNFeConsultaCadastro::DefinirDadosMsg()
{
    // This check ignores the version: MT gets the 2.00 request at every layout.
    const bool mt = Maiusculas(UF) == QLatin1String("MT");
    TConsCad cons;
    AjustarOpcoes(cons.Gerador.Opcoes);
    cons.UF = Maiusculas(UF);
    cons.IE = FIE;
    cons.CNPJ = FCNPJ;
    cons.CPF = FCPF;
    cons.Versao = mt ? QStringLiteral("2.00") : VersaoServico;
    cons.GerarXML();
    DadosMsg = cons.Gerador.ArquivoFormatoXML;
    // Only MT at 4.00 gets the nfeDadosMsg wrapper, which matches the body element chosen in
    // InicializarServico.
    if (MatoGrosso400())
        DadosMsg = QStringLiteral("<nfeDadosMsg>") + DadosMsg + QStringLiteral("</nfeDadosMsg>");
}

bool TNFeConsultaCadastro::TratarResposta()
{
    TRetConsCad& ret = *FRetConsCad;
    // Some states put consultaCadastroResult in nfeResultMsg; others the result in
    // consultaCadastro4Result's own namespace, its infCons in the invoice namespace.
    ret.Leitor.Arquivo = ExtrairRetorno({QStringLiteral("consultaCadastro2Result"), QStringLiteral("nfeResultMsg"),
                                         QStringLiteral("nfeResultMsg/consultaCadastroResult"),
                                         QStringLiteral("consultaCadastro4Result")},
                                        {QStringLiteral("retConsCad"), QStringLiteral("consultaCadastro4Result/retConsCad")});
    // ExtrairRetorno raises by default on an answer it does not understand, so this read only runs
    // on one that was understood.
    ret.LerXML();
    Fversao = ret.versao;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FxMotivo = ret.xMotivo;
    FDhCons = ret.dhCons;
    FcUF = ret.cUF;
    Msg = FxMotivo;
    // Only status 111 or 112 counts as success. Every other status still fills the fields and Msg
    // but returns false.
    return FcStat == 111 || FcStat == 112;
}

QString TNFeConsultaCadastro::GerarMsgLog()
{
    const TRetConsCad& r = *FRetConsCad;
    // Each line ends with " \r\n", and the query time is shown in the Brazilian date format.
    return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nVersão Aplicativo: ") + r.verAplic +
           QStringLiteral(" \r\nStatus Código: ") + QString::number(r.cStat) + QStringLiteral(" \r\nStatus Descrição: ") +
           r.xMotivo + QStringLiteral(" \r\nUF: ") + CodigoParaUF(r.cUF) + QStringLiteral(" \r\nConsulta: ") +
           FormatDateTimeBr(r.dhCons) + QStringLiteral(" \r\n");
}

// ---- TAdministrarCSCNFCe ----

TAdministrarCSCNFCe::TAdministrarCSCNFCe(TRORuNFe& AOwner) : TNFeWebService(AOwner) { TAdministrarCSCNFCe::Clear(); }

void TAdministrarCSCNFCe::Clear()
{
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stAdmCSCNFCe;
    FPLayout = TLayOut::LayAdministrarCSCNFCe;
    ArqEnv = QStringLiteral("ped-csc");
    ArqResp = QStringLiteral("csc");
    FretAdmCSCNFCe = std::make_unique<TRetAdmCSCNFCe>();
}

void TAdministrarCSCNFCe::DefinirServicoEAction()
{
    // The name does not depend on the layout version. SoapAction is the service name followed by
    // "/admCscNFCe".
    Servico = GetUrlWsd() + QStringLiteral("CscNFCe");
    SoapAction = Servico + QStringLiteral("/admCscNFCe");
}

void TAdministrarCSCNFCe::DefinirDadosMsg()
{
    TAdmCSCNFCe adm;
    AjustarOpcoes(adm.Gerador.Opcoes);
    adm.tpAmb = FPConfiguracoes.WebServices().Ambiente;
    // The request carries the operation, CSC id and code exactly as the caller set them, with no
    // checks.
    adm.raizCNPJ = RaizCNPJ;
    adm.indOP = indOP;
    adm.idCsc = idCsc;
    adm.codigoCsc = codigoCsc;
    adm.Versao = VersaoServico;
    adm.GerarXML();
    DadosMsg = adm.Gerador.ArquivoFormatoXML;
}

void TAdministrarCSCNFCe::SalvarEnvio()
{
    // An empty ArqEnv saves nothing at all.
    if (ArqEnv.isEmpty())
        return;
    const QString prefixo = GerarPrefixoArquivo();
    // Two switches govern two copies: the bare request under the general setting and the whole
    // envelope, as "-soap.xml", under the web-service setting.
    if (FPConfiguracoes.Geral().Salvar)
        FPNFe.Gravar(prefixo + QLatin1Char('-') + ArqEnv + QStringLiteral(".xml"), DadosMsg.toUtf8(), QString(), true);
    if (FPConfiguracoes.WebServices().Salvar)
        FPNFe.Gravar(prefixo + QLatin1Char('-') + ArqEnv + QStringLiteral("-soap.xml"), EnvelopeSoap.toUtf8(),
                     QString(), true);
}

void TAdministrarCSCNFCe::SalvarResposta()
{
    if (ArqResp.isEmpty())
        return;
    const QString prefixo = GerarPrefixoArquivo();
    if (FPConfiguracoes.Geral().Salvar)
        FPNFe.Gravar(prefixo + QLatin1Char('-') + ArqResp + QStringLiteral(".xml"), RetWS.toUtf8(), QString(), true);
    if (FPConfiguracoes.WebServices().Salvar)
        FPNFe.Gravar(prefixo + QLatin1Char('-') + ArqResp + QStringLiteral("-soap.xml"), RetornoWS.toUtf8(), QString(),
                     true);
}

bool TAdministrarCSCNFCe::TratarResposta()
{
    TRetAdmCSCNFCe& ret = *FretAdmCSCNFCe;
    ret.Leitor.Arquivo = ExtrairRetorno({QStringLiteral("cscNFCeResult"), QStringLiteral("nfeResultMsg")},
                                        {QStringLiteral("retAdmCscNFCe")});
    ret.LerXml();
    Msg = ret.xMotivo;
    // Success is any status from 150 to 153 inclusive.
    return ret.cStat >= 150 && ret.cStat <= 153;
}

QString TAdministrarCSCNFCe::GerarMsgLog()
{
    const TRetAdmCSCNFCe& r = *FretAdmCSCNFCe;
    return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(r.tpAmb) +
           QStringLiteral(" \r\nStatus Código: ") + QString::number(r.cStat) + QStringLiteral(" \r\nStatus Descrição: ") +
           r.xMotivo + QStringLiteral(" \r\n");
}

QString TAdministrarCSCNFCe::GerarMsgErro(const std::exception&)
{
    // The exception is ignored: every failure gives this same text.
    return QStringLiteral("WebService Administrar CSC da NFC-e:\r\n- Inativo ou Inoperante tente novamente.");
}

}  // namespace fiscal
