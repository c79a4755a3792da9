#include "app/plataforma.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstring>

namespace fiscal::app {

namespace {

bool Definida(const char* nome) { return !qEnvironmentVariableIsEmpty(nome); }

}  // namespace

bool EscolherPlataforma(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    if (Definida("QT_QPA_PLATFORM") || Definida("DISPLAY") || Definida("WAYLAND_DISPLAY"))
        return true;
    if (argc >= 2 && QByteArray(argv[1]).compare("AUTO", Qt::CaseInsensitive) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    std::fprintf(stderr,
                 "Erro: nenhuma tela disponível (DISPLAY e WAYLAND_DISPLAY vazias): a janela do programa precisa "
                 "de uma. A execução sem operador, que dispensa a tela, é \"nfe_kontar AUTO\".\n");
    std::fflush(stderr);
    return false;
}

}  // namespace fiscal::app
