#pragma once

// Step 4's archives: the month's files, as the program read them, packed into "temp".

#include "platform/dataset/mem_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFile;

namespace fiscal {
class FileRecord;
}

namespace fiscal::app {

inline const QString kZipEmitidas = QStringLiteral("Emitidas.zip");
inline const QString kZipEventos = QStringLiteral("Eventos.zip");
inline const QString kZipInutilizadas = QStringLiteral("Inutilizadas.zip");

// Step 4's folder: the program folder's "temp", made when missing; raises when it cannot be.
QString PrepararPastaTemp(const QString& pastaPrograma);

// The files step 4 packs, in row order: those of confirmed invoices, of every event, and of the
// voiding rows that have one.
QStringList ArquivosEmitidas(const dataset::TMemTable& notas);
QStringList ArquivosEventos(const dataset::TMemTable& eventos);
QStringList ArquivosInutilizadas(const dataset::TMemTable& inutilizacoes);

// Raises naming the first file (and its archive) that does not exist or cannot be read.
void ExigirArquivos(const QString& zip, const QStringList& arquivos);
// The first of them that does not exist or cannot be read, and the error ExigirArquivos raises for it.
std::optional<QString> ArquivoQueFalta(const QStringList& arquivos);
QString MensagemArquivoQueFalta(const QString& zip, const QString& arquivo);

// Entry names: the file's name alone, each byte of it that is not UTF-8 read as Windows-1252 (the
// archive stores the names in UTF-8, under its UTF-8 flag); a name already taken, as written and
// compared without case, gets " (2)", " (3)", ... before its extension, so no file replaces another.
QStringList NomesDasEntradas(const QStringList& arquivos);

// An archive written: the file held open for reading (what was written, whatever is put at its
// name since) and its size.
struct TArquivoCompactado {
    std::shared_ptr<QFile> arquivo;
    qint64 tamanho = 0;
    // Its bytes, read whole (for small archives).
    QByteArray Bytes() const;
};

// Writes the archive anew: the files deflated, in the given order; with no file, an empty
// archive. Each file is read as it goes into the archive, one at a time, and goes in as the
// program last read or wrote it: one whose bytes changed since, or a link or anything but a
// regular file put at its name, raises naming it; with `registro`, each goes in as the record holds
// it (what the collect read, or the program wrote since), whatever was read of it later. The
// archive goes straight to its file; the old one is replaced only when the new one is complete;
// raises on failure. `arquivoQueFalhou`, when given, takes the file whose reading raised.
TArquivoCompactado CompactarArquivos(const QString& arquivoZip, const QStringList& arquivos,
                                     const FileRecord* registro = nullptr, QString* arquivoQueFalhou = nullptr);


}  // namespace fiscal::app
