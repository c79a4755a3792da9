// The groups most invoices leave out are made only when something writes to them: reading and
// writing an invoice without them makes none, and their absence never shows in the output.

#include "fiscal/formats/nfe.h"
#include "fiscal/formats/nfe_writer.h"
#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <utility>

using namespace fiscal;

namespace {

// Pairs a fixture with the optional groups it should hold after reading, named as Feitos names
// them.
struct Arquivo {
    const char* caminho;
    QStringList grupos;  // the optional groups the document carries
};

// Of these fixtures, only the model-55 invoice carries an optional group: IPI in its first item.
const Arquivo kArquivos[] = {
    {"fixtures/xml/nfce.xml", {}},
    {"fixtures/xml/nfce_com_qrcode.xml", {}},
    {"fixtures/xml/signNFe_modelo_65.xml", {}},
    {"fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml", {QStringLiteral("det1/IPI")}},
};

// The names of the groups of a model that were made.
QStringList Feitos(const TNFe& n)
{
    // Names are added in a fixed order, document groups first and then "detN/..." per item counted
    // from 1, so two lists are equal only when the same groups exist.
    QStringList f;
    auto conferir = [&f](bool feito, const QString& nome) {
        if (feito)
            f << nome;
    };
    // Existe reports whether the group was made, without making it.
    conferir(n.Avulsa.Existe(), QStringLiteral("avulsa"));
    conferir(n.Retirada.Existe(), QStringLiteral("retirada"));
    conferir(n.Entrega.Existe(), QStringLiteral("entrega"));
    conferir(n.exporta.Existe(), QStringLiteral("exporta"));
    conferir(n.compra.Existe(), QStringLiteral("compra"));
    conferir(n.cana.Existe(), QStringLiteral("cana"));
    for (int i = 0; i < n.Det.Count(); ++i) {
        const TDetCollectionItem& d = n.Det[i];
        const QString item = QStringLiteral("det%1/").arg(i + 1);
        conferir(d.Prod.veicProd.Existe(), item + QStringLiteral("veicProd"));
        conferir(d.Prod.comb.Existe(), item + QStringLiteral("comb"));
        // med and arma are lists, so "made" means they hold at least one item.
        conferir(d.Prod.med.Count() > 0, item + QStringLiteral("med"));
        conferir(d.Prod.arma.Count() > 0, item + QStringLiteral("arma"));
        conferir(d.Imposto.IPI.Existe(), item + QStringLiteral("IPI"));
        conferir(d.Imposto.II.Existe(), item + QStringLiteral("II"));
        conferir(d.Imposto.PISST.Existe(), item + QStringLiteral("PISST"));
        conferir(d.Imposto.COFINSST.Existe(), item + QStringLiteral("COFINSST"));
        conferir(d.Imposto.ISSQN.Existe(), item + QStringLiteral("ISSQN"));
        conferir(d.Imposto.ICMSUFDest.Existe(), item + QStringLiteral("ICMSUFDest"));
    }
    return f;
}

// Makes every optional group, empty.
void FazerTodos(TNFe& n)
{
    *n.Avulsa;
    *n.Retirada;
    *n.Entrega;
    *n.exporta;
    *n.compra;
    *n.cana;
    // On a non-const model each dereference makes an empty group: 6 per document and 8 per item.
    // med and arma get no item here.
    for (TDetCollectionItem& d : n.Det) {
        *d.Prod.veicProd;
        *d.Prod.comb;
        *d.Imposto.IPI;
        *d.Imposto.II;
        *d.Imposto.PISST;
        *d.Imposto.COFINSST;
        *d.Imposto.ISSQN;
        *d.Imposto.ICMSUFDest;
    }
}

// The defaulted == compares XML, TXT and alerts together, so one expectation covers all three
// outputs.
struct Saida {
    QString xml;
    QString txt;
    QStringList alertas;
    bool operator==(const Saida&) const = default;
};

// The XML and, written alongside, the TXT form.
Saida Escrever(TNFe& n)
{
    TNFeW w(&n);
    // Accents are kept and the TXT form is generated in the same pass, so a comparison of Saida
    // also checks the TXT.
    w.Gerador().Opcoes.RetirarAcentos = false;
    w.Opcoes().GerarTXTSimultaneamente = true;
    w.GerarXml();
    return {w.Gerador().ArquivoFormatoXML, w.Gerador().ArquivoFormatoTXT, w.Gerador().ListaDeAlertas};
}

}  // namespace

