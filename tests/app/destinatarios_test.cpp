#include "app/destinatarios.h"

#include "platform/core/exception.h"
#include "platform/ini/mem_ini_file.h"

#include <gtest/gtest.h>

using fiscal::Exception;
using fiscal::TMemIniFile;
using fiscal::app::ExigirLinhasLidas;
using fiscal::app::LerDestinatarios;

namespace {

QStringList Enderecos(const QString& valor)
{
    QStringList out;
    for (const auto& d : LerDestinatarios(QStringLiteral("[Contador] Email"), valor))
        out << d.endereco;
    return out;
}

// Why ExigirLinhasLidas refuses the settings; empty when it reads them.
QString Recusa(const QString& ini)
{
    TMemIniFile f;
    f.SetStrings(ini);
    try {
        ExigirLinhasLidas(f);
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

}  // namespace

// One pair of double quotes around the whole value goes before it is split, as single quotes do;
// quotes that close before the end hold a display name or one address, as before.
TEST(Destinatarios, AWholeValueInDoubleQuotesIsAList)
{
    const struct {
        const char* nome;
        QString valor;
        QStringList enderecos;
    } casos[] = {
        {"a list in double quotes", QStringLiteral("\"a@x.test, b@x.test\""), {"a@x.test", "b@x.test"}},
        {"a list in single quotes", QStringLiteral("'a@x.test; b@x.test'"), {"a@x.test", "b@x.test"}},
        {"blanks around the quotes", QStringLiteral("  \"a@x.test b@x.test\" "), {"a@x.test", "b@x.test"}},
        {"a named address in the quotes", QStringLiteral("\"\\\"Silva, C\\\" <s@x.test>, b@x.test\""),
         {"s@x.test", "b@x.test"}},
        {"quotes around a name and an address", QStringLiteral("\"Silva, C\" <s@x.test>, \"b@x.test\""),
         {"s@x.test", "b@x.test"}},
        {"one address in quotes", QStringLiteral("\"a@x.test\""), {"a@x.test"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(Enderecos(c.valor), c.enderecos);
    }
}

// An address is given in the form it is checked and sent in: its domain as IDNA2008 maps it
// (ideographic full stops, fullwidth letters, upper case beyond ASCII), its local part in NFC; an
// ASCII domain as written.
TEST(Destinatarios, AnAddressIsReadInTheFormItIsSent)
{
    const struct {
        QString valor;
        QString endereco;
    } casos[] = {
        {QStringLiteral("contador1@escritorio\u3002demo\u3002test"), QStringLiteral("contador1@escritorio.demo.test")},
        {QStringLiteral("contador1@escritorio.demo.t\uFF45st"), QStringLiteral("contador1@escritorio.demo.test")},
        {QStringLiteral("Fulano <contador1@escritorio\uFF0Edemo.test>"), QStringLiteral("contador1@escritorio.demo.test")},
        {QStringLiteral("joa\u0303o@x.test"), QStringLiteral("jo\u00e3o@x.test")},
        {QStringLiteral("a@Escrit\u00d3rio.test"), QStringLiteral("a@escrit\u00f3rio.test")},
        {QStringLiteral("Contador1@Escritorio.Demo.test"), QStringLiteral("Contador1@Escritorio.Demo.test")},
    };
    for (const auto& c : casos)
        EXPECT_EQ(Enderecos(c.valor), QStringList{c.endereco}) << c.valor.toStdString();
}

// A header with a comment after it opens its section; a key of another section is named as an
// address key only when its value holds an address.
TEST(Destinatarios, EveryLineIsReadOrNamed)
{
    EXPECT_EQ(Recusa(QStringLiteral("[Dados]\nDir=/pdv.fdb\n[Fiscal] ; loja\nEmail=f@x.test\nEmailCC=\n"
                                    "[Contador] # escritório\nEmail=c@x.test\n")),
              QString());
    EXPECT_EQ(Recusa(QStringLiteral("[Fiscal]\nEmail=f@x.test\n[Backup]\nE_mail_log=x\nEmail=\n")), QString());
    const QString recusa = Recusa(QStringLiteral("[Fiscal]\nEmail=f@x.test\n[Backup]\nE_mail_log=admin@x.test\n"));
    EXPECT_TRUE(recusa.contains(QStringLiteral("\"E_mail_log=admin@x.test\" da seção [Backup]")))
        << recusa.toStdString();
}
