/*
 * Posts SOAP envelopes over HTTPS through three backends and turns every failed exchange into one
 * ERORuDFeException whose text MensagemErroHttp builds. Each Enviar first runs ConfigurarHTTP to
 * copy the facade's certificate, TLS, proxy, time-out and trusted-root settings into request
 * options, then posts and checks the status. On a failed exchange, EnvelopeSoap tests the body:
 * when a status arrived but the body is no SOAP envelope, CausaRespostaAlheia reports that the
 * outcome at the service is unknown. The OpenSSL and Indy backends guard their client pointer and
 * last result with a mutex, so Abortar can run from another thread, and they replace the client
 * after every send.
 */
#include "fiscal/security/http_backends.h"

#include "fiscal/security/dfe_ssl.h"
#include "platform/xmlsig/xml_document.h"

#include <QUrl>

namespace fiscal {

namespace {

const QByteArray kUserAgentOpenSSL = "RORu OpenSSL/1.0";
const QByteArray kUserAgentSoap = "RORu SOAP/1.0";

// Only 200, 201 and 202 count, so the WinHttp and OpenSSL backends raise on any other status, for
// example 204, while TDFeHttpIndy accepts the whole 200–299 range.
bool StatusDeSucesso(int status) { return status == 200 || status == 201 || status == 202; }

// Only the service answers with a SOAP envelope; a gateway's error page, text or nothing is not.
bool EnvelopeSoap(const QByteArray& corpo)
{
    // Whitespace around the envelope is ignored, and a body that is blank after trimming is never
    // an envelope.
    const QByteArray xml = corpo.trimmed();
    if (xml.isEmpty())
        return false;
    const xmlsig::XmlDocPtr doc = xmlsig::ParseXml(xml);
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    const QString ns = xmlsig::NodeNamespace(raiz);
    // Both the SOAP 1.2 and the SOAP 1.1 envelope namespaces are accepted, and only the root's
    // local name is compared, so any prefix such as soap: or env: matches.
    return raiz && xmlsig::LocalName(xmlsig::NodeName(raiz)) == QLatin1String("Envelope") &&
           (ns == QLatin1String("http://www.w3.org/2003/05/soap-envelope") ||
            ns == QLatin1String("http://schemas.xmlsoap.org/soap/envelope/"));
}

// The request went and an answer came that is not the service's (a gateway's 502, 503 or 504, its
// page): whether the service acted on the request is unknown, as when no answer comes.
QString CausaRespostaAlheia(int status)
{
    // The cause starts with kMsgEnviadaSemResposta, the same prefix DescricaoFalhaHttp gives a
    // request that was sent but not answered, so both cases read alike.
    return kMsgEnviadaSemResposta +
           QStringLiteral(": a resposta HTTP %1 recebida não é da SEFAZ (não traz um envelope SOAP)").arg(status);
}

// An empty host means no proxy, and a port that is empty or "0" is left off: ("proxy", "8080")
// gives "proxy:8080" and ("proxy", "0") gives "proxy".
QString NomeDoProxy(const QString& host, const QString& port)
{
    if (host.isEmpty())
        return QString();
    if (!port.isEmpty() && port != QLatin1String("0"))
        return host + QLatin1Char(':') + port;
    return host;
}

}  // namespace

QString MensagemErroHttp(int internalCode, int httpCode, const QString& url, const QString& cause)
{
    return QStringLiteral("Erro Interno: %1\r\nErro HTTP: %2\r\nURL: %3")
               .arg(internalCode)
               .arg(httpCode)
               .arg(url) +
           QStringLiteral("\r\n") + cause;
}

// ---- TDFeHttpWinHttp ----

TDFeHttpWinHttp::TDFeHttpWinHttp(TDFeSSL* ADFeSSL) : TDFeSSLHttpClass(ADFeSSL)
{
    // A null facade, or any library choice other than httpWinINet, gets the WinHTTP flavour; the
    // choice is fixed for this object, and NewInstance builds a new object that chooses again.
    if (ADFeSSL && ADFeSSL->SSLHttpLib() == TSSLHttpLib::httpWinINet)
        FWinHTTPReqResp = std::make_unique<TRORuWinINetReqResp>();
    else
        FWinHTTPReqResp = std::make_unique<TRORuWinHTTPReqResp>();
}

TDFeHttpWinHttp::~TDFeHttpWinHttp() = default;

std::unique_ptr<TDFeSSLHttpClass> TDFeHttpWinHttp::NewInstance(TDFeSSL* ADFeSSL) const
{
    return std::make_unique<TDFeHttpWinHttp>(ADFeSSL);
}

void TDFeHttpWinHttp::ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType)
{
    TRORuWinReqResp& r = *FWinHTTPReqResp;
    // Without UseCertificateHTTP a null context is set, so no client certificate goes on the
    // request even if one was loaded.
    r.SetCertContext(FpDFeSSL->UseCertificateHTTP() ? FpDFeSSL->CertContextWinApi() : PCCERT_CONTEXT());
    r.SetSSLType(FpDFeSSL->SSLType());
    r.SetProxyHost(FpDFeSSL->ProxyHost());
    r.SetProxyPort(FpDFeSSL->ProxyPort());
    r.SetProxyUser(FpDFeSSL->ProxyUser());
    r.SetProxyPass(FpDFeSSL->ProxyPass());
    r.SetTimeOut(FpDFeSSL->TimeOut());
    r.SetRaizesConfiaveis(FpDFeSSL->RaizesConfiaveis());
    r.SetUrl(AURL);
    r.SetSOAPAction(ASoapAction);
    r.SetMimeType(AMimeType);
}

