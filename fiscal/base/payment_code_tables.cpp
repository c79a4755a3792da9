/*
 * Maps payment and invoice-detail enumerations to their codes and display texts and back, through
 * CodeRow tables and positional text arrays. Code tables go through EnumeradoToStr and
 * StrToEnumerado, and description arrays through ByPosition, so each must follow its enum's
 * declaration order. The static_asserts hold tables to their enum, through RowsInOrdinalOrder or
 * an element count. TFormaPagamento adds one case: a payment code no table knows is kept as text
 * and written back unchanged.
 */
#include "fiscal/base/payment_code_tables.h"

#include <iterator>

namespace fiscal {

namespace {

using FP = TpcnFormaPagamento;
// The rows follow the enum, not the codes: "90" and "99" come before "16" to "20".
constexpr CodeRow<FP> kTPag[] = {
    {u"01", FP::fpDinheiro},        {u"02", FP::fpCheque},          {u"03", FP::fpCartaoCredito},
    {u"04", FP::fpCartaoDebito},    {u"05", FP::fpCreditoLoja},     {u"10", FP::fpValeAlimentacao},
    {u"11", FP::fpValeRefeicao},    {u"12", FP::fpValePresente},    {u"13", FP::fpValeCombustivel},
    {u"14", FP::fpDuplicataMercantil}, {u"15", FP::fpBoletoBancario}, {u"90", FP::fpSemPagamento},
    {u"99", FP::fpOutro},           {u"16", FP::fpDepositoBancario}, {u"17", FP::fpPagamentoInstantaneo},
    {u"18", FP::fpTransfBancario},  {u"19", FP::fpProgramaFidelidade}, {u"20", FP::fpPagamentoInstantaneoEstatico},
};
static_assert(RowsInOrdinalOrder(kTPag));

// Same row order as kTPag, one description per payment form.
constexpr CodeRow<FP> kTPagDescricao[] = {
    {u"Dinheiro", FP::fpDinheiro},
    {u"Cheque", FP::fpCheque},
    {u"Cartão de Crédito", FP::fpCartaoCredito},
    {u"Cartão de Débito", FP::fpCartaoDebito},
    {u"Crédito Loja", FP::fpCreditoLoja},
    {u"Vale Alimentação", FP::fpValeAlimentacao},
    {u"Vale Refeição", FP::fpValeRefeicao},
    {u"Vale Presente", FP::fpValePresente},
    {u"Vale Combustível", FP::fpValeCombustivel},
    {u"Duplicata Mercantil", FP::fpDuplicataMercantil},
    {u"Boleto Bancário", FP::fpBoletoBancario},
    {u"Sem Pagamento", FP::fpSemPagamento},
    {u"Outro", FP::fpOutro},
    {u"Depósito Bancário", FP::fpDepositoBancario},
    {u"Pagamento Instantâneo (PIX) - Dinâmico", FP::fpPagamentoInstantaneo},
    {u"Transferência bancária, Carteira Digital", FP::fpTransfBancario},
    {u"Programa de fidelidade, Cashback, Crédito Virtual", FP::fpProgramaFidelidade},
    {u"Pagamento Instantâneo (PIX) - Estático", FP::fpPagamentoInstantaneoEstatico},
};
static_assert(RowsInOrdinalOrder(kTPagDescricao));

using BC = TpcnBandeiraCartao;
constexpr CodeRow<BC> kTBand[] = {
    {u"01", BC::bcVisa},  {u"02", BC::bcMasterCard}, {u"03", BC::bcAmericanExpress}, {u"04", BC::bcSorocred},
    {u"05", BC::bcDinersClub}, {u"06", BC::bcElo},   {u"07", BC::bcHipercard},       {u"08", BC::bcAura},
    {u"09", BC::bcCabal}, {u"99", BC::bcOutros},
};
static_assert(RowsInOrdinalOrder(kTBand));

// Printed words by position.
constexpr QStringView kBandeiraDescricao[] = {
    u"Visa", u"MasterCard", u"AmericanExpress", u"Sorocred", u"Diners Club",
    u"Elo",  u"Hipercard",  u"Aura",            u"Cabal",    u"Outros",
};
// One text per value up to bcOutros, read by ordinal, so bcOutros (code 99) takes the tenth text.
static_assert(std::size(kBandeiraDescricao) == static_cast<std::size_t>(BC::bcOutros) + 1);

using TIn = TtpIntegra;
// The empty code is tiNaoInformado, so that value writes as empty text.
constexpr CodeRow<TIn> kTpIntegra[] = {
    {u"", TIn::tiNaoInformado},
    {u"1", TIn::tiPagIntegrado},
    {u"2", TIn::tiPagNaoIntegrado},
};
static_assert(RowsInOrdinalOrder(kTpIntegra));

// itNaoSomaTotalNFe first: the reading fallback.
using IT = TpcnIndicadorTotal;
constexpr CodeRow<IT> kIndTot[] = {
    {u"0", IT::itNaoSomaTotalNFe},
    {u"1", IT::itSomaTotalNFe},
};

using ECF = TpcnECFModRef;
constexpr CodeRow<ECF> kECFModRef[] = {
    {u"", ECF::ECFModRefVazio},
    {u"2B", ECF::ECFModRef2B},
    {u"2C", ECF::ECFModRef2C},
    {u"2D", ECF::ECFModRef2D},
};
static_assert(RowsInOrdinalOrder(kECFModRef));

using TV = TpcnTipoViaTransp;
constexpr CodeRow<TV> kTpViaTransp[] = {
    {u"1", TV::tvMaritima},   {u"2", TV::tvFluvial},        {u"3", TV::tvLacustre},
    {u"4", TV::tvAerea},      {u"5", TV::tvPostal},         {u"6", TV::tvFerroviaria},
    {u"7", TV::tvRodoviaria}, {u"8", TV::tvConduto},        {u"9", TV::tvMeiosProprios},
    {u"10", TV::tvEntradaSaidaFicta}, {u"11", TV::tvCourier}, {u"12", TV::tvHandcarry},
};
static_assert(RowsInOrdinalOrder(kTpViaTransp));

using TIm = TpcnTipoIntermedio;
constexpr CodeRow<TIm> kTpIntermedio[] = {
    {u"1", TIm::tiContaPropria},
    {u"2", TIm::tiContaOrdem},
    {u"3", TIm::tiEncomenda},
};
static_assert(RowsInOrdinalOrder(kTpIntermedio));

using IPr = TpcnIndicadorProcesso;
constexpr CodeRow<IPr> kIndProc[] = {
    {u"0", IPr::ipSEFAZ},    {u"1", IPr::ipJusticaFederal}, {u"2", IPr::ipJusticaEstadual},
    {u"3", IPr::ipSecexRFB}, {u"9", IPr::ipOutros},
};
static_assert(RowsInOrdinalOrder(kIndProc));

constexpr QStringView kIndProcDescricao[] = {
    u"SEFAZ", u"JUSTIÇA FEDERAL", u"JUSTIÇA ESTADUAL", u"SECEX / RFB", u"OUTROS",
};
// Descriptions go by ordinal, not code: ipOutros has code 9 but takes the fifth text.
static_assert(std::size(kIndProcDescricao) == static_cast<std::size_t>(IPr::ipOutros) + 1);

template <class E, std::size_t N>
QString ByPosition(E t, const QStringView (&texts)[N])
{
    // Hands the array to EnumeradoToStr2 as a span, with the texts ordered by the enum's
    // positions.
    return EnumeradoToStr2(t, std::span<const QStringView>(texts));
}

}  // namespace

QString FormaPagamentoToStr(TpcnFormaPagamento t) { return EnumeradoToStr(t, kTPag); }
QString FormaPagamentoToStr(const TFormaPagamento& t)
{
    // A stored unmapped code wins over the enum value, so text kept by StrToFormaPagamento comes
    // back exactly as read.
    return t.CodigoNaoMapeado().isEmpty() ? FormaPagamentoToStr(t.Valor()) : t.CodigoNaoMapeado();
}
TFormaPagamento StrToFormaPagamento(bool& ok, const QString& s)
{
    const TpcnFormaPagamento valor = StrToEnumerado(ok, s, kTPag);
    // A known code, or empty text, yields the table's value with ok as StrToEnumerado left it. Any
    // other text, such as "07", is kept as an unmapped code that FormaPagamentoToStr returns as
    // "07".
    if (ok || s.isEmpty())
        return valor;
    return TFormaPagamento::NaoMapeado(s);
}
QString FormaPagamentoToDescricao(TpcnFormaPagamento t) { return EnumeradoToStr(t, kTPagDescricao); }

QString BandeiraCartaoToStr(TpcnBandeiraCartao t) { return EnumeradoToStr(t, kTBand); }
TpcnBandeiraCartao StrToBandeiraCartao(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTBand); }
QString BandeiraCartaoToDescStr(TpcnBandeiraCartao t) { return ByPosition(t, kBandeiraDescricao); }

