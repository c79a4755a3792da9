/*
 * Tests reading and writing an invoice in INI form through the component's collection: LoadFromIni
 * turns text or a file name into a new invoice, and GerarNFeIni writes one back out. Each test
 * gets a fresh NFeIniTest fixture, which owns a TRORuNFe; its helpers Ler, Escrever and IdaVolta
 * chain a write and a read so that a model can be checked after a round trip. The free helpers
 * Linhas, ChavesDe and TemSecao inspect written text, which the writer ends with CR LF. The cases
 * cover defaults, alternate section and key names, bad values that raise EConvertError, escapes,
 * list limits, item taxes, totals, and a round trip over shared XML invoices checked against the
 * schema.
 */
#include "fiscal/base/access_key.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/core/atomic_file.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"
#include "tests/support/exception_message.h"
#include "platform/core/clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;

namespace {

// The INI text of the given lines.
QString Ini(std::initializer_list<const char*> linhas)
{
    // Joins the lines with a bare LF, unlike the writer's CR LF, so every read built from it also
    // checks that the reader accepts LF line ends.
    QString s;
    for (const char* l : linhas)
        s += QString::fromUtf8(l) + QLatin1Char('\n');
    return s;
}

using test::MensagemDe;

// Each TEST_F gets its own instance, so the component and its invoice collection start empty in
// every test.
class NFeIniTest : public ::testing::Test {
protected:
    // The component under test; Notas() reaches its collection, and comp.Configuracoes() sets
    // values the reader takes as defaults.
    TRORuNFe comp;
    TNotasFiscais& Notas() { return comp.NotasFiscais(); }

    // Reads the text into a new invoice and returns its model.
    TNFe& Ler(const QString& texto)
    {
        // LoadFromIni appends, so the new invoice is the last one; earlier reads in the same test
        // stay in the collection, and references returned before stay in use.
        EXPECT_TRUE(Notas().LoadFromIni(texto));
        return Notas()[Notas().Count() - 1].NFe();
    }
    TNFe& Ler(std::initializer_list<const char*> linhas) { return Ler(Ini(linhas)); }

    // The text of a model as the writer writes it; the key is regenerated so the check passes.
    QString Escrever(const TNFe& modelo)
    {
        // A scratch invoice receives a copy of the model, so the caller's TNFe is never changed by
        // key generation.
        NotaFiscal& n = Notas().Add();
        n.NFe() = modelo;
        // GerarXML must run before GerarNFeIni: the writer raises on a key that does not check
        // (see InvalidKeyRaisesBeforeWriting), and generating the XML gives the key from the
        // content.
        n.GerarXML();
        const QString texto = n.GerarNFeIni();
        // Removing the scratch invoice restores Count(), so the invoice a following Ler appends is
        // again the last one.
        Notas().Delete(Notas().Count() - 1);
        return texto;
    }

    // Writes a model and reads it back into a new invoice.
    TNFe& IdaVolta(const TNFe& modelo) { return Ler(Escrever(modelo)); }

