// The invoice consultation client.
#include "fiscal/component/ws/ws_consulta.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/security/integrador.h"

#include <QMap>
#include <QSet>

namespace fiscal {

namespace {

// Copies field by field and appends one entry to para.retEvento for each entry of de without
// clearing it first, so para should be a freshly created event.
void CopiarEvento(const TRetEventoNFe& de, TRetEventoNFe& para)
{
    para.idLote = de.idLote;
    para.tpAmb = de.tpAmb;
    para.verAplic = de.verAplic;
    para.cOrgao = de.cOrgao;
    para.cStat = de.cStat;
    para.xMotivo = de.xMotivo;
    para.XML = de.XML;

    const TInfEvento& ie = de.InfEvento;
    TInfEvento& ip = para.InfEvento;
    ip.id = ie.id;
    ip.tpAmb = ie.tpAmb;
    ip.CNPJ = ie.CNPJ;
    ip.chNFe = ie.chNFe;
    ip.dhEvento = ie.dhEvento;
    ip.tpEvento = ie.tpEvento;
    ip.nSeqEvento = ie.nSeqEvento;
    ip.versaoEvento = ie.versaoEvento;
    ip.detEvento.xCorrecao = ie.detEvento.xCorrecao;
    ip.detEvento.setxCondUso(ie.detEvento.xCondUso());
    ip.detEvento.nProt = ie.detEvento.nProt;
    ip.detEvento.xJust = ie.detEvento.xJust;

    for (int j = 0; j < de.retEvento.Count(); ++j) {
        const TRetInfEvento& r = de.retEvento.Items(j).RetInfEvento;
        TRetInfEvento& n = para.retEvento.New().RetInfEvento;
        n.Id = r.Id;
        n.tpAmb = r.tpAmb;
        n.verAplic = r.verAplic;
        n.cOrgao = r.cOrgao;
        n.cStat = r.cStat;
        n.xMotivo = r.xMotivo;
        n.chNFe = r.chNFe;
        n.tpEvento = r.tpEvento;
        n.xEvento = r.xEvento;
        n.nSeqEvento = r.nSeqEvento;
        n.CNPJDest = r.CNPJDest;
        n.emailDest = r.emailDest;
        n.dhRegEvento = r.dhRegEvento;
        n.nProt = r.nProt;
        n.XML = r.XML;
    }
}

// What the one result of a reply (read whole by the web-service base, which refuses a field given
// twice or out of place) still says twice: its status, environment or key missing (the reader
// would take a nested one) and, for "not found" (217), anything that shows the invoice used.
// Empty when it says one thing.
QString Contradicao(const QString& resultado, int cStat)
{
    // proprios collects the names at level 2, which this function treats as the result's own
    // fields; dentro collects every name at level 2 or deeper. In a retConsSitNFe holding cStat
    // and protNFe/infProt, proprios is {cStat, protNFe} and dentro also holds infProt.
    QSet<QString> proprios;
    QSet<QString> dentro;
    PercorrerElementos(resultado, [&](int nivel, const QString& nome) {
        if (nivel == 2)
            proprios.insert(nome);
        if (nivel >= 2)
            dentro.insert(nome);
    });
    // Checked in this order, and the first field missing is the one named.
    for (const char* campo : {"tpAmb", "cStat", "chNFe"}) {
        if (!proprios.contains(QLatin1String(campo)))
            return QStringLiteral("a resposta não traz o seu %1").arg(QLatin1String(campo));
    }

    // For 217 a protocol, cancellation or event at any depth contradicts "not found".
    if (cStat == 217) {
        if (dentro.contains(QStringLiteral("protNFe")) || dentro.contains(QStringLiteral("infProt")))
            return QStringLiteral("a resposta 217 (não encontrada) traz um protocolo de autorização");
        if (dentro.contains(QStringLiteral("retCancNFe")) || dentro.contains(QStringLiteral("infCanc")))
            return QStringLiteral("a resposta 217 (não encontrada) traz um cancelamento");
        if (dentro.contains(QStringLiteral("procEventoNFe")) || dentro.contains(QStringLiteral("retEvento")))
            return QStringLiteral("a resposta 217 (não encontrada) traz um evento");
    }
    return {};
}

// The event is a cancellation (or a cancellation by substitution) the authority registered.
bool CancelamentoRegistrado(const TRetEventoNFe& evento)
{
    // A normal cancellation and a cancellation by substitution both count.
    const auto cancelamento = [](TpcnTpEvento t) {
        return t == TpcnTpEvento::teCancelamento || t == TpcnTpEvento::teCancSubst;
    };
    for (int j = 0; j < evento.retEvento.Count(); ++j) {
        const TRetInfEvento& r = evento.retEvento.Items(j).RetInfEvento;
        // Only these three statuses count as registered.
        const bool registrado = r.cStat == 135 || r.cStat == 136 || r.cStat == 155;
        // The entry's own type or the event's type is enough, so a single registered entry makes
        // the event count.
        if (registrado && (cancelamento(r.tpEvento) || cancelamento(evento.InfEvento.tpEvento)))
            return true;
    }
    return false;
}

}  // namespace

TNFeConsulta::TNFeConsulta(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais)
    : TNFeWebService(AOwner), FNotasFiscais(ANotasFiscais)
{
    TNFeConsulta::Clear();
}

TNFeConsulta::~TNFeConsulta() = default;

void TNFeConsulta::Clear()
{
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stNFeConsulta;
    FPLayout = TLayOut::LayNfeConsulta;
    ArqEnv = QStringLiteral("ped-sit");
    ArqResp = QStringLiteral("sit");
    FverAplic.clear();
    FXMotivo.clear();
    FProtocolo.clear();
    Fversao.clear();
    FRetNFeDFe.clear();
    FcStat = 0;
    FDhRecbto = 0;
    // Stays false until an answer passes every check in TratarResposta.
    FRespostaPropria = false;
    // Reset to the configured environment; DefinirURL may replace it with a held invoice's.
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
    FcUF = FPConfiguracoes.WebServices().UFCodigo();
    FprotNFe = std::make_unique<TProcNFe>();
    FretCancNFe = std::make_unique<TRetCancNFe>();
    FprocEventoNFe = std::make_unique<TRetEventoNFeCollection>();
}

void TNFeConsulta::SetNFeChave(const QString& Value)
{
    // The raw value is compared with the stored digits. Setting the same text again returns early,
    // but the same key written with spaces or dots is validated anew.
    if (Value == FNFeChave)
        return;
    // Only the digits are validated and kept. An invalid key throws and leaves the previous key in
    // place.
    const QString digitos = OnlyNumber(Value);
    if (!ValidarChave(digitos))
        throw ERORuNFeException(QStringLiteral("Chave \"") + Value + QStringLiteral("\" inválida."));
    FNFeChave = digitos;
}

QString TNFeConsulta::GerarUFSoap()
{
    return QStringLiteral("<cUF>") + QString::number(FcUF) + QStringLiteral("</cUF>");
}

// Saved copies are named by the key being consulted.
QString TNFeConsulta::GerarPrefixoArquivo() { return FNFeChave.trimmed(); }

void TNFeConsulta::DefinirURL()
{
    VersaoServico.clear();
    URL.clear();

    bool ok = false;
    // The model and state come from the key, not from the configuration, so a key of another state
    // is asked at that state's endpoint.
    const TpcnModeloDF modelo = StrToModeloDF(ok, ExtrairModeloChaveAcesso(FNFeChave));
    FcUF = ExtrairUFChaveAcesso(FNFeChave);

    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    double versao = VersaoDFToDbl(conf.Geral().VersaoDF);
    // The environment of the invoice consulted when it is held; else the configured one (the first
    // held invoice may be of another environment).
    FTpAmb = conf.WebServices().Ambiente;
    if (const NotaFiscal* nota = FNotasFiscais.DaChave(FNFeChave))
        FTpAmb = nota->NFe().Ide.tpAmb;

    QString secao;
    // The two contingency emission forms look up their shared section instead of the key's state.
    if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCAN)
        secao = QStringLiteral("SVC-AN");
    else if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCRS)
        secao = QStringLiteral("SVC-RS");
    else
        secao = CUFtoUF(FcUF);

    FPNFe.LerServicoDeParams(ModeloDFToPrefixo(modelo), secao, FTpAmb, LayOutToServico(FPLayout), versao, URL,
                             Servico, SoapAction);
    VersaoServico = FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

