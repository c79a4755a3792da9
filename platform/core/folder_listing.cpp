/*
 * Converts file names between the system's raw bytes and QString without losing bytes that are not
 * valid UTF-8, and builds path queries, folder creation, error texts and folder listing on that.
 * Each undecodable byte becomes one UTF-16 unit in U+DC80..U+DCFF: NameToBytes turns it back into
 * the same byte, and ShownName shows it as an escape. Every path goes through NameToBytes before a
 * system call. ListFolder reads all raw names first, may sweep abandoned writer temporaries among
 * them, then classifies each remaining entry, looking at a link itself before what it points to.
 */
#include "platform/core/folder_listing.h"

#include "platform/core/atomic_file.h"

#include <QSet>

#include <cerrno>
#include <cstring>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal {

namespace {

// Bytes 0x80..0xFF that are not part of a valid sequence map one to one onto this range of lone
// low surrogates.
constexpr char16_t kPrimeiroGuardado = 0xDC80;
constexpr char16_t kUltimoGuardado = 0xDCFF;

bool Continuacao(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at p (n bytes left), 0 when there is none.
int Sequencia(const unsigned char* p, qsizetype n, char32_t& cp)
{
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms; for example
    // C3 A9 gives U+00E9 in two bytes.
    if (c >= 0xC2 && c <= 0xDF && n >= 2 && Continuacao(p[1])) {
        cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && n >= 3 && Continuacao(p[1]) && Continuacao(p[2])) {
        // no overlong form, no surrogate
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && n >= 4 && Continuacao(p[1]) && Continuacao(p[2]) && Continuacao(p[3])) {
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
        return 4;
    }
    // A lone continuation byte, a sequence cut short by the end of the name, or a lead byte of
    // 0xF5 or above ends here.
    return 0;
}

bool Guardado(char16_t u) { return u >= kPrimeiroGuardado && u <= kUltimoGuardado; }

bool TemSubstituto(const QString& s)
{
    for (const QChar c : s)
        if (c.isSurrogate())
            return true;
    return false;
}

}  // namespace

QString NameFromBytes(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int k = Sequencia(p + i, n - i, cp);
        // A byte below 0x80 always decodes, so only a byte of 0x80 or more fails here and p[i] -
        // 0x80 stays in 0..0x7F. The byte 0xFF, for example, becomes U+DCFF, and decoding goes on
        // from the next byte.
        if (k == 0) {
            out.append(QChar(char16_t(kPrimeiroGuardado + (p[i] - 0x80))));
            ++i;
            continue;
        }
        // Code points above U+FFFF become a surrogate pair; U+1F600 gives v = 0xF600, then 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out.append(QChar(char16_t(0xD800 + (v >> 10))));
            out.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += k;
    }
    return out;
}

QByteArray NameToBytes(const QString& name)
{
    // A name with no surrogate unit holds no kept byte, so plain UTF-8 conversion gives its bytes.
    if (!TemSubstituto(name))
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() * 3);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        // A proper pair is encoded as one four-byte character before kept units are checked,
        // because a pair's low half may itself fall in the kept range.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            out += QString(name.constData() + i, 2).toUtf8();
            ++i;
        } else if (Guardado(u)) {
            out += char(0x80 + (u - kPrimeiroGuardado));
        } else {
            out += QString(name.at(i)).toUtf8();
        }
    }
    return out;
}

int KeptByte(QChar c)
{
    const char16_t u = c.unicode();
    // U+DC9F, for example, gives 0x9F; any other character gives -1.
    return Guardado(u) ? 0x80 + (u - kPrimeiroGuardado) : -1;
}

QString ShownName(const QString& name)
{
    if (!TemSubstituto(name))
        return name;
    QString out;
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        const bool par = QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode());
        if (par) {
            out.append(name.at(i)).append(name.at(i + 1));
            ++i;
        } else if (Guardado(u)) {
            // A kept byte is shown as a backslash escape with two lowercase hex digits, so 0xFF
            // shows as \xff.
            out += QStringLiteral("\\x%1").arg(unsigned(0x80 + (u - kPrimeiroGuardado)), 2, 16, QLatin1Char('0'));
        } else {
            out.append(name.at(i));
        }
    }
    return out;
}

namespace {

bool Stat(const QString& path, struct stat& st, bool followLinks)
{
    // An empty path is never passed to the system; it counts as absent.
    if (path.isEmpty())
        return false;
    const QByteArray bytes = NameToBytes(path);
    return (followLinks ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st)) == 0;
}

