/*
 * Maps the item-tax enumerations to and from their document codes through constant CodeRow tables.
 * Each ToStr function hands its table to EnumeradoToStr, and each StrTo function hands a table to
 * StrToEnumerado. Most enumerations use one table for both directions. The ICMS situation has
 * separate writing and reading tables plus a third for the group position suffix. CSOSN has
 * separate writing and reading tables plus kCSOSNGroups, an array indexed by ordinal. Tables
 * checked by RowsInOrdinalOrder list their rows in enum order; the three ICMS situation tables and
 * kRegTrib are not in that order and carry no such check.
 */
#include "fiscal/base/tax_code_tables.h"

namespace fiscal {

namespace {

using OM = TpcnOrigemMercadoria;
// Each origin's code is its ordinal as one digit; for example
// oeNacionalConteudoImportacaoSuperior70, ordinal 8, writes "8".
constexpr CodeRow<OM> kOrig[] = {
    {u"0", OM::oeNacional},
    {u"1", OM::oeEstrangeiraImportacaoDireta},
    {u"2", OM::oeEstrangeiraAdquiridaBrasil},
    {u"3", OM::oeNacionalConteudoImportacaoSuperior40},
    {u"4", OM::oeNacionalProcessosBasicos},
    {u"5", OM::oeNacionalConteudoImportacaoInferiorIgual40},
    {u"6", OM::oeEstrangeiraImportacaoDiretaSemSimilar},
    {u"7", OM::oeEstrangeiraAdquiridaBrasilSemSimilar},
    {u"8", OM::oeNacionalConteudoImportacaoSuperior70},
};
static_assert(RowsInOrdinalOrder(kOrig));

using CST = TpcnCSTIcms;

// Writing: cstVazio first, then the document codes, then the values that share a code.
constexpr CodeRow<CST> kCSTIcmsWrite[] = {
    {u"", CST::cstVazio},
    {u"00", CST::cst00},
    {u"10", CST::cst10},
    {u"20", CST::cst20},
    {u"30", CST::cst30},
    {u"40", CST::cst40},
    {u"41", CST::cst41},
    {u"45", CST::cst45},
    {u"50", CST::cst50},
    {u"51", CST::cst51},
    {u"60", CST::cst60},
    {u"70", CST::cst70},
    {u"80", CST::cst80},
    {u"81", CST::cst81},
    {u"90", CST::cst90},
    {u"90", CST::cstICMSOutraUF},
    {u"SN", CST::cstICMSSN},
    {u"10", CST::cstPart10},
    {u"90", CST::cstPart90},
    {u"41", CST::cstRep41},
    {u"60", CST::cstRep60},
};

// Reading: every code once; no row for cstVazio, so "" falls back to cst00.
constexpr CodeRow<CST> kCSTIcmsRead[] = {
    {u"00", CST::cst00},
    {u"10", CST::cst10},
    {u"20", CST::cst20},
    {u"30", CST::cst30},
    {u"40", CST::cst40},
    {u"41", CST::cst41},
    {u"45", CST::cst45},
    {u"50", CST::cst50},
    {u"51", CST::cst51},
    {u"60", CST::cst60},
    {u"70", CST::cst70},
    {u"80", CST::cst80},
    {u"81", CST::cst81},
    {u"90", CST::cst90},
    {u"91", CST::cstICMSOutraUF},
    {u"SN", CST::cstICMSSN},
    {u"10part", CST::cstPart10},
    {u"90part", CST::cstPart90},
    {u"41rep", CST::cstRep41},
    {u"60rep", CST::cstRep60},
};

// Position suffix of the ICMS group ("N" + suffix).
constexpr CodeRow<CST> kCSTIcmsTagPos[] = {
    {u"02", CST::cst00},
    {u"03", CST::cst10},
    {u"04", CST::cst20},
    {u"05", CST::cst30},
    {u"06", CST::cst40},
    {u"06", CST::cst41},
    {u"06", CST::cst50},
    {u"07", CST::cst51},
    {u"08", CST::cst60},
    {u"09", CST::cst70},
    {u"10", CST::cst80},
    {u"11", CST::cst81},
    {u"12", CST::cst90},
    {u"10a", CST::cstPart10},
    {u"10a", CST::cstPart90},
    {u"10b", CST::cstRep41},
    {u"10b", CST::cstRep60},
};

using SN = TpcnCSOSNIcms;
// csosnVazio writes "0", and kCSOSNRead holds no row with that code.
constexpr CodeRow<SN> kCSOSNWrite[] = {
    {u"0", SN::csosnVazio},  {u"101", SN::csosn101}, {u"102", SN::csosn102}, {u"103", SN::csosn103},
    {u"201", SN::csosn201},  {u"202", SN::csosn202}, {u"203", SN::csosn203}, {u"300", SN::csosn300},
    {u"400", SN::csosn400},  {u"500", SN::csosn500}, {u"900", SN::csosn900},
};
static_assert(RowsInOrdinalOrder(kCSOSNWrite));

// Reading differs from writing only in csosnVazio, which reads from "".
constexpr CodeRow<SN> kCSOSNRead[] = {
    {u"", SN::csosnVazio},  {u"101", SN::csosn101}, {u"102", SN::csosn102}, {u"103", SN::csosn103},
    {u"201", SN::csosn201}, {u"202", SN::csosn202}, {u"203", SN::csosn203}, {u"300", SN::csosn300},
    {u"400", SN::csosn400}, {u"500", SN::csosn500}, {u"900", SN::csosn900},
};
static_assert(RowsInOrdinalOrder(kCSOSNRead));

// Group name suffix and group position suffix of each CSOSN, by position.
struct CsosnGroup {
    // Position suffix, for example "102" for csosn102, csosn103, csosn300 and csosn400.
    QStringView tagPos;
    // Identifier suffix, for example "10d" for the same four values.
    QStringView id;
};
// Row i belongs to the CSOSN of ordinal i, so these rows must follow the enum order. For example,
// csosn300 has ordinal 7 and gets the eighth row, {"102", "10d"}: it shares its group with
// csosn102. csosnVazio, ordinal 0, gets empty texts.
constexpr CsosnGroup kCSOSNGroups[] = {
    {u"", u""},         {u"101", u"10c"}, {u"102", u"10d"}, {u"102", u"10d"},
    {u"201", u"10e"},   {u"202", u"10f"}, {u"202", u"10f"}, {u"102", u"10d"},
    {u"102", u"10d"},   {u"500", u"10g"}, {u"900", u"10h"},
};
// There is one row per ordinal, 0 to 10, so adding a CSOSN member fails to compile until its group
// row is added.
static_assert(std::size(kCSOSNGroups) == static_cast<std::size_t>(SN::csosn900) + 1);

// The bounds check covers a value cast from an out-of-range integer; such a value yields nullptr,
// which the two callers turn into an empty QString.
const CsosnGroup* CsosnGroupOf(TpcnCSOSNIcms t)
{
    const auto i = static_cast<std::size_t>(t);
    return i < std::size(kCSOSNGroups) ? &kCSOSNGroups[i] : nullptr;
}

using DBI = TpcnDeterminacaoBaseIcms;
// dbiNenhum is the last ordinal and the last row, and its code is the empty text.
constexpr CodeRow<DBI> kModBC[] = {
    {u"0", DBI::dbiMargemValorAgregado}, {u"1", DBI::dbiPauta}, {u"2", DBI::dbiPrecoTabelado},
    {u"3", DBI::dbiValorOperacao},       {u"", DBI::dbiNenhum},
};
static_assert(RowsInOrdinalOrder(kModBC));

using DBS = TpcnDeterminacaoBaseIcmsST;
constexpr CodeRow<DBS> kModBCST[] = {
    {u"0", DBS::dbisPrecoTabelado}, {u"1", DBS::dbisListaNegativa},       {u"2", DBS::dbisListaPositiva},
    {u"3", DBS::dbisListaNeutra},   {u"4", DBS::dbisMargemValorAgregado}, {u"5", DBS::dbisPauta},
};
static_assert(RowsInOrdinalOrder(kModBCST));

using MD = TpcnMotivoDesoneracaoICMS;
// The codes skip 13 to 15 and 17 to 89 while the ordinals stay dense. For example
// mdiOlimpiadaRio2016, ordinal 12, writes "16", and mdiSolicitadoFisco, ordinal 13, writes "90".
constexpr CodeRow<MD> kMotDesICMS[] = {
    {u"1", MD::mdiTaxi},
    {u"2", MD::mdiDeficienteFisico},
    {u"3", MD::mdiProdutorAgropecuario},
    {u"4", MD::mdiFrotistaLocadora},
    {u"5", MD::mdiDiplomaticoConsular},
    {u"6", MD::mdiAmazoniaLivreComercio},
    {u"7", MD::mdiSuframa},
    {u"8", MD::mdiVendaOrgaosPublicos},
    {u"9", MD::mdiOutros},
    {u"10", MD::mdiDeficienteCondutor},
    {u"11", MD::mdiDeficienteNaoCondutor},
    {u"12", MD::mdiOrgaoFomento},
    {u"16", MD::mdiOlimpiadaRio2016},
    {u"90", MD::mdiSolicitadoFisco},
};
static_assert(RowsInOrdinalOrder(kMotDesICMS));

using IPI = TpcnCstIpi;
// The rows follow the enum's own order, not numeric order: ipi99 is ordinal 3, and ipi01, ordinal
// 4, writes "01".
constexpr CodeRow<IPI> kCSTIPI[] = {
    {u"00", IPI::ipi00}, {u"49", IPI::ipi49}, {u"50", IPI::ipi50}, {u"99", IPI::ipi99}, {u"01", IPI::ipi01},
    {u"02", IPI::ipi02}, {u"03", IPI::ipi03}, {u"04", IPI::ipi04}, {u"05", IPI::ipi05}, {u"51", IPI::ipi51},
    {u"52", IPI::ipi52}, {u"53", IPI::ipi53}, {u"54", IPI::ipi54}, {u"55", IPI::ipi55},
};
static_assert(RowsInOrdinalOrder(kCSTIPI));

using PIS = TpcnCstPis;
// There are 33 rows, one per member; pis49 sits at ordinal 9 right after pis09, because the codes
// 10 to 48 are absent.
constexpr CodeRow<PIS> kCSTPIS[] = {
    {u"01", PIS::pis01}, {u"02", PIS::pis02}, {u"03", PIS::pis03}, {u"04", PIS::pis04}, {u"05", PIS::pis05},
    {u"06", PIS::pis06}, {u"07", PIS::pis07}, {u"08", PIS::pis08}, {u"09", PIS::pis09}, {u"49", PIS::pis49},
    {u"50", PIS::pis50}, {u"51", PIS::pis51}, {u"52", PIS::pis52}, {u"53", PIS::pis53}, {u"54", PIS::pis54},
    {u"55", PIS::pis55}, {u"56", PIS::pis56}, {u"60", PIS::pis60}, {u"61", PIS::pis61}, {u"62", PIS::pis62},
    {u"63", PIS::pis63}, {u"64", PIS::pis64}, {u"65", PIS::pis65}, {u"66", PIS::pis66}, {u"67", PIS::pis67},
    {u"70", PIS::pis70}, {u"71", PIS::pis71}, {u"72", PIS::pis72}, {u"73", PIS::pis73}, {u"74", PIS::pis74},
    {u"75", PIS::pis75}, {u"98", PIS::pis98}, {u"99", PIS::pis99},
};
static_assert(RowsInOrdinalOrder(kCSTPIS));

using COF = TpcnCstCofins;
constexpr CodeRow<COF> kCSTCOFINS[] = {
    {u"01", COF::cof01}, {u"02", COF::cof02}, {u"03", COF::cof03}, {u"04", COF::cof04}, {u"05", COF::cof05},
    {u"06", COF::cof06}, {u"07", COF::cof07}, {u"08", COF::cof08}, {u"09", COF::cof09}, {u"49", COF::cof49},
    {u"50", COF::cof50}, {u"51", COF::cof51}, {u"52", COF::cof52}, {u"53", COF::cof53}, {u"54", COF::cof54},
    {u"55", COF::cof55}, {u"56", COF::cof56}, {u"60", COF::cof60}, {u"61", COF::cof61}, {u"62", COF::cof62},
    {u"63", COF::cof63}, {u"64", COF::cof64}, {u"65", COF::cof65}, {u"66", COF::cof66}, {u"67", COF::cof67},
    {u"70", COF::cof70}, {u"71", COF::cof71}, {u"72", COF::cof72}, {u"73", COF::cof73}, {u"74", COF::cof74},
    {u"75", COF::cof75}, {u"98", COF::cof98}, {u"99", COF::cof99},
};
static_assert(RowsInOrdinalOrder(kCSTCOFINS));

using ST = TpcnISSQNcSitTrib;
// The empty situation is ordinal 0 and reads and writes as the empty text; the others are single
// letters.
constexpr CodeRow<ST> kCSitTrib[] = {
    {u"", ST::ISSQNcSitTribVazio},       {u"N", ST::ISSQNcSitTribNORMAL}, {u"R", ST::ISSQNcSitTribRETIDA},
    {u"S", ST::ISSQNcSitTribSUBSTITUTA}, {u"I", ST::ISSQNcSitTribISENTA},
};
static_assert(RowsInOrdinalOrder(kCSitTrib));

using ISS = TpcnindISS;
// Each code is the ordinal plus one; for example iiExportacao, ordinal 3, writes "4".
constexpr CodeRow<ISS> kIndISS[] = {
    {u"1", ISS::iiExigivel},   {u"2", ISS::iiNaoIncidencia},           {u"3", ISS::iiIsencao},
    {u"4", ISS::iiExportacao}, {u"5", ISS::iiImunidade},               {u"6", ISS::iiExigSuspDecisaoJudicial},
    {u"7", ISS::iiExigSuspProcessoAdm},
};
static_assert(RowsInOrdinalOrder(kIndISS));

using INC = TpcnindIncentivo;
constexpr CodeRow<INC> kIndIncentivo[] = {
    {u"1", INC::iiSim},
    {u"2", INC::iiNao},
};
static_assert(RowsInOrdinalOrder(kIndIncentivo));

// RTISSNenhum first: "0" and the reading fallback.
using RT = TpcnRegTribISSQN;
// This table is not in ordinal order, because RTISSNenhum (ordinal 6) is first, so it has no
// RowsInOrdinalOrder check. RTISSMicroempresaMunicipal, ordinal 0, writes "1".
constexpr CodeRow<RT> kRegTrib[] = {
    {u"0", RT::RTISSNenhum},      {u"1", RT::RTISSMicroempresaMunicipal}, {u"2", RT::RTISSEstimativa},
    {u"3", RT::RTISSSociedadeProfissionais}, {u"4", RT::RTISSCooperativa}, {u"5", RT::RTISSMEI},
    {u"6", RT::RTISSMEEPP},
};

}  // namespace

QString OrigToStr(TpcnOrigemMercadoria t) { return EnumeradoToStr(t, kOrig); }
TpcnOrigemMercadoria StrToOrig(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kOrig); }

