// The items of the invoice: det, the product and its detail groups.

#include "fiscal/base/access_key.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/payment_code_tables.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"
#include "fiscal/formats/nfe_writer.h"

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// Shared description for the count alerts in this file; every group that can repeat uses it as the
// alert text when its collection holds more entries than allowed.
const QString kNumeroItem = QStringLiteral("Numero do item");

// Builds the over-limit alert message by appending the limit to ERR_MSG_MAIOR_MAXIMO, so
// Maximo(990) yields that message followed by "990".
QString Maximo(int n) { return ERR_MSG_MAIOR_MAXIMO + QString::number(n); }

// An ANVISA code of six characters must be "ISENTO".
bool ValidacProdANVISA(const QString& codigo)
{
    // Rejects a code only when it is exactly six characters and not "ISENTO"; "ISENTO" passes,
    // "123456" fails, and a thirteen-character code passes because its length is not six.
    return !(codigo.size() == 6 && codigo != QStringLiteral("ISENTO"));
}

}  // namespace

// Writes one det group per invoice item in collection order, delegating product, tax and optional
// return data to the other generators before adding the item's free text and closing the group.
void TNFeW::GerarDet()
{
    TGerador& g = *FGerador;
    const TDetCollection& itens = FNFe->Det;
    // The count checks sit after this loop, so every item is written before any empty or
    // over-limit alert is raised.
    for (int i = 0; i < itens.Count(); ++i) {
        const TDetCollectionItem& det = itens[i];
        // The item number comes from Prod.nItem rather than the loop index, so the det attribute
        // and the nItem field repeat whatever number the caller stored. For example, nItem 3 opens
        // the group as det nItem="3".
        const QString nItem = QString::number(det.Prod.nItem);
        Grupo(QStringLiteral("det nItem=\"") + nItem + QLatin1Char('"'), QStringLiteral("H01"));
        g.gtCampo(QStringLiteral("nItem"), nItem);
        GerarDetProd(i);
        GerarDetImposto(i);
        // The return group is written only when pDevol is above a default-constructed Currency,
        // which this file treats as zero elsewhere.
        if (det.pDevol > Currency())
            GerarDetDevol(i);
        // GerarDetProd and the NVE generator set IDNivel to I01, so it is reset to H01 here so
        // that infAdProd is recorded at the item level.
        g.IDNivel = QStringLiteral("H01");
        Campo(tcStr, QStringLiteral("V01"), QStringLiteral("infAdProd"), 1, 500, 0, det.infAdProd,
              QStringLiteral("Informações adicionais do Produto"));
        Grupo(QStringLiteral("/det"));
    }
    // the schema needs at least one item
    if (itens.Count() == 0)
        Alerta(QStringLiteral("H01"), QStringLiteral("det"), QStringLiteral("Detalhamento de Produtos e Serviços"),
               ERR_MSG_VAZIO);
    // A 991st item triggers this alert with Maximo(990). The surplus items have already been
    // written by the loop above.
    if (itens.Count() > 990)
        Alerta(QStringLiteral("H02"), QStringLiteral("nItem"), kNumeroItem, Maximo(990));
}

