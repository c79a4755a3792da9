#pragma once

// Hardware tokens (A3 certificates) through PKCS#11: the module, its sessions, the certificates of
// the present tokens and the PIN login that makes their keys usable.

#include "platform/certstore/cert_context.h"
#include "platform/certstore/cert_info.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace fiscal::certstore {

// PKCS#11 module used for tokens; defaults to p11-kit's proxy, which reaches every registered
// module. An empty path turns tokens off.
void SetTokenModule(const QString& path);
QString TokenModule();
QString DefaultTokenModule();

// PKCS#11 return codes the callers map to messages.
constexpr unsigned long kCkrOk = 0x0;
constexpr unsigned long kCkrPinIncorrect = 0xA0;
constexpr unsigned long kCkrPinLocked = 0xA4;
constexpr unsigned long kCkrUserAlreadyLoggedIn = 0x100;
constexpr unsigned long kCkrGeneralError = 0x5;

class TokenSession;

// One certificate found on a present token.
struct TokenCert {
    std::shared_ptr<TokenSession> session;
    int slot = -1;
    QByteArray id;
    std::shared_ptr<X509> cert;
};

// The module loaded once per process (per module path) with the slots present then; handles made
// from it keep it alive, and the next session after the last handle sees the slots anew.
class TokenSession : public std::enable_shared_from_this<TokenSession> {
public:
    // The session of the configured module; null with error set when the module does not load,
    // null without error when tokens are off.
    static std::shared_ptr<TokenSession> Get(QString* error = nullptr);
    ~TokenSession();

    std::vector<TokenCert> Certificates();
    // C_Login result (kCkrOk on success, already logged in counts as success).
    unsigned long Login(const TokenCert& c, const QByteArray& pin);
    void Logout(const TokenCert& c);
    bool LoggedIn(const TokenCert& c);
    // The handle of a token certificate; its key is present only while logged in.
    CertContextPtr Context(const TokenCert& c);
    // Login attempts made by this process (all sessions).
    static int LoginAttempts();

private:
    TokenSession() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace fiscal::certstore
