#pragma once

// Codes of the payment group, the product line, referenced coupons and referenced processes,
// with the printed words of payment forms, card brands and process origins.

#include "fiscal/base/code_tables.h"

namespace fiscal {

enum class TpcnFormaPagamento {
    fpDinheiro,
    fpCheque,
    fpCartaoCredito,
    fpCartaoDebito,
    fpCreditoLoja,
    fpValeAlimentacao,
    fpValeRefeicao,
    fpValePresente,
    fpValeCombustivel,
    fpDuplicataMercantil,
    fpBoletoBancario,
    fpSemPagamento,
    fpOutro,
    // codes published after the first table; appended so stored ordinals keep their meaning
    fpDepositoBancario,
    fpPagamentoInstantaneo,
    fpTransfBancario,
    fpProgramaFidelidade,
    fpPagamentoInstantaneoEstatico
};
static_assert(static_cast<int>(TpcnFormaPagamento::fpOutro) == 12);
static_assert(static_cast<int>(TpcnFormaPagamento::fpPagamentoInstantaneoEstatico) == 17);

// A payment form as read from a document. A code that no row holds reads as fpOutro and keeps its
// own text, which FormaPagamentoToStr writes back, so a stored invoice loses nothing.
class TFormaPagamento {
public:
    constexpr TFormaPagamento(TpcnFormaPagamento valor = TpcnFormaPagamento::fpDinheiro)  // NOLINT: implicit
        : valor_(valor)
    {
    }
    static TFormaPagamento NaoMapeado(const QString& codigo)
    {
        TFormaPagamento f(TpcnFormaPagamento::fpOutro);
        f.codigoNaoMapeado_ = codigo;
        return f;
    }
    constexpr operator TpcnFormaPagamento() const { return valor_; }  // NOLINT: implicit
    constexpr TpcnFormaPagamento Valor() const { return valor_; }
    // The code as read when no row holds it; empty otherwise.
    const QString& CodigoNaoMapeado() const { return codigoNaoMapeado_; }

private:
    TpcnFormaPagamento valor_;
    QString codigoNaoMapeado_;
};

enum class TpcnBandeiraCartao {
    bcVisa,
    bcMasterCard,
    bcAmericanExpress,
    bcSorocred,
    bcDinersClub,
    bcElo,
    bcHipercard,
    bcAura,
    bcCabal,
    bcOutros
};
static_assert(static_cast<int>(TpcnBandeiraCartao::bcOutros) == 9);

enum class TtpIntegra { tiNaoInformado, tiPagIntegrado, tiPagNaoIntegrado };
static_assert(static_cast<int>(TtpIntegra::tiPagNaoIntegrado) == 2);

// itNaoSomaTotalNFe is second in the enumeration but first in its table.
enum class TpcnIndicadorTotal { itSomaTotalNFe, itNaoSomaTotalNFe };
static_assert(static_cast<int>(TpcnIndicadorTotal::itSomaTotalNFe) == 0);
static_assert(static_cast<int>(TpcnIndicadorTotal::itNaoSomaTotalNFe) == 1);

enum class TpcnECFModRef { ECFModRefVazio, ECFModRef2B, ECFModRef2C, ECFModRef2D };
static_assert(static_cast<int>(TpcnECFModRef::ECFModRef2D) == 3);

enum class TpcnTipoViaTransp {
    tvMaritima,
    tvFluvial,
    tvLacustre,
    tvAerea,
    tvPostal,
    tvFerroviaria,
    tvRodoviaria,
    tvConduto,
    tvMeiosProprios,
    tvEntradaSaidaFicta,
    tvCourier,
    tvHandcarry
};
static_assert(static_cast<int>(TpcnTipoViaTransp::tvHandcarry) == 11);

enum class TpcnTipoIntermedio { tiContaPropria, tiContaOrdem, tiEncomenda };
static_assert(static_cast<int>(TpcnTipoIntermedio::tiEncomenda) == 2);

enum class TpcnIndicadorProcesso { ipSEFAZ, ipJusticaFederal, ipJusticaEstadual, ipSecexRFB, ipOutros };
static_assert(static_cast<int>(TpcnIndicadorProcesso::ipOutros) == 4);

QString FormaPagamentoToStr(TpcnFormaPagamento t);
// The code read, when it was one that no row holds; otherwise the value's code.
QString FormaPagamentoToStr(const TFormaPagamento& t);
// An empty text gives fpDinheiro with ok = false; any other text that no row holds gives
// fpOutro with ok = false, keeping the text (never cash).
TFormaPagamento StrToFormaPagamento(bool& ok, const QString& s);
QString FormaPagamentoToDescricao(TpcnFormaPagamento t);

QString BandeiraCartaoToStr(TpcnBandeiraCartao t);
TpcnBandeiraCartao StrToBandeiraCartao(bool& ok, const QString& s);
QString BandeiraCartaoToDescStr(TpcnBandeiraCartao t);

QString tpIntegraToStr(TtpIntegra t);
TtpIntegra StrTotpIntegra(bool& ok, const QString& s);
QString indTotToStr(TpcnIndicadorTotal t);
TpcnIndicadorTotal StrToindTot(bool& ok, const QString& s);
QString ECFModRefToStr(TpcnECFModRef t);
TpcnECFModRef StrToECFModRef(bool& ok, const QString& s);
QString TipoViaTranspToStr(TpcnTipoViaTransp t);
TpcnTipoViaTransp StrToTipoViaTransp(bool& ok, const QString& s);
QString TipoIntermedioToStr(TpcnTipoIntermedio t);
TpcnTipoIntermedio StrToTipoIntermedio(bool& ok, const QString& s);

QString indProcToStr(TpcnIndicadorProcesso t);
TpcnIndicadorProcesso StrToindProc(bool& ok, const QString& s);
QString indProcToDescrStr(TpcnIndicadorProcesso t);

}  // namespace fiscal
