/*
 * Reaches certificates on PKCS#11 tokens through libp11 and logs into them. TokenSession::Get
 * loads the configured module and caches the session per module path in a weak map. Callers
 * therefore share one loaded module while any holder keeps it alive, and a later load enumerates
 * the slots again. Certificates, Login, Logout, LoggedIn and Context all work on the slot list
 * captured at load, indexed by TokenCert::slot, under the session's own mutex. The module setting
 * and the session map sit under one process-wide mutex.
 */
#include "platform/certstore/token.h"

#include <QFileInfo>

#include <libp11.h>
#include <openssl/err.h>

#include <atomic>
#include <map>
#include <mutex>

namespace fiscal::certstore {

namespace {

// Guards g_moduleSet, g_module and g_sessions, and is held across the module load in Get.
std::mutex g_mutex;
// Separates an explicit empty path (tokens off) from no setting at all (default module).
bool g_moduleSet = false;
QString g_module;
std::map<QString, std::weak_ptr<TokenSession>> g_sessions;
// Atomic because Login holds only its own session's mutex; it counts across all sessions and is
// never reset.
std::atomic<int> g_loginAttempts{0};

// The CKR code of the last libp11 failure (general error when none was recorded).
unsigned long LastCkr()
{
    unsigned long ckr = kCkrGeneralError;
    unsigned long e;
    // Drains the whole error queue, so the last entry from libp11's CKR library wins over earlier
    // ones.
    while ((e = ERR_get_error()) != 0)
        if (static_cast<int>(ERR_GET_LIB(e)) == ERR_get_CKR_code())
            ckr = ERR_GET_REASON(e);
    return ckr;
}

}  // namespace

QString DefaultTokenModule()
{
    // The first path that exists wins. When none exists, the bare name is left to the dynamic
    // loader's search path.
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
                          "/usr/lib64/p11-kit-proxy.so", "/usr/lib/p11-kit-proxy.so"})
        if (QFileInfo::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    return QStringLiteral("p11-kit-proxy.so");
}

void SetTokenModule(const QString& path)
{
    std::lock_guard<std::mutex> g(g_mutex);
    g_module = path;
    g_moduleSet = true;
}

QString TokenModule()
{
    std::lock_guard<std::mutex> g(g_mutex);
    return g_moduleSet ? g_module : DefaultTokenModule();
}

struct TokenSession::Impl {
    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT* slotList = nullptr;
    unsigned int nslots = 0;
    std::mutex m;
};

int TokenSession::LoginAttempts() { return g_loginAttempts.load(); }

std::shared_ptr<TokenSession> TokenSession::Get(QString* error)
{
    // Read before g_mutex is taken, because TokenModule locks it too and std::mutex is not
    // recursive.
    const QString modulo = TokenModule();
    if (modulo.isEmpty())
        return nullptr;
    std::lock_guard<std::mutex> g(g_mutex);
    // operator[] inserts an empty weak_ptr for a new path. lock() gives null once the last holder
    // has released the session, and a new load follows.
    if (auto s = g_sessions[modulo].lock())
        return s;
    // Plain new, since make_shared cannot reach the private constructor.
    std::shared_ptr<TokenSession> s(new TokenSession());
    s->d = std::make_unique<Impl>();
    s->d->ctx = PKCS11_CTX_new();
    if (!s->d->ctx || PKCS11_CTX_load(s->d->ctx, modulo.toLocal8Bit().constData()) != 0) {
        ERR_clear_error();
        if (s->d->ctx)
            PKCS11_CTX_free(s->d->ctx);
        s->d->ctx = nullptr;
        // The module path is set only on load failure, which tells it apart from the null returned
        // when tokens are off.
        if (error)
            *error = modulo;
        return nullptr;
    }
    // A failed enumeration still leaves a usable session with zero slots, so Certificates returns
    // empty.
    if (PKCS11_enumerate_slots(s->d->ctx, &s->d->slotList, &s->d->nslots) != 0) {
        s->d->slotList = nullptr;
        s->d->nslots = 0;
    }
    ERR_clear_error();
    g_sessions[modulo] = s;
    return s;
}

TokenSession::~TokenSession()
{
    // A session whose load failed has no context and nothing to release.
    if (!d || !d->ctx)
        return;
    if (d->slotList)
        PKCS11_release_all_slots(d->ctx, d->slotList, d->nslots);
    PKCS11_CTX_unload(d->ctx);
    PKCS11_CTX_free(d->ctx);
}

