#pragma once

// TGuard, which runs the window's command handlers: errors go to the error box, one command at a
// time, the wait cursor turned off however a command ends.

#include <QString>

#include <functional>
#include <memory>

namespace fiscal::app {

// The error box's text when memory ran out.
inline const QString kMsgSemMemoria =
    QStringLiteral("Memória insuficiente: o mês é grande demais para a memória deste computador. Feche outros "
                   "programas e tente de novo.");

// Runs the window's handlers. No exception leaves a handler: its message goes to the error box
// and the caller hears false. While one command runs, others are refused, input to the windows
// is dropped (not kept for later; dialogs the command opens still get theirs), and the wait
// cursor a handler turned on is turned off when it ends, however it ends.
class TGuard {
public:
    TGuard();
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;
    ~TGuard();

    // A command (a click, a menu, a timer). Refused (false, nothing runs) while another runs.
    // After SIGTERM or SIGINT (app/sinais.h) nothing runs: the program ends, at the latest once
    // the running command is over.
    bool Run(const std::function<void()>& handler);
    // A command that works on the program folder: as Run, holding the folder (ReservarPasta) while
    // it works, and never while a box waits for the operator. Refused with an error box when
    // another process holds it. The messages the handler shows wait until it lets the folder go,
    // then come in their order (before its error box, if it raised); a question lets the folder
    // go while the operator answers, shows the messages before it, and takes the folder again
    // after, raising when another process took it meanwhile.
    bool RunHolding(const QString& pasta, const std::function<void()>& handler);
    // A part of the running command with its own error box, as the unattended run calls each
    // step; runs also while busy, but not after a signal. False when it raised or did not run.
    bool RunInside(const std::function<void()>& handler);

    bool Busy() const { return depth_ > 0; }

    // Wait cursor on (once per command; repeated calls keep one).
    void Hourglass();
    // Normal cursor.
    void NormalCursor();
    bool HourglassOn() const { return hourglass_; }

    // Lets the window repaint and run timers and posted events. While a command runs, input
    // that arrived meanwhile is dropped. After a signal the program ends here, unless an answer
    // of the tax authority is on its way.
    static void ProcessMessages();
    // True while some guard runs a command.
    static bool CommandRunning();

    // The text the error box shows for the current exception.
    static QString MessageOf(std::exception_ptr error);

private:
    class InputFilter;
    bool Execute(const std::function<void()>& handler);

    int depth_ = 0;
    bool hourglass_ = false;
    std::unique_ptr<InputFilter> filter_;
};

}  // namespace fiscal::app
