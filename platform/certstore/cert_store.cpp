/*
 * Keeps certificates as files in a per-user or per-machine folder. Each entry is a six-digit
 * number, a dash and the thumbprint, with a .pem file holding the certificate then its chain and a
 * .key file holding the PKCS#8 private key. Import parses a PFX, writes both files under temporary
 * names and renames them into place. List reads the .pem files, and token certificates when asked;
 * FindBySerial picks one entry, and Acquire loads its chain and key into a CertContext. List,
 * Import and Remove refuse an existing folder that group or others can access.
 */
#include "platform/certstore/cert_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace fiscal::certstore {

namespace {

// Guards g_root, which SetStoreRoot writes and StoreRoot reads from any thread.
std::mutex g_rootMutex;
QString g_root;

QString Msg(const char* s) { return QString::fromUtf8(s); }

// Creates the folder (and its parents) with mode 0700.
void CriarPasta(const QString& path)
{
    if (QFileInfo(path).isDir())
        return;
    const QString pai = QFileInfo(path).absolutePath();
    // Stops at the root, where the parent of "/" is "/" itself. EEXIST is tolerated in case
    // another process creates the folder between the check and mkdir.
    if (pai != path)
        CriarPasta(pai);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw CertStoreError(Msg("Não foi possível criar a pasta de certificados: ") + path);
}

// Writes bytes to a new file with the mode, synced; raises on failure.
void GravarNovo(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray nome = QFile::encodeName(path);
    // O_EXCL makes an existing file an error instead of overwriting it. On a write or fsync
    // failure the partial file is removed.
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw CertStoreError(Msg("Não foi possível gravar o arquivo: ") + path);
    qsizetype escrito = 0;
    while (escrito < bytes.size()) {
        // Loops because write may store fewer bytes than asked.
        const ssize_t n = ::write(fd, bytes.constData() + escrito, static_cast<size_t>(bytes.size() - escrito));
        if (n <= 0) {
            ::close(fd);
            ::unlink(nome.constData());
            throw CertStoreError(Msg("Não foi possível gravar o arquivo: ") + path);
        }
        escrito += n;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(nome.constData());
        throw CertStoreError(Msg("Não foi possível gravar o arquivo: ") + path);
    }
}

void Renomear(const QString& de, const QString& para)
{
    // On failure the temporary source is removed before raising.
    if (::rename(QFile::encodeName(de).constData(), QFile::encodeName(para).constData()) != 0) {
        ::unlink(QFile::encodeName(de).constData());
        throw CertStoreError(Msg("Não foi possível gravar o arquivo: ") + para);
    }
}

bool AbertoAOutros(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Any group or other permission bit counts. A path that cannot be stat'ed counts as closed.
    return (st.st_mode & 077) != 0;
}

std::shared_ptr<X509> LerCertificadoPem(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = f.readAll();
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    return x ? std::shared_ptr<X509>(x, X509_free) : nullptr;
}

QByteArray CertificadoPem(X509* x)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, static_cast<qsizetype>(len));
    BIO_free(bio);
    return out;
}

QByteArray ChavePkcs8(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // Writes PKCS#8 without a passphrase. The BIO's buffer is wiped before freeing since it held
    // the key; the returned copy is wiped by Import.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);  // PKCS#8
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, static_cast<qsizetype>(len));
    OPENSSL_cleanse(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
}

}  // namespace

QString DefaultStoreRoot(bool localMachine)
{
    // The machine store uses a fixed system path. The user store uses XDG_DATA_HOME only when it
    // is absolute, else ~/.local/share.
    if (localMachine)
        return QStringLiteral("/var/lib/nfe-kontar/certificados");
    QString dados = qEnvironmentVariable("XDG_DATA_HOME");
    if (dados.isEmpty() || !QDir::isAbsolutePath(dados))
        dados = QDir::homePath() + QStringLiteral("/.local/share");
    return dados + QStringLiteral("/nfe-kontar/certificados");
}

void SetStoreRoot(const QString& root)
{
    std::lock_guard<std::mutex> g(g_rootMutex);
    g_root = root;
}

QString StoreRoot(bool localMachine)
{
    {
        std::lock_guard<std::mutex> g(g_rootMutex);
        // An override root splits into "machine" and "user" subfolders. The lock is released
        // before the default is computed.
        if (!g_root.isEmpty())
            return localMachine ? g_root + QStringLiteral("/machine") : g_root + QStringLiteral("/user");
    }
    return DefaultStoreRoot(localMachine);
}