QString tpIntegraToStr(TtpIntegra t) { return EnumeradoToStr(t, kTpIntegra); }
TtpIntegra StrTotpIntegra(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpIntegra); }
QString indTotToStr(TpcnIndicadorTotal t) { return EnumeradoToStr(t, kIndTot); }
TpcnIndicadorTotal StrToindTot(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndTot); }
QString ECFModRefToStr(TpcnECFModRef t) { return EnumeradoToStr(t, kECFModRef); }
TpcnECFModRef StrToECFModRef(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kECFModRef); }
QString TipoViaTranspToStr(TpcnTipoViaTransp t) { return EnumeradoToStr(t, kTpViaTransp); }
TpcnTipoViaTransp StrToTipoViaTransp(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpViaTransp); }
QString TipoIntermedioToStr(TpcnTipoIntermedio t) { return EnumeradoToStr(t, kTpIntermedio); }
TpcnTipoIntermedio StrToTipoIntermedio(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpIntermedio); }

QString indProcToStr(TpcnIndicadorProcesso t) { return EnumeradoToStr(t, kIndProc); }
TpcnIndicadorProcesso StrToindProc(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndProc); }
QString indProcToDescrStr(TpcnIndicadorProcesso t) { return ByPosition(t, kIndProcDescricao); }

}  // namespace fiscal
