#include "platform/core/atomic_file.h"

#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal {

namespace {

QString ErrnoText() { return SystemErrorText(errno); }

QString FolderOf(const QString& path)
{
    const QFileInfo info(path);
    return info.absolutePath();
}

// The user the process runs as, by name (its number when it has none).
QString NomeDoUsuario()
{
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* achado = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &achado) == 0 && achado && achado->pw_name &&
        *achado->pw_name)
        return QString::fromLocal8Bit(achado->pw_name);
    return QString::number(uid);
}

// Why a file could not be made in `folder` (errno): the system's reason and, when the folder
// refuses this user, who must be able to write there.
QString RecusaDaPasta(const QString& folder)
{
    const int erro = errno;
    QString texto = SystemErrorText(erro);
    if (erro == EACCES || erro == EPERM)
        texto += QStringLiteral(": o usuário %1 precisa poder gravar na pasta %2").arg(NomeDoUsuario(), ShownName(folder));
    return texto;
}

// The reason a folder could not be made: that of its nearest existing parent, which refused it.
QString RecusaAoCriar(const QString& folder)
{
    const int erro = errno;
    if (erro != EACCES && erro != EPERM)
        return QString();
    QString pai = folder;
    while (pai.size() > 1 && pai.endsWith(QLatin1Char('/')))
        pai.chop(1);
    do {
        pai = FolderOf(pai);
    } while (pai.size() > 1 && !IsFolder(pai));
    errno = erro;
    return QStringLiteral(": ") + RecusaDaPasta(pai);
}

