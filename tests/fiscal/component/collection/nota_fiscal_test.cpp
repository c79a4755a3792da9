/*
 * Tests the invoice collection and its items: defaults of new items, loading from files, strings,
 * streams and byte arrays in single, wrapped and batch forms, how a text is cut into documents,
 * encoding round trips, file naming and saving, status codes, key checks, signing and signature
 * verification. Expectations come from independent readers: an XPath oracle over libxml2, a schema
 * checker and the xmlsec1 command line. This lets the collection's own text cutting be compared
 * with what a real parser sees. NotasFiscaisTest gives each test a fresh component and temporary
 * folder. NotasFiscaisAssinaturaTest adds the OpenSSL and xmlsec settings, schema path and output
 * folder that signing and validation need.
 */
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"
#include "tests/support/exception_message.h"
#include "platform/core/clock.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace fiscal;
using fiscal::test::ReadBytes;
using fiscal::test::TempDir;

namespace {

using test::MensagemDe;

// Every value of an XPath expression over a document, as text.
QStringList XPath(const QByteArray& xml, const char* expr)
{
    return test::XPathOracle(xml).Strings(QString::fromUtf8(expr));
}

// Drops a leading "<?xml ...?>" up to the first "?>", then trims blanks at both ends. A text not
// opening with "<?xml" is only trimmed. The argument is taken by value, so the caller's bytes are
// untouched.
QByteArray SemDeclaracao(QByteArray xml)
{
    if (xml.startsWith("<?xml")) {
        const qsizetype f = xml.indexOf("?>");
        xml.remove(0, f + 2);
    }
    return xml.trimmed();
}

// Wraps an invoice in an nfeProc with a minimal protocol holding cStat 100. A loaded item then
// counts as confirmed, which the loading test counts as processed.
QByteArray Envolver(const QByteArray& nfe)
{
    return "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + SemDeclaracao(nfe) +
           "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><cStat>100</cStat>"
           "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
}

// Consumer invoices and a model-55 invoice, unsigned and signed. The loading test requires each to
// hold exactly one infNFe.
const char* const kFixtures[] = {
    "fixtures/xml/nfce.xml",
    "fixtures/xml/nfce_com_qrcode.xml",
    "fixtures/xml/signNFe_modelo_65.xml",
    "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml",
    "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml",
};

class NotasFiscaisTest : public ::testing::Test {
protected:
    TRORuNFe nfe;
    TempDir dir;
    TNotasFiscais& Notas() { return nfe.NotasFiscais(); }
    // Writes the bytes atomically into the temporary folder and returns the full path, so a test
    // can load its own variant of a fixture.
    QString Gravar(const QString& nome, const QByteArray& bytes)
    {
        const QString caminho = dir.File(nome);
        WriteFileAtomic(caminho, bytes);
        return caminho;
    }
};

}  // namespace

TEST_F(NotasFiscaisTest, CreationDefaults)
{
    NotaFiscal& n = Notas().Add();
    EXPECT_EQ(n.NFe().Ide.verProc, QStringLiteral("RORuNFe"));
    EXPECT_EQ(n.NFe().Ide.tpNF, TpcnTipoNFe::tnSaida);
    EXPECT_EQ(n.NFe().Ide.modelo, 55);
    EXPECT_DOUBLE_EQ(n.NFe().infNFe.Versao(), 4.0);
    EXPECT_EQ(n.NFe().Emit.EnderEmit.cPais, 1058);
    EXPECT_EQ(n.NFe().Emit.EnderEmit.xPais, QStringLiteral("BRASIL"));
    EXPECT_EQ(n.NFe().Emit.EnderEmit.nro, QStringLiteral("SEM NUMERO"));
    EXPECT_EQ(n.NFe().Dest.EnderDest.cPais, 1058);
    EXPECT_TRUE(n.XMLOriginal().isEmpty());
    // An inserted item gets the same defaults, and the earlier item moves to index 1, which the
    // address check on the next line confirms.
    EXPECT_EQ(Notas().Insert(0).NFe().Ide.verProc, QStringLiteral("RORuNFe"));
    EXPECT_EQ(&Notas().Items(1), &n);
    // Items beyond the last index, and an Insert past Count, throw rather than grow the
    // collection.
    EXPECT_THROW(Notas().Items(2), Exception);
    EXPECT_THROW(Notas().Insert(5), Exception);
}

// Each fixture as stored and in the multi-invoice forms: one item per invoice, keys as libxml2 reads them.
TEST_F(NotasFiscaisTest, LoadsEveryFormOfEveryFixture)
{
    for (const char* rel : kFixtures) {
        const QString caminho = fiscal::test::SharedPath(QString::fromLatin1(rel));
        ASSERT_FALSE(caminho.isEmpty());
        const QByteArray xml = ReadBytes(caminho);
        const QStringList ids = XPath(xml, "//*[local-name()='infNFe']/@Id");
        ASSERT_EQ(ids.size(), 1) << rel;
        // The Id attribute is "NFe" followed by the key; mid(3) drops the prefix so it compares
        // with NumID.
        const QString chave = ids[0].mid(3);
        const QString nNF = XPath(xml, "//*[local-name()='ide']/*[local-name()='nNF']")[0];
        const QByteArray bare = SemDeclaracao(xml);
        const QByteArray proc = Envolver(xml);
        // Row: a name, the text to load, the items expected, and how many of them carry a
        // protocol.
        struct Forma {
            const char* nome;
            QByteArray texto;
            int notas;
            int processadas;
        } formas[] = {
            {"as stored", xml, 1, 0},
            {"wrapped", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + proc, 1, 1},
            {"two nfeProc", proc + "\r\n" + proc + "\n", 2, 2},
            {"three bare", bare + "\n" + bare + "\n" + bare, 3, 0},
            {"bare then wrapped", bare + "\n" + proc, 2, 1},
        };
        for (const Forma& f : formas) {
            SCOPED_TRACE(std::string(rel) + " / " + f.nome);
            // Loading appends to the collection, so it is cleared before each form to count only
            // that form's items.
            Notas().Clear();
            const QString arq = Gravar(QStringLiteral("lote.xml"), f.texto);
            // An exception during a load is recorded as a failure, and the loop moves on to the
            // next form.
            try {
                EXPECT_TRUE(Notas().LoadFromFile(arq));
            } catch (const Exception& e) {
                ADD_FAILURE() << e.Message().toStdString();
                continue;
            }
            ASSERT_EQ(Notas().Count(), f.notas);
            int processadas = 0;
            for (int i = 0; i < Notas().Count(); ++i) {
                NotaFiscal& n = Notas()[i];
                EXPECT_EQ(n.NumID(), chave);
                EXPECT_EQ(QString::number(n.NFe().Ide.nNF), nNF);
                // Every item records the file it came from, and how many invoices that file held.
                EXPECT_EQ(n.NomeArq(), arq);
                EXPECT_EQ(n.NotasNoArquivo(), f.notas);
                // Whatever the form, each item's text starts with a UTF-8 declaration and drops
                // the newline that followed it in the batch.
                EXPECT_TRUE(n.XMLOriginal().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
                EXPECT_FALSE(n.XMLOriginal().endsWith('\n'));
                // Each item's text is one whole document.
                EXPECT_EQ(XPath(n.XMLOriginal(), "//*[local-name()='infNFe']/@Id"), ids);
                processadas += n.Confirmada() ? 1 : 0;
            }
            EXPECT_EQ(processadas, f.processadas);
        }
    }
}

// SepararDocumentos is static: it cuts a text into whole documents without touching any
// collection.
TEST_F(NotasFiscaisTest, SplitCutsEachDocumentAtItsOwnEnd)
{
    const QString bare = QStringLiteral("<NFe><infNFe Id=\"NFe1\" versao=\"4.00\"></infNFe></NFe>");
    const QString proc = QStringLiteral("<nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe2\"/></NFe><protNFe/></nfeProc>");
    const QString old = QStringLiteral("<procNFe><NFe><infNFe Id=\"NFe3\"/></NFe><protNFe/></procNFe>");
    // Row: a name, the input text, and the exact pieces expected, in order.
    struct Caso {
        const char* nome;
        QString texto;
        QStringList pecas;
    } casos[] = {
        {"bare, wrapped, old wrapper", bare + QStringLiteral("\r\n ") + proc + old, {bare, proc, old}},
        {"wrapped then bare", proc + QStringLiteral("\t") + bare, {proc, bare}},
        {"text before stays, trailing text dropped", QStringLiteral("lixo") + bare + QStringLiteral("\nresto"),
         {QStringLiteral("lixo") + bare}},
        {"no invoice end", QStringLiteral("<NFe>"), {}},
        {"characters outside one code page", QStringLiteral("<NFe><x>ŝ € 日本</x></NFe>"),
         {QStringLiteral("<NFe><x>ŝ € 日本</x></NFe>")}},
        // the invoice's own declaration of a prefix stands; the batch's others are inherited
        {"a batch whose invoices inherit its namespaces",
         QStringLiteral("<enviNFe xmlns=\"urn:n\" versao=\"4.00\" xmlns:a='urn:a'><idLote>1</idLote>"
                        "<NFe><infNFe Id=\"NFe1\"/></NFe> <NFe xmlns:a=\"urn:b\"><infNFe Id=\"NFe2\"/></NFe></enviNFe>"),
         {QStringLiteral("<NFe xmlns=\"urn:n\" xmlns:a='urn:a'><infNFe Id=\"NFe1\"/></NFe>"),
          QStringLiteral("<NFe xmlns=\"urn:n\" xmlns:a=\"urn:b\"><infNFe Id=\"NFe2\"/></NFe>")}},
        // and the batch's end tag goes with no invoice
        {"an invoice after the batch inherits nothing",
         QStringLiteral("<enviNFe xmlns=\"urn:n\" versao=\"4.00\"><idLote>1</idLote><NFe></NFe></enviNFe>") + bare,
         {QStringLiteral("<NFe xmlns=\"urn:n\"></NFe>"), bare}},
        // each invoice of a batch is its element, whatever stands around it
        {"a batch after its declaration and a line break",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<enviNFe xmlns=\"urn:n\" versao=\"4.00\">"
                        "<idLote>1</idLote><NFe><infNFe Id=\"NFe1\"/></NFe></enviNFe>\r\n"),
         {QStringLiteral("<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe1\"/></NFe>")}},
        {"an indented batch",
         QStringLiteral("\n<enviNFe\n  xmlns=\"urn:n\" versao=\"4.00\">\n  <idLote>1</idLote>\n  <indSinc>0</indSinc>\n"
                        "  <NFe>\n    <infNFe Id=\"NFe1\"/>\n  </NFe>\n\t<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe2\"/></NFe>\n"
                        "</enviNFe>\n"),
         {QStringLiteral("<NFe xmlns=\"urn:n\">\n    <infNFe Id=\"NFe1\"/>\n  </NFe>"),
          QStringLiteral("<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe2\"/></NFe>")}},
        {"an invoice of a batch with its end tag in a comment",
         QStringLiteral("<enviNFe xmlns=\"urn:n\" versao=\"4.00\"> <idLote>1</idLote> "
                        "<NFe><infNFe Id=\"NFe1\"/><!-- </NFe> --></NFe> </enviNFe>"),
         {QStringLiteral("<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe1\"/><!-- </NFe> --></NFe>")}},
        // a batch whose elements are not the layout's is no batch: its text stays with the invoice
        {"an indented batch with another element before the invoice",
         QStringLiteral("<enviNFe xmlns=\"urn:n\" versao=\"4.00\">\n <idLote>1</idLote>\n <x/>\n <NFe></NFe>\n</enviNFe>"),
         {QStringLiteral("<enviNFe xmlns=\"urn:n\" versao=\"4.00\">\n <idLote>1</idLote>\n <x/>\n <NFe></NFe>")}},
        // comments and processing instructions are passed over as blanks are
        {"a comment and an instruction before a batch's root",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- lote <NFe> --><?app v=\"1\"?>\n"
                        "<enviNFe xmlns=\"urn:n\" versao=\"4.00\"><idLote>1</idLote><NFe><infNFe Id=\"NFe1\"/></NFe></enviNFe>"),
         {QStringLiteral("<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe1\"/></NFe>")}},
        {"comments and instructions between a batch's elements",
         QStringLiteral("<enviNFe xmlns=\"urn:n\" versao=\"4.00\"><!--a--><idLote>1</idLote><?p?>\n<indSinc>0</indSinc>"
                        "<!--b--><NFe><infNFe Id=\"NFe1\"/></NFe><!-- </NFe> --><?q </NFe>?>\n"
                        "<NFe><infNFe Id=\"NFe2\"/></NFe><!--c--></enviNFe>"),
         {QStringLiteral("<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe1\"/></NFe>"),
          QStringLiteral("<NFe xmlns=\"urn:n\"><infNFe Id=\"NFe2\"/></NFe>")}},
        {"a comment before a document, an instruction between two",
         QStringLiteral("<!-- nota -->\n") + bare + QStringLiteral("<?app?>") + proc + QStringLiteral("<!-- fim -->"),
         {bare, proc}},
        // a document ends at its own end tag, never at one a comment or CDATA holds
        {"an invoice holding its end tag in a CDATA and a comment",
         QStringLiteral("<NFe><infNFe Id=\"NFe1\"><x><![CDATA[</NFe>]]></x></infNFe><!-- </NFe> --></NFe>") + bare,
         {QStringLiteral("<NFe><infNFe Id=\"NFe1\"><x><![CDATA[</NFe>]]></x></infNFe><!-- </NFe> --></NFe>"), bare}},
        {"a wrapped invoice holding both end tags in a CDATA and a comment",
         QStringLiteral("<nfeProc><NFe><infNFe Id=\"NFe2\"><x><![CDATA[</NFe></nfeProc>]]></x></infNFe></NFe>"
                        "<!-- </nfeProc> --><protNFe/></nfeProc>"),
         {QStringLiteral("<nfeProc><NFe><infNFe Id=\"NFe2\"><x><![CDATA[</NFe></nfeProc>]]></x></infNFe></NFe>"
                         "<!-- </nfeProc> --><protNFe/></nfeProc>")}},
        {"a tag's end in an attribute value", QStringLiteral("<NFe><infNFe Id=\"NFe1\" a='/>'></infNFe></NFe>"),
         {QStringLiteral("<NFe><infNFe Id=\"NFe1\" a='/>'></infNFe></NFe>")}},
    };
    // An input with no complete document gives an empty list rather than an error.
    for (const Caso& c : casos)
        EXPECT_EQ(TNotasFiscais::SepararDocumentos(c.texto), c.pecas) << c.nome;
}

