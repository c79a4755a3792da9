// The event batch client.
#include "fiscal/component/ws/ws_evento.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/security/integrador.h"

#include <vector>

namespace fiscal {

namespace {

// This namespace is written into the wrappers built for validating each event's details and into
// every procEventoNFe built from the answer.
const QString kNamespaceNFe = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kFimEvento = QStringLiteral("</evento>");

// The events of a batch text, each from "<evento " through its "</evento>".
QStringList CortarEventos(QString resto)
{
    QStringList eventos;
    for (;;) {
        const qsizetype p = resto.indexOf(kFimEvento);
        if (p < 0)
            break;
        eventos.append(resto.left(p + kFimEvento.size()));
        resto = resto.mid(p + kFimEvento.size());
    }
    return eventos;
}

// The events part of a written batch: the envEvento content from its first "<evento ".
QString TextoDosEventos(const QString& lote)
{
    // The envEvento content is kept from its first "<evento " on, which drops the batch's own
    // fields. A batch without events gives an empty text and so no pieces.
    const QString conteudo = SeparaDados(lote, QStringLiteral("envEvento"));
    const qsizetype p = conteudo.indexOf(QStringLiteral("<evento "));
    return p < 0 ? QString() : conteudo.mid(p);
}

void CopiarDetalhes(const TInfEvento& de, TInfEvento& para)
{
    // Only the detail fields of the event's own type are copied. Types not listed, such as the
    // recipient's confirmation, carry no details here.
    const TDetEvento& d = de.detEvento;
    TDetEvento& n = para.detEvento;
    using E = TpcnTpEvento;
    switch (de.tpEvento) {
    case E::teCCe:
        n.xCorrecao = d.xCorrecao;
        n.setxCondUso(d.xCondUso());
        break;
    case E::teCancelamento:
        n.nProt = d.nProt;
        n.xJust = d.xJust;
        break;
    case E::teManifDestOperNaoRealizada:
        n.xJust = d.xJust;
        break;
    case E::teEPECNFe:
        n.cOrgaoAutor = d.cOrgaoAutor;
        n.tpAutor = d.tpAutor;
        n.verAplic = d.verAplic;
        n.dhEmi = d.dhEmi;
        n.tpNF = d.tpNF;
        n.IE = d.IE;
        n.dest.UF = d.dest.UF;
        n.dest.CNPJCPF = d.dest.CNPJCPF;
        n.dest.idEstrangeiro = d.dest.idEstrangeiro;
        n.dest.IE = d.dest.IE;
        n.vNF = d.vNF;
        n.vICMS = d.vICMS;
        n.vST = d.vST;
        break;
    case E::tePedProrrog1:
    case E::tePedProrrog2:
        n.nProt = d.nProt;
        // Each requested item is appended to the target, so the new event's list holds exactly the
        // source's items in the same order.
        for (int k = 0; k < d.itemPedido.Count(); ++k) {
            TitemPedidoCollectionItem& item = n.itemPedido.New();
            item.numItem = d.itemPedido.Items(k).numItem;
            item.qtdeItem = d.itemPedido.Items(k).qtdeItem;
        }
        break;
    case E::teCanPedProrrog1:
    case E::teCanPedProrrog2:
        n.idPedidoCancelado = d.idPedidoCancelado;
        n.nProt = d.nProt;
        break;
    case E::teCancSubst:
        n.cOrgaoAutor = d.cOrgaoAutor;
        n.tpAutor = d.tpAutor;
        n.verAplic = d.verAplic;
        n.nProt = d.nProt;
        n.xJust = d.xJust;
        n.chNFeRef = d.chNFeRef;
        break;
    default:
        break;
    }
}

// These statuses mark an event as registered. Only such an event gets a procEventoNFe built, and
// filed when saving is on.
bool EventoRegistrado(int cStat) { return cStat == 135 || cStat == 136 || cStat == 155; }

}  // namespace

TNFeEnvEvento::TNFeEnvEvento(TRORuNFe& AOwner, TEventoNFe& AEvento) : TNFeWebService(AOwner), FEvento(AEvento)
{
    TNFeEnvEvento::Clear();
}

TNFeEnvEvento::~TNFeEnvEvento() = default;

void TNFeEnvEvento::Clear()
{
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stNFeEvento;
    FPLayout = TLayOut::LayNFeEvento;
    ArqEnv = QStringLiteral("ped-eve");
    ArqResp = QStringLiteral("eve");
    FcStat = 0;
    FxMotivo.clear();
    FCNPJ.clear();
    // The environment goes back to the configured one, and the answer reader is replaced, so
    // GerarMsgLog reports nothing from an earlier batch.
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
    FEventoRetorno = std::make_unique<TRetEventoNFe>();
}

// Every file of a batch starts with its lote number. For example, idLote 7 gives "7-ped-eve.xml"
// and "7-eve.xml".
QString TNFeEnvEvento::GerarPrefixoArquivo() { return QString::number(idLote); }

TSchemaNFe TNFeEnvEvento::SchemaDoEvento(TpcnTpEvento tpEvento)
{
    using E = TpcnTpEvento;
    using S = TSchemaNFe;
    switch (tpEvento) {
    case E::teCCe: return S::schEnvCCe;
    case E::teCancelamento: return S::schcancNFe;
    case E::teManifDestConfirmacao: return S::schManifDestConfirmacao;
    case E::teManifDestCiencia: return S::schManifDestCiencia;
    case E::teManifDestDesconhecimento: return S::schManifDestDesconhecimento;
    case E::teManifDestOperNaoRealizada: return S::schManifDestOperNaoRealizada;
    case E::teEPECNFe: return S::schEnvEPEC;
    case E::tePedProrrog1: return S::schPedProrrog1;
    case E::tePedProrrog2: return S::schPedProrrog2;
    case E::teCanPedProrrog1: return S::schCanPedProrrog1;
    case E::teCanPedProrrog2: return S::schCanPedProrrog2;
    case E::teCancSubst: return S::schCancSubst;
    // A type without a schema maps to schErro, and DefinirDadosMsg then refuses the whole batch.
    default: return S::schErro;
    }
}

QString TNFeEnvEvento::GerarPathEvento(const QString& CNPJ)
{
    // The folder follows the first event's type, so all files of a batch go to one folder. An
    // empty batch uses teNaoMapeado.
    const TpcnTpEvento tipo =
        FEvento.Evento.Count() > 0 ? FEvento.Evento.Items(0).InfEvento.tpEvento : TpcnTpEvento::teNaoMapeado;
    return ConfiguracoesNFe().Arquivos().GetPathEvento(tipo, CNPJ, Now());
}

void TNFeEnvEvento::DefinirURL()
{
    if (FEvento.Evento.Count() == 0)
        throw ERORuNFeException(QStringLiteral("Nenhum evento informado"));
    // CNPJ, environment, model and state come only from the first event, so later events do not
    // affect the address.
    const TInfEvento& primeiro = FEvento.Evento.Items(0).InfEvento;
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();

    FPLayout = TLayOut::LayNFeEvento;
    double versao = VersaoDFToDbl(conf.Geral().VersaoDF);
    FCNPJ = primeiro.CNPJ;
    FTpAmb = primeiro.tpAmb;

    bool ok = false;
    // The model is read from digits of the first event's key; the success flag is not consulted.
    const TpcnModeloDF modelo = StrToModeloDF(ok, ExtrairModeloChaveAcesso(primeiro.chNFe));

    QString secao;
    // In SVC-AN or SVC-RS contingency the section is that service. Otherwise it is the state
    // decoded from the key.
    if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCAN)
        secao = QStringLiteral("SVC-AN");
    else if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCRS)
        secao = QStringLiteral("SVC-RS");
    else
        secao = CUFtoUF(ExtrairUFChaveAcesso(primeiro.chNFe));

    using E = TpcnTpEvento;
    const E tipo = primeiro.tpEvento;
    // An EPEC under state code 35 for NFC-e takes the NFC-e EPEC layout and keeps the section
    // above. The seven listed types also keep it. Any other type, such as a recipient
    // manifestation, uses the national layout and the "AN" section, even in contingency.
    if (tipo == E::teEPECNFe && conf.WebServices().UFCodigo() == 35 &&
        conf.Geral().ModeloDF() == TpcnModeloDF::moNFCe) {
        FPLayout = TLayOut::LayNFCeEPEC;
    } else if (tipo != E::teCCe && tipo != E::teCancelamento && tipo != E::tePedProrrog1 && tipo != E::tePedProrrog2 &&
               tipo != E::teCanPedProrrog1 && tipo != E::teCanPedProrrog2 && tipo != E::teCancSubst) {
        FPLayout = TLayOut::LayNFeEventoAN;
        secao = QStringLiteral("AN");
    }

    URL.clear();
    FPNFe.LerServicoDeParams(ModeloDFToPrefixo(modelo), secao, FTpAmb, LayOutToServico(FPLayout), versao, URL,
                             Servico, SoapAction);
    VersaoServico = FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

