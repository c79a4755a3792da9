/*
 * Runs one HTTP POST for the two request flavours and turns transfer results into the Portuguese
 * error texts the backends show. Execute(DataMsg, Resp) stores the payload and dispatches to the
 * flavour's Execute(Resp). That method builds options from the URL, headers, certificate,
 * time-out, proxy and trusted roots, posts through Executar, stores the result with
 * UpdateErrorCodes and then raises ERORuWinReqResp on failure. Executar and AbortarExecucao share
 * FAbortado and FRequest under FMutex, so an abort from another thread reaches the running request
 * or stops one about to start. The backends in http_backends.cpp also use DescricaoFalhaHttp and
 * AplicarTimeOut.
 */
#include "fiscal/security/http_winreq.h"

#include "fiscal/base/text_utils.h"
#include "platform/codepage/codepage.h"

#include <QUrl>

#include <algorithm>
#include <climits>

namespace fiscal {

namespace {

const QByteArray kUserAgentWinINet = "RORu SOAP/1.0";
const QByteArray kUserAgentWinHTTP = "WinHTTP RORu/1.0";

// Verification results that mean the server's chain does not end in a trusted root.
bool RaizNaoConfiavel(long verify)
{
    switch (verify) {
    case 2:   // unable to get issuer certificate
    case 18:  // self-signed certificate
    case 19:  // self-signed certificate in chain
    case 20:  // unable to get local issuer certificate
    case 21:  // unable to verify the first certificate
    case 27:  // certificate not trusted
        return true;
    default:
        return false;
    }
}

QString TipoDaFalha(const http::HttpResult& r)
{
    // Order matters: an abort or a client key failure is named first, whatever code came with it,
    // then an oversized answer, then the code itself; an unlisted code gives an empty text, so the
    // caller falls back to the library's error text.
    if (r.aborted)
        return QStringLiteral("Conexão foi abortada");
    if (r.clientKeyFailed || r.curlCode == 58)
        return QStringLiteral("Falha ao obter a Chave Privada do Certificado para comunicação segura");
    if (r.answerTooLarge)
        return QStringLiteral("A resposta do servidor excede o tamanho máximo permitido");
    switch (r.curlCode) {
    case 28: return QStringLiteral("TimeOut de Requisição");
    case 5:
    case 6: return QStringLiteral("O nome do servidor não pode ser resolvido");
    case 7: return QStringLiteral("Conexão com o Servidor falhou");
    case 60:
        // For code 60 the chain's verification result picks the message: a missing or untrusted
        // root points the user to RaizesConfiaveis, and any other result gets the generic SSL
        // certificate text.
        if (RaizNaoConfiavel(r.sslVerifyResult))
            return QStringLiteral("Certificado raiz não é confiável pelo provedor de confiança. Indique o arquivo "
                                  "ou a pasta com a raiz da cadeia do servidor (as raízes da ICP-Brasil) na "
                                  "configuração RaizesConfiaveis");
        return QStringLiteral("Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) "
                              "enviado pelo servidor");
    case 35: return QStringLiteral("Erro relacionado ao Canal Seguro");
    case 77: return QStringLiteral("As raízes confiáveis da configuração RaizesConfiaveis não puderam ser lidas");
    case 18:
    case 52:
        return QStringLiteral("A conexão com o servidor foi redefinida ou encerrada, ou um protocolo SSL "
                              "incompatível foi encontrado");
    case 55:
    case 56: return QStringLiteral("A conexão com o servidor foi redefinida");
    default: return QString();
    }
}

}  // namespace

ERORuWinReqResp::ERORuWinReqResp(const QString& msg) : Exception(RORuStr(msg)) {}

QString SSLTypeName(TSSLType t)
{
    switch (t) {
    case TSSLType::LT_all: return QStringLiteral("LT_all");
    case TSSLType::LT_SSLv2: return QStringLiteral("LT_SSLv2");
    case TSSLType::LT_SSLv3: return QStringLiteral("LT_SSLv3");
    case TSSLType::LT_TLSv1: return QStringLiteral("LT_TLSv1");
    case TSSLType::LT_TLSv1_1: return QStringLiteral("LT_TLSv1_1");
    case TSSLType::LT_TLSv1_2: return QStringLiteral("LT_TLSv1_2");
    case TSSLType::LT_SSHv2: return QStringLiteral("LT_SSHv2");
    }
    // Reached only for a value outside the enumeration, which gets an empty name.
    return QString();
}

void AplicarTimeOut(http::HttpRequestOptions& opcoes, int TimeOut)
{
    // Zero or a negative time-out leaves the option defaults untouched.
    if (TimeOut <= 0)
        return;
    opcoes.connectTimeoutMs = TimeOut;
    opcoes.silenceTimeoutMs = std::max(TimeOut, kSilencioMinimoMs);
    // With TimeOut 5000 the connect limit is 5000, the silence limit is the larger of 5000 and
    // kSilencioMinimoMs, and the total is 15000 raised to at least kRequisicaoMinimaMs; the
    // product is taken in 64 bits and clamped to INT_MAX, so a huge TimeOut cannot overflow.
    opcoes.totalTimeoutMs =
        static_cast<int>(std::clamp<qint64>(3 * static_cast<qint64>(TimeOut), kRequisicaoMinimaMs, INT_MAX));
}

QString DescricaoFalhaHttp(const http::HttpResult& r)
{
    // A completed, unaborted transfer has nothing to describe even when its status is a failure,
    // because status checks belong to the callers.
    if (r.Completed() && !r.aborted)
        return QString();
    const QString tipo = TipoDaFalha(r);
    QString texto;
    // With a type and a library text, code 28 with library text T gives "TimeOut de Requisição
    // (T)"; with only one of them, that one is used alone.
    if (tipo.isEmpty())
        texto = r.errorText;
    else if (r.errorText.isEmpty())
        texto = tipo;
    else
        texto = tipo + QStringLiteral(" (") + r.errorText + QLatin1Char(')');
    // A request that went out but got no complete answer gets the kMsgEnviadaSemResposta prefix.
    if (r.requestSent && !r.Completed())
        return kMsgEnviadaSemResposta + QStringLiteral(": ") + texto;
    return texto;
}

// ---- TRORuWinReqResp ----

TRORuWinReqResp::TRORuWinReqResp()
    : FMimeType(QStringLiteral("application/soap+xml")), FCharsets(QStringLiteral("utf-8"))
{
}

TRORuWinReqResp::~TRORuWinReqResp() { Abortar(); }

// Uses the dynamic type, so the not-implemented message of Execute names the derived flavour.
QString TRORuWinReqResp::ClassName() const { return security_detail::DynamicClassName(typeid(*this)); }

QString TRORuWinReqResp::GetWinInetError(unsigned int code)
{
    QString texto;
    // When the code matches the last stored result, that whole result is described, keeping its
    // abort, key and certificate details; any other code is described from a result that carries
    // only the code.
    if (static_cast<int>(code) == FUltimo.curlCode) {
        texto = DescricaoFalhaHttp(FUltimo);
    } else {
        http::HttpResult r;
        r.curlCode = static_cast<int>(code);
        texto = DescricaoFalhaHttp(r);
    }
    QString msg = QStringLiteral("Erro: ") + QString::number(code);
    if (!texto.isEmpty())
        msg += QStringLiteral(" - ") + texto;
    return msg;
}

void TRORuWinReqResp::UpdateErrorCodes(const http::HttpResult* ARequest)
{
    // A null pointer resets the kept result, the body is dropped so the copy holds no answer data,
    // and FpInternalErrorCode mirrors the curl code.
    FUltimo = ARequest ? *ARequest : http::HttpResult();
    FUltimo.body.clear();
    FpInternalErrorCode = FUltimo.curlCode;
}

void TRORuWinReqResp::Execute(QByteArray&)
{
    // The base class has no transport, so each flavour overrides this and a call on the base
    // raises.
    throw ERORuWinReqResp(QStringLiteral("Metodo \"Execute\" não implementado em ") + ClassName());
}

void TRORuWinReqResp::Execute(const QByteArray& DataMsg, QByteArray& Resp)
{
    // Stored before the virtual call because the flavours post FData, not a parameter.
    FData = DataMsg;
    Execute(Resp);
}

TRORuWinReqResp::UrlParts TRORuWinReqResp::SplitUrl() const
{
    UrlParts u;
    const QUrl url(FUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    u.secure = scheme == QLatin1String("https");
    u.host = url.host(QUrl::FullyEncoded);
    // Only http and https URLs that have a host are valid, and the scheme is compared in lower
    // case.
    u.valid = url.isValid() && !u.host.isEmpty() && (u.secure || scheme == QLatin1String("http"));
    u.port = url.port() < 0 ? QString() : QString::number(url.port());
    if (u.port.isEmpty())
        u.port = u.secure ? QStringLiteral("443") : QStringLiteral("80");
    return u;
}

QList<QByteArray> TRORuWinReqResp::HeaderBlock() const
{
    QList<QByteArray> linhas;
    const UrlParts u = SplitUrl();
    if (u.valid) {
        QString host = http::HostForHeader(u.host);
        if (u.port != (u.secure ? QLatin1String("443") : QLatin1String("80")))
            host += QLatin1Char(':') + u.port;
        linhas << "Host: " + host.toUtf8();
    }
    // A MIME type that already carries a charset is sent unchanged; otherwise FCharsets is
    // appended, so the default becomes "application/soap+xml; charset=utf-8".
    if (FMimeType.contains(QLatin1String("charset="), Qt::CaseInsensitive))
        linhas << "Content-Type: " + FMimeType.toUtf8();
    else
        linhas << "Content-Type: " + FMimeType.toUtf8() + "; charset=" + FCharsets.toUtf8();
    linhas << "Accept-Charset: " + FCharsets.toUtf8();
    if (!FSOAPAction.isEmpty())
        linhas << "SOAPAction: \"" + FSOAPAction.toUtf8() + '"';
    return linhas;
}

http::HttpRequestOptions TRORuWinReqResp::Opcoes(const UrlParts& url) const
{
    http::HttpRequestOptions o;
    o.url = FUrl;
    o.headers = HeaderBlock();
    // The client certificate is attached only for https and only when a context was set.
    if (url.secure && FCertContext)
        o.clientCert = FCertContext;
    AplicarTimeOut(o, FTimeOut);
    o.extraRoots = FRaizesConfiaveis;
    if (!FProxyHost.isEmpty()) {
        o.proxy = FProxyHost;
        // An empty port or "0" leaves the proxy as the bare host.
        if (!FProxyPort.isEmpty() && FProxyPort != QLatin1String("0"))
            o.proxy += QLatin1Char(':') + FProxyPort;
    }
    return o;
}

void TRORuWinReqResp::AplicarEncodeDataToUTF8()
{
    // Converts FData in place on each Execute; with the flag off, the bytes are posted unchanged.
    if (FEncodeDataToUTF8)
        FData = Cp1252ToString(FData).toUtf8();
}

http::HttpResult TRORuWinReqResp::Executar(const http::HttpRequestOptions& opcoes)
{
    http::HttpRequest req;
    {
        std::lock_guard<std::mutex> g(FMutex);
        // An abort that came before the request started returns a result marked aborted with code
        // 42, and nothing is posted.
        if (FAbortado) {
            http::HttpResult r;
            r.aborted = true;
            r.curlCode = 42;
            return r;
        }
        // The request is registered so AbortarExecucao can reach it; it is local to this call, so
        // the pointer is cleared under the lock before returning.
        FRequest = &req;
    }
    http::HttpResult r = req.Post(opcoes, FData);
    {
        std::lock_guard<std::mutex> g(FMutex);
        FRequest = nullptr;
        // An abort that lands during Post marks the result aborted even if the transfer finished.
        if (FAbortado)
            r.aborted = true;
    }
    return r;
}

void TRORuWinReqResp::AbortarExecucao()
{
    std::lock_guard<std::mutex> g(FMutex);
    // The flag stays set, so a request that has not reached Post yet is also refused by Executar.
    FAbortado = true;
    if (FRequest)
        FRequest->Abort();
}

void TRORuWinReqResp::VerificarAbortado() const
{
    if (FAbortado)
        throw ERORuWinReqResp(QStringLiteral("Conexão foi abortada"));
}

// ---- TRORuWinINetReqResp ----

TRORuWinINetReqResp::~TRORuWinINetReqResp() { Abortar(); }

void TRORuWinINetReqResp::UpdateErrorCodes(const http::HttpResult* ARequest)
{
    TRORuWinReqResp::UpdateErrorCodes(ARequest);
    FpHTTPResultCode = ARequest ? ARequest->httpStatus : 0;
}

void TRORuWinINetReqResp::Execute(QByteArray& Resp)
{
    const Execucao execucao = IniciarExecucao();
    const UrlParts url = SplitUrl();
    http::HttpRequestOptions opcoes = Opcoes(url);
    opcoes.userAgent = kUserAgentWinINet;
    // The TLS choice is not this flavour's: always TLS 1.2 or newer.
    opcoes.tls = http::TlsVersions::Tls12OrNewer;
    // A blank user sends no credentials, and a user with a blank password is sent alone.
    if (FProxyUser.trimmed().isEmpty()) {
        opcoes.proxyUser.clear();
        opcoes.proxyPass.clear();
    } else {
        opcoes.proxyUser = FProxyUser;
        if (!FProxyPass.trimmed().isEmpty())
            opcoes.proxyPass = FProxyPass;
    }
    // Clearing the kept result before posting means a failure raised before Executar reports no
    // stale codes.
    UpdateErrorCodes(nullptr);
    AplicarEncodeDataToUTF8();
    Resp.clear();
    CheckNotAborted();

    http::HttpResult r = Executar(opcoes);
    UpdateErrorCodes(&r);
    CheckNotAborted();
    // Failures are told apart in order: setup, then sent without a complete answer, then not sent;
    // a completed answer with an empty body is also reported as not sent.
    if (r.setupFailed)
        throw ERORuWinReqResp(QStringLiteral("Erro: Internet Open or Proxy"));
    if (!r.Completed() && r.requestSent)
        throw ERORuWinReqResp(QStringLiteral("Erro: Requisição não respondida.\r\n") +
                              GetWinInetError(static_cast<unsigned int>(FpInternalErrorCode)));
    if (!r.Completed() || r.body.isEmpty())
        throw ERORuWinReqResp(QStringLiteral("Erro: Requisição não enviada.\r\n") +
                              GetWinInetError(static_cast<unsigned int>(FpInternalErrorCode)));
    Resp = std::move(r.body);
}

// ---- TRORuWinHTTPReqResp ----

TRORuWinHTTPReqResp::~TRORuWinHTTPReqResp() { Abortar(); }

void TRORuWinHTTPReqResp::UpdateErrorCodes(const http::HttpResult* ARequest)
{
    TRORuWinReqResp::UpdateErrorCodes(ARequest);
    FpHTTPResultCode = ARequest ? ARequest->httpStatus : 0;
}

void TRORuWinHTTPReqResp::Execute(QByteArray& Resp)
{
    const Execucao execucao = IniciarExecucao();
    const UrlParts url = SplitUrl();
    http::HttpRequestOptions opcoes = Opcoes(url);
    opcoes.userAgent = kUserAgentWinHTTP;
    UpdateErrorCodes(nullptr);
    // TLS versions are set only for https, and any choice other than LT_all or LT_TLSv1_2 raises
    // here, before anything is posted.
    if (url.secure) {
        // TLS 1.2 is the floor: LT_all is 1.2 or newer, LT_TLSv1_2 exactly 1.2.
        if (FSSLType == TSSLType::LT_all)
            opcoes.tls = http::TlsVersions::Tls12OrNewer;
        else if (FSSLType == TSSLType::LT_TLSv1_2)
            opcoes.tls = http::TlsVersions::Tls12Only;
        else
            throw ERORuWinReqResp(QStringLiteral("Falha ajustando WINHTTP_OPTION_SECURE_PROTOCOLS. Erro:") +
                                  QStringLiteral("%1, não suporta %2")
                                      .arg(http::TlsLibraryVersion(), SSLTypeName(FSSLType)));
    }
    AplicarEncodeDataToUTF8();
    Resp.clear();
    CheckNotAborted();

    http::HttpResult r = Executar(opcoes);
    UpdateErrorCodes(&r);
    CheckNotAborted();
    // The error text is built once from the stored result for whichever failure is raised; unlike
    // the WinINet flavour, an empty body is returned without error.
    const QString erro = GetWinInetError(static_cast<unsigned int>(FpInternalErrorCode));
    if (r.setupFailed)
        throw ERORuWinReqResp(QStringLiteral("Falha abrindo HTTP ou Proxy. Erro:") + erro);
    if (!r.Completed()) {
        if (r.requestSent)
            throw ERORuWinReqResp(QStringLiteral("Falha Recebendo Dados. Erro:") + erro);
        throw ERORuWinReqResp(QStringLiteral("Falha no Envio da Requisição.\r\n") + erro);
    }
    Resp = std::move(r.body);
}

}  // namespace fiscal
