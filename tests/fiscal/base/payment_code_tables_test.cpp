#include "fiscal/base/payment_code_tables.h"

#include "tests/fiscal/base/code_table_checks.h"

using namespace fiscal;
using namespace fiscal::test;

TEST(PaymentCodes, EveryValueRoundTrips)
{
    ExpectRoundTrip("tPag", TpcnFormaPagamento::fpOutro, FormaPagamentoToStr, StrToFormaPagamento,
                    TpcnFormaPagamento::fpDinheiro);
    ExpectRoundTrip("tBand", TpcnBandeiraCartao::bcOutros, BandeiraCartaoToStr, StrToBandeiraCartao,
                    TpcnBandeiraCartao::bcVisa);
    ExpectRoundTrip("tpIntegra", TtpIntegra::tiPagNaoIntegrado, tpIntegraToStr, StrTotpIntegra,
                    TtpIntegra::tiNaoInformado);
    ExpectRoundTrip("indTot", TpcnIndicadorTotal::itNaoSomaTotalNFe, indTotToStr, StrToindTot,
                    TpcnIndicadorTotal::itNaoSomaTotalNFe);
    ExpectRoundTrip("refECF mod", TpcnECFModRef::ECFModRef2D, ECFModRefToStr, StrToECFModRef,
                    TpcnECFModRef::ECFModRefVazio);
    ExpectRoundTrip("tpViaTransp", TpcnTipoViaTransp::tvHandcarry, TipoViaTranspToStr, StrToTipoViaTransp,
                    TpcnTipoViaTransp::tvMaritima);
    ExpectRoundTrip("tpIntermedio", TpcnTipoIntermedio::tiEncomenda, TipoIntermedioToStr, StrToTipoIntermedio,
                    TpcnTipoIntermedio::tiContaPropria);
    ExpectRoundTrip("indProc", TpcnIndicadorProcesso::ipOutros, indProcToStr, StrToindProc,
                    TpcnIndicadorProcesso::ipSEFAZ);
}

TEST(PaymentCodes, CodesAndFallbacks)
{
    EXPECT_EQ(Read(StrToFormaPagamento, "99"), Gives(TpcnFormaPagamento::fpOutro, true));
    for (const char* gap : {"06", "09", "16", "89", "6", "1"})
        EXPECT_EQ(Read(StrToFormaPagamento, gap), Gives(TpcnFormaPagamento::fpDinheiro, false)) << gap;
    EXPECT_EQ(FormaPagamentoToStr(TpcnFormaPagamento::fpSemPagamento), QStringLiteral("90"));
    EXPECT_EQ(Read(StrToBandeiraCartao, "10"), Gives(TpcnBandeiraCartao::bcVisa, false));

    EXPECT_EQ(Read(StrTotpIntegra, ""), Gives(TtpIntegra::tiNaoInformado, true));
    EXPECT_EQ(tpIntegraToStr(TtpIntegra::tiNaoInformado), QString());

    EXPECT_EQ(Read(StrToindTot, "1"), Gives(TpcnIndicadorTotal::itSomaTotalNFe, true));
    EXPECT_EQ(Read(StrToindTot, "0"), Gives(TpcnIndicadorTotal::itNaoSomaTotalNFe, true));
    EXPECT_EQ(Read(StrToindTot, "2"), Gives(TpcnIndicadorTotal::itNaoSomaTotalNFe, false));
    EXPECT_EQ(indTotToStr(TpcnIndicadorTotal::itSomaTotalNFe), QStringLiteral("1"));

    EXPECT_EQ(Read(StrToECFModRef, "2b"), Gives(TpcnECFModRef::ECFModRef2B, true));
    EXPECT_EQ(Read(StrToECFModRef, "2E"), Gives(TpcnECFModRef::ECFModRefVazio, false));
    EXPECT_EQ(Read(StrToTipoViaTransp, "10"), Gives(TpcnTipoViaTransp::tvEntradaSaidaFicta, true));
    EXPECT_EQ(Read(StrToTipoViaTransp, "0"), Gives(TpcnTipoViaTransp::tvMaritima, false));
    EXPECT_EQ(Read(StrToindProc, "9"), Gives(TpcnIndicadorProcesso::ipOutros, true));
    EXPECT_EQ(Read(StrToindProc, "4"), Gives(TpcnIndicadorProcesso::ipSEFAZ, false));
}

TEST(PaymentCodes, PrintedWords)
{
    using FP = TpcnFormaPagamento;
    using BC = TpcnBandeiraCartao;
    using IPr = TpcnIndicadorProcesso;
    // Every value has a word; a value outside the type has none.
    for (int i = 0; i <= static_cast<int>(FP::fpOutro); ++i)
        EXPECT_FALSE(FormaPagamentoToDescricao(Nth<FP>(i)).isEmpty()) << i;
    for (int i = 0; i <= static_cast<int>(BC::bcOutros); ++i)
        EXPECT_FALSE(BandeiraCartaoToDescStr(Nth<BC>(i)).isEmpty()) << i;
    for (int i = 0; i <= static_cast<int>(IPr::ipOutros); ++i)
        EXPECT_FALSE(indProcToDescrStr(Nth<IPr>(i)).isEmpty()) << i;
    for (int outside : {-1, 99}) {
        EXPECT_EQ(FormaPagamentoToDescricao(Nth<FP>(outside)), QString());
        EXPECT_EQ(BandeiraCartaoToDescStr(Nth<BC>(outside)), QString());
        EXPECT_EQ(indProcToDescrStr(Nth<IPr>(outside)), QString());
    }

    EXPECT_EQ(FormaPagamentoToDescricao(FP::fpCartaoCredito), QStringLiteral("Cartão de Crédito"));
    EXPECT_EQ(FormaPagamentoToDescricao(FP::fpValeAlimentacao), QStringLiteral("Vale Alimentação"));
    EXPECT_EQ(FormaPagamentoToDescricao(FP::fpOutro), QStringLiteral("Outro"));
    EXPECT_EQ(BandeiraCartaoToDescStr(BC::bcAmericanExpress), QStringLiteral("AmericanExpress"));
    EXPECT_EQ(BandeiraCartaoToDescStr(BC::bcDinersClub), QStringLiteral("Diners Club"));
    EXPECT_EQ(BandeiraCartaoToDescStr(BC::bcOutros), QStringLiteral("Outros"));
    EXPECT_EQ(indProcToDescrStr(IPr::ipJusticaFederal), QStringLiteral("JUSTIÇA FEDERAL"));
    EXPECT_EQ(indProcToDescrStr(IPr::ipSecexRFB), QStringLiteral("SECEX / RFB"));
}
