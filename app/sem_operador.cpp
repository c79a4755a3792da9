/*
 * Tells whether a run is unattended (no screen, and a first argument of AUTO in any letter case).
 * It keeps one process-wide failure flag that ComandoFalhou and ExecucaoComFalha set and the run
 * reads at its end.
 */
#include "app/sem_operador.h"

#include "app/dialogs.h"

#include <QCoreApplication>

#include <atomic>

namespace fiscal::app {

namespace {
std::atomic<bool> g_interrompida{false};
}

bool SemOperador(const QStringList& arguments)
{
    if (!TQtDialogs::SemTela() || arguments.size() < 2)
        return false;
    return arguments.at(1).compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0;
}

// Without a QCoreApplication there are no arguments to read, so the run counts as attended.
bool SemOperador() { return QCoreApplication::instance() && SemOperador(QCoreApplication::arguments()); }

void ComandoFalhou()
{
    if (!SemOperador())
        return;
    g_interrompida = true;
    // Stops a running event loop; ExecutarPrograma does not start one after this.
    QCoreApplication::exit(1);
}

void ExecucaoComFalha() { g_interrompida = true; }

bool ExecucaoInterrompida() { return g_interrompida; }

void LimparExecucaoInterrompida() { g_interrompida = false; }

}  // namespace fiscal::app
