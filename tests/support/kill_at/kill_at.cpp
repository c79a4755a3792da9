// Preloaded into a program under test: kills the process with SIGKILL just before the atomic
// writer's N-th link of an unnamed file ("link:N") or N-th rename of a hidden temporary
// ("rename:N"), as named by KONTAR_KILL_AT. Faults on request, by variables set to 1:
// KONTAR_NO_TMPFILE refuses unnamed files (EOPNOTSUPP, as CIFS, NFS or vfat do);
// KONTAR_SWEEP_AT_RENAME has a cleaner take every hidden temporary it can lock, just before it is
// renamed; KONTAR_EIO_FOLDER_SYNC fails every fsync of a folder with EIO. KONTAR_BLOCK_OPEN=<end>
// blocks the main thread for good in the open of a path ending so (as a FIFO would), after
// creating the file KONTAR_BLOCKED_MARK names. KONTAR_SIGTERM_AT_LINK=<end> sends the process
// SIGTERM once, just before the writer links a file whose name ends so, and goes on.
// KONTAR_SLOW_SYNC=<ms> slows the first fsync of a regular file whose bytes hold every
// "|"-separated piece of KONTAR_SLOW_SYNC_OF by that many milliseconds (a slow disk); with KONTAR_SIGTERM_AT_SYNC=1 the
// process is sent SIGTERM as that sync begins, and KONTAR_SLOW_SYNC_MARK, when given, is created
// then. KONTAR_SIGTERM_AT_EXIT=1 sends the process SIGTERM as it ends, once main has returned (this
// library's finaliser). KONTAR_EIO_SYNC_IN=<piece> fails with EIO every fsync of a regular file whose
// path (as /proc shows its descriptor) holds that piece and whose bytes hold every "|"-separated piece
// of KONTAR_EIO_SYNC_OF (a disk that loses one file's write). KONTAR_KILL_AT_RENAME_OF kills the
// process with SIGKILL just before it renames a hidden temporary whose bytes hold every piece of it.
// Other calls pass through untouched.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> links;
std::atomic<int> renames;

int limit(const char* kind)
{
    const char* spec = getenv("KONTAR_KILL_AT");
    const size_t n = strlen(kind);
    if (!spec || strncmp(spec, kind, n) != 0 || spec[n] != ':')
        return 0;
    return atoi(spec + n + 1);
}

bool asked(const char* name)
{
    const char* v = getenv(name);
    return v && strcmp(v, "1") == 0;
}

// A cleaner that honours the writer's lock: the file goes when nobody holds it.
void sweep(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlink(path);
    close(fd);
}

int hidden(const char* path)
{
    const char* slash = strrchr(path, '/');
    return (slash ? slash[1] : path[0]) == '.';
}

}  // namespace

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    static int (*real)(int, const char*, int, const char*, int);
    if (!real)
        real = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(dlsym(RTLD_NEXT, "linkat"));
    if (strncmp(oldpath, "/proc/self/fd/", 14) == 0) {
        static std::atomic<bool> signalled;
        const char* end = getenv("KONTAR_SIGTERM_AT_LINK");
        const size_t n = strlen(newpath), m = end ? strlen(end) : 0;
        if (m > 0 && n >= m && strcmp(newpath + n - m, end) == 0 && !signalled.exchange(true))
            kill(getpid(), SIGTERM);
        const int at = limit("link");
        if (at > 0 && links.fetch_add(1) + 1 == at)
            kill(getpid(), SIGKILL);
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

static bool holds(int fd, const char* text);

// Whether the file at path holds every piece of the variable's text.
static bool path_holds(const char* path, const char* variable)
{
    const char* text = getenv(variable);
    if (!text || !*text)
        return false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool sim = holds(fd, text);
    close(fd);
    return sim;
}

extern "C" int rename(const char* oldpath, const char* newpath)
{
    static int (*real)(const char*, const char*);
    if (!real)
        real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (hidden(oldpath)) {
        if (asked("KONTAR_SWEEP_AT_RENAME"))
            sweep(oldpath);
        const int at = limit("rename");
        if (at > 0 && renames.fetch_add(1) + 1 == at)
            kill(getpid(), SIGKILL);
        if (path_holds(oldpath, "KONTAR_KILL_AT_RENAME_OF"))
            kill(getpid(), SIGKILL);
    }
    return real(oldpath, newpath);
}

namespace {

void block_if_asked(const char* path, int (*real)(const char*, int, ...))
{
    const char* end = getenv("KONTAR_BLOCK_OPEN");
    if (!end || !*end || getpid() != gettid())
        return;
    const size_t n = strlen(path), m = strlen(end);
    if (n < m || strcmp(path + n - m, end) != 0)
        return;
    if (const char* mark = getenv("KONTAR_BLOCKED_MARK")) {
        const int fd = real(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    for (;;)
        pause();
}

int refuse_tmpfile(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE && asked("KONTAR_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return 1;
    }
#endif
    return 0;
}

// The open the preload stands before, once a blocking or refusal asked for has had its turn.
int open_through(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode)
{
    block_if_asked(path, real);
    if (refuse_tmpfile(flags))
        return -1;
    return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static int (*real)(const char*, int, ...);
    if (!real)
        real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open_through(real, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static int (*real)(const char*, int, ...);
    if (!real)
        real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open64"));
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open_through(real, path, flags, mode);
}

// Whether the regular file open as fd holds each "|"-separated piece of `text` (read through a descriptor of its own: the
// writer's may be write-only, and may have no name yet).
static bool holds(int fd, const char* text)
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const int own = open(proc, O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return false;
    static char buf[1 << 20];
    const ssize_t n = pread(own, buf, sizeof buf - 1, 0);
    close(own);
    if (n <= 0)
        return false;
    for (const char* piece = text; *piece;) {
        const char* end = strchr(piece, '|');
        const size_t len = end ? static_cast<size_t>(end - piece) : strlen(piece);
        if (len > 0 && !memmem(buf, static_cast<size_t>(n), piece, len))
            return false;
        piece += len + (end ? 1 : 0);
    }
    return true;
}

namespace {

void slow_sync_if_asked(int fd)
{
    static std::atomic<bool> done;
    const char* ms = getenv("KONTAR_SLOW_SYNC");
    const char* text = getenv("KONTAR_SLOW_SYNC_OF");
    struct stat st;
    if (!ms || !text || !*text || done.load() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !holds(fd, text) ||
        done.exchange(true))
        return;
    if (asked("KONTAR_SIGTERM_AT_SYNC"))
        kill(getpid(), SIGTERM);
    if (const char* mark = getenv("KONTAR_SLOW_SYNC_MARK")) {
        const int m = creat(mark, 0600);
        if (m >= 0)
            close(m);
    }
    const long n = atol(ms);
    timespec t{n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The file open as fd is one whose sync KONTAR_EIO_SYNC_IN and KONTAR_EIO_SYNC_OF fail.
bool eio_sync_asked(int fd)
{
    const char* in = getenv("KONTAR_EIO_SYNC_IN");
    const char* text = getenv("KONTAR_EIO_SYNC_OF");
    struct stat st;
    if (!in || !*in || !text || !*text || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char proc[64];
    char path[4096];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return strstr(path, in) && holds(fd, text);
}

}  // namespace

extern "C" int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    slow_sync_if_asked(fd);
    struct stat st;
    if (asked("KONTAR_EIO_FOLDER_SYNC") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    if (eio_sync_asked(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

__attribute__((destructor)) static void sigterm_at_exit()
{
    if (asked("KONTAR_SIGTERM_AT_EXIT"))
        kill(getpid(), SIGTERM);
}
