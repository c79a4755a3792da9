#pragma once

#include "fiscal/report/danfce_fortes.h"

namespace fiscal {

class TRORuNFe;

// The audit window's receipt printout: its settings, and the link both ways with the window's
// invoice component.
void ConfigurarDANFCeApurador(TRORuNFeDANFCeFortes& DANFCe, TRORuNFe& RORuNFe);

}  // namespace fiscal
