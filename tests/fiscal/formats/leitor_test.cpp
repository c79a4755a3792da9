/*
 * Tests the reader's public behaviour: rExtrai cuts nested groups by level and item, rCampo reads
 * typed fields from the current group, rAtributo reads attributes, and CarregarArquivo loads text
 * from files or devices. A group comes either from Arquivo through rExtrai, which fills FNivel and
 * Grupo, or from a string assigned straight to Grupo, which rCampo and rAtributo then read. The
 * later tests check the same reads against XPath queries that libxml2 runs over parsed fixture
 * files. They also check tag recognition on spacing, comments, CDATA sections and processing
 * instructions.
 */
#include "fiscal/base/date_time.h"
#include "fiscal/formats/leitor.h"

#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QFile>

#include <libxml/parser.h>
#include <libxml/xpath.h>

using namespace fiscal;
using enum TpcnTipoCampo;

namespace {

// Converts a UTF-8 literal so that non-ASCII test text keeps its characters.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Returns a reader with only Arquivo set and no group cut yet.
TLeitor Leitor(const char* xml)
{
    TLeitor l;
    l.Arquivo = U(xml);
    return l;
}

}  // namespace

TEST(LeitorExtrai, GroupsWithAttributesPrefixesAndItems)
{
    TLeitor l = Leitor("<retConsSitNFe><protNFe versao=\"4.00\"><infProt Id=\"ID1\"><cStat>100</cStat>"
                       "</infProt></protNFe></retConsSitNFe>");
    // A level-1 group begins with its own start tag, so only the first 15 characters are compared.
    EXPECT_EQ(l.rExtrai(1, U("retConsSitNFe")).left(15), U("<retConsSitNFe>"));
    EXPECT_EQ(l.rExtrai(2, U("infProt")), U("<infProt Id=\"ID1\"><cStat>100</cStat></infProt>"));
    // After a cut, Grupo and the slot of that level hold the same text.
    EXPECT_EQ(l.Grupo, l.FNivel[2]);
    EXPECT_EQ(l.rCampo(tcInt, U("cStat")).AsInteger(), 100);

    // a prefixed end tag closes the group at its ':'; trailing blanks are trimmed
    TLeitor soap = Leitor("<env:Envelope><env:Body><x>1</x></env:Body>\r\n</env:Envelope>  \r\n");
    // Only prefixed end tags exist here. The cut ends at the "</env:" of "</env:Body>", the first
    // one after the start.
    EXPECT_EQ(soap.rExtrai(1, U("env")), U("<env:Envelope><env:Body><x>1</x></env:"));

    TLeitor itens = Leitor("<NFe><det nItem=\"1\"><v>a</v></det>\n<det nItem=\"2\"><v>b</v></det>"
                           "<det nItem=\"3\"><v>c</v></det></NFe>");
    ASSERT_FALSE(itens.rExtrai(1, U("NFe")).isEmpty());
    const char* esperado[] = {"a", "b", "c"};
    for (int i = 1; i <= 3; ++i) {  // in order, as the readers walk the items
        ASSERT_FALSE(itens.rExtrai(2, U("det"), U("det"), i).isEmpty()) << i;
        // rAtributo reads the current group, here the level-2 "det" item.
        EXPECT_EQ(itens.rAtributo(U("nItem")), QString::number(i));
        // A level-3 cut between items must not disturb the next level-2 cut, which works from the
        // level-1 slot.
        ASSERT_FALSE(itens.rExtrai(3, U("v")).isEmpty());  // a deeper level between items
        EXPECT_EQ(itens.rCampo(tcStr, U("v")).AsString(), U(esperado[i - 1]));
    }
    // A fourth item does not exist, so the result is empty.
    EXPECT_EQ(itens.rExtrai(2, U("det"), U("det"), 4), QString());
    // Going back to item 2 after item 3 must find "b" again.
    itens.rExtrai(2, U("det"), U("det"), 2);  // backwards
    EXPECT_EQ(itens.rCampo(tcStr, U("v")).AsString(), U("b"));
    itens.rExtrai(1, U("NFe"));
    // An empty TagFim falls back to the start tag's name.
    itens.rExtrai(2, U("det"), QString(), 3);
    EXPECT_EQ(itens.rCampo(tcStr, U("v")).AsString(), U("c"));
}

