// The groups after the items: totals, transport, billing, payment and the closing groups.

#include "fiscal/base/access_key.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/tax_code_tables.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/nfe_writer.h"

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// A default-constructed Currency, the threshold that AlgumPositivo compares every value against.
const Currency kZero;

// Decides whether an optional money group has content: returns true at the first value strictly
// greater than kZero, so negative values never count and an empty list gives false. Example: {0,
// -5, 3} returns true when it reaches 3, and {0, -5} returns false.
bool AlgumPositivo(std::initializer_list<Currency> valores)
{
    for (const Currency v : valores)
        if (v > kZero)
            return true;
    return false;
}

// Alert text for collections that exceed their limit: the number is appended to
// ERR_MSG_MAIOR_MAXIMO, so Maximo(5) ends in "5".
QString Maximo(int n) { return ERR_MSG_MAIOR_MAXIMO + QString::number(n); }

// An attribute value in double quotes, filtered as element text is: characters XML does not
// allow go with an alert, and the markup characters become entities.
QString Atributo(TGerador& g, const QString& valor, const QString& id, const QString& tag, const QString& descricao)
{
    // Filled through the out-pointer with how many characters RemoverCaracteresProibidosXML
    // dropped.
    qsizetype removidos = 0;
    // FiltrarTextoXML runs first with the generator's own RetirarEspacos and RetirarAcentos
    // options, so an attribute gets the same space and accent handling as element text; the
    // removal of prohibited characters is applied to its result.
    const QString filtrado = RemoverCaracteresProibidosXML(
        FiltrarTextoXML(g.Opcoes.RetirarEspacos, valor, g.Opcoes.RetirarAcentos, true, QStringLiteral(";")),
        &removidos);
    // The alert is only a warning: the filtered value is still returned and used in the opening
    // tag.
    if (removidos > 0)
        g.wAlerta(id, tag, descricao, ERR_MSG_CARACTER_PROIBIDO);
    return filtrado;
}

}  // namespace

// ICMSTot is written on every call, while ISSQNtot and retTrib check their own values and may
// write nothing, leaving total with only ICMSTot.
void TNFeW::GerarTotal()
{
    Grupo(QStringLiteral("total"), QStringLiteral("W01"));
    GerarTotalICMSTotal();
    GerarTotalISSQNtot();
    GerarTotalretTrib();
    Grupo(QStringLiteral("/total"));
}

// Fields are written in call order, so a new total must be inserted at its place in the tag
// sequence, e.g. vFCP between the destination-state trio and vBCST.
void TNFeW::GerarTotalICMSTotal()
{
    const TICMSTot& t = FNFe->Total.ICMSTot;
    // Fixes every ICMS total as a tcDe2 value of 1 to 15 characters; only the occurrence argument
    // and description change per field.
    auto v = [this](const char* id, const char* tag, Currency valor, int occ, const QString& desc) {
        Campo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 15, occ, valor, desc);
    };
    const QString dICMS = QStringLiteral("Valor do ICMS");
    const QString dFCPST = QStringLiteral("Valor do FCP retido por Substituição Tributária");
    Grupo(QStringLiteral("ICMSTot"), QStringLiteral("W02"));
    v("W03", "vBC", t.vBC, 1, QStringLiteral("Valor da BC do ICMS"));
    v("W04", "vICMS", t.vICMS, 1, dICMS);
    // From Desde(3.10) on, vICMSDeson is passed with occurrence 1, the three destination and
    // sender state values with 0.
    if (Desde(3.10)) {
        v("W04a", "vICMSDeson", t.vICMSDeson, 1, QStringLiteral("Valor do ICMS Desoneração"));
        v("W04c", "vFCPUFDest", t.vFCPUFDest, 0, dICMS);
        v("W04e", "vICMSUFDest", t.vICMSUFDest, 0, dICMS);
        v("W04g", "vICMSUFRemet", t.vICMSUFRemet, 0, dICMS);
    }
    // vFCP, and below vFCPST, vFCPSTRet and vIPIDevol, are written only under Desde(4.00).
    if (Desde(4.00))
        v("W04h", "vFCP", t.vFCP, 1, QStringLiteral("Valor do ICMS relativo ao Fundo de Combate à Pobreza (FCP)"));
    v("W05", "vBCST", t.vBCST, 1, QStringLiteral("Valor da BC do ICMS ST"));
    v("W06", "vST", t.vST, 1, QStringLiteral("Valor TOTAL Icms substituição Tributária"));
    if (Desde(4.00)) {
        v("W06a", "vFCPST", t.vFCPST, 1, dFCPST);
        v("W06b", "vFCPSTRet", t.vFCPSTRet, 1, dFCPST);
    }
    v("W07", "vProd", t.vProd, 1, QStringLiteral("Valor Total Bruto dos Produtos ou Serviços"));
    v("W08", "vFrete", t.vFrete, 1, QStringLiteral("Valor Total do Frete"));
    v("W09", "vSeg", t.vSeg, 1, QStringLiteral("Valor Total do Seguro"));
    v("W10", "vDesc", t.vDesc, 1, QStringLiteral("Valor do desconto"));
    v("W11", "vII", t.vII, 1, QStringLiteral("Valor do Imposto de Importação"));
    v("W12", "vIPI", t.vIPI, 1, QStringLiteral("Valor do Imposto sobre Produtos Industrializados"));
    if (Desde(4.00))
        v("W12a", "vIPIDevol", t.vIPIDevol, 1, QStringLiteral("Valor do IPI Devolvido"));
    v("W13", "vPIS", t.vPIS, 1, QStringLiteral("Valor do PIS"));
    v("W14", "vCOFINS", t.vCOFINS, 1, QStringLiteral("Valor do COFINS"));
    v("W15", "vOutro", t.vOutro, 1, QStringLiteral("Outras Despesas Acessórias"));
    v("W16", "vNF", t.vNF, 1, QStringLiteral("Valor Total do DF-e"));
    // vTotTrib is the one field after the version blocks passed with occurrence 0.
    v("W16a", "vTotTrib", t.vTotTrib, 0, QStringLiteral("Valor Aproximado Total de Tributos"));
    Grupo(QStringLiteral("/ICMSTot"));
}