void TNFeEnvEvento::DefinirServicoEAction()
{
    DefinirServicoEActionPorVersao(QStringLiteral("NFeRecepcaoEvento4"), QStringLiteral("nfeRecepcaoEvento"),
                                   QStringLiteral("RecepcaoEvento"));
}

void TNFeEnvEvento::DefinirDadosIntegrador()
{
    // The base fills the common integrator data first. Only for a cancellation as first event,
    // with invoices loaded, are the first invoice's version, number, emission time and total
    // added.
    TNFeWebService::DefinirDadosIntegrador();
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    TNotasFiscais& notas = FPNFe.NotasFiscais();
    if (FEvento.Evento.Count() > 0 && FEvento.Evento.Items(0).InfEvento.tpEvento == TpcnTpEvento::teCancelamento &&
        notas.Count() > 0) {
        const TNFe& nfe = notas.Items(0).NFe();
        const auto numero = [](double v) {
            // Numbers are written with a dot and two decimals, for example 4.0 gives "4.00". The
            // replace keeps a comma out of the value.
            return FloatToString(v, QLatin1Char('.'), QStringLiteral("0.00")).replace(QLatin1Char(','), QLatin1Char('.'));
        };
        integrador->SetParametro(QStringLiteral("versaoDados"), numero(nfe.infNFe.Versao()));
        integrador->SetParametro(QStringLiteral("NumeroNFCe"), OnlyNumber(nfe.infNFe.ID));
        integrador->SetParametro(QStringLiteral("DataHoraNFCeGerado"),
                                 FormatDateTime(QStringLiteral("yyyymmddhhnnss"), nfe.Ide.dEmi));
        integrador->SetParametro(QStringLiteral("ValorNFCe"), numero(nfe.Total.ICMSTot.vNF.ToDouble()));
    }
    // The method name is set for every event type. The flag is true in the homologation
    // environment.
    integrador->SetNomeMetodo(QStringLiteral("RecepcaoEvento"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

void TNFeEnvEvento::DefinirDadosMsg()
{
    TEventoNFe lote;
    lote.idLote = idLote;
    std::vector<TSchemaNFe> esquemas;
    for (int i = 0; i < FEvento.Evento.Count(); ++i) {
        const TInfEvento& de = FEvento.Evento.Items(i).InfEvento;
        TInfEvento& para = lote.Evento.New().InfEvento;
        // Every event of the batch gets the environment DefinirURL took from the first event, not
        // its own.
        para.tpAmb = FTpAmb;
        para.CNPJ = de.CNPJ;
        para.SetcOrgao(de.getcOrgao());
        para.chNFe = de.chNFe;
        para.dhEvento = de.dhEvento;
        para.tpEvento = de.tpEvento;
        para.nSeqEvento = de.nSeqEvento;
        para.versaoEvento = de.versaoEvento;
        CopiarDetalhes(de, para);
        // Each event's details are checked against the schema of its own type.
        esquemas.push_back(SchemaDoEvento(de.tpEvento));
    }

    lote.Versao = VersaoServico;
    AjustarOpcoes(lote.Gerador.Opcoes);
    lote.GerarXML();
    const QString texto = lote.Gerador.ArquivoFormatoXML;

    // The opening is everything before the first "<evento ", that is the envEvento start tag and
    // its batch fields. With no event, it is the whole text.
    const qsizetype fimAbertura = texto.indexOf(QStringLiteral("<evento "));
    const QString abertura = fimAbertura < 0 ? texto : texto.left(fimAbertura);

    // Each event is signed on its own; a declaration the signer puts in front goes once before
    // the batch.
    QString declaracao;
    QString assinados;
    for (const QString& evento : CortarEventos(TextoDosEventos(texto))) {
        // AssinarXML leaves its result in DadosMsg, which is read right after. DadosMsg therefore
        // holds one signed event at a time until it is replaced by the whole batch below.
        AssinarXML(evento.toUtf8(), QStringLiteral("evento"), QStringLiteral("infEvento"),
                   QStringLiteral("Falha ao assinar o Envio de Evento "));
        QString assinado = DadosMsg;
        if (assinado.contains(QStringLiteral("?>"))) {
            if (declaracao.isEmpty())
                declaracao = ObtemDeclaracaoXML(assinado);
            assinado = RemoverDeclaracaoXML(assinado);
        }
        assinados += assinado;
    }
    // The closing tag is added back because CortarEventos drops everything after the last
    // "</evento>".
    DadosMsg = declaracao + abertura + assinados + QStringLiteral("</envEvento>");

    // The batch against its schema.
    Msg.clear();
    const double versao = StringToFloatDef(VersaoServico, 0);
    // The schema counts as undefined when the batch is empty or any event's type maps to schErro.
    bool esquemaDefinido = !esquemas.empty();
    for (TSchemaNFe s : esquemas)
        if (s == TSchemaNFe::schErro)
            esquemaDefinido = false;
    const bool loteValido =
        FPNFe.SSL().Validar(DadosMsg.toUtf8(), FPNFe.GerarNomeArqSchema(FPLayout, versao), Msg);
    if (!loteValido || !esquemaDefinido) {
        // When the batch is valid but a type has no schema, the validator leaves Msg empty, so a
        // message is supplied before raising.
        if (Msg.isEmpty() && !esquemaDefinido)
            Msg = QStringLiteral("Schema do Evento não foi definido");
        throw ERORuNFeException(QStringLiteral("Falha na validação da Mensagem do Evento: ") + Msg);
    }

    // The details of each (unsigned) event against the schema of its type.
    const QStringList eventos = CortarEventos(TextoDosEventos(texto));
    for (int i = 0; i < eventos.size() && i < static_cast<int>(esquemas.size()); ++i) {
        const QString detalhe = QStringLiteral("<detEvento versao=\"") + VersaoServico + QStringLiteral("\" xmlns=\"") +
                                kNamespaceNFe + QStringLiteral("\">") +
                                SeparaDados(eventos.at(i), QStringLiteral("detEvento")) +
                                QStringLiteral("</detEvento>");
        if (!FPNFe.SSL().Validar(detalhe.toUtf8(), FPNFe.GerarNomeArqSchemaEvento(esquemas[static_cast<std::size_t>(i)], versao),
                                 Msg))
            throw ERORuNFeException(QStringLiteral("Falha na validação dos dados do Evento: ") + Msg);
    }

    // The ids the generator produced are copied back to the caller's events. Each registered
    // event's file name is later derived from this id.
    for (int i = 0; i < FEvento.Evento.Count() && i < lote.Evento.Count(); ++i)
        FEvento.Evento.Items(i).InfEvento.id = lote.Evento.Items(i).InfEvento.id;
}

void TNFeEnvEvento::SalvarEnvio()
{
    if (ArqEnv.isEmpty())
        return;
    // Files go to the event folder of FCNPJ, the first event's CNPJ set in DefinirURL. General
    // saving controls the data file and web-service saving controls the envelope.
    const QString pasta = PathWithDelim(GerarPathEvento(FCNPJ));
    const QString prefixo = GerarPrefixoArquivo();
    if (FPConfiguracoes.Geral().Salvar)
        FPNFe.Gravar(pasta + prefixo + QLatin1Char('-') + ArqEnv + QStringLiteral(".xml"), DadosMsg);
    if (FPConfiguracoes.WebServices().Salvar)
        FPNFe.Gravar(pasta + prefixo + QLatin1Char('-') + ArqEnv + QStringLiteral("-soap.xml"), EnvelopeSoap);
}

void TNFeEnvEvento::SalvarResposta()
{
    if (ArqResp.isEmpty())
        return;
    // The answer follows the same folder and prefix rules: RetWS is written as data and RetornoWS
    // as the envelope.
    const QString pasta = PathWithDelim(GerarPathEvento(FCNPJ));
    const QString prefixo = GerarPrefixoArquivo();
    if (FPConfiguracoes.Geral().Salvar)
        FPNFe.Gravar(pasta + prefixo + QLatin1Char('-') + ArqResp + QStringLiteral(".xml"), RetWS);
    if (FPConfiguracoes.WebServices().Salvar)
        FPNFe.Gravar(pasta + prefixo + QLatin1Char('-') + ArqResp + QStringLiteral("-soap.xml"), RetornoWS);
}

bool TNFeEnvEvento::TratarResposta()
{
    FEvento.idLote = idLote;
    TRetEventoNFe& ret = *FEventoRetorno;
    ret.Leitor.Arquivo = ExtrairRetorno({QStringLiteral("nfeRecepcaoEventoResult"),
                                         QStringLiteral("nfeRecepcaoEventoNFResult"), QStringLiteral("nfeResultMsg")},
                                        {QStringLiteral("retEnvEvento"), QStringLiteral("retEvento")});
    ret.LerXml();

    FcStat = ret.cStat;
    FxMotivo = ret.xMotivo;
    FTpAmb = ret.tpAmb;
    Msg = ret.xMotivo;

    // Results are taken only when the batch as a whole is accepted (128). Otherwise the caller's
    // events keep their previous results.
    if (FcStat != 128)
        return false;

    // The procEventoNFe versions come from the service parameters for the event layout, not from
    // the answer.
    const QString versaoEvento = FPNFe.LerVersaoDeParams(TLayOut::LayNFeEvento);
    TLeitor enviado;
    enviado.Arquivo = DadosMsg;
    TLeitor recebido;
    // The result as the reader read it (a result under a prefix is read written anew), with the
    // values as the authority sent them.
    recebido.Arquivo = RetornoParaGuardar();

    // Each event takes the result of its own key, type and sequence; a result that lacks type or
    // sequence names its event only when no other event of the batch has its key.
    const int resultados = ret.retEvento.Count();
    std::vector<bool> usado(static_cast<std::size_t>(resultados), false);
    for (int i = 0; i < FEvento.Evento.Count(); ++i) {
        TInfEventoCollectionItem& evento = FEvento.Evento.Items(i);
        const TInfEvento& inf = evento.InfEvento;
        int achado = -1;
        for (int j = 0; j < resultados && achado < 0; ++j) {
            const TRetInfEvento& r = ret.retEvento.Items(j).RetInfEvento;
            if (!usado[static_cast<std::size_t>(j)] && r.chNFe == inf.chNFe && r.tpEvento == inf.tpEvento &&
                r.nSeqEvento == inf.nSeqEvento)
                achado = j;
        }
        // The count includes the event itself, so 1 means no other event of the batch has this
        // key.
        int daChave = 0;
        for (int k = 0; k < FEvento.Evento.Count(); ++k)
            daChave += FEvento.Evento.Items(k).InfEvento.chNFe == inf.chNFe ? 1 : 0;
        for (int j = 0; j < resultados && achado < 0 && daChave == 1; ++j) {
            const TRetInfEvento& r = ret.retEvento.Items(j).RetInfEvento;
            const bool semTipo = r.tpEvento == TpcnTpEvento::teNaoMapeado || r.nSeqEvento == 0;
            if (!usado[static_cast<std::size_t>(j)] && r.chNFe == inf.chNFe && semTipo)
                achado = j;
        }
        // An event with no matching result keeps whatever result it had before.
        if (achado < 0)
            continue;
        usado[static_cast<std::size_t>(achado)] = true;

        TRetInfEvento& resultado = ret.retEvento.Items(achado).RetInfEvento;
        TRetInfEvento& destino = evento.RetInfEvento;
        destino.tpAmb = resultado.tpAmb;
        destino.nProt = resultado.nProt;
        destino.dhRegEvento = resultado.dhRegEvento;
        destino.cStat = resultado.cStat;
        destino.xMotivo = resultado.xMotivo;

        QString proc;
        if (EventoRegistrado(resultado.cStat)) {
            // Index i+1 takes the (i+1)-th occurrence in the sent batch, which was generated in
            // FEvento's order. achado+1 takes the matched result's infEvento from the answer as
            // received.
            const QString infEvento = enviado.rExtrai(1, QStringLiteral("infEvento"), QString(), i + 1);
            const QString signedInfo = enviado.rExtrai(1, QStringLiteral("SignedInfo"), QString(), i + 1);
            const QString signatureValue = enviado.rExtrai(1, QStringLiteral("SignatureValue"), QString(), i + 1);
            const QString keyInfo = enviado.rExtrai(1, QStringLiteral("KeyInfo"), QString(), i + 1);
            const QString retInfEvento = recebido.rExtrai(1, QStringLiteral("infEvento"), QString(), achado + 1);
            proc = QStringLiteral("<procEventoNFe versao=\"") + versaoEvento + QStringLiteral("\" xmlns=\"") +
                   kNamespaceNFe + QStringLiteral("\"><evento versao=\"") + versaoEvento + QStringLiteral("\">") +
                   infEvento + QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">") + signedInfo +
                   signatureValue + keyInfo + QStringLiteral("</Signature></evento><retEvento versao=\"") +
                   versaoEvento + QStringLiteral("\">") + retInfEvento +
                   QStringLiteral("</retEvento></procEventoNFe>");
            // The file is written only when file saving is on, named from the event id's digits.
            // NomeArquivo is set only when the write succeeds.
            if (ConfiguracoesNFe().Arquivos().Salvar) {
                const QString nome = PathWithDelim(GerarPathEvento(inf.CNPJ)) + OnlyNumber(inf.id) +
                                     QStringLiteral("-procEventoNFe.xml");
                if (FPNFe.Gravar(nome, proc)) {
                    resultado.NomeArquivo = nome;
                    destino.NomeArquivo = nome;
                }
            }
        }
        // For an event that was not registered, proc is empty, so any earlier XML of that result
        // is cleared.
        resultado.XML = proc.toUtf8();
        destino.XML = resultado.XML;
    }
    // This is always true here, since any status other than 128 returned false above.
    return FcStat == 128;
}

QString TNFeEnvEvento::GerarMsgLog()
{
    const TRetEventoNFe& ret = *FEventoRetorno;
    QString texto = QStringLiteral("Versão Layout: ") + ret.versao + QStringLiteral(" \r\nAmbiente: ") +
                    TpAmbToStr(ret.tpAmb) + QStringLiteral(" \r\nVersão Aplicativo: ") + ret.verAplic +
                    QStringLiteral(" \r\nStatus Código: ") + QString::number(ret.cStat) +
                    QStringLiteral(" \r\nStatus Descrição: ") + ret.xMotivo + QStringLiteral(" \r\n");
    // The receipt time shown is the first result's registration time and is blank when it is zero.
    if (ret.retEvento.Count() > 0) {
        const TDateTime dh = ret.retEvento.Items(0).RetInfEvento.dhRegEvento;
        texto += QStringLiteral("Recebimento: ") + (dh == 0 ? QString() : FormatDateTimeBr(dh)) +
                 QStringLiteral(" \r\n");
    }
    return texto;
}

}  // namespace fiscal
