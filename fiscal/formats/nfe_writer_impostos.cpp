// The item taxes: imposto with ICMS, IPI, II, PIS, COFINS, ISSQN and ICMSUFDest, and impostoDevol.

#include "fiscal/base/access_key.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/tax_code_tables.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/formats/nfe_writer.h"

#include <array>

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// Default-constructed Currency that every threshold test in this file compares against; "positive"
// below always means strictly greater than this value.
const Currency kZero;

// Returns true as soon as one value is strictly above kZero. An empty list, or a list of zeros and
// negatives, gives false, so negative amounts never cause a run to be written. Example: {0, -1,
// 0.50} reaches 0.50 and returns true; {0, -1} returns false.
bool AlgumPositivo(std::initializer_list<Currency> valores)
{
    for (const Currency v : valores)
        if (v > kZero)
            return true;
    return false;
}

}  // namespace

// Writes one ICMS group; the element forms of the tax tables.
class IcmsEscritor {
public:
    // Keeps a reference to the generator, so it must not outlive it. tcDe4 is taken once from
    // FUsar_tcDe4 per call and switches every Aliquota call between a four-decimal field up to 7
    // long and a two-decimal field up to 5 long.
    IcmsEscritor(TGerador& g, bool tcDe4) : g_(g), tcDe4_(tcDe4) {}

    // Amounts are always two decimals, length 1 to 15, with the caller's occurrence, which is 0
    // for an optional element and 1 for a required one.
    void Valor(const char* id, const char* tag, Currency v, int occ, const QString& desc) const
    {
        g_.wCampo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 15, occ, v, desc);
    }
    // Rates follow the writer's tcDe4 setting, so the same pICMS is written as 18.0000 or 18.00
    // depending on FUsar_tcDe4.
    void Aliquota(const char* id, const char* tag, Currency v, int occ, const QString& desc) const
    {
        if (tcDe4_)
            g_.wCampo(tcDe4, QLatin1String(id), QLatin1String(tag), 1, 7, occ, v, desc);
        else
            g_.wCampo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 5, occ, v, desc);
    }
    // Fixed two-decimal rate that ignores tcDe4_. It is used for pMVAST when the caller asks for
    // two places and for pRedBC in the partition case of CST 10.
    void Aliquota2(const char* id, const char* tag, Currency v, int occ, const QString& desc) const
    {
        g_.wCampo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 5, occ, v, desc);
    }
    // Codes are strings with explicit length bounds, and their occurrence is always 1.
    void Codigo(const char* id, const char* tag, int min, int max, const QString& v, const QString& desc) const
    {
        g_.wCampo(tcStr, QLatin1String(id), QLatin1String(tag), min, max, 1, v, desc);
    }

private:
    TGerador& g_;
    bool tcDe4_;
};

// Turns the ForcarGerarTagRejeicao938 option into an occurrence for vICMSSubstituto, and for pST
// in the ST groups. Example: fgtSomenteHomologacao with tpAmb equal to taProducao gives 0, and any
// other environment gives 1. fgtNunca, and any value not listed, falls through to 0.
int TNFeW::OcorrenciasVICMSSubstituto() const
{
    const bool producao = FNFe->Ide.tpAmb == TpcnTipoAmbiente::taProducao;
    switch (FOpcoes.ForcarGerarTagRejeicao938) {
    case TForcarGeracaoTag::fgtSempre: return 1;
    case TForcarGeracaoTag::fgtSomenteProducao: return producao ? 1 : 0;
    case TForcarGeracaoTag::fgtSomenteHomologacao: return producao ? 0 : 1;
    case TForcarGeracaoTag::fgtNunca: break;
    }
    return 0;
}

namespace {

using enum TpcnCSTIcms;

// Gives the suffix appended to "ICMS" to name the group, so several CSTs share one group. 40, 41
// and 50 all open ICMS40, and Part10 and Part90 both open ICMSPart. cstRep60 opens ICMSST from
// layout 4.00 and ICMS60 before that. Any CST not listed gets an empty suffix, which opens a
// second ICMS inside ICMS; the writer's default branch raises an alert for that case.
QString BuscaTag(TpcnCSTIcms cst, double versao)
{
    switch (cst) {
    case cst00: return QStringLiteral("00");
    case cst10: return QStringLiteral("10");
    case cstPart10:
    case cstPart90: return QStringLiteral("Part");
    case cst20: return QStringLiteral("20");
    case cst30: return QStringLiteral("30");
    case cst40:
    case cst41:
    case cst50: return QStringLiteral("40");
    case cst51: return QStringLiteral("51");
    case cst60: return QStringLiteral("60");
    case cst70: return QStringLiteral("70");
    case cst90: return QStringLiteral("90");
    case cstRep41: return QStringLiteral("ST");
    case cstRep60: return versao >= 4.00 ? QStringLiteral("ST") : QStringLiteral("60");
    case cst80: return QStringLiteral("80");
    case cst81: return QStringLiteral("81");
    default: return QString();
    }
}

// Descriptions passed with each field. The ICMS runs share them, so one text serves every group
// that writes the same tag.
const QString dOrig = QStringLiteral("Origem da mercadoria");
const QString dCST = QStringLiteral("Código da situação tributária");
const QString dCSOSN = QStringLiteral("Código de Situação da Operação – Simples Nacional");
const QString dModBC = QStringLiteral("Modalidade de determinação da BC do ICMS");
const QString dVBC = QStringLiteral("Valor da BC do ICMS");
const QString dPRedBC = QStringLiteral("Percentual da Redução de BC");
const QString dPICMS = QStringLiteral("Alíquota do imposto");
const QString dVICMS = QStringLiteral("Valor do ICMS");
const QString dVBCFCP = QStringLiteral("Valor da Base de Cálculo do FCP");
const QString dPFCP = QStringLiteral("Percentual do ICMS relativo ao Fundo de Combate à Pobreza (FCP)");
const QString dVFCP = QStringLiteral("Valor do ICMS relativo ao Fundo de Combate à Pobreza (FCP)");
const QString dModBCST = QStringLiteral("Modalidade de determinação da BC do ICMS ST");
const QString dPMVAST = QStringLiteral("Percentual da margem de valor Adicionado do ICMS ST");
const QString dPRedBCST = QStringLiteral("Percentual da Redução de BC do ICMS ST");
const QString dVBCST = QStringLiteral("Valor da BC do ICMS ST");
const QString dPICMSST = QStringLiteral("Alíquota do imposto do ICMS ST");
const QString dVICMSST = QStringLiteral("Valor do ICMS Substituição Tributaria");
const QString dVBCFCPST = QStringLiteral("Valor da Base de Cálculo do FCP por Substituição Tributária");
const QString dPFCPST = QStringLiteral("Percentual do FCP retido por Substituição Tributária");
const QString dVFCPST = QStringLiteral("Valor do FCP retido por Substituição Tributária");
const QString dVICMSDeson = QStringLiteral("Valor do ICMS Desoneração");
const QString dMotDes = QStringLiteral("Motivo da desoneração do ICMS");
const QString dPBCOp = QStringLiteral("Percentual da BC operação própria");
const QString dUFST = QStringLiteral("UF para qual é devido o ICMS ST");
const QString dVBCSTRet = QStringLiteral("Valor da BC do ICMS ST Retido");
const QString dPST = QStringLiteral("Alíquota suportada pelo Consumidor Final");
const QString dVICMSSubstituto = QStringLiteral("Valor do ICMS Substituto");
const QString dVICMSSTRet = QStringLiteral("Valor do ICMS Substituição Tributaria Retido");
const QString dPFCPSTRet = QStringLiteral("Percentual do FCP retido anteriormente por Substituição Tributária");
const QString dVBCSTDest = QStringLiteral("BC do ICMS ST da UF de destino");
const QString dPRedBCEfet = QStringLiteral("Percentual de redução da base de cálculo efetiva");
const QString dVBCEfet = QStringLiteral("Valor da base de cálculo efetiva");
const QString dPICMSEfet = QStringLiteral("Alíquota do ICMS efetiva");
const QString dVICMSEfet = QStringLiteral("Valor do ICMS efetivo");
const QString dPCredSN = QStringLiteral("Alíquota aplicável de cálculo do crédito (Simples Nacional).");
const QString dVCredICMSSN =
    QStringLiteral("Valor crédito do ICMS que pode ser aproveitado nos termos do art. 23 da LC 123 (Simples Nacional)");

}  // namespace

