#pragma once

#include "fiscal/formats/tipo_campo.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

namespace fiscal {

// Reads XML by plain text search: groups are cut out of the document level by level (rExtrai),
// fields and attributes are read from the group last cut out (Grupo). First match wins; no tree.
class TLeitor {
public:
    static constexpr int MaxNivel = 10;

    TLeitor();

    QString Arquivo;  // the whole document
    QString Grupo;    // the group read by rCampo and rAtributo
    QStringList FNivel;  // slots 0..10: slot 0 is Arquivo, slot n the group cut out at level n

    // Loads a file: a byte-order mark decides the encoding, else valid UTF-8, else Windows-1252;
    // every line ends with CR LF. Raises EFileError when it cannot be read.
    bool CarregarArquivo(const QString& CaminhoArquivo);
    // Takes the whole text of the stream.
    bool CarregarArquivo(QIODevice& Stream);

    // The item-th group from "<TagInicio>" (or "<TagInicio " or "<TagInicio:") to the end tag of
    // TagFim (TagInicio when blank), cut from level nivel - 1 and kept at level nivel. Empty when
    // absent; then level nivel and the deeper ones are emptied too.
    QString rExtrai(int nivel, const QString& TagInicio, const QString& TagFim = QString(), int item = 1);
    // The content of the first element TAG of Grupo (any case) lying before TAGparada, converted
    // by Tipo. Dates that do not fit their pattern raise EConvertError; tcBoolStr, tcStrOrig and
    // tcNumStr raise Exception.
    FieldValue rCampo(TpcnTipoCampo Tipo, const QString& TAG, const QString& TAGparada = QString());
    QString rCampoCNPJCPF(const QString& TAGparada = QString());
    // Value of the attribute in Grupo (after Tag, when given), quotes removed and entities decoded.
    QString rAtributo(const QString& Atributo, const QString& Tag = QString());
    static int PosLast(const QString& SubStr, const QString& S);

private:
    const QString& GrupoMaiusculo();

    // ASCII upper-case copy of Grupo, rebuilt when Grupo changes.
    QString upperSource_;
    QString upper_;

    // Per level, where the last rExtrai stopped dropping groups, so reading items in order
    // stays linear.
    struct Avanco {
        QString fonte;  // shares the text searched (identity, not a copy)
        QString tagFim;
        int itens = 0;  // end tags dropped
        qsizetype offset = 0;
    } avanco_[MaxNivel + 1];
};

}  // namespace fiscal