// Written only when one of the main service totals is positive; otherwise the whole group is left
// out of total.
void TNFeW::GerarTotalISSQNtot()
{
    const TISSQNtot& t = FNFe->Total.ISSQNtot;
    // Only these five values open the group: a note whose only service value is, say, vISSRet = 10
    // or vDeducao gets no ISSQNtot at all, because the 3.10 fields are never tested here.
    if (!AlgumPositivo({t.vServ, t.vBC, t.vISS, t.vPIS, t.vCOFINS}))
        return;
    // Unlike the ICMSTot helper, every value goes out with occurrence 0.
    auto v = [this](const char* id, const char* tag, Currency valor, const QString& desc) {
        Campo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 15, 0, valor, desc);
    };
    Grupo(QStringLiteral("ISSQNtot"), QStringLiteral("W17"));
    v("W18", "vServ", t.vServ,
      QStringLiteral("Valor total dos Serviços sob não incidência ou não Tributados pelo ICMS  / Valor do Serviço"));
    v("W19", "vBC", t.vBC, QStringLiteral("Valor da BC do ICMS"));
    v("W20", "vISS", t.vISS, QStringLiteral("Valor do Imposto sobre Serviço"));
    v("W21", "vPIS", t.vPIS, QStringLiteral("Valor do PIS"));
    v("W22", "vCOFINS", t.vCOFINS, QStringLiteral("Valor do COFINS"));
    // The competence date and the deduction and retention fields exist only from Desde(3.10);
    // before that the group ends after vCOFINS.
    if (Desde(3.10)) {
        // tcDat with a fixed length of 10 and occurrence 1, while the money fields around it use
        // 0.
        Campo(tcDat, QStringLiteral("W22a"), QStringLiteral("dCompet"), 10, 10, 1, t.dCompet,
              QStringLiteral("Data da Prestação do Serviço"));
        v("W22b", "vDeducao", t.vDeducao, QStringLiteral("Valor da Dedução"));
        v("W22c", "vOutro", t.vOutro, QStringLiteral("Valor Outras Deduções"));
        v("W22d", "vDescIncond", t.vDescIncond, QStringLiteral("Valor Desconto Incondicionado"));
        v("W22e", "vDescCond", t.vDescCond, QStringLiteral("Valor Desconto Condicionado"));
        v("W22f", "vISSRet", t.vISSRet, QStringLiteral("Valor Retenção ISS"));
        // cRegTrib is omitted for RTISSNenhum; any other value is converted to its one-character
        // code by RegTribISSQNToStr.
        if (t.cRegTrib != TpcnRegTribISSQN::RTISSNenhum)
            Campo(tcStr, QStringLiteral("W22g"), QStringLiteral("cRegTrib"), 1, 1, 0, RegTribISSQNToStr(t.cRegTrib),
                  QStringLiteral("Código do Regime Especial de Tributação"));
    }
    Grupo(QStringLiteral("/ISSQNtot"));
}

// The same presence rule as ISSQNtot, over the seven withheld values.
void TNFeW::GerarTotalretTrib()
{
    const TretTrib& t = FNFe->Total.retTrib;
    // All seven at zero or below means no retTrib element; one positive value writes all seven
    // fields.
    if (!AlgumPositivo({t.vRetPIS, t.vRetCOFINS, t.vRetCSLL, t.vBCIRRF, t.vIRRF, t.vBCRetPrev, t.vRetPrev}))
        return;
    auto v = [this](const char* id, const char* tag, Currency valor, const QString& desc) {
        Campo(tcDe2, QLatin1String(id), QLatin1String(tag), 1, 15, 0, valor, desc);
    };
    Grupo(QStringLiteral("retTrib"), QStringLiteral("W23"));
    v("W24", "vRetPIS", t.vRetPIS, QStringLiteral("Valor Retido do PIS"));
    v("W25", "vRetCOFINS", t.vRetCOFINS, QStringLiteral("Valor Retido do COFINS"));
    v("W26", "vRetCSLL", t.vRetCSLL, QStringLiteral("Valor Retido da CONTRIBUIÇÃO SOCIAL SOBRE O LUCRO LÍQUIDO"));
    v("W27", "vBCIRRF", t.vBCIRRF, QStringLiteral("Base de Cálculo do IRRF"));
    v("W28", "vIRRF", t.vIRRF, QStringLiteral("Valor do Imposto de Renda Retido na Fonte"));
    v("W29", "vBCRetPrev", t.vBCRetPrev, QStringLiteral("Base de Cálculo da Retenção da Previdência Social"));
    v("W30", "vRetPrev", t.vRetPrev, QStringLiteral("Valor da Retenção da Previdência Social"));
    Grupo(QStringLiteral("/retTrib"));
}

