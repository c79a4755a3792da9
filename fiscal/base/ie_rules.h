#pragma once

// State registrations (IE). The per-state check is TRORuValidador::ValidarIE (validador.h), also
// reached through fiscal::ValidarIE(ie, uf).

#include <QString>

namespace fiscal {

// Display mask of a state's IE: each "*" takes one character.
QString MascaraIE(const QString& ie, const QString& uf);
// The IE laid out with its state's mask; "ISENTO" (any case, any blanks) comes back unchanged.
QString FormatarIE(const QString& aIE, const QString& aUF);

}  // namespace fiscal
