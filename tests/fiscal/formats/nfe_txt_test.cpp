// The invoice TXT form: record templates, the core's records and the form the writer produces,
// checked against the XML written in the same pass.

#include "fiscal/base/text_utils.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/nfe_txt_layout.h"
#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/fiscal/formats/xpath_oracle.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRegularExpression>

namespace fiscal {
namespace {

using enum TpcnTipoCampo;

// Turns a UTF-8 literal into a QString; the templates and expected records contain the ¨ marker
// and accented letters.
QString U(const char* s) { return QString::fromUtf8(s); }

QStringList Linhas(const QString& txt)
{
    // Records end with CRLF, so a split always leaves an empty last piece; an empty input gives an
    // empty list once it is removed.
    QStringList l = txt.split(QStringLiteral("\r\n"));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

// Records whose identifier (text before the first "|") is `id`.
QStringList Registros(const QString& txt, const QString& id)
{
    QStringList out;
    // section(..., 0, 0) returns the whole line when there is no pipe, so a bare record such as
    // "N" matches id "N".
    for (const QString& l : Linhas(txt))
        if (l.section(QLatin1Char('|'), 0, 0) == id)
            out << l;
    return out;
}

TEST(LayoutTXT, FourVersionsLoadAndOthersGiveNothing)
{
    // For each layout version: how many templates it has and what the first and last ones are.
    const struct {
        const char* versao;
        int linhas;
        const char* primeira;
        const char* ultima;
    } casos[] = {
        {"4.00", 122, "<B>NOTA FISCAL|1", "<ZD01> ZD07|IDCSRT\xC2\xA8|HASHCSRT\xC2\xA8"},
        {"3.10", 118, "<B>NOTA FISCAL|1", "<ZC10> ZC10|XDED\xC2\xA8|VDED\xC2\xA8"},
        {"2.00", 105, "<B01>NOTA FISCAL|1", "<ZB01>   ZB|XNEMP\xC2\xA8|XPED\xC2\xA8|XCONT\xC2\xA8"},
        {"1.10", 87, "<B01>NOTA FISCAL|1", "<ZB01>   ZB|XNEMP\xC2\xA8|XPED\xC2\xA8|XCONT\xC2\xA8"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.versao);
        const QByteArray bytes = CarregarLayoutTXT(QString::fromLatin1(c.versao));
        // Templates are separated by LF then CR (not CRLF), and the data ends with that separator.
        EXPECT_TRUE(bytes.endsWith("\n\r"));
        // SkipEmptyParts drops the empty piece after the final separator.
        const QStringList linhas = QString::fromLatin1(bytes).split(QStringLiteral("\n\r"), Qt::SkipEmptyParts);
        ASSERT_EQ(linhas.size(), c.linhas);
        EXPECT_EQ(linhas.first(), U(c.primeira));
        EXPECT_EQ(linhas.last(), U(c.ultima));
        // The second template of every version is record A with its version and the ^ID^
        // placeholder, which gtAjustarRegistros replaces with the invoice ID (see FinalRecords).
        EXPECT_EQ(linhas[1], QStringLiteral("<B01>     A|") + QString::fromLatin1(c.versao) + QStringLiteral("|^ID^"));
        for (const QString& l : linhas) {
            // Every template is already upper case and holds no stray CR or LF.
            EXPECT_EQ(l, UpperAscii(l));
            EXPECT_FALSE(l.contains(QLatin1Char('\r')) || l.contains(QLatin1Char('\n')));
        }
    }
    // Only the four exact version strings load; a near miss, "4" or an empty string gives empty
    // bytes.
    for (const char* outra : {"3.00", "4.01", "", "4"})
        EXPECT_TRUE(CarregarLayoutTXT(QString::fromLatin1(outra)).isEmpty()) << outra;
}

TEST(LayoutTXT, PurchaseAndCaneRecordsHaveTheirOwnIdentifiers)
{
    const QString l = QString::fromLatin1(CarregarLayoutTXT(QStringLiteral("4.00")));
    // In 4.00 the purchase (ZB) and cane (ZC) records each have their own identifier, and SAFRA
    // never follows ZB.
    EXPECT_TRUE(l.contains(U("<ZB01>   ZB|XNEMP¨")));
    EXPECT_TRUE(l.contains(U("<ZC01>   ZC|SAFRA¨")));
    EXPECT_FALSE(l.contains(U("ZB|SAFRA")));
}

// A core with two groups: C01 (records C, C02, C02a) and C05.
struct NucleoTXT {
    TGerador g;
    // Templates are set straight into LayoutArquivoTXT: a group tag, the padded record id, then
    // field names each ending in ¨. Group C01 holds three records (C, C02, C02A); the rest have
    // one each, and N has no fields.
    NucleoTXT()
    {
        g.LayoutArquivoTXT = QStringList{U("<B>NOTA FISCAL|1"),   U("<B01>     A|4.00|^ID^"),
                                         U("<C01>        C|XNOME¨|IE¨"), U("<C01>      C02|CNPJ¨"),
                                         U("<C01>     C02A|CPF¨"),    U("<C05>      C05|XLGR¨|XCPL¨|NRO¨"),
                                         U("<N01>        N"),         U("<I01>        I|CPROD¨|CEST¨")};
    }
};

TEST(GeradorTXT, FinalRecords)
{
    NucleoTXT n;
    TGerador& g = n.g;
    // gtNivel("B") and gtNivel("B01") add the header line and record A; their template text
    // reaches the form with the group tag and padding removed.
    g.gtNivel(U("B"));
    g.gtNivel(U("B01"));
    // Opening a group with a second argument selects that group's templates for the fields that
    // follow.
    g.wGrupo(U("emit"), U("C01"));
    // The CPF fills record C02a (the template spells it C02A); C02, whose CNPJ field is never
    // written, gets no line at all.
    g.wCampo(tcStr, U("C02a"), U("CPF"), 0, 11, 1, U("12345678909"));
    g.wCampo(tcStr, U("C03"), U("xNome"), 1, 60, 1, U("JOSE"));
    g.wGrupo(U("enderEmit"), U("C05"));
    g.wCampo(tcStr, U("C06"), U("xLgr"), 1, 60, 1, U("RUA A"));
    // An empty optional field still keeps its slot, giving "RUA A||10"; fields land in template
    // order (XLGR, XCPL, NRO).
    g.wCampo(tcStr, U("C08"), U("xCpl"), 1, 60, 0, QString());
    g.wCampo(tcStr, U("C07"), U("nro"), 1, 60, 1, U("10"));
    g.wGrupo(U("/enderEmit"));
    // IE is written after enderEmit closed; IDNivel is set back to C01 so the field lands in
    // record C next to xNome.
    g.IDNivel = U("C01");
    g.wCampo(tcStr, U("C17"), U("IE"), 0, 14, 1, U("ISENTO"));
    g.wGrupo(U("/emit"));
    // N01 has a fieldless template, so only the bare "N" is added.
    g.gtNivel(U("N01"));
    // Finishes the form: ^ID^ becomes the argument and every record ends with CRLF.
    g.gtAjustarRegistros(U("NFe123"));
    EXPECT_EQ(g.ArquivoFormatoTXT, U("NOTA FISCAL|1\r\nA|4.00|NFe123\r\nC|JOSE|ISENTO\r\nC02a|12345678909\r\n"
                                     "C05|RUA A||10\r\nN\r\n"));
    EXPECT_TRUE(g.ListaDeAlertas.isEmpty());
}

TEST(GeradorTXT, ARepeatedGroupFillsOnlyItsNewestRecords)
{
    NucleoTXT n;
    TGerador& g = n.g;
    for (const char* cest : {"", "2300100", ""}) {
        g.wGrupo(U("prod"), U("I01"));
        g.wCampo(tcStr, U("I02"), U("cProd"), 1, 60, 1, U("P"));
        // An empty optional CEST leaves a trailing empty field, giving "I|P|".
        g.wCampo(tcStr, U("I05c"), U("CEST"), 7, 7, 0, U(cest));
        g.wGrupo(U("/prod"));
    }
    g.gtAjustarRegistros(U("NFe1"));
    EXPECT_EQ(g.ArquivoFormatoTXT, U("I|P|\r\nI|P|2300100\r\nI|P|\r\n"));
}

TEST(GeradorTXT, ValuesThatWouldSplitARecord)
{
    // nome labels the case, valor is what is written to xName, registro is the expected C record,
    // and alerta tells whether one alert is expected.
    const struct {
        const char* nome;
        const char* valor;
        const char* registro;
        bool alerta;
    } casos[] = {
        {"pipe", "A|B", "C|A B|", true},
        {"line breaks", "A\r\nB\nC", "C|A;B;C|", false},
        {"blanks and accents as in the XML", "  JOS\xC3\x89   DA  SILVA ", "C|JOSE DA SILVA|", false},
        {"entities stay plain text", "A & B <C>", "C|A & B <C>|", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        NucleoTXT n;
        TGerador& g = n.g;
        g.wGrupo(U("emit"), U("C01"));
        // The last argument is the field's description, which appears in parentheses in the alert
        // text.
        g.wCampo(tcStr, U("C03"), U("xNome"), 1, 60, 1, U(c.valor), U("Razao Social"));
        g.wGrupo(U("/emit"));
        g.gtAjustarRegistros(U("NFe1"));
        EXPECT_EQ(g.ArquivoFormatoTXT, U(c.registro) + U("\r\n"));
        if (c.alerta) {
            ASSERT_EQ(g.ListaDeAlertas.size(), 1);
            // The alert names the open group, the field id, its name and its description.
            EXPECT_EQ(g.ListaDeAlertas[0], U("TAG:<emit> ID:C03/xNome(Razao Social) - Conteúdo inválido."));
        } else {
            EXPECT_TRUE(g.ListaDeAlertas.isEmpty());
        }
    }
}

TEST(GeradorTXT, NothingWithoutLayout)
{
    // No LayoutArquivoTXT is set on this TGerador.
    TGerador g;
    g.wGrupo(U("emit"), U("C01"));
    g.wCampo(tcStr, U("C03"), U("xNome"), 1, 60, 1, U("A|B"));
    g.wGrupo(U("/emit"));
    g.gtAjustarRegistros(U("NFe1"));
    // Without templates there is no TXT form and no alert, even for a pipe; the XML keeps the pipe
    // as written.
    EXPECT_TRUE(g.ArquivoFormatoTXT.isEmpty());
    EXPECT_TRUE(g.ListaDeAlertas.isEmpty());
    EXPECT_EQ(g.ArquivoFormatoXML, U("<emit><xNome>A|B</xNome></emit>"));
}

// ---------------------------------------------------------------------------------------------
// The writer

struct FormaTXT {
    // ok is what GerarXml returned; the other fields are what the generator holds once it is done.
    bool ok = false;
    QString xml;
    QString txt;
    QStringList alertas;
};

// Writes nfe through a new TNFeW, with the TXT form on unless told otherwise, and returns all
// outputs of that one pass.
FormaTXT EscreverTXT(TNFe& nfe, bool gerarTXT = true)
{
    TNFeW w(&nfe);
    w.Opcoes().GerarTXTSimultaneamente = gerarTXT;
    // The 4.00 layout's last template (ZD07) has IDCSRT and HASHCSRT fields, and both values are
    // set before writing.
    w.IdCSRT = 1;
    w.CSRT = QStringLiteral("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");
    FormaTXT f;
    f.ok = w.GerarXml();
    f.xml = w.Gerador().ArquivoFormatoXML;
    f.txt = w.Gerador().ArquivoFormatoTXT;
    f.alertas = w.Gerador().ListaDeAlertas;
    return f;
}

TEST(NFeTXT, HeaderIdentificationAndParties)
{
    test::FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFe55(nfe);
    nfe.Emit.EnderEmit.xPais = QStringLiteral("BRASIL");
    // An 11-digit CNPJCPF goes to the CPF record E03, and the CNPJ record E02 is left out.
    nfe.Dest.CNPJCPF = QStringLiteral("12345678909");
    nfe.Dest.indIEDest = TpcnindIEDest::inNaoContribuinte;
    nfe.Dest.IE.clear();
    const FormaTXT f = EscreverTXT(nfe);
    ASSERT_TRUE(f.ok) << f.alertas.join(QLatin1Char('\n')).toStdString();
    const QStringList l = Linhas(f.txt);
    ASSERT_GE(l.size(), 3);
    EXPECT_EQ(l[0], U("NOTA FISCAL|1"));
    EXPECT_EQ(l[1], QStringLiteral("A|4.00|") + nfe.infNFe.ID);
    // Only the leading fields of record B are fixed here.
    EXPECT_TRUE(l[2].startsWith(U("B|35|81782249|VENDA|55|1|1305|2020-03-11T15:32:17-03:00||1|1|3550308|1|1|")));
    EXPECT_EQ(Registros(f.txt, U("E03")), QStringList{U("E03|12345678909")});
    EXPECT_TRUE(Registros(f.txt, U("E02")).isEmpty());
    // the issuer has no complement: an empty field between number and district
    EXPECT_EQ(Registros(f.txt, U("C05")),
              QStringList{U("C05|RUA DOS PATRIOTAS|897||IPIRANGA|3550308|Sao Paulo|SP|04207040|1058|BRASIL|")});
    EXPECT_TRUE(f.txt.endsWith(QStringLiteral("\r\n")));
}

TEST(NFeTXT, OlderLayoutsStartWithTheHeaderToo)
{
    test::FusoFixo fuso;
    const struct {
        double versao;
        const char* a;
        const char* registro;  // one record the layout fills from the invoice
    } casos[] = {
        {3.10, "A|3.10|", "C02|58716523000119"},
        {2.00, "A|2.00|", "E02|02536490000170"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.a);
        TNFe nfe;
        test::PreencherNFe55(nfe);
        nfe.infNFe.SetVersao(c.versao);
        const FormaTXT f = EscreverTXT(nfe);
        const QStringList l = Linhas(f.txt);
        ASSERT_GE(l.size(), 3);
        EXPECT_EQ(l[0], U("NOTA FISCAL|1"));
        EXPECT_EQ(l[1], U(c.a) + nfe.infNFe.ID);
        // Each older layout fills at least one record from invoice data, here a CNPJ record for
        // the issuer or the recipient.
        EXPECT_TRUE(l.contains(U(c.registro))) << f.txt.toStdString();
        for (const QString& r : l)
            EXPECT_FALSE(r.contains(QChar(0x00A8)) || r.contains(QLatin1Char('<'))) << r.toStdString();
    }
}

TEST(NFeTXT, EachItemIsFollowedByItsOwnRecords)
{
    test::FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFe55(nfe);
    for (int i = 2; i <= 3; ++i) {
        TDetCollectionItem& d = nfe.Det.New();
        // The extra items copy item 1 and change only their number and product code.
        d.Assign(nfe.Det[0]);
        d.Prod.nItem = i;
        d.Prod.cProd = QStringLiteral("P%1").arg(i);
    }
    const FormaTXT f = EscreverTXT(nfe);
    QStringList sequencia;
    for (const QString& r : Linhas(f.txt)) {
        const QString id = r.section(QLatin1Char('|'), 0, 0);
        // Only the first two fields of each item, product and ICMS 00 record are kept, enough to
        // see which item each belongs to.
        if (id == QLatin1String("H") || id == QLatin1String("I") || id == QLatin1String("N02"))
            sequencia << r.section(QLatin1Char('|'), 0, 1);
    }
    EXPECT_EQ(sequencia, (QStringList{U("H|1"), U("I|2470"), U("N02|0"), U("H|2"), U("I|P2"), U("N02|0"),
                                      U("H|3"), U("I|P3"), U("N02|0")}));
}

TEST(NFeTXT, OffOrOtherVersionGivesNoFormAndTheSameXml)
{
    test::FusoFixo fuso;
    TNFe a;
    test::PreencherNFe55(a);
    // b is a copy of a, so both writes start from the same invoice.
    TNFe b = a;
    const FormaTXT desligado = EscreverTXT(a, false);
    const FormaTXT ligado = EscreverTXT(b, true);
    EXPECT_TRUE(desligado.txt.isEmpty());
    EXPECT_FALSE(ligado.txt.isEmpty());
    // Turning the TXT form on must not change the XML.
    EXPECT_EQ(ligado.xml, desligado.xml);

    TNFe c;
    test::PreencherNFe55(c);
    // 3.00 has no layout (see LayoutTXT), so no form is written even though it was asked for.
    c.infNFe.SetVersao(3.00);
    EXPECT_TRUE(EscreverTXT(c).txt.isEmpty());

    // a write after a TXT write starts from nothing
    TNFeW w(&b);
    w.Opcoes().GerarTXTSimultaneamente = true;
    w.GerarXml();
    const QString primeira = w.Gerador().ArquivoFormatoTXT;
    w.GerarXml();
    // A second write with the same writer gives the same form, so records do not pile up across
    // writes.
    EXPECT_EQ(w.Gerador().ArquivoFormatoTXT, primeira);
    w.Opcoes().GerarTXTSimultaneamente = false;
    w.GerarXml();
    // Turning the option off on the same writer leaves no form from the earlier write.
    EXPECT_TRUE(w.Gerador().ArquivoFormatoTXT.isEmpty());

    // checking only writes nothing, the TXT form included
    w.Opcoes().GerarTXTSimultaneamente = true;
    // SomenteValidar on the generator's own options clears both the XML and the TXT output.
    w.Gerador().Opcoes.SomenteValidar = true;
    w.GerarXml();
    EXPECT_TRUE(w.Gerador().ArquivoFormatoTXT.isEmpty());
    EXPECT_TRUE(w.Gerador().ArquivoFormatoXML.isEmpty());
}

TEST(NFeTXT, APipeInAValueIsABlankAndAnAlert)
{
    test::FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFe55(nfe);
    nfe.Emit.xFant = QStringLiteral("LOJA|CENTRO");
    const FormaTXT ligado = EscreverTXT(nfe);
    // With the TXT form on, the pipe gives one alert naming xFant and GerarXml returns false.
    EXPECT_FALSE(ligado.ok);
    EXPECT_EQ(ligado.alertas.size(), 1);
    EXPECT_TRUE(ligado.alertas.value(0).contains(U("xFant"))) << ligado.alertas.value(0).toStdString();
    const QStringList c = Registros(ligado.txt, U("C"));
    ASSERT_EQ(c.size(), 1);
    // The record is still written with the pipe turned into a blank.
    EXPECT_EQ(c[0].section(QLatin1Char('|'), 2, 2), U("LOJA CENTRO"));
    // Seven separators show that no field was split or lost.
    EXPECT_EQ(c[0].count(QLatin1Char('|')), 7);
    TNFe sem;
    test::PreencherNFe55(sem);
    sem.Emit.xFant = QStringLiteral("LOJA|CENTRO");
    // The same value writes without failing when the TXT form is off, so the pipe check belongs to
    // the form alone.
    EXPECT_TRUE(EscreverTXT(sem, false).ok);
}


// ---------------------------------------------------------------------------------------------
// Oracle: every record against the XML group it comes from

// A 4.00 invoice with every group the form knows filled; items differ in their optional parts.
void PreencherCompleta(TNFe& nfe)
{
    test::PreencherNFe55(nfe);
    TIde& ide = nfe.Ide;
    ide.dSaiEnt = EncodeDateTime(2020, 3, 12, 8, 0, 0);
    auto& r1 = ide.NFref.New();
    r1.refNFe = QStringLiteral("35200358716523000119550010000013041817822490");
    auto& r2 = ide.NFref.New();
    r2.RefNF = {35, QStringLiteral("2002"), QStringLiteral("58716523000119"), 1, 2, 77};
    auto& r3 = ide.NFref.New();
    r3.RefNFP.cUF = 35;
    r3.RefNFP.AAMM = QStringLiteral("2001");
    r3.RefNFP.CNPJCPF = QStringLiteral("12345678909");
    r3.RefNFP.IE = QStringLiteral("ISENTO");
    r3.RefNFP.modelo = QStringLiteral("04");
    r3.RefNFP.serie = 3;
    r3.RefNFP.nNF = 55;
    // r3b copies r3's producer reference but gives a CNPJ, so both BA13 (CNPJ) and BA14 (CPF) have
    // a group to check.
    auto& r3b = ide.NFref.New();
    r3b.RefNFP = r3.RefNFP;
    r3b.RefNFP.CNPJCPF = QStringLiteral("58716523000119");
    r3b.RefNFP.IE = QStringLiteral("112006603110");
    auto& r4 = ide.NFref.New();
    r4.refCTe = QStringLiteral("35200358716523000119570010000000011000000011");
    auto& r5 = ide.NFref.New();
    r5.RefECF.modelo = TpcnECFModRef::ECFModRef2D;
    r5.RefECF.nECF = QStringLiteral("12");
    r5.RefECF.nCOO = QStringLiteral("4567");

    TAvulsa& av = *nfe.Avulsa;
    av.CNPJ = QStringLiteral("58716523000119");
    av.xOrgao = QStringLiteral("SEFAZ");
    av.matr = QStringLiteral("M1");
    av.xAgente = QStringLiteral("AGENTE");
    av.UF = QStringLiteral("SP");
    av.nDAR = QStringLiteral("D1");
    av.dEmi = EncodeDateTime(2020, 3, 10, 0, 0, 0);
    av.vDAR = Currency(1.5);
    av.repEmi = QStringLiteral("R1");
    // The double blank and the & below must reach the record just as XPath reads them from the
    // XML, where blanks are collapsed and entities are read as plain text.
    nfe.Emit.xFant = QStringLiteral("FIMATEC  LOJA");
    nfe.Emit.EnderEmit.xCpl = QStringLiteral("SALA 1 & 2");
    nfe.Emit.EnderEmit.fone = QStringLiteral("1133334444");
    nfe.Emit.IM = QStringLiteral("12345");
    nfe.Emit.CNAE = QStringLiteral("1234567");
    nfe.Dest.Email = QStringLiteral("compras@example.com");

    TRetirada& ret = *nfe.Retirada;
    ret.CNPJCPF = QStringLiteral("12345678909");
    ret.xNome = QStringLiteral("DEPOSITO");
    ret.xLgr = QStringLiteral("RUA B");
    ret.nro = QStringLiteral("1");
    ret.xBairro = QStringLiteral("CENTRO");
    ret.cMun = 3550308;
    ret.xMun = QStringLiteral("Sao Paulo");
    ret.UF = QStringLiteral("SP");
    TEntrega& ent = *nfe.Entrega;
    ent.CNPJCPF = QStringLiteral("02536490000170");
    ent.xNome = QStringLiteral("LOJA 2");
    ent.xLgr = QStringLiteral("RUA C");
    ent.nro = QStringLiteral("2");
    ent.xCpl = QStringLiteral("FUNDOS");
    ent.xBairro = QStringLiteral("BRAS");
    ent.cMun = 3550308;
    ent.xMun = QStringLiteral("Sao Paulo");
    ent.UF = QStringLiteral("SP");
    nfe.autXML.New().CNPJCPF = QStringLiteral("12345678909");
    nfe.autXML.New().CNPJCPF = QStringLiteral("11222333000181");

    // item 1: fuel with CIDE and pump readings, NVE codes, import and export
    TDetCollectionItem& i1 = nfe.Det[0];
    i1.infAdProd = QStringLiteral("LOTE ÚNICO");
    i1.Imposto.vTotTrib = Currency(3.1);
    i1.Prod.NVE.New().NVE = QStringLiteral("AA0001");
    i1.Prod.NVE.New().NVE = QStringLiteral("AB0002");
    TDICollectionItem& di = i1.Prod.DI.New();
    di.nDi = QStringLiteral("2001234567");
    di.dDi = EncodeDateTime(2020, 1, 10, 0, 0, 0);
    di.xLocDesemb = QStringLiteral("SANTOS");
    di.UFDesemb = QStringLiteral("SP");
    di.dDesemb = EncodeDateTime(2020, 1, 12, 0, 0, 0);
    di.vAFRMM = Currency(3.5);
    di.cExportador = QStringLiteral("EXP1");
    // Two additions share nAdicao 1 and differ in nSeqAdi, so record I25 has two groups to match
    // in order.
    for (int k = 1; k <= 2; ++k) {
        TAdiCollectionItem& a = di.adi.New();
        a.nAdicao = 1;
        a.nSeqAdi = k;
        a.cFabricante = QStringLiteral("FAB%1").arg(k);
    }
    TdetExportCollectionItem& ex = i1.Prod.detExport.New();
    ex.nDraw = QStringLiteral("20201234567");
    ex.nRE = QStringLiteral("123456789012");
    ex.chNFe = QStringLiteral("35200358716523000119550010000013041817822490");
    ex.qExport = Currency(2);
    i1.Prod.xPed = QStringLiteral("PED-9");
    i1.Prod.nItemPed = QStringLiteral("3");
    TComb& comb = *i1.Prod.comb;
    comb.cProdANP = 320102001;
    comb.descANP = QStringLiteral("GASOLINA C COMUM");
    comb.CODIF = QStringLiteral("123");
    comb.qTemp = Currency(2);
    comb.UFcons = QStringLiteral("SP");
    comb.CIDE = {Currency(2), Currency(0.1), Currency(0.2)};
    comb.encerrante.nBico = 3;
    comb.encerrante.nBomba = 1;
    comb.encerrante.nTanque = 2;
    comb.encerrante.vEncIni = Currency(1000);
    comb.encerrante.vEncFin = Currency(1002);

    // item 2: vehicle, CEST, RECOPI, ICMS with ST, IPI by rate, sharing and return
    TDetCollectionItem& i2 = nfe.Det.New();
    // Item 2 starts as a copy of item 1, and the lists and fuel group are then emptied so each
    // item fills different records.
    i2.Assign(i1);
    i2.Prod.nItem = 2;
    i2.Prod.cProd = QStringLiteral("V1");
    i2.Prod.NVE.Clear();
    i2.Prod.DI.Clear();
    i2.Prod.detExport.Clear();
    // Assigning a default TComb empties the fuel group.
    i2.Prod.comb = TComb();
    i2.infAdProd.clear();
    i2.Prod.CEST = QStringLiteral("2300100");
    i2.Prod.indEscala = TpcnIndEscala::ieRelevante;
    i2.Prod.cBenef = QStringLiteral("SP123456");
    i2.Prod.nRECOPI = QStringLiteral("20200101000000000011");
    i2.Prod.nFCI = QStringLiteral("B01F70AF-10BF-4B1F-848C-65FF57F616FE");
    TRastroCollectionItem& ra = i2.Prod.rastro.New();
    ra.nLote = QStringLiteral("L1");
    ra.qLote = Currency(1);
    ra.dFab = EncodeDateTime(2020, 1, 1, 0, 0, 0);
    ra.dVal = EncodeDateTime(2021, 1, 1, 0, 0, 0);
    TveicProd& v = *i2.Prod.veicProd;
    v.chassi = QStringLiteral("9BWZZZ377VT004251");
    v.cCor = QStringLiteral("0001");
    v.xCor = QStringLiteral("BRANCO");
    v.pot = QStringLiteral("100");
    v.Cilin = QStringLiteral("1600");
    v.tpComb = QStringLiteral("02");
    v.CMT = QStringLiteral("000001500");
    v.anoMod = 2020;
    v.anoFab = 2020;
    v.tpPint = QStringLiteral("S");
    v.tpVeic = 6;
    v.espVeic = 1;
    v.VIN = QStringLiteral("N");
    v.cMod = QStringLiteral("123456");
    v.cCorDENATRAN = QStringLiteral("02");
    v.lota = 5;
    TICMS& c2 = i2.Imposto.ICMS;
    // ICMS 10, IPI 50 and rate-based PIS and COFINS feed N03, O07/O10/O11, Q02 and S02 in the
    // table below; item 1 feeds N02.
    c2.CST = TpcnCSTIcms::cst10;
    c2.vBCST = Currency(12);
    c2.pICMSST = Currency(18);
    c2.vICMSST = Currency(0.36);
    c2.pMVAST = Currency(20);
    c2.vBCFCPST = Currency(12);
    c2.pFCPST = Currency(2);
    c2.vFCPST = Currency(0.24);
    TIPI& ipi = *i2.Imposto.IPI;
    ipi.CST = TpcnCstIpi::ipi50;
    ipi.cEnq = QStringLiteral("999");
    ipi.vBC = Currency(10);
    ipi.pIPI = Currency(10);
    ipi.vIPI = Currency(1);
    i2.Imposto.PIS.CST = TpcnCstPis::pis01;
    i2.Imposto.PIS.vBC = Currency(10);
    i2.Imposto.PIS.pPIS = Currency(1.65);
    i2.Imposto.PIS.vPIS = Currency(0.17);
    i2.Imposto.COFINS.CST = TpcnCstCofins::cof01;
    i2.Imposto.COFINS.vBC = Currency(10);
    i2.Imposto.COFINS.pCOFINS = Currency(7.6);
    i2.Imposto.COFINS.vCOFINS = Currency(0.76);
    TICMSUFDest& u = *i2.Imposto.ICMSUFDest;
    u.vBCUFDest = Currency(10);
    u.vBCFCPUFDest = Currency(10);
    u.pFCPUFDest = Currency(2);
    u.pICMSUFDest = Currency(18);
    u.pICMSInter = Currency(12);
    u.pICMSInterPart = Currency(100);
    u.vFCPUFDest = Currency(0.2);
    u.vICMSUFDest = Currency(0.6);
    i2.pDevol = Currency(50);
    i2.vIPIDevol = Currency(0.5);

    // item 3: medicine and arms, exempt taxes
    TDetCollectionItem& i3 = nfe.Det.New();
    i3.Assign(i2);
    i3.Prod.nItem = 3;
    i3.Prod.cProd = QStringLiteral("M1");
    i3.Prod.CEST.clear();
    i3.Prod.cBenef.clear();
    i3.Prod.nRECOPI.clear();
    i3.Prod.nFCI.clear();
    i3.Prod.rastro.Clear();
    i3.Prod.veicProd = TveicProd();
    i3.pDevol = Currency();
    i3.vIPIDevol = Currency();
    // Taxes are reset before setting the codes that feed N06, O08, Q04 and S04.
    i3.Imposto = TImposto();
    TmedCollectionItem& med = i3.Prod.med.New();
    med.cProdANVISA = QStringLiteral("1234567890123");
    med.vPMC = Currency(9.9);
    TarmaCollectionItem& arma = i3.Prod.arma.New();
    arma.nSerie = QStringLiteral("S1");
    arma.nCano = QStringLiteral("C1");
    arma.descr = QStringLiteral("PISTOLA");
    i3.Imposto.ICMS.CST = TpcnCSTIcms::cst40;
    i3.Imposto.IPI->CST = TpcnCstIpi::ipi53;
    i3.Imposto.IPI->cEnq = QStringLiteral("301");
    i3.Imposto.PIS.CST = TpcnCstPis::pis07;
    i3.Imposto.COFINS.CST = TpcnCstCofins::cof07;

    TTotal& t = nfe.Total;
    t.ICMSTot.vST = Currency(0.36);
    t.ICMSTot.vFCPST = Currency(0.24);
    t.ICMSTot.vIPIDevol = Currency(0.5);
    t.ICMSTot.vFCPUFDest = Currency(0.2);
    t.ICMSTot.vICMSUFDest = Currency(0.6);
    t.retTrib.vRetPIS = Currency(1);

    TTransp& tr = nfe.Transp;
    tr.modFrete = TpcnModalidadeFrete::mfContaEmitente;
    tr.Transporta.CNPJCPF = QStringLiteral("11222333000181");
    tr.Transporta.xNome = QStringLiteral("TRANSPORTES");
    tr.Transporta.UF = QStringLiteral("SP");
    tr.retTransp.vServ = Currency(100);
    tr.retTransp.vBCRet = Currency(100);
    tr.retTransp.pICMSRet = Currency(12);
    tr.retTransp.vICMSRet = Currency(12);
    tr.retTransp.CFOP = QStringLiteral("5352");
    tr.retTransp.cMunFG = 3550308;
    tr.veicTransp.placa = QStringLiteral("ABC1234");
    tr.veicTransp.UF = QStringLiteral("SP");
    for (const char* placa : {"DEF5678", "GHI9012"}) {
        TreboqueCollectionItem& rb = tr.Reboque.New();
        rb.placa = QString::fromLatin1(placa);
        rb.UF = QStringLiteral("PR");
    }
    // Volume k has k seals, so X33 gets three groups in all.
    for (int k = 1; k <= 2; ++k) {
        TVolCollectionItem& vol = tr.Vol.New();
        vol.qVol = k;
        vol.esp = QStringLiteral("CAIXA");
        vol.pesoL = Currency(1.5);
        for (int n = 1; n <= k; ++n)
            vol.Lacres.New().nLacre = QStringLiteral("L%1-%2").arg(k).arg(n);
    }

    nfe.Cobr.Fat.nFat = QStringLiteral("F1");
    nfe.Cobr.Fat.vOrig = Currency(10);
    nfe.Cobr.Fat.vLiq = Currency(10);
    TDupCollectionItem& dup = nfe.Cobr.Dup.New();
    dup.nDup = QStringLiteral("001");
    dup.dVenc = EncodeDateTime(2020, 4, 11, 0, 0, 0);
    dup.vDup = Currency(10);

    // The first payment comes from the fixture; a card payment is added so YA has a card child to
    // read.
    nfe.pag[0].indPag = TpcnIndicadorPagamento::ipVista;
    nfe.pag[0].vPag = Currency(20);
    TpagCollectionItem& cartao = nfe.pag.New();
    cartao.tPag = TpcnFormaPagamento::fpCartaoCredito;
    cartao.vPag = Currency(5);
    cartao.tpIntegra = TtpIntegra::tiPagIntegrado;
    cartao.CNPJ = QStringLiteral("11222333000181");
    cartao.tBand = TpcnBandeiraCartao::bcVisa;
    cartao.cAut = QStringLiteral("AUT1");
    // vTroco goes to the pag group itself, which record YA09 reads.
    nfe.pag.vTroco = Currency(15);

    TInfAdic& ad = nfe.InfAdic;
    ad.infAdFisco = QStringLiteral("FISCO");
    // The line break in infCpl must appear in record Z exactly as XPath reads the XML text, since
    // the oracle compares the two.
    ad.infCpl = QStringLiteral("LINHA 1\nLINHA 2");
    TobsContCollectionItem& oc = ad.obsCont.New();
    oc.xCampo = QStringLiteral("CAMPO1");
    oc.xTexto = QStringLiteral("TEXTO1");
    TobsFiscoCollectionItem& of = ad.obsFisco.New();
    of.xCampo = QStringLiteral("CAMPO2");
    of.xTexto = QStringLiteral("TEXTO2");
    TprocRefCollectionItem& pr = ad.procRef.New();
    pr.nProc = QStringLiteral("PROC1");
    pr.indProc = TpcnIndicadorProcesso::ipJusticaFederal;

    nfe.exporta->UFSaidaPais = QStringLiteral("SP");
    nfe.exporta->xLocExporta = QStringLiteral("PORTO DE SANTOS");
    nfe.exporta->xLocDespacho = QStringLiteral("RECINTO");
    nfe.compra->xNEmp = QStringLiteral("EMP1");
    nfe.compra->xPed = QStringLiteral("PED1");
    nfe.compra->xCont = QStringLiteral("CONT1");
    TCana& cana = *nfe.cana;
    cana.safra = QStringLiteral("2019/2020");
    cana.ref = QStringLiteral("03/2020");
    for (int d = 1; d <= 2; ++d) {
        TForDiaCollectionItem& f = cana.fordia.New();
        f.dia = d;
        f.qtde = Currency(10 * d);
    }
    cana.qTotMes = 30;
    cana.qTotAnt = 100;
    cana.qTotGer = 130;
    TDeducCollectionItem& de = cana.deduc.New();
    de.xDed = QStringLiteral("TAXA");
    de.vDed = Currency(1);
    cana.vFor = Currency(50);
    cana.vTotDed = Currency(1);
    cana.vLiqFor = Currency(49);
    nfe.infRespTec.CNPJ = QStringLiteral("11222333000181");
    nfe.infRespTec.xContato = QStringLiteral("SUPORTE");
    nfe.infRespTec.email = QStringLiteral("suporte@example.com");
    nfe.infRespTec.fone = QStringLiteral("1133335555");
}

// Where a record's fields come from (the CPF records are the alternatives of the CNPJ records the
// invoice fills): the XML groups (one per record, in document order) and,
// within each, the elements whose leaf children or attributes hold the fields.
struct Origem {
    // Record id as it appears in the form.
    const char* registro;
    // XPath selecting one node per record, in document order; the prefix n stands for the invoice
    // namespace in XPathOracle.
    const char* grupos;
    // Paths below each group tried in turn for every field; "." is the group itself, and the first
    // that gives a value wins.
    std::vector<const char*> partes = {"."};
};

const std::vector<Origem>& Origens()
{
    // Several records share one group (C and C02 both read //n:emit; O07, O10 and O11 all read
    // IPITrib), each taking only the fields its template names. BA10 reads both NFref and its
    // refNFP child, and YA reads detPag and its card, so a field missing in one is looked for in
    // the other.
    static const std::vector<Origem> t = {
        {"B", "//n:ide"},
        {"BA02", "//n:NFref[n:refNFe]"},
        {"BA03", "//n:NFref/n:refNF"},
        {"BA10", "//n:NFref[n:refNFP or n:refCTe]", {".", "n:refNFP"}},
        {"BA13", "//n:NFref/n:refNFP[n:CNPJ]"},
        {"BA14", "//n:NFref/n:refNFP[n:CPF]"},
        {"BA20", "//n:NFref/n:refECF"},
        {"C", "//n:emit"},
        {"C02", "//n:emit"},
        {"C05", "//n:enderEmit"},
        {"D", "//n:avulsa"},
        {"E", "//n:dest"},
        {"E02", "//n:dest"},
        {"E05", "//n:enderDest"},
        {"F", "//n:retirada"},
        {"F02a", "//n:retirada"},
        {"F02b", "//n:retirada"},
        {"G", "//n:entrega"},
        {"G02", "//n:entrega"},
        {"G02b", "//n:entrega"},
        {"GA02", "//n:autXML[n:CNPJ]"},
        {"GA03", "//n:autXML[n:CPF]"},
        {"H", "//n:det"},
        {"I", "//n:det/n:prod"},
        {"I05a", "//n:prod/n:NVE"},
        {"I18", "//n:prod/n:DI"},
        {"I25", "//n:DI/n:adi"},
        {"I50", "//n:prod/n:detExport"},
        {"I52", "//n:detExport/n:exportInd"},
        {"I80", "//n:prod/n:rastro"},
        {"JA", "//n:prod/n:veicProd"},
        {"K", "//n:prod/n:med"},
        {"L", "//n:prod/n:arma"},
        {"LA", "//n:prod/n:comb"},
        {"LA07", "//n:comb/n:CIDE"},
        {"LA11", "//n:comb/n:encerrante"},
        {"LB", "//n:prod[n:nRECOPI]"},
        {"M", "//n:det/n:imposto"},
        {"N02", "//n:ICMS/n:ICMS00"},
        {"N03", "//n:ICMS/n:ICMS10"},
        {"N06", "//n:ICMS/n:ICMS40"},
        {"NA", "//n:imposto/n:ICMSUFDest"},
        {"O", "//n:imposto/n:IPI"},
        {"O07", "//n:IPI/n:IPITrib"},
        {"O10", "//n:IPI/n:IPITrib"},
        {"O11", "//n:IPI/n:IPITrib"},
        {"O08", "//n:IPI/n:IPINT"},
        {"Q02", "//n:PIS/n:PISAliq"},
        {"Q04", "//n:PIS/n:PISNT"},
        {"S02", "//n:COFINS/n:COFINSAliq"},
        {"S04", "//n:COFINS/n:COFINSNT"},
        {"UA", "//n:det/n:impostoDevol", {".", "n:IPI"}},
        {"W02", "//n:total/n:ICMSTot"},
        {"W23", "//n:total/n:retTrib"},
        {"X", "//n:transp"},
        {"X03", "//n:transp/n:transporta"},
        {"X04", "//n:transp/n:transporta"},
        {"X11", "//n:transp/n:retTransp"},
        {"X18", "//n:transp/n:veicTransp"},
        {"X22", "//n:transp/n:reboque"},
        {"X26", "//n:transp/n:vol"},
        {"X33", "//n:vol/n:lacres"},
        {"Y02", "//n:cobr/n:fat"},
        {"Y07", "//n:cobr/n:dup"},
        {"YA", "//n:pag/n:detPag", {".", "n:card"}},
        {"YA09", "//n:pag"},
        {"Z", "//n:infAdic"},
        {"Z04", "//n:infAdic/n:obsCont"},
        {"Z07", "//n:infAdic/n:obsFisco"},
        {"Z10", "//n:infAdic/n:procRef"},
        {"ZA", "//n:exporta"},
        {"ZB", "//n:compra"},
        {"ZC", "//n:cana"},
        {"ZC04", "//n:cana/n:forDia"},
        {"ZC10", "//n:cana/n:deduc"},
        {"ZD01", "//n:infRespTec"},
        {"ZD07", "//n:infRespTec"},
    };
    return t;
}

// The field names of each record of a layout, as the templates give them.
QHash<QString, QStringList> CamposDoLayout(const QString& versao)
{
    QHash<QString, QStringList> out;
    // Splitting on either CR or LF leaves empty pieces between templates; the ¨ test below skips
    // them.
    const QStringList linhas = QString::fromLatin1(CarregarLayoutTXT(versao)).split(QRegularExpression(U("[\r\n]")));
    for (const QString& l : linhas) {
        // Templates without a ¨ marker (the header, A with ^ID^, and bare records such as N) have
        // no fields to compare.
        if (!l.contains(QChar(0x00A8)))
            continue;
        // Everything after the group tag, trimmed, so the padding before the record id is removed.
        const QString corpo = l.mid(l.indexOf(QLatin1Char('>')) + 1).trimmed();
        QStringList partes = corpo.split(QLatin1Char('|'));
        QString id = partes.takeFirst();
        // Lower-cases a final letter to match the ids the form uses: "C02A" becomes "C02a", while
        // "LA" (two characters) and "BA02" (ending in a digit) stay as they are.
        if (id.size() >= 3 && !id.back().isDigit())
            id.back() = id.back().toLower();
        // Drops the ¨ that ends each field name.
        for (QString& p : partes)
            p.chop(1);
        out.insert(id, partes);
    }
    return out;
}

// Upper-cased name of a leaf child or attribute of the node selected by `expr`.
QString ValorNoXml(const test::XPathOracle& x, const QString& no, const QString& campo)
{
    // Compares element or attribute names case-insensitively by upper-casing them, because the
    // template field names are upper case; the function returns the text found, not the name.
    const QString nome = U("translate(local-name(),'abcdefghijklmnopqrstuvwxyz','ABCDEFGHIJKLMNOPQRSTUVWXYZ')='") +
                         campo + QLatin1Char('\'');
    // First a leaf child with that name, such as xNome under emit.
    const QString leaf = no + U("/*[not(*) and ") + nome + U("]");
    if (x.Count(leaf) > 0)
        return x.Text(leaf);
    // Then the node itself, for groups that are a single leaf, such as each NVE under prod.
    const QString self = no + U("/self::*[not(*) and ") + nome + U("]");
    if (x.Count(self) > 0)
        return x.Text(self);
    // Last an attribute, such as nItem on det, which feeds record H.
    return x.Text(no + U("/@*[") + nome + U("]"));
}

TEST(NFeTXT, EveryRecordCarriesItsXmlGroup)
{
    test::FusoFixo fuso;
    TNFe nfe;
    PreencherCompleta(nfe);
    const FormaTXT f = EscreverTXT(nfe);
    // The XML from the same pass is the reference each record is checked against.
    const test::XPathOracle x(f.xml.toUtf8());
    ASSERT_TRUE(x.Ok());
    const QHash<QString, QStringList> campos = CamposDoLayout(U("4.00"));

    for (const Origem& o : Origens()) {
        const QString id = U(o.registro);
        SCOPED_TRACE(id.toStdString());
        // Every id in the table must have a template in 4.00.
        ASSERT_TRUE(campos.contains(id));
        const QStringList nomes = campos.value(id);
        const QStringList registros = Registros(f.txt, id);
        const int grupos = x.Count(U(o.grupos));
        EXPECT_GT(grupos, 0) << "the invoice should fill this group";
        // r is the next record of this id still to be matched; comDados counts groups with at
        // least one value.
        qsizetype r = 0;
        int comDados = 0;
        for (int k = 1; k <= grupos; ++k) {
            QStringList esperado{id};
            bool algum = false;
            for (const QString& campo : nomes) {
                QString v;
                for (const char* parte : o.partes) {
                    // "(expr)[k]" picks the k-th match across the whole document, not the k-th
                    // child of some parent, so groups line up with records in document order.
                    QString no = U("(") + U(o.grupos) + U(")[") + QString::number(k) + U("]");
                    if (QLatin1String(parte) != QLatin1String("."))
                        no += QLatin1Char('/') + U(parte);
                    v = ValorNoXml(x, no, campo);
                    if (!v.isEmpty())
                        break;
                }
                algum = algum || !v.isEmpty();
                esperado << v;
            }
            // fields the XML leaves out still reach the record as empty fields
            if (!algum && (r >= registros.size() || registros[r] != esperado.join(QLatin1Char('|'))))
                continue;
            comDados += algum ? 1 : 0;
            if (r >= registros.size()) {
                // A group with values but no record left stops the loop for this id.
                ADD_FAILURE() << "no record for group " << k;
                break;
            }
            EXPECT_EQ(registros[r], esperado.join(QLatin1Char('|'))) << "group " << k;
            ++r;
        }
        EXPECT_GT(comDados, 0) << "the invoice should fill this record";
        // Every record of this id must have been matched to a group.
        EXPECT_EQ(r, registros.size()) << "records without a group";
    }

    // records that come from no group
    const QStringList l = Linhas(f.txt);
    EXPECT_EQ(l.value(0), U("NOTA FISCAL|1"));
    EXPECT_EQ(l.value(1), QStringLiteral("A|4.00|") + nfe.infNFe.ID);
    // Any other line must be a known record or one with no fields, such as the header, A or a bare
    // N.
    for (const QString& r : l) {
        const QString id = r.section(QLatin1Char('|'), 0, 0);
        const bool conhecido = std::any_of(Origens().begin(), Origens().end(),
                                           [&](const Origem& o) { return id == U(o.registro); });
        const bool semCampos = !r.contains(QLatin1Char('|')) || id == U("NOTA FISCAL") || id == U("A");
        EXPECT_TRUE(conhecido || semCampos) << r.toStdString();
    }
}

}  // namespace
}  // namespace fiscal
