#include "platform/http/http_request.h"

#include "platform/core/exchange_stop.h"
#include "platform/core/folder_listing.h"
#include "platform/core/wait_hook.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

namespace fiscal::http {

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Every PEM certificate the bytes hold, else the bytes as one DER certificate; none for other data.
void AddCertificatesOf(const QByteArray& bytes, std::vector<X509Ptr>& out)
{
    const size_t before = out.size();
    BIO* bio = BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size()));
    if (bio) {
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            out.emplace_back(x);
        BIO_free(bio);
    }
    if (out.size() == before) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size())))
            out.emplace_back(x);
    }
    ERR_clear_error();
}

// The certificates of a file, or of every file of a folder (files that hold none are passed over).
bool LoadExtraRoots(const QString& path, std::vector<X509Ptr>& out, QString& error)
{
    const QFileInfo info(path);
    QStringList files;
    if (info.isDir()) {
        for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files | QDir::Readable, QDir::Name))
            files << f.filePath();
    } else if (info.isFile()) {
        files << path;
    } else {
        error = QStringLiteral("arquivo ou pasta inexistente: ") + path;
        return false;
    }
    for (const QString& name : files) {
        QFile f(name);
        if (f.size() > 16 * 1024 * 1024 || !f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("o arquivo não pôde ser lido: ") + name;
            return false;
        }
        AddCertificatesOf(f.readAll(), out);
    }
    if (out.empty()) {
        error = QStringLiteral("nenhum certificado legível em ") + path;
        return false;
    }
    return true;
}

// The flags the library sets on the context's store after OnSslContext, for a verified transfer
// without a revocation list: the shared store has them already, so that write changes nothing.
constexpr unsigned long kStoreFlags = X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN;

const std::vector<X509Ptr>& NoRoots()
{
    static const std::vector<X509Ptr> none;
    return none;
}

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// A store with the roots of caFile and caDir (either may be empty) and the extra roots, as the
// library would fill it; null when caFile or caDir cannot be read.
StorePtr NewRootStore(const QByteArray& caFile, const QByteArray& caDir, const std::vector<X509Ptr>& extraRoots)
{
    StorePtr store(X509_STORE_new());
    bool ok = store && (caFile.isEmpty() || X509_STORE_load_file(store.get(), caFile.constData()) == 1) &&
              (caDir.isEmpty() || X509_STORE_load_path(store.get(), caDir.constData()) == 1);
    if (ok) {
        for (const X509Ptr& x : extraRoots)
            X509_STORE_add_cert(store.get(), x.get());  // one the store already holds is no error
        X509_STORE_set_flags(store.get(), kStoreFlags);
    }
    ERR_clear_error();
    return ok ? std::move(store) : nullptr;
}

// The trusted roots are read once and kept while caFile keeps its time and size and the extra
// roots stay the same certificates: parsing a large bundle for every request costs more than
// the request. Null when they cannot be read (the library then reads them and reports why). The
// caller holds its own reference: a store replaced meanwhile stays alive for its transfer.
StorePtr SharedRootStore(const QByteArray& caFile, const QByteArray& caDir, const std::vector<X509Ptr>& extraRoots)
{
    QByteArray key = caFile + '\0' + caDir + '\0';
    for (const X509Ptr& x : extraRoots) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (X509_digest(x.get(), EVP_sha256(), md, &len) != 1)
            return nullptr;
        key += QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(len));
    }
    QByteArray version;
    if (!caFile.isEmpty()) {
        const QFileInfo info(QString::fromLocal8Bit(caFile));
        if (!info.isFile())
            return nullptr;
        version = QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '/' + QByteArray::number(info.size());
    }
    struct Entry {
        QByteArray version;
        StorePtr store;
    };
    static std::mutex mutex;
    static auto* stores = new std::map<QByteArray, Entry>;  // lives as long as the process
    std::lock_guard<std::mutex> g(mutex);
    Entry& e = (*stores)[key];
    if (!e.store || e.version != version) {
        e.store = NewRootStore(caFile, caDir, extraRoots);
        e.version = version;
    }
    if (!e.store || X509_STORE_up_ref(e.store.get()) != 1)
        return nullptr;
    return StorePtr(e.store.get());
}

