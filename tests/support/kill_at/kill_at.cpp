// Preloaded into a program under test: kills the process with SIGKILL just before the atomic
// writer's N-th link of an unnamed file ("link:N") or N-th rename of a hidden temporary
// ("rename:N"), as named by KONTAR_KILL_AT. Other calls pass through untouched.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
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
        const int at = limit("link");
        if (at > 0 && links.fetch_add(1) + 1 == at)
            kill(getpid(), SIGKILL);
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int rename(const char* oldpath, const char* newpath)
{
    static int (*real)(const char*, const char*);
    if (!real)
        real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (hidden(oldpath)) {
        const int at = limit("rename");
        if (at > 0 && renames.fetch_add(1) + 1 == at)
            kill(getpid(), SIGKILL);
    }
    return real(oldpath, newpath);
}
