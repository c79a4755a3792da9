/*
 * Tests TNFeR, the invoice XML reader, on small invoices assembled by Nota from pieces that each
 * test replaces or extends. Each test builds the text, reads it through Ler or TNFeR directly into
 * a TNFe and checks the model's fields. Several tests preload the TNFe with entries from an
 * imagined earlier reading to show which lists the reader replaces and which it leaves alone.
 * Tables of member pointers feed every monetary element a distinct value, so a tag read into
 * another tag's field shows up. The last tests check that groups are read only inside their own
 * element.
 */
#include "fiscal/formats/nfe_reader.h"

#include "fiscal/base/date_time.h"
#include "platform/codepage/codepage.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace fiscal {
namespace {

// A 44-digit key; Nota uses it for the infNFe Id and the protocol tests use it for chNFe.
const QString kChave = QStringLiteral("41200323285089000185650010000013051817822496");

// A small invoice, written piece by piece; each test changes the pieces it is about.
struct Nota {
    // Texto omits the attribute only when this is null (QString()); an empty but non-null string
    // still writes versao="".
    QString versao = QStringLiteral("4.00");
    // Quote used around the infNFe attributes and the nfeProc versao; items carry their own quote
    // through Item's last argument.
    QChar aspas = u'"';
    // The Id as written, prefix included; null omits the attribute, as versao does.
    QString id = QStringLiteral("NFe") + kChave;
    QString ide = QStringLiteral(
        "<ide><cUF>41</cUF><cNF>81782249</cNF><natOp>Venda</natOp><mod>65</mod><serie>1</serie>"
        "<nNF>1305</nNF><dhEmi>2020-03-11T15:32:17-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
        "<cMunFG>4108809</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>6</cDV><tpAmb>2</tpAmb>"
        "<finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi>"
        "<verProc>1.0</verProc></ide>");
    // CRT 1 is present here, so tests that want the table default for CRT replace the whole
    // emitter.
    QString emitente = QStringLiteral(
        "<emit><CNPJ>23285089000185</CNPJ><xNome>Emitente</xNome><enderEmit><xLgr>Rua</xLgr>"
        "<cMun>4108809</cMun><UF>PR</UF></enderEmit><IE>9077361720</IE><CRT>1</CRT></emit>");
    // Inserted between the emitter and the items, in the order the comment lists.
    QString partes;  // avulsa, dest, retirada, entrega, autXML
    // One item whose vProd of 10.00 agrees with the vNF in depois.
    QStringList itens = {Item(1, QStringLiteral("<cProd>1</cProd><vProd>10.00</vProd>"))};
    // Everything after the items: totals, transport and a version 4.00 payment. Clearing it
    // removes the totals along with transp and pag.
    QString depois = QStringLiteral(
        "<total><ICMSTot><vProd>10.00</vProd><vNF>10.00</vNF></ICMSTot></total>"
        "<transp><modFrete>9</modFrete></transp>"
        "<pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag>");
    QString supl;  // after infNFe: infNFeSupl, Signature
    QString prot;  // a protNFe makes the document an nfeProc

    // With q the default, Item(1, "<cProd>1</cProd>") gives <det
    // nItem="1"><prod><cProd>1</cProd></prod></det>. The first arg fills both %1 with the quote,
    // the next fills %2 with the number, the last fills %3 and %4. An empty imposto writes no
    // imposto element at all.
    static QString Item(int n, const QString& prod, const QString& imposto = QString(), QChar q = u'"')
    {
        return QStringLiteral("<det nItem=%1%2%1><prod>%3</prod>%4</det>")
            .arg(q)
            .arg(n)
            .arg(prod, imposto.isEmpty() ? QString() : QStringLiteral("<imposto>%1</imposto>").arg(imposto));
    }

    // Attributes are written in the order Id, then versao; supl follows the closing infNFe but
    // stays inside NFe. No XML declaration and no namespace are written.
    QString Texto() const
    {
        QString atributos;
        if (!id.isNull())
            atributos += QStringLiteral(" Id=%1%2%1").arg(aspas, id);
        if (!versao.isNull())
            atributos += QStringLiteral(" versao=%1%2%1").arg(aspas, versao);
        // Built as a single string with no whitespace between elements, so tests that need line
        // breaks or tabs must put them in the pieces themselves.
        QString nfe = QStringLiteral("<NFe><infNFe") + atributos + QLatin1Char('>') + ide + emitente + partes +
                      itens.join(QString()) + depois + QStringLiteral("</infNFe>") + supl + QStringLiteral("</NFe>");
        // Only a non-empty prot wraps the invoice in nfeProc, which reuses versao and aspas; a
        // null versao leaves that wrapper with versao="".
        if (prot.isEmpty())
            return nfe;
        return QStringLiteral("<nfeProc versao=%1%2%1>").arg(aspas, versao) + nfe + prot + QStringLiteral("</nfeProc>");
    }
};

// The reader returns a result that must be true; an exception is not caught here, so it reaches
// the calling test, which may expect it.
void Ler(TNFe& nfe, const QString& xml)
{
    TNFeR r(&nfe);
    r.Leitor().Arquivo = xml;
    EXPECT_TRUE(r.LerXml());
}

// ---------------------------------------------------------------------------------------------
// Frame

TEST(NFeReaderFrame, IdWithoutDigitsOrAbsentStopsBeforeTheHeader)
{
    // Covers an Id holding only the prefix and an Id that is absent; both must end in the same
    // attribute message.
    for (const QString& id : {QStringLiteral("NFe"), QString()}) {
        Nota n;
        n.id = id;
        TNFe nfe;
        // A conversion error counts as a failure; only an Exception whose message names the
        // missing Id passes.
        try {
            Ler(nfe, n.Texto());
            ADD_FAILURE() << "no exception for Id " << id.toStdString();
        } catch (const EConvertError&) {
            ADD_FAILURE() << "a conversion error instead of the attribute message";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Não encontrei o atributo: Id"));
        }
        // The Id read so far stays in the model, empty when absent, while nothing of the header or
        // the items is read.
        EXPECT_EQ(nfe.infNFe.ID, id.isNull() ? QString() : id);
        EXPECT_EQ(nfe.Ide.nNF, 0);
        EXPECT_EQ(nfe.Det.Count(), 0);
    }
}

// In an nfeProc the protocol carries Id and versao of its own: an invoice missing either is
// refused, never keyed or versioned by its protocol.
TEST(NFeReaderFrame, ProtocolAttributesNeverStandInForTheInvoices)
{
    // This protocol has Id and versao of its own, so a reader that searched the whole text could
    // find them in place of the invoice's.
    const QString prot = QStringLiteral(
        "<protNFe versao=\"4.00\"><infProt Id=\"ID141200000000001\"><tpAmb>2</tpAmb>"
        "<chNFe>%1</chNFe><cStat>100</cStat></infProt></protNFe>").arg(kChave);
    struct Caso {
        const char* nome;
        bool semId;
        bool semVersao;
        const char* mensagem;
    } casos[] = {
        {"no Id", true, false, "Não encontrei o atributo: Id"},
        {"no versao", false, true, "Não encontrei o atributo: versao"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Nota n;
        n.prot = prot;
        // Dropping the Id keeps versao and the reverse, so each case lacks exactly one attribute.
        if (c.semId)
            n.id = QString();
        if (c.semVersao)
            n.versao = QString();
        TNFe nfe;
        try {
            Ler(nfe, n.Texto());
            // Reaching this means the reader took the document without the invoice's own
            // attribute.
            ADD_FAILURE() << "read with the protocol's attributes: " << nfe.infNFe.ID.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.mensagem));
        }
    }
    // Control: with both attributes present the same wrapper reads with the invoice's key and
    // version.
    Nota inteira;
    inteira.prot = prot;
    TNFe nfe;
    Ler(nfe, inteira.Texto());
    EXPECT_EQ(nfe.infNFe.ID, QStringLiteral("NFe") + kChave);
    EXPECT_DOUBLE_EQ(nfe.infNFe.GetVersao(), 4.0);
}

TEST(NFeReaderFrame, VersionDecidesTheDateElements)
{
    // Each header also holds the date elements of the other layout: ide200 carries a dhEmi and
    // ide400 a dEmi, which the version must make the reader ignore.
    const QString ide200 = QStringLiteral(
        "<ide><cNF>1</cNF><nNF>7</nNF><dEmi>2010-11-02</dEmi><dSaiEnt>2010-11-03</dSaiEnt>"
        "<hSaiEnt>10:20:30</hSaiEnt><dhEmi>2020-01-01T00:00:00</dhEmi></ide>");
    const QString ide400 = QStringLiteral(
        "<ide><cNF>1</cNF><nNF>7</nNF><dhEmi>2020-03-11T15:32:17-03:00</dhEmi>"
        "<dhSaiEnt>2020-03-12T08:00:00-03:00</dhSaiEnt><dEmi>2010-11-02</dEmi></ide>");
    // lida is the version GetVersao must report: "4,00" with a comma still gives 4.0 and "0" gives
    // 2.0. For 3.10 and above the times come with the dates, so hSaiEnt stays 0; dhEmi's offset is
    // dropped, keeping 15:32:17 as written.
    struct Caso {
        QString versao;
        QString ide;
        double lida;
        TDateTime dEmi;
        TDateTime dSaiEnt;
        TDateTime hSaiEnt;
    } casos[] = {
        {QStringLiteral("4.00"), ide400, 4.0, EncodeDateTime(2020, 3, 11, 15, 32, 17),
         EncodeDateTime(2020, 3, 12, 8, 0, 0), 0},
        {QStringLiteral("4,00"), ide400, 4.0, EncodeDateTime(2020, 3, 11, 15, 32, 17),
         EncodeDateTime(2020, 3, 12, 8, 0, 0), 0},
        {QStringLiteral("3.10"), ide400, 3.1, EncodeDateTime(2020, 3, 11, 15, 32, 17),
         EncodeDateTime(2020, 3, 12, 8, 0, 0), 0},
        {QStringLiteral("2.00"), ide200, 2.0, EncodeDate(2010, 11, 2), EncodeDate(2010, 11, 3),
         EncodeTime(10, 20, 30)},
        {QStringLiteral("0"), ide200, 2.0, EncodeDate(2010, 11, 2), EncodeDate(2010, 11, 3),
         EncodeTime(10, 20, 30)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.versao.toStdString());
        Nota n;
        n.versao = c.versao;
        n.ide = c.ide;
        TNFe nfe;
        Ler(nfe, n.Texto());
        EXPECT_DOUBLE_EQ(nfe.infNFe.GetVersao(), c.lida);
        EXPECT_DOUBLE_EQ(nfe.Ide.dEmi, c.dEmi);
        EXPECT_DOUBLE_EQ(nfe.Ide.dSaiEnt, c.dSaiEnt);
        EXPECT_DOUBLE_EQ(nfe.Ide.hSaiEnt, c.hSaiEnt);
        // The key is checked in every case, since the version is read after it.
        EXPECT_EQ(nfe.infNFe.ID, QStringLiteral("NFe") + kChave);
    }
}

TEST(NFeReaderFrame, VersionThatIsNoNumberStopsAfterTheId)
{
    // A letter, a negative number and an absent attribute each stop the reading with the versao
    // message.
    for (const QString& versao : {QStringLiteral("x"), QStringLiteral("-1"), QString()}) {
        Nota n;
        n.versao = versao;
        TNFe nfe;
        try {
            Ler(nfe, n.Texto());
            ADD_FAILURE() << "no exception for versao " << versao.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Não encontrei o atributo: versao"));
        }
        // Id precedes versao in the reading, so it is already in the model when the version fails,
        // while the header is not.
        EXPECT_EQ(nfe.infNFe.ID, QStringLiteral("NFe") + kChave);
        EXPECT_EQ(nfe.Ide.nNF, 0);
    }
}

// Every attribute, items and both wrappers included, uses apostrophes; the reading must match the
// double-quoted form.
TEST(NFeReaderFrame, ApostrophesAndAWrapperAreReadAlike)
{
    Nota n;
    n.aspas = u'\'';
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>A</cProd>"), QString(), u'\''),
               Nota::Item(2, QStringLiteral("<cProd>B</cProd>"), QString(), u'\'')};
    // The protocol has no Id, so only nProt checks that the wrapper's protocol was reached.
    n.prot = QStringLiteral("<protNFe versao='4.00'><infProt><nProt>141200000000001</nProt></infProt></protNFe>");
    TNFe nfe;
    Ler(nfe, n.Texto());
    EXPECT_EQ(nfe.infNFe.ID, QStringLiteral("NFe") + kChave);
    EXPECT_DOUBLE_EQ(nfe.infNFe.GetVersao(), 4.0);
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[1].Prod.cProd, QStringLiteral("B"));
    EXPECT_EQ(nfe.procNFe.nProt, QStringLiteral("141200000000001"));
}

