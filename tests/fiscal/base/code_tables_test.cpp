/*
 * Checks the invoice-header code tables. Each enumeration goes through ExpectRoundTrip with its
 * last value and the value an unknown text reads as. Single cases then pin written codes,
 * fallbacks and the state-number lookup. Because Read calls each reader twice, with ok starting
 * true and then false, every expected pair also proves that ok is always written.
 */
#include "fiscal/base/code_tables.h"

#include "tests/fiscal/base/code_table_checks.h"

using namespace fiscal;
using namespace fiscal::test;

TEST(IdentificationCodes, EveryValueRoundTrips)
{
    using IP = TpcnIndicadorPagamento;
    // ipNenhum is the last indicator value and writes the empty code, which reads back as ipNenhum
    // with ok true, as the second test confirms.
    ExpectRoundTrip("indPag", IP::ipNenhum, IndpagToStr, StrToIndpag, IP::ipVista);
    ExpectRoundTrip("tpImp", TpcnTipoImpressao::tiMsgEletronica, TpImpToStr, StrToTpImp,
                    TpcnTipoImpressao::tiSemGeracao);
    ExpectRoundTrip("tpEmis", TpcnTipoEmissao::teOffLine, TpEmisToStr, StrToTpEmis, TpcnTipoEmissao::teNormal);
    ExpectRoundTrip("tpAmb", TpcnTipoAmbiente::taHomologacao, TpAmbToStr, StrToTpAmb,
                    TpcnTipoAmbiente::taProducao);
    ExpectRoundTrip("procEmi", TpcnProcessoEmissao::peContribuinteAplicativoFisco, procEmiToStr, StrToprocEmi,
                    TpcnProcessoEmissao::peAplicativoContribuinte);
    ExpectRoundTrip("idDest", TpcnDestinoOperacao::doExterior, DestinoOperacaoToStr, StrToDestinoOperacao,
                    TpcnDestinoOperacao::doInterna);
    ExpectRoundTrip("indFinal", TpcnConsumidorFinal::cfConsumidorFinal, ConsumidorFinalToStr,
                    StrToConsumidorFinal, TpcnConsumidorFinal::cfNao);
    ExpectRoundTrip("indPres", TpcnPresencaComprador::pcOutros, PresencaCompradorToStr, StrToPresencaComprador,
                    TpcnPresencaComprador::pcNao);
    ExpectRoundTrip("tpNF", TpcnTipoNFe::tnSaida, tpNFToStr, StrToTpNF, TpcnTipoNFe::tnEntrada);
    // The fallback of CRT is crtRegimeNormal, the same value passed as last, so an unknown text
    // and the code "3" differ only in ok.
    ExpectRoundTrip("CRT", TpcnCRT::crtRegimeNormal, CRTToStr, StrToCRT, TpcnCRT::crtRegimeNormal);
    ExpectRoundTrip("indIEDest", TpcnindIEDest::inNaoContribuinte, indIEDestToStr, StrToindIEDest,
                    TpcnindIEDest::inContribuinte);
}

TEST(IdentificationCodes, CodesAndFallbacks)
{
    EXPECT_EQ(TpAmbToStr(TpcnTipoAmbiente::taHomologacao), QStringLiteral("2"));
    EXPECT_EQ(Read(StrToTpAmb, "2"), Gives(TpcnTipoAmbiente::taHomologacao, true));
    // A code of no row gives the first-row fallback taProducao with ok false; here the empty text
    // is no code, unlike for indPag and CRT.
    EXPECT_EQ(Read(StrToTpAmb, "3"), Gives(TpcnTipoAmbiente::taProducao, false));
    EXPECT_EQ(Read(StrToTpAmb, ""), Gives(TpcnTipoAmbiente::taProducao, false));
    EXPECT_EQ(Read(StrToTpEmis, " 1"), Gives(TpcnTipoEmissao::teNormal, false));
    EXPECT_EQ(TpEmisToStr(TpcnTipoEmissao::teOffLine), QStringLiteral("9"));

    EXPECT_EQ(IndpagToStr(TpcnIndicadorPagamento::ipNenhum), QString());
    EXPECT_EQ(Read(StrToIndpag, ""), Gives(TpcnIndicadorPagamento::ipNenhum, true));

    EXPECT_EQ(Read(StrToPresencaComprador, "9"), Gives(TpcnPresencaComprador::pcOutros, true));
    EXPECT_EQ(Read(StrToPresencaComprador, "6"), Gives(TpcnPresencaComprador::pcNao, false));
    EXPECT_EQ(Read(StrToindIEDest, "3"), Gives(TpcnindIEDest::inContribuinte, false));
    EXPECT_EQ(indIEDestToStr(TpcnindIEDest::inNaoContribuinte), QStringLiteral("9"));
}

TEST(IdentificationCodes, TaxRegimeWritesThreeAndReadsBothEmptyAndThree)
{
    EXPECT_EQ(CRTToStr(TpcnCRT::crtRegimeNormal), QStringLiteral("3"));
    EXPECT_EQ(CRTToStr(TpcnCRT::crtSimplesNacional), QStringLiteral("1"));
    // Both "" and "3" read as crtRegimeNormal but writing gives only "3", so the round trip still
    // holds.
    EXPECT_EQ(Read(StrToCRT, ""), Gives(TpcnCRT::crtRegimeNormal, true));
    EXPECT_EQ(Read(StrToCRT, "3"), Gives(TpcnCRT::crtRegimeNormal, true));
    EXPECT_EQ(Read(StrToCRT, "2"), Gives(TpcnCRT::crtSimplesExcessoReceita, true));
    EXPECT_EQ(Read(StrToCRT, "4"), Gives(TpcnCRT::crtRegimeNormal, false));
}

TEST(StateCodes, EveryStateAndCodesOutsideTheTable)
{
    // Walks the parallel number and abbreviation arrays, so every state in the table maps its
    // number to its two-letter text.
    for (int i = 0; i < kDFeUFCount; ++i)
        EXPECT_EQ(CUFtoUF(DFeUFCodigo[i]), DFeUF[i].toString()) << DFeUFCodigo[i];
    EXPECT_EQ(CUFtoUF(35), QStringLiteral("SP"));
    EXPECT_EQ(CUFtoUF(53), QStringLiteral("DF"));
    EXPECT_EQ(CUFtoUF(12), QStringLiteral("AC"));
    EXPECT_EQ(CUFtoUF(17), QStringLiteral("TO"));
    // Gaps between the table's numbers, numbers past its ends and a negated valid number all give
    // the empty string.
    for (int code : {0, 10, 19, 54, 90, 91, 99, -35})
        EXPECT_EQ(CUFtoUF(code), QString()) << code;
}
