#pragma once

// The invoice's INI exchange form: an INI text read into the invoice model, and the model written
// as INI text.

#include "fiscal/formats/nfe.h"
#include "platform/ini/mem_ini_file.h"

#include <QString>

namespace fiscal {

// What an invoice INI text leaves unsaid falls back to the configuration.
struct TNFeIniPadroes {
    QString Versao;  // layout version as text ("4.00")
    QString tpAmb;   // environment code
    QString tpEmis;  // emission form code
};

// Highest entry number a numbered INI section can carry.
constexpr int NFE_INI_MAX_ENTRADAS = 999;

// Fills the model from the INI; assigns fields and appends list entries, clears nothing.
// Dates that are not dates and strict integers that are not integers raise EConvertError.
void LerNFeIni(const TMemIniFile& Ini, TNFe& NFe, const TNFeIniPadroes& Padroes);

// The model as INI text, lines ended by CR LF. A list longer than NFE_INI_MAX_ENTRADAS raises
// ERORuNFeException before anything is written.
QString GerarNFeIniTexto(const TNFe& NFe);

}  // namespace fiscal