// Writes the prod group for item i. The order of fields and nested generators follows the group's
// identifiers, and each nested generator must close its own group before the next field is
// written.
void TNFeW::GerarDetProd(int i)
{
    const TNFe& nfe = *FNFe;
    const TProd& p = nfe.Det[i].Prod;
    const QString descEAN = QStringLiteral("Código de Barra do Item");
    const QString descEANTrib = QStringLiteral("Código de Barra do Item Tributação");
    const QString descCEST = QStringLiteral("Código Identificador da Substitução Tributária");

    Grupo(QStringLiteral("prod"), QStringLiteral("I01"));
    Campo(tcStr, QStringLiteral("I02"), QStringLiteral("cProd"), 1, 60, 1, p.cProd,
          QStringLiteral("Código do produto ou serviço"));
    // cEAN is emitted even when empty. Its value is checked only afterwards, and only when it is
    // neither empty nor SEMGTIN.
    Campo(tcStr, QStringLiteral("I03"), QStringLiteral("cEAN"), 0, 14, 1, p.cEAN, descEAN);
    if (!p.cEAN.isEmpty() && p.cEAN != SEMGTIN)
        Alerta(QStringLiteral("I03"), QStringLiteral("cEAN"), descEAN, ValidarGTIN(p.cEAN));

    // Only the item whose nItem is 1, in the homologation environment and model 65, has its
    // description replaced by HOM_XPROD. Every other item keeps its own xProd.
    const bool homologacao65 =
        p.nItem == 1 && nfe.Ide.tpAmb == TpcnTipoAmbiente::taHomologacao && nfe.Ide.modelo == 65;
    Campo(tcStr, QStringLiteral("I04"), QStringLiteral("xProd"), 1, 120, 1, homologacao65 ? HOM_XPROD : p.xProd,
          QStringLiteral("Descrição do Produto ou Serviço"));
    // NCM gets 1 in the occurrence argument when Desde(2.00) holds, and 0 otherwise.
    Campo(tcStr, QStringLiteral("I05"), QStringLiteral("NCM"), 2, 8, Desde(2.00) ? 1 : 0, p.NCM,
          QStringLiteral("Código NCM"));
    GerarDetProdNVE(i);

    // CEST is reduced to its digits first, so a value made only of punctuation counts as empty in
    // the check below.
    const QString cest = OnlyNumber(p.CEST);
    if (Desde(4.00)) {
        // Under Desde(4.00), CEST, indEscala and CNPJFab are written together only when CEST has
        // digits, while cBenef is always written.
        if (!cest.isEmpty()) {
            Campo(tcStr, QStringLiteral("I05c"), QStringLiteral("CEST"), 7, 7, 1, cest, descCEST);
            Campo(tcStr, QStringLiteral("I05d"), QStringLiteral("indEscala"), 1, 1, 0, IndEscalaToStr(p.indEscala),
                  QStringLiteral("Indicador de Escala de Produção"));
            Campo(tcStr, QStringLiteral("I05e"), QStringLiteral("CNPJFab"), 14, 14, 0, p.CNPJFab,
                  QStringLiteral("CNPJ do Fabricante da Mercadoria"));
        }
        Campo(tcStr, QStringLiteral("I05f"), QStringLiteral("cBenef"), 8, 10, 0, p.cBenef,
              QStringLiteral("Código de Benefício Fiscal na UF aplicado ao item"));
    } else {
        // Without Desde(4.00), CEST goes out under I05w with 0 in the occurrence argument, even
        // when empty.
        Campo(tcStr, QStringLiteral("I05w"), QStringLiteral("CEST"), 7, 7, 0, cest, descCEST);
    }

    Campo(tcStr, QStringLiteral("I06"), QStringLiteral("EXTIPI"), 2, 3, 0, p.EXTIPI, QStringLiteral("EX_TIPI"));
    // CFOP is passed as tcEsp after stripping non-digits.
    Campo(tcEsp, QStringLiteral("I08"), QStringLiteral("CFOP"), 4, 4, 1, OnlyNumber(p.CFOP), QStringLiteral("CFOP"));
    Campo(tcStr, QStringLiteral("I09"), QStringLiteral("uCom"), 1, 6, 1, p.uCom, QStringLiteral("Unidade Comercial"));
    Campo(tcDe4, QStringLiteral("I10"), QStringLiteral("qCom"), 0, 15, 1, p.qCom, QStringLiteral("Quantidade Comercial"));
    // The unit value uses tcDe10 when Desde(2.00) holds and tcDe4 otherwise; vUnTrib below follows
    // the same rule.
    Campo(Desde(2.00) ? tcDe10 : tcDe4, QStringLiteral("I10a"), QStringLiteral("vUnCom"), 0, 21, 1, p.vUnCom,
          QStringLiteral("Valor Unitário de Comercialização"));
    Campo(tcDe2, QStringLiteral("I11"), QStringLiteral("vProd"), 0, 15, 1, p.vProd,
          QStringLiteral("Valor Total Bruto dos Produtos ou Serviços"));
    Campo(tcStr, QStringLiteral("I12"), QStringLiteral("cEANTrib"), 0, 14, 1, p.cEANTrib, descEANTrib);
    // The same GTIN check applies to the taxable barcode, and it is skipped for an empty value or
    // SEMGTIN.
    if (!p.cEANTrib.isEmpty() && p.cEANTrib != SEMGTIN)
        Alerta(QStringLiteral("I12"), QStringLiteral("cEANTrib"), descEANTrib, ValidarGTIN(p.cEANTrib));
    Campo(tcStr, QStringLiteral("I13"), QStringLiteral("uTrib"), 1, 6, 1, p.uTrib, QStringLiteral("Unidade Tributável"));
    Campo(tcDe4, QStringLiteral("I14"), QStringLiteral("qTrib"), 0, 15, 1, p.qTrib, QStringLiteral("Quantidade Tributável"));
    Campo(Desde(2.00) ? tcDe10 : tcDe4, QStringLiteral("I14a"), QStringLiteral("vUnTrib"), 0, 21, 1, p.vUnTrib,
          QStringLiteral("Valor unitário de Tributação"));
    Campo(tcDe2, QStringLiteral("I15"), QStringLiteral("vFrete"), 0, 15, 0, p.vFrete, QStringLiteral("Valor Total do Frete"));
    Campo(tcDe2, QStringLiteral("I16"), QStringLiteral("vSeg"), 0, 15, 0, p.vSeg, QStringLiteral("Valor Total do Seguro"));
    Campo(tcDe2, QStringLiteral("I17"), QStringLiteral("vDesc"), 0, 15, 0, p.vDesc, QStringLiteral("Valor do desconto"));
    Campo(tcDe2, QStringLiteral("I17a"), QStringLiteral("vOutro"), 0, 15, 0, p.vOutro,
          QStringLiteral("Outras Despesas Acessórias"));
    // indTot exists only when Desde(2.00) holds.
    if (Desde(2.00))
        Campo(tcStr, QStringLiteral("I17b"), QStringLiteral("indTot"), 1, 1, 1, indTotToStr(p.IndTot),
              QStringLiteral("Indicador de soma no total da NFe"));
    // DI and detExport groups must come before xPed. Because those generators open groups, IDNivel
    // is restored to I01 afterwards so that xPed, nItemPed and nFCI are recorded at the product
    // level.
    GerarDetProdDI(i);
    GerarDetProddetExport(i);
    FGerador->IDNivel = QStringLiteral("I01");
    Campo(tcStr, QStringLiteral("I30"), QStringLiteral("xPed"), 1, 15, 0, p.xPed, QStringLiteral("Pedido"));
    Campo(tcStr, QStringLiteral("I31"), QStringLiteral("nItemPed"), 1, 6, 0, OnlyNumber(p.nItemPed),
          QStringLiteral("Item do Pedido de Compra da DI – adição"));
    Campo(tcStr, QStringLiteral("I70"), QStringLiteral("nFCI"), 36, 36, 0, p.nFCI,
          QStringLiteral("Número de Controle da FCI"));
    // Traceability groups are written only when Desde(4.00) holds. The vehicle, medicine, arm and
    // fuel generators that follow each decide for themselves whether to write anything.
    if (Desde(4.00))
        GerarDetProdRastro(i);
    GerarDetProdVeicProd(i);
    GerarDetProdMed(i);
    GerarDetProdArma(i);
    GerarDetProdComb(i);
    // The LB level is entered only when nRECOPI has non-blank text, yet the nRECOPI field below is
    // written in both cases.
    if (!Trim(p.nRECOPI).isEmpty())
        FGerador->gtNivel(QStringLiteral("LB"));
    Campo(tcStr, QStringLiteral("L109"), QStringLiteral("nRECOPI"), 20, 20, 0, p.nRECOPI,
          QStringLiteral("Número do RECOPI"));
    // The RECOPI number is validated only when it has non-blank text after Trim.
    if (!Trim(p.nRECOPI).isEmpty() && !ValidaRECOPI(p.nRECOPI))
        Alerta(QStringLiteral("L109"), QStringLiteral("nRECOPI"), QStringLiteral("Número do RECOPI"), ERR_MSG_INVALIDO);
    Grupo(QStringLiteral("/prod"));
}

