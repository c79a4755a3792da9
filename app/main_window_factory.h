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

// Loads the toolkit's own Portuguese texts (standard dialogs, print preview); false when they
// are not installed. The translator must outlive its use.
bool InstalarTraducoesQt(QTranslator& tradutor);

// The program's start-up: the toolkit's Portuguese texts, the main window, the splash for
// 2000 ms, then the event loop. SIGTERM and SIGINT end it (status 1). Answers the program's exit
// status.
int ExecutarPrograma(QApplication& application);

}  // namespace fiscal::app