TEST(NFeGruposOpcionais, ReadingMakesOnlyTheGroupsTheDocumentCarriesAndEmptyOnesWriteNothing)
{
    for (const Arquivo& arquivo : kArquivos) {
        SCOPED_TRACE(arquivo.caminho);
        const QString caminho = test::SharedPath(QString::fromLatin1(arquivo.caminho));
        ASSERT_FALSE(caminho.isEmpty());
        test::FusoFixo fuso;
        TNFe n;
        // The fixture's bytes are decoded to text before they reach the reader.
        test::Ler(DecodeText(test::ReadBytes(caminho)), n);
        ASSERT_GT(n.Det.Count(), 0);
        EXPECT_EQ(Feitos(n), arquivo.grupos);

        const Saida escrita = Escrever(n);
        // Writing only reads the groups; if it made one, Feitos would change.
        EXPECT_EQ(Feitos(n), arquivo.grupos) << "the writer made a group it only looked at";
        // read through a const item or model, an absent group gives its empty values (a list's
        // [] gives a non-const item even from a const list)
        const TDetCollectionItem& item = n.Det[0];
        EXPECT_TRUE(item.Prod.veicProd->chassi.isEmpty());
        // as_const selects the const operator->, which gives 0 from the absent group; the
        // non-const one would make Retirada.
        EXPECT_EQ(std::as_const(n).Retirada->cPais, 0);
        EXPECT_EQ(Feitos(n), arquivo.grupos);

        // Copying must not make groups that the source lacks.
        TNFe copia(n);
        EXPECT_EQ(Feitos(copia), arquivo.grupos) << "a copy made an absent group";
        FazerTodos(copia);
        // The count is exact. For example, a three-item invoice gives 6 + 24 = 30, including any
        // group the fixture already had.
        EXPECT_EQ(Feitos(copia).size(), 6 + 8 * copia.Det.Count());
        // Equal outputs show that empty groups add nothing to the XML, the TXT or the alerts.
        EXPECT_EQ(Escrever(copia), escrita) << "an empty group made shows in the output";

        // the written document read again makes none either and writes the same bytes
        TNFe relida;
        test::Ler(escrita.xml, relida);
        EXPECT_EQ(Feitos(relida), arquivo.grupos);
        // Written, read again and rewritten, the XML is identical.
        EXPECT_EQ(Escrever(relida).xml, escrita.xml);
    }
}