TEST(LeitorExtrai, AbsentGroupLeavesNoStaleValue)
{
    TLeitor l = Leitor("<r><item><a><x>1</x></a></item><item><b/></item></r>");
    l.rExtrai(1, U("r"));
    l.rExtrai(2, U("item"), QString(), 1);
    ASSERT_FALSE(l.rExtrai(3, U("a")).isEmpty());
    EXPECT_EQ(l.rCampo(tcInt, U("x")).AsInteger(), 1);

    // The second item has no "a", so level 3 must come back empty instead of keeping the first
    // item's group.
    l.rExtrai(2, U("item"), QString(), 2);
    EXPECT_EQ(l.rExtrai(3, U("a")), QString());
    EXPECT_EQ(l.Grupo, QString());
    EXPECT_EQ(l.rCampo(tcInt, U("x")).AsInteger(), 0);
    EXPECT_EQ(l.FNivel[3], QString());
    // a deeper level cut from the emptied slot finds nothing either
    EXPECT_EQ(l.rExtrai(4, U("x")), QString());
    EXPECT_EQ(l.rExtrai(2, U("nada")), QString());
    EXPECT_EQ(l.FNivel[2], QString());
    // Level 0 and level 11 both yield an empty string.
    EXPECT_EQ(l.rExtrai(0, U("r")), QString());
    EXPECT_EQ(l.rExtrai(11, U("r")), QString());
}

TEST(LeitorCampo, TextAndNumbers)
{
    TLeitor l = Leitor("<g><cStat> 100 </cStat><xMotivo/><ok>A &amp; B &#xE9;</ok><esp>A &amp; B</esp>"
                       "<nNF>-15</nNF><grande>99999999999</grande><v1>10,50</v1><v2>10.50</v2><v3>x</v3>"
                       "<Nome>João</Nome><attr a=\"1\">z</attr></g>");
    l.Grupo = l.Arquivo;
    // The lower-case name finds "<cStat>", and tcStr trims the blanks around "100".
    EXPECT_EQ(l.rCampo(tcStr, U("cstat")).AsString(), U("100"));
    EXPECT_EQ(l.rCampo(tcStr, U("xMotivo")).AsString(), QString());  // self-closed
    EXPECT_EQ(l.rCampo(tcStr, U("attr")).AsString(), QString());     // attributes: not found
    // tcStr decodes entities and character references, while tcEsp returns the text as written.
    EXPECT_EQ(l.rCampo(tcStr, U("ok")).AsString(), U("A & B é"));
    EXPECT_EQ(l.rCampo(tcEsp, U("esp")).AsString(), U("A &amp; B"));
    EXPECT_EQ(l.rCampo(tcStr, U("NOME")).AsString(), U("João"));
    // The expected value shows tcInt dropping the minus sign.
    EXPECT_EQ(l.rCampo(tcInt, U("nNF")).AsInteger(), 15);
    // A value too large for an int reads as 0, as do self-closed and absent fields.
    EXPECT_EQ(l.rCampo(tcInt, U("grande")).AsInteger(), 0);
    EXPECT_EQ(l.rCampo(tcInt, U("xMotivo")).AsInteger(), 0);
    EXPECT_EQ(l.rCampo(tcInt, U("ausente")).AsInteger(), 0);
    // A comma is accepted as the decimal separator for tcDe2.
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, U("v1")).AsFloat(), 10.5);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe4, U("v2")).AsFloat(), 10.5);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, U("v3")).AsFloat(), 0.0);
    EXPECT_EQ(l.rCampo(tcDe2, U("v1")).AsCurrency(), Currency(10.5));

    // the implicit conversions the readers assign with
    const QString s = l.rCampo(tcStr, U("cStat"));
    const int n = l.rCampo(tcInt, U("nNF"));
    const Currency c = l.rCampo(tcDe2, U("v2"));
    const double d = l.rCampo(tcDe2, U("v1"));
    EXPECT_EQ(s, U("100"));
    EXPECT_EQ(n, 15);
    EXPECT_EQ(c, Currency(10.5));
    EXPECT_DOUBLE_EQ(d, 10.5);
}

