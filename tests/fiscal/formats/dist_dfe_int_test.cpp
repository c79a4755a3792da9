/*
 * Tests for reading distribution answers (TRetDistDFeInt) and writing distribution requests
 * (TDistDFeInt). Each reader test builds an answer text in this file: documents are gzip-packed
 * and Base64-encoded by the system's shell tools, wrapped as docZip entries in a fixed
 * retDistDFeInt envelope, placed in Leitor.Arquivo, and then LerXml is called. The tests check the
 * header fields, each docZip item, its Erro text and, when DeixarDeLado is set, the DeixadosDeLado
 * list. They also cover the two size limits, MaxDocumento and MaxResposta. Request tests set the
 * fields, call GerarXML and compare Gerador.ArquivoFormatoXML with exact text and, when the file
 * can be found, with the schema.
 */
#include "fiscal/formats/dist_dfe_int.h"

#include "fiscal/base/nfe_services.h"
#include "fiscal/formats/nfe.h"
#include "platform/codepage/codepage.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "tests/fiscal/formats/event_fixtures.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

namespace fiscal {
namespace {

using namespace fiscal::test::eventos;

// Returns the schema errors for `xml`. When SharedPath gives an empty path for the schema, no
// check runs and an empty list comes back, so a test that compares against an empty list passes.
QStringList Validar(const QString& xml, const char* xsd)
{
    // Every schema is looked up in the same PL_009_V4 folder; `xsd` is only the file name.
    const QString path = test::SharedPath(QStringLiteral("schemas/PL_009_V4/") + QString::fromLatin1(xsd));
    return path.isEmpty() ? QStringList() : test::schema::Validate(xml.toUtf8(), path);
}

// Output of a shell pipeline fed with `entrada`.
QByteArray Executar(const QString& comando, const QByteArray& entrada = QByteArray())
{
    // The command goes through `/bin/sh -c`, so pipes and redirections in it work. Any failure
    // comes back as an empty array: the shell does not start, it exits abnormally, or it exits
    // with a nonzero code. Callers test for that with isEmpty.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), comando});
    if (!p.waitForStarted())
        return QByteArray();
    p.write(entrada);
    // Closing stdin gives the pipeline its end of input. Without it gzip would keep waiting for
    // more bytes and the wait below would last until the timeout.
    p.closeWriteChannel();
    // Waits at most 120000 ms, which is two minutes. That is enough for the 64 MiB stream of zeros
    // used below.
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// gzip member in Base64, packed by the system's tools.
QByteArray Empacotar(const QByteArray& conteudo)
{
    // `-n` leaves the file name and time stamp out of the gzip header, so the same input always
    // packs to the same bytes. The tests depend on this when they compare InfZip with a second
    // call. `-w0` keeps the Base64 on one line.
    return Executar(QStringLiteral("gzip -n -c | base64 -w0"), conteudo);
}

// `texto` with `quebra` after every `largura` characters.
QByteArray Quebrar(const QByteArray& texto, int largura, const QByteArray& quebra)
{
    // Example: texto "ABCDE", largura 2, quebra "\n" gives "AB\nCD\nE". There is no break before
    // the first piece and none after the last.
    QByteArray out;
    for (qsizetype i = 0; i < texto.size(); i += largura)
        out += (i == 0 ? QByteArray() : quebra) + texto.mid(i, largura);
    return out;
}

// One docZip entry of an answer: the NSU and schema attributes, and the packed Base64 text placed
// between the tags.
struct DocZip {
    QString NSU;
    QString schema;
    QByteArray base64;
};

// The envelope is fixed: production tpAmb, cStat 138, ultNSU 105 and maxNSU 110, all padded to 15
// digits. Only the docZip list changes. The loteDistDFeInt group is written only when at least one
// document is given, so RetDist({}) produces an answer with no lote group at all. The values are
// inserted without escaping.
QString RetDist(const QList<DocZip>& docs)
{
    QString lote;
    for (const DocZip& d : docs)
        lote += QStringLiteral("<docZip NSU=\"%1\" schema=\"%2\">%3</docZip>")
                    .arg(d.NSU, d.schema, QString::fromLatin1(d.base64));
    if (!lote.isEmpty())
        lote = QStringLiteral("<loteDistDFeInt>") + lote + QStringLiteral("</loteDistDFeInt>");
    return QStringLiteral("<retDistDFeInt versao=\"1.01\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>1</tpAmb><verAplic>1.4.0</verAplic><cStat>138</cStat>"
                          "<xMotivo>Documento localizado</xMotivo><dhResp>2024-02-01T10:00:00-03:00</dhResp>"
                          "<ultNSU>000000000000105</ultNSU><maxNSU>000000000000110</maxNSU>%1</retDistDFeInt>")
        .arg(lote);
}

// `xNome` is inserted as is, so callers pass text that is already escaped (see "&amp;" below).
// cSitNFe 3 is the value the first test expects to be read as snCancelado.
QString ResNFe(const QString& xNome)
{
    return QStringLiteral("<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>%1</chNFe>"
                          "<CNPJ>93623057000128</CNPJ><xNome>%2</xNome><IE>110042490114</IE>"
                          "<dhEmi>2024-01-15T08:30:00-03:00</dhEmi><tpNF>1</tpNF><vNF>1234.56</vNF>"
                          "<digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal><dhRecbto>2024-01-15T08:30:05-03:00</dhRecbto>"
                          "<nProt>135240000012345</nProt><cSitNFe>3</cSitNFe></resNFe>")
        .arg(kChaveNFeSP, xNome);
}

// The key is kChaveNFCeSP and nSeqEvento is 2. xEvento has a non-ASCII letter, which lets one test
// pack this text in Windows-1252 and check how it is decoded.
QString ResEvento()
{
    return QStringLiteral("<resEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><cOrgao>35</cOrgao>"
                          "<CPF>90483926086</CPF><chNFe>%1</chNFe><dhEvento>2024-02-01T14:07:05-03:00</dhEvento>"
                          "<tpEvento>110111</tpEvento><nSeqEvento>2</nSeqEvento><xEvento>Cancelamento da operação"
                          "</xEvento><dhRecbto>2024-02-01T14:07:10-03:00</dhRecbto><nProt>135240000099999</nProt>"
                          "</resEvento>")
        .arg(kChaveNFCeSP);
}

// Must be the same key as the signed fixture file named below. The wrapping protocol and the
// expected chDFe both use it.
const QString kChaveFixture = QStringLiteral("35101158716523000119550010000000011003000000");

// The signed 2.00 invoice fixture wrapped with a cancelled protocol; empty when the fixture is absent.
QString NFeProcCancelada()
{
    // SharedXmlBody gives an empty string when it cannot read the fixture. The caller asserts on
    // that result instead of building an answer around nothing.
    const QString nfe =
        test::SharedXmlBody(QStringLiteral("fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml"));
    if (nfe.isEmpty())
        return QString();
    // Wraps the 2.00 invoice in nfeProc with a protNFe of cStat 101. The first test expects the
    // reader to turn this into snCancelado, even though the invoice itself is a plain signed one.
    return QStringLiteral("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\">") + nfe +
           QStringLiteral("<protNFe versao=\"2.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL_006</verAplic>"
                          "<chNFe>%1</chNFe><dhRecbto>2010-11-02T10:20:30</dhRecbto><nProt>135100000000001</nProt>"
                          "<digVal>bm90IGEgcmVhbCBkaWdlc3Q=</digVal><cStat>101</cStat>"
                          "<xMotivo>Cancelamento de NF-e homologado</xMotivo></infProt></protNFe></nfeProc>")
               .arg(kChaveFixture);
}

// SetUp calls RegisterStrToTpEventoNFe before every test of this fixture. Each test therefore
// reads with the registration in place, whatever order the tests run in.
class RetDistDFeIntTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterStrToTpEventoNFe(); }
};

TEST_F(RetDistDFeIntTest, UnpacksEachKindOfDocument)
{
    const QString nfeProc = NFeProcCancelada();
    ASSERT_FALSE(nfeProc.isEmpty());
    const QString resNFe = ResNFe(QStringLiteral("Açúcar M&amp;M Comércio Ltda"));
    const QString resEvento = ResEvento();
    const QString procEvento = ProcEventoCancelamento(QStringLiteral("Emissão em duplicidade por falha técnica"));
    // The source documents are first checked against their own schemas. A wrong reading then
    // points at the reader and not at malformed input.
    EXPECT_EQ(Validar(resNFe, "resNFe_v1.01.xsd"), QStringList());
    EXPECT_EQ(Validar(resEvento, "resEvento_v1.01.xsd"), QStringList());
    EXPECT_EQ(Validar(procEvento, "procEventoNFe_v1.00.xsd"), QStringList());
    // Outside Windows-1252, so outside the schema's character range too.
    const QString foraDoAnsi = QStringLiteral("Łódź Ελληνικά 漢字");

    // The NSUs run from 101 to 105, in the same order as the indices checked below. The fifth
    // document adds the three UTF-8 byte-order-mark bytes in front of its text.
    const QString answer = RetDist({
        {QStringLiteral("000000000000101"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(resNFe.toUtf8())},
        {QStringLiteral("000000000000102"), QStringLiteral("procNFe_v2.00.xsd"), Empacotar(nfeProc.toUtf8())},
        {QStringLiteral("000000000000103"), QStringLiteral("procEventoNFe_v1.00.xsd"), Empacotar(procEvento.toUtf8())},
        // Packed in Windows-1252: bytes that are no UTF-8 are read in that code page.
        {QStringLiteral("000000000000104"), QStringLiteral("resEvento_v1.01.xsd"), Empacotar(StringToCp1252(resEvento))},
        {QStringLiteral("000000000000105"), QStringLiteral("resNFe_v1.01.xsd"),
         Empacotar(QByteArray("\xEF\xBB\xBF") + ResNFe(foraDoAnsi).toUtf8())},
    });
    // The whole envelope must also pass the retDistDFeInt schema, so the docZip attributes and
    // lote group are well formed.
    ASSERT_EQ(Validar(answer, "retDistDFeInt_v1.01.xsd"), QStringList());

    // A reader is used by setting Leitor.Arquivo and then calling LerXml. The constructor argument
    // is passed as the other tests pass it.
    TRetDistDFeInt ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.versao, QStringLiteral("1.01"));
    EXPECT_EQ(ret.tpAmb, TpcnTipoAmbiente::taProducao);
    EXPECT_EQ(ret.verAplic, QStringLiteral("1.4.0"));
    EXPECT_EQ(ret.cStat, 138);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Documento localizado"));
    // The expected value is the clock time as written, with no shift for the -03:00 offset, so the
    // reader keeps the local wall time.
    EXPECT_EQ(ret.dhResp, EncodeDateTime(2024, 2, 1, 10, 0, 0));
    EXPECT_EQ(ret.ultNSU, QStringLiteral("000000000000105"));
    EXPECT_EQ(ret.maxNSU, QStringLiteral("000000000000110"));
    // XML keeps the whole answer text exactly as it was received.
    EXPECT_EQ(ret.XML, answer);
    ASSERT_EQ(ret.docZip.Count(), 5);

    // Each unpacked document's XML is expected to start with this UTF-8 declaration, even though
    // none of the sources has one.
    const QString declaracao = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    {
        SCOPED_TRACE("resNFe");
        const TdocZipCollectionItem& d = ret.docZip[0];
        EXPECT_EQ(d.NSU, QStringLiteral("000000000000101"));
        EXPECT_EQ(d.schema, TSchemaDFe::schresNFe);
        // InfZip keeps the Base64 text as received. Comparing it with a fresh Empacotar call only
        // works because gzip -n packs the same way every time.
        EXPECT_EQ(d.InfZip.toLatin1(), Empacotar(resNFe.toUtf8()));
        EXPECT_EQ(d.XML, declaracao + resNFe);
        const TresDFe& r = d.resDFe;
        EXPECT_EQ(r.chDFe, kChaveNFeSP);
        EXPECT_EQ(r.CNPJCPF, kCNPJ);
        // The source has "&amp;"; the field holds the decoded "&".
        EXPECT_EQ(r.xNome, QStringLiteral("Açúcar M&M Comércio Ltda"));
        EXPECT_EQ(r.IE, QStringLiteral("110042490114"));
        EXPECT_EQ(r.dhEmi, EncodeDateTime(2024, 1, 15, 8, 30, 0));
        EXPECT_EQ(r.tpNF, TpcnTipoNFe::tnSaida);
        EXPECT_EQ(r.vNF, Currency(1234.56));
        EXPECT_EQ(r.digVal, QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1Q="));
        EXPECT_EQ(r.dhRecbto, EncodeDateTime(2024, 1, 15, 8, 30, 5));
        EXPECT_EQ(r.nProt, QStringLiteral("135240000012345"));
        // Only the group that matches the schema is filled. The resEvento and procEvento groups of
        // a resNFe item stay empty.
        EXPECT_EQ(r.cSitDFe, TSituacaoDFe::snCancelado);
        EXPECT_EQ(d.resEvento.chDFe, QString());
        EXPECT_EQ(d.procEvento.Id, QString());
    }
    {
        SCOPED_TRACE("nfeProc");
        const TdocZipCollectionItem& d = ret.docZip[1];
        EXPECT_EQ(d.schema, TSchemaDFe::schprocNFe);
        // Only the start is checked because the fixture body is long. Its values are checked field
        // by field below.
        EXPECT_TRUE(d.XML.startsWith(declaracao + QStringLiteral("<nfeProc ")));
        const TresDFe& r = d.resDFe;
        EXPECT_EQ(r.chDFe, kChaveFixture);
        EXPECT_EQ(r.CNPJCPF, QStringLiteral("58716523000119"));
        EXPECT_EQ(r.xNome, QStringLiteral("FIMATEC TEXTIL LTDA"));
        EXPECT_EQ(r.dhEmi, EncodeDate(2010, 11, 2));  // dEmi: the 2.00 layout has no dhEmi
        EXPECT_EQ(r.tpNF, TpcnTipoNFe::tnSaida);
        // Only checked to be positive, so the test does not repeat the fixture's total.
        EXPECT_GT(r.vNF.Raw(), 0);
        EXPECT_EQ(r.nProt, QStringLiteral("135100000000001"));
        EXPECT_EQ(r.dhRecbto, EncodeDateTime(2010, 11, 2, 10, 20, 30));
        EXPECT_EQ(r.cSitDFe, TSituacaoDFe::snCancelado);
    }
    {
        SCOPED_TRACE("procEventoNFe");
        const TdocZipCollectionItem& d = ret.docZip[2];
        EXPECT_EQ(d.schema, TSchemaDFe::schprocEventoNFe);
        EXPECT_EQ(d.XML, declaracao + procEvento);
        const TprocEvento& e = d.procEvento;
        // The event Id is "ID", then the event type 110111, then the key, then the sequence "01".
        // That matches the nSeqEvento of 1 expected below.
        EXPECT_EQ(e.Id, QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01"));
        EXPECT_EQ(e.cOrgao, 35);
        EXPECT_EQ(e.tpAmb, TpcnTipoAmbiente::taHomologacao);
        EXPECT_EQ(e.CNPJ, kCNPJ);
        EXPECT_EQ(e.chDFe, kChaveNFCeSP);
        EXPECT_EQ(e.dhEvento, EncodeDateTime(2024, 2, 1, 14, 7, 5));
        EXPECT_EQ(e.tpEvento, TpcnTpEvento::teCancelamento);
        EXPECT_EQ(e.nSeqEvento, 1);
        EXPECT_EQ(e.verEvento, QStringLiteral("1.00"));
        EXPECT_EQ(e.DetEvento.Versao, QStringLiteral("1.00"));
        EXPECT_EQ(e.DetEvento.DescEvento, QStringLiteral("Cancelamento"));
        EXPECT_EQ(e.DetEvento.nProt, QStringLiteral("135240000012345"));
        EXPECT_EQ(e.DetEvento.xJust, QStringLiteral("Emissão em duplicidade por falha técnica"));
        EXPECT_EQ(e.RetInfEvento.Id, QStringLiteral("ID135240000099999"));
        EXPECT_EQ(e.RetInfEvento.cStat, 135);
        EXPECT_EQ(e.RetInfEvento.xMotivo, QStringLiteral("Evento registrado e vinculado a NF-e"));
        EXPECT_EQ(e.RetInfEvento.xEvento, QStringLiteral("Cancelamento registrado"));
        EXPECT_EQ(e.RetInfEvento.tpEvento, TpcnTpEvento::teCancelamento);
        EXPECT_EQ(e.RetInfEvento.dhRegEvento, EncodeDateTime(2024, 2, 1, 14, 7, 10));
        EXPECT_EQ(e.RetInfEvento.nProt, QStringLiteral("135240000099999"));
        // A processed event fills only procEvento; resDFe stays empty.
        EXPECT_EQ(d.resDFe.chDFe, QString());
    }
    {
        SCOPED_TRACE("resEvento in Windows-1252");
        const TdocZipCollectionItem& d = ret.docZip[3];
        EXPECT_EQ(d.schema, TSchemaDFe::schresEvento);
        // This text was packed in Windows-1252. The "çã" bytes in xEvento are not valid UTF-8, so
        // the reader has to decode them in that code page for the comparison to hold.
        const TresEvento& r = d.resEvento;
        EXPECT_EQ(r.cOrgao, 35);
        EXPECT_EQ(r.CNPJCPF, QStringLiteral("90483926086"));
        EXPECT_EQ(r.chDFe, kChaveNFCeSP);
        EXPECT_EQ(r.tpEvento, TpcnTpEvento::teCancelamento);
        EXPECT_EQ(r.nSeqEvento, 2);
        EXPECT_EQ(r.xEvento, QStringLiteral("Cancelamento da operação"));
        EXPECT_EQ(r.dhRecbto, EncodeDateTime(2024, 2, 1, 14, 7, 10));
        EXPECT_EQ(r.nProt, QStringLiteral("135240000099999"));
    }
    {
        SCOPED_TRACE("name outside Windows-1252, with a byte-order mark");
        const TdocZipCollectionItem& d = ret.docZip[4];
        // The name cannot be written in Windows-1252. An exact match shows the byte-order mark was
        // dropped and the text was read as UTF-8, with no fall back to the code page.
        EXPECT_EQ(d.resDFe.xNome, foraDoAnsi);
        EXPECT_TRUE(d.XML.contains(foraDoAnsi));
    }
}

TEST_F(RetDistDFeIntTest, AnswerWithoutDocumentsOrWithoutItsGroup)
{
    TRetDistDFeInt vazio(QStringLiteral("NFe"));
    // RetDist({}) writes no lote group. Only the status is changed to 137; ultNSU keeps its fixed
    // 105.
    vazio.Leitor.Arquivo = RetDist({}).replace(QStringLiteral("<cStat>138</cStat>"), QStringLiteral("<cStat>137</cStat>"));
    ASSERT_TRUE(vazio.LerXml());
    EXPECT_EQ(vazio.cStat, 137);
    EXPECT_EQ(vazio.ultNSU, QStringLiteral("000000000000105"));
    EXPECT_EQ(vazio.docZip.Count(), 0);

    TRetDistDFeInt semGrupo(QStringLiteral("NFe"));
    semGrupo.Leitor.Arquivo = QStringLiteral("<retConsSitNFe><cStat>217</cStat></retConsSitNFe>");
    EXPECT_FALSE(semGrupo.LerXml());
    EXPECT_EQ(semGrupo.cStat, 0);
}

TEST_F(RetDistDFeIntTest, UnknownSchemaIsKeptUnreadAndLaterDocumentsAreRead)
{
    const QByteArray desconhecido = "<procGTVe versao=\"3.00\"><chNFe>123</chNFe></procGTVe>";
    TRetDistDFeInt ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = RetDist({
        {QStringLiteral("000000000000201"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(ResNFe(QStringLiteral("Primeira")).toUtf8())},
        {QStringLiteral("000000000000202"), QStringLiteral("procGTVe_v3.00.xsd"), Empacotar(desconhecido)},
        {QStringLiteral("000000000000203"), QStringLiteral("resEvento_v1.01.xsd"), Empacotar(ResEvento().toUtf8())},
    });
    ASSERT_TRUE(ret.LerXml());
    ASSERT_EQ(ret.docZip.Count(), 3);
    const TdocZipCollectionItem& d = ret.docZip[1];
    EXPECT_EQ(d.schema, TSchemaDFe::schNaoMapeado);
    EXPECT_EQ(d.NSU, QStringLiteral("000000000000202"));
    EXPECT_EQ(d.InfZip.toLatin1(), Empacotar(desconhecido));
    // Unlike mapped documents, the unpacked text here has no XML declaration added.
    EXPECT_EQ(d.XML, QString::fromUtf8(desconhecido));
    EXPECT_EQ(d.resDFe.chDFe, QString());
    EXPECT_EQ(ret.docZip[2].schema, TSchemaDFe::schresEvento);
    EXPECT_EQ(ret.docZip[2].resEvento.nProt, QStringLiteral("135240000099999"));

    // The conversion itself still refuses the name.
    EXPECT_THROW(StrToSchemaDFe(QStringLiteral("procGTVe_v3.00.xsd")), Exception);
}

TEST_F(RetDistDFeIntTest, DamagedDocumentsRaiseAndKeepWhatWasRead)
{
    const QByteArray bom = Empacotar(ResNFe(QStringLiteral("Primeira")).toUtf8());
    ASSERT_FALSE(bom.isEmpty()) << "gzip or base64 missing";
    // Raw gzip bytes, with no Base64, so that half of the member can be cut off and then
    // re-encoded below.
    const QByteArray gzip = QByteArray::fromBase64(Empacotar(ResEvento().toUtf8()));
    // 64 MiB of zeros pack to some 64 KB.
    const QByteArray zeros = Executar(QStringLiteral("head -c 67108864 /dev/zero | gzip -n -c | base64 -w0"));
    // These bounds check that the shell really produced a small packed stream, not an empty or
    // unpacked one.
    ASSERT_GT(zeros.size(), 1000);
    ASSERT_LT(zeros.size(), 200000);

    struct Caso {
        const char* nome;
        QByteArray conteudo;
        // An empty mensagem matches any message, because contains("") is true. Those cases only
        // require that some exception is raised.
        QString mensagem;  // part of the message
    };
    const Caso casos[] = {
        {"bad Base64", QByteArray("H4sI!!!!AAAA"), QStringLiteral("Base64")},
        {"empty", QByteArray(), QStringLiteral("Base64")},
        {"truncated member", gzip.left(gzip.size() / 2).toBase64(), QString()},
        {"not compressed", QByteArray("<resNFe/>").toBase64(), QString()},
        {"64 MiB of zeros", zeros, QStringLiteral("16777216")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRetDistDFeInt ret(QStringLiteral("NFe"));
        ret.Leitor.Arquivo = RetDist({
            {QStringLiteral("000000000000301"), QStringLiteral("resNFe_v1.01.xsd"), bom},
            {QStringLiteral("000000000000302"), QStringLiteral("resEvento_v1.01.xsd"), c.conteudo},
            {QStringLiteral("000000000000303"), QStringLiteral("resNFe_v1.01.xsd"), bom},
        });
        try {
            ret.LerXml();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            // typeid comparison needs exactly Exception, not a class derived from it.
            EXPECT_TRUE(typeid(e) == typeid(Exception)) << typeid(e).name();
            EXPECT_FALSE(e.Message().isEmpty());
            EXPECT_TRUE(e.Message().contains(c.mensagem)) << e.Message().toStdString();
        }
        ASSERT_EQ(ret.docZip.Count(), 2);
        EXPECT_EQ(ret.docZip[0].resDFe.xNome, QStringLiteral("Primeira"));
        EXPECT_EQ(ret.docZip[1].NSU, QStringLiteral("000000000000302"));
        EXPECT_EQ(ret.docZip[1].XML, QString());
    }
}

// A value the reader refuses spoils only its own document, which is kept as received.
TEST_F(RetDistDFeIntTest, OddValueLeavesOnlyItsDocumentUnread)
{
    // The pattern keeps the trailing '<' so that only the whole value 2 becomes 200. The copy
    // leaves ResEvento's own text unchanged for document 503.
    const QString estranho = QString(ResEvento()).replace(QStringLiteral("<nSeqEvento>2<"),
                                                          QStringLiteral("<nSeqEvento>200<"));
    TRetDistDFeInt ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = RetDist({
        {QStringLiteral("000000000000501"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(ResNFe(QStringLiteral("Primeira")).toUtf8())},
        {QStringLiteral("000000000000502"), QStringLiteral("resEvento_v1.01.xsd"), Empacotar(estranho.toUtf8())},
        {QStringLiteral("000000000000503"), QStringLiteral("resEvento_v1.01.xsd"), Empacotar(ResEvento().toUtf8())},
    });
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.ultNSU, QStringLiteral("000000000000105"));
    ASSERT_EQ(ret.docZip.Count(), 3);
    EXPECT_EQ(ret.docZip[0].resDFe.xNome, QStringLiteral("Primeira"));
    // Erro is empty for every document that was read without trouble.
    EXPECT_EQ(ret.docZip[0].Erro, QString());

    // Nothing half read: only what the unknown schemas carry, and the reason.
    const TdocZipCollectionItem& d = ret.docZip[1];
    EXPECT_EQ(d.schema, TSchemaDFe::schNaoMapeado);
    EXPECT_EQ(d.NSU, QStringLiteral("000000000000502"));
    EXPECT_EQ(d.XML, estranho);
    EXPECT_TRUE(d.Erro.contains(QStringLiteral("200"))) << d.Erro.toStdString();
    // The fields stay at their defaults: empty key, cOrgao 0. Nothing is partly filled before the
    // value is refused.
    EXPECT_EQ(d.resEvento.chDFe, QString());
    EXPECT_EQ(d.resEvento.cOrgao, 0);

    EXPECT_EQ(ret.docZip[2].schema, TSchemaDFe::schresEvento);
    EXPECT_EQ(ret.docZip[2].resEvento.nSeqEvento, 2);
    EXPECT_EQ(ret.docZip[2].Erro, QString());
}

// A document that unpacks to nothing the reader knows is kept as received with the reason, as
// an odd one is: nothing of it read, the others read.
TEST_F(RetDistDFeIntTest, DocumentOfNothingTheReaderKnowsIsKeptUnreadWithTheReason)
{
    const QByteArray resNFe = ResNFe(QStringLiteral("Segunda")).toUtf8();
    // Packed four times here and once more in the answer: unpacking once leaves gzip bytes.
    const QByteArray quatroVezes = Executar(QStringLiteral("gzip -n -c | gzip -n -c | gzip -n -c | gzip -n -c"), resNFe);
    ASSERT_FALSE(quatroVezes.isEmpty()) << "gzip missing";
    struct Caso {
        const char* nome;
        QByteArray conteudo;
    };
    const Caso casos[] = {
        {"a summary packed five times", quatroVezes},
        {"an element no reader knows", QByteArray("<resGTVe versao=\"1.00\"><chNFe>1</chNFe></resGTVe>")},
        {"nothing at all", QByteArray()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Packed once and used both in the answer and in the comparison, so InfZip can be checked
        // byte for byte.
        const QByteArray empacotado = Empacotar(c.conteudo);
        TRetDistDFeInt ret(QStringLiteral("NFe"));
        ret.Leitor.Arquivo = RetDist({
            {QStringLiteral("000000000000701"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(ResNFe(QStringLiteral("Primeira")).toUtf8())},
            {QStringLiteral("000000000000702"), QStringLiteral("resNFe_v1.01.xsd"), empacotado},
            {QStringLiteral("000000000000703"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(ResNFe(QStringLiteral("Terceira")).toUtf8())},
        });
        ASSERT_TRUE(ret.LerXml());
        ASSERT_EQ(ret.docZip.Count(), 3);
        EXPECT_EQ(ret.docZip[0].resDFe.xNome, QStringLiteral("Primeira"));
        EXPECT_EQ(ret.docZip[2].resDFe.xNome, QStringLiteral("Terceira"));
        const TdocZipCollectionItem& d = ret.docZip[1];
        EXPECT_EQ(d.NSU, QStringLiteral("000000000000702"));
        EXPECT_EQ(d.schema, TSchemaDFe::schNaoMapeado);
        EXPECT_EQ(d.InfZip.toLatin1(), empacotado);
        // XML holds the text after a single unpacking, read with DecodeText. For the empty case
        // that is whatever DecodeText returns for no bytes.
        EXPECT_EQ(d.XML, DecodeText(c.conteudo));
        EXPECT_FALSE(d.Erro.isEmpty());
        EXPECT_EQ(d.resDFe.chDFe, QString());
    }
}

// An invoice's values come from inside its infNFe and its protocol's from its protNFe: look-alike
// groups elsewhere in the processed document are never read.
TEST_F(RetDistDFeIntTest, InvoiceGroupsAreReadOnlyInsideItsInfNFe)
{
    const QString decoys = QStringLiteral(
        "<emit><CNPJ>11222333000181</CNPJ><xNome>Falso</xNome><IE>999</IE></emit>"
        "<ide><dhEmi>2020-05-05T05:05:05-03:00</dhEmi><tpNF>0</tpNF></ide>"
        "<total><ICMSTot><vNF>9999.99</vNF></ICMSTot></total>"
        "<infProt><nProt>999999999999999</nProt><cStat>101</cStat></infProt>");
    // %1 is the key, used both in the Id and in chNFe; %2 is the decoy block, placed ahead of NFe.
    const QString nfeProc = QStringLiteral(
        "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">%2<NFe>"
        "<infNFe Id=\"NFe%1\" versao=\"4.00\"><ide><dhEmi>2024-01-15T08:30:00-03:00</dhEmi><tpNF>1</tpNF></ide>"
        "<emit><CNPJ>93623057000128</CNPJ><xNome>Genuino</xNome><IE>110042490114</IE></emit>"
        "<total><ICMSTot><vNF>150.50</vNF></ICMSTot></total></infNFe></NFe>"
        "<protNFe versao=\"4.00\"><infProt><chNFe>%1</chNFe><dhRecbto>2024-01-15T08:30:05-03:00</dhRecbto>"
        "<nProt>135240000012345</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>")
                                .arg(kChaveNFeSP, decoys);
    TRetDistDFeInt ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = RetDist(
        {{QStringLiteral("000000000000801"), QStringLiteral("procNFe_v4.00.xsd"), Empacotar(nfeProc.toUtf8())}});
    ASSERT_TRUE(ret.LerXml());
    ASSERT_EQ(ret.docZip.Count(), 1);
    const TresDFe& r = ret.docZip[0].resDFe;
    EXPECT_EQ(ret.docZip[0].Erro, QString());
    EXPECT_EQ(r.chDFe, kChaveNFeSP);
    EXPECT_EQ(r.CNPJCPF, kCNPJ);
    EXPECT_EQ(r.xNome, QStringLiteral("Genuino"));
    EXPECT_EQ(r.IE, QStringLiteral("110042490114"));
    EXPECT_EQ(r.dhEmi, EncodeDateTime(2024, 1, 15, 8, 30, 0));
    EXPECT_EQ(r.tpNF, TpcnTipoNFe::tnSaida);
    EXPECT_EQ(r.vNF, Currency(150.5));
    EXPECT_EQ(r.nProt, QStringLiteral("135240000012345"));
    // The expected snAutorizado comes from cStat 100 inside protNFe.
    EXPECT_EQ(r.cSitDFe, TSituacaoDFe::snAutorizado);
}

// Attributes are read from their element's own start tag: never from a CDATA section in its text
// nor from an element inside it.
TEST_F(RetDistDFeIntTest, AttributesComeOnlyFromTheirElementsOwnStartTag)
{
    // Checks that the text to replace is present before replacing it. If the fixture changes and
    // the pattern is gone, the case fails instead of passing with an unchanged document.
    const auto trocar = [](QString xml, const QString& de, const QString& para) {
        EXPECT_TRUE(xml.contains(de)) << de.toStdString();
        return xml.replace(de, para);
    };
    const QString idEvento = QStringLiteral("ID110111") + kChaveNFCeSP + QStringLiteral("01");
    const QString procEvento = ProcEventoCancelamento();
    // Wraps one processed event as NSU 901 in the fixed envelope.
    const auto resposta = [](const QString& documento) {
        return RetDist({{QStringLiteral("000000000000901"), QStringLiteral("procEventoNFe_v1.00.xsd"),
                         Empacotar(documento.toUtf8())}});
    };
    struct Caso {
        const char* nome;
        QString xml;
        std::function<void(const TRetDistDFeInt&)> verificar;
    };
    const Caso casos[] = {
        {"an answer without versao, its xMotivo holding one",
         trocar(trocar(resposta(procEvento), QStringLiteral("<retDistDFeInt versao=\"1.01\""),
                       QStringLiteral("<retDistDFeInt")),
                QStringLiteral("<xMotivo>Documento localizado</xMotivo>"),
                QStringLiteral("<xMotivo><![CDATA[<retDistDFeInt versao=\"9.99\">]]></xMotivo>")),
         [](const TRetDistDFeInt& r) {
             EXPECT_EQ(r.versao, QString());
             EXPECT_EQ(r.cStat, 138);
         }},
        {"an event without Id, its justification holding one",
         resposta(trocar(trocar(procEvento, QStringLiteral("<infEvento Id=\"") + idEvento + QStringLiteral("\">"),
                                QStringLiteral("<infEvento>")),
                         QStringLiteral("<xJust>Cancelamento por falha tecnica</xJust>"),
                         QStringLiteral("<xJust><![CDATA[<infEvento Id=\"ID1\">]]></xJust>"))),
         [](const TRetDistDFeInt& r) {
             ASSERT_EQ(r.docZip.Count(), 1);
             EXPECT_EQ(r.docZip[0].procEvento.Id, QString());
             EXPECT_EQ(r.docZip[0].procEvento.chDFe, kChaveNFCeSP);
         }},
        {"an event without Id beside an answer that has one",
         resposta(trocar(procEvento, QStringLiteral("<infEvento Id=\"") + idEvento + QStringLiteral("\">"),
                         QStringLiteral("<infEvento>"))),
         [](const TRetDistDFeInt& r) {
             ASSERT_EQ(r.docZip.Count(), 1);
             EXPECT_EQ(r.docZip[0].procEvento.Id, QString());
             EXPECT_EQ(r.docZip[0].procEvento.RetInfEvento.Id, QStringLiteral("ID135240000099999"));
         }},
        {"a detail without versao, its justification holding one",
         resposta(trocar(trocar(procEvento, QStringLiteral("<detEvento versao=\"1.00\">"), QStringLiteral("<detEvento>")),
                         QStringLiteral("<xJust>Cancelamento por falha tecnica</xJust>"),
                         QStringLiteral("<xJust><![CDATA[<detEvento versao=\"9.99\">]]></xJust>"))),
         [&](const TRetDistDFeInt& r) {
             ASSERT_EQ(r.docZip.Count(), 1);
             EXPECT_EQ(r.docZip[0].procEvento.DetEvento.Versao, QString());
             EXPECT_EQ(r.docZip[0].procEvento.Id, idEvento);
         }},
        {"a registration without Id, its xMotivo holding one",
         resposta(trocar(trocar(procEvento, QStringLiteral("<infEvento Id=\"ID135240000099999\">"),
                                QStringLiteral("<infEvento>")),
                         QStringLiteral("<xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"),
                         QStringLiteral("<xMotivo><![CDATA[<infEvento Id=\"ID1\">]]></xMotivo>"))),
         [](const TRetDistDFeInt& r) {
             ASSERT_EQ(r.docZip.Count(), 1);
             EXPECT_EQ(r.docZip[0].procEvento.RetInfEvento.Id, QString());
             EXPECT_EQ(r.docZip[0].procEvento.RetInfEvento.cStat, 135);
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRetDistDFeInt ret(QStringLiteral("NFe"));
        ret.Leitor.Arquivo = c.xml;
        ASSERT_TRUE(ret.LerXml());
        c.verificar(ret);
    }
}

TEST_F(RetDistDFeIntTest, AllDocumentsOfOneAnswerShareOneLimit)
{
    const QByteArray doc = ResNFe(QStringLiteral("Documento")).toUtf8();
    const QByteArray packed = Empacotar(doc);
    TRetDistDFeInt ret(QStringLiteral("NFe"));
    ret.MaxResposta = doc.size() * 2 + doc.size() / 2;
    ret.Leitor.Arquivo = RetDist({
        {QStringLiteral("000000000000401"), QStringLiteral("resNFe_v1.01.xsd"), packed},
        {QStringLiteral("000000000000402"), QStringLiteral("resNFe_v1.01.xsd"), packed},
        {QStringLiteral("000000000000403"), QStringLiteral("resNFe_v1.01.xsd"), packed},
    });
    EXPECT_THROW(ret.LerXml(), Exception);
    ASSERT_EQ(ret.docZip.Count(), 3);
    EXPECT_EQ(ret.docZip[1].resDFe.xNome, QStringLiteral("Documento"));
    EXPECT_EQ(ret.docZip[2].XML, QString());
}

// Setting aside instead of raising: a document that does not unpack, or unpacks past its own
// limit or past what is left of the answer's, is named by its NSU and left out, and the others
// are read. What a document set aside made the unpacking do counts against the answer's limit.
TEST_F(RetDistDFeIntTest, DocumentsThatDoNotUnpackAreSetAsideByTheirNsu)
{
    const QByteArray doc = ResNFe(QStringLiteral("Documento")).toUtf8();
    const QByteArray bom = Empacotar(doc);
    ASSERT_FALSE(bom.isEmpty()) << "gzip or base64 missing";
    const QByteArray gzip = QByteArray::fromBase64(bom);
    // 65536 zero bytes: enough to pass a small per-document limit while packing very small.
    const QByteArray zeros = Executar(QStringLiteral("head -c 65536 /dev/zero | gzip -n -c | base64 -w0"));
    ASSERT_FALSE(zeros.isEmpty());
    const qint64 d = doc.size();

    struct Caso {
        const char* nome;
        QByteArray segundo;  // the document of NSU 602, between two good ones
        qint64 maxDocumento, maxResposta;
        QStringList lidos;               // NSUs read, in order
        QStringList deixados;            // NSUs set aside, in order
        QString mensagem;                // part of the reason for the first one set aside
    };
    // 16 MiB per document and 128 MiB per answer, set where the limits are not under test.
    const qint64 padraoDoc = qint64(16) * 1024 * 1024, padraoResp = qint64(128) * 1024 * 1024;
    const Caso casos[] = {
        {"bad Base64", QByteArray("H4sI!!!!AAAA"), padraoDoc, padraoResp, {"601", "603"}, {"602"},
         QStringLiteral("Base64")},
        {"truncated member", gzip.left(gzip.size() / 2).toBase64(), padraoDoc, padraoResp, {"601", "603"}, {"602"},
         QString()},
        {"over its own limit", zeros, 4096, padraoResp, {"601", "603"}, {"602"}, QStringLiteral("4096")},
        {"past the answer's limit", bom, padraoDoc, d * 2 + d / 2, {"601", "602"}, {"603"}, QString()},
        {"a document set aside spends the answer's limit", zeros, 65535, d + 65536, {"601"}, {"602", "603"},
         QStringLiteral("65535")},
        {"a broken zip archive may have unpacked up to what was left", QByteArray("PK\x03\x04" "broken").toBase64(),
         padraoDoc, d * 2 + 100000, {"601"}, {"602", "603"}, QString()},
        {"nothing left of the answer's limit", bom, padraoDoc, d * 2, {"601", "602"}, {"603"},
         QStringLiteral("Limite")},
        // Base64 may be wrapped: whitespace between its characters is no error.
        {"Base64 wrapped at 76 columns", Quebrar(bom, 76, "\n"), padraoDoc, padraoResp, {"601", "602", "603"}, {},
         QString()},
        {"Base64 wrapped with CRLF and indented", "\r\n\t\t" + Quebrar(bom, 64, "\r\n\t\t") + "\r\n\t",
         padraoDoc, padraoResp, {"601", "602", "603"}, {}, QString()},
        {"Base64 with a blank in each quad", Quebrar(bom, 2, " "), padraoDoc, padraoResp, {"601", "602", "603"}, {},
         QString()},
        {"wrapped lines with a character Base64 does not have", Quebrar(bom, 76, "\n").insert(80, '!'), padraoDoc,
         padraoResp, {"601", "603"}, {"602"}, QStringLiteral("Base64")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRetDistDFeInt ret(QStringLiteral("NFe"));
        // The limits and the mode are set before LerXml, which reads them as it unpacks.
        ret.DeixarDeLado = true;
        ret.MaxDocumento = c.maxDocumento;
        ret.MaxResposta = c.maxResposta;
        ret.Leitor.Arquivo = RetDist({
            {QStringLiteral("000000000000601"), QStringLiteral("resNFe_v1.01.xsd"), bom},
            {QStringLiteral("000000000000602"), QStringLiteral("resNFe_v1.01.xsd"), c.segundo},
            {QStringLiteral("000000000000603"), QStringLiteral("resNFe_v1.01.xsd"), bom},
        });
        // Any throw fails the case but is still caught, so lidos and deixados are still compared.
        bool ok = false;
        try {
            ok = ret.LerXml();
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(ret.ultNSU, QStringLiteral("000000000000105"));
        QStringList lidos, deixados;
        for (int i = 0; i < ret.docZip.Count(); ++i) {
            // right(3) keeps the last three digits, for example "000000000000601" becomes "601",
            // to match the short NSUs in the table.
            lidos << ret.docZip[i].NSU.right(3);
            // Every item that stays in docZip must be a fully read resNFe. Set-aside documents
            // never appear here.
            EXPECT_EQ(ret.docZip[i].resDFe.xNome, QStringLiteral("Documento"));
        }
        for (const auto& x : ret.DeixadosDeLado) {
            deixados << x.NSU.right(3);
            EXPECT_FALSE(x.Erro.isEmpty());
        }
        EXPECT_EQ(lidos, c.lidos);
        EXPECT_EQ(deixados, c.deixados);
        // Only the first reason set aside is checked against mensagem.
        if (!ret.DeixadosDeLado.isEmpty()) {
            EXPECT_TRUE(ret.DeixadosDeLado[0].Erro.contains(c.mensagem)) << ret.DeixadosDeLado[0].Erro.toStdString();
        }
    }
}

TEST_F(RetDistDFeIntTest, TransportDocumentTakesItsDateAndValueFromItsOwnGroups)
{
    const QString chave = QStringLiteral("35240193623057000128570010000001231123456789");
    const QString cte =
        QStringLiteral("<cteProc versao=\"3.00\"><CTe><infCte Id=\"CTe%1\" versao=\"3.00\"><ide><dEmi>2024-01-20</dEmi>"
                       "<tpNF>1</tpNF></ide><emit><CNPJ>93623057000128</CNPJ><IE>110042490114</IE>"
                       "<xNome>Transportes Ágil</xNome></emit><vPrest><vTPrest>350.75</vTPrest></vPrest></infCte></CTe>"
                       "<protCTe versao=\"3.00\"><infProt><chCTe>%1</chCTe><dhRecbto>2024-01-20T11:00:00-03:00</dhRecbto>"
                       "<nProt>135240000077777</nProt><cStat>100</cStat></infProt></protCTe></cteProc>")
            .arg(chave);
    // This reader is built with "CTe", and the document's schema is procCTe.
    TRetDistDFeInt ret(QStringLiteral("CTe"));
    ret.Leitor.Arquivo = RetDist({{QStringLiteral("000000000000501"), QStringLiteral("procCTe_v3.00.xsd"),
                                   Empacotar(cte.toUtf8())}});
    ASSERT_TRUE(ret.LerXml());
    ASSERT_EQ(ret.docZip.Count(), 1);
    const TresDFe& r = ret.docZip[0].resDFe;
    EXPECT_EQ(ret.docZip[0].schema, TSchemaDFe::schprocCTe);
    EXPECT_EQ(r.chDFe, chave);
    EXPECT_EQ(r.CNPJCPF, kCNPJ);
    EXPECT_EQ(r.xNome, QStringLiteral("Transportes Ágil"));
    EXPECT_EQ(r.dhEmi, EncodeDate(2024, 1, 20));
    EXPECT_EQ(r.vNF, Currency(350.75));
    EXPECT_EQ(r.nProt, QStringLiteral("135240000077777"));
    EXPECT_EQ(r.cSitDFe, TSituacaoDFe::snAutorizado);
}

TEST_F(RetDistDFeIntTest, ReadsAStoredAnswerAndTheSetterCopiesTheDocuments)
{
    test::TempDir dir;
    const QString arquivo = dir.File(QStringLiteral("dist.xml"));
    {
        QFile f(arquivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Written as UTF-8 so the non-ASCII name crosses the file with no change.
        f.write(RetDist({{QStringLiteral("000000000000601"), QStringLiteral("resNFe_v1.01.xsd"),
                          Empacotar(ResNFe(QStringLiteral("Conceição")).toUtf8())}})
                    .toUtf8());
    }
    TRetDistDFeInt destino(QStringLiteral("NFe"));
    {
        auto origem = std::make_unique<TRetDistDFeInt>(QStringLiteral("NFe"));
        ASSERT_TRUE(origem->LerXMLFromFile(arquivo));
        ASSERT_EQ(origem->docZip.Count(), 1);
        // The copy is made while origem still exists. Changing origem's item afterwards, and then
        // freeing origem at the end of the block, must not reach destino.
        destino.SetdocZip(origem->docZip);
        origem->docZip[0].resDFe.xNome = QStringLiteral("alterado");
    }
    ASSERT_EQ(destino.docZip.Count(), 1);
    EXPECT_EQ(destino.docZip[0].resDFe.xNome, QStringLiteral("Conceição"));
    EXPECT_EQ(destino.docZip[0].NSU, QStringLiteral("000000000000601"));

    TRetDistDFeInt ausente(QStringLiteral("NFe"));
    // A path with no file behind it makes the read throw, not return false.
    EXPECT_THROW(ausente.LerXMLFromFile(dir.File(QStringLiteral("nada.xml"))), Exception);
}

// ---- Request ----

TEST(DistDFeIntTest, WritesEachKindOfRequestTheSchemaAccepts)
{
    struct Caso {
        const char* nome;
        bool cUFAutor;
        const char* CNPJCPF;
        const char* ultNSU;
        const char* NSU;
        QString Chave;
        // A null corpo means the body is built at run time with the key.
        const char* corpo;  // after tpAmb
    };
    const Caso casos[] = {
        {"last NSU", true, "93623057000128", "123", "", QString(),
         "<cUFAutor>35</cUFAutor><CNPJ>93623057000128</CNPJ><distNSU><ultNSU>000000000000123</ultNSU></distNSU>"},
        {"empty last NSU", false, "93623057000128", "", "", QString(),
         "<CNPJ>93623057000128</CNPJ><distNSU><ultNSU>000000000000000</ultNSU></distNSU>"},
        {"one NSU, by CPF", false, "90483926086", "77", "123", QString(),
         "<CPF>90483926086</CPF><consNSU><NSU>000000000000123</NSU></consNSU>"},
        {"NSU wins over the key", true, "93623057000128", "", "123", kChaveNFeSP,
         "<cUFAutor>35</cUFAutor><CNPJ>93623057000128</CNPJ><consNSU><NSU>000000000000123</NSU></consNSU>"},
        {"key", true, "93623057000128", "", "", kChaveNFeSP, nullptr},
    };
    const QString xsd = test::SharedPath(QStringLiteral("schemas/PL_009_V4/distDFeInt_v1.01.xsd"));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The last constructor argument decides whether cUFAutor is written. The field is set to
        // 35 in every case, but it appears only where c.cUFAutor is true. The empty third argument
        // means no wrapper element.
        TDistDFeInt dist(QStringLiteral("1.01"), NAME_SPACE, QString(), QStringLiteral("consChNFe"),
                         QStringLiteral("chNFe"), c.cUFAutor);
        dist.tpAmb = TpcnTipoAmbiente::taHomologacao;
        dist.cUFAutor = 35;
        dist.CNPJCPF = QString::fromLatin1(c.CNPJCPF);
        dist.ultNSU = QString::fromLatin1(c.ultNSU);
        dist.NSU = QString::fromLatin1(c.NSU);
        dist.Chave = c.Chave;
        // On failure, the alerts are joined with '|' so the reason shows in the test output.
        EXPECT_TRUE(dist.GerarXML()) << dist.Gerador.ListaDeAlertas.join(QLatin1Char('|')).toStdString();
        const QString corpo = c.corpo ? QString::fromUtf8(c.corpo)
                                      : QStringLiteral("<cUFAutor>35</cUFAutor><CNPJ>93623057000128</CNPJ>"
                                                       "<consChNFe><chNFe>%1</chNFe></consChNFe>")
                                            .arg(kChaveNFeSP);
        const QString xml = dist.Gerador.ArquivoFormatoXML;
        EXPECT_EQ(xml, QStringLiteral("<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\">"
                                      "<tpAmb>2</tpAmb>") +
                           corpo + QStringLiteral("</distDFeInt>"));
        // The schema check is skipped when the schema file cannot be found, as it is in Validar.
        if (!xsd.isEmpty()) {
            EXPECT_EQ(test::schema::Validate(xml.toUtf8(), xsd), QStringList());
        }
    }
}

TEST(DistDFeIntTest, InvalidKeyAlertsAndAWrapperEnclosesTheRequest)
{
    TDistDFeInt dist(QStringLiteral("1.01"), NAME_SPACE, QStringLiteral("nfeDadosMsg"), QStringLiteral("consChNFe"),
                     QStringLiteral("chNFe"), false);
    dist.CNPJCPF = kCNPJ;
    // Only the last character changes, to '1' if it was '0' and to '0' otherwise, so the key
    // differs from kChaveNFeSP in one place.
    dist.Chave = kChaveNFeSP.left(43) + QLatin1Char(kChaveNFeSP.endsWith(QLatin1Char('0')) ? '1' : '0');
    EXPECT_FALSE(dist.GerarXML());
    const QString xml = dist.Gerador.ArquivoFormatoXML;
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<nfeDadosMsg><distDFeInt ")));
    EXPECT_TRUE(xml.endsWith(QStringLiteral("</distDFeInt></nfeDadosMsg>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<chNFe>") + dist.Chave + QStringLiteral("</chNFe>")));
    ASSERT_EQ(dist.Gerador.ListaDeAlertas.size(), 1);
    EXPECT_TRUE(dist.Gerador.ListaDeAlertas.at(0).contains(QStringLiteral("ID:A12/chNFe")));
    EXPECT_TRUE(dist.Gerador.ListaDeAlertas.at(0).contains(QStringLiteral("Chave do DFe inválida")));
}

TEST(DistDFeIntTest, FileNameComesFromTheClock)
{
    FixedClock clock(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58), QTimeZone::utc()));
    ScopedClock scoped(&clock);
    TDistDFeInt dist(QStringLiteral("1.01"), NAME_SPACE, QString(), QStringLiteral("consChNFe"),
                     QStringLiteral("chNFe"), true);
    EXPECT_EQ(dist.ObterNomeArquivo(), QStringLiteral("20241231235958-con-dist-dfe.xml"));
}

}  // namespace
}  // namespace fiscal