// Writes each NVE code of item i as its own field. The count limit is checked only after all codes
// are written.
void TNFeW::GerarDetProdNVE(int i)
{
    const TNVECollection& lista = FNFe->Det[i].Prod.NVE;
    const QString desc = QStringLiteral("Nomenclatura de Valor Aduaneiro e Estatística");
    for (int n = 0; n < lista.Count(); ++n) {
        FGerador->gtNivel(QStringLiteral("I05A"));  // one TXT record per code
        Campo(tcStr, QStringLiteral("I05a"), QStringLiteral("NVE"), 6, 6, 0, lista[n].NVE, desc);
        // Each code is validated on its own, so one bad code among several raises one alert for
        // that code.
        if (!ValidaNVE(lista[n].NVE))
            Alerta(QStringLiteral("I05a"), QStringLiteral("NVE"), desc, ERR_MSG_INVALIDO);
    }
    // Resets IDNivel to I01 after the per-code levels set in the loop, so later product fields are
    // not recorded under I05A.
    FGerador->IDNivel = QStringLiteral("I01");
    // A ninth NVE code raises this alert with Maximo(8).
    if (lista.Count() > 8)
        Alerta(QStringLiteral("I05a"), QStringLiteral("NVE"), kNumeroItem, Maximo(8));
}

// Writes one DI group per import document of item i. Each group nests its adi groups before the
// group is closed.
void TNFeW::GerarDetProdDI(int i)
{
    const TDICollection& lista = FNFe->Det[i].Prod.DI;
    for (int n = 0; n < lista.Count(); ++n) {
        const TDICollectionItem& di = lista[n];
        const QString descDI = QStringLiteral("Numero do Documento de Importação DI/DSI/DA");
        const QString descUF = QStringLiteral("Sigla da UF onde ocorreu o Desembaraço Aduaneiro");
        Grupo(QStringLiteral("DI"), QStringLiteral("I18"));
        Campo(tcStr, QStringLiteral("I19"), QStringLiteral("nDI"), 1, 12, 1, di.nDi, descDI);
        // nDI is accepted when either ValidaDIRE or ValidaDIDSI accepts it. The alert fires only
        // when both reject it.
        if (!ValidaDIRE(di.nDi) && !ValidaDIDSI(di.nDi))
            Alerta(QStringLiteral("I19"), QStringLiteral("nDI"), descDI, ERR_MSG_INVALIDO);
        Campo(tcDat, QStringLiteral("I20"), QStringLiteral("dDI"), 10, 10, 1, di.dDi,
              QStringLiteral("Data de registro da DI/DSI/DA"));
        Campo(tcStr, QStringLiteral("I21"), QStringLiteral("xLocDesemb"), 1, 60, 1, di.xLocDesemb,
              QStringLiteral("Local de Desembaraço"));
        Campo(tcStr, QStringLiteral("I22"), QStringLiteral("UFDesemb"), 2, 2, 1, di.UFDesemb, descUF);
        // UFDesemb is always validated, whereas UFTerceiro below is validated only when filled.
        if (!ValidarUF(di.UFDesemb))
            Alerta(QStringLiteral("I22"), QStringLiteral("UFDesemb"), descUF, ERR_MSG_INVALIDO);
        Campo(tcDat, QStringLiteral("I23"), QStringLiteral("dDesemb"), 10, 10, 1, di.dDesemb,
              QStringLiteral("Data do Desembaraço Aduaneiro"));
        if (Desde(3.00)) {
            // codes "1" to "12"
            Campo(tcStr, QStringLiteral("I23a"), QStringLiteral("tpViaTransp"), 1, 2, 1,
                  TipoViaTranspToStr(di.tpViaTransp), QStringLiteral("Via de Transporte Internacional"));
            // vAFRMM gets 1 in the occurrence argument only for tvMaritima, and 0 for every other
            // transport.
            Campo(tcDe2, QStringLiteral("I23b"), QStringLiteral("vAFRMM"), 0, 15,
                  di.tpViaTransp == TpcnTipoViaTransp::tvMaritima ? 1 : 0, di.vAFRMM, QStringLiteral("Valor da AFRMM"));
            // tpIntermedio, CNPJ and UFTerceiro belong to the same Desde(3.00) block, so older
            // layouts omit all of them.
            Campo(tcStr, QStringLiteral("I23c"), QStringLiteral("tpIntermedio"), 1, 1, 1,
                  TipoIntermedioToStr(di.tpIntermedio), QStringLiteral("Forma de Importação"));
            Campo(tcStr, QStringLiteral("I23d"), QStringLiteral("CNPJ"), 14, 14, 0, di.CNPJ, QStringLiteral("CNPJ(MF)"));
            Campo(tcStr, QStringLiteral("I23e"), QStringLiteral("UFTerceiro"), 2, 2, 0, di.UFTerceiro,
                  QStringLiteral("Sigla da UF"));
            if (!di.UFTerceiro.isEmpty() && !ValidarUF(di.UFTerceiro))
                Alerta(QStringLiteral("I23e"), QStringLiteral("UFTerceiro"), QStringLiteral("Sigla da UF"),
                       ERR_MSG_INVALIDO);
        }
        Campo(tcStr, QStringLiteral("I24"), QStringLiteral("cExportador"), 1, 60, 1, di.cExportador,
              QStringLiteral("Código do exportador"));
        // The additions must be written inside the DI group, so this call comes before the closing
        // tag and passes the current DI index as idi.
        GerarDetProdDIadi(i, n);
        Grupo(QStringLiteral("/DI"));
    }
    if (lista.Count() > 100)
        Alerta(QStringLiteral("I18"), QStringLiteral("DI"), kNumeroItem, Maximo(100));
}