// Writing gives several values one shared code: "90" for cst90, cstICMSOutraUF and cstPart90, "10"
// for cst10 and cstPart10, "41" and "60" for the Rep values. The reading table gives those bare
// codes only to cst90, cst10, cst41 and cst60, and reads the others from "91", "10part", "90part",
// "41rep" and "60rep". So a value written by this function can come back as a different value.
QString CSTICMSToStr(TpcnCSTIcms t) { return EnumeradoToStr(t, kCSTIcmsWrite); }
// Reading uses its own table, so "91" and the suffixed codes are accepted here but never produced
// by CSTICMSToStr.
TpcnCSTIcms StrToCSTICMS(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCSTIcmsRead); }
// cst40, cst41 and cst50 share "06", cstPart10 and cstPart90 share "10a", and the Rep values share
// "10b". cst45, cstVazio, cstICMSOutraUF and cstICMSSN have no row in this table.
QString CSTICMSToStrTagPos(TpcnCSTIcms t) { return EnumeradoToStr(t, kCSTIcmsTagPos); }

QString CSOSNIcmsToStr(TpcnCSOSNIcms t) { return EnumeradoToStr(t, kCSOSNWrite); }
TpcnCSOSNIcms StrToCSOSNIcms(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCSOSNRead); }

// The result is empty for csosnVazio, which has empty texts, and for any ordinal outside the group
// array.
QString CSOSNToStrTagPos(TpcnCSOSNIcms t)
{
    const CsosnGroup* g = CsosnGroupOf(t);
    return g ? g->tagPos.toString() : QString();
}

