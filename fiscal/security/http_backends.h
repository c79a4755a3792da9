#pragma once

// The HTTPS backends of the facade: each posts a SOAP envelope and returns the answer body, or
// raises ERORuDFeException with "Erro Interno: ...\r\nErro HTTP: ...\r\nURL: ..." and the cause.

#include "fiscal/security/http_winreq.h"
#include "fiscal/security/ssl_classes.h"
#include "platform/http/http_request.h"

#include <memory>
#include <mutex>

namespace fiscal {

// "Erro Interno: %d\r\nErro HTTP: %d\r\nURL: %s" + "\r\n" + cause
QString MensagemErroHttp(int internalCode, int httpCode, const QString& url, const QString& cause);

// One of the two request flavours, picked once at creation from the facade's SSLHttpLib.
class TDFeHttpWinHttp : public TDFeSSLHttpClass {
public:
    explicit TDFeHttpWinHttp(TDFeSSL* ADFeSSL);
    ~TDFeHttpWinHttp() override;

    int GetHTTPResultCode() override { return FWinHTTPReqResp->HTTPResultCode(); }
    int GetInternalErrorCode() override { return FWinHTTPReqResp->InternalErrorCode(); }
    void ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType) override;
    std::unique_ptr<TDFeSSLHttpClass> NewInstance(TDFeSSL* ADFeSSL) const override;
    QByteArray Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                      const QString& AMimeType) override;
    void Abortar() override { FWinHTTPReqResp->Abortar(); }

    TRORuWinReqResp& WinHTTPReqResp() { return *FWinHTTPReqResp; }

private:
    std::unique_ptr<TRORuWinReqResp> FWinHTTPReqResp;
};

// Posts with the TLS choice of the facade; the time-out bounds the whole request.
class TDFeHttpOpenSSL : public TDFeSSLHttpClass {
public:
    explicit TDFeHttpOpenSSL(TDFeSSL* ADFeSSL);
    ~TDFeHttpOpenSSL() override;

    int GetHTTPResultCode() override;
    int GetInternalErrorCode() override;
    void ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType) override;
    std::unique_ptr<TDFeSSLHttpClass> NewInstance(TDFeSSL* ADFeSSL) const override;
    QByteArray Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                      const QString& AMimeType) override;
    void Abortar() override;

    // Raises "%s, não suporta %s" (TLS library version, choice) for a choice below TLS 1.2.
    void VerificarSSLType(TSSLType AValue);

private:
    std::mutex FMutex;
    std::shared_ptr<http::HttpRequest> FHTTP;  // a fresh client after every send
    http::HttpRequestOptions FOpcoes;
    http::HttpResult FResultado;
};

// Raises on HTTP failure statuses (a 500 answer with a body is handed over as the SOAP fault); the
// time-out bounds the whole request; Abortar ends the running send (or the next one, when it comes before the transfer starts), and
// every send leaves a fresh transport, so it can send again.
class TDFeHttpIndy : public TDFeSSLHttpClass {
public:
    explicit TDFeHttpIndy(TDFeSSL* ADFeSSL);
    ~TDFeHttpIndy() override;

    int GetHTTPResultCode() override;
    void ConfigurarHTTP(const QString& AURL, const QString& ASoapAction, const QString& AMimeType) override;
    std::unique_ptr<TDFeSSLHttpClass> NewInstance(TDFeSSL* ADFeSSL) const override;
    QByteArray Enviar(const QByteArray& ConteudoXML, const QString& AURL, const QString& ASoapAction,
                      const QString& AMimeType) override;
    void Abortar() override;

    // Adds the client certificate (when used) and the Content-Type to the request about to go.
    void OnBeforePost(http::HttpRequestOptions& ARequest);

private:
    std::mutex FMutex;
    // Shared so a send still running keeps its transport while the next one is made.
    std::shared_ptr<http::HttpRequest> FIndyReqResp;
    http::HttpRequestOptions FOpcoes;
    QString FMimeType;
    int FHTTPResultCode = 0;
};

}  // namespace fiscal