// Raises when the path's last part is a symbolic link: a write never goes through one (it could
// replace any file the link points at). Folders on the way may be links.
void RefuseSymbolicLink(const QString& path)
{
    struct stat st {};
    if (::lstat(NameToBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        throw EFileError(
            QStringLiteral("Não foi possível gravar o arquivo %1: é um link simbólico")
                .arg(ShownName(path)));
}

// A file with no name in the folder (O_TMPFILE): killed before Commit(), the writer leaves
// nothing behind. -1 where the file system cannot make one; the caller then names a temporary.
int OpenUnnamed(const QString& folder, int mode)
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0)  // linking it later goes through /proc
        return -1;
    const int fd = ::open(NameToBytes(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -2;  // a real failure (rights, space), reported as such
    return fd;
#else
    (void)folder;
    (void)mode;
    return -1;
#endif
}

// Gives the unnamed file behind fd the name path; false with errno set when it cannot.
bool LinkUnnamed(int fd, const QByteArray& path)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// The base name of the temporaries of a file named `name`: long names are cut so that the
// temporary's name still fits.
QString TemporaryBase(const QString& name)
{
    return NameToBytes(name).size() > 200 ? name.left(50) : name;
}

// The mark that sets the writer's temporaries apart from everyone else's hidden files:
// ".<name>.kontar-tmp-XXXXXX".
constexpr char kMarca[] = ".kontar-tmp-";
constexpr std::size_t kTamanhoMarca = sizeof kMarca - 1;

// A temporary older than this belongs to a writer that was killed: a live one renames it within
// seconds (and holds it locked meanwhile).
constexpr time_t kTemporarioVelhoSegundos = 6 * 3600;

bool TemporarySuffix(const char* p)
{
    for (int i = 0; i < 6; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return p[6] == '\0';
}

// The target name of a temporary name ".<name>.kontar-tmp-XXXXXX"; empty when the name is not
// of that form.
QByteArray TargetOfTemporary(const char* entry)
{
    const std::size_t n = std::strlen(entry);
    const std::size_t cauda = kTamanhoMarca + 6;
    if (n < cauda + 2 || entry[0] != '.' || std::memcmp(entry + n - cauda, kMarca, kTamanhoMarca) != 0 ||
        !TemporarySuffix(entry + n - 6))
        return {};
    return QByteArray(entry + 1, static_cast<qsizetype>(n - cauda - 1));
}

using JuizDoTemporario = std::function<bool(const QString& target, const QString& temporary)>;

std::mutex juizMutex;
JuizDoTemporario& Juiz()
{
    static JuizDoTemporario juiz;
    return juiz;
}

// The temporary's target, when it stands in the folder, is a regular file the judge takes as
// whole and holding what the temporary holds: only then is the temporary not the only copy of
// what it holds. A missing target is the caller's to decide (missingOk), and the judge's too.
bool TargetAllowsRemoval(int dirFd, const QString& folder, const QByteArray& target, const QByteArray& entry,
                         bool missingOk)
{
    struct stat st {};
    if (::fstatat(dirFd, target.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!missingOk || errno != ENOENT)
            return false;
    } else if (!S_ISREG(st.st_mode)) {
        return false;
    }
    JuizDoTemporario juiz;
    {
        std::lock_guard<std::mutex> trava(juizMutex);
        juiz = Juiz();
    }
    if (!juiz)
        return true;
    QString caminho = folder;
    if (!caminho.endsWith(QLatin1Char('/')))
        caminho += QLatin1Char('/');
    return juiz(caminho + NameFromBytes(target), caminho + NameFromBytes(entry));
}

// Removes the temporary when it is a regular file, hours old, that no writer holds (a live writer
// keeps its temporary locked from creation to rename), unless its target stands beside it and is
// not whole.
bool RemoveIfStale(int dirFd, const QString& folder, const char* entry)
{
    if (!TargetAllowsRemoval(dirFd, folder, TargetOfTemporary(entry), entry, true))
        return false;
    const int fd = ::openat(dirFd, entry, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool removed = false;
    // File times are the kernel's, so the age is measured on its clock.
    const time_t agora = std::time(nullptr);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && agora - st.st_mtime >= kTemporarioVelhoSegundos &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the same file under that name: nothing replaced it meanwhile.
        struct stat now {};
        if (::fstatat(dirFd, entry, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            removed = ::unlinkat(dirFd, entry, 0) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

QString ProcessUserName() { return NomeDoUsuario(); }

QByteArray TemporaryTarget(const QByteArray& entry) { return TargetOfTemporary(entry.constData()); }

void SetTemporaryTargetJudge(std::function<bool(const QString& target, const QString& temporary)> judge)
{
    std::lock_guard<std::mutex> trava(juizMutex);
    Juiz() = std::move(judge);
}

bool RemoveAbandonedTemporary(int folderFd, const QString& folder, const QByteArray& entry)
{
    const QByteArray alvo = TargetOfTemporary(entry.constData());
    if (alvo.isEmpty() || !TargetAllowsRemoval(folderFd, folder, alvo, entry, false))
        return false;
    struct stat st {};
    const int fd = ::openat(folderFd, entry.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat now {};
        if (::fstatat(folderFd, entry.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            removed = ::unlinkat(folderFd, entry.constData(), 0) == 0;
    }
    ::close(fd);
    return removed;
}

namespace {

// Makes the rename durable. A folder that cannot be opened for reading is left as it is; a
// failed flush of it is the write's failure (EINVAL: the file system keeps no folder to flush).
void SyncFolder(const QString& path)
{
    const int dfd = ::open(NameToBytes(FolderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    const bool falhou = ::fsync(dfd) != 0 && errno != EINVAL;
    const QString reason = falhou ? ErrnoText() : QString();
    ::close(dfd);
    if (falhou)
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path), reason));
}

// The process's file mode creation mask, read without changing it.
mode_t ProcessUmask()
{
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char linha[256];
        unsigned int mascara = 0;
        bool achou = false;
        while (!achou && std::fgets(linha, sizeof linha, f))
            achou = std::sscanf(linha, "Umask: %o", &mascara) == 1;
        std::fclose(f);
        if (achou)
            return static_cast<mode_t>(mascara);
    }
    const mode_t mascara = ::umask(022);
    ::umask(mascara);
    return mascara;
}

}  // namespace

namespace {

using Resumo = std::array<unsigned char, 32>;  // SHA-256

// The digest of the bytes; false when it cannot be made.
bool Resumir(const char* data, qsizetype size, Resumo& out)
{
    unsigned int n = 0;
    return EVP_Digest(data, static_cast<size_t>(size), out.data(), &n, EVP_sha256(), nullptr) == 1 &&
           n == out.size();
}

// What the program last read or wrote under each name: the digest of its bytes (never the bytes
// themselves), their size, and the file's modification time then.
struct Identidade {
    off_t size = 0;
    time_t mtime = 0;
    Resumo resumo{};
};

std::mutex g_conhecidosTrava;
QHash<QString, Identidade> g_conhecidos;

}  // namespace

// A record's files, and whether it still takes reads.
struct FileRecord::State {
    QHash<QString, Identidade> arquivos;
    bool lendo = true;
};

namespace {

std::vector<FileRecord::State*> g_registros;  // the records open, under g_conhecidosTrava

QString ChaveDoArquivo(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
}

// Without a digest nothing is remembered: the file then counts as never read. The records open
// take it too (a read only while they take reads).
void Lembrar(const QString& path, const struct stat& st, off_t size, const Resumo* resumo, bool escrito)
{
    const QString chave = ChaveDoArquivo(path);
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    const auto lembrar = [&](QHash<QString, Identidade>& em) {
        if (resumo)
            em.insert(chave, Identidade{size, st.st_mtime, *resumo});
        else
            em.remove(chave);
    };
    lembrar(g_conhecidos);
    for (FileRecord::State* r : g_registros)
        if (escrito || r->lendo)
            lembrar(r->arquivos);
}

void LembrarLidos(const QString& path, const struct stat& st, const QByteArray& bytes)
{
    Resumo r;
    Lembrar(path, st, static_cast<off_t>(bytes.size()), Resumir(bytes.constData(), bytes.size(), r) ? &r : nullptr,
            false);
}

std::optional<Identidade> Conhecido(const QString& path)
{
    const QString chave = ChaveDoArquivo(path);
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    const auto it = g_conhecidos.constFind(chave);
    if (it == g_conhecidos.constEnd())
        return std::nullopt;
    return *it;
}

// The room HoldRoomForWrite holds: an unnamed file of the path's folder, its blocks allocated.
struct EscritaReservada {
    QString path;
    int fd = -1;
    qint64 bytes = 0;
};
std::mutex g_reservadaTrava;
EscritaReservada g_reservada;

// The held room of the path, taken out of the hold; fd -1 when none is held for it.
EscritaReservada TomarReservada(const QString& path)
{
    std::lock_guard<std::mutex> trava(g_reservadaTrava);
    if (g_reservada.fd < 0 || g_reservada.path != QDir::cleanPath(path))
        return {};
    return std::exchange(g_reservada, EscritaReservada{});
}

}  // namespace

int HoldRoomForWrite(const QString& path, qint64 bytes)
{
    ReleaseHeldWrite();
    // In the nearest folder on the way that stands: a folder still to be made is on its disk, and
    // nothing is made before the write.
    QString folder = FolderOf(path);
    while (!QFileInfo(folder).isDir()) {
        const QString acima = FolderOf(folder);
        if (acima.isEmpty() || acima == folder)
            return ENOENT;
        folder = acima;
    }
    const int fd = OpenUnnamed(folder, 0600);
    if (fd < 0)
        return fd == -2 ? errno : EOPNOTSUPP;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) {
        const int falha = errno;
        ::close(fd);
        return falha;
    }
    std::lock_guard<std::mutex> trava(g_reservadaTrava);
    g_reservada = {QDir::cleanPath(path), fd, bytes};
    return 0;
}

void ReleaseHeldWrite()
{
    std::lock_guard<std::mutex> trava(g_reservadaTrava);
    if (g_reservada.fd >= 0)
        ::close(g_reservada.fd);
    g_reservada = EscritaReservada{};
}

// The digest of what goes to the temporary, kept as it is written.
struct AtomicFile::DigestState {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    ~DigestState() { EVP_MD_CTX_free(ctx); }
};

AtomicFile::AtomicFile(QString path, int permissions, bool forcePermissions)
    : path_(std::move(path)), permissions_(permissions), forcePermissions_(forcePermissions)
{
}

AtomicFile::~AtomicFile() { Cancel(); }

void AtomicFile::Open()
{
    if (fd_ >= 0)
        return;
    if (path_.isEmpty())
        throw EFileError(QStringLiteral("Nome de arquivo vazio"));
    RefuseSymbolicLink(path_);
    const QString folder = FolderOf(path_);
    if (!MakeFolders(folder))
        throw EFileError(QStringLiteral("Não foi possível criar a pasta %1").arg(ShownName(folder)) + RecusaAoCriar(folder));

    // A new file gets the process's umask; an old one keeps its mode.
    int mode = permissions_;
    struct stat st {};
    const QByteArray target = NameToBytes(path_);
    if (!forcePermissions_) {
        if (::stat(target.constData(), &st) == 0)
            mode = st.st_mode & 07777;
        else
            mode = permissions_ & ~static_cast<int>(ProcessUmask());
    }

    // The room held for this write, when there is one: its blocks are allocated already.
    if (const EscritaReservada reservada = TomarReservada(path_); reservada.fd >= 0) {
        fd_ = reservada.fd;
        held_ = reservada.bytes;
    } else {
        fd_ = OpenUnnamed(folder, mode);
    }
    if (fd_ == -2) {
        fd_ = -1;
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), RecusaDaPasta(folder)));
    }
    unnamed_ = fd_ >= 0;
    for (int tentativa = 0; !unnamed_ && tempPath_.isEmpty(); ++tentativa) {
        QByteArray tmpl = TemporaryTemplate();
        fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), RecusaDaPasta(folder)));
        // Named before it is locked: a sweep that took it in that moment removed it, and another is
        // made. The lock waits for such a sweep to let go.
        struct stat meu {}, nome {};
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (::fstat(fd_, &meu) == 0 && ::lstat(tmpl.constData(), &nome) == 0 && meu.st_ino == nome.st_ino &&
            meu.st_dev == nome.st_dev) {
            tempPath_ = NameFromBytes(tmpl);
        } else {
            ::close(fd_);
            fd_ = -1;
            if (tentativa >= 100)
                throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: o temporário foi retirado")
                                     .arg(ShownName(path_)));
        }
    }
    ::fchmod(fd_, static_cast<mode_t>(mode));
    digest_ = std::make_unique<DigestState>();
    // Held until the descriptor closes, after the rename: a cleaner never takes a temporary that
    // is being written.
    ::flock(fd_, LOCK_EX | LOCK_NB);
}