TEST_F(NotasFiscaisTest, NonAnsiCharactersSurviveLoadingAndSaving)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce.xml");
    QByteArray xml = ReadBytes(caminho);
    // The product text is replaced by characters outside Windows-1252 and an escaped ampersand, to
    // follow them through loading and saving.
    xml.replace("<xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd>",
                "<xProd>Caneta \xC5\x9D \xE2\x82\xAC &amp; cia</xProd>");
    const QByteArray comDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml;
    const QByteArray comBom = "\xEF\xBB\xBF" + comDeclaracao;
    // The same invoice with a declaration, behind a byte-order mark, and as the fixture's own
    // bytes must load alike.
    for (const QByteArray& texto : {comDeclaracao, comBom, xml}) {
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromFile(Gravar(QStringLiteral("ucs.xml"), texto)));
        ASSERT_EQ(Notas().Count(), 1);
        NotaFiscal& n = Notas()[0];
        // The model holds the decoded text, while the original keeps the bytes as written, escape
        // included.
        EXPECT_EQ(n.NFe().Det[0].Prod.xProd, QStringLiteral("Caneta ŝ € & cia"));
        EXPECT_TRUE(n.XMLOriginal().contains("Caneta \xC5\x9D \xE2\x82\xAC &amp; cia"));
        // An empty name with a folder saves under the computed name there, and NomeArq then points
        // at the written file.
        ASSERT_TRUE(n.GravarXML(QString(), dir.File(QStringLiteral("saida"))));
        const QByteArray salvo = ReadBytes(n.NomeArq());
        EXPECT_EQ(XPath(salvo, "//*[local-name()='det'][1]//*[local-name()='xProd']"),
                  QStringList{QStringLiteral("Caneta ŝ € & cia")});
    }
    // A file without declaration in Windows-1252.
    Notas().Clear();
    QByteArray ansi = xml;
    // Characters above ASCII are turned into single bytes of the code page, with no declaration,
    // to check that the loader falls back to Windows-1252.
    ansi.replace("Caneta \xC5\x9D \xE2\x82\xAC", "Caf\xE9 \x80");
    ASSERT_TRUE(Notas().LoadFromFile(Gravar(QStringLiteral("ansi.xml"), ansi)));
    EXPECT_EQ(Notas()[0].NFe().Det[0].Prod.xProd, QStringLiteral("Café € & cia"));
    // The kept original is re-encoded as UTF-8, whatever encoding the file used.
    EXPECT_TRUE(Notas()[0].XMLOriginal().contains("Caf\xC3\xA9 \xE2\x82\xAC"));
}

// UTF-8 bytes are cut and kept as bytes; the items must be those the decoded text gives.
TEST_F(NotasFiscaisTest, BytesLoadAsTheirDecodedText)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce_com_qrcode.xml");
    const QByteArray xml = ReadBytes(caminho);
    ASSERT_TRUE(xml.startsWith("<?xml"));
    const QByteArray bare = SemDeclaracao(xml);
    QByteArray entidades = bare;
    entidades.replace("<xProd>(153 - C2075) -CILINDRO MESTRE DUPLO UN</xProd>",
                      "<xProd>a &amp;lt; b &#x15D; &quot;\xE2\x82\xAC&quot; &aacute;</xProd>");
    // Guards against the fixture changing: the replacement must have hit the product text.
    ASSERT_NE(entidades, bare);
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    // Row: a name, the bytes to load, and how many invoices they hold.
    struct Caso {
        const char* nome;
        QByteArray texto;
        int notas;
    } casos[] = {
        {"as stored", xml, 1},
        {"no declaration", bare, 1},
        {"declaration after a line break", "\r\n" + xml, 1},
        {"entities and characters beyond one code page", entidades, 1},
        {"second with its own UTF-8 declaration", xml + "\n" + xml, 2},
        {"second with another declaration", xml + "\n" + latin1 + bare, 2},
        {"byte-order mark before the second", bare + "\n\xEF\xBB\xBF" + bare, 2},
        // the mark counts among the first 50 characters, where the encoding is looked for
        {"byte-order mark before a declaration ending at the 50th character",
         xml + "\n\xEF\xBB\xBF<?xml version=\"1.0\"" + QByteArray(16, ' ') + "encoding=\"utf-8\"?>" + bare, 2},
        {"non-ASCII before the declaration", "<!-- \xC3\xA7\xC3\xA3\xC3\xB5\xC3\xA9\xC3\xAD\xC3\xA7\xC3\xA3"
                                              "\xC3\xB5\xC3\xA9\xC3\xAD\xC3\xA7\xC3\xA3\xC3\xB5 -->" + latin1 + bare, 1},
        // the batch is cut where the parser, counting characters, finds its invoices
        {"an indented batch, characters of two to four bytes in its first invoice",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
         "versao=\"4.00\">\n  <idLote>1</idLote>\n  " +
             QByteArray(entidades).replace("&aacute;", "\xF0\x9D\x84\x9E") + "\n  " + bare + "\n</enviNFe>\n",
         2},
        {"a batch with comments and instructions of two to four bytes around its invoices",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- \xC3\xA7 --><enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
         "versao=\"4.00\"><idLote>1</idLote><?p \xE2\x82\xAC?>" + bare + "<!-- \xF0\x9D\x84\x9E -->" + entidades +
             "</enviNFe>",
         2},
    };
    // Each case is loaded twice, as raw bytes into this collection and as decoded text into a
    // second component's collection, and the items must agree pair by pair.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A separate component, so the two collections exist side by side.
        TRORuNFe outro;
        TNotasFiscais& texto = outro.NotasFiscais();
        Notas().Clear();
        try {
            ASSERT_TRUE(Notas().LoadFromString(c.texto));
            ASSERT_TRUE(texto.LoadFromString(QString::fromUtf8(c.texto)));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
            continue;
        }
        ASSERT_EQ(Notas().Count(), c.notas);
        ASSERT_EQ(texto.Count(), c.notas);
        for (int i = 0; i < c.notas; ++i) {
            NotaFiscal& a = Notas()[i];
            NotaFiscal& b = texto[i];
            EXPECT_EQ(a.XMLOriginal(), b.XMLOriginal());
            EXPECT_EQ(a.XMLAssinado(), b.XMLAssinado());
            EXPECT_FALSE(a.XMLAssinado().isEmpty());
            EXPECT_EQ(a.NumID(), b.NumID());
            EXPECT_EQ(a.NFe().Emit.xNome, b.NFe().Emit.xNome);
            ASSERT_EQ(a.NFe().Det.Count(), b.NFe().Det.Count());
            EXPECT_EQ(a.NFe().Det[0].Prod.xProd, b.NFe().Det[0].Prod.xProd);
            EXPECT_EQ(a.NFe().Total.ICMSTot.vNF, b.NFe().Total.ICMSTot.vNF);
            EXPECT_EQ(a.NFe().InfAdic.infCpl, b.NFe().InfAdic.infCpl);
            EXPECT_EQ(a.NFe().infNFeSupl.qrCode, b.NFe().infNFeSupl.qrCode);
        }
    }
    // each escape is decoded once for the model, never in the original; a name that is not one
    // of XML's escapes stays as written
    Notas().Clear();
    ASSERT_TRUE(Notas().LoadFromString(entidades));
    // The model decodes each escape once. "&amp;lt;" becomes "&lt;", &#x15D; becomes ŝ, and
    // &aacute;, which is not one of XML's escapes, stays as written.
    EXPECT_EQ(Notas()[0].NFe().Det[0].Prod.xProd, QStringLiteral("a &lt; b ŝ \"€\" &aacute;"));
    EXPECT_TRUE(Notas()[0].XMLOriginal().contains("a &amp;lt; b &#x15D;"));
}

