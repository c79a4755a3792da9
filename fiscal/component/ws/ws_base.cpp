// The SOAP exchange template and the invoice web-service base.
#include "fiscal/component/ws/ws_base.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/http_winreq.h"
#include "fiscal/security/integrador.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace fiscal {

namespace {

// Used to join the parts of error messages and to put the raw reply after an error text.
const QString CRLF = QStringLiteral("\r\n");

// The prefix cut so that the longer of a stem's two names (prefix, "-", stem, "-soap.xml") stays
// within the 255 bytes a file name may have.
QString PrefixoCabivel(QString prefixo, const QString& stem)
{
    // Example: for stem "nfe-ret", "-nfe-ret-soap.xml" is 17 bytes, so limite is 238; a stem
    // longer than 245 bytes makes limite negative, and the prefix then becomes empty.
    const qsizetype limite = 255 - (QLatin1Char('-') + stem + QStringLiteral("-soap.xml")).toUtf8().size();
    // Every character takes at least one byte: cut to the limit first, then by bytes.
    if (prefixo.size() > limite)
        prefixo.truncate(std::max<qsizetype>(limite, 0));
    // Multi-byte characters can still push the UTF-8 size over the limit after truncating by
    // characters, so one character at a time is removed until it fits.
    while (!prefixo.isEmpty() && prefixo.toUtf8().size() > limite)
        prefixo.chop(1);
    return prefixo;
}

// What a protocol element says of its key, read as MesmoElemento reads it (in the invoice
// namespace): the digits of its first chNFe; "" when it holds none; nothing when it is not XML as
// far as its first chNFe. Two elements that are the same element say the same, so a protocol need
// be compared only with those of its own key; one that is not XML is the same element as none.
std::optional<QString> ChaveDoProtocolo(const QString& protocolo)
{
    // The wrapper declares the invoice namespace as the default, so an unprefixed chNFe inside the
    // fragment is read in that namespace, and a fragment with several top-level elements still
    // parses.
    QXmlStreamReader leitor(QStringLiteral("<e xmlns=\"http://www.portalfiscal.inf.br/nfe\">") + protocolo +
                            QStringLiteral("</e>"));
    leitor.setNamespaceProcessing(true);
    while (!leitor.atEnd()) {
        if (leitor.readNext() == QXmlStreamReader::StartElement && leitor.name() == QLatin1String("chNFe")) {
            // IncludeChildElements joins the text of any nested children instead of stopping with
            // an error on them.
            const QString texto = leitor.readElementText(QXmlStreamReader::IncludeChildElements);
            if (leitor.hasError())
                return std::nullopt;
            return OnlyNumber(texto);
        }
    }
    // A reader that hits bad XML also reaches atEnd, so hasError is what tells "no key" (empty)
    // apart from "not XML" (nullopt).
    if (leitor.hasError())
        return std::nullopt;
    return QString();
}

}  // namespace

// Static, so one viewer callback serves every web service instance; FazerLog calls it only when it
// is set.
std::function<void(const QString& Msg)> TDFeWebService::Visualizar;

TDFeWebService::TDFeWebService(TRORuDFe& AOwner)
    : SoapVersion(QStringLiteral("soap12")),
      SoapEnvelopeAtributtes(QStringLiteral("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                            "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"")),
      HeaderElement(QStringLiteral("nfeCabecMsg")),
      BodyElement(QStringLiteral("nfeDadosMsg")),
      FPDFeOwner(AOwner),
      FPConfiguracoes(AOwner.Configuracoes())
{
    // Qualified so that only this class's Clear runs here; a derived class clears its own state
    // from its own constructor, as TNFeWebService does.
    TDFeWebService::Clear();
}

TDFeWebService::~TDFeWebService() = default;

void TDFeWebService::Clear()
{
    DadosMsg.clear();
    RetornoWS.clear();
    RetWS.clear();
    Msg.clear();
    FMotivoCodificacao.clear();
    if (TemIntegrador())
        FPDFeOwner.Integrador()->Clear();
}

bool TDFeWebService::TemIntegrador() const { return FPDFeOwner.Integrador() != nullptr; }

// Empty messages are dropped; the owner logs first, and only when it has not handled the message
// are the Exibir flag, the Visualizar setting and the callback all needed to show it.
void TDFeWebService::FazerLog(const QString& AMsg, bool Exibir)
{
    if (AMsg.isEmpty())
        return;
    bool tratado = false;
    FPDFeOwner.FazerLog(AMsg, tratado);
    if (!tratado && Exibir && FPConfiguracoes.WebServices().Visualizar && Visualizar)
        Visualizar(AMsg);
}