QByteArray AtomicFile::TemporaryTemplate() const
{
    // the temporary name must fit where the target's name just fits (255 bytes)
    const QString base = TemporaryBase(QFileInfo(path_).fileName());
    return NameToBytes(FolderOf(path_) + QLatin1Char('/') + QLatin1Char('.') + base) + kMarca + "XXXXXX";
}

// Names the unnamed file: straight at the target when there is none (no moment with a stray
// name), otherwise a temporary that the rename below replaces the target with at once.
void AtomicFile::LinkUnnamedFile()
{
    const QByteArray target = NameToBytes(path_);
    struct stat st {};
    if (::lstat(target.constData(), &st) != 0 && errno == ENOENT) {
        if (LinkUnnamed(fd_, target))
            return;
        if (errno != EEXIST)
            throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), ErrnoText()));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = TemporaryTemplate();
        const QByteArray suffix = QByteArray::number(QRandomGenerator::global()->generate64(), 36).right(6);
        name.replace(name.size() - 6, 6, suffix.rightJustified(6, '0'));
        if (LinkUnnamed(fd_, name)) {
            tempPath_ = NameFromBytes(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), ErrnoText()));
}

void AtomicFile::Write(const QByteArray& data)
{
    Open();
    if (digest_->ok)
        digest_->ok = EVP_DigestUpdate(digest_->ctx, data.constData(), static_cast<size_t>(data.size())) == 1;
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const QString reason = ErrnoText();
            Cancel();
            throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), reason));
        }
        p += n;
        left -= n;
    }
}

