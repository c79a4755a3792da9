// Document distribution and the generic send.
#include "fiscal/component/ws/ws_distribuicao.h"

#include "fiscal/base/event_types.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/leitor.h"

#include <QRegularExpression>

namespace fiscal {

namespace {

// This is the default namespace attribute given to the request generator for the distribution
// query.
const QString kNamespace = QStringLiteral("xmlns=\"http://www.portalfiscal.inf.br/nfe\"");


// Name of a document from the digits of its key or identifier; empty when they are not whole.
struct NomeDocumento {
    QString nome;
    bool gravavel = false;
};

// Nome always yields the digits plus the suffix, so the name is never empty, and it records
// whether the digit count was exact. For example, a 44-digit key with "-resNFe.xml" is writable. A
// 43-digit one still gets a name and is listed, but is not written.
NomeDocumento Nome(const QString& digitos, int tamanho, const QString& sufixo)
{
    return {digitos + sufixo, digitos.size() == tamanho};
}

}  // namespace

// ---- TDistribuicaoDFe ----

TDistribuicaoDFe::TDistribuicaoDFe(TRORuNFe& AOwner) : TNFeWebService(AOwner) { TDistribuicaoDFe::Clear(); }

// Clear also replaces the answer reader with a fresh "NFe" one and empties the file list.
// retDistDFeInt() and ListaArqs() then describe no answer until the next run.
void TDistribuicaoDFe::Clear()
{
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stDistDFeInt;
    FPLayout = TLayOut::LayDistDFeInt;
    ArqEnv = QStringLiteral("con-dist-dfe");
    ArqResp = QStringLiteral("dist-dfe");
    BodyElement = QStringLiteral("nfeDistDFeInteresse");
    HeaderElement.clear();
    FretDistDFeInt = std::make_unique<TRetDistDFeInt>(QStringLiteral("NFe"));
    FListaArqs.clear();
}

// The service is looked up in the "AN" section whatever state is configured. The version, as the
// lookup leaves it, becomes text with a dot and two decimals, for example 1.01 gives "1.01".
void TDistribuicaoDFe::DefinirURL()
{
    VersaoServico.clear();
    URL.clear();
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    double versao = VersaoDFToDbl(conf.Geral().VersaoDF);
    FPNFe.LerServicoDeParams(FPNFe.GetNomeModeloDFe(), QStringLiteral("AN"), conf.WebServices().Ambiente,
                             LayOutToServico(FPLayout), versao, URL, Servico, SoapAction);
    VersaoServico = FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

// This sets fixed names under the WSDL base, replacing the Servico and SoapAction the parameter
// lookup wrote.
void TDistribuicaoDFe::DefinirServicoEAction()
{
    Servico = GetUrlWsd() + QStringLiteral("NFeDistribuicaoDFe");
    SoapAction = Servico + QStringLiteral("/nfeDistDFeInteresse");
}

// ultNSU, NSU and the key are trimmed, so stray spaces in caller input do not reach the request.
void TDistribuicaoDFe::DefinirDadosMsg()
{
    TDistDFeInt dist(VersaoServico, kNamespace, QStringLiteral("nfeDadosMsg"), QStringLiteral("consChNFe"),
                     QStringLiteral("chNFe"), true);
    AjustarOpcoes(dist.Gerador.Opcoes);
    dist.tpAmb = FPConfiguracoes.WebServices().Ambiente;
    dist.cUFAutor = cUFAutor;
    dist.CNPJCPF = CNPJCPF;
    dist.ultNSU = ultNSU.trimmed();
    dist.NSU = NSU.trimmed();
    dist.Chave = chNFe.trimmed();
    dist.GerarXML();
    DadosMsg = dist.Gerador.ArquivoFormatoXML;
}

// The answer is read twice on the same decoded text. This first read drives the filing loop. A
// fresh reader then produces what Msg, the return value and retDistDFeInt() report. Only cStat 137
// or 138 counts as success.
bool TDistribuicaoDFe::TratarResposta()
{
    const QString decodificado = ExtrairRetorno({QStringLiteral("nfeDistDFeInteresseResult"),
                                                 QStringLiteral("nfeResultMsg")},
                                                {QStringLiteral("retDistDFeInt")});
    // a document that does not unpack within the limits is set aside; the others are filed
    FretDistDFeInt->DeixarDeLado = true;
    FretDistDFeInt->Leitor.Arquivo = decodificado;
    FretDistDFeInt->LerXml();
    for (const TRetDistDFeInt::TDocumentoDeixado& d : FretDistDFeInt->DeixadosDeLado)
        FazerLog(QStringLiteral("Documento NSU ") + OnlyNumber(d.NSU) + QStringLiteral(" ignorado: ") + d.Erro, false);

    TArquivosConfNFe& arq = ConfiguracoesNFe().Arquivos();
    const TdocZipCollection& docs = FretDistDFeInt->docZip;
    for (int i = 0; i < docs.Count(); ++i) {
        const TdocZipCollectionItem& doc = docs[i];
        // The name is cleared for each document, so one without a name does not inherit the
        // previous one. After the loop, NomeArq holds the last name given.
        FNomeArq.clear();
        if (!doc.Erro.isEmpty())
            FazerLog(QStringLiteral("Documento NSU ") + OnlyNumber(doc.NSU) +
                         QStringLiteral(" não lido, mantido como recebido: ") + doc.Erro,
                     false);
        // A document with no XML has its error logged, if any, and is skipped, so it gets neither
        // a name nor a list entry.
        if (doc.XML.isEmpty())
            continue;

        // Names come from the answer: only their digits are kept.
        NomeDocumento nome;
        bool evento = false;
        switch (doc.schema) {
        case TSchemaDFe::schresNFe:
            nome = Nome(OnlyNumber(doc.resDFe.chDFe), 44, QStringLiteral("-resNFe.xml"));
            break;
        case TSchemaDFe::schresEvento:
            // An event summary is named from its event type, key and a two-digit sequence
            // (sequence 1 gives "01"), keeping only digits. A whole name has exactly 52 digits.
            nome = Nome(OnlyNumber(TpEventoToStr(doc.resEvento.tpEvento) + doc.resEvento.chDFe +
                                   QString::asprintf("%.2d", int(doc.resEvento.nSeqEvento))),
                        52, QStringLiteral("-resEventoNFe.xml"));
            evento = true;
            break;
        case TSchemaDFe::schprocNFe:
            nome = Nome(OnlyNumber(doc.resDFe.chDFe), 44, QStringLiteral("-nfe.xml"));
            break;
        case TSchemaDFe::schprocEventoNFe:
            nome = Nome(OnlyNumber(doc.procEvento.Id), 52, QStringLiteral("-procEventoNFe.xml"));
            evento = true;
            break;
        default:
            break;
        }
        // Only a schema that falls to the default branch leaves the name empty, because Nome never
        // returns an empty name.
        if (nome.nome.isEmpty())
            continue;
        FNomeArq = nome.nome;
        FListaArqs.append(FNomeArq);

        // A named document is listed even when saving is off. An event is written only when both
        // general saving and event saving are on.
        if (!arq.Salvar || (evento && !arq.SalvarEvento))
            continue;
        // A name with the wrong digit count is not used as a file name; the NSU is logged instead.
        if (!nome.gravavel) {
            FazerLog(QStringLiteral("Documento NSU ") + OnlyNumber(doc.NSU) +
                         QStringLiteral(" sem chave válida: arquivo não gravado"),
                     false);
            continue;
        }
        // The document is written as UTF-8 into the folder GerarPathDistribuicao chooses for its
        // schema.
        FPNFe.Gravar(FNomeArq, doc.XML.toUtf8(), GerarPathDistribuicao(doc));
    }

    // What callers see: the answer read again with the entities decoded.
    FretDistDFeInt = std::make_unique<TRetDistDFeInt>(QStringLiteral("NFe"));
    FretDistDFeInt->DeixarDeLado = true;
    FretDistDFeInt->Leitor.Arquivo = decodificado;
    FretDistDFeInt->LerXml();
    Msg = FretDistDFeInt->xMotivo;
    return FretDistDFeInt->cStat == 137 || FretDistDFeInt->cStat == 138;
}

// With EmissaoPathNFe on, the folder date is the invoice's emission date. If that is zero it falls
// back to the summary event's date, and then to the processed event's date. With the option off,
// the current time is used.
QString TDistribuicaoDFe::GerarPathDistribuicao(const TdocZipCollectionItem& AItem)
{
    TArquivosConfNFe& arq = ConfiguracoesNFe().Arquivos();
    TDateTime data = Now();
    if (arq.EmissaoPathNFe) {
        data = AItem.resDFe.dhEmi;
        if (data == 0)
            data = AItem.resEvento.dhEvento;
        if (data == 0)
            data = AItem.procEvento.dhEvento;
    }
    switch (AItem.schema) {
    case TSchemaDFe::schresNFe:
    case TSchemaDFe::schprocNFe:
        return arq.GetPathDownload(AItem.resDFe.xNome, AItem.resDFe.CNPJCPF, data);
    case TSchemaDFe::schresEvento:
        // For both event schemas the party name comes from resDFe, while the CNPJ/CPF comes from
        // the event part itself.
        return arq.GetPathDownloadEvento(AItem.resEvento.tpEvento, AItem.resDFe.xNome, AItem.resEvento.CNPJCPF, data);
    case TSchemaDFe::schprocEventoNFe:
        return arq.GetPathDownloadEvento(AItem.procEvento.tpEvento, AItem.resDFe.xNome, AItem.procEvento.CNPJ, data);
    default:
        return QString();
    }
}

QString TDistribuicaoDFe::GerarMsgLog()
{
    const TRetDistDFeInt& r = *FretDistDFeInt;
    // A zero response time is shown as blank rather than as a formatted zero date.
    return QStringLiteral("Versão Layout: ") + r.versao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(r.tpAmb) +
           QStringLiteral(" \r\nVersão Aplicativo: ") + r.verAplic + QStringLiteral(" \r\nStatus Código: ") +
           QString::number(r.cStat) + QStringLiteral(" \r\nStatus Descrição: ") + r.xMotivo +
           QStringLiteral(" \r\nResposta: ") + (r.dhResp == 0 ? QString() : FormatDateTimeBr(r.dhResp)) +
           QStringLiteral(" \r\nÚltimo NSU: ") + r.ultNSU + QStringLiteral(" \r\nMáximo NSU: ") + r.maxNSU +
           QStringLiteral(" \r\n");
}

QString TDistribuicaoDFe::GerarMsgErro(const std::exception&)
{
    // The exception's content is ignored, so every failure gets the same service-unavailable text.
    return QStringLiteral("WebService Distribuição de DFe:\r\n- Inativo ou Inoperante tente novamente.");
}

// ---- TNFeEnvioWebService ----

TNFeEnvioWebService::TNFeEnvioWebService(TRORuNFe& AOwner) : TNFeWebService(AOwner)
{
    // The qualified call makes the constructor run this class's Clear, which sets its own status
    // after the base reset.
    TNFeEnvioWebService::Clear();
}

void TNFeEnvioWebService::Clear()
{
    TNFeWebService::Clear();
    FVersao.clear();
    FPStatus = TStatusRORuNFe::stEnvioWebService;
}

bool TNFeEnvioWebService::Executar() { return TNFeWebService::Executar(); }

// URL, action and service name come straight from the caller's fields, with no lookup in the
// service parameters.
void TNFeEnvioWebService::DefinirURL() { URL = URLEnvio; }

void TNFeEnvioWebService::DefinirServicoEAction()
{
    SoapAction = SoapActionEnvio;
    Servico = SoapAction;
}

// The caller's XML is sent unchanged. Only the root's versao attribute is read from it, for the
// SOAP header.
void TNFeEnvioWebService::DefinirDadosMsg()
{
    TLeitor leitor;
    leitor.Arquivo = XMLEnvio;
    leitor.Grupo = XMLEnvio;
    // The root element: the first start tag that is not a declaration or a comment.
    static const QRegularExpression raiz(QStringLiteral("<([A-Za-z_][^\\s/>]*)"));
    // For "<?xml version=\"1.0\"?><consStatServ versao=\"4.00\">", the '<' before '?' cannot start
    // a match, so the capture is "consStatServ" and the version read is "4.00".
    const QString tag = raiz.match(XMLEnvio).captured(1);
    // Text with no start tag leaves the version empty.
    FVersao = tag.isEmpty() ? QString() : leitor.rAtributo(QStringLiteral("versao"), tag);
    DadosMsg = XMLEnvio;
}

QString TNFeEnvioWebService::GerarVersaoDadosSoap()
{
    // The version goes into the versaoDados header element and is empty when the root had no
    // versao.
    return QStringLiteral("<versaoDados>") + FVersao + QStringLiteral("</versaoDados>");
}

// Only the SOAP body is kept in RetWS. The answer's content is never judged, so the method returns
// true whenever it returns at all.
bool TNFeEnvioWebService::TratarResposta()
{
    RetWS = SeparaDados(RetornoWS, QStringLiteral("soap:Body"), false, true);
    VerificarSemResposta();
    return true;
}

QString TNFeEnvioWebService::GerarMsgErro(const std::exception&)
{
    // The error names the caller-given action, since Servico was set to it.
    return QStringLiteral("WebService: ") + Servico + QStringLiteral("\r\n- Inativo ou Inoperante tente novamente.");
}

}  // namespace fiscal