// Texts that hold escapes literally: every loading path reads them as the document says, keeps the
// loaded bytes, and the next write gives the same document.
TEST_F(NotasFiscaisTest, EscapedTextReadsBackOnEveryLoadingPath)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce_com_qrcode.xml");
    // These texts hold escape sequences literally, as characters the user typed.
    const QString xProd = QStringLiteral("Caneta &lt;azul&gt; &amp; cia");
    const QString infCpl = QStringLiteral("Valor &lt; 10 &amp; mais");
    ASSERT_TRUE(Notas().LoadFromFile(caminho));
    // the second item: in homologation the first one's description is fixed
    Notas()[0].NFe().Det[1].Prod.xProd = xProd;
    Notas()[0].NFe().InfAdic.infCpl = infCpl;
    // The generator escapes the "&" of each literal escape, as the two assertions below show.
    const QByteArray documento = Notas()[0].GerarXML();
    ASSERT_TRUE(documento.contains("<infCpl>Valor &amp;lt; 10 &amp;amp; mais</infCpl>"));
    ASSERT_TRUE(documento.contains("<xProd>Caneta &amp;lt;azul&amp;gt; &amp;amp; cia</xProd>"));
    ASSERT_FALSE(Notas()[0].XMLAssinado().isEmpty());
    // Cleared, so every loading path below starts from an empty collection.
    Notas().Clear();

    // two invoices in one text, as the collect step's files may hold
    const QByteArray dois = documento + "\n" + documento;
    const QString arquivo = Gravar(QStringLiteral("escapes.xml"), dois);
    // Each loading path, as a name and a callable returning the load's result.
    const struct {
        const char* nome;
        std::function<bool()> carregar;
    } caminhos[] = {
        {"string of bytes", [&] { return Notas().LoadFromString(dois); }},
        {"text", [&] { return Notas().LoadFromString(QString::fromUtf8(dois)); }},
        {"file", [&] { return Notas().LoadFromFile(arquivo); }},
        {"stream",
         [&] {
             // The buffer reads from a copy, because QBuffer needs a non-const array.
             QByteArray dados = dois;
             QBuffer buf(&dados);
             buf.open(QIODevice::ReadOnly);
             return Notas().LoadFromStream(buf);
         }},
        {"read apart, then appended", [&] { return Notas().Acrescentar(Notas().Ler(dois)); }},
    };
    for (const auto& c : caminhos) {
        SCOPED_TRACE(c.nome);
        Notas().Clear();
        ASSERT_TRUE(c.carregar());
        ASSERT_EQ(Notas().Count(), 2);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            NotaFiscal& n = Notas()[i];
            EXPECT_EQ(n.NFe().Det[1].Prod.xProd, xProd);
            EXPECT_EQ(n.NFe().InfAdic.infCpl, infCpl);
            // Each of the two items holds one whole document, byte for byte as generated. The
            // signed text and a new generation give the same bytes.
            EXPECT_EQ(n.XMLOriginal(), documento);
            EXPECT_EQ(n.XMLAssinado(), documento);
            EXPECT_EQ(n.GerarXML(), documento);
        }
    }
}

TEST_F(NotasFiscaisTest, BadInputAddsNothingHalfRead)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce.xml");
    const QByteArray bom = ReadBytes(caminho);
    QByteArray semId = bom;
    // Removing the Id attribute leaves an invoice that cannot be keyed.
    semId.replace("Id=\"NFe41200323285089000185650010000013051817822496\"", "");
    struct Caso {
        const char* nome;
        QByteArray texto;
        bool lanca;
        // notas counts the items present after the load; lanca says whether the load must throw.
        int notas;  // items after the load, starting from none
    } casos[] = {
        {"empty file", QByteArray(), false, 0},
        {"binary", QByteArray("\x00\x01\xFF\xFE\x80garbage", 12), false, 0},
        {"no invoice end", "<NFe xmlns=\"x\"><infNFe>", false, 0},
        {"invoice without Id after a good one", bom + "\n" + semId, true, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Notas().Clear();
        const QString arq = Gravar(QStringLiteral("ruim.xml"), c.texto);
        bool lancou = false, ok = false;
        try {
            ok = Notas().LoadFromFile(arq);
        } catch (const Exception&) {
            lancou = true;
        }
        EXPECT_EQ(lancou, c.lanca);
        EXPECT_EQ(Notas().Count(), c.notas);
        // When nothing is thrown, the result is true exactly when some item exists.
        if (!c.lanca) {
            EXPECT_EQ(ok, c.notas > 0);
        }
        for (int i = 0; i < Notas().Count(); ++i) {
            EXPECT_EQ(Notas()[i].NumID(), QStringLiteral("41200323285089000185650010000013051817822496"));
            EXPECT_EQ(Notas()[i].NomeArq(), arq);
        }
    }
    Notas().Clear();
    // A missing file throws EFileError and adds nothing.
    EXPECT_THROW(Notas().LoadFromFile(dir.File(QStringLiteral("nao-existe.xml"))), EFileError);
    EXPECT_EQ(Notas().Count(), 0);
    // A text without an invoice end: the result says whether the collection already held one.
    EXPECT_FALSE(Notas().LoadFromString(QStringLiteral("<NFe>")));
    Notas().Add();
    // The same text now returns true only because the collection already holds an item; no new
    // item is added.
    EXPECT_TRUE(Notas().LoadFromString(QStringLiteral("<NFe>")));
    EXPECT_EQ(Notas().Count(), 1);
}

TEST_F(NotasFiscaisTest, StreamLoadsWithoutFileName)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce_com_qrcode.xml");
    QByteArray dados = ReadBytes(caminho);
    QBuffer buf(&dados);
    buf.open(QIODevice::ReadOnly);
    // The stream is not at its start when loading begins, and it still yields one invoice.
    buf.seek(10);
    ASSERT_TRUE(Notas().LoadFromStream(buf));
    ASSERT_EQ(Notas().Count(), 1);
    // A stream gives no file name.
    EXPECT_TRUE(Notas()[0].NomeArq().isEmpty());
    QBuffer saida;
    saida.open(QIODevice::ReadWrite);
    // The buffer already holds text. Afterwards its data is exactly the item's text, so the write
    // replaces what was there rather than appending to it or writing over part of it.
    saida.write("old content that is longer than nothing");
    EXPECT_TRUE(Notas()[0].GravarStream(saida));
    EXPECT_EQ(saida.data(), Notas()[0].XMLOriginal());
}

TEST_F(NotasFiscaisTest, SignedStateFollowsTheText)
{
    NotaFiscal& n = Notas().Add();
    struct Caso {
        const char* nome;
        QByteArray texto;
        bool assinado;
    } casos[] = {
        {"plain", "<NFe><infNFe/></NFe>", false},
        {"Signature", "<NFe><infNFe/><Signature/></NFe>", true},
        {"lower-case signature", "<NFe><infNFe/><signature/></NFe>", true},
        {"declared UTF-8 kept as is", "<?xml version=\"1.0\" encoding=\"utf-8\"?><NFe><SIGNATURE/></NFe>", true},
    };
    for (const Caso& c : casos) {
        n.SetXMLOriginal(c.texto);
        // SetXMLOriginal adds a declaration when the text has none, and keeps a declared one as it
        // is.
        EXPECT_TRUE(n.XMLOriginal().contains("encoding=\"")) << c.nome;
        // The text from the NFe element on is kept unchanged.
        EXPECT_TRUE(n.XMLOriginal().endsWith(c.texto.mid(c.texto.indexOf("<NFe>")))) << c.nome;
        if (c.assinado) {
            // When the text holds a signature element, in any case, the signed text mirrors the
            // original.
            EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal()) << c.nome;
        }
    }
    // The QString overload encodes the text as UTF-8 and prepends the UTF-8 declaration.
    n.SetXMLOriginal(QStringLiteral("<NFe><x>ŝ</x></NFe>"));
    EXPECT_EQ(n.XMLOriginal(), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><x>\xC5\x9D</x></NFe>"));
}

