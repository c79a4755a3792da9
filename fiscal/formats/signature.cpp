#include "fiscal/formats/signature.h"

namespace fiscal {

void TSignature::Clear()
{
    URI.clear();
    DigestValue.clear();
    SignatureValue.clear();
    X509Certificate.clear();
}

}  // namespace fiscal
