/*
 * Runs tests/support/https_double.py under /usr/bin/python3 as a child process and exchanges
 * everything with it through files in one private temporary folder. Answers are serialised to
 * answers.json on every change, each request the server receives is read back from a JSON file in
 * the log folder, and the server's stderr goes to stderr.txt, from which ReadPeerPort takes the
 * listening port. Answers may be set before or after Start, since Start writes the file too. Stop
 * ends the child and resets the port, and the destructor calls it.
 */
#include "tests/support/https_double.h"

#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

namespace fiscal::test {

// Scans the headers in received order and returns only the first value of a repeated header;
// HeaderCount tells how many there were.
QString RecordedRequest::Header(const QString& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QString();
}

bool RecordedRequest::HasHeader(const QString& name) const { return HeaderCount(name) > 0; }

int RecordedRequest::HeaderCount(const QString& name) const
{
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    }));
}

struct HttpsDouble::Dirs {
    // QTemporaryDir fills in the XXXXXX and by default removes the folder, with the answers, log
    // and stderr.txt, when the HttpsDouble is destroyed.
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/https-double-XXXXXX")};
    QString answers() const { return root.path() + QStringLiteral("/answers.json"); }
    QString log() const { return root.path() + QStringLiteral("/log"); }
};

HttpsDouble::HttpsDouble() : HttpsDouble(Options()) {}

HttpsDouble::HttpsDouble(Options options) : options_(std::move(options)), dirs_(std::make_unique<Dirs>())
{
    // Every answers object starts with a 200, empty-body default; SetAnswers replaces the whole
    // object, default included.
    answers_.insert(QStringLiteral("default"), Answer(200));
}

HttpsDouble::~HttpsDouble() { Stop(); }

QJsonObject HttpsDouble::Answer(int status, const QByteArray& body, int delayMs)
{
    // The body travels as base64 so arbitrary bytes survive JSON: Answer(404, "no", 250) gives
    // status 404, body_base64 "bm8=" and delay_ms 250, while a delay of 0 or less leaves delay_ms
    // out.
    QJsonObject a;
    a.insert(QStringLiteral("status"), status);
    a.insert(QStringLiteral("body_base64"), QString::fromLatin1(body.toBase64()));
    if (delayMs > 0)
        a.insert(QStringLiteral("delay_ms"), delayMs);
    return a;
}