// ---------------------------------------------------------------------------------------------
// Header and parties

TEST(NFeReaderHeader, NumericCodeZeroIsKeptAsMinusTwo)
{
    // An all-zero cNF and an absent one both give -2; otherwise leading zeros are dropped, so
    // 00165439 gives 165439.
    struct Caso {
        QString cNF;
        int lido;
    } casos[] = {{QStringLiteral("<cNF>00000000</cNF>"), -2}, {QString(), -2}, {QStringLiteral("<cNF>00165439</cNF>"), 165439}};
    for (const Caso& c : casos) {
        Nota n;
        // The header holds only cNF and nNF, everything else absent.
        n.ide = QStringLiteral("<ide>") + c.cNF + QStringLiteral("<nNF>1</nNF></ide>");
        TNFe nfe;
        Ler(nfe, n.Texto());
        EXPECT_EQ(nfe.Ide.cNF, c.lido) << c.cNF.toStdString();
    }
}

TEST(NFeReaderHeader, AbsentElementsTakeTheirTableValues)
{
    // Header and emitter are cut down to almost nothing so each absent element shows the value the
    // reader gives it.
    Nota n;
    n.ide = QStringLiteral("<ide><nNF>1</nNF></ide>");
    n.emitente = QStringLiteral("<emit><CNPJ>23285089000185</CNPJ><enderEmit><xLgr>Rua</xLgr></enderEmit></emit>");
    // entrega has no country, unlike the emitter's address; the two autXML entries carry a CNPJ
    // and a CPF respectively.
    n.partes = QStringLiteral(
        "<entrega><CPF>12345678909</CPF><xLgr>Rua B</xLgr></entrega>"
        "<autXML><CNPJ>11222333000181</CNPJ></autXML><autXML><CPF>12345678909</CPF></autXML>");
    TNFe nfe;
    // Preset values the reader must overwrite, showing the defaults are written rather than left
    // from before.
    nfe.Emit.EnderEmit.cPais = 0;
    nfe.Emit.EnderEmit.xPais.clear();
    nfe.Dest.indIEDest = TpcnindIEDest::inIsento;
    Ler(nfe, n.Texto());

    EXPECT_EQ(nfe.Ide.indPag, TpcnIndicadorPagamento::ipNenhum);
    EXPECT_EQ(nfe.Ide.tpNF, TpcnTipoNFe::tnEntrada);
    EXPECT_EQ(nfe.Emit.CRT, TpcnCRT::crtRegimeNormal);
    // The absent country of the emitter address becomes 1058 and BRASIL, while the delivery
    // address below keeps 0 and empty.
    EXPECT_EQ(nfe.Emit.EnderEmit.cPais, 1058);
    EXPECT_EQ(nfe.Emit.EnderEmit.xPais, QStringLiteral("BRASIL"));
    // There is no dest here at version 4.00, yet the preset inIsento is expected to become
    // inNaoContribuinte.
    EXPECT_EQ(nfe.Dest.indIEDest, TpcnindIEDest::inNaoContribuinte);
    EXPECT_EQ(nfe.Entrega->CNPJCPF, QStringLiteral("12345678909"));
    EXPECT_EQ(nfe.Entrega->cPais, 0);
    EXPECT_EQ(nfe.Entrega->xPais, QString());
    ASSERT_EQ(nfe.autXML.Count(), 2);
    // CNPJ and CPF both land in the single CNPJCPF field.
    EXPECT_EQ(nfe.autXML[0].CNPJCPF, QStringLiteral("11222333000181"));
    EXPECT_EQ(nfe.autXML[1].CNPJCPF, QStringLiteral("12345678909"));
}

TEST(NFeReaderHeader, RecipientFieldsFollowTheVersion)
{
    // indIEDest is absent from this recipient, so the version decides what it becomes.
    const QString dest = QStringLiteral(
        "<dest><idEstrangeiro>AB123</idEstrangeiro><xNome>Cliente</xNome><IE>123</IE><IM>9</IM>"
        "<email>a@b.c</email><enderDest><xLgr>Rua</xLgr><cMun>3550308</cMun></enderDest></dest>");
    Nota n;
    n.versao = QStringLiteral("3.10");
    n.partes = dest;
    TNFe nfe;
    Ler(nfe, n.Texto());
    // At 3.10 the absent indicator becomes inContribuinte, and the absent country of enderDest
    // becomes 1058 and BRASIL.
    EXPECT_EQ(nfe.Dest.indIEDest, TpcnindIEDest::inContribuinte);
    EXPECT_EQ(nfe.Dest.idEstrangeiro, QStringLiteral("AB123"));
    EXPECT_EQ(nfe.Dest.IM, QStringLiteral("9"));
    EXPECT_EQ(nfe.Dest.Email, QStringLiteral("a@b.c"));
    EXPECT_EQ(nfe.Dest.EnderDest.cPais, 1058);
    EXPECT_EQ(nfe.Dest.EnderDest.xPais, QStringLiteral("BRASIL"));

    // The same pieces read again as 2.00 into a fresh model whose indIEDest is preset.
    n.versao = QStringLiteral("2.00");
    TNFe velha;
    velha.Dest.indIEDest = TpcnindIEDest::inIsento;
    Ler(velha, n.Texto());
    // At 2.00 indIEDest, idEstrangeiro and IM are not read at all, so the preset and the empty
    // values stay; xNome shows dest itself was read.
    EXPECT_EQ(velha.Dest.indIEDest, TpcnindIEDest::inIsento);
    EXPECT_EQ(velha.Dest.idEstrangeiro, QString());
    EXPECT_EQ(velha.Dest.IM, QString());
    EXPECT_EQ(velha.Dest.xNome, QStringLiteral("Cliente"));
}

TEST(NFeReaderHeader, ReferencedDocumentsKeepTheirOwnFields)
{
    Nota n;
    // Four references, one of each kind; refNFP and refNF carry their own cUF, mod, serie and nNF,
    // which must not land in the header or in each other.
    n.ide = QStringLiteral(
        "<ide><cUF>41</cUF><mod>65</mod><nNF>1</nNF>"
        "<NFref><refNFe>35101158716523000119550010000000011003000000</refNFe></NFref>"
        "<NFref><refECF><mod>2D</mod><nECF>12</nECF><nCOO>345</nCOO></refECF></NFref>"
        "<NFref><refNFP><cUF>35</cUF><AAMM>1011</AAMM><CPF>12345678909</CPF><IE>ISENTO</IE>"
        "<mod>04</mod><serie>0</serie><nNF>99</nNF></refNFP></NFref>"
        "<NFref><refNF><cUF>35</cUF><AAMM>1012</AAMM><CNPJ>58716523000119</CNPJ><mod>01</mod>"
        "<serie>2</serie><nNF>77</nNF></refNF></NFref></ide>");
    TNFe nfe;
    // A stale reference preloaded; the count of 4 afterwards shows the list is replaced, not
    // appended to.
    nfe.Ide.NFref.New().refNFe = QStringLiteral("from an earlier reading");
    Ler(nfe, n.Texto());

    ASSERT_EQ(nfe.Ide.NFref.Count(), 4);
    const auto& a = nfe.Ide.NFref[0];
    EXPECT_EQ(a.refNFe, QStringLiteral("35101158716523000119550010000000011003000000"));
    // Groups a reference does not carry stay at their defaults: empty ECF model, cUF 0, empty NFP
    // model.
    EXPECT_EQ(a.RefECF.modelo, TpcnECFModRef::ECFModRefVazio);
    EXPECT_EQ(a.RefNF.cUF, 0);
    EXPECT_EQ(a.RefNFP.modelo, QString());
    const auto& b = nfe.Ide.NFref[1];
    EXPECT_EQ(b.RefECF.modelo, TpcnECFModRef::ECFModRef2D);
    EXPECT_EQ(b.RefECF.nECF, QStringLiteral("12"));
    EXPECT_EQ(b.RefECF.nCOO, QStringLiteral("345"));
    const auto& c = nfe.Ide.NFref[2];
    // The NFP model is text with the leading zero dropped: 04 gives 4.
    EXPECT_EQ(c.RefNFP.modelo, QStringLiteral("4"));
    EXPECT_EQ(c.RefNFP.CNPJCPF, QStringLiteral("12345678909"));
    EXPECT_EQ(c.RefNFP.nNF, 99);
    EXPECT_EQ(c.RefNF.nNF, 0);
    const auto& d = nfe.Ide.NFref[3];
    // The NF model is a number: 01 gives 1.
    EXPECT_EQ(d.RefNF.modelo, 1);
    EXPECT_EQ(d.RefNF.CNPJ, QStringLiteral("58716523000119"));
    EXPECT_EQ(d.RefNF.nNF, 77);
    EXPECT_EQ(d.RefECF.modelo, TpcnECFModRef::ECFModRefVazio);
}

// ---------------------------------------------------------------------------------------------
// Text outside the ANSI code page

TEST(NFeReaderText, CharactersOutsideTheAnsiCodePageArriveUnchanged)
{
    // Characters the Windows-1252 code page lacks, among them one outside the Basic Multilingual
    // Plane, which QString holds as a surrogate pair.
    const QString raro = QStringLiteral("Açaí ŝ € — 𝄞 ǅ");
    Nota n;
    n.emitente = QStringLiteral("<emit><CNPJ>23285089000185</CNPJ><xNome>") + raro + QStringLiteral("</xNome></emit>");
    // The second item is written by hand with no cProd and with infAdProd after prod, the place
    // item-level additional data takes.
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>ŝ1</cProd><xProd>") + raro + QStringLiteral("</xProd>")),
               QStringLiteral("<det nItem=\"2\"><prod><xProd>b</xProd></prod><infAdProd>") + raro +
                   QStringLiteral("</infAdProd></det>")};
    // Appended after pag; raro appears both as element text and as the xCampo attribute value.
    n.depois += QStringLiteral("<infAdic><infCpl>") + raro + QStringLiteral("</infCpl><obsCont xCampo=\"") + raro +
                QStringLiteral("\"><xTexto>") + raro + QStringLiteral("</xTexto></obsCont></infAdic>");
    // The QR code wraps raro in a CDATA section; the expected value is its content without the
    // markers.
    n.supl = QStringLiteral("<infNFeSupl><qrCode><![CDATA[http://x?p=") + raro +
             QStringLiteral("]]></qrCode></infNFeSupl>");
    // A protocol without attributes, enough to make the document an nfeProc.
    n.prot = QStringLiteral("<protNFe><infProt><xMotivo>") + raro + QStringLiteral("</xMotivo></infProt></protNFe>");
    const QString texto = n.Texto();

    TNFe nfe;
    TNFeR r(&nfe);
    r.Leitor().Arquivo = texto;
    // The result of LerXml is not checked here; the fields below are.
    r.LerXml();
    EXPECT_EQ(nfe.Emit.xNome, raro);
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[0].Prod.cProd, QStringLiteral("ŝ1"));
    EXPECT_EQ(nfe.Det[0].Prod.xProd, raro);
    EXPECT_EQ(nfe.Det[1].infAdProd, raro);
    EXPECT_EQ(nfe.InfAdic.infCpl, raro);
    ASSERT_EQ(nfe.InfAdic.obsCont.Count(), 1);
    EXPECT_EQ(nfe.InfAdic.obsCont[0].xCampo, raro);
    EXPECT_EQ(nfe.InfAdic.obsCont[0].xTexto, raro);
    EXPECT_EQ(nfe.infNFeSupl.qrCode, QStringLiteral("http://x?p=") + raro);
    EXPECT_EQ(nfe.procNFe.xMotivo, raro);
    // the caller's text is left as it was given
    EXPECT_EQ(r.Leitor().Arquivo, texto);

    // The model's own entry takes the bytes of a UTF-8 file.
    TNFe deBytes;
    // SetXMLString takes bytes; here they are the UTF-8 encoding of the same text.
    deBytes.SetXMLString(texto.toUtf8());
    EXPECT_EQ(deBytes.Det[0].Prod.xProd, raro);
    EXPECT_EQ(deBytes.InfAdic.infCpl, raro);

    // and those of a file written in the ANSI code page
    Nota latina;
    // Only accented characters Windows-1252 can hold, since the text is encoded to that code page
    // next.
    latina.itens = {Nota::Item(1, QStringLiteral("<xProd>Çá ção</xProd>"))};
    TNFe deAnsi;
    // The text has no XML declaration naming its encoding, yet the same entry must still recover
    // the accented product name.
    deAnsi.SetXMLString(StringToCp1252(latina.Texto()));
    ASSERT_EQ(deAnsi.Det.Count(), 1);
    EXPECT_EQ(deAnsi.Det[0].Prod.xProd, QStringLiteral("Çá ção"));
}

// ---------------------------------------------------------------------------------------------
// Items

