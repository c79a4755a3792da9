#include "app/sem_operador.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The tests run offscreen: only the first argument decides.
TEST(SemOperador, FirstArgumentAutoInAnyCase)
{
    struct Caso {
        const char* nome;
        QStringList args;
        bool esperado;
    };
    const Caso casos[] = {
        {"upper", {"prog", "AUTO"}, true},
        {"lower", {"prog", "auto"}, true},
        {"mixed", {"prog", "Auto"}, true},
        {"second argument", {"prog", "x", "AUTO"}, false},
        {"leading dash", {"prog", "-AUTO"}, false},
        {"longer", {"prog", "AUTOMATICO"}, false},
        {"none", {"prog"}, false},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(fiscal::app::SemOperador(c.args), c.esperado) << c.nome;
}

// A test process is not started with AUTO: a failed command leaves the run as it was.
TEST(SemOperador, FailureWithAnOperatorChangesNothing)
{
    fiscal::app::LimparExecucaoInterrompida();
    fiscal::app::ComandoFalhou();
    EXPECT_FALSE(fiscal::app::ExecucaoInterrompida());
}
