/*
 * Tests TGerador, which writes typed field values as XML elements, or as TXT lines through a
 * layout, and collects alerts as it goes. Campo runs one wCampo on a fresh writer whose alert
 * format is the bare message, so case tables can compare plain texts. Groups opened and closed
 * with wGrupo drive the state the tests read back: the indentation level in Opcoes.NivelIdentacao,
 * the tag path FTagNivel quoted in alerts, and the TXT layout line chosen by a group's id. Options
 * such as SomenteValidar, SuprimirDecimais, DecimalChar and the text filters change what each
 * later call writes.
 */
#include "fiscal/base/date_time.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/gerador.h"
#include "platform/core/trim.h"

#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <QFile>

using namespace fiscal;
using enum TpcnTipoCampo;

namespace {

// Builds QStrings from UTF-8 literals so that expectations with accents or symbols compare as
// characters.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A writer whose alert lines are the bare messages.
struct Escrita {
    QString xml;
    QStringList alertas;
};

// Uses the fixed id X01 and tag T, so every expected XML is <T>...</T>, <T/> or empty.
Escrita Campo(TpcnTipoCampo tipo, int min, int max, int ocorrencias, const FieldValue& valor,
              const TGeradorOpcoes& opcoes = TGeradorOpcoes())
{
    TGerador g;
    g.Opcoes = opcoes;
    g.Opcoes.FormatoAlerta = QStringLiteral("%MSG%");
    g.wCampo(tipo, QStringLiteral("X01"), QStringLiteral("T"), min, max, ocorrencias, valor);
    return {g.ArquivoFormatoXML, g.ListaDeAlertas};
}

}  // namespace