    // A minimal invoice with one item.
    TNFe ModeloBase()
    {
        TNFe n;
        // Version 4.0 is the layout whose key order and sections WriterShape pins;
        // ProductGroupsThatDoNotRoundTrip switches a copy to 3.10 to see a different key list.
        n.infNFe.SetVersao(4.0);
        n.Ide.modelo = 65;
        n.Ide.serie = 1;
        n.Ide.nNF = 10;
        n.Ide.cNF = 12345678;
        n.Ide.dEmi = EncodeDateTime(2020, 5, 4, 10, 20, 30);
        n.Emit.CNPJCPF = QStringLiteral("58716523000119");
        n.Emit.EnderEmit.UF = QStringLiteral("SP");
        n.Emit.EnderEmit.cMun = 3550308;
        // cUF 35 and cMunFG match the issuer's SP address because the reader derives both from it,
        // so a round trip leaves them equal (see IssuerGivesStateAndMunicipality).
        n.Ide.cUF = 35;
        n.Ide.cMunFG = 3550308;
        TDetCollectionItem& d = n.Det.New();
        d.Prod.nItem = 1;
        d.Prod.cProd = QStringLiteral("P1");
        d.Prod.xProd = QStringLiteral("Produto");
        return n;
    }
};

// Lines of a written text, without the final CR LF.
QStringList Linhas(const QString& texto) { return texto.chopped(2).split(QStringLiteral("\r\n")); }

// The keys of one section of a written text, in order.
QStringList ChavesDe(const QString& texto, const QString& secao)
{
    // Keys are gathered only between the matching header and the next header, in the order they
    // were written.
    QStringList out;
    bool dentro = false;
    for (const QString& l : Linhas(texto)) {
        if (l.startsWith(QLatin1Char('['))) {
            // Any header line opens or closes collection; the name compares case-insensitively, so
            // "NFRef003" matches "[NFref003]".
            dentro = l.compare(QLatin1Char('[') + secao + QLatin1Char(']'), Qt::CaseInsensitive) == 0;
            continue;
        }
        // The key is the text before '='; a line without '=' has indexOf -1, and left(-1) gives
        // the whole line.
        if (dentro)
            out << l.left(l.indexOf(QLatin1Char('=')));
    }
    return out;
}

bool TemSecao(const QString& texto, const QString& secao)
{
    // The CR LF after the bracket limits the match to a header line as the writer ends it.
    return texto.contains(QLatin1Char('[') + secao + QLatin1String("]\r\n"), Qt::CaseInsensitive);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header and parties

TEST_F(NFeIniTest, EmptyTextGivesTheDefaults)
{
    // Set before reading because the reader takes tpAmb and tpEmis from the configuration when the
    // text gives none, as the checks at the end show.
    comp.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
    comp.Configuracoes().Geral().FormaEmissao = TpcnTipoEmissao::teContingencia;
    // An empty text is still a valid INI: it yields one invoice filled only with defaults, and
    // LoadFromIni returns true.
    const TNFe& n = Ler(QString());
    EXPECT_EQ(n.Ide.modelo, 65);
    EXPECT_EQ(n.Ide.serie, 1);
    EXPECT_EQ(n.Ide.nNF, 0);
    EXPECT_EQ(n.Ide.tpNF, TpcnTipoNFe::tnSaida);
    EXPECT_EQ(n.Ide.idDest, TpcnDestinoOperacao::doInterna);
    EXPECT_EQ(n.Ide.tpImp, TpcnTipoImpressao::tiRetrato);
    EXPECT_EQ(n.Ide.finNFe, TpcnFinalidadeNFe::fnNormal);
    EXPECT_EQ(n.Ide.indFinal, TpcnConsumidorFinal::cfNao);
    EXPECT_EQ(n.Ide.indPres, TpcnPresencaComprador::pcNao);
    EXPECT_EQ(n.Ide.indPag, TpcnIndicadorPagamento::ipVista);
    EXPECT_EQ(n.Ide.verProc, QStringLiteral("RORuNFe"));
    EXPECT_EQ(n.Ide.tpAmb, TpcnTipoAmbiente::taProducao);
    EXPECT_EQ(n.Ide.tpEmis, TpcnTipoEmissao::teContingencia);
    EXPECT_DOUBLE_EQ(n.infNFe.GetVersao(), 4.0);
    EXPECT_EQ(n.Emit.EnderEmit.nro, QStringLiteral("SEM NUMERO"));
    EXPECT_EQ(n.Emit.EnderEmit.cPais, 1058);
    EXPECT_EQ(n.Emit.EnderEmit.xPais, QStringLiteral("BRASIL"));
    EXPECT_EQ(n.Dest.EnderDest.cPais, 1058);
    EXPECT_EQ(n.Dest.EnderDest.xPais, QStringLiteral("BRASIL"));
    EXPECT_EQ(n.Emit.CRT, TpcnCRT::crtRegimeNormal);
    EXPECT_EQ(n.Dest.indIEDest, TpcnindIEDest::inContribuinte);
    EXPECT_EQ(n.Det.Count(), 0);
    EXPECT_EQ(n.pag.Count(), 0);
    // Reading also builds the XML, so even the all-default invoice has a non-empty XMLOriginal.
    EXPECT_FALSE(Notas()[0].XMLOriginal().isEmpty());
}

TEST_F(NFeIniTest, AlternativeSectionNamesAndKeyLists)
{
    struct Caso {
        const char* nome;
        QString texto;
        int cNF;
        const char* natOp;
    };
    // The cases pin the lookup rules: Identificacao is preferred over ide unless it has no keys;
    // integer keys are tried in order until one parses (Codigo=abc falls to cNF=7); 0x10 parses as
    // 16; a text key that is present wins even when empty; section and key names ignore case.
    const Caso casos[] = {
        {"only ide", Ini({"[ide]", "cNF=7", "natOp=Venda"}), 7, "Venda"},
        {"Identificacao wins over ide", Ini({"[Identificacao]", "cNF=3", "[ide]", "cNF=7"}), 3, ""},
        {"empty Identificacao counts as missing", Ini({"[Identificacao]", "; nada", "[ide]", "cNF=7"}), 7, ""},
        {"Codigo before cNF", Ini({"[Identificacao]", "Codigo=5", "cNF=7"}), 5, ""},
        {"letters in Codigo: first valid integer", Ini({"[Identificacao]", "Codigo=abc", "cNF=7"}), 7, ""},
        {"hexadecimal integer", Ini({"[Identificacao]", "cNF=0x10"}), 16, ""},
        {"texts: first present key even empty", Ini({"[Identificacao]", "NaturezaOperacao=", "natOp=Venda", "cNF=1"}),
         1, ""},
        {"case of names ignored", Ini({"[IDENTIFICACAO]", "naturezaoperacao=Venda", "CNF=2"}), 2, "Venda"},
    };
    // Every read appends to the same collection, so Ler's last-invoice rule matters here.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const TNFe& n = Ler(c.texto);
        EXPECT_EQ(n.Ide.cNF, c.cNF);
        EXPECT_EQ(n.Ide.natOp, QString::fromUtf8(c.natOp));
    }
}

TEST_F(NFeIniTest, DatesAndBadValues)
{
    // Emissao=0 gives date 0, an empty dSaiEnt gives 0, and a full date-time in dd/MM/yyyy
    // hh:mm:ss is kept to the second.
    const TNFe& n = Ler({"[Identificacao]", "Emissao=0", "dSaiEnt=", "dhCont=04/05/2020 10:20:30",
                         "dEmi=01/01/2001"});
    EXPECT_EQ(n.Ide.dEmi, 0.0);
    EXPECT_EQ(n.Ide.dSaiEnt, 0.0);
    EXPECT_EQ(n.Ide.dhCont, EncodeDateTime(2020, 5, 4, 10, 20, 30));
    // Dashes are accepted as date separators: 04-05-2020 reads as 4 May 2020.
    EXPECT_EQ(Ler({"[Identificacao]", "dEmi=04-05-2020"}).Ide.dEmi, EncodeDate(2020, 5, 4));

    // Each failure raises and leaves the collection as it was.
    const struct {
        const char* nome;
        QString texto;
    } falhas[] = {
        {"impossible date", Ini({"[Identificacao]", "dEmi=31/02/2020"})},
        {"addition number not an integer",
         Ini({"[Produto001]", "cProd=1", "[DI001001]", "nDi=1", "[LADI001001001]", "nAdicao=x1"})},
        {"ISSQN base without municipality", Ini({"[Produto001]", "cProd=1", "[ISSQN001]", "vBC=10"})},
        {"ISSQN municipality not an integer",
         Ini({"[Produto001]", "cProd=1", "[ISSQN001]", "ValorBase=1", "MunicipioFatoGerador=SP", "cMunFG="})},
        {"volume quantity not an integer", Ini({"[Volume001]", "qVol=2,5"})},
        {"supply day not an integer", Ini({"[forDia001]", "dia=um"})},
        {"due date not a date", Ini({"[Duplicata001]", "nDup=1", "dVenc=99/99/2020"})},
    };
    // Each text has one value that cannot be converted; for the ISSQN cases a non-zero base with
    // no municipality that parses as an integer raises.
    for (const auto& f : falhas) {
        SCOPED_TRACE(f.nome);
        const int antes = Notas().Count();
        // The throw must leave Count() unchanged, so no half-read invoice stays in the collection.
        EXPECT_THROW(Notas().LoadFromIni(f.texto), EConvertError);
        EXPECT_EQ(Notas().Count(), antes);
    }
}

TEST_F(NFeIniTest, NonExistingFileNameIsReadAsText)
{
    // A name with no file behind it is taken as INI text; with no section in it, only the defaults
    // are set.
    const TNFe& n = Ler(QStringLiteral("/nao/existe/nota.ini"));
    EXPECT_EQ(n.Ide.modelo, 65);

    test::TempDir dir;
    const QString arq = dir.File(QStringLiteral("nota.ini"));
    // The file holds UTF-8 with CR LF; reading it by name must keep characters such as ç, ú and €.
    WriteFileAtomic(arq, QStringLiteral("[Emitente]\r\nxNome=Açúcar € Ltda\r\n").toUtf8());
    EXPECT_EQ(Ler(arq).Emit.xNome, QStringLiteral("Açúcar € Ltda"));
}

TEST_F(NFeIniTest, CharactersOutsideWindows1252Survive)
{
    // Letters from other scripts and symbols are kept as read, whatever Windows-1252 can hold.
    EXPECT_EQ(Ler({"[Emitente]", "xNome=Łódź ✓ 中"}).Emit.xNome, QStringLiteral("Łódź ✓ 中"));
}

TEST_F(NFeIniTest, IssuerGivesStateAndMunicipality)
{
    const struct {
        const char* nome;
        QString texto;
        int cUF, cMunFG, cMun;
    } casos[] = {
        {"from the address", Ini({"[Emitente]", "UF=PR", "cMun=4106902"}), 41, 4106902, 4106902},
        {"CidadeCod sets both", Ini({"[emit]", "UF=SP", "CidadeCod=3550308", "cMunFG=1"}), 35, 3550308, 3550308},
        {"explicit cUF and cMunFG", Ini({"[Emitente]", "UF=SP", "cUF=41", "cMun=3550308", "cMunFG=4106902"}), 41,
         4106902, 3550308},
        {"unknown state", Ini({"[Emitente]", "UF=XX"}), 0, 0, 0},
        {"cUF of Identificacao is ignored", Ini({"[Identificacao]", "cUF=41", "[Emitente]", "UF=SP"}), 35, 0, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const TNFe& n = Ler(c.texto);
        EXPECT_EQ(n.Ide.cUF, c.cUF);
        EXPECT_EQ(n.Ide.cMunFG, c.cMunFG);
        EXPECT_EQ(n.Emit.EnderEmit.cMun, c.cMun);
    }
}

TEST_F(NFeIniTest, KeptAddressFields)
{
    // The three reads pin how an empty Numero, an empty nro and the SEM NUMERO default combine.
    EXPECT_EQ(Ler({"[Emitente]", "Numero=", "nro="}).Emit.EnderEmit.nro, QStringLiteral("SEM NUMERO"));
    EXPECT_EQ(Ler({"[Emitente]", "Numero=", "nro=12"}).Emit.EnderEmit.nro, QString());
    EXPECT_EQ(Ler({"[Emitente]", "nro=12"}).Emit.EnderEmit.nro, QStringLiteral("12"));
}

TEST_F(NFeIniTest, ReferencesAndPlaces)
{
    // NFref006 holds Tipo=FIM, so reading stops there and NFref007 is never looked at; NFref005
    // with an unknown Tipo still adds an empty reference.
    const TNFe& n = Ler({"[NFref001]", "refNFe=35101158716523000119550010000000011003000000",
                         "[NFref002]", "Tipo=nf", "CNPJ=123", "mod=1", "nNF=9",
                         "[NFref003]", "IE=111", "CPF=22233344405", "Modelo=04",
                         "[NFref004]", "Tipo=ECF", "ModECF=2D", "nECF=5", "nCOO=77",
                         "[NFref005]", "Tipo=outro",
                         "[NFref006]", "Tipo=FIM",
                         "[NFref007]", "refNFe=nao lido",
                         "[Retirada]", "CPF=12345678909", "xNome=Galpao", "cMun=3550308",
                         "[Entrega]", "xLgr=Rua sem documento",
                         "[autXML001]", "CNPJ=58.716.523/0001-19", "[autXML002]", "CPF=", "[autXML003]", "CPF=1"});
    // Five references: the three typed ones, the ECF one and the empty one from Tipo=outro.
    ASSERT_EQ(n.Ide.NFref.Count(), 5);
    EXPECT_EQ(n.Ide.NFref[0].refNFe, QStringLiteral("35101158716523000119550010000000011003000000"));
    EXPECT_EQ(n.Ide.NFref[1].RefNF.CNPJ, QStringLiteral("123"));
    EXPECT_EQ(n.Ide.NFref[1].RefNF.modelo, 1);
    EXPECT_EQ(n.Ide.NFref[1].RefNF.nNF, 9);
    EXPECT_EQ(n.Ide.NFref[2].RefNFP.CNPJCPF, QStringLiteral("22233344405"));
    EXPECT_EQ(n.Ide.NFref[2].RefNFP.modelo, QStringLiteral("04"));
    EXPECT_EQ(n.Ide.NFref[3].RefECF.modelo, TpcnECFModRef::ECFModRef2D);
    EXPECT_EQ(n.Ide.NFref[3].RefECF.nCOO, QStringLiteral("77"));
    EXPECT_TRUE(n.Ide.NFref[4].refNFe.isEmpty());
    // A place with a document is read with its name, and its country defaults to Brazil (1058).
    EXPECT_EQ(n.Retirada->CNPJCPF, QStringLiteral("12345678909"));
    EXPECT_EQ(n.Retirada->xNome, QStringLiteral("Galpao"));
    EXPECT_EQ(n.Retirada->cPais, 1058);
    // An Entrega section without CPF or CNPJ is not read, so its street stays empty.
    EXPECT_TRUE(n.Entrega->xLgr.isEmpty());
    // The formatted CNPJ is reduced to digits, and the empty CPF in autXML002 ends the list before
    // autXML003.
    ASSERT_EQ(n.autXML.Count(), 1);
    EXPECT_EQ(n.autXML[0].CNPJCPF, QStringLiteral("58716523000119"));

    // A reference the writer cannot type is skipped, and the reader stops at the gap.
    TNFe m = ModeloBase();
    m.Ide.NFref.New().refNFe = QStringLiteral("35101158716523000119550010000000011003000000");
    // This ECF reference sets only the model; the writer leaves out its section, so the written
    // text jumps from NFRef001 to NFRef003.
    m.Ide.NFref.New().RefECF.modelo = TpcnECFModRef::ECFModRef2B;
    m.Ide.NFref.New().refCTe = QStringLiteral("35101158716523000119570010000000011003000000");
    const QString texto = Escrever(m);
    EXPECT_TRUE(TemSecao(texto, QStringLiteral("NFRef003")));
    EXPECT_FALSE(TemSecao(texto, QStringLiteral("NFRef002")));
    // The reader stops at the missing NFRef002, so the CT-e reference written as NFRef003 is lost.
    EXPECT_EQ(Ler(texto).Ide.NFref.Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Writer shape and mends

TEST_F(NFeIniTest, WriterShape)
{
    TNFe m = ModeloBase();
    m.Ide.dhCont = EncodeDateTime(2020, 5, 4, 10, 20, 30);
    m.Ide.dSaiEnt = EncodeDate(2020, 5, 5);
    // qCom 1.5 shows the decimal separator the writer uses.
    m.Det[0].Prod.qCom = 1.5;
    const QString texto = Escrever(m);
    const QStringList l = Linhas(texto);
    ASSERT_GE(l.size(), 6);
    EXPECT_EQ(l[0], QStringLiteral("[infNFe]"));
    // The ID begins with NFe and the state code 35, taken from the key GerarXML set.
    EXPECT_TRUE(l[1].startsWith(QStringLiteral("ID=NFe35")));
    // Version 4.0 is written without decimals.
    EXPECT_EQ(l[2], QStringLiteral("Versao=4"));
    EXPECT_EQ(l[3], QStringLiteral("[Identificacao]"));
    EXPECT_EQ(l[4], QStringLiteral("cUF=35"));
    EXPECT_TRUE(texto.endsWith(QStringLiteral("\r\n")));
    EXPECT_FALSE(texto.endsWith(QStringLiteral("\r\n\r\n")));
    // No blank lines between sections, and no bare LF anywhere: every line end is CR LF.
    EXPECT_FALSE(texto.contains(QStringLiteral("\r\n\r\n")));
    EXPECT_FALSE(texto.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
    // pt-BR numbers and dates, whatever the process settings
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\nqCom=1,5\r\n")));
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\ndEmi=04/05/2020 10:20:30\r\n")));
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\ndSaiEnt=05/05/2020\r\n")));
    // dhCont is written as a date only; its time of 10:20:30 is dropped, which AplicarPerdas
    // mirrors with DateOf.
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\ndhCont=04/05/2020\r\n")));
    // The last line is the xMotivo key of the final procNFe section, with the CR LF after it cut
    // off by Linhas.
    EXPECT_EQ(l.last().left(8), QStringLiteral("xMotivo="));

    const QStringList secoes = l.filter(QRegularExpression(QStringLiteral("^\\[")));
    // These sections are written even for the minimal model, in this order, with one numbered set
    // per item.
    const QStringList esperadas = {
        "[infNFe]", "[Identificacao]", "[Emitente]", "[Destinatario]", "[Produto001]", "[ICMS001]",
        "[ICMSUFDEST001]", "[PIS001]", "[COFINS001]", "[Total]", "[ISSQNtot]", "[retTrib]", "[Transportador]",
        "[Fatura]", "[DadosAdicionais]", "[cana]", "[procNFe]"};
    EXPECT_EQ(secoes, esperadas);
}

TEST_F(NFeIniTest, InvalidKeyRaisesBeforeWriting)
{
    NotaFiscal& n = Notas().Add();
    // A new invoice has no key that checks, so writing raises with this exact message.
    EXPECT_EQ(MensagemDe([&] { n.GerarNFeIni(); }), QStringLiteral("NFe Inconsistente para gerar INI. Chave Inválida."));
    comp.Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    n.NFe().infNFe.ID = QStringLiteral("NFe35101158716523000119550010000000011003000001");
    // With the configuration set to NFC-e, the same failure still raises, and its message starts
    // with NFCe.
    EXPECT_THROW(n.GerarNFeIni(), ERORuNFeException);
    EXPECT_TRUE(MensagemDe([&] { n.GerarNFeIni(); }).startsWith(QStringLiteral("NFCe ")));
    // A second collection on the same component starts empty, and writing it gives an empty string
    // rather than raising.
    EXPECT_EQ(TNotasFiscais(comp).GerarIni(), QString());
}

TEST_F(NFeIniTest, ValuesWithLineBreaksAndEscapesReadBackUnchanged)
{
    TNFe m = ModeloBase();
    // The value holds CR LF, a section header and a key line; written as is, they would start a
    // new [Total] section.
    m.Det[0].Prod.xProd = QStringLiteral("Caixa\r\n[Total]\nvNF=0");
    m.Det.New().Prod.xProd = QStringLiteral("Cabo C:\\x0A\\x5c fim\\");
    m.Det[1].Prod.cProd = QStringLiteral("P2");
    m.Det[1].Prod.nItem = 2;
    m.Total.ICMSTot.vNF = 10;
    const QString texto = Escrever(m);
    // Only the real Total header appears as a line of its own, so the value's line breaks were not
    // written raw.
    EXPECT_EQ(texto.count(QStringLiteral("\r\n[Total]\r\n")), 1);
    const TNFe& n = Ler(texto);
    ASSERT_EQ(n.Det.Count(), 2);
    // On reading, CR LF and the lone LF each come back as one ';', so the text changes but the
    // invoice structure holds.
    EXPECT_EQ(n.Det[0].Prod.xProd, QStringLiteral("Caixa;[Total];vNF=0"));
    // Text that looks like an escape (\x0A, \x5c) and a trailing backslash come back unchanged, so
    // the writer must protect backslashes the reader would otherwise decode.
    EXPECT_EQ(n.Det[1].Prod.xProd, QStringLiteral("Cabo C:\\x0A\\x5c fim\\"));
    EXPECT_EQ(n.Total.ICMSTot.vNF, Currency(10));
}

TEST_F(NFeIniTest, EscapesNameCharactersOfTheTextsEncoding)
{
    struct Linha {
        const char* valor;  // as the INI text holds it
        const char* lido;
    };
    // The reader decodes \xHH as a Windows-1252 code, in one pass; a non-hex digit or a single
    // digit leaves the text as it is.
    const Linha linhas[] = {
        {"Açúcar \\xE9", "Açúcar é"},       // accents beside an escape
        {"\\x41\\x80\\x5C", "A€\\"},       // Windows-1252 codes: 0x80 is the euro sign
        {"\\x5Cx41", "\\x41"},              // one pass: no second escape
        {"C:\\x4G \\x4", "C:\\x4G \\x4"},   // not escapes
        {"Łódź \\xE7", "Łódź ç"},           // beside text outside Windows-1252
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.valor);
        // LF line ends and a single key, so only the escape handling differs between cases.
        const QString texto = QStringLiteral("[Emitente]\nxNome=") + QString::fromUtf8(l.valor) + QLatin1Char('\n');
        EXPECT_EQ(Ler(texto).Emit.xNome, QString::fromUtf8(l.lido));
    }
}

TEST_F(NFeIniTest, WrittenIniGivesBackEveryValueByFileAndByText)
{
    // Each value holds something the reader could take for an escape, beside non-ASCII text, so
    // the writer must encode it for both reads to give it back.
    const QString valores[] = {
        QStringLiteral("C:\\x41"),          QStringLiteral("C:\\x5C"),  QStringLiteral("a\\b\\"),
        QStringLiteral("Açúcar € \\xE9"), QStringLiteral("\\\\x41"), QStringLiteral("Łódź \\x7A"),
    };
    test::TempDir dir;
    int n = 0;
    for (const QString& v : valores) {
        SCOPED_TRACE(v.toStdString());
        TNFe m = ModeloBase();
        m.Emit.xNome = v;
        m.Det[0].Prod.xProd = v;
        m.InfAdic.infCpl = v;
        const QString texto = Escrever(m);
        const QString arq = dir.File(QStringLiteral("nota%1.ini").arg(++n));
        // The same text is also saved as a UTF-8 file, so the text path and the file path of
        // LoadFromIni are both checked.
        WriteFileAtomic(arq, texto.toUtf8());
        // Each pass reads a new invoice, so lido refers to the last one read.
        for (const QString& origem : {texto, arq}) {
            const TNFe& lido = Ler(origem);
            EXPECT_EQ(lido.Emit.xNome, v);
            EXPECT_EQ(lido.Det[0].Prod.xProd, v);
            EXPECT_EQ(lido.InfAdic.infCpl, v);
        }
    }
}

TEST_F(NFeIniTest, ListsBeyondNineHundredNinetyNine)
{
    TNFe m = ModeloBase();
    TVolCollectionItem& v = m.Transp.Vol.New();
    v.qVol = 1;
    // 1000 seals in one volume: list sections have three-digit numbers, so the writer cannot name
    // the 1000th and raises.
    for (int i = 0; i < 1000; ++i)
        v.Lacres.New().nLacre = QString::number(i);
    NotaFiscal& n = Notas().Add();
    n.NFe() = m;
    n.GerarXML();
    EXPECT_THROW(n.GerarNFeIni(), ERORuNFeException);

    // the reader stops after 999
    QString texto;
    for (int i = 1; i <= 1000; ++i)
        texto += QStringLiteral("[Reboque%1]\nplaca=P%2\n").arg(i, 4, 10, QLatin1Char('0')).arg(i);
    for (int i = 1; i <= 1000; ++i)
        texto += QStringLiteral("[Reboque%1]\nplaca=P%2\n").arg(i, 3, 10, QLatin1Char('0')).arg(i);
    // The three-digit loop goes up to [Reboque1000], but reading stops after 999 even though that
    // section is there.
    EXPECT_EQ(Ler(texto).Transp.Reboque.Count(), 999);
}

// ---------------------------------------------------------------------------------------------
// Items and products

TEST_F(NFeIniTest, ItemsAndTheirFallbacks)
{
    // Produto004 is missing, so Produto005 is not read and there are three items; det002 is
    // accepted as a name for the second item.
    const TNFe& n = Ler({"[Produto001]", "Codigo=A", "Quantidade=2.718281", "ValorUnitario=2.718281", "Unidade=UN",
                         "[det002]", "Codigo=", "uCom=KG", "qCom=3", "vUnCom=1,5", "qTrib=abc", "uTrib=",
                         "vUnTrib=", "[Produto003]", "cProd=C", "qCom=1", "qTrib=4", "vUnTrib=0,25",
                         "[Produto005]", "cProd=E"});
    ASSERT_EQ(n.Det.Count(), 3);
    const TProd& a = n.Det[0].Prod;
    EXPECT_EQ(a.nItem, 1);
    // Quantities keep four decimals: 2.718281 becomes 2.7183, while unit prices keep full
    // precision, as vUnCom shows.
    EXPECT_EQ(a.qCom, Currency(2.7183));
    EXPECT_DOUBLE_EQ(a.vUnCom, 2.718281);
    // With no tributary keys, qTrib, vUnTrib and uTrib take the commercial quantity, price and
    // unit.
    EXPECT_EQ(a.qTrib, a.qCom);
    EXPECT_DOUBLE_EQ(a.vUnTrib, 2.718281);
    EXPECT_EQ(a.uTrib, QStringLiteral("UN"));
    EXPECT_EQ(a.IndTot, TpcnIndicadorTotal::itSomaTotalNFe);
    EXPECT_EQ(a.indEscala, TpcnIndEscala::ieNenhum);
    const TProd& b = n.Det[1].Prod;
    EXPECT_EQ(b.nItem, 2);
    // Codigo is present but empty, so it wins over a missing cProd and the code stays empty.
    EXPECT_TRUE(b.cProd.isEmpty());
    // qTrib=abc is not a number, so the commercial quantity 3 is used; an empty vUnTrib falls back
    // to 1.5, but an empty uTrib stays empty.
    EXPECT_EQ(b.qTrib, Currency(3));
    EXPECT_DOUBLE_EQ(b.vUnTrib, 1.5);
    EXPECT_TRUE(b.uTrib.isEmpty());
    const TProd& c = n.Det[2].Prod;
    EXPECT_EQ(c.qTrib, Currency(4));
    EXPECT_DOUBLE_EQ(c.vUnTrib, 0.25);
}

TEST_F(NFeIniTest, ProductListsAndGroups)
{
    // Many lists in this text end early: an empty NVE at NVE001002 and FIM at detExport001002; an
    // adi entry at the same position as a LADI one is not read over it.
    const TNFe& n = Ler({
        "[Produto001]", "cProd=1", "pDevol=1", "vIPIDevol=2",
        "[NVE001001]", "NVE=AA0001", "[NVE001002]", "NVE=", "[NVE001003]", "NVE=AA0003",
        "[rastro001001]", "nLote=L1", "qLote=2", "dFab=01/02/2020", "dVal=01/02/2021",
        "[DI001001]", "NumeroDI=D1", "DataRegistroDI=03/04/2020", "tpViaTransp=1", "vAFRMM=5",
        "[LADI001001001]", "NumeroAdicao=1", "cFabricante=F1",
        "[adi001001001]", "nAdicao=9",
        "[adi001001002]", "nAdicao=2", "nSeqAdi=x",
        "[detExport001001]", "nRE=123",
        "[detExport001002]", "nDraw=FIM", "nRE=",
        "[impostoDevol001]", "pDevol=50", "vIPIDevol=7",
        "[veicProd001]", "Chassi=9BW", "CM3=1600", "anoMod=2020", "condVeic=2",
        "[med001001]", "cProdANVISA=123", "vPMC=9,99",
        "[Arma001001]", "nSerie=S1", "tpArma=1",
        "[comb001]", "cProdANP=0", "UFCons=SP",
        "[CIDE001]", "qBCprod=1",
        "[ICMSInter001]", "vBCICMSSTDest=FIM", "vICMSSTDest=3",
        "[ICMSCons001]", "vBCICMSSTCons=2", "UFCons=PR",
        "[Produto002]", "cProd=2",
        "[Veiculo002]", "tpOP=1", "cCor=azul",
    });
    ASSERT_EQ(n.Det.Count(), 2);
    const TDetCollectionItem& d = n.Det[0];
    const TProd& p = d.Prod;
    // The empty NVE value ends the NVE list, so only the first of three sections is read.
    ASSERT_EQ(p.NVE.Count(), 1);
    ASSERT_EQ(p.rastro.Count(), 1);
    // qLote=2 and dVal 01/02/2021 read as 2 and 1 February 2021, dates being day first.
    EXPECT_EQ(p.rastro[0].qLote, Currency(2));
    EXPECT_EQ(p.rastro[0].dVal, EncodeDate(2021, 2, 1));
    ASSERT_EQ(p.DI.Count(), 1);
    EXPECT_EQ(p.DI[0].dDi, EncodeDate(2020, 4, 3));
    EXPECT_EQ(p.DI[0].tpViaTransp, TpcnTipoViaTransp::tvMaritima);
    ASSERT_EQ(p.DI[0].adi.Count(), 2);
    // LADI001001001 and adi001001001 share a position; LADI wins, so nAdicao is 1, not 9.
    EXPECT_EQ(p.DI[0].adi[0].nAdicao, 1) << "LADI wins over adi";
    EXPECT_EQ(p.DI[0].adi[0].nSeqAdi, 1);
    EXPECT_EQ(p.DI[0].adi[0].cFabricante, QStringLiteral("F1"));
    EXPECT_EQ(p.DI[0].adi[1].nAdicao, 2);
    // nSeqAdi=x is not an integer, so the entry's position in the list (2) is used.
    EXPECT_EQ(p.DI[0].adi[1].nSeqAdi, 2) << "position when not an integer";
    EXPECT_EQ(p.detExport.Count(), 1);
    // impostoDevol overrides pDevol and vIPIDevol from the product section: 50 and 7, not 1 and 2.
    EXPECT_EQ(d.pDevol, Currency(50));
    EXPECT_EQ(d.vIPIDevol, Currency(7));
    EXPECT_EQ(p.veicProd->chassi, QStringLiteral("9BW"));
    EXPECT_EQ(p.veicProd->Cilin, QStringLiteral("1600"));
    EXPECT_EQ(p.veicProd->anoMod, 2020);
    ASSERT_EQ(p.med.Count(), 1);
    EXPECT_EQ(p.med[0].vPMC, Currency(9.99));
    ASSERT_EQ(p.arma.Count(), 1);
    // cProdANP=0 still creates the fuel group, and CIDE and ICMSCons are read into it.
    EXPECT_EQ(p.comb->cProdANP, 0);
    EXPECT_EQ(p.comb->UFcons, QStringLiteral("SP"));
    EXPECT_EQ(p.comb->CIDE.qBCProd, Currency(1));
    // vBCICMSSTDest=FIM stops the ICMSInter group, so vICMSSTDest=3 is not read.
    EXPECT_EQ(p.comb->ICMSInter.vICMSSTDest, Currency());
    EXPECT_EQ(p.comb->ICMSCons.UFcons, QStringLiteral("PR"));
    // The second item's Veiculo section has no Chassi, so its color is not read.
    EXPECT_TRUE(n.Det[1].Prod.veicProd->cCor.isEmpty()) << "vehicle without Chassi is ignored";

    // fuel with cProdANP 0 is not written back
    TNFe m = ModeloBase();
    m.Det[0] = n.Det[0];
    const QString texto = Escrever(m);
    // Written back, the fuel group with cProdANP 0 has no section, so that data is lost.
    EXPECT_FALSE(TemSecao(texto, QStringLiteral("Combustivel001")));
    // In layout 4.0 a medicine is written with these three keys, and import data with these nine,
    // in this order.
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("Medicamento001001")),
              QStringList({"cProdANVISA", "xMotivoIsencao", "vPMC"}));
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("DI001001")),
              QStringList({"nDi", "dDi", "xLocDesemb", "UFDesemb", "dDesemb", "cExportador", "tpViaTransp", "vAFRMM",
                           "tpIntermedio"}));
}