CertStore::CertStore(bool localMachine, const QString& storeName)
{
    QString nome = storeName;
    // Slashes become underscores, and "", "." and ".." fall back to "My", so the store is always
    // one folder directly under the root. Example: "a/../b" becomes "a_.._b".
    nome.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (nome.isEmpty() || nome == QLatin1String(".") || nome == QLatin1String(".."))
        nome = QStringLiteral("My");
    folder_ = StoreRoot(localMachine) + QLatin1Char('/') + nome;
}

void CertStore::CheckFolder() const
{
    if (QFileInfo(folder_).isDir() && AbertoAOutros(folder_))
        throw CertStoreError(Msg("A pasta de certificados está aberta a outros usuários (use permissão 0700): ") +
                             folder_);
}

std::vector<StoreEntry> CertStore::List(bool withTokens) const
{
    CheckFolder();
    std::vector<StoreEntry> out;
    QDir dir(folder_);
    // Sorted by name, so the numeric prefix gives import order. A .pem that does not parse is
    // skipped.
    const QStringList pems = dir.entryList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name);
    for (const QString& pem : pems) {
        StoreEntry e;
        e.certFile = dir.filePath(pem);
        // The key path is the certificate path with ".pem" swapped for ".key".
        e.keyFile = e.certFile.left(e.certFile.size() - 4) + QStringLiteral(".key");
        e.cert = LerCertificadoPem(e.certFile);
        if (!e.cert)
            continue;
        e.location = KeyLocation::Software;
        out.push_back(std::move(e));
    }
    if (withTokens) {
        if (auto s = TokenSession::Get()) {
            for (TokenCert& t : s->Certificates()) {
                StoreEntry e;
                e.cert = t.cert;
                e.location = KeyLocation::Token;
                e.token = std::move(t);
                out.push_back(std::move(e));
            }
        }
    }
    return out;
}

std::unique_ptr<StoreEntry> CertStore::FindBySerial(const QString& serial, bool withTokens) const
{
    // The first match in List order wins, so a file entry comes before a token certificate with
    // the same serial.
    for (StoreEntry& e : List(withTokens))
        if (SameSerial(SerialHex(e.cert.get()), serial))
            return std::make_unique<StoreEntry>(std::move(e));
    return nullptr;
}

QString CertStore::Import(const QByteArray& pfx, const QByteArray& password)
{
    const PfxContents c = ParsePfx(pfx, password);
    // NoCertificate and NoKey share one message.
    switch (c.error) {
    case PfxError::None: break;
    case PfxError::NotPfx: throw PfxImportError(c.error, Msg("Os dados informados não são um arquivo PFX válido"));
    case PfxError::WrongPassword: throw PfxImportError(c.error, Msg("Senha do arquivo PFX está errada"));
    case PfxError::NoCertificate:
    case PfxError::NoKey:
        throw PfxImportError(c.error, Msg("O arquivo PFX não contém o certificado com a chave privada"));
    }
    CheckFolder();
    CriarPasta(folder_);

    const QString thumb = ThumbprintHex(c.context->Cert());
    QDir dir(folder_);
    // the same certificate keeps its place; a new one goes after the others
    QString base;
    int maior = 0;
    // The same thumbprint keeps its stem; otherwise the number is one past the highest. Example:
    // 000001-AB and 000003-CD give the new entry 000004. A prefix that is not a number counts as
    // 0.
    for (const QString& pem : dir.entryList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name)) {
        const QString stem = pem.left(pem.size() - 4);
        if (stem.endsWith(QLatin1Char('-') + thumb))
            base = stem;
        maior = std::max(maior, stem.section(QLatin1Char('-'), 0, 0).toInt());
    }
    if (base.isEmpty())
        base = QStringLiteral("%1-%2").arg(maior + 1, 6, 10, QLatin1Char('0')).arg(thumb);

    const QString certFinal = dir.filePath(base + QStringLiteral(".pem"));
    const QString keyFinal = dir.filePath(base + QStringLiteral(".key"));
    const QString certTmp = dir.filePath(QStringLiteral(".tmp-") + base + QStringLiteral(".pem"));
    const QString keyTmp = dir.filePath(QStringLiteral(".tmp-") + base + QStringLiteral(".key"));
    ::unlink(QFile::encodeName(certTmp).constData());
    ::unlink(QFile::encodeName(keyTmp).constData());

    QByteArray pem = CertificadoPem(c.context->Cert());
    // the chain follows the certificate, so an export can hold it
    for (int i = 0; i < sk_X509_num(c.context->Chain()); ++i)
        pem += CertificadoPem(sk_X509_value(c.context->Chain(), i));
    QByteArray chave = ChavePkcs8(c.context->Key());
    const bool chaveExistia = QFileInfo::exists(keyFinal);
    bool chaveNova = false;
    try {
        GravarNovo(keyTmp, chave, 0600);
        GravarNovo(certTmp, pem, 0644);
        // the key goes in first: an entry is visible only once its certificate is there
        Renomear(keyTmp, keyFinal);
        // Set only after the key is renamed and only if no key file existed, so the cleanup below
        // never deletes a key that an earlier import left.
        chaveNova = !chaveExistia;
        Renomear(certTmp, certFinal);
    } catch (...) {
        ::unlink(QFile::encodeName(certTmp).constData());
        ::unlink(QFile::encodeName(keyTmp).constData());
        if (chaveNova)
            ::unlink(QFile::encodeName(keyFinal).constData());
        // The key text is wiped on both the failure and the success path.
        OPENSSL_cleanse(chave.data(), static_cast<size_t>(chave.size()));
        throw;
    }
    OPENSSL_cleanse(chave.data(), static_cast<size_t>(chave.size()));
    return thumb;
}

