// The number-voiding client.
#include "fiscal/component/ws/ws_inutilizacao.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/ws/ws_resposta.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/security/http_winreq.h"
#include "fiscal/security/integrador.h"
#include "platform/core/atomic_file.h"

#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

namespace fiscal {

// Reads the file's bytes and hands them to the byte overload, so both overloads judge a stored
// result the same way.
bool LerResultadoDeInutilizacao(const QString& arquivo, TinutNFe& inut, bool& prova)
{
    return LerResultadoDeInutilizacao(ReadFileBytes(arquivo), inut, prova);
}

// Returns false only when the bytes do not load as a voiding. It returns true for any voiding that
// loads, and prova then says whether it counts as proof. prova is reset first, so a false return
// always leaves it false.
bool LerResultadoDeInutilizacao(const QByteArray& bytes, TinutNFe& inut, bool& prova)
{
    prova = false;
    TLeitor leitor;
    leitor.CarregarBytes(bytes);
    // The authority's result is stored as it sent it, prefixes and all.
    if (!inut.LerXMLFromString(ParaLeitura(leitor.Arquivo)))
        return false;
    // Reads the whole document to its end so that hasError also reports damage after the answer
    // element. An example is a file cut short, which has already been loaded as a voiding.
    QXmlStreamReader xml(leitor.Arquivo);
    bool resposta = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("retInutNFe"))
            resposta = true;
    }
    const TRetInutNFe& ret = inut.RetInutNFe();
    // Proof needs all of these: well-formed XML with a retInutNFe element, an ID, no layout
    // deviation in the answer, and status 102 with a protocol or status 563 or 256. The answer
    // must also match the stored request's own environment, CNPJ, model, series, year and range.
    prova = !xml.hasError() && resposta && !inut.IDInutilizacao.isEmpty() &&
            ResultadoForaDoLeiaute(leitor.Arquivo, QStringLiteral("retInutNFe")).isEmpty() &&
            ((ret.cStat == 102 && !ret.nProt.isEmpty()) || ret.cStat == 563 || ret.cStat == 256) &&
            DivergenciaDaInutilizacao(ret, inut.tpAmb, inut.CNPJ, inut.modelo, inut.serie, inut.ano, inut.nNFIni,
                                      inut.nNFFin)
                .isEmpty();
    // Loaded but possibly not proof: callers read prova, not this result, to decide what the file
    // shows.
    return true;
}

namespace {

// The result may take the name: nothing stands there, or these very bytes, or a file that proves
// no voiding with a protocol.
bool NomeAceitaResultado(const QString& nome, const QByteArray& bytes)
{
    // Links are refused before exists is asked. exists follows the link, so a dangling link would
    // otherwise look like a free name.
    const QFileInfo info(nome);
    if (info.isSymLink())
        return false;
    if (!info.exists())
        return true;
    if (!info.isFile())
        return false;
    try {
        const QByteArray lidos = ReadFileBytes(nome);
        // Rewriting identical bytes changes nothing. Empty bytes never match, so an existing file
        // is still parsed when no content is given.
        if (!bytes.isEmpty() && lidos == bytes)
            return true;
        TinutNFe inut;
        bool prova = false;
        // Any existing file that does not load as a voiding, or that has no protocol, may be
        // replaced. Only a result carrying a protocol is kept.
        return !LerResultadoDeInutilizacao(lidos, inut, prova) || inut.RetInutNFe().nProt.isEmpty();
    } catch (const std::exception&) {
        // A file that cannot be read is treated as occupied.
        return false;
    }
}

// Builds the numbered sibling name: "d/123.xml" with 2 gives "d/123-2.xml". "abc" gives
// "abc-2.xml", and ".XML" is dropped like ".xml".
QString NomeAoLado(const QString& arquivo, int n)
{
    const QString base = arquivo.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) ? arquivo.chopped(4) : arquivo;
    return QStringLiteral("%1-%2.xml").arg(base).arg(n);
}

}  // namespace