TEST(NFeReaderItems, ItemsAreNumberedByPositionAndReadOnceEach)
{
    // Two identical items, both numbered 9, must each be read rather than merged or skipped.
    const QString igual = Nota::Item(9, QStringLiteral("<cProd>7</cProd><vProd>3.00</vProd>"),
                                     QStringLiteral("<vTotTrib>1.50</vTotTrib>"));
    Nota n;
    n.itens = {Nota::Item(5, QStringLiteral("<cProd>5</cProd>")), igual, igual,
               Nota::Item(12, QStringLiteral("<cProd>12</cProd>"))};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(nfe.Det[i].Prod.nItem, i + 1);
    EXPECT_EQ(nfe.Det[0].Prod.cProd, QStringLiteral("5"));
    for (int i : {1, 2}) {
        EXPECT_EQ(nfe.Det[i].Prod.cProd, QStringLiteral("7"));
        EXPECT_EQ(nfe.Det[i].Prod.vProd, Currency(3.0));
        EXPECT_EQ(nfe.Det[i].Imposto.vTotTrib, Currency(1.5));
    }
    EXPECT_EQ(nfe.Det[3].Prod.cProd, QStringLiteral("12"));
}

TEST(NFeReaderItems, NumberQuotedEitherWayIsRead)
{
    // The document's attributes use one quote character and the items the other, or a mix.
    for (QChar doc : {QChar(u'"'), QChar(u'\'')}) {
        Nota n;
        n.aspas = doc;
        n.itens = {Nota::Item(1, QStringLiteral("<cProd>A</cProd>"), QString(), u'\''),
                   Nota::Item(2, QStringLiteral("<cProd>B</cProd>"), QString(), u'"')};
        TNFe nfe;
        Ler(nfe, n.Texto());
        ASSERT_EQ(nfe.Det.Count(), 2);
        EXPECT_EQ(nfe.Det[0].Prod.cProd, QStringLiteral("A"));
        EXPECT_EQ(nfe.Det[1].Prod.cProd, QStringLiteral("B"));
    }
}

TEST(NFeReaderItems, NumberWithoutDigitsRaisesAndKeepsTheItemsRead)
{
    Nota n;
    // The middle item's number has no digits; the items after it and the protocol are never
    // reached.
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>A</cProd>")),
               QStringLiteral("<det nItem=\"x\"><prod><cProd>B</cProd></prod></det>"),
               Nota::Item(3, QStringLiteral("<cProd>C</cProd>"))};
    n.prot = QStringLiteral("<protNFe><infProt><nProt>1</nProt></infProt></protNFe>");
    TNFe nfe;
    // The conversion error reaches the test through Ler.
    EXPECT_THROW(Ler(nfe, n.Texto()), EConvertError);
    ASSERT_EQ(nfe.Det.Count(), 1);
    EXPECT_EQ(nfe.Det[0].Prod.cProd, QStringLiteral("A"));
    // The protocol comes after the items, so it stays empty when the reading stops at the second
    // item.
    EXPECT_EQ(nfe.procNFe.nProt, QString());
}

TEST(NFeReaderItems, NumberWithLeadingZeroGivesAnEmptyItemNotAnotherOne)
{
    Nota n;
    // The second item is numbered 02: it is expected as item 2 with every field empty, although
    // its prod holds a cProd of B.
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>A</cProd><vProd>5.00</vProd>"), QStringLiteral("<vTotTrib>2.00</vTotTrib>")),
               QStringLiteral("<det nItem=\"02\"><prod><cProd>B</cProd><xProd>b</xProd></prod></det>")};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[1].Prod.nItem, 2);
    EXPECT_EQ(nfe.Det[1].Prod.cProd, QString());
    EXPECT_EQ(nfe.Det[1].Prod.vProd, Currency());
    EXPECT_EQ(nfe.Det[1].Imposto.vTotTrib, Currency());
    // The totals after the items are still read, so the reading goes on past that empty item.
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(10.0));
}

TEST(NFeReaderItems, NoItemsOrNoTotalsLeaveAnEmptyList)
{
    Nota semItens;
    // One invoice without det elements and one with det but without totals, transport and payment.
    semItens.itens.clear();
    Nota semTotal;
    semTotal.depois.clear();
    for (const Nota& n : {semItens, semTotal}) {
        TNFe nfe;
        // A stale item preloaded in both cases; the empty list afterwards shows it is removed.
        nfe.Det.New().Prod.cProd = QStringLiteral("from an earlier reading");
        Ler(nfe, n.Texto());
        EXPECT_EQ(nfe.Det.Count(), 0);
    }
}

TEST(NFeReaderItems, LineBreaksInsideAnItemAreJoined)
{
    Nota n;
    // CR LF pairs sit between elements and inside infAdProd, with one lone LF as well.
    n.itens = {QStringLiteral("<det nItem=\"1\">\r\n<prod><cProd>1</cProd></prod>\r\n"
                              "<infAdProd>LOTE 1\r\nVALIDADE 2021\nFIM</infAdProd>\r\n</det>\r\n")};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 1);
    // Each CR LF pair is removed with nothing in its place while the lone LF stays: LOTE
    // 1\r\nVALIDADE 2021\nFIM gives LOTE 1VALIDADE 2021\nFIM.
    EXPECT_EQ(nfe.Det[0].infAdProd, QStringLiteral("LOTE 1VALIDADE 2021\nFIM"));
}

TEST(NFeReaderItems, ProductFieldsAndVersionGates)
{
    // %1 is where each case places its indTot, or nothing; xProd carries an escaped ampersand.
    const QString prod = QStringLiteral(
        "<cProd>P1</cProd><cEAN>789</cEAN><xProd>Produto &amp; cia</xProd><NCM>21050010</NCM>"
        "<CEST>2300100</CEST><indEscala>S</indEscala><CNPJFab>11222333000181</CNPJFab><cBenef>PR800001</cBenef>"
        "<CFOP>5405</CFOP><uCom>UN</uCom><qCom>2.5000</qCom><vUnCom>1.2345678901</vUnCom><vProd>3.09</vProd>"
        "<uTrib>KG</uTrib><qTrib>1.2345</qTrib><vUnTrib>2.5</vUnTrib><vDesc>0.10</vDesc>%1"
        "<xPed>PED-1</xPed><nItemPed>3</nItemPed><nFCI>B01F70AF-10BF-4B1F-848C-65FF57F616FE</nFCI>");
    // At 3.10 indEscala and cBenef are not read, giving ieNenhum and empty; an absent indTot gives
    // itNaoSomaTotalNFe, as indTot 0 does at 4.00.
    struct Caso {
        QString versao;
        QString indTot;
        TpcnIndEscala escala;
        QString cBenef;
        TpcnIndicadorTotal tot;
    } casos[] = {
        {QStringLiteral("4.00"), QStringLiteral("<indTot>1</indTot>"), TpcnIndEscala::ieRelevante,
         QStringLiteral("PR800001"), TpcnIndicadorTotal::itSomaTotalNFe},
        {QStringLiteral("3.10"), QString(), TpcnIndEscala::ieNenhum, QString(), TpcnIndicadorTotal::itNaoSomaTotalNFe},
        {QStringLiteral("4.00"), QStringLiteral("<indTot>0</indTot>"), TpcnIndEscala::ieRelevante,
         QStringLiteral("PR800001"), TpcnIndicadorTotal::itNaoSomaTotalNFe},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.versao.toStdString() + " " + c.indTot.toStdString());
        Nota n;
        n.versao = c.versao;
        // An empty indTot replaces %1 with nothing, so that case has no indTot element.
        n.itens = {Nota::Item(1, prod.arg(c.indTot))};
        TNFe nfe;
        Ler(nfe, n.Texto());
        ASSERT_EQ(nfe.Det.Count(), 1);
        const TProd& p = nfe.Det[0].Prod;
        EXPECT_EQ(p.indEscala, c.escala);
        EXPECT_EQ(p.cBenef, c.cBenef);
        EXPECT_EQ(p.IndTot, c.tot);
        // The &amp; escape is decoded to a plain ampersand.
        EXPECT_EQ(p.xProd, QStringLiteral("Produto & cia"));
        EXPECT_EQ(p.CFOP, QStringLiteral("5405"));
        EXPECT_EQ(p.qCom, Currency(2.5));
        // vUnCom keeps its ten decimals as a double, while the quantities are Currency values.
        EXPECT_DOUBLE_EQ(p.vUnCom, 1.2345678901);
        EXPECT_EQ(p.qTrib, Currency(1.2345));
        EXPECT_EQ(p.vDesc, Currency(0.1));
        EXPECT_EQ(p.nItemPed, QStringLiteral("3"));
    }
}

TEST(NFeReaderItems, ProductListsAndGroups)
{
    // One item holding two NVE, two DI with their own adi lists, two detExport (only the second
    // with exportInd), one rastro and a comb with encerrante.
    const QString prod = QStringLiteral(
        "<cProd>1</cProd><NVE>AA0001</NVE><NVE>AB0002</NVE>"
        "<DI><nDI>111</nDI><dDI>2020-01-02</dDI><xLocDesemb>Santos</xLocDesemb><UFDesemb>SP</UFDesemb>"
        "<dDesemb>2020-01-05</dDesemb><tpViaTransp>4</tpViaTransp><tpIntermedio>2</tpIntermedio>"
        "<CNPJ>11222333000181</CNPJ><cExportador>EXP</cExportador>"
        "<adi><nAdicao>1</nAdicao><nSeqAdic>1</nSeqAdic><cFabricante>F1</cFabricante></adi>"
        "<adi><nAdicao>1</nAdicao><nSeqAdic>2</nSeqAdic><cFabricante>F2</cFabricante><vDescDI>1.50</vDescDI></adi></DI>"
        "<DI><nDI>222</nDI><dDI>2020-02-02</dDI><adi><nAdicao>3</nAdicao><nSeqAdic>1</nSeqAdic><cFabricante>F3</cFabricante></adi></DI>"
        "<detExport><nDraw>20200000001</nDraw></detExport>"
        "<detExport><nDraw>20200000002</nDraw><exportInd><nRE>123456789012</nRE>"
        "<chNFe>35101158716523000119550010000000011003000000</chNFe><qExport>1.5000</qExport></exportInd></detExport>"
        "<rastro><nLote>L1</nLote><qLote>1.250</qLote><dFab>2020-01-01</dFab><dVal>2021-01-01</dVal></rastro>"
        "<comb><cProdANP>320102001</cProdANP><descANP>GASOLINA</descANP><UFCons>SP</UFCons>"
        "<encerrante><nBico>1</nBico><nTanque>2</nTanque><vEncIni>100.123</vEncIni><vEncFin>150.5</vEncFin></encerrante></comb>");
    Nota n;
    n.itens = {Nota::Item(1, prod),
               Nota::Item(2, QStringLiteral("<cProd>2</cProd><comb><UFCons>SP</UFCons><ICMSCons><vBCICMSSTCons>1.00</vBCICMSSTCons>"
                                            "<UFCons>RJ</UFCons></ICMSCons></comb>")),
               Nota::Item(3, QStringLiteral("<cProd>3</cProd>"))};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 3);

    const TProd& p = nfe.Det[0].Prod;
    ASSERT_EQ(p.NVE.Count(), 2);
    EXPECT_EQ(p.NVE[1].NVE, QStringLiteral("AB0002"));
    ASSERT_EQ(p.DI.Count(), 2);
    EXPECT_EQ(p.DI[0].nDi, QStringLiteral("111"));
    EXPECT_DOUBLE_EQ(p.DI[0].dDesemb, EncodeDate(2020, 1, 5));
    EXPECT_EQ(p.DI[0].CNPJ, QStringLiteral("11222333000181"));
    ASSERT_EQ(p.DI[0].adi.Count(), 2);
    EXPECT_EQ(p.DI[0].adi[1].nSeqAdi, 2);
    EXPECT_EQ(p.DI[0].adi[1].vDescDI, Currency(1.5));
    ASSERT_EQ(p.DI[1].adi.Count(), 1);
    EXPECT_EQ(p.DI[1].adi[0].cFabricante, QStringLiteral("F3"));
    ASSERT_EQ(p.detExport.Count(), 2);
    EXPECT_EQ(p.detExport[0].nDraw, QStringLiteral("20200000001"));
    // The first detExport has no exportInd, so its nRE and qExport stay empty and zero.
    EXPECT_EQ(p.detExport[0].nRE, QString());
    EXPECT_EQ(p.detExport[0].qExport, Currency());
    EXPECT_EQ(p.detExport[1].nRE, QStringLiteral("123456789012"));
    EXPECT_EQ(p.detExport[1].qExport, Currency(1.5));
    ASSERT_EQ(p.rastro.Count(), 1);
    EXPECT_EQ(p.rastro[0].qLote, Currency(1.25));
    EXPECT_DOUBLE_EQ(p.rastro[0].dVal, EncodeDate(2021, 1, 1));
    EXPECT_EQ(p.comb->cProdANP, 320102001);
    EXPECT_EQ(p.comb->UFcons, QStringLiteral("SP"));
    // Item 1 has no ICMSCons, yet its UFcons is expected to equal the comb's UFCons, SP.
    EXPECT_EQ(p.comb->ICMSCons.UFcons, QStringLiteral("SP"));
    EXPECT_EQ(p.comb->encerrante.nTanque, 2);
    EXPECT_EQ(p.comb->encerrante.vEncIni, Currency(100.123));

    const TProd& q = nfe.Det[1].Prod;
    EXPECT_EQ(q.comb->UFcons, QStringLiteral("SP"));
    // Inside ICMSCons the inner RJ is read, while the comb's own UFcons keeps SP.
    EXPECT_EQ(q.comb->ICMSCons.UFcons, QStringLiteral("RJ"));
    EXPECT_EQ(q.comb->ICMSCons.vBCICMSSTCons, Currency(1.0));
    EXPECT_EQ(q.NVE.Count(), 0);

    // an item without those groups takes nothing from the items before it
    const TProd& r = nfe.Det[2].Prod;
    EXPECT_EQ(r.DI.Count(), 0);
    EXPECT_EQ(r.detExport.Count(), 0);
    EXPECT_EQ(r.comb->UFcons, QString());
    EXPECT_EQ(r.comb->cProdANP, 0);
}

