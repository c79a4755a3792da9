#include "app/main_window_factory.h"

#include "app/frm_kontar.h"
#include "app/frm_splash.h"
#include "app/seletor_certificado.h"
#include "app/sem_operador.h"
#include "platform/core/clock.h"

#include <QApplication>

namespace fiscal::app {

std::unique_ptr<QWidget> CriarJanelaPrincipal(const QStringList& arguments)
{
    return std::make_unique<TfrmKontar>(arguments);
}

int ExecutarPrograma(QApplication& application)
{
    QApplication::setApplicationDisplayName(QStringLiteral("NFe Kontar"));
    InstalarSeletorCertificado();
    std::unique_ptr<QWidget> principal = CriarJanelaPrincipal(QApplication::arguments());
    {
        TfrmSplash splash;
        splash.show();
        splash.repaint();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        SleepFor(2000);
        splash.hide();
    }
    if (ExecucaoInterrompida())
        return 1;  // start-up failed with nobody to close the window
    if (!principal)
        return 0;
    principal->showMaximized();
    const int status = application.exec();
    return ExecucaoInterrompida() ? 1 : status;
}

}  // namespace fiscal::app