// Tries the name itself, then -2, -3 and so on, taking the first that accepts the bytes. The loop
// ends at the latest at the first name with no file, since a missing name is accepted.
QString NomeDoResultado(const QString& arquivo, const QByteArray& bytes)
{
    if (NomeAceitaResultado(arquivo, bytes))
        return arquivo;
    for (int n = 2;; ++n)
        if (const QString nome = NomeAoLado(arquivo, n); NomeAceitaResultado(nome, bytes))
            return nome;
}

// Gives a message for the first field where the answer differs from the request, or empty when all
// agree. For 102 every field must match. For other statuses a blank CNPJ or a zero field in the
// answer is not compared.
QString DivergenciaDaInutilizacao(const TRetInutNFe& ret, TpcnTipoAmbiente tpAmb, const QString& cnpj, int modelo,
                                  int serie, int ano, int inicial, int final)
{
    const bool todos = ret.cStat == 102;
    if (ret.tpAmb != tpAmb)
        return QStringLiteral("a resposta é do ambiente %1").arg(TpAmbToStr(ret.tpAmb));
    if ((todos || !ret.CNPJ.isEmpty()) && OnlyNumber(ret.CNPJ) != OnlyNumber(cnpj))
        return QStringLiteral("a resposta é do CNPJ %1").arg(OnlyNumber(ret.CNPJ));
    if ((todos || ret.Modelo != 0) && ret.Modelo != modelo)
        return QStringLiteral("a resposta é do modelo %1").arg(ret.Modelo);
    if ((todos || ret.Serie != 0) && ret.Serie != serie)
        return QStringLiteral("a resposta é da série %1").arg(ret.Serie);
    // Years compare by their last two digits: an answer year 24 against a request year 2024 gives
    // 24 on both sides.
    if ((todos || ret.ano != 0) && ret.ano % 100 != ano % 100)
        return QStringLiteral("a resposta é do ano %1").arg(ret.ano);
    // The range is skipped only when both ends are zero and the status is not 102.
    if ((todos || ret.nNFIni != 0 || ret.nNFFin != 0) && (ret.nNFIni != inicial || ret.nNFFin != final))
        return QStringLiteral("a resposta é da faixa %1 a %2").arg(ret.nNFIni).arg(ret.nNFFin);
    return {};
}

// Calls this class's Clear so that a new client starts from the same defaults a reset gives.
TNFeInutilizacao::TNFeInutilizacao(TRORuNFe& AOwner) : TNFeWebService(AOwner) { TNFeInutilizacao::Clear(); }

// After the base reset, sets this service's status, layout and file suffixes. Environment and UF
// come from the configuration until an answer replaces them.
void TNFeInutilizacao::Clear()
{
    TNFeWebService::Clear();
    FPStatus = TStatusRORuNFe::stNFeInutilizacao;
    FPLayout = TLayOut::LayNfeInutilizacao;
    ArqEnv = QStringLiteral("ped-inu");
    ArqResp = QStringLiteral("inu");
    FverAplic.clear();
    FxMotivo.clear();
    FVersao.clear();
    FXML_ProcInutNFe.clear();
    Protocolo.clear();
    NomeArquivo.clear();
    FRespostaPropria = false;
    FcStat = 0;
    FdhRecbto = 0;
    FTpAmb = FPConfiguracoes.WebServices().Ambiente;
    FcUF = FPConfiguracoes.WebServices().UFCodigo();
}

// The text is trimmed before both checks and before it is stored. For example, "   abc   " counts
// as 3 characters and is reported as too short.
void TNFeInutilizacao::SetJustificativa(const QString& Value)
{
    const QString valor = Value.trimmed();
    if (valor.isEmpty())
        GerarException(
            QStringLiteral("Informar uma Justificativa para Inutilização de numeração da Nota Fiscal Eletronica"));
    else if (valor.size() < 15)
        GerarException(QStringLiteral("A Justificativa para Inutilização de numeração da Nota Fiscal Eletronica deve "
                                      "ter no minimo 15 caracteres"));
    FJustificativa = valor;
}

// Only the digits of the ID generated in DefinirDadosMsg, so the prefix is empty until the request
// has been built.
QString TNFeInutilizacao::GerarPrefixoArquivo() { return OnlyNumber(ID).trimmed(); }