QString CertStore::ImportFile(const QString& pfxFile, const QByteArray& password)
{
    QFile f(pfxFile);
    if (!f.open(QIODevice::ReadOnly))
        throw CertStoreError(Msg("Arquivo: ") + pfxFile + Msg(" não encontrado"));
    return Import(f.readAll(), password);
}

bool CertStore::Remove(const QString& thumbprint)
{
    CheckFolder();
    QDir dir(folder_);
    for (const QString& pem : dir.entryList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name)) {
        const QString stem = pem.left(pem.size() - 4);
        // Upper-cased because the stored names use ThumbprintHex's upper-case form; only the first
        // match is removed.
        if (stem.endsWith(QLatin1Char('-') + thumbprint.toUpper())) {
            // the certificate goes first, so the entry disappears at once
            QFile::remove(dir.filePath(pem));
            QFile::remove(dir.filePath(stem + QStringLiteral(".key")));
            return true;
        }
    }
    return false;
}

CertContextPtr CertStore::Acquire(const StoreEntry& entry, KeyState& state) const
{
    state = KeyState::Ok;
    if (entry.location == KeyLocation::Token) {
        // Without a token session the context has no key, and state is NoModule.
        if (!entry.token.session) {
            state = KeyState::NoModule;
            return CertContext::Create(entry.cert.get(), nullptr, nullptr, KeyLocation::Token);
        }
        return entry.token.session->Context(entry.token);
    }

    // the chain: the certificates after the first in the PEM file
    STACK_OF(X509)* chain = sk_X509_new_null();
    {
        QFile f(entry.certFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray pem = f.readAll();
            BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
            bool primeiro = true;
            // Every certificate after the first is taken as chain. The first, the entry's own
            // certificate, is freed.
            while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                if (primeiro)
                    X509_free(x);
                else
                    sk_X509_push(chain, x);
                primeiro = false;
            }
            BIO_free(bio);
            ERR_clear_error();
        }
    }
    EVP_PKEY* key = nullptr;
    if (!QFileInfo::exists(entry.keyFile)) {
        state = KeyState::Missing;
    } else {
        // A key file open to others raises after the chain is freed.
        if (AbertoAOutros(entry.keyFile)) {
            sk_X509_pop_free(chain, X509_free);
            throw CertStoreError(Msg("O arquivo da chave privada está aberto a outros usuários (use permissão 0600): ") +
                                 entry.keyFile);
        }
        QFile f(entry.keyFile);
        if (!f.open(QIODevice::ReadOnly)) {
            state = KeyState::Missing;
        } else {
            QByteArray pem = f.readAll();
            BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
            key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            OPENSSL_cleanse(pem.data(), static_cast<size_t>(pem.size()));
            ERR_clear_error();
            // A key that does not parse or does not match the certificate is dropped and reported
            // as Corrupt.
            if (!key || X509_check_private_key(entry.cert.get(), key) != 1) {
                EVP_PKEY_free(key);
                key = nullptr;
                ERR_clear_error();
                state = KeyState::Corrupt;
            }
        }
    }
    // The location is Software only when a key was loaded; state tells Missing from Corrupt.
    // Create takes its own references, so the local key and chain are freed right after.
    CertContextPtr ctx = CertContext::Create(entry.cert.get(), key, chain,
                                             key ? KeyLocation::Software : KeyLocation::Unknown);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    return ctx;
}

}  // namespace fiscal::certstore
