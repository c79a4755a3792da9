#pragma once

// What the program sets up before the application object exists: its standard descriptors, the
// locale's character set, its arguments, the toolkit's platform, and the program folder held while
// a step runs.

#include <QString>

namespace fiscal::app {

// Opens on /dev/null whichever of descriptors 0, 1 and 2 is closed, so that no file or pipe the
// program opens later takes their place. Call first.
void AbrirDescritoresPadrao();

// With no display named (DISPLAY, WAYLAND_DISPLAY empty) and no platform chosen (QT_QPA_PLATFORM,
// -platform), the window cannot open: says so on standard error and answers false. The unattended
// run (first argument "AUTO", any case) needs no display: it tries the display named, if any,
// then the offscreen platform. Otherwise changes nothing.
bool EscolherPlataforma(int argc, char** argv);

// While it lives (around the application object's construction), a toolkit that can start none of
// the platforms it tried ends the program with status 1 and an "Erro:" line naming the display,
// instead of aborting.
class TPlataformaVigiada {
public:
    TPlataformaVigiada();
    ~TPlataformaVigiada();
    TPlataformaVigiada(const TPlataformaVigiada&) = delete;
    TPlataformaVigiada& operator=(const TPlataformaVigiada&) = delete;
};

// Makes the character set of the environment's locale UTF-8 (C.UTF-8 for the character type
// alone) when it is not: libraries that read file names by the locale, the point-of-sale
// database's client among them, then take the program's UTF-8 paths as they are, with or without
// LANG. Call before any such library loads.
void CaracteresUtf8();

// The program's arguments: none (the window) or "AUTO" in any case first; the toolkit's
// "-platform <name>" is passed over. Anything else: says on standard error how the program is
// started and answers false (the program ends with status 1).
bool ArgumentosEntendidos(int argc, char** argv);

// The program folder held for this process: an exclusive lock on the folder, which the system
// drops when the process ends, however it ends. Holds inside a hold of the same process share it.
//
// Takes it now: false, with the reason in erro, when another process holds it; true also when
// the folder cannot be locked at all (the command goes on, saying so on standard error once).
bool ReservarPasta(const QString& pasta, QString& erro);
// Ends one hold; the lock goes with the last.
void SoltarPasta();

// How long the unattended run waits for a held folder: 60 minutes, or KONTAR_ESPERA_PASTA seconds.
int EsperaPelaPastaSegundos();

// The unattended run's hold, taken before anything is read: while another process holds the
// folder (a step of a window, another run), says so once on standard error and tries again every
// second, up to `segundos`; then false with the reason in erro. False with an empty erro when a
// stop signal came meanwhile (the signals installed, app/sinais.h).
bool AguardarPastaDoPrograma(const QString& pasta, int segundos, QString& erro);
// Ends the hold AguardarPastaDoPrograma took (once the run's command is over); nothing otherwise.
void SoltarPastaDoPrograma();

}  // namespace fiscal::app
