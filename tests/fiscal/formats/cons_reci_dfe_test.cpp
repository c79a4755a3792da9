/*
 * Checks the receipt query TConsReciDFe, its answer TRetConsReciDFe and the batch-send answer
 * TretEnvNFe. Fixtures come from string templates: ProtNFe makes one protocol, RetConsReci wraps
 * protocols in a receipt answer and RetEnviNFe wraps a send answer. Each answer is checked against
 * the shared schema, when available, before it is parsed. Reading goes through Leitor.Arquivo and
 * LerXML or LerXml. The tests cover which status reads protocols, where a protocol's Id comes
 * from, partial reads after a bad date and copying protocols to another object.
 */
#include "fiscal/formats/cons_reci_dfe.h"
#include "fiscal/formats/ret_env_nfe.h"

#include "fiscal/formats/nfe.h"
#include "tests/fiscal/formats/event_fixtures.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace fiscal {
namespace {

using namespace fiscal::test::eventos;

// Fifteen digits. The wrong-size test drops the last one.
const QString kRecibo = QStringLiteral("351000012345678");

// Schema messages for a document; empty when valid or when the schemas are absent.
QStringList Validar(const QString& xml, const char* xsd)
{
    const QString path = test::SharedPath(QStringLiteral("schemas/PL_009_V4/") + QString::fromLatin1(xsd));
    return path.isEmpty() ? QStringList() : test::schema::Validate(xml.toUtf8(), path);
}

// When id is empty, infProt gets no Id attribute. cStat fills both the cStat element and the
// xMotivo text.
QString ProtNFe(const QString& chave, const QString& nProt, int cStat, const QString& dhRecbto,
                const QString& id = QString())
{
    const QString atributo = id.isEmpty() ? QString() : QStringLiteral(" Id=\"%1\"").arg(id);
    return QStringLiteral("<protNFe versao=\"4.00\"><infProt%1><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
                          "<chNFe>%2</chNFe><dhRecbto>%3</dhRecbto><nProt>%4</nProt>"
                          "<digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal><cStat>%5</cStat>"
                          "<xMotivo>Motivo %5</xMotivo></infProt></protNFe>")
        .arg(atributo, chave, dhRecbto, nProt, QString::number(cStat));
}

// Every answer uses kRecibo as nRec. Only the status and the protocols after xMsg vary between
// tests.
QString RetConsReci(int cStat, const QString& prots)
{
    return QStringLiteral("<retConsReciNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><nRec>%1</nRec><cStat>%2</cStat>"
                          "<xMotivo>Lote processado</xMotivo><cUF>35</cUF>"
                          "<dhRecbto>2024-02-01T10:00:00-03:00</dhRecbto><cMsg>12</cMsg>"
                          "<xMsg>Mensagem da SEFAZ</xMsg>%3</retConsReciNFe>")
        .arg(kRecibo, QString::number(cStat), prots);
}

// Three protocols with statuses 100, 110 and 302, protocol numbers ending 1 to 3 and receipt
// seconds 1 to 3. The order test checks these position by position. Only the first has an Id.
QString TresProtocolos()
{
    return ProtNFe(kChaveNFeSP, QStringLiteral("135240000000001"), 100, QStringLiteral("2024-02-01T10:00:01-03:00"),
                   QStringLiteral("ID135240000000001")) +
           ProtNFe(kChaveNFCeSP, QStringLiteral("135240000000002"), 110, QStringLiteral("2024-02-01T10:00:02-03:00")) +
           ProtNFe(kChaveNFCeAM, QStringLiteral("135240000000003"), 302, QStringLiteral("2024-02-01T10:00:03-03:00"));
}

TEST(ConsReciDFeTest, WritesTheReceiptQueryTheSchemaAccepts)
{
    // The root consReciNFe is written with the given version and namespace.
    TConsReciDFe cons(QStringLiteral("4.00"), NAME_SPACE, QStringLiteral("NFe"));
    cons.tpAmb = TpcnTipoAmbiente::taHomologacao;
    cons.nRec = kRecibo;
    ASSERT_TRUE(cons.GerarXML());
    const QString xml = cons.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(xml, QStringLiteral("<consReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                  "<tpAmb>2</tpAmb><nRec>351000012345678</nRec></consReciNFe>"));
    EXPECT_EQ(Validar(xml, "consReciNFe_v4.00.xsd"), QStringList());
    // The file name is the receipt number followed by -ped-rec.xml.
    EXPECT_EQ(cons.ObterNomeArquivo(), QStringLiteral("351000012345678-ped-rec.xml"));
}

TEST(ConsReciDFeTest, ReceiptNumberOfTheWrongSizeIsWrittenWithAnAlert)
{
    TConsReciDFe cons(QStringLiteral("4.00"), NAME_SPACE, QStringLiteral("NFe"));
    // Fourteen digits: the number is still written, but one too-short alert under BP04 makes
    // GerarXML return false.
    cons.nRec = kRecibo.left(14);
    EXPECT_FALSE(cons.GerarXML());
    EXPECT_TRUE(cons.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<nRec>35100001234567</nRec>")));
    ASSERT_EQ(cons.Gerador.ListaDeAlertas.size(), 1);
    EXPECT_TRUE(cons.Gerador.ListaDeAlertas.at(0).contains(QStringLiteral("BP04")));
    EXPECT_TRUE(cons.Gerador.ListaDeAlertas.at(0).contains(ERR_MSG_MENOR));

    // A name from a receipt number keeps its digits only.
    cons.nRec = QStringLiteral("../35/1000");
    // The digits 35 and 1000 join as 351000, so no slash or dot reaches the file name.
    EXPECT_EQ(cons.ObterNomeArquivo(), QStringLiteral("351000-ped-rec.xml"));
}

TEST(RetConsReciDFeTest, ProcessedBatchGivesEveryProtocolInDocumentOrder)
{
    // Status 104 is the one whose protocols are read.
    const QString answer = RetConsReci(104, TresProtocolos());
    ASSERT_EQ(Validar(answer, "retConsReciNFe_v4.00.xsd"), QStringList());

    TRetConsReciDFe ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXML());
    EXPECT_EQ(ret.versao, QStringLiteral("4.00"));
    EXPECT_EQ(ret.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(ret.nRec, kRecibo);
    EXPECT_EQ(ret.cStat, 104);
    EXPECT_EQ(ret.cUF, 35);
    EXPECT_EQ(ret.cMsg, 12);
    EXPECT_EQ(ret.xMsg, QStringLiteral("Mensagem da SEFAZ"));

    ASSERT_EQ(ret.ProtDFe.Count(), 3);
    const QString chaves[] = {kChaveNFeSP, kChaveNFCeSP, kChaveNFCeAM};
    const int status[] = {100, 110, 302};
    for (int i = 0; i < 3; ++i) {
        const TProtDFeCollectionItem& p = ret.ProtDFe[i];
        EXPECT_EQ(p.chDFe, chaves[i]) << i;
        EXPECT_EQ(p.cStat, status[i]) << i;
        // nProt ends in i + 1, so index 0 expects 135240000000001.
        EXPECT_EQ(p.nProt, QStringLiteral("13524000000000%1").arg(i + 1)) << i;
        // The receipt seconds follow the index too, and the -03:00 offset is not applied.
        EXPECT_EQ(p.dhRecbto, EncodeDateTime(2024, 2, 1, 10, 0, i + 1)) << i;
        EXPECT_EQ(p.digVal, QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1Q=")) << i;
        // XMLprotDFe holds the whole protNFe element text, from start tag to end tag.
        EXPECT_TRUE(p.XMLprotDFe.startsWith(QStringLiteral("<protNFe versao=\"4.00\">"))) << i;
        EXPECT_TRUE(p.XMLprotDFe.endsWith(QStringLiteral("</protNFe>"))) << i;
        EXPECT_TRUE(p.XMLprotDFe.contains(chaves[i])) << i;
    }
    EXPECT_EQ(ret.ProtDFe[0].Id, QStringLiteral("ID135240000000001"));
    EXPECT_EQ(ret.ProtDFe[1].Id, QString());
}

// infProt's Id is optional: without it, none is taken from a text inside the protocol.
TEST(RetConsReciDFeTest, AProtocolsIdComesOnlyFromItsOwnStartTag)
{
    QString prot = ProtNFe(kChaveNFCeSP, QStringLiteral("135240000000002"), 100,
                           QStringLiteral("2024-02-01T10:00:02-03:00"));
    // An infProt start tag with an Id is hidden inside CDATA in xMotivo. The Id must come only
    // from the real infProt tag, which has none.
    prot.replace(QStringLiteral("<xMotivo>Motivo 100</xMotivo>"),
                 QStringLiteral("<xMotivo><![CDATA[<infProt Id=\"ID999\">]]></xMotivo>"));
    TRetConsReciDFe ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = RetConsReci(104, prot);
    ASSERT_TRUE(ret.LerXML());
    ASSERT_EQ(ret.ProtDFe.Count(), 1);
    EXPECT_EQ(ret.ProtDFe[0].Id, QString());
    EXPECT_EQ(ret.ProtDFe[0].nProt, QStringLiteral("135240000000002"));
}

TEST(RetConsReciDFeTest, OnlyStatus104ReadsProtocolsAndOnlyItsOwnSuffixIsTheAnswer)
{
    // Status 105 with the same three protocols: LerXML succeeds, but no protocol is read.
    const QString emProcessamento = RetConsReci(105, TresProtocolos());
    ASSERT_EQ(Validar(emProcessamento, "retConsReciNFe_v4.00.xsd"), QStringList());
    TRetConsReciDFe ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = emProcessamento;
    ASSERT_TRUE(ret.LerXML());
    EXPECT_EQ(ret.cStat, 105);
    EXPECT_EQ(ret.ProtDFe.Count(), 0);

    // A reader built with CTe does not accept this NFe answer, so it fails and reads no protocols.
    TRetConsReciDFe cte(QStringLiteral("CTe"));
    cte.Leitor.Arquivo = RetConsReci(104, TresProtocolos());
    EXPECT_FALSE(cte.LerXML());
    EXPECT_EQ(cte.ProtDFe.Count(), 0);

    // A prot without infProt leaves an empty protocol.
    TRetConsReciDFe vazio(QStringLiteral("NFe"));
    vazio.Leitor.Arquivo = RetConsReci(104, QStringLiteral("<protNFe versao=\"4.00\"></protNFe>"));
    ASSERT_TRUE(vazio.LerXML());
    // The empty protNFe still gives one protocol, with an empty key and XMLprotDFe holding the
    // element text as given.
    ASSERT_EQ(vazio.ProtDFe.Count(), 1);
    EXPECT_EQ(vazio.ProtDFe[0].chDFe, QString());
    EXPECT_EQ(vazio.ProtDFe[0].XMLprotDFe, QStringLiteral("<protNFe versao=\"4.00\"></protNFe>"));
}

TEST(RetConsReciDFeTest, ABadDateGivesFalseAndKeepsWhatWasRead)
{
    // Only the second protocol's receipt time is broken. The first is read whole, the second is
    // added with its key before the failure, and the third is never reached.
    const QString prots = TresProtocolos().replace(QStringLiteral("2024-02-01T10:00:02"), QStringLiteral("2024-0X-01T10:00:02"));
    TRetConsReciDFe ret(QStringLiteral("NFe"));
    ret.Leitor.Arquivo = RetConsReci(104, prots);
    EXPECT_FALSE(ret.LerXML());
    EXPECT_EQ(ret.cStat, 104);
    ASSERT_EQ(ret.ProtDFe.Count(), 2);
    EXPECT_EQ(ret.ProtDFe[0].nProt, QStringLiteral("135240000000001"));
    EXPECT_EQ(ret.ProtDFe[1].chDFe, kChaveNFCeSP);

    TRetConsReciDFe semRaiz(QStringLiteral("NFe"));
    // An HTML body has no receipt-answer root and is refused.
    semRaiz.Leitor.Arquivo = QStringLiteral("<html>erro</html>");
    EXPECT_FALSE(semRaiz.LerXML());
}

TEST(RetConsReciDFeTest, SetterCopiesTheProtocolsSoTheSourceCanGo)
{
    TRetConsReciDFe destino(QStringLiteral("NFe"));
    {
        auto origem = std::make_unique<TRetConsReciDFe>(QStringLiteral("NFe"));
        origem->Leitor.Arquivo = RetConsReci(104, TresProtocolos());
        ASSERT_TRUE(origem->LerXML());
        destino.SetProtDFe(origem->ProtDFe);
        // Changing the source after the copy must not reach the destination, whose first key stays
        // kChaveNFeSP.
        origem->ProtDFe[0].chDFe = QStringLiteral("alterada");
    }
    ASSERT_EQ(destino.ProtDFe.Count(), 3);
    EXPECT_EQ(destino.ProtDFe[0].chDFe, kChaveNFeSP);
    EXPECT_EQ(destino.ProtDFe[2].nProt, QStringLiteral("135240000000003"));
}

// A send answer whose status and trailing content vary: an infRec group or a protocol after
// dhRecbto.
QString RetEnviNFe(int cStat, const QString& depois)
{
    return QStringLiteral("<retEnviNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat>"
                          "<xMotivo>Lote recebido</xMotivo><cUF>35</cUF>"
                          "<dhRecbto>2024-02-01T09:59:58-03:00</dhRecbto>%2</retEnviNFe>")
        .arg(QString::number(cStat), depois);
}

TEST(RetEnvNFeTest, AsynchronousAnswerGivesTheReceipt)
{
    // Status 103 with infRec gives an asynchronous receipt with an average time of 3.
    const QString answer =
        RetEnviNFe(103, QStringLiteral("<infRec><nRec>%1</nRec><tMed>3</tMed></infRec>").arg(kRecibo));
    ASSERT_EQ(Validar(answer, "retEnviNFe_v4.00.xsd"), QStringList());
    TretEnvNFe ret;
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.versao, QStringLiteral("4.00"));
    EXPECT_EQ(ret.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(ret.verAplic, QStringLiteral("SP_NFE_PL009_V4"));
    EXPECT_EQ(ret.cStat, 103);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Lote recebido"));
    EXPECT_EQ(ret.cUF, 35);
    EXPECT_EQ(ret.infRec.nRec, kRecibo);
    EXPECT_EQ(ret.infRec.tMed, 3);
    // The receipt time is the answer's own: infRec carries none.
    EXPECT_EQ(ret.infRec.dhRecbto, EncodeDateTime(2024, 2, 1, 9, 59, 58));
}

TEST(RetEnvNFeTest, SynchronousAnswerHasNoReceiptNumber)
{
    // Status 104 with a protocol and no infRec leaves nRec empty and tMed at 0.
    const QString answer = RetEnviNFe(104, ProtNFeAutorizada());
    ASSERT_EQ(Validar(answer, "retEnviNFe_v4.00.xsd"), QStringList());
    TretEnvNFe ret;
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.cStat, 104);
    EXPECT_EQ(ret.infRec.nRec, QString());
    EXPECT_EQ(ret.infRec.tMed, 0);

    TretEnvNFe semData;
    // With no dhRecbto at all, reading still succeeds and infRec.dhRecbto stays 0.
    semData.Leitor.Arquivo = QStringLiteral("<retEnviNFe versao=\"4.00\"><cStat>225</cStat></retEnviNFe>");
    ASSERT_TRUE(semData.LerXml());
    EXPECT_EQ(semData.infRec.dhRecbto, 0);

    TretEnvNFe semRaiz;
    // A receipt-answer root is not a send answer. Reading fails before any field is set, so cStat
    // stays 0.
    semRaiz.Leitor.Arquivo = QStringLiteral("<retConsReciNFe versao=\"4.00\"><cStat>104</cStat></retConsReciNFe>");
    EXPECT_FALSE(semRaiz.LerXml());
    EXPECT_EQ(semRaiz.cStat, 0);
}

}  // namespace
}  // namespace fiscal