TEST_F(NFeIniTest, ProductGroupsThatDoNotRoundTrip)
{
    TNFe m = ModeloBase();
    TProd& p = m.Det[0].Prod;
    // The second export entry has no nDraw; after the round trip only the first survives, so a gap
    // ends the list on reading.
    p.detExport.New().nDraw = QStringLiteral("D1");
    p.detExport.New().nRE = QStringLiteral("sem drawback");
    p.detExport.New().nDraw = QStringLiteral("D3");
    p.med.New().cProdANVISA = QStringLiteral("123");
    const TNFe& v4 = IdaVolta(m);
    EXPECT_EQ(v4.Det[0].Prod.detExport.Count(), 1);
    EXPECT_EQ(v4.Det[0].Prod.med.Count(), 1);

    // In layout 3.10 the medicine section uses batch keys and no cProdANVISA, and the reader does
    // not bring that form back.
    m.infNFe.SetVersao(3.10);
    const QString texto = Escrever(m);
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("Medicamento001001")),
              QStringList({"nLote", "qLote", "dFab", "dVal", "vPMC"}));
    EXPECT_EQ(Ler(texto).Det[0].Prod.med.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Item taxes

TEST_F(NFeIniTest, IcmsPresenceAndCodes)
{
    // Item 2's ICMS section has CST=FIM and an empty CSOSN, so it is ignored; item 3 shows
    // ValorBase winning over vBC.
    const TNFe& n = Ler({"[Produto001]", "cProd=1", "[ICMS001]", "CSOSN=102", "Origem=2",
                         "[Produto002]", "cProd=2", "[ICMS002]", "CST=FIM", "CSOSN=", "vBC=10",
                         "[Produto003]", "cProd=3", "[ICMS003]", "CST=20", "ValorBase=10", "vBC=99",
                         "ValorBaseFCPSTRes=4"});
    EXPECT_EQ(n.Det[0].Imposto.ICMS.CSOSN, TpcnCSOSNIcms::csosn102);
    // A CSOSN alone still leaves CST at its default cst00; Origem=2 sets orig.
    EXPECT_EQ(n.Det[0].Imposto.ICMS.CST, TpcnCSTIcms::cst00);
    EXPECT_EQ(n.Det[0].Imposto.ICMS.orig, TpcnOrigemMercadoria::oeEstrangeiraAdquiridaBrasil);
    EXPECT_EQ(n.Det[1].Imposto.ICMS.vBC, Currency()) << "section without CST or CSOSN is ignored";
    EXPECT_EQ(n.Det[2].Imposto.ICMS.CST, TpcnCSTIcms::cst20);
    EXPECT_EQ(n.Det[2].Imposto.ICMS.vBC, Currency(10));
    EXPECT_EQ(n.Det[2].Imposto.ICMS.vBCFCPSTRet, Currency(4));

    const struct {
        TpcnCSTIcms escrito;
        const char* texto;
        TpcnCSTIcms lido;
    } csts[] = {
        {TpcnCSTIcms::cstPart10, "10", TpcnCSTIcms::cst10},   {TpcnCSTIcms::cstPart90, "90", TpcnCSTIcms::cst90},
        {TpcnCSTIcms::cstRep41, "41", TpcnCSTIcms::cst41},    {TpcnCSTIcms::cstRep60, "60", TpcnCSTIcms::cst60},
        {TpcnCSTIcms::cstICMSOutraUF, "90", TpcnCSTIcms::cst90}, {TpcnCSTIcms::cstVazio, "", TpcnCSTIcms::cst00},
        {TpcnCSTIcms::cst51, "51", TpcnCSTIcms::cst51},
    };
    for (const auto& c : csts) {
        SCOPED_TRACE(c.texto);
        TNFe m = ModeloBase();
        m.Det[0].Imposto.ICMS.CST = c.escrito;
        const QString texto = Escrever(m);
        // CST is written right before CSOSN, with the codes from the table.
        EXPECT_TRUE(texto.contains(QStringLiteral("\r\nCST=%1\r\nCSOSN=").arg(QLatin1String(c.texto))));
        EXPECT_EQ(Ler(texto).Det[0].Imposto.ICMS.CST, c.lido);
    }
    const struct {
        const char* texto;
        TpcnCSTIcms cst;
    } lidos[] = {{"10part", TpcnCSTIcms::cstPart10}, {"90part", TpcnCSTIcms::cstPart90},
                 {"41rep", TpcnCSTIcms::cstRep41},   {"60rep", TpcnCSTIcms::cstRep60},
                 {"91", TpcnCSTIcms::cstICMSOutraUF}};
    for (const auto& c : lidos) {
        SCOPED_TRACE(c.texto);
        const QString t = QStringLiteral("[Produto001]\ncProd=1\n[ICMS001]\nCST=%1\n").arg(QLatin1String(c.texto));
        EXPECT_EQ(Ler(t).Det[0].Imposto.ICMS.CST, c.cst);
    }
    TNFe m = ModeloBase();
    m.Det[0].Imposto.ICMS.CSOSN = TpcnCSOSNIcms::csosnVazio;
    const QString texto = Escrever(m);
    // csosnVazio is written as 0 and read back as csosnVazio.
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\nCSOSN=0\r\n")));
    EXPECT_EQ(Ler(texto).Det[0].Imposto.ICMS.CSOSN, TpcnCSOSNIcms::csosnVazio);
}

TEST_F(NFeIniTest, IpiPisCofinsAndSubstitution)
{
    // Item 1 shows ValorBase winning over vBC and qSelo=x reading as 0; COFINS CST=00 is not a
    // code the reader knows.
    const TNFe& n = Ler({
        "[Produto001]", "cProd=1",
        "[IPI001]", "CST=50", "cEnq=999", "ValorBase=10", "vBC=20", "qSelo=x",
        "[PIS001]", "CST=01", "ValorBase=100", "pPIS=1,65",
        "[PISST001]", "Quantidade=3",
        "[COFINS001]", "CST=00", "vBC=100",
        "[COFINSST001]", "vBC=5",
        "[Produto002]", "cProd=2",
        "[IPI002]", "CST=77", "vBC=20",
        "[PISST002]", "ValorBase=", "Quantidade=", "vBC=9",
        "[II002]", "ValorBase=", "vBC=4",
        "[ISSQN002]", "vBC=0", "cMunFG=x",
    });
    const TImposto& a = n.Det[0].Imposto;
    EXPECT_EQ(a.IPI->CST, TpcnCstIpi::ipi50);
    EXPECT_EQ(a.IPI->vBC, Currency(10));
    EXPECT_EQ(a.IPI->qSelo, 0);
    EXPECT_EQ(a.PIS.CST, TpcnCstPis::pis01);
    EXPECT_EQ(a.PIS.vBC, Currency(100));
    EXPECT_EQ(a.PIS.pPIS, Currency(1.65));
    EXPECT_EQ(a.PISST->qBCProd, Currency(3));
    // An unknown COFINS code gives cof01 and skips every other key of that section, so vBC=100 is
    // lost.
    EXPECT_EQ(a.COFINS.CST, TpcnCstCofins::cof01) << "unknown code gives the fall-back";
    EXPECT_EQ(a.COFINS.vBC, Currency()) << "and nothing else is read";
    EXPECT_EQ(a.COFINSST->vBC, Currency(5));
    const TImposto& b = n.Det[1].Imposto;
    // IPI CST=77 leaves the item's IPI base unread.
    EXPECT_EQ(b.IPI->vBC, Currency());
    // ValorBase and Quantidade are present and empty, so they decide over vBC=9, and the base
    // stays empty; II follows the same rule.
    EXPECT_EQ(b.PISST->vBc, Currency()) << "ValorBase and Quantidade present and empty";
    EXPECT_EQ(b.II->vBc, Currency()) << "first present key decides";
    // A zero ISSQN base with cMunFG=x does not raise, while a non-zero base does (see
    // DatesAndBadValues).
    EXPECT_EQ(b.ISSQN->vBC, Currency());
    // MunicipioFatoGerador=SP is not an integer, so the next key, cMunFG, gives the municipality.
    EXPECT_EQ(Ler({"[Produto001]", "cProd=1", "[ISSQN001]", "vBC=1", "MunicipioFatoGerador=SP", "cMunFG=4106902"})
                  .Det[0].Imposto.ISSQN->cMunFG,
              4106902);

    // writing conditions
    TNFe m = ModeloBase();
    m.Det.New().Prod.cProd = QStringLiteral("2");
    m.Det[1].Prod.nItem = 2;
    // The two items differ only in cEnq, so the check on IPI002 shows that 999 is written and 998
    // is not.
    m.Det[0].Imposto.IPI->cEnq = QStringLiteral("999");
    m.Det[1].Imposto.IPI->cEnq = QStringLiteral("998");
    m.Det[0].Imposto.PIS.CST = TpcnCstPis::pis03;
    m.Det[1].Imposto.PIS.CST = TpcnCstPis::pis99;
    m.Det[0].Imposto.COFINS.CST = TpcnCstCofins::cof02;
    m.Det[1].Imposto.COFINS.CST = TpcnCstCofins::cof07;
    m.Det[0].Imposto.PISST->vBc = 1;
    m.Det[0].Imposto.ISSQN->vBC = 10;
    m.Det[0].Imposto.ISSQN->cMunFG = 3550308;
    const QString texto = Escrever(m);
    EXPECT_TRUE(TemSecao(texto, QStringLiteral("IPI001")));
    EXPECT_FALSE(TemSecao(texto, QStringLiteral("IPI002")));
    // The PIS and COFINS codes decide which key set is written: by quantity for pis03, all keys
    // for pis99, by rate for cof02, CST only for cof07.
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("PIS001")), QStringList({"CST", "qBCProd", "vAliqProd", "vPIS"}));
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("PIS002")),
              QStringList({"CST", "vBC", "pPIS", "qBCProd", "vAliqProd", "vPIS"}));
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("COFINS001")), QStringList({"CST", "vBC", "pCOFINS", "vCOFINS"}));
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("COFINS002")), QStringList({"CST"}));
    // PISST is written because its base is set; COFINSST, left empty, is not.
    EXPECT_TRUE(TemSecao(texto, QStringLiteral("PISST001")));
    EXPECT_FALSE(TemSecao(texto, QStringLiteral("COFINSST001")));
    const TNFe& r = Ler(texto);
    EXPECT_EQ(r.Det[0].Imposto.IPI->cEnq, QStringLiteral("999"));
    EXPECT_EQ(r.Det[0].Imposto.ISSQN->cMunFG, 3550308);
    EXPECT_EQ(r.Det[1].Imposto.COFINS.CST, TpcnCstCofins::cof07);
}

