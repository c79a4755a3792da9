/*
 * Checks how a CSC administration request is written and how its answer is read. Each request test
 * fills a TAdmCSCNFCe, calls GerarXML and compares either Gerador.ArquivoFormatoXML or
 * Gerador.ListaDeAlertas. The answer test puts text in Leitor.Arquivo of a TRetAdmCSCNFCe and
 * calls LerXml before reading its fields and its dadosCsc items. The file-name test installs a
 * fixed clock for its scope, so the name depends only on that clock.
 */
#include "fiscal/formats/adm_csc_nfce.h"

#include "platform/core/clock.h"

#include <gtest/gtest.h>

namespace fiscal {
namespace {

// A made-up code of the right size; nothing real.
const QString kCodigoTeste = QStringLiteral("ABCDEF0123456789");

// Expected opening of each request, up to raizCNPJ. Only indOp varies, so the three operations
// share it and differ only in what follows.
QString Cabecalho(const char* indOp)
{
    return QStringLiteral("<admCscNFCe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
                          "<tpAmb>2</tpAmb><indOp>%1</indOp><raizCNPJ>93623057</raizCNPJ>")
        .arg(QString::fromLatin1(indOp));
}

TEST(AdmCSCNFCeTest, OnlyARevocationCarriesTheCode)
{
    TAdmCSCNFCe adm;
    adm.Versao = QStringLiteral("1.00");
    adm.tpAmb = TpcnTipoAmbiente::taHomologacao;
    adm.raizCNPJ = QStringLiteral("93623057");
    // The revocation case expects this id zero-padded to six digits: 2 is written as 000002.
    adm.idCsc = 2;
    adm.codigoCsc = kCodigoTeste;

    // One object is reused for all three operations. Each GerarXML must rebuild the output from
    // nothing, or the later comparisons would carry earlier text.
    adm.indOP = TpcnIndOperacao::ioNovoCSC;
    ASSERT_TRUE(adm.GerarXML());
    EXPECT_EQ(adm.Gerador.ArquivoFormatoXML, Cabecalho("2") + QStringLiteral("</admCscNFCe>"));

    adm.indOP = TpcnIndOperacao::ioConsultaCSC;
    ASSERT_TRUE(adm.GerarXML());
    EXPECT_EQ(adm.Gerador.ArquivoFormatoXML, Cabecalho("1") + QStringLiteral("</admCscNFCe>"));

    adm.indOP = TpcnIndOperacao::ioRevogaCSC;
    ASSERT_TRUE(adm.GerarXML());
    // EXPECT_TRUE with == is used instead of EXPECT_EQ, because EXPECT_EQ would print both
    // strings, and with them the code, on failure.
    EXPECT_TRUE(adm.Gerador.ArquivoFormatoXML ==
                Cabecalho("3") + QStringLiteral("<dadosCsc><idCsc>000002</idCsc><codigoCsc>") + kCodigoTeste +
                    QStringLiteral("</codigoCsc></dadosCsc></admCscNFCe>"));
}

TEST(AdmCSCNFCeTest, ACodeOfTheWrongSizeAlertsWithoutQuotingIt)
{
    TAdmCSCNFCe adm;
    adm.Versao = QStringLiteral("1.00");
    adm.raizCNPJ = QStringLiteral("93623057");
    adm.indOP = TpcnIndOperacao::ioRevogaCSC;
    adm.idCsc = 1;
    // The test code has 16 characters, so this is 15, one short. The size check fails with the
    // too-short message.
    adm.codigoCsc = kCodigoTeste.left(15);
    EXPECT_FALSE(adm.GerarXML());
    // Only the code field fails, so exactly one alert is expected.
    ASSERT_EQ(adm.Gerador.ListaDeAlertas.size(), 1);
    const QString alerta = adm.Gerador.ListaDeAlertas.at(0);
    EXPECT_TRUE(alerta.contains(QStringLiteral("AP08")));
    EXPECT_TRUE(alerta.contains(ERR_MSG_MENOR));
    EXPECT_FALSE(alerta.contains(adm.codigoCsc));  // the alert itself is not printed: it could hold the code

    // Other fields still quote their value.
    adm.codigoCsc = kCodigoTeste;
    // Seven digits instead of eight make the root the only failing field. Its alert, unlike the
    // code's, quotes the value in brackets.
    adm.raizCNPJ = QStringLiteral("9362305");
    EXPECT_FALSE(adm.GerarXML());
    ASSERT_EQ(adm.Gerador.ListaDeAlertas.size(), 1);
    EXPECT_TRUE(adm.Gerador.ListaDeAlertas.at(0).contains(QStringLiteral("[9362305]")));
}

TEST(AdmCSCNFCeTest, FileNameComesFromTheClock)
{
    // The fixed UTC time 04:07:05 becomes 040705 at the end of the name, after the eight-digit
    // date. ScopedClock keeps this clock in use for the scope.
    FixedClock clock(QDateTime(QDate(2024, 2, 1), QTime(4, 7, 5), QTimeZone::utc()));
    ScopedClock scoped(&clock);
    TAdmCSCNFCe adm;
    EXPECT_EQ(adm.ObterNomeArquivo(), QStringLiteral("20240201040705-ped-csc.xml"));
}

// A consultation answer with status 150. The dadosCsc groups are placed at the end, after xMotivo.
QString RetAdmCsc(const QString& dados)
{
    return QStringLiteral("<retAdmCscNFCe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>2</tpAmb><indOp>1</indOp><cStat>150</cStat>"
                          "<xMotivo>Consulta CSC realizada</xMotivo>%1</retAdmCscNFCe>")
        .arg(dados);
}

TEST(RetAdmCSCNFCeTest, ReadsEveryCodeOrOneEmptyItem)
{
    TRetAdmCSCNFCe ret;
    ret.Leitor.Arquivo = RetAdmCsc(QStringLiteral("<dadosCsc><idCsc>000001</idCsc><codigoCsc>") + kCodigoTeste +
                                   QStringLiteral("</codigoCsc></dadosCsc><dadosCsc><idCsc>000002</idCsc>"
                                                  "<codigoCsc>0123456789ABCDEF</codigoCsc></dadosCsc>"));
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.versao, QStringLiteral("1.00"));
    EXPECT_EQ(ret.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(ret.indOP, TpcnIndOperacao::ioConsultaCSC);
    EXPECT_EQ(ret.cStat, 150);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Consulta CSC realizada"));
    ASSERT_EQ(ret.dadosCsc.Count(), 2);
    EXPECT_EQ(ret.dadosCsc[0].idCsc, 1);
    // EXPECT_TRUE again keeps the code out of a failure message.
    EXPECT_TRUE(ret.dadosCsc[0].codigoCsc == kCodigoTeste);
    EXPECT_EQ(ret.dadosCsc[1].idCsc, 2);

    // An answer with no dadosCsc still yields one item, with id 0 and an empty code, so index 0
    // exists even then.
    TRetAdmCSCNFCe semDados;
    semDados.Leitor.Arquivo = RetAdmCsc(QString());
    ASSERT_TRUE(semDados.LerXml());
    ASSERT_EQ(semDados.dadosCsc.Count(), 1);
    EXPECT_EQ(semDados.dadosCsc[0].idCsc, 0);
    EXPECT_EQ(semDados.dadosCsc[0].codigoCsc, QString());

    // The root is the request's admCscNFCe, not the answer's, so reading fails and no item is
    // added.
    TRetAdmCSCNFCe semRaiz;
    semRaiz.Leitor.Arquivo = QStringLiteral("<admCscNFCe versao=\"1.00\"><tpAmb>2</tpAmb></admCscNFCe>");
    EXPECT_FALSE(semRaiz.LerXml());
    EXPECT_EQ(semRaiz.dadosCsc.Count(), 0);
}

}  // namespace
}  // namespace fiscal
