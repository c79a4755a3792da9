// Batch submission, receipt polling and receipt query.
#include "fiscal/component/ws/ws_recepcao.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/compression.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/formats/proc_nfe.h"
#include "fiscal/security/integrador.h"
#include "platform/core/clock.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>

namespace fiscal {

namespace {

// Goes into the opening tag of the batch message and into each receipt query, so every request
// sent from here carries the same namespace declaration.
const QString kNamespace = QStringLiteral("xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
const QString CRLF = QStringLiteral("\r\n");

// Formats a version number with a point and two decimals, so 4 becomes "4.00"; that string is what
// goes out as VersaoServico and versaoDados.
QString Versao00(double v) { return FloatToString(v, QLatin1Char('.'), QStringLiteral("0.00")); }

// A zero date stands for a date the answer did not carry, and it is logged as an empty field
// instead of being formatted.
QString DataOuVazio(TDateTime d) { return d == 0 ? QString() : FormatDateTimeBr(d); }

// Two protocols of one key disagree when both decide the invoice (authorised or denied) and are not
// the same protocol, or when they carry two protocol numbers. Some two of `lista` disagree exactly
// when two of its protocol numbers differ or a deciding one differs from the first deciding one.
bool ProtocolosDivergem(const TProtDFeCollection& prots, const QList<int>& lista)
{
    // Points to the first non-empty protocol number met in the list. Every later non-empty number
    // must equal it, so the numbers 1 and 2 under one key diverge at once.
    const QString* nProt = nullptr;
    const TProtDFeCollectionItem* decide = nullptr;
    for (const int p : lista) {
        const TProtDFeCollectionItem& b = prots[p];
        // A protocol with no number, such as a plain rejection, takes no part in the number test,
        // so it can never diverge on that ground.
        if (!b.nProt.isEmpty()) {
            if (nProt && *nProt != b.nProt)
                return true;
            nProt = &b.nProt;
        }
        // Only statuses that CstatConfirmada accepts take part in the field-by-field test below;
        // the rest were checked above for their number alone.
        if (!TRORuNFe::CstatConfirmada(b.cStat))
            continue;
        // The first deciding protocol becomes the reference. The pointers stay valid because
        // `prots` is read and never changed here.
        if (!decide) {
            decide = &b;
            continue;
        }
        const TProtDFeCollectionItem& a = *decide;
        // Each of the five fields must match the reference. Two authorisations with the same nProt
        // but different dhRecbto still diverge.
        if (a.cStat != b.cStat || a.nProt != b.nProt || a.digVal != b.digVal || a.tpAmb != b.tpAmb ||
            a.dhRecbto != b.dhRecbto)
            return true;
    }
    return false;
}

// The first invoice of each key of the collection.
QHash<QString, int> PrimeiraNotaDaChave(TNotasFiscais& notas)
{
    // Maps each key to the first index holding it. A later invoice with a repeated key is skipped,
    // so the lowest index wins.
    QHash<QString, int> primeira;
    primeira.reserve(notas.Count());
    for (int i = 0; i < notas.Count(); ++i) {
        const QString chave = notas[i].NumID();
        if (!primeira.contains(chave))
            primeira.insert(chave, i);
    }
    return primeira;
}

// The NFe element of a signed text, without declaration or wrapper.
QString ElementoNFe(const QString& xml)
{
    // Cuts from the first "<NFe" to the first "</NFe>" after it. If either marker is missing the
    // result is empty, and DefinirDadosMsg then adds nothing for that invoice.
    const qsizetype i = xml.indexOf(QStringLiteral("<NFe"));
    if (i < 0)
        return QString();
    const qsizetype f = xml.indexOf(QStringLiteral("</NFe>"), i);
    if (f < 0)
        return QString();
    return xml.mid(i, f - i) + QStringLiteral("</NFe>");
}

// The nfeProc text of a signed invoice and its protocol element; empty when it cannot be made.
QByteArray NfeProc(NotaFiscal& nota, const QString& protocolo, const QString& versao)
{
    // The declaration is stripped from the signed text so that it can sit inside the nfeProc
    // wrapper.
    TProcNFe proc;
    proc.XML_NFe = RemoverDeclaracaoXML(QString::fromUtf8(nota.XMLAssinado()));
    proc.XML_prot = protocolo;
    proc.Versao = versao;
    // A failed generation returns an empty array, which AutorizarNota takes to mean the nfeProc
    // could not be made.
    if (!proc.GerarXML())
        return QByteArray();
    return proc.Gerador().ArquivoFormatoXML.toUtf8();
}

}  // namespace

// ---- TNFeLoteWebService ----

TNFeLoteWebService::TNFeLoteWebService(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais)
    : TNFeWebService(AOwner), FNotasFiscais(ANotasFiscais)
{
}

// The DF version comes from the first invoice's infNFe version. An empty batch falls back to the
// configured version. The `ok` flag of the conversion is not checked.
void TNFeLoteWebService::InicializarServico()
{
    if (FNotasFiscais.Count() == 0) {
        FVersaoDF = ConfiguracoesNFe().Geral().VersaoDF;
    } else {
        bool ok = false;
        FVersaoDF = DblToVersaoDF(ok, FNotasFiscais[0].NFe().infNFe.GetVersao());
    }
    TNFeWebService::InicializarServico();
    // The header follows the batch's version, not the configured one.
    if (FVersaoDF < TpcnVersaoDF::ve400)
        HeaderElement = FOldHeaderElement;
    else
        HeaderElement.clear();
}

// Model and UF default to the configuration, but a non-empty batch takes both from its first
// invoice. The first invoice's tpAmb must also equal the configured environment, or the call
// raises.
void TNFeLoteWebService::DefinirURLLote(TLayOut LayoutAutorizacao, TLayOut LayoutRecepcao)
{
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    TpcnModeloDF modelo = conf.Geral().ModeloDF();
    int cUF = conf.WebServices().UFCodigo();
    if (FNotasFiscais.Count() > 0) {
        const TNFe& nfe = FNotasFiscais[0].NFe();
        bool ok = false;
        modelo = StrToModeloDF(ok, QString::number(nfe.Ide.modelo));
        cUF = nfe.Ide.cUF;
        if (nfe.Ide.tpAmb != conf.WebServices().Ambiente)
            throw ERORuNFeException(QStringLiteral("Ambiente do XML (tpAmb) é diferente do configurado no Componente "
                                                   "(Configuracoes.WebServices.Ambiente)"));
    }

    double versao = VersaoDFToDbl(FVersaoDF);
    VersaoServico.clear();
    URL.clear();
    // The layout depends on the batch's DF version, model and UF. The caller passes the
    // authorisation layout and the reception layout, and EhAutorizacao decides between them.
    FPLayout = TRORuNFe::EhAutorizacao(FVersaoDF, modelo, cUF) ? LayoutAutorizacao : LayoutRecepcao;

    QString secao = CUFtoUF(cUF);
    // In contingency emission the SVC-AN or SVC-RS section replaces the UF section in the service
    // lookup.
    if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCAN)
        secao = QStringLiteral("SVC-AN");
    else if (conf.Geral().FormaEmissao == TpcnTipoEmissao::teSVCRS)
        secao = QStringLiteral("SVC-RS");

