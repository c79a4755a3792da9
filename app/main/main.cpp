#include "app/dialogs.h"
#include "app/frm_kontar.h"
#include "app/main_window_factory.h"
#include "app/plataforma.h"
#include "app/sinais.h"
#include "fiscal/base/utils.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    // Descriptors 0-2 first, so that the signals' pipes never take their numbers; then the
    // handlers, before any thread starts: a signal at the very start is taken as any other.
    fiscal::app::AbrirDescritoresPadrao();
    fiscal::app::InstalarSinais();
    fiscal::app::CaracteresUtf8();
    if (!fiscal::app::ArgumentosEntendidos(argc, argv))
        return 1;
    if (!fiscal::app::EscolherPlataforma(argc, argv))
        return 1;
    std::unique_ptr<QApplication> application;
    {
        fiscal::app::TPlataformaVigiada vigiada;
        application = std::make_unique<QApplication>(argc, argv);
    }
    {
        QString erro;
        if (!fiscal::app::PastaDoProgramaEmUtf8(erro)) {
            fiscal::app::Dialogs().Erro(erro);
            return 1;
        }
    }
    // The unattended run holds the program folder before anything is read or asked; the window
    // holds it only while one of its commands runs.
    if (fiscal::app::ArgumentoAutomatico(QApplication::arguments())) {
        fiscal::app::InstalarSinais();
        QString erro;
        if (!fiscal::app::AguardarPastaDoPrograma(fiscal::ApplicationPath(),
                                                  fiscal::app::EsperaPelaPastaSegundos(), erro)) {
            if (erro.isEmpty())
                fiscal::app::AvisarInterrupcao();
            else
                fiscal::app::Dialogs().Erro(erro);
            return 1;
        }
        if (fiscal::app::EncerramentoPedido()) {
            fiscal::app::AvisarInterrupcao();
            return 1;
        }
    }
    return fiscal::app::ExecutarPrograma(*application);
}
