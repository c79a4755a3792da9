#include "fiscal/base/ie_rules.h"
#include "fiscal/base/validador.h"

namespace fiscal {

void TRORuValidador::ValidarIE()
{
    msgErro_ = QStringLiteral("Inscrição Estadual: regras por UF ainda não disponíveis");
}

}  // namespace fiscal
