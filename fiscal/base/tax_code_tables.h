/*
 * Declares the item-tax enumerations with a pair of conversions for each: a ToStr that writes the
 * document code and a StrTo that reads a code and takes an ok flag. Both are defined in
 * tax_code_tables.cpp over constant tables whose row order, or whose indexing by ordinal, depends
 * on the member positions here. The static_asserts pin those positions. Inserting or reordering a
 * member ahead of a pinned one therefore fails to compile instead of silently moving codes onto
 * other values.
 */
#pragma once

// Tax situation and tax base codes of the item taxes (ICMS, Simples Nacional, IPI, PIS, COFINS,
// ISSQN) and of the ISSQN totals.

#include "fiscal/base/code_tables.h"

namespace fiscal {

enum class TpcnOrigemMercadoria {
    oeNacional,
    oeEstrangeiraImportacaoDireta,
    oeEstrangeiraAdquiridaBrasil,
    oeNacionalConteudoImportacaoSuperior40,
    oeNacionalProcessosBasicos,
    oeNacionalConteudoImportacaoInferiorIgual40,
    oeEstrangeiraImportacaoDiretaSemSimilar,
    oeEstrangeiraAdquiridaBrasilSemSimilar,
    oeNacionalConteudoImportacaoSuperior70
};
static_assert(static_cast<int>(TpcnOrigemMercadoria::oeNacionalConteudoImportacaoSuperior70) == 8);

// cstVazio sits at ordinal 17, between cstRep41 and cstICMSOutraUF, while the writing table lists
// it first with the empty code. cstRep60 was placed after cstICMSSN rather than beside cstRep41.
enum class TpcnCSTIcms {
    cst00,
    cst10,
    cst20,
    cst30,
    cst40,
    cst41,
    cst45,
    cst50,
    cst51,
    cst60,
    cst70,
    cst80,
    cst81,
    cst90,
    cstPart10,
    cstPart90,
    cstRep41,
    cstVazio,
    cstICMSOutraUF,
    cstICMSSN,
    cstRep60
};
// The three pinned positions (cst90 at 13, cstVazio at 17, cstRep60 at 20) catch an insertion in
// any of the three runs.
static_assert(static_cast<int>(TpcnCSTIcms::cst90) == 13);
static_assert(static_cast<int>(TpcnCSTIcms::cstVazio) == 17);
static_assert(static_cast<int>(TpcnCSTIcms::cstRep60) == 20);

// csosnVazio must stay ordinal 0, because the CSOSN group array is indexed by ordinal and its
// first row holds empty texts.
enum class TpcnCSOSNIcms {
    csosnVazio,
    csosn101,
    csosn102,
    csosn103,
    csosn201,
    csosn202,
    csosn203,
    csosn300,
    csosn400,
    csosn500,
    csosn900
};
// The group array's size is asserted against this ordinal plus one (11), so a new member also
// needs a group row.
static_assert(static_cast<int>(TpcnCSOSNIcms::csosn900) == 10);

// dbiNenhum, the last member, is the one written as the empty code.
enum class TpcnDeterminacaoBaseIcms { dbiMargemValorAgregado, dbiPauta, dbiPrecoTabelado, dbiValorOperacao, dbiNenhum };
static_assert(static_cast<int>(TpcnDeterminacaoBaseIcms::dbiNenhum) == 4);

enum class TpcnDeterminacaoBaseIcmsST {
    dbisPrecoTabelado,
    dbisListaNegativa,
    dbisListaPositiva,
    dbisListaNeutra,
    dbisMargemValorAgregado,
    dbisPauta
};
static_assert(static_cast<int>(TpcnDeterminacaoBaseIcmsST::dbisPauta) == 5);

// The ordinals run 0 to 13 with no gaps, while the document codes they write jump from "12" to
// "16" and then to "90".
enum class TpcnMotivoDesoneracaoICMS {
    mdiTaxi,
    mdiDeficienteFisico,
    mdiProdutorAgropecuario,
    mdiFrotistaLocadora,
    mdiDiplomaticoConsular,
    mdiAmazoniaLivreComercio,
    mdiSuframa,
    mdiVendaOrgaosPublicos,
    mdiOutros,
    mdiDeficienteCondutor,
    mdiDeficienteNaoCondutor,
    mdiOrgaoFomento,
    mdiOlimpiadaRio2016,
    mdiSolicitadoFisco
};
static_assert(static_cast<int>(TpcnMotivoDesoneracaoICMS::mdiSolicitadoFisco) == 13);

// Not in numeric order: 00, 49, 50, 99 come first.
enum class TpcnCstIpi {
    ipi00, ipi49, ipi50, ipi99,
    ipi01, ipi02, ipi03, ipi04, ipi05,
    ipi51, ipi52, ipi53, ipi54, ipi55
};
static_assert(static_cast<int>(TpcnCstIpi::ipi99) == 3);
static_assert(static_cast<int>(TpcnCstIpi::ipi01) == 4);
static_assert(static_cast<int>(TpcnCstIpi::ipi55) == 13);

// There are 33 members in code order, with pis49 directly after pis09; the two asserts pin both
// ends of that jump.
enum class TpcnCstPis {
    pis01, pis02, pis03, pis04, pis05, pis06, pis07, pis08, pis09,
    pis49, pis50, pis51, pis52, pis53, pis54, pis55, pis56,
    pis60, pis61, pis62, pis63, pis64, pis65, pis66, pis67,
    pis70, pis71, pis72, pis73, pis74, pis75, pis98, pis99
};
static_assert(static_cast<int>(TpcnCstPis::pis49) == 9);
static_assert(static_cast<int>(TpcnCstPis::pis99) == 32);

enum class TpcnCstCofins {
    cof01, cof02, cof03, cof04, cof05, cof06, cof07, cof08, cof09,
    cof49, cof50, cof51, cof52, cof53, cof54, cof55, cof56,
    cof60, cof61, cof62, cof63, cof64, cof65, cof66, cof67,
    cof70, cof71, cof72, cof73, cof74, cof75, cof98, cof99
};
static_assert(static_cast<int>(TpcnCstCofins::cof49) == 9);
static_assert(static_cast<int>(TpcnCstCofins::cof99) == 32);

// ISSQNcSitTribVazio is ordinal 0 and corresponds to the empty code.
enum class TpcnISSQNcSitTrib {
    ISSQNcSitTribVazio,
    ISSQNcSitTribNORMAL,
    ISSQNcSitTribRETIDA,
    ISSQNcSitTribSUBSTITUTA,
    ISSQNcSitTribISENTA
};
static_assert(static_cast<int>(TpcnISSQNcSitTrib::ISSQNcSitTribISENTA) == 4);

// Each member's code is its ordinal plus one, "1" to "7".
enum class TpcnindISS {
    iiExigivel,
    iiNaoIncidencia,
    iiIsencao,
    iiExportacao,
    iiImunidade,
    iiExigSuspDecisaoJudicial,
    iiExigSuspProcessoAdm
};
static_assert(static_cast<int>(TpcnindISS::iiExigSuspProcessoAdm) == 6);

// iiSim writes "1" and iiNao writes "2".
enum class TpcnindIncentivo { iiSim, iiNao };
static_assert(static_cast<int>(TpcnindIncentivo::iiNao) == 1);

// RTISSNenhum is last in the enumeration but first in its table.
enum class TpcnRegTribISSQN {
    RTISSMicroempresaMunicipal,
    RTISSEstimativa,
    RTISSSociedadeProfissionais,
    RTISSCooperativa,
    RTISSMEI,
    RTISSMEEPP,
    RTISSNenhum
};
static_assert(static_cast<int>(TpcnRegTribISSQN::RTISSMicroempresaMunicipal) == 0);
static_assert(static_cast<int>(TpcnRegTribISSQN::RTISSNenhum) == 6);

QString OrigToStr(TpcnOrigemMercadoria t);
TpcnOrigemMercadoria StrToOrig(bool& ok, const QString& s);

// ICMS situation: writing, reading and the group position are three different tables.
QString CSTICMSToStr(TpcnCSTIcms t);
TpcnCSTIcms StrToCSTICMS(bool& ok, const QString& s);
// The result is the suffix that follows "N" in the group position; some values share a suffix, and
// cst45, cstVazio, cstICMSOutraUF and cstICMSSN have no row.
QString CSTICMSToStrTagPos(TpcnCSTIcms t);

// csosnVazio writes "0" but reads from "".
QString CSOSNIcmsToStr(TpcnCSOSNIcms t);
TpcnCSOSNIcms StrToCSOSNIcms(bool& ok, const QString& s);
// The result is the group position suffix, shared by CSOSNs of one group, for example "102" for
// csosn300. It is empty for csosnVazio or for an out-of-range value.
QString CSOSNToStrTagPos(TpcnCSOSNIcms t);
// The result is the group identifier suffix, for example "10d" for csosn102, csosn103, csosn300
// and csosn400; it is empty for csosnVazio.
QString CSOSNToStrID(TpcnCSOSNIcms t);

QString modBCToStr(TpcnDeterminacaoBaseIcms t);
TpcnDeterminacaoBaseIcms StrTomodBC(bool& ok, const QString& s);
QString modBCSTToStr(TpcnDeterminacaoBaseIcmsST t);
TpcnDeterminacaoBaseIcmsST StrTomodBCST(bool& ok, const QString& s);
QString motDesICMSToStr(TpcnMotivoDesoneracaoICMS t);
TpcnMotivoDesoneracaoICMS StrTomotDesICMS(bool& ok, const QString& s);
QString CSTIPIToStr(TpcnCstIpi t);
TpcnCstIpi StrToCSTIPI(bool& ok, const QString& s);
QString CSTPISToStr(TpcnCstPis t);
TpcnCstPis StrToCSTPIS(bool& ok, const QString& s);
QString CSTCOFINSToStr(TpcnCstCofins t);
TpcnCstCofins StrToCSTCOFINS(bool& ok, const QString& s);
QString ISSQNcSitTribToStr(TpcnISSQNcSitTrib t);
TpcnISSQNcSitTrib StrToISSQNcSitTrib(bool& ok, const QString& s);
QString indISSToStr(TpcnindISS t);
TpcnindISS StrToindISS(bool& ok, const QString& s);
QString indIncentivoToStr(TpcnindIncentivo t);
TpcnindIncentivo StrToindIncentivo(bool& ok, const QString& s);
QString RegTribISSQNToStr(TpcnRegTribISSQN t);
TpcnRegTribISSQN StrToRegTribISSQN(bool& ok, const QString& s);

}  // namespace fiscal