TEST(NFeReaderItems, BadDateInAnItemRaisesTheCoreConversionError)
{
    Nota n;
    // Month 13, day 45: not a date.
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>1</cProd><rastro><nLote>L</nLote><dFab>2020-13-45</dFab></rastro>"))};
    TNFe nfe;
    // The item's bad date surfaces as EConvertError through Ler.
    EXPECT_THROW(Ler(nfe, n.Texto()), EConvertError);
}

// ---------------------------------------------------------------------------------------------
// Item taxes

TEST(NFeReaderTaxes, IcmsSituationOfEachVariant)
{
    // cst and csosn are what the reader must give each group. The same CST reads differently by
    // group: CST 10 in ICMSPart gives cstPart10, CST 41 in ICMSST gives cstRep41. ICMSSN102 leaves
    // CST at cst00 and sets csosn102.
    struct Caso {
        QString grupo;
        TpcnCSTIcms cst;
        TpcnCSOSNIcms csosn;
    } casos[] = {
        {QStringLiteral("<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>10.00</vBC><pICMS>18.0000</pICMS>"
                        "<vICMS>1.80</vICMS></ICMS00>"),
         TpcnCSTIcms::cst00, TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102>"), TpcnCSTIcms::cst00,
         TpcnCSOSNIcms::csosn102},
        {QStringLiteral("<ICMS10><orig>0</orig><CST>10</CST></ICMS10>"), TpcnCSTIcms::cst10, TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMSPart><orig>0</orig><CST>10</CST><pBCOp>50.00</pBCOp><UFST>SP</UFST></ICMSPart>"),
         TpcnCSTIcms::cstPart10, TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMSPart><orig>0</orig><CST>90</CST></ICMSPart>"), TpcnCSTIcms::cstPart90,
         TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMS90><orig>0</orig><CST>90</CST></ICMS90>"), TpcnCSTIcms::cst90, TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMSST><orig>0</orig><CST>41</CST><vBCSTRet>0.00</vBCSTRet></ICMSST>"),
         TpcnCSTIcms::cstRep41, TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMSST><orig>0</orig><CST>60</CST></ICMSST>"), TpcnCSTIcms::cstRep60,
         TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMS60><orig>0</orig><CST>60</CST></ICMS60>"), TpcnCSTIcms::cst60, TpcnCSOSNIcms::csosnVazio},
        {QStringLiteral("<ICMS41><orig>0</orig><CST>41</CST></ICMS41>"), TpcnCSTIcms::cst41, TpcnCSOSNIcms::csosnVazio},
    };
    Nota n;
    n.itens.clear();
    // All variants go into one invoice, numbered from 1 by the list's size before each append.
    for (const Caso& c : casos)
        n.itens << Nota::Item(n.itens.size() + 1, QStringLiteral("<cProd>x</cProd>"),
                              QStringLiteral("<ICMS>") + c.grupo + QStringLiteral("</ICMS>"));
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), static_cast<int>(std::size(casos)));
    for (int i = 0; i < nfe.Det.Count(); ++i) {
        SCOPED_TRACE(casos[i].grupo.toStdString());
        EXPECT_EQ(nfe.Det[i].Imposto.ICMS.CST, casos[i].cst);
        EXPECT_EQ(nfe.Det[i].Imposto.ICMS.CSOSN, casos[i].csosn);
    }
    // The first group's amounts are read as well as its situation.
    EXPECT_EQ(nfe.Det[0].Imposto.ICMS.pICMS, Currency(18.0));
    EXPECT_EQ(nfe.Det[0].Imposto.ICMS.vICMS, Currency(1.8));
    EXPECT_EQ(nfe.Det[3].Imposto.ICMS.pBCOp, Currency(50.0));
    EXPECT_EQ(nfe.Det[3].Imposto.ICMS.UFST, QStringLiteral("SP"));
}

// Expected values are built with FromRaw, so a raw value of 333333 stands for 33.3333: the
// Currency keeps four decimals, value times 10000.
TEST(NFeReaderTaxes, RatesKeepFourDecimalsWhereTheLayoutHasThem)
{
    Nota n;
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>1</cProd>"),
                          QStringLiteral("<ICMS><ICMS51><orig>0</orig><CST>51</CST><pDif>33.3333</pDif>"
                                         "<pICMS>18.0000</pICMS></ICMS51></ICMS>"
                                         "<PIS><PISQtde><CST>03</CST><qBCProd>12.3456</qBCProd>"
                                         "<vAliqProd>0.1234</vAliqProd><vPIS>1.52</vPIS></PISQtde></PIS>"))};
    TNFe nfe;
    Ler(nfe, n.Texto());
    const TImposto& imp = nfe.Det[0].Imposto;
    EXPECT_EQ(imp.ICMS.pDif, Currency::FromRaw(333333));
    EXPECT_EQ(imp.ICMS.pICMS, Currency(18));
    EXPECT_EQ(imp.PIS.CST, TpcnCstPis::pis03);
    EXPECT_EQ(imp.PIS.qBCProd, Currency::FromRaw(123456));
    EXPECT_EQ(imp.PIS.vAliqProd, Currency::FromRaw(1234));
    // PISQtde has no vBC, so it stays zero.
    EXPECT_EQ(imp.PIS.vBC, Currency());
    EXPECT_EQ(imp.PIS.vPIS, Currency(1.52));
}

TEST(NFeReaderTaxes, IpiSituationComesFromItsSubGroup)
{
    // cst and pIPI are what each IPI group must give, with cEnq 999 in all three.
    struct Caso {
        QString ipi;
        TpcnCstIpi cst;
        Currency pIPI;
    } casos[] = {
        {QStringLiteral("<cEnq>999</cEnq><IPINT><CST>53</CST></IPINT>"), TpcnCstIpi::ipi53, Currency()},
        {QStringLiteral("<cEnq>999</cEnq><IPITrib><CST>50</CST><vBC>100.00</vBC><pIPI>10.00</pIPI><vIPI>10.00</vIPI>"
                        "</IPITrib>"),
         TpcnCstIpi::ipi50, Currency(10)},
        {QStringLiteral("<cEnq>999</cEnq><IPITrib><CST>50</CST><pIPI>5.00</pIPI></IPITrib><IPINT><CST>52</CST></IPINT>"),
         TpcnCstIpi::ipi52, Currency(5)},
    };
    Nota n;
    n.itens.clear();
    for (const Caso& c : casos)
        n.itens << Nota::Item(n.itens.size() + 1, QStringLiteral("<cProd>x</cProd>"),
                              QStringLiteral("<IPI>") + c.ipi + QStringLiteral("</IPI>"));
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nfe.Det[i].Imposto.IPI->CST, casos[i].cst) << i;
        EXPECT_EQ(nfe.Det[i].Imposto.IPI->pIPI, casos[i].pIPI) << i;
        EXPECT_EQ(nfe.Det[i].Imposto.IPI->cEnq, QStringLiteral("999"));
    }
}

TEST(NFeReaderTaxes, AbsentTaxGroupsStayUntouched)
{
    Nota n;
    // Item 1 has a full tax group; items 2 and 3 have no imposto, only impostoDevol, the latter
    // with an IPI inside it.
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>1</cProd>"),
                          QStringLiteral("<vTotTrib>3.00</vTotTrib><ICMS><ICMS60><CST>60</CST></ICMS60></ICMS>")),
               QStringLiteral("<det nItem=\"2\"><prod><cProd>2</cProd></prod>"
                              "<impostoDevol><pDevol>100.00</pDevol></impostoDevol></det>"),
               QStringLiteral("<det nItem=\"3\"><prod><cProd>3</cProd></prod>"
                              "<impostoDevol><pDevol>50.00</pDevol><IPI><vIPIDevol>2.50</vIPIDevol></IPI></impostoDevol></det>")};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 3);
    EXPECT_EQ(nfe.Det[0].Imposto.ICMS.CST, TpcnCSTIcms::cst60);
    const TDetCollectionItem& d = nfe.Det[1];
    // Nothing from item 1 carries over: vTotTrib stays zero and CST stays at cst00, not item 1's
    // cst60.
    EXPECT_EQ(d.Imposto.vTotTrib, Currency());
    EXPECT_EQ(d.Imposto.ICMS.CST, TpcnCSTIcms::cst00);
    // modBC is compared with a freshly constructed item, so the test holds whatever that default
    // is.
    EXPECT_EQ(d.Imposto.ICMS.modBC, TDetCollectionItem().Imposto.ICMS.modBC);
    EXPECT_EQ(d.Imposto.IPI->CST, TpcnCstIpi::ipi00);
    EXPECT_EQ(d.pDevol, Currency(100));
    // Item 2's impostoDevol has no IPI, so vIPIDevol stays zero; item 3's gives 2.50.
    EXPECT_EQ(d.vIPIDevol, Currency());
    EXPECT_EQ(nfe.Det[2].pDevol, Currency(50));
    EXPECT_EQ(nfe.Det[2].vIPIDevol, Currency(2.5));
}

// ---------------------------------------------------------------------------------------------
// Every element of a group lands in its own model field: each element gets a value of its own.

template <class G>
struct Valores {
    // The element name as written in the XML; it may differ from the field's spelling, as vBC does
    // from vBc.
    const char* tag;
    // Pointer to the Currency member of G that this element must fill.
    Currency G::*campo;
};

// "<vBC>1.25</vBC><vICMS>2.25</vICMS>..." in the order of the table.
template <class G, std::size_t N>
QString Elementos(const Valores<G> (&tabela)[N])
{
    // Entry i gets the value i + 1 + 0.25, so each element's value differs from every other in the
    // table: the third entry gives <pICMS>3.25</pICMS>. The first arg fills both %1 with the tag,
    // the second fills %2 with i + 1.
    QString out;
    for (std::size_t i = 0; i < N; ++i)
        out += QStringLiteral("<%1>%2.25</%1>").arg(QLatin1String(tabela[i].tag)).arg(i + 1);
    return out;
}

template <class G, std::size_t N>
void ConfereValores(const G& grupo, const Valores<G> (&tabela)[N])
{
    // Checks each field against the value Elementos gave its tag at the same index; the tag names
    // a failing field.
    for (std::size_t i = 0; i < N; ++i)
        EXPECT_EQ(grupo.*tabela[i].campo, Currency(static_cast<double>(i + 1) + 0.25)) << tabela[i].tag;
}

