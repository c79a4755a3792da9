#pragma once

// TSignature, the four values of an enveloped XML signature as the documents carry them, and the
// writer of its Signature element.

#include "platform/core/persistent.h"
#include "fiscal/formats/gerador.h"

#include <QString>

#include <memory>

namespace fiscal {

// The four values of an enveloped XML signature, and the writer of its element.
class TSignature : public TPersistent {
public:
    TSignature();
    TSignature(const TSignature& other);
    TSignature& operator=(const TSignature& other);
    ~TSignature() override;

    QString URI;
    QString DigestValue;
    QString SignatureValue;
    QString X509Certificate;

    // Made on first use: a model read from a file seldom writes its signature.
    TGerador& Gerador() const;

    void Clear();
    void Assign(const TSignature& source);
    // Copies another TSignature; any other kind of source raises EConvertError.
    void Assign(const TPersistent* Source) override;

    // Writes the Signature element (the template when the values are empty) into
    // Gerador().ArquivoFormatoXML; true when no alert was recorded.
    bool GerarXML();

private:
    mutable std::unique_ptr<TGerador> FGerador;
};

}  // namespace fiscal
