/*
 * Checks the XML and the file names of the status, situation, voiding and event requests, and the
 * parsing of the status and situation answers. Requests are written by GerarXML and validated
 * against the schema that FISCAL_REQUIRE_SHARED locates. File names come either from a fixed clock
 * installed for the test scope or from the digits of a key. Answers are parsed by LerXml from
 * Leitor.Arquivo, using event_fixtures for protocols and cancellation events. Reusing one reader
 * shows that a second read clears what the first filled.
 */
#include "fiscal/formats/cons_sit_nfe.h"
#include "fiscal/base/exception.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/formats/cons_stat_serv.h"

#include "fiscal/formats/nfe.h"
#include "platform/core/clock.h"
#include "tests/fiscal/formats/event_fixtures.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

using namespace fiscal::test::eventos;

// Short form of EncodeDateTime for the expected times below.
TDateTime DataHora(int y, int mo, int d, int h, int mi, int s) { return EncodeDateTime(y, mo, d, h, mi, s); }

// Schema messages for an answer fixture; empty when valid or when the schemas are absent.
QStringList ValidarResposta(const QString& answer)
{
    const QString xsd = test::SharedPath(QStringLiteral("schemas/PL_009_V4/retConsSitNFe_v4.00.xsd"));
    return xsd.isEmpty() ? QStringList() : test::schema::Validate(answer.toUtf8(), xsd);
}

