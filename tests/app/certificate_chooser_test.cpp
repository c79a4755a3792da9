/*
 * Tests the certificate chooser dialog against a real certificate store kept in a temporary
 * directory. The fixture points the store at that directory, turns tokens off, clears any
 * installed chooser and imports one test PFX. It also sets the application path to a second
 * temporary directory. TearDown puts those process-wide settings back. The tests check the grid's
 * listing, importing PFX files with good and bad input, and the settings form's picker. That
 * picker runs through TDFeSSL to a chooser that ScriptedDialogs answers.
 */
#include "app/certificate_chooser.h"

#include "app/frm_configuracao.h"
#include "app/seletor_certificado.h"
#include "fiscal/base/utils.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "platform/certstore/cert_store.h"
#include "platform/certstore/token.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <exception>

using namespace fiscal;
using fiscal::app::TfrmSelecionarCertificado;
using fiscal::test::ScriptedDialogs;
using Kind = ScriptedDialogs::Kind;

namespace {

// A store under a temporary root holding one shared test certificate; tokens off.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pfx_ = test::SharedPath(QStringLiteral("fixtures/certs/novo_test_certificate.pfx"));
        other_ = test::SharedPath(QStringLiteral("fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx"));
        // A fatal failure here stops the test body from running, so no case runs without both
        // fixture files.
        ASSERT_FALSE(pfx_.isEmpty() || other_.isEmpty());
        // The root is set before the import, so the certificate lands in the fresh temporary
        // store.
        certstore::SetStoreRoot(root_.Path());
        certstore::SetTokenModule(QString());
        // This clears any chooser left installed by an earlier test, since the picker test
        // installs one.
        SetSeletorCertificado(nullptr);
        certstore::EnsureOpenSSLProviders();
        certstore::CertStore(false, QStringLiteral("My")).ImportFile(pfx_, "nfephp");
        SetApplicationPath(programa_.Path());
    }
    // The temporary directories are removed with the fixture, so the global paths must not keep
    // pointing at them.
    void TearDown() override
    {
        certstore::SetStoreRoot(QString());
        SetSeletorCertificado(nullptr);
        SetApplicationPath(QString());
    }

    QString pfx_, other_;
    test::TempDir root_;
    test::TempDir programa_;
    // This source reads the same store, with the same flag and name, that SetUp imported into.
    app::TFonteCertificadosStore fonte_{false, QStringLiteral("My")};
};

const QString kSerial = QStringLiteral("00F5E3BF4EC443BD9E");

}  // namespace

TEST_F(ChooserTest, ListsTheStoreWithSubjectSerialAndExpiry)
{
    TfrmSelecionarCertificado dlg(fonte_, QStringLiteral("Selecione um Certificado"), QStringLiteral("texto"));
    // There is exactly one row because the store root is new and holds only the SetUp import.
    ASSERT_EQ(dlg.Grade()->rowCount(), 1);
    EXPECT_TRUE(dlg.Grade()->item(0, 0)->text().contains(QStringLiteral("CN=SPED Projects in PHP")));
    // SameSerial is used because the grid's text may differ in leading zeros from this literal.
    EXPECT_TRUE(certstore::SameSerial(dlg.Grade()->item(0, 1)->text(), QStringLiteral("F5E3BF4EC443BD9E")));
    EXPECT_TRUE(dlg.Grade()->item(0, 2)->text().endsWith(QStringLiteral("/2028")));
    // With no row clicked, the chosen value is already the first row's serial.
    EXPECT_EQ(dlg.Escolhido(), dlg.Grade()->item(0, 1)->text());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Selecione um Certificado"));
}