// State of one transfer, shared with the callbacks.
struct Transfer {
    const HttpRequestOptions* options = nullptr;
    const std::vector<X509Ptr>* extraRoots = nullptr;
    StorePtr roots;  // the shared store, when the library was told to read none
    const std::atomic<bool>* aborted = nullptr;
    QByteArray body;
    QByteArray statusLine;
    curl_off_t headerBytes = 0;  // status and header lines received
    bool clientKeyFailed = false;
    bool answerTooLarge = false;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body.size() + static_cast<qint64>(n) > t->options->maxAnswerBytes) {
        t->answerTooLarge = true;
        return 0;  // the transfer fails with a write error
    }
    t->body.append(data, static_cast<qsizetype>(n));
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->headerBytes += static_cast<curl_off_t>(n);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
    if (line.startsWith("HTTP/"))
        t->statusLine = line;  // the last one wins (after a 1xx interim answer)
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    return t->aborted->load() ? 1 : 0;
}

// Gives the context the shared trusted roots, or adds the extra ones to the store the library
// filled, and installs the client certificate, its chain and its key (software or token).
CURLcode OnSslContext(CURL*, void* sslctx, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    if (t->roots) {
        SSL_CTX_set1_cert_store(ctx, t->roots.get());
    } else if (t->extraRoots) {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (const X509Ptr& x : *t->extraRoots)
            X509_STORE_add_cert(store, x.get());  // one the store already holds is no error
        ERR_clear_error();
    }
    const certstore::CertContext* c = t->options->clientCert.get();
    if (!c)
        return CURLE_OK;
    bool ok = c->Cert() && c->Key() && SSL_CTX_use_certificate(ctx, c->Cert()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, c->Key()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    if (ok) {
        for (int i = 0; i < sk_X509_num(c->Chain()); ++i) {
            X509* x = sk_X509_value(c->Chain(), i);
            if (X509_cmp(x, c->Cert()) != 0 && SSL_CTX_add1_chain_cert(ctx, x) != 1) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        ERR_clear_error();
        t->clientKeyFailed = true;
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

// TLS sessions are resumed only between requests made with the same client certificate (or
// with none): one session cache per certificate, shared by every request made with it.
struct SessionShare {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<SessionShare*>(user)->locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<SessionShare*>(user)->locks[data].unlock(); }

CURLSH* SessionShareFor(const certstore::CertContext* cert)
{
    QByteArray key = "none";
    if (cert) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!cert->Cert() || X509_digest(cert->Cert(), EVP_sha256(), md, &len) != 1)
            return nullptr;
        key = QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(len));
        key += cert->Key() ? "k" : "-";
    }
    static std::mutex mutex;
    static auto* shares = new std::map<QByteArray, SessionShare*>;  // lives as long as the process
    std::lock_guard<std::mutex> g(mutex);
    auto it = shares->find(key);
    if (it != shares->end())
        return it->second->share;
    auto* s = new SessionShare;
    s->share = curl_share_init();
    if (!s->share || curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK ||
        curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK ||
        curl_share_setopt(s->share, CURLSHOPT_USERDATA, s) != CURLSHE_OK ||
        curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        if (s->share)
            curl_share_cleanup(s->share);
        delete s;
        return nullptr;
    }
    shares->emplace(key, s);
    return s->share;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The system's reason for a failed connection, in Portuguese.
QString RazaoDaRede(long erro)
{
    switch (erro) {
    case 0: return QString();
    case ECONNREFUSED: return QStringLiteral("conexão recusada");
    case ETIMEDOUT: return QStringLiteral("o servidor não respondeu a tempo");
    case ENETUNREACH: return QStringLiteral("rede inalcançável");
    case EHOSTUNREACH: return QStringLiteral("servidor inalcançável");
    case ECONNRESET: return QStringLiteral("conexão redefinida pelo servidor");
    case ECONNABORTED: return QStringLiteral("conexão interrompida");
    case EADDRNOTAVAIL: return QStringLiteral("endereço indisponível neste computador");
    case ENETDOWN: return QStringLiteral("a rede está fora do ar");
    case EPIPE: return QStringLiteral("o servidor fechou a conexão");
    default: return SystemErrorText(static_cast<int>(erro));
    }
}

// The request's failure in Portuguese, with the address, port, times and names the library gave;
// what has no translation is kept as the library said it.
QString TextoDaFalha(CURLcode code, const QString& original, CURL* h, const QString& url)
{
    const QUrl u(url);
    char* ip = nullptr;
    long porta = 0;
    long erroDoSistema = 0;
    if (h) {
        curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &porta);
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &erroDoSistema);
    }
    const QString endereco = ip && *ip ? QString::fromLatin1(ip) : u.host();
    if (porta <= 0)
        porta = u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    const QString razao = RazaoDaRede(erroDoSistema);
    const auto comRazao = [&razao](const QString& t) { return razao.isEmpty() ? t : t + QStringLiteral(": ") + razao; };
    QRegularExpressionMatch m;
    const auto casa = [&](const char* padrao) {
        m = QRegularExpression(QString::fromLatin1(padrao)).match(original);
        return m.hasMatch();
    };
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("o nome do servidor %1 não foi encontrado (DNS)").arg(u.host());
    case CURLE_COULDNT_RESOLVE_PROXY:
        if (casa("^Could not resolve proxy: (.*)$"))
            return QStringLiteral("o nome do proxy %1 não foi encontrado (DNS)").arg(m.captured(1));
        return QStringLiteral("o nome do proxy não foi encontrado (DNS)");
    case CURLE_COULDNT_CONNECT: {
        // The library names whom it could not reach: through a proxy, the proxy.
        const long portaDoServico = u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
        if (casa("^Failed to connect to (\\S+) port (\\d+)") &&
            (m.captured(1).compare(u.host(), Qt::CaseInsensitive) != 0 || m.captured(2).toLong() != portaDoServico))
            return comRazao(
                QStringLiteral("não foi possível conectar ao proxy %1, porta %2").arg(m.captured(1), m.captured(2)));
        return comRazao(QStringLiteral("não foi possível conectar a %1, porta %2").arg(endereco).arg(porta));
    }
    case CURLE_OPERATION_TIMEDOUT:
        if (casa("^Connection timed out after (\\d+) milli"))
            return QStringLiteral("a conexão com %1, porta %2, não se completou em %3 ms")
                .arg(endereco)
                .arg(porta)
                .arg(m.captured(1));
        if (casa("^Resolving timed out after (\\d+) milli"))
            return QStringLiteral("o nome do servidor %1 não foi resolvido em %2 ms").arg(u.host(), m.captured(1));
        if (casa("no data moved for (\\d+) milli"))
            return QStringLiteral("nenhum dado trafegou por %1 ms").arg(m.captured(1));
        if (casa("the request took over (\\d+) milli"))
            return QStringLiteral("a requisição passou de %1 ms").arg(m.captured(1));
        if (casa("^Operation timed out after (\\d+) milliseconds with (\\d+) (?:out of (-?\\d+) )?bytes received"))
            return QStringLiteral("tempo esgotado após %1 ms, com %2 bytes recebidos").arg(m.captured(1), m.captured(2));
        return QStringLiteral("tempo esgotado (%1)").arg(original);
    case CURLE_GOT_NOTHING: return QStringLiteral("o servidor fechou a conexão sem responder");
    case CURLE_PARTIAL_FILE: return QStringLiteral("a resposta do servidor chegou incompleta");
    case CURLE_SEND_ERROR: return comRazao(QStringLiteral("falha ao enviar dados ao servidor"));
    case CURLE_RECV_ERROR: return comRazao(QStringLiteral("falha ao receber dados do servidor"));
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR: return QStringLiteral("a resposta do servidor passou do tamanho máximo aceito");
    case CURLE_URL_MALFORMAT: return QStringLiteral("endereço inválido: %1").arg(url);
    case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("protocolo não suportado: %1").arg(url);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("a conexão segura (TLS) com %1 não pôde ser estabelecida (%2)").arg(endereco, original);
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("o certificado do servidor %1 não pôde ser verificado (%2)").arg(u.host(), original);
    case CURLE_SSL_CERTPROBLEM:
        return QStringLiteral("o certificado do cliente não pôde ser usado (%1)").arg(original);
    case CURLE_ABORTED_BY_CALLBACK:
        if (original == QLatin1String("Not sent: the program is ending"))
            return QStringLiteral("não enviada: o programa está terminando");
        if (original == QLatin1String("The program is ending: no answer within its grace"))
            return QStringLiteral("o programa está terminando: nenhuma resposta no prazo de espera");
        if (original == QLatin1String(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)))
            return QStringLiteral("a requisição foi interrompida");
        return original;
    case CURLE_FAILED_INIT: return QStringLiteral("a requisição não pôde ser preparada (%1)").arg(original);
    default: return original;
    }
}

}  // namespace

