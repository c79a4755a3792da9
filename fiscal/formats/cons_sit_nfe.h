#pragma once

// The invoice consultation request consSitNFe and its answer retConsSitNFe: status, authorisation
// protocol, cancellation and the invoice's processed events.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/ret_evento_nfe.h"
#include "fiscal/formats/proc_nfe.h"

#include <QString>


namespace fiscal {

// The consultation request consSitNFe.
class TConsSitNFe {
public:
    TConsSitNFe() = default;
    TConsSitNFe(const TConsSitNFe&) = delete;
    TConsSitNFe& operator=(const TConsSitNFe&) = delete;

    TGerador Gerador;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString chNFe;
    QString Versao;

    // Writes the request into Gerador.ArquivoFormatoXML; true when no alert was recorded.
    // The alert list is cleared first.
    bool GerarXML();
    // The digits of the key, then "-ped-sit.xml".
    QString ObterNomeArquivo() const;
};

// Cancellation data of a consultation answer (group infCanc).
class TRetCancNFe {
public:
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    TDateTime dhRecbto = 0;
    int cStat = 0;
    int cUF = 0;
    QString chNFE;
    QString verAplic;
    QString nProt;
    QString xMotivo;
};

// One processed event of a consultation answer.
class TRetEventoNFeCollectionItem {
public:
    TRetEventoNFe RetEventoNFe;
};

class TRetEventoNFeCollection : public TOwnedCollection<TRetEventoNFeCollectionItem> {};

// The consultation answer retConsSitNFe: status, the authorisation protocol, a cancellation and
// the invoice's processed events.
class TRetConsSitNFe {
public:
    TRetConsSitNFe() = default;
    TRetConsSitNFe(const TRetConsSitNFe&) = delete;
    TRetConsSitNFe& operator=(const TRetConsSitNFe&) = delete;

    TLeitor Leitor;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    QString nRec;
    int cStat = 0;
    QString xMotivo;
    int cUF = 0;
    TDateTime dhRecbto = 0;
    QString chNFe;
    TProcNFe protNFe;
    QString XMLprotNFe;
    TRetCancNFe retCancNFe;
    TRetEventoNFeCollection procEventoNFe;

    // Reads Leitor.Arquivo. The protocol, the cancellation and the event list describe this
    // answer only: what a previous answer left is cleared first.
    bool LerXml();
};

}  // namespace fiscal