TEST(GeradorCampo, EveryKindWithItsEmptyAndSizeRules)
{
    const TDateTime dh = EncodeDateTime(2019, 10, 14, 8, 5, 9);
    struct Case {
        const char* nome;
        TpcnTipoCampo tipo;
        int min, max, ocorrencias;
        FieldValue valor;
        const char* xml;
        QStringList alertas;
    };
    // Rules the table pins down: occurrence 0 writes nothing for an empty or zero value;
    // occurrence 1 writes an empty tag, with 'Nenhum valor informado' when min exceeds 0; size
    // limits only alert and the value is still written; the emoji counts as two UTF-16 units and
    // is written as '?'; text that is not a number becomes 0 for tcInt and 0.00 for every decimal
    // kind; tcBoolStr writes false even at occurrence 0; 1e20 is written in exponent form with a
    // decimals alert.
    const Case cases[] = {
        {"str trimmed", tcStr, 1, 60, 1, U("  abc  "), "<T>abc</T>", {}},
        {"str trims control characters, not U+00A0", tcStr, 1, 60, 1, U("\x01\tabc\xC2\xA0\r\n"), "<T>abc</T>", {}},
        {"str empty, occurrence 1", tcStr, 1, 60, 1, U(""), "<T/>", {U("Nenhum valor informado")}},
        {"str empty, occurrence 0", tcStr, 1, 60, 0, U(""), "", {}},
        {"str empty, min 0", tcStr, 0, 60, 1, U(" "), "<T/>", {}},
        {"str short", tcStr, 3, 60, 1, U("ab"), "<T>ab</T>", {U("Tamanho menor que o mínimo permitido [ab]")}},
        {"str long", tcStr, 1, 3, 0, U("abcd"), "<T>abcd</T>", {U("Tamanho maior que o máximo permitido [abcd]")}},
        {"str counts UTF-16 units", tcStr, 1, 2, 1, U("😀"), "<T>?</T>", {}},
        {"str of an integer", tcStr, 1, 9, 1, 42, "<T>42</T>", {}},
        {"str of a number", tcStr, 1, 9, 1, 12.5, "<T>12.5</T>", {}},
        {"strorig filtered", tcStrOrig, 1, 9, 1, U(" a "), "<T>a</T>", {}},
        {"numstr zero-filled", tcNumStr, 4, 9, 1, U(" 12 "), "<T>0012</T>", {}},
        {"numstr empty", tcNumStr, 3, 9, 1, U(""), "<T/>", {U("Nenhum valor informado")}},
        {"int zero-filled", tcInt, 3, 9, 1, 5, "<T>005</T>", {}},
        {"int zero, occurrence 0", tcInt, 1, 9, 0, 0, "", {}},
        {"int zero, occurrence 1", tcInt, 1, 9, 1, 0, "<T>0</T>", {}},
        {"int from text", tcInt, 1, 9, 1, U("17"), "<T>17</T>", {}},
        {"int not a number", tcInt, 3, 9, 1, U("abc"), "<T>0</T>", {U("Tamanho menor que o mínimo permitido [abc]")}},
        {"int blank text", tcInt, 3, 9, 1, U(" "), "<T>0</T>", {U("Tamanho menor que o mínimo permitido [ ]")}},
        {"int beyond 32 bits", tcInt, 1, 20, 0, qint64(5000000000), "", {}},
        {"int long", tcInt, 1, 3, 1, 1234, "<T>1234</T>", {U("Tamanho maior que o máximo permitido [1234]")}},
        {"de2", tcDe2, 1, 15, 1, 1234.5, "<T>1234.50</T>", {}},
        {"de2 long", tcDe2, 1, 4, 1, 1234.5, "<T>1234.50</T>", {U("Tamanho maior que o máximo permitido [1234.5]")}},
        {"de2 zero, occurrence 0", tcDe2, 1, 15, 0, 0.0, "", {}},
        {"de2 zero, occurrence 1", tcDe2, 1, 15, 1, 0.0, "<T>0.00</T>", {}},
        {"de2 money", tcDe2, 1, 15, 1, Currency(10.5), "<T>10.50</T>", {}},
        {"de2 money zero", tcDe2, 1, 15, 0, Currency(0), "", {}},
        {"de2 zero-filled", tcDe2, 6, 15, 1, 1.5, "<T>0001.50</T>", {}},  // min grows by one
        {"de2 not a number", tcDe2, 1, 15, 1, U("x"), "<T>0.00</T>", {}},
        {"de4 not a number", tcDe4, 1, 15, 1, U("x"), "<T>0.00</T>", {}},  // whatever the decimals
        {"de3 blank text", tcDe3, 1, 15, 1, U(""), "<T>0.00</T>", {}},
        {"de2 exponent", tcDe2, 1, 15, 1, 1e20, "<T>1E20</T>", {U("Numero máximo de casas decimais permitidas 2")}},
        {"de3", tcDe3, 1, 15, 1, 1.0005, "<T>1.001</T>", {}},
        {"de4", tcDe4, 1, 15, 1, 1.5, "<T>1.5000</T>", {}},
        {"de6", tcDe6, 1, 15, 1, 1.5, "<T>1.500000</T>", {}},
        {"de10", tcDe10, 1, 21, 1, 1.5, "<T>1.5000000000</T>", {}},
        {"dat", tcDat, 10, 10, 1, dh, "<T>2019-10-14</T>", {}},
        {"dat none", tcDat, 10, 10, 1, 0.0, "<T/>", {U("Nenhum valor informado")}},
        {"dat none, occurrence 0", tcDat, 10, 10, 0, 0.0, "", {}},
        {"dat from text", tcDat, 10, 10, 1, U("14/10/2019"), "<T>2019-10-14</T>", {}},
        {"dathor", tcDatHor, 19, 19, 1, dh, "<T>2019-10-14T08:05:09</T>", {}},
        {"dathor time only is empty", tcDatHor, 19, 19, 1, EncodeTime(8, 0, 0), "<T/>", {U("Nenhum valor informado")}},
        {"datcfe", tcDatCFe, 8, 8, 1, dh, "<T>20191014</T>", {}},
        {"datvcto", tcDatVcto, 10, 10, 1, dh, "<T>14/10/2019</T>", {}},
        {"hor", tcHor, 8, 8, 1, dh, "<T>08:05:09</T>", {}},
        {"hor midnight, occurrence 0", tcHor, 8, 8, 0, EncodeDate(2019, 1, 1), "", {}},
        {"horcfe", tcHorCFe, 6, 6, 1, dh, "<T>080509</T>", {}},
        {"boolstr", tcBoolStr, 4, 5, 1, true, "<T>true</T>", {}},
        {"boolstr false is written", tcBoolStr, 4, 5, 0, false, "<T>false</T>", {}},
        {"esp", tcEsp, 1, 9, 1, U("0123"), "<T>0123</T>", {}},
        {"esp empty, occurrence 0", tcEsp, 1, 9, 0, U(""), "", {U("Conteúdo inválido")}},
        {"esp not digits", tcEsp, 1, 9, 1, U("12a"), "<T>12a</T>", {U("Conteúdo inválido")}},
        {"esp blank", tcEsp, 1, 9, 1, U(" "), "<T></T>", {U("Conteúdo inválido")}},
        {"esp empty, occurrence 1", tcEsp, 1, 9, 1, U(""), "<T/>",
         {U("Conteúdo inválido"), U("Nenhum valor informado")}},
        {"dathorcfe", tcDatHorCFe, 0, 14, 1, dh, "<T></T>", {}},
    };
    // Each case gets a fresh writer, so no alert carries over from an earlier case.
    for (const Case& c : cases) {
        const Escrita e = Campo(c.tipo, c.min, c.max, c.ocorrencias, c.valor);
        EXPECT_EQ(e.xml, U(c.xml)) << c.nome;
        EXPECT_EQ(e.alertas, c.alertas) << c.nome;
    }
}