TEST(LeitorCampo, PositionsSurviveCaseFoldingAndStopTag)
{
    TLeitor l = Leitor("<g><straße>ßß</straße><emit><xNome>Emitente</xNome></emit><dest><xNome>Dest</xNome></dest></g>");
    l.Grupo = l.Arquivo;
    // The upper-case "ß" name still finds "straße", and the content comes out whole as "ßß".
    EXPECT_EQ(l.rCampo(tcStr, U("STRAßE")).AsString(), U("ßß"));
    EXPECT_EQ(l.rCampo(tcStr, U("xNome")).AsString(), U("Emitente"));
    // The stop tag "dest" follows the first xNome, so that xNome is read. "emit" precedes it, so
    // that read is empty. An absent stop tag is ignored.
    EXPECT_EQ(l.rCampo(tcStr, U("xNome"), U("dest")).AsString(), U("Emitente"));
    EXPECT_EQ(l.rCampo(tcStr, U("xNome"), U("emit")).AsString(), QString());  // lies after the stop tag
    EXPECT_EQ(l.rCampo(tcStr, U("xNome"), U("ausente")).AsString(), U("Emitente"));
    // a new group is searched, not the cached copy of the old one
    l.Grupo = U("<x><xNome>Outro</xNome></x>");
    EXPECT_EQ(l.rCampo(tcStr, U("xnome")).AsString(), U("Outro"));
    l.Grupo.replace(U("Outro"), U("Mais"));
    EXPECT_EQ(l.rCampo(tcStr, U("xnome")).AsString(), U("Mais"));
}

TEST(LeitorCampo, DatesAndTimes)
{
    struct Case {
        TpcnTipoCampo tipo;
        const char* conteudo;
        TDateTime want;
    };
    // Each kind has its own layout. In tcDatHor, the offset or "Z" and the fractions are dropped,
    // and the clock time is kept as written.
    const Case cases[] = {
        {tcDat, "2019-10-14", EncodeDate(2019, 10, 14)},
        {tcDatCFe, "20191014", EncodeDate(2019, 10, 14)},
        {tcDatVcto, "14/10/2019", EncodeDate(2019, 10, 14)},
        {tcDatHor, "2019-10-14T08:05:09-03:00", EncodeDateTime(2019, 10, 14, 8, 5, 9)},
        {tcDatHor, "2019-10-14T23:05:09+05:30", EncodeDateTime(2019, 10, 14, 23, 5, 9)},
        {tcDatHor, "2019-10-14T08:05:09.123Z", EncodeDateTime(2019, 10, 14, 8, 5, 9)},
        {tcDatHor, "14/10/2019 08:05:09", EncodeDateTime(2019, 10, 14, 8, 5, 9)},
        {tcHor, "08:05:09", EncodeTime(8, 5, 9)},
        {tcHorCFe, "080509", EncodeTime(8, 5, 9)},
        {tcDatHorCFe, "20191014080509", EncodeDateTime(2019, 10, 14, 8, 5, 9)},
        {tcDat, "1899-12-30", 0},
        {tcDat, "", 0},
    };
    for (const Case& c : cases) {
        TLeitor l;
        l.Grupo = U("<d>") + U(c.conteudo) + U("</d>");
        EXPECT_DOUBLE_EQ(l.rCampo(c.tipo, U("d")).AsDateTime(), c.want) << c.conteudo;
    }

    // Impossible dates and times, and layouts that do not fit the kind, raise EConvertError.
    const std::pair<TpcnTipoCampo, const char*> impossiveis[] = {
        {tcDat, "2019-02-30"}, {tcDat, "2019-13-01"}, {tcDat, "14/10/2019"}, {tcDat, "2019-1x-14"},
        {tcDatHor, "2019-10-14"}, {tcDatHor, "2019-10-14T25:00:00"}, {tcHor, "08:61:00"},
        {tcDatCFe, "2019101"}, {tcDatVcto, "31/04/2019"},
    };
    for (const auto& [tipo, conteudo] : impossiveis) {
        TLeitor l;
        l.Grupo = U("<d>") + U(conteudo) + U("</d>");
        EXPECT_THROW(l.rCampo(tipo, U("d")), EConvertError) << conteudo;
    }
}