void TDFeWebService::GerarException(const QString& AMsg, const std::exception* E)
{
    FPDFeOwner.GerarException(AMsg, E);
}

// The hook methods below call this, so a service that forgets to override one fails with the
// method and class name.
void TDFeWebService::NaoImplementado(const char* Metodo)
{
    GerarException(QString::fromUtf8(Metodo) + QStringLiteral(" não implementado para: ") + ClassName());
}

// Servico and SoapAction are cleared first, so a derived override that calls this base version
// still leaves them empty.
void TDFeWebService::DefinirServicoEAction()
{
    Servico.clear();
    SoapAction.clear();
    NaoImplementado("DefinirServicoEAction");
}

void TDFeWebService::DefinirURL() { NaoImplementado("DefinirURL"); }

void TDFeWebService::DefinirDadosMsg()
{
    DadosMsg.clear();
    NaoImplementado("DefinirDadosMsg");
}

QString TDFeWebService::GerarVersaoDadosSoap()
{
    NaoImplementado("GerarVersaoDadosSoap");
    return QString();
}

bool TDFeWebService::TratarResposta()
{
    NaoImplementado("TratarResposta");
    return false;
}

// Returns an empty message by default, so Executar forwards only the caught exception unless a
// service overrides this.
QString TDFeWebService::GerarMsgErro(const std::exception&) { return QString(); }

QString TDFeWebService::GetUrlWsd() { return FPDFeOwner.GetNameSpaceURI() + QStringLiteral("/wsdl/"); }

QString TDFeWebService::GerarUFSoap()
{
    return QStringLiteral("<cUF>") + QString::number(FPConfiguracoes.WebServices().UFCodigo()) +
           QStringLiteral("</cUF>");
}

QString TDFeWebService::GerarCabecalhoSoap() { return GerarUFSoap() + GerarVersaoDadosSoap(); }

// The timestamp makes the saved request and response names unique per second.
QString TDFeWebService::GerarPrefixoArquivo() { return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), Now()); }

// The integrator's parameters are cleared first, so nothing from an earlier exchange reaches the
// new one.
void TDFeWebService::DefinirDadosIntegrador()
{
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPDFeOwner.Integrador();
    integrador->Clear();
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoServico);
    integrador->SetParametro(QStringLiteral("cUF"), QString::number(FPConfiguracoes.WebServices().UFCodigo()));
}

// Copies the general and web-service settings into the generator options, then copies the
// web-service time-zone settings into the shared time-zone configuration.
void TDFeWebService::AjustarOpcoes(TGeradorOpcoes& AOpcoes)
{
    const TGeralConf& geral = FPConfiguracoes.Geral();
    AOpcoes.FormatoAlerta = geral.FormatoAlerta();
    AOpcoes.RetirarAcentos = geral.RetirarAcentos;
    AOpcoes.RetirarEspacos = geral.RetirarEspacos;
    AOpcoes.IdentarXML = geral.IdentarXML;
    AOpcoes.QuebraLinha = FPConfiguracoes.WebServices().QuebradeLinha;
    TimeZoneConf().Assign(&FPConfiguracoes.WebServices().TimeZoneConf());
}

// When signing succeeds, the signed document replaces DadosMsg; on failure, MsgErro (if any) and a
// CRLF go before the exception text.
void TDFeWebService::AssinarXML(const QByteArray& ConteudoXML, const QString& docElement, const QString& infElement,
                                const QString& MsgErro, const QString& SignatureNode,
                                const QString& SelectionNamespaces, const QString& IdSignature)
{
    try {
        const QByteArray assinado = FPDFeOwner.SSL().Assinar(ConteudoXML, docElement, infElement, SignatureNode,
                                                             SelectionNamespaces, IdSignature, QString());
        DadosMsg = QString::fromUtf8(assinado);
    } catch (const std::exception& E) {
        QString texto = MsgErro;
        if (!texto.isEmpty())
            texto += CRLF;
        GerarException(texto + MensagemDeExcecao(E));
    }
}