// The CNPJ picks a subfolder only when the configuration separates files by CNPJ.
QString TNFeInutilizacao::GerarPathPorCNPJ()
{
    TArquivosConfNFe& arq = ConfiguracoesNFe().Arquivos();
    return arq.GetPathInu(arq.SepararPorCNPJ ? CNPJ : QString());
}

// Searches the voiding folders of today and the 731 days before it for a stored proof of this
// request's name in the current environment. It returns the first proof with a protocol, or else
// the first proof without one, or else empty.
QString TNFeInutilizacao::ResultadoGravado(const QString& arquivo)
{
    TArquivosConfNFe& arq = ConfiguracoesNFe().Arquivos();
    const QString cnpj = arq.SepararPorCNPJ ? CNPJ : QString();
    const TDateTime hoje = Now();
    QSet<QString> vistas;
    QString semProtocolo;
    for (int dias = 0; dias <= 731; ++dias) {
        const QString pasta = arq.PathInuDoDia(cnpj, IncDay(hoje, -dias));
        // Consecutive days can map to the same folder, and each folder is scanned once.
        if (vistas.contains(pasta))
            continue;
        vistas.insert(pasta);
        // the name, and those a result takes beside it when the name holds another
        QStringList nomes{PathWithDelim(pasta) + arquivo};
        // Collects the numbered siblings NomeDoResultado would have used, stopping at the first
        // number with neither a file nor a link.
        for (int n = 2; QFileInfo::exists(NomeAoLado(nomes.first(), n)) || QFileInfo(NomeAoLado(nomes.first(), n)).isSymLink(); ++n)
            nomes << NomeAoLado(nomes.first(), n);
        for (const QString& nome : nomes) {
            // Only regular files are read; links and folders are passed over.
            if (!QFileInfo(nome).isFile() || QFileInfo(nome).isSymLink())
                continue;
            // Only a whole result of this environment is proof (a homologation voiding says nothing
            // of production; a file cut short says nothing at all).
            TinutNFe gravado;
            bool prova = false;
            try {
                // A file that throws is skipped like one that is not proof.
                LerResultadoDeInutilizacao(nome, gravado, prova);
            } catch (const std::exception&) {
                prova = false;
            }
            if (!prova || gravado.tpAmb != ConfiguracoesNFe().WebServices().Ambiente)
                continue;
            // A protocol ends the search at once, even over a protocol-less proof found earlier.
            if (!gravado.RetInutNFe().nProt.isEmpty())
                return nome;
            if (semProtocolo.isEmpty())
                semProtocolo = nome;
        }
    }
    return semProtocolo;
}

// Accepts only model 55 or 65, then looks up URL, service and action for the configured UF and
// environment. The version is written with a dot and two decimals, so 4 gives "4.00".
void TNFeInutilizacao::DefinirURL()
{
    VersaoServico.clear();
    URL.clear();
    const QString modeloTexto = QString::number(Modelo);
    bool ok = false;
    const TpcnModeloDF modelo = StrToModeloDF(ok, modeloTexto);
    if (modeloTexto != QStringLiteral("55") && modeloTexto != QStringLiteral("65"))
        throw ERORuNFeException(QStringLiteral("Modelo Inválido: ") + modeloTexto);

    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    double versao = VersaoDFToDbl(conf.Geral().VersaoDF);
    FPNFe.LerServicoDeParams(ModeloDFToPrefixo(modelo), conf.WebServices().UF(), conf.WebServices().Ambiente,
                             LayOutToServico(FPLayout), versao, URL, Servico, SoapAction);
    VersaoServico = FloatToString(versao, QLatin1Char('.'), QStringLiteral("0.00"));
}

