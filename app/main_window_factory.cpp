#include "app/main_window_factory.h"

#include "app/frm_kontar.h"
#include "app/frm_splash.h"
#include "app/seletor_certificado.h"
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
    if (!principal)
        return 0;
    principal->showMaximized();
    return application.exec();
}

}  // namespace fiscal::app
