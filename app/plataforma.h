#pragma once

// What the program sets up before the application object exists: its standard descriptors, the
// toolkit's platform, and the one run at a time on a program folder.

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

// Takes the program folder for this process (an exclusive lock on the folder, which the system
// drops when the process ends, however it ends). False when another process holds it; true also
// when the folder cannot be locked at all (the run goes on, saying so on standard error).
bool TravarPastaDoPrograma(const QString& pasta, QString& erro);

}  // namespace fiscal::app