// The row order fixes each tag's value, so the same table must be used for writing and checking.
const Valores<TICMS> kIcms[] = {
    {"pRedBC", &TICMS::pRedBC},           {"vBC", &TICMS::vBC},
    {"pICMS", &TICMS::pICMS},             {"vICMSOp", &TICMS::vICMSOp},
    {"pDif", &TICMS::pDif},               {"vICMSDif", &TICMS::vICMSDif},
    {"vICMS", &TICMS::vICMS},             {"vBCFCP", &TICMS::vBCFCP},
    {"pFCP", &TICMS::pFCP},               {"vFCP", &TICMS::vFCP},
    {"pMVAST", &TICMS::pMVAST},           {"pRedBCST", &TICMS::pRedBCST},
    {"vBCST", &TICMS::vBCST},             {"pICMSST", &TICMS::pICMSST},
    {"vICMSST", &TICMS::vICMSST},         {"vBCFCPST", &TICMS::vBCFCPST},
    {"pFCPST", &TICMS::pFCPST},           {"vFCPST", &TICMS::vFCPST},
    {"pBCOp", &TICMS::pBCOp},             {"vBCSTRet", &TICMS::vBCSTRet},
    {"vICMSSTRet", &TICMS::vICMSSTRet},   {"vICMSDeson", &TICMS::vICMSDeson},
    {"vBCFCPSTRet", &TICMS::vBCFCPSTRet}, {"pFCPSTRet", &TICMS::pFCPSTRet},
    {"vFCPSTRet", &TICMS::vFCPSTRet},     {"pST", &TICMS::pST},
    {"pCredSN", &TICMS::pCredSN},         {"vCredICMSSN", &TICMS::vCredICMSSN},
    {"vBCSTDest", &TICMS::vBCSTDest},     {"vICMSSTDest", &TICMS::vICMSSTDest},
    {"pRedBCEfet", &TICMS::pRedBCEfet},   {"vBCEfet", &TICMS::vBCEfet},
    {"pICMSEfet", &TICMS::pICMSEfet},     {"vICMSEfet", &TICMS::vICMSEfet},
    {"vICMSSubstituto", &TICMS::vICMSSubstituto},
};
const Valores<TICMSUFDest> kIcmsUFDest[] = {
    {"vBCUFDest", &TICMSUFDest::vBCUFDest},       {"vBCFCPUFDest", &TICMSUFDest::vBCFCPUFDest},
    {"pFCPUFDest", &TICMSUFDest::pFCPUFDest},     {"pICMSUFDest", &TICMSUFDest::pICMSUFDest},
    {"pICMSInter", &TICMSUFDest::pICMSInter},     {"pICMSInterPart", &TICMSUFDest::pICMSInterPart},
    {"vFCPUFDest", &TICMSUFDest::vFCPUFDest},     {"vICMSUFDest", &TICMSUFDest::vICMSUFDest},
    {"vICMSUFRemet", &TICMSUFDest::vICMSUFRemet},
};
const Valores<TIPI> kIpiTrib[] = {
    {"vBC", &TIPI::vBC}, {"qUnid", &TIPI::qUnid}, {"vUnid", &TIPI::vUnid}, {"pIPI", &TIPI::pIPI}, {"vIPI", &TIPI::vIPI},
};
// The XML tag vBC maps to the field vBc of TII.
const Valores<TII> kII[] = {
    {"vBC", &TII::vBc}, {"vDespAdu", &TII::vDespAdu}, {"vII", &TII::vII}, {"vIOF", &TII::vIOF},
};
// vBC and pPIS map to vBc and pPis of TPISST.
const Valores<TPISST> kPisST[] = {
    {"vBC", &TPISST::vBc}, {"pPIS", &TPISST::pPis}, {"qBCProd", &TPISST::qBCProd},
    {"vAliqProd", &TPISST::vAliqProd}, {"vPIS", &TPISST::vPIS},
};
const Valores<TCOFINS> kCofins[] = {
    {"vBC", &TCOFINS::vBC}, {"pCOFINS", &TCOFINS::pCOFINS}, {"qBCProd", &TCOFINS::qBCProd},
    {"vAliqProd", &TCOFINS::vAliqProd}, {"vCOFINS", &TCOFINS::vCOFINS},
};
const Valores<TCOFINSST> kCofinsST[] = {
    {"vBC", &TCOFINSST::vBC}, {"pCOFINS", &TCOFINSST::pCOFINS}, {"qBCProd", &TCOFINSST::qBCProd},
    {"vAliqProd", &TCOFINSST::vAliqProd}, {"vCOFINS", &TCOFINSST::vCOFINS},
};
const Valores<TISSQN> kIssqn[] = {
    {"vBC", &TISSQN::vBC},           {"vAliq", &TISSQN::vAliq},       {"vISSQN", &TISSQN::vISSQN},
    {"vDeducao", &TISSQN::vDeducao}, {"vOutro", &TISSQN::vOutro},     {"vDescIncond", &TISSQN::vDescIncond},
    {"vDescCond", &TISSQN::vDescCond}, {"vISSRet", &TISSQN::vISSRet},
};

TEST(NFeReaderFields, EveryTaxAmountLandsInItsOwnField)
{
    // One item holding every tax group, each amount element fed from its table; the non-amount
    // elements (orig, modBC, UFST, the IPI and ISSQN codes) are written alongside and checked one
    // by one below.
    const QString imposto =
        QStringLiteral("<ICMS><ICMS90><orig>2</orig><CST>90</CST><modBC>3</modBC><modBCST>4</modBCST><UFST>MG</UFST>"
                       "<motDesICMS>9</motDesICMS>") +
        Elementos(kIcms) + QStringLiteral("</ICMS90></ICMS><ICMSUFDest>") + Elementos(kIcmsUFDest) +
        QStringLiteral("</ICMSUFDest><IPI><clEnq>A</clEnq><CNPJProd>11222333000181</CNPJProd><cSelo>S</cSelo>"
                       "<qSelo>4</qSelo><cEnq>999</cEnq><IPITrib><CST>99</CST>") +
        Elementos(kIpiTrib) + QStringLiteral("</IPITrib></IPI><II>") + Elementos(kII) +
        QStringLiteral("</II><PISST>") + Elementos(kPisST) +
        QStringLiteral("</PISST><COFINS><COFINSOutr><CST>99</CST>") + Elementos(kCofins) +
        QStringLiteral("</COFINSOutr></COFINS><COFINSST>") + Elementos(kCofinsST) +
        QStringLiteral("</COFINSST><ISSQN><cMunFG>3550308</cMunFG><cListServ>14.01</cListServ><indISS>3</indISS>"
                       "<cServico>1401</cServico><cMun>4108809</cMun><cPais>1058</cPais><nProcesso>P1</nProcesso>"
                       "<indIncentivo>2</indIncentivo>") +
        Elementos(kIssqn) + QStringLiteral("</ISSQN>");
    Nota n;
    n.itens = {Nota::Item(1, QStringLiteral("<cProd>1</cProd>"), imposto)};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 1);
    const TImposto& imp = nfe.Det[0].Imposto;

    ConfereValores(imp.ICMS, kIcms);
    EXPECT_EQ(imp.ICMS.orig, TpcnOrigemMercadoria::oeEstrangeiraAdquiridaBrasil);
    EXPECT_EQ(imp.ICMS.CST, TpcnCSTIcms::cst90);
    EXPECT_EQ(imp.ICMS.modBC, TpcnDeterminacaoBaseIcms::dbiValorOperacao);
    EXPECT_EQ(imp.ICMS.modBCST, TpcnDeterminacaoBaseIcmsST::dbisMargemValorAgregado);
    EXPECT_EQ(imp.ICMS.UFST, QStringLiteral("MG"));
    EXPECT_EQ(imp.ICMS.motDesICMS, TpcnMotivoDesoneracaoICMS::mdiOutros);
    // ICMSUFDest, IPI, II, PISST, COFINSST and ISSQN are reached through ->, while ICMS and COFINS
    // are members read directly.
    ConfereValores(*imp.ICMSUFDest, kIcmsUFDest);
    ConfereValores(*imp.IPI, kIpiTrib);
    EXPECT_EQ(imp.IPI->CST, TpcnCstIpi::ipi99);
    EXPECT_EQ(imp.IPI->clEnq, QStringLiteral("A"));
    EXPECT_EQ(imp.IPI->CNPJProd, QStringLiteral("11222333000181"));
    EXPECT_EQ(imp.IPI->cSelo, QStringLiteral("S"));
    EXPECT_EQ(imp.IPI->qSelo, 4);
    ConfereValores(*imp.II, kII);
    ConfereValores(*imp.PISST, kPisST);
    ConfereValores(imp.COFINS, kCofins);
    EXPECT_EQ(imp.COFINS.CST, TpcnCstCofins::cof99);
    ConfereValores(*imp.COFINSST, kCofinsST);
    ConfereValores(*imp.ISSQN, kIssqn);
    EXPECT_EQ(imp.ISSQN->cMunFG, 3550308);
    EXPECT_EQ(imp.ISSQN->cListServ, QStringLiteral("14.01"));
    // ISSQN here carries no cSitTrib, so it stays ISSQNcSitTribVazio.
    EXPECT_EQ(imp.ISSQN->cSitTrib, TpcnISSQNcSitTrib::ISSQNcSitTribVazio);
    EXPECT_EQ(imp.ISSQN->indISS, TpcnindISS::iiIsencao);
    EXPECT_EQ(imp.ISSQN->cServico, QStringLiteral("1401"));
    EXPECT_EQ(imp.ISSQN->cMun, 4108809);
    EXPECT_EQ(imp.ISSQN->cPais, 1058);
    EXPECT_EQ(imp.ISSQN->nProcesso, QStringLiteral("P1"));
    EXPECT_EQ(imp.ISSQN->indIncentivo, TpcnindIncentivo::iiNao);
}

const Valores<TICMSTot> kIcmsTot[] = {
    {"vBC", &TICMSTot::vBC},         {"vICMS", &TICMSTot::vICMS},           {"vICMSDeson", &TICMSTot::vICMSDeson},
    {"vFCPUFDest", &TICMSTot::vFCPUFDest}, {"vICMSUFDest", &TICMSTot::vICMSUFDest},
    {"vICMSUFRemet", &TICMSTot::vICMSUFRemet}, {"vFCP", &TICMSTot::vFCP},   {"vBCST", &TICMSTot::vBCST},
    {"vST", &TICMSTot::vST},         {"vFCPST", &TICMSTot::vFCPST},         {"vFCPSTRet", &TICMSTot::vFCPSTRet},
    {"vProd", &TICMSTot::vProd},     {"vFrete", &TICMSTot::vFrete},         {"vSeg", &TICMSTot::vSeg},
    {"vDesc", &TICMSTot::vDesc},     {"vII", &TICMSTot::vII},               {"vIPI", &TICMSTot::vIPI},
    {"vIPIDevol", &TICMSTot::vIPIDevol}, {"vPIS", &TICMSTot::vPIS},         {"vCOFINS", &TICMSTot::vCOFINS},
    {"vOutro", &TICMSTot::vOutro},   {"vNF", &TICMSTot::vNF},               {"vTotTrib", &TICMSTot::vTotTrib},
};
const Valores<TISSQNtot> kIssqnTot[] = {
    {"vServ", &TISSQNtot::vServ},       {"vBC", &TISSQNtot::vBC},         {"vISS", &TISSQNtot::vISS},
    {"vPIS", &TISSQNtot::vPIS},         {"vCOFINS", &TISSQNtot::vCOFINS}, {"vDeducao", &TISSQNtot::vDeducao},
    {"vOutro", &TISSQNtot::vOutro},     {"vDescIncond", &TISSQNtot::vDescIncond},
    {"vDescCond", &TISSQNtot::vDescCond}, {"vISSRet", &TISSQNtot::vISSRet},
};
const Valores<TretTrib> kRetTrib[] = {
    {"vRetPIS", &TretTrib::vRetPIS}, {"vRetCOFINS", &TretTrib::vRetCOFINS}, {"vRetCSLL", &TretTrib::vRetCSLL},
    {"vBCIRRF", &TretTrib::vBCIRRF}, {"vIRRF", &TretTrib::vIRRF},           {"vBCRetPrev", &TretTrib::vBCRetPrev},
    {"vRetPrev", &TretTrib::vRetPrev},
};
const Valores<TretTransp> kRetTransp[] = {
    {"vServ", &TretTransp::vServ}, {"vBCRet", &TretTransp::vBCRet},
    {"pICMSRet", &TretTransp::pICMSRet}, {"vICMSRet", &TretTransp::vICMSRet},
};

TEST(NFeReaderFields, EveryTotalLandsInItsOwnField)
{
    Nota n;
    // ISSQNtot also gets a dCompet date and retTransp a cMunFG after the amounts, so non-amount
    // elements sit among the tabled ones.
    n.depois = QStringLiteral("<total><ICMSTot>") + Elementos(kIcmsTot) + QStringLiteral("</ICMSTot><ISSQNtot>") +
               Elementos(kIssqnTot) + QStringLiteral("<dCompet>2020-03-01</dCompet></ISSQNtot><retTrib>") +
               Elementos(kRetTrib) +
               QStringLiteral("</retTrib></total><transp><modFrete>2</modFrete><retTransp>") + Elementos(kRetTransp) +
               QStringLiteral("<cMunFG>3550308</cMunFG></retTransp></transp>");
    TNFe nfe;
    // Preset value that the absent cRegTrib must reset to RTISSNenhum.
    nfe.Total.ISSQNtot.cRegTrib = TpcnRegTribISSQN::RTISSMEI;
    Ler(nfe, n.Texto());
    ConfereValores(nfe.Total.ICMSTot, kIcmsTot);
    ConfereValores(nfe.Total.ISSQNtot, kIssqnTot);
    EXPECT_DOUBLE_EQ(nfe.Total.ISSQNtot.dCompet, EncodeDate(2020, 3, 1));
    EXPECT_EQ(nfe.Total.ISSQNtot.cRegTrib, TpcnRegTribISSQN::RTISSNenhum);
    ConfereValores(nfe.Total.retTrib, kRetTrib);
    EXPECT_EQ(nfe.Transp.modFrete, TpcnModalidadeFrete::mfContaTerceiros);
    ConfereValores(nfe.Transp.retTransp, kRetTransp);
}

