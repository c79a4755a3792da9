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

// The toolkit's texts its Portuguese translations lack: the type the file dialog shows for a
// folder, a drive, a link.
class TraducoesQtComplemento : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (!context || !sourceText || qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        static const struct {
            const char* ingles;
            const char* portugues;
        } textos[] = {
            {"Folder", "Pasta"}, {"File Folder", "Pasta de arquivos"}, {"Drive", "Unidade"},
            {"Shortcut", "Atalho"}, {"Alias", "Atalho"}, {"Unknown", "Desconhecido"},
        };
        for (const auto& t : textos)
            if (qstrcmp(sourceText, t.ingles) == 0)
                return QString::fromUtf8(t.portugues);
        return QString();
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

std::unique_ptr<QWidget> CriarJanelaPrincipal(const QStringList& arguments)
{
    return std::make_unique<TfrmKontar>(arguments);
}

TraducoesQt::TraducoesQt() : qt_(std::make_unique<QTranslator>())
{
    if (!qt_->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    instaladas_ = QCoreApplication::installTranslator(qt_.get());
    if (!instaladas_)
        return;
    complemento_ = std::make_unique<TraducoesQtComplemento>();
    if (!QCoreApplication::installTranslator(complemento_.get()))
        complemento_.reset();
}

TraducoesQt::~TraducoesQt()
{
    if (complemento_)
        QCoreApplication::removeTranslator(complemento_.get());
    if (instaladas_)
        QCoreApplication::removeTranslator(qt_.get());
}

int ExecutarPrograma(QApplication& application)
{
    // The main window's caption stays its own: no display name for the toolkit to append.
    TraducoesQt traducoes;
    InstalarSinais();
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
    // A stop once every step had ended interrupted nothing: the run's own status stands, also
    // for a stop while the process ends.
    const int fim = ExecucaoInterrompida() || (EncerramentoPedido() && !EtapasJaConcluidas()) ? 1 : status;
    ExecucaoTerminada(fim);
    return fim;
}

}  // namespace fiscal::app
