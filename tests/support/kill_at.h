#pragma once

#include <QProcessEnvironment>
#include <QString>

// Kill injection for the atomic writer (tests/support/kill_at): a child process started with
// KillAtEnvironment dies by SIGKILL just before the writer's n-th link ("link") or n-th rename of
// a hidden temporary ("rename").
namespace fiscal::test {

QString KillAtPreload();     // the preload library
QString AtomicWriteTool();   // atomic_write <path> <content> ...

// env with the library preloaded first (before the address sanitizer's runtime too).
QProcessEnvironment Preloaded(QProcessEnvironment env, const QString& library);

// env plus the preload and the point to die at; n = 0 preloads without killing.
QProcessEnvironment KillAtEnvironment(QProcessEnvironment env, const QString& kind, int n);

}  // namespace fiscal::test
