/*
 * Checks the payment-related code tables: payment form, card brand, integration type, total
 * indicator, ECF model reference, transport route, intermediary type and process indicator. Round
 * trips cover each enumeration, then explicit cases pin fallbacks, the failure flag and printed
 * descriptions. The payment reader returns TFormaPagamento, which keeps an unknown code so it can
 * be written back unchanged.
 */
#include "fiscal/base/payment_code_tables.h"

#include "tests/fiscal/base/code_table_checks.h"

using namespace fiscal;
using namespace fiscal::test;

namespace {

// The reading routine seen as a plain table lookup, for the shared checks.
TpcnFormaPagamento LerTPag(bool& ok, const QString& s) { return StrToFormaPagamento(ok, s); }
// Takes the plain enumeration, like the reader wrapper, so the shared checks see only enumeration
// values; FormaPagamentoToStr is also called below with a TFormaPagamento.
QString EscreverTPag(TpcnFormaPagamento t) { return FormaPagamentoToStr(t); }

}  // namespace

TEST(PaymentCodes, EveryValueRoundTrips)
{
    // a text of no row reads as fpOutro (checked below); the empty text as the first row
    ExpectRoundTrip("tPag", TpcnFormaPagamento::fpPagamentoInstantaneoEstatico, EscreverTPag, LerTPag,
                    TpcnFormaPagamento::fpOutro);
    // tBand falls back to bcVisa, as the "10" case below shows.
    ExpectRoundTrip("tBand", TpcnBandeiraCartao::bcOutros, BandeiraCartaoToStr, StrToBandeiraCartao,
                    TpcnBandeiraCartao::bcVisa);
    ExpectRoundTrip("tpIntegra", TtpIntegra::tiPagNaoIntegrado, tpIntegraToStr, StrTotpIntegra,
                    TtpIntegra::tiNaoInformado);
    // The fallback is itNaoSomaTotalNFe itself, so only the flag tells an unknown code from "0".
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
    // "99" is fpOutro's own code and reads successfully, unlike the unknown codes below, which
    // also yield fpOutro.
    EXPECT_EQ(Read(LerTPag, "99"), Gives(TpcnFormaPagamento::fpOutro, true));
    EXPECT_EQ(Read(LerTPag, ""), Gives(TpcnFormaPagamento::fpDinheiro, false));
    EXPECT_EQ(FormaPagamentoToStr(TpcnFormaPagamento::fpSemPagamento), QStringLiteral("90"));

    // codes published after the first table, both directions
    using FP = TpcnFormaPagamento;
    const struct { const char* code; FP value; const char* words; } newer[] = {
        {"16", FP::fpDepositoBancario, "Depósito Bancário"},
        {"17", FP::fpPagamentoInstantaneo, "Pagamento Instantâneo (PIX) - Dinâmico"},
        {"18", FP::fpTransfBancario, "Transferência bancária, Carteira Digital"},
        {"19", FP::fpProgramaFidelidade, "Programa de fidelidade, Cashback, Crédito Virtual"},
        {"20", FP::fpPagamentoInstantaneoEstatico, "Pagamento Instantâneo (PIX) - Estático"},
    };
    // Code, value and description must agree for each newer row, in both reading and writing.
    for (const auto& row : newer) {
        EXPECT_EQ(Read(LerTPag, row.code), Gives(row.value, true)) << row.code;
        EXPECT_EQ(FormaPagamentoToStr(row.value), QLatin1String(row.code)) << row.code;
        EXPECT_EQ(FormaPagamentoToDescricao(row.value), QString::fromUtf8(row.words)) << row.code;
    }

    // any other code is no cash: it reads as "other" and keeps its text for writing back
    for (const char* gap : {"06", "09", "21", "89", "6", "1", "x"}) {
        // Starts true so the expectation proves the reader clears it.
        bool ok = true;
        const TFormaPagamento lido = StrToFormaPagamento(ok, QLatin1String(gap));
        EXPECT_FALSE(ok) << gap;
        EXPECT_EQ(lido, FP::fpOutro) << gap;
        // Codes between known ones, short forms without the leading zero and non-digits each keep
        // their exact text, so "6" writes back as "6", not padded.
        EXPECT_EQ(lido.CodigoNaoMapeado(), QLatin1String(gap)) << gap;
        EXPECT_EQ(FormaPagamentoToStr(lido), QLatin1String(gap)) << gap;
    }
    bool ok = false;
    EXPECT_EQ(FormaPagamentoToStr(StrToFormaPagamento(ok, QStringLiteral("17"))), QStringLiteral("17"));
    // A mapped code keeps no unmapped text, so writing uses the table code.
    EXPECT_TRUE(StrToFormaPagamento(ok, QStringLiteral("17")).CodigoNaoMapeado().isEmpty());
    EXPECT_EQ(Read(StrToBandeiraCartao, "10"), Gives(TpcnBandeiraCartao::bcVisa, false));

    // The empty text is a valid integration code and tiNaoInformado writes as empty, so the pair
    // round-trips through nothing.
    EXPECT_EQ(Read(StrTotpIntegra, ""), Gives(TtpIntegra::tiNaoInformado, true));
    EXPECT_EQ(tpIntegraToStr(TtpIntegra::tiNaoInformado), QString());

    EXPECT_EQ(Read(StrToindTot, "1"), Gives(TpcnIndicadorTotal::itSomaTotalNFe, true));
    EXPECT_EQ(Read(StrToindTot, "0"), Gives(TpcnIndicadorTotal::itNaoSomaTotalNFe, true));
    EXPECT_EQ(Read(StrToindTot, "2"), Gives(TpcnIndicadorTotal::itNaoSomaTotalNFe, false));
    EXPECT_EQ(indTotToStr(TpcnIndicadorTotal::itSomaTotalNFe), QStringLiteral("1"));

    // ECF model codes read regardless of case; unknown "2E" gives the empty model with failure.
    EXPECT_EQ(Read(StrToECFModRef, "2b"), Gives(TpcnECFModRef::ECFModRef2B, true));
    EXPECT_EQ(Read(StrToECFModRef, "2E"), Gives(TpcnECFModRef::ECFModRefVazio, false));
    // "10" is a valid route but "0" falls back to tvMaritima; for the process indicator "4" falls
    // back to ipSEFAZ.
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
    for (int i = 0; i <= static_cast<int>(FP::fpPagamentoInstantaneoEstatico); ++i)
        EXPECT_FALSE(FormaPagamentoToDescricao(Nth<FP>(i)).isEmpty()) << i;
    for (int i = 0; i <= static_cast<int>(BC::bcOutros); ++i)
        EXPECT_FALSE(BandeiraCartaoToDescStr(Nth<BC>(i)).isEmpty()) << i;
    for (int i = 0; i <= static_cast<int>(IPr::ipOutros); ++i)
        EXPECT_FALSE(indProcToDescrStr(Nth<IPr>(i)).isEmpty()) << i;
    // Values below and above each enumeration give an empty description, not a default word.
    for (int outside : {-1, 99}) {
        EXPECT_EQ(FormaPagamentoToDescricao(Nth<FP>(outside)), QString());
        EXPECT_EQ(BandeiraCartaoToDescStr(Nth<BC>(outside)), QString());
        EXPECT_EQ(indProcToDescrStr(Nth<IPr>(outside)), QString());
    }

    // Descriptions are fixed texts with accents, not derived from the value names:
    // bcAmericanExpress prints without a space, while bcDinersClub gets one.
    EXPECT_EQ(FormaPagamentoToDescricao(FP::fpCartaoCredito), QStringLiteral("Cartão de Crédito"));
    EXPECT_EQ(FormaPagamentoToDescricao(FP::fpValeAlimentacao), QStringLiteral("Vale Alimentação"));
    EXPECT_EQ(FormaPagamentoToDescricao(FP::fpOutro), QStringLiteral("Outro"));
    EXPECT_EQ(BandeiraCartaoToDescStr(BC::bcAmericanExpress), QStringLiteral("AmericanExpress"));
    EXPECT_EQ(BandeiraCartaoToDescStr(BC::bcDinersClub), QStringLiteral("Diners Club"));
    EXPECT_EQ(BandeiraCartaoToDescStr(BC::bcOutros), QStringLiteral("Outros"));
    EXPECT_EQ(indProcToDescrStr(IPr::ipJusticaFederal), QStringLiteral("JUSTIÇA FEDERAL"));
    EXPECT_EQ(indProcToDescrStr(IPr::ipSecexRFB), QStringLiteral("SECEX / RFB"));
}