// ---------------------------------------------------------------------------------------------
// Totals, transport, billing, payment and the rest

TEST_F(NFeIniTest, TotalsTransportAndPayments)
{
    // Total keys win over ISSQNtot ones; FretePorConta=9 reads as no freight; lacres and Lacre are
    // both seal names; Volume002 with an empty qVol and pag003 with FIM are not read.
    const TNFe& n = Ler({
        "[Total]", "ValorServicos=7", "BaseICMS=100", "vBC=1", "ValorNota=12,5",
        "[ISSQNtot]", "vServ=99", "vBC=3", "cRegTrib=6",
        "[transp]", "FretePorConta=9", "CNPJCPF=1", "Placa=ABC1234", "UFPlaca=SP",
        "[Reboque001]", "placa=R1", "UF=PR",
        "[vol001]", "Quantidade=2", "Especie=CX", "PesoBruto=1.5",
        "[lacres001001]", "nLacre=L1",
        "[Lacre001002]", "nLacre=L2",
        "[Volume002]", "qVol=",
        "[fat]", "Numero=F1", "ValorLiquido=10",
        "[dup001]", "Numero=001", "DataVencimento=10/06/2020", "Valor=10",
        "[pag001]", "tpag=01", "vPag=10", "vTroco=5",
        "[pag002]", "tpag=03", "vPag=2", "tBand=01",
        "[pag003]", "tpag=FIM",
    });
    EXPECT_EQ(n.Total.ICMSTot.vBC, Currency(100));
    EXPECT_EQ(n.Total.ICMSTot.vNF, Currency(12.5));
    // ValorServicos in Total gives vServ 7 over vServ=99 in ISSQNtot, while ISSQNtot's vBC=3 is
    // still read.
    EXPECT_EQ(n.Total.ISSQNtot.vServ, Currency(7)) << "Total wins over ISSQNtot";
    EXPECT_EQ(n.Total.ISSQNtot.vBC, Currency(3));
    EXPECT_EQ(n.Transp.modFrete, TpcnModalidadeFrete::mfSemFrete);
    EXPECT_EQ(n.Transp.veicTransp.placa, QStringLiteral("ABC1234"));
    ASSERT_EQ(n.Transp.Reboque.Count(), 1);
    ASSERT_EQ(n.Transp.Vol.Count(), 1);
    EXPECT_EQ(n.Transp.Vol[0].qVol, 2);
    EXPECT_EQ(n.Transp.Vol[0].esp, QStringLiteral("CX"));
    EXPECT_EQ(n.Transp.Vol[0].pesoB, Currency(1.5));
    ASSERT_EQ(n.Transp.Vol[0].Lacres.Count(), 2);
    // lacres001001 and Lacre001002 both feed the same volume, in order.
    EXPECT_EQ(n.Transp.Vol[0].Lacres[1].nLacre, QStringLiteral("L2"));
    EXPECT_EQ(n.Cobr.Fat.nFat, QStringLiteral("F1"));
    ASSERT_EQ(n.Cobr.Dup.Count(), 1);
    EXPECT_EQ(n.Cobr.Dup[0].dVenc, EncodeDate(2020, 6, 10));
    ASSERT_EQ(n.pag.Count(), 2);
    EXPECT_EQ(n.pag[1].tPag, TpcnFormaPagamento::fpCartaoCredito);
    // vTroco comes from the last payment section read: pag002 has none, so pag001's 5 is lost.
    EXPECT_EQ(n.pag.vTroco, Currency()) << "the last payment section decides";

    TNFe m = ModeloBase();
    m.pag.New().vPag = 10;
    m.pag.New().vPag = 5;
    m.pag.vTroco = 2;
    m.Transp.Vol.New().Lacres.New().nLacre = QStringLiteral("S1");
    const QString texto = Escrever(m);
    // The writer puts vTroco only in the last payment section, as its last key.
    EXPECT_FALSE(ChavesDe(texto, QStringLiteral("pag001")).contains(QStringLiteral("vTroco")));
    EXPECT_EQ(ChavesDe(texto, QStringLiteral("pag002")).last(), QStringLiteral("vTroco"));
    // A volume with quantity 0 is written as qVol=0, and the reader counts it as a volume.
    EXPECT_TRUE(texto.contains(QStringLiteral("[Volume001]\r\nqVol=0\r\n")));
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\n[Lacre001001]\r\nnLacre=S1\r\n")));
    const TNFe& r = Ler(texto);
    EXPECT_EQ(r.pag.vTroco, Currency(2));
    ASSERT_EQ(r.Transp.Vol.Count(), 1) << "a quantity of 0 is a volume";
    ASSERT_EQ(r.Transp.Vol[0].Lacres.Count(), 1);
}