// Writes the additions of DI idi on item i. The limit is checked after the loop, so a 101st
// addition is written and then reported with Maximo(100).
void TNFeW::GerarDetProdDIadi(int i, int idi)
{
    const TAdiCollection& lista = FNFe->Det[i].Prod.DI[idi].adi;
    const QString descDraw = QStringLiteral("Número do Drawback");
    for (int n = 0; n < lista.Count(); ++n) {
        const TAdiCollectionItem& a = lista[n];
        Grupo(QStringLiteral("adi"), QStringLiteral("I25"));
        Campo(tcInt, QStringLiteral("I26"), QStringLiteral("nAdicao"), 1, 3, 1, a.nAdicao,
              QStringLiteral("Numero da Adição"));
        Campo(tcInt, QStringLiteral("I27"), QStringLiteral("nSeqAdic"), 1, 3, 1, a.nSeqAdi,
              QStringLiteral("Numero seqüencial do item dentro da adição"));
        Campo(tcStr, QStringLiteral("I28"), QStringLiteral("cFabricante"), 1, 60, 1, a.cFabricante,
              QStringLiteral("Fabricante"));
        Campo(tcDe2, QStringLiteral("I29"), QStringLiteral("vDescDI"), 0, 15, 0, a.vDescDI,
              QStringLiteral("Valor do desconto do item da DI – adição"));
        Campo(tcStr, QStringLiteral("I29a"), QStringLiteral("nDraw"), 9, 11, 0, a.nDraw, descDraw);
        // nDraw is optional, so the drawback check runs only when the trimmed value is non-empty.
        if (!Trim(a.nDraw).isEmpty() && !ValidaDrawback(a.nDraw))
            Alerta(QStringLiteral("I29a"), QStringLiteral("nDraw"), descDraw, ERR_MSG_INVALIDO);
        Grupo(QStringLiteral("/adi"));
    }
    if (lista.Count() > 100)
        Alerta(QStringLiteral("I25"), QStringLiteral("adi"), kNumeroItem, Maximo(100));
}

// Writes one detExport group per export entry of item i. The optional exportInd subgroup is nested
// inside it.
void TNFeW::GerarDetProddetExport(int i)
{
    const TdetExportCollection& lista = FNFe->Det[i].Prod.detExport;
    const QString descDraw = QStringLiteral("Número do Drawback");
    const QString descRE = QStringLiteral("Número do Registro de Exportação");
    const QString descChave = QStringLiteral("Chave de acesso das NF-e referenciadas");
    for (int n = 0; n < lista.Count(); ++n) {
        const TdetExportCollectionItem& x = lista[n];
        Grupo(QStringLiteral("detExport"), QStringLiteral("I50"));
        Campo(tcStr, QStringLiteral("I51"), QStringLiteral("nDraw"), 9, 11, 0, x.nDraw, descDraw);
        if (!Trim(x.nDraw).isEmpty() && !ValidaDrawback(x.nDraw))
            Alerta(QStringLiteral("I51"), QStringLiteral("nDraw"), descDraw, ERR_MSG_INVALIDO);
        // exportInd opens when either nRE or chNFe has text. Once it is open, both fields are
        // written as required and both are validated, even if only one was filled.
        if (!x.nRE.isEmpty() || !x.chNFe.isEmpty()) {
            Grupo(QStringLiteral("exportInd"), QStringLiteral("I52"));
            Campo(tcStr, QStringLiteral("I53"), QStringLiteral("nRE"), 12, 12, 1, x.nRE, descRE);
            if (!ValidaRE(x.nRE))
                Alerta(QStringLiteral("I53"), QStringLiteral("nRE"), descRE, ERR_MSG_INVALIDO);
            // The key is written with non-digits removed, but ValidarChave receives the raw chNFe.
            Campo(tcEsp, QStringLiteral("I54"), QStringLiteral("chNFe"), 44, 44, 1, OnlyNumber(x.chNFe), descChave);
            if (!ValidarChave(x.chNFe))
                Alerta(QStringLiteral("I54"), QStringLiteral("chNFe"), descChave, ERR_MSG_INVALIDO);
            Campo(tcDe4, QStringLiteral("I55"), QStringLiteral("qExport"), 0, 15, 1, x.qExport,
                  QStringLiteral("Qtde Exportada"));
            Grupo(QStringLiteral("/exportInd"));
        }
        Grupo(QStringLiteral("/detExport"));
    }
    if (lista.Count() > 500)
        Alerta(QStringLiteral("I50"), QStringLiteral("detExport"), kNumeroItem, Maximo(500));
}