// For tcDat and tcHor, text that is no date or time raises EConvertError instead of adding an
// alert.
TEST(GeradorCampo, DateKindsRaiseOnValuesThatAreNoDate)
{
    TGerador g;
    EXPECT_THROW(g.wCampo(tcDat, U("X"), U("T"), 10, 10, 1, U("ontem")), EConvertError);
    EXPECT_THROW(g.wCampo(tcHor, U("X"), U("T"), 8, 8, 1, U("x")), EConvertError);
}

// Halves round away from zero on the value's 15-digit decimal form, so 1.005 and 2.675, stored
// slightly below the half in binary, still round up; -0.001 rounds to 0.00 with no minus sign.
TEST(GeradorCampo, DecimalsRoundHalfAwayFromZeroOnFifteenDigits)
{
    const std::pair<double, const char*> cases[] = {
        {0.125, "0.13"}, {1.005, "1.01"}, {-0.125, "-0.13"}, {-0.001, "0.00"},
        {2.675, "2.68"}, {-0.005, "-0.01"}, {0.0049999, "0.00"}, {123456789012.345, "123456789012.35"},
    };
    for (const auto& [v, want] : cases)
        EXPECT_EQ(Campo(tcDe2, 1, 20, 1, v).xml, U("<T>") + U(want) + U("</T>")) << v;

    // SuprimirDecimais writes 10.0 as 10 and keeps 10.25 as it is.
    TGeradorOpcoes suprimir;
    suprimir.SuprimirDecimais = true;
    EXPECT_EQ(Campo(tcDe2, 1, 15, 1, 10.0, suprimir).xml, U("<T>10</T>"));
    EXPECT_EQ(Campo(tcDe2, 1, 15, 1, 10.25, suprimir).xml, U("<T>10.25</T>"));
    // the limits grow only without SuprimirDecimais
    EXPECT_EQ(Campo(tcDe2, 1, 4, 1, 10.25, suprimir).alertas,
              QStringList{U("Tamanho maior que o máximo permitido [10.25]")});
    // Without the option, max 4 grows so that 10.25 (five characters) passes, as min 6 grew to fit
    // 0001.50 in the table.
    EXPECT_EQ(Campo(tcDe2, 1, 4, 1, 10.25).alertas, QStringList());

    // DecimalChar replaces the point in formatted numbers, but text that is not a number still
    // gives the literal 0.00.
    TGeradorOpcoes virgula;
    virgula.DecimalChar = QLatin1Char(',');
    EXPECT_EQ(Campo(tcDe3, 1, 15, 1, 2.5, virgula).xml, U("<T>2,500</T>"));
    EXPECT_EQ(Campo(tcDe3, 1, 15, 1, U("x"), virgula).xml, U("<T>0.00</T>"));
}