TEST_F(NFeIniTest, AdditionalInformationExportPurchaseCane)
{
    // InfAdic001 and obsCont002 both feed the observation list, so alternate names can mix by
    // number.
    const TNFe& n = Ler({
        "[infAdic]", "Complemento=obs",
        "[InfAdic001]", "Campo=C1", "Texto=T1",
        "[obsCont002]", "xCampo=C2",
        "[obsFisco001]", "xCampo=F1", "xTexto=TF",
        "[procRef001]", "nProc=P1", "indProc=1",
        "[exporta]", "UFSaidaPais=SP", "xLocExporta=Santos",
        "[compra]", "xPed=PED1",
        "[cana]", "safra=2020/2021", "qTotMes=1.23456",
        "[forDia001]", "dia=3", "qtde=1,5",
        "[deduc001]", "xDed=D", "vDed=2",
        "[infRespTec]", "CNPJ=1", "xContato=Fulano",
    });
    EXPECT_EQ(n.InfAdic.infCpl, QStringLiteral("obs"));
    ASSERT_EQ(n.InfAdic.obsCont.Count(), 2);
    EXPECT_EQ(n.InfAdic.obsCont[0].xTexto, QStringLiteral("T1"));
    ASSERT_EQ(n.InfAdic.obsFisco.Count(), 1);
    ASSERT_EQ(n.InfAdic.procRef.Count(), 1);
    EXPECT_EQ(n.exporta->UFSaidaPais, QStringLiteral("SP"));
    EXPECT_EQ(n.compra->xPed, QStringLiteral("PED1"));
    EXPECT_DOUBLE_EQ(n.cana->qTotMes, 1.23456);
    ASSERT_EQ(n.cana->fordia.Count(), 1);
    EXPECT_EQ(n.cana->fordia[0].dia, 3);
    ASSERT_EQ(n.cana->deduc.Count(), 1);
    EXPECT_EQ(n.infRespTec.xContato, QStringLiteral("Fulano"));

    // Copies the read invoice and gives it the base issuer and identification, so that GerarXML
    // yields a key that checks.
    TNFe m = n;
    m.Emit = ModeloBase().Emit;
    m.Ide = ModeloBase().Ide;
    m.procNFe.nProt = QStringLiteral("135200000000001");
    m.procNFe.cStat = 100;
    const QString texto = Escrever(m);
    // The two observations are written as InfAdic001 and InfAdic002, and the fiscal one as
    // ObsFisco001.
    EXPECT_TRUE(TemSecao(texto, QStringLiteral("InfAdic002")));
    EXPECT_TRUE(TemSecao(texto, QStringLiteral("ObsFisco001")));
    // Neither the purchase group nor infRespTec is written, so both are empty after reading.
    EXPECT_FALSE(TemSecao(texto, QStringLiteral("Compra")));
    EXPECT_FALSE(TemSecao(texto, QStringLiteral("infRespTec")));
    // The protocol number is written but not read back, so procNFe comes back empty.
    EXPECT_TRUE(texto.contains(QStringLiteral("\r\nnProt=135200000000001\r\n")));
    const TNFe& r = Ler(texto);
    EXPECT_TRUE(r.compra->xPed.isEmpty());
    EXPECT_TRUE(r.procNFe.nProt.isEmpty());
    EXPECT_TRUE(r.infRespTec.xContato.isEmpty());
    EXPECT_EQ(r.exporta->xLocExporta, QStringLiteral("Santos"));
    EXPECT_EQ(r.InfAdic.obsCont.Count(), 2);
}

