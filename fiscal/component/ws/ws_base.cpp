// The SOAP exchange template and the invoice web-service base.
#include "fiscal/component/ws/ws_base.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/integrador.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>

namespace fiscal {

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The prefix cut so that the longer of a stem's two names (prefix, "-", stem, "-soap.xml") stays
// within the 255 bytes a file name may have.
QString PrefixoCabivel(QString prefixo, const QString& stem)
{
    const qsizetype limite = 255 - (QLatin1Char('-') + stem + QStringLiteral("-soap.xml")).toUtf8().size();
    // Every character takes at least one byte: cut to the limit first, then by bytes.
    if (prefixo.size() > limite)
        prefixo.truncate(std::max<qsizetype>(limite, 0));
    while (!prefixo.isEmpty() && prefixo.toUtf8().size() > limite)
        prefixo.chop(1);
    return prefixo;
}

}  // namespace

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
    TDFeWebService::Clear();
}

TDFeWebService::~TDFeWebService() = default;

void TDFeWebService::Clear()
{
    DadosMsg.clear();
    RetornoWS.clear();
    RetWS.clear();
    Msg.clear();
    if (TemIntegrador())
        FPDFeOwner.Integrador()->Clear();
}

bool TDFeWebService::TemIntegrador() const { return FPDFeOwner.Integrador() != nullptr; }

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

void TDFeWebService::NaoImplementado(const char* Metodo)
{
    GerarException(QString::fromUtf8(Metodo) + QStringLiteral(" não implementado para: ") + ClassName());
}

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

QString TDFeWebService::GerarMsgErro(const std::exception&) { return QString(); }

QString TDFeWebService::GetUrlWsd() { return FPDFeOwner.GetNameSpaceURI() + QStringLiteral("/wsdl/"); }

QString TDFeWebService::GerarUFSoap()
{
    return QStringLiteral("<cUF>") + QString::number(FPConfiguracoes.WebServices().UFCodigo()) +
           QStringLiteral("</cUF>");
}

QString TDFeWebService::GerarCabecalhoSoap() { return GerarUFSoap() + GerarVersaoDadosSoap(); }

QString TDFeWebService::GerarPrefixoArquivo() { return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), Now()); }

void TDFeWebService::DefinirDadosIntegrador()
{
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPDFeOwner.Integrador();
    integrador->Clear();
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoServico);
    integrador->SetParametro(QStringLiteral("cUF"), QString::number(FPConfiguracoes.WebServices().UFCodigo()));
}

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

void TDFeWebService::VerificarSemResposta()
{
    if (!RetWS.isEmpty())
        return;
    QString texto = QString::fromUtf8(CErroSemResposta);
    if (!RetornoWS.isEmpty())
        texto += CRLF + RetornoWS;
    throw ERORuDFeException(texto);
}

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
    if (FPConfiguracoes.WebServices().Salvar)
        FPDFeOwner.Gravar(cabivel + QLatin1Char('-') + ArqResp + QStringLiteral("-soap.xml"), RetornoWS.toUtf8());
}

void TDFeWebService::EnviarDados()
{
    RetWS.clear();
    RetornoWS.clear();

    const TCertificadosConf& cert = FPConfiguracoes.Certificados();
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
            if (FPDFeOwner.OnTransmit) {
                FPDFeOwner.OnTransmit(dados, URL, SoapAction, MimeType, resposta, httpResultCode, internalErrorCode);
                if (internalErrorCode != 0)
                    throw ERORuDFeException(QStringLiteral("Erro ao Transmitir"));
            } else if (TemIntegrador()) {
                TRORuIntegrador* integrador = FPDFeOwner.Integrador();
                integrador->SetParametro(QStringLiteral("dados"), QString::fromLatin1(dados.toBase64()));
                integrador->Enviar(true);
                const QStringList& respostas = integrador->Respostas();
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
            RetornoWS = QString::fromUtf8(resposta);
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
    TNFeWebService::Clear();
    FPLayout = TLayOut::LayNfeStatusServico;
}

void TNFeWebService::Clear()
{
    TDFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stIdle;
    if (TDFeSSL* ssl = FPNFe.SSLPtr())
        ssl->SetUseCertificateHTTP(true);
}

void TNFeWebService::InicializarServico()
{
    TDFeWebService::InicializarServico();
    FOldSSLType = FPNFe.SSL().SSLType();
    FOldHeaderElement = HeaderElement;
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
    if (VersaoServico.isEmpty())
        VersaoServico = FPNFe.LerVersaoDeParams(FPLayout);
    return QStringLiteral("<versaoDados>") + VersaoServico + QStringLiteral("</versaoDados>");
}

QString TNFeWebService::ExtrairRetorno(const QStringList& Elementos, const QStringList& Resultados, bool Levantar)
{
    RetWS.clear();
    FMotivoIncompreendida.clear();
    if (RetornoWS.trimmed().isEmpty())
        VerificarSemResposta();

    QString resultado;
    const QString motivo = LerRespostaSoap(RetornoWS, Elementos, Resultados, resultado);
    if (motivo.isEmpty()) {
        RetWS = resultado;
        return RetWS;
    }
    // Kept whole, as received, for the saved copies.
    FMotivoIncompreendida = motivo;
    RetWS = RetornoWS.trimmed();
    if (Levantar)
        throw ERORuDFeException(QString::fromUtf8(CErroSemResposta) + CRLF +
                                QStringLiteral("Resposta não compreendida: ") + motivo + QLatin1Char('.') + CRLF +
                                RetornoWS);
    return QString();
}

bool PercorrerElementos(const QString& xml, const std::function<void(int, const QString&)>& elemento)
{
    QXmlStreamReader leitor(xml);
    leitor.setNamespaceProcessing(false);
    int nivel = 0;
    while (!leitor.atEnd()) {
        switch (leitor.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString nome = leitor.qualifiedName().toString();
            elemento(++nivel, nome.mid(nome.indexOf(QLatin1Char(':')) + 1));
            break;
        }
        case QXmlStreamReader::EndElement:
            --nivel;
            break;
        default:
            break;
        }
    }
    return !leitor.hasError();
}