TEST_F(ChooserTest, ImportAddsTheCertificateOnlyWithItsPassword)
{
    ScriptedDialogs dialogs;
    TfrmSelecionarCertificado dlg(fonte_, QString(), QString());

    struct Case {
        const char* name;
        QString file;
        QByteArray password;
        bool added;
        QString said;  // in the dialog itself, while it is open: no box waits for the command's end
    };
    // The cases share one dialog and run in order. The three failures come first, so each sees the
    // same row count. The successful import is last, so the check after the loop can see it
    // selected.
    const std::vector<Case> cases = {
        {"wrong password", other_, "errada", false, QStringLiteral("senha")},
        {"missing file", root_.File(QStringLiteral("nada.pfx")), "minhasenha", false, QStringLiteral("nada.pfx")},
        {"not a PFX", programa_.File(QStringLiteral("x.pfx")), "minhasenha", false, QStringLiteral("PFX")},
        {"right password", other_, "minhasenha", true, QString()},
    };
    // Only the path is stored in the cases, so the junk file can still be written before the loop
    // reads it.
    QFile junk(programa_.File(QStringLiteral("x.pfx")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a certificate");
    junk.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const int before = dlg.Grade()->rowCount();
            EXPECT_EQ(dlg.Importar(c.file, c.password), c.added);
            // The failure label must be shown exactly when the import fails.
            EXPECT_EQ(!dlg.Falha()->isHidden(), !c.added);
            if (!c.added) {
                EXPECT_TRUE(dlg.Falha()->text().contains(c.said, Qt::CaseInsensitive))
                    << dlg.Falha()->text().toStdString();
            }
            EXPECT_EQ(dlg.Grade()->rowCount(), before + (c.added ? 1 : 0));
            // The store itself is checked, not only the grid. For example, 1 row before the good
            // import gives 2 rows after.
            EXPECT_EQ(fonte_.Listar().size(), static_cast<size_t>(before + (c.added ? 1 : 0)));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
    // The imported certificate is the one selected.
    EXPECT_TRUE(dlg.Grade()->item(dlg.Grade()->currentRow(), 0)->text().contains(QStringLiteral("06.157.250/0001-16")));
    EXPECT_TRUE(dialogs.AllAnswered());
}

// The settings dialog's picker through the backend's chooser seam, over the real store.
TEST_F(ChooserTest, PickerFillsTheSettingsFieldFromTheStore)
{
    // This installs the application's chooser, so SelecionarCertificado reaches the dialog that
    // ExpectChooser scripts.
    app::InstalarSeletorCertificado();
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
    app::TfrmConfiguracao frm([&] { return ssl.SelecionarCertificado(); });

    struct Case {
        const char* name;
        std::function<QString(app::TFonteCertificados&)> operador;  // what the operator does in the chooser
        QString field;
    };
    const std::vector<Case> cases = {
        {"serial chosen",
         [](app::TFonteCertificados& fonte) {
             TfrmSelecionarCertificado dlg(fonte, QString(), QString());
             dlg.Grade()->selectRow(0);
             dlg.BotaoOK()->click();
             // An empty result stands for a cancelled chooser, which must leave the form's field
             // untouched.
             return dlg.result() == QDialog::Accepted ? dlg.Escolhido() : QString();
         },
         kSerial},
        {"cancel keeps the field",
         [](app::TFonteCertificados& fonte) {
             TfrmSelecionarCertificado dlg(fonte, QString(), QString());
             dlg.reject();
             return dlg.result() == QDialog::Accepted ? dlg.Escolhido() : QString();
         },
         QStringLiteral("ANTES")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ScriptedDialogs dialogs;
            dialogs.ExpectChooser(c.operador);
            // The field is reset for each case, so the cancel case can show the old text survived.
            frm.edtCertificado->setText(QStringLiteral("ANTES"));
            frm.sbtnGetCert->click();
            // The serial is compared loosely, but the cancel case's expected value is plain text,
            // so an exact match is also accepted.
            EXPECT_TRUE(certstore::SameSerial(frm.edtCertificado->text(), c.field) || frm.edtCertificado->text() == c.field)
                << frm.edtCertificado->text().toStdString();
            // One click must open the chooser exactly once.
            EXPECT_EQ(dialogs.Calls().size(), 1u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
    // The chosen certificate was loaded by the facade.
    ScriptedDialogs dialogs;
    // This operator skips the dialog and returns the first stored serial directly.
    dialogs.ExpectChooser([](app::TFonteCertificados& fonte) { return fonte.Listar().at(0).serial; });
    EXPECT_TRUE(certstore::SameSerial(ssl.SelecionarCertificado(), kSerial));
    EXPECT_EQ(ssl.CertNumeroSerie().isEmpty(), false);
}