// The result is the identifier suffix of the CSOSN's group, for example "10f" for both csosn202
// and csosn203.
QString CSOSNToStrID(TpcnCSOSNIcms t)
{
    const CsosnGroup* g = CsosnGroupOf(t);
    return g ? g->id.toString() : QString();
}

QString modBCToStr(TpcnDeterminacaoBaseIcms t) { return EnumeradoToStr(t, kModBC); }
// The empty code reads as dbiNenhum, because that row is in this shared table.
TpcnDeterminacaoBaseIcms StrTomodBC(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kModBC); }
QString modBCSTToStr(TpcnDeterminacaoBaseIcmsST t) { return EnumeradoToStr(t, kModBCST); }
TpcnDeterminacaoBaseIcmsST StrTomodBCST(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kModBCST); }
QString motDesICMSToStr(TpcnMotivoDesoneracaoICMS t) { return EnumeradoToStr(t, kMotDesICMS); }
TpcnMotivoDesoneracaoICMS StrTomotDesICMS(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kMotDesICMS); }
QString CSTIPIToStr(TpcnCstIpi t) { return EnumeradoToStr(t, kCSTIPI); }
TpcnCstIpi StrToCSTIPI(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCSTIPI); }
QString CSTPISToStr(TpcnCstPis t) { return EnumeradoToStr(t, kCSTPIS); }
TpcnCstPis StrToCSTPIS(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCSTPIS); }
QString CSTCOFINSToStr(TpcnCstCofins t) { return EnumeradoToStr(t, kCSTCOFINS); }
TpcnCstCofins StrToCSTCOFINS(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCSTCOFINS); }
QString ISSQNcSitTribToStr(TpcnISSQNcSitTrib t) { return EnumeradoToStr(t, kCSitTrib); }
TpcnISSQNcSitTrib StrToISSQNcSitTrib(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCSitTrib); }
QString indISSToStr(TpcnindISS t) { return EnumeradoToStr(t, kIndISS); }
TpcnindISS StrToindISS(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndISS); }
QString indIncentivoToStr(TpcnindIncentivo t) { return EnumeradoToStr(t, kIndIncentivo); }
TpcnindIncentivo StrToindIncentivo(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndIncentivo); }
QString RegTribISSQNToStr(TpcnRegTribISSQN t) { return EnumeradoToStr(t, kRegTrib); }
TpcnRegTribISSQN StrToRegTribISSQN(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kRegTrib); }

}  // namespace fiscal
