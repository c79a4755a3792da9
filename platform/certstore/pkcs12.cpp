/*
 * Turns PKCS#12 bytes into a certificate handle and back. ParsePfx first finds the password form
 * that opens the MAC (the text, or null when the text is empty and fails). It then unpacks key,
 * certificate and extra certificates and hands them to CertContext::Create as a software key, or
 * reports one PfxError. ExportPfx encrypts key and certificates with AES-256 and adds a SHA-256
 * MAC. Both clear the OpenSSL error queue on their failure paths, so later callers do not see
 * stale errors.
 */
#include "platform/certstore/pkcs12.h"

#include "platform/certstore/cert_info.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

namespace fiscal::certstore {

PfxContents ParsePfx(const QByteArray& pfx, const QByteArray& password)
{
    EnsureOpenSSLProviders();
    PfxContents r;
    if (pfx.isEmpty()) {
        r.error = PfxError::NotPfx;
        return r;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(pfx.constData());
    // d2i_PKCS12 advances p and needs the DER structure at the very start of the bytes.
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, pfx.size());
    if (!p12) {
        ERR_clear_error();
        r.error = PfxError::NotPfx;
        return r;
    }
    // Which password form opens the MAC: the text, or (when empty) no password at all.
    const QByteArray senha = password;
    const char* pass = senha.constData();
    // A PFX without a MAC skips this check and is parsed with the text as given. The MAC tells an
    // empty string apart from a null password, so an empty text tries both.
    if (PKCS12_mac_present(p12)) {
        if (!PKCS12_verify_mac(p12, pass, senha.size())) {
            if (senha.isEmpty() && PKCS12_verify_mac(p12, nullptr, 0)) {
                pass = nullptr;
            } else {
                PKCS12_free(p12);
                ERR_clear_error();
                r.error = PfxError::WrongPassword;
                return r;
            }
        }
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // pass is whichever form opened the MAC, so decryption uses the same one.
    const int ok = PKCS12_parse(p12, pass, &key, &cert, &ca);
    PKCS12_free(p12);
    ERR_clear_error();
    if (!ok) {
        // A MAC that passed but a parse that failed is still reported as a wrong password.
        r.error = PfxError::WrongPassword;
    } else if (!key) {
        // without a key the certificates all land among the extra ones
        r.error = (cert || sk_X509_num(ca) > 0) ? PfxError::NoKey : PfxError::NoCertificate;
    } else if (!cert) {
        r.error = PfxError::NoCertificate;
    } else {
        r.context = CertContext::Create(cert, key, ca, KeyLocation::Software);
    }
    // Released on every path, whether or not Create was reached.
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    return r;
}

QByteArray ExportPfx(const CertContext& ctx, const QByteArray& password)
{
    EnsureOpenSSLProviders();
    if (!ctx.Key() || ctx.Location() == KeyLocation::Token)
        return QByteArray();
    PKCS12* p12 = PKCS12_create(password.constData(), nullptr, ctx.Key(), ctx.Cert(), ctx.Chain(),
                                NID_aes_256_cbc, NID_aes_256_cbc, 0, 0, 0);
    if (!p12) {
        ERR_clear_error();
        return QByteArray();
    }
    // MAC with SHA-256
    PKCS12_set_mac(p12, password.constData(), password.size(), nullptr, 0, 2048, EVP_sha256());
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    QByteArray out;
    if (len > 0)
        out = QByteArray(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

}  // namespace fiscal::certstore