TEST(GeradorCampo, EscapingAndTextFilter)
{
    TGerador g;
    // With default options the five XML specials are escaped, the apostrophe as &#39;.
    g.wCampo(tcStr, U("X"), U("a"), 1, 60, 1, U("A & B <x> \"q\" 'p'"));
    // Passing false as the filter flag writes the text unescaped.
    g.wCampo(tcStr, U("X"), U("b"), 1, 60, 1, U("A & B <x>"), QString(), false);
    // The default filter strips accents, collapses repeated spaces and turns CR LF into a single
    // ';'.
    g.wCampo(tcStr, U("X"), U("c"), 1, 60, 1, U("Pão  de\r\nqueijo"));
    // Spaces around the tag name and the attribute text are trimmed; the attribute goes into the
    // opening tag only.
    g.wCampo(tcStr, U("X"), U("CPF "), 1, 60, 1, U("1"), QString(), true, U(" versao=\"1\" "));
    // Unfiltered CDATA passes through unchanged.
    g.wCampo(tcStr, U("X"), U("d"), 1, 60, 1, U("<![CDATA[https://x?a=1&b=2]]>"), QString(), false);
    EXPECT_EQ(g.ArquivoFormatoXML, U("<a>A &amp; B &lt;x&gt; &quot;q&quot; &#39;p&#39;</a>"
                                     "<b>A & B <x></b>"
                                     "<c>Pao de;queijo</c>"
                                     "<CPF versao=\"1\">1</CPF>"
                                     "<d><![CDATA[https://x?a=1&b=2]]></d>"));

    g.ArquivoFormatoXML.clear();
    // With accent and space removal off, text is kept apart from trimming;
    // TagVaziaNoFormatoResumido false writes an empty element as an open and a close tag, true as
    // a self-closing tag, with the attribute in either form.
    g.Opcoes.RetirarAcentos = false;
    g.Opcoes.RetirarEspacos = false;
    g.Opcoes.TagVaziaNoFormatoResumido = false;
    g.wCampo(tcStr, U("X"), U("c"), 1, 60, 1, U("Pão  € ŝ"));
    g.wCampo(tcStr, U("X"), U("e"), 0, 60, 1, U(""), QString(), true, U("a=\"1\""));
    EXPECT_EQ(g.ArquivoFormatoXML, U("<c>Pão  € ŝ</c><e a=\"1\"></e>"));
    g.ArquivoFormatoXML.clear();
    g.Opcoes.TagVaziaNoFormatoResumido = true;
    g.wCampo(tcStr, U("X"), U("e"), 0, 60, 1, U(""), QString(), true, U("a=\"1\""));
    EXPECT_EQ(g.ArquivoFormatoXML, U("<e a=\"1\"/>"));
    // size is counted before the filter: 9 characters, 13 once escaped
    g.ListaDeAlertas.clear();
    g.wCampo(tcStr, U("X"), U("f"), 1, 9, 1, U("a & b & c"));
    EXPECT_TRUE(g.ListaDeAlertas.isEmpty());
}

