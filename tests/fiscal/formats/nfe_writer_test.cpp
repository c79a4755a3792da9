// The invoice writer: envelope, key, header, parties, items and products.

#include "fiscal/formats/nfe_writer.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/exception.h"
#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace fiscal {
namespace {

using test::Escrever;
using test::Escrita;
using test::FusoFixo;
using test::XPathOracle;

// Joins the alert lines one per line, so failure messages show the whole list.
QString Juntar(const QStringList& l) { return l.join(QLatin1Char('\n')); }

// An import declaration number of this year (the check accepts a window around today).
QString NumeroDI() { return QString::number(QDate::currentDate().year() % 100).rightJustified(2, u'0') + QStringLiteral("0000000001"); }

// One table row per case. modelo55 picks the NF-e fixture over the NFC-e one, and mudar edits the
// filled model. Each valores pair is an XPath expression with the string value it must yield. An
// empty expected value also matches an element that is present but empty.
struct Variacao {
    const char* nome;
    bool modelo55;
    std::function<void(TNFe&)> mudar;
    std::vector<std::pair<QString, QString>> valores;  // XPath -> string value
    QStringList alertas;                                // each expected alert holds one of these
};

// Every row is written from a freshly filled model. Rows with no expected alerts must also return
// true from the write.
TEST(NFeWriter, ModelVariationsGiveTheirElementsAndAlerts)
{
    FusoFixo fuso;
    // S decodes as UTF-8, so the expected alert texts with accented letters match the writer's
    // QString alerts.
    const auto S = [](const char* s) { return QString::fromUtf8(s); };
    const std::vector<Variacao> casos = {
        {"base 4.00 model 65", false, [](TNFe&) {},
         {{S("name(/*)"), S("NFe")}, {S("count(//n:ide/n:indPag)"), S("0")}, {S("count(//n:dest)"), S("0")},
          {S("//n:ide/n:dhEmi"), S("2020-03-11T15:32:17-03:00")}, {S("count(//n:det/n:imposto)"), S("1")},
          {S("//n:infNFe/@versao"), S("4.00")}},
         {}},
        {"unset version writes the 2.00 form", true,
         [](TNFe& n) {
             // Version 0 is expected to yield the 2.00 form. dEmi is date only, dSaiEnt and
             // hSaiEnt are separate, and indPag is present. idDest, indFinal, indPres, pag and
             // infRespTec are absent, and NFref follows cMunFG directly.
             n.infNFe.SetVersao(0);
             n.Ide.dSaiEnt = EncodeDateTime(2020, 3, 12, 8, 5, 9);
             n.Ide.hSaiEnt = EncodeTime(8, 5, 9);
             n.Ide.NFref.New().refNFe = QStringLiteral("35101158716523000119550010000000011003000000");
         },
         {{S("//n:infNFe/@versao"), S("2.00")}, {S("//n:ide/n:dEmi"), S("2020-03-11")},
          {S("//n:ide/n:dSaiEnt"), S("2020-03-12")}, {S("//n:ide/n:hSaiEnt"), S("08:05:09")},
          {S("//n:ide/n:indPag"), S("0")}, {S("count(//n:ide/n:idDest|//n:ide/n:indFinal|//n:ide/n:indPres)"), S("0")},
          {S("local-name(//n:ide/n:cMunFG/following-sibling::*[1])"), S("NFref")},
          {S("count(//n:dest/n:indIEDest|//n:pag|//n:infRespTec)"), S("0")}},
         {}},
        {"3.10 model 55 has no pag, NFref after the contingency", true,
         [](TNFe& n) {
             // At 3.10 there is still indPag and no pag, and NFref is the last child of ide, after
             // the contingency fields.
             n.infNFe.SetVersao(3.10);
             n.Ide.NFref.New().refNFe = QStringLiteral("35101158716523000119550010000000011003000000");
         },
         {{S("count(//n:pag)"), S("0")}, {S("local-name(//n:ide/*[last()])"), S("NFref")},
          {S("//n:ide/n:indPag"), S("0")}},
         {}},
        {"model 55 in homologation", true,
         [](TNFe& n) {
             // In homologation on model 55, the recipient's name is replaced by HOM_NOME_DEST
             // while the product description TECIDO is kept.
             n.Ide.tpAmb = TpcnTipoAmbiente::taHomologacao;
         },
         {{S("//n:dest/n:xNome"), HOM_NOME_DEST}, {S("//n:det/n:prod/n:xProd"), S("TECIDO")}},
         {}},
        {"model 65 in homologation: only nItem 1 takes the text", false,
         [](TNFe& n) {
             // On model 65 in homologation only nItem 1 has its xProd replaced by HOM_XPROD; the
             // copied item 2 keeps "OUTRO". A recipient with a CNPJ gets HOM_NOME_DEST but no
             // enderDest.
             n.Ide.tpAmb = TpcnTipoAmbiente::taHomologacao;
             TDetCollectionItem& d = n.Det.New();
             d.Prod.Assign(n.Det[0].Prod);
             d.Prod.nItem = 2;
             d.Prod.xProd = QStringLiteral("OUTRO");
             n.Dest.CNPJCPF = QStringLiteral("02536490000170");
             n.Dest.xNome = QStringLiteral("CLIENTE");
         },
         {{S("(//n:det/n:prod/n:xProd)[1]"), HOM_XPROD}, {S("(//n:det/n:prod/n:xProd)[2]"), S("OUTRO")},
          {S("//n:dest/n:xNome"), HOM_NOME_DEST}, {S("count(//n:dest/n:enderDest)"), S("0")}},
         {}},
        {"501 NFref: all written, one alert", false,
         [](TNFe& n) {
             // Each of the 501 references is empty. All are still written as childless NFref
             // elements, with one alert for going past 500.
             for (int i = 0; i < 501; ++i)
                 n.Ide.NFref.New();
         },
         {{S("count(//n:NFref)"), S("501")}, {S("count(//n:NFref/*)"), S("0")}},
         {S("ID:B12a/NFref(Quantidade de Documento Fiscal) - Número de ocorrências maior que o máximo permitido - Máximo 500")}},
        {"nItem 5, 2, 2 in list order", false,
         [](TNFe& n) {
             // Items are written in list order with nItem as set: 5, 2, 2. There is no sorting and
             // no renumbering of duplicates.
             n.Det[0].Prod.nItem = 5;
             for (int k = 0; k < 2; ++k) {
                 TDetCollectionItem& d = n.Det.New();
                 d.Prod.Assign(n.Det[0].Prod);
                 d.Prod.nItem = 2;
             }
         },
         {{S("(//n:det/@nItem)[1]"), S("5")}, {S("(//n:det/@nItem)[2]"), S("2")},
          {S("(//n:det/@nItem)[3]"), S("2")}},
         {}},
        {"GTIN checked unless SEM GTIN; a bad one is still written", false,
         [](TNFe& n) { n.Det[0].Prod.cEANTrib = QStringLiteral("7891234567890"); },
         {{S("//n:prod/n:cEAN"), S("SEM GTIN")}, {S("//n:prod/n:cEANTrib"), S("7891234567890")}},
         {S("ID:I12/cEANTrib(Código de Barra do Item Tributação)")}},
        {"CEST without digits: no CEST trio, cBenef kept", false,
         [](TNFe& n) {
             // CEST "ab.c" has no digits. CEST, indEscala and CNPJFab are then all left out, while
             // cBenef is still written.
             TProd& p = n.Det[0].Prod;
             p.CEST = QStringLiteral("ab.c");
             p.indEscala = TpcnIndEscala::ieRelevante;
             p.CNPJFab = QStringLiteral("58716523000119");
             p.cBenef = QStringLiteral("SP123456");
         },
         {{S("count(//n:prod/n:CEST|//n:prod/n:indEscala|//n:prod/n:CNPJFab)"), S("0")},
          {S("//n:prod/n:cBenef"), S("SP123456")}},
         {}},
        {"CEST digits with scale, before CFOP", false,
         [](TNFe& n) {
             // Only digits are kept from CEST, so "28.038.00" becomes "2803800". indEscala
             // ieRelevante is written as "S" and sits right before CFOP.
             TProd& p = n.Det[0].Prod;
             p.CEST = QStringLiteral("28.038.00");
             p.indEscala = TpcnIndEscala::ieRelevante;
         },
         {{S("//n:prod/n:CEST"), S("2803800")}, {S("//n:prod/n:indEscala"), S("S")},
          {S("local-name(//n:prod/n:CFOP/preceding-sibling::*[1])"), S("indEscala")}},
         {}},
        {"maritime import: tpViaTransp 1 and vAFRMM 0.00 without alert", false,
         [](TNFe& n) {
             // A DI with one adi. tvMaritima is written as "1", and vAFRMM appears as "0.00"
             // without an alert. nSeqAdi 1 becomes nSeqAdic, and nItemPed is written in prod.
             TDICollectionItem& di = n.Det[0].Prod.DI.New();
             di.nDi = NumeroDI();
             di.dDi = EncodeDate(2020, 3, 1);
             di.xLocDesemb = QStringLiteral("SANTOS");
             di.UFDesemb = QStringLiteral("SP");
             di.dDesemb = EncodeDate(2020, 3, 2);
             di.tpViaTransp = TpcnTipoViaTransp::tvMaritima;
             di.tpIntermedio = TpcnTipoIntermedio::tiContaPropria;
             di.cExportador = QStringLiteral("EXP1");
             TAdiCollectionItem& a = di.adi.New();
             a.nAdicao = 1;
             a.nSeqAdi = 1;
             a.cFabricante = QStringLiteral("FAB");
             n.Det[0].Prod.nItemPed = QStringLiteral("12");
         },
         {{S("//n:DI/n:tpViaTransp"), S("1")}, {S("//n:DI/n:vAFRMM"), S("0.00")}, {S("//n:adi/n:nSeqAdic"), S("1")},
          {S("//n:prod/n:nItemPed"), S("12")}},
         {}},
        {"air import leaves vAFRMM 0 out", false,
         [](TNFe& n) {
             // tvHandcarry is expected as "12". With no vAFRMM set, the element is left out
             // entirely.
             TDICollectionItem& di = n.Det[0].Prod.DI.New();
             di.nDi = NumeroDI();
             di.dDi = EncodeDate(2020, 3, 1);
             di.xLocDesemb = QStringLiteral("GUARULHOS");
             di.UFDesemb = QStringLiteral("SP");
             di.dDesemb = EncodeDate(2020, 3, 2);
             di.tpViaTransp = TpcnTipoViaTransp::tvHandcarry;
             di.cExportador = QStringLiteral("EXP1");
         },
         {{S("//n:DI/n:tpViaTransp"), S("12")}, {S("count(//n:DI/n:vAFRMM)"), S("0")}},
         {}},
        {"two med from 4.00", false,
         [](TNFe& n) {
             // Two med entries from version 4.00. Both are written in order, with one alert for
             // going past the maximum of 1.
             for (const char* c : {"ISENTO", "1234567890123"}) {
                 TmedCollectionItem& m = n.Det[0].Prod.med.New();
                 m.cProdANVISA = QString::fromLatin1(c);
                 m.vPMC = Currency(1);
             }
         },
         {{S("count(//n:med)"), S("2")}, {S("(//n:med/n:cProdANVISA)[1]"), S("ISENTO")}},
         {S("ID:K01/med(Numero do item) - Número de ocorrências maior que o máximo permitido - Máximo 1")}},
        {"ANVISA code of six digits", false,
         [](TNFe& n) { n.Det[0].Prod.med.New().cProdANVISA = QStringLiteral("123456"); },
         {{S("//n:med/n:cProdANVISA"), S("123456")}},
         {S("ID:K01a/cProdANVISA(Código de Produto da ANVISA) - Valor inválido.")}},
        {"GLP percentages 100, 0 and 45.5; encerrante", false,
         [](TNFe& n) {
             // pGLP 100 is written with two decimals ("100.00"), while pGNn and pGNi get four
             // ("0.0000", "45.5000"); pGNn 0 is still written. In encerrante, nBomba 0 is left out
             // but nTanque 0 is written, vEncFin has three decimals, and encerrante follows
             // UFCons.
             TComb& c = *n.Det[0].Prod.comb;
             c.cProdANP = 210203001;
             c.descANP = QStringLiteral("GLP");
             c.pGLP = Currency(100);
             c.pGNn = Currency(0);
             c.pGNi = Currency(45.5);
             c.UFcons = QStringLiteral("SP");
             c.encerrante.nBico = 3;
             c.encerrante.nBomba = 0;
             c.encerrante.nTanque = 0;
             c.encerrante.vEncIni = Currency(10);
             c.encerrante.vEncFin = Currency(20);
         },
         {{S("//n:comb/n:pGLP"), S("100.00")}, {S("//n:comb/n:pGNn"), S("0.0000")}, {S("//n:comb/n:pGNi"), S("45.5000")},
          {S("count(//n:comb/n:vPart|//n:comb/n:ICMSComb|//n:encerrante/n:nBomba)"), S("0")},
          {S("//n:encerrante/n:nBico"), S("3")}, {S("//n:encerrante/n:nTanque"), S("0")},
          {S("//n:encerrante/n:vEncFin"), S("20.000")}, {S("local-name(//n:comb/n:UFCons/following-sibling::*[1])"), S("encerrante")}},
         {}},
        {"fuel with another ANP code and no UF", false,
         [](TNFe& n) {
             // For this other ANP code pGLP is left out. UFCons is still written without a value,
             // drawing both a missing-value alert and an invalid-content alert.
             TComb& c = *n.Det[0].Prod.comb;
             c.cProdANP = 320102001;
             c.descANP = QStringLiteral("GASOLINA");
             c.pGLP = Currency(50);
         },
         {{S("count(//n:comb/n:pGLP)"), S("0")}, {S("count(//n:comb/n:UFCons)"), S("1")}},
         {S("ID:L120/UFCons(Sigla da UF de consumo) - Nenhum valor informado"),
          S("ID:L120/UFcons(Sigla da UF de consumo) - Conteúdo inválido")}},
        {"recipient with cPais 0 stays in Brazil", true,
         [](TNFe& n) { n.Dest.EnderDest.cPais = 0; },
         {{S("//n:dest/n:CNPJ"), S("02536490000170")}, {S("//n:enderDest/n:cMun"), S("3550308")},
          {S("//n:enderDest/n:UF"), S("SP")}, {S("count(//n:enderDest/n:cPais)"), S("0")},
          {S("count(//n:dest/n:idEstrangeiro)"), S("0")}},
         {}},
        {"foreign recipient", true,
         [](TNFe& n) {
             // With no CNPJCPF and cPais 1600, an empty idEstrangeiro replaces CNPJ. The address
             // is written as 9999999, EXTERIOR and EX.
             n.Dest.CNPJCPF.clear();
             n.Dest.EnderDest.cPais = 1600;  // China
             n.Dest.EnderDest.xPais = QStringLiteral("CHINA");
             n.Dest.indIEDest = TpcnindIEDest::inNaoContribuinte;
             n.Dest.IE.clear();
         },
         {{S("count(//n:dest/n:idEstrangeiro)"), S("1")}, {S("count(//n:dest/n:CNPJ)"), S("0")},
          {S("//n:enderDest/n:cMun"), S("9999999")}, {S("//n:enderDest/n:xMun"), S("EXTERIOR")},
          {S("//n:enderDest/n:UF"), S("EX")}, {S("//n:enderDest/n:cPais"), S("1600")}},
         {}},
        {"isento in any case is written ISENTO", true,
         [](TNFe& n) {
             // "Isento" and "isento" are both written as "ISENTO", with no alert.
             n.Emit.IE = QStringLiteral("Isento");
             n.Dest.IE = QStringLiteral("isento");
         },
         {{S("//n:emit/n:IE"), S("ISENTO")}, {S("//n:dest/n:IE"), S("ISENTO")}},
         {}},
        {"an IE without digits is invalid", true,
         [](TNFe& n) { n.Emit.IE = QStringLiteral("NAO TEM"); },
         {{S("count(//n:emit/n:IE)"), S("1")}},
         {S("ID:C17/IE(Inscrição Estadual) - Conteúdo inválido")}},
        {"contingency justification without its date", false,
         [](TNFe& n) { n.Ide.xJust = QStringLiteral("Sem internet no estabelecimento"); },
         {{S("count(//n:ide/n:dhCont)"), S("1")}, {S("//n:ide/n:dhCont"), QString()}},
         {S("ID:B28/dhCont(Data e Hora de entrada em contingencia) - Nenhum valor informado")}},
        {"contingency with its date", false,
         [](TNFe& n) {
             // dhCont carries the same -03:00 offset as the other timestamps written under
             // FusoFixo.
             n.Ide.dhCont = EncodeDateTime(2020, 3, 11, 12, 32, 17);
             n.Ide.xJust = QStringLiteral("Sem internet no estabelecimento");
         },
         {{S("//n:ide/n:dhCont"), S("2020-03-11T12:32:17-03:00")}},
         {}},
        {"an invoice without items", false,
         [](TNFe& n) { n.Det.Clear(); },
         {{S("count(//n:det)"), S("0")}},
         {S("ID:H01/det(Detalhamento de Produtos e Serviços) - Nenhum valor informado")}},
        {"address number padded; pick-up place without CNPJ", true,
         [](TNFe& n) {
             // " 73 " becomes "073" and "5" becomes "005", so numbers are trimmed and padded to
             // three digits. The pick-up place has no CNPJCPF and gets an empty CNPJ element. A
             // delivery address whose xLgr is only spaces is left out.
             n.Dest.EnderDest.nro = QStringLiteral(" 73 ");
             n.Retirada->xLgr = QStringLiteral("RUA A");
             n.Retirada->nro = QStringLiteral("5");
             n.Retirada->xBairro = QStringLiteral("CENTRO");
             n.Retirada->cMun = 3550308;
             n.Retirada->xMun = QStringLiteral("Sao Paulo");
             n.Retirada->UF = QStringLiteral("SP");
             n.Entrega->xLgr = QStringLiteral("   ");
         },
         {{S("//n:enderDest/n:nro"), S("073")}, {S("//n:retirada/n:nro"), S("005")},
          {S("count(//n:retirada/n:CNPJ)"), S("1")}, {S("//n:retirada/n:CNPJ"), QString()}, {S("count(//n:entrega)"), S("0")}},
         {}},
        {"991 items and 11 autXML: all written, one alert each", false,
         [](TNFe& n) {
             // Items 2 to 991 are copies of item 1 with their own nItem. All 991 items and 11
             // autXML are written, with exactly one alert for each list going past 990 and 10.
             for (int i = 2; i <= 991; ++i) {
                 TDetCollectionItem& d = n.Det.New();
                 d.Assign(n.Det[0]);
                 d.Prod.nItem = i;
             }
             for (int i = 0; i < 11; ++i)
                 n.autXML.New().CNPJCPF = QStringLiteral("58716523000119");
         },
         {{S("count(//n:det)"), S("991")}, {S("(//n:det/@nItem)[991]"), S("991")}, {S("count(//n:autXML/n:CNPJ)"), S("11")}},
         {S("ID:H02/nItem(Numero do item) - Número de ocorrências maior que o máximo permitido - Máximo 990"),
          S("ID:G50/autXML() - Número de ocorrências maior que o máximo permitido - Máximo 10")}},
        {"an empty NVE code is invalid and left out", false,
         [](TNFe& n) { n.Det[0].Prod.NVE.New(); },
         {{S("count(//n:prod/n:NVE)"), S("0")}},
         {S("ID:I05a/NVE(Nomenclatura de Valor Aduaneiro e Estatística) - Conteúdo inválido")}},
        {"vehicle chassis of 16 characters", false,
         [](TNFe& n) {
             // A 16-character chassis is written as given, with a below-minimum alert. anoMod and
             // tpRest are written as "0", and Cilin appears as cilin.
             TveicProd& v = *n.Det[0].Prod.veicProd;
             v.chassi = QStringLiteral("9BWZZZ377VT00425");
             v.cCor = QStringLiteral("0001");
             v.xCor = QStringLiteral("BRANCO");
             v.pot = QStringLiteral("100");
             v.Cilin = QStringLiteral("1600");
             v.tpComb = QStringLiteral("02");
             v.CMT = QStringLiteral("000001500");
             v.lota = 5;
             v.tpRest = 0;
         },
         {{S("//n:veicProd/n:chassi"), S("9BWZZZ377VT00425")}, {S("//n:veicProd/n:anoMod"), S("0")},
          {S("//n:veicProd/n:cilin"), S("1600")}, {S("//n:veicProd/n:tpRest"), S("0")}},
         {S("ID:J03/chassi(Número do chassi) - Tamanho menor que o mínimo permitido [9BWZZZ377VT00425]")}},
    };

    // Per row: fill, edit, write, and parse with XPathOracle. The alert list must have exactly the
    // expected count, and each expected text must be a substring of some line.
    for (const Variacao& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe nfe;
        if (c.modelo55)
            test::PreencherNFe55(nfe);
        else
            test::PreencherNFCe(nfe);
        c.mudar(nfe);
        const Escrita e = Escrever(nfe);
        XPathOracle x(e.Utf8());
        ASSERT_TRUE(x.Ok()) << e.xml.toStdString();
        // x.Text gives the XPath string value, so count(...) and name(...) rows compare numbers
        // and names as text.
        for (const auto& [expr, esperado] : c.valores) {
            EXPECT_EQ(x.Text(expr), esperado) << expr.toStdString();
        }
        // exactly the expected alerts, each found once
        EXPECT_EQ(e.alertas.size(), c.alertas.size()) << Juntar(e.alertas).toStdString();
        for (const QString& a : c.alertas) {
            bool achou = false;
            for (const QString& linha : e.alertas)
                achou = achou || linha.contains(a);
            EXPECT_TRUE(achou) << a.toStdString() << "\n" << Juntar(e.alertas).toStdString();
        }
        // The write result is true exactly when the row expects no alerts.
        EXPECT_EQ(e.ok, c.alertas.isEmpty());
    }
}

// Three cNF inputs: a real code, -2 and 0. Two writes of the same model must give the same Id and
// the same text, and the key must pass ValidarChave.
TEST(NFeWriter, KeyIsStableAcrossWrites)
{
    FusoFixo fuso;
    struct Caso {
        const char* nome;
        int cNF;
    };
    for (const Caso c : {Caso{"code above 0", 81782249}, Caso{"code 0 as read", -2}, Caso{"drawn code", 0}}) {
        SCOPED_TRACE(c.nome);
        TNFe nfe;
        test::PreencherNFCe(nfe);
        nfe.Ide.cNF = c.cNF;
        const Escrita a = Escrever(nfe);
        // The first write fills infNFe.ID. With cNF 0 the second write must reuse the code the
        // first one drew, not draw again.
        const QString id1 = nfe.infNFe.ID;
        const Escrita b = Escrever(nfe);
        EXPECT_EQ(nfe.infNFe.ID, id1);
        EXPECT_EQ(a.xml, b.xml);
        EXPECT_TRUE(ValidarChave(id1)) << id1.toStdString();
        XPathOracle x(b.Utf8());
        EXPECT_EQ(x.Text(QStringLiteral("//n:infNFe/@Id")), id1);
        // The stored Id is "NFe" plus the key, so offset 38 is key offset 35, where the
        // 8-character cNF sits. The last character is the check digit cDV.
        EXPECT_EQ(x.Text(QStringLiteral("//n:ide/n:cNF")), id1.mid(38, 8));
        EXPECT_EQ(x.Text(QStringLiteral("//n:ide/n:cDV")), id1.right(1));
        // For cNF -2 the key carries "00000000" while the model keeps -2 unchanged.
        if (c.cNF == -2) {
            EXPECT_EQ(id1.mid(38, 8), QStringLiteral("00000000"));
            EXPECT_EQ(nfe.Ide.cNF, -2);
        }
    }
}

TEST(NFeWriter, KeyFromTheModelNotFromTheStoredId)
{
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFCe(nfe);
    // The stored Id is all zeros and must be ignored. The key is built from the model fields and
    // then written back into ID.
    nfe.infNFe.ID = QStringLiteral("NFe00000000000000000000000000000000000000000000");
    TNFeW w(&nfe);
    w.GerarXml();
    // The first 43 characters are the key without its check digit; ValidarChave then checks the
    // full key.
    EXPECT_EQ(w.ChaveNFe().left(43), QStringLiteral("3520035871652300011965001000001305181782249"));
    EXPECT_TRUE(ValidarChave(w.ChaveNFe()));
    EXPECT_EQ(nfe.infNFe.ID, QStringLiteral("NFe") + w.ChaveNFe());
    EXPECT_EQ(w.ObterNomeArquivo(), w.ChaveNFe() + QStringLiteral("-nfe.xml"));
    EXPECT_EQ(w.Versao(), QStringLiteral("4.00"));
    EXPECT_TRUE(w.Usar_tcDe4());
}

// A write that throws must leave ArquivoFormatoXML empty and the model's ID as it was. A later
// write on the same writer starts clean.
TEST(NFeWriter, FailuresLeaveNoHalfDocument)
{
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFCe(nfe);
    TNFeW w(&nfe);
    ASSERT_TRUE(w.GerarXml());
    ASSERT_FALSE(w.Gerador().ArquivoFormatoXML.isEmpty());
    const QString id = nfe.infNFe.ID;

    // a key field that does not fit: nothing changes in the model, nothing is left written
    nfe.Ide.nNF = -1;
    // nNF -1 cannot go into the key, so GerarXml throws ERORuDFeException before any text is kept.
    EXPECT_THROW(w.GerarXml(), ERORuDFeException);
    EXPECT_TRUE(w.Gerador().ArquivoFormatoXML.isEmpty());
    EXPECT_EQ(nfe.infNFe.ID, id);

    // a municipality file that cannot be read in the middle of the document
    nfe.Ide.nNF = 1305;
    // A municipality file is placed in a temporary folder. Its code cannot be parsed, so the throw
    // happens partway through the document.
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("MunIBGE-UF35.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("355O3O8\tSao Paulo\r\n");  // letters O in the code
    f.close();
    // cMun 0 together with NormatizarMunicipios makes the writer look the emitter's code up in
    // that file.
    nfe.Emit.EnderEmit.cMun = 0;
    w.Opcoes().NormatizarMunicipios = true;
    w.Opcoes().PathArquivoMunicipios = dir.Path();
    EXPECT_ANY_THROW(w.GerarXml());
    EXPECT_TRUE(w.Gerador().ArquivoFormatoXML.isEmpty());
    // After the throw, indentation level and FTagNivel are back to their starting state, not left
    // at the depth where writing stopped.
    EXPECT_EQ(w.Gerador().Opcoes.NivelIdentacao, 0);
    EXPECT_TRUE(w.Gerador().FTagNivel.isEmpty());
}

TEST(NFeWriter, SpecialCharactersReadBackUnchanged)
{
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFe55(nfe);
    // The name mixes markup characters, quotes, accented letters and non-Latin text. The XPath
    // value and a fresh read must both equal it exactly.
    nfe.Emit.xNome = QStringLiteral("A & B <C> \"D\" 'E' Ação ÿ € 中文");
    nfe.Det[0].infAdProd = QStringLiteral("x < y & z");
    const Escrita e = Escrever(nfe);
    ASSERT_TRUE(e.ok) << Juntar(e.alertas).toStdString();
    XPathOracle x(e.Utf8());
    ASSERT_TRUE(x.Ok());
    EXPECT_EQ(x.Text(QStringLiteral("//n:emit/n:xNome")), nfe.Emit.xNome);
    EXPECT_EQ(x.Text(QStringLiteral("//n:det/n:infAdProd")), nfe.Det[0].infAdProd);
    TNFe lido;
    test::Ler(e.xml, lido);
    EXPECT_EQ(lido.Emit.xNome, nfe.Emit.xNome);
}

TEST(NFeWriter, ProtocolWrapsTheInvoice)
{
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFCe(nfe);
    TProcNFe& p = nfe.procNFe;
    p.tpAmb = TpcnTipoAmbiente::taProducao;
    // verAplic, xMotivo and xMsg carry markup characters and must come back unchanged from both
    // XPath and a fresh read.
    p.verAplic = QStringLiteral("PR-v4_5 <beta> & \"x\"");
    p.chNFe = QStringLiteral("35200358716523000119650010000013051817822496");
    p.dhRecbto = EncodeDateTime(2020, 3, 11, 15, 33, 0);
    p.nProt = QStringLiteral("141200000123456");
    p.digVal = QStringLiteral("abc=");
    p.cStat = 100;
    p.xMotivo = QStringLiteral("Autorizado o uso da NF-e & <ok>");
    p.xMsg = QStringLiteral("msg & more");

    // The block is written at 4.00 and 3.00. dhRecbto has an offset only from 3.10, so 3.00
    // expects "2020-03-11T15:33:00" without one.
    for (const double versao : {4.00, 3.00}) {
        SCOPED_TRACE(versao);
        nfe.infNFe.SetVersao(versao);
        const Escrita e = Escrever(nfe);
        XPathOracle x(e.Utf8());
        ASSERT_TRUE(x.Ok()) << e.xml.toStdString();
        EXPECT_TRUE(e.xml.startsWith(QStringLiteral("<nfeProc versao=\"")));
        // The nfeProc root's versao must equal infNFe's.
        EXPECT_EQ(x.Text(QStringLiteral("/n:nfeProc/@versao")), x.Text(QStringLiteral("//n:infNFe/@versao")));
        EXPECT_EQ(x.Text(QStringLiteral("//n:protNFe/n:infProt/n:verAplic")), p.verAplic);
        EXPECT_EQ(x.Text(QStringLiteral("//n:protNFe/n:infProt/n:xMotivo")), p.xMotivo);
        EXPECT_EQ(x.Text(QStringLiteral("//n:protNFe/n:infProt/n:xMsg")), p.xMsg);
        // cMsg is written as "0" although the test never sets it, and infProt has no Id attribute.
        EXPECT_EQ(x.Text(QStringLiteral("//n:protNFe/n:infProt/n:cMsg")), QStringLiteral("0"));
        EXPECT_EQ(x.Count(QStringLiteral("//n:protNFe/n:infProt/@Id")), 0);
        EXPECT_EQ(x.Text(QStringLiteral("//n:protNFe/n:infProt/n:dhRecbto")),
                  versao >= 3.10 ? QStringLiteral("2020-03-11T15:33:00-03:00") : QStringLiteral("2020-03-11T15:33:00"));
        TNFe lido;
        test::Ler(e.xml, lido);
        EXPECT_EQ(lido.procNFe.nProt, p.nProt);
        EXPECT_EQ(lido.procNFe.xMotivo, p.xMotivo);
    }
}

TEST(NFeWriter, SignatureElementAndQrCode)
{
    FusoFixo fuso;
    struct Caso {
        const char* nome;
        TpcnTagAssinatura opcao;
        bool assinada;
        int elementos;
    };
    // For each GerarTagAssinatura choice, a signed or unsigned model, and the number of
    // ds:Signature elements expected under NFe.
    const Caso casos[] = {
        {"only if signed, unsigned", TpcnTagAssinatura::taSomenteSeAssinada, false, 0},
        {"only if signed, signed", TpcnTagAssinatura::taSomenteSeAssinada, true, 1},
        {"always, unsigned", TpcnTagAssinatura::taSempre, false, 1},
        {"never, signed", TpcnTagAssinatura::taNunca, true, 0},
        {"only unsigned, unsigned", TpcnTagAssinatura::taSomenteParaNaoAssinada, false, 1},
        {"only unsigned, signed", TpcnTagAssinatura::taSomenteParaNaoAssinada, true, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe nfe;
        test::PreencherNFCe(nfe);
        // The query code holds & and | characters. The raw text must show it inside CDATA while
        // XPath reads back the exact string.
        nfe.infNFeSupl.qrCode = QStringLiteral("https://www.fazenda.sp.gov.br/nfce/qrcode?p=") + QString(60, u'1') +
                                QStringLiteral("|2|1|1|ABC&x=1");
        nfe.infNFeSupl.urlChave = QStringLiteral("https://www.fazenda.sp.gov.br/nfce/consulta");
        if (c.assinada) {
            nfe.signature.DigestValue = QStringLiteral("ZGlnZXN0");
            nfe.signature.SignatureValue = QStringLiteral("c2ln");
            nfe.signature.X509Certificate = QStringLiteral("Y2VydA==");
        }
        const Escrita e = Escrever(nfe, [&c](TNFeW& w) { w.Opcoes().GerarTagAssinatura = c.opcao; });
        XPathOracle x(e.Utf8());
        ASSERT_TRUE(x.Ok()) << e.xml.toStdString();
        EXPECT_EQ(x.Count(QStringLiteral("/n:NFe/ds:Signature")), c.elementos);
        if (c.elementos) {
            // The signature reference points at "#NFe" plus the key taken from ID.
            EXPECT_EQ(x.Text(QStringLiteral("//ds:Reference/@URI")), QStringLiteral("#NFe") + nfe.infNFe.ID.mid(3));
        }
        EXPECT_EQ(x.Text(QStringLiteral("//n:infNFeSupl/n:qrCode")), nfe.infNFeSupl.qrCode);
        EXPECT_TRUE(e.xml.contains(QStringLiteral("<qrCode><![CDATA[")));
        // infNFeSupl is the second child of NFe, after infNFe and before any signature.
        EXPECT_EQ(x.Text(QStringLiteral("local-name(/n:NFe/*[2])")), QStringLiteral("infNFeSupl"));
    }
}

TEST(NFeWriter, MunicipalityNamesAndCodesAreFilled)
{
    // pasta is the shared folder of municipality files used below.
    FISCAL_REQUIRE_SHARED(pasta, "fixtures/data/MunIBGE");
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFe55(nfe);
    nfe.Emit.EnderEmit.xMun.clear();          // name from the code
    nfe.Dest.EnderDest.cMun = 0;              // code from the name
    nfe.Dest.EnderDest.xMun = QStringLiteral("Campinas");
    nfe.Retirada->xLgr = QStringLiteral("RUA B");
    nfe.Retirada->nro = QStringLiteral("10");
    nfe.Retirada->xBairro = QStringLiteral("CENTRO");
    nfe.Retirada->cMun = 3550308;
    nfe.Retirada->UF = QStringLiteral("SP");
    // The pick-up place has a code but no name. 3550308 must come back as "São Paulo", just as the
    // emitter's cleared xMun does.
    nfe.Retirada->CNPJCPF = QStringLiteral("58716523000119");
    const Escrita e = Escrever(nfe, [&pasta](TNFeW& w) {
        w.Opcoes().NormatizarMunicipios = true;
        w.Opcoes().PathArquivoMunicipios = pasta;
    });
    XPathOracle x(e.Utf8());
    ASSERT_TRUE(x.Ok());
    EXPECT_EQ(x.Text(QStringLiteral("//n:enderEmit/n:xMun")), QStringLiteral("São Paulo"));
    // The recipient's name "Campinas" must be turned into code 3509502 from the file.
    EXPECT_EQ(x.Text(QStringLiteral("//n:enderDest/n:cMun")), QStringLiteral("3509502"));
    EXPECT_EQ(x.Text(QStringLiteral("//n:retirada/n:xMun")), QStringLiteral("São Paulo"));
    EXPECT_TRUE(e.ok) << Juntar(e.alertas).toStdString();

    // a foreign address is never looked up
    TNFe fora;
    test::PreencherNFe55(fora);
    // A foreign recipient with no code or name gets 9999999 and EXTERIOR even with lookup on.
    fora.Dest.CNPJCPF.clear();
    fora.Dest.EnderDest.cPais = 1600;
    fora.Dest.EnderDest.cMun = 0;
    fora.Dest.EnderDest.xMun.clear();
    const Escrita f = Escrever(fora, [&pasta](TNFeW& w) {
        w.Opcoes().NormatizarMunicipios = true;
        w.Opcoes().PathArquivoMunicipios = pasta;
    });
    XPathOracle y(f.Utf8());
    EXPECT_EQ(y.Text(QStringLiteral("//n:enderDest/n:cMun")), QStringLiteral("9999999"));
    EXPECT_EQ(y.Text(QStringLiteral("//n:enderDest/n:xMun")), QStringLiteral("EXTERIOR"));
}

}  // namespace
}  // namespace fiscal
