/*
 * Builds and releases the shared certificate handle. Create takes its own reference on the
 * certificate, the key and each chain entry, so callers keep and free theirs. The destructor drops
 * those references before the keep-alive holder.
 */
#include "platform/certstore/cert_context.h"

namespace fiscal::certstore {

std::shared_ptr<const CertContext> CertContext::Create(X509* cert, EVP_PKEY* key, STACK_OF(X509)* chain,
                                                       KeyLocation location, std::shared_ptr<void> keepAlive)
{
    if (!cert)
        return nullptr;
    std::shared_ptr<CertContext> ctx(new CertContext());
    X509_up_ref(cert);
    ctx->cert_ = cert;
    if (key) {
        EVP_PKEY_up_ref(key);
        ctx->key_ = key;
    }
    // With no chain given an empty stack is made, so Chain() never returns null.
    ctx->chain_ = chain ? X509_chain_up_ref(chain) : sk_X509_new_null();
    ctx->location_ = location;
    ctx->keepAlive_ = std::move(keepAlive);
    return ctx;
}

CertContext::~CertContext()
{
    EVP_PKEY_free(key_);
    X509_free(cert_);
    sk_X509_pop_free(chain_, X509_free);
    keepAlive_.reset();  // after the key: a token key needs its session until freed
}

}  // namespace fiscal::certstore
