#include "platform/core/atomic_file.h"

#include "platform/core/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <vector>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal {

namespace {

QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString FolderOf(const QString& path)
{
    const QFileInfo info(path);
    return info.absolutePath();
}

// Raises when the path's last part is a symbolic link: a write never goes through one (it could
// replace any file the link points at). Folders on the way may be links.
void RefuseSymbolicLink(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        throw EFileError(
            QStringLiteral("Não foi possível gravar o arquivo %1: é um link simbólico")
                .arg(path));
}

// A file with no name in the folder (O_TMPFILE): killed before Commit(), the writer leaves
// nothing behind. -1 where the file system cannot make one; the caller then names a temporary.
int OpenUnnamed(const QString& folder, int mode)
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0)  // linking it later goes through /proc
        return -1;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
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
    return QFile::encodeName(name).size() > 200 ? name.left(50) : name;
}

bool TemporarySuffix(const char* p)
{
    for (int i = 0; i < 6; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return p[6] == '\0';
}

// The target name of a temporary name ".<name>.XXXXXX"; empty when the name is not of that form.
QByteArray TargetOfTemporary(const char* entry)
{
    const std::size_t n = std::strlen(entry);
    if (n < 9 || entry[0] != '.' || entry[n - 7] != '.' || !TemporarySuffix(entry + n - 6))
        return {};
    return QByteArray(entry + 1, static_cast<qsizetype>(n - 8));
}

// Removes the temporary when it is a regular file that no writer holds: a live writer keeps its
// temporary locked from creation to rename.
bool RemoveIfStale(int dirFd, const char* entry)
{
    const int fd = ::openat(dirFd, entry, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the same file under that name: nothing replaced it meanwhile.
        struct stat now {};
        if (::fstatat(dirFd, entry, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            removed = ::unlinkat(dirFd, entry, 0) == 0;
    }
    ::close(fd);
    return removed;
}

void SyncFolder(const QString& folder)
{
    const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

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
    if (!QDir().mkpath(folder))
        throw EFileError(QStringLiteral("Não foi possível criar a pasta %1").arg(folder));

    int mode = permissions_;
    struct stat st {};
    const QByteArray target = QFile::encodeName(path_);
    if (!forcePermissions_ && ::stat(target.constData(), &st) == 0)
        mode = st.st_mode & 07777;

    // What a killed writer of this file left behind goes now.
    RemoveStaleTemporaries(path_);

    fd_ = OpenUnnamed(folder, mode);
    if (fd_ == -2) {
        fd_ = -1;
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, ErrnoText()));
    }
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        QByteArray tmpl = TemporaryTemplate();
        fd_ = ::mkstemp(tmpl.data());
        if (fd_ < 0)
            throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, ErrnoText()));
        tempPath_ = QFile::decodeName(tmpl);
    }
    ::fchmod(fd_, static_cast<mode_t>(mode));
    // Held until the descriptor closes: a cleaner never takes a temporary that is being written.
    ::flock(fd_, LOCK_EX | LOCK_NB);
}

QByteArray AtomicFile::TemporaryTemplate() const
{
    // the temporary name must fit where the target's name just fits (255 bytes)
    const QString base = TemporaryBase(QFileInfo(path_).fileName());
    return QFile::encodeName(FolderOf(path_) + QLatin1Char('/') + QLatin1Char('.') + base +
                             QStringLiteral(".XXXXXX"));
}

// Names the unnamed file: straight at the target when there is none (no moment with a stray
// name), otherwise a temporary that the rename below replaces the target with at once.
void AtomicFile::LinkUnnamedFile()
{
    const QByteArray target = QFile::encodeName(path_);
    struct stat st {};
    if (::lstat(target.constData(), &st) != 0 && errno == ENOENT) {
        if (LinkUnnamed(fd_, target))
            return;
        if (errno != EEXIST)
            throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, ErrnoText()));
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = TemporaryTemplate();
        const QByteArray suffix = QByteArray::number(QRandomGenerator::global()->generate64(), 36).right(6);
        name.replace(name.size() - 6, 6, suffix.rightJustified(6, '0'));
        if (LinkUnnamed(fd_, name)) {
            tempPath_ = QFile::decodeName(name);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, ErrnoText()));
}