// modFrete is always written, then each transport subgroup decides on its own whether it has
// content, in the fixed order of the tags.
void TNFeW::GerarTransp()
{
    const TTransp& t = FNFe->Transp;
    Grupo(QStringLiteral("transp"), QStringLiteral("X01"));
    Campo(tcStr, QStringLiteral("X02"), QStringLiteral("modFrete"), 1, 1, 1, modFreteToStr(t.modFrete),
          QStringLiteral("Modalidade do Frete"));
    GerarTranspTransporta();
    GerarTranspRetTransp();
    GerarTranspVeicTransp();
    GerarTranspReboque();
    // The level switch runs only when vagao or balsa has non-blank text; the two Campo calls
    // themselves run unconditionally with occurrence 0.
    if (!Trim(t.vagao).isEmpty() || !Trim(t.balsa).isEmpty())
        FGerador->gtNivel(QStringLiteral("X22"));  // TXT: they share the trailer's record
    Campo(tcStr, QStringLiteral("X25a"), QStringLiteral("vagao"), 1, 20, 0, t.vagao, QStringLiteral("Identificação do vagão"));
    Campo(tcStr, QStringLiteral("X25b"), QStringLiteral("balsa"), 1, 20, 0, t.balsa, QStringLiteral("Identificação da balsa"));
    GerarTranspVol();
    Grupo(QStringLiteral("/transp"));
}

