#pragma once

// One HTTP(S) POST on libcurl: a fresh easy handle per request, HTTP/1.1, no redirects, peer and
// host name always verified, TLS 1.2 or newer.

#include "platform/certstore/cert_context.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

namespace fiscal::http {

// Largest answer body accepted; a longer answer fails and nothing of it is returned.
inline constexpr qint64 kMaxAnswerBytes = 32 * 1024 * 1024;

// Time-outs used where a request leaves one at 0.
inline constexpr int kDefaultConnectTimeoutMs = 60000;
inline constexpr int kDefaultSilenceTimeoutMs = 30000;
inline constexpr int kDefaultTotalTimeoutMs = 600000;

enum class TlsVersions { Tls12OrNewer, Tls12Only };

struct HttpRequestOptions {
    QString url;
    // Complete header lines ("Name: value"). A line "Name:" removes a header the library adds.
    QList<QByteArray> headers;
    QByteArray userAgent;
    // Client certificate, chain and key for an https URL; ignored for plain http.
    certstore::CertContextPtr clientCert;
    TlsVersions tls = TlsVersions::Tls12OrNewer;
    int connectTimeoutMs = 0;  // connection and TLS handshake
    int silenceTimeoutMs = 0;  // longest time without data moving, after the handshake
    int totalTimeoutMs = 0;    // whole request
    // Empty: the environment's proxy variables apply.
    QString proxy;
    QString proxyUser;
    QString proxyPass;
    // A file or a folder of extra trusted roots (PEM or DER), added to the system's store for an
    // https URL. When it cannot be read, or holds no certificate, the request fails before
    // connecting with curlCode 77 (CURLE_SSL_CACERT_BADFILE).
    QString extraRoots;
    qint64 maxAnswerBytes = kMaxAnswerBytes;
};

struct HttpResult {
    int curlCode = 0;           // CURLcode; 0 when the exchange completed (whatever the status)
    int httpStatus = 0;         // 0 when no answer arrived
    long sslVerifyResult = 0;   // X509 verification result of the server's certificate
    QString errorText;          // the library's own description; empty on success
    QByteArray statusLine;      // "HTTP/1.1 500 Internal Server Error"
    QByteArray body;            // empty unless curlCode is 0
    bool setupFailed = false;   // the request could not be prepared
    bool requestSent = false;   // the request left before the failure
    bool aborted = false;       // Abort(), or the end of the exchanges, ended it
    bool clientKeyFailed = false;  // the client certificate or key could not be used
    bool answerTooLarge = false;   // the answer exceeded maxAnswerBytes

    bool Completed() const { return curlCode == 0; }
};

// The text of the TLS library in use ("OpenSSL 3.0.x ...").
QString TlsLibraryVersion();

// The https/http URL's host as written in a Host header (IPv6 literals in brackets).
QString HostForHeader(const QString& host);

class HttpRequest {
public:
    HttpRequest() = default;
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Sends body with POST; never throws for network failures (they are in the result). Calls the
    // wait hook before it starts and while it waits. Once the exchanges are stopped
    // (platform/core/exchange_stop.h) nothing more is sent, and a request whose bytes had begun to
    // leave is abandoned when its grace ends; both end with aborted set.
    HttpResult Post(const HttpRequestOptions& options, const QByteArray& body);

    // From any thread: the running Post ends soon with aborted set. The object stays aborted:
    // a later Post fails at once.
    void Abort();

private:
    std::mutex mutex_;
    void* multi_ = nullptr;  // CURLM of the running Post
    std::atomic<bool> aborted_{false};
};

}  // namespace fiscal::http
