/*
 * Checks the invoice model: the values a new TNFe starts with, how TInfNFe turns a stored version
 * into an effective version and its attribute text, and that Assign makes a deep copy of nested
 * lists and groups that outlives its source. It also checks how TOwnedCollection keeps item
 * addresses stable as it grows, rejects bad indexes with EListError and frees items it replaces or
 * deletes. A table then checks the fuel description each vehicle fuel code gives.
 */
#include "fiscal/formats/nfe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace fiscal;

TEST(NFeModel, NewInvoiceHasTheConstructionDefaults)
{
    TNFe nfe;
    // An unset version reads back as 2.0, and VersaoStr renders it with two decimals inside a
    // versao attribute.
    EXPECT_EQ(nfe.infNFe.GetVersao(), 2.0);
    EXPECT_EQ(nfe.infNFe.VersaoStr(), QStringLiteral("versao=\"2.00\""));

    EXPECT_EQ(nfe.Emit.EnderEmit.cPais, 1058);
    EXPECT_EQ(nfe.Emit.EnderEmit.xPais, QStringLiteral("BRASIL"));
    EXPECT_EQ(nfe.Dest.EnderDest.cPais, 1058);
    EXPECT_EQ(nfe.Dest.EnderDest.xPais, QStringLiteral("BRASIL"));
    // Retirada and Entrega are dereferenced straight away on a new invoice; unlike the issuer and
    // recipient addresses they start with country code 0 and no country name.
    EXPECT_EQ(nfe.Retirada->cPais, 0);
    EXPECT_TRUE(nfe.Retirada->xPais.isEmpty());
    EXPECT_EQ(nfe.Entrega->cPais, 0);
    EXPECT_EQ(nfe.Emit.CRT, TpcnCRT::crtRegimeNormal);

    EXPECT_EQ(nfe.pag.vTroco, Currency(0));
    // pag.New() appends an item and returns it; that item's indPag is ipNenhum, while Ide.indPag
    // below starts at ipVista.
    EXPECT_EQ(nfe.pag.New().indPag, TpcnIndicadorPagamento::ipNenhum);

    // ordinal-0 values a writer meets when nobody sets them
    EXPECT_EQ(nfe.Ide.tpAmb, TpcnTipoAmbiente::taProducao);
    EXPECT_EQ(nfe.Ide.indPag, TpcnIndicadorPagamento::ipVista);
    EXPECT_EQ(nfe.Transp.modFrete, TpcnModalidadeFrete::mfContaEmitente);

    // New appends an item and returns a reference to it; its nested lists start empty and
    // ICMSUFDest can be read at once with a zero value.
    TDetCollectionItem& item = nfe.Det.New();
    EXPECT_EQ(item.Prod.indEscala, TpcnIndEscala::ieNenhum);
    EXPECT_EQ(item.Prod.rastro.Count(), 0);
    EXPECT_EQ(item.Prod.DI.Count(), 0);
    EXPECT_EQ(item.Imposto.ICMS.CST, TpcnCSTIcms::cst00);
    EXPECT_EQ(item.Imposto.ICMS.CSOSN, TpcnCSOSNIcms::csosnVazio);
    EXPECT_EQ(item.Imposto.ICMSUFDest->vICMSUFDest, Currency(0));
}

TEST(NFeModel, EffectiveVersionAndVersionText)
{
    // stored goes into SetVersao, effective is what GetVersao must return, and text is what
    // GetVersaoStr must return.
    struct Case {
        double stored;
        double effective;
        const char* text;
    };
    // Zero and negative values fall back to 2.0; positive values are kept as given, and 3.1 shows
    // that the text always has two decimals (3.10).
    const Case cases[] = {
        {0, 2.0, "versao=\"2.00\""},
        {-1, 2.0, "versao=\"2.00\""},
        {4, 4.0, "versao=\"4.00\""},
        {3.1, 3.1, "versao=\"3.10\""},
    };
    for (const Case& c : cases) {
        TInfNFe inf;
        inf.SetVersao(c.stored);
        // Streaming c.stored names the failing row.
        EXPECT_EQ(inf.GetVersao(), c.effective) << c.stored;
        EXPECT_EQ(inf.GetVersaoStr(), QString::fromLatin1(c.text)) << c.stored;
    }

    // a copy stores the source's effective version
    TInfNFe unset, copy;
    copy.SetVersao(4);
    // Traced: unset stores 0, so its effective version is 2.0, and copy goes from 4 to 2.0 rather
    // than to the raw 0.
    copy.Assign(unset);
    EXPECT_EQ(copy.GetVersao(), 2.0);
}