QByteArray TDFeHttpWinHttp::Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                                   const QString& AMimeType)
{
    // Runs before every send so each post carries the facade's current settings and this call's
    // URL, action and MIME type.
    ConfigurarHTTP(AURL, ASoapAction, AMimeType);
    QByteArray resposta;
    QString causa;
    try {
        FWinHTTPReqResp->Execute(ConteudoXML, resposta);
        // The flavour's Execute raises an Exception on abort, setup failure or no answer, and its
        // message becomes the cause; a completed answer with a status outside 200–202 leaves the
        // cause empty.
        if (StatusDeSucesso(FWinHTTPReqResp->HTTPResultCode()))
            return resposta;
    } catch (const Exception& e) {
        causa = e.Message();
    }
    const int status = FWinHTTPReqResp->HTTPResultCode();
    // The cause is replaced only when the transfer had no internal error and a status came back
    // whose body is no SOAP envelope, such as a gateway's 502 page; a SOAP fault with status 500
    // keeps the cause it had.
    if (FWinHTTPReqResp->InternalErrorCode() == 0 && status != 0 && !EnvelopeSoap(resposta))
        causa = CausaRespostaAlheia(status);
    throw ERORuDFeException(MensagemErroHttp(FWinHTTPReqResp->InternalErrorCode(), status, AURL, causa));
}

// ---- TDFeHttpOpenSSL ----

TDFeHttpOpenSSL::TDFeHttpOpenSSL(TDFeSSL* ADFeSSL)
    : TDFeSSLHttpClass(ADFeSSL), FHTTP(std::make_shared<http::HttpRequest>())
{
}

void TDFeHttpOpenSSL::Abortar()
{
    // The lock keeps Renovar in Enviar from swapping the pointer mid-call, so the client aborted
    // is the one the running send holds.
    std::lock_guard<std::mutex> g(FMutex);
    FHTTP->Abort();
}

TDFeHttpOpenSSL::~TDFeHttpOpenSSL() = default;

std::unique_ptr<TDFeSSLHttpClass> TDFeHttpOpenSSL::NewInstance(TDFeSSL* ADFeSSL) const
{
    return std::make_unique<TDFeHttpOpenSSL>(ADFeSSL);
}

int TDFeHttpOpenSSL::GetHTTPResultCode()
{
    std::lock_guard<std::mutex> g(FMutex);
    // Read under the lock because Enviar writes FResultado from the sending thread; during a send
    // this reads the zeroed result that ConfigurarHTTP left.
    return FResultado.httpStatus;
}

int TDFeHttpOpenSSL::GetInternalErrorCode()
{
    std::lock_guard<std::mutex> g(FMutex);
    return FResultado.curlCode;
}