QString TlsLibraryVersion() { return QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)); }

QString HostForHeader(const QString& host)
{
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

HttpResult HttpRequest::Post(const HttpRequestOptions& options, const QByteArray& body)
{
    GlobalInit();
    HttpResult r;
    // A program ending meanwhile sends nothing more.
    CallWaitHook();
    if (ExchangesStopped()) {
        r.aborted = true;
        r.curlCode = CURLE_ABORTED_BY_CALLBACK;
        r.errorText = TextoDaFalha(CURLE_ABORTED_BY_CALLBACK, QStringLiteral("Not sent: the program is ending"), nullptr, options.url);
        return r;
    }
    Transfer t;
    t.options = &options;
    t.aborted = &aborted_;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        r.setupFailed = true;
        r.curlCode = CURLE_FAILED_INIT;
        r.errorText = TextoDaFalha(CURLE_FAILED_INIT, QString::fromLatin1(curl_easy_strerror(CURLE_FAILED_INIT)),
                                   nullptr, options.url);
        return r;
    }
    CURL* h = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};

    const QByteArray url = options.url.toUtf8();
    const bool secure = url.left(8).toLower() == "https://";
    std::vector<X509Ptr> extraRoots;
    if (secure && !options.extraRoots.isEmpty()) {
        QString error;
        if (!LoadExtraRoots(options.extraRoots, extraRoots, error)) {
            r.curlCode = CURLE_SSL_CACERT_BADFILE;
            r.errorText = error;
            return r;
        }
        t.extraRoots = &extraRoots;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const QByteArray& line : options.headers)
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    // No "Expect: 100-continue" and no default Accept line.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    headers.reset(curl_slist_append(headers.release(), "Accept:"));

    const int connectMs = options.connectTimeoutMs > 0 ? options.connectTimeoutMs : kDefaultConnectTimeoutMs;
    const int silenceMs = options.silenceTimeoutMs > 0 ? options.silenceTimeoutMs : kDefaultSilenceTimeoutMs;
    const int totalMs = options.totalTimeoutMs > 0 ? options.totalTimeoutMs : kDefaultTotalTimeoutMs;
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    const QByteArray caDir = qgetenv("SSL_CERT_DIR");
    const QByteArray proxy = options.proxy.toUtf8();
    const QByteArray proxyUser = options.proxyUser.toUtf8();
    const QByteArray proxyPass = options.proxyPass.toUtf8();

    bool ok = true;
    auto set = [&](CURLoption opt, auto value) {
        if (ok && curl_easy_setopt(h, opt, value) != CURLE_OK)
            ok = false;
    };
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.constData());
    set(CURLOPT_HTTPHEADER, headers.get());
    if (!options.userAgent.isEmpty())
        set(CURLOPT_USERAGENT, options.userAgent.constData());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    // The whole-request bound is judged below, after what has arrived was read: the library's
    // own would drop an answer that came while this thread was paused.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxAnswerBytes));
    set(CURLOPT_WRITEFUNCTION, OnWrite);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, OnProgress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, options.tls == TlsVersions::Tls12Only
                                ? static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2)
                                : static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty())
        set(CURLOPT_CAINFO, caFile.constData());
    if (!caDir.isEmpty())
        set(CURLOPT_CAPATH, caDir.constData());
    if (secure) {
        // The roots the library would read, read once for every request.
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        const bool defaults = v->age >= CURLVERSION_NINTH;
        t.roots = SharedRootStore(!caFile.isEmpty() ? caFile : defaults && v->cainfo ? QByteArray(v->cainfo) : "",
                                  !caDir.isEmpty() ? caDir : defaults && v->capath ? QByteArray(v->capath) : "",
                                  t.extraRoots ? *t.extraRoots : NoRoots());
        if (t.roots) {
            set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    if (secure && (options.clientCert || t.extraRoots || t.roots)) {
        set(CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
        set(CURLOPT_SSL_CTX_DATA, &t);
    }
    if (t.extraRoots)
        set(CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the roots go into this transfer's store only
    if (secure) {
        if (CURLSH* share = SessionShareFor(options.clientCert.get()))
            set(CURLOPT_SHARE, share);
    }
    if (!proxy.isEmpty()) {
        set(CURLOPT_PROXY, proxy.constData());
        if (!proxyUser.isEmpty())
            set(CURLOPT_PROXYUSERNAME, proxyUser.constData());
        if (!proxyPass.isEmpty())
            set(CURLOPT_PROXYPASSWORD, proxyPass.constData());
    }
    if (!ok) {
        r.setupFailed = true;
        r.curlCode = CURLE_FAILED_INIT;
        r.errorText = TextoDaFalha(CURLE_FAILED_INIT,
                                   QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(CURLE_FAILED_INIT)),
                                   nullptr, options.url);
        return r;
    }

    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, h) != CURLM_OK) {
        if (multi)
            curl_multi_cleanup(multi);
        r.setupFailed = true;
        r.curlCode = CURLE_FAILED_INIT;
        r.errorText = TextoDaFalha(CURLE_FAILED_INIT, QString::fromLatin1(curl_easy_strerror(CURLE_FAILED_INIT)),
                                   nullptr, options.url);
        return r;
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        multi_ = multi;
    }

    // Silence is measured here rather than with the library's low-speed check, which averages
    // over several seconds: from the end of the handshake, the clock restarts whenever bytes move
    // (the request's body, the answer's status and header lines, its body).
    CURLcode code = CURLE_OK;
    bool finished = false;
    bool silent = false;
    bool tooLong = false;
    QElapsedTimer inteiro;
    inteiro.start();
    QElapsedTimer quieto;
    curl_off_t movidos = -1;
    // Once its bytes begin to leave, the peer may act on the request: when the program ends
    // meanwhile, its answer is still awaited for the grace.
    AwaitedAnswer aguardada;
    bool parado = false;
    while (!aborted_.load()) {
        if (ExchangesStopped() && (!aguardada.Begun() || ExchangeGraceOver())) {
            parado = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                finished = true;
            }
        }
        if (finished || aborted_.load())
            break;
        curl_off_t pre = 0, up = 0, down = 0;
        long enviados = 0;
        curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &enviados);
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
        if (enviados > 0 || up > 0)
            aguardada.Begin();
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pre);
        if (pre > 0) {
            curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
            if (up + t.headerBytes + down != movidos) {
                movidos = up + t.headerBytes + down;
                quieto.start();
            } else if (quieto.elapsed() >= silenceMs) {
                silent = true;
                break;
            }
        }
        // Judged on every pass, once what has arrived was read: an answer that keeps trickling
        // never holds the request past its bound.
        if (inteiro.elapsed() >= totalMs) {
            tooLong = true;
            break;
        }
        // A program that waits here on its window's thread keeps the window painted.
        CallWaitHook();
        long espera = -1;
        curl_multi_timeout(multi, &espera);
        const long maximo = HasWaitHook() ? 40 : 200;  // the silence check runs at least this often
        if (espera < 0 || espera > maximo)
            espera = maximo;
        if (espera > 0 && curl_multi_poll(multi, nullptr, 0, static_cast<int>(espera), nullptr) != CURLM_OK)
            break;
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        multi_ = nullptr;
    }
    if (aborted_.load() && (!finished || code != CURLE_OK)) {
        r.aborted = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        errbuf[0] = 0;
    } else if (parado) {
        r.aborted = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        qsnprintf(errbuf, sizeof errbuf, "%s",
                  aguardada.Begun() ? "The program is ending: no answer within its grace"
                                    : "Not sent: the program is ending");
        // Nothing is awaited any more: a program ending on a signal ends here.
        aguardada.End();
        CallWaitHook();
    } else if (silent) {
        code = CURLE_OPERATION_TIMEDOUT;
        qsnprintf(errbuf, sizeof errbuf, "Operation timed out: no data moved for %d milliseconds", silenceMs);
    } else if (tooLong) {
        code = CURLE_OPERATION_TIMEDOUT;
        qsnprintf(errbuf, sizeof errbuf, "Operation timed out: the request took over %d milliseconds", totalMs);
    } else if (!finished) {
        code = CURLE_FAILED_INIT;
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long verify = 0;
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
    long requestSize = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);

    r.curlCode = static_cast<int>(code);
    r.httpStatus = static_cast<int>(status);
    r.sslVerifyResult = verify;
    r.requestSent = requestSize > 0;
    r.statusLine = t.statusLine;
    r.clientKeyFailed = t.clientKeyFailed;
    r.answerTooLarge = t.answerTooLarge || code == CURLE_FILESIZE_EXCEEDED;
    if (code == CURLE_OK) {
        r.body = std::move(t.body);
    } else {
        r.errorText = TextoDaFalha(code, QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(code)).trimmed(),
                                   h, options.url);
    }
    return r;
}

void HttpRequest::Abort()
{
    std::lock_guard<std::mutex> g(mutex_);
    aborted_ = true;
    if (multi_)
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

}  // namespace fiscal::http