// Writes the ICMS group of item i. When the issuer's CRT is not Simples Nacional it writes an
// ICMS<suffix> group chosen by CST; otherwise it writes an ICMSSN<suffix> group chosen by CSOSN.
// The lambdas below capture c and w by reference. Each writes one run of fields, and most write
// nothing when their values are all zero, so a case only has to list its runs in schema order.
void TNFeW::GerarDetImpostoICMS(int i)
{
    const TNFe& nfe = *FNFe;
    const TICMS& c = nfe.Det[i].Imposto.ICMS;
    const IcmsEscritor w(*FGerador, FUsar_tcDe4);
    const bool v4 = Desde(4.00);
    const bool v310 = Desde(3.10);
    // Computed once because both the retained-ST run and the ST groups use it.
    const int ocSubst = OcorrenciasVICMSSubstituto();

    // the runs shared by several groups; each takes its instance's IDs and occurrence
    auto fcp = [&](bool comBase, const char* idBase, const char* idAliq, const char* idValor, int occ) {
        const bool algum = comBase ? AlgumPositivo({c.vBCFCP, c.pFCP, c.vFCP}) : AlgumPositivo({c.pFCP, c.vFCP});
        if (!v4 || !algum)
            return;
        if (comBase)
            w.Valor(idBase, "vBCFCP", c.vBCFCP, occ, dVBCFCP);
        w.Aliquota(idAliq, "pFCP", c.pFCP, occ, dPFCP);
        w.Valor(idValor, "vFCP", c.vFCP, occ, dVFCP);
    };
    // modBCST, vBCST, pICMSST and vICMSST are required. pMVAST and pRedBCST have occurrence 0.
    // pMVASTDuasCasas only chooses the two-decimal form for pMVAST.
    auto st = [&](bool pMVASTDuasCasas) {
        w.Codigo("N18", "modBCST", 1, 1, modBCSTToStr(c.modBCST), dModBCST);
        if (pMVASTDuasCasas)
            w.Aliquota2("N19", "pMVAST", c.pMVAST, 0, dPMVAST);
        else
            w.Aliquota("N19", "pMVAST", c.pMVAST, 0, dPMVAST);
        w.Aliquota("N20", "pRedBCST", c.pRedBCST, 0, dPRedBCST);
        w.Valor("N21", "vBCST", c.vBCST, 1, dVBCST);
        w.Aliquota("N22", "pICMSST", c.pICMSST, 1, dPICMSST);
        w.Valor("N23", "vICMSST", c.vICMSST, 1, dVICMSST);
    };
    // The ST counterpart of fcp. It requires layout 4.00 and at least one positive member, and
    // then writes all three fields together.
    auto fcpst = [&](int occ) {
        if (!v4 || !AlgumPositivo({c.vBCFCPST, c.pFCPST, c.vFCPST}))
            return;
        w.Valor("N23a", "vBCFCPST", c.vBCFCPST, occ, dVBCFCPST);
        w.Aliquota("N23b", "pFCPST", c.pFCPST, occ, dPFCPST);
        w.Valor("N23d", "vFCPST", c.vFCPST, occ, dVFCPST);
    };
    // This run does no version check of its own. The CST 60 and CSOSN 500 callers wrap it in v4,
    // and the ST groups call it directly. grupoST only swaps the descriptions, using the FCP texts
    // inside the ST groups.
    auto fcpstRet = [&](const char* idBase, const char* idAliq, const char* idValor, int occ, bool grupoST) {
        if (!AlgumPositivo({c.vBCFCPSTRet, c.pFCPSTRet, c.vFCPSTRet}))
            return;
        w.Valor(idBase, "vBCFCPSTRet", c.vBCFCPSTRet, occ, grupoST ? dVBCFCP : dVBCFCPST);
        w.Aliquota(idAliq, "pFCPSTRet", c.pFCPSTRet, occ, grupoST ? dPFCP : dPFCPSTRet);
        w.Valor(idValor, "vFCPSTRet", c.vFCPSTRet, occ, grupoST ? dVFCP : dVFCPST);
    };
    // All four effective-base fields are written together as soon as any one of them is positive.
    auto efetivo = [&]() {
        if (!AlgumPositivo({c.pRedBCEfet, c.vBCEfet, c.pICMSEfet, c.vICMSEfet}))
            return;
        w.Aliquota("N34", "pRedBCEfet", c.pRedBCEfet, 1, dPRedBCEfet);
        w.Valor("N35", "vBCEfet", c.vBCEfet, 1, dVBCEfet);
        w.Aliquota("N36", "pICMSEfet", c.pICMSEfet, 1, dPICMSEfet);
        w.Valor("N37", "vICMSEfet", c.vICMSEfet, 1, dVICMSEfet);
    };
    // motivos: the codes the group's schema takes, as "|3|9|"
    auto desoneracao = [&](const char* idValor, const char* idMotivo, const char* motivos) {
        if (!(c.vICMSDeson > kZero))
            return;
        w.Valor(idValor, "vICMSDeson", c.vICMSDeson, 1, dVICMSDeson);
        const QString motivo = motDesICMSToStr(c.motDesICMS);
        w.Codigo(idMotivo, "motDesICMS", 1, 2, motivo, dMotDes);
        if (v4 && !motivo.isEmpty() &&
            !QLatin1String(motivos).contains(QLatin1Char('|') + motivo + QLatin1Char('|')))
            Alerta(QLatin1String(idMotivo), QStringLiteral("motDesICMS"), dMotDes, ERR_MSG_INVALIDO);
    };
    // The desoneration lists passed by each group. CST 20, 70 and 90 share the first list.
    const char* const kMotivos20 = "|3|9|12|";  // also 70 and 90
    const char* const kMotivos30 = "|6|7|9|";
    const char* const kMotivos40 = "|1|3|4|5|6|7|8|9|10|11|16|90|";
    // The partition pair is written when UFST is filled, pBCOp is nonzero or the CST is the
    // partition code. pBCOp (N25) goes out before UFST (N24).
    auto partilha = [&](TpcnCSTIcms cstPartilha) {
        if (!(!c.UFST.isEmpty() || c.pBCOp != kZero || c.CST == cstPartilha))
            return;
        w.Aliquota("N25", "pBCOp", c.pBCOp, 1, dPBCOp);
        w.Codigo("N24", "UFST", 2, 2, c.UFST, dUFST);
    };
    // The retained-ST run is skipped for a final consumer and for any model other than 55. From
    // layout 4.00 pST is written as required, and vICMSSubstituto takes the occurrence from the
    // option.
    auto retido = [&](const char* idPST) {
        if (nfe.Ide.indFinal == TpcnConsumidorFinal::cfConsumidorFinal || nfe.Ide.modelo != 55)
            return;
        w.Valor("N26", "vBCSTRet", c.vBCSTRet, 1, dVBCSTRet);
        if (v4) {
            w.Aliquota(idPST, "pST", c.pST, 1, dPST);
            w.Valor("N26b", "vICMSSubstituto", c.vICMSSubstituto, ocSubst, dVICMSSubstituto);
        }
        w.Valor("N27", "vICMSSTRet", c.vICMSSTRet, 1, dVICMSSTRet);
    };
    // whether the FCP and FCPST runs are written
    const bool temFCP = v4 && AlgumPositivo({c.vBCFCP, c.pFCP, c.vFCP});
    const bool temFCPST = v4 && AlgumPositivo({c.vBCFCPST, c.pFCPST, c.vFCPST});
    // a value written where the group's schema has no place for it
    auto foraDoGrupo = [&](const char* id, const char* tag, bool escrito, const QString& desc) {
        if (escrito)
            Alerta(QLatin1String(id), QLatin1String(tag), desc, ERR_MSG_INVALIDO);
    };
    // ICMSPart has no FCP nor FCPST elements
    auto fcpForaDaPartilha = [&]() {
        if (!v4)
            return;
        foraDoGrupo("N17a", "vBCFCP", c.vBCFCP > kZero, dVBCFCP);
        foraDoGrupo("N17b", "pFCP", c.pFCP > kZero, dPFCP);
        foraDoGrupo("N17c", "vFCP", c.vFCP > kZero, dVFCP);
        foraDoGrupo("N23a", "vBCFCPST", c.vBCFCPST > kZero, dVBCFCPST);
        foraDoGrupo("N23b", "pFCPST", c.pFCPST > kZero, dPFCPST);
        foraDoGrupo("N23d", "vFCPST", c.vFCPST > kZero, dVFCPST);
    };
    // modBC, vBC, optionally pRedBC (occurrence 0), pICMS, vICMS
    auto icmsProprio = [&](bool comRedBC) {
        w.Codigo("N13", "modBC", 1, 1, modBCToStr(c.modBC), dModBC);
        w.Valor("N15", "vBC", c.vBC, 1, dVBC);
        if (comRedBC)
            w.Aliquota("N14", "pRedBC", c.pRedBC, 0, dPRedBC);
        w.Aliquota("N16", "pICMS", c.pICMS, 1, dPICMS);
        w.Valor("N17", "vICMS", c.vICMS, 1, dVICMS);
    };

    // Opened here and closed at the end of the method, around whichever branch runs.
    Grupo(QStringLiteral("ICMS"), QStringLiteral("N01"));

    if (nfe.Emit.CRT != TpcnCRT::crtSimplesNacional) {
        // Kept so that the closing tag uses the same suffix as the opening one.
        const QString sTagTemp = BuscaTag(c.CST, Versao_());
        Grupo(QStringLiteral("ICMS") + sTagTemp, QStringLiteral("N") + CSTICMSToStrTagPos(c.CST));
        w.Codigo("N11", "orig", 1, 1, OrigToStr(c.orig), dOrig);
        w.Codigo("N12", "CST", 2, 2, CSTICMSToStr(c.CST), dCST);
        switch (c.CST) {
        case cst00:
            // CST 00 has no pRedBC, and its FCP run has no base, so the empty base id is never
            // used.
            icmsProprio(false);
            fcp(false, "", "N17b", "N17c", 1);
            break;
        case cst10:
        case cstPart10: {
            // The same condition that partilha tests for cstPart10. That keeps pRedBC and the
            // partition pair written or skipped together.
            const bool particao = !c.UFST.isEmpty() || c.pBCOp != kZero || c.CST == cstPart10;
            w.Codigo("N13", "modBC", 1, 1, modBCToStr(c.modBC), dModBC);
            w.Valor("N15", "vBC", c.vBC, 1, dVBC);
            if (particao)
                w.Aliquota2("N14", "pRedBC", c.pRedBC, 0, dPRedBC);
            w.Aliquota("N16", "pICMS", c.pICMS, 1, dPICMS);
            w.Valor("N17", "vICMS", c.vICMS, 1, dVICMS);
            fcp(true, "N17a", "N17b", "N17c", 1);
            st(false);
            fcpst(1);
            partilha(cstPart10);
            // Part10 flags any FCP value, since ICMSPart has no place for it. Plain 10 with
            // partition values flags each such value that is present.
            if (c.CST == cstPart10) {
                fcpForaDaPartilha();
            } else if (particao) {
                // ICMS10 has no partition elements: they belong to ICMSPart (cstPart10)
                foraDoGrupo("N14", "pRedBC", c.pRedBC != kZero, dPRedBC);
                foraDoGrupo("N25", "pBCOp", c.pBCOp != kZero, dPBCOp);
                foraDoGrupo("N24", "UFST", !c.UFST.isEmpty(), dUFST);
            }
            break;
        }
        // pRedBC is required here and written before vBC, so icmsProprio is not reused.
        case cst20:
            w.Codigo("N13", "modBC", 1, 1, modBCToStr(c.modBC), dModBC);
            w.Aliquota("N14", "pRedBC", c.pRedBC, 1, dPRedBC);
            w.Valor("N15", "vBC", c.vBC, 1, dVBC);
            w.Aliquota("N16", "pICMS", c.pICMS, 1, dPICMS);
            w.Valor("N17", "vICMS", c.vICMS, 1, dVICMS);
            fcp(true, "N17a", "N17b", "N17c", 1);
            // Desoneration starts at layout 3.10 for this group.
            if (v310)
                desoneracao("N27a", "N28", kMotivos20);
            break;
        // CST 30 has no own-ICMS fields; it starts directly with the ST run.
        case cst30:
            st(false);
            fcpst(1);
            if (v310)
                desoneracao("N27a", "N28", kMotivos30);
            break;
        case cst40:
        case cst41:
        case cst50:
            // From layout 3.10 these CSTs only carry desoneration, under the ids N13a and N13b.
            // Earlier layouts write an optional vICMS, and a one-character motDesICMS only when
            // vICMS is positive.
            if (v310) {
                desoneracao("N13a", "N13b", kMotivos40);
            } else {
                w.Valor("N17", "vICMS", c.vICMS, 0, dVICMS);
                if (c.vICMS > kZero)
                    FGerador->wCampo(tcStr, QStringLiteral("N28"), QStringLiteral("motDesICMS"), 1, 1, 0,
                                     motDesICMSToStr(c.motDesICMS), dMotDes);
            }
            break;
        case cst51:
            // modBC is optional and left out entirely when it is dbiNenhum.
            if (c.modBC != TpcnDeterminacaoBaseIcms::dbiNenhum)
                FGerador->wCampo(tcStr, QStringLiteral("N13"), QStringLiteral("modBC"), 1, 1, 0, modBCToStr(c.modBC),
                                 dModBC);
            w.Aliquota("N14", "pRedBC", c.pRedBC, 0, dPRedBC);
            w.Valor("N15", "vBC", c.vBC, 0, dVBC);
            w.Aliquota("N16", "pICMS", c.pICMS, 0, dPICMS);
            w.Valor("N16a", "vICMSOp", c.vICMSOp, 0, dVICMS);
            w.Aliquota("N16b", "pDif", c.pDif, 0, dPICMS);
            w.Valor("N16c", "vICMSDif", c.vICMSDif, 0, dVICMS);
            // vICMS becomes required once either rate is set. Example: pICMS=18 and pDif=0 give
            // occurrence 1, and both zero give 0.
            w.Valor("N17", "vICMS", c.vICMS, (c.pICMS != kZero || c.pDif != kZero) ? 1 : 0, dVICMS);
            fcp(true, "N17a", "N17b", "N17c", 1);
            break;
        case cst60:
            // Layouts before 2.00 carry the ST base and value. Later layouts carry the retained-ST
            // run, and from 4.00 also the retained FCP and effective-base runs.
            if (!Desde(2.00)) {
                w.Valor("N21", "vBCST", c.vBCST, 1, dVBCST);
                w.Valor("N23", "vICMSST", c.vICMSST, 1, dVICMSST);
            } else {
                retido("N26a");
                if (v4) {
                    fcpstRet("N23a", "N27b", "N27d", 1, false);
                    efetivo();
                }
            }
            break;
        case cst70:
            w.Codigo("N13", "modBC", 1, 1, modBCToStr(c.modBC), dModBC);
            w.Aliquota("N14", "pRedBC", c.pRedBC, 1, dPRedBC);
            w.Valor("N15", "vBC", c.vBC, 1, dVBC);
            w.Aliquota("N16", "pICMS", c.pICMS, 1, dPICMS);
            w.Valor("N17", "vICMS", c.vICMS, 1, dVICMS);
            // This group passes the N23 ids to its FCP run, and st and fcpst follow it.
            fcp(true, "N23a", "N23b", "N23d", 1);
            st(false);
            fcpst(1);
            // Desoneration here starts at layout 3.00 rather than 3.10.
            if (Desde(3.00))
                desoneracao("N27a", "N28", kMotivos20);
            break;
        case cst90:
        case cstPart90: {
            // the schema takes FCP inside the own ICMS and FCPST inside the ST elements, each
            // triple whole; ICMSPart takes both sets of elements always
            const bool partilha90 = c.CST == cstPart90;
            // The own-ICMS fields are written when there is a base or value, when the FCP run will
            // follow, or always for ICMSPart. Example: vBC=0, vICMS=0 and pFCP=2 make temFCP true,
            // so the own fields are written ahead of the FCP triple.
            if (c.vBC > kZero || c.vICMS > kZero || temFCP || partilha90)
                icmsProprio(true);
            fcp(true, "N17a", "N17b", "N17c", 1);
            if (c.vBCST > kZero || c.vICMSST > kZero || temFCPST || partilha90)
                st(true);
            fcpst(1);
            // Part90 has no desoneration; only plain 90 writes it.
            if (c.CST == cst90 && v310)
                desoneracao("N27a", "N28", kMotivos20);
            partilha(cstPart90);
            if (partilha90)
                fcpForaDaPartilha();
            break;
        }
        // Unlike retido, here pST takes its occurrence from the option. The destination base and
        // value are required, and the effective-base run is not limited by version.
        case cstRep41:
        case cstRep60:
            w.Valor("N26", "vBCSTRet", c.vBCSTRet, 1, QStringLiteral("BC do ICMS ST retido"));
            if (v4) {
                w.Aliquota("N26a", "pST", c.pST, ocSubst, dPST);
                w.Valor("N26b", "vICMSSubstituto", c.vICMSSubstituto, ocSubst, dVICMSSubstituto);
            }
            w.Valor("N27", "vICMSSTRet", c.vICMSSTRet, 1, dVICMSSTRet);
            fcpstRet("N27a", "N27b", "N27c", 1, true);  // the schema takes the triple whole
            w.Valor("N31", "vBCSTDest", c.vBCSTDest, 1, dVBCSTDest);
            w.Valor("N32", "vICMSSTDest", c.vICMSSTDest, 1, dVBCSTDest);
            efetivo();
            break;
        // Reached by cst80, cst81 and any other CST without a case. The group opened with
        // BuscaTag's suffix is still closed.
        default:
            // a group the schema does not have: an inner ICMS, ICMS80, ICMS81
            Alerta(QStringLiteral("N12"), QStringLiteral("CST"), dCST, ERR_MSG_INVALIDO);
            break;
        }
        Grupo(QStringLiteral("/ICMS") + sTagTemp);
    } else {
        using enum TpcnCSOSNIcms;
        // Opened and closed with the same suffix, as in the CST branch.
        const QString sTagTemp = CSOSNToStrTagPos(c.CSOSN);
        Grupo(QStringLiteral("ICMSSN") + sTagTemp, QStringLiteral("N") + CSOSNToStrID(c.CSOSN));
        w.Codigo("N11", "orig", 1, 1, OrigToStr(c.orig), dOrig);
        w.Codigo("N12a", "CSOSN", 3, 3, CSOSNIcmsToStr(c.CSOSN), dCSOSN);
        // Both credit fields are required whenever the run is written.
        auto credito = [&]() {
            w.Aliquota("N29", "pCredSN", c.pCredSN, 1, dPCredSN);
            w.Valor("N30", "vCredICMSSN", c.vCredICMSSN, 1, dVCredICMSSN);
        };
        switch (c.CSOSN) {
        case csosn101:
            credito();
            break;
        case csosn201:
            // The ST run, then FCPST, then the credit fields.
            st(false);
            fcpst(1);  // the schema takes the triple whole
            credito();
            break;
        case csosn202:
        case csosn203:
            st(false);
            fcpst(1);
            break;
        case csosn500:
            // The retained run, with its own pST id, under the same final-consumer and model-55
            // gate as CST 60.
            retido("N26.1");
            if (v4) {
                fcpstRet("N27a", "N27b", "N27d", 1, false);
                efetivo();
            }
            break;
        case csosn900:
            // Unlike CST 90, the own fields here depend only on vBC and vICMS, and no FCP run is
            // written.
            if (c.vBC > kZero || c.vICMS > kZero)
                icmsProprio(true);
            // FCPST stands inside the ST elements in the schema
            if (c.vBCST > kZero || c.vICMSST > kZero || temFCPST)
                st(false);
            fcpst(1);
            // The credit fields are written only when the credit rate is positive.
            if (c.pCredSN > kZero)
                credito();
            break;
        // The group is still opened, with orig and CSOSN written, and then closed.
        case csosnVazio:
            // an ICMSSN group with CSOSN "0" that no schema accepts
            Alerta(QStringLiteral("N12a"), QStringLiteral("CSOSN"), dCSOSN, ERR_MSG_INVALIDO);
            break;
        // Any other CSOSN writes only orig and CSOSN.
        default:
            break;
        }
        Grupo(QStringLiteral("/ICMSSN") + sTagTemp);
    }

    Grupo(QStringLiteral("/ICMS"));
}