// ---------------------------------------------------------------------------------------------
// Round trip over the shared invoices

namespace {

// Paths are looked up with test::SharedPath; the round-trip test asserts each one is found.
const char* const kFixtures[] = {
    "fixtures/xml/nfce.xml",
    "fixtures/xml/nfce_com_qrcode.xml",
    "fixtures/xml/signNFe_modelo_65.xml",
    "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml",
    "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml",
};

// What the INI form does not carry.
void AplicarPerdas(TNFe& n)
{
    // State code and municipality are derived again from the issuer, as the reader does.
    n.Ide.cUF = UFparaCodigo(n.Emit.EnderEmit.UF);
    n.Ide.cMunFG = n.Emit.EnderEmit.cMun;
    // dhCont keeps its date only, as written.
    n.Ide.dhCont = DateOf(n.Ide.dhCont);
    for (TNFrefCollectionItem& r : n.Ide.NFref)
        r.RefECF.modelo = TpcnECFModRef::ECFModRefVazio;
    n.Dest.IM.clear();
    // A generic lambda, so one body serves both Retirada and Entrega.
    auto local = [](auto& l) {
        // A place without a document is left as it is.
        if (l.CNPJCPF.isEmpty())
            return;
        l.xNome.clear();
        l.CEP = 0;
        // A place with a document comes back with Brazil as its country and without name, CEP,
        // phone, e-mail or IE.
        l.cPais = CODIGO_BRASIL;
        l.xPais = XPAIS_BRASIL;
        l.fone.clear();
        l.Email.clear();
        l.IE.clear();
    };
    local(*n.Retirada);
    local(*n.Entrega);
    // Protocol, responsible technician, supplementary data, signature and authorized parties are
    // not carried by the INI text.
    n.procNFe = TProcNFe();
    n.infRespTec = TinfRespTec();
    n.infNFeSupl = TinfNFeSupl();
    n.signature.Clear();
    n.autXML.Clear();
}

}  // namespace

