/* Preloaded into a program under test: the entry KONTAR_SUMIR names (an absolute path) is gone for
 * the calls KONTAR_SUMIR_EM names, as one renamed away right after its folder was listed:
 * "open" (open, openat) or "stat" (stat, lstat, fstatat) fail with ENOENT. The folder's listing
 * still shows it; every other call passes through.
 * "renomear" is a writer's rename at the KONTAR_SUMIR_VEZ-th open of the entry (the first when
 * unset): the entry really goes, KONTAR_SUMIR_DE (the writer's whole file, when given) is renamed
 * to KONTAR_SUMIR_PARA, else the entry itself is; that open then finds it gone. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int sumiu(int dirfd, const char* path, const char* chamada)
{
    const char* alvo = getenv("KONTAR_SUMIR");
    const char* em = getenv("KONTAR_SUMIR_EM");
    /* The variables are read on every call, so a test can change them while the program runs. The
       result is false when KONTAR_SUMIR is unset or empty, when the call kind differs, or when
       path is null. */
    if (!alvo || !*alvo || !em || strcmp(em, chamada) != 0 || !path)
        return 0;
    /* An absolute path must equal the target exactly; nothing is normalised. */
    if (path[0] == '/')
        return strcmp(path, alvo) == 0;
    char pasta[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(pasta, sizeof pasta))
            return 0;
    } else {
        char fd[64];
        /* For a real descriptor, the folder's path is read from /proc/self/fd. readlink does not
           terminate the text, hence the room left for the '\0' set below. */
        snprintf(fd, sizeof fd, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(fd, pasta, sizeof pasta - 1);
        if (n <= 0)
            return 0;
        pasta[n] = '\0';
    }
    const size_t k = strlen(pasta);
    /* Example: target "/tmp/a/b.xml", folder "/tmp/a" (k=6), path "b.xml": target[6] is '/' and
       the rest, "b.xml", matches. The comparison is purely textual, so "./b.xml" would not match. */
    return strncmp(alvo, pasta, k) == 0 && alvo[k] == '/' && strcmp(alvo + k + 1, path) == 0;
}

/* RTLD_NEXT finds the next definition after this library, that is, the libc function being
   shadowed. */
#define PROXIMA(nome) dlsym(RTLD_NEXT, nome)

/* The writer's rename, at the open of the entry it is due at. */
static void renomear(int dirfd, const char* path)
{
    /* One process-wide counter, incremented atomically so concurrent opens each count once. Only
       opens of the target reach it. */
    static int aberturas = 0;
    if (!sumiu(dirfd, path, "renomear"))
        return;
    const char* vez = getenv("KONTAR_SUMIR_VEZ");
    /* A value that atoi reads as 0 or less never equals the counter, which starts at 1, so no
       rename happens. */
    const int n = vez && *vez ? atoi(vez) : 1;
    /* Only the n-th open triggers; the counter keeps rising, so the rename happens at most once
       per process. */
    if (__atomic_add_fetch(&aberturas, 1, __ATOMIC_SEQ_CST) != n)
        return;
    const char* alvo = getenv("KONTAR_SUMIR");
    const char* de = getenv("KONTAR_SUMIR_DE");
    const char* para = getenv("KONTAR_SUMIR_PARA");
    /* Without KONTAR_SUMIR_PARA nothing is renamed, yet that open has already used up its turn. */
    if (!para || !*para)
        return;
    /* The writer's whole file replaces PARA and the target is unlinked; otherwise the target
       itself moves to PARA. Either way the open that follows finds the entry gone. */
    if (de && *de) {
        rename(de, para);
        unlink(alvo);
    } else {
        rename(alvo, para);
    }
}

/* open reads a mode only with O_CREAT or O_TMPFILE, so the variadic argument is fetched only then;
   otherwise 0 is passed. */
static mode_t modo(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

/* The rename runs before the check and the real call. In "renomear" mode, sumiu for "open" is
   false, so the real open runs and fails on its own. */
#define ABRIR(nome)                                                                      \
    int nome(const char* path, int flags, ...)                                           \
    {                                                                                    \
        va_list ap;                                                                      \
        va_start(ap, flags);                                                             \
        const mode_t m = modo(flags, ap);                                                \
        va_end(ap);                                                                      \
        renomear(AT_FDCWD, path);                                                        \
        if (sumiu(AT_FDCWD, path, "open")) {                                             \
            errno = ENOENT;                                                              \
            return -1;                                                                   \
        }                                                                                \
        int (*f)(const char*, int, ...) = (int (*)(const char*, int, ...))PROXIMA(#nome); \
        return f(path, flags, m);                                                        \
    }

/* This is the same as ABRIR, except that relative paths resolve against dirfd instead of the
   working directory. */
#define ABRIR_EM(nome)                                                                             \
    int nome(int dirfd, const char* path, int flags, ...)                                          \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        const mode_t m = modo(flags, ap);                                                          \
        va_end(ap);                                                                                \
        renomear(dirfd, path);                                                                     \
        if (sumiu(dirfd, path, "open")) {                                                          \
            errno = ENOENT;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        int (*f)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))PROXIMA(#nome); \
        return f(dirfd, path, flags, m);                                                           \
    }

/* The 64-bit names are wrapped too, since large-file builds call open64 and openat64 directly. */
ABRIR(open)
ABRIR(open64)
ABRIR_EM(openat)
ABRIR_EM(openat64)

#define ESTADO(nome, tipo)                                                       \
    int nome(const char* path, struct tipo* st)                                  \
    {                                                                            \
        if (sumiu(AT_FDCWD, path, "stat")) {                                     \
            errno = ENOENT;                                                      \
            return -1;                                                           \
        }                                                                        \
        int (*f)(const char*, struct tipo*) = (int (*)(const char*, struct tipo*))PROXIMA(#nome); \
        return f(path, st);                                                      \
    }

ESTADO(stat, stat)
ESTADO(lstat, stat)
ESTADO(stat64, stat64)
ESTADO(lstat64, stat64)

#define ESTADO_EM(nome, tipo)                                                                              \
    int nome(int dirfd, const char* path, struct tipo* st, int flags)                                      \
    {                                                                                                      \
        if (sumiu(dirfd, path, "stat")) {                                                                  \
            errno = ENOENT;                                                                                \
            return -1;                                                                                     \
        }                                                                                                  \
        int (*f)(int, const char*, struct tipo*, int) = (int (*)(int, const char*, struct tipo*, int))PROXIMA(#nome); \
        return f(dirfd, path, st, flags);                                                                  \
    }

ESTADO_EM(fstatat, stat)
ESTADO_EM(fstatat64, stat64)
