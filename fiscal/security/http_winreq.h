#pragma once

// Request classes that post one SOAP message with a client certificate and deliver the answer
// body. The two flavours differ in user agent, TLS choice and failure messages.

#include "fiscal/security/ssl_classes.h"
#include "platform/core/exception.h"
#include "platform/http/http_request.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace fiscal {

class ERORuWinReqResp : public Exception {
public:
    // The message passes through RORuStr.
    explicit ERORuWinReqResp(const QString& msg);
};

// The name of a TLS choice as messages write it ("LT_TLSv1_2").
QString SSLTypeName(TSSLType t);

// Once a request has left, its answer is awaited through at least this much silence, and the whole
// request is bounded by at least the second: the peer may have acted on it already.
inline constexpr int kSilencioMinimoMs = 30000;
inline constexpr int kRequisicaoMinimaMs = 60000;

// Above 0, TimeOut (ms) bounds the connection; each silence while sending and receiving is bounded
// by TimeOut or kSilencioMinimoMs, the longer, and the whole request by three times TimeOut or
// kRequisicaoMinimaMs, the longer. At 0 the client's defaults stay.
void AplicarTimeOut(http::HttpRequestOptions& opcoes, int TimeOut);

// Begins the description of a failure after the request had left: the peer may have acted on it,
// whatever it did is unknown.
inline const QString kMsgEnviadaSemResposta = QStringLiteral("Requisição enviada, sem resposta");

// Portuguese description of a failed exchange: the kind of failure, then the client's own text,
// after kMsgEnviadaSemResposta and ": " when the request had left. Empty text for a result without
// failure.
QString DescricaoFalhaHttp(const http::HttpResult& r);

class TRORuWinReqResp {
public:
    TRORuWinReqResp();
    virtual ~TRORuWinReqResp();
    TRORuWinReqResp(const TRORuWinReqResp&) = delete;
    TRORuWinReqResp& operator=(const TRORuWinReqResp&) = delete;

    // "Erro: " + code, then " - " + the failure's description when there is one.
    virtual QString GetWinInetError(unsigned int code);
    // Takes the codes of the last exchange (none: both cleared).
    virtual void UpdateErrorCodes(const http::HttpResult* ARequest);
    virtual void Execute(QByteArray& Resp);
    // Stores DataMsg as the body, then runs Execute.
    void Execute(const QByteArray& DataMsg, QByteArray& Resp);
    // From another thread: the running Execute fails soon.
    virtual void Abortar() {}

    QString ClassName() const;

    PCCERT_CONTEXT CertContext() const { return FCertContext; }
    void SetCertContext(PCCERT_CONTEXT v) { FCertContext = std::move(v); }
    bool EncodeDataToUTF8() const { return FEncodeDataToUTF8; }
    void SetEncodeDataToUTF8(bool v) { FEncodeDataToUTF8 = v; }
    const QString& SOAPAction() const { return FSOAPAction; }
    void SetSOAPAction(const QString& v) { FSOAPAction = v; }
    const QString& MimeType() const { return FMimeType; }
    void SetMimeType(const QString& v) { FMimeType = v; }
    const QString& Charsets() const { return FCharsets; }
    void SetCharsets(const QString& v) { FCharsets = v; }
    const QByteArray& Data() const { return FData; }
    void SetData(const QByteArray& v) { FData = v; }
    const QString& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const QString& v) { FProxyHost = v; }
    const QString& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const QString& v) { FProxyPass = v; }
    const QString& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const QString& v) { FProxyPort = v; }
    const QString& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const QString& v) { FProxyUser = v; }
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v) { FSSLType = v; }
    // ms; above 0 it bounds the connection and each silence, and three of it the whole request
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v) { FTimeOut = v; }
    // A file or folder of trusted roots added to the system's store.
    const QString& RaizesConfiaveis() const { return FRaizesConfiaveis; }
    void SetRaizesConfiaveis(const QString& v) { FRaizesConfiaveis = v; }
    const QString& Url() const { return FUrl; }
    void SetUrl(const QString& v) { FUrl = v; }
    int InternalErrorCode() const { return FpInternalErrorCode; }
    int HTTPResultCode() const { return FpHTTPResultCode; }

    // The header lines sent with the body (Host, Content-Type, Accept-Charset, SOAPAction).
    QList<QByteArray> HeaderBlock() const;

protected:
    struct UrlParts {
        bool valid = false;
        bool secure = false;
        QString host;
        QString port;
    };
    UrlParts SplitUrl() const;
    // Request options common to both flavours (URL, headers, certificate, proxy, time-outs).
    http::HttpRequestOptions Opcoes(const UrlParts& url) const;
    // Runs the exchange on the object's own client (Abortar reaches it).
    http::HttpResult Executar(const http::HttpRequestOptions& opcoes);
    void AplicarEncodeDataToUTF8();

    PCCERT_CONTEXT FCertContext;
    bool FEncodeDataToUTF8 = false;
    QString FSOAPAction;
    QString FMimeType;
    QString FCharsets;
    QByteArray FData;
    QString FProxyHost, FProxyPass, FProxyPort, FProxyUser;
    TSSLType FSSLType = TSSLType::LT_all;
    int FTimeOut = 0;
    QString FRaizesConfiaveis;
    QString FUrl;
    int FpInternalErrorCode = 0;
    int FpHTTPResultCode = 0;
    http::HttpResult FUltimo;  // the exchange the codes were taken from

    // Aborts the running exchange, or the next one when none runs yet: the object stays aborted
    // until that Execute ends.
    void AbortarExecucao();
    // Raises "Conexão foi abortada" when the running Execute was aborted.
    void VerificarAbortado() const;
    // Held by Execute: its end clears the abort meant for it, so the next Execute sends.
    struct Execucao {
        TRORuWinReqResp* r;
        ~Execucao() { r->FAbortado = false; }
    };
    Execucao IniciarExecucao() { return Execucao{this}; }

private:
    std::mutex FMutex;
    http::HttpRequest* FRequest = nullptr;  // the running exchange, for Abortar
    std::atomic<bool> FAbortado{false};
};

class TRORuWinINetReqResp : public TRORuWinReqResp {
public:
    ~TRORuWinINetReqResp() override;
    void UpdateErrorCodes(const http::HttpResult* ARequest) override;
    void Execute(QByteArray& Resp) override;
    using TRORuWinReqResp::Execute;
    void Abortar() override { AbortarExecucao(); }
    // Raises "Conexão foi abortada" when the running exchange was aborted.
    void CheckNotAborted() const { VerificarAbortado(); }
};

class TRORuWinHTTPReqResp : public TRORuWinReqResp {
public:
    ~TRORuWinHTTPReqResp() override;
    void UpdateErrorCodes(const http::HttpResult* ARequest) override;
    void Execute(QByteArray& Resp) override;
    using TRORuWinReqResp::Execute;
    void Abortar() override { AbortarExecucao(); }
    void CheckNotAborted() const { VerificarAbortado(); }
};

}  // namespace fiscal