bool MakeFolderBytes(const QByteArray& folder)
{
    struct stat st {};
    // An existing path only answers whether it is a folder (links followed), so a file in the way
    // fails rather than being created over.
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const qsizetype barra = folder.lastIndexOf('/');
    // Parents are made first; barra > 0 stops an absolute path from recursing into the empty part
    // before its first slash.
    if (barra > 0 && !MakeFolderBytes(folder.left(barra)))
        return false;
    if (::mkdir(folder.constData(), 0777) == 0)
        return true;
    // EEXIST here means the folder appeared between the stat and the mkdir; that still succeeds
    // when it is a folder.
    return errno == EEXIST && ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool PathExists(const QString& path)
{
    struct stat st {};
    return Stat(path, st, true);
}

bool IsRegularFile(const QString& path)
{
    struct stat st {};
    return Stat(path, st, true) && S_ISREG(st.st_mode);
}

bool IsFolder(const QString& path)
{
    struct stat st {};
    return Stat(path, st, true) && S_ISDIR(st.st_mode);
}

bool IsSymbolicLink(const QString& path)
{
    struct stat st {};
    return Stat(path, st, false) && S_ISLNK(st.st_mode);
}

bool MakeFolders(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QByteArray bytes = NameToBytes(folder);
    // Trailing slashes are dropped but a lone "/" stays, so "a/b//" becomes "a/b".
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return MakeFolderBytes(bytes);
}

QString SystemErrorText(int error)
{
    switch (error) {
    case EACCES: return QStringLiteral("permissão negada");
    case EPERM: return QStringLiteral("operação não permitida");
    case ENOENT: return QStringLiteral("arquivo ou pasta inexistente");
    case ENOTDIR: return QStringLiteral("parte do caminho não é uma pasta");
    case EISDIR: return QStringLiteral("é uma pasta");
    case EEXIST: return QStringLiteral("o arquivo já existe");
    case ENOTEMPTY: return QStringLiteral("a pasta não está vazia");
    case ENOSPC: return QStringLiteral("não há espaço livre no disco");
    case EDQUOT: return QStringLiteral("cota de disco excedida");
    case EROFS: return QStringLiteral("o sistema de arquivos é somente leitura");
    case EIO: return QStringLiteral("erro de entrada e saída do disco");
    case EFBIG: return QStringLiteral("arquivo grande demais");
    case ENAMETOOLONG: return QStringLiteral("nome grande demais");
    case ELOOP: return QStringLiteral("links simbólicos demais ou em laço");
    case EMFILE:
    case ENFILE: return QStringLiteral("arquivos abertos demais");
    case EBUSY: return QStringLiteral("recurso ocupado");
    case ETXTBSY: return QStringLiteral("arquivo em uso");
    case EXDEV: return QStringLiteral("arquivo em outro sistema de arquivos");
    case ENOMEM: return QStringLiteral("memória insuficiente");
    case EINVAL: return QStringLiteral("argumento inválido");
    case ESTALE: return QStringLiteral("arquivo de rede não mais disponível");
    case ENODEV:
    case ENXIO: return QStringLiteral("dispositivo inexistente");
    default:
        return QStringLiteral("erro do sistema %1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

FolderListing ListFolder(const QString& folder, QList<FolderEntry>& entries, QString* reason, bool sweepTemporaries)
{
    // Entries are cleared first, so every failure and every Missing leaves them empty.
    entries.clear();
    const auto falhou = [&](int erro) {
        if (reason)
            *reason = SystemErrorText(erro);
        return FolderListing::Failed;
    };
    const int fd = ::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FolderListing::Missing : falhou(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int erro = errno;
        ::close(fd);
        return falhou(erro);
    }
    struct Fechar {
        DIR* d;
        ~Fechar() { ::closedir(d); }
    } fechar{dir};

    std::vector<QByteArray> nomes;
    for (;;) {
        // readdir returns null both at the end and on error; resetting errno to 0 tells them
        // apart.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0)
                return falhou(errno);
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // All names are gathered before any is examined, so the sweep below sees every target name
        // in the folder.
        nomes.emplace_back(e->d_name);
    }

    if (sweepTemporaries) {
        QSet<QByteArray> todos(nomes.cbegin(), nomes.cend());
        std::erase_if(nomes, [&](const QByteArray& nome) {
            const QByteArray alvo = TemporaryTarget(nome);
            // A temporary goes only when its target is listed beside it and
            // RemoveAbandonedTemporary, working relative to the open folder, removes it. A removed
            // one drops out of the listing; one it keeps stays listed.
            return !alvo.isEmpty() && todos.contains(alvo) && RemoveAbandonedTemporary(::dirfd(dir), folder, nome);
        });
    }

    entries.reserve(static_cast<qsizetype>(nomes.size()));
    for (const QByteArray& nome : nomes) {
        FolderEntry entrada;
        entrada.name = NameFromBytes(nome);
        const auto tipo = [](const struct stat& st) {
            return S_ISDIR(st.st_mode)   ? FolderEntry::Folder
                   : S_ISREG(st.st_mode) ? FolderEntry::File
                                         : FolderEntry::Other;
        };
        struct stat st {};
        if (::fstatat(::dirfd(dir), nome.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: kept, so the caller never takes it as absent.
            entrada.kind = errno == ENOENT ? FolderEntry::Gone : FolderEntry::Dangling;
        } else if (S_ISLNK(st.st_mode)) {
            entrada.link = true;
            // A link is marked and classified by what it points to; a broken or looping link is
            // Dangling.
            entrada.kind = ::fstatat(::dirfd(dir), nome.constData(), &st, 0) == 0 ? tipo(st) : FolderEntry::Dangling;
        } else {
            entrada.kind = tipo(st);
        }
        entries.append(entrada);
    }
    return FolderListing::Listed;
}

}  // namespace fiscal