// ---------------------------------------------------------------------------------------------
// The other taxes

void TNFeW::GerarDetImposto(int i)
{
    // Opens the item's imposto group. vTotTrib is optional.
    const TNFe& nfe = *FNFe;
    const TImposto& imp = nfe.Det[i].Imposto;
    Grupo(QStringLiteral("imposto"), QStringLiteral("M01"));
    Campo(tcDe2, QStringLiteral("M02"), QStringLiteral("vTotTrib"), 1, 15, 0, imp.vTotTrib,
          QStringLiteral("Valor Aproximado Total de Tributos"));
    // An item counts as a service when it has an ISSQN situation, or, above layout 3.00, a service
    // list code. A service gets IPI (from 3.00) and ISSQN, and goods get ICMS, IPI and II. The PIS
    // and COFINS writers run in both cases and decide for themselves whether to write anything.
    const bool servico = imp.ISSQN->cSitTrib != TpcnISSQNcSitTrib::ISSQNcSitTribVazio ||
                         (Versao_() > 3.00 && !imp.ISSQN->cListServ.isEmpty());
    if (servico) {
        if (Desde(3.00))
            GerarDetImpostoIPI(i);
        GerarDetImpostoISSQN(i);
    } else {
        GerarDetImpostoICMS(i);
        GerarDetImpostoIPI(i);
        GerarDetImpostoII(i);
    }
    GerarDetImpostoPIS(i);
    GerarDetImpostoPISST(i);
    GerarDetImpostoCOFINS(i);
    GerarDetImpostoCOFINSST(i);
    // The interstate destination group is written only when its partition rate is positive.
    if (imp.ICMSUFDest->pICMSInterPart > kZero)
        GerarDetImpostoICMSUFDest(i);
    Grupo(QStringLiteral("/imposto"));
}

