#include "app/main_window_factory.h"

#include "app/frm_kontar.h"
#include "app/frm_splash.h"
#include "app/seletor_certificado.h"
#include "app/sem_operador.h"
#include "app/sinais.h"
#include "platform/core/clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <QWindow>

namespace fiscal::app {

namespace {

// SIGTERM and SIGINT end the program while it runs; their default action afterwards.
class Sinais {
public:
    Sinais() { InstalarSinais(); }
    ~Sinais() { RestaurarSinais(); }
    Sinais(const Sinais&) = delete;
    Sinais& operator=(const Sinais&) = delete;
};

// Shows the splash and returns once the screen shows its picture (or after a second).
void MostrarSplash(TfrmSplash& splash)
{
    splash.show();
    QElapsedTimer relogio;
    relogio.start();
    // The window manager maps the window some time after it was asked to: paint when it can show.
    while (!(splash.windowHandle() && splash.windowHandle()->isExposed()) && relogio.elapsed() < 1000) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!(splash.windowHandle() && splash.windowHandle()->isExposed()))
            QThread::msleep(5);
    }
    splash.repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QApplication::sync();
}

}  // namespace

std::unique_ptr<QWidget> CriarJanelaPrincipal(const QStringList& arguments)
{
    return std::make_unique<TfrmKontar>(arguments);
}

bool InstalarTraducoesQt(QTranslator& tradutor)
{
    if (!tradutor.load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&tradutor);
}

int ExecutarPrograma(QApplication& application)
{
    // The main window's caption stays its own: no display name for the toolkit to append.
    QTranslator traducoes;
    InstalarTraducoesQt(traducoes);
    Sinais sinais;
    InstalarSeletorCertificado();
    std::unique_ptr<QWidget> principal = CriarJanelaPrincipal(QApplication::arguments());
    // Opening the point-of-sale database let its engine take the two signals.
    InstalarSinais();
    {
        TfrmSplash splash;
        MostrarSplash(splash);
        SleepFor(2000);
        splash.hide();
    }
    if (EncerramentoPedido())
        AvisarInterrupcao();
    if (ExecucaoInterrompida() || EncerramentoPedido())
        return 1;  // start-up failed with nobody to close the window, or a signal came
    if (!principal)
        return 0;
    principal->showMaximized();
    const int status = application.exec();
    if (EncerramentoPedido())
        AvisarInterrupcao();
    return ExecucaoInterrompida() || EncerramentoPedido() ? 1 : status;
}

}  // namespace fiscal::app
