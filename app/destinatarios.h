#pragma once

// The month's recipients as sistema.ini gives them: each key read as an address list.

#include <QList>
#include <QString>

namespace fiscal::app {

struct TDestinatario {
    QString endereco;  // local@domain, as the envelope carries it
    QString nome;      // display name, may be empty
};

// A recipient key's value read as an address list is read: items separated by ",", ";" or "|"
// outside double quotes, angle brackets and comments; an item is "name <local@domain>" (the name
// plain or in double quotes) or bare addresses separated by blanks; one pair of double quotes
// around a bare address goes, as around any value. Empty items are skipped. An item that is no
// local@domain raises, in Portuguese, naming `chave` ("[Contador] Email") and the item.
QList<TDestinatario> LerDestinatarios(const QString& chave, const QString& valor);

}  // namespace fiscal::app