TEST(NFeReaderFields, ProductDetailGroupsLandInTheirFields)
{
    // Vehicle, medicine, weapon and fuel groups in one item. descr and CODIF both contain an
    // escaped ampersand, which the reader treats differently.
    const QString prod = QStringLiteral(
        "<cProd>V1</cProd>"
        "<veicProd><tpOp>3</tpOp><chassi>9BWZZZ377VT004251</chassi><cCor>01</cCor><xCor>PRATA</xCor><pot>100</pot>"
        "<cilin>1600</cilin><pesoL>1000.5</pesoL><pesoB>1200.5</pesoB><nSerie>NS1</nSerie><tpComb>16</tpComb>"
        "<nMotor>M1</nMotor><CMT>1500.0000</CMT><dist>2500</dist><anoMod>2021</anoMod><anoFab>2020</anoFab>"
        "<tpPint>M</tpPint><tpVeic>6</tpVeic><espVeic>1</espVeic><VIN>R</VIN><condVeic>3</condVeic>"
        "<cMod>123456</cMod><cCorDENATRAN>04</cCorDENATRAN><lota>5</lota><tpRest>0</tpRest></veicProd>"
        "<med><cProdANVISA>1234567890123</cProdANVISA><xMotivoIsencao>X</xMotivoIsencao><nLote>L9</nLote>"
        "<qLote>2.500</qLote><dFab>2020-01-10</dFab><dVal>2022-01-10</dVal><vPMC>35.90</vPMC></med>"
        "<arma><tpArma>1</tpArma><nSerie>A1</nSerie><nCano>C1</nCano><descr>Arma &amp; cano</descr></arma>"
        "<comb><cProdANP>210203001</cProdANP><qMixGN>12.3456</qMixGN><descANP>GLP</descANP><pGLP>60.0000</pGLP>"
        "<pGNn>25.0000</pGNn><pGNi>15.0000</pGNi><vPart>3.21</vPart><CODIF>&amp;1</CODIF><qTemp>10.5000</qTemp>"
        "<UFCons>PR</UFCons><CIDE><qBCProd>100.0000</qBCProd><vAliqProd>0.1000</vAliqProd><vCIDE>10.00</vCIDE></CIDE>"
        "<ICMSComb><vBCICMS>1.00</vBCICMS><vICMS>2.00</vICMS><vBCICMSST>3.00</vBCICMSST><vICMSST>4.00</vICMSST></ICMSComb>"
        "<ICMSInter><vBCICMSSTDest>5.00</vBCICMSSTDest><vICMSSTDest>6.00</vICMSSTDest></ICMSInter></comb>");
    Nota n;
    n.itens = {Nota::Item(1, prod)};
    TNFe nfe;
    Ler(nfe, n.Texto());
    ASSERT_EQ(nfe.Det.Count(), 1);
    const TProd& p = nfe.Det[0].Prod;

    const TveicProd& v = p.veicProd;
    EXPECT_EQ(v.tpOP, TpcnTipoOperacao::toVendaDireta);
    EXPECT_EQ(v.chassi, QStringLiteral("9BWZZZ377VT004251"));
    EXPECT_EQ(v.cCor, QStringLiteral("01"));
    EXPECT_EQ(v.xCor, QStringLiteral("PRATA"));
    EXPECT_EQ(v.pot, QStringLiteral("100"));
    EXPECT_EQ(v.Cilin, QStringLiteral("1600"));
    // Vehicle measures stay text exactly as written, trailing decimals included, while anoMod,
    // anoFab, tpVeic, espVeic, lota and tpRest are numbers.
    EXPECT_EQ(v.pesoL, QStringLiteral("1000.5"));
    EXPECT_EQ(v.pesoB, QStringLiteral("1200.5"));
    EXPECT_EQ(v.nSerie, QStringLiteral("NS1"));
    EXPECT_EQ(v.tpComb, QStringLiteral("16"));
    EXPECT_EQ(v.nMotor, QStringLiteral("M1"));
    EXPECT_EQ(v.CMT, QStringLiteral("1500.0000"));
    EXPECT_EQ(v.dist, QStringLiteral("2500"));
    EXPECT_EQ(v.anoMod, 2021);
    EXPECT_EQ(v.anoFab, 2020);
    EXPECT_EQ(v.tpPint, QStringLiteral("M"));
    EXPECT_EQ(v.tpVeic, 6);
    EXPECT_EQ(v.espVeic, 1);
    EXPECT_EQ(v.VIN, QStringLiteral("R"));
    EXPECT_EQ(v.condVeic, TpcnCondicaoVeiculo::cvSemiAcabado);
    EXPECT_EQ(v.cMod, QStringLiteral("123456"));
    EXPECT_EQ(v.cCorDENATRAN, QStringLiteral("04"));
    EXPECT_EQ(v.lota, 5);
    EXPECT_EQ(v.tpRest, 0);

    ASSERT_EQ(p.med.Count(), 1);
    const TmedCollectionItem& m = p.med[0];
    EXPECT_EQ(m.cProdANVISA, QStringLiteral("1234567890123"));
    EXPECT_EQ(m.xMotivoIsencao, QStringLiteral("X"));
    EXPECT_EQ(m.nLote, QStringLiteral("L9"));
    EXPECT_EQ(m.qLote, Currency(2.5));
    EXPECT_DOUBLE_EQ(m.dFab, EncodeDate(2020, 1, 10));
    EXPECT_DOUBLE_EQ(m.dVal, EncodeDate(2022, 1, 10));
    EXPECT_EQ(m.vPMC, Currency(35.9));

    ASSERT_EQ(p.arma.Count(), 1);
    EXPECT_EQ(p.arma[0].tpArma, TpcnTipoArma::taUsoRestrito);
    EXPECT_EQ(p.arma[0].nSerie, QStringLiteral("A1"));
    EXPECT_EQ(p.arma[0].nCano, QStringLiteral("C1"));
    // Unlike CODIF below, descr has its &amp; decoded.
    EXPECT_EQ(p.arma[0].descr, QStringLiteral("Arma & cano"));

    const TComb& c = p.comb;
    EXPECT_EQ(c.cProdANP, 210203001);
    // The qMixGN element fills pMixGN with its four decimals: raw 123456 is 12.3456.
    EXPECT_EQ(c.pMixGN, Currency::FromRaw(123456));
    EXPECT_EQ(c.descANP, QStringLiteral("GLP"));
    EXPECT_EQ(c.pGLP, Currency(60));
    EXPECT_EQ(c.pGNn, Currency(25));
    EXPECT_EQ(c.pGNi, Currency(15));
    EXPECT_EQ(c.vPart, Currency(3.21));
    EXPECT_EQ(c.CODIF, QStringLiteral("&amp;1"));  // read as written
    EXPECT_EQ(c.qTemp, Currency(10.5));
    EXPECT_EQ(c.UFcons, QStringLiteral("PR"));
    EXPECT_EQ(c.CIDE.qBCProd, Currency(100));
    EXPECT_EQ(c.CIDE.vAliqProd, Currency(0.1));
    EXPECT_EQ(c.CIDE.vCIDE, Currency(10));
    EXPECT_EQ(c.ICMS.vBCICMS, Currency(1));
    EXPECT_EQ(c.ICMS.vICMS, Currency(2));
    EXPECT_EQ(c.ICMS.vBCICMSST, Currency(3));
    EXPECT_EQ(c.ICMS.vICMSST, Currency(4));
    EXPECT_EQ(c.ICMSInter.vBCICMSSTDest, Currency(5));
    EXPECT_EQ(c.ICMSInter.vICMSSTDest, Currency(6));
}

