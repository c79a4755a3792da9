#pragma once

// Record templates of the invoice TXT form. Each template line is the ID of the writer's group that
// opens it ("<ID>"), the record identifier right-aligned to column 11 and the fields, each written
// "|" + element name + "¨".

#include <QByteArray>
#include <QString>

namespace fiscal {

// The templates of layout "1.10", "2.00", "3.10" or "4.00", upper-cased, each line followed by LF CR
// (ISO 8859-1 bytes); empty for any other version.
QByteArray CarregarLayoutTXT(const QString& Versao);

}  // namespace fiscal