namespace {

// The element forms of the other taxes.
class FormaImposto {
public:
    // Holds the generator the same way IcmsEscritor does, with the same rule for rates. The
    // occurrence comes last and defaults to 1, so most calls only name the optional fields.
    FormaImposto(TGerador& g, bool tcDe4) : g_(g), tcDe4_(tcDe4) {}
    void Valor(const char* id, const char* tag, Currency v, const QString& desc, int occ = 1) const
    {
        g_.wCampo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 15, occ, v, desc);
    }
    void Aliquota(const char* id, const char* tag, Currency v, const QString& desc, int occ = 1) const
    {
        if (tcDe4_)
            g_.wCampo(tcDe4, QLatin1String(id), QLatin1String(tag), 1, 7, occ, v, desc);
        else
            g_.wCampo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 5, occ, v, desc);
    }
    // Always required and always two decimals, whatever tcDe4_ is set to.
    void Aliquota2(const char* id, const char* tag, Currency v, const QString& desc) const
    {
        g_.wCampo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 5, 1, v, desc);
    }
    // Quantities always have four decimals and are up to 16 long.
    void Quantidade(const char* id, const char* tag, Currency v, const QString& desc) const
    {
        g_.wCampo(tcDe4, QLatin1String(id), QLatin1String(tag), 1, 16, 1, v, desc);
    }
    // Per-unit values always have four decimals and are up to 15 long.
    void ValorUnidade(const char* id, const char* tag, Currency v, const QString& desc) const
    {
        g_.wCampo(tcDe4, QLatin1String(id), QLatin1String(tag), 1, 15, 1, v, desc);
    }
    void Codigo(const char* id, const char* tag, int min, int max, const QString& v, const QString& desc,
                int occ = 1) const
    {
        g_.wCampo(tcStr, QLatin1String(id), QLatin1String(tag), min, max, occ, v, desc);
    }