// Throws only when RetWS is empty; the raw reply, when there is one, is added after the standard
// no-answer text.
void TDFeWebService::VerificarSemResposta()
{
    if (!RetWS.isEmpty())
        return;
    QString texto = QString::fromUtf8(CErroSemResposta);
    if (!RetornoWS.isEmpty())
        texto += CRLF + RetornoWS;
    throw ERORuDFeException(texto);
}

// Order matters: URL, then Servico and SoapAction, each checked before going on. A SoapAction of
// "*" passes the empty check and is then cleared, which is how a service asks for no action on
// purpose.
void TDFeWebService::InicializarServico()
{
    Clear();
    DefinirURL();
    if (URL.isEmpty())
        GerarException(QStringLiteral("URL não definida para: ") + ClassName());
    DefinirServicoEAction();
    if (Servico.isEmpty())
        GerarException(QStringLiteral("Servico não definido para: ") + ClassName());
    if (SoapAction.isEmpty())
        GerarException(QStringLiteral("SoapAction não definido para: ") + ClassName());
    if (SoapAction == QStringLiteral("*"))
        SoapAction.clear();
}

// Example with SoapVersion "soap12" and Servico S: <soap12:Envelope
// attrs><soap12:Header><nfeCabecMsg
// xmlns="S"><cUF>…</cUF><versaoDados>…</versaoDados></nfeCabecMsg></soap12:Header><soap12:Body><nfeDadosMsg
// xmlns="S">DadosMsg</nfeDadosMsg></soap12:Body></soap12:Envelope>. The Header is left out when
// HeaderElement is empty.
void TDFeWebService::DefinirEnvelopeSoap()
{
    const QString ns = QStringLiteral(" xmlns=\"") + Servico + QStringLiteral("\">");
    QString texto = QLatin1Char('<') + SoapVersion + QStringLiteral(":Envelope ") + SoapEnvelopeAtributtes +
                    QLatin1Char('>');
    if (!HeaderElement.isEmpty()) {
        texto += QLatin1Char('<') + SoapVersion + QStringLiteral(":Header>") + QLatin1Char('<') + HeaderElement + ns +
                 GerarCabecalhoSoap() + QStringLiteral("</") + HeaderElement + QLatin1Char('>') + QStringLiteral("</") +
                 SoapVersion + QStringLiteral(":Header>");
    }
    texto += QLatin1Char('<') + SoapVersion + QStringLiteral(":Body>") + QLatin1Char('<') + BodyElement + ns + DadosMsg +
             QStringLiteral("</") + BodyElement + QLatin1Char('>') + QStringLiteral("</") + SoapVersion +
             QStringLiteral(":Body>") + QStringLiteral("</") + SoapVersion + QStringLiteral(":Envelope>");
    EnvelopeSoap = texto;
}

// Writes up to two files sharing one prefix: the payload as prefix-ArqEnv.xml and the envelope as
// prefix-ArqEnv-soap.xml. Each is written only when its own save setting is on.
void TDFeWebService::SalvarEnvio()
{
    if (ArqEnv.isEmpty())
        return;
    const QString prefixo = PrefixoCabivel(GerarPrefixoArquivo(), ArqEnv);
    if (FPConfiguracoes.Geral().Salvar)
        FPDFeOwner.Gravar(prefixo + QLatin1Char('-') + ArqEnv + QStringLiteral(".xml"), DadosMsg.toUtf8());
    if (FPConfiguracoes.WebServices().Salvar)
        FPDFeOwner.Gravar(prefixo + QLatin1Char('-') + ArqEnv + QStringLiteral("-soap.xml"), EnvelopeSoap.toUtf8());
}

void TDFeWebService::SalvarResposta()
{
    if (ArqResp.isEmpty())
        return;
    // Made first: the prefix may choose the stem (the synchronous batch answer does).
    const QString prefixo = GerarPrefixoArquivo();
    const QString cabivel = PrefixoCabivel(prefixo, ArqResp);
    if (FPConfiguracoes.Geral().Salvar)
        FPDFeOwner.Gravar(cabivel + QLatin1Char('-') + ArqResp + QStringLiteral(".xml"), RetWS.toUtf8());
    // The raw envelope's declaration of another encoding is removed, because the file is written
    // as UTF-8.
    if (FPConfiguracoes.WebServices().Salvar)
        FPDFeOwner.Gravar(cabivel + QLatin1Char('-') + ArqResp + QStringLiteral("-soap.xml"),
                          SemDeclaracaoDeOutraCodificacao(RetornoWS).toUtf8());
}

