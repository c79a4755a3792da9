// The item taxes: imposto and impostoDevol.

#include "fiscal/formats/nfe_writer.h"

namespace fiscal {

void TNFeW::GerarDetImposto(int)
{
    Grupo(QStringLiteral("imposto"), QStringLiteral("M01"));
    Grupo(QStringLiteral("/imposto"));
}

void TNFeW::GerarDetImpostoICMS(int) {}
void TNFeW::GerarDetImpostoIPI(int) {}
void TNFeW::GerarDetImpostoII(int) {}
void TNFeW::GerarDetImpostoPIS(int) {}
void TNFeW::GerarDetImpostoPISST(int) {}
void TNFeW::GerarDetImpostoCOFINS(int) {}
void TNFeW::GerarDetImpostoCOFINSST(int) {}
void TNFeW::GerarDetImpostoISSQN(int) {}
void TNFeW::GerarDetImpostoICMSUFDest(int) {}
void TNFeW::GerarDetDevol(int) {}
int TNFeW::OcorrenciasVICMSSubstituto() const { return 0; }

}  // namespace fiscal