// Element content is what the XML filter and the removal of forbidden characters make of the
// trimmed value, under every pair of filter options, for plain and special texts alike.
TEST(GeradorCampo, ContentIsTheFilteredValue)
{
    const QString valores[] = {
        U("ABC 123"), U("a.b-c_d/e:f;g"), U("dois  brancos"), U(" lead"), U("trail "), U("a&b"), U("a<b>c"),
        U("a\"b"), U("a'b"), U("tab\there"), U("quebra\r\nlinha"), U("del\x7F"), U("ação"), U("€ ŝ"),
        U("\xF0\x9F\x98\x80"), U("x\x01y"), U("~!@#$%^*()[]{}|\\`=+?,"), U("1"), U("  "),
    };
    // 19 values × 4 option pairs × filter on/off. The expectation is rebuilt from Trim, then
    // FiltrarTextoXML with ';' (the same character CR LF became above), then
    // RemoverCaracteresProibidosXML, so the writer's output must equal that composition.
    for (const bool acentos : {true, false}) {
        for (const bool espacos : {true, false}) {
            for (const QString& v : valores) {
                SCOPED_TRACE(v.toStdString() + (acentos ? " acentos" : "") + (espacos ? " espacos" : ""));
                for (const bool filtrar : {true, false}) {
                    TGerador g;
                    g.Opcoes.RetirarAcentos = acentos;
                    g.Opcoes.RetirarEspacos = espacos;
                    g.wCampo(tcStr, U("X"), U("t"), 0, 99, 1, v, QString(), filtrar);
                    QString c = Trim(v);
                    // A value that trims to empty is written as <t/>, filtered or not.
                    if (c.isEmpty()) {
                        EXPECT_EQ(g.ArquivoFormatoXML, U("<t/>"));
                        continue;
                    }
                    if (filtrar)
                        c = FiltrarTextoXML(espacos, c, acentos, true, U(";"));
                    EXPECT_EQ(g.ArquivoFormatoXML, U("<t>") + RemoverCaracteresProibidosXML(c) + U("</t>"));
                }
            }
        }
    }
}