TEST(LeitorCampo, UnreadableKindsRaise)
{
    TLeitor l;
    l.Grupo = U("<g><flag>true</flag></g>");
    for (TpcnTipoCampo t : {tcBoolStr, tcStrOrig, tcNumStr}) {
        try {
            l.rCampo(t, U("flag"));
            FAIL();
        } catch (const Exception& e) {
            // The message names the tag in upper case and appends the content.
            EXPECT_EQ(e.Message(), U("Tag <FLAG> com conteúdo inválido. true"));
        }
    }
    // For tcBoolStr, an absent field also raises.
    EXPECT_THROW(l.rCampo(tcBoolStr, U("ausente")), Exception);
}

TEST(LeitorCampo, CnpjOrCpfAndAttributes)
{
    TLeitor l;
    l.Grupo = U("<dest><CPF>12345678909</CPF></dest>");
    EXPECT_EQ(l.rCampoCNPJCPF(), U("12345678909"));
    l.Grupo = U("<dest><CNPJ>11222333000181</CNPJ><CPF>1</CPF></dest>");
    // When both are present, CNPJ is returned rather than CPF.
    EXPECT_EQ(l.rCampoCNPJCPF(), U("11222333000181"));

    l.Grupo = U("<retConsStatServ versao='4.00'><NFe><Signature><Reference URI=\"#NFe1\"/></Signature>"
                "<infProt Id=\"P1\"/><infNFe versao=\"3.10\" Id=\"NFe9\" x=\" &amp;lt;a\"/></NFe></retConsStatServ>");
    // Without a tag name, the first occurrence in the group is read. With a tag name, the
    // attribute is read from that tag.
    EXPECT_EQ(l.rAtributo(U("versao")), U("4.00"));
    EXPECT_EQ(l.rAtributo(U("versao"), U("infNFe")), U("3.10"));
    EXPECT_EQ(l.rAtributo(U("Id")), U("P1"));
    EXPECT_EQ(l.rAtributo(U("Id"), U("infNFe")), U("NFe9"));
    // The asked name may carry its "=".
    EXPECT_EQ(l.rAtributo(U("Reference URI=")), U("#NFe1"));
    // The value " &amp;lt;a" is decoded once and comes back without its leading space.
    EXPECT_EQ(l.rAtributo(U("x")), U("&lt;a"));  // each escape decoded once, as a parser reads it
    EXPECT_EQ(l.rAtributo(U("nItem")), QString());
    EXPECT_EQ(l.rAtributo(U(" ")), QString());
    // A tag name that is absent falls back to the whole group.
    EXPECT_EQ(l.rAtributo(U("Id"), U("ausente")), U("P1"));
    // Blanks around "=" are accepted, and an empty or missing value gives an empty string.
    l.Grupo = U("<a Id = \"N1\"/>");
    EXPECT_EQ(l.rAtributo(U("Id")), U("N1"));
    l.Grupo = U("<a x=\"\" y=>");
    EXPECT_EQ(l.rAtributo(U("x")), QString());
    EXPECT_EQ(l.rAtributo(U("y")), QString());
}