void AtomicFile::Seek(qint64 offset)
{
    Open();
    if (digest_)
        digest_->ok = false;  // the digest follows the bytes only when they come in order
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const QString reason = ErrnoText();
        Cancel();
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, reason));
    }
}

qint64 AtomicFile::Position() const
{
    return fd_ < 0 ? -1 : static_cast<qint64>(::lseek(fd_, 0, SEEK_CUR));
}

int AtomicFile::OpenForReading()
{
    Open();
    // the file itself, named or not
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd_);
    int fd = ::open(proc.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && !tempPath_.isEmpty())
        fd = ::open(NameToBytes(tempPath_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path_, ErrnoText()));
    return fd;
}

void AtomicFile::Sync()
{
    Open();
    if (::fsync(fd_) != 0)
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), ErrnoText()));
}

void AtomicFile::Commit()
{
    Open();
    const auto falha = [&](const QString& reason) {
        Cancel();
        return EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path_), reason));
    };
    // What the held room kept beyond the bytes written goes back to the disk.
    if (held_ > 0) {
        const off_t fim = ::lseek(fd_, 0, SEEK_END);
        // a file cut shorter gives back every block past its end, those kept beyond it too
        if (fim >= 0 && fim < held_ && ::ftruncate(fd_, fim + 1) == 0) {
            [[maybe_unused]] const int r = ::ftruncate(fd_, fim);
        }
        held_ = 0;
    }
    if (::fsync(fd_) != 0)
        throw falha(ErrnoText());
    if (unnamed_) {
        try {
            LinkUnnamedFile();
        } catch (const EFileError&) {
            Cancel();
            throw;
        }
    }
    // The temporary stays open, and so locked, until it has its final name.
    if (!tempPath_.isEmpty()) {
        if (::rename(NameToBytes(tempPath_).constData(), NameToBytes(path_).constData()) != 0)
            throw falha(ErrnoText());
        tempPath_.clear();
    }
    struct stat st {};
    const bool visto = ::fstat(fd_, &st) == 0;
    Resumo resumo;
    unsigned int n = 0;
    const bool resumido = digest_->ok && EVP_DigestFinal_ex(digest_->ctx, resumo.data(), &n) == 1 && n == resumo.size();
    digest_.reset();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw falha(ErrnoText());
    SyncFolder(path_);
    Lembrar(path_, st, st.st_size, visto && resumido ? &resumo : nullptr, true);
}