TEST_F(NotasFiscaisTest, StatusTests)
{
    NotaFiscal& n = Notas().Add();
    struct Caso {
        int cStat;
        bool confirmada;
        bool cancelada;
    } casos[] = {{0, false, false},   {100, true, false}, {150, true, false}, {301, true, false},
                 {303, true, false},  {101, false, true}, {151, false, true}, {155, false, true},
                 {204, false, false}, {110, true, false}};
    for (const Caso& c : casos) {
        n.NFe().procNFe.cStat = c.cStat;
        EXPECT_EQ(n.Confirmada(), c.confirmada) << c.cStat;
        EXPECT_EQ(n.Processada(), c.confirmada) << c.cStat;
        EXPECT_EQ(n.Cancelada(), c.cancelada) << c.cStat;
        EXPECT_EQ(n.cStat(), c.cStat);
    }
}

TEST_F(NotasFiscaisTest, KeyConsistency)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    ASSERT_TRUE(Notas().LoadFromFile(caminho));
    NotaFiscal& n = Notas()[0];
    EXPECT_EQ(n.NumID(), QStringLiteral("35101158716523000119550010000000011003000000"));
    // ValidarConcatChave checks that the fields the key is built from agree with the loaded key.
    EXPECT_TRUE(n.ValidarConcatChave());
    struct Caso {
        const char* nome;
        std::function<void(TNFe&)> mudar;
    } casos[] = {
        {"month", [](TNFe& f) { f.Ide.dEmi -= 31; }},
        {"state", [](TNFe& f) { f.Ide.cUF = 41; }},
        {"number", [](TNFe& f) { f.Ide.nNF += 1; }},
        {"series", [](TNFe& f) { f.Ide.serie += 1; }},
        {"numeric code", [](TNFe& f) { f.Ide.cNF += 1; }},
        {"emission type", [](TNFe& f) { f.Ide.tpEmis = TpcnTipoEmissao::teContingencia; }},
        {"issuer", [](TNFe& f) { f.Emit.CNPJCPF = QStringLiteral("11222333000181"); }},
        {"model", [](TNFe& f) { f.Ide.modelo = 65; }},
    };
    for (const Caso& c : casos) {
        // The model is restored after each change, so only one field differs at a time.
        TNFe copia = n.NFe();
        c.mudar(n.NFe());
        EXPECT_FALSE(n.ValidarConcatChave()) << c.nome;
        n.NFe() = copia;
    }
    EXPECT_TRUE(n.ValidarConcatChave());
    // A key whose emission type disagrees with the document (the stored NFC-e has 7 in tpEmis, 1 in its key).
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce.xml");
    // The second load appends, so the new invoice is item 1.
    ASSERT_TRUE(Notas().LoadFromFile(nfce));
    EXPECT_FALSE(Notas()[1].ValidarConcatChave());
    Notas()[1].NFe().Ide.tpEmis = TpcnTipoEmissao::teNormal;
    EXPECT_TRUE(Notas()[1].ValidarConcatChave());
}

TEST_F(NotasFiscaisTest, FileNameAndFolder)
{
    nfe.Configuracoes().Arquivos().PathNFe = dir.File(QStringLiteral("notas"));
    NotaFiscal& n = Notas().Add();
    // Without an ID, the full file name cannot be computed and the call reports why.
    EXPECT_EQ(MensagemDe([&] { n.CalcularNomeArquivoCompleto(); }),
              QStringLiteral("ID Inválido. Impossível Salvar XML"));
    n.NFe().infNFe.ID = QStringLiteral("NFe41200323285089000185650010000013051817822496");
    // The default name is the key followed by "-nfe.xml".
    const QString padrao = QStringLiteral("41200323285089000185650010000013051817822496-nfe.xml");
    struct Caso {
        const char* nome;
        QString arquivo, pasta, esperado;
    } casos[] = {
        {"name with folder ignores the path", QStringLiteral("/a/b.xml"), QStringLiteral("/c"),
         QStringLiteral("/a/b.xml")},
        {"bare name, path without delimiter", QStringLiteral("b.xml"), QStringLiteral("/c"),
         QStringLiteral("/c/b.xml")},
        {"empty name, given path", QString(), QStringLiteral("/c/"), QStringLiteral("/c/") + padrao},
        {"everything empty", QString(), QString(), dir.File(QStringLiteral("notas/")) + padrao},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(n.CalcularNomeArquivoCompleto(c.arquivo, c.pasta), c.esperado) << c.nome;
}

TEST_F(NotasFiscaisTest, MultiInvoiceFileIsNeverOverwritten)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce.xml");
    const QByteArray um = ReadBytes(caminho);
    const QByteArray lote = um + "\n" + um;
    const QString arq = Gravar(QStringLiteral("lote.xml"), lote);
    ASSERT_TRUE(Notas().LoadFromFile(arq));
    ASSERT_EQ(Notas().Count(), 2);

    // One name for several invoices is refused before anything is written.
    const QString unico = dir.File(QStringLiteral("unico.xml"));
    // Saving a whole collection of two items under one name is refused by throwing, before
    // anything is written.
    EXPECT_THROW(Notas().GravarXML(unico), ERORuNFeException);
    EXPECT_FALSE(QFileInfo::exists(unico));

    // Rewriting an item to the file it came from writes its own file next to it.
    ASSERT_TRUE(Notas()[0].GravarXML(arq));
    EXPECT_EQ(ReadBytes(arq), lote);
    EXPECT_EQ(Notas()[0].NomeArq(), dir.File(QStringLiteral("41200323285089000185650010000013051817822496-nfe.xml")));
    EXPECT_EQ(Notas()[0].NotasNoArquivo(), 1);
    EXPECT_EQ(XPath(ReadBytes(Notas()[0].NomeArq()), "//*[local-name()='nNF']"), QStringList{QStringLiteral("1305")});

    // A file of its own is rewritten in place.
    Notas().Clear();
    const QString so = Gravar(QStringLiteral("so.xml"), um);
    ASSERT_TRUE(Notas().LoadFromFile(so));
    // A file holding only this invoice is rewritten in place, starting with the UTF-8 declaration.
    ASSERT_TRUE(Notas().GravarXML(so));
    EXPECT_EQ(Notas()[0].NomeArq(), so);
    EXPECT_TRUE(ReadBytes(so).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

TEST_F(NotasFiscaisTest, EmptyCollectionAndMissingLinks)
{
    // Starting erros with other text shows that it is overwritten, not appended to.
    QString erros = QStringLiteral("old");
    EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    EXPECT_EQ(erros, QStringLiteral("Nenhuma NFe carregada"));
    // Saving XML with no items succeeds trivially; saving TXT fails and creates no file.
    EXPECT_TRUE(Notas().GravarXML());
    EXPECT_FALSE(Notas().GravarTXT(dir.File(QStringLiteral("x.txt"))));
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("x.txt"))));
    EXPECT_EQ(MensagemDe([&] { Notas().Imprimir(); }), QStringLiteral("Componente DANFE não associado."));
    NotaFiscal& n = Notas().Add();
    EXPECT_EQ(MensagemDe([&] { n.Imprimir(); }), QStringLiteral("Componente DANFe não associado."));
    EXPECT_EQ(MensagemDe([&] { n.EnviarEmail(QStringLiteral("a@b"), QStringLiteral("s")); }),
              QStringLiteral("Componente RORuMail não associado"));
}

TEST_F(NotasFiscaisTest, GenerationKeepsTheFolderAndFollowsTheKey)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    const QString arq = Gravar(QStringLiteral("sub/original.xml"), ReadBytes(caminho));
    ASSERT_TRUE(Notas().LoadFromFile(arq));
    NotaFiscal& n = Notas()[0];
    const QString chave = n.NumID();
    const QByteArray xml = n.GerarXML();
    // Regenerating a loaded signed invoice gives back the loaded bytes, declaration included.
    EXPECT_EQ(xml, n.XMLOriginal());
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(XPath(xml, "//*[local-name()='infNFe']/@Id"), QStringList{QStringLiteral("NFe") + chave});
    // The loaded signature values come back, so the text stays signed.
    EXPECT_EQ(n.XMLAssinado(), xml);
    EXPECT_EQ(n.NomeArq(), arq);

    // A new number changes the key. Generation updates NumID and moves NomeArq to the key-named
    // file in the same folder.
    n.NFe().Ide.nNF += 1;
    n.GerarXML();
    EXPECT_NE(n.NumID(), chave);
    EXPECT_EQ(n.NomeArq(), dir.File(QStringLiteral("sub/")) + n.NumID() + QStringLiteral("-nfe.xml"));

    NotaFiscal& nova = Notas().Add();
    nova.NFe() = n.NFe();
    // An item that never had a file name gets none from generation.
    nova.GerarXML();
    EXPECT_TRUE(nova.NomeArq().isEmpty());
}