void TNFeConsulta::DefinirServicoEAction()
{
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    // Under this one configuration (layout 3.10, state code 29, model NFe, normal emission) the
    // service name has no version suffix and SoapAction is the same as the name.
    if (conf.Geral().VersaoDF == TpcnVersaoDF::ve310 && conf.WebServices().UFCodigo() == 29 &&
        conf.Geral().ModeloDF() == TpcnModeloDF::moNFe && conf.Geral().FormaEmissao == TpcnTipoEmissao::teNormal) {
        Servico = GetUrlWsd() + QStringLiteral("NfeConsulta");
        SoapAction = Servico;
        return;
    }
    DefinirServicoEActionPorVersao(QStringLiteral("NFeConsultaProtocolo4"), QStringLiteral("nfeConsultaNF"),
                                   QStringLiteral("NfeConsulta2"));
}

void TNFeConsulta::DefinirDadosIntegrador()
{
    TNFeWebService::DefinirDadosIntegrador();
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoDFToStr(ConfiguracoesNFe().Geral().VersaoDF));
    integrador->SetNomeMetodo(QStringLiteral("NfeConsulta2Soap12"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

void TNFeConsulta::DefinirDadosMsg()
{
    TConsSitNFe cons;
    // FTpAmb comes from DefinirURL, so the request asks in the held invoice's environment when
    // there is one.
    cons.tpAmb = FTpAmb;
    cons.chNFe = FNFeChave;
    cons.Versao = VersaoServico;
    AjustarOpcoes(cons.Gerador.Opcoes);
    cons.GerarXML();
    DadosMsg = cons.Gerador.ArquivoFormatoXML;
}

namespace {

// The held invoice a protocol is for: of the key's versions held (an edit signed again, each with
// its own DigestValue), the one whose digest the protocol carries; else the first of the key.
NotaFiscal* NotaDoProtocolo(const TNotasFiscais& notas, const QString& chave, const QString& digVal)
{
    NotaFiscal* primeira = notas.DaChave(chave);
    // The first invoice held for the key is returned as it is when none is held, when the protocol
    // carries no digest, or when the digest already matches.
    if (!primeira || digVal.isEmpty() || primeira->NFe().signature.DigestValue == digVal)
        return primeira;
    for (int i = 0; i < notas.Count(); ++i) {
        NotaFiscal& nota = notas.Items(i);
        // The key must match as well, so an invoice of another key with the same digest is not
        // taken.
        if (nota.NFe().signature.DigestValue == digVal && nota.NumID() == chave)
            return &nota;
    }
    return primeira;
}

}  // namespace

QString TNFeConsulta::Divergencia(const TRetConsSitNFe& Ret, TpcnTipoAmbiente TpAmbPedido) const
{
    // Each check returns the first mismatch it finds. The order is: key, environment,
    // self-contradiction, protocol, cancellation, events, authorised-yet-cancelled and digest. An
    // empty result means the answer fits the question.
    if (Ret.chNFe != FNFeChave)
        return QStringLiteral("a resposta é da chave %1").arg(OnlyNumber(Ret.chNFe));
    if (Ret.tpAmb != TpAmbPedido)
        return QStringLiteral("a resposta é do ambiente %1").arg(TpAmbToStr(Ret.tpAmb));
    if (const QString dito = Contradicao(RetWS, Ret.cStat); !dito.isEmpty())
        return dito;
    // A protocol counts as present when either its XML or its number came back.
    const bool comProtocolo = !Ret.XMLprotNFe.isEmpty() || !Ret.protNFe.nProt.isEmpty();
    if (comProtocolo && Ret.protNFe.chNFe != FNFeChave)
        return QStringLiteral("o protocolo é da chave %1").arg(OnlyNumber(Ret.protNFe.chNFe));
    if (comProtocolo && Ret.protNFe.tpAmb != TpAmbPedido)
        return QStringLiteral("o protocolo é do ambiente %1").arg(TpAmbToStr(Ret.protNFe.tpAmb));
    // A positive cancellation status marks a cancellation in the answer.
    if (Ret.retCancNFe.cStat > 0) {
        if (Ret.retCancNFe.chNFE != FNFeChave)
            return QStringLiteral("o cancelamento é da chave %1").arg(OnlyNumber(Ret.retCancNFe.chNFE));
        if (Ret.retCancNFe.tpAmb != TpAmbPedido)
            return QStringLiteral("o cancelamento é do ambiente %1").arg(TpAmbToStr(Ret.retCancNFe.tpAmb));
    }
    for (int i = 0; i < Ret.procEventoNFe.Count(); ++i) {
        const TRetEventoNFe& evento = Ret.procEventoNFe.Items(i).RetEventoNFe;
        // The event's own key and environment are checked together with those of each return
        // entry. Entries with an empty key add only their environment.
        QStringList chaves{evento.InfEvento.chNFe};
        QList<TpcnTipoAmbiente> ambientes{evento.InfEvento.tpAmb};
        for (int j = 0; j < evento.retEvento.Count(); ++j) {
            const TRetInfEvento& r = evento.retEvento.Items(j).RetInfEvento;
            if (!r.chNFe.isEmpty())
                chaves << r.chNFe;
            ambientes << r.tpAmb;
        }
        for (const QString& chave : chaves) {
            if (chave != FNFeChave)
                return QStringLiteral("o evento é da chave %1").arg(OnlyNumber(chave));
        }
        for (const TpcnTipoAmbiente ambiente : ambientes) {
            if (ambiente != TpAmbPedido)
                return QStringLiteral("o evento é do ambiente %1").arg(TpAmbToStr(ambiente));
        }
    }
    // Authorised, and cancelled by a registered event: the answer says two things.
    if (Ret.cStat == 100 || Ret.cStat == 150) {
        // Any one registered cancellation among the events is enough to report.
        for (int i = 0; i < Ret.procEventoNFe.Count(); ++i) {
            if (CancelamentoRegistrado(Ret.procEventoNFe.Items(i).RetEventoNFe))
                return QStringLiteral("a resposta %1 (autorizada) traz um cancelamento registrado").arg(Ret.cStat);
        }
    }
    // The protocol of a held invoice carries the invoice's own digest. With ValidarDigest on, one
    // that differs raises while the invoice is brought up to date.
    const bool levantar = ConfiguracoesNFe().Geral().ValidarDigest && !Ret.protNFe.digVal.isEmpty();
    // With levantar set, a differing digest is left to AtualizarNotaFiscal, which throws.
    // Otherwise a differing digest is reported here as a divergence.
    if (comProtocolo && !levantar) {
        if (const NotaFiscal* nota = NotaDoProtocolo(FNotasFiscais, FNFeChave, Ret.protNFe.digVal)) {
            const QString& digest = nota->NFe().signature.DigestValue;
            // A held invoice with no digest is not compared.
            if (!digest.isEmpty() && Ret.protNFe.digVal != digest)
                return QStringLiteral("o digVal do protocolo não é o DigestValue da nota");
        }
    }
    return {};
}

bool TNFeConsulta::TratarResposta()
{
    // Kept before FTpAmb is overwritten by the answer's environment below, so that the answer is
    // compared with what was asked.
    const TpcnTipoAmbiente tpAmbPedido = FTpAmb;
    TRetConsSitNFe ret;
    ret.Leitor.Arquivo = ExtrairRetorno({QStringLiteral("NfeConsultaNF2Result"), QStringLiteral("NfeConsultaNFResult"),
                                         QStringLiteral("nfeResultMsg")},
                                        {QStringLiteral("retConsSitNFe")}, false);
    // With Levantar off, an answer that was not understood comes back here. The && skips the
    // reader for it, and lido is false either way.
    const bool lido = MotivoIncompreendida().isEmpty() && ret.LerXml();
    bool cancelada = false;

    // These are copied before any check, so even a rejected answer's version, status and motive
    // stay visible. The rejection clears only the protocol and its time.
    Fversao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FXMotivo = ret.xMotivo;
    FcUF = ret.cUF;
    Msg = FXMotivo;

    // A cancellation result sets the protocol and time from the cancellation, and it takes
    // precedence over protNFe below.
    if (ret.retCancNFe.cStat > 0) {
        TRetCancNFe& canc = *FretCancNFe;
        canc = ret.retCancNFe;
        cancelada = true;
        FProtocolo = canc.nProt;
        FDhRecbto = canc.dhRecbto;
        Msg = ret.xMotivo;
    }

    TProcNFe& prot = *FprotNFe;
    const TProcNFe& rp = ret.protNFe;
    prot.PathNFe = rp.PathNFe;
    prot.PathRetConsReciNFe = rp.PathRetConsReciNFe;
    prot.PathRetConsSitNFe = rp.PathRetConsSitNFe;
    prot.tpAmb = rp.tpAmb;
    prot.verAplic = rp.verAplic;
    prot.chNFe = rp.chNFe;
    prot.dhRecbto = rp.dhRecbto;
    prot.nProt = rp.nProt;
    prot.digVal = rp.digVal;
    prot.cStat = rp.cStat;
    prot.xMotivo = rp.xMotivo;
    prot.Versao = rp.Versao;

    // When the answer has no events, the list left by an earlier call stays as it was.
    if (ret.procEventoNFe.Count() > 0) {
        FprocEventoNFe->Clear();
        for (int i = 0; i < ret.procEventoNFe.Count(); ++i) {
            TRetEventoNFe& evento = FprocEventoNFe->New().RetEventoNFe;
            CopiarEvento(ret.procEventoNFe.Items(i).RetEventoNFe, evento);
            for (int j = 0; j < evento.retEvento.Count(); ++j) {
                const TRetInfEvento& r = evento.retEvento.Items(j).RetInfEvento;
                // Every cancellation entry overwrites the protocol, so the last one in order wins.
                if (r.tpEvento == TpcnTpEvento::teCancelamento || r.tpEvento == TpcnTpEvento::teCancSubst) {
                    cancelada = true;
                    FProtocolo = r.nProt;
                    FDhRecbto = r.dhRegEvento;
                    Msg = r.xMotivo;
                }
            }
        }
    }

    // protNFe supplies the protocol only when nothing cancelled the invoice.
    if (!cancelada && !ret.protNFe.nProt.isEmpty()) {
        FProtocolo = ret.protNFe.nProt;
        FDhRecbto = ret.protNFe.dhRecbto;
        Msg = ret.protNFe.xMotivo;
    }

    // An answer that could not be read, or that is not for the question asked, says nothing about
    // the invoice: neither its protocol nor the held invoice is touched.
    const QString divergencia = !MotivoIncompreendida().isEmpty() ? MotivoIncompreendida()
                                : lido                            ? Divergencia(ret, tpAmbPedido)
                                                                  : QStringLiteral("a resposta não pôde ser lida");
    // The answer counts as the service's own answer to this key only when no reason was found.
    FRespostaPropria = divergencia.isEmpty();
    if (!FRespostaPropria) {
        FProtocolo.clear();
        FDhRecbto = 0;
        // For example: "Resposta da SEFAZ não corresponde à consulta da chave <key>: a resposta é
        // do ambiente ...".
        Msg = QStringLiteral("Resposta da SEFAZ não corresponde à consulta da chave %1: %2.").arg(FNFeChave, divergencia);
        return false;
    }

    // The callback fires only when the status is processed or cancelled and a protocol number was
    // set.
    const bool resultado = TRORuNFe::CstatProcessado(ret.cStat) || TRORuNFe::CstatCancelada(ret.cStat);
    if (resultado && !FProtocolo.isEmpty() && OnRespostaLida)
        OnRespostaLida();
    // The held invoice is brought up to date even when resultado is false; Resultado only controls
    // the saving at the end.
    AtualizarNotaFiscal(ret, resultado);
    return resultado;
}

void TNFeConsulta::AtualizarNotaFiscal(const TRetConsSitNFe& Ret, bool Resultado)
{
    // When no invoice for the key is held, nothing below happens.
    NotaFiscal* nota = NotaDoProtocolo(FNotasFiscais, FNFeChave, Ret.protNFe.digVal);
    if (nota == nullptr)
        return;

    TConfiguracoesNFe& conf = ConfiguracoesNFe();
    const bool cancelamento = TRORuNFe::CstatCancelada(Ret.cStat);
    // Trace of the flag: for a cancelled status with AtualizarXMLCancelado off it starts false. If
    // protNFe's status counts as processed, it turns true again, and the update then takes the
    // protocol branch, not the cancellation branch.
    bool atualizar = !Ret.XMLprotNFe.isEmpty();
    if (cancelamento && !conf.Geral().AtualizarXMLCancelado)
        atualizar = false;
    if (!atualizar && TRORuNFe::CstatProcessado(Ret.protNFe.cStat))
        atualizar = true;

    TNFe& nfe = nota->NFe();
    // This throws before the invoice is changed, so a digest mismatch leaves the held invoice
    // untouched.
    if (conf.Geral().ValidarDigest && !Ret.protNFe.digVal.isEmpty() && !nfe.signature.DigestValue.isEmpty() &&
        Ret.protNFe.digVal != nfe.signature.DigestValue)
        throw ERORuNFeException(QStringLiteral("DigestValue do documento ") + nota->NumID() +
                                QStringLiteral(" não confere."));

    // The answer's status is recorded even when nothing else is updated.
    nfe.procNFe.cStat = Ret.cStat;

    if (atualizar) {
        // The cancellation's number and time (FProtocolo, FDhRecbto) go in together with the
        // answer's status and motive, and then the invoice's XML is generated again.
        if (cancelamento && conf.Geral().AtualizarXMLCancelado) {
            nfe.procNFe.tpAmb = Ret.tpAmb;
            nfe.procNFe.verAplic = Ret.verAplic;
            nfe.procNFe.chNFe = Ret.chNFe;
            nfe.procNFe.dhRecbto = FDhRecbto;
            nfe.procNFe.nProt = FProtocolo;
            nfe.procNFe.digVal = Ret.protNFe.digVal;
            nfe.procNFe.cStat = Ret.cStat;
            nfe.procNFe.xMotivo = Ret.xMotivo;
            nfe.procNFe.Versao = Ret.protNFe.Versao;
            nota->GerarXML();
        } else {
            const TProcNFe& rp = Ret.protNFe;
            nfe.procNFe.tpAmb = rp.tpAmb;
            nfe.procNFe.verAplic = rp.verAplic;
            nfe.procNFe.chNFe = rp.chNFe;
            nfe.procNFe.dhRecbto = rp.dhRecbto;
            nfe.procNFe.nProt = rp.nProt;
            nfe.procNFe.digVal = rp.digVal;
            nfe.procNFe.cStat = rp.cStat;
            nfe.procNFe.xMotivo = rp.xMotivo;
            nfe.procNFe.Versao = rp.Versao;

            TProcNFe proc;
            // The XML declaration is removed so that the held text can sit inside the wrapper.
            proc.XML_NFe = RemoverDeclaracaoXML(QString::fromUtf8(nota->XMLOriginal()));
            // The protocol as the authority signed it.
            proc.XML_prot = ComoEnviado(Ret.XMLprotNFe);
            // Falls back to the service version when the protocol has none.
            proc.Versao = rp.Versao.isEmpty() ? VersaoServico : rp.Versao;
            AjustarOpcoes(proc.Gerador().Opcoes);
            proc.GerarXML();
            // Without an invoice element to wrap the held text stays as it was.
            if (!proc.Gerador().ArquivoFormatoXML.isEmpty())
                nota->SetXMLOriginal(proc.Gerador().ArquivoFormatoXML);
        }
    }

    // Emptied on each call so that an earlier call's text is never saved again.
    FRetNFeDFe.clear();
    // The events as the reader read them (a result under a prefix is read written anew), with the
    // values as the authority sent them.
    const QString& lido = RetornoParaGuardar();
    // The events are cut from the first <procEventoNFe up to </retConsSitNFe, or to the end when
    // that tag is missing. With inicio 200 and fim 900 this is mid(200, 700).
    if (!SeparaDados(lido, QStringLiteral("procEventoNFe")).isEmpty()) {
        const qsizetype inicio = lido.indexOf(QStringLiteral("<procEventoNFe"));
        const qsizetype fim = lido.indexOf(QStringLiteral("</retConsSitNFe"), inicio);
        const QString eventos = inicio < 0 ? QString() : lido.mid(inicio, fim < 0 ? -1 : fim - inicio);
        // The nfeProc is taken from the held XML as it stands after the update above.
        const QString nfeProc = SeparaDados(QString::fromUtf8(nota->XMLOriginal()), QStringLiteral("nfeProc"));
        // The version is escaped because it goes into an attribute.
        const QString versao = EscaparAtributoXML(Fversao);
        FRetNFeDFe = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFeDFe><procNFe versao=\"") + versao +
                     QStringLiteral("\">") + nfeProc + QStringLiteral("</procNFe><procEventoNFe versao=\"") + versao +
                     QStringLiteral("\">") + eventos + QStringLiteral("</procEventoNFe></NFeDFe>");
    }

    // Files are written only for a processed or cancelled result, with Arquivos.Salvar on and the
    // invoice updated.
    if (!Resultado || !conf.Arquivos().Salvar || !atualizar)
        return;

    TArquivosConfNFe& arq = conf.Arquivos();
    // The folder depends on the emission date (or the current time when EmissaoPathNFe is off),
    // the emitter's CNPJ/CPF and the model.
    const QString pasta = PathWithDelim(
        arq.GetPathNFe(arq.EmissaoPathNFe ? nfe.Ide.dEmi : Now(), nfe.Emit.CNPJCPF, nfe.Ide.modelo));
    // The NFeDFe file is written only when the answer carried events.
    if (!FRetNFeDFe.isEmpty())
        FPNFe.Gravar(pasta + FNFeChave + QStringLiteral("-NFeDFe.xml"), FRetNFeDFe);

    // A file that held other invoices too is left whole: this one goes to its own name.
    nota->GravarProcessada();
}

QString TNFeConsulta::GerarMsgLog()
{
    // The key appears twice, as the identifier and as the access key. The digest shown is the one
    // from the protocol copied by TratarResposta.
    return QStringLiteral("Versão Layout: ") + Fversao + QStringLiteral(" \r\nIdentificador: ") + FNFeChave +
           QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(FTpAmb) + QStringLiteral(" \r\nVersão Aplicativo: ") +
           FverAplic + QStringLiteral(" \r\nStatus Código: ") + QString::number(FcStat) +
           QStringLiteral(" \r\nStatus Descrição: ") + FXMotivo + QStringLiteral(" \r\nUF: ") + CodigoParaUF(FcUF) +
           QStringLiteral(" \r\nChave Acesso: ") + FNFeChave + QStringLiteral(" \r\nRecebimento: ") +
           FormatDateTimeBr(FDhRecbto) + QStringLiteral(" \r\nProtocolo: ") + FProtocolo +
           QStringLiteral(" \r\nDigest Value: ") + FprotNFe->digVal + QStringLiteral(" \r\n");
}

}  // namespace fiscal
