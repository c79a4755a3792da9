#pragma once

// The month's recipients as sistema.ini gives them: each key read as an address list.

#include <QList>
#include <QString>

namespace fiscal {
class TMemIniFile;
}

namespace fiscal::app {

struct TDestinatario {
    QString endereco;  // local@domain, in the form it is checked and sent in (mime::Utf8Address)
    QString nome;      // display name, may be empty
    QString chave;     // where it was read ("[Contador] Email")
};

// A recipient key's value read as an address list is read: items separated by ",", ";" or "|"
// outside double quotes, angle brackets and comments; an item is "name <local@domain>" (the name
// plain or in double quotes) or bare addresses separated by blanks; one pair of quotes, single or
// double, around the whole value goes before it is split, and one pair of double quotes around a
// bare address. Empty items are skipped. An item that is no address as SMTP carries it (a local part as
// a dot-string or a quoted string, a domain of letter-digit-hyphen labels, beyond ASCII too, or
// an address literal) raises, in Portuguese, naming `chave` ("[Contador] Email") and the item.
QList<TDestinatario> LerDestinatarios(const QString& chave, const QString& valor);

// Why the address cannot go as SMTP carries it, in Portuguese; empty when it can.
QString PorQueNaoEEndereco(const QString& endereco);

// The lines of sistema.ini that would leave a recipient out unread: in the recipients' sections
// ([Fiscal] reads Email and EmailCC, [Contador] reads Email; every time they appear) a line without
// "=" (a list wrapped onto the next line, or only a character that cannot be seen), a key holding a
// character that cannot be seen, a key the section does not read, and a key given again (the
// first counts); and an address key (Email, E-mail, EmailCC...) holding an address under a
// section of another name.
// A line beginning with "#" is a note, as one beginning with ";". Raises in Portuguese naming the
// first such line and its section, and the code point of a character that cannot be seen.
void ExigirLinhasLidas(const TMemIniFile& ini);

}  // namespace fiscal::app
