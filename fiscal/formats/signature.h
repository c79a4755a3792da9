#pragma once

#include <QString>

namespace fiscal {

// The four values of an enveloped XML signature.
class TSignature {
public:
    TSignature() = default;

    QString URI;
    QString DigestValue;
    QString SignatureValue;
    QString X509Certificate;

    void Clear();
    void Assign(const TSignature& source) { *this = source; }
};

}  // namespace fiscal
