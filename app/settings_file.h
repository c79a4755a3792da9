#pragma once

// sistema.ini: where it is, reading it afresh, and rewriting chosen keys in place in one atomic step.

#include "platform/ini/mem_ini_file.h"

#include <QString>

#include <utility>
#include <vector>

namespace fiscal::app {

// "sistema.ini" in the program folder.
QString SistemaIniPath();

// The settings as the file holds them now (read afresh at each call); a missing file reads as
// empty. Raises EFileError when the file exists but cannot be read.
TMemIniFile LerSistemaIni();

// Sets keys of one section in an INI file and writes the whole file again in one atomic step,
// mode 0600 (it holds security codes). Every other line (sections, keys, comments, blank lines)
// stays as it was; a key already present keeps its place, a new one goes at the end of its
// section, in the given order. The text is read as the INI reader reads it (a byte-order mark,
// else UTF-8, else Windows-1252) and written as UTF-8. Raises EFileError; the old file then
// stays whole.
void GravarChavesIni(const QString& path, const QString& section,
                     const std::vector<std::pair<QString, QString>>& values);

}  // namespace fiscal::app