TEST_F(NotasFiscaisTest, TxtForms)
{
    FISCAL_REQUIRE_SHARED(caminho, "fixtures/xml/nfce.xml");
    const QByteArray um = ReadBytes(caminho);
    // Two invoices joined with nothing between them still load as two.
    ASSERT_TRUE(Notas().LoadFromString(um + um));
    ASSERT_EQ(Notas().Count(), 2);
    const QString lote = dir.File(QStringLiteral("lote.txt"));
    ASSERT_TRUE(Notas().GravarTXT(lote));
    const QByteArray txt = ReadBytes(lote);
    // The batch TXT starts with a header naming the invoice count, ended by CR LF.
    EXPECT_TRUE(txt.startsWith("NOTA FISCAL|2\r\n")) << txt.left(40).toStdString();

    // The item's TXT is written under the given name with its extension changed to .txt, while
    // NomeArq takes the .xml name in that folder and no XML file is written.
    ASSERT_TRUE(Notas()[0].GravarTXT(QStringLiteral("nota.xml"), dir.File(QStringLiteral("txt"))));
    EXPECT_EQ(Notas()[0].NomeArq(), dir.File(QStringLiteral("txt/nota.xml")));
    ASSERT_TRUE(QFileInfo::exists(dir.File(QStringLiteral("txt/nota.txt"))));
    EXPECT_FALSE(ReadBytes(dir.File(QStringLiteral("txt/nota.txt"))).startsWith("<?xml"));
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("txt/nota.xml"))));

    // A write that fails goes through the component's error routine, for one item and for all.
    const QString bloqueio = Gravar(QStringLiteral("arquivo"), "x");
    const std::function<bool()> gravacoes[] = {
        [&] { return Notas().GravarTXT(bloqueio + QStringLiteral("/lote.txt")); },
        [&] { return Notas()[0].GravarTXT(QStringLiteral("nota.xml"), bloqueio + QStringLiteral("/dentro")); },
    };
    for (const auto& gravar : gravacoes) {
        // Without a log handler, the failure raises an error whose message starts with "Erro ao
        // salvar." and CR LF.
        const QString msg = MensagemDe([&] { gravar(); });
        EXPECT_TRUE(msg.startsWith(QStringLiteral("Erro ao salvar.\r\n"))) << msg.toStdString();
        QStringList log;
        // A handler that marks the message as handled receives it once, with the "ERRO: " prefix,
        // and the write returns false instead of throwing.
        nfe.OnGerarLog = [&](const QString& m, bool& tratado) {
            log << m;
            tratado = true;
        };
        EXPECT_FALSE(gravar());
        EXPECT_EQ(log.size(), 1);
        EXPECT_TRUE(log.value(0).startsWith(QStringLiteral("ERRO: Erro ao salvar.\r\n")));
        // The handler is cleared, so the next loop again starts with no handler.
        nfe.OnGerarLog = nullptr;
    }
}

