#pragma once

// The program's start-up: the main window for the command line, the splash and the event loop.

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace fiscal::app {

// Creates the main window for the command line (its creation runs the window's start-up);
// null while the program has none.
std::unique_ptr<QWidget> CriarJanelaPrincipal(const QStringList& arguments);

// The program's start-up: title, main window, the splash for 2000 ms, then the event loop.
// Answers the program's exit status.
int ExecutarPrograma(QApplication& application);

}  // namespace fiscal::app