TEST(ConsStatServTest, WritesTheStatusRequestThatTheSchemaAccepts)
{
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/consStatServ_v4.00.xsd");
    TConsStatServ cons(QStringLiteral("4.00"), NAME_SPACE, QString(), true);
    cons.tpAmb = TpcnTipoAmbiente::taHomologacao;
    cons.cUF = 35;
    ASSERT_TRUE(cons.GerarXML());
    const QString xml = cons.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(xml, QStringLiteral("<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                  "<tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>"));
    EXPECT_EQ(test::schema::Validate(xml.toUtf8(), xsd), QStringList());

    // With GerarcUF false, the cUF element is left out entirely rather than written empty.
    cons.GerarcUF = false;
    ASSERT_TRUE(cons.GerarXML());
    EXPECT_FALSE(cons.Gerador.ArquivoFormatoXML.contains(QStringLiteral("cUF")));
}

TEST(ConsStatServTest, FileNamesComeFromOneClockReadingAndFromTheKeyDigits)
{
    // One fixed UTC time drives the status name: 14:07:05 ends it as 140705, after the eight-digit
    // date.
    FixedClock clock(QDateTime(QDate(2024, 2, 1), QTime(14, 7, 5), QTimeZone::utc()));
    ScopedClock scoped(&clock);
    TConsStatServ status(QStringLiteral("4.00"), NAME_SPACE, QString(), true);
    EXPECT_EQ(status.ObterNomeArquivo(), QStringLiteral("20240201140705-ped-sta.xml"));

    TConsSitNFe sit;
    // The NFe prefix is dropped, so only the key's digits make the name.
    sit.chNFe = QStringLiteral("NFe") + kChaveNFCeSP;
    EXPECT_EQ(sit.ObterNomeArquivo(), kChaveNFCeSP + QStringLiteral("-ped-sit.xml"));
}

TEST(FileNamesFromContentTest, ANameOver255BytesIsRefused)
{
    // 243 digits + "-ped-sit.xml" is exactly 255 bytes; one digit more is too long
    const QString digitos243(243, QLatin1Char('7'));
    struct Case {
        const char* name;
        QString digitos;
        std::function<QString(const QString&)> nome;
        qsizetype sufixo;
    };
    // sufixo is the length each builder adds: 12 characters for consultation and voiding, 13 for
    // the event. So 255 - sufixo digits give exactly 255.
    const Case cases[] = {
        {"consultation", digitos243, [](const QString& d) { TConsSitNFe c; c.chNFe = d; return c.ObterNomeArquivo(); }, 12},
        {"voiding", digitos243, [](const QString& d) { TinutNFe i; i.IDInutilizacao = QStringLiteral("ID") + d; return i.ObterNomeArquivo(); }, 12},
        {"event", digitos243, [](const QString& d) {
             TEventoNFe e;
             e.Evento.New().InfEvento.chNFe = d;
             return e.ObterNomeArquivo(TpcnTpEvento::teEPECNFe);
         }, 13},
    };
    for (const Case& c : cases) {
        // This gives 243 digits for the 12-character suffixes and 242 for the event's 13, reaching
        // 255 in each case.
        const QString curto = c.digitos.left(255 - c.sufixo);
        // Any Exception here is a failure, because a 255-byte name must be accepted.
        try {
            EXPECT_EQ(c.nome(curto).size(), 255) << c.name;
        } catch (const Exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        try {
            // One more digit makes 256 bytes. The builder must throw ERORuDFeException with a
            // message naming the 255-byte limit.
            c.nome(curto + QLatin1Char('1'));
            ADD_FAILURE() << c.name << ": a 256-byte name was accepted";
        } catch (const ERORuDFeException& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("255 bytes"))) << c.name;
        }
    }
}

TEST(ConsSitNFeTest, WritesTheConsultationThatTheSchemaAccepts)
{
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/consSitNFe_v4.00.xsd");
    TConsSitNFe cons;
    cons.tpAmb = TpcnTipoAmbiente::taHomologacao;
    cons.chNFe = kChaveNFCeSP;
    cons.Versao = QStringLiteral("4.00");
    ASSERT_TRUE(cons.GerarXML());
    EXPECT_EQ(test::schema::Validate(cons.Gerador.ArquivoFormatoXML.toUtf8(), xsd), QStringList());
}

TEST(ConsSitNFeTest, ShortKeyIsWrittenWithOneAlertAndTheNextGoodRequestSucceeds)
{
    TConsSitNFe cons;
    cons.Versao = QStringLiteral("4.00");
    // The key is cut to 43 characters, shorter than allowed, so the chNFe check fails but the
    // value is still written.
    cons.chNFe = kChaveNFCeSP.left(43);
    EXPECT_FALSE(cons.GerarXML());
    EXPECT_TRUE(cons.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<chNFe>") + cons.chNFe + QStringLiteral("</chNFe>")));
    ASSERT_EQ(cons.Gerador.ListaDeAlertas.size(), 1);
    // The alert quotes the cut key in brackets after the too-short message.
    EXPECT_TRUE(cons.Gerador.ListaDeAlertas.at(0).contains(
        QStringLiteral("Tamanho menor que o mínimo permitido [") + cons.chNFe + QLatin1Char(']')));

    // The alerts of a failed request do not fail the next one.
    cons.chNFe = kChaveNFCeSP;
    EXPECT_TRUE(cons.GerarXML());
    EXPECT_TRUE(cons.Gerador.ListaDeAlertas.isEmpty());
}

TEST(RetConsStatServTest, ReadsARealStatusAnswer)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/retConsStatServ.xml");
    TRetConsStatServ ret{QString()};
    // The answer comes from a shared fixture file decoded as UTF-8.
    ret.Leitor.Arquivo = QString::fromUtf8(test::ReadBytes(path));
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.versao, QStringLiteral("3.10"));
    EXPECT_EQ(ret.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(ret.verAplic, QStringLiteral("SP_NFE_PL_008f"));
    EXPECT_EQ(ret.cStat, 107);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Serviço em Operação"));
    EXPECT_EQ(ret.cUF, 35);
    EXPECT_EQ(ret.dhRecbto, DataHora(2015, 5, 31, 12, 24, 12));
    EXPECT_EQ(ret.tMed, 1);
    // The fixture has no dhRetorno, which reads as 0.
    EXPECT_EQ(ret.dhRetorno, 0.0);

    // A situation-answer root is refused by the status reader.
    ret.Leitor.Arquivo = QStringLiteral("<retConsSitNFe versao=\"4.00\"><cStat>217</cStat></retConsSitNFe>");
    EXPECT_FALSE(ret.LerXml());
}

TEST(RetConsSitNFeTest, AuthorisedAnswerFillsTheProtocol)
{
    // RetConsSit builds the answer from a status, a reason and trailing content: here only the
    // authorising protocol.
    const QString answer = RetConsSit(100, QStringLiteral("Autorizado o uso da NF-e"), ProtNFeAutorizada());
    ASSERT_EQ(ValidarResposta(answer), QStringList()) << "the fixture follows the schema";

    TRetConsSitNFe ret;
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.versao, QStringLiteral("4.00"));
    EXPECT_EQ(ret.cStat, 100);
    EXPECT_EQ(ret.cUF, 35);
    EXPECT_EQ(ret.chNFe, kChaveNFCeSP);
    EXPECT_EQ(ret.dhRecbto, DataHora(2024, 2, 2, 9, 30, 0));
    // XMLprotNFe keeps the protocol element's text exactly as it appears in the answer.
    EXPECT_EQ(ret.XMLprotNFe, ProtNFeAutorizada());
    EXPECT_EQ(ret.protNFe.nProt, QStringLiteral("135240000012345"));
    EXPECT_EQ(ret.protNFe.cStat, 100);
    EXPECT_EQ(ret.protNFe.chNFe, kChaveNFCeSP);
    EXPECT_EQ(ret.protNFe.digVal, QStringLiteral("QUJDREVGR0hJSktMTU5PUFFSU1Q="));
    EXPECT_EQ(ret.protNFe.dhRecbto, DataHora(2024, 2, 1, 10, 0, 1));
    EXPECT_EQ(ret.protNFe.tpAmb, TpcnTipoAmbiente::taHomologacao);
    // No infCanc and no events: retCancNFe's status stays 0 and the event list stays empty.
    EXPECT_EQ(ret.retCancNFe.cStat, 0);
    EXPECT_EQ(ret.procEventoNFe.Count(), 0);
}