void AtomicFile::Cancel()
{
    digest_.reset();
    held_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.isEmpty()) {
        ::unlink(NameToBytes(tempPath_).constData());
        tempPath_.clear();
    }
}

int RemoveStaleTemporaries(const QString& folder, const std::function<bool(const QString& name)>& ours)
{
    // Never through a link: the folder opened must be the one named, no link on the way to it.
    const QString absoluta = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const int dirFd =
        ::open(NameToBytes(absoluta).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    char real[4096];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(dirFd);
    const ssize_t n = ::readlink(proc.constData(), real, sizeof real);
    if (n <= 0 || QByteArray(real, n) != NameToBytes(absoluta)) {
        ::close(dirFd);
        return 0;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray target = TargetOfTemporary(e->d_name);
        if (!target.isEmpty() && ours(NameFromBytes(target)))
            candidates.emplace_back(e->d_name);
    }
    int removed = 0;
    for (const QByteArray& name : candidates)
        removed += RemoveIfStale(::dirfd(dir), absoluta, name.constData()) ? 1 : 0;
    ::closedir(dir);
    return removed;
}

int RemoveStaleTemporaries(const QString& path)
{
    const QString base = TemporaryBase(QFileInfo(path).fileName());
    if (base.isEmpty())
        return 0;
    return RemoveStaleTemporaries(FolderOf(path), [&](const QString& name) { return name == base; });
}

void WriteFileAtomic(const QString& path, const QByteArray& data, int permissions, bool forcePermissions)
{
    AtomicFile file(path, permissions, forcePermissions);
    file.Write(data);
    file.Commit();
}

bool TryWriteFileAtomic(const QString& path, const QByteArray& data, QString* error)
{
    try {
        WriteFileAtomic(path, data);
        return true;
    } catch (const Exception& e) {
        if (error)
            *error = e.Message();
        return false;
    }
}

void AppendFileAtomic(const QString& path, const QByteArray& data, bool createFolders)
{
    if (path.isEmpty())
        throw EFileError(QStringLiteral("Nome de arquivo vazio"));
    const QString folder = FolderOf(path);
    if (createFolders) {
        if (!MakeFolders(folder))
            throw EFileError(QStringLiteral("Não foi possível criar a pasta %1").arg(ShownName(folder)));
    } else if (!IsFolder(folder)) {
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: pasta inexistente").arg(ShownName(path)));
    }
    RefuseSymbolicLink(path);
    // One put there meanwhile makes the open fail; a FIFO or a device is never waited on nor
    // written to.
    const int fd = ::open(NameToBytes(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            RefuseSymbolicLink(path);
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path), ErrnoText()));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: não é um arquivo comum").arg(ShownName(path)));
    }
    const char* p = data.constData();
    qsizetype left = data.size();
    QString reason;
    // one write per call; the loop only resumes a write the system cut short
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = ErrnoText();
            break;
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0 && reason.isEmpty())
        reason = ErrnoText();
    if (!reason.isEmpty())
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(ShownName(path), reason));
}

