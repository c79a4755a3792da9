// The invoice writer's item taxes and the groups after the items.

#include "fiscal/formats/nfe_writer.h"

#include "fiscal/base/access_key.h"
#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace fiscal {
namespace {

using test::Escrever;
using test::Escrita;
using test::FusoFixo;
using test::XPathOracle;

// "tag=value;" for every child of the node an expression selects.
QString Elementos(const XPathOracle& x, const QString& grupo)
{
    // Builds one "tag=value;" entry per child of the node that grupo selects, in document order.
    // Elementos on an ICMS00 group with children orig and CST gives "orig=0;CST=00;". If grupo
    // selects nothing, n is 0 and the result is empty. Each ICMS row's conteudo is compared with
    // this exact string, so the order of elements and their decimal places both count.
    QString out;
    // The number of children; the loop visits positions 1..n because XPath positions start at 1.
    const int n = x.Count(grupo + QStringLiteral("/*"));
    for (int k = 1; k <= n; ++k) {
        const QString no = QStringLiteral("(%1/*)[%2]").arg(grupo).arg(k);
        // local-name() gives the tag without its namespace prefix. Text() on the bare node gives
        // its string value, which for an element holding child elements is all their text joined.
        out += x.Text(QStringLiteral("local-name(") + no + QLatin1Char(')')) + QLatin1Char('=') + x.Text(no) +
               QLatin1Char(';');
    }
    return out;
}

// A signature with placeholder values, enough for the schema.
void AssinaturaFicticia(TNFe& nfe)
{
    // The same placeholder goes into all three signature fields so they are not empty. It is only
    // called in the ICMS matrix, before the write that the schema check then reads.
    nfe.signature.DigestValue = QStringLiteral("AAAA");
    nfe.signature.SignatureValue = QStringLiteral("AAAA");
    nfe.signature.X509Certificate = QStringLiteral("AAAA");
}

// One row of the ICMS matrix. The loop fills a model of the given model number, sets the version
// and regime, resets the item's ICMS and applies ajustar. It writes with forcar, then checks the
// single sub-group's tag, its children and the alerts. It then reads the XML back, writes it again
// and expects the same children.
struct LinhaICMS {
    // Passed to SCOPED_TRACE, so a failing expectation names its row.
    const char* nome;
    TpcnCRT crt;
    // Compared with 4.00 to decide the schema check, and with < 4.00 to spot the Rep60 case that
    // reads back as plain 60.
    double versao;
    // 55 selects test::PreencherNFe55; any other value selects test::PreencherNFCe.
    int modelo;
    // Receives the whole model as well as its ICMS, so a row can also change other fields, as the
    // homologation row does with Ide.tpAmb.
    std::function<void(TNFe&, TICMS&)> ajustar;
    // Assigned to Opcoes().ForcarGerarTagRejeicao938 on both the first write and the rewrite after
    // reading back.
    TForcarGeracaoTag forcar;
    const char* grupo;     // the sub-group's tag
    const char* conteudo;  // its elements in order
    // Matched as a substring of any one alert, not as a whole alert.
    const char* alerta;    // expected alert, or nullptr
};

// Values for the groups' runs; FCP and FCPST with one member zero and the others not.
void Proprio(TICMS& c)
{
    // The item's own ICMS values. The rows expect them back unchanged (vBC=100.00, pICMS=18.0000,
    // vICMS=18.00), so the writer copies rather than recomputes them.
    c.vBC = 100;
    c.pICMS = 18;
    c.vICMS = 18;
}
void ST(TICMS& c)
{
    // The ST members. Rows built with this expect pMVAST as 30.0000 in most groups but as 30.00 in
    // ICMS90 and ICMSPart with CST 90.
    c.vBCST = 120;
    c.pMVAST = 30;
    c.pICMSST = 18;
    c.vICMSST = 3.6;
}
void FCP(TICMS& c)
{
    // vFCP is left at zero while base and rate are not. The expected strings still show vFCP=0.00,
    // so one nonzero member is enough for the writer to emit the whole FCP trio.
    c.vBCFCP = 100;
    c.pFCP = 2;
    c.vFCP = 0;
}
void FCPST(TICMS& c)
{
    // Here the base is zero and the other two members are not. The expected output still carries
    // vBCFCPST=0.00 at the head of the trio.
    c.vBCFCPST = 0;
    c.pFCPST = 1;
    c.vFCPST = 1.2;
}
void Desoneracao(TICMS& c)
{
    // mdiOutros appears as motDesICMS=9 in every expected string that uses this helper.
    c.vICMSDeson = 5;
    c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiOutros;
}

// Every 4.00 row is checked against the schema: a document written without an alert must be
// valid; a row with an alert names the field that keeps it from being so.
TEST(NFeWriterICMS, MatrixOfRegimesCodesAndVersions)
{
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/nfe_v4.00.xsd");
    // Built once and reused for every 4.00 row whose write raised no alert.
    const test::schema::Schema esquema(xsd);
    // Held for the whole test, so it covers every row and both writes of each row.
    FusoFixo fuso;
    using enum TpcnCSTIcms;
    using enum TpcnCSOSNIcms;
    using enum TForcarGeracaoTag;
    // Short names for the regimes in the rows. Later in the loop only SN is treated apart: its
    // rows are compared by CSOSN, while N and EX rows are compared by CST.
    const auto N = TpcnCRT::crtRegimeNormal;
    const auto SN = TpcnCRT::crtSimplesNacional;
    const auto EX = TpcnCRT::crtSimplesExcessoReceita;
    // Makes an ajustar that only sets the CST, for rows where every other member stays at its
    // default.
    auto cst = [](TpcnCSTIcms v) { return [v](TNFe&, TICMS& c) { c.CST = v; }; };

    // The expected strings pin version-dependent formatting. A percentage prints with four
    // decimals in 4.00 (pICMS=18.0000) but two in 3.00 (pICMS=7.00). pFCP=2 gives pFCP and vFCP in
    // 4.00 and nothing in 3.10 or 3.00. Members a row never sets still appear as zeros where the
    // group requires them, such as orig=0 and vBC=0.00.
    const std::vector<LinhaICMS> linhas = {
        {"SN takes CSOSN whatever the CST", SN, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CSOSN = csosn102; c.CST = cst00; }, fgtNunca, "ICMSSN102", "orig=0;CSOSN=102;", nullptr},
        {"excess revenue takes the CST", EX, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CSOSN = csosn102; c.CST = cst00; c.vBC = 100; c.pICMS = 18; c.vICMS = 18; }, fgtNunca,
         "ICMS00", "orig=0;CST=00;modBC=0;vBC=100.00;pICMS=18.0000;vICMS=18.00;", nullptr},
        {"00 with FCP in 4.00", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst00; c.pFCP = 2; }, fgtNunca, "ICMS00",
         "orig=0;CST=00;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;pFCP=2.0000;vFCP=0.00;", nullptr},
        {"00 with FCP in 3.10", N, 3.10, 55, [](TNFe&, TICMS& c) { c.CST = cst00; c.pFCP = 2; }, fgtNunca, "ICMS00",
         "orig=0;CST=00;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;", nullptr},
        {"00 with FCP in 3.00", N, 3.00, 55, [](TNFe&, TICMS& c) { c.CST = cst00; c.pFCP = 2; c.pICMS = 7; }, fgtNunca,
         "ICMS00", "orig=0;CST=00;modBC=0;vBC=0.00;pICMS=7.00;vICMS=0.00;", nullptr},
        {"10 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst10; Proprio(c); FCP(c); ST(c); FCPST(c); }, fgtNunca, "ICMS10",
         "orig=0;CST=10;modBC=0;vBC=100.00;pICMS=18.0000;vICMS=18.00;vBCFCP=100.00;pFCP=2.0000;vFCP=0.00;"
         "modBCST=0;pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;vBCFCPST=0.00;pFCPST=1.0000;"
         "vFCPST=1.20;", nullptr},
        {"10 with UFST", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst10; c.UFST = QStringLiteral("SP"); c.pRedBC = 10; }, fgtNunca, "ICMS10",
         "orig=0;CST=10;modBC=0;vBC=0.00;pRedBC=10.00;pICMS=0.0000;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.0000;"
         "vICMSST=0.00;pBCOp=0.0000;UFST=SP;",
         "ID:N24/UFST(UF para qual é devido o ICMS ST) - Conteúdo inválido"},
        {"10 with pBCOp only", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst10; c.pBCOp = 50; }, fgtNunca, "ICMS10",
         "orig=0;CST=10;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.0000;"
         "vICMSST=0.00;pBCOp=50.0000;UFST=;", "ID:N25/pBCOp(Percentual da BC operação própria) - Conteúdo inválido"},
        {"10 without partition", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst10; c.pRedBC = 10; }, fgtNunca, "ICMS10",
         "orig=0;CST=10;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.0000;vICMSST=0.00;",
         nullptr},
        {"Part10 without UFST", N, 4.00, 55, cst(cstPart10), fgtNunca, "ICMSPart",
         "orig=0;CST=10;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.0000;"
         "vICMSST=0.00;pBCOp=0.0000;UFST=;",
         "ID:N24/UFST(UF para qual é devido o ICMS ST) - Nenhum valor informado"},
        {"Part10 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cstPart10; Proprio(c); ST(c); c.pBCOp = 40; c.UFST = QStringLiteral("MG"); },
         fgtNunca, "ICMSPart", "orig=0;CST=10;modBC=0;vBC=100.00;pICMS=18.0000;vICMS=18.00;modBCST=0;pMVAST=30.0000;"
         "vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;pBCOp=40.0000;UFST=MG;", nullptr},
        {"Part10 with FCPST", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cstPart10; ST(c); FCPST(c); c.UFST = QStringLiteral("MG"); }, fgtNunca,
         "ICMSPart", "orig=0;CST=10;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;modBCST=0;pMVAST=30.0000;vBCST=120.00;"
         "pICMSST=18.0000;vICMSST=3.60;vBCFCPST=0.00;pFCPST=1.0000;vFCPST=1.20;pBCOp=0.0000;UFST=MG;", "ID:N23b/pFCPST(Percentual do FCP retido por Substituição Tributária) - Conteúdo inválido"},
        {"Part10 in 3.00", N, 3.00, 55, [](TNFe&, TICMS& c) { c.CST = cstPart10; c.UFST = QStringLiteral("SP"); },
         fgtNunca, "ICMSPart",
         "orig=0;CST=10;modBC=0;vBC=0.00;pICMS=0.00;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.00;vICMSST=0.00;"
         "pBCOp=0.00;UFST=SP;",
         nullptr},
        {"20 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst20; Proprio(c); c.pRedBC = 10; FCP(c); Desoneracao(c); }, fgtNunca, "ICMS20",
         "orig=0;CST=20;modBC=0;pRedBC=10.0000;vBC=100.00;pICMS=18.0000;vICMS=18.00;vBCFCP=100.00;"
         "pFCP=2.0000;vFCP=0.00;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"20 with relief in 3.10", N, 3.10, 55,
         [](TNFe&, TICMS& c) { c.CST = cst20; c.vICMSDeson = 5; c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiOutros; },
         fgtNunca, "ICMS20",
         "orig=0;CST=20;modBC=0;pRedBC=0.0000;vBC=0.00;pICMS=0.0000;vICMS=0.00;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"30 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst30; ST(c); FCPST(c); Desoneracao(c); }, fgtNunca, "ICMS30", "orig=0;CST=30;modBCST=0;pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;vBCFCPST=0.00;"
         "pFCPST=1.0000;vFCPST=1.20;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"40 with relief", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst40; Desoneracao(c); }, fgtNunca, "ICMS40",
         "orig=0;CST=40;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"40 with the tax office's reason", N, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // mdiSolicitadoFisco appears as 90 and gives no alert in ICMS40. In the next two
             // rows, reasons that only group 40 takes are still written into ICMS30 and ICMS70,
             // but with the N28 alert.
             c.CST = cst40;
             c.vICMSDeson = 5;
             c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiSolicitadoFisco;
         },
         fgtNunca, "ICMS40", "orig=0;CST=40;vICMSDeson=5.00;motDesICMS=90;", nullptr},
        {"30 with a reason only group 40 takes", N, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // mdiProdutorAgropecuario appears as 3. The ST members nobody set are still written
             // as zeros, because ICMS30 carries them.
             c.CST = cst30;
             c.vICMSDeson = 5;
             c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiProdutorAgropecuario;
         },
         fgtNunca, "ICMS30",
         "orig=0;CST=30;modBCST=0;vBCST=0.00;pICMSST=0.0000;vICMSST=0.00;vICMSDeson=5.00;motDesICMS=3;",
         "ID:N28/motDesICMS(Motivo da desoneração do ICMS) - Conteúdo inválido"},
        {"70 with a reason only group 40 takes", N, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // mdiTaxi appears as 1. ICMS70 writes both its own members and its ST members as
             // zeros ahead of the relief pair.
             c.CST = cst70;
             c.vICMSDeson = 5;
             c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiTaxi;
         },
         fgtNunca, "ICMS70",
         "orig=0;CST=70;modBC=0;pRedBC=0.0000;vBC=0.00;pICMS=0.0000;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.0000;"
         "vICMSST=0.00;vICMSDeson=5.00;motDesICMS=1;",
         "ID:N28/motDesICMS(Motivo da desoneração do ICMS) - Conteúdo inválido"},
        {"41 without relief", N, 4.00, 55, cst(cst41), fgtNunca, "ICMS40", "orig=0;CST=41;", nullptr},
        {"41 with relief", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst41; c.vICMSDeson = 10; c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiOutros; },
         fgtNunca, "ICMS40", "orig=0;CST=41;vICMSDeson=10.00;motDesICMS=9;", nullptr},
        {"41 in 3.00 with vICMS", N, 3.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst41; c.vICMS = 5; c.motDesICMS = TpcnMotivoDesoneracaoICMS::mdiOutros; },
         fgtNunca, "ICMS40", "orig=0;CST=41;vICMS=5.00;motDesICMS=9;", nullptr},
        {"50 with relief", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst50; Desoneracao(c); }, fgtNunca, "ICMS40",
         "orig=0;CST=50;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"51 all zero", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst51; c.modBC = TpcnDeterminacaoBaseIcms::dbiNenhum; }, fgtNunca, "ICMS51",
         "orig=0;CST=51;", nullptr},
        {"51 with deferral", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst51; c.modBC = TpcnDeterminacaoBaseIcms::dbiNenhum; c.pDif = 10; }, fgtNunca,
         "ICMS51", "orig=0;CST=51;pDif=10.0000;vICMS=0.00;", nullptr},
        {"51 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst51; Proprio(c); c.vICMSOp = 18; c.pDif = 50; c.vICMSDif = 9; FCP(c); },
         fgtNunca, "ICMS51", "orig=0;CST=51;modBC=0;vBC=100.00;pICMS=18.0000;vICMSOp=18.00;pDif=50.0000;vICMSDif=9.00;"
         "vICMS=18.00;vBCFCP=100.00;pFCP=2.0000;vFCP=0.00;", nullptr},
        {"60 in a consumer invoice", N, 4.00, 65, cst(cst60), fgtNunca, "ICMS60", "orig=0;CST=60;", nullptr},
        {"60 in model 55, never forced", N, 4.00, 55, cst(cst60), fgtNunca, "ICMS60",
         "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSTRet=0.00;", nullptr},
        {"60 forced always", N, 4.00, 55, cst(cst60), fgtSempre, "ICMS60",
         "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSubstituto=0.00;vICMSSTRet=0.00;", nullptr},
        {"60 forced in production", N, 4.00, 55, cst(cst60), fgtSomenteProducao, "ICMS60",
         "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSubstituto=0.00;vICMSSTRet=0.00;", nullptr},
        {"60 forced in homologation only, in production", N, 4.00, 55, cst(cst60), fgtSomenteHomologacao, "ICMS60",
         "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSTRet=0.00;", nullptr},
        {"60 forced in homologation", N, 4.00, 55,
         [](TNFe& n, TICMS& c) { c.CST = cst60; n.Ide.tpAmb = TpcnTipoAmbiente::taHomologacao; }, fgtSomenteHomologacao,
         "ICMS60", "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSubstituto=0.00;vICMSSTRet=0.00;", nullptr},
        {"60 with FCP retained and effective tax", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst60; c.vFCPSTRet = 1; c.vICMSEfet = 2; }, fgtNunca, "ICMS60",
         "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSTRet=0.00;vBCFCPSTRet=0.00;pFCPSTRet=0.0000;vFCPSTRet=1.00;"
         "pRedBCEfet=0.0000;vBCEfet=0.00;pICMSEfet=0.0000;vICMSEfet=2.00;",
         nullptr},
        {"Rep60 in 3.10", N, 3.10, 55, cst(cstRep60), fgtNunca, "ICMS60",
         "orig=0;CST=60;vBCSTRet=0.00;vICMSSTRet=0.00;vBCSTDest=0.00;vICMSSTDest=0.00;", nullptr},
        {"Rep60 in 4.00", N, 4.00, 55, cst(cstRep60), fgtSempre, "ICMSST",
         "orig=0;CST=60;vBCSTRet=0.00;pST=0.0000;vICMSSubstituto=0.00;vICMSSTRet=0.00;vBCSTDest=0.00;vICMSSTDest=0.00;",
         nullptr},
        {"Rep41 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // Every retained and effective value is set except vFCPSTRet and pRedBCEfet, and both
             // still appear, as 0.00 and 0.0000. The group is ICMSST and the CST prints as 41.
             c.CST = cstRep41;
             c.vBCSTRet = 10;
             c.pST = 18;
             c.vICMSSTRet = 1.8;
             c.vBCFCPSTRet = 10;
             c.pFCPSTRet = 2;
             c.vBCSTDest = 5;
             c.vICMSSTDest = 1;
             c.vBCEfet = 10;
             c.pICMSEfet = 18;
             c.vICMSEfet = 1.8;
         },
         fgtNunca, "ICMSST", "orig=0;CST=41;vBCSTRet=10.00;pST=18.0000;vICMSSTRet=1.80;vBCFCPSTRet=10.00;pFCPSTRet=2.0000;"
         "vFCPSTRet=0.00;vBCSTDest=5.00;vICMSSTDest=1.00;pRedBCEfet=0.0000;vBCEfet=10.00;"
         "pICMSEfet=18.0000;vICMSEfet=1.80;", nullptr},
        {"70 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // All helpers together. The expected order for ICMS70 is own values, FCP, ST, FCPST,
             // then relief, with pRedBC before vBC.
             c.CST = cst70;
             Proprio(c);
             c.pRedBC = 10;
             FCP(c);
             ST(c);
             FCPST(c);
             Desoneracao(c);
         },
         fgtNunca, "ICMS70", "orig=0;CST=70;modBC=0;pRedBC=10.0000;vBC=100.00;pICMS=18.0000;vICMS=18.00;vBCFCP=100.00;"
         "pFCP=2.0000;vFCP=0.00;modBCST=0;pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;"
         "vBCFCPST=0.00;pFCPST=1.0000;vFCPST=1.20;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"90 all zero", N, 4.00, 55, cst(cst90), fgtNunca, "ICMS90", "orig=0;CST=90;", nullptr},
        {"90 with ST", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cst90; c.vBCST = 100; c.pMVAST = 30; c.vICMSST = 5; }, fgtNunca, "ICMS90",
         "orig=0;CST=90;modBCST=0;pMVAST=30.00;vBCST=100.00;pICMSST=0.0000;vICMSST=5.00;", nullptr},
        {"90 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // Same inputs as the 70 row, but ICMS90 writes vBC before pRedBC and pMVAST with two
             // decimals.
             c.CST = cst90;
             Proprio(c);
             c.pRedBC = 10;
             FCP(c);
             ST(c);
             FCPST(c);
             Desoneracao(c);
         },
         fgtNunca, "ICMS90", "orig=0;CST=90;modBC=0;vBC=100.00;pRedBC=10.0000;pICMS=18.0000;vICMS=18.00;vBCFCP=100.00;"
         "pFCP=2.0000;vFCP=0.00;modBCST=0;pMVAST=30.00;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;"
         "vBCFCPST=0.00;pFCPST=1.0000;vFCPST=1.20;vICMSDeson=5.00;motDesICMS=9;", nullptr},
        {"90 with FCP alone", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst90; FCP(c); }, fgtNunca, "ICMS90", "orig=0;CST=90;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;vBCFCP=100.00;pFCP=2.0000;vFCP=0.00;",
         nullptr},
        {"90 with FCPST alone", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cst90; FCPST(c); }, fgtNunca, "ICMS90", "orig=0;CST=90;modBCST=0;vBCST=0.00;pICMSST=0.0000;vICMSST=0.00;vBCFCPST=0.00;pFCPST=1.0000;"
         "vFCPST=1.20;",
         nullptr},
        {"Part90 with values", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cstPart90; Proprio(c); ST(c); c.pBCOp = 40; c.UFST = QStringLiteral("MG"); },
         fgtNunca, "ICMSPart", "orig=0;CST=90;modBC=0;vBC=100.00;pICMS=18.0000;vICMS=18.00;modBCST=0;pMVAST=30.00;vBCST=120.00;"
         "pICMSST=18.0000;vICMSST=3.60;pBCOp=40.0000;UFST=MG;", nullptr},
        {"Part90 with zeros", N, 4.00, 55, [](TNFe&, TICMS& c) { c.CST = cstPart90; c.UFST = QStringLiteral("MG"); },
         fgtNunca, "ICMSPart", "orig=0;CST=90;modBC=0;vBC=0.00;pICMS=0.0000;vICMS=0.00;modBCST=0;vBCST=0.00;pICMSST=0.0000;"
         "vICMSST=0.00;pBCOp=0.0000;UFST=MG;", nullptr},
        {"Part90 with FCP", N, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CST = cstPart90; Proprio(c); FCP(c); c.UFST = QStringLiteral("MG"); }, fgtNunca,
         "ICMSPart", "orig=0;CST=90;modBC=0;vBC=100.00;pICMS=18.0000;vICMS=18.00;vBCFCP=100.00;pFCP=2.0000;vFCP=0.00;"
         "modBCST=0;vBCST=0.00;pICMSST=0.0000;vICMSST=0.00;pBCOp=0.0000;UFST=MG;",
         "ID:N17b/pFCP(Percentual do ICMS relativo ao Fundo de Combate à Pobreza (FCP)) - Conteúdo inválido"},
        {"80", N, 4.00, 55, cst(cst80), fgtNunca, "ICMS80", "orig=0;CST=80;",
         "ID:N12/CST(Código da situação tributária) - Conteúdo inválido"},
        {"81", N, 4.00, 55, cst(cst81), fgtNunca, "ICMS81", "orig=0;CST=81;",
         "ID:N12/CST(Código da situação tributária) - Conteúdo inválido"},
        {"45 writes an inner ICMS", N, 4.00, 55, cst(cst45), fgtNunca, "ICMS", "orig=0;CST=45;",
         "ID:N12/CST(Código da situação tributária) - Conteúdo inválido"},
        {"other state writes an inner ICMS", N, 4.00, 55, cst(cstICMSOutraUF), fgtNunca, "ICMS", "orig=0;CST=90;",
         "ID:N12/CST(Código da situação tributária) - Conteúdo inválido"},
        {"empty CSOSN", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosnVazio; }, fgtNunca, "ICMSSN",
         "orig=0;CSOSN=0;", "ID:N12a/CSOSN(Código de Situação da Operação – Simples Nacional) - Conteúdo inválido"},
        {"SN101 writes its credit even when zero", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosn101; }, fgtNunca,
         "ICMSSN101", "orig=0;CSOSN=101;pCredSN=0.0000;vCredICMSSN=0.00;", nullptr},
        {"SN201 with ST and credit", SN, 4.00, 55,
         [](TNFe&, TICMS& c) { c.CSOSN = csosn201; c.vBCST = 10; c.pCredSN = 1; }, fgtNunca, "ICMSSN201",
         "orig=0;CSOSN=201;modBCST=0;vBCST=10.00;pICMSST=0.0000;vICMSST=0.00;pCredSN=1.0000;vCredICMSSN=0.00;", nullptr},
        {"SN201 with values", SN, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // With the credit set, vCredICMSSN prints 0.50 after the ST and FCPST members. The
             // SN201 row above shows vCredICMSSN=0.00 when only pCredSN is set.
             c.CSOSN = csosn201;
             ST(c);
             FCPST(c);
             c.pCredSN = 1;
             c.vCredICMSSN = 0.5;
         },
         fgtNunca, "ICMSSN201", "orig=0;CSOSN=201;modBCST=0;pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;"
         "vBCFCPST=0.00;pFCPST=1.0000;vFCPST=1.20;pCredSN=1.0000;vCredICMSSN=0.50;", nullptr},
        {"SN202 with values", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosn202; ST(c); FCPST(c); }, fgtNunca,
         "ICMSSN202", "orig=0;CSOSN=202;modBCST=0;pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;"
         "vBCFCPST=0.00;pFCPST=1.0000;vFCPST=1.20;", nullptr},
        {"SN203 with values", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosn203; ST(c); FCPST(c); }, fgtNunca,
         "ICMSSN202", "orig=0;CSOSN=203;modBCST=0;pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;"
         "vBCFCPST=0.00;pFCPST=1.0000;vFCPST=1.20;", nullptr},
        {"SN500 in model 55", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosn500; c.vBCSTRet = 10; }, fgtNunca,
         "ICMSSN500", "orig=0;CSOSN=500;vBCSTRet=10.00;pST=0.0000;vICMSSTRet=0.00;", nullptr},
        {"SN900 without credit", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosn900; }, fgtNunca, "ICMSSN900",
         "orig=0;CSOSN=900;", nullptr},
        {"SN900 with values", SN, 4.00, 55,
         [](TNFe&, TICMS& c) {
             // The only SN row with own values. pRedBC comes after vBC, the ST block follows, and
             // the credit pair closes the group.
             c.CSOSN = csosn900;
             Proprio(c);
             c.pRedBC = 10;
             ST(c);
             FCPST(c);
             c.pCredSN = 1;
             c.vCredICMSSN = 0.5;
         },
         fgtNunca, "ICMSSN900", "orig=0;CSOSN=900;modBC=0;vBC=100.00;pRedBC=10.0000;pICMS=18.0000;vICMS=18.00;modBCST=0;"
         "pMVAST=30.0000;vBCST=120.00;pICMSST=18.0000;vICMSST=3.60;vBCFCPST=0.00;pFCPST=1.0000;"
         "vFCPST=1.20;pCredSN=1.0000;vCredICMSSN=0.50;", nullptr},
        {"SN900 with FCPST alone", SN, 4.00, 55, [](TNFe&, TICMS& c) { c.CSOSN = csosn900; FCPST(c); }, fgtNunca,
         "ICMSSN900", "orig=0;CSOSN=900;modBCST=0;vBCST=0.00;pICMSST=0.0000;vICMSST=0.00;vBCFCPST=0.00;pFCPST=1.0000;"
         "vFCPST=1.20;", nullptr},
    };

    // Each row starts from a fresh model, so no state carries from one row to the next.
    for (const LinhaICMS& l : linhas) {
        SCOPED_TRACE(l.nome);
        TNFe nfe;
        if (l.modelo == 55)
            test::PreencherNFe55(nfe);
        else
            test::PreencherNFCe(nfe);
        // Set after the fixture fills the model, so the row's version is the one in force when
        // writing.
        nfe.infNFe.SetVersao(l.versao);
        nfe.Emit.CRT = l.crt;
        // The fixture must leave at least one item, because the row works on the first item's
        // ICMS.
        TICMS& icms = nfe.Det[0].Imposto.ICMS;
        // Resets every member, so each row starts from defaults and only its ajustar decides what
        // is nonzero. This is why untouched members show as zeros in conteudo.
        icms = TICMS();
        l.ajustar(nfe, icms);
        AssinaturaFicticia(nfe);
        // The lambda configures the writer before it runs. The forcing option decides whether
        // vICMSSubstituto joins ICMS60, as the four forced rows show.
        const Escrita e = Escrever(nfe, [&l](TNFeW& w) { w.Opcoes().ForcarGerarTagRejeicao938 = l.forcar; });
        XPathOracle x(e.Utf8());
        // An ASSERT here leaves the whole test, so rows after one that yields bad XML are not run.
        ASSERT_TRUE(x.Ok());
        // Exactly one sub-group under ICMS. A writer that emitted two alternatives would fail here
        // before the tag check.
        EXPECT_EQ(x.Count(QStringLiteral("//n:imposto/n:ICMS/*")), 1);
        EXPECT_EQ(x.Text(QStringLiteral("local-name(//n:imposto/n:ICMS/*)")), QString::fromLatin1(l.grupo));
        EXPECT_EQ(Elementos(x, QStringLiteral("//n:imposto/n:ICMS/*")), QString::fromUtf8(l.conteudo));
        // every alert comes from the ICMS group
        for (const QString& a : e.alertas)
            EXPECT_TRUE(a.contains(QStringLiteral("<ICMS>"))) << a.toStdString();
        // An expected alert must appear in some alert. When none is expected, the list must be
        // empty, so an extra alert also fails the row.
        if (l.alerta) {
            bool achou = false;
            for (const QString& a : e.alertas)
                achou = achou || a.contains(QString::fromUtf8(l.alerta));
            EXPECT_TRUE(achou) << e.alertas.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(e.alertas.isEmpty()) << e.alertas.join(QLatin1Char('\n')).toStdString();
        }
        // only 4.00 has its schema here
        if (l.versao == 4.00 && e.alertas.isEmpty()) {
            // Skipped for rows with alerts, because those documents are expected to break the
            // schema at the field the alert names.
            const QStringList erros = esquema.Validate(e.Utf8());
            EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
        }

        // read back, the model writes the same group again
        TNFe lido;
        // Reads the written XML into a second model, so the rewrite below starts only from what
        // was written.
        test::Ler(e.xml, lido);
        const TICMS& r = lido.Det[0].Imposto.ICMS;
        // A Rep60 written below 4.00 goes out as ICMS60 and so reads back as cst60. Its rewrite is
        // not compared, and the rest of the loop is skipped. The Rep60 row at 4.00 does not meet
        // this condition and must survive the round trip as ICMSST.
        if (icms.CST == cstRep60 && l.versao < 4.00 && l.crt != SN) {
            EXPECT_EQ(r.CST, cst60);  // written as ICMS60, read as 60
            continue;
        }
        // SN rows compare CSOSN. The other-state row is written with CST=90, so its CST is not
        // compared with the model's.
        if (l.crt == SN) {
            EXPECT_EQ(r.CSOSN, icms.CSOSN);
        } else if (icms.CST != cstICMSOutraUF) {
            EXPECT_EQ(r.CST, icms.CST);
        }
        // Written with the same forcing option as the first write, so the forced and non-forced
        // ICMS60 rows reproduce their own contents.
        const Escrita e2 = Escrever(lido, [&l](TNFeW& w) { w.Opcoes().ForcarGerarTagRejeicao938 = l.forcar; });
        XPathOracle x2(e2.Utf8());
        // The rewrite must give the same children as the expected string, which shows the reader
        // keeps every member the writer emitted.
        EXPECT_EQ(Elementos(x2, QStringLiteral("//n:imposto/n:ICMS/*")), QString::fromUtf8(l.conteudo));
    }
}