TEST_F(NFeIniTest, SharedInvoicesRoundTrip)
{
    for (const char* f : kFixtures) {
        SCOPED_TRACE(f);
        const QString caminho = test::SharedPath(QString::fromLatin1(f));
        ASSERT_FALSE(caminho.isEmpty());
        // Clearing keeps the indices fixed per fixture: 0 is the XML, 1 the first read, 2 the
        // second.
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromFile(caminho));
        NotaFiscal& original = Notas()[0];
        // a fixture whose key does not check gets the key its own content gives
        if (!ValidarChave(original.NFe().infNFe.ID))
            original.GerarXML();
        const QString texto1 = original.GerarNFeIni();
        ASSERT_TRUE(Notas().LoadFromIni(texto1));
        // The read invoice is the second one.
        NotaFiscal& lida = Notas()[1];

        // the original with the known losses, written by the invoice writer, equals the read one
        AplicarPerdas(original.NFe());
        // Regenerating after the losses makes the original's XML comparable text with the one
        // built when reading.
        original.GerarXML();
        // Compared as std::string so a failure prints both XML texts.
        EXPECT_EQ(QString::fromUtf8(lida.XMLOriginal()).toStdString(),
                  QString::fromUtf8(original.XMLOriginal()).toStdString());
        EXPECT_EQ(lida.NFe().infNFe.ID, original.NFe().infNFe.ID);
        EXPECT_EQ(lida.NFe().Det.Count(), original.NFe().Det.Count());
        EXPECT_EQ(lida.NFe().pag.vTroco, original.NFe().pag.vTroco);

        const QString texto2 = lida.GerarNFeIni();
        ASSERT_TRUE(Notas().LoadFromIni(texto2));
        // Writing the read invoice and reading it again must give the same text, so a second pass
        // loses nothing more.
        EXPECT_EQ(Notas()[2].GerarNFeIni().toStdString(), texto2.toStdString());
        // With three invoices loaded, the collection's GerarIni is expected to equal the first
        // invoice's INI.
        EXPECT_EQ(Notas().GerarIni(), original.GerarNFeIni());
    }
}

