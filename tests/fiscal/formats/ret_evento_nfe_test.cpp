/*
 * Tests how TRetEventoNFe::LerXml and TEventoNFe read event documents: batch answers, stored
 * processed events, contingency (EPEC) details, event files in either encoding, and INI text. For
 * TRetEventoNFe, the text is placed in Leitor.Arquivo first and LerXml then fills the header
 * fields, InfEvento, signature and one retEvento item per result. Reading again appends to
 * retEvento, while LerFromIni rebuilds the event list. The last tests cover characters beyond
 * Latin-1, decoy groups inside KeyInfo, and attributes faked by CDATA text.
 */
#include "fiscal/formats/ret_evento_nfe.h"

#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "tests/fiscal/formats/event_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

using namespace fiscal::test::eventos;

// A batch answer with two results. The first is accepted and carries an Id, a recipient and two
// pending keys. The second is a rejection with no Id, with tpEvento 999999, and with the
// dhRegEvento that the bad-date test alters.
const QString kRetEnvEvento = QStringLiteral(
    "<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>7</idLote><tpAmb>2</tpAmb>"
    "<verAplic>SVRS202401</verAplic><cOrgao>91</cOrgao><cStat>128</cStat><xMotivo>Lote de Evento Processado</xMotivo>"
    "<retEvento versao=\"1.00\"><infEvento Id=\"ID891240000000001\"><tpAmb>2</tpAmb><verAplic>SVRS202401</verAplic>"
    "<cOrgao>91</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
    "<chNFe>35240193623057000128650010000001231123456782</chNFe><tpEvento>110112</tpEvento>"
    "<xEvento>Cancelamento por substituicao</xEvento><nSeqEvento>1</nSeqEvento><CPFDest>90483926086</CPFDest>"
    "<emailDest>a@b.com.br</emailDest><dhRegEvento>2024-02-01T14:07:10-03:00</dhRegEvento><nProt>891240000000001</nProt>"
    "<chNFePend>35240193623057000128650010000001241123456780</chNFePend>"
    "<chNFePend>35240193623057000128650010000001251123456787</chNFePend></infEvento></retEvento>"
    "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SVRS202401</verAplic><cOrgao>91</cOrgao>"
    "<cStat>573</cStat><xMotivo>Rejeicao: Duplicidade de evento</xMotivo><tpEvento>999999</tpEvento>"
    "<dhRegEvento>2024-02-01T14:07:11-03:00</dhRegEvento></infEvento></retEvento></retEnvEvento>");

TEST(RetEventoNFeTest, AnswerWithTwoResultsYieldsTwoItemsInOrder)
{
    // LerXml reads from Leitor.Arquivo, so the text must be set there before the call.
    TRetEventoNFe ret;
    ret.Leitor.Arquivo = kRetEnvEvento;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.idLote, 7);
    EXPECT_EQ(ret.cStat, 128);
    EXPECT_EQ(ret.cOrgao, 91);
    EXPECT_EQ(ret.versao, QStringLiteral("1.00"));
    // Each retEvento element becomes one item, kept in document order.
    ASSERT_EQ(ret.retEvento.Count(), 2);

    const TRetInfEvento& primeiro = ret.retEvento[0].RetInfEvento;
    EXPECT_EQ(primeiro.Id, QStringLiteral("ID891240000000001"));
    EXPECT_EQ(primeiro.cStat, 135);
    // Code 110112 maps to teCancSubst.
    EXPECT_EQ(primeiro.tpEvento, TpcnTpEvento::teCancSubst);
    // The CPFDest value is stored in the CNPJDest field.
    EXPECT_EQ(primeiro.CNPJDest, QStringLiteral("90483926086"));
    EXPECT_EQ(primeiro.emailDest, QStringLiteral("a@b.com.br"));
    // The value equals the clock time as written (14:07:10), with the -03:00 offset not applied.
    EXPECT_EQ(primeiro.dhRegEvento, EncodeDateTime(2024, 2, 1, 14, 7, 10));
    EXPECT_EQ(primeiro.nProt, QStringLiteral("891240000000001"));
    // Each repeated chNFePend element becomes one item, in order, so index 1 is the second key.
    ASSERT_EQ(primeiro.chNFePend.Count(), 2);
    EXPECT_EQ(primeiro.chNFePend[1].ChavePend, QStringLiteral("35240193623057000128650010000001251123456787"));
    // XML keeps the raw infEvento group, from its start tag with the Id attribute through its end
    // tag.
    EXPECT_TRUE(primeiro.XML.startsWith("<infEvento Id=\"ID891240000000001\">"));
    EXPECT_TRUE(primeiro.XML.endsWith("</infEvento>"));

    const TRetInfEvento& segundo = ret.retEvento[1].RetInfEvento;
    EXPECT_EQ(segundo.cStat, 573);
    // An unknown code such as 999999 yields teNaoMapeado, and the read still succeeds.
    EXPECT_EQ(segundo.tpEvento, TpcnTpEvento::teNaoMapeado);
    EXPECT_TRUE(segundo.XML.contains("Duplicidade"));
    // Each result's XML holds only its own group: the first result's protocol number must not
    // appear in the second.
    EXPECT_FALSE(segundo.XML.contains("891240000000001"));

    // A second read appends.
    ASSERT_TRUE(ret.LerXml());
    // Leitor.Arquivo is unchanged, so the same two results are added again: 2 + 2 = 4.
    EXPECT_EQ(ret.retEvento.Count(), 4);
}