void TDFeWebService::EnviarDados()
{
    RetWS.clear();
    RetornoWS.clear();

    const TCertificadosConf& cert = FPConfiguracoes.Certificados();
    // A certificate counts as configured when any one of serial number, PFX data or PFX file is
    // set; the expiry check then runs before anything is sent.
    const bool temCertificado =
        !cert.NumeroSerie().isEmpty() || !cert.DadosPFX().isEmpty() || !cert.ArquivoPFX().isEmpty();
    if (temCertificado && cert.VerificarValidade) {
        const TDateTime vencimento = FPDFeOwner.SSL().CertDataVenc();
        if (Now() > vencimento)
            throw ERORuDFeException(QStringLiteral("Data de Validade do Certificado já expirou: ") +
                                    FormatDateBr(vencimento));
    }

    // The signed request keeps its bytes; any other XML is encoded once, with its declaration.
    QByteArray dados;
    // An empty MimeType counts as XML.
    const bool ehXml = MimeType.isEmpty() || MimeType.toLower().contains(QStringLiteral("xml"));
    if (ehXml && !XmlEstaAssinado(EnvelopeSoap))
        dados = ConverteXMLtoUTF8(EnvelopeSoap);
    else
        dados = EnvelopeSoap.toUtf8();

    // A handler that always asks to retry stops after WebServices.Tentativas repetitions.
    const int maxRepeticoes = FPConfiguracoes.WebServices().Tentativas();
    int repeticoes = 0;
    bool tentar = true;
    while (tentar) {
        tentar = false;
        bool tratado = false;
        int httpResultCode = 0;
        int internalErrorCode = 0;
        RetWS.clear();
        RetornoWS.clear();
        try {
            QByteArray resposta;
            // The transport is chosen in this order: the owner's OnTransmit handler, then the
            // integrator, then the SSL layer.
            if (FPDFeOwner.OnTransmit) {
                FPDFeOwner.OnTransmit(dados, URL, SoapAction, MimeType, resposta, httpResultCode, internalErrorCode);
                if (internalErrorCode != 0)
                    throw ERORuDFeException(QStringLiteral("Erro ao Transmitir"));
            } else if (TemIntegrador()) {
                TRORuIntegrador* integrador = FPDFeOwner.Integrador();
                integrador->SetParametro(QStringLiteral("dados"), QString::fromLatin1(dados.toBase64()));
                integrador->Enviar(true);
                const QStringList& respostas = integrador->Respostas();
                // From the integrator's answer list, index 6 holds the reply, as Base64 or plain
                // text. A shorter list with more than two entries carries the error text at index
                // 2.
                if (respostas.size() > 6) {
                    const QString r = respostas.at(6);
                    resposta = StrIsBase64(r) ? QByteArray::fromBase64(r.toLatin1()) : r.toUtf8();
                } else if (respostas.size() > 2) {
                    throw ERORuDFeException(respostas.at(2));
                } else {
                    throw ERORuDFeException(QStringLiteral("Resposta do Integrador inválida"));
                }
            } else {
                TDFeSSL& ssl = FPDFeOwner.SSL();
                try {
                    resposta = ssl.Enviar(dados, URL, SoapAction, MimeType);
                } catch (...) {
                    httpResultCode = ssl.HTTPResultCode();
                    internalErrorCode = ssl.InternalErrorCode();
                    throw;
                }
                httpResultCode = ssl.HTTPResultCode();
                internalErrorCode = ssl.InternalErrorCode();
            }
            // FMotivoCodificacao is passed along with the reply; ExtrairRetorno treats a non-empty
            // value as a reply it cannot read.
            RetornoWS = DecodificarResposta(resposta, FMotivoCodificacao);
        } catch (const std::exception&) {
            bool retentar = false;
            if (FPDFeOwner.OnTransmitError)
                FPDFeOwner.OnTransmitError(httpResultCode, internalErrorCode, URL, dados, SoapAction, retentar,
                                           tratado);
            if (retentar && repeticoes < maxRepeticoes) {
                ++repeticoes;
                tentar = true;
                continue;
            }
            // A failure that the handler marks as handled, without asking to retry, is swallowed
            // and leaves RetWS and RetornoWS empty for TratarResposta.
            if (retentar || !tratado)
                throw;
            RetWS.clear();
            RetornoWS.clear();
        }
    }
}

