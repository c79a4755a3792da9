#pragma once

// The tax authority's rejection rules, checked locally before an invoice is sent.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/nfe.h"

#include <QString>
#include <QStringList>

namespace fiscal {

// What the rules read besides the invoice itself.
struct TParametrosRegras {
    TpcnTipoEmissao FormaEmissao = TpcnTipoEmissao::teNormal;  // Geral.FormaEmissao
    TpcnTipoAmbiente Ambiente = TpcnTipoAmbiente::taHomologacao;  // WebServices.Ambiente
    int UFCodigo = 0;                                          // WebServices.UFCodigo
    bool ChaveConcatenadaOk = true;  // the key in infNFe.ID matches the fields it is built from
    TDateTime Agora = 0;             // the moment of reception the time rules measure against
};

// The message of every broken rule, in the order the rules ran. Nothing is raised for a broken
// rule; an exception means a model the rules cannot read (a money sum out of range).
QStringList RegrasdeNegociosQuebradas(const TNFe& NFe, const TParametrosRegras& Parametros);

// The report of a check: empty without messages, else the heading with the invoice number and
// every message followed by CR LF.
QString RelatorioRegrasdeNegocios(int nNF, const QStringList& Mensagens);

}  // namespace fiscal
