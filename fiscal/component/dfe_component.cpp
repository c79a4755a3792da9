/*
 * Ties an electronic fiscal document component to its configuration, its signing and transport
 * facade (TDFeSSL), and unowned links to a mail sender, an integrator and a printout. Failures go
 * through GerarException, which lets the OnGerarLog handler absorb them; the file writers and the
 * e-mail send rely on it. TRORuNFe builds through the protected SemInicializar constructor and
 * then calls Inicializar itself, so the configuration factory and namespace are its own overrides.
 * It then adds the invoice collection, the web services and the event objects. It also provides
 * status notification, schema file naming and static classification of status codes and XML
 * payloads.
 */
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/component/links.h"
#include "fiscal/component/ws/ws_container.h"
#include "platform/core/atomic_file.h"
#include "platform/core/folder_listing.h"

#include <functional>

namespace fiscal {

namespace {

// Put in front of a byte document by Gravar when XmlEhUTF8 reports that it lacks a UTF-8
// declaration.
const char kDeclaracaoUTF8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRORuDFe

TRORuDFe::TRORuDFe(TRORuComponent* AOwner, SemInicializar)
    : TRORuComponent(AOwner), FPSeparadorVersaoSchema(QString::fromLatin1(CSCHEMA_SeparadorVersao))
{
}

// Inicializar runs only after the base is built, so the factory and namespace calls reach this
// class's virtual functions.
TRORuDFe::TRORuDFe(TRORuComponent* AOwner) : TRORuDFe(AOwner, SemInicializar{}) { Inicializar(); }

void TRORuDFe::Inicializar()
{
    // Virtual, so when the call comes from a descendant's constructor the descendant's
    // configuration type is created.
    FConfiguracoes = CreateConfiguracoes();
    FMAIL = nullptr;
    FIntegrador = nullptr;
    FSSL = std::make_unique<TDFeSSL>();
    FListaDeSchemas.clear();
    FPathSchemas.clear();

    // The facade starts from the configuration's values.
    TCertificadosConf& cert = FConfiguracoes->Certificados();
    TWebServicesConf& ws = FConfiguracoes->WebServices();
    TGeralConf& geral = FConfiguracoes->Geral();
    // The facade gets its first values from the configuration; the namespace comes from the
    // virtual GetNameSpaceURI, so a descendant's URI is used.
    FSSL->SetArquivoPFX(cert.ArquivoPFX());
    FSSL->SetDadosPFX(cert.DadosPFX());
    FSSL->SetNameSpaceURI(GetNameSpaceURI());
    FSSL->SetNumeroSerie(cert.NumeroSerie());
    FSSL->SetSenha(cert.Senha());
    FSSL->SetProxyHost(ws.ProxyHost());
    FSSL->SetProxyPass(ws.ProxyPass());
    FSSL->SetProxyPort(ws.ProxyPort());
    FSSL->SetProxyUser(ws.ProxyUser());
    FSSL->SetTimeOut(ws.TimeOut());
    FSSL->SetTimeOutPorThread(ws.TimeOutPorThread());
    FSSL->SetRaizesConfiaveis(ws.RaizesConfiaveis());
    FSSL->SetSSLCryptLib(geral.SSLCryptLib());
    FSSL->SetSSLHttpLib(geral.SSLHttpLib());
    FSSL->SetSSLXmlSignLib(geral.SSLXmlSignLib());

    OnGerarLog = nullptr;
    OnTransmit = nullptr;
    OnTransmitError = nullptr;

    // Only the file name is set here; the flag below records that the parameters have not been
    // read yet.
    FPIniParams = std::make_unique<TMemIniFile>();
    FPIniParams->SetFileName(FConfiguracoes->Arquivos().IniServicos());
    FPIniParamsCarregado = false;
}

TRORuDFe::~TRORuDFe()
{
    // Unlinking through the setters removes the free notifications, so linked components no longer
    // call back into this object once it is gone.
    SetMAIL(nullptr);
    SetIntegrador(nullptr);
    FSSL.reset();
    FListaDeSchemas.clear();
    FConfiguracoes.reset();
    FPIniParams.reset();
}

std::unique_ptr<TConfiguracoes> TRORuDFe::CreateConfiguracoes() { return std::make_unique<TConfiguracoes>(this); }

void TRORuDFe::SetMAIL(TRORuMail* AValue)
{
    if (AValue == FMAIL)
        return;
    // The stored component pointer is used for unregistering because it is the same object that
    // was registered.
    if (FMAILComponente != nullptr)
        RemoveFreeNotification(FMAILComponente);
    FMAIL = AValue;
    FMAILComponente = AValue != nullptr ? ComoComponente(AValue) : nullptr;
    if (FMAILComponente != nullptr)
        FreeNotification(FMAILComponente);
}

void TRORuDFe::SetIntegrador(TRORuIntegrador* AValue)
{
    if (AValue == FIntegrador)
        return;
    if (FIntegradorComponente != nullptr)
        RemoveFreeNotification(FIntegradorComponente);
    FIntegrador = AValue;
    FIntegradorComponente = AValue != nullptr ? ComoComponente(AValue) : nullptr;
    if (FIntegradorComponente != nullptr)
        FreeNotification(FIntegradorComponente);
}

void TRORuDFe::Notification(TRORuComponent* AComponent, TOperation Operation)
{
    TRORuComponent::Notification(AComponent, Operation);
    // Only removals matter; any other operation leaves both links unchanged.
    if (Operation != TOperation::opRemove)
        return;
    // Only the linked object itself: another sender of the same class leaves the link alone.
    if (FMAILComponente != nullptr && AComponent == FMAILComponente) {
        FMAIL = nullptr;
        FMAILComponente = nullptr;
    } else if (FIntegradorComponente != nullptr && AComponent == FIntegradorComponente) {
        FIntegrador = nullptr;
        FIntegradorComponente = nullptr;
    }
}

TDFeSSLAntesDeAssinar TRORuDFe::OnAntesDeAssinar() const { return FSSL->AntesDeAssinar; }

void TRORuDFe::SetOnAntesDeAssinar(const TDFeSSLAntesDeAssinar& AValue) { FSSL->AntesDeAssinar = AValue; }

void TRORuDFe::FazerLog(const QString& Msg, bool& Tratado)
{
    // Cleared first so a stale true from the caller cannot count as handled; an empty Msg or a
    // missing handler leaves it false.
    Tratado = false;
    if (!Msg.isEmpty() && OnGerarLog)
        OnGerarLog(Msg, Tratado);
}

void TRORuDFe::GerarException(const QString& Msg, const std::exception* E)
{
    QString texto = Msg;
    // Example: Msg "Erro ao salvar." with an exception saying "x" is logged as "ERRO: Erro ao
    // salvar.\r\nx".
    if (E != nullptr)
        texto += QStringLiteral("\r\n") + MensagemDeExcecao(*E);
    bool tratado = false;
    FazerLog(QStringLiteral("ERRO: ") + texto, tratado);
    if (!tratado)
        throw ERORuDFeException::CreateDef(texto);
    // Reached only when the handler marked the error handled; the caller returns normally and must
    // check for failure itself.
    ++FErrosTratados;
}

namespace {

// Folder part (with its final "/") and file part of a name.
void SepararNome(const QString& nome, QString& pasta, QString& arquivo)
{
    const qsizetype p = nome.lastIndexOf(QLatin1Char('/'));
    // Example: "/tmp/a.xml" gives folder "/tmp/" and file "a.xml"; "a.xml" gives an empty folder;
    // "dir/" gives an empty file part.
    pasta = p < 0 ? QString() : nome.left(p + 1);
    arquivo = p < 0 ? nome : nome.mid(p + 1);
}

}  // namespace

bool TRORuDFe::Gravar(const QString& NomeArquivo, const QByteArray& ConteudoXML, const QString& aPath, bool Restrito)
{
    QByteArray conteudo = ConteudoXML;
    // Every "<-><->" sequence is removed before the declaration check and the write.
    conteudo.replace("<-><->", "");
    if (!XmlEhUTF8(conteudo))
        conteudo.prepend(kDeclaracaoUTF8);
    return GravarUTF8(NomeArquivo, conteudo, aPath, Restrito);
}

bool TRORuDFe::Gravar(const QString& NomeArquivo, const QString& ConteudoXML, const QString& aPath)
{
    QString conteudo = ConteudoXML;
    conteudo.remove(QStringLiteral("<-><->"));
    return GravarUTF8(NomeArquivo, ConverteXMLtoUTF8(conteudo), aPath);
}

bool TRORuDFe::GravarUTF8(const QString& NomeArquivo, const QByteArray& Conteudo, const QString& aPath,
                          bool Restrito)
{
    try {
        QString pasta, arquivo;
        SepararNome(NomeArquivo, pasta, arquivo);
        // This throw is caught below, so the message reaches GerarException as the appended
        // exception text.
        if (arquivo.isEmpty())
            throw ERORuDFeException(QStringLiteral("Nome de arquivo não informado"));
        if (pasta.isEmpty())
            pasta = aPath;
        if (pasta.isEmpty())
            pasta = FConfiguracoes->Arquivos().PathSalvar();
        pasta = PathWithDelim(pasta);
        // An empty folder after all fallbacks skips folder creation and writes relative to the
        // current directory.
        if (!pasta.isEmpty() && !MakeFolders(pasta))
            throw EFileError(QStringLiteral("Não foi possível criar a pasta: ") + ShownName(pasta));
        // Atomic: a failed write leaves the old file whole.
        if (Restrito)
            WriteFileAtomic(pasta + arquivo, Conteudo, 0600, true);
        else
            WriteFileAtomic(pasta + arquivo, Conteudo);
        return true;
    } catch (const std::exception& E) {
        // Rethrows unless the log handler marks it handled; only then does the method return
        // false.
        GerarException(QStringLiteral("Erro ao salvar."), &E);
        return false;
    }
}

// Base defaults are empty; TRORuNFe overrides all three.
QString TRORuDFe::NomeServicoToNomeSchema(const QString& /*NomeServico*/) { return QString(); }

QString TRORuDFe::GetNomeModeloDFe() { return QString(); }

QString TRORuDFe::GetNameSpaceURI() { return QString(); }

void TRORuDFe::EnviarEmail(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem,
                           const QStringList* sCC, const QStringList* Anexos, QIODevice* StreamNFe,
                           const QString& NomeArq, const QStringList* sReplyTo)
{
    // Thrown directly rather than through GerarException, so the log handler cannot absorb a
    // missing mail link.
    if (FMAIL == nullptr)
        throw ERORuDFeException(QStringLiteral("Componente RORuMail não associado"));
    PreencherEEnviarEmail(*FMAIL, sPara, sAssunto, sMensagem, sCC, Anexos, StreamNFe, NomeArq, sReplyTo);
}

// ---------------------------------------------------------------------------------------------
// TRORuNFe

TRORuNFe::TRORuNFe(TRORuComponent* AOwner) : TRORuDFe(AOwner, SemInicializar{})
{
    Inicializar();
    // Created after Inicializar, so they see the NFe configuration and facade.
    FCartaCorrecao = std::make_unique<TCartaCorrecao>();
    FEventoNFe = std::make_unique<TEventoNFe>();
    FInutNFe = std::make_unique<TinutNFe>();
    FNotasFiscais = std::make_unique<TNotasFiscais>(*this);
    FWebServices = std::make_unique<TWebServices>(*this);
}

TRORuNFe::~TRORuNFe()
{
    // The clients hold the collection and the event set: they go first.
    FWebServices.reset();
    // The printout is unlinked after the collection and web services are gone.
    FNotasFiscais.reset();
    SetDANFE(nullptr);
    FCartaCorrecao.reset();
    FEventoNFe.reset();
    FInutNFe.reset();
}

std::unique_ptr<TConfiguracoes> TRORuNFe::CreateConfiguracoes() { return std::make_unique<TConfiguracoesNFe>(this); }

void TRORuNFe::SetDANFE(TRORuDFeDANFeReport* AValue)
{
    if (AValue == FDANFE)
        return;
    TRORuDFeDANFeReport* anterior = FDANFE;
    if (anterior != nullptr)
        RemoveFreeNotification(anterior);
    FDANFE = AValue;
    // The old printout lets go of this component only (it may already point elsewhere).
    if (anterior != nullptr && anterior->RORuNFe() == this)
        anterior->SetRORuNFe(nullptr);
    if (AValue != nullptr) {
        FreeNotification(AValue);
        AValue->SetRORuNFe(this);
    }
}

void TRORuNFe::Notification(TRORuComponent* AComponent, TOperation Operation)
{
    TRORuDFe::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && FDANFE != nullptr && AComponent == FDANFE)
        FDANFE = nullptr;
}

void TRORuNFe::SetStatus(TStatusRORuNFe AValue)
{
    if (AValue == FStatus)
        return;
    FStatus = AValue;
    // Fires only on an actual change; setting the current status again is silent.
    if (OnStatusChange)
        OnStatusChange(this);
}

QString TRORuNFe::NomeServicoToNomeSchema(const QString& NomeServico)
{
    bool ok = false;
    // A service with no layout gives an empty name, and GerarNomeArqSchema then returns empty.
    const TLayOut layout = ServicoToLayOut(ok, NomeServico);
    if (!ok)
        return QString();
    return SchemaNFeToStr(LayOutToSchema(layout));
}

QString TRORuNFe::GetNomeModeloDFe() { return ModeloDFToPrefixo(Configuracoes().Geral().ModeloDF()); }

QString TRORuNFe::GetNameSpaceURI() { return QStringLiteral("http://www.portalfiscal.inf.br/nfe"); }

void TRORuNFe::EnviarEmail(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem,
                           const QStringList* sCC, const QStringList* Anexos, QIODevice* StreamNFe,
                           const QString& NomeArq, const QStringList* sReplyTo)
{
    // The status returns to stIdle on both the normal and the failing path; the exception is
    // rethrown unchanged.
    SetStatus(TStatusRORuNFe::stNFeEmail);
    try {
        TRORuDFe::EnviarEmail(sPara, sAssunto, sMensagem, sCC, Anexos, StreamNFe, NomeArq, sReplyTo);
    } catch (...) {
        SetStatus(TStatusRORuNFe::stIdle);
        throw;
    }
    SetStatus(TStatusRORuNFe::stIdle);
}

bool TRORuNFe::CstatConfirmada(int AValue)
{
    // True only for the six listed codes; CstatProcessado uses the same set.
    switch (AValue) {
    case 100:
    case 110:
    case 150:
    case 301:
    case 302:
    case 303:
        return true;
    default:
        return false;
    }
}

bool TRORuNFe::CstatProcessado(int AValue) { return CstatConfirmada(AValue); }

bool TRORuNFe::CstatCancelada(int AValue) { return AValue == 101 || AValue == 151 || AValue == 155; }

bool TRORuNFe::EhAutorizacao(TpcnVersaoDF AVersao, TpcnModeloDF AModelo, int AUFCodigo)
{
    if (AVersao < TpcnVersaoDF::ve310)
        return false;
    // Every version from ve310 upward counts, except moNFCe at ve310 with UF code 13. Example:
    // ve310, moNFCe, 13 gives false; the same with UF 35 gives true.
    return !(AModelo == TpcnModeloDF::moNFCe && AVersao == TpcnVersaoDF::ve310 && AUFCodigo == 13);
}

TSchemaNFe TRORuNFe::IdentificaSchema(const QString& AXML)
{
    // The checks run in this order, so a text holding both "<infNFe" and "<infEvento" counts as
    // schNfe. A text with none of the markers also falls to schNfe.
    if (AXML.contains(QStringLiteral("<infNFe")))
        return TSchemaNFe::schNfe;
    if (AXML.contains(QStringLiteral("<infCanc")))
        return TSchemaNFe::schcancNFe;
    if (AXML.contains(QStringLiteral("<infInut")))
        return TSchemaNFe::schInutNFe;
    if (!AXML.contains(QStringLiteral("<infEvento")))
        return TSchemaNFe::schNfe;
    // Example: tpEvento "110111" gives schEnvEventoCancNFe. Any event type not listed, including
    // an empty or missing one, falls through to schEnvCCe.
    const QString tipo = Trim(RetornarConteudoEntre(AXML, QStringLiteral("<tpEvento>"), QStringLiteral("</tpEvento>")));
    if (tipo == QLatin1String("110111"))
        return TSchemaNFe::schEnvEventoCancNFe;
    if (tipo == QLatin1String("210200") || tipo == QLatin1String("210210") || tipo == QLatin1String("210220") ||
        tipo == QLatin1String("210240"))
        return TSchemaNFe::schEnvConfRecebto;
    if (tipo == QLatin1String("110140"))
        return TSchemaNFe::schEnvEPEC;
    return TSchemaNFe::schEnvCCe;
}

QString TRORuNFe::GerarNomeArqSchema(TLayOut ALayOut, double VersaoServico)
{
    const QString nomeSchema = NomeServicoToNomeSchema(LayOutToServico(ALayOut));
    if (nomeSchema.isEmpty())
        return QString();
    // Copied because AchaArquivoSchema takes the version by reference; whatever it changes the
    // version to is dropped here.
    double versao = VersaoServico;
    QString arquivo;
    AchaArquivoSchema(nomeSchema, versao, arquivo);
    return arquivo;
}

QString TRORuNFe::GerarNomeArqSchemaEvento(TSchemaNFe ASchemaEventoNFe, double VersaoServico)
{
    // Version 0 yields an empty name. Otherwise, for version 1 the name ends in "_v1.00.xsd",
    // built from the separator, two decimals with a '.' separator, and the extension.
    if (VersaoServico == 0)
        return QString();
    return PathWithDelim(Configuracoes().Arquivos().PathSchemas()) + SchemaEventoToStr(ASchemaEventoNFe) +
           QString::fromLatin1(CSCHEMA_SeparadorVersao) + FloatToString(VersaoServico, QLatin1Char('.'), QStringLiteral("0.00")) +
           QString::fromLatin1(CSCHEMA_EXT);
}

}  // namespace fiscal
