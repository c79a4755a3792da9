#pragma once

// The batch submission answer retEnviNFe and its receipt (infRec).

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/leitor.h"

#include <QString>

namespace fiscal {

// The receipt of an asynchronous batch submission.
class TInfREC {
public:
    QString nRec;
    TDateTime dhRecbto = 0;
    int tMed = 0;
};

// The batch submission answer retEnviNFe.
class TretEnvNFe {
public:
    TretEnvNFe() = default;
    TretEnvNFe(const TretEnvNFe&) = delete;
    TretEnvNFe& operator=(const TretEnvNFe&) = delete;

    TLeitor Leitor;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    int cUF = 0;
    TInfREC infRec;

    // Reads Leitor.Arquivo. The receipt fields are searched in the whole answer, so dhRecbto is
    // the answer's own receipt time. False when retEnviNFe is missing or a field does not read;
    // what was read before stays. Never raises.
    bool LerXml();
};

}  // namespace fiscal