// Writes one rastro group per lot of item i. GerarDetProd calls it only when Desde(4.00) holds.
// Lot count, dates and quantity mirror the older med fields.
void TNFeW::GerarDetProdRastro(int i)
{
    const TRastroCollection& lista = FNFe->Det[i].Prod.rastro;
    for (int n = 0; n < lista.Count(); ++n) {
        const TRastroCollectionItem& r = lista[n];
        Grupo(QStringLiteral("rastro"), QStringLiteral("I80"));
        Campo(tcStr, QStringLiteral("I81"), QStringLiteral("nLote"), 1, 20, 1, r.nLote,
              QStringLiteral("Número do Lote do medicamento"));
        Campo(tcDe3, QStringLiteral("I82"), QStringLiteral("qLote"), 0, 11, 1, r.qLote,
              QStringLiteral("Quantidade de produto no Lote do medicamento"));
        Campo(tcDat, QStringLiteral("I83"), QStringLiteral("dFab"), 10, 10, 1, r.dFab, QStringLiteral("Data de fabricação"));
        Campo(tcDat, QStringLiteral("I84"), QStringLiteral("dVal"), 10, 10, 1, r.dVal, QStringLiteral("Data de validade"));
        Campo(tcStr, QStringLiteral("I85"), QStringLiteral("cAgreg"), 1, 20, 0, r.cAgreg,
              QStringLiteral("Código de Agregação"));
        Grupo(QStringLiteral("/rastro"));
    }
    if (lista.Count() > 500)
        Alerta(QStringLiteral("I80"), QStringLiteral("rastro"), kNumeroItem, Maximo(500));
}

// ---------------------------------------------------------------------------------------------
// Vehicles, medicines, arms and fuel

void TNFeW::GerarDetProdVeicProd(int i)
{
    const TveicProd& v = FNFe->Det[i].Prod.veicProd;
    // A blank chassis after Trim means the item carries no vehicle data, so no veicProd group is
    // written.
    if (Trim(v.chassi).isEmpty())
        return;
    const bool v2 = Desde(2.00);
    Grupo(QStringLiteral("veicProd"), QStringLiteral("J01"));
    Campo(tcStr, QStringLiteral("J02"), QStringLiteral("tpOp"), 1, 1, 1, tpOPToStr(v.tpOP), QStringLiteral("Tipo da operação"));
    Campo(tcStr, QStringLiteral("J03"), QStringLiteral("chassi"), 17, 17, 1, v.chassi, QStringLiteral("Número do chassi"));
    Campo(tcStr, QStringLiteral("J04"), QStringLiteral("cCor"), 4, 4, 1, v.cCor, QStringLiteral("Cor do Veículo"));
    Campo(tcStr, QStringLiteral("J05"), QStringLiteral("xCor"), 1, 40, 1, v.xCor, QStringLiteral("Descrição da Cor"));
    Campo(tcStr, QStringLiteral("J06"), QStringLiteral("pot"), 1, 4, 1, v.pot, QStringLiteral("Potência Motor"));
    // The field id stays J07 while the tag changes with the layout: cilin when Desde(2.00) holds,
    // CM3 before. J13 switches between CMT and CMKG the same way.
    Campo(tcStr, QStringLiteral("J07"), v2 ? QStringLiteral("cilin") : QStringLiteral("CM3"), 4, 4, 1, v.Cilin,
          QStringLiteral("Cilindradas"));
    Campo(tcStr, QStringLiteral("J08"), QStringLiteral("pesoL"), 0, 9, 1, v.pesoL, QStringLiteral("Peso Líquido (em kg)"));
    Campo(tcStr, QStringLiteral("J09"), QStringLiteral("pesoB"), 0, 9, 1, v.pesoB, QStringLiteral("Peso Bruto (em kg)"));
    Campo(tcStr, QStringLiteral("J10"), QStringLiteral("nSerie"), 0, 9, 1, v.nSerie, QStringLiteral("Número de série"));
    Campo(tcStr, QStringLiteral("J11"), QStringLiteral("tpComb"), 2, 2, 1, v.tpComb, QStringLiteral("Tipo de combustível"));
    Campo(tcStr, QStringLiteral("J12"), QStringLiteral("nMotor"), 0, 21, 1, v.nMotor, QStringLiteral("Número de Motor"));
    Campo(tcStr, QStringLiteral("J13"), v2 ? QStringLiteral("CMT") : QStringLiteral("CMKG"), 9, 9, 1, v.CMT,
          QStringLiteral("Capacidade Máxima de Tração"));
    Campo(tcStr, QStringLiteral("J14"), QStringLiteral("dist"), 0, 4, 1, v.dist, QStringLiteral("Distância entre os eixos"));
    Campo(tcInt, QStringLiteral("J16"), QStringLiteral("anoMod"), 0, 4, 1, v.anoMod,
          QStringLiteral("Ano do Modelo de Fabricação"));
    Campo(tcInt, QStringLiteral("J17"), QStringLiteral("anoFab"), 0, 4, 1, v.anoFab, QStringLiteral("Ano de Fabricação"));
    Campo(tcStr, QStringLiteral("J18"), QStringLiteral("tpPint"), 0, 1, 1, v.tpPint, QStringLiteral("Tipo de Pintura"));
    Campo(tcInt, QStringLiteral("J19"), QStringLiteral("tpVeic"), 0, 2, 1, v.tpVeic, QStringLiteral("Tipo de Veículo"));
    Campo(tcInt, QStringLiteral("J20"), QStringLiteral("espVeic"), 0, 1, 1, v.espVeic, QStringLiteral("Espécie de veículo"));
    Campo(tcStr, QStringLiteral("J21"), QStringLiteral("VIN"), 0, 1, 1, v.VIN, QStringLiteral("Condição do VIN"));
    Campo(tcStr, QStringLiteral("J22"), QStringLiteral("condVeic"), 0, 1, 1, condVeicToStr(v.condVeic),
          QStringLiteral("Condições do Veículo"));
    Campo(tcStr, QStringLiteral("J23"), QStringLiteral("cMod"), 0, 6, 1, v.cMod, QStringLiteral("Modelo do Veículo"));
    // cCorDENATRAN, lota and tpRest exist only when Desde(2.00) holds.
    if (v2) {
        Campo(tcStr, QStringLiteral("J24"), QStringLiteral("cCorDENATRAN"), 0, 2, 1, v.cCorDENATRAN,
              QStringLiteral("Código da Cor DENATRAN"));
        Campo(tcInt, QStringLiteral("J25"), QStringLiteral("lota"), 1, 3, 1, v.lota, QStringLiteral("Indicador de lotação"));
        Campo(tcInt, QStringLiteral("J26"), QStringLiteral("tpRest"), 1, 1, 1, v.tpRest, QStringLiteral("Restrição"));
    }
    Grupo(QStringLiteral("/veicProd"));
}

