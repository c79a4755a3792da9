#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QProcess;

// A loopback HTTPS (or plain HTTP) server run by /usr/bin/python3 (tests/support/https_double.py).
//
//   fiscal::test::HttpsDouble srv({.clientCert = HttpsDouble::ClientCert::Required});
//   ASSERT_TRUE(srv.Start());
//   srv.SetDefaultAnswer(HttpsDouble::Answer(200, "<ok/>"));
//   srv.SetAnswerForAction("http://.../nfeStatusServicoNF", HttpsDouble::Answer(200, body));
//   ... post to srv.Url("/ws") ...
//   srv.Requests()  -- every request received, in order (headers, body, client subject)
//
// The server certificate defaults to the test CA's localhost certificate; answers are chosen by
// SOAP action, then by path, then the default; each answer may be delayed, cut, oversized or the
// connection closed. The server is stopped by its process id when the object goes.
namespace fiscal::test {

struct RecordedRequest {
    QString method;
    QString path;
    QString requestVersion;  // "HTTP/1.1"
    QList<QPair<QString, QString>> headers;
    QByteArray body;
    QString clientSubject;  // "C=BR, O=..., CN=..." or empty without a client certificate
    QString tlsVersion;     // empty on plain HTTP
    QString soapAction;

    // First value of the header (case-insensitive name); empty when absent.
    QString Header(const QString& name) const;
    bool HasHeader(const QString& name) const;
    int HeaderCount(const QString& name) const;
};

class HttpsDouble {
public:
    enum class ClientCert { None, Optional, Required };
    struct Options {
        ClientCert clientCert = ClientCert::Optional;
        bool plain = false;        // HTTP instead of HTTPS
        QString certFile;          // server certificate (PEM); default the localhost one
        QString keyFile;
        QString clientCaFile;      // CA of accepted client certificates; default the test CA
        QString minTls, maxTls;    // "1.0" .. "1.3"
        QString bind = QStringLiteral("127.0.0.1");  // or "::1"
    };

    HttpsDouble();
    explicit HttpsDouble(Options options);
    ~HttpsDouble();
    HttpsDouble(const HttpsDouble&) = delete;
    HttpsDouble& operator=(const HttpsDouble&) = delete;

    // Starts the server and waits for its port; false (with the reason in Error()) when it fails.
    bool Start();
    void Stop();
    quint16 Port() const { return port_; }
    QString Error() const { return error_; }
    QString Url(const QString& path = QStringLiteral("/ws"), const QString& host = QStringLiteral("localhost")) const;
    QString LogDir() const;

    // An answer object for the answers file.
    static QJsonObject Answer(int status, const QByteArray& body = QByteArray(), int delayMs = 0);

    void SetAnswers(const QJsonObject& answers);
    void SetDefaultAnswer(const QJsonObject& answer);
    void SetAnswerForAction(const QString& action, const QJsonObject& answer);
    void SetAnswerForPath(const QString& path, const QJsonObject& answer);

    QList<RecordedRequest> Requests() const;
    // Removes the recorded requests.
    void ClearRequests();

private:
    void WriteAnswers();

    Options options_;
    struct Dirs;
    std::unique_ptr<Dirs> dirs_;
    std::unique_ptr<QProcess> process_;
    QJsonObject answers_;
    quint16 port_ = 0;
    QString error_;
};

// Points SSL_CERT_FILE at the test CA, clears SSL_CERT_DIR and the proxy variables.
void UseTestCaForHttps();

}  // namespace fiscal::test
