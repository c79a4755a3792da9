#pragma once

#include "app/frm_kontar.h"
#include "platform/core/clock.h"
#include "tests/support/test_support.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace fiscal::test {

// The main window in a program folder and certificate store of its own, under a fixed clock
// (15/09/2019 10:00, UTC). Tests write sistema.ini first, then make the window.
class KontarFixture : public ::testing::Test {
protected:
    KontarFixture();
    void SetUp() override;
    void TearDown() override;

    // sistema.ini of the program folder, UTF-8.
    void EscreverIni(const QString& texto);
    // The window for this command line (program name first); its FormCreate runs.
    std::unique_ptr<app::TfrmKontar> CriarJanela(const QStringList& argumentos = {QStringLiteral("nfe_kontar")});

    // A PKCS#12 file read with openssl: serial number (hex, upper case) and end of validity.
    struct CertificadoPfx {
        QString serial;
        QDateTime validade;  // UTC
    };
    static CertificadoPfx LerPfx(const QString& arquivo, const QString& senha, QString& erro);
    // Imports a PFX file into the store "My" of the user.
    static void ImportarPfx(const QString& arquivo, const QByteArray& senha);

    TempDir programa_;
    TempDir lojas_;
    FixedClock clock_;
    ScopedClock scopedClock_;
};

}  // namespace fiscal::test
