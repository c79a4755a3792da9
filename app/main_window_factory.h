#pragma once

// The program's start-up: the main window for the command line, the splash and the event loop.

#include <QApplication>
#include <QStringList>
#include <QWidget>

class QTranslator;

#include <memory>

namespace fiscal::app {

// Creates the main window for the command line (its creation runs the window's start-up);
// null while the program has none.
std::unique_ptr<QWidget> CriarJanelaPrincipal(const QStringList& arguments);

// The toolkit's own texts in Portuguese (standard dialogs, print preview) while the object
// lives: Qt's translations and the few they lack.
class TraducoesQt {
public:
    TraducoesQt();
    ~TraducoesQt();
    TraducoesQt(const TraducoesQt&) = delete;
    TraducoesQt& operator=(const TraducoesQt&) = delete;
    // False when Qt's translations are not installed.
    bool Instaladas() const { return instaladas_; }

private:
    std::unique_ptr<QTranslator> qt_;
    std::unique_ptr<QTranslator> complemento_;
    bool instaladas_ = false;
};

// The program's start-up: the toolkit's Portuguese texts, the main window, the splash for
// 2000 ms, then the event loop. SIGTERM and SIGINT end it (status 1). Answers the program's exit
// status.
int ExecutarPrograma(QApplication& application);

}  // namespace fiscal::app