// An attribute is found by its whole name where an attribute stands in a tag: never as the end
// of another name, a prefixed name, or text inside another attribute's value or an element.
TEST(LeitorAtributo, WholeNamesOnly)
{
    struct Caso {
        const char* grupo;
        const char* atributo;
        const char* tag;
        const char* esperado;
    };
    // The false matches are marked "F" and the expected ones "N".
    const Caso casos[] = {
        {"<infNFe xId=\"F1\" Id=\"N1\">", "Id", "", "N1"},
        {"<infNFe xId=\"F1\" Id=\"N1\">", "Id=", "infNFe", "N1"},
        {"<infNFe xId=\"F1\">", "Id", "", ""},
        {"<infNFe xmlns:a=\"urn:a\" a:Id=\"F1\" Id=\"N1\">", "Id", "", "N1"},
        {"<infNFe a:Id=\"F1\">", "Id=", "", ""},
        {"<infNFe versao=' Id=\"F1\"' Id=\"N1\">", "Id", "", "N1"},
        {"<infNFe versao=\"x Id='F1'\" Id='N1'>", "Id", "", "N1"},
        {"<infNFe versao=\"a>b Id='F1'\" Id=\"N1\">", "Id", "", "N1"},
        {"<a><b> Id=\"F1\"</b><c Id=\"N1\"/></a>", "Id", "", "N1"},
        {"<infNFe\tId=\"N1\">", "Id", "", "N1"},
        {"<infNFe\r\n Id=\"N1\">", "Id", "", "N1"},
        {"<det nItem=\"2\" xnItem=\"9\">", "nItem", "", "2"},
        {"<ds:Reference URI=\"#N1\">", "Reference URI=", "", "#N1"},
        {"<xReference URI=\"#F1\"><Reference URI=\"#N1\">", "Reference URI=", "", "#N1"},
        {"<a Id=\"F1\"><infNFe xId=\"F2\" Id=\"N1\">", "Id=", "infNFe", "N1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.grupo) + " / " + c.atributo);
        TLeitor l;
        l.Grupo = U(c.grupo);
        EXPECT_EQ(l.rAtributo(U(c.atributo), U(c.tag)), U(c.esperado));
    }
}

// Character references are read as XML reads them, in fields of every kind and in attributes.
TEST(LeitorCampo, CharacterReferences)
{
    // References are used in numbers, dates, text, codes and attribute values, and "mal" holds
    // three malformed ones.
    TLeitor l = Leitor("<g Id=\"&#78;Fe&#x31;\" q=\"&apos;\"><vNF>&#49;50.00</vNF><vProd>&#x39;6&#46;22</vProd>"
                       "<nNF>&#49;2</nNF><dEmi>&#50;019-10-14</dEmi><x>&#65;&#x42;&apos;&#233;</x>"
                       "<CFOP>&#53;102</CFOP><mal>&#;&#xZ;&#65</mal></g>");
    l.Grupo = l.Arquivo;
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, U("vNF")).AsFloat(), 150.0);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, U("vProd")).AsFloat(), 96.22);
    EXPECT_EQ(l.rCampo(tcInt, U("nNF")).AsInteger(), 12);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDat, U("dEmi")).AsFloat(), EncodeDate(2019, 10, 14));
    EXPECT_EQ(l.rCampo(tcStr, U("x")).AsString(), U("AB'é"));
    EXPECT_EQ(l.rCampo(tcEsp, U("CFOP")).AsString(), U("5102"));
    // Malformed references are left exactly as written.
    EXPECT_EQ(l.rCampo(tcStr, U("mal")).AsString(), U("&#;&#xZ;&#65"));  // not references: left as written
    EXPECT_EQ(l.rAtributo(U("Id")), U("NFe1"));
    EXPECT_EQ(l.rAtributo(U("q")), U("'"));
}

TEST(LeitorArquivo, EncodingAndLineEnds)
{
    // Each case writes doc.xml again, truncating it first.
    test::TempDir dir;
    struct Case {
        QByteArray bytes;
        const char* want;
    };
    // Windows-1252 bytes are decoded when the file is not UTF-8, and the byte order mark is
    // dropped. LF and lone CR become CRLF, and a final CRLF is added. An empty file stays empty.
    const Case cases[] = {
        {QByteArray("<a>S\xE3o</a>\n<b/>"), "<a>São</a>\r\n<b/>\r\n"},              // Windows-1252
        {QByteArray("<a>S\xC3\xA3o \xE2\x82\xAC</a>\r\n"), "<a>São €</a>\r\n"},      // UTF-8
        {QByteArray("\xEF\xBB\xBF<a>\xC3\xA3</a>\r<b/>"), "<a>ã</a>\r\n<b/>\r\n"},   // with mark
        {QByteArray(), ""},
    };
    for (const Case& c : cases) {
        const QString path = dir.File(U("doc.xml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        TLeitor l;
        EXPECT_TRUE(l.CarregarArquivo(path));
        EXPECT_EQ(l.Arquivo, U(c.want));
    }
    TLeitor l;
    // A missing file raises EFileError.
    EXPECT_THROW(l.CarregarArquivo(dir.File(U("nada.xml"))), EFileError);

    QByteArray bytes("<a>\xC3\xA9</a>");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The buffer is left at position 3, yet the expected text is the whole content, with no line
    // end added.
    buffer.seek(3);
    EXPECT_TRUE(l.CarregarArquivo(buffer));
    EXPECT_EQ(l.Arquivo, U("<a>é</a>"));
}

namespace {

// What an XPath query over the parsed document gives for a group path and a field.
class Oraculo {
public:
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network. Ok is false when
    // parsing or creating the context failed.
    explicit Oraculo(const QByteArray& xml)
        : doc_(xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET)),
          ctx_(doc_ ? xmlXPathNewContext(doc_) : nullptr)
    {
    }
    ~Oraculo()
    {
        if (ctx_)
            xmlXPathFreeContext(ctx_);
        if (doc_)
            xmlFreeDoc(doc_);
    }
    bool Ok() const { return ctx_ != nullptr; }

    QString Texto(const QString& expr)
    {
        // String results are read as UTF-8, and number results such as count() go through
        // QString::number. Any other result type gives an empty string.
        xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.toUtf8().constData()), ctx_);
        QString out;
        if (r && r->type == XPATH_STRING)
            out = QString::fromUtf8(reinterpret_cast<const char*>(r->stringval));
        else if (r && r->type == XPATH_NUMBER)
            out = QString::number(r->floatval);
        xmlXPathFreeObject(r);
        return out;
    }

private:
    xmlDocPtr doc_;
    xmlXPathContextPtr ctx_;
};

