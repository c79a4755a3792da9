#pragma once

// Unattended runs: whether anybody is at the keyboard, and ending the program when a command fails
// with nobody there.

#include <QStringList>

namespace fiscal::app {

// Nobody at the keyboard: no screen (the dialogs write to standard error and answer OK) and the
// program's first argument, upper-cased, is "AUTO". Only the first argument is read.
bool SemOperador(const QStringList& arguments);
bool SemOperador();  // for the program's own command line

// A command failed. With nobody at the keyboard the window it leaves open would wait forever:
// the program ends with exit status 1 (the event loop stops; ExecutarPrograma answers 1).
// With a screen, nothing happens.
void ComandoFalhou();

// The unattended run goes on to its end but counts as failed: the program ends with status 1.
void ExecucaoComFalha();

// True once a command failed with nobody at the keyboard, or a run counted as failed.
bool ExecucaoInterrompida();
// Forgets a failure (tests).
void LimparExecucaoInterrompida();

}  // namespace fiscal::app