void AtomicFile::Write(const QByteArray& data)
{
    Open();
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const QString reason = ErrnoText();
            Cancel();
            throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, reason));
        }
        p += n;
        left -= n;
    }
}

void AtomicFile::Commit()
{
    Open();
    // the descriptor is closed whether or not the flush succeeded
    QString reason;
    if (::fsync(fd_) != 0)
        reason = ErrnoText();
    if (reason.isEmpty() && unnamed_) {
        try {
            LinkUnnamedFile();
        } catch (const EFileError&) {
            Cancel();
            throw;
        }
        if (tempPath_.isEmpty()) {  // linked straight at the target
            ::close(fd_);  // flushed above: nothing left for close to fail on
            fd_ = -1;
            SyncFolder(FolderOf(path_));
            return;
        }
    }
    if (!unnamed_) {
        // a named temporary is complete only once closed; an unnamed one was flushed above and
        // stays open (and locked) until renamed
        if (::close(fd_) != 0 && reason.isEmpty())
            reason = ErrnoText();
        fd_ = -1;
    }
    if (!reason.isEmpty()) {
        Cancel();
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, reason));
    }
    if (::rename(QFile::encodeName(tempPath_).constData(), QFile::encodeName(path_).constData()) != 0) {
        reason = ErrnoText();
        Cancel();
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path_, reason));
    }
    tempPath_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    SyncFolder(FolderOf(path_));
}

void AtomicFile::Cancel()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.isEmpty()) {
        ::unlink(QFile::encodeName(tempPath_).constData());
        tempPath_.clear();
    }
}

int RemoveStaleTemporaries(const QString& folder, const std::function<bool(const QString& name)>& ours)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray target = TargetOfTemporary(e->d_name);
        if (!target.isEmpty() && ours(QFile::decodeName(target)))
            candidates.emplace_back(e->d_name);
    }
    int removed = 0;
    for (const QByteArray& name : candidates)
        removed += RemoveIfStale(::dirfd(dir), name.constData()) ? 1 : 0;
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
        if (!QDir().mkpath(folder))
            throw EFileError(QStringLiteral("Não foi possível criar a pasta %1").arg(folder));
    } else if (!QFileInfo(folder).isDir()) {
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: pasta inexistente").arg(path));
    }
    RefuseSymbolicLink(path);
    // one put there meanwhile makes the open fail
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno == ELOOP)
            RefuseSymbolicLink(path);
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, ErrnoText()));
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
        throw EFileError(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(path, reason));
}

namespace {

void Abrir(QFile& f, QIODevice::OpenMode modo)
{
    if (!f.open(modo))
        throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(f.fileName(), f.errorString()));
}

}  // namespace

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    Abrir(f, QIODevice::ReadOnly);
    return f.readAll();
}

void ReadFileBytes(const QString& path, QByteArray& into)
{
    QFile f(path);
    Abrir(f, QIODevice::ReadOnly | QIODevice::Unbuffered);
    const qint64 tamanho = f.isSequential() ? 0 : f.size();
    into.resize(tamanho);
    qint64 lidos = 0;
    while (lidos < tamanho) {
        const qint64 r = f.read(into.data() + lidos, tamanho - lidos);
        if (r <= 0)
            break;
        lidos += r;
    }
    into.truncate(lidos);
    if (lidos == tamanho)
        into += f.readAll();  // a file that grew, or one whose size is not known
}

bool ReadRegularFileBytes(const QString& path, QByteArray& into)
{
    // Opened without waiting (a FIFO with no writer would block here), then checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, ErrnoText()));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, f.errorString()));
    }
    const qint64 tamanho = st.st_size;
    into.resize(tamanho);
    qint64 lidos = 0;
    while (lidos < tamanho) {
        const qint64 r = f.read(into.data() + lidos, tamanho - lidos);
        if (r < 0)
            throw EFileError(QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, f.errorString()));
        if (r == 0)
            break;
        lidos += r;
    }
    into.truncate(lidos);
    if (lidos == tamanho)
        into += f.readAll();  // a file that grew
    return true;
}

}  // namespace fiscal