namespace {

QString ErroDeLeitura(const QString& path, const QString& reason)
{
    return QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(ShownName(path), reason);
}

// Opens without waiting (a FIFO with no writer would block here); -1 with errno set on failure.
int AbrirParaLer(const QString& path, bool seguirLinks)
{
    return ::open(NameToBytes(path).constData(),
                  O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (seguirLinks ? 0 : O_NOFOLLOW));
}

// Why a file past the limit is not read.
QString GrandeDemais(qint64 limite)
{
    constexpr qint64 mb = 1024 * 1024;
    return limite % mb == 0 ? QStringLiteral("é grande demais (mais de %1 MB)").arg(limite / mb)
                            : QStringLiteral("é grande demais (mais de %1 bytes)").arg(limite);
}

// Reads the whole regular file behind fd (closed here), st being its state when opened; a file
// that grew meanwhile is read to its end. With a limit (> 0), a file past it raises, limit + 1
// bytes read at most, whatever its size or growth.
void LerDescritor(int fd, const QString& path, const struct stat& st, QByteArray& into, qint64 limite = 0)
{
    if (limite > 0 && st.st_size > limite) {
        ::close(fd);
        throw EFileError(ErroDeLeitura(path, GrandeDemais(limite)));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFileError(ErroDeLeitura(path, f.errorString()));
    }
    const qint64 tamanho = st.st_size;
    into.resize(tamanho);
    qint64 lidos = 0;
    while (lidos < tamanho) {
        const qint64 r = f.read(into.data() + lidos, tamanho - lidos);
        if (r < 0)
            throw EFileError(ErroDeLeitura(path, f.errorString()));
        if (r == 0)
            break;
        lidos += r;
    }
    into.truncate(lidos);
    if (lidos < tamanho)
        return;
    if (limite <= 0) {
        into += f.readAll();  // a file that grew, or one whose size is not known
        return;
    }
    // A file that grew: on to one byte past the limit at most.
    constexpr qint64 kBloco = 64 * 1024;
    while (lidos <= limite) {
        into.resize(lidos + std::min(kBloco, limite + 1 - lidos));
        const qint64 r = f.read(into.data() + lidos, into.size() - lidos);
        if (r < 0)
            throw EFileError(ErroDeLeitura(path, f.errorString()));
        lidos += r;
        into.truncate(lidos);
        if (r == 0)
            break;
    }
    if (lidos > limite)
        throw EFileError(ErroDeLeitura(path, GrandeDemais(limite)));
}

}  // namespace

QByteArray ReadFileBytes(const QString& path)
{
    QByteArray bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

void ReadFileBytes(const QString& path, QByteArray& into)
{
    const int fd = AbrirParaLer(path, true);
    if (fd < 0)
        throw EFileError(ErroDeLeitura(path, ErrnoText()));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFileError(ErroDeLeitura(path, QStringLiteral("não é um arquivo comum")));
    }
    LerDescritor(fd, path, st, into);
    LembrarLidos(path, st, into);
}

bool ReadRegularFileBytes(const QString& path, QByteArray& into, qint64 limit)
{
    const int fd = AbrirParaLer(path, false);
    if (fd < 0)
        throw EFileError(ErroDeLeitura(path, errno == ELOOP ? QStringLiteral("é um link simbólico") : ErrnoText()));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    LerDescritor(fd, path, st, into, limit);
    LembrarLidos(path, st, into);
    return true;
}

namespace {

// The file exactly as `visto` says it was read or written; raises EFileError naming it otherwise.
QByteArray LerComoVisto(const QString& path, const std::optional<Identidade>& visto, qint64* modified)
{
    const auto mudou = [&](const QString& reason) {
        return EFileError(QStringLiteral("O arquivo %1 não é mais o que foi lido: %2").arg(ShownName(path), reason));
    };
    const int fd = AbrirParaLer(path, false);
    if (fd < 0) {
        if (errno == ELOOP)
            throw mudou(QStringLiteral("é um link simbólico"));
        throw EFileError(ErroDeLeitura(path, ErrnoText()));
    }
    struct Fechar {
        int fd;
        ~Fechar() { ::close(fd); }
    } fechar{fd};
    struct stat antes {};
    if (::fstat(fd, &antes) != 0 || !S_ISREG(antes.st_mode))
        throw mudou(QStringLiteral("não é um arquivo comum"));
    if (!visto)
        throw mudou(QStringLiteral("não foi lido antes"));
    // Its bytes are what count, not its inode, mode, owner, links or times.
    if (antes.st_size != visto->size)
        throw mudou(QStringLiteral("foi trocado ou alterado"));

    // One byte more than was read at most: a file that grows is never read whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const qint64 limite = static_cast<qint64>(visto->size) + 1;
    QByteArray bytes(static_cast<qsizetype>(limite), Qt::Uninitialized);
    qint64 lidos = 0;
    while (lidos < limite) {
        const ssize_t r = ::read(fd, bytes.data() + lidos, static_cast<size_t>(limite - lidos));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EFileError(ErroDeLeitura(path, ErrnoText()));
        }
        if (r == 0)
            break;
        lidos += r;
    }
    bytes.truncate(static_cast<qsizetype>(lidos));

