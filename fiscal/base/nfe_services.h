#pragma once

// Codes that belong to the electronic invoice alone: tax-authority services and their schemas,
// model, layout and QR-code versions, purpose, vehicle/arms/scale/freight codes, event schema
// names and the invoice's event-code reader.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/event_types.h"

#include <QString>

namespace fiscal {

enum class TLayOut {
    LayNfeRecepcao,
    LayNfeRetRecepcao,
    LayNfeCancelamento,
    LayNfeInutilizacao,
    LayNfeConsulta,
    LayNfeStatusServico,
    LayNfeCadastro,
    LayNFeCCe,
    LayNFeEvento,
    LayNFeEventoAN,
    LayNFeConsNFeDest,
    LayNFeDownloadNFe,
    LayNfeAutorizacao,
    LayNfeRetAutorizacao,
    LayAdministrarCSCNFCe,
    LayDistDFeInt,
    LayNFCeEPEC
};
static_assert(static_cast<int>(TLayOut::LayNFeEventoAN) == 9);
static_assert(static_cast<int>(TLayOut::LayNFCeEPEC) == 16);

enum class TSchemaNFe {
    schErro,
    schNfe,
    schcancNFe,
    schInutNFe,
    schEnvCCe,
    schEnvEventoCancNFe,
    schEnvConfRecebto,
    schEnvEPEC,
    schconsReciNFe,
    schconsSitNFe,
    schconsStatServ,
    schconsCad,
    schenvEvento,
    schconsNFeDest,
    schdownloadNFe,
    schretEnviNFe,
    schadmCscNFCe,
    schdistDFeInt,
    scheventoEPEC,
    schCancSubst,
    schPedProrrog1,
    schPedProrrog2,
    schCanPedProrrog1,
    schCanPedProrrog2,
    schManifDestConfirmacao,
    schManifDestCiencia,
    schManifDestDesconhecimento,
    schManifDestOperNaoRealizada
};
static_assert(static_cast<int>(TSchemaNFe::schenvEvento) == 12);
static_assert(static_cast<int>(TSchemaNFe::schManifDestOperNaoRealizada) == 27);

inline constexpr int kTSchemaNFeCount = 28;

enum class TStatusRORuNFe {
    stIdle,
    stNFeStatusServico,
    stNFeRecepcao,
    stNFeRetRecepcao,
    stNFeConsulta,
    stNFeCancelamento,
    stNFeInutilizacao,
    stNFeRecibo,
    stNFeCadastro,
    stNFeEmail,
    stNFeCCe,
    stNFeEvento,
    stConsNFeDest,
    stDownloadNFe,
    stAdmCSCNFCe,
    stDistDFeInt,
    stEnvioWebService
};
static_assert(static_cast<int>(TStatusRORuNFe::stEnvioWebService) == 16);

enum class TpcnModeloDF { moNFe, moNFCe };
static_assert(static_cast<int>(TpcnModeloDF::moNFCe) == 1);

enum class TpcnVersaoDF { ve200, ve300, ve310, ve400 };
static_assert(static_cast<int>(TpcnVersaoDF::ve400) == 3);

enum class TpcnVersaoQrCode { veqr000, veqr100, veqr200 };
static_assert(static_cast<int>(TpcnVersaoQrCode::veqr200) == 2);

enum class TpcnFinalidadeNFe { fnNormal, fnComplementar, fnAjuste, fnDevolucao };
static_assert(static_cast<int>(TpcnFinalidadeNFe::fnDevolucao) == 3);

enum class TpcnTipoOperacao { toVendaConcessionaria, toFaturamentoDireto, toVendaDireta, toOutros };
static_assert(static_cast<int>(TpcnTipoOperacao::toOutros) == 3);

enum class TpcnCondicaoVeiculo { cvAcabado, cvInacabado, cvSemiAcabado };
static_assert(static_cast<int>(TpcnCondicaoVeiculo::cvSemiAcabado) == 2);

enum class TpcnTipoArma { taUsoPermitido, taUsoRestrito };
static_assert(static_cast<int>(TpcnTipoArma::taUsoRestrito) == 1);

enum class TpcnIndEscala { ieRelevante, ieNaoRelevante, ieNenhum };
static_assert(static_cast<int>(TpcnIndEscala::ieNenhum) == 2);

enum class TpcnModalidadeFrete {
    mfContaEmitente,
    mfContaDestinatario,
    mfContaTerceiros,
    mfProprioRemetente,
    mfProprioDestinatario,
    mfSemFrete
};
static_assert(static_cast<int>(TpcnModalidadeFrete::mfSemFrete) == 5);

// Three layouts share "RecepcaoEvento"; reading that name gives LayNFeEventoAN.
QString LayOutToServico(TLayOut t);
TLayOut ServicoToLayOut(bool& ok, const QString& s);
// schErro for a value outside the type.
TSchemaNFe LayOutToSchema(TLayOut t);
// The value's name without its "sch" prefix ("Nfe", "consSitNFe", "Erro").
QString SchemaNFeToStr(TSchemaNFe t);

QString FinNFeToStr(TpcnFinalidadeNFe t);
TpcnFinalidadeNFe StrToFinNFe(bool& ok, const QString& s);

QString VersaoQrCodeToStr(TpcnVersaoQrCode t);
double VersaoQrCodeToDbl(TpcnVersaoQrCode t);

QString ModeloDFToStr(TpcnModeloDF t);
TpcnModeloDF StrToModeloDF(bool& ok, const QString& s);
// "NFCe" for moNFCe, "NFe" otherwise.
QString ModeloDFToPrefixo(TpcnModeloDF t);

QString VersaoDFToStr(TpcnVersaoDF t);
double VersaoDFToDbl(TpcnVersaoDF t);
// By ranges: below 3.0 ve200, below 3.1 ve300, below 4.0 ve310, else ve400; ok is always true.
TpcnVersaoDF DblToVersaoDF(bool& ok, double d);

QString tpOPToStr(TpcnTipoOperacao t);
TpcnTipoOperacao StrTotpOP(bool& ok, const QString& s);
QString condVeicToStr(TpcnCondicaoVeiculo t);
TpcnCondicaoVeiculo StrTocondVeic(bool& ok, const QString& s);
QString tpArmaToStr(TpcnTipoArma t);
TpcnTipoArma StrTotpArma(bool& ok, const QString& s);
QString IndEscalaToStr(TpcnIndEscala t);
TpcnIndEscala StrToIndEscala(bool& ok, const QString& s);
QString modFreteToStr(TpcnModalidadeFrete t);
TpcnModalidadeFrete StrTomodFrete(bool& ok, const QString& s);

// The event schema name ("e110111"); "" for a schema that is not an event's.
QString SchemaEventoToStr(TSchemaNFe t);

// Reads a six-digit invoice event code; "110112" is teCancSubst here.
TpcnTpEvento StrToTpEventoNFe(bool& ok, const QString& s);
// Registers StrToTpEventoNFe under the document kind "NFe"; the registry holds it from its first use.
void RegisterStrToTpEventoNFe();

}  // namespace fiscal