private:
    TGerador& g_;
    bool tcDe4_;
};

// Descriptions shared by IPI, II, PIS, COFINS and their ST groups.
const QString dVBCImp = QStringLiteral("Valor da BC do ICMS");
const QString dQBCProd = QStringLiteral("BC da CIDE");
const QString dVAliqProd = QStringLiteral("Valor da alíquota (em reais)");
const QString dPPIS = QStringLiteral("Alíquota do PIS (em percentual)");
const QString dVPIS = QStringLiteral("Valor do PIS");
const QString dPCOFINS = QStringLiteral("Alíquota da COFINS (em percentual)");
const QString dVCOFINS = QStringLiteral("Valor do COFINS");
const QString dCSTImp = QStringLiteral("Código da situação tributária");

}  // namespace

// Writes IPI only for model 55. The group is written when the option asks for untaxed IPI or the
// CST is 00, 49, 50 or 99. It is skipped when CST is 00 with no cEnq and every amount is zero. nfe
// is not const because an empty cEnq is filled in on the item.
void TNFeW::GerarDetImpostoIPI(int i)
{
    TNFe& nfe = *FNFe;
    const TIPI& ipi = nfe.Det[i].Imposto.IPI;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    if (nfe.Ide.modelo != 55)
        return;
    using enum TpcnCstIpi;
    const bool CST00495099 = ipi.CST == ipi00 || ipi.CST == ipi49 || ipi.CST == ipi50 || ipi.CST == ipi99;
    if (!FOpcoes.GerarTagIPIparaNaoTributado() && !CST00495099)
        return;
    if (ipi.cEnq.isEmpty() && ipi.CST == ipi00 && ipi.vBC == kZero && ipi.qUnid == kZero && ipi.vUnid == kZero &&
        ipi.pIPI == kZero && ipi.vIPI == kZero)
        return;

    Grupo(QStringLiteral("IPI"), QStringLiteral("O01"));
    // clEnq exists only before layout 4.00.
    if (!Desde(4.00))
        f.Codigo("O02", "clEnq", 1, 5, ipi.clEnq, QStringLiteral("Classe de enquadramento do IPI para Cigarros e Bebidas"), 0);
    f.Codigo("O03", "CNPJProd", 14, 14, ipi.CNPJProd,
             QStringLiteral("CNPJ do produtor da mercadoria, quando diferente do emitente"), 0);
    f.Codigo("O04", "cSelo", 1, 60, ipi.cSelo, QStringLiteral("Código do selo"), 0);
    Campo(tcInt, QStringLiteral("O05"), QStringLiteral("qSelo"), 1, 12, 0, ipi.qSelo,
          QStringLiteral("Quantidade de selo de controle"));
    if (ipi.cEnq.isEmpty())  // an absent IPI returned above, so ipi is the item's own
        nfe.Det[i].Imposto.IPI->cEnq = QStringLiteral("999");
    // Reads cEnq after the fill-in, so an empty code goes out as 999 and stays that way on the
    // item.
    f.Codigo("O06", "cEnq", 3, 3, ipi.cEnq, QStringLiteral("Código de Enquadramento Legal do IPI"));

    if (CST00495099) {
        // a and b stand for the rate form and the unit form. When both are positive an alert is
        // raised, and b still decides which form is written. Example: vBC=100, pIPI=10, qUnid=0
        // and vUnid=0 give a=110 and b=0, so vBC and pIPI are written.
        const Currency a = ipi.vBC + ipi.pIPI;
        const Currency b = ipi.qUnid + ipi.vUnid;
        if (a > kZero && b > kZero)
            Alerta(QStringLiteral("O07"), QStringLiteral("IPITrib"), QStringLiteral("IPI Tributável"),
                   QStringLiteral("As TAG <vBC> e <pIPI> não podem ser informadas em conjunto com as TAG <qUnid> e <vUnid>"));
        Grupo(QStringLiteral("IPITrib"), QStringLiteral("O07"));
        f.Codigo("O09", "CST", 2, 2, CSTIPIToStr(ipi.CST), dCSTImp);
        if (b > kZero) {
            f.Quantidade("O11", "qUnid", ipi.qUnid,
                         QStringLiteral("Quantidade total na unidade padrão para tributação (somente para os produtos "
                                        "tributados por unidade)"));
            f.ValorUnidade("O12", "vUnid", ipi.vUnid, QStringLiteral("Valor por Unidade Tributável"));
        } else {
            f.Valor("O10", "vBC", ipi.vBC, dVBCImp);
            f.Aliquota("O13", "pIPI", ipi.pIPI, QStringLiteral("Alíquota do IPI"));
        }
        f.Valor("O14", "vIPI", ipi.vIPI, QStringLiteral("Valor do Imposto sobre Produtos Industrializados"));
        Grupo(QStringLiteral("/IPITrib"));
    } else {
        // Untaxed CSTs carry only the CST inside IPINT.
        Grupo(QStringLiteral("IPINT"), QStringLiteral("O08"));
        f.Codigo("O09", "CST", 2, 2, CSTIPIToStr(ipi.CST), dCSTImp);
        Grupo(QStringLiteral("/IPINT"));
    }
    Grupo(QStringLiteral("/IPI"));
}

