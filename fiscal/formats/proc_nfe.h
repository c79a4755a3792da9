#pragma once

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"

#include <QString>

namespace fiscal {

// The authorisation protocol of an invoice and the nfeProc document built from it.
class TProcNFe {
public:
    TProcNFe() = default;

    QString PathNFe;
    QString PathRetConsReciNFe;
    QString PathRetConsSitNFe;
    TpcnTipoAmbiente tpAmb{};
    QString verAplic;
    QString chNFe;
    TDateTime dhRecbto = 0;
    QString nProt;
    QString digVal;
    int cStat = 0;
    QString xMotivo;
    QString Versao;
    int cMsg = 0;
    QString xMsg;
    QString XML_NFe;
    QString XML_prot;

    void Assign(const TProcNFe& source) { *this = source; }
};

}  // namespace fiscal