TEST(NFeReaderFields, HeaderCodesAndPlacesLandInTheirFields)
{
    Nota n;
    // A contingency header: dhCont and xJust are present, and every code has a value other than
    // the defaults.
    n.ide = QStringLiteral(
        "<ide><cUF>35</cUF><cNF>12345678</cNF><natOp>Venda &amp; troca</natOp><mod>55</mod><serie>3</serie>"
        "<nNF>42</nNF><dhEmi>2020-03-11T15:32:17-03:00</dhEmi><tpNF>1</tpNF><idDest>3</idDest>"
        "<cMunFG>3550308</cMunFG><tpImp>2</tpImp><tpEmis>9</tpEmis><cDV>7</cDV><tpAmb>2</tpAmb>"
        "<finNFe>4</finNFe><indFinal>1</indFinal><indPres>9</indPres><procEmi>3</procEmi><verProc>V9</verProc>"
        "<dhCont>2020-03-11T10:11:12-03:00</dhCont><xJust>Queda da conexao com a SEFAZ</xJust></ide>");
    // The emitter has a CPF, which lands in the same CNPJCPF field as a CNPJ.
    n.emitente = QStringLiteral(
        "<emit><CPF>12345678909</CPF><xNome>Emitente</xNome><xFant>Fantasia</xFant><enderEmit><xLgr>Rua A</xLgr>"
        "<nro>10</nro><xCpl>Sala 2</xCpl><xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>Sao Paulo</xMun>"
        "<UF>SP</UF><CEP>01001000</CEP><cPais>1058</cPais><xPais>Brasil</xPais><fone>1133334444</fone></enderEmit>"
        "<IE>111222333444</IE><IEST>555</IEST><IM>777</IM><CNAE>4711302</CNAE><CRT>2</CRT></emit>");
    // avulsa carries dates and an amount of its own; retirada carries a full address with email
    // and IE.
    n.partes = QStringLiteral(
        "<avulsa><CNPJ>00394460000141</CNPJ><xOrgao>SEFAZ</xOrgao><matr>M1</matr><xAgente>Agente</xAgente>"
        "<fone>1122</fone><UF>SP</UF><nDAR>D1</nDAR><dEmi>2020-03-01</dEmi><vDAR>12.34</vDAR>"
        "<repEmi>R1</repEmi><dPag>2020-03-02</dPag></avulsa>"
        "<retirada><CNPJ>11222333000181</CNPJ><xNome>Deposito</xNome><xLgr>Rua R</xLgr><nro>1</nro>"
        "<xCpl>Galpao</xCpl><xBairro>Industrial</xBairro><cMun>4108809</cMun><xMun>Guarapuava</xMun><UF>PR</UF>"
        "<CEP>85010000</CEP><cPais>1058</cPais><xPais>BRASIL</xPais><fone>4233</fone><email>r@x.y</email>"
        "<IE>9077361720</IE></retirada>");
    TNFe nfe;
    Ler(nfe, n.Texto());

    const TIde& i = nfe.Ide;
    EXPECT_EQ(i.cUF, 35);
    EXPECT_EQ(i.cNF, 12345678);
    EXPECT_EQ(i.natOp, QStringLiteral("Venda & troca"));
    EXPECT_EQ(i.modelo, 55);
    EXPECT_EQ(i.serie, 3);
    EXPECT_EQ(i.nNF, 42);
    EXPECT_EQ(i.tpNF, TpcnTipoNFe::tnSaida);
    EXPECT_EQ(i.idDest, TpcnDestinoOperacao::doExterior);
    EXPECT_EQ(i.cMunFG, 3550308);
    EXPECT_EQ(i.tpImp, TpcnTipoImpressao::tiPaisagem);
    EXPECT_EQ(i.tpEmis, TpcnTipoEmissao::teOffLine);
    EXPECT_EQ(i.cDV, 7);
    EXPECT_EQ(i.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(i.finNFe, TpcnFinalidadeNFe::fnDevolucao);
    EXPECT_EQ(i.indFinal, TpcnConsumidorFinal::cfConsumidorFinal);
    EXPECT_EQ(i.indPres, TpcnPresencaComprador::pcOutros);
    EXPECT_EQ(i.procEmi, TpcnProcessoEmissao::peContribuinteAplicativoFisco);
    EXPECT_EQ(i.verProc, QStringLiteral("V9"));
    // dhCont keeps the wall time as written, 10:11:12, with the offset dropped.
    EXPECT_DOUBLE_EQ(i.dhCont, EncodeDateTime(2020, 3, 11, 10, 11, 12));
    EXPECT_EQ(i.xJust, QStringLiteral("Queda da conexao com a SEFAZ"));

    const TEmit& e = nfe.Emit;
    EXPECT_EQ(e.CNPJCPF, QStringLiteral("12345678909"));
    EXPECT_EQ(e.xFant, QStringLiteral("Fantasia"));
    EXPECT_EQ(e.IE, QStringLiteral("111222333444"));
    EXPECT_EQ(e.IEST, QStringLiteral("555"));
    EXPECT_EQ(e.IM, QStringLiteral("777"));
    EXPECT_EQ(e.CNAE, QStringLiteral("4711302"));
    EXPECT_EQ(e.CRT, TpcnCRT::crtSimplesExcessoReceita);
    EXPECT_EQ(e.EnderEmit.nro, QStringLiteral("10"));
    EXPECT_EQ(e.EnderEmit.xCpl, QStringLiteral("Sala 2"));
    EXPECT_EQ(e.EnderEmit.xBairro, QStringLiteral("Centro"));
    EXPECT_EQ(e.EnderEmit.xMun, QStringLiteral("Sao Paulo"));
    // CEP is a number, so 01001000 loses its leading zero.
    EXPECT_EQ(e.EnderEmit.CEP, 1001000);
    EXPECT_EQ(e.EnderEmit.xPais, QStringLiteral("Brasil"));
    EXPECT_EQ(e.EnderEmit.fone, QStringLiteral("1133334444"));

    const TAvulsa& a = nfe.Avulsa;
    EXPECT_EQ(a.CNPJ, QStringLiteral("00394460000141"));
    EXPECT_EQ(a.xOrgao, QStringLiteral("SEFAZ"));
    EXPECT_EQ(a.matr, QStringLiteral("M1"));
    EXPECT_EQ(a.xAgente, QStringLiteral("Agente"));
    EXPECT_EQ(a.fone, QStringLiteral("1122"));
    EXPECT_EQ(a.UF, QStringLiteral("SP"));
    EXPECT_EQ(a.nDAR, QStringLiteral("D1"));
    EXPECT_DOUBLE_EQ(a.dEmi, EncodeDate(2020, 3, 1));
    EXPECT_EQ(a.vDAR, Currency(12.34));
    EXPECT_EQ(a.repEmi, QStringLiteral("R1"));
    EXPECT_DOUBLE_EQ(a.dPag, EncodeDate(2020, 3, 2));

    const TRetirada& r = nfe.Retirada;
    EXPECT_EQ(r.CNPJCPF, QStringLiteral("11222333000181"));
    EXPECT_EQ(r.xNome, QStringLiteral("Deposito"));
    EXPECT_EQ(r.xLgr, QStringLiteral("Rua R"));
    EXPECT_EQ(r.nro, QStringLiteral("1"));
    EXPECT_EQ(r.xCpl, QStringLiteral("Galpao"));
    EXPECT_EQ(r.xBairro, QStringLiteral("Industrial"));
    EXPECT_EQ(r.cMun, 4108809);
    EXPECT_EQ(r.xMun, QStringLiteral("Guarapuava"));
    EXPECT_EQ(r.UF, QStringLiteral("PR"));
    EXPECT_EQ(r.CEP, 85010000);
    EXPECT_EQ(r.cPais, 1058);
    EXPECT_EQ(r.xPais, QStringLiteral("BRASIL"));
    EXPECT_EQ(r.fone, QStringLiteral("4233"));
    EXPECT_EQ(r.Email, QStringLiteral("r@x.y"));
    EXPECT_EQ(r.IE, QStringLiteral("9077361720"));
}

// ---------------------------------------------------------------------------------------------
// Groups after the items

TEST(NFeReaderAfterItems, PaymentsFollowTheVersion)
{
    Nota v4;
    // Two detPag: the first without card and with indPag, the second with card and no indPag;
    // vTroco belongs to pag itself.
    v4.depois = QStringLiteral(
        "<total><ICMSTot><vNF>20.00</vNF></ICMSTot></total>"
        "<pag><detPag><indPag>0</indPag><tPag>01</tPag><vPag>10.00</vPag></detPag>"
        "<detPag><tPag>03</tPag><vPag>15.00</vPag><card><tpIntegra>1</tpIntegra><CNPJ>11222333000181</CNPJ>"
        "<tBand>02</tBand><cAut>A1</cAut></card></detPag><vTroco>5.00</vTroco></pag>");
    TNFe a;
    Ler(a, v4.Texto());
    EXPECT_EQ(a.pag.vTroco, Currency(5));
    ASSERT_EQ(a.pag.Count(), 2);
    EXPECT_EQ(a.pag[0].indPag, TpcnIndicadorPagamento::ipVista);
    EXPECT_EQ(a.pag[0].tPag, TpcnFormaPagamento::fpDinheiro);
    // The first payment has no card group and is expected to hold bcVisa; the second's tBand 02
    // gives bcMasterCard.
    EXPECT_EQ(a.pag[0].tBand, TpcnBandeiraCartao::bcVisa);
    EXPECT_EQ(a.pag[0].CNPJ, QString());
    // An absent indPag gives ipNenhum.
    EXPECT_EQ(a.pag[1].indPag, TpcnIndicadorPagamento::ipNenhum);
    EXPECT_EQ(a.pag[1].tPag, TpcnFormaPagamento::fpCartaoCredito);
    EXPECT_EQ(a.pag[1].vPag, Currency(15));
    EXPECT_EQ(a.pag[1].tBand, TpcnBandeiraCartao::bcMasterCard);
    EXPECT_EQ(a.pag[1].CNPJ, QStringLiteral("11222333000181"));
    EXPECT_EQ(a.pag[1].cAut, QStringLiteral("A1"));

    Nota v310 = v4;
    v310.versao = QStringLiteral("3.10");
    // Version 3.10 repeats pag with tPag and vPag directly inside it, without detPag.
    v310.depois = QStringLiteral(
        "<total><ICMSTot><vNF>20.00</vNF></ICMSTot></total>"
        "<pag><tPag>01</tPag><vPag>10.00</vPag></pag><pag><tPag>04</tPag><vPag>10.00</vPag></pag>");
    TNFe b;
    // Three stale entries; the count of 2 afterwards shows the list is replaced.
    b.pag.New();
    b.pag.New();
    b.pag.New();
    Ler(b, v310.Texto());
    ASSERT_EQ(b.pag.Count(), 2);
    EXPECT_EQ(b.pag[0].indPag, TpcnIndicadorPagamento::ipNenhum);
    EXPECT_EQ(b.pag[1].tPag, TpcnFormaPagamento::fpCartaoDebito);

    // At 2.00 the same pag elements are not read at all.
    Nota v200 = v310;
    v200.versao = QStringLiteral("2.00");
    TNFe c;
    c.pag.New().vPag = Currency(7);
    Ler(c, v200.Texto());
    ASSERT_EQ(c.pag.Count(), 1);
    // The preloaded entry survives untouched because no payment is read at this version.
    EXPECT_EQ(c.pag[0].vPag, Currency(7));
}

TEST(NFeReaderAfterItems, TotalsTransportAndBilling)
{
    Nota n;
    n.versao = QStringLiteral("2.00");
    n.ide = QStringLiteral("<ide><nNF>1</nNF><dEmi>2010-11-02</dEmi></ide>");
    // A 2.00 invoice with ISSQN totals, withheld taxes, a carrier, two trailers, two volumes (the
    // first with three seals) and billing with two instalments.
    n.depois = QStringLiteral(
        "<total><ICMSTot><vBC>1.00</vBC><vNF>883.12</vNF><vTotTrib>9.99</vTotTrib></ICMSTot>"
        "<ISSQNtot><vServ>50.00</vServ><vISS>2.50</vISS><vDeducao>1.00</vDeducao><cRegTrib>5</cRegTrib></ISSQNtot>"
        "<retTrib><vRetPIS>0.65</vRetPIS><vRetPrev>11.00</vRetPrev></retTrib></total>"
        "<transp><modFrete>1</modFrete><transporta><CPF>12345678909</CPF><xNome>RETIRA</xNome></transporta>"
        "<retTransp><vServ>10.00</vServ><CFOP>5353</CFOP><cMunFG>3550308</cMunFG></retTransp>"
        "<veicTransp><placa>ABC1234</placa><UF>SP</UF></veicTransp>"
        "<reboque><placa>XYZ0001</placa></reboque><reboque><placa>XYZ0002</placa></reboque>"
        "<vol><qVol>3</qVol><esp>VOLUMES</esp><pesoL>46.480</pesoL><pesoB>50.000</pesoB>"
        "<lacres><nLacre>L1</nLacre></lacres><lacres><nLacre>L2</nLacre></lacres><lacres><nLacre>L3</nLacre></lacres></vol>"
        "<vol><qVol>1</qVol></vol></transp>"
        "<cobr><fat><nFat>0001</nFat><vOrig>883.12</vOrig><vLiq>883.12</vLiq></fat>"
        "<dup><nDup>0001-1</nDup><dVenc>2010-12-20</dVenc><vDup>400.00</vDup></dup>"
        "<dup><nDup>0001-2</nDup><dVenc>2011-01-20</dVenc><vDup>483.12</vDup></dup></cobr>");
    TNFe nfe;
    Ler(nfe, n.Texto());
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(883.12));
    EXPECT_EQ(nfe.Total.ICMSTot.vTotTrib, Currency(9.99));
    EXPECT_EQ(nfe.Total.ISSQNtot.vISS, Currency(2.5));
    EXPECT_EQ(nfe.Total.ISSQNtot.vDeducao, Currency());  // from 3.00 only
    EXPECT_EQ(nfe.Total.retTrib.vRetPrev, Currency(11));
    // The carrier has a CPF, read into CNPJCPF.
    EXPECT_EQ(nfe.Transp.Transporta.CNPJCPF, QStringLiteral("12345678909"));
    EXPECT_EQ(nfe.Transp.retTransp.CFOP, QStringLiteral("5353"));
    EXPECT_EQ(nfe.Transp.retTransp.cMunFG, 3550308);
    EXPECT_EQ(nfe.Transp.veicTransp.placa, QStringLiteral("ABC1234"));
    ASSERT_EQ(nfe.Transp.Reboque.Count(), 2);
    EXPECT_EQ(nfe.Transp.Reboque[1].placa, QStringLiteral("XYZ0002"));
    ASSERT_EQ(nfe.Transp.Vol.Count(), 2);
    EXPECT_EQ(nfe.Transp.Vol[0].pesoL, Currency(46.48));
    ASSERT_EQ(nfe.Transp.Vol[0].Lacres.Count(), 3);
    EXPECT_EQ(nfe.Transp.Vol[0].Lacres[2].nLacre, QStringLiteral("L3"));
    // The second volume has no seals, so its own list is empty rather than taking the first's.
    EXPECT_EQ(nfe.Transp.Vol[1].Lacres.Count(), 0);
    EXPECT_EQ(nfe.Cobr.Fat.nFat, QStringLiteral("0001"));
    ASSERT_EQ(nfe.Cobr.Dup.Count(), 2);
    EXPECT_DOUBLE_EQ(nfe.Cobr.Dup[1].dVenc, EncodeDate(2011, 1, 20));
    EXPECT_EQ(nfe.Cobr.Dup[1].vDup, Currency(483.12));

    // No transp keeps the volumes; a transp without vol empties them.
    Nota semTransp;
    semTransp.depois = QStringLiteral("<total><ICMSTot><vNF>1.00</vNF></ICMSTot></total>");
    // Read into the same model as before: this text has totals but no transp.
    Ler(nfe, semTransp.Texto());
    EXPECT_EQ(nfe.Transp.Vol.Count(), 2);
    Nota semVol;
    // A default Nota has a transp with only modFrete, which empties the volumes and trailers left
    // from the first reading.
    Ler(nfe, semVol.Texto());
    EXPECT_EQ(nfe.Transp.Vol.Count(), 0);
    EXPECT_EQ(nfe.Transp.Reboque.Count(), 0);
}