TEST(NFeModel, DeepCopyOutlivesItsSource)
{
    // The source is on the heap so that reset can destroy it before the copy is read; any part of
    // copy still tied to the source would fail the checks below.
    auto source = std::make_unique<TNFe>();
    source->infNFe.ID = QStringLiteral("NFe35191234567800019565001000000010000000012");
    source->infNFe.SetVersao(4);
    source->Ide.NFref.New().RefNF.nNF = 77;
    source->Emit.EnderEmit.xMun = QStringLiteral("São Paulo");
    // Each of the three items gets two lot entries, one import with one addition, and fuel and
    // ICMS values, so lists nested two levels deep are copied.
    for (int i = 1; i <= 3; ++i) {
        TDetCollectionItem& det = source->Det.New();
        det.Prod.nItem = i;
        det.Prod.xProd = QStringLiteral("item %1").arg(i);
        det.Prod.rastro.New().nLote = QStringLiteral("L%1a").arg(i);
        det.Prod.rastro.New().nLote = QStringLiteral("L%1b").arg(i);
        TDICollectionItem& di = det.Prod.DI.New();
        di.nDi = QStringLiteral("DI%1").arg(i);
        di.adi.New().nAdicao = i;
        det.Prod.comb->pGLP = 1.5;
        det.Imposto.ICMS.vICMS = 10.25 * i;
    }
    // A volume holding two seals checks a list inside a list item of the transport group.
    TVolCollectionItem& vol = source->Transp.Vol.New();
    vol.Lacres.New().nLacre = QStringLiteral("S1");
    vol.Lacres.New().nLacre = QStringLiteral("S2");
    source->Cobr.Dup.New().nDup = QStringLiteral("001");
    source->pag.New().vPag = 30;
    source->pag.vTroco = 5;
    source->InfAdic.obsCont.New().xCampo = QStringLiteral("campo");
    source->cana->deduc.New().vDed = 2;
    source->autXML.New().CNPJCPF = QStringLiteral("12345678000195");
    source->signature.DigestValue = QStringLiteral("digest");
    source->procNFe.nProt = QStringLiteral("135190000000001");

    TNFe copy;
    copy.Det.New();  // replaced, not appended to
    copy.Assign(*source);
    // From here on only copy exists.
    source.reset();

    EXPECT_EQ(copy.infNFe.ID, QStringLiteral("NFe35191234567800019565001000000010000000012"));
    EXPECT_EQ(copy.infNFe.GetVersao(), 4.0);
    ASSERT_EQ(copy.Ide.NFref.Count(), 1);
    EXPECT_EQ(copy.Ide.NFref[0].RefNF.nNF, 77);
    EXPECT_EQ(copy.Emit.EnderEmit.xMun, QStringLiteral("São Paulo"));
    // Three items, not four, shows that the item added to copy before Assign was dropped.
    ASSERT_EQ(copy.Det.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TDetCollectionItem& det = copy.Det[i];
        EXPECT_EQ(det.Prod.nItem, i + 1);
        ASSERT_EQ(det.Prod.rastro.Count(), 2);
        EXPECT_EQ(det.Prod.rastro[1].nLote, QStringLiteral("L%1b").arg(i + 1));
        ASSERT_EQ(det.Prod.DI.Count(), 1);
        ASSERT_EQ(det.Prod.DI[0].adi.Count(), 1);
        EXPECT_EQ(det.Prod.DI[0].adi[0].nAdicao, i + 1);
        EXPECT_EQ(det.Prod.comb->pGLP, Currency(1.5));
        EXPECT_EQ(det.Imposto.ICMS.vICMS, Currency(10.25 * (i + 1)));
    }
    ASSERT_EQ(copy.Transp.Vol.Count(), 1);
    ASSERT_EQ(copy.Transp.Vol[0].Lacres.Count(), 2);
    EXPECT_EQ(copy.Transp.Vol[0].Lacres[1].nLacre, QStringLiteral("S2"));
    EXPECT_EQ(copy.Cobr.Dup[0].nDup, QStringLiteral("001"));
    EXPECT_EQ(copy.pag.vTroco, Currency(5));
    EXPECT_EQ(copy.InfAdic.obsCont[0].xCampo, QStringLiteral("campo"));
    EXPECT_EQ(copy.cana->deduc[0].vDed, Currency(2));
    EXPECT_EQ(copy.autXML[0].CNPJCPF, QStringLiteral("12345678000195"));
    EXPECT_EQ(copy.signature.DigestValue, QStringLiteral("digest"));
    EXPECT_EQ(copy.procNFe.nProt, QStringLiteral("135190000000001"));

    // assigning an invoice to itself keeps everything
    copy.Assign(copy);
    // Self-assignment must not clear the lists before reading them back.
    EXPECT_EQ(copy.Det.Count(), 3);
    EXPECT_EQ(copy.Transp.Vol[0].Lacres.Count(), 2);
}

