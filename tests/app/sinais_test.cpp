#include "app/sinais.h"

#include <QSet>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The name each stop signal is said by: as the shell's `kill -l` says it, never another name of
// the same number (SIGIO is also SIGPOLL) nor a real-time signal counted from the wrong end.
TEST(Sinais, EachSignalIsNamedAsTheShellNamesIt)
{
    struct Caso {
        int sinal;
        const char* nome;
    };
    for (const Caso& c : {Caso{SIGTERM, "SIGTERM"}, Caso{SIGHUP, "SIGHUP"}, Caso{SIGIO, "SIGIO"},
                          Caso{SIGPWR, "SIGPWR"}, Caso{SIGSTKFLT, "SIGSTKFLT"}, Caso{SIGRTMIN, "SIGRTMIN"},
                          Caso{SIGRTMIN + 1, "SIGRTMIN+1"}, Caso{SIGRTMAX - 1, "SIGRTMAX-1"},
                          Caso{SIGRTMAX, "SIGRTMAX"}}) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(fiscal::app::NomeDoSinal(c.sinal), QByteArray(c.nome));
    }
    // Every real-time signal has one name, and the two halves meet without a gap.
    QSet<QByteArray> nomes;
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        nomes.insert(fiscal::app::NomeDoSinal(s));
    EXPECT_EQ(nomes.size(), SIGRTMAX - SIGRTMIN + 1);
    const int meio = SIGRTMIN + (SIGRTMAX - SIGRTMIN) / 2;
    EXPECT_EQ(fiscal::app::NomeDoSinal(meio), "SIGRTMIN+" + QByteArray::number(meio - SIGRTMIN));
    EXPECT_EQ(fiscal::app::NomeDoSinal(meio + 1), "SIGRTMAX-" + QByteArray::number(SIGRTMAX - meio - 1));
}

}  // namespace
