/*
 * Tests the settings dialog over a sistema.ini in a temporary program folder. The dialog reads the
 * [Certificado] keys into its fields when built, writes them back on OK, and leaves the file alone
 * on Cancel or close. Each test first writes the file's bytes, then builds the dialog with a
 * certificate picker function and works its widgets. It then reads the bytes back and compares
 * them whole. An error box a save should raise is declared on the fixture's ScriptedDialogs with
 * Expect before the click, and Calls lists the boxes that were shown.
 */
#include "app/frm_configuracao.h"

#include "app/settings_file.h"
#include "fiscal/base/utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exception.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <exception>

#include <sys/stat.h>
#include <unistd.h>

using fiscal::app::TfrmConfiguracao;
using fiscal::test::ScriptedDialogs;
using Kind = ScriptedDialogs::Kind;

namespace {

// SetUp points the application path at the temporary folder, so Ini() and the dialog resolve the
// same file. TearDown sets it back to an empty path before the folder member is destroyed.
class ConfiguracaoTest : public ::testing::Test {
protected:
    void SetUp() override { fiscal::SetApplicationPath(dir.Path()); }
    void TearDown() override { fiscal::SetApplicationPath(QString()); }

    QString Ini() const { return dir.File(QStringLiteral("sistema.ini")); }
    // A failed open makes ASSERT_TRUE return from this helper only, so the calling test itself
    // keeps running.
    void Write(const QByteArray& bytes) const
    {
        QFile f(Ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray Read() const { return fiscal::test::ReadBytes(Ini()); }

    fiscal::test::TempDir dir;
    ScriptedDialogs dialogs;
};

// Picker for tests that never click the certificate button, so its text never reaches a field.
std::function<QString()> SemPicker()
{
    return [] { return QStringLiteral("nunca"); };
}

}  // namespace

TEST_F(ConfiguracaoTest, OpensWithTheFileValuesOrTheDefaults)
{
    struct Case {
        const char* name;
        QByteArray file;  // empty: no file
        int ambiente;
        QString uf;
    };
    // Ambiente selects index 1 only for exactly "P", and index 0 for "T" or a missing key. Any
    // other text, lower-case "p" included, selects nothing (-1). Estado defaults to RJ when absent
    // and stays as typed text when no item matches.
    const std::vector<Case> cases = {
        {"no file", {}, 0, "RJ"},
        {"production", "[Certificado]\nAmbiente=P\nEstado=SP\n", 1, "SP"},
        {"homologation", "[Certificado]\nAmbiente=T\n", 0, "RJ"},
        {"no environment key", "[Certificado]\nNumero=1\n", 0, "RJ"},
        {"lower-case p is no selection", "[Certificado]\nAmbiente=p\n", -1, "RJ"},
        {"unknown environment", "[Certificado]\nAmbiente=Producao\n", -1, "RJ"},
        {"state not in the list stays as text", "[Certificado]\nEstado=XX\n", 0, "XX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder and one loop, so a throw becomes a failure of this case and
        // the remaining cases still run.
        try {
            // Removes the previous case's file, so a case with no bytes really opens with no file.
            QFile::remove(Ini());
            if (!c.file.isEmpty())
                Write(c.file);
            TfrmConfiguracao frm(SemPicker());
            EXPECT_EQ(frm.edtAmbiente->currentIndex(), c.ambiente);
            // At -1 no item is selected whose caption could be compared.
            if (c.ambiente >= 0) {
                EXPECT_EQ(frm.edtAmbiente->currentText(), c.ambiente ? QStringLiteral("Produção") : QStringLiteral("Homologação"));
            }
            EXPECT_EQ(frm.edtUF->currentText(), c.uf);
            // Fails only when the file was absent and building the dialog created it.
            EXPECT_FALSE(QFileInfo::exists(Ini()) && c.file.isEmpty());  // opening writes nothing
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
}

TEST_F(ConfiguracaoTest, FieldsMapToTheirKeysAndSecurityCodesAreMasked)
{
    Write("[Certificado]\nNumero=AB12\nEstado=MG\nAmbiente=P\nCSC=prod-csc\nID=000001\n"
          "CSCTeste=hom-csc\nIDTeste=000002\n");
    TfrmConfiguracao frm(SemPicker());
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Configurações"));
    EXPECT_EQ(frm.edtCertificado->text(), QStringLiteral("AB12"));
    EXPECT_EQ(frm.edtUF->currentText(), QStringLiteral("MG"));
    EXPECT_EQ(frm.edtIDProducao->text(), QStringLiteral("000001"));
    EXPECT_EQ(frm.edtCSCProducao->text(), QStringLiteral("prod-csc"));
    EXPECT_EQ(frm.edtIDHomologacao->text(), QStringLiteral("000002"));
    EXPECT_EQ(frm.edtCSCHomologacao->text(), QStringLiteral("hom-csc"));
    // Both security codes are masked, while their IDs stay as plain text.
    EXPECT_EQ(frm.edtCSCProducao->echoMode(), QLineEdit::Password);
    EXPECT_EQ(frm.edtCSCHomologacao->echoMode(), QLineEdit::Password);
    EXPECT_EQ(frm.edtUF->count(), 27);
    // The given size at least; more where the desktop's font needs it.
    EXPECT_GE(frm.width(), 254);
    EXPECT_GE(frm.height(), 341);
}

// With no file, OK saves the dialog's defaults: Estado RJ, Ambiente T from index 0 and every other
// key empty, in the fixed order Numero, Estado, Ambiente, ID, CSC, CSCTeste, IDTeste.
TEST_F(ConfiguracaoTest, OkWithoutChangesWritesTheSevenKeysInOrderMode0600)
{
    TfrmConfiguracao frm(SemPicker());
    frm.btnOK->click();
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    EXPECT_EQ(Read(), QByteArray("[Certificado]\nNumero=\nEstado=RJ\nAmbiente=T\nID=\nCSC=\nCSCTeste=\nIDTeste=\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Ini()).constData(), &st), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits with the permissions, so any of
    // those, or any group or other access, fails the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Other sections and comments stay byte for byte, CRLF endings included. A key found
// case-insensitively ("numero") keeps its spelling and place, and an unknown key ("Outro") stays.
// Keys missing from the section are added after its last key, before the blank line, with CRLF
// endings.
TEST_F(ConfiguracaoTest, OkKeepsOtherSectionsCommentsAndKeyPlaces)
{
    Write("; configuração da loja\r\n"
          "[Dados]\r\n"
          "Dir=servidor:C:\\pdv\\banco.fdb\r\n"
          "\r\n"
          "[Certificado]\r\n"
          "; número de série\r\n"
          "numero=OLD\r\n"
          "Outro=fica\r\n"
          "Ambiente=T\r\n"
          "\r\n"
          "[Contador]\r\n"
          "Email=a@x, b@y\r\n");
    TfrmConfiguracao frm(SemPicker());
    frm.edtCertificado->setText(QStringLiteral("NEW"));
    frm.edtAmbiente->setCurrentIndex(1);
    frm.edtCSCProducao->setText(QStringLiteral("segredo"));
    frm.btnOK->click();
    EXPECT_EQ(Read(), QByteArray("; configuração da loja\r\n"
                                 "[Dados]\r\n"
                                 "Dir=servidor:C:\\pdv\\banco.fdb\r\n"
                                 "\r\n"
                                 "[Certificado]\r\n"
                                 "; número de série\r\n"
                                 "numero=NEW\r\n"
                                 "Outro=fica\r\n"
                                 "Ambiente=P\r\n"
                                 "Estado=RJ\r\n"
                                 "ID=\r\n"
                                 "CSC=segredo\r\n"
                                 "CSCTeste=\r\n"
                                 "IDTeste=\r\n"
                                 "\r\n"
                                 "[Contador]\r\n"
                                 "Email=a@x, b@y\r\n"));
    // The application's own reader sees the new value, so the rewritten file still parses.
    const fiscal::TMemIniFile ini = fiscal::app::LerSistemaIni();
    EXPECT_EQ(ini.ReadString(QStringLiteral("Certificado"), QStringLiteral("Ambiente")), QStringLiteral("P"));
}

// A header with a comment after it is the section's header: its keys are replaced in place, and
// no second [Certificado] is added.
TEST_F(ConfiguracaoTest, OkWritesUnderAHeaderWithAComment)
{
    // Both headers carry a trailing comment, one after ";" and one after "#". The dialog must
    // still find [Certificado] and end its keys at [Contador].
    const QString antes = QString::fromUtf8("[Certificado] ; loja\n"
                                            "Numero=OLD\n"
                                            "Estado=SP\n"
                                            "Ambiente=P\n"
                                            "ID=1\n"
                                            "CSC=a\n"
                                            "CSCTeste=b\n"
                                            "IDTeste=2\n"
                                            "[Contador] # escritório\n"
                                            "Email=c@x.test\n");
    Write(antes.toUtf8());
    TfrmConfiguracao frm(SemPicker());
    EXPECT_EQ(frm.edtCertificado->text(), QStringLiteral("OLD"));
    frm.edtCertificado->setText(QStringLiteral("NEW"));
    frm.btnOK->click();
    // Only the Numero value may change; every other byte, both header comments included, must come
    // back as written.
    EXPECT_EQ(QString::fromUtf8(Read()), QString(antes).replace(QStringLiteral("=OLD"), QStringLiteral("=NEW")));
}

TEST_F(ConfiguracaoTest, AnUnknownEnvironmentSurvivesOk)
{
    // "Producao" and lower-case "p" select no item when read. OK must then write the file's own
    // text back rather than a default.
    for (const char* value : {"Producao", "p"}) {
        SCOPED_TRACE(value);
        Write(QByteArray("[Certificado]\nAmbiente=") + value + "\n");
        TfrmConfiguracao frm(SemPicker());
        frm.btnOK->click();
        EXPECT_TRUE(Read().contains(QByteArray("Ambiente=") + value + "\n"));
    }
    // A text typed into the list that is no item counts the same.
    Write("[Certificado]\nAmbiente=T\n");
    TfrmConfiguracao frm(SemPicker());
    frm.edtAmbiente->setEditText(QStringLiteral("outro"));
    frm.btnOK->click();
    // The file's T is kept, not replaced by the typed text.
    EXPECT_TRUE(Read().contains("Ambiente=T\n"));
}

TEST_F(ConfiguracaoTest, CancelAndTheCloseBoxWriteNothing)
{
    // Both dialogs change the serial field before leaving, so an unchanged file shows that neither
    // path saved.
    const QByteArray before("[Certificado]\nNumero=1\n");
    Write(before);
    {
        TfrmConfiguracao frm(SemPicker());
        frm.edtCertificado->setText(QStringLiteral("2"));
        frm.btnCancelar->click();
        EXPECT_EQ(frm.result(), QDialog::Rejected);
    }
    {
        TfrmConfiguracao frm(SemPicker());
        frm.edtCertificado->setText(QStringLiteral("3"));
        // Shown first, so close acts on a visible window as the close box would.
        frm.show();
        frm.close();
    }
    EXPECT_EQ(Read(), before);
}

TEST_F(ConfiguracaoTest, Windows1252FileIsReadRightAndRewrittenAsUtf8)
{
    // Accented text in a comment, another section and a key, encoded to Windows-1252 by
    // StringToCp1252 before it is written.
    const QString original = QStringLiteral("; seção antiga\n[Fiscal]\nEmail=joão@loja.com.br\n[Certificado]\nIDTeste=ação\n");
    Write(fiscal::StringToCp1252(original));
    TfrmConfiguracao frm(SemPicker());
    // The single-byte text must reach the field as the original accented characters.
    EXPECT_EQ(frm.edtIDHomologacao->text(), QStringLiteral("ação"));
    frm.btnOK->click();
    const QByteArray after = Read();
    EXPECT_TRUE(fiscal::IsValidUtf8(after));
    const QString text = QString::fromUtf8(after);
    // startsWith, because the saved keys missing from the section follow IDTeste at the end of the
    // file.
    EXPECT_TRUE(text.startsWith(QStringLiteral("; seção antiga\n[Fiscal]\nEmail=joão@loja.com.br\n[Certificado]\nIDTeste=ação\n")));
}

// Faults that bind the superuser too: a folder where the settings file should be cannot be read
// (the form does not open), and a file where the program folder should be makes the save fail
// (the form stays open and the file stays whole).
TEST_F(ConfiguracaoTest, UnreadableOrUnwritableFileLeavesItWhole)
{
    // A directory at the settings path cannot be read as a file by any user. The constructor
    // throws EFileError, and the directory is left as it was.
    ASSERT_TRUE(QDir().mkpath(Ini()));
    EXPECT_THROW(TfrmConfiguracao frm(SemPicker()), fiscal::EFileError);
    EXPECT_TRUE(QFileInfo(Ini()).isDir());
    // Removed so the second half can write a real file at the same path.
    ASSERT_TRUE(QDir().rmdir(Ini()));

    const QByteArray before("[Certificado]\nNumero=1\n");
    Write(before);
    TfrmConfiguracao frm(SemPicker());
    frm.edtCertificado->setText(QStringLiteral("2"));
    frm.show();
    // The program folder is moved aside and a plain file is put at its path. The settings path
    // then runs through a file, and the save cannot create anything there, whatever the user's
    // rights.
    const QString aParte = dir.Path() + QStringLiteral(".aparte");
    ASSERT_TRUE(QDir().rename(dir.Path(), aParte));
    {
        QFile bloqueio(dir.Path());
        ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly));
    }
    // The failing save must show an error box, declared before the click.
    dialogs.Expect(Kind::Erro);
    frm.btnOK->click();
    // The folder goes back before reading, so Read sees the original file and the temporary folder
    // can be cleaned up.
    ASSERT_TRUE(QFile::remove(dir.Path()));
    ASSERT_TRUE(QDir().rename(aParte, dir.Path()));
    EXPECT_TRUE(frm.isVisible());  // still open: nothing the operator typed is lost
    EXPECT_EQ(Read(), before);
    // Cancel after the failed save still writes nothing, though the field holds "2".
    frm.btnCancelar->click();
    EXPECT_EQ(Read(), before);
}

TEST_F(ConfiguracaoTest, PickerAnswerReplacesTheFieldAndItsErrorsAreSwallowed)
{
    struct Case {
        const char* name;
        std::function<QString()> picker;
        QString field;
    };
    // A returned serial replaces the field. An empty answer counts as a cancelled choice and keeps
    // it. An exception of either kind is caught inside the dialog.
    const std::vector<Case> cases = {
        {"chosen", [] { return QStringLiteral("F5E3BF4EC443BD9E"); }, "F5E3BF4EC443BD9E"},
        {"cancelled keeps the field", [] { return QString(); }, "ANTES"},
        {"library error", []() -> QString { throw fiscal::Exception(QStringLiteral("sem loja")); }, "ANTES"},
        {"other error", []() -> QString { throw std::runtime_error("x"); }, "ANTES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TfrmConfiguracao frm(c.picker);
            frm.edtCertificado->setText(QStringLiteral("ANTES"));
            frm.sbtnGetCert->click();
            EXPECT_EQ(frm.edtCertificado->text(), c.field);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
    // No case showed a box, the two thrown errors included.
    EXPECT_TRUE(dialogs.Calls().empty());
}

// Escape in the chooser, then OK: the serial stays in sistema.ini as it was.
TEST_F(ConfiguracaoTest, ACancelledChoiceThenOkLeavesTheFileAsItWas)
{
    const QByteArray antes("[Certificado]\nNumero=F5E3BF4EC443BD9E\nEstado=SP\nAmbiente=P\nID=000001\nCSC=prod\n"
                           "CSCTeste=hom\nIDTeste=000002\n");
    Write(antes);
    // Counts the picker calls; one click must call it exactly once.
    int escolhas = 0;
    TfrmConfiguracao frm([&escolhas] {
        ++escolhas;
        return QString();
    });
    frm.sbtnGetCert->click();
    EXPECT_EQ(escolhas, 1);
    EXPECT_EQ(frm.edtCertificado->text(), QStringLiteral("F5E3BF4EC443BD9E"));
    frm.btnOK->click();
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    // The same seven keys with the same values are written in the order the file already had, so
    // the bytes match.
    EXPECT_EQ(Read(), antes);
}

// The same failure for any user: the program folder path runs through a plain file.
TEST_F(ConfiguracaoTest, ASaveThatCannotCreateTheFileShowsTheErrorAndKeepsTheDialogOpen)
{
    // A plain file named sistema.ini is written. The program folder is then set to a path below
    // it, so the settings file's own path has a file as a parent.
    Write("x");
    fiscal::SetApplicationPath(Ini() + QStringLiteral("/sub"));
    // Opening under that path does not throw, unlike a directory at the settings path.
    TfrmConfiguracao frm(SemPicker());
    frm.show();
    dialogs.Expect(Kind::Erro);
    frm.btnOK->click();
    EXPECT_TRUE(frm.isVisible());
    // The file in the way keeps its single byte.
    EXPECT_EQ(Read(), QByteArray("x"));
    frm.btnCancelar->click();
    // Cancel still closes the dialog after the failed save.
    EXPECT_FALSE(frm.isVisible());
}
