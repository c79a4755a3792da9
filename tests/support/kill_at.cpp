/*
 * Builds child-process environments for the kill-injection preload: the library goes first in
 * LD_PRELOAD, and KONTAR_KILL_AT is set or cleared.
 */
#include "tests/support/kill_at.h"

namespace fiscal::test {

QString KillAtPreload() { return QStringLiteral(KILL_AT_PRELOAD); }

QString AtomicWriteTool() { return QStringLiteral(ATOMIC_WRITE_TOOL); }

QProcessEnvironment Preloaded(QProcessEnvironment env, const QString& library)
{
    const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    // An existing list keeps its place after the library, e.g. "x.so" becomes "<library>:x.so".
    env.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? library : library + QLatin1Char(':') + preload);
    // Under the address sanitizer the preload comes before its runtime.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty() ? QStringLiteral("verify_asan_link_order=0")
                                                              : asan + QStringLiteral(":verify_asan_link_order=0"));
    return env;
}

QProcessEnvironment KillAtEnvironment(QProcessEnvironment env, const QString& kind, int n)
{
    env = Preloaded(env, KillAtPreload());
    // Kind "rename" with n 2 gives "rename:2"; n of 0 or less removes any inherited value so
    // nothing is killed.
    if (n > 0)
        env.insert(QStringLiteral("KONTAR_KILL_AT"), kind + QLatin1Char(':') + QString::number(n));
    else
        env.remove(QStringLiteral("KONTAR_KILL_AT"));
    return env;
}

}  // namespace fiscal::test