// Writes one med group per medicine entry of item i. The fields inside each group depend on
// Desde(4.00).
void TNFeW::GerarDetProdMed(int i)
{
    const TmedCollection& lista = FNFe->Det[i].Prod.med;
    const QString descANVISA = QStringLiteral("Código de Produto da ANVISA");
    for (int n = 0; n < lista.Count(); ++n) {
        const TmedCollectionItem& m = lista[n];
        Grupo(QStringLiteral("med"), QStringLiteral("K01"));
        // Under Desde(4.00) the group carries the ANVISA code and exemption reason instead of lot,
        // quantity and dates. Those lot fields move to rastro.
        if (Desde(4.00)) {
            Campo(tcStr, QStringLiteral("K01a"), QStringLiteral("cProdANVISA"), 6, 13, 1, m.cProdANVISA, descANVISA);
            // The check uses ValidacProdANVISA, so only a six-character code other than "ISENTO"
            // is flagged.
            if (!ValidacProdANVISA(m.cProdANVISA))
                Alerta(QStringLiteral("K01a"), QStringLiteral("cProdANVISA"), descANVISA, QStringLiteral("Valor inválido."));
            Campo(tcStr, QStringLiteral("K01b"), QStringLiteral("xMotivoIsencao"), 1, 255, 0, m.xMotivoIsencao, descANVISA);
        } else {
            Campo(tcStr, QStringLiteral("K02"), QStringLiteral("nLote"), 1, 20, 1, m.nLote,
                  QStringLiteral("Número do Lote do medicamento"));
            Campo(tcDe3, QStringLiteral("K03"), QStringLiteral("qLote"), 0, 11, 1, m.qLote,
                  QStringLiteral("Quantidade de produto no Lote do medicamento"));
            Campo(tcDat, QStringLiteral("K04"), QStringLiteral("dFab"), 10, 10, 1, m.dFab, QStringLiteral("Data de fabricação"));
            Campo(tcDat, QStringLiteral("K05"), QStringLiteral("dVal"), 10, 10, 1, m.dVal, QStringLiteral("Data de validade"));
        }
        Campo(tcDe2, QStringLiteral("K06"), QStringLiteral("vPMC"), 0, 15, 1, m.vPMC,
              QStringLiteral("Preço Máximo ao Consumidor"));
        Grupo(QStringLiteral("/med"));
    }
    // The limit drops to 1 under Desde(4.00). For example, two med entries on such an item raise
    // the alert with Maximo(1), while older layouts allow up to 500.
    const int maxMed = Desde(4.00) ? 1 : 500;
    if (lista.Count() > maxMed)
        Alerta(QStringLiteral("K01"), QStringLiteral("med"), kNumeroItem, Maximo(maxMed));
}

void TNFeW::GerarDetProdArma(int i)
{
    const TarmaCollection& lista = FNFe->Det[i].Prod.arma;
    for (int n = 0; n < lista.Count(); ++n) {
        const TarmaCollectionItem& a = lista[n];
        Grupo(QStringLiteral("arma"), QStringLiteral("L01"));
        Campo(tcStr, QStringLiteral("L02"), QStringLiteral("tpArma"), 1, 1, 1, tpArmaToStr(a.tpArma),
              QStringLiteral("Indicador do tipo de arma de fogo"));
        Campo(tcStr, QStringLiteral("L03"), QStringLiteral("nSerie"), 1, 15, 1, a.nSerie, QStringLiteral("Número de série"));
        Campo(tcStr, QStringLiteral("L04"), QStringLiteral("nCano"), 1, 15, 1, a.nCano,
              QStringLiteral("Numero de série do cano"));
        Campo(tcStr, QStringLiteral("L05"), QStringLiteral("descr"), 1, 256, 1, a.descr, QStringLiteral("Descrição completa"));
        Grupo(QStringLiteral("/arma"));
    }
    if (lista.Count() > 500)
        Alerta(QStringLiteral("L01"), QStringLiteral("arma"), kNumeroItem, Maximo(500));
}