// UF 29 with version 3.10, model 55 and normal emission takes its action from the service name:
// the WSD base plus "NfeInutilizacao" when none was configured. Every other case uses the
// per-version names.
void TNFeInutilizacao::DefinirServicoEAction()
{
    const TConfiguracoesNFe& conf = ConfiguracoesNFe();
    if (conf.Geral().VersaoDF == TpcnVersaoDF::ve310 && conf.WebServices().UFCodigo() == 29 && Modelo == 55 &&
        conf.Geral().FormaEmissao == TpcnTipoEmissao::teNormal) {
        if (Servico.isEmpty())
            Servico = GetUrlWsd() + QStringLiteral("NfeInutilizacao");
        SoapAction = Servico + QStringLiteral("/NfeInutilizacao");
        return;
    }
    DefinirServicoEActionPorVersao(QStringLiteral("NFeInutilizacao4"), QStringLiteral("nfeInutilizacaoNF"),
                                   QStringLiteral("NfeInutilizacao2"));
}

// Runs the base setup first and stops when no integrator is present. Otherwise it passes the data
// version and the method name, flagged for homologation.
void TNFeInutilizacao::DefinirDadosIntegrador()
{
    TNFeWebService::DefinirDadosIntegrador();
    if (!TemIntegrador())
        return;
    TRORuIntegrador* integrador = FPNFe.Integrador();
    integrador->SetParametro(QStringLiteral("versaoDados"), VersaoDFToStr(ConfiguracoesNFe().Geral().VersaoDF));
    integrador->SetNomeMetodo(QStringLiteral("NfeInutilizacao2Soap12"),
                              FPConfiguracoes.WebServices().Ambiente == TpcnTipoAmbiente::taHomologacao);
}

// Builds the request from this client's fields and signs its infInut element. It takes the
// generated ID, which later names every file, so it must run before any file is saved.
void TNFeInutilizacao::DefinirDadosMsg()
{
    TinutNFe inut;
    AjustarOpcoes(inut.Gerador().Opcoes);
    inut.tpAmb = FPConfiguracoes.WebServices().Ambiente;
    inut.cUF = FPConfiguracoes.WebServices().UFCodigo();
    inut.ano = Ano;
    inut.CNPJ = CNPJ;
    inut.modelo = Modelo;
    inut.serie = Serie;
    inut.nNFIni = NumeroInicial;
    inut.nNFFin = NumeroFinal;
    inut.xJust = FJustificativa;
    inut.Versao = VersaoServico;
    inut.GerarXML();

    AssinarXML(NativeStringToUTF8(inut.Gerador().ArquivoFormatoXML), QStringLiteral("inutNFe"),
               QStringLiteral("infInut"), QStringLiteral("Falha ao assinar Inutilização Nota Fiscal Eletrônica "));
    ID = inut.IDInutilizacao;
}

// Announces the result's file name before the request goes out. With no bytes given,
// NomeDoResultado only avoids a stored result that carries a protocol.
void TNFeInutilizacao::SalvarEnvio()
{
    if (OnPedidoPronto)
        OnPedidoPronto(
            NomeDoResultado(PathWithDelim(GerarPathPorCNPJ()) + GerarPrefixoArquivo() + QStringLiteral("-procInutNFe.xml")));
    TNFeWebService::SalvarEnvio();
    if (FPConfiguracoes.Geral().Salvar)
        FPNFe.Gravar(GerarPrefixoArquivo() + QStringLiteral("-ped-inu.xml"), DadosMsg.toUtf8(), GerarPathPorCNPJ());
}

void TNFeInutilizacao::SalvarResposta()
{
    TNFeWebService::SalvarResposta();
    if (FPConfiguracoes.Geral().Salvar)
        FPNFe.Gravar(GerarPrefixoArquivo() + QStringLiteral("-inu.xml"), RetWS.toUtf8(), GerarPathPorCNPJ());
}