void HttpsDouble::WriteAnswers()
{
    // QSaveFile renames over answers.json only on commit, so a reader never sees a half-written
    // file; if opening fails, the previous file stays.
    QSaveFile f(dirs_->answers());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(answers_).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

void HttpsDouble::SetAnswers(const QJsonObject& answers)
{
    answers_ = answers;
    WriteAnswers();
}

void HttpsDouble::SetDefaultAnswer(const QJsonObject& answer)
{
    answers_.insert(QStringLiteral("default"), answer);
    WriteAnswers();
}

void HttpsDouble::SetAnswerForAction(const QString& action, const QJsonObject& answer)
{
    // QJsonObject::value returns a copy, so the nested object is edited and put back whole; a
    // missing entry starts empty.
    QJsonObject actions = answers_.value(QStringLiteral("actions")).toObject();
    actions.insert(action, answer);
    answers_.insert(QStringLiteral("actions"), actions);
    WriteAnswers();
}

void HttpsDouble::SetAnswerForPath(const QString& path, const QJsonObject& answer)
{
    QJsonObject paths = answers_.value(QStringLiteral("paths")).toObject();
    paths.insert(path, answer);
    answers_.insert(QStringLiteral("paths"), paths);
    WriteAnswers();
}

QString HttpsDouble::LogDir() const { return dirs_->log(); }

bool HttpsDouble::Start()
{
    // Calling Stop first makes Start a restart that ends any running server before launching a new
    // one.
    Stop();
    QDir().mkpath(dirs_->log());
    WriteAnswers();
    QStringList args = {QStringLiteral(TEST_SUPPORT_DIR "/https_double.py"), QStringLiteral("--answers"),
                        dirs_->answers(), QStringLiteral("--log-dir"), dirs_->log(), QStringLiteral("--bind"),
                        options_.bind};
    // Plain HTTP passes no TLS arguments, so the certificate, key, CA, client-certificate and
    // TLS-bound options are ignored.
    if (options_.plain) {
        args << QStringLiteral("--plain");
    } else {
        // Empty option paths fall back to the shared test PKI: its server certificate and key, and
        // its CA as the issuer accepted for client certificates.
        TestPki& pki = TestPki::Shared();
        const TestCert& server = pki.Server();
        args << QStringLiteral("--cert") << (options_.certFile.isEmpty() ? server.certFile : options_.certFile)
             << QStringLiteral("--key") << (options_.keyFile.isEmpty() ? server.keyFile : options_.keyFile)
             << QStringLiteral("--client-ca")
             << (options_.clientCaFile.isEmpty() ? pki.CaCertFile() : options_.clientCaFile)
             << QStringLiteral("--client-cert");
        switch (options_.clientCert) {
        case ClientCert::None: args << QStringLiteral("none"); break;
        case ClientCert::Optional: args << QStringLiteral("optional"); break;
        case ClientCert::Required: args << QStringLiteral("required"); break;
        }
        if (!options_.minTls.isEmpty())
            args << QStringLiteral("--min-tls") << options_.minTls;
        if (!options_.maxTls.isEmpty())
            args << QStringLiteral("--max-tls") << options_.maxTls;
    }
    process_ = std::make_unique<QProcess>();
    process_->setStandardErrorFile(dirs_->root.path() + QStringLiteral("/stderr.txt"));
    process_->start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("python3 could not be started");
        process_.reset();
        return false;
    }
    // ReadPeerPort gets the child, its stderr file and a label, and yields the port or 0, with
    // error_ passed for the reason; on 0 the child is stopped so no server is left behind.
    port_ = ReadPeerPort(*process_, dirs_->root.path() + QStringLiteral("/stderr.txt"), QStringLiteral("the server"),
                         error_);
    if (port_ == 0) {
        Stop();
        return false;
    }
    return true;
}

void HttpsDouble::Stop()
{
    if (!process_)
        return;
    // SIGTERM gets up to 3 s, then SIGKILL another 3 s; a child that has already exited is only
    // released.
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();  // SIGTERM to the server's pid
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
    port_ = 0;
}

QString HttpsDouble::Url(const QString& path, const QString& host) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(options_.plain ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(port_)
        .arg(path);
}

QList<RecordedRequest> HttpsDouble::Requests() const
{
    QList<RecordedRequest> out;
    QDir dir(dirs_->log());
    // Sorted by file name, so the result follows the log's name order; unreadable files are
    // skipped, and a non-object file yields a request with every field empty.
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        RecordedRequest r;
        r.method = o.value(QStringLiteral("method")).toString();
        r.path = o.value(QStringLiteral("path")).toString();
        r.requestVersion = o.value(QStringLiteral("request_version")).toString();
        for (const QJsonValue& h : o.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = h.toArray();
            r.headers.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        r.body = QByteArray::fromBase64(o.value(QStringLiteral("body_base64")).toString().toLatin1());
        r.clientSubject = o.value(QStringLiteral("client_subject")).toString();
        r.tlsVersion = o.value(QStringLiteral("tls_version")).toString();
        r.soapAction = o.value(QStringLiteral("soap_action")).toString();
        out.append(r);
    }
    return out;
}

void HttpsDouble::ClearRequests()
{
    QDir dir(dirs_->log());
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files))
        dir.remove(name);
}

void UseTestCaForHttps()
{
    // This changes the environment of this process and of children started later; clearing the
    // proxies keeps loopback requests direct.
    qputenv("SSL_CERT_FILE", TestPki::Shared().CaCertFile().toLocal8Bit());
    for (const char* v : {"SSL_CERT_DIR", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(v);
}

}  // namespace fiscal::test