// Writes the fuel group when cProdANP is positive. Which subgroups follow depends on the layout
// and on the ICMS values.
void TNFeW::GerarDetProdComb(int i)
{
    const TComb& c = FNFe->Det[i].Prod.comb;
    // A zero or negative product code means the item has no fuel data.
    if (c.cProdANP <= 0)
        return;
    const Currency zero;
    Grupo(QStringLiteral("comb"), QStringLiteral("L101"));
    Campo(tcInt, QStringLiteral("L102"), QStringLiteral("cProdANP"), 9, 9, 1, c.cProdANP,
          QStringLiteral("Código do produto ANP"));
    if (Desde(4.00)) {
        Campo(tcStr, QStringLiteral("LA03"), QStringLiteral("descANP"), 2, 95, 1, c.descANP,
              QStringLiteral("Descrição do produto conforme ANP"));
        // The three GLP percentages and vPart are written only for this one product code under
        // Desde(4.00).
        if (c.cProdANP == 210203001) {
            // exactly 100 goes out with two decimals
            auto percentual = [this](const QString& id, const QString& tag, Currency v, const QString& desc) {
                // Any value other than exactly 100 goes out as tcDe4 with 1 in the occurrence
                // argument. For example, 45.5 uses tcDe4, while 100 uses tcDe2 with 0.
                if (v == Currency(100.0))
                    Campo(tcDe2, id, tag, 1, 7, 0, v, desc);
                else
                    Campo(tcDe4, id, tag, 1, 7, 1, v, desc);
            };
            percentual(QStringLiteral("LA03a"), QStringLiteral("pGLP"), c.pGLP,
                       QStringLiteral("Percentual do GLP derivado do petróleo no produto GLP"));
            percentual(QStringLiteral("LA03b"), QStringLiteral("pGNn"), c.pGNn,
                       QStringLiteral("Percentual de Gás Natural Nacional – GLGNn para o produto GLP"));
            percentual(QStringLiteral("LA03c"), QStringLiteral("pGNi"), c.pGNi,
                       QStringLiteral("Percentual de Gás Natural Importado – GLGNi para o produto GLP"));
            Campo(tcDe2, QStringLiteral("LA03d"), QStringLiteral("vPart"), 1, 15, 0, c.vPart,
                  QStringLiteral("Valor de partida"));
        }
    } else {
        Campo(tcDe4, QStringLiteral("L102a"), QStringLiteral("pMixGN"), 0, 6, 0, c.pMixGN,
              QStringLiteral("Percentual de Gás Natural"));
    }
    // CODIF is written only when it has non-blank text, and qTemp only when it differs from zero.
    if (!Trim(c.CODIF).isEmpty())
        Campo(tcEsp, QStringLiteral("L103"), QStringLiteral("CODIF"), 0, 21, 1, c.CODIF,
              QStringLiteral("Código de autorização / registro do CODIF"));
    if (c.qTemp != zero)
        Campo(tcDe4, QStringLiteral("L104"), QStringLiteral("qTemp"), 1, 16, 1, c.qTemp,
              QStringLiteral("Quantidade de combustível faturada à temperatura ambiente."));

    // True when any of the eight fuel ICMS bases or values is positive. Zero or negative amounts
    // do not count.
    const bool algumValor = c.ICMS.vBCICMS > zero || c.ICMS.vICMS > zero || c.ICMS.vBCICMSST > zero ||
                            c.ICMS.vICMSST > zero || c.ICMSInter.vBCICMSSTDest > zero ||
                            c.ICMSInter.vICMSSTDest > zero || c.ICMSCons.vBCICMSSTCons > zero ||
                            c.ICMSCons.vICMSSTCons > zero;
    // When Desde(2.00) holds, or nothing is positive, the code writes UFCons, CIDE and possibly
    // encerrante. Only an older layout with some positive ICMS amount takes the else branch. For
    // example, a pre-2.00 item with vICMS 10 writes CIDE and the three ICMS groups instead.
    if (Desde(2.00) || !algumValor) {
        const QString desc = QStringLiteral("Sigla da UF de consumo");
        Campo(tcStr, QStringLiteral("L120"), QStringLiteral("UFCons"), 2, 2, 1, c.UFcons, desc);
        if (!ValidarUF(c.UFcons))
            Alerta(QStringLiteral("L120"), QStringLiteral("UFcons"), desc, ERR_MSG_INVALIDO);
        GerarDetProdCombCIDE(i);
        // encerrante is written only when a nozzle number above zero is set.
        // GerarDetProdCombencerrante itself does not check this.
        if (c.encerrante.nBico > 0)
            GerarDetProdCombencerrante(i);
    } else {
        // In this branch CIDE comes first, then ICMSComb unconditionally. ICMSInter and ICMSCons
        // each apply their own emptiness checks.
        GerarDetProdCombCIDE(i);
        GerarDetProdCombICMS(i);
        GerarDetProdCombICMSInter(i);
        GerarDetProdCombICMSCons(i);
    }
    Grupo(QStringLiteral("/comb"));
}

void TNFeW::GerarDetProdCombCIDE(int i)
{
    const TCIDE& c = std::as_const(FNFe->Det[i].Prod.comb)->CIDE;
    const Currency zero;
    // CIDE is skipped unless at least one of its base, rate or value is positive.
    if (!(c.qBCProd > zero || c.vAliqProd > zero || c.vCIDE > zero))
        return;
    Grupo(QStringLiteral("CIDE"), QStringLiteral("L105"));
    Campo(tcDe4, QStringLiteral("L106"), QStringLiteral("qBCProd"), 1, 16, 1, c.qBCProd, QStringLiteral("BC da CIDE"));
    Campo(tcDe4, QStringLiteral("L107"), QStringLiteral("vAliqProd"), 1, 15, 1, c.vAliqProd,
          QStringLiteral("Valor da alíquota (em reais)"));
    Campo(tcDe2, QStringLiteral("L108"), QStringLiteral("vCIDE"), 1, 15, 1, c.vCIDE, QStringLiteral("Valor da CIDE"));
    Grupo(QStringLiteral("/CIDE"));
}

