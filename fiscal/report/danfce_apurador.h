#pragma once

// The receipt settings the audit application prints with, and the link both ways between the
// printout and the application's invoice component.

#include "fiscal/report/danfce_fortes.h"

namespace fiscal {

class TRORuNFe;

// The audit window's receipt printout: its settings, and the link both ways with the window's
// invoice component.
void ConfigurarDANFCeApurador(TRORuNFeDANFCeFortes& DANFCe, TRORuNFe& RORuNFe);

}  // namespace fiscal
