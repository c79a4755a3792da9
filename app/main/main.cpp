#include "app/dialogs.h"
#include "app/main_window_factory.h"
#include "app/plataforma.h"
#include "app/sinais.h"
#include "fiscal/base/utils.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    fiscal::app::AbrirDescritoresPadrao();
    fiscal::app::IgnorarPipeQuebrado();
    if (!fiscal::app::EscolherPlataforma(argc, argv))
        return 1;
    std::unique_ptr<QApplication> application;
    {
        fiscal::app::TPlataformaVigiada vigiada;
        application = std::make_unique<QApplication>(argc, argv);
    }
    // One run at a time on a program folder, before anything is read or asked.
    QString erro;
    if (!fiscal::app::TravarPastaDoPrograma(fiscal::ApplicationPath(), erro)) {
        fiscal::app::Dialogs().Erro(erro);
        return 1;
    }
    return fiscal::app::ExecutarPrograma(*application);
}
