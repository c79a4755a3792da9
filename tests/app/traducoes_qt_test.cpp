// The toolkit's own texts (the file dialog of the certificate import, the print preview) in
// Portuguese, the few Qt's translations lack included.

#include "app/main_window_factory.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>

#include <gtest/gtest.h>

namespace fiscal::app {
namespace {

TEST(TraducoesQt, FileDialogSpeaksPortuguese)
{
    test::TempDir tmp;
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(QStringLiteral("NFe")));
    const QString pasta = tmp.File(QStringLiteral("NFe"));
    {
        TraducoesQt traducoes;
        if (!traducoes.Instaladas())
            GTEST_SKIP() << "Qt's Portuguese translations are not installed (qt6-translations-l10n)";

        QFileSystemModel modelo;
        const struct {
            const char* caso;
            QString texto;
            QString esperado;
        } casos[] = {
            {"a folder's type", modelo.type(modelo.index(pasta)), QStringLiteral("Pasta")},
            {"the file system root's type", modelo.type(modelo.index(QStringLiteral("/"))), QStringLiteral("Unidade")},
            {"the type column", modelo.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Tipo")},
            {"the name column", modelo.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nome")},
            {"the dialog's folder label", QFileDialog().labelText(QFileDialog::LookIn), QStringLiteral("Procurar em:")},
        };
        for (const auto& c : casos)
            EXPECT_EQ(c.texto, c.esperado) << c.caso;
    }
    // Gone with the object: nothing is left installed for what follows.
    QFileSystemModel modelo;
    EXPECT_EQ(modelo.type(modelo.index(pasta)), QStringLiteral("Folder"));
}

}  // namespace
}  // namespace fiscal::app