TEST(RetConsSitNFeTest, CancelledAnswerCarriesTheCancellationEventAndASecondReadKeepsNothingOfIt)
{
    const QString answer = RetConsSit(101, QStringLiteral("Cancelamento de NF-e homologado"),
                                      ProtNFeAutorizada() + ProcEventoCancelamento());
    ASSERT_EQ(ValidarResposta(answer), QStringList()) << "the fixture follows the schema";

    TRetConsSitNFe ret;
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.cStat, 101);
    EXPECT_EQ(ret.protNFe.nProt, QStringLiteral("135240000012345"));
    ASSERT_EQ(ret.procEventoNFe.Count(), 1);
    const TRetEventoNFe& evento = ret.procEventoNFe[0].RetEventoNFe;
    EXPECT_EQ(evento.InfEvento.tpEvento, TpcnTpEvento::teCancelamento);
    EXPECT_EQ(evento.InfEvento.chNFe, kChaveNFCeSP);
    EXPECT_EQ(evento.InfEvento.detEvento.xJust, QStringLiteral("Cancelamento por falha tecnica"));
    ASSERT_EQ(evento.retEvento.Count(), 1);
    EXPECT_EQ(evento.retEvento[0].RetInfEvento.cStat, 135);
    EXPECT_EQ(evento.retEvento[0].RetInfEvento.nProt, QStringLiteral("135240000099999"));
    // XML holds the event's text as Latin-1 bytes, compared with the fixture converted the same
    // way.
    EXPECT_EQ(evento.XML, ProcEventoCancelamento().toLatin1());

    // An answer without protocol or events leaves nothing of the previous one.
    ret.Leitor.Arquivo = RetConsSit(217, QStringLiteral("Rejeicao: NF-e nao consta na base de dados da SEFAZ"), QString());
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.cStat, 217);
    EXPECT_EQ(ret.protNFe.nProt, QString());
    EXPECT_EQ(ret.protNFe.cStat, 0);
    EXPECT_EQ(ret.XMLprotNFe, QString());
    EXPECT_EQ(ret.procEventoNFe.Count(), 0);
}

TEST(RetConsSitNFeTest, EventsComeInDocumentOrderAndAnInfCancGroupFillsTheCancellation)
{
    // An infCanc group is read into retCancNFe separately from the events; its dhRecbto carries no
    // offset.
    const QString infCanc = QStringLiteral(
        "<retCancNFe versao=\"2.00\"><infCanc><tpAmb>2</tpAmb><verAplic>SP_NFE_PL_006</verAplic><cStat>101</cStat>"
        "<xMotivo>Cancelamento de NF-e homologado</xMotivo><cUF>35</cUF><chNFe>%1</chNFe>"
        "<dhRecbto>2011-03-01T10:00:00</dhRecbto><nProt>135110000054321</nProt></infCanc></retCancNFe>")
                                .arg(kChaveNFCeSP);
    TRetConsSitNFe ret;
    ret.Leitor.Arquivo = RetConsSit(101, QStringLiteral("Cancelamento de NF-e homologado"),
                                    ProtNFeAutorizada() + infCanc + ProcEventoCancelamento() +
                                        ProcEventoCancelamento(QStringLiteral("Segunda justificativa do evento"),
                                                               QStringLiteral("135240000077777")));
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.retCancNFe.cStat, 101);
    EXPECT_EQ(ret.retCancNFe.nProt, QStringLiteral("135110000054321"));
    EXPECT_EQ(ret.retCancNFe.chNFE, kChaveNFCeSP);
    EXPECT_EQ(ret.retCancNFe.dhRecbto, DataHora(2011, 3, 1, 10, 0, 0));
    ASSERT_EQ(ret.procEventoNFe.Count(), 2);
    EXPECT_EQ(ret.procEventoNFe[0].RetEventoNFe.retEvento[0].RetInfEvento.nProt, QStringLiteral("135240000099999"));
    EXPECT_EQ(ret.procEventoNFe[1].RetEventoNFe.retEvento[0].RetInfEvento.nProt, QStringLiteral("135240000077777"));
    EXPECT_EQ(ret.procEventoNFe[1].RetEventoNFe.InfEvento.detEvento.xJust,
              QStringLiteral("Segunda justificativa do evento"));
}

TEST(RetConsSitNFeTest, MissingRootOrBadDateGivesFalse)
{
    TRetConsSitNFe ret;
    // A status-answer root is refused by the situation reader.
    ret.Leitor.Arquivo = QStringLiteral("<retConsStatServ><cStat>107</cStat></retConsStatServ>");
    EXPECT_FALSE(ret.LerXml());

    ret.Leitor.Arquivo = QStringLiteral("<retConsSitNFe versao=\"4.00\"><cStat>100</cStat>"
                                        "<dhRecbto>2024-02-31T10:00:00</dhRecbto></retConsSitNFe>");
    EXPECT_FALSE(ret.LerXml());
    EXPECT_EQ(ret.cStat, 100) << "fields read before the failure keep their values";
}

}  // namespace
}  // namespace fiscal
