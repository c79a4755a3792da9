/* Preloaded into a program under test: the entry KONTAR_SUMIR names (an absolute path) is gone for
 * the calls KONTAR_SUMIR_EM names, as one renamed away right after its folder was listed:
 * "open" (open, openat) or "stat" (stat, lstat, fstatat) fail with ENOENT. The folder's listing
 * still shows it; every other call passes through. */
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
    if (!alvo || !*alvo || !em || strcmp(em, chamada) != 0 || !path)
        return 0;
    if (path[0] == '/')
        return strcmp(path, alvo) == 0;
    char pasta[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(pasta, sizeof pasta))
            return 0;
    } else {
        char fd[64];
        snprintf(fd, sizeof fd, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(fd, pasta, sizeof pasta - 1);
        if (n <= 0)
            return 0;
        pasta[n] = '\0';
    }
    const size_t k = strlen(pasta);
    return strncmp(alvo, pasta, k) == 0 && alvo[k] == '/' && strcmp(alvo + k + 1, path) == 0;
}

#define PROXIMA(nome) dlsym(RTLD_NEXT, nome)

static mode_t modo(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define ABRIR(nome)                                                                      \
    int nome(const char* path, int flags, ...)                                           \
    {                                                                                    \
        va_list ap;                                                                      \
        va_start(ap, flags);                                                             \
        const mode_t m = modo(flags, ap);                                                \
        va_end(ap);                                                                      \
        if (sumiu(AT_FDCWD, path, "open")) {                                             \
            errno = ENOENT;                                                              \
            return -1;                                                                   \
        }                                                                                \
        int (*f)(const char*, int, ...) = (int (*)(const char*, int, ...))PROXIMA(#nome); \
        return f(path, flags, m);                                                        \
    }

#define ABRIR_EM(nome)                                                                             \
    int nome(int dirfd, const char* path, int flags, ...)                                          \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        const mode_t m = modo(flags, ap);                                                          \
        va_end(ap);                                                                                \
        if (sumiu(dirfd, path, "open")) {                                                          \
            errno = ENOENT;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        int (*f)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))PROXIMA(#nome); \
        return f(dirfd, path, flags, m);                                                           \
    }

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