void TDFeHttpOpenSSL::VerificarSSLType(TSSLType AValue)
{
    switch (AValue) {
    // Only LT_all (1.2 or newer) and LT_TLSv1_2 (exactly 1.2) are mapped; any other choice falls
    // through to the exception, which stops the send inside ConfigurarHTTP before anything is
    // posted.
    case TSSLType::LT_all: FOpcoes.tls = http::TlsVersions::Tls12OrNewer; return;
    case TSSLType::LT_TLSv1_2: FOpcoes.tls = http::TlsVersions::Tls12Only; return;
    default: break;
    }
    throw ERORuDFeException(QStringLiteral("%1, não suporta %2").arg(http::TlsLibraryVersion(), SSLTypeName(AValue)));
}

void TDFeHttpOpenSSL::ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType)
{
    // Options and the stored result are reset on each call, so headers do not pile up across sends
    // and the getters report nothing stale.
    FOpcoes = http::HttpRequestOptions();
    {
        std::lock_guard<std::mutex> g(FMutex);
        FResultado = http::HttpResult();
    }
    if (FpDFeSSL->UseCertificateHTTP())
        FOpcoes.clientCert = FpDFeSSL->CertContextWinApi();
    VerificarSSLType(FpDFeSSL->SSLType());
    AplicarTimeOut(FOpcoes, FpDFeSSL->TimeOut());
    FOpcoes.proxy = NomeDoProxy(FpDFeSSL->ProxyHost(), FpDFeSSL->ProxyPort());
    FOpcoes.proxyUser = FpDFeSSL->ProxyUser();
    FOpcoes.proxyPass = FpDFeSSL->ProxyPass();
    FOpcoes.extraRoots = FpDFeSSL->RaizesConfiaveis();
    FOpcoes.url = AURL;
    FOpcoes.userAgent = kUserAgentOpenSSL;
    // The Host header is added only for a URL that parses in strict mode and has a host.
    const QUrl url(AURL, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        FOpcoes.headers << "Host: " + http::HostForHeader(url.host(QUrl::FullyEncoded)).toUtf8();
    FOpcoes.headers << "Content-Type: " + AMimeType.toUtf8();
    if (!ASoapAction.isEmpty())
        FOpcoes.headers << "SOAPAction: \"" + ASoapAction.toUtf8() + '"';
}

QByteArray TDFeHttpOpenSSL::Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                                   const QString& AMimeType)
{
    // The client of this send is the one an abort reaches from the moment the send began; when
    // the send ends, however, the next one gets a fresh client.
    struct Renovar {
        // The destructor runs on every exit, return or throw, so the next send starts with a new
        // client even after a failed or aborted one.
        TDFeHttpOpenSSL* self;
        ~Renovar()
        {
            std::lock_guard<std::mutex> g(self->FMutex);
            self->FHTTP = std::make_shared<http::HttpRequest>();
        }
    } renovar{this};
    std::shared_ptr<http::HttpRequest> cliente;
    {
        std::lock_guard<std::mutex> g(FMutex);
        // The client is copied before ConfigurarHTTP, so an Abortar during configuration already
        // reaches the client this send uses; the shared pointer keeps it alive after Renovar
        // replaces FHTTP.
        cliente = FHTTP;
    }
    ConfigurarHTTP(AURL, ASoapAction, AMimeType);
    http::HttpResult r = cliente->Post(FOpcoes, ConteudoXML);
    {
        std::lock_guard<std::mutex> g(FMutex);
        FResultado = r;
        // The stored copy drops the body, so it keeps only the status and codes for the getters;
        // the local r still holds the answer to return.
        FResultado.body.clear();
    }
    if (r.Completed() && StatusDeSucesso(r.httpStatus))
        return r.body;
    // A completed answer with a status but no SOAP envelope is blamed on an intermediary, while
    // other failures are described from the transfer by DescricaoFalhaHttp.
    const bool alheia = r.Completed() && r.httpStatus != 0 && !EnvelopeSoap(r.body);
    throw ERORuDFeException(MensagemErroHttp(r.curlCode, r.httpStatus, AURL,
                                             alheia ? CausaRespostaAlheia(r.httpStatus) : DescricaoFalhaHttp(r)));
}

// ---- TDFeHttpIndy ----

TDFeHttpIndy::TDFeHttpIndy(TDFeSSL* ADFeSSL)
    : TDFeSSLHttpClass(ADFeSSL), FIndyReqResp(std::make_shared<http::HttpRequest>())
{
}

