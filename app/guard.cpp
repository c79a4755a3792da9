#include "app/guard.h"

#include "app/dialogs.h"
#include "app/plataforma.h"
#include "app/sem_operador.h"
#include "app/sinais.h"
#include "platform/core/exception.h"
#include "platform/core/wait_hook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <exception>
#include <new>
#include <vector>

namespace fiscal::app {

namespace {

std::atomic<int> g_comandos{0};

bool Entrada(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// A command waiting for the network on the window's thread keeps the window painted.
void EsperaDeRede()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || !TGuard::CommandRunning())
        return;
    TGuard::ProcessMessages();
}

// The operator's boxes of a command holding the program folder: messages wait, questions let the
// folder go while they wait.
class CaixasDaPasta : public TDialogs {
public:
    CaixasDaPasta(TDialogs& operador, const QString& pasta) : operador_(operador), pasta_(pasta) {}
    ~CaixasDaPasta() override { Soltar(); }

    // Raises when another process holds the folder.
    void Reservar()
    {
        QString erro;
        if (!ReservarPasta(pasta_, erro))
            throw Exception(erro);
        reservada_ = true;
    }
    void Soltar()
    {
        if (reservada_) {
            reservada_ = false;
            SoltarPasta();
        }
    }
    // The messages that waited, in their order.
    void Mostrar()
    {
        while (!fila_.empty()) {
            const Mensagem m = std::move(fila_.front());
            fila_.erase(fila_.begin());
            (operador_.*m.caixa)(m.texto);
        }
    }

    void Informacao(const QString& texto) override { fila_.push_back({&TDialogs::Informacao, texto}); }
    void Erro(const QString& texto) override { fila_.push_back({&TDialogs::Erro, texto}); }
    void Aviso(const QString& texto) override { fila_.push_back({&TDialogs::Aviso, texto}); }
    bool Confirmacao(const QString& texto) override
    {
        return Perguntar([&] { return operador_.Confirmacao(texto); });
    }
    QString InputBox(const QString& titulo, const QString& prompt, const QString& padrao) override
    {
        return Perguntar([&] { return operador_.InputBox(titulo, prompt, padrao); });
    }
    QString SelecionarCertificado(TFonteCertificados& fonte, const QString& titulo, const QString& texto) override
    {
        return Perguntar([&] { return operador_.SelecionarCertificado(fonte, titulo, texto); });
    }

private:
    struct Mensagem {
        void (TDialogs::*caixa)(const QString&);
        QString texto;
    };

    template <typename F>
    auto Perguntar(F&& pergunta) -> decltype(pergunta())
    {
        const bool reservada = reservada_;
        const quint64 vez = VezDaPasta();
        Soltar();
        Mostrar();
        auto resposta = pergunta();
        if (reservada) {
            Reservar();
            // Another process took the folder and let it go meanwhile: what the command read
            // before the question may be stale.
            if (vez != 0 && VezDaPasta() != 0 && VezDaPasta() != vez + 1)
                throw Exception(QStringLiteral("Outra execução do programa usou a pasta %1 enquanto a pergunta "
                                               "esperava a resposta: o comando terminou sem fazer nada. Repita-o.")
                                    .arg(pasta_));
        }
        return resposta;
    }

    TDialogs& operador_;
    QString pasta_;
    bool reservada_ = false;
    std::vector<Mensagem> fila_;
};

}  // namespace

// Drops input while its guard runs a command, unless a dialog the command opened is up (the
// toolkit keeps that dialog's input from the windows behind it).
class TGuard::InputFilter : public QObject {
public:
    explicit InputFilter(const TGuard& guard) : guard_(guard) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (guard_.Busy() && Entrada(event->type()) && !QApplication::activeModalWidget())
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    const TGuard& guard_;
};

TGuard::TGuard() = default;

TGuard::~TGuard()
{
    NormalCursor();
    if (filter_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(filter_.get());
}

QString TGuard::MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return ExplicarFalhaDeRede(e.Message());
    } catch (const std::bad_alloc&) {
        return kMsgSemMemoria;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Erro desconhecido");
    }
}

bool TGuard::Execute(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        const QString message = MessageOf(std::current_exception());
        NormalCursor();  // the operator must be able to answer the box
        try {
            Dialogs().Erro(message);
        } catch (...) {  // nothing crosses the event loop, not even a failing box
        }
        ComandoFalhou();
        return false;
    }
}

bool TGuard::Run(const std::function<void()>& handler)
{
    if (Busy())
        return false;
    // Nothing starts after a signal.
    if (EncerramentoPedido()) {
        AtenderEncerramento();
        return false;
    }
    if (!filter_ && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        filter_ = std::make_unique<InputFilter>(*this);
        QCoreApplication::instance()->installEventFilter(filter_.get());
    }
    ++depth_;
    ++g_comandos;
    const WaitHook anterior = filter_ ? SetWaitHook(&EsperaDeRede) : nullptr;
    const bool ok = Execute(handler);
    // Input that arrived while the window did not take messages is dropped too.
    if (filter_) {
        QCoreApplication::processEvents();
        SetWaitHook(anterior);
    }
    --g_comandos;
    --depth_;
    NormalCursor();
    // A signal that came while an answer was awaited ends the program once the command is over.
    AtenderEncerramento();
    return ok;
}

bool TGuard::RunHolding(const QString& pasta, const std::function<void()>& handler)
{
    return Run([this, &pasta, &handler] {
        CaixasDaPasta caixas(Dialogs(), pasta);
        std::exception_ptr erro;
        {
            ScopedDialogs vez(&caixas);
            try {
                caixas.Reservar();
                handler();
            } catch (...) {
                erro = std::current_exception();
            }
            caixas.Soltar();
        }
        // The folder is free: now the operator may take his time.
        NormalCursor();
        caixas.Mostrar();
        if (erro)
            std::rethrow_exception(erro);
    });
}

bool TGuard::CommandRunning() { return g_comandos.load() > 0; }

bool TGuard::RunInside(const std::function<void()>& handler)
{
    if (EncerramentoPedido()) {
        AtenderEncerramento();
        return false;
    }
    ++depth_;
    const bool ok = Execute(handler);
    --depth_;
    if (depth_ == 0)
        NormalCursor();
    return ok;
}

void TGuard::Hourglass()
{
    if (hourglass_)
        return;
    hourglass_ = true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void TGuard::NormalCursor()
{
    if (!hourglass_)
        return;
    hourglass_ = false;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

void TGuard::ProcessMessages()
{
    // Outside a command nothing drops input: keep it for the event loop.
    QCoreApplication::processEvents(CommandRunning() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    // After a signal a command ends here, unless an answer of the tax authority is on its way.
    AtenderEncerramento();
}

}  // namespace fiscal::app
