#pragma once

// A SoftHSM2 token made for one test process. Header only: the including test target links
// libp11 and OpenSSL (platform_certstore does).
//
//   test::SoftHsmToken token;                       // sets SOFTHSM2_CONF; call before any module loads
//   if (!token.Ok()) GTEST_SKIP() << token.Error();
//   token.Store(certFile, keyFile, "01");           // key and certificate under id 01, by libp11
//
// The token is labelled "fiscal-teste", user PIN "1234", SO PIN "5678"; it lives in a temporary
// folder removed with the object.

#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace fiscal::test {

class SoftHsmToken {
public:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kLabel = "fiscal-teste";
    static constexpr const char* kPin = "1234";

    SoftHsmToken()
    {
        if (!QFileInfo::exists(QString::fromLatin1(kModule))) {
            error_ = "SoftHSM2 module not installed";
            return;
        }
        QDir().mkpath(dir_.File(QStringLiteral("tokens")));
        const QString conf = dir_.File(QStringLiteral("softhsm2.conf"));
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write("directories.tokendir = " + QFile::encodeName(dir_.File(QStringLiteral("tokens"))) +
                "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
        f.close();
        qputenv("SOFTHSM2_CONF", QFile::encodeName(conf));
        QProcess p;
        p.start(QStringLiteral("softhsm2-util"),
                {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
                 QString::fromLatin1(kLabel), QStringLiteral("--pin"), QString::fromLatin1(kPin),
                 QStringLiteral("--so-pin"), QStringLiteral("5678")});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            error_ = "softhsm2-util --init-token failed: " + p.readAllStandardError().toStdString();
            return;
        }
        ok_ = true;
    }

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    // Stores the key and the certificate (PEM files) under the id (hex), through libp11 with the
    // module loaded directly and unloaded again afterwards.
    bool Store(const QString& certFile, const QString& keyFile, const QByteArray& idHex)
    {
        X509* x = nullptr;
        EVP_PKEY* k = nullptr;
        if (FILE* fc = std::fopen(QFile::encodeName(certFile).constData(), "r")) {
            x = PEM_read_X509(fc, nullptr, nullptr, nullptr);
            std::fclose(fc);
        }
        if (FILE* fk = std::fopen(QFile::encodeName(keyFile).constData(), "r")) {
            k = PEM_read_PrivateKey(fk, nullptr, nullptr, nullptr);
            std::fclose(fk);
        }
        bool ok = false;
        PKCS11_CTX* ctx = PKCS11_CTX_new();
        PKCS11_SLOT* lista = nullptr;
        unsigned int n = 0;
        if (x && k && PKCS11_CTX_load(ctx, kModule) == 0) {
            if (PKCS11_enumerate_slots(ctx, &lista, &n) == 0) {
                PKCS11_SLOT* slot = PKCS11_find_token(ctx, lista, n);
                while (slot && !(slot->token && slot->token->label && QByteArray(slot->token->label) == kLabel))
                    slot = PKCS11_find_next_token(ctx, lista, n, slot);
                QByteArray id = QByteArray::fromHex(idHex);
                QByteArray label = "chave-" + idHex;
                if (slot && PKCS11_open_session(slot, 1) == 0 && PKCS11_login(slot, 0, kPin) == 0 &&
                    PKCS11_store_private_key(slot->token, k, label.data(),
                                             reinterpret_cast<unsigned char*>(id.data()),
                                             static_cast<size_t>(id.size())) == 0 &&
                    PKCS11_store_certificate(slot->token, x, label.data(),
                                             reinterpret_cast<unsigned char*>(id.data()),
                                             static_cast<size_t>(id.size()), nullptr) == 0)
                    ok = true;
                if (slot)
                    PKCS11_logout(slot);
                PKCS11_release_all_slots(ctx, lista, n);
            }
            PKCS11_CTX_unload(ctx);
        }
        PKCS11_CTX_free(ctx);
        X509_free(x);
        EVP_PKEY_free(k);
        ERR_clear_error();
        return ok;
    }

private:
    TempDir dir_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace fiscal::test