// II is written when any amount is positive or the CFOP starts with '3', and then all four amounts
// are required.
void TNFeW::GerarDetImpostoII(int i)
{
    const TDetCollectionItem& det = FNFe->Det[i];
    const TII& ii = det.Imposto.II;
    if (!(AlgumPositivo({ii.vBc, ii.vDespAdu, ii.vII, ii.vIOF}) || det.Prod.CFOP.startsWith(QLatin1Char('3'))))
        return;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    Grupo(QStringLiteral("II"), QStringLiteral("P01"));
    f.Valor("P02", "vBC", ii.vBc, dVBCImp);
    f.Valor("P03", "vDespAdu", ii.vDespAdu, QStringLiteral("Valor das despesas aduaneiras"));
    f.Valor("P04", "vII", ii.vII, QStringLiteral("Valor do Imposto de Importação"));
    f.Valor("P04", "vIOF", ii.vIOF, QStringLiteral("Valor do Imposto sobre operações Financeiras"));
    Grupo(QStringLiteral("/II"));
}

void TNFeW::GerarDetImpostoPIS(int i)
{
    // Model 55 always writes PIS. Other models skip it unless an amount is nonzero or the CST is
    // non-taxed, 49 or 99. The branches pick a subgroup by CST: 01 and 02 take a rate, 03 takes a
    // quantity, 04 to 09 are non-taxed, and 49 or above takes either form.
    const TPIS& p = FNFe->Det[i].Imposto.PIS;
    using enum TpcnCstPis;
    const int ordem = static_cast<int>(p.CST);
    // Relies on pis04 through pis09 being declared in that order in the enum.
    const bool naoTributado = p.CST >= pis04 && p.CST <= pis09;
    if (FNFe->Ide.modelo != 55 && !(p.vBC != kZero || p.pPIS != kZero || p.vPIS != kZero || p.qBCProd != kZero ||
                                    p.vAliqProd != kZero || naoTributado || p.CST == pis49 || p.CST == pis99))
        return;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    auto aliquota = [&]() {
        f.Valor("Q07", "vBC", p.vBC, dVBCImp);
        f.Aliquota("Q08", "pPIS", p.pPIS, dPPIS);
    };
    auto quantidade = [&]() {
        f.Quantidade("Q10", "qBCProd", p.qBCProd, dQBCProd);
        f.ValorUnidade("Q11", "vAliqProd", p.vAliqProd, dVAliqProd);
    };
    Grupo(QStringLiteral("PIS"), QStringLiteral("Q01"));
    if (p.CST == pis01 || p.CST == pis02) {
        Grupo(QStringLiteral("PISAliq"), QStringLiteral("Q02"));
        f.Codigo("Q06", "CST", 2, 2, CSTPISToStr(p.CST), dCSTImp);
        aliquota();
        f.Valor("Q09", "vPIS", p.vPIS, dVPIS);
        Grupo(QStringLiteral("/PISAliq"));
    } else if (p.CST == pis03) {
        Grupo(QStringLiteral("PISQtde"), QStringLiteral("Q03"));
        f.Codigo("Q06", "CST", 2, 2, CSTPISToStr(p.CST), dCSTImp);
        quantidade();
        f.Valor("Q09", "vPIS", p.vPIS, dVPIS);
        Grupo(QStringLiteral("/PISQtde"));
    } else if (naoTributado) {
        Grupo(QStringLiteral("PISNT"), QStringLiteral("Q04"));
        f.Codigo("Q06", "CST", 2, 2, CSTPISToStr(p.CST), dCSTImp);
        Grupo(QStringLiteral("/PISNT"));
    } else if (ordem >= static_cast<int>(pis49)) {
        // Same rule as IPI: an alert when both forms are positive, and the quantity form wins.
        // Example: qBCProd=10 and vAliqProd=0.5 give b=10.5, so qBCProd and vAliqProd are written
        // instead of vBC and pPIS.
        const Currency a = p.vBC + p.pPIS;
        const Currency b = p.qBCProd + p.vAliqProd;
        if (a > kZero && b > kZero)
            Alerta(QStringLiteral("Q05"), QStringLiteral("PISOutr"), QStringLiteral("Grupo PIS outras operações"),
                   QStringLiteral("As TAG <vBC> e <pPIS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"));
        Grupo(QStringLiteral("PISOutr"), QStringLiteral("Q05"));
        f.Codigo("Q06", "CST", 2, 2, CSTPISToStr(p.CST), dCSTImp);
        if (b > kZero)
            quantidade();
        else
            aliquota();
        f.Valor("Q09", "vPIS", p.vPIS, dVPIS);
        Grupo(QStringLiteral("/PISOutr"));
    }
    Grupo(QStringLiteral("/PIS"));
}