namespace {

const QString kNFeNs = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kDSigNs = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
const QString kXmlNs = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// One node of a parsed reply: an element with its content in order (text or child elements).
struct No {
    QString ns;
    QString local;
    QString prefixo;
    QXmlStreamAttributes atributos;
    qsizetype inicio = 0;  // of its start tag's "<" in the reply
    qsizetype fim = 0;     // past its end tag's ">"
    int pai = -1;
    struct Parte {
        int filho = -1;  // -1: text
        QString texto;
    };
    std::vector<Parte> conteudo;
    std::vector<int> filhos;
};

// Where the layout puts each field and group of a result: its fields (leaves, once each) stand
// before its groups; a group marked "*" may repeat. A group with a rule of its own is checked too.
struct RegraResposta {
    const char* elemento;  // "pai/nome" or "nome"
    std::vector<const char*> campos;
    std::vector<const char*> grupos;
};

const std::vector<RegraResposta>& RegrasResposta()
{
    static const std::vector<RegraResposta> regras = {
        {"retConsSitNFe",
         {"tpAmb", "verAplic", "nRec", "cStat", "xMotivo", "cUF", "dhRecbto", "chNFe"},
         {"protNFe", "retCancNFe", "procEventoNFe*"}},
        {"retConsStatServ", {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "dhRecbto", "tMed", "dhRetorno", "xObs"}, {}},
        {"retInutNFe", {}, {"infInut", "Signature"}},
        {"retInutNFe/infInut",
         {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "ano", "CNPJ", "mod", "serie", "nNFIni", "nNFFin", "dhRecbto",
          "nProt"},
         {}},
        {"retEnvEvento", {"idLote", "tpAmb", "verAplic", "cOrgao", "cStat", "xMotivo"}, {"retEvento*"}},
        {"procEventoNFe", {}, {"evento", "retEvento"}},
        {"retEvento", {}, {"infEvento", "Signature"}},
        {"retEvento/infEvento",
         {"tpAmb", "verAplic", "cOrgao", "cStat", "xMotivo", "chNFe", "tpEvento", "xEvento", "nSeqEvento",
          "cOrgaoAutor", "CNPJDest", "CPFDest", "emailDest", "dhRegEvento", "nProt"},
         {"chNFePend*"}},
        {"retEnviNFe", {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "nRec", "dhRecbto"}, {"infRec", "protNFe"}},
        {"retConsReciNFe",
         {"tpAmb", "verAplic", "nRec", "cStat", "xMotivo", "cUF", "dhRecbto", "cMsg", "xMsg"},
         {"protNFe*"}},
        {"protNFe", {}, {"infProt", "Signature"}},
        {"protNFe/infProt",
         {"tpAmb", "verAplic", "chNFe", "dhRecbto", "nProt", "digVal", "cStat", "xMotivo", "cMsg", "xMsg"},
         {}},
        {"retCancNFe", {}, {"infCanc", "Signature"}},
        {"retCancNFe/infCanc", {"tpAmb", "verAplic", "cStat", "xMotivo", "cUF", "chNFe", "dhRecbto", "nProt"}, {}},
        {"retConsCad", {}, {"infCons"}},
        {"retConsCad/infCons",
         {"verAplic", "cStat", "xMotivo", "UF", "IE", "CNPJ", "CPF", "dhCons", "cUF"},
         {"infCad*"}},
        {"retDistDFeInt",
         {"tpAmb", "verAplic", "cStat", "xMotivo", "dhResp", "ultNSU", "maxNSU"},
         {"loteDistDFeInt"}},
        {"retAdmCscNFCe", {"tpAmb", "indOp", "cStat", "xMotivo"}, {"dadosCsc*"}},
    };
    return regras;
}

const RegraResposta* RegraDe(const QString& pai, const QString& nome)
{
    const QString caminho = pai + QLatin1Char('/') + nome;
    const RegraResposta* doNome = nullptr;
    for (const RegraResposta& r : RegrasResposta()) {
        const QLatin1String e(r.elemento);
        if (e == caminho)
            return &r;
        if (e == nome)
            doNome = &r;
    }
    return doNome;
}

// What may not stand in the SOAP Header: a result of any service, a wrapper, a protocol, an event,
// a cancellation, a Fault.
bool ProibidoNoCabecalho(const QString& local, const QStringList& envoltorios)
{
    static const char* const nomes[] = {
        "retConsSitNFe", "retConsStatServ", "retInutNFe", "retEnvEvento", "retEnviNFe", "retConsReciNFe",
        "retConsCad",    "retAdmCscNFCe",   "retDistDFeInt", "protNFe",   "infProt",    "retCancNFe",
        "infCanc",       "procEventoNFe",   "retEvento",  "evento",      "infEvento",  "Fault",
        "nfeResultMsg"};
    for (const char* n : nomes) {
        if (local.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const QString& e : envoltorios) {
        if (local.compare(e, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

class ArvoreResposta {
public:
    // Empty when the text parses whole; else the reason.
    QString Ler(const QString& texto)
    {
        QXmlStreamReader leitor(texto);
        leitor.setNamespaceProcessing(true);
        std::vector<int> pilha;
        qsizetype antes = 0;
        while (!leitor.atEnd()) {
            switch (leitor.readNext()) {
            case QXmlStreamReader::DTD:
                return QStringLiteral("a resposta traz uma DTD");
            case QXmlStreamReader::EntityReference:
                return QStringLiteral("a resposta traz uma entidade não declarada");
            case QXmlStreamReader::StartElement: {
                No n;
                n.ns = leitor.namespaceUri().toString();
                n.local = leitor.name().toString();
                n.prefixo = leitor.prefix().toString();
                n.atributos = leitor.attributes();
                n.inicio = antes;
                n.pai = pilha.empty() ? -1 : pilha.back();
                const int i = static_cast<int>(nos_.size());
                nos_.push_back(std::move(n));
                if (!pilha.empty()) {
                    nos_[pilha.back()].filhos.push_back(i);
                    nos_[pilha.back()].conteudo.push_back({i, QString()});
                }
                pilha.push_back(i);
                break;
            }
            case QXmlStreamReader::EndElement:
                nos_[pilha.back()].fim = leitor.characterOffset();
                pilha.pop_back();
                break;
            case QXmlStreamReader::Characters:
                if (!pilha.empty())
                    nos_[pilha.back()].conteudo.push_back({-1, leitor.text().toString()});
                break;
            default:
                break;
            }
            antes = leitor.characterOffset();
        }
        if (leitor.hasError() || nos_.empty())
            return QStringLiteral("a resposta não é um XML bem formado (%1)").arg(leitor.errorString());
        return QString();
    }

    const No& operator[](int i) const { return nos_[static_cast<std::size_t>(i)]; }
    int Tamanho() const { return static_cast<int>(nos_.size()); }

    // The reason the group breaks its rule (and its groups theirs); empty when none.
    QString Conferir(int i) const
    {
        const No& e = (*this)[i];
        const QString pai = e.pai >= 0 ? (*this)[e.pai].local : QString();
        const RegraResposta* regra = RegraDe(pai, e.local);
        if (regra == nullptr)
            return QString();
        QSet<QString> vistos;
        QString primeiroGrupo;
        for (const int f : e.filhos) {
            const No& c = (*this)[f];
            const QString esperado = c.local == QLatin1String("Signature") ? kDSigNs : kNFeNs;
            if (c.ns != esperado)
                return QStringLiteral("a resposta traz <%1> de outro namespace em <%2>").arg(c.local, e.local);
            bool campo = false;
            bool repete = false;
            bool conhecido = false;
            for (const char* n : regra->campos) {
                if (c.local == QLatin1String(n))
                    conhecido = campo = true;
            }
            for (const char* g : regra->grupos) {
                const QLatin1String nome(g, qstrlen(g) - (g[qstrlen(g) - 1] == '*' ? 1 : 0));
                if (c.local == nome) {
                    conhecido = true;
                    repete = g[qstrlen(g) - 1] == '*';
                }
            }
            if (!conhecido)
                return QStringLiteral("a resposta traz <%1> fora do leiaute em <%2>").arg(c.local, e.local);
            if (!repete && vistos.contains(c.local))
                return QStringLiteral("a resposta traz mais de um %1").arg(c.local);
            vistos.insert(c.local);
            if (campo) {
                if (!primeiroGrupo.isEmpty())
                    return QStringLiteral("a resposta traz <%1> depois de <%2> em <%3>").arg(c.local, primeiroGrupo, e.local);
                if (!c.filhos.empty())
                    return QStringLiteral("a resposta traz <%1> dentro de <%2>").arg((*this)[c.filhos.front()].local, c.local);
                continue;
            }
            if (primeiroGrupo.isEmpty())
                primeiroGrupo = c.local;
            if (const QString r = Conferir(f); !r.isEmpty())
                return r;
        }
        return QString();
    }

    // True when an element or attribute of the subtree is written with a prefix.
    bool UsaPrefixo(int i) const
    {
        const No& e = (*this)[i];
        if (!e.prefixo.isEmpty())
            return true;
        for (const QXmlStreamAttribute& a : e.atributos) {
            if (!a.prefix().isEmpty())
                return true;
        }
        for (const int f : e.filhos) {
            if (UsaPrefixo(f))
                return true;
        }
        return false;
    }

    // The subtree written without element prefixes: each element declares its namespace where it
    // differs from its parent's; attribute prefixes keep a declaration of their own.
    void Escrever(int i, const QString& nsPai, QString& out) const
    {
        const No& e = (*this)[i];
        out += QLatin1Char('<') + e.local;
        if (e.ns != nsPai)
            out += QStringLiteral(" xmlns=\"") + EscaparAtributoXML(e.ns) + QLatin1Char('"');
        QSet<QString> declarados;
        for (const QXmlStreamAttribute& a : e.atributos) {
            const QString prefixo = a.prefix().toString();
            if (!prefixo.isEmpty() && a.namespaceUri() != kXmlNs && !declarados.contains(prefixo)) {
                declarados.insert(prefixo);
                out += QStringLiteral(" xmlns:") + prefixo + QStringLiteral("=\"") +
                       EscaparAtributoXML(a.namespaceUri().toString()) + QLatin1Char('"');
            }
            out += QLatin1Char(' ') + a.qualifiedName().toString() + QStringLiteral("=\"") + EscaparAtributoXML(a.value().toString()) +
                   QLatin1Char('"');
        }
        out += QLatin1Char('>');
        for (const No::Parte& p : e.conteudo) {
            if (p.filho >= 0)
                Escrever(p.filho, e.ns, out);
            else
                out += EscaparAtributoXML(p.texto);
        }
        out += QStringLiteral("</") + e.local + QLatin1Char('>');
    }

private:
    std::vector<No> nos_;
};

// The reply with each named character entity that XML does not declare (the accents some servers
// write, "&aacute;") given as a character reference; `trocou` tells whether any was.
QString ComReferenciasNumericas(const QString& texto, bool& trocou)
{
    trocou = false;
    static const QRegularExpression entidade(QStringLiteral("&([A-Za-z][A-Za-z0-9]*);"));
    if (!texto.contains(QLatin1Char('&')))
        return texto;
    QString out;
    qsizetype copiado = 0;
    for (auto it = entidade.globalMatch(texto); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        static const QStringList doXml = {QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"),
                                          QStringLiteral("quot"), QStringLiteral("apos")};
        if (doXml.contains(m.captured(1)))
            continue;
        const QString caractere = ParseText(m.captured(0), true);
        if (caractere == m.captured(0) || caractere.contains(QLatin1Char('&')))
            continue;
        out += QStringView(texto).mid(copiado, m.capturedStart() - copiado);
        for (const char32_t c : caractere.toUcs4())
            out += QStringLiteral("&#%1;").arg(static_cast<uint>(c));
        copiado = m.capturedEnd();
        trocou = true;
    }
    if (!trocou)
        return texto;
    out += QStringView(texto).mid(copiado);
    return out;
}

bool UmDe(const QString& local, const QStringList& nomes, Qt::CaseSensitivity caixa)
{
    for (const QString& n : nomes) {
        if (local.compare(n, caixa) == 0)
            return true;
    }
    return false;
}

}  // namespace

QString LerRespostaSoap(const QString& Resposta, const QStringList& Envoltorios, const QStringList& Resultados,
                        QString& Resultado)
{
    Resultado.clear();
    ArvoreResposta r;
    bool trocou = false;
    if (const QString erro = r.Ler(ComReferenciasNumericas(Resposta, trocou)); !erro.isEmpty())
        return erro;

    const auto soap = [](const No& n) {
        return n.ns == QLatin1String("http://www.w3.org/2003/05/soap-envelope") ||
               n.ns == QLatin1String("http://schemas.xmlsoap.org/soap/envelope/");
    };
    const No& envelope = r[0];
    if (envelope.local != QLatin1String("Envelope") || !soap(envelope))
        return QStringLiteral("a resposta não é um envelope SOAP");
    const QString& nomeEnvoltorio = Envoltorios.isEmpty() ? QString() : Envoltorios.constLast();
    bool fault = false;
    bool comResultado = false;
    for (int i = 0; i < r.Tamanho(); ++i) {
        fault = fault || r[i].local == QLatin1String("Fault");
        comResultado = comResultado || UmDe(r[i].local, Envoltorios, Qt::CaseInsensitive);
    }
    if (fault)
        return comResultado ? QStringLiteral("a resposta traz uma SOAP Fault ao lado do resultado")
                          : QStringLiteral("a resposta traz uma SOAP Fault");

    int corpo = -1;
    for (std::size_t k = 0; k < envelope.filhos.size(); ++k) {
        const No& c = r[envelope.filhos[k]];
        const bool cabecalho = k == 0 && c.local == QLatin1String("Header") && c.ns == envelope.ns;
        if (cabecalho) {
            // The service's own header elements are passed over; nothing of a result may stand there.
            const int fimCabecalho = k + 1 < envelope.filhos.size() ? envelope.filhos[k + 1] : r.Tamanho();
            for (int d = envelope.filhos[k] + 1; d < fimCabecalho; ++d) {
                if (ProibidoNoCabecalho(r[d].local, Envoltorios))
                    return QStringLiteral("o cabeçalho SOAP traz <%1>").arg(r[d].local);
            }
            continue;
        }
        if (c.local == QLatin1String("Body") && c.ns == envelope.ns && corpo < 0) {
            corpo = envelope.filhos[k];
            continue;
        }
        return QStringLiteral("o envelope SOAP traz <%1>").arg(c.local);
    }
    if (corpo < 0)
        return QStringLiteral("o envelope SOAP não traz o corpo");

    const No& body = r[corpo];
    if (body.filhos.empty())
        return QStringLiteral("a resposta não traz <%1>").arg(nomeEnvoltorio);
    for (const int f : body.filhos) {
        if (!UmDe(r[f].local, Envoltorios, Qt::CaseInsensitive))
            return QStringLiteral("o corpo SOAP traz <%1>").arg(r[f].local);
    }
    if (body.filhos.size() > 1)
        return QStringLiteral("o corpo SOAP traz mais de um <%1>").arg(r[body.filhos.front()].local);

    const No& envoltorio = r[body.filhos.front()];
    const QString& nomeResultado = Resultados.isEmpty() ? QString() : Resultados.constFirst();
    if (envoltorio.filhos.empty())
        return QStringLiteral("a resposta não traz <%1>").arg(nomeResultado);
    for (const int f : envoltorio.filhos) {
        if (!UmDe(r[f].local, Resultados, Qt::CaseSensitive) || r[f].ns != kNFeNs)
            return QStringLiteral("a resposta traz <%1> em <%2>").arg(r[f].local, envoltorio.local);
    }
    if (envoltorio.filhos.size() > 1)
        return QStringLiteral("a resposta traz mais de um resultado <%1>").arg(r[envoltorio.filhos.front()].local);

    const int resultado = envoltorio.filhos.front();
    if (const QString erro = r.Conferir(resultado); !erro.isEmpty())
        return erro;

    const No& res = r[resultado];
    const QString proprio = Resposta.mid(res.inicio, res.fim - res.inicio);
    // The reply's own text when it reads the same by itself; else the element written anew.
    if (!trocou && !r.UsaPrefixo(resultado) && proprio.startsWith(QLatin1Char('<') + res.local) && proprio.endsWith(QLatin1Char('>'))) {
        Resultado = proprio;
    } else {
        r.Escrever(resultado, QString(), Resultado);
    }
    return QString();
}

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