// Takes retInutNFe from any of the three result wrappers the services use.
bool TNFeInutilizacao::TratarResposta()
{
    TRetInutNFe ret;
    ret.Leitor().Arquivo = ExtrairRetorno({QStringLiteral("nfeInutilizacaoNF2Result"),
                                           QStringLiteral("nfeInutilizacaoNFResult"), QStringLiteral("nfeResultMsg")},
                                          {QStringLiteral("retInutNFe")}, false);
    ret.LerXml();

    // The answer's fields are copied before the check, so the log shows what came back even when
    // it is rejected.
    FVersao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FxMotivo = ret.xMotivo;
    FcUF = ret.cUF;
    FdhRecbto = ret.dhRecbto;
    Protocolo = ret.nProt;
    Msg = ret.xMotivo;

    // An answer for another request proves nothing of this one: nothing is kept or stored.
    const QString divergencia =
        MotivoIncompreendida().isEmpty()
            ? DivergenciaDaInutilizacao(ret, FPConfiguracoes.WebServices().Ambiente, CNPJ, Modelo, Serie, Ano,
                                        NumeroInicial, NumeroFinal)
            : MotivoIncompreendida();
    // The protocol is cleared on a mismatch so that no caller records it.
    FRespostaPropria = divergencia.isEmpty();
    if (!FRespostaPropria) {
        Protocolo.clear();
        // Not the authority's answer (a gateway's page): the request is as unanswered.
        if (RespostaAlheia())
            Msg = kMsgEnviadaSemResposta + QStringLiteral(": Resposta não compreendida: %1.").arg(divergencia);
        else
            Msg = QStringLiteral("Resposta da SEFAZ não corresponde ao pedido de inutilização de %1 a %2: %3.")
                      .arg(NumeroInicial)
                      .arg(NumeroFinal)
                      .arg(divergencia);
        return false;
    }

    // 563 and 256: the range was voided already. The answer is kept as the numbers' result
    // unless one is stored, here or in an earlier month's folder.
    const bool jaInutilizada = FcStat == 563 || FcStat == 256;
    // The processed result joins the signed request and the raw answer under one root, for success
    // and for an already-voided range alike.
    if (FcStat == 102 || jaInutilizada)
        FXML_ProcInutNFe = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe versao=\"") +
                           VersaoServico + QStringLiteral("\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
                           DadosMsg + RetWS + QStringLiteral("</ProcInutNFe>");
    // OnRespostaLida fires only for a voiding just granted with a protocol.
    if (FcStat == 102 && !Protocolo.isEmpty() && OnRespostaLida)
        OnRespostaLida();
    if (FcStat == 102 || jaInutilizada) {
        const QString arquivo = GerarPrefixoArquivo() + QStringLiteral("-procInutNFe.xml");
        // Never over another voiding result with its protocol (another environment's under the
        // same name): beside it, under a name of its own.
        const QString nome = NomeDoResultado(PathWithDelim(GerarPathPorCNPJ()) + arquivo, FXML_ProcInutNFe.toUtf8());
        // Only a file that was written is named: callers collect the files their rows name. An
        // answer that the range was voided already never replaces the result stored for it, which
        // holds the voiding's protocol.
        const QString gravado = jaInutilizada ? ResultadoGravado(arquivo) : QString();
        // For an already-voided range, the stored result with its protocol is named instead of
        // writing a new file.
        if (!gravado.isEmpty())
            NomeArquivo = gravado;
        else if (ConfiguracoesNFe().Arquivos().Salvar && FPNFe.Gravar(nome, FXML_ProcInutNFe.toUtf8()))
            NomeArquivo = nome;
    }
    // Only 102 returns success. Statuses 563 and 256 return false even when NomeArquivo names a
    // result.
    return FcStat == 102;
}

// The receipt time is left blank when the answer gave none (zero).
QString TNFeInutilizacao::GerarMsgLog()
{
    return QStringLiteral("Versão Layout: ") + FVersao + QStringLiteral(" \r\nAmbiente: ") + TpAmbToStr(FTpAmb) +
           QStringLiteral(" \r\nVersão Aplicativo: ") + FverAplic + QStringLiteral(" \r\nStatus Código: ") +
           QString::number(FcStat) + QStringLiteral(" \r\nStatus Descrição: ") + FxMotivo +
           QStringLiteral(" \r\nUF: ") + CodigoParaUF(FcUF) + QStringLiteral(" \r\nRecebimento: ") +
           (FdhRecbto == 0 ? QString() : FormatDateTimeBr(FdhRecbto)) + QStringLiteral(" \r\n");
}

}  // namespace fiscal