bool TDFeWebService::Executar()
{
    FazerLog(QStringLiteral("Inicio ") + ClassName(), false);
    // Called outside the try, so if it fails FinalizarServico does not run; FinalizarServico
    // restores what InicializarServico saves.
    InicializarServico();

    bool resultado = false;
    try {
        DefinirDadosMsg();
        if (TemIntegrador())
            DefinirDadosIntegrador();
        DefinirEnvelopeSoap();
        SalvarEnvio();

        try {
            EnviarDados();
            // The log is written and the response saved even when TratarResposta throws.
            try {
                resultado = TratarResposta();
            } catch (...) {
                FazerLog(GerarMsgLog(), true);
                SalvarResposta();
                throw;
            }
            FazerLog(GerarMsgLog(), true);
            SalvarResposta();
        } catch (const std::exception& E) {
            resultado = false;
            GerarException(GerarMsgErro(E), &E);
        }
    } catch (...) {
        FinalizarServico();
        throw;
    }
    FinalizarServico();
    return resultado;
}

// ---- TNFeWebService ----

TNFeWebService::TNFeWebService(TRORuNFe& AOwner) : TDFeWebService(AOwner), FPNFe(AOwner)
{
    // A new service starts with the status-service layout until a derived service chooses its own.
    TNFeWebService::Clear();
    FPLayout = TLayOut::LayNfeStatusServico;
}

void TNFeWebService::Clear()
{
    TDFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stIdle;
    // SSLPtr can be null, so certificate use for HTTP is switched on only when an SSL object
    // exists.
    if (TDFeSSL* ssl = FPNFe.SSLPtr())
        ssl->SetUseCertificateHTTP(true);
}

void TNFeWebService::InicializarServico()
{
    TDFeWebService::InicializarServico();
    // The SSL type and header element are saved after the base setup succeeds; FinalizarServico
    // puts both back.
    FOldSSLType = FPNFe.SSL().SSLType();
    FOldHeaderElement = HeaderElement;
    // Version 4.00 sends no SOAP Header, because DefinirEnvelopeSoap skips it when HeaderElement
    // is empty.
    if (ConfiguracoesNFe().Geral().VersaoDF == TpcnVersaoDF::ve400)
        HeaderElement.clear();
    FPNFe.SetStatus(FPStatus);
}