TEST_F(NFeIniTest, XmlFromTheIniIsSchemaValid)
{
    // Shop time: the layout's date-times hold offsets from -11:00 to +12:00 only.
    FixedClock relogio(QDateTime::currentDateTimeUtc(), QTimeZone(-3 * 3600));
    ScopedClock escopo(&relogio);
    FISCAL_REQUIRE_SHARED(fixture, "fixtures/xml/nfce_com_qrcode.xml");
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/nfe_v4.00.xsd");
    ASSERT_TRUE(Notas().LoadFromFile(fixture));
    // Generates the XML first, so the key checks before writing the INI.
    Notas()[0].GerarXML();
    ASSERT_TRUE(Notas().LoadFromIni(Notas()[0].GerarNFeIni()));
    NotaFiscal& n = Notas()[1];
    // The signature is not carried by the INI (AplicarPerdas clears it), so these fields are set
    // on the read invoice before its XML is generated and validated.
    n.NFe().signature.DigestValue = QStringLiteral("AAAA");
    n.NFe().signature.SignatureValue = QStringLiteral("AAAA");
    n.NFe().signature.X509Certificate = QStringLiteral("AAAA");
    const QByteArray xml = n.GerarXML();
    // An empty list of schema errors passes; otherwise every error is printed, one per line.
    const QStringList erros = test::schema::Validate(xml, xsd);
    EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
}