    Resumo resumo;
    if (lidos != visto->size || !Resumir(bytes.constData(), bytes.size(), resumo) || resumo != visto->resumo) {
        struct stat depois {};
        const bool durante = ::fstat(fd, &depois) != 0 || depois.st_size != antes.st_size ||
                             depois.st_mtim.tv_sec != antes.st_mtim.tv_sec ||
                             depois.st_mtim.tv_nsec != antes.st_mtim.tv_nsec ||
                             depois.st_ctim.tv_sec != antes.st_ctim.tv_sec ||
                             depois.st_ctim.tv_nsec != antes.st_ctim.tv_nsec;
        throw mudou(durante ? QStringLiteral("foi alterado durante a leitura") : QStringLiteral("foi trocado ou alterado"));
    }
    // The time it had when read, as the bytes are the ones read.
    if (modified)
        *modified = static_cast<qint64>(visto->mtime);
    return bytes;
}

}  // namespace

QByteArray ReadFileAsLastSeen(const QString& path, qint64* modified)
{
    return LerComoVisto(path, Conhecido(path), modified);
}

FileRecord::FileRecord() : state_(std::make_unique<State>())
{
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    g_registros.push_back(state_.get());
}

FileRecord::~FileRecord()
{
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    g_registros.erase(std::remove(g_registros.begin(), g_registros.end(), state_.get()), g_registros.end());
}

void FileRecord::CloseForReading()
{
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    state_->lendo = false;
}

bool FileRecord::Knows(const QString& path) const
{
    const QString chave = ChaveDoArquivo(path);
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    return state_->arquivos.contains(chave);
}

void FileRecord::Take(const QString& path)
{
    const QString chave = ChaveDoArquivo(path);
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    const auto it = g_conhecidos.constFind(chave);
    if (it != g_conhecidos.constEnd())
        state_->arquivos.insert(chave, *it);
}

void FileRecord::TakeFrom(const FileRecord& other, const QString& path)
{
    const QString chave = ChaveDoArquivo(path);
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    const auto it = other.state_->arquivos.constFind(chave);
    if (it != other.state_->arquivos.constEnd())
        state_->arquivos.insert(chave, *it);
}

bool FileRecord::Seen(const QString& path, qint64* size, qint64* modified) const
{
    const QString chave = ChaveDoArquivo(path);
    std::lock_guard<std::mutex> trava(g_conhecidosTrava);
    const auto it = state_->arquivos.constFind(chave);
    if (it == state_->arquivos.constEnd())
        return false;
    if (size)
        *size = static_cast<qint64>(it->size);
    if (modified)
        *modified = static_cast<qint64>(it->mtime);
    return true;
}

QByteArray FileRecord::ReadAsRecorded(const QString& path) const
{
    std::optional<Identidade> visto;
    {
        const QString chave = ChaveDoArquivo(path);
        std::lock_guard<std::mutex> trava(g_conhecidosTrava);
        const auto it = state_->arquivos.constFind(chave);
        if (it != state_->arquivos.constEnd())
            visto = *it;
    }
    return LerComoVisto(path, visto, nullptr);
}

bool LastSeen(const QString& path, qint64* size, qint64* modified)
{
    const std::optional<Identidade> visto = Conhecido(path);
    if (!visto)
        return false;
    if (size)
        *size = static_cast<qint64>(visto->size);
    if (modified)
        *modified = static_cast<qint64>(visto->mtime);
    return true;
}

}  // namespace fiscal