TEST(GeradorGrupo, IndentationAndTagPath)
{
    TGerador g;
    // With IdentarXML each tag goes on its own line ending in CR LF, indented by three spaces per
    // level; fields take the current level.
    g.Opcoes.IdentarXML = true;
    g.wGrupo(U("NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
    g.wGrupo(U("ide"));
    g.wCampo(tcInt, U("B02"), U("cUF"), 2, 2, 1, 35);
    g.wGrupo(U("/ide"));
    // Occurrence 0 with an empty value writes nothing, not even a line break.
    g.wCampo(tcStr, U("B03"), U("x"), 0, 2, 0, U(""));
    g.wGrupo(U("/NFe"));
    EXPECT_EQ(g.ArquivoFormatoXML, U("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n"
                                     "   <ide>\r\n"
                                     "      <cUF>35</cUF>\r\n"
                                     "   </ide>\r\n"
                                     "</NFe>\r\n"));
    // Every group opened was closed, so the level is back to 0.
    EXPECT_EQ(g.Opcoes.NivelIdentacao, 0);

    // without IdentarXML nothing is added; Identar false leaves the level alone
    TGerador h;
    h.wGrupo(U("?xml version=\"1.0\" encoding=\"UTF-8\"?"), QString(), false);
    h.wGrupo(U("a"));
    h.wGrupo(U("/a"));
    EXPECT_EQ(h.ArquivoFormatoXML, U("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a></a>"));
    EXPECT_EQ(h.Opcoes.NivelIdentacao, 0);

    // listed tags lower the level by one more
    TGerador s;
    s.Opcoes.IdentarXML = true;
    s.FIgnorarTagIdentacao = U("|/Transforms|");
    s.wGrupo(U("Signature"));
    // Signature takes the level to 1, Transforms to 2, and /Transforms lowers it by one as an end
    // tag and one more as a listed tag, back to 0.
    s.wGrupo(U("Transforms"));
    s.wGrupo(U("/Transforms"));
    EXPECT_EQ(s.Opcoes.NivelIdentacao, 0);
    // The level is lowered before the end tag is written, so at level 0 it gets no leading spaces.
    EXPECT_TRUE(s.ArquivoFormatoXML.endsWith(U("\r\n</Transforms>\r\n")));
}

// The lists of tags kept out of the path or the indentation are read as the field checks read
// them, whatever their shape; a list changed between groups takes effect at once.
TEST(GeradorGrupo, TagListsMatchTheFieldCheck)
{
    struct Caso {
        const char* nome;
        const char* lista;
        const char* tag;
    };
    const Caso casos[] = {
        {"listed", "|?xml version|NFe xmlns|infNFe versao|", "NFe xmlns=\"x\""},
        {"prefix only", "|NFe xmlns|", "NFe"},
        {"after a bar inside the tag", "|b|", "a|b"},
        {"inside without a bar", "|b|", "ab"},
        {"end tag", "|/Transforms|", "/Transforms"},
        {"empty items", "||a||", "a"},
        {"last item without its bar", "|x|a", "a"},
        {"no opening bar: its first character is dropped", "ab|", "b"},
        {"no opening bar, whole item", "ab|", "ab"},
        {"empty list", "", "a"},
        {"bar alone", "|", "a"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The expectation comes from checks::SubStrEmSubStr itself, so each case asserts only that
        // wGrupo agrees with it for both lists.
        const bool listado = checks::SubStrEmSubStr(U(c.tag), U(c.lista));
        TGerador g;
        g.FIgnorarTagNivel = U(c.lista);
        g.FIgnorarTagIdentacao = U(c.lista);
        g.wGrupo(U(c.tag));
        // A listed tag is kept out of the path.
        EXPECT_EQ(g.FTagNivel.isEmpty(), listado);
        // An opening tag raises the level by one and an end tag lowers it by one; a listed tag
        // lowers it one more, so a listed opening tag ends at 0 and a listed end tag at -2.
        const int passo = c.tag[0] == '/' ? -1 : 1;
        EXPECT_EQ(g.Opcoes.NivelIdentacao, passo - (listado ? 1 : 0));
    }

    // The list is read at each wGrupo call: the first 'a' is skipped while listed, and the second,
    // after the list changes, enters the path.
    TGerador g;
    g.FIgnorarTagNivel = U("|a|");
    g.wGrupo(U("a"));
    g.FIgnorarTagNivel = U("|b|");
    g.wGrupo(U("a"));
    EXPECT_EQ(g.FTagNivel, U("<a>"));
}

TEST(GeradorAlerta, TemplateAndPath)
{
    TGerador g;
    // Listing 'NFe xmlns' keeps the root out of the path, so alert paths start at <infNFe>.
    g.FIgnorarTagNivel = U("|NFe xmlns|");
    g.wGrupo(U("NFe xmlns=\"x\""));
    g.wGrupo(U("infNFe"));
    g.wGrupo(U("det nItem=\"1\""));
    g.wGrupo(U("prod"));
    EXPECT_EQ(g.FTagNivel, U("<infNFe><det nItem=\"1\"><prod>"));
    // The id and description are trimmed; the default template gives 'TAG:<path>
    // ID:<id>/<tag>(<description>) - <message>.'
    g.wCampo(tcStr, U(" I04 "), U("xProd"), 1, 120, 1, U(""), U(" Descrição do produto "));
    EXPECT_EQ(g.ListaDeAlertas, QStringList{U("TAG:<infNFe><det nItem=\"1\"><prod> ID:I04/xProd(Descrição do produto) - "
                                              "Nenhum valor informado.")});
    g.wGrupo(U("/prod"));
    g.wGrupo(U("/det"));
    EXPECT_EQ(g.FTagNivel, U("<infNFe>"));
    g.wGrupo(U("total"));
    // Closing infNFe while total is open removes <infNFe>, not the last tag, leaving <total>.
    g.wGrupo(U("/infNFe"));
    EXPECT_EQ(g.FTagNivel, U("<total>"));

    // A message of blanks only adds no alert.
    g.wAlerta(U("A"), U("B"), U("C"), U("  "));
    EXPECT_EQ(g.ListaDeAlertas.size(), 1);
    g.Opcoes.FormatoAlerta = U("%ID%|%TAG%|%DESCRICAO%|%MSG%|%TAGNIVEL%");
    // Each placeholder is replaced on its own; ERR_MSG_MAIOR_MAXIMO followed by 31 gives the full
    // message, and %TAGNIVEL% gives the current path.
    g.wAlerta(U("ZC04"), U("forDia"), U("Grupo"), ERR_MSG_MAIOR_MAXIMO + U("31"));
    EXPECT_EQ(g.ListaDeAlertas.last(),
              U("ZC04|forDia|Grupo|Número de ocorrências maior que o máximo permitido - Máximo 31|<total>"));
}

TEST(GeradorCampo, CnpjOrCpfByDigitCount)
{
    struct Case {
        const char* nome;
        const char* numero;
        bool obrigatorio, zeros;
        const char* xml;
        QStringList alertas;
    };
    const QString cnpj = U("CNPJ inválido"), cpf = U("CPF inválido"), ambos = U("CNPJ-CPF inválido");
    // After punctuation is stripped, up to 11 digits are written as CPF and longer or empty
    // numbers as CNPJ; with zero-filling on, CPF is padded to 11 and CNPJ to 14 before the check
    // digits are tested. Thirteen digits without padding get both the CNPJ and the combined alert.
    const Case cases[] = {
        {"none, required", "", true, true, "<CNPJ>00000000000000</CNPJ>", {cnpj}},
        {"none, optional", "", false, true, "", {}},
        {"none, required, no zeros", "", true, false, "<CNPJ/>", {}},
        {"CPF punctuated", "123.456.789-09", true, true, "<CPF>12345678909</CPF>", {}},
        {"CPF short, zero-filled", "345678909", true, true, "<CPF>00345678909</CPF>", {cpf}},
        {"CPF wrong", "11111111112", true, true, "<CPF>11111111112</CPF>", {cpf}},
        {"13 digits, no zeros", "1122233300018", true, false, "<CNPJ>1122233300018</CNPJ>", {cnpj, ambos}},
        {"13 digits, zero-filled", "1222333000181", true, true, "<CNPJ>01222333000181</CNPJ>", {cnpj}},
        {"CNPJ", "11.222.333/0001-81", true, true, "<CNPJ>11222333000181</CNPJ>", {}},
        {"15 digits", "112223330001810", true, true, "<CNPJ>112223330001810</CNPJ>",
         {U("Tamanho maior que o máximo permitido [112223330001810]"), cnpj}},
    };
    for (const Case& c : cases) {
        TGerador g;
        g.Opcoes.FormatoAlerta = U("%TAG% %MSG%");
        g.ListaDeAlertas.clear();
        g.wCampoCNPJCPF(U("C02"), U("C02a"), U(c.numero), c.obrigatorio, c.zeros);
        EXPECT_EQ(g.ArquivoFormatoXML, U(c.xml)) << c.nome;
        QStringList want;
        // Expected alerts are rebuilt in the '%TAG% %MSG%' format: the element name, or CNPJ-CPF
        // for the combined alert, then the message; the size alert keeps the CNPJ prefix.
        for (const QString& a : c.alertas)
            want << (a == cnpj ? U("CNPJ Conteúdo inválido")
                     : a == cpf ? U("CPF Conteúdo inválido")
                     : a == ambos ? U("CNPJ-CPF Conteúdo inválido")
                                  : U("CNPJ ") + a);
        EXPECT_EQ(g.ListaDeAlertas, want) << c.nome;
    }

    TGerador g;
    g.Opcoes.FormatoAlerta = U("%ID%:%DESCRICAO%:%MSG%");
    // The combined alert joins both ids with '-' and describes the field as CNPJ/CPF.
    g.wCampoCNPJCPF(U("X04"), U("X05"), U("1234567890123"), true, false);
    EXPECT_EQ(g.ListaDeAlertas.last(), U("X04-X05:CNPJ/CPF:Conteúdo inválido"));

    TGerador p;
    p.Opcoes.FormatoAlerta = U("%ID%:%DESCRICAO%:%MSG%");
    // With 1058 the digits are written whatever their validity, '123' raising a size alert and
    // then a content alert; with 249 the valid CNPJ is written as an empty element with no alert.
    p.wCampoCNPJ(U("#82"), U("11.222.333/0001-81"), 1058, true);
    p.wCampoCNPJ(U("#82"), U("123"), 1058, true);
    p.wCampoCNPJ(U("#82"), U("11222333000181"), 249, true);
    p.wCampoCPF(U("E03"), U("123.456.789-09"), 1058, false);
    p.wCampoCPF(U("E03"), U(""), 1058, false);
    EXPECT_EQ(p.ArquivoFormatoXML, U("<CNPJ>11222333000181</CNPJ><CNPJ>123</CNPJ><CNPJ/><CPF>12345678909</CPF>"));
    EXPECT_EQ(p.ListaDeAlertas, (QStringList{U("#82:CNPJ(MF):Tamanho menor que o mínimo permitido [123]"),
                                             U("#82:CNPJ(MF):Conteúdo inválido"), U("E03:CPF:Conteúdo inválido"),
                                             U("E03:CPF:Conteúdo inválido")}));
}

// SomenteValidar still runs every check and keeps the path and level, but writes no text; the
// single alert is the size alert for 'abc' over max 2, with the default template's path prefix.
TEST(GeradorOpcoes, SomenteValidarWritesNothing)
{
    TGerador g;
    g.Opcoes.SomenteValidar = true;
    g.wGrupo(U("a"));
    g.wCampo(tcStr, U("X"), U("b"), 1, 2, 1, U("abc"));
    g.wGrupo(U("/a"));
    EXPECT_EQ(g.ArquivoFormatoXML, QString());
    EXPECT_EQ(g.ListaDeAlertas.size(), 1);
    EXPECT_TRUE(g.ListaDeAlertas[0].startsWith(U("TAG:<a> ID:X/b()")));
    EXPECT_EQ(g.Opcoes.NivelIdentacao, 0);
}

TEST(GeradorArquivo, SavesUtf8Atomically)
{
    test::TempDir dir;
    TGerador g;
    g.wTexto(U("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    g.wGrupo(U("a"));
    g.wCampo(tcStr, U("X"), U("n"), 1, 60, 1, U("Coração €"), QString(), false);
    g.wGrupo(U("/a"));
    const QString path = dir.File(U("sub/pedido.xml"));
    EXPECT_TRUE(g.SalvarArquivo(path));
    // The XML is saved as UTF-8 bytes with CR LF appended after the text.
    EXPECT_EQ(test::ReadBytes(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><n>Cora\xC3\xA7\xC3\xA3o \xE2\x82\xAC</n></a>\r\n"));

    g.ArquivoFormatoTXT = U("A|1");
    // fgTXT saves ArquivoFormatoTXT instead, with the same CR LF ending, over the earlier file.
    EXPECT_TRUE(g.SalvarArquivo(path, TpcnFormatoGravacao::fgTXT));
    EXPECT_EQ(test::ReadBytes(path), QByteArray("A|1\r\n"));

    // A plain file named 'arquivo' sits where a folder would be needed, so saving beneath it
    // raises EFileError rather than returning false.
    QFile bloqueio(dir.File(U("arquivo")));
    ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly));
    bloqueio.close();
    EXPECT_THROW(g.SalvarArquivo(dir.File(U("arquivo/x.xml"))), EFileError);
}

TEST(GeradorTXT, GroupsOpenTemplatesAndFieldsFillThem)
{
    TGerador g;
    // Each layout line is an id in angle brackets, padding, the record letter and '|'-separated
    // field markers ending in '¨'. The group with id B01 selects that line, each wCampo replaces
    // the marker for its uppercased tag with the value, and closing the group writes the line with
    // CR LF and clears IDNivel; the unused C01 line is never written.
    g.LayoutArquivoTXT = QStringList{U("<B01>          B|CUF¨|NNF¨"), U("<C01>          C|XNOME¨")};
    g.wGrupo(U("ide"), U("B01"));
    g.wCampo(tcInt, U("B02"), U("cUF"), 2, 2, 1, 35);
    g.wCampo(tcInt, U("B08"), U("nNF"), 1, 9, 1, 12);
    g.wGrupo(U("/ide"));
    EXPECT_EQ(g.ArquivoFormatoTXT, U("<B01>          B|35|12\r\n"));
    EXPECT_EQ(g.IDNivel, QString());
}