TEST(NFeReaderAfterItems, EmptyMunicipalityOrMissingDayReadZeroAndTheReadingGoesOn)
{
    // cMunFG is written empty or left out; dia is written empty, left out or set. An empty value
    // reads as 0.
    struct Caso {
        QString cMunFG;
        QString dia;
        int municipio;
        int primeiroDia;
    } casos[] = {
        {QStringLiteral("<cMunFG></cMunFG>"), QString(), 0, 0},
        {QString(), QStringLiteral(" dia=\"\""), 0, 0},
        {QStringLiteral("<cMunFG>4108809</cMunFG>"), QStringLiteral(" dia=\"7\""), 4108809, 7},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.cMunFG.toStdString() + c.dia.toStdString());
        Nota n;
        // The first forDia takes this case's dia attribute; the second is always numbered 2.
        n.depois = QStringLiteral("<total><ICMSTot><vNF>1.00</vNF></ICMSTot></total>"
                                  "<transp><modFrete>0</modFrete><retTransp><vServ>1.00</vServ>") +
                   c.cMunFG + QStringLiteral("</retTransp></transp><cana><safra>2020/2021</safra><forDia") + c.dia +
                   QStringLiteral("><qtde>10.5</qtde></forDia><forDia dia=\"2\"><qtde>1</qtde></forDia>"
                                  "<qTotMes>11.5</qTotMes><deduc><xDed>X</xDed><vDed>1.00</vDed></deduc></cana>");
        // The protocol sits at the very end, so its cStat of 100 shows the reading went on past
        // the empty values.
        n.prot = QStringLiteral("<protNFe><infProt><nProt>141200000000001</nProt><cStat>100</cStat></infProt></protNFe>");
        TNFe nfe;
        Ler(nfe, n.Texto());
        EXPECT_EQ(nfe.Transp.retTransp.cMunFG, c.municipio);
        ASSERT_EQ(nfe.cana->fordia.Count(), 2);
        EXPECT_EQ(nfe.cana->fordia[0].dia, c.primeiroDia);
        EXPECT_EQ(nfe.cana->fordia[0].qtde, Currency(10.5));
        EXPECT_EQ(nfe.cana->fordia[1].dia, 2);
        EXPECT_DOUBLE_EQ(nfe.cana->qTotMes, 11.5);
        ASSERT_EQ(nfe.cana->deduc.Count(), 1);
        EXPECT_EQ(nfe.procNFe.cStat, 100);
    }

    // A municipality that is text, not digits.
    Nota lixo;
    lixo.depois = QStringLiteral("<total><ICMSTot><vNF>1.00</vNF></ICMSTot></total>"
                                 "<transp><retTransp><cMunFG>SAO PAULO</cMunFG></retTransp></transp>");
    TNFe nfe;
    // Unlike an empty value, non-numeric text raises EConvertError.
    EXPECT_THROW(Ler(nfe, lixo.Texto()), EConvertError);
}

TEST(NFeReaderAfterItems, AdditionalDataSupplementAndProtocol)
{
    Nota n;
    // Appended after pag: additional data with observations and a process reference, export,
    // purchase and the technical contact with CSRT fields.
    n.depois += QStringLiteral(
        "<infAdic><infAdFisco>FISCO</infAdFisco><obsCont xCampo=\"EMAIL\"><xTexto>a@b.c</xTexto></obsCont>"
        "<obsFisco xCampo=\"F\"><xTexto>T</xTexto></obsFisco><procRef><nProc>123</nProc><indProc>1</indProc></procRef></infAdic>"
        "<exporta><UFEmbarq>SP</UFEmbarq><xLocEmbarq>Santos</xLocEmbarq></exporta>"
        "<compra><xPed>P1</xPed></compra>"
        "<infRespTec><CNPJ>25447784000121</CNPJ><xContato>Contato</xContato><idCSRT>01</idCSRT>"
        "<hashCSRT>aWv6LeEM4X6u4+qBI2OYZ8grigw=</hashCSRT></infRespTec>");
    // The QR code is in a CDATA section; the expected value has no CDATA markers and ends in a
    // plain ampersand.
    n.supl = QStringLiteral("<infNFeSupl><qrCode><![CDATA[http://x/qrcode?p=1|2|3&amp;]]></qrCode>"
                            "<urlChave>http://x/consulta</urlChave></infNFeSupl>");
    n.prot = QStringLiteral(
        "<protNFe versao=\"4.00\"><infProt Id=\"ID141200000012345\"><tpAmb>2</tpAmb><verAplic>PR-v4</verAplic>"
        "<chNFe>41200323285089000185650010000013051817822496</chNFe><dhRecbto>2020-03-11T15:32:20-03:00</dhRecbto>"
        "<nProt>141200000012345</nProt><digVal>OZImXzkhvK2D0ABoXkChyiO2KxQ=</digVal><cStat>100</cStat>"
        "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>");
    TNFe nfe;
    Ler(nfe, n.Texto());
    EXPECT_EQ(nfe.InfAdic.infAdFisco, QStringLiteral("FISCO"));
    ASSERT_EQ(nfe.InfAdic.obsCont.Count(), 1);
    EXPECT_EQ(nfe.InfAdic.obsCont[0].xCampo, QStringLiteral("EMAIL"));
    EXPECT_EQ(nfe.InfAdic.obsCont[0].xTexto, QStringLiteral("a@b.c"));
    ASSERT_EQ(nfe.InfAdic.obsFisco.Count(), 1);
    EXPECT_EQ(nfe.InfAdic.obsFisco[0].xCampo, QStringLiteral("F"));
    ASSERT_EQ(nfe.InfAdic.procRef.Count(), 1);
    EXPECT_EQ(nfe.InfAdic.procRef[0].nProc, QStringLiteral("123"));
    EXPECT_EQ(nfe.exporta->UFembarq, QStringLiteral("SP"));
    EXPECT_EQ(nfe.compra->xPed, QStringLiteral("P1"));
    // idCSRT is a number, so 01 gives 1.
    EXPECT_EQ(nfe.infRespTec.idCSRT, 1);
    EXPECT_EQ(nfe.infRespTec.hashCSRT, QStringLiteral("aWv6LeEM4X6u4+qBI2OYZ8grigw="));
    EXPECT_EQ(nfe.infNFeSupl.qrCode, QStringLiteral("http://x/qrcode?p=1|2|3&"));
    EXPECT_EQ(nfe.infNFeSupl.urlChave, QStringLiteral("http://x/consulta"));
    EXPECT_EQ(nfe.procNFe.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(nfe.procNFe.nProt, QStringLiteral("141200000012345"));
    EXPECT_EQ(nfe.procNFe.cStat, 100);
    EXPECT_DOUBLE_EQ(nfe.procNFe.dhRecbto, EncodeDateTime(2020, 3, 11, 15, 32, 20));
    // chNFe is the key taken from the protocol.
    EXPECT_EQ(nfe.procNFe.chNFe, kChave);

    // Without a protocol the earlier one stays; an escaped QR code is decoded.
    Nota semProt;
    semProt.supl = QStringLiteral("<infNFeSupl><qrCode>http://x/q?a=1&amp;b=2</qrCode></infNFeSupl>");
    // Read again into the same model: the text has no protocol and no signature, since supl was
    // replaced.
    Ler(nfe, semProt.Texto());
    EXPECT_EQ(nfe.procNFe.nProt, QStringLiteral("141200000012345"));
    EXPECT_EQ(nfe.infNFeSupl.qrCode, QStringLiteral("http://x/q?a=1&b=2"));
    // With no signature in the text, the URI from the earlier reading is not kept.
    EXPECT_EQ(nfe.signature.URI, QString());
}

// ---------------------------------------------------------------------------------------------
// Where each group is read

// The invoice's groups are read only inside its infNFe, the signature inside Signature, the QR
// code inside infNFeSupl and the protocol inside protNFe: a group of the same name anywhere else
// in the file is not read as these, however the genuine one writes its tags.
TEST(NFeReaderScope, GroupsAreReadOnlyInsideTheirElement)
{
    // %1 fills the reference key; %2 is a slot inside X509Data where cases plant look-alike
    // groups.
    const QString assinatura = QStringLiteral(
        "<Signature><SignedInfo><Reference URI=\"#NFe%1\"><DigestValue>REAL=</DigestValue></Reference></SignedInfo>"
        "<SignatureValue>VALOR=</SignatureValue><KeyInfo><X509Data><X509Certificate>CERT=</X509Certificate>%2"
        "</X509Data></KeyInfo></Signature>").arg(kChave);
    // %2 is a slot inside xMotivo, where one case plants a look-alike item.
    const QString prot = QStringLiteral(
        "<protNFe versao=\"4.00\"><infProt Id=\"ID141200000012345\"><tpAmb>2</tpAmb><chNFe>%1</chNFe>"
        "<nProt>141200000012345</nProt><cStat>100</cStat><xMotivo>Autorizado%2</xMotivo></infProt></protNFe>").arg(kChave);
    const QString totalFalso = QStringLiteral("<total><ICMSTot><vNF>0.01</vNF></ICMSTot></total>");
    const QString emitFalso = QStringLiteral("<emit><CNPJ>99999999000191</CNPJ></emit>");
    const QString itemFalso = QStringLiteral("<det nItem=\"1\"><prod><cProd>F</cProd><vProd>0.01</vProd></prod></det>");
    const QString protFalso = QStringLiteral(
        "<protNFe><infProt><nProt>999999999999999</nProt><cStat>100</cStat></infProt></protNFe>");
    const QString suplFalso = QStringLiteral("<infNFeSupl><qrCode>http://falso</qrCode></infNFeSupl>");

    struct Caso {
        const char* nome;
        std::function<void(Nota&)> mudar;
        // mudar edits the pieces; texto edits the finished string and by default returns it
        // unchanged.
        std::function<QString(QString)> texto = [](QString t) { return t; };
    };
    const Caso casos[] = {
        {"totals inside KeyInfo, the real ones written with a tab",
         [&](Nota& n) {
             // The genuine totals are written with a tab before > and a space in the closing vNF
             // tag, so a reader looking only for the exact tag text would miss them and could fall
             // on the false ones.
             n.depois.replace(u"<total>"_s, u"<total\t>"_s).replace(u"</vNF>"_s, u"</vNF >"_s);
             n.supl = assinatura.arg(totalFalso);
         }},
        {"issuer inside X509Data and qrCode, the real one written with a line break",
         [&](Nota& n) {
             n.emitente.replace(u"<emit>"_s, u"<emit\n>"_s);
             n.supl = assinatura.arg(emitFalso) + u"<infNFeSupl><qrCode>http://x"_s + emitFalso +
                      u"</qrCode></infNFeSupl>"_s;
         }},
        {"an item inside xMotivo, the real one with a line break before nItem",
         [&](Nota& n) {
             // The genuine item is written with a line break between det and nItem, while the
             // false one sits inside xMotivo.
             n.itens = {Nota::Item(1, u"<cProd>1</cProd><vProd>10.00</vProd>"_s).replace(u"<det nItem"_s, u"<det\nnItem"_s)};
             n.prot = prot.arg(itemFalso);
         }},
        {"a protocol inside KeyInfo of an invoice without one",
         [&](Nota& n) { n.supl = assinatura.arg(protFalso); }},
        {"a supplement inside KeyInfo of an invoice without one",
         [&](Nota& n) { n.supl = assinatura.arg(suplFalso); }},
        {"an infNFe attribute of another prefix on NFe carrying another Id",
         [](Nota&) {},
         [](QString t) { return t.replace(u"<NFe>"_s, u"<NFe a:infNFe =\"1\" Id=\"NFe99999999999999999999999999999999999999999999\" versao=\"3.10\">"_s); }},
        {"groups of a wrapper before the invoice",
         [&](Nota&) {},
         [&](QString t) { return u"<procNFe>"_s + totalFalso + emitFalso + itemFalso + u"<infNFe Id=\"NFe1\" versao=\"3.10\"/>"_s + t + u"</procNFe>"_s; }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Nota n;
        // A fresh Nota has no supl, so each case starts with a genuine signature whose slot holds
        // nothing; mudar may replace it.
        if (n.supl.isEmpty())
            n.supl = assinatura.arg(QString());
        c.mudar(n);
        TNFe nfe;
        Ler(nfe, c.texto(n.Texto()));
        // Every case must give the genuine key, version, total, issuer, single item and signature.
        EXPECT_EQ(nfe.infNFe.ID, u"NFe"_s + kChave);
        EXPECT_DOUBLE_EQ(nfe.infNFe.GetVersao(), 4.0);
        EXPECT_EQ(nfe.Total.ICMSTot.vNF, Currency(10.0));
        EXPECT_EQ(nfe.Emit.CNPJCPF, u"23285089000185"_s);
        ASSERT_EQ(nfe.Det.Count(), 1);
        EXPECT_EQ(nfe.Det[0].Prod.vProd, Currency(10.0));
        EXPECT_EQ(nfe.signature.DigestValue, u"REAL="_s);
        EXPECT_EQ(nfe.signature.X509Certificate, u"CERT="_s);
        EXPECT_EQ(nfe.infNFeSupl.qrCode.contains(u"falso"_s), false);
        // Only the item case sets a genuine protocol; in the other cases the protocols planted
        // inside KeyInfo must leave nProt empty.
        EXPECT_EQ(nfe.procNFe.nProt, n.prot.isEmpty() ? QString() : u"141200000012345"_s);
    }
}

TEST(NFeReaderScope, PrefixedSignatureKeepsItsReference)
{
    Nota n;
    // The signature uses the ds prefix on every element, declaring the namespace on Signature.
    n.supl = QStringLiteral("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
                            "<ds:Reference URI=\"#NFe%1\"></ds:Reference></ds:SignedInfo></ds:Signature>").arg(kChave);
    TNFe nfe;
    Ler(nfe, n.Texto());
    EXPECT_EQ(nfe.signature.URI, u"#NFe"_s + kChave);
}

}  // namespace
}  // namespace fiscal
