// SetXMLString refuses documents that are not well formed before reading them.
#include "fiscal/base/exception.h"
#include "fiscal/formats/nfe.h"
#include "platform/codepage/codepage.h"

#include "tests/support/test_support.h"

using namespace fiscal;

namespace {

const char* kNota =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\n"
    "<infNFe Id=\"NFe35101158716523000119550010000000011003000000\" versao=\"4.00\">\n"
    "<ide><cUF>35</cUF><nNF>7</nNF></ide>\n"
    "<det nItem=\"1\"><prod><xProd>A &amp; B</xProd></prod></det>\n"
    "<total></total>\n"
    "</infNFe>\n"
    "</NFe>\n";

// The message of the exception SetXMLString raises, or empty when it reads the bytes.
QString Erro(const QByteArray& bytes)
{
    // Only ERORuDFeException is caught, so any other exception escapes and fails the test.
    TNFe nfe;
    try {
        nfe.SetXMLString(bytes);
    } catch (const ERORuDFeException& e) {
        return e.Message();
    }
    return QString();
}

}  // namespace

TEST(NFeBemFormado, DocumentsThatAreNotWellFormedRaiseWithLineAndColumn)
{
    const QByteArray nota(kNota);
    struct Caso {
        const char* nome;
        QByteArray bytes;
        const char* mensagem;  // the start of the message expected
    };
    const Caso casos[] = {
        {"cut in an attribute", nota.left(nota.indexOf("versao=") + 10), "XML mal formado na linha 3, coluna "},
        {"cut before the last end tag", nota.left(nota.indexOf("</NFe>")),
         "XML mal formado na linha 8, coluna 1: o documento termina antes de fechar o elemento <NFe>."},
        {"end tag of another element", QByteArray(kNota).replace("</ide>", "</idx>"),
         "XML mal formado na linha 4, coluna "},
        {"undeclared entity", QByteArray(kNota).replace("&amp;", "&nada;"), "XML mal formado na linha 5, coluna "},
        {"bare ampersand", QByteArray(kNota).replace("&amp;", "& "), "XML mal formado na linha 5, coluna "},
        {"control character", QByteArray(kNota).replace("A &amp;", "A \x01"), "XML mal formado na linha 5, coluna "},
        {"two roots", nota + "<NFe/>", "XML mal formado na linha 9, coluna 1: há conteúdo depois do fim do documento."},
        {"empty", QByteArray(), "XML mal formado na linha "},
    };
    for (const Caso& c : casos) {
        const QString m = Erro(c.bytes);
        EXPECT_TRUE(m.startsWith(QString::fromUtf8(c.mensagem))) << c.nome << ": " << m.toStdString();
    }
}

TEST(NFeBemFormado, WellFormedDocumentsReadInEveryEncoding)
{
    // texto holds a bare "&"; escrito escapes it, so every encoding case is well formed and must
    // read back as "Ação & Cia".
    const QString texto = QString::fromUtf8(kNota).replace(QStringLiteral("A &amp; B"), QStringLiteral("Ação & Cia"));
    const QString escrito = QString(texto).replace(QStringLiteral("& Cia"), QStringLiteral("&amp; Cia"));
    // The QString's two-byte units are copied as they are, led by the FF FE mark.
    QByteArray utf16(reinterpret_cast<const char*>(escrito.utf16()), escrito.size() * 2);
    utf16.prepend("\xFF\xFE");
    struct Caso {
        const char* nome;
        QByteArray bytes;
    };
    const Caso casos[] = {
        {"UTF-8", escrito.toUtf8()},
        {"UTF-8 with a byte-order mark", QByteArray("\xEF\xBB\xBF") + escrito.toUtf8()},
        {"Windows-1252 under a UTF-8 declaration", StringToCp1252(escrito)},
        {"UTF-16 LE with a byte-order mark", utf16},
    };
    for (const Caso& c : casos) {
        TNFe nfe;
        try {
            nfe.SetXMLString(c.bytes);
        } catch (const Exception& e) {
            ADD_FAILURE() << c.nome << ": " << e.what();
            continue;
        }
        EXPECT_EQ(nfe.Ide.nNF, 7) << c.nome;
        ASSERT_EQ(nfe.Det.Count(), 1) << c.nome;
        EXPECT_EQ(nfe.Det[0].Prod.xProd, QStringLiteral("Ação & Cia")) << c.nome;
    }
}

TEST(NFeBemFormado, EntitiesAreNeitherExpandedNorFetched)
{
    // A document type naming an outside file is not loaded, and its entities are not expanded:
    // the check passes, and the reader reads the text as it stands.
    const QByteArray externa = QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE NFe SYSTEM \"http://127.0.0.1:9/nfe.dtd\">\n") +
                               QByteArray(kNota).mid(QByteArray(kNota).indexOf("<NFe"));
    TNFe nfe;
    EXPECT_NO_THROW(nfe.SetXMLString(externa));
    EXPECT_EQ(nfe.Ide.nNF, 7);

    // A reference to an entity whose expansion grows without bound is refused, not expanded.
    QByteArray bomba = "<?xml version=\"1.0\"?>\n<!DOCTYPE NFe [<!ENTITY a \"aaaaaaaaaa\">";
    QByteArray anterior = "a";
    for (char c = 'b'; c <= 'k'; ++c) {
        bomba += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&" + anterior + ";").repeated(10) + "\">";
        anterior = QByteArray(1, c);
    }
    bomba += "]>\n" + QByteArray(kNota).mid(QByteArray(kNota).indexOf("<NFe"));
    TNFe declarada;
    // Declaring the entities is accepted; only a reference to one is refused.
    EXPECT_NO_THROW(declarada.SetXMLString(bomba));
    EXPECT_EQ(declarada.Ide.nNF, 7);
    // Referring to &k; inside nNF must fail with a message that mentions "entidade".
    const QString m = Erro(QByteArray(bomba).replace("<nNF>7", "<nNF>7&k;"));
    EXPECT_TRUE(m.startsWith(QStringLiteral("XML mal formado na linha ")) && m.contains(QStringLiteral("entidade")))
        << m.toStdString();
}

TEST(NFeBemFormado, AFixtureCutAnywhereIsRefused)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce_com_qrcode.xml");
    const QByteArray inteiro = fiscal::test::ReadBytes(caminho);
    TNFe nfe;
    ASSERT_NO_THROW(nfe.SetXMLString(inteiro));
    // Cuts at 1 byte, a third, a half and eight bytes short of the end; each must give the
    // malformed-document message.
    for (qsizetype corte : {qsizetype(1), inteiro.size() / 3, inteiro.size() / 2, inteiro.size() - 8}) {
        const QString m = Erro(inteiro.left(corte));
        EXPECT_TRUE(m.startsWith(QStringLiteral("XML mal formado na linha "))) << corte << ": " << m.toStdString();
    }
    // the next document reads as before
    TNFe depois;
    // After the refused cuts, a fresh model reads the whole file and gets the same ID as the first
    // read.
    ASSERT_NO_THROW(depois.SetXMLString(inteiro));
    EXPECT_EQ(depois.infNFe.ID, nfe.infNFe.ID);
}
