#include "app/guard.h"

#include "app/dialogs.h"
#include "app/sem_operador.h"
#include "platform/core/exception.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>

#include <exception>

namespace fiscal::app {

TGuard::~TGuard() { NormalCursor(); }

QString TGuard::MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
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
    ++depth_;
    const bool ok = Execute(handler);
    --depth_;
    NormalCursor();
    return ok;
}

bool TGuard::RunInside(const std::function<void()>& handler)
{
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

void TGuard::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace fiscal::app
