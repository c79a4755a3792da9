#pragma once

// PKCS#12 (PFX) files: opened with their password into a certificate handle, and a handle with its
// key exported back to PFX bytes.

#include "platform/certstore/cert_context.h"

#include <QByteArray>

namespace fiscal::certstore {

enum class PfxError { None, NotPfx, WrongPassword, NoCertificate, NoKey };

struct PfxContents {
    PfxError error = PfxError::None;
    CertContextPtr context;  // certificate, key (software) and extra certificates
};

// Opens PKCS#12 bytes with the password (an empty password also tries "no password").
PfxContents ParsePfx(const QByteArray& pfx, const QByteArray& password);

// PKCS#12 bytes of a certificate, its key and chain, encrypted with AES-256 under the password.
// Empty when the key is missing or cannot be exported.
QByteArray ExportPfx(const CertContext& ctx, const QByteArray& password);

}  // namespace fiscal::certstore