// One row of the other-taxes table: version, model, a change to the model and its first item, and
// XPath expectations on the result.
struct LinhaImposto {
    const char* nome;
    double versao;
    int modelo;
    std::function<void(TNFe&, TDetCollectionItem&)> ajustar;
    // Each expression is evaluated as a string by Text, so count() and local-name() results are
    // compared as text such as "0" or "IPI".
    std::vector<std::pair<const char*, const char*>> valores;  // XPath -> string value
    // When set, the write must raise exactly one alert, and that alert must contain this text.
    const char* alerta;
};

TEST(NFeWriterTaxes, OtherTaxesAndLaterGroups)
{
    // Held for the whole test, so it covers every row's write.
    FusoFixo fuso;
    using enum TpcnCstIpi;
    // The ICMSTot rows pin the element count per version: 14 in 3.00, 15 in 3.10 (vICMSDeson
    // added, no vFCP) and 19 in 4.00. The IPI rows show that an all-zero IPI 00 without cEnq is
    // left out, while any tax value brings cEnq 999.
    const std::vector<LinhaImposto> linhas = {
        {"IPI 00 all zero without cEnq: no IPI", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.IPI = TIPI(); d.Imposto.IPI->CST = ipi00; },
         {{"count(//n:imposto/n:IPI)", "0"}}, nullptr},
        {"IPI 00 with a tax: cEnq 999 and the rate form", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.IPI = TIPI(); d.Imposto.IPI->CST = ipi00; d.Imposto.IPI->vIPI = 1; },
         {{"//n:IPI/n:cEnq", "999"}, {"//n:IPITrib/n:vBC", "0.00"}, {"//n:IPITrib/n:pIPI", "0.0000"},
          {"//n:IPITrib/n:vIPI", "1.00"}},
         nullptr},
        {"IPI 52 not taxed", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.IPI->CST = ipi52; },
         {{"//n:IPINT/n:CST", "52"}, {"count(//n:IPITrib)", "0"}}, nullptr},
        {"IPI with both forms: alert, unit form", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) {
             // Both the rate form (vBC, pIPI) and the unit form (qUnid, vUnid) are set. The writer
             // keeps the unit form, drops vBC and raises one O07 alert.
             TIPI& i = *d.Imposto.IPI;
             i.CST = ipi50;
             i.vBC = 100;
             i.pIPI = 10;
             i.qUnid = 5;
             i.vUnid = 2;
         },
         {{"//n:IPITrib/n:qUnid", "5.0000"}, {"//n:IPITrib/n:vUnid", "2.0000"}, {"count(//n:IPITrib/n:vBC)", "0"}},
         "ID:O07/IPITrib(IPI Tributável) - As TAG <vBC> e <pIPI>"},
        {"II for an import CFOP", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Prod.CFOP = QStringLiteral("3102"); },
         {{"//n:II/n:vBC", "0.00"}, {"//n:II/n:vIOF", "0.00"}}, nullptr},
        {"no II for 5102 with zeros", 4.00, 55, [](TNFe&, TDetCollectionItem&) {}, {{"count(//n:II)", "0"}}, nullptr},
        {"PIS 01 zero in model 55", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.PIS.CST = TpcnCstPis::pis01; },
         {{"//n:PISAliq/n:CST", "01"}, {"//n:PISAliq/n:pPIS", "0.0000"}, {"//n:PISAliq/n:vPIS", "0.00"}}, nullptr},
        {"PIS 01 zero in model 65: no PIS", 4.00, 65,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.PIS.CST = TpcnCstPis::pis01; },
         {{"count(//n:PIS)", "0"}, {"count(//n:COFINS)", "0"}}, nullptr},
        {"PISST in both forms", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) {
             // Setting both forms writes PISST twice: the first with vBC from the rate form, the
             // second with qBCProd from the quantity form. One R01 alert is raised.
             d.Imposto.PISST->vBc = 100;
             d.Imposto.PISST->pPis = 1;
             d.Imposto.PISST->qBCProd = 3;
         },
         {{"count(//n:PISST)", "2"}, {"(//n:PISST)[1]/n:vBC", "100.00"}, {"(//n:PISST)[2]/n:qBCProd", "3.0000"}},
         "ID:R01/PISST(Grupo PIS outras operações) - As TAG <vBC> e <pPIS>"},
        {"PISST with only its tax", 4.00, 55, [](TNFe&, TDetCollectionItem& d) { d.Imposto.PISST->vPIS = 1; },
         {{"count(//n:PISST)", "0"}}, "ID:R01/PISST(Grupo PIS outras operações) - Nenhum valor informado"},
        {"COFINSST with only its tax", 4.00, 55, [](TNFe&, TDetCollectionItem& d) { d.Imposto.COFINSST->vCOFINS = 1; },
         {{"count(//n:COFINSST)", "0"}},
         "ID:T01/COFINSST(Grupo de COFINS Substituição Tributária) - Nenhum valor informado"},
        {"service item in 2.00", 2.00, 55,
         [](TNFe&, TDetCollectionItem& d) {
             // In 2.00 a service item carries cSitTrib as "N", and none of ICMS, IPI or II is
             // written for it.
             d.Imposto.ISSQN->cSitTrib = TpcnISSQNcSitTrib::ISSQNcSitTribNORMAL;
             d.Imposto.ISSQN->cMunFG = 3550308;
             d.Imposto.ISSQN->cListServ = QStringLiteral("1401");
         },
         {{"//n:ISSQN/n:cSitTrib", "N"}, {"count(//n:imposto/n:ICMS|//n:imposto/n:IPI|//n:imposto/n:II)", "0"}}, nullptr},
        {"service item in 3.10", 3.10, 55,
         [](TNFe&, TDetCollectionItem& d) {
             // In 3.10 cListServ keeps its dot, indISS replaces cSitTrib, and IPI becomes the
             // first child of imposto with no ICMS.
             d.Imposto.ISSQN->cMunFG = 3550308;
             d.Imposto.ISSQN->cListServ = QStringLiteral("14.01");
             d.Imposto.ISSQN->indISS = TpcnindISS::iiExigivel;
         },
         {{"//n:ISSQN/n:cListServ", "14.01"}, {"count(//n:ISSQN/n:cSitTrib)", "0"}, {"//n:ISSQN/n:indISS", "1"},
          {"local-name(//n:imposto/*[1])", "IPI"}, {"count(//n:imposto/n:ICMS)", "0"}},
         nullptr},
        {"cListServ alone is no service in 3.00", 3.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.ISSQN->cListServ = QStringLiteral("1401"); },
         {{"count(//n:imposto/n:ICMS)", "1"}, {"count(//n:ISSQN)", "0"}}, nullptr},
        {"ISSQN municipality 0", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) {
             // A municipality of zero is padded to seven digits in cMunFG and raises the U05
             // alert.
             d.Imposto.ISSQN->cSitTrib = TpcnISSQNcSitTrib::ISSQNcSitTribNORMAL;
             d.Imposto.ISSQN->vBC = 1;
             d.Imposto.ISSQN->cListServ = QStringLiteral("14.01");
         },
         {{"//n:ISSQN/n:cMunFG", "0000000"}}, "ID:U05/cMunFG(Código do Município FG) - Conteúdo inválido"},
        {"ICMSUFDest in 3.10", 3.10, 55,
         [](TNFe&, TDetCollectionItem& d) {
             // In 3.10 pICMSInter prints with two decimals and pICMSInterPart with four, and the
             // vBCFCPUFDest member is not written.
             d.Imposto.ICMSUFDest->pICMSInterPart = 100;
             d.Imposto.ICMSUFDest->pICMSInter = 12;
         },
         {{"//n:ICMSUFDest/n:pICMSInter", "12.00"}, {"count(//n:ICMSUFDest/n:vBCFCPUFDest)", "0"},
          {"//n:ICMSUFDest/n:pICMSInterPart", "100.0000"}},
         nullptr},
        {"ICMSUFDest without share", 4.00, 55,
         [](TNFe&, TDetCollectionItem& d) { d.Imposto.ICMSUFDest->vICMSUFDest = 5; }, {{"count(//n:ICMSUFDest)", "0"}},
         nullptr},
        {"returned goods", 4.00, 55, [](TNFe&, TDetCollectionItem& d) { d.pDevol = 50; },
         {{"//n:impostoDevol/n:pDevol", "50.00"}, {"//n:impostoDevol/n:IPI/n:vIPIDevol", "0.00"}}, nullptr},
        {"vTotTrib", 4.00, 55, [](TNFe&, TDetCollectionItem& d) { d.Imposto.vTotTrib = 12.5; },
         {{"//n:imposto/n:vTotTrib", "12.50"}}, nullptr},
        {"ICMSTot of 3.00", 3.00, 65, [](TNFe&, TDetCollectionItem&) {},
         {{"count(//n:ICMSTot/*)", "14"}, {"count(//n:ICMSTot/n:vICMSDeson)", "0"}, {"//n:pag/n:tPag", "01"}}, nullptr},
        {"ICMSTot of 3.10", 3.10, 55, [](TNFe&, TDetCollectionItem&) {},
         {{"count(//n:ICMSTot/*)", "15"}, {"//n:ICMSTot/n:vICMSDeson", "0.00"}, {"count(//n:ICMSTot/n:vFCP)", "0"}},
         nullptr},
        {"ICMSTot of 4.00", 4.00, 55, [](TNFe&, TDetCollectionItem&) {},
         {{"count(//n:ICMSTot/*)", "19"}, {"//n:ICMSTot/n:vIPIDevol", "0.00"}}, nullptr},
        {"fat with its number only", 4.00, 55,
         [](TNFe& n, TDetCollectionItem&) { n.Cobr.Fat.nFat = QStringLiteral("001"); },
         {{"//n:fat/n:nFat", "001"}, {"//n:fat/n:vOrig", "0.00"}, {"//n:fat/n:vLiq", "0.00"}}, nullptr},
        {"instalments without fat", 4.00, 55,
         [](TNFe& n, TDetCollectionItem&) {
             // Instalments are written even though the fat group is absent. dVenc comes out in
             // year-month-day form.
             TDupCollectionItem& d = n.Cobr.Dup.New();
             d.nDup = QStringLiteral("001");
             d.dVenc = EncodeDate(2020, 4, 11);
             d.vDup = 10;
         },
         {{"count(//n:cobr/n:fat)", "0"}, {"//n:dup/n:dVenc", "2020-04-11"}}, nullptr},
        {"card with integration only", 4.00, 65,
         [](TNFe& n, TDetCollectionItem&) {
             // Only the integration type is set, so card holds exactly that one child, as the
             // value 2.
             n.pag[0].tPag = TpcnFormaPagamento::fpCartaoCredito;
             n.pag[0].tpIntegra = TtpIntegra::tiPagNaoIntegrado;
         },
         {{"//n:detPag/n:card/n:tpIntegra", "2"}, {"count(//n:card/*)", "1"}}, nullptr},
        {"card without CNPJ nor integration", 4.00, 65,
         [](TNFe& n, TDetCollectionItem&) { n.pag[0].tPag = TpcnFormaPagamento::fpCartaoDebito; },
         {{"count(//n:card)", "0"}, {"count(//n:detPag/*)", "2"}}, nullptr},
        {"no payment in 4.00", 4.00, 65, [](TNFe& n, TDetCollectionItem&) { n.pag.Clear(); },
         {{"count(//n:pag)", "1"}, {"count(//n:pag/*)", "0"}},
         "ID:YA01a/detPag(Grupo Detalhamento do Pagamento) - Nenhum valor informado"},
        {"obsCont and obsFisco attributes with markup", 4.00, 55,
         [](TNFe& n, TDetCollectionItem&) {
             // The obsCont attribute holds a quote, an ampersand and a less-than sign. It must
             // come back unchanged after XML escaping. The obsFisco attribute's surrounding spaces
             // are trimmed.
             TobsContCollectionItem& o = n.InfAdic.obsCont.New();
             o.xCampo = QStringLiteral("a\"b&c<d");
             o.xTexto = QStringLiteral("x");
             TobsFiscoCollectionItem& f = n.InfAdic.obsFisco.New();
             f.xCampo = QStringLiteral(" e&f ");
             f.xTexto = QStringLiteral("y");
         },
         {{"//n:obsCont/@xCampo", "a\"b&c<d"}, {"//n:obsFisco/@xCampo", "e&f"}}, nullptr},
        {"carrier isento and its UF", 4.00, 55,
         [](TNFe& n, TDetCollectionItem&) {
             // The lower-case exemption word for IE is written upper-cased, next to the carrier's
             // UF.
             n.Transp.Transporta.xNome = QStringLiteral("TRANSPORTES");
             n.Transp.Transporta.IE = QStringLiteral("isento");
             n.Transp.Transporta.UF = QStringLiteral("SP");
         },
         {{"//n:transporta/n:IE", "ISENTO"}, {"//n:transporta/n:UF", "SP"}}, nullptr},
        {"technical responsible with an 8-digit phone", 4.00, 55,
         [](TNFe& n, TDetCollectionItem&) {
             // The phone has eight digits. Without a CSRT set on the writer, no idCSRT is written.
             n.infRespTec.CNPJ = QStringLiteral("58716523000119");
             n.infRespTec.xContato = QStringLiteral("Fulano");
             n.infRespTec.email = QStringLiteral("a@b.com.br");
             n.infRespTec.fone = QStringLiteral("32223333");
         },
         {{"//n:infRespTec/n:fone", "32223333"}, {"count(//n:infRespTec/n:idCSRT)", "0"}}, nullptr},
        {"32 daily cane supplies", 4.00, 55,
         [](TNFe& n, TDetCollectionItem&) {
             // Thirty-two daily rows are written in full even though the ZC04 alert states a
             // maximum of 31. The last forDia carries dia 32.
             n.cana->safra = QStringLiteral("2019/2020");
             n.cana->ref = QStringLiteral("03/2020");
             for (int i = 1; i <= 32; ++i) {
                 TForDiaCollectionItem& f = n.cana->fordia.New();
                 f.dia = i;
                 f.qtde = 1;
             }
         },
         {{"count(//n:forDia)", "32"}, {"(//n:forDia)[32]/@dia", "32"}},
         "ID:ZC04/forDia(Grupo de Fornecimento diário de cana) - Número de ocorrências maior que o máximo permitido - Máximo 31"},
    };

    // Each row builds its own model, so rows share no state.
    for (const LinhaImposto& l : linhas) {
        SCOPED_TRACE(l.nome);
        TNFe nfe;
        if (l.modelo == 55)
            test::PreencherNFe55(nfe);
        else
            test::PreencherNFCe(nfe);
        nfe.infNFe.SetVersao(l.versao);
        // Only the first item is handed to ajustar; rows that change the whole document use the
        // model argument instead.
        l.ajustar(nfe, nfe.Det[0]);
        // No writer options are set, so these rows run with the writer's defaults, including no
        // CSRT.
        const Escrita e = Escrever(nfe);
        XPathOracle x(e.Utf8());
        // On a parse failure the raw XML is printed, and the rest of the test is skipped.
        ASSERT_TRUE(x.Ok()) << e.xml.toStdString();
        for (const auto& [expr, valor] : l.valores)
            EXPECT_EQ(x.Text(QString::fromUtf8(expr)), QString::fromUtf8(valor)) << expr;
        // Exactly one alert is allowed, so a row that raised its expected alert plus another still
        // fails.
        if (l.alerta) {
            ASSERT_EQ(e.alertas.size(), 1) << e.alertas.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(e.alertas[0].contains(QString::fromUtf8(l.alerta))) << e.alertas[0].toStdString();
        } else {
            EXPECT_TRUE(e.alertas.isEmpty()) << e.alertas.join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(NFeWriterTaxes, IPICodeIsStoredInTheModel)
{
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFe55(nfe);
    // A fresh IPI with only a tax value and no cEnq, the same setup as the cEnq 999 row in the
    // table.
    nfe.Det[0].Imposto.IPI = TIPI();
    nfe.Det[0].Imposto.IPI->vIPI = 1;
    // The returned document is dropped. Only the model's change after the write is checked.
    Escrever(nfe);
    // The write must have stored cEnq back into this same model object, not only put it in the
    // XML.
    EXPECT_EQ(nfe.Det[0].Imposto.IPI->cEnq, QStringLiteral("999"));
}

TEST(NFeWriterTaxes, HashCSRTOfThePublishedVector)
{
    FusoFixo fuso;
    // a model whose key is 41180678393592000146558900000006041028190697
    TNFe nfe;
    test::PreencherNFe55(nfe);
    // Each of these identification fields takes part in the access key checked below, so changing
    // any of them changes infNFe.ID.
    nfe.Ide.cUF = 41;
    nfe.Ide.dEmi = EncodeDateTime(2018, 6, 10, 10, 0, 0);
    nfe.Emit.CNPJCPF = QStringLiteral("78393592000146");
    nfe.Ide.modelo = 55;
    nfe.Ide.serie = 890;
    nfe.Ide.nNF = 604;
    nfe.Ide.tpEmis = TpcnTipoEmissao::teNormal;
    nfe.Ide.cNF = 2819069;
    nfe.infRespTec.CNPJ = QStringLiteral("58716523000119");
    nfe.infRespTec.xContato = QStringLiteral("Fulano");
    nfe.infRespTec.email = QStringLiteral("a@b.com.br");
    nfe.infRespTec.fone = QStringLiteral("4132223333");
    // Held in a local so the checks at the end can search the output and alerts for it.
    const QString csrt = QStringLiteral("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");
    const Escrita e = Escrever(nfe, [&csrt](TNFeW& w) {
        // Set on the writer, not the model. IdCSRT 1 is expected in the XML padded to two digits.
        w.IdCSRT = 1;
        w.CSRT = csrt;
    });
    // Checked on the model after the write, which fills infNFe.ID with the key prefixed by "NFe".
    EXPECT_EQ(nfe.infNFe.ID, QStringLiteral("NFe41180678393592000146558900000006041028190697"));
    XPathOracle x(e.Utf8());
    EXPECT_EQ(x.Text(QStringLiteral("//n:infRespTec/n:idCSRT")), QStringLiteral("01"));
    // Compared as exact text, so any change to the key's fields or to the CSRT alters this
    // expectation.
    EXPECT_EQ(x.Text(QStringLiteral("//n:infRespTec/n:hashCSRT")), QStringLiteral("aWv6LeEM4X6u4+qBI2OYZ8grigw="));
    // the secret itself appears nowhere
    EXPECT_FALSE(e.xml.contains(csrt));
    // The alerts must not carry the CSRT either, not just the written XML.
    for (const QString& a : e.alertas)
        EXPECT_FALSE(a.contains(csrt));
}

}  // namespace
}  // namespace fiscal