    FPNFe.LerServicoDeParams(ModeloDFToPrefixo(modelo), secao, conf.WebServices().Ambiente, LayOutToServico(FPLayout),
                             versao, URL, Servico, SoapAction);
    // Rebuilt from `versao` after the lookup, so 4.0 becomes "4.00".
    VersaoServico = Versao00(versao);
}

bool TNFeLoteWebService::DigestConfere(const NotaFiscal& Nota, const QString& digVal) const
{
    // Passes when digest validation is off, when the answer carried no digest, or when the digest
    // equals the invoice's own signature DigestValue.
    return !ConfiguracoesNFe().Geral().ValidarDigest || digVal.isEmpty() || digVal == Nota.NFe().signature.DigestValue;
}

QString TNFeLoteWebService::MensagemDigest(const NotaFiscal& Nota)
{
    return QStringLiteral("DigestValue do documento ") + Nota.NumID() + QStringLiteral(" não confere.");
}

// Raises on the first mismatch. The synchronous path calls this before it changes any state of the
// invoice.
void TNFeLoteWebService::VerificarDigest(NotaFiscal& Nota, const QString& digVal)
{
    if (!DigestConfere(Nota, digVal))
        throw ERORuNFeException(MensagemDigest(Nota));
}

// The protocol is used in the form in which it was sent, and the invoice's original XML is
// replaced by the nfeProc text.
void TNFeLoteWebService::AutorizarNota(NotaFiscal& Nota, const QString& Protocolo, QStringList& NaoGeradas)
{
    // Without its nfeProc form the invoice keeps the text and the file it has.
    // The protocol as the authority signed it.
    const QByteArray proc = NfeProc(Nota, ComoEnviado(Protocolo), VersaoServico);
    // When no nfeProc can be made, the key is recorded and the invoice keeps its current text and
    // file.
    if (proc.isEmpty()) {
        NaoGeradas << Nota.NumID();
        return;
    }
    Nota.SetXMLOriginal(proc);
    TArquivosConfNFe& arq = ConfiguracoesNFe().Arquivos();
    // Writing to disk needs Salvar. When SalvarApenasNFeProcessadas is set, the invoice must also
    // report Processada.
    if (!arq.Salvar || (arq.SalvarApenasNFeProcessadas && !Nota.Processada()))
        return;
    Nota.GravarProcessada();
}

QString TNFeLoteWebService::MensagemNaoGeradas(const QStringList& NaoGeradas)
{
    return QStringLiteral("Não foi possível gerar o XML autorizado (nfeProc) da(s) NF-e: ") +
           NaoGeradas.join(QStringLiteral(", ")) + QStringLiteral(". O arquivo guardado foi mantido.");
}

void TNFeLoteWebService::ReportarNaoGeradas(const QStringList& NaoGeradas)
{
    // Reports nothing for an empty list. Otherwise all failed keys go into one message joined by
    // ", ".
    if (!NaoGeradas.isEmpty())
        GerarException(MensagemNaoGeradas(NaoGeradas));
}

QString TNFeLoteWebService::MensagemNaoConfirmadas() const
{
    // Adds one line per unconfirmed invoice as "nNF->cStat-Msg". Invoice 15 with status 0 and no
    // message gives "15->0-".
    QString linhas;
    for (int i = 0; i < FNotasFiscais.Count(); ++i) {
        const NotaFiscal& nota = FNotasFiscais[i];
        if (!nota.Confirmada())
            linhas += QString::number(nota.NFe().Ide.nNF) + QStringLiteral("->") + QString::number(nota.cStat()) +
                      QLatin1Char('-') + nota.Msg() + CRLF;
    }
    // Gives an empty result when every invoice is confirmed, so callers can test for isEmpty.
    return linhas.isEmpty() ? QString() : QStringLiteral("Nota(s) não confirmadas:") + CRLF + linhas;
}

QString TNFeLoteWebService::PrefixoDeResposta(const QString& Valor)
{
    // Keeps only the digits, so the value can be used as a file-name prefix.
    return OnlyNumber(Valor);
}

// ---- TNFeRecepcao ----

TNFeRecepcao::TNFeRecepcao(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais) : TNFeLoteWebService(AOwner, ANotasFiscais)
{
    // The qualified call runs this class's own Clear while the object is being built.
    TNFeRecepcao::Clear();
}

void TNFeRecepcao::Clear()
{
    // Skips TNFeLoteWebService and goes straight to the base reset. It then restores this
    // service's status, layout and file suffixes.
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stNFeRecepcao;
    FPLayout = TLayOut::LayNfeRecepcao;
    ArqEnv = QStringLiteral("env-lot");
    ArqResp = QStringLiteral("rec");
    Fversao.clear();
    FverAplic.clear();
    FxMotivo.clear();
    FcStat = 0;
    FdhRecbto = 0;
    FTMed = 0;
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
    FcUF = FPConfiguracoes.WebServices().UFCodigo();
    FRecibo.clear();
    // Both reply objects are replaced, so references held to the previous ones no longer refer to
    // live objects.
    FNFeRetornoSincrono = std::make_unique<TRetConsSitNFe>();
    FNFeRetorno = std::make_unique<TretEnvNFe>();
}

bool TNFeRecepcao::LeituraSincrona() const
{
    // The answer is read as a synchronous one only if Sincrono was asked for and the batch is
    // NFC-e or DF version 3.10 or later. The same test decides the prefix, the parsing and the
    // log.
    return Sincrono &&
           (ConfiguracoesNFe().Geral().ModeloDF() == TpcnModeloDF::moNFCe || FVersaoDF >= TpcnVersaoDF::ve310);
}

QString TNFeRecepcao::GerarPrefixoArquivo()
{
    // An asynchronous batch names its files by the lot number.
    if (!LeituraSincrona())
        return Lote();
    // The answer's receipt names the file by its digits only.
    const QString recibo = PrefixoDeResposta(Recibo());
    if (!recibo.isEmpty()) {
        // A synchronous answer that carries a receipt is stored as "pro-rec" under the receipt's
        // digits. Without one it is stored as "pro-lot" under the lot.
        ArqResp = QStringLiteral("pro-rec");
        return recibo;
    }
    ArqResp = QStringLiteral("pro-lot");
    return Lote();
}

void TNFeRecepcao::DefinirURL()
{
    DefinirURLLote(TLayOut::LayNfeAutorizacao, TLayOut::LayNfeRecepcao);
    // The environment is set back to the configured one after the URL is chosen. TratarResposta
    // later replaces it with the answer's environment.
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
}

void TNFeRecepcao::DefinirServicoEAction()
{
    // For 4.00, configured Servico and SoapAction are kept and only filled when empty. Older
    // versions always build both.
    const bool v4 = FVersaoDF == TpcnVersaoDF::ve400;
    if (FPLayout == TLayOut::LayNfeAutorizacao) {
        if (v4) {
            if (Servico.isEmpty())
                Servico = GetUrlWsd() + QStringLiteral("NFeAutorizacao4");
            if (SoapAction.isEmpty())
                SoapAction = Servico + QStringLiteral("/nfeAutorizacaoLote");
        } else {
            Servico = GetUrlWsd() + QStringLiteral("NfeAutorizacao");
            SoapAction = Servico;
        }
    } else {
        Servico = GetUrlWsd() + QStringLiteral("NfeRecepcao2");
        SoapAction = Servico;
    }
    // Zipped sending adds "ZIP" to the action under 4.00 and "LoteZip" below it, and it switches
    // the body element.
    if (Zipado) {
        SoapAction += v4 ? QStringLiteral("ZIP") : QStringLiteral("LoteZip");
        BodyElement = QStringLiteral("nfeDadosMsgZip");
    } else {
        BodyElement = QStringLiteral("nfeDadosMsg");
    }
}

void TNFeRecepcao::DefinirDadosIntegrador()
{
    TNFeWebService::DefinirDadosIntegrador();
    // Only a configured integrator with at least one invoice gets the extra data. All of that data
    // comes from the first invoice.
    if (!TemIntegrador() || FNotasFiscais.Count() == 0)
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    const TNFe& nfe = FNotasFiscais[0].NFe();
    integrador->SetParametro(QStringLiteral("versaoDados"), Versao00(nfe.infNFe.GetVersao()));
    integrador->SetParametro(QStringLiteral("NumeroNFCe"), OnlyNumber(nfe.infNFe.ID));
    integrador->SetParametro(QStringLiteral("DataHoraNFCeGerado"),
                             FormatDateTime(QStringLiteral("yyyymmddhhnnss"), nfe.Ide.dEmi));
    integrador->SetParametro(QStringLiteral("ValorNFCe"), Versao00(nfe.Total.ICMSTot.vNF.ToDouble()));
    integrador->SetNomeMetodo(QStringLiteral("NfeAutorizacaoLote12"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

void TNFeRecepcao::DefinirDadosMsg()
{
    QString indSinc;
    // indSinc is sent for the authorisation layout, for NFC-e, or from DF version 3.10 on. Its
    // value is 1 when Sincrono is set, else 0.
    if (FPLayout == TLayOut::LayNfeAutorizacao || ConfiguracoesNFe().Geral().ModeloDF() == TpcnModeloDF::moNFCe ||
        FVersaoDF >= TpcnVersaoDF::ve310)
        indSinc = QStringLiteral("<indSinc>") + (Sincrono ? QLatin1Char('1') : QLatin1Char('0')) +
                  QStringLiteral("</indSinc>");

    QString notas;
    // Each invoice adds only its NFe element, without declaration, in collection order.
    for (int i = 0; i < FNotasFiscais.Count(); ++i)
        notas += ElementoNFe(QString::fromUtf8(FNotasFiscais[i].XMLAssinado()));

    DadosMsg = QStringLiteral("<enviNFe ") + kNamespace + QStringLiteral(" versao=\"") + VersaoServico +
               QStringLiteral("\"><idLote>") + FLote + QStringLiteral("</idLote>") + indSinc + notas +
               QStringLiteral("</enviNFe>");

    // When zipped, the UTF-8 text is gzip-compressed and then base64-encoded, and that becomes the
    // body.
    if (Zipado)
        DadosMsg = QString::fromLatin1(GZipCompress(DadosMsg.toUtf8()).toBase64());

    // Measured in the bytes that travel.
    const qsizetype tamanho = DadosMsg.toUtf8().size();
    if (tamanho > 512000)
        GerarException(QStringLiteral("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: ") +
                       QString::number(tamanho / 1024) + QStringLiteral(" Kbytes"));

    // The old receipt is dropped before sending, so a reply that carries none cannot reuse it.
    FRecibo.clear();
}

bool TNFeRecepcao::TratarResposta()
{
    // Takes the answer from whichever of these result elements is present, under either the
    // retEnviNFe or the retConsReciNFe root.
    const QString texto = ExtrairRetorno({QStringLiteral("nfeAutorizacaoLoteResult"),
                                          QStringLiteral("nfeAutorizacaoResult"),
                                          QStringLiteral("nfeAutorizacaoLoteZipResult"), QStringLiteral("nfeResultMsg"),
                                          QStringLiteral("nfeResultMsgZip"), QStringLiteral("nfeRecepcaoLote2Result")},
                                         {QStringLiteral("retEnviNFe"), QStringLiteral("retConsReciNFe")});
    if (LeituraSincrona())
        return TratarRespostaSincrona(texto);

    TretEnvNFe& ret = *FNFeRetorno;
    ret.Leitor.Arquivo = texto;
    ret.LerXml();
    Fversao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FxMotivo = ret.xMotivo;
    FcUF = ret.cUF;
    FdhRecbto = ret.infRec.dhRecbto;
    FTMed = ret.infRec.tMed;
    Msg = FxMotivo;
    FRecibo = ret.infRec.nRec;
    // Asynchronously only 103 counts as success. The receipt kept in FRecibo is then polled.
    return FcStat == 103;
}

bool TNFeRecepcao::TratarRespostaSincrona(const QString& Texto)
{
    QString texto = Texto;
    // Renames the root, case-insensitively, with every match replaced, so TRetConsSitNFe can read
    // it. retEnviNFe is preferred, and retConsReciNFe is renamed only when retEnviNFe is absent.
    const QRegularExpression enviNFe(QStringLiteral("retEnviNFe"), QRegularExpression::CaseInsensitiveOption);
    if (texto.contains(enviNFe))
        texto.replace(enviNFe, QStringLiteral("retConsSitNFe"));
    else
        texto.replace(QRegularExpression(QStringLiteral("retConsReciNFe"), QRegularExpression::CaseInsensitiveOption),
                      QStringLiteral("retConsSitNFe"));

    TRetConsSitNFe& ret = *FNFeRetornoSincrono;
    ret.Leitor.Arquivo = texto;
    ret.LerXml();
    Fversao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcUF = ret.cUF;
    FRecibo = ret.nRec;
    // The protocol's status and reason win whenever the answer carries a protocol. Otherwise the
    // batch-level values are used.
    FcStat = ret.protNFe.cStat > 0 ? ret.protNFe.cStat : ret.cStat;
    FxMotivo = !ret.protNFe.xMotivo.isEmpty() ? ret.protNFe.xMotivo : ret.xMotivo;
    Msg = FxMotivo;

    // Taken in to be processed later, as an asynchronous batch: the receipt is polled.
    if (ret.cStat == 103 && !Recibo().isEmpty())
        return true;

    // Success needs batch status 104 with a protocol status that CstatProcessado accepts. Anything
    // else returns false and leaves the invoices untouched.
    const bool resultado = ret.cStat == 104 && TRORuNFe::CstatProcessado(ret.protNFe.cStat);
    if (!resultado)
        return false;

    // Only the first invoice whose key equals the protocol's digits takes the protocol.
    // VerificarDigest may raise before any of its fields change.
    const QString chave = OnlyNumber(ret.protNFe.chNFe);
    for (int i = 0; i < FNotasFiscais.Count(); ++i) {
        NotaFiscal& nota = FNotasFiscais[i];
        if (nota.NumID() != chave)
            continue;
        VerificarDigest(nota, ret.protNFe.digVal);
        TProcNFe& proc = nota.NFe().procNFe;
        proc.cStat = ret.protNFe.cStat;
        proc.tpAmb = ret.tpAmb;
        proc.verAplic = ret.verAplic;
        proc.chNFe = ret.protNFe.chNFe;
        proc.dhRecbto = ret.protNFe.dhRecbto;
        proc.nProt = ret.protNFe.nProt;
        proc.digVal = ret.protNFe.digVal;
        proc.xMotivo = ret.protNFe.xMotivo;
        QStringList naoGeradas;
        // The protocol element is passed as the answer carried it. Failure to build nfeProc is
        // reported at once, because a single invoice is at stake here.
        AutorizarNota(nota, ret.XMLprotNFe, naoGeradas);
        ReportarNaoGeradas(naoGeradas);
        return true;
    }
    // A protocol for a key outside the batch authorises nothing here.
    Msg = MensagemNaoConfirmadas();
    // Without any unconfirmed invoice the message still carries its heading, so the caller always
    // gets a non-empty Msg.
    if (Msg.isEmpty())
        Msg = QStringLiteral("Nota(s) não confirmadas:") + CRLF;
    return false;
}

QString TNFeRecepcao::GerarMsgLog()
{
    // Follows the same synchronous test as parsing, so the log shows the reply object that was
    // actually filled.
    if (LeituraSincrona()) {
        const TRetConsSitNFe& r = *FNFeRetornoSincrono;
        return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(r.tpAmb) +
               QStringLiteral(" \r\nVersão Aplicativo: ") + r.verAplic + QStringLiteral(" \r\nStatus Código: ") +
               QString::number(r.protNFe.cStat) + QStringLiteral(" \r\nStatus Descrição: ") + r.protNFe.xMotivo +
               QStringLiteral(" \r\nUF: ") + CodigoParaUF(r.cUF) + QStringLiteral(" \r\ndhRecbto: ") +
               FormatDateTimeBr(r.dhRecbto) + QStringLiteral(" \r\nchNFe: ") + r.chNFe + QStringLiteral(" \r\n");
    }
    const TretEnvNFe& r = *FNFeRetorno;
    return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(r.tpAmb) +
           QStringLiteral(" \r\nVersão Aplicativo: ") + r.verAplic + QStringLiteral(" \r\nStatus Código: ") +
           QString::number(r.cStat) + QStringLiteral(" \r\nStatus Descrição: ") + r.xMotivo +
           QStringLiteral(" \r\nUF: ") + CodigoParaUF(r.cUF) + QStringLiteral(" \r\nRecibo: ") + r.infRec.nRec +
           QStringLiteral(" \r\nRecebimento: ") + DataOuVazio(r.infRec.dhRecbto) +
           QStringLiteral(" \r\nTempo Médio: ") + QString::number(r.infRec.tMed) + QStringLiteral(" \r\n");
}

// ---- TNFeReciboBase ----

TNFeReciboBase::TNFeReciboBase(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais)
    : TNFeLoteWebService(AOwner, ANotasFiscais)
{
}

void TNFeReciboBase::ClearRecibo()
{
    // Shared by both receipt services. The reply object is replaced at the end, so subclasses must
    // read the old one before calling this.
    TNFeWebService::Clear();
    FPLayout = TLayOut::LayNfeRetRecepcao;
    ArqEnv = QStringLiteral("ped-rec");
    ArqResp = QStringLiteral("pro-rec");
    Fversao.clear();
    FverAplic.clear();
    FxMotivo.clear();
    FxMsg.clear();
    FcStat = 0;
    FcMsg = 0;
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
    FcUF = FPConfiguracoes.WebServices().UFCodigo();
    FNFeRetorno = std::make_unique<TRetConsReciDFe>(QStringLiteral("NFe"));
}

void TNFeReciboBase::DefinirURL()
{
    // Chooses between the receipt layouts by the same batch-based rule used for submission.
    DefinirURLLote(TLayOut::LayNfeRetAutorizacao, TLayOut::LayNfeRetRecepcao);
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
}

void TNFeReciboBase::DefinirServicoEAction()
{
    if (FPLayout == TLayOut::LayNfeRetAutorizacao) {
        // Like submission, 4.00 keeps configured Servico and SoapAction values. There is no zipped
        // variant for the receipt query.
        if (FVersaoDF == TpcnVersaoDF::ve400) {
            if (Servico.isEmpty())
                Servico = GetUrlWsd() + QStringLiteral("NFeRetAutorizacao4");
            if (SoapAction.isEmpty())
                SoapAction = Servico + QStringLiteral("/nfeRetAutorizacaoLote");
        } else {
            Servico = GetUrlWsd() + QStringLiteral("NfeRetAutorizacao");
            SoapAction = Servico;
        }
    } else {
        Servico = GetUrlWsd() + QStringLiteral("NfeRetRecepcao2");
        SoapAction = Servico;
    }
}

void TNFeReciboBase::DefinirDadosIntegrador()
{
    TNFeWebService::DefinirDadosIntegrador();
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    // The integrator gets the configured DF version here, not the batch's, which differs from
    // submission.
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoDFToStr(ConfiguracoesNFe().Geral().VersaoDF));
    integrador->SetNomeMetodo(QStringLiteral("NfeRetAutorizacaoLote12"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

void TNFeReciboBase::DefinirDadosMsg()
{
    TConsReciDFe cons(VersaoServico, kNamespace, QStringLiteral("NFe"));
    AjustarOpcoes(cons.Gerador.Opcoes);
    // Queries the receipt in the current environment. DefinirURL has just set it back to the
    // configured one.
    cons.tpAmb = FTpAmb;
    cons.nRec = Recibo();
    cons.GerarXML();
    DadosMsg = cons.Gerador.ArquivoFormatoXML;
}

void TNFeReciboBase::LerRetorno()
{
    TRetConsReciDFe& ret = *FNFeRetorno;
    // The answer may come under any of these result elements, always with the retConsReciNFe root.
    ret.Leitor.Arquivo =
        ExtrairRetorno({QStringLiteral("nfeRetAutorizacaoResult"), QStringLiteral("nfeRetAutorizacaoLoteResult"),
                        QStringLiteral("nfeResultMsg"), QStringLiteral("nfeRetRecepcao2Result")},
                       {QStringLiteral("retConsReciNFe")});
    ret.LerXML();
    Fversao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FcUF = ret.cUF;
    FxMotivo = ret.xMotivo;
    // cMsg and xMsg are kept beside the status and shown only in the polling service's log.
    FcMsg = ret.cMsg;
    FxMsg = ret.xMsg;
    Msg = FxMotivo;
}

// ---- TNFeRetRecepcao ----

TNFeRetRecepcao::TNFeRetRecepcao(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais)
    : TNFeReciboBase(AOwner, ANotasFiscais)
{
    TNFeRetRecepcao::Clear();
}

void TNFeRetRecepcao::Clear()
{
    // The protocols of the previous answer leave their invoices (every invoice of their keys).
    if (FNFeRetorno && FNFeRetorno->ProtDFe.Count() > 0) {
        const TProtDFeCollection& prots = FNFeRetorno->ProtDFe;
        QSet<QString> chaves;
        chaves.reserve(prots.Count());
        // Keys are compared by their digits. Every invoice sharing a key loses its protocol
        // fields, not only the first one.
        for (int p = 0; p < prots.Count(); ++p)
            chaves.insert(OnlyNumber(prots[p].chDFe));
        for (int i = 0; i < FNotasFiscais.Count(); ++i) {
            NotaFiscal& nota = FNotasFiscais[i];
            if (chaves.contains(nota.NumID())) {
                TProcNFe& proc = nota.NFe().procNFe;
                proc.verAplic.clear();
                proc.chNFe.clear();
                proc.dhRecbto = 0;
                proc.nProt.clear();
                proc.digVal.clear();
                proc.cStat = 0;
                proc.xMotivo.clear();
            }
        }
    }
    ClearRecibo();
    FPStatus = TStatusRORuNFe::stNFeRetRecepcao;
    Protocolo.clear();
    ChaveNFe.clear();
}

QString TNFeRetRecepcao::GerarPrefixoArquivo()
{
    // The receipt names the files by its digits only; without any, the template's date and time.
    const QString recibo = PrefixoDeResposta(Recibo());
    // An empty digit string falls back to the base class's prefix.
    return recibo.isEmpty() ? TNFeReciboBase::GerarPrefixoArquivo() : recibo;
}

bool TNFeRetRecepcao::Executar()
{
    const TWebServicesConf& ws = FPConfiguracoes.WebServices();
    FPNFe.SetStatus(TStatusRORuNFe::stNFeRetRecepcao);
    bool emProcessamento = false;
    try {
        // Waits first when a delay is configured. The retry interval is at least 1000 ms, so 500
        // becomes 1000 and 3000 stays 3000.
        if (ws.AguardarConsultaRet > 0)
            SleepFor(static_cast<int>(ws.AguardarConsultaRet));
        const int intervalo = ws.IntervaloTentativas() > 1000 ? static_cast<int>(ws.IntervaloTentativas()) : 1000;
        emProcessamento = TNFeReciboBase::Executar();
        int repeticoes = 0;
        // Retries while the answer reports processing and fewer than Tentativas repeats have run.
        // That makes at most Tentativas + 1 queries.
        while (emProcessamento && repeticoes < ws.Tentativas()) {
            ++repeticoes;
            SleepFor(intervalo);
            emProcessamento = TNFeReciboBase::Executar();
        }
    } catch (...) {
        // On any exception the component goes back to idle and the exception is rethrown. The
        // normal path also ends idle.
        FPNFe.SetStatus(TStatusRORuNFe::stIdle);
        throw;
    }
    FPNFe.SetStatus(TStatusRORuNFe::stIdle);
    // Only a final 104 goes on to match protocols to invoices. Any other last status returns false
    // with the answer's reason in Msg.
    return FcStat == 104 ? TratarRespostaFinal() : false;
}

void TNFeRetRecepcao::FinalizarServico()
{
    // The status stays for the whole loop.
    FPNFe.SSL().SetSSLType(FOldSSLType);
    HeaderElement = FOldHeaderElement;
}

bool TNFeRetRecepcao::TratarResposta()
{
    LerRetorno();
    // 105 returns true, and this is what keeps Executar's loop polling.
    return FcStat == 105;
}

bool TNFeRetRecepcao::TratarRespostaFinal()
{
    const TProtDFeCollection& prots = FNFeRetorno->ProtDFe;

    // One protocol per key: the first authorised or denied one of the answer, else the first. A
    // rejection beside it (the answer to a repeat of the key) changes nothing, so the invoice, its
    // files and the result tell of the same protocol. Protocols of one key that disagree say
    // nothing of its invoice: none is taken, and the caller is told.
    QHash<QString, QList<int>> daChave;
    QStringList chaves;
    // Groups the protocol indices by key digits. `chaves` keeps the keys in the order they first
    // appear in the answer.
    for (int p = 0; p < prots.Count(); ++p) {
        const QString chave = OnlyNumber(prots[p].chDFe);
        if (!daChave.contains(chave))
            chaves << chave;
        daChave[chave].append(p);
    }
    QHash<QString, int> escolhido;
    QStringList divergencias;
    for (const QString& chave : chaves) {
        const QList<int>& lista = daChave[chave];
        // A diverging key gets no chosen protocol, so its invoices stay untouched. Every protocol
        // of that key is listed in the message.
        if (ProtocolosDivergem(prots, lista)) {
            QStringList ditos;
            for (const int p : lista)
                ditos << QStringLiteral("cStat %1, nProt %2").arg(prots[p].cStat).arg(prots[p].nProt);
            divergencias << QStringLiteral("Resposta da SEFAZ traz protocolos divergentes para a chave %1: %2.")
                                .arg(chave, ditos.join(QStringLiteral("; ")));
            continue;
        }
        // Falls back to the first protocol of the key when none of them decides. A denial chosen
        // this way still passes CstatConfirmada.
        int p = lista[0];
        for (const int q : lista) {
            if (TRORuNFe::CstatConfirmada(prots[q].cStat)) {
                p = q;
                break;
            }
        }
        escolhido.insert(chave, p);
    }
    // The result reports the protocol taken for the first key of the answer.
    const TProtDFeCollectionItem* principal = nullptr;
    if (prots.Count() > 0) {
        // The first key of the answer decides the reported result. If that key diverged, there is
        // no principal and Msg keeps the batch reason.
        const int p = escolhido.value(OnlyNumber(prots[0].chDFe), -1);
        principal = p < 0 ? nullptr : &prots[p];
    }
    if (principal) {
        Msg = principal->xMotivo;
        FxMotivo = Msg;
    }

    QStringList naoGeradas;
    // An invoice whose digest does not match keeps its state; the others of the answer still
    // take theirs, and the mismatches are raised at the end.
    QStringList digestsDiferentes;
    // Each protocol taken goes to the first invoice of its key.
    const QHash<QString, int> notaDaChave = PrimeiraNotaDaChave(FNotasFiscais);
    for (int p = 0; p < prots.Count(); ++p) {
        const TProtDFeCollectionItem& prot = prots[p];
        const QString chave = OnlyNumber(prot.chDFe);
        // Only the chosen protocol of each key goes on, and a key with no invoice in the batch is
        // skipped.
        if (escolhido.value(chave, -1) != p)
            continue;
        const int i = notaDaChave.value(chave, -1);
        if (i < 0)
            continue;
        NotaFiscal& nota = FNotasFiscais[i];
        // A digest mismatch leaves that invoice as it was and is collected. The loop goes on with
        // the other invoices.
        if (!DigestConfere(nota, prot.digVal)) {
            digestsDiferentes << MensagemDigest(nota);
            continue;
        }
        TProcNFe& proc = nota.NFe().procNFe;
        proc.tpAmb = prot.tpAmb;
        proc.verAplic = prot.verAplic;
        proc.chNFe = prot.chDFe;
        proc.dhRecbto = prot.dhRecbto;
        proc.nProt = prot.nProt;
        proc.digVal = prot.digVal;
        proc.cStat = prot.cStat;
        proc.xMotivo = prot.xMotivo;
        // Every chosen protocol fills the invoice's protocol fields, but only a status that
        // CstatConfirmada accepts leads to writing nfeProc.
        if (TRORuNFe::CstatConfirmada(prot.cStat))
            AutorizarNota(nota, prot.XMLprotDFe, naoGeradas);
    }

    bool algumaConfirmada = false;
    // Stops at the first confirmed invoice. A batch with one invoice confirmed and others not
    // still returns true.
    for (int i = 0; i < FNotasFiscais.Count() && !algumaConfirmada; ++i)
        algumaConfirmada = FNotasFiscais[i].Confirmada();
    const QString naoConfirmadas = MensagemNaoConfirmadas();
    if (!naoConfirmadas.isEmpty())
        Msg = naoConfirmadas;
    // Divergences replace the message. They are appended to the unconfirmed list, which is empty
    // when all invoices are confirmed.
    if (!divergencias.isEmpty())
        Msg = naoConfirmadas + divergencias.join(CRLF) + CRLF;

    if (principal) {
        ChaveNFe = principal->chDFe;
        Protocolo = principal->nProt;
        // Replaces the batch's 104 with the principal protocol's own status, so the caller sees
        // the outcome for that invoice.
        FcStat = principal->cStat;
    }
    if (!digestsDiferentes.isEmpty()) {
        // One report for both kinds of failure, so neither hides the other.
        QString mensagem = digestsDiferentes.join(CRLF);
        if (!naoGeradas.isEmpty())
            mensagem += CRLF + MensagemNaoGeradas(naoGeradas);
        throw ERORuNFeException(mensagem);
    }
    ReportarNaoGeradas(naoGeradas);
    return algumaConfirmada;
}

QString TNFeRetRecepcao::GerarMsgLog()
{
    const TRetConsReciDFe& r = *FNFeRetorno;
    return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(r.tpAmb) +
           QStringLiteral(" \r\nVersão Aplicativo: ") + r.verAplic + QStringLiteral(" \r\nRecibo: ") + r.nRec +
           QStringLiteral(" \r\nStatus Código: ") + QString::number(r.cStat) + QStringLiteral(" \r\nStatus Descrição: ") +
           r.xMotivo + QStringLiteral(" \r\nUF: ") + CodigoParaUF(r.cUF) + QStringLiteral(" \r\ncMsg: ") +
           QString::number(r.cMsg) + QStringLiteral(" \r\nxMsg: ") + r.xMsg + QStringLiteral(" \r\n");
}

// ---- TNFeRecibo ----

TNFeRecibo::TNFeRecibo(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais) : TNFeReciboBase(AOwner, ANotasFiscais)
{
    TNFeRecibo::Clear();
}

void TNFeRecibo::Clear()
{
    // Unlike the polling service, this Clear leaves the invoices' protocol fields as they are.
    ClearRecibo();
    FPStatus = TStatusRORuNFe::stNFeRecibo;
}

bool TNFeRecibo::TratarResposta()
{
    LerRetorno();
    // A single query that succeeds only on 104. This class does not match protocols to invoices.
    return FcStat == 104;
}

QString TNFeRecibo::GerarMsgLog()
{
    const TRetConsReciDFe& r = *FNFeRetorno;
    // Same layout as the polling log, without cMsg and xMsg.
    return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(r.tpAmb) +
           QStringLiteral(" \r\nVersão Aplicativo: ") + r.verAplic + QStringLiteral(" \r\nRecibo: ") + r.nRec +
           QStringLiteral(" \r\nStatus Código: ") + QString::number(r.cStat) + QStringLiteral(" \r\nStatus Descrição: ") +
           r.xMotivo + QStringLiteral(" \r\nUF: ") + CodigoParaUF(r.cUF) + QStringLiteral(" \r\n");
}

}  // namespace fiscal