void TNFeW::GerarDetImpostoPISST(int i)
{
    // Written only when some member is positive. Each form whose sum is positive gets its own
    // PISST group, so both positive sums write two groups after the alert. Example: only vPIS=5
    // raises the empty alert and writes no group.
    const TPISST& p = FNFe->Det[i].Imposto.PISST;
    if (!AlgumPositivo({p.vBc, p.pPis, p.qBCProd, p.vAliqProd, p.vPIS}))
        return;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    const QString desc = QStringLiteral("Grupo PIS outras operações");
    const Currency a = p.vBc + p.pPis;
    const Currency b = p.qBCProd + p.vAliqProd;
    if (a > kZero && b > kZero)
        Alerta(QStringLiteral("R01"), QStringLiteral("PISST"), desc,
               QStringLiteral("As TAG <vBC> e <pPIS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"));
    // the tax alone has no form to be written in
    if (!(a > kZero) && !(b > kZero))
        Alerta(QStringLiteral("R01"), QStringLiteral("PISST"), desc, ERR_MSG_VAZIO);
    if (a > kZero) {
        Grupo(QStringLiteral("PISST"), QStringLiteral("R01"));
        f.Valor("R02", "vBC", p.vBc, dVBCImp);
        f.Aliquota("R03", "pPIS", p.pPis, dPPIS);
        f.Valor("R06", "vPIS", p.vPIS, dVPIS);
        Grupo(QStringLiteral("/PISST"));
    }
    if (b > kZero) {
        Grupo(QStringLiteral("PISST"), QStringLiteral("R01"));
        f.Quantidade("R04", "qBCProd", p.qBCProd, dQBCProd);
        f.ValorUnidade("R05", "vAliqProd", p.vAliqProd, dVAliqProd);
        f.Valor("R06", "vPIS", p.vPIS, dVPIS);
        Grupo(QStringLiteral("/PISST"));
    }
}

void TNFeW::GerarDetImpostoCOFINS(int i)
{
    // Mirrors GerarDetImpostoPIS with the S ids: the same model-55 gate, the same CST branches,
    // and the quantity form winning in COFINSOutr.
    const TCOFINS& c = FNFe->Det[i].Imposto.COFINS;
    using enum TpcnCstCofins;
    // Relies on cof04 through cof09 being declared in that order.
    const bool naoTributado = c.CST >= cof04 && c.CST <= cof09;
    if (FNFe->Ide.modelo != 55 &&
        !(c.vBC != kZero || c.pCOFINS != kZero || c.vCOFINS != kZero || c.qBCProd != kZero || c.vAliqProd != kZero ||
          naoTributado || c.CST == cof49 || c.CST == cof99))
        return;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    auto aliquota = [&]() {
        f.Valor("S07", "vBC", c.vBC, dVBCImp);
        f.Aliquota("S08", "pCOFINS", c.pCOFINS, dPCOFINS);
    };
    auto quantidade = [&]() {
        f.Quantidade("S09", "qBCProd", c.qBCProd, dQBCProd);
        f.ValorUnidade("S10", "vAliqProd", c.vAliqProd, dVAliqProd);
    };
    Grupo(QStringLiteral("COFINS"), QStringLiteral("S01"));
    if (c.CST == cof01 || c.CST == cof02) {
        Grupo(QStringLiteral("COFINSAliq"), QStringLiteral("S02"));
        f.Codigo("S06", "CST", 2, 2, CSTCOFINSToStr(c.CST), dCSTImp);
        aliquota();
        f.Valor("S11", "vCOFINS", c.vCOFINS, dVCOFINS);
        Grupo(QStringLiteral("/COFINSAliq"));
    } else if (c.CST == cof03) {
        Grupo(QStringLiteral("COFINSQtde"), QStringLiteral("S03"));
        f.Codigo("S06", "CST", 2, 2, CSTCOFINSToStr(c.CST), dCSTImp);
        quantidade();
        f.Valor("S11", "vCOFINS", c.vCOFINS, dVCOFINS);
        Grupo(QStringLiteral("/COFINSQtde"));
    } else if (naoTributado) {
        Grupo(QStringLiteral("COFINSNT"), QStringLiteral("S04"));
        f.Codigo("S06", "CST", 2, 2, CSTCOFINSToStr(c.CST), dCSTImp);
        Grupo(QStringLiteral("/COFINSNT"));
    } else if (static_cast<int>(c.CST) >= static_cast<int>(cof49)) {
        const Currency a = c.vBC + c.pCOFINS;
        const Currency b = c.qBCProd + c.vAliqProd;
        if (a > kZero && b > kZero)
            Alerta(QStringLiteral("S05"), QStringLiteral("COFINSOutr"), QStringLiteral("Grupo PIS outras operações"),
                   QStringLiteral("As TAG <vBC> e <pCOFINS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"));
        Grupo(QStringLiteral("COFINSOutr"), QStringLiteral("S05"));
        f.Codigo("S06", "CST", 2, 2, CSTCOFINSToStr(c.CST), dCSTImp);
        if (b > kZero)
            quantidade();
        else
            aliquota();
        f.Valor("S11", "vCOFINS", c.vCOFINS, dVCOFINS);
        Grupo(QStringLiteral("/COFINSOutr"));
    }
    Grupo(QStringLiteral("/COFINS"));
}

void TNFeW::GerarDetImpostoCOFINSST(int i)
{
    // Mirrors GerarDetImpostoPISST with the T ids, including the possibility of two COFINSST
    // groups.
    const TCOFINSST& c = FNFe->Det[i].Imposto.COFINSST;
    if (!AlgumPositivo({c.vBC, c.pCOFINS, c.qBCProd, c.vAliqProd, c.vCOFINS}))
        return;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    const QString desc = QStringLiteral("Grupo de COFINS Substituição Tributária");
    const Currency a = c.vBC + c.pCOFINS;
    const Currency b = c.qBCProd + c.vAliqProd;
    if (a > kZero && b > kZero)
        Alerta(QStringLiteral("T01"), QStringLiteral("COFINSST"), desc,
               QStringLiteral("As TAG <vBC> e <pCOFINS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"));
    // the tax alone has no form to be written in
    if (!(a > kZero) && !(b > kZero))
        Alerta(QStringLiteral("T01"), QStringLiteral("COFINSST"), desc, ERR_MSG_VAZIO);
    if (a > kZero) {
        Grupo(QStringLiteral("COFINSST"), QStringLiteral("T01"));
        f.Valor("T02", "vBC", c.vBC, dVBCImp);
        f.Aliquota("T03", "pCOFINS", c.pCOFINS, dPCOFINS);
        f.Valor("T06", "vCOFINS", c.vCOFINS, dVCOFINS);
        Grupo(QStringLiteral("/COFINSST"));
    }
    if (b > kZero) {
        Grupo(QStringLiteral("COFINSST"), QStringLiteral("T01"));
        f.Quantidade("T04", "qBCProd", c.qBCProd, dQBCProd);
        f.ValorUnidade("T05", "vAliqProd", c.vAliqProd, dVAliqProd);
        f.Valor("T06", "vCOFINS", c.vCOFINS, dVCOFINS);
        Grupo(QStringLiteral("/COFINSST"));
    }
}