std::vector<TokenCert> TokenSession::Certificates()
{
    std::lock_guard<std::mutex> g(d->m);
    std::vector<TokenCert> out;
    for (unsigned int i = 0; i < d->nslots; ++i) {
        PKCS11_SLOT* slot = &d->slotList[i];
        if (!slot->token || !slot->token->initialized)
            continue;
        // the system trust store exposed as a token holds authorities, not the user's certificates
        if (slot->token->model && QByteArray(slot->token->model).trimmed() == "p11-kit-trust")
            continue;
        PKCS11_CERT* certs = nullptr;
        unsigned int n = 0;
        // A token whose certificates cannot be listed is skipped, and the other slots are still
        // scanned.
        if (PKCS11_enumerate_certs(slot->token, &certs, &n) != 0) {
            ERR_clear_error();
            continue;
        }
        for (unsigned int k = 0; k < n; ++k) {
            if (!certs[k].x509)
                continue;
            TokenCert c;
            // Each entry holds the session, so the module stays loaded while any TokenCert lives.
            c.session = shared_from_this();
            c.slot = static_cast<int>(i);
            c.id = QByteArray(reinterpret_cast<const char*>(certs[k].id), static_cast<qsizetype>(certs[k].id_len));
            // The slot list keeps owning its x509. The extra reference lets the shared_ptr free
            // its own.
            X509_up_ref(certs[k].x509);
            c.cert = std::shared_ptr<X509>(certs[k].x509, X509_free);
            out.push_back(std::move(c));
        }
    }
    return out;
}

unsigned long TokenSession::Login(const TokenCert& c, const QByteArray& pin)
{
    std::lock_guard<std::mutex> g(d->m);
    // Refuses an out-of-range slot, such as the -1 of a default TokenCert, before indexing the
    // list.
    if (c.slot < 0 || static_cast<unsigned int>(c.slot) >= d->nslots)
        return kCkrGeneralError;
    // Counted before the call, so a refused PIN counts too.
    ++g_loginAttempts;
    ERR_clear_error();
    if (PKCS11_login(&d->slotList[c.slot], 0, pin.constData()) == 0)
        return kCkrOk;
    const unsigned long ckr = LastCkr();
    // A second Login on a slot already logged in is reported as success.
    return ckr == kCkrUserAlreadyLoggedIn ? kCkrOk : ckr;
}

void TokenSession::Logout(const TokenCert& c)
{
    std::lock_guard<std::mutex> g(d->m);
    if (c.slot >= 0 && static_cast<unsigned int>(c.slot) < d->nslots)
        PKCS11_logout(&d->slotList[c.slot]);
    ERR_clear_error();
}

bool TokenSession::LoggedIn(const TokenCert& c)
{
    std::lock_guard<std::mutex> g(d->m);
    if (c.slot < 0 || static_cast<unsigned int>(c.slot) >= d->nslots)
        return false;
    int res = 0;
    // True only when the query itself succeeds and reports a login; a failed query reads as not
    // logged in.
    const bool ok = PKCS11_is_logged_in(&d->slotList[c.slot], 0, &res) == 0 && res;
    ERR_clear_error();
    return ok;
}

CertContextPtr TokenSession::Context(const TokenCert& c)
{
    EVP_PKEY* key = nullptr;
    {
        std::lock_guard<std::mutex> g(d->m);
        if (c.slot >= 0 && static_cast<unsigned int>(c.slot) < d->nslots && d->slotList[c.slot].token) {
            PKCS11_KEY* keys = nullptr;
            unsigned int n = 0;
            if (PKCS11_enumerate_keys(d->slotList[c.slot].token, &keys, &n) == 0) {
                // The first private key whose CKA_ID equals the certificate's id is used. With no
                // match, key stays null and the handle carries the certificate alone.
                for (unsigned int k = 0; k < n && !key; ++k) {
                    const QByteArray id(reinterpret_cast<const char*>(keys[k].id),
                                        static_cast<qsizetype>(keys[k].id_len));
                    if (keys[k].isPrivate && id == c.id)
                        key = PKCS11_get_private_key(&keys[k]);
                }
            }
            ERR_clear_error();
        }
    }
    // Built after the session mutex is released.
    CertContextPtr ctx = CertContext::Create(c.cert.get(), key, nullptr, KeyLocation::Token, shared_from_this());
    EVP_PKEY_free(key);
    return ctx;
}

}  // namespace fiscal::certstore