struct Grupo {
    QString tag;
    int item;
};

QString CaminhoXPath(const QList<Grupo>& grupos)
{
    QString path;
    for (const Grupo& g : grupos)
        path = QStringLiteral("(%1//*[local-name()='%2'])[%3]").arg(path, g.tag).arg(g.item);
    return path;
}

// Cuts the groups level by level, then compares each field (and attribute, written "@name").
void Comparar(const QString& arquivo, const QList<Grupo>& grupos, const QStringList& campos)
{
    // The oracle and the reader both read the same fixture file.
    const QByteArray bytes = test::ReadBytes(arquivo);
    Oraculo oraculo(bytes);
    ASSERT_TRUE(oraculo.Ok()) << arquivo.toStdString();
    TLeitor l;
    ASSERT_TRUE(l.CarregarArquivo(arquivo));
    // Group n is cut at level n + 1, and every cut must be found.
    for (int n = 0; n < grupos.size(); ++n)
        ASSERT_FALSE(l.rExtrai(n + 1, grupos[n].tag, QString(), grupos[n].item).isEmpty()) << grupos[n].tag.toStdString();
    const QString path = CaminhoXPath(grupos);
    for (const QString& campo : campos) {
        QString esperado, lido;
        // "@name" is compared with that attribute of the last group. Any other name is compared
        // with the trimmed text of the first descendant with that local name.
        if (campo.startsWith(QLatin1Char('@'))) {
            esperado = oraculo.Texto(QStringLiteral("string(%1/%2)").arg(path, campo)).trimmed();
            lido = l.rAtributo(campo.mid(1));
        } else {
            esperado = oraculo.Texto(QStringLiteral("string((%1//*[local-name()='%2'])[1])").arg(path, campo)).trimmed();
            lido = l.rCampo(tcStr, campo).AsString();
        }
        EXPECT_EQ(lido, esperado) << campo.toStdString() << " in " << path.toStdString();
    }
}

}  // namespace

TEST(LeitorOraculo, InvoiceFieldsMatchXPath)
{
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce.xml");
    const QStringList arquivos = {nfce, test::SharedPath(U("fixtures/xml/nfce_com_qrcode.xml")),
                                  test::SharedPath(U("fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml"))};
    for (const QString& arquivo : arquivos) {
        SCOPED_TRACE(arquivo.toStdString());
        Comparar(arquivo, {{U("infNFe"), 1}}, {U("@Id"), U("@versao")});
        Comparar(arquivo, {{U("infNFe"), 1}, {U("ide"), 1}},
                 {U("cUF"), U("cNF"), U("natOp"), U("mod"), U("serie"), U("nNF"), U("dhEmi"), U("dEmi"), U("tpNF"),
                  U("tpEmis"), U("xJust")});
        Comparar(arquivo, {{U("infNFe"), 1}, {U("emit"), 1}}, {U("CNPJ"), U("xNome"), U("xFant"), U("IE"), U("CRT")});
        Comparar(arquivo, {{U("infNFe"), 1}, {U("emit"), 1}, {U("enderEmit"), 1}},
                 {U("xLgr"), U("nro"), U("xBairro"), U("xMun"), U("UF"), U("CEP")});
        Comparar(arquivo, {{U("infNFe"), 1}, {U("total"), 1}, {U("ICMSTot"), 1}},
                 {U("vBC"), U("vICMS"), U("vProd"), U("vNF"), U("vDesc")});

        Oraculo oraculo(test::ReadBytes(arquivo));
        // Every det item is checked, with its number counted by XPath.
        const int dets = oraculo.Texto(U("count(//*[local-name()='det'])")).toInt();
        ASSERT_GT(dets, 0);
        for (int i = 1; i <= dets; ++i) {
            Comparar(arquivo, {{U("infNFe"), 1}, {U("det"), i}}, {U("@nItem")});
            Comparar(arquivo, {{U("infNFe"), 1}, {U("det"), i}, {U("prod"), 1}},
                     {U("cProd"), U("cEAN"), U("xProd"), U("NCM"), U("CFOP"), U("qCom"), U("vUnCom"), U("vProd")});
        }
    }
}

