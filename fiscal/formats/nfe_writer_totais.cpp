// The groups after the items.

#include "fiscal/formats/nfe_writer.h"

namespace fiscal {

void TNFeW::GerarTotal() {}
void TNFeW::GerarTotalICMSTotal() {}
void TNFeW::GerarTotalISSQNtot() {}
void TNFeW::GerarTotalretTrib() {}
void TNFeW::GerarTransp() {}
void TNFeW::GerarTranspTransporta() {}
void TNFeW::GerarTranspRetTransp() {}
void TNFeW::GerarTranspVeicTransp() {}
void TNFeW::GerarTranspReboque() {}
void TNFeW::GerarTranspVol() {}
void TNFeW::GerarTranspVolLacres(int) {}
void TNFeW::GerarCobr() {}
void TNFeW::GerarCobrFat() {}
void TNFeW::GerarCobrDup() {}
void TNFeW::Gerarpag() {}
void TNFeW::GerarInfAdic() {}
void TNFeW::GerarInfAdicObsCont() {}
void TNFeW::GerarInfAdicObsFisco() {}
void TNFeW::GerarInfAdicProcRef() {}
void TNFeW::GerarExporta() {}
void TNFeW::GerarCompra() {}
void TNFeW::GerarCana() {}
void TNFeW::GerarforDia() {}
void TNFeW::GerarDeduc() {}
void TNFeW::GerarinfRespTec() {}

}  // namespace fiscal