void TNFeW::GerarDetProdCombencerrante(int i)
{
    const Tencerrante& e = std::as_const(FNFe->Det[i].Prod.comb)->encerrante;
    // No check of its own. The caller writes this group only when nBico is above zero, and nBomba
    // is the only field with 0 in the occurrence argument.
    Grupo(QStringLiteral("encerrante"), QStringLiteral("LA11"));
    Campo(tcInt, QStringLiteral("LA12"), QStringLiteral("nBico"), 1, 3, 1, e.nBico,
          QStringLiteral("Número de identificação do bico"));
    Campo(tcInt, QStringLiteral("LA13"), QStringLiteral("nBomba"), 1, 3, 0, e.nBomba,
          QStringLiteral("Número de identificação da bomba"));
    Campo(tcInt, QStringLiteral("LA14"), QStringLiteral("nTanque"), 1, 3, 1, e.nTanque,
          QStringLiteral("Número de identificação do tanque"));
    Campo(tcDe3, QStringLiteral("LA15"), QStringLiteral("vEncIni"), 1, 15, 1, e.vEncIni,
          QStringLiteral("Valor do Encerrante no início do abastecimento"));
    Campo(tcDe3, QStringLiteral("LA16"), QStringLiteral("vEncFin"), 1, 15, 1, e.vEncFin,
          QStringLiteral("Valor do Encerrante no final do abastecimento"));
    Grupo(QStringLiteral("/encerrante"));
}

void TNFeW::GerarDetProdCombICMS(int i)
{
    const TICMSComb& c = std::as_const(FNFe->Det[i].Prod.comb)->ICMS;
    // Written whenever it is called. The caller reaches it only on the older layout when some fuel
    // ICMS amount is positive, even if that amount belongs to ICMSInter or ICMSCons.
    Grupo(QStringLiteral("ICMSComb"), QStringLiteral("L109"));
    Campo(tcDe2, QStringLiteral("L110"), QStringLiteral("vBCICMS"), 1, 15, 1, c.vBCICMS, QStringLiteral("BC do ICMS"));
    Campo(tcDe2, QStringLiteral("L111"), QStringLiteral("vICMS"), 1, 15, 1, c.vICMS, QStringLiteral("Valor do ICMS"));
    Campo(tcDe2, QStringLiteral("L112"), QStringLiteral("vBCICMSST"), 1, 15, 1, c.vBCICMSST,
          QStringLiteral("BC do ICMS ST retido"));
    Campo(tcDe2, QStringLiteral("L113"), QStringLiteral("vICMSST"), 1, 15, 1, c.vICMSST,
          QStringLiteral("Valor do ICMS Substituição Tributaria"));
    Grupo(QStringLiteral("/ICMSComb"));
}

void TNFeW::GerarDetProdCombICMSInter(int i)
{
    const TICMSInter& c = std::as_const(FNFe->Det[i].Prod.comb)->ICMSInter;
    // ICMSInter is written only when its destination base or value is positive.
    if (!(c.vBCICMSSTDest > Currency() || c.vICMSSTDest > Currency()))
        return;
    Grupo(QStringLiteral("ICMSInter"), QStringLiteral("L114"));
    Campo(tcDe2, QStringLiteral("L115"), QStringLiteral("vBCICMSSTDest"), 1, 15, 1, c.vBCICMSSTDest,
          QStringLiteral("BC do ICMS ST da UF de destino"));
    Campo(tcDe2, QStringLiteral("L116"), QStringLiteral("vICMSSTDest"), 1, 15, 1, c.vICMSSTDest,
          QStringLiteral("Valor do ICMS Substituição Tributaria da UF de Destino"));
    Grupo(QStringLiteral("/ICMSInter"));
}

void TNFeW::GerarDetProdCombICMSCons(int i)
{
    const TICMSCons& c = std::as_const(FNFe->Det[i].Prod.comb)->ICMSCons;
    // ICMSCons is also written when only UFcons has text, even with both amounts at zero.
    if (!(c.vBCICMSSTCons > Currency() || c.vICMSSTCons > Currency() || !Trim(c.UFcons).isEmpty()))
        return;
    const QString desc = QStringLiteral("Sigla da UF de consumo");
    Grupo(QStringLiteral("ICMSCons"), QStringLiteral("L117"));
    Campo(tcDe2, QStringLiteral("L118"), QStringLiteral("vBCICMSSTCons"), 1, 15, 1, c.vBCICMSSTCons,
          QStringLiteral("Valor do ICMS ST da UF de consumo"));
    Campo(tcDe2, QStringLiteral("L119"), QStringLiteral("vICMSSTCons"), 1, 15, 1, c.vICMSSTCons,
          QStringLiteral("Valor do ICMS Substituição Tributaria da UF de Consumo"));
    Campo(tcStr, QStringLiteral("L120"), QStringLiteral("UFCons"), 2, 2, 1, c.UFcons, desc);
    // Inside this group UFcons is always validated, so a group opened by a positive amount with a
    // blank UF raises the alert.
    if (!ValidarUF(c.UFcons))
        Alerta(QStringLiteral("L120"), QStringLiteral("UFcons"), desc, ERR_MSG_INVALIDO);
    Grupo(QStringLiteral("/ICMSCons"));
}

}  // namespace fiscal