TEST(LeitorOraculo, AnswersInsideEnvelopesMatchXPath)
{
    FISCAL_REQUIRE_SHARED(status, "fixtures/xml/retConsStatServ.xml");
    Comparar(status, {{U("retConsStatServ"), 1}},
             {U("@versao"), U("tpAmb"), U("verAplic"), U("cStat"), U("xMotivo"), U("cUF"), U("dhRecbto"), U("tMed")});
    const QString inut = test::SharedPath(U("fixtures/xml/response_inut_cnpj.xml"));
    Comparar(inut, {{U("retInutNFe"), 1}}, {U("@versao")});
    Comparar(inut, {{U("retInutNFe"), 1}, {U("infInut"), 1}},
             {U("tpAmb"), U("cStat"), U("xMotivo"), U("cUF"), U("ano"), U("CNPJ"), U("mod"), U("serie"), U("nNFIni"),
              U("nNFFin"), U("dhRecbto"), U("nProt")});
}

// A tag is "<" or "</", the name, then whitespace, "/" or ">"; text in a comment, a CDATA section
// or a processing instruction is never a tag, whatever it holds.
TEST(LeitorMarcas, TagsAsXmlWritesThem)
{
    struct Caso {
        const char* nome;
        const char* xml;
        const char* grupo;
        const char* campo;
        const char* esperado;
    };
    // Each case cuts one group at level 1 and reads one field from it.
    const Caso casos[] = {
        {"space before > in both tags", "<r><ICMSTot><vNF >5.00</vNF ></ICMSTot></r>", "ICMSTot", "vNF", "5.00"},
        {"tab before > in a group's tags", "<r><total\t><vNF>1.00</vNF></total\t></r>", "total", "vNF", "1.00"},
        {"line break before >", "<r><total\r\n><vNF\n>2.00</vNF\r\n></total\n></r>", "total", "vNF", "2.00"},
        {"line break between the name and an attribute", "<r><det\nnItem=\"1\"><v>7</v></det\r\n></r>", "det", "v",
         "7"},
        {"tab between the name and an attribute", "<r><det\tnItem=\"1\"><v>8</v></det></r>", "det", "v", "8"},
        {"a tag inside a CDATA section", "<r><q><![CDATA[<v>9</v>]]></q><v>1</v></r>", "r", "v", "1"},
        {"a group inside a CDATA section", "<r><q><![CDATA[<total><v>9</v></total>]]></q><total><v>1</v></total></r>",
         "total", "v", "1"},
        {"a tag inside a comment", "<r><!-- <v>9</v> --><v>1</v></r>", "r", "v", "1"},
        {"a group inside a comment", "<r><!--<total><v>9</v></total>--><total><v>1</v></total></r>", "total", "v", "1"},
        {"a tag inside a processing instruction", "<r><?p <v>9</v>?><v>1</v></r>", "r", "v", "1"},
        {"> inside an attribute value", "<r><total a=\"x>y\"><v>3</v></total></r>", "total", "v", "3"},
        {"a longer name", "<r><total2><v>9</v></total2><totalx/><total><v>4</v></total></r>", "total", "v", "4"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TLeitor l = Leitor(c.xml);
        ASSERT_FALSE(l.rExtrai(1, U(c.grupo)).isEmpty());
        EXPECT_EQ(l.rCampo(tcStr, U(c.campo)).AsString(), U(c.esperado));
    }
}
