#pragma once

// The handle of a loaded certificate with its private key and chain, which the certificate
// backends hand to the signers and to the HTTPS client.

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fiscal::certstore {

// Where a certificate's private key lives.
enum class KeyLocation { Unknown, Software, Token };

// A loaded certificate with its private key and chain: the handle that the certificate backends
// hand to the signers and to the HTTPS client. Immutable once made; the OpenSSL objects are
// reference-counted and released with the last handle.
class CertContext {
public:
    // Takes a reference to cert (required), key (may be null) and each chain certificate.
    // keepAlive holds whatever the key depends on (a token session), released after the key.
    static std::shared_ptr<const CertContext> Create(X509* cert, EVP_PKEY* key, STACK_OF(X509)* chain,
                                                     KeyLocation location,
                                                     std::shared_ptr<void> keepAlive = nullptr);
    ~CertContext();
    CertContext(const CertContext&) = delete;
    CertContext& operator=(const CertContext&) = delete;

    X509* Cert() const { return cert_; }
    EVP_PKEY* Key() const { return key_; }           // null when the key is out of reach
    STACK_OF(X509)* Chain() const { return chain_; }  // never null; may be empty
    KeyLocation Location() const { return location_; }

private:
    CertContext() = default;
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    STACK_OF(X509)* chain_ = nullptr;
    KeyLocation location_ = KeyLocation::Unknown;
    std::shared_ptr<void> keepAlive_;
};

using CertContextPtr = std::shared_ptr<const CertContext>;

}  // namespace fiscal::certstore