void TNFeWebService::DefinirURL()
{
    VersaoServico.clear();
    URL.clear();
    Servico.clear();
    SoapAction.clear();
    double versao = 0;
    FPNFe.LerServicoDeParams(FPLayout, versao, URL, Servico, SoapAction);
    // The version read from params is written with a dot and two decimals, so 4 becomes "4.00".
    VersaoServico = FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

void TNFeWebService::DefinirDadosIntegrador()
{
    TDFeWebService::DefinirDadosIntegrador();
    if (TemIntegrador())
        FPNFe.Integrador()->NomeComponente = ModeloDFToPrefixo(ConfiguracoesNFe().Geral().ModeloDF()).toUpper();
}

void TNFeWebService::EnviarDados()
{
    TRORuIntegrador* integrador = FPNFe.Integrador();
    // Without an integrator, or for any model other than moNFe, the send goes through the base
    // unchanged.
    if (integrador == nullptr || ConfiguracoesNFe().Geral().ModeloDF() != TpcnModeloDF::moNFe) {
        TDFeWebService::EnviarDados();
        return;
    }
    // Model 55 goes over HTTPS: the integrator is unlinked for the send and linked again.
    FPNFe.SetIntegrador(nullptr);
    try {
        TDFeWebService::EnviarDados();
    } catch (...) {
        FPNFe.SetIntegrador(integrador);
        throw;
    }
    // The integrator is linked again on both the normal and the exception path, so a failed send
    // does not leave it unlinked.
    FPNFe.SetIntegrador(integrador);
}

void TNFeWebService::FinalizarServico()
{
    FPNFe.SSL().SetSSLType(FOldSSLType);
    HeaderElement = FOldHeaderElement;
    FPNFe.SetStatus(TStatusRORuNFe::stIdle);
}

QString TNFeWebService::GerarVersaoDadosSoap()
{
    // The version is read from params only when DefinirURL left it empty.
    if (VersaoServico.isEmpty())
        VersaoServico = FPNFe.LerVersaoDeParams(FPLayout);
    return QStringLiteral("<versaoDados>") + VersaoServico + QStringLiteral("</versaoDados>");
}

QString TNFeWebService::ExtrairRetorno(const QStringList& Elementos, const QStringList& Resultados, bool Levantar)
{
    // Every piece of state from the previous reply is reset first. Because RetWS has just been
    // cleared, an empty reply always makes VerificarSemResposta throw.
    RetWS.clear();
    FMotivoIncompreendida.clear();
    FRespostaAlheia = false;
    FRetornoParaGuardar.clear();
    FProtocolosEnviados.clear();
    FEnviadosDaChave.clear();
    FEnviadosIndexados = false;
    if (RetornoWS.trimmed().isEmpty())
        VerificarSemResposta();

    TRespostaSoap lida;
    // An encoding failure that DecodificarResposta recorded takes priority and skips parsing.
    if (FMotivoCodificacao.isEmpty())
        lida = LerRespostaSoap(RetornoWS, Elementos, Resultados);
    else
        lida.Motivo = FMotivoCodificacao;
    if (lida.Motivo.isEmpty()) {
        RetWS = lida.Resultado;
        // When LerRespostaSoap reports Reescrita, its Leitura is kept for saving; otherwise the
        // Resultado is kept. The protNFe children of the result are recorded for ComoEnviado.
        FRetornoParaGuardar = lida.Reescrita ? lida.Leitura : lida.Resultado;
        FProtocolosEnviados = FilhosComoEnviados(RetWS, QStringLiteral("protNFe"));
        return lida.Leitura;
    }
    // Kept whole, as received, for the saved copies (which are written in UTF-8).
    FMotivoIncompreendida = lida.Motivo;
    // A reply with no SOAP envelope is marked as foreign, and the error text then starts with
    // kMsgEnviadaSemResposta.
    FRespostaAlheia = !lida.Envelope;
    RetWS = SemDeclaracaoDeOutraCodificacao(RetornoWS.trimmed());
    // With Levantar false, the caller gets an empty string and finds the reason in
    // FMotivoIncompreendida.
    if (Levantar)
        throw ERORuDFeException(QString::fromUtf8(CErroSemResposta) + CRLF +
                                (FRespostaAlheia ? kMsgEnviadaSemResposta + QStringLiteral(": ") : QString()) +
                                QStringLiteral("Resposta não compreendida: ") + lida.Motivo + QLatin1Char('.') + CRLF +
                                RetornoWS);
    return QString();
}

// Maps a protocol element read from the reply back to its form as received. The key index is built
// on the first call, for example {"123": [0, 2]} when elements 0 and 2 carry key 123, and the
// element read is compared with MesmoElemento against those candidates only. Input that is not
// XML, or that matches nothing, is returned unchanged.
QString TNFeWebService::ComoEnviado(const QString& Lido) const
{
    const std::optional<QString> chave = ChaveDoProtocolo(Lido);
    if (!chave)
        return Lido;
    if (!FEnviadosIndexados) {
        for (int i = 0; i < FProtocolosEnviados.size(); ++i) {
            if (const std::optional<QString> daChave = ChaveDoProtocolo(FProtocolosEnviados[i]))
                FEnviadosDaChave[*daChave].append(i);
        }
        FEnviadosIndexados = true;
    }
    const auto candidatos = FEnviadosDaChave.constFind(*chave);
    if (candidatos == FEnviadosDaChave.cend())
        return Lido;
    for (const int i : *candidatos) {
        if (MesmoElemento(Lido, FProtocolosEnviados[i]))
            return FProtocolosEnviados[i];
    }
    return Lido;
}

// For version 4.00, values already read from params are kept and only empty ones are built: for
// example, namespace N with Nome4 X and Operacao4 op gives "N/wsdl/X" and "N/wsdl/X/op". Older
// versions always overwrite both, and SoapAction equals Servico.
void TNFeWebService::DefinirServicoEActionPorVersao(const QString& Nome4, const QString& Operacao4,
                                                    const QString& NomeAntigo)
{
    if (ConfiguracoesNFe().Geral().VersaoDF == TpcnVersaoDF::ve400) {
        if (Servico.isEmpty())
            Servico = GetUrlWsd() + Nome4;
        if (SoapAction.isEmpty())
            SoapAction = Servico + QLatin1Char('/') + Operacao4;
    } else {
        Servico = GetUrlWsd() + NomeAntigo;
        SoapAction = Servico;
    }
}

}  // namespace fiscal