TDFeHttpIndy::~TDFeHttpIndy() = default;

std::unique_ptr<TDFeSSLHttpClass> TDFeHttpIndy::NewInstance(TDFeSSL* ADFeSSL) const
{
    return std::make_unique<TDFeHttpIndy>(ADFeSSL);
}

int TDFeHttpIndy::GetHTTPResultCode()
{
    std::lock_guard<std::mutex> g(FMutex);
    return FHTTPResultCode;
}

void TDFeHttpIndy::ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType)
{
    FOpcoes = http::HttpRequestOptions();
    // The proxy address and credentials are set only when a proxy host is configured, and here the
    // port is always appended.
    if (!FpDFeSSL->ProxyHost().isEmpty()) {
        FOpcoes.proxy = FpDFeSSL->ProxyHost() + QLatin1Char(':') + FpDFeSSL->ProxyPort();
        FOpcoes.proxyUser = FpDFeSSL->ProxyUser();
        FOpcoes.proxyPass = FpDFeSSL->ProxyPass();
    }
    AplicarTimeOut(FOpcoes, FpDFeSSL->TimeOut());
    FOpcoes.extraRoots = FpDFeSSL->RaizesConfiaveis();
    // Kept in a member because OnBeforePost adds the Content-Type header later, on the copy of the
    // options that is posted.
    FMimeType = AMimeType;
    FOpcoes.userAgent = kUserAgentSoap;
    if (!ASoapAction.isEmpty())
        FOpcoes.headers << "SOAPAction: \"" + ASoapAction.toUtf8() + '"';
    FOpcoes.url = AURL;
}

void TDFeHttpIndy::OnBeforePost(http::HttpRequestOptions& ARequest)
{
    if (FpDFeSSL->UseCertificateHTTP())
        ARequest.clientCert = FpDFeSSL->CertContextWinApi();
    ARequest.headers << "Content-Type: " + FMimeType.toUtf8();
}

QByteArray TDFeHttpIndy::Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                                const QString& AMimeType)
{
    // As in TDFeHttpOpenSSL: an abort reaches this send's transport until the send ends.
    struct Renovar {
        TDFeHttpIndy* self;
        ~Renovar()
        {
            std::lock_guard<std::mutex> g(self->FMutex);
            self->FIndyReqResp = std::make_shared<http::HttpRequest>();
        }
    } renovar{this};
    std::shared_ptr<http::HttpRequest> transporte;
    {
        std::lock_guard<std::mutex> g(FMutex);
        // The status is zeroed under the same lock that takes the transport, so GetHTTPResultCode
        // reports 0 until this send's answer is stored.
        FHTTPResultCode = 0;
        transporte = FIndyReqResp;
    }
    ConfigurarHTTP(AURL, ASoapAction, AMimeType);
    http::HttpRequestOptions opcoes = FOpcoes;
    OnBeforePost(opcoes);
    const http::HttpResult r = transporte->Post(opcoes, ConteudoXML);
    {
        std::lock_guard<std::mutex> g(FMutex);
        FHTTPResultCode = r.httpStatus;
    }
    // An incomplete transfer, whether aborted, timed out or failed to connect, raises with
    // internal code 0 and the transfer's description.
    if (!r.Completed())
        throw ERORuDFeException(MensagemErroHttp(0, r.httpStatus, AURL, DescricaoFalhaHttp(r)));
    if (r.httpStatus >= 200 && r.httpStatus < 300)
        return r.body;
    // A SOAP fault comes with status 500: it is the answer.
    if (r.httpStatus == 500 && !r.body.isEmpty())
        return r.body;
    // This covers the remaining statuses and a 500 with an empty body: if the body is still a SOAP
    // envelope the cause is the HTTP status line, otherwise the answer is blamed on an
    // intermediary.
    throw ERORuDFeException(MensagemErroHttp(0, r.httpStatus, AURL,
                                             EnvelopeSoap(r.body) ? QString::fromUtf8(r.statusLine)
                                                                  : CausaRespostaAlheia(r.httpStatus)));
}

void TDFeHttpIndy::Abortar()
{
    std::lock_guard<std::mutex> g(FMutex);
    // During a send the stored transport is the one Enviar copied, because Renovar replaces it
    // only after the send ends.
    FIndyReqResp->Abort();
}

}  // namespace fiscal