TEST(NFeModel, PaymentListCopyReplacesItemsAndChange)
{
    TpagCollection source;
    source.New().vPag = 10;
    source.New().vPag = 20;
    // vTroco belongs to the collection itself, not to any of its items.
    source.vTroco = 5.00;

    TpagCollection target;
    for (int i = 0; i < 3; ++i)
        target.New().vPag = 99;
    // The three 99-valued items in target are replaced by the two from source, and vTroco comes
    // along.
    target.Assign(source);

    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target[0].vPag, Currency(10));
    EXPECT_EQ(target[1].vPag, Currency(20));
    EXPECT_EQ(target.vTroco, Currency(5));
    // Different addresses show the items were copied, not shared with source.
    EXPECT_NE(&target[0], &source[0]);
}

namespace {

// Counts live instances in alive so a test can see exactly when an owned collection creates or
// frees items. Copy construction and assignment are deleted, so TOwnedCollection<Tracked> is used
// here without either; only Assign is provided.
struct Tracked {
    // Shared by every test in this file; IndexErrorsAndOwnership expects it to return to 0 once
    // its list is gone.
    static inline int alive = 0;
    Tracked() { ++alive; }
    ~Tracked() { --alive; }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    void Assign(const Tracked& s) { value = s.value; }
    int value = 0;
};

}  // namespace

TEST(OwnedList, ItemsKeepTheirAddressesAsMoreAreAdded)
{
    // 200 items are added one by one, and the reference taken from the first New must still reach
    // item 1 afterwards.
    TDetCollection list;
    TDetCollectionItem& first = list.New();
    first.Prod.nItem = 1;
    std::vector<const TDetCollectionItem*> addresses{&first};
    for (int i = 2; i <= 200; ++i) {
        // Add is used after the first New; both append and return the new item.
        TDetCollectionItem& item = list.Add();
        item.Prod.nItem = i;
        addresses.push_back(&item);
    }
    EXPECT_EQ(first.Prod.nItem, 1);
    for (int i = 0; i < list.Count(); ++i) {
        // Each address recorded when the item was added is unchanged after later appends, so
        // references from New or Add stay valid as the list grows; GetItem and Items index the
        // same items.
        EXPECT_EQ(&list.GetItem(i), addresses[static_cast<std::size_t>(i)]);
        EXPECT_EQ(list.Items(i).Prod.nItem, i + 1);
    }
}

TEST(OwnedList, IndexErrorsAndOwnership)
{
    {
        // The inner scope makes the list's destructor run before the final check of alive.
        TOwnedCollection<Tracked> list;
        list.New().value = 1;
        list.New().value = 2;
        // Valid indexes are 0 to Count()-1; 2 and -1 both throw, and Delete checks the same range.
        EXPECT_THROW(list.GetItem(2), EListError);
        EXPECT_THROW(list.GetItem(-1), EListError);
        EXPECT_THROW(list.Delete(2), EListError);

        // replacing frees the old item; setting the same object again changes nothing
        auto* replacement = new Tracked;
        replacement->value = 7;
        // Three alive: the two list items plus the replacement not yet handed over.
        EXPECT_EQ(Tracked::alive, 3);
        // SetItem takes ownership of the raw pointer and frees the item it replaces, dropping
        // alive to 2.
        list.SetItem(0, replacement);
        EXPECT_EQ(Tracked::alive, 2);
        // Passing the pointer the slot already holds frees nothing, so alive stays at 2.
        list.SetItem(0, replacement);
        EXPECT_EQ(Tracked::alive, 2);
        EXPECT_EQ(list[0].value, 7);
        // The unique_ptr overload also checks the index; the Tracked it was given is destroyed,
        // and the count of live items is unchanged.
        EXPECT_THROW(list.SetItem(2, std::make_unique<Tracked>()), EListError);
        EXPECT_EQ(Tracked::alive, 2);

        // Delete frees the item and moves the later ones down, so index 0 now holds value 2.
        list.Delete(0);
        EXPECT_EQ(Tracked::alive, 1);
        EXPECT_EQ(list[0].value, 2);
    }
    // Destroying the list freed the one item still in it.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(NFeModel, FuelDescription)
{
    struct Case {
        const char* tpComb;
        const char* text;
    };
    // "02" and "2" give the same text, so a one-digit code matches its two-digit form; codes with
    // no description (19, 0, -1, letters, empty) come back unchanged.
    const Case cases[] = {
        {"02", "02 - GASOLINA"}, {"2", "02 - GASOLINA"},   {"1", "01 - ALCOOL"},
        {"18", "18 - GASOLINA/ELETRICO"},                   {"19", "19"},
        {"0", "0"},              {"-1", "-1"},              {"abc", "abc"},
        {"", ""},
    };
    for (const Case& c : cases) {
        TveicProd veic;
        veic.tpComb = QString::fromLatin1(c.tpComb);
        EXPECT_EQ(veic.CombDescricao(), QString::fromLatin1(c.text)) << c.tpComb;
    }
}