TEST(RetEventoNFeTest, StoredProcessedEventFillsEventSignatureAndResult)
{
    TRetEventoNFe ret;
    ret.Leitor.Arquivo = ProcEventoCancelamento();
    ASSERT_TRUE(ret.LerXml());
    const TInfEvento& inf = ret.InfEvento;
    // The Id is "ID" + event code 110111 + the invoice key + the two-digit sequence "01".
    EXPECT_EQ(inf.id, QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01"));
    // cOrgao is read through a method here, not a field.
    EXPECT_EQ(inf.cOrgao(), 35);
    EXPECT_EQ(inf.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(inf.CNPJ, kCNPJ);
    EXPECT_EQ(inf.dhEvento, EncodeDateTime(2024, 2, 1, 14, 7, 5));
    EXPECT_EQ(inf.tpEvento, TpcnTpEvento::teCancelamento);
    EXPECT_EQ(inf.nSeqEvento, 1);
    EXPECT_EQ(inf.versaoEvento, QStringLiteral("1"));
    EXPECT_EQ(inf.detEvento.nProt, QStringLiteral("135240000012345"));
    EXPECT_EQ(inf.detEvento.xCondUso(), kCondicaoUsoCCe) << "an absent xCondUso stores the conditions text";
    // The signature's Reference URI is "#" followed by the event Id.
    EXPECT_EQ(ret.signature.URI, QLatin1Char('#') + inf.id);
    EXPECT_EQ(ret.signature.DigestValue, QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1Q="));
    EXPECT_EQ(ret.signature.X509Certificate, QStringLiteral("Y2VydGlmaWNhdGU="));
    ASSERT_EQ(ret.retEvento.Count(), 1);
    EXPECT_EQ(ret.retEvento[0].RetInfEvento.nProt, QStringLiteral("135240000099999"));
    // After a stored processed event, the outer XML field stays empty.
    EXPECT_TRUE(ret.XML.isEmpty());
}

TEST(RetEventoNFeTest, EventWithoutAnswerEmptyTextAndBadDate)
{
    // section(..., 0, 0) keeps only the text before the first "<retEvento", so the event and its
    // signature remain but no answer does.
    const QString evento = ProcEventoCancelamento().section(QStringLiteral("<retEvento"), 0, 0);
    TRetEventoNFe soEvento;
    soEvento.Leitor.Arquivo = evento;
    // A missing answer is no failure; it just leaves retEvento empty.
    EXPECT_TRUE(soEvento.LerXml());
    EXPECT_EQ(soEvento.retEvento.Count(), 0);

    TRetEventoNFe vazio;
    // With Leitor.Arquivo never set, LerXml returns false.
    EXPECT_FALSE(vazio.LerXml());

    QString ruim = kRetEnvEvento;
    // February 30 does not exist; the altered date belongs to the second result.
    ruim.replace(QStringLiteral("2024-02-01T14:07:11"), QStringLiteral("2024-02-30T14:07:11"));
    TRetEventoNFe dataRuim;
    dataRuim.Leitor.Arquivo = ruim;
    // The bad date makes the whole read return false, yet the second item already exists: the
    // count is 2, not 1.
    EXPECT_FALSE(dataRuim.LerXml());
    ASSERT_EQ(dataRuim.retEvento.Count(), 2) << "the items read before the failure stay";
    // The first result's values survive the failure unchanged.
    EXPECT_EQ(dataRuim.retEvento[0].RetInfEvento.cStat, 135);
}

TEST(RetEventoNFeTest, ContingencyDetailsReadForBothModels)
{
    // %1 takes the model-specific tail. Model 55 adds a dest group with vST; model 65 has only vNF
    // and vICMS.
    const QString base = QStringLiteral(
        "<evento versao=\"1.00\"><infEvento Id=\"x\"><tpEvento>110140</tpEvento><CPF>90483926086</CPF>"
        "<detEvento versao=\"1.00\"><descEvento>EPEC</descEvento><cOrgaoAutor>35</cOrgaoAutor><tpAutor>1</tpAutor>"
        "<verAplic>1.0</verAplic><dhEmi>2024-02-01T13:00:00-03:00</dhEmi><tpNF>1</tpNF><IE>111222333444</IE>%1"
        "</detEvento></infEvento></evento>");
    const QString modelo55 = base.arg(QStringLiteral(
        "<dest><UF>SP</UF><CNPJ>06157250000116</CNPJ><IE>999888777666</IE><vNF>150.50</vNF><vICMS>27.09</vICMS>"
        "<vST>1.00</vST></dest>"));
    const QString modelo65 = base.arg(QStringLiteral("<vNF>150.50</vNF><vICMS>27.09</vICMS>"));
    for (const QString& texto : {modelo55, modelo65}) {
        TRetEventoNFe ret;
        ret.Leitor.Arquivo = texto;
        ASSERT_TRUE(ret.LerXml());
        const TDetEvento& det = ret.InfEvento.detEvento;
        EXPECT_EQ(ret.InfEvento.tpEvento, TpcnTpEvento::teEPECNFe);
        // The CPF element lands in InfEvento.CNPJ.
        EXPECT_EQ(ret.InfEvento.CNPJ, QStringLiteral("90483926086"));
        // det.IE is the IE written before the tail, not the IE inside dest.
        EXPECT_EQ(det.IE, QStringLiteral("111222333444"));
        EXPECT_EQ(det.tpNF, TpcnTipoNFe::tnSaida);
        // "150.50" is read with a decimal point into Currency 150.5.
        EXPECT_EQ(det.vNF, Currency(150.5));
        EXPECT_EQ(det.vICMS, Currency(27.09));
    }
    // The dest group and vST exist only in model 55, so they are checked on a separate read.
    TRetEventoNFe ret;
    ret.Leitor.Arquivo = modelo55;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.InfEvento.detEvento.dest.CNPJCPF, QStringLiteral("06157250000116"));
    EXPECT_EQ(ret.InfEvento.detEvento.dest.IE, QStringLiteral("999888777666"));
    EXPECT_EQ(ret.InfEvento.detEvento.vST, Currency(1));
}

// ---- Import into the event batch ----

TEST(EventoNFeLerXmlTest, RealCancellationRequestReadsBack)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/exemplo_xml_sefazCancela.xml");
    TEventoNFe lote;
    // LerXML takes a file path and appends one item per document read.
    ASSERT_TRUE(lote.LerXML(path));
    ASSERT_EQ(lote.Evento.Count(), 1);
    const TInfEventoCollectionItem& item = lote.Evento[0];
    EXPECT_EQ(item.InfEvento.chNFe, QStringLiteral("35150300822602000124550010009923461099234656"));
    EXPECT_EQ(item.InfEvento.tpEvento, TpcnTpEvento::teCancelamento);
    EXPECT_EQ(item.InfEvento.nSeqEvento, 1);
    EXPECT_EQ(item.InfEvento.dhEvento, EncodeDateTime(2024, 2, 1, 14, 7, 5));
    EXPECT_EQ(item.InfEvento.detEvento.xJust, QStringLiteral("Preenchimento incorreto dos dados"));
    EXPECT_EQ(item.InfEvento.detEvento.nProt, QStringLiteral("123456789101234"));
    EXPECT_EQ(item.signature.DigestValue, QStringLiteral("8505jqAtQHMa3p3MeE9817tVRGs="));
    // A request file carries no answer, so the item's RetInfEvento.nProt stays empty.
    EXPECT_EQ(item.RetInfEvento.nProt, QString());
}

TEST(EventoNFeLerXmlTest, StoredFilesAppendOneItemEachWhateverTheirEncoding)
{
    test::TempDir dir;
    const QString utf8 = dir.File(QStringLiteral("utf8-procEventoNFe.xml"));
    const QString ansi = dir.File(QStringLiteral("ansi-procEventoNFe.xml"));
    // The accented "é" is what tells a correct CP1252 decode from a wrong one.
    const QString justificativa = QStringLiteral("Cancelamento por falha técnica");
    WriteFileAtomic(utf8, ProcEventoCancelamento(justificativa).toUtf8());
    // The second file also gets its own protocol number, so the two items can be told apart.
    WriteFileAtomic(ansi, StringToCp1252(ProcEventoCancelamento(justificativa, QStringLiteral("135240000077777"))));

    TEventoNFe lote;
    ASSERT_TRUE(lote.LerXML(utf8));
    ASSERT_TRUE(lote.LerXML(ansi));
    ASSERT_EQ(lote.Evento.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TInfEventoCollectionItem& item = lote.Evento[i];
        EXPECT_EQ(item.InfEvento.tpEvento, TpcnTpEvento::teCancelamento);
        // This pins the underlying value of teCancelamento at 2.
        EXPECT_EQ(static_cast<int>(item.InfEvento.tpEvento), 2);
        EXPECT_EQ(item.InfEvento.detEvento.xJust, justificativa);
        EXPECT_EQ(item.RetInfEvento.dhRegEvento, EncodeDateTime(2024, 2, 1, 14, 7, 10));
    }
    EXPECT_EQ(lote.Evento[0].RetInfEvento.nProt, QStringLiteral("135240000099999"));
    EXPECT_EQ(lote.Evento[1].RetInfEvento.nProt, QStringLiteral("135240000077777"));

    // A missing file throws Exception rather than returning false.
    EXPECT_THROW(lote.LerXML(dir.File(QStringLiteral("missing.xml"))), Exception);
}

TEST(EventoNFeLerXmlTest, AnInvoiceIsNoEventButStillAddsAnItem)
{
    TEventoNFe lote;
    // An invoice is not an event: LerXMLFromString returns false, yet it still appends one item
    // with default values.
    EXPECT_FALSE(lote.LerXMLFromString(
        QStringLiteral("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"></infNFe></NFe>")));
    ASSERT_EQ(lote.Evento.Count(), 1);
    EXPECT_EQ(lote.Evento[0].InfEvento.tpEvento, TpcnTpEvento::teNaoMapeado);
    // The default detEvento's xCondUso returns the CC-e conditions text.
    EXPECT_EQ(lote.Evento[0].InfEvento.detEvento.xCondUso(), kCondicaoUsoCCe);
}

TEST(EventoNFeLerFromIniTest, SectionsUntilTheFirstMissingOrFIM)
{
    // [CCE] holds idLote. Sections EVENTO001, 002, 003 are read in turn; chNFe=FIM in EVENTO003
    // ends the list, so EVENTO004 is never read.
    const QString ini = QStringLiteral(
        "[CCE]\nidLote=12\n"
        "[EVENTO001]\nchNFe=%1\ncOrgao=35\nCNPJ=93623057000128\ndhEvento=01/02/2024 14:07:05\n"
        "tpEvento=110111\nnProt=135240000012345\nxJust=Cancelamento por falha tecnica\n"
        "[EVENTO002]\nchNFe=%2\ntpEvento=110110\nnSeqEvento=2\nxCorrecao=Texto da correcao\n"
        "[EVENTO003]\nchNFe=FIM\n"
        "[EVENTO004]\nchNFe=%1\ntpEvento=110111\n")
                            .arg(kChaveNFCeSP, kChaveNFeSP);
    TEventoNFe lote;
    lote.Evento.New();  // replaced by the INI content
    // The item added by New() does not survive: the list is rebuilt from the INI.
    ASSERT_TRUE(lote.LerFromIni(ini, false));
    EXPECT_EQ(lote.idLote, 12);
    // Two items: EVENTO001 and EVENTO002, with EVENTO003 ending the list.
    ASSERT_EQ(lote.Evento.Count(), 2);
    const TInfEvento& primeiro = lote.Evento[0].InfEvento;
    EXPECT_EQ(primeiro.tpEvento, TpcnTpEvento::teCancelamento);
    EXPECT_EQ(primeiro.cOrgao(), 35);
    // dhEvento is read in day/month/year form.
    EXPECT_EQ(primeiro.dhEvento, EncodeDateTime(2024, 2, 1, 14, 7, 5));
    // nSeqEvento, verEvento and verAplic are absent from EVENTO001, so these checks show their
    // defaults: 1, "1.00" and "1.0".
    EXPECT_EQ(primeiro.nSeqEvento, 1);
    EXPECT_EQ(primeiro.versaoEvento, QStringLiteral("1.00"));
    EXPECT_EQ(primeiro.detEvento.xJust, QStringLiteral("Cancelamento por falha tecnica"));
    EXPECT_EQ(primeiro.detEvento.verAplic, QStringLiteral("1.0"));
    // Code 110110 maps to teCCe.
    EXPECT_EQ(lote.Evento[1].InfEvento.tpEvento, TpcnTpEvento::teCCe);
    EXPECT_EQ(lote.Evento[1].InfEvento.nSeqEvento, 2);
    EXPECT_EQ(lote.Evento[1].InfEvento.detEvento.xCondUso(), kCondicaoUsoCCe);

    // With true as the second argument, every event comes out as teCCe, even EVENTO001 whose
    // tpEvento is 110111. The list is rebuilt again to two items.
    ASSERT_TRUE(lote.LerFromIni(ini, true));
    ASSERT_EQ(lote.Evento.Count(), 2);
    EXPECT_EQ(lote.Evento[0].InfEvento.tpEvento, TpcnTpEvento::teCCe);
    EXPECT_EQ(lote.Evento[1].InfEvento.tpEvento, TpcnTpEvento::teCCe);
}

TEST(EventoNFeLerFromIniTest, SectionNumbersStopAfterThreeDigits)
{
    // A thousandth section would be named EVENTO100 again and never end the list.
    QString ini;
    // arg(n, 3, 10, '0') pads to three digits ("001"); n = 1000 yields "EVENTO1000".
    for (int n = 1; n <= 1000; ++n)
        ini += QStringLiteral("[EVENTO%1]\nchNFe=%2\n").arg(n, 3, 10, QLatin1Char('0')).arg(kChaveNFCeSP);
    TEventoNFe lote;
    ASSERT_TRUE(lote.LerFromIni(ini, true));
    // Reading stops after EVENTO999, so the section written for 1000 adds nothing: 999 items.
    EXPECT_EQ(lote.Evento.Count(), 999);
}

TEST(EventoNFeLerFromIniTest, ContingencyEventTakesTheSharedRecipient)
{
    // Here idLote comes from an [EVENTO] section instead of [CCE], and the recipient from a [DEST]
    // section whose keys carry a Dest prefix.
    const QString ini = QStringLiteral(
        "[EVENTO]\nidLote=3\n"
        "[EVENTO001]\nchNFe=%1\ntpEvento=110140\ncOrgaoAutor=35\ntpNF=0\nIE=111222333444\nvNF=150,50\nvICMS=27.09\n"
        "[DEST]\nDestUF=SP\nDestCNPJCPF=06157250000116\nDestIE=999888777666\n")
                            .arg(kChaveNFeSP);
    TEventoNFe lote;
    // The second argument is left at its default.
    ASSERT_TRUE(lote.LerFromIni(ini));
    EXPECT_EQ(lote.idLote, 3);
    ASSERT_EQ(lote.Evento.Count(), 1);
    const TDetEvento& det = lote.Evento[0].InfEvento.detEvento;
    EXPECT_EQ(lote.Evento[0].InfEvento.tpEvento, TpcnTpEvento::teEPECNFe);
    EXPECT_EQ(det.tpNF, TpcnTipoNFe::tnEntrada);
    // tpAutor is not in the INI, yet it comes out as taEmpresaEmitente.
    EXPECT_EQ(det.tpAutor, TpcnTipoAutor::taEmpresaEmitente);
    // "150,50" with a decimal comma is read as 150.5, just as "27.09" with a point is read as
    // 27.09.
    EXPECT_EQ(det.vNF, Currency(150.5));
    EXPECT_EQ(det.vICMS, Currency(27.09));
    EXPECT_EQ(det.dest.CNPJCPF, QStringLiteral("06157250000116"));
    EXPECT_EQ(det.dest.IE, QStringLiteral("999888777666"));
}

}  // namespace
// Characters beyond Latin-1, one of them outside the Basic Multilingual Plane, must reach both
// xMotivo and the raw group intact.
TEST(RetEventoNFeTest, RawGroupKeepsEveryCharacter)
{
    TRetEventoNFe ret;
    // QString(...) makes a copy, so replace leaves the shared constant untouched.
    ret.Leitor.Arquivo = QString(kRetEnvEvento).replace(QStringLiteral("Duplicidade"),
                                                        QString::fromUtf8("Duplicidade ŝ — € 😀"));
    ASSERT_TRUE(ret.LerXml());
    ASSERT_EQ(ret.retEvento.Count(), 2);
    const TRetInfEvento& segundo = ret.retEvento[1].RetInfEvento;
    EXPECT_TRUE(segundo.xMotivo.contains(QString::fromUtf8("ŝ — € 😀")));
    // XML is decoded as UTF-8 here, so the raw group must hold those characters as UTF-8 bytes.
    EXPECT_TRUE(QString::fromUtf8(segundo.XML).contains(QString::fromUtf8("Duplicidade ŝ — € 😀")));
}

// An event is read only inside its own infEvento and its answer inside retEvento: a decoy event
// (the cancellation of another invoice) or answer inside KeyInfo is never read as them, however
// the genuine one writes its tags.
TEST(RetEventoNFeTest, DecoysInsideTheSignatureAreNotRead)
{
    // The decoys refer to a different invoice key than the genuine event's kChaveNFCeSP.
    const QString chaveOutra = kChaveNFeSP;
    // Every value in the decoy differs from the genuine one (CNPJ, tpAmb 1, sequence 7, nProt
    // 999), so reading any of them breaks a check below.
    const QString decoy = QStringLiteral(
        "<evento><infEvento Id=\"ID110111%1" "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb>"
        "<CNPJ>11222333000181</CNPJ><chNFe>%1</chNFe><dhEvento>2024-03-01T10:00:00-03:00</dhEvento>"
        "<tpEvento>110111</tpEvento><nSeqEvento>7</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
        "<descEvento>Cancelamento</descEvento><nProt>999</nProt><xJust>outra nota fiscal</xJust></detEvento>"
        "</infEvento></evento>").arg(chaveOutra);
    const QString decoyRet = QStringLiteral(
        "<retEvento versao=\"1.00\"><infEvento><cStat>135</cStat><chNFe>%1</chNFe><tpEvento>110111</tpEvento>"
        "<nProt>999999999999999</nProt></infEvento></retEvento>").arg(chaveOutra);
    const QString genuino = ProcEventoCancelamento();
    // semProc is the text from "<evento " up to "<retEvento": the signed event alone, with no
    // wrapper and no answer.
    const QString semProc = genuino.mid(genuino.indexOf(QLatin1String("<evento ")),
                                        genuino.indexOf(QLatin1String("<retEvento")) - genuino.indexOf(QLatin1String("<evento ")));
    struct Caso {
        const char* nome;
        QString xml;
        bool resposta;
    };
    // Inserts the fake group right after X509Data inside KeyInfo, which comes before the genuine
    // answer in the document.
    const auto emKeyInfo = [](QString xml, const QString& falso) {
        return xml.replace(QLatin1String("</X509Data></KeyInfo>"), QLatin1String("</X509Data>") + falso + QLatin1String("</KeyInfo>"));
    };
    // The second case writes the genuine tags with a newline, a tab and a space before ">", so a
    // reader matching literal tag text would miss them and might fall on the decoy.
    const Caso casos[] = {
        {"a decoy event in KeyInfo", emKeyInfo(genuino, decoy), true},
        {"a decoy event in KeyInfo, the genuine tags written with whitespace",
         emKeyInfo(genuino, decoy)
             .replace(QLatin1String("<evento versao"), QLatin1String("<evento\nversao"))
             .replace(QLatin1String("<infEvento Id=\"ID110111"), QLatin1String("<infEvento\tId=\"ID110111"))
             .replace(QLatin1String("</chNFe><dhEvento>2024-02"), QLatin1String("</chNFe ><dhEvento >2024-02")),
         true},
        {"a decoy answer in KeyInfo", emKeyInfo(genuino, decoyRet), true},
        {"a decoy event in KeyInfo of an event without its answer", emKeyInfo(semProc, decoy), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRetEventoNFe ret;
        ret.Leitor.Arquivo = c.xml;
        ASSERT_TRUE(ret.LerXml());
        const TInfEvento& inf = ret.InfEvento;
        // Every field must hold the genuine event's value, never the decoy's.
        EXPECT_EQ(inf.id, QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01"));
        EXPECT_EQ(inf.chNFe, kChaveNFCeSP);
        EXPECT_EQ(inf.CNPJ, kCNPJ);
        EXPECT_EQ(inf.tpAmb, TpcnTipoAmbiente::taHomologacao);
        EXPECT_EQ(inf.nSeqEvento, 1);
        EXPECT_EQ(inf.dhEvento, EncodeDateTime(2024, 2, 1, 14, 7, 5));
        EXPECT_EQ(inf.detEvento.nProt, QStringLiteral("135240000012345"));
        EXPECT_EQ(ret.signature.URI, QLatin1Char('#') + inf.id);
        // With resposta false, the document holds no answer at all, so the decoy event must not
        // produce one.
        if (c.resposta) {
            ASSERT_EQ(ret.retEvento.Count(), 1);
            EXPECT_EQ(ret.retEvento[0].RetInfEvento.chNFe, kChaveNFCeSP);
            EXPECT_EQ(ret.retEvento[0].RetInfEvento.nProt, QStringLiteral("135240000099999"));
        } else {
            EXPECT_EQ(ret.retEvento.Count(), 0);
        }
    }
}


// An attribute is the element's own: never one written inside a CDATA section of its text, nor
// one of an element inside it, when the element itself lacks it.
TEST(RetEventoNFeTest, AttributesComeOnlyFromTheElementsOwnStartTag)
{
    // trocar checks that the target text is present, so a fixture change fails the test instead of
    // silently leaving the input unaltered.
    const auto trocar = [](QString xml, const QString& de, const QString& para) {
        EXPECT_TRUE(xml.contains(de)) << de.toStdString();
        return xml.replace(de, para);
    };
    const QString idEvento = QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01");
    // A CDATA section whose text looks like an infEvento start tag carrying an Id.
    const QString decoyId = QStringLiteral("<![CDATA[<infEvento Id=\"ID1\">]]>");
    // The batch answer with the versao attribute removed from its root.
    const QString semVersao =
        trocar(kRetEnvEvento, QStringLiteral("<retEnvEvento versao=\"1.00\""), QStringLiteral("<retEnvEvento"));
    struct Caso {
        const char* nome;
        QString xml;
        std::function<void(const TRetEventoNFe&)> verificar;
    };
    const Caso casos[] = {
        {"a result without Id, its xMotivo holding one",
         trocar(kRetEnvEvento, QStringLiteral("<xMotivo>Rejeicao: Duplicidade de evento</xMotivo>"),
                QStringLiteral("<xMotivo>Rejeicao: ") + decoyId + QStringLiteral("</xMotivo>")),
         [](const TRetEventoNFe& r) {
             ASSERT_EQ(r.retEvento.Count(), 2);
             EXPECT_EQ(r.retEvento[0].RetInfEvento.Id, QStringLiteral("ID891240000000001"));
             // A result without its own Id stays empty; it does not take "ID1" from the CDATA
             // text.
             EXPECT_EQ(r.retEvento[1].RetInfEvento.Id, QString());
             EXPECT_EQ(r.retEvento[1].RetInfEvento.cStat, 573);
         }},
        {"an answer without versao, its xMotivo holding one",
         trocar(semVersao, QStringLiteral("<xMotivo>Lote de Evento Processado</xMotivo>"),
                QStringLiteral("<xMotivo><![CDATA[<retEnvEvento versao=\"9.99\">]]></xMotivo>")),
         [](const TRetEventoNFe& r) {
             // versao stays empty despite the CDATA text in xMotivo, and the header is still read.
             EXPECT_EQ(r.versao, QString());
             EXPECT_EQ(r.cStat, 128);
         }},
        {"an answer without versao holding results that have one", semVersao,
         [](const TRetEventoNFe& r) { EXPECT_EQ(r.versao, QString()); }},
        {"an event without Id, its justification holding one",
         trocar(trocar(ProcEventoCancelamento(), QStringLiteral("<infEvento Id=\"") + idEvento + QStringLiteral("\">"),
                       QStringLiteral("<infEvento>")),
                QStringLiteral("<xJust>Cancelamento por falha tecnica</xJust>"),
                QStringLiteral("<xJust>Cancelamento ") + decoyId + QStringLiteral("</xJust>")),
         [](const TRetEventoNFe& r) {
             // The event Id stays empty, yet the rest of the event, such as chNFe, is still read.
             EXPECT_EQ(r.InfEvento.id, QString());
             EXPECT_EQ(r.InfEvento.chNFe, kChaveNFCeSP);
         }},
        {"a reference without URI, SignedInfo holding one in a CDATA section",
         trocar(trocar(ProcEventoCancelamento(), QStringLiteral("<Reference URI=\"#") + idEvento + QStringLiteral("\">"),
                       QStringLiteral("<Reference>")),
                QStringLiteral("<SignedInfo>"), QStringLiteral("<SignedInfo><![CDATA[<Reference URI=\"#ID1\">]]>")),
         [&](const TRetEventoNFe& r) {
             // URI stays empty while the event Id and DigestValue are still read normally.
             EXPECT_EQ(r.signature.URI, QString());
             EXPECT_EQ(r.InfEvento.id, idEvento);
             EXPECT_EQ(r.signature.DigestValue, QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1Q="));
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRetEventoNFe ret;
        ret.Leitor.Arquivo = c.xml;
        ASSERT_TRUE(ret.LerXml());
        // Each case's own checks run only after its read has succeeded.
        c.verificar(ret);
    }
}

}  // namespace fiscal