TEST(NFeGruposOpcionais, VehicleFuelMedicineAndArmsRoundTrip)
{
    const QString caminho = test::SharedPath(QStringLiteral("fixtures/xml/nfce.xml"));
    ASSERT_FALSE(caminho.isEmpty());
    test::FusoFixo fuso;
    TNFe n;
    test::Ler(DecodeText(test::ReadBytes(caminho)), n);
    // Four items are needed, because the vehicle, medicines, arms and fuel each go into their own
    // item.
    ASSERT_GE(n.Det.Count(), 4);

    // Dereferencing the non-const item makes veicProd in the first item.
    TveicProd& v = *n.Det[0].Prod.veicProd;
    v.tpOP = TpcnTipoOperacao::toVendaConcessionaria;
    v.chassi = QStringLiteral("9BWZZZ377VT004251");
    v.cCor = QStringLiteral("0001");
    v.xCor = QStringLiteral("PRATA");
    v.pot = QStringLiteral("0110");
    v.Cilin = QStringLiteral("1598");
    v.pesoL = QStringLiteral("1100");
    v.pesoB = QStringLiteral("1400");
    v.nSerie = QStringLiteral("123");
    v.tpComb = QStringLiteral("16");
    v.nMotor = QStringLiteral("BWA123456");
    v.CMT = QStringLiteral("1800.0000");
    v.dist = QStringLiteral("2470");
    v.anoMod = 2020;
    v.anoFab = 2019;
    v.tpPint = QStringLiteral("M");
    v.tpVeic = 6;
    v.espVeic = 1;
    v.VIN = QStringLiteral("N");
    v.condVeic = TpcnCondicaoVeiculo::cvAcabado;
    v.cMod = QStringLiteral("123456");
    v.cCorDENATRAN = QStringLiteral("10");
    v.lota = 5;
    v.tpRest = 0;

    for (int k = 1; k <= 2; ++k) {
        // Adds two medicines with vPMC 12.5 and 25.0; the second is checked after reading.
        TmedCollectionItem& m = n.Det[1].Prod.med.New();
        m.cProdANVISA = QStringLiteral("100000000000%1").arg(k);
        m.vPMC = Currency(12.5 * k);
    }

    TarmaCollectionItem& a = n.Det[2].Prod.arma.New();
    a.tpArma = TpcnTipoArma::taUsoPermitido;
    a.nSerie = QStringLiteral("A123");
    a.nCano = QStringLiteral("C456");
    a.descr = QStringLiteral("PISTOLA");

    TComb& c = *n.Det[3].Prod.comb;
    c.cProdANP = 210203001;
    c.descANP = QStringLiteral("GLP");
    c.pGLP = Currency(60.0);
    c.pGNn = Currency(25.0);
    c.pGNi = Currency(15.0);
    c.vPart = Currency(40.0);
    c.UFcons = QStringLiteral("SP");
    c.CIDE.qBCProd = Currency(10.0);
    c.CIDE.vAliqProd = Currency(0.1);
    c.CIDE.vCIDE = Currency(1.0);
    c.encerrante.nBico = 3;
    c.encerrante.nTanque = 2;
    c.encerrante.vEncIni = Currency(1000.0);
    c.encerrante.vEncFin = Currency(1010.0);

    const Saida escrita = Escrever(n);
    // Each group's opening tag must appear, including CIDE and encerrante nested inside comb.
    for (const char* grupo : {"<veicProd>", "<med>", "<arma>", "<comb>", "<CIDE>", "<encerrante>"})
        EXPECT_TRUE(escrita.xml.contains(QLatin1String(grupo))) << grupo;

    TNFe relida;
    test::Ler(escrita.xml, relida);
    // Reading makes exactly these four groups, in Feitos' order, and no other.
    EXPECT_EQ(Feitos(relida), (QStringList{QStringLiteral("det1/veicProd"), QStringLiteral("det2/med"),
                                           QStringLiteral("det3/arma"), QStringLiteral("det4/comb")}));
    EXPECT_EQ(relida.Det[0].Prod.veicProd->chassi, v.chassi);
    EXPECT_EQ(relida.Det[0].Prod.veicProd->lota, 5);
    EXPECT_EQ(relida.Det[1].Prod.med.Count(), 2);
    EXPECT_EQ(relida.Det[1].Prod.med[1].vPMC, Currency(25.0));
    EXPECT_EQ(relida.Det[2].Prod.arma[0].descr, QStringLiteral("PISTOLA"));
    EXPECT_EQ(relida.Det[3].Prod.comb->vPart, Currency(40.0));
    EXPECT_EQ(relida.Det[3].Prod.comb->encerrante.vEncFin, Currency(1010.0));
    // The reread model writes the same XML, TXT and alerts.
    EXPECT_EQ(Escrever(relida), escrita);

    // a copy carries the groups made, and only those
    TNFe copia(relida);
    // The copy carries the four groups made and no others, and writes the same output.
    EXPECT_EQ(Feitos(copia), Feitos(relida));
    EXPECT_EQ(Escrever(copia), escrita);
}