namespace {

// Runs a check that needs the signature backend; skips while the backend does not offer it.
#define SEM_BACKEND_PULA(corpo)                                                              \
    try {                                                                                    \
        corpo;                                                                               \
    } catch (const Exception& e) {                                                           \
        if (e.Message().contains(QStringLiteral("não suportado")) ||                        \
            e.Message().contains(QStringLiteral("não implementado")))                        \
            GTEST_SKIP() << "signature backend absent: " << e.Message().toStdString();       \
        throw;                                                                               \
    }

// xmlsec1's verdict on the signature of the i-th invoice of the document.
bool Xmlsec1Verifica(const QByteArray& xml, int i = 0)
{
    TempDir d;
    const QString arq = d.File(QStringLiteral("nota.xml"));
    QFile f(arq);
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // --id-attr:Id on infNFe in the NF-e namespace lets xmlsec1 resolve the "#..." Reference URI.
    // --insecure skips certificate chain checks. --node-xpath picks the (i+1)-th Signature,
    // because XPath counts from 1.
    p.start(QStringLiteral("xmlsec1"),
            {QStringLiteral("--verify"), QStringLiteral("--insecure"), QStringLiteral("--id-attr:Id"),
             QStringLiteral("http://www.portalfiscal.inf.br/nfe:infNFe"), QStringLiteral("--node-xpath"),
             QStringLiteral("(//*[local-name()='Signature'])[%1]").arg(i + 1), arq});
    // True only when the process finishes within 60 seconds, exits normally and returns 0. A
    // process that cannot be started gives false.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool BemFormado(const QByteArray& xml)
{
    // libxml2 parses with network access off, and the unique_ptr frees the document. Any document
    // returned means the text is well formed.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), "nota.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
    return doc != nullptr;
}

// The invoice without declaration, signature and blanks between its tags, to be signed anew.
QByteArray ParaAssinar(const QByteArray& nfe)
{
    QByteArray x = SemDeclaracao(nfe);
    // 12 is the length of "</Signature>", so the whole element from its start tag through its end
    // tag is removed.
    x.remove(x.indexOf("<Signature"), x.indexOf("</Signature>") + 12 - x.indexOf("<Signature"));
    static const QRegularExpression entreMarcas(QStringLiteral(">\\s+<"));
    // Blanks between tags are removed on the decoded text, so the invoice signs in compact form.
    return QString::fromUtf8(x).replace(entreMarcas, QStringLiteral("><")).toUtf8();
}

class NotasFiscaisAssinaturaTest : public NotasFiscaisTest {
protected:
    // Signing and validation need the OpenSSL and xmlsec backends and the schema folder. Saving
    // goes into the temporary folder.
    void SetUp() override
    {
        const QString schemas = fiscal::test::SharedPath(QStringLiteral("schemas/PL_009_V4"));
        ASSERT_FALSE(schemas.isEmpty());
        nfe.Configuracoes().Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        nfe.Configuracoes().Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
        nfe.Configuracoes().Arquivos().SetPathSchemas(schemas);
        nfe.Configuracoes().Arquivos().PathNFe = dir.File(QStringLiteral("notas"));
    }
    // Loads a shared fixture into the collection and returns the last item, the one just added
    // when the load succeeds.
    NotaFiscal& Carregar(const char* rel, const QByteArray& (*)(const QByteArray&) = nullptr)
    {
        const QString caminho = fiscal::test::SharedPath(QString::fromLatin1(rel));
        EXPECT_TRUE(Notas().LoadFromFile(caminho));
        return Notas()[Notas().Count() - 1];
    }
};

}  // namespace

TEST_F(NotasFiscaisAssinaturaTest, SchemaValidation)
{
    FISCAL_REQUIRE_SHARED(com, "fixtures/xml/nfce_com_qrcode.xml");
    FISCAL_REQUIRE_SHARED(sem, "fixtures/xml/nfce.xml");
    ASSERT_TRUE(Notas().LoadFromFile(com));
    // The first validation also detects a missing backend, which skips the test.
    SEM_BACKEND_PULA(Notas()[0].Validar());

    // Wrapped, only the NFe element is validated.
    ASSERT_TRUE(Notas().LoadFromString(Envolver(ReadBytes(com))));
    // Loaded wrapped in nfeProc, the invoice validates because only its NFe element is checked.
    EXPECT_NO_THROW(Notas()[1].Validar());

    ASSERT_TRUE(Notas().LoadFromFile(sem));
    const QString msg = MensagemDe([&] { Notas()[2].Validar(); });
    // The failure message starts with the invoice number and names the failing element. The full
    // message is also kept on the item.
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Falha na validação dos dados da nota: 1305\r\n"))) << msg.toStdString();
    EXPECT_TRUE(msg.contains(QStringLiteral("xFant"))) << msg.toStdString();
    EXPECT_EQ(Notas()[2].ErroValidacaoCompleto(), msg);

    NotaFiscal& solta = Notas().Add();
    solta.SetXMLOriginal(QStringLiteral("<nfeProc><NFe><infNFe/></NFe></nfeProc>"));
    // A text whose invoice lacks its required content is refused with ERORuNFeException.
    EXPECT_THROW(solta.Validar(), ERORuNFeException);
}

TEST_F(NotasFiscaisAssinaturaTest, SignatureCheck)
{
    FISCAL_REQUIRE_SHARED(assinada, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    FISCAL_REQUIRE_SHARED(qr, "fixtures/xml/nfce_com_qrcode.xml");
    ASSERT_TRUE(Notas().LoadFromFile(assinada));
    bool ok = false;
    SEM_BACKEND_PULA(ok = Notas()[0].VerificarAssinatura());
    EXPECT_TRUE(ok) << Notas()[0].ErroValidacao().toStdString();

    QByteArray mudada = ReadBytes(assinada);
    // Changing one value inside infNFe breaks the digest, so this item must fail.
    mudada.replace("<natOp>VENDA</natOp>", "<natOp>VENDE</natOp>");
    ASSERT_TRUE(Notas().LoadFromString(mudada));
    ASSERT_TRUE(Notas().LoadFromFile(qr));
    QString erros;
    // The collection's check returns false when any item fails. erros joins each failing item's
    // error, each followed by CR LF, so it starts with item 1's error and ends with item 2's.
    EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    EXPECT_TRUE(Notas()[1].ErroValidacao().startsWith(QStringLiteral("Falha na validação da assinatura da nota: 1\r\n")));
    EXPECT_TRUE(erros.startsWith(Notas()[1].ErroValidacao() + QStringLiteral("\r\n")));
    EXPECT_TRUE(erros.endsWith(Notas()[2].ErroValidacao() + QStringLiteral("\r\n")));
}

// The invoice is found in its document by parsing: an NFe that inherits its namespace from
// nfeProc, whitespace after the signature and a certificate planted in a comment are judged as an
// outside verifier judges them. A document is valid only when the values read from it are the
// signed ones: comments, CDATA and a forged invoice ahead of the signed one are refused.
TEST_F(NotasFiscaisAssinaturaTest, SignatureCheckFindsTheInvoiceByParsing)
{
    FISCAL_REQUIRE_SHARED(assinada, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    FISCAL_REQUIRE_SHARED(outro, "fixtures/certs/novo_test_certificate.pfx");
    const QByteArray vetor = ReadBytes(assinada);
    const QByteArray nfeNs = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">";

    // Signed by another key, the key information claiming the vector's certificate and the
    // signer's own certificate left in a comment inside infNFe.
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
    ssl.SetArquivoPFX(outro);
    ssl.SetSenha("nfephp");
    QByteArray semAssinatura = vetor;
    // The signature is cut out so the bytes can be signed again under another key.
    semAssinatura.remove(semAssinatura.indexOf("<Signature"),
                         semAssinatura.indexOf("</Signature>") + 12 - semAssinatura.indexOf("<Signature"));
    QByteArray forjada;
    SEM_BACKEND_PULA(forjada = ssl.Assinar(semAssinatura, QStringLiteral("NFe"), QStringLiteral("infNFe")));
    // Takes the last X509Certificate element with its tags; 18 is the length of
    // "</X509Certificate>".
    const auto certDe = [](const QByteArray& x) {
        const qsizetype a = x.lastIndexOf("<X509Certificate>");
        return x.mid(a, x.indexOf("</X509Certificate>", a) + 18 - a);
    };
    const QByteArray certAssinante = certDe(forjada);
    // The KeyInfo now claims the vector's certificate, while the signer's real one hides in a
    // comment before ide.
    forjada.replace(certAssinante, certDe(vetor));
    forjada.replace("<ide>", "<!--" + certAssinante + "--><ide>");

    // What the reader reads ahead of the signed invoice in an nfeProc, or in place of its values.
    const QByteArray falsa = "<infNFe Id=\"NFe35101158716523000119550010000000011003000000\" versao=\"2.00\"><total>"
                             "<ICMSTot><vNF>0.01</vNF></ICMSTot></total></infNFe>";
    const QByteArray vNF = "<vNF>833.12</vNF>";
    const QByteArray totalFalso = "<total><ICMSTot><vNF>0.01</vNF></ICMSTot></total>";
    // the invoice in a batch written with a line break after the declaration and indented
    const auto emLote = [](const QByteArray& antes, const QByteArray& nfe) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
               "versao=\"4.00\">\n  <idLote>1</idLote>\n  <indSinc>0</indSinc>\n  " +
               antes + SemDeclaracao(nfe) + "\n</enviNFe>\n";
    };

    struct Row {
        const char* name;
        QByteArray xml;
        bool valid;
    };
    // The real group's tags written with a tab: the signature still holds.
    const QByteArray tabulado = QByteArray(vetor).replace("<total>", "<total\t>").replace("</total>", "</total\t>");
    // The old procNFe wrapper carries a false total ahead of the invoice.
    const QByteArray procNFe = "<procNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + totalFalso +
                               SemDeclaracao(tabulado) + "</procNFe>";
    const Row rows[] = {
        {"a total group in a procNFe root", procNFe, false},
        {"a total group inside KeyInfo", QByteArray(tabulado).replace("<KeyInfo>", "<KeyInfo>" + totalFalso), false},
        {"a total group inside xMotivo",
         Envolver(tabulado).replace("</xMotivo>", totalFalso + "</xMotivo>"), false},
        {"nfeProc whose NFe inherits the namespace", Envolver(QByteArray(vetor).replace(nfeNs, "<NFe>")), true},
        // in scope, the canonical form of infNFe carries it: not what was signed
        {"nfeProc declaring a namespace the signature did not cover",
         Envolver(vetor).replace("<nfeProc ", "<nfeProc xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "), false},
        {"line breaks after the signature", QByteArray(vetor).replace("</Signature>", "</Signature>\n  "), true},
        {"stranger's certificate in a comment", forjada, false},
        {"stranger's certificate in a comment, inside nfeProc", Envolver(forjada), false},
        {"another vNF in a comment inside ICMSTot", QByteArray(vetor).replace("<ICMSTot>", "<ICMSTot><!--" + vNF + "-->"),
         false},
        {"vNF in a CDATA section", QByteArray(vetor).replace(vNF, "<vNF><![CDATA[833.12]]></vNF>"), false},
        {"vNF through a character reference", QByteArray(vetor).replace(vNF, "<vNF>&#56;33.12</vNF>"), true},
        {"a forged NFe in a comment before the invoice, inside nfeProc",
         Envolver(vetor).replace("<NFe", "<!--<NFe>" + falsa + "</NFe>--><NFe"), false},
        {"a forged infNFe before the invoice, inside nfeProc", Envolver(vetor).replace("<NFe", falsa + "<NFe"), false},
        // Groups the reader would take for the invoice's, outside what the signature covers.
        {"a total group in NFe before infNFe", QByteArray(vetor).replace("<infNFe", totalFalso + "<infNFe"), false},
        {"a total group in nfeProc before the NFe", Envolver(vetor).replace("<NFe", totalFalso + "<NFe"), false},
        {"a total group after the signature", QByteArray(vetor).replace("</Signature>", "</Signature>" + totalFalso),
         false},
        {"a group in the protocol", Envolver(vetor).replace("<cStat>100</cStat>", "<cStat>100</cStat>" + totalFalso),
         false},
        {"an indented batch", emLote(QByteArray(), vetor), true},
        {"a total group in an indented batch before the invoice", emLote(totalFalso + "\n  ", vetor), false},
    };
    // Each row is loaded alone. The library's verdict must match the expected one, and when it
    // accepts, the total read must be the signed 833.12.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(r.xml));
        const bool ok = Notas()[0].VerificarAssinatura();
        EXPECT_EQ(ok, r.valid) << Notas()[0].ErroValidacao().toStdString();
        if (ok) {
            // what was read is what was signed
            EXPECT_EQ(Notas()[0].NFe().Total.ICMSTot.vNF, Currency(833.12));
        }
    }
}

// The invoices of a batch as the library writes it each verify, and the first one holds its
// invoice alone.
TEST_F(NotasFiscaisAssinaturaTest, EveryInvoiceOfABatchVerifies)
{
    FISCAL_REQUIRE_SHARED(assinada, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    const QByteArray nfe = SemDeclaracao(ReadBytes(assinada));
    // Batches of one and two copies of the same signed invoice.
    for (const int notas : {1, 2}) {
        SCOPED_TRACE(notas);
        QByteArray lote = "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1</idLote>"
                          "<indSinc>0</indSinc>";
        for (int i = 0; i < notas; ++i)
            lote += nfe;
        lote += "</enviNFe>";
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(lote));
        ASSERT_EQ(Notas().Count(), notas);
        for (int i = 0; i < notas; ++i) {
            EXPECT_TRUE(Notas()[i].VerificarAssinatura()) << Notas()[i].ErroValidacao().toStdString();
            // Each item's text, without its declaration, is exactly the signed invoice; nothing of
            // the batch is added.
            EXPECT_TRUE(SemDeclaracao(Notas()[i].XMLOriginal()) == nfe) << i;
        }
    }
    // A header other than the batch's stays with the invoice, and is refused.
    Notas().Clear();
    ASSERT_TRUE(Notas().LoadFromString("<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                       "<idLote>1</idLote><total><ICMSTot><vNF>0.01</vNF></ICMSTot></total>" +
                                       nfe + "</enviNFe>"));
    // A total group in the batch header ahead of the invoice stays with that invoice, so its
    // signature check fails.
    EXPECT_FALSE(Notas()[0].VerificarAssinatura());
}

// A batch holds its invoices and nothing else: whatever text stands between them (a no-break
// space, a stray "-->") belongs to no invoice, each of which is its own element with the batch's
// namespace and verifies; the batch's end tag is no document, so the count is the invoices. A
// batch cut short inside an invoice still counts one document more than it gave.
TEST_F(NotasFiscaisAssinaturaTest, ABatchHoldsItsInvoicesAndNothingBetween)
{
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce_com_qrcode.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_test_certificate.pfx");
    // The consumer invoice without declaration, signature or blanks between tags, ready to be
    // signed again.
    const QByteArray semAssinatura = ParaAssinar(ReadBytes(nfce));
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
    ssl.SetArquivoPFX(pfx);
    ssl.SetSenha("nfephp");
    QByteArray notas[2];
    const auto assinar = [&](const QByteArray& xml) {
        return SemDeclaracao(ssl.Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe")));
    };
    SEM_BACKEND_PULA(notas[0] = assinar(semAssinatura));
    // Changing the end of the Id gives the second invoice its own key, listed in chaves[1].
    notas[1] = assinar(QByteArray(semAssinatura).replace("1654399001654399\"", "1654399001654398\""));
    const QByteArray nfeNs = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
    ASSERT_TRUE(notas[0].startsWith(nfeNs) && notas[1].startsWith(nfeNs));
    const QString chaves[2] = {QStringLiteral("29181033657677000156650010001654399001654399"),
                               QStringLiteral("29181033657677000156650010001654399001654398")};

    // The invoices inherit the namespace from the root; `entre` stands between them, `fim`
    // after the last one.
    const auto lote = [&](int quantas, const QByteArray& entre, const QByteArray& fim = "\n") {
        QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                       "versao=\"4.00\"><idLote>1</idLote><indSinc>0</indSinc>";
        for (int i = 0; i < quantas; ++i)
            x += (i > 0 ? entre : QByteArray()) + "<NFe>" + notas[i].mid(nfeNs.size());
        return x + fim + "</enviNFe>\n";
    };
    QByteArray cortado = lote(2, "\n");
    // The batch is cut at the first det of the second invoice, so that invoice never ends.
    cortado.truncate(cortado.indexOf("<det ", cortado.lastIndexOf("<NFe>")));

    // lidas counts the invoices read; documentos counts the documents the text was cut into, the
    // truncated one included.
    const struct {
        const char* nome;
        QByteArray xml;
        int lidas;
        int documentos;
    } casos[] = {
        {"blanks between", lote(2, "\r\n  "), 2, 2},
        {"a no-break space between", lote(2, "\xC2\xA0"), 2, 2},
        {"a stray comment end between", lote(2, "\n-->\n"), 2, 2},
        {"a comment between", lote(2, "<!-- <NFe> -->"), 2, 2},
        {"text and a CDATA section between", lote(2, "x<![CDATA[<NFe>]]>y"), 2, 2},
        {"a no-break space before the batch's end tag", lote(2, "", "\xC2\xA0"), 2, 2},
        {"one invoice", lote(1, ""), 1, 1},
        {"cut short inside the second invoice", cortado, 1, 2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // as UTF-8 bytes, and behind a byte-order mark as decoded text
        for (const QByteArray& bytes : {c.xml, "\xEF\xBB\xBF" + c.xml}) {
            SCOPED_TRACE(bytes.startsWith("\xEF") ? "decoded" : "bytes");
            Notas().Clear();
            // Ler reports error, document count and parsed invoices without touching the
            // collection.
            TNotasFiscais::Lidas lidas = Notas().Ler(bytes);
            EXPECT_FALSE(lidas.erro);
            EXPECT_EQ(lidas.documentos, c.documentos);
            ASSERT_EQ(lidas.notas.size(), static_cast<std::size_t>(c.lidas));
            // Acrescentar takes the parsed invoices by move, and the items then appear in reading
            // order.
            ASSERT_TRUE(Notas().Acrescentar(std::move(lidas)));
            for (int i = 0; i < c.lidas; ++i) {
                SCOPED_TRACE(i);
                NotaFiscal& n = Notas()[i];
                EXPECT_EQ(n.NumID(), chaves[i]);
                EXPECT_TRUE(SemDeclaracao(n.XMLOriginal()) == notas[i]) << n.XMLOriginal().left(120).toStdString();
                EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao().toStdString();
            }
        }
    }
}

// A batch whose root alone declares the namespace, as the schema allows: each invoice cut from it
// keeps the namespaces in scope, so it verifies and validates as the batch does for xmlsec1 and
// the schema, and its text is the invoice as signed. A namespace the batch adds, which the
// signature did not cover, makes the invoice invalid there as it does in the batch. Line breaks
// and indentation around the batch's elements change nothing: each invoice is its own element.
TEST_F(NotasFiscaisAssinaturaTest, InvoicesOfABatchKeepTheNamespacesInScope)
{
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce_com_qrcode.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_test_certificate.pfx");
    // The check needs the xmlsec1 executable on the path.
    if (QStandardPaths::findExecutable(QStringLiteral("xmlsec1")).isEmpty())
        GTEST_SKIP() << "xmlsec1 is not installed (scripts/setup installs it)";
    // When the batch schema is absent, the path is empty and the schema check below is passed
    // over.
    const QString loteXsd = fiscal::test::SharedPath(QStringLiteral("schemas/PL_009_V4/enviNFe_v4.00.xsd"));

    // Two consumer invoices (the second under another key), signed as the library signs them.
    const QByteArray semAssinatura = ParaAssinar(ReadBytes(nfce));
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
    ssl.SetArquivoPFX(pfx);
    ssl.SetSenha("nfephp");
    QByteArray notas[2];
    const auto assinar = [&](const QByteArray& xml) {
        return SemDeclaracao(ssl.Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe")));
    };
    SEM_BACKEND_PULA(notas[0] = assinar(semAssinatura));
    notas[1] = assinar(QByteArray(semAssinatura).replace("1654399001654399\"", "1654399001654398\""));
    const QByteArray nfeNs = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
    ASSERT_TRUE(notas[0].startsWith(nfeNs) && notas[1].startsWith(nfeNs));

    // The batch of the first `quantas` invoices: `quebra` after the declaration and around the end
    // tag, `recuo` before each child, `prologo` before the root; with `proprio` each invoice declares
    // the namespace itself.
    struct Leiaute {
        QByteArray quebra, recuo, prologo;
    };
    // Builds the batch from the signed invoices. With proprio false, each NFe start tag loses its
    // xmlns and inherits it from the root.
    const auto lote = [&](const QByteArray& atributos, const Leiaute& l, int quantas, bool proprio) {
        QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + l.quebra + l.prologo +
                       "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"" + atributos + " versao=\"4.00\">" +
                       l.recuo + "<idLote>1</idLote>" + l.recuo + "<indSinc>0</indSinc>";
        for (int i = 0; i < quantas; ++i)
            x += l.recuo + (proprio ? notas[i] : "<NFe>" + notas[i].mid(nfeNs.size()));
        return x + l.quebra + "</enviNFe>" + l.quebra;
    };

    // The layouts differ only in the text they place around and between the batch's elements.
    const Leiaute junto{"", "", ""};
    const Leiaute linha{"\n", "", ""};
    const Leiaute recuado{"\r\n", "\r\n  ", ""};
    // comments and processing instructions stand where blanks may
    const Leiaute anotado{"\n", "", "<!-- lote 1 --><?aplicativo versao=\"2\"?>\n"};
    const Leiaute anotadoEntre{"\n", "\n  <!-- <NFe> </NFe> --><?nota </NFe>?>", "<?aplicativo?>"};
    const struct {
        const char* nome;
        QByteArray xml;
        int quantas;
        bool valida;
    } casos[] = {
        {"the namespace on the batch alone", lote(QByteArray(), junto, 2, false), 2, true},
        {"another namespace declared on the batch",
         lote(" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"", junto, 2, false), 2, false},
        {"a line break after the declaration", lote(QByteArray(), linha, 1, true), 1, true},
        {"two invoices after a line break", lote(QByteArray(), linha, 2, false), 2, true},
        {"indented", lote(QByteArray(), recuado, 2, false), 2, true},
        {"indented, each invoice declaring the namespace", lote(QByteArray(), recuado, 2, true), 2, true},
        {"indented, another namespace declared on the batch",
         lote(" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"", recuado, 2, true), 2, false},
        {"a comment and an instruction before the root", lote(QByteArray(), anotado, 2, false), 2, true},
        {"comments and instructions before each element", lote(QByteArray(), anotadoEntre, 2, false), 2, true},
        {"comments and instructions before each element, each invoice declaring the namespace",
         lote(QByteArray(), anotadoEntre, 2, true), 2, true},
    };
    // The whole batch is first checked against the schema and each signature in place by xmlsec1.
    // Then each invoice cut from it, loaded as bytes and as text, must get the same verdict.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (!loteXsd.isEmpty()) {
            const QStringList erros = fiscal::test::schema::Validate(c.xml, loteXsd);
            EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
        }
        for (int i = 0; i < c.quantas; ++i)
            EXPECT_EQ(Xmlsec1Verifica(c.xml, i), c.valida) << i;
        for (const bool comoTexto : {false, true}) {
            SCOPED_TRACE(comoTexto ? "loaded as text" : "loaded as bytes");
            Notas().Clear();
            ASSERT_TRUE(comoTexto ? Notas().LoadFromString(QString::fromUtf8(c.xml)) : Notas().LoadFromString(c.xml));
            ASSERT_EQ(Notas().Count(), c.quantas);
            for (int i = 0; i < c.quantas; ++i) {
                SCOPED_TRACE(i);
                const QByteArray original = Notas()[i].XMLOriginal();
                EXPECT_TRUE(BemFormado(original)) << original.left(200).toStdString();
                EXPECT_EQ(Notas()[i].VerificarAssinatura(), c.valida) << Notas()[i].ErroValidacao().toStdString();
                // The item's own text must verify in xmlsec1 exactly as it did inside the batch,
                // which holds only if the namespaces in scope were carried onto it.
                EXPECT_EQ(Xmlsec1Verifica(original), c.valida);
                // Schema validation of the item does not throw, even when the signature is
                // invalid.
                EXPECT_NO_THROW(Notas()[i].Validar());
                if (c.valida) {
                    EXPECT_TRUE(SemDeclaracao(original) == notas[i]);
                }
            }
        }
    }
}

// What a CDATA section or a comment holds is text, never markup: an end tag there ends no document,
// a "<?x y?>" there is no declaration to remove. The invoice is stored as written and its signature
// still verifies for xmlsec1; the library's own check refuses comments, and CDATA before the end of
// what the signature covers, as it always has.
TEST_F(NotasFiscaisAssinaturaTest, TextInCdataOrCommentsIsKeptAndEndsNothing)
{
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce_com_qrcode.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_test_certificate.pfx");
    if (QStandardPaths::findExecutable(QStringLiteral("xmlsec1")).isEmpty())
        GTEST_SKIP() << "xmlsec1 is not installed (scripts/setup installs it)";
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
    ssl.SetArquivoPFX(pfx);
    ssl.SetSenha("nfephp");
    const QByteArray semAssinatura = ParaAssinar(ReadBytes(nfce));
    const QByteArray infCpl = "<infCpl>11899318;422-JERK DIONNY;CLIENTE RECUSOU INFORMAR CPF/CNPJ NO CUPOM</infCpl>";
    ASSERT_TRUE(semAssinatura.contains(infCpl));
    // Signed with cpl as text of infCpl, then written as a CDATA section: the same canonical form.
    const auto assinada = [&](const QByteArray& cpl) {
        // "&" is escaped first, so the "&" of "&lt;" and "&gt;" added next is not escaped again.
        const QByteArray texto = QByteArray(cpl).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
        const QByteArray x = QByteArray(semAssinatura).replace(infCpl, "<infCpl>" + texto + "</infCpl>");
        QByteArray a = SemDeclaracao(ssl.Assinar(x, QStringLiteral("NFe"), QStringLiteral("infNFe")));
        // 8 is the length of "<infCpl>", so i points at the element's content.
        const qsizetype i = a.indexOf("<infCpl>") + 8;
        return a.replace(i, a.indexOf("</infCpl>") - i, "<![CDATA[" + cpl + "]]>");
    };
    QByteArray comPI;
    SEM_BACKEND_PULA(comPI = assinada("a <?x y?> b"));
    const QByteArray comFim = assinada("</NFe></nfeProc>");
    // "sem nada" holds no markup characters, so dropping its CDATA leaves the signed canonical
    // form as it was.
    const QByteArray simples = QByteArray(assinada("sem nada")).replace("<![CDATA[sem nada]]>", "sem nada");
    const QByteArray declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The qrCode start tag and its value, so a CDATA can be put in front of the value.
    const QByteArray qrCode = "<qrCode>" + XPath(simples, "//*[local-name()='qrCode']").value(0).toUtf8();

    const struct {
        const char* nome;
        QByteArray xml;
        bool biblioteca;  // the library's own verdict
    } casos[] = {
        {"a processing instruction in a CDATA of infCpl", comPI, false},
        {"the same after the declaration", declaracao + comPI, false},
        {"the same, wrapped", Envolver(comPI), false},
        {"a processing instruction in a CDATA after the signed part",
         QByteArray(simples).replace(qrCode, "<qrCode><![CDATA[<?x y?>]]>" + qrCode.mid(8)), true},
        {"end tags in a CDATA of infCpl", comFim, false},
        {"end tags in a CDATA of infCpl, wrapped", Envolver(comFim), false},
        {"an end tag in a comment after the signature",
         QByteArray(simples).replace("</Signature>", "</Signature><!-- </NFe> -->"), false},
        {"end tags in a comment of the wrapper",
         Envolver(simples).replace("<protNFe", "<!-- </NFe></nfeProc> --><protNFe"), false},
    };
    const QString chave = XPath(simples, "//*[local-name()='infNFe']/@Id").value(0).mid(3);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every row verifies in xmlsec1 first, so each refusal below is the library's own.
        ASSERT_TRUE(Xmlsec1Verifica(c.xml));
        for (const bool comoTexto : {false, true}) {
            SCOPED_TRACE(comoTexto ? "loaded as text" : "loaded as bytes");
            Notas().Clear();
            try {
                ASSERT_TRUE(comoTexto ? Notas().LoadFromString(QString::fromUtf8(c.xml))
                                      : Notas().LoadFromString(c.xml));
            } catch (const Exception& e) {
                ADD_FAILURE() << e.Message().toStdString();
                continue;
            }
            ASSERT_EQ(Notas().Count(), 1);
            NotaFiscal& n = Notas()[0];
            const QByteArray original = n.XMLOriginal();
            // The invoice is stored as written, CDATA and comments included.
            EXPECT_TRUE(SemDeclaracao(original) == SemDeclaracao(c.xml)) << original.right(300).toStdString();
            EXPECT_TRUE(BemFormado(original));
            EXPECT_TRUE(Xmlsec1Verifica(original));
            EXPECT_EQ(n.NumID(), chave);
            EXPECT_EQ(n.VerificarAssinatura(), c.biblioteca) << n.ErroValidacao().toStdString();
        }
    }
}

TEST_F(NotasFiscaisAssinaturaTest, SigningChecksTheIssuerAndSaves)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    FISCAL_REQUIRE_SHARED(nfe55, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    nfe.Configuracoes().Certificados().SetArquivoPFX(pfx);
    nfe.Configuracoes().Certificados().SetSenha("minhasenha");
    ASSERT_TRUE(Notas().LoadFromFile(nfe55));
    NotaFiscal& n = Notas()[0];
    // An empty name makes signing save under the computed name in the configured folder.
    n.SetNomeArq(QString());
    const QString cnpjDaNota = n.NFe().Emit.CNPJCPF;
    // The issuer is set to the certificate's CNPJ so the issuer check passes.
    n.NFe().Emit.CNPJCPF = QStringLiteral("06157250000116");
    SEM_BACKEND_PULA(n.Assinar());
    // Signing fills the model's signature fields, with the URI "#NFe" followed by the key.
    EXPECT_FALSE(n.NFe().signature.DigestValue.isEmpty());
    EXPECT_EQ(n.NFe().signature.URI, QStringLiteral("#NFe") + n.NumID());
    EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());
    // A model-55 invoice gets no infNFeSupl.
    EXPECT_FALSE(n.XMLAssinado().contains("infNFeSupl"));
    EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao().toStdString();
    const QString salvo = n.CalcularNomeArquivoCompleto();
    // The file saved under the computed name holds exactly the signed text.
    EXPECT_EQ(ReadBytes(salvo), n.XMLAssinado());

    // A certificate of another company's CNPJ root is refused before anything is signed.
    FISCAL_REQUIRE_SHARED(outro, "fixtures/certs/certificado_teste.pfx");
    nfe.Configuracoes().Certificados().SetArquivoPFX(outro);
    nfe.Configuracoes().Certificados().SetSenha("associacao");
    const QByteArray antes = n.XMLAssinado();
    n.NFe().Emit.CNPJCPF = cnpjDaNota;
    EXPECT_EQ(MensagemDe([&] { n.Assinar(); }),
              QStringLiteral("O CNPJ do Documento é diferente do CNPJ do Certificado Digital"));
    // The refusal leaves the earlier signed text as it was.
    EXPECT_EQ(n.XMLAssinado(), antes);
}

// The signed invoice is saved by the file group's setting; the general one keeps the request and
// answer copies only.
TEST_F(NotasFiscaisAssinaturaTest, SigningSavesByTheFileGroupsSetting)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    FISCAL_REQUIRE_SHARED(nfe55, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    nfe.Configuracoes().Certificados().SetArquivoPFX(pfx);
    nfe.Configuracoes().Certificados().SetSenha("minhasenha");
    nfe.Configuracoes().Arquivos().SetPathSalvar(dir.File(QStringLiteral("salvar")));
    // All four combinations of the general and file-group save settings.
    for (const bool geral : {false, true}) {
        for (const bool arquivos : {false, true}) {
            SCOPED_TRACE(std::string("Geral.Salvar ") + (geral ? "on" : "off") + ", Arquivos.Salvar " +
                         (arquivos ? "on" : "off"));
            // Both folders are removed so a file's existence reflects only this round.
            QDir(dir.File(QStringLiteral("notas"))).removeRecursively();
            QDir(dir.File(QStringLiteral("salvar"))).removeRecursively();
            nfe.Configuracoes().Geral().Salvar = geral;
            nfe.Configuracoes().Arquivos().Salvar = arquivos;
            Notas().Clear();
            ASSERT_TRUE(Notas().LoadFromFile(nfe55));
            NotaFiscal& n = Notas()[0];
            n.SetNomeArq(QString());
            n.NFe().Emit.CNPJCPF = QStringLiteral("06157250000116");
            SEM_BACKEND_PULA(n.Assinar());
            const QString salvo = n.CalcularNomeArquivoCompleto();
            // The signed invoice is saved exactly when the file group's setting is on, and signing
            // never creates the PathSalvar folder.
            EXPECT_EQ(QFileInfo::exists(salvo), arquivos);
            if (arquivos) {
                EXPECT_EQ(ReadBytes(salvo), n.XMLAssinado());
            }
            EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("salvar"))));
        }
    }
}

TEST_F(NotasFiscaisAssinaturaTest, SigningAConsumerInvoiceAddsTheQueryCode)
{
    // Shop time: the layout's date-times hold offsets from -11:00 to +12:00 only.
    FixedClock relogio(QDateTime::currentDateTimeUtc(), QTimeZone(-3 * 3600));
    ScopedClock escopo(&relogio);
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/signNFe_modelo_65.xml");
    nfe.Configuracoes().Certificados().SetArquivoPFX(pfx);
    nfe.Configuracoes().Certificados().SetSenha("minhasenha");
    // The CSC id and token needed to build the query code.
    nfe.Configuracoes().Geral().SetIdCSC(QStringLiteral("1"));
    nfe.Configuracoes().Geral().SetCSC(QStringLiteral("123456789012345678901234567890123456"));
    ASSERT_TRUE(Notas().LoadFromFile(nfce));
    NotaFiscal& n = Notas()[0];
    n.SetNomeArq(QString());
    SEM_BACKEND_PULA(n.Assinar());
    EXPECT_FALSE(n.NFe().infNFeSupl.qrCode.isEmpty());
    EXPECT_FALSE(n.NFe().infNFeSupl.urlChave.isEmpty());
    // The query code written in the signed text equals the model's.
    EXPECT_EQ(XPath(n.XMLAssinado(), "//*[local-name()='infNFeSupl']/*[local-name()='qrCode']"),
              QStringList{n.NFe().infNFeSupl.qrCode});
    EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao().toStdString();
    EXPECT_NO_THROW(n.Validar()) << n.ErroValidacaoCompleto().toStdString();
    EXPECT_EQ(ReadBytes(n.CalcularNomeArquivoCompleto()), n.XMLAssinado());
}

// The lookup by key follows the collection: invoices read anew under another key, removed or
// cleared are found by what they hold now; of two with one key, the first.
TEST_F(NotasFiscaisTest, LookupByKeyFollowsTheCollection)
{
    FISCAL_REQUIRE_SHARED(arqA, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    FISCAL_REQUIRE_SHARED(arqB, "fixtures/xml/nfce_com_qrcode.xml");
    ASSERT_TRUE(Notas().LoadFromFile(arqA));
    ASSERT_TRUE(Notas().LoadFromFile(arqB));
    const QString a = Notas()[0].NumID();
    const QString b = Notas()[1].NumID();
    ASSERT_NE(a, b);
    const QByteArray bytesA = ReadBytes(arqA);
    const QByteArray bytesB = ReadBytes(arqB);
    // Position of the invoice that DaChave finds: -1 when nothing is found, -2 when the pointer is
    // not one of the items.
    const auto em = [&](const QString& chave) {
        const NotaFiscal* n = Notas().DaChave(chave);
        for (int i = 0; n && i < Notas().Count(); ++i)
            if (&Notas()[i] == n)
                return i;
        return n ? -2 : -1;  // -1: not found
    };
    EXPECT_EQ(em(a), 0);
    EXPECT_EQ(em(b), 1);
    EXPECT_EQ(em(QString()), -1);
    // A key that differs only in its last digit is not found, so the match is on the whole key.
    EXPECT_EQ(em(a.left(43) + QLatin1Char(a.endsWith(QLatin1Char('0')) ? '1' : '0')), -1);

    // A key no invoice had when the lookups began.
    FISCAL_REQUIRE_SHARED(arqC, "fixtures/xml/nfce.xml");
    // Re-reading item 1 from another invoice moves the lookup to the new key and drops the old
    // one.
    Notas()[1].LerXML(ReadBytes(arqC));
    const QString c = Notas()[1].NumID();
    ASSERT_NE(c, b);
    EXPECT_EQ(em(c), 1);
    EXPECT_EQ(em(b), -1);

    Notas()[1].LerXML(bytesA);
    EXPECT_EQ(em(c), -1);
    EXPECT_EQ(em(a), 0);
    Notas()[0].LerXML(bytesB);
    EXPECT_EQ(em(a), 1);
    EXPECT_EQ(em(b), 0);
    // Now items 0 and 2 both hold key a; the lookup returns the first.
    Notas().Insert(0).LerXML(bytesA);
    EXPECT_EQ(em(a), 0);
    EXPECT_EQ(em(b), 1);
    // After both deletions only the last copy of a remains, now at index 0.
    Notas().Delete(0);
    Notas().Delete(0);
    EXPECT_EQ(em(b), -1);
    EXPECT_EQ(em(a), 0);
    Notas().Clear();
    EXPECT_EQ(em(a), -1);
    ASSERT_TRUE(Notas().LoadFromString(bytesB));
    EXPECT_EQ(em(b), 0);
}