void TNFeW::GerarDetImpostoISSQN(int i)
{
    // Written when an amount is positive, cMunFG is positive or cListServ is filled.
    const TISSQN& s = FNFe->Det[i].Imposto.ISSQN;
    if (!(AlgumPositivo({s.vBC, s.vAliq, s.vISSQN}) || s.cMunFG > 0 || !s.cListServ.isEmpty()))
        return;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    const bool v310 = Desde(3.10);
    const QString descMun = QStringLiteral("Código do Município FG");
    const QString descLista = QStringLiteral("Lista Prestação de Serviços");

    Grupo(QStringLiteral("ISSQN"), QStringLiteral("U01"));
    f.Valor("U02", "vBC", s.vBC, QStringLiteral("Valor da Base de Cálculo do ISSQN"));
    f.Aliquota("U03", "vAliq", s.vAliq, QStringLiteral("Alíquota"));
    f.Valor("U04", "vISSQN", s.vISSQN, QStringLiteral("Valor do Imposto sobre Serviço de Qualquer Natureza"));
    Campo(tcInt, QStringLiteral("U05"), QStringLiteral("cMunFG"), 7, 7, 1, s.cMunFG, descMun);
    // The municipality code is always written, and an alert is added when ValidarMunicipio rejects
    // it.
    if (!ValidarMunicipio(s.cMunFG))
        Alerta(QStringLiteral("U05"), QStringLiteral("cMunFG"), descMun, ERR_MSG_INVALIDO);
    // From layout 3.10 the list code is exactly 5 characters; earlier it is 3 to 4.
    if (v310)
        f.Codigo("U06", "cListServ", 5, 5, s.cListServ, descLista);
    else
        f.Codigo("U06", "cListServ", 3, 4, s.cListServ, descLista);
    if (FOpcoes.ValidarListaServicos() && !s.cListServ.isEmpty()) {
        // In the 3.10 form the character at index 2 is dropped before the number is parsed.
        // Example: "14.01" gives "1401" and then 1401. Text that does not parse is checked as 0.
        const QString codigo = v310 ? s.cListServ.left(2) + s.cListServ.mid(3, 2) : s.cListServ;
        bool ok = false;
        int n = codigo.toInt(&ok);
        if (!ok)
            n = 0;
        if (!ValidarCListServ(n))
            Alerta(QStringLiteral("U06"), QStringLiteral("cListServ"), descLista, ERR_MSG_INVALIDO);
    }
    // cSitTrib belongs only to layouts from 2.00 up to, but not including, 3.00.
    if (Desde(2.00) && !Desde(3.00))
        f.Codigo("U07", "cSitTrib", 1, 1, ISSQNcSitTribToStr(s.cSitTrib), QStringLiteral("Código de Tributação do ISSQN"));
    // From layout 3.10 the deductions, codes and location are optional, while indISS and
    // indIncentivo are required.
    if (v310) {
        f.Valor("U07", "vDeducao", s.vDeducao, QStringLiteral("Valor da Dedução"), 0);
        f.Valor("U08", "vOutro", s.vOutro, QStringLiteral("Valor Outras Deduções"), 0);
        f.Valor("U09", "vDescIncond", s.vDescIncond, QStringLiteral("Valor Desconto Incondicionado"), 0);
        f.Valor("U10", "vDescCond", s.vDescCond, QStringLiteral("Valor Desconto Condicionado"), 0);
        f.Valor("U12", "vISSRet", s.vISSRet, QStringLiteral("Valor Retenção ISS"), 0);
        f.Codigo("U13", "indISS", 1, 1, indISSToStr(s.indISS), QStringLiteral("Indicador da Exigibilidade do ISS"));
        f.Codigo("U14", "cServico", 1, 20, s.cServico, QStringLiteral("Código do Serviço"), 0);
        Campo(tcInt, QStringLiteral("U15"), QStringLiteral("cMun"), 1, 7, 0, s.cMun, QStringLiteral("Código do Município"));
        Campo(tcInt, QStringLiteral("U16"), QStringLiteral("cPais"), 1, 4, 0, s.cPais, QStringLiteral("Código do País"));
        f.Codigo("U17", "nProcesso", 1, 30, s.nProcesso, QStringLiteral("Número do Processo"), 0);
        f.Codigo("U18", "indIncentivo", 1, 1, indIncentivoToStr(s.indIncentivo),
                 QStringLiteral("Indicador de Incentivo Fiscal"));
    }
    Grupo(QStringLiteral("/ISSQN"));
}

void TNFeW::GerarDetImpostoICMSUFDest(int i)
{
    // Every field is required. vBCFCPUFDest is written only from layout 4.00, and pICMSInter
    // always has two decimals.
    const TICMSUFDest& u = FNFe->Det[i].Imposto.ICMSUFDest;
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    Grupo(QStringLiteral("ICMSUFDest"), QStringLiteral("NA01"));
    f.Valor("NA03", "vBCUFDest", u.vBCUFDest, QStringLiteral("Valor da BC do ICMS na UF do destinatário"));
    if (Desde(4.00))
        f.Valor("NA04", "vBCFCPUFDest", u.vBCFCPUFDest, QStringLiteral("Valor da BC do ICMS na UF do destinatário"));
    f.Aliquota("NA05", "pFCPUFDest", u.pFCPUFDest,
               QStringLiteral("Alíquota do ICMS realtivo ao Fundo de Combate à Pobreza"));
    f.Aliquota("NA07", "pICMSUFDest", u.pICMSUFDest, QStringLiteral("Alíquota interna da UF do destinatário"));
    f.Aliquota2("NA09", "pICMSInter", u.pICMSInter, QStringLiteral("Alíquota interestadual das UF envolvidas"));
    f.Aliquota("NA11", "pICMSInterPart", u.pICMSInterPart,
               QStringLiteral("Percentual provisório de partilha entre os Estados"));
    f.Valor("NA13", "vFCPUFDest", u.vFCPUFDest, QStringLiteral("Valor do ICMS realtivo ao Fundo de Combate à Pobreza"));
    f.Valor("NA15", "vICMSUFDest", u.vICMSUFDest, QStringLiteral("Valor do ICMS de partilha para a UF do destinatário"));
    f.Valor("NA17", "vICMSUFRemet", u.vICMSUFRemet, QStringLiteral("Valor do ICMS de partilha para a UF do remetente"));
    Grupo(QStringLiteral("/ICMSUFDest"));
}

void TNFeW::GerarDetDevol(int i)
{
    // Writes the return group for item i: pDevol as a required two-decimal rate, then the returned
    // IPI inside an inner IPI group.
    const TDetCollectionItem& det = FNFe->Det[i];
    const FormaImposto f(*FGerador, FUsar_tcDe4);
    Grupo(QStringLiteral("impostoDevol"), QStringLiteral("U50"));
    f.Aliquota2("U51", "pDevol", det.pDevol, QStringLiteral("Percentual da Mercadoria Devolvida"));
    Grupo(QStringLiteral("IPI"), QStringLiteral("U60"));
    FGerador->IDNivel = QStringLiteral("U50");  // TXT: one record for the group
    f.Valor("U61", "vIPIDevol", det.vIPIDevol, QStringLiteral("Valor do IPI Devolvido"));
    Grupo(QStringLiteral("/IPI"));
    Grupo(QStringLiteral("/impostoDevol"));
}

}  // namespace fiscal
