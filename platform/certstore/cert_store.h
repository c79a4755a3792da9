#pragma once

// The user's certificate store: a private folder per store name holding imported certificates
// (PEM) with their keys (PKCS#8, mode 0600), plus the certificates of present tokens.

#include "platform/certstore/cert_context.h"
#include "platform/certstore/cert_info.h"
#include "platform/certstore/pkcs12.h"
#include "platform/certstore/token.h"
#include "platform/core/exception.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace fiscal::certstore {

// A store that cannot be used (loose permissions, unreadable folder, failed import).
class CertStoreError : public Exception {
public:
    using Exception::Exception;
};

// Import of PFX bytes that failed; nothing was written.
class PfxImportError : public CertStoreError {
public:
    PfxImportError(PfxError kind, const QString& msg) : CertStoreError(msg), kind_(kind) {}
    PfxError Kind() const { return kind_; }

private:
    PfxError kind_;
};

// Folder that holds the stores: the user's data folder ($XDG_DATA_HOME, else ~/.local/share)
// or, for the machine, a system folder; SetStoreRoot replaces both (tests), empty restores them.
QString DefaultStoreRoot(bool localMachine);
void SetStoreRoot(const QString& root);
QString StoreRoot(bool localMachine);

// Why a key could not be reached.
enum class KeyState { Ok, Missing, Corrupt, NoModule };

struct StoreEntry {
    std::shared_ptr<X509> cert;
    KeyLocation location = KeyLocation::Software;  // Software: folder entry; Token: on a token
    QString certFile;   // folder entries
    QString keyFile;    // folder entries
    TokenCert token;    // token entries
};

class CertStore {
public:
    CertStore(bool localMachine, const QString& storeName);

    const QString& Folder() const { return folder_; }

    // Folder entries in import order, then the certificates of present tokens. A missing folder
    // is an empty store. Raises CertStoreError when the folder is open to other users.
    std::vector<StoreEntry> List(bool withTokens = true) const;
    // First entry whose serial number equals serial as integers; null when none.
    std::unique_ptr<StoreEntry> FindBySerial(const QString& serial, bool withTokens = true) const;
    // Imports PFX bytes (certificate and key); the same certificate again replaces its entry.
    // Answers the certificate's thumbprint. Raises PfxImportError (nothing written) or
    // CertStoreError.
    QString Import(const QByteArray& pfx, const QByteArray& password);
    QString ImportFile(const QString& pfxFile, const QByteArray& password);
    // Removes the folder entry with this thumbprint; false when there is none.
    bool Remove(const QString& thumbprint);

    // The handle of an entry with its key. A key out of reach gives a handle without key and
    // the reason in state. Raises CertStoreError when the key file is open to other users.
    CertContextPtr Acquire(const StoreEntry& entry, KeyState& state) const;

private:
    void CheckFolder() const;
    QString folder_;
};

}  // namespace fiscal::certstore