// Nothing is written when all six carrier fields are blank after trimming.
void TNFeW::GerarTranspTransporta()
{
    const TTransporta& r = FNFe->Transp.Transporta;
    // IE "ISENTO" counts as content here, so a carrier with only that text still gets a transporta
    // group.
    if (Trim(r.CNPJCPF).isEmpty() && Trim(r.xNome).isEmpty() && Trim(r.IE).isEmpty() && Trim(r.xEnder).isEmpty() &&
        Trim(r.xMun).isEmpty() && Trim(r.UF).isEmpty())
        return;
    const QString descIE = QStringLiteral("Inscrição Estadual");
    Grupo(QStringLiteral("transporta"), QStringLiteral("X03"));
    // The CNPJ/CPF call is skipped for blank input; X04 and X05 are the ids handed to
    // wCampoCNPJCPF for its two choices.
    if (!Trim(r.CNPJCPF).isEmpty())
        FGerador->wCampoCNPJCPF(QStringLiteral("X04"), QStringLiteral("X05"), r.CNPJCPF, true, true);
    Campo(tcStr, QStringLiteral("X06"), QStringLiteral("xNome"), 1, 60, 0, r.xNome, QStringLiteral("Razão Social ou Nome"));
    // SameText makes the test case-insensitive, but the field is always written as the literal
    // uppercase "ISENTO"; e.g. " isento " becomes "ISENTO".
    if (SameText(Trim(r.IE), QStringLiteral("ISENTO"))) {
        Campo(tcStr, QStringLiteral("X07"), QStringLiteral("IE"), 2, 14, 0, QStringLiteral("ISENTO"), descIE);
    } else {
        // Only the digits are written, so "12.345.678" goes out as "12345678".
        Campo(tcStr, QStringLiteral("X07"), QStringLiteral("IE"), 2, 14, 0, OnlyNumber(r.IE), descIE);
        // Text with no digits at all, such as "N/A", gets an invalid alert and skips the check by
        // state; the check against UF runs only when ValidarInscricoes is on.
        if (!Trim(r.IE).isEmpty() && OnlyNumber(r.IE).isEmpty())
            Alerta(QStringLiteral("X07"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
        else if (FOpcoes.ValidarInscricoes() && !r.IE.isEmpty() && !checks::ValidarIE(r.IE, r.UF))
            Alerta(QStringLiteral("X07"), QStringLiteral("IE"), descIE, ERR_MSG_INVALIDO);
    }
    Campo(tcStr, QStringLiteral("X08"), QStringLiteral("xEnder"), 1, 60, 0, r.xEnder, QStringLiteral("Endereço Completo"));
    Campo(tcStr, QStringLiteral("X09"), QStringLiteral("xMun"), 1, 60, 0, r.xMun, QStringLiteral("Nome do Município"));
    // UF is written and validated only when non-blank, so a carrier without UF raises no UF alert.
    if (!Trim(r.UF).isEmpty()) {
        Campo(tcStr, QStringLiteral("X10"), QStringLiteral("UF"), 1, 2, 0, r.UF, QStringLiteral("Sigla da UF"));
        if (!ValidarUF(r.UF))
            Alerta(QStringLiteral("X10"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
    }
    Grupo(QStringLiteral("/transporta"));
}

// Present when any of the four values is positive, CFOP has text or cMunFG is above zero; then all
// six fields go out with occurrence 1.
void TNFeW::GerarTranspRetTransp()
{
    const TretTransp& r = FNFe->Transp.retTransp;
    if (!(AlgumPositivo({r.vServ, r.vBCRet, r.pICMSRet, r.vICMSRet}) || !Trim(r.CFOP).isEmpty() || r.cMunFG > 0))
        return;
    const QString descMun = QStringLiteral("Código do Município FG");
    Grupo(QStringLiteral("retTransp"), QStringLiteral("X11"));
    Campo(tcDe2, QStringLiteral("X12"), QStringLiteral("vServ"), 1, 15, 1, r.vServ,
          QStringLiteral("Valor total dos Serviços sob não incidência ou não Tributados pelo ICMS  / Valor do Serviço"));
    Campo(tcDe2, QStringLiteral("X13"), QStringLiteral("vBCRet"), 1, 15, 1, r.vBCRet, QStringLiteral("BC da Retenção do ICMS"));
    Campo(tcDe2, QStringLiteral("X14"), QStringLiteral("pICMSRet"), 1, 5, 1, r.pICMSRet, QStringLiteral("Alíquota da Retenção"));
    Campo(tcDe2, QStringLiteral("X15"), QStringLiteral("vICMSRet"), 1, 15, 1, r.vICMSRet, QStringLiteral("Valor do ICMS Retido"));
    // tcEsp with a fixed length of 4, fed only the digits of CFOP, so "5.353" becomes "5353".
    Campo(tcEsp, QStringLiteral("X16"), QStringLiteral("CFOP"), 4, 4, 1, OnlyNumber(r.CFOP), QStringLiteral("CFOP"));
    // The city code is written as its decimal digits with a fixed length of 7, so a group opened
    // only by a value still carries cMunFG, e.g. "0" for a zero code.
    Campo(tcStr, QStringLiteral("X17"), QStringLiteral("cMunFG"), 7, 7, 1, QString::number(r.cMunFG), descMun);
    // Validated even when the group was opened by a value alone, so a zero cMunFG gives an alert
    // here as well.
    if (!ValidarMunicipio(r.cMunFG))
        Alerta(QStringLiteral("X17"), QStringLiteral("cMunFG"), descMun, ERR_MSG_INVALIDO);
    Grupo(QStringLiteral("/retTransp"));
}

// Written when placa, UF or RNTC has text; placa and UF then go out with occurrence 1.
void TNFeW::GerarTranspVeicTransp()
{
    const TveicTransp& v = FNFe->Transp.veicTransp;
    if (Trim(v.placa).isEmpty() && Trim(v.UF).isEmpty() && Trim(v.RNTC).isEmpty())
        return;
    Grupo(QStringLiteral("veicTransp"), QStringLiteral("X18"));
    Campo(tcStr, QStringLiteral("X19"), QStringLiteral("placa"), 6, 7, 1, v.placa, QStringLiteral("Placa do Veículo"));
    Campo(tcStr, QStringLiteral("X20"), QStringLiteral("UF"), 2, 2, 1, v.UF, QStringLiteral("Sigla da UF"));
    // UF is checked whenever the group exists, so a vehicle given only a placa gets an invalid UF
    // alert.
    if (!ValidarUF(v.UF))
        Alerta(QStringLiteral("X20"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
    Campo(tcStr, QStringLiteral("X21"), QStringLiteral("RNTC"), 1, 20, 0, v.RNTC,
          QStringLiteral("Registro Nacional de Transportador de Carga (ANTT)"));
    Grupo(QStringLiteral("/veicTransp"));
}

// One reboque group per item, with the same three fields and UF check as veicTransp.
void TNFeW::GerarTranspReboque()
{
    const TreboqueCollection& lista = FNFe->Transp.Reboque;
    // More than five trailers only raise an alert; every item is still written, e.g. seven
    // trailers give seven groups plus one alert.
    if (lista.Count() > 5)
        Alerta(QStringLiteral("X22"), QStringLiteral("reboque"), QStringLiteral("Reboque"), Maximo(5));
    for (int n = 0; n < lista.Count(); ++n) {
        const TreboqueCollectionItem& r = lista[n];
        Grupo(QStringLiteral("reboque"), QStringLiteral("X22"));
        Campo(tcStr, QStringLiteral("X23"), QStringLiteral("placa"), 6, 7, 1, r.placa, QStringLiteral("Placa do Veículo"));
        Campo(tcStr, QStringLiteral("X24"), QStringLiteral("UF"), 2, 2, 1, r.UF, QStringLiteral("Sigla da UF"));
        if (!ValidarUF(r.UF))
            Alerta(QStringLiteral("X24"), QStringLiteral("UF"), QStringLiteral("Sigla da UF"), ERR_MSG_INVALIDO);
        Campo(tcStr, QStringLiteral("X25"), QStringLiteral("RNTC"), 1, 20, 0, r.RNTC,
              QStringLiteral("Registro Nacional de Transportador de Carga (ANTT)"));
        Grupo(QStringLiteral("/reboque"));
    }
}

// One vol group per item; its seals are nested inside by passing the loop index.
void TNFeW::GerarTranspVol()
{
    const TVolCollection& lista = FNFe->Transp.Vol;
    for (int n = 0; n < lista.Count(); ++n) {
        const TVolCollectionItem& v = lista[n];
        Grupo(QStringLiteral("vol"), QStringLiteral("X26"));
        // qVol is the only volume field with occurrence 1; kind, brand, numbering and the two
        // weights use 0.
        Campo(tcInt, QStringLiteral("X27"), QStringLiteral("qVol"), 1, 15, 1, v.qVol,
              QStringLiteral("Quantidade de volumes transportados"));
        Campo(tcStr, QStringLiteral("X28"), QStringLiteral("esp"), 1, 60, 0, v.esp,
              QStringLiteral("Espécie dos volumes transportados"));
        Campo(tcStr, QStringLiteral("X29"), QStringLiteral("marca"), 1, 60, 0, v.marca,
              QStringLiteral("Marca dos volumes transportados"));
        Campo(tcStr, QStringLiteral("X30"), QStringLiteral("nVol"), 1, 60, 0, v.nVol,
              QStringLiteral("Numeração dos volumes transportados"));
        // Weights are tcDe3, three decimals instead of the two used for money.
        Campo(tcDe3, QStringLiteral("X31"), QStringLiteral("pesoL"), 1, 15, 0, v.pesoL, QStringLiteral("Peso Líquido (em kg)"));
        Campo(tcDe3, QStringLiteral("X32"), QStringLiteral("pesoB"), 1, 15, 0, v.pesoB, QStringLiteral("Peso Bruto (em kg)"));
        GerarTranspVolLacres(n);
        Grupo(QStringLiteral("/vol"));
    }
}

// i must be a valid index into FNFe->Transp.Vol; GerarTranspVol passes its own loop index so each
// seal list lands inside its vol.
void TNFeW::GerarTranspVolLacres(int i)
{
    const TLacresCollection& lista = FNFe->Transp.Vol[i].Lacres;
    for (int n = 0; n < lista.Count(); ++n) {
        Grupo(QStringLiteral("lacres"), QStringLiteral("X33"));
        Campo(tcStr, QStringLiteral("X34"), QStringLiteral("nLacre"), 1, 60, 1, lista[n].nLacre,
              QStringLiteral("Número dos Lacres"));
        Grupo(QStringLiteral("/lacres"));
    }
}

// cobr opens when the invoice has a number or a positive value, or when there is at least one
// installment.
void TNFeW::GerarCobr()
{
    const TCobr& c = FNFe->Cobr;
    if (Trim(c.Fat.nFat).isEmpty() && !AlgumPositivo({c.Fat.vOrig, c.Fat.vDesc, c.Fat.vLiq}) && c.Dup.Count() == 0)
        return;
    Grupo(QStringLiteral("cobr"), QStringLiteral("Y01"));
    // GerarCobrFat repeats the invoice check, so a cobr opened only by installments contains dup
    // groups and no fat.
    GerarCobrFat();
    GerarCobrDup();
    Grupo(QStringLiteral("/cobr"));
}

void TNFeW::GerarCobrFat()
{
    const TFat& f = FNFe->Cobr.Fat;
    if (Trim(f.nFat).isEmpty() && !AlgumPositivo({f.vOrig, f.vDesc, f.vLiq}))
        return;
    // Occurrence 1 only when CamposFatObrigatorios is set and Desde(4.00) holds; with either false
    // all four invoice fields use 0.
    const int occ = FOpcoes.CamposFatObrigatorios && Desde(4.00) ? 1 : 0;
    Grupo(QStringLiteral("fat"), QStringLiteral("Y02"));
    Campo(tcStr, QStringLiteral("Y03"), QStringLiteral("nFat"), 1, 60, occ, f.nFat, QStringLiteral("Número da fatura"));
    Campo(tcDe2, QStringLiteral("Y04"), QStringLiteral("vOrig"), 1, 15, occ, f.vOrig, QStringLiteral("Valor Original da Fatura"));
    Campo(tcDe2, QStringLiteral("Y05"), QStringLiteral("vDesc"), 1, 15, occ, f.vDesc, QStringLiteral("Valor do desconto"));
    Campo(tcDe2, QStringLiteral("Y06"), QStringLiteral("vLiq"), 1, 15, occ, f.vLiq, QStringLiteral("Valor Líquido da Fatura"));
    Grupo(QStringLiteral("/fat"));
}

void TNFeW::GerarCobrDup()
{
    const TDupCollection& lista = FNFe->Cobr.Dup;
    // nDup and dVenc follow the version (1 from 4.00, 0 before), while vDup always uses 1.
    const int occ = Desde(4.00) ? 1 : 0;
    for (int n = 0; n < lista.Count(); ++n) {
        const TDupCollectionItem& d = lista[n];
        Grupo(QStringLiteral("dup"), QStringLiteral("Y07"));
        Campo(tcStr, QStringLiteral("Y08"), QStringLiteral("nDup"), 1, 60, occ, d.nDup, QStringLiteral("Número da duplicata"));
        Campo(tcDat, QStringLiteral("Y09"), QStringLiteral("dVenc"), 10, 10, occ, d.dVenc, QStringLiteral("Data de vencimento"));
        Campo(tcDe2, QStringLiteral("Y10"), QStringLiteral("vDup"), 1, 15, 1, d.vDup, QStringLiteral("Valor da duplicata"));
        Grupo(QStringLiteral("/dup"));
    }
    // The limit is tested after the loop, so 121 installments are all written and then one alert
    // is raised.
    if (lista.Count() > 120)
        Alerta(QStringLiteral("Y07"), QStringLiteral("dup"), QStringLiteral("Numero do item"), Maximo(120));
}

// From 4.00, one pag wraps a detPag per payment followed by vTroco; before that each payment is
// its own pag group with neither indPag nor vTroco.
void TNFeW::Gerarpag()
{
    const TpagCollection& lista = FNFe->pag;
    const bool v4 = Desde(4.00);
    // Writes the fields shared by both layouts; v4 is captured to pick the record id of the card
    // group.
    auto pagamento = [this, v4](const TpagCollectionItem& p) {
        Campo(tcStr, QStringLiteral("YA02"), QStringLiteral("tPag"), 2, 2, 1, FormaPagamentoToStr(p.tPag),
              QStringLiteral("Forma de Pagamento"));
        Campo(tcDe2, QStringLiteral("YA03"), QStringLiteral("vPag"), 1, 15, 1, p.vPag, QStringLiteral("Valor do Pagamento"));
        // card is written only for credit or debit card payments that carry a CNPJ or a tpIntegra
        // other than tiNaoInformado; other forms never get one.
        const bool cartao = p.tPag == TpcnFormaPagamento::fpCartaoCredito || p.tPag == TpcnFormaPagamento::fpCartaoDebito;
        if (cartao && (!p.CNPJ.isEmpty() || p.tpIntegra != TtpIntegra::tiNaoInformado)) {
            Grupo(QStringLiteral("card"), QStringLiteral("YA04"));
            // The existing note's record id differs by layout: YA01A under 4.00, YA01 before.
            FGerador->IDNivel = v4 ? QStringLiteral("YA01A") : QStringLiteral("YA01");  // TXT: the payment's record
            Campo(tcStr, QStringLiteral("YA04a"), QStringLiteral("tpIntegra"), 1, 1, 1, tpIntegraToStr(p.tpIntegra),
                  QStringLiteral("Tipo de Integração para pagamento"));
            // CNPJ, brand and authorization go out together only when CNPJ is non-empty; a card
            // with just tpIntegra gets that one field.
            if (!p.CNPJ.isEmpty()) {
                Campo(tcStr, QStringLiteral("YA05"), QStringLiteral("CNPJ"), 14, 14, 0, p.CNPJ, QStringLiteral("CNPJ(MF)"));
                Campo(tcStr, QStringLiteral("YA06"), QStringLiteral("tBand"), 2, 2, 0, BandeiraCartaoToStr(p.tBand),
                      QStringLiteral("Bandeira da Operadora de Cartão"));
                Campo(tcStr, QStringLiteral("YA07"), QStringLiteral("cAut"), 1, 20, 0, p.cAut,
                      QStringLiteral("Número da Autorização"));
            }
            Grupo(QStringLiteral("/card"));
        }
    };

    if (v4) {
        Grupo(QStringLiteral("pag"), QStringLiteral("YA01"));
        for (int n = 0; n < lista.Count(); ++n) {
            const TpagCollectionItem& p = lista[n];
            // indPag sits inside detPag before tPag and exists only in this layout.
            Grupo(QStringLiteral("detPag"), QStringLiteral("YA01a"));
            Campo(tcStr, QStringLiteral("YA01b"), QStringLiteral("indPag"), 1, 1, 0, IndpagToStr(p.indPag),
                  QStringLiteral("Indicador da forma de pagamento"));
            pagamento(p);
            Grupo(QStringLiteral("/detPag"));
        }
        // the schema needs one payment
        if (lista.Count() == 0)
            Alerta(QStringLiteral("YA01a"), QStringLiteral("detPag"), QStringLiteral("Grupo Detalhamento do Pagamento"),
                   ERR_MSG_VAZIO);
        // Switched after the loop, so vTroco follows the last detPag even when there are no
        // payments.
        FGerador->gtNivel(QStringLiteral("YA09"));  // TXT: the change has a record of its own
        // The change comes from the collection itself, not from a payment, and uses occurrence 0.
        Campo(tcDe2, QStringLiteral("YA09"), QStringLiteral("vTroco"), 1, 15, 0, lista.vTroco,
              QStringLiteral("Valor do Pagamento"));
        Grupo(QStringLiteral("/pag"));
    } else {
        for (int n = 0; n < lista.Count(); ++n) {
            Grupo(QStringLiteral("pag"), QStringLiteral("YA01"));
            pagamento(lista[n]);
            Grupo(QStringLiteral("/pag"));
        }
    }
    // Checked after either layout is written, so 101 payments are all written and then alerted.
    if (lista.Count() > 100)
        Alerta(QStringLiteral("YA01"), QStringLiteral("pag"), QString(), Maximo(100));
}

// The group is left out only when both texts are blank after trimming and the three lists are
// empty.
void TNFeW::GerarInfAdic()
{
    const TInfAdic& a = FNFe->InfAdic;
    if (Trim(a.infAdFisco).isEmpty() && Trim(a.infCpl).isEmpty() && a.obsCont.Count() == 0 &&
        a.obsFisco.Count() == 0 && a.procRef.Count() == 0)
        return;
    Grupo(QStringLiteral("infAdic"), QStringLiteral("Z01"));
    // Limits of 2000 characters for the tax authority text and 5000 for the taxpayer text.
    Campo(tcStr, QStringLiteral("Z02"), QStringLiteral("infAdFisco"), 1, 2000, 0, a.infAdFisco,
          QStringLiteral("Informações adicionais de interesse do Fisco"));
    Campo(tcStr, QStringLiteral("Z03"), QStringLiteral("infCpl"), 1, 5000, 0, a.infCpl,
          QStringLiteral("Informações complementares de interesse do contribuinte"));
    GerarInfAdicObsCont();
    GerarInfAdicObsFisco();
    GerarInfAdicProcRef();
    Grupo(QStringLiteral("/infAdic"));
}

void TNFeW::GerarInfAdicObsCont()
{
    // More than ten observations raise an alert, and all of them are still written.
    const TobsContCollection& lista = FNFe->InfAdic.obsCont;
    const QString desc = QStringLiteral("Identificação do Campo");
    if (lista.Count() > 10)
        Alerta(QStringLiteral("Z04"), QStringLiteral("obsCont"), QStringLiteral("Observações de interesse do contribuite"),
               Maximo(10));
    for (int n = 0; n < lista.Count(); ++n) {
        const TobsContCollectionItem& o = lista[n];
        // xCampo is placed inside the opening tag string given to Grupo, so it is filtered by
        // Atributo first and markup characters in it cannot break the quoted attribute.
        const QString xCampo = Atributo(*FGerador, o.xCampo, QStringLiteral("ZO5"), QStringLiteral("xCampo"), desc);
        Grupo(QStringLiteral("obsCont xCampo=\"") + xCampo + QLatin1Char('"'), QStringLiteral("Z04"));
        // The 20-character limit is tested on the trimmed original text, not on the filtered value
        // written to the tag.
        if (Trim(o.xCampo).size() > 20)
            Alerta(QStringLiteral("ZO5"), QStringLiteral("xCampo"), desc, ERR_MSG_MAIOR);
        // Empty is tested after filtering, so a name made only of removed characters also gets the
        // empty alert.
        if (xCampo.isEmpty())
            Alerta(QStringLiteral("ZO5"), QStringLiteral("xCampo"), desc, ERR_MSG_VAZIO);
        // xTexto is written with occurrence 1 and up to 60 characters.
        Campo(tcStr, QStringLiteral("Z06"), QStringLiteral("xTexto"), 1, 60, 1, o.xTexto, QStringLiteral("Conteúdo do Campo"));
        Grupo(QStringLiteral("/obsCont"));
    }
}

// Same rules as obsCont, with the Z07 to Z09 ids.
void TNFeW::GerarInfAdicObsFisco()
{
    const TobsFiscoCollection& lista = FNFe->InfAdic.obsFisco;
    const QString desc = QStringLiteral("Identificação do Campo");
    if (lista.Count() > 10)
        Alerta(QStringLiteral("Z07"), QStringLiteral("obsFisco"), QStringLiteral("Observações de interesse do fisco"),
               Maximo(10));
    for (int n = 0; n < lista.Count(); ++n) {
        const TobsFiscoCollectionItem& o = lista[n];
        const QString xCampo = Atributo(*FGerador, o.xCampo, QStringLiteral("ZO8"), QStringLiteral("xCampo"), desc);
        Grupo(QStringLiteral("obsFisco xCampo=\"") + xCampo + QLatin1Char('"'), QStringLiteral("Z07"));
        if (Trim(o.xCampo).size() > 20)
            Alerta(QStringLiteral("ZO8"), QStringLiteral("xCampo"), desc, ERR_MSG_MAIOR);
        if (xCampo.isEmpty())
            Alerta(QStringLiteral("ZO8"), QStringLiteral("xCampo"), desc, ERR_MSG_VAZIO);
        Campo(tcStr, QStringLiteral("Z09"), QStringLiteral("xTexto"), 1, 60, 1, o.xTexto, QStringLiteral("Conteúdo do Campo"));
        Grupo(QStringLiteral("/obsFisco"));
    }
}

// One procRef per item, with both fields at occurrence 1 and indProc converted by indProcToStr.
void TNFeW::GerarInfAdicProcRef()
{
    const TprocRefCollection& lista = FNFe->InfAdic.procRef;
    for (int n = 0; n < lista.Count(); ++n) {
        Grupo(QStringLiteral("procRef"), QStringLiteral("Z10"));
        Campo(tcStr, QStringLiteral("Z11"), QStringLiteral("nProc"), 1, 60, 1, lista[n].nProc,
              QStringLiteral("Identificador do processo ou ato concessório"));
        Campo(tcStr, QStringLiteral("Z12"), QStringLiteral("indProc"), 1, 1, 1, indProcToStr(lista[n].indProc),
              QStringLiteral("Indicador da origem do processo"));
        Grupo(QStringLiteral("/procRef"));
    }
}

// Before Desde(3.10) the group uses UFEmbarq and xLocEmbarq; from 3.10 UFSaidaPais, xLocExporta
// and an optional xLocDespacho.
void TNFeW::GerarExporta()
{
    const TExporta& x = FNFe->exporta;
    const QString descUF = QStringLiteral("Sigla da UF onde ocorrerá o embarque dos produtos");
    const QString descLocal = QStringLiteral("Local onde ocorrerá o embarque dos produtos");
    if (!Desde(3.10)) {
        // Concatenating the trimmed values is empty only when both are blank; UF or place alone is
        // enough to write the group.
        if ((Trim(x.UFembarq) + Trim(x.xLocEmbarq)).isEmpty())
            return;
        Grupo(QStringLiteral("exporta"), QStringLiteral("ZA01"));
        Campo(tcStr, QStringLiteral("ZA02"), QStringLiteral("UFEmbarq"), 2, 2, 1, x.UFembarq, descUF);
        if (!ValidarUF(x.UFembarq))
            Alerta(QStringLiteral("ZA02"), QStringLiteral("UFEmbarq"), descUF, ERR_MSG_INVALIDO);
        Campo(tcStr, QStringLiteral("ZA03"), QStringLiteral("xLocEmbarq"), 1, 60, 1, x.xLocEmbarq, descLocal);
    } else {
        // xLocDespacho does not take part, so a note with only a dispatch place gets no exporta
        // group.
        if ((Trim(x.UFSaidaPais) + Trim(x.xLocExporta)).isEmpty())
            return;
        Grupo(QStringLiteral("exporta"), QStringLiteral("ZA01"));
        Campo(tcStr, QStringLiteral("ZA02"), QStringLiteral("UFSaidaPais"), 2, 2, 1, x.UFSaidaPais, descUF);
        // The UF is validated whenever the group exists, so a place without UF still raises an
        // invalid UF alert.
        if (!ValidarUF(x.UFSaidaPais))
            Alerta(QStringLiteral("ZA02"), QStringLiteral("UFSaidaPais"), descUF, ERR_MSG_INVALIDO);
        Campo(tcStr, QStringLiteral("ZA03"), QStringLiteral("xLocExporta"), 1, 60, 1, x.xLocExporta, descLocal);
        Campo(tcStr, QStringLiteral("ZA04"), QStringLiteral("xLocDespacho"), 1, 60, 0, x.xLocDespacho,
              QStringLiteral("Local de Despacho"));
    }
    Grupo(QStringLiteral("/exporta"));
}

void TNFeW::GerarCompra()
{
    const TCompra& c = FNFe->compra;
    // Written when any of the three references has text, with all three at occurrence 0.
    if ((Trim(c.xNEmp) + Trim(c.xPed) + Trim(c.xCont)).isEmpty())
        return;
    Grupo(QStringLiteral("compra"), QStringLiteral("ZB01"));
    Campo(tcStr, QStringLiteral("ZB02"), QStringLiteral("xNEmp"), 1, 22, 0, c.xNEmp, QStringLiteral("Nota de Empenho"));
    Campo(tcStr, QStringLiteral("ZB03"), QStringLiteral("xPed"), 1, 60, 0, c.xPed, QStringLiteral("Pedido"));
    Campo(tcStr, QStringLiteral("ZB04"), QStringLiteral("xCont"), 1, 60, 0, c.xCont, QStringLiteral("Contrato"));
    Grupo(QStringLiteral("/compra"));
}

void TNFeW::GerarCana()
{
    const TCana& c = FNFe->cana;
    // Present when the harvest or reference month has text or either list has items; the totals
    // alone do not open it.
    if (Trim(c.safra).isEmpty() && Trim(c.ref).isEmpty() && c.fordia.Count() == 0 && c.deduc.Count() == 0)
        return;
    Grupo(QStringLiteral("cana"), QStringLiteral("ZC01"));
    Campo(tcStr, QStringLiteral("ZC02"), QStringLiteral("safra"), 4, 9, 0, c.safra, QStringLiteral("Identificação da safra"));
    Campo(tcStr, QStringLiteral("ZC03"), QStringLiteral("ref"), 4, 9, 0, c.ref, QStringLiteral("Mês e ano de referência"));
    // FGerador->IDNivel is reset to ZC01 after each nested list, as in the card group of Gerarpag,
    // so the fields after the list use the cana group's id.
    GerarforDia();
    FGerador->IDNivel = QStringLiteral("ZC01");
    // The quantity totals are tcDe10 values of up to 21 characters, written with occurrence 1.
    Campo(tcDe10, QStringLiteral("ZC07"), QStringLiteral("qTotMes"), 1, 21, 1, c.qTotMes, QStringLiteral("Quantidade Total do Mês"));
    Campo(tcDe10, QStringLiteral("ZC08"), QStringLiteral("qTotAnt"), 1, 21, 1, c.qTotAnt,
          QStringLiteral("Quantidade Total Anterior"));
    Campo(tcDe10, QStringLiteral("ZC09"), QStringLiteral("qTotGer"), 1, 21, 1, c.qTotGer, QStringLiteral("Quantidade Total Geral"));
    GerarDeduc();
    FGerador->IDNivel = QStringLiteral("ZC01");
    Campo(tcDe2, QStringLiteral("ZC13"), QStringLiteral("vFor"), 1, 15, 1, c.vFor, QStringLiteral("Valor dos Fornecimentos"));
    Campo(tcDe2, QStringLiteral("ZC14"), QStringLiteral("vTotDed"), 1, 15, 1, c.vTotDed, QStringLiteral("Valor Total da Dedução"));
    Campo(tcDe2, QStringLiteral("ZC15"), QStringLiteral("vLiqFor"), 1, 15, 1, c.vLiqFor,
          QStringLiteral("Valor Líquido dos Fornecimentos"));
    Grupo(QStringLiteral("/cana"));
}

void TNFeW::GerarforDia()
{
    const TForDiaCollection& lista = std::as_const(FNFe->cana)->fordia;
    // The test ">= 32" is "more than 31": 32 daily entries raise the alert, and every entry is
    // still written.
    if (lista.Count() >= 32)
        Alerta(QStringLiteral("ZC04"), QStringLiteral("forDia"), QStringLiteral("Grupo de Fornecimento diário de cana"),
               Maximo(31));
    for (int n = 0; n < lista.Count(); ++n) {
        // dia is an integer converted by QString::number, so it goes into the attribute without
        // the filtering Atributo gives text.
        Grupo(QStringLiteral("forDia dia=\"") + QString::number(lista[n].dia) + QLatin1Char('"'), QStringLiteral("ZC04"));
        // qtde must be between 11 and 21 characters, unlike the totals above, which start at 1.
        Campo(tcDe10, QStringLiteral("ZC06"), QStringLiteral("qtde"), 11, 21, 1, lista[n].qtde, QStringLiteral("Quantidade"));
        Grupo(QStringLiteral("/forDia"));
    }
}

void TNFeW::GerarDeduc()
{
    const TDeducCollection& lista = std::as_const(FNFe->cana)->deduc;
    // More than ten deductions raise an alert; all are still written.
    if (lista.Count() > 10)
        Alerta(QStringLiteral("ZC10"), QStringLiteral("deduc"), QStringLiteral("Grupo de Deduções – Taxas e Contribuições"),
               Maximo(10));
    for (int n = 0; n < lista.Count(); ++n) {
        Grupo(QStringLiteral("deduc"), QStringLiteral("ZC10"));
        Campo(tcStr, QStringLiteral("ZC11"), QStringLiteral("xDed"), 1, 60, 1, lista[n].xDed,
              QStringLiteral("Descrição da Dedução"));
        Campo(tcDe2, QStringLiteral("ZC12"), QStringLiteral("vDed"), 1, 15, 1, lista[n].vDed, QStringLiteral("Valor da Dedução"));
        Grupo(QStringLiteral("/deduc"));
    }
}

void TNFeW::GerarinfRespTec()
{
    const TinfRespTec& r = FNFe->infRespTec;
    // The whole group depends on a non-empty CNPJ; contact, email and phone without a CNPJ are
    // dropped.
    if (r.CNPJ.isEmpty())
        return;
    Grupo(QStringLiteral("infRespTec"), QStringLiteral("ZD01"));
    // Written through wCampoCNPJ with CODIGO_BRASIL, not through Campo.
    FGerador->wCampoCNPJ(QStringLiteral("#82"), r.CNPJ, CODIGO_BRASIL, true);
    Campo(tcStr, QStringLiteral("#083"), QStringLiteral("xContato"), 2, 60, 1, r.xContato, QStringLiteral("Nome do Contato"));
    Campo(tcStr, QStringLiteral("#084"), QStringLiteral("email"), 6, 60, 1, r.email, QStringLiteral("Endereço de Email"));
    // phones of 6 to 14 digits
    Campo(tcStr, QStringLiteral("#085"), QStringLiteral("fone"), 6, 14, 1, r.fone, QStringLiteral("Telefone"));
    // Both an IdCSRT other than 0 and a non-empty CSRT are needed, or neither field is written.
    if (IdCSRT != 0 && !CSRT.isEmpty()) {
        Campo(tcInt, QStringLiteral("#086"), QStringLiteral("idCSRT"), 2, 2, 1, IdCSRT,
              QStringLiteral("Identificador CSRT - Código de Segurança do Responsável Técnico"));
        // The hash depends on FChaveNFe, so the access key must already be set when this group is
        // written; the field is a fixed 28 characters.
        Campo(tcStr, QStringLiteral("#087"), QStringLiteral("hashCSRT"), 28, 28, 1, CalcularHashCSRT(CSRT, FChaveNFe),
              QStringLiteral("Hash do CSRT - Código de Segurança do Responsável Técnico"));
    }
    Grupo(QStringLiteral("/infRespTec"));
}

}  // namespace fiscal
