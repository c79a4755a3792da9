#pragma once

// The reader of event XML: an event answer, a lone event result, or a stored event with or
// without its result.

#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/leitor.h"

#include <QByteArray>
#include <QString>


namespace fiscal {

// One registration result of an event answer.
class TRetInfEventoCollectionItem {
public:
    TRetInfEvento RetInfEvento;
};

class TRetInfEventoCollection : public TOwnedCollection<TRetInfEventoCollectionItem> {};

// Reads event XML: an answer retEnvEvento, a lone retEvento, a stored evento, or a stored
// processed event holding both an evento and its retEvento.
class TRetEventoNFe {
public:
    TRetEventoNFe() = default;
    TRetEventoNFe(const TRetEventoNFe&) = delete;
    TRetEventoNFe& operator=(const TRetEventoNFe&) = delete;

    int idLote = 0;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    TLeitor Leitor;
    int cStat = 0;
    int cOrgao = 0;
    QString xMotivo;
    TRetInfEventoCollection retEvento;
    TInfEvento InfEvento;
    TSignature signature;
    // Raw text of the event (UTF-8 bytes) as the caller keeps it; never set by LerXml.
    QByteArray XML;

    // Reads Leitor.Arquivo. Appends to retEvento (a second call keeps the first call's items).
    // False when the text holds neither an event nor an answer, or reading failed.
    bool LerXml();
};

}  // namespace fiscal
