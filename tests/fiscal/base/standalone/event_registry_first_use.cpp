// Links fiscal_base alone and calls nothing but the registry: the invoice reader must be there.
#include "fiscal/base/event_types.h"

#include <cstdio>

int main()
{
    bool ok = false;
    const fiscal::TpcnTpEvento t = fiscal::StrToTpEventoDFe(ok, QStringLiteral("110111"), QStringLiteral("NFe"));
    if (!ok || t != fiscal::TpcnTpEvento::teCancelamento) {
        std::fprintf(stderr, "110111 under NFe read as ordinal %d, ok %d\n", static_cast<int>(t), ok ? 1 : 0);
        return 1;
    }
    return 0;
}
