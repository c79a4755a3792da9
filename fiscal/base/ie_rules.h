#pragma once

#include <QString>

// State registrations (IE): the per-state check lives in TRORuValidador::ValidarIE (validador.h).
namespace fiscal {

}  // namespace fiscal
