/*
 * Converts the electronic invoice's enumerations to and from their codes and names through
 * constant tables. Most tables are CodeRow arrays read by EnumeradoToStr and StrToEnumerado. The
 * rest are plain arrays indexed by the enum's ordinal through AtPosition, which returns a fallback
 * past the end. The static_asserts tie positional arrays to their enum's size and make the build
 * depend on RowsInOrdinalOrder accepting each table that carries one. Apart from the registration
 * in RegisterStrToTpEventoNFe, no state is kept.
 */
#include "fiscal/base/nfe_services.h"

#include <iterator>

namespace fiscal {

namespace {

using LO = TLayOut;
using SC = TSchemaNFe;

// Several rows may share a service name: writing gives each layout that name, while reading the
// name yields one layout.
constexpr CodeRow<LO> kServicos[] = {
    {u"NfeRecepcao", LO::LayNfeRecepcao},
    {u"NfeRetRecepcao", LO::LayNfeRetRecepcao},
    {u"NfeCancelamento", LO::LayNfeCancelamento},
    {u"NfeInutilizacao", LO::LayNfeInutilizacao},
    {u"NfeConsultaProtocolo", LO::LayNfeConsulta},
    {u"NfeStatusServico", LO::LayNfeStatusServico},
    {u"NfeConsultaCadastro", LO::LayNfeCadastro},
    {u"RecepcaoEvento", LO::LayNFeCCe},
    {u"RecepcaoEvento", LO::LayNFeEvento},
    {u"RecepcaoEvento", LO::LayNFeEventoAN},
    {u"NfeConsultaDest", LO::LayNFeConsNFeDest},
    {u"NfeDownloadNF", LO::LayNFeDownloadNFe},
    {u"NfeAutorizacao", LO::LayNfeAutorizacao},
    {u"NfeRetAutorizacao", LO::LayNfeRetAutorizacao},
    {u"AdministrarCSCNFCe", LO::LayAdministrarCSCNFCe},
    {u"NFeDistribuicaoDFe", LO::LayDistDFeInt},
    {u"EventoEPEC", LO::LayNFCeEPEC},
};
static_assert(RowsInOrdinalOrder(kServicos));

// The schema of each service, by position.
constexpr SC kLayOutSchema[] = {
    SC::schNfe,          SC::schconsReciNFe, SC::schcancNFe,     SC::schInutNFe,     SC::schconsSitNFe,
    SC::schconsStatServ, SC::schconsCad,     SC::schenvEvento,   SC::schenvEvento,   SC::schenvEvento,
    SC::schconsNFeDest,  SC::schdownloadNFe, SC::schNfe,         SC::schretEnviNFe,  SC::schadmCscNFCe,
    SC::schdistDFeInt,   SC::scheventoEPEC,
};
// One schema per TLayOut value by ordinal: LayNfeConsulta (4) gives schconsSitNFe, and
// LayNfeRecepcao and LayNfeAutorizacao both give schNfe.
static_assert(std::size(kLayOutSchema) == static_cast<std::size_t>(LO::LayNFCeEPEC) + 1);

// The value names of TSchemaNFe, by position.
constexpr QStringView kSchemaNFeNames[] = {
    u"schErro",
    u"schNfe",
    u"schcancNFe",
    u"schInutNFe",
    u"schEnvCCe",
    u"schEnvEventoCancNFe",
    u"schEnvConfRecebto",
    u"schEnvEPEC",
    u"schconsReciNFe",
    u"schconsSitNFe",
    u"schconsStatServ",
    u"schconsCad",
    u"schenvEvento",
    u"schconsNFeDest",
    u"schdownloadNFe",
    u"schretEnviNFe",
    u"schadmCscNFCe",
    u"schdistDFeInt",
    u"scheventoEPEC",
    u"schCancSubst",
    u"schPedProrrog1",
    u"schPedProrrog2",
    u"schCanPedProrrog1",
    u"schCanPedProrrog2",
    u"schManifDestConfirmacao",
    u"schManifDestCiencia",
    u"schManifDestDesconhecimento",
    u"schManifDestOperNaoRealizada",
};
// The names must stay in enum order, because SchemaNFeToStr indexes them by ordinal and cuts the
// first three characters.
static_assert(std::size(kSchemaNFeNames) == kTSchemaNFeCount);

using FN = TpcnFinalidadeNFe;
constexpr CodeRow<FN> kFinNFe[] = {
    {u"1", FN::fnNormal},
    {u"2", FN::fnComplementar},
    {u"3", FN::fnAjuste},
    {u"4", FN::fnDevolucao},
};
static_assert(RowsInOrdinalOrder(kFinNFe));

using QR = TpcnVersaoQrCode;
constexpr CodeRow<QR> kVersaoQrCode[] = {
    {u"0", QR::veqr000},
    {u"1", QR::veqr100},
    {u"2", QR::veqr200},
};
static_assert(RowsInOrdinalOrder(kVersaoQrCode));
// Parallel to kVersaoQrCode by position; read through AtPosition, with 0.0 past the end.
constexpr double kVersaoQrCodeDbl[] = {0, 1, 2};

using MD = TpcnModeloDF;
constexpr CodeRow<MD> kModeloDF[] = {
    {u"55", MD::moNFe},
    {u"65", MD::moNFCe},
};
static_assert(RowsInOrdinalOrder(kModeloDF));

using VE = TpcnVersaoDF;
constexpr CodeRow<VE> kVersaoDF[] = {
    {u"2.00", VE::ve200},
    {u"3.00", VE::ve300},
    {u"3.10", VE::ve310},
    {u"4.00", VE::ve400},
};
static_assert(RowsInOrdinalOrder(kVersaoDF));
// Parallel to kVersaoDF by position for VersaoDFToDbl; DblToVersaoDF uses its own thresholds
// instead.
constexpr double kVersaoDFDbl[] = {2.0, 3.0, 3.1, 4.0};

// toOutros last with "0": an unknown text reads as toVendaConcessionaria.
using TO = TpcnTipoOperacao;
constexpr CodeRow<TO> kTpOP[] = {
    {u"1", TO::toVendaConcessionaria},
    {u"2", TO::toFaturamentoDireto},
    {u"3", TO::toVendaDireta},
    {u"0", TO::toOutros},
};

using CV = TpcnCondicaoVeiculo;
constexpr CodeRow<CV> kCondVeic[] = {
    {u"1", CV::cvAcabado},
    {u"2", CV::cvInacabado},
    {u"3", CV::cvSemiAcabado},
};
static_assert(RowsInOrdinalOrder(kCondVeic));

using TAr = TpcnTipoArma;
constexpr CodeRow<TAr> kTpArma[] = {
    {u"0", TAr::taUsoPermitido},
    {u"1", TAr::taUsoRestrito},
};
static_assert(RowsInOrdinalOrder(kTpArma));

using IE = TpcnIndEscala;
// The empty code stands for ieNenhum, so that value writes as empty text.
constexpr CodeRow<IE> kIndEscala[] = {
    {u"S", IE::ieRelevante},
    {u"N", IE::ieNaoRelevante},
    {u"", IE::ieNenhum},
};
static_assert(RowsInOrdinalOrder(kIndEscala));

using MF = TpcnModalidadeFrete;
constexpr CodeRow<MF> kModFrete[] = {
    {u"0", MF::mfContaEmitente},    {u"1", MF::mfContaDestinatario},   {u"2", MF::mfContaTerceiros},
    {u"3", MF::mfProprioRemetente}, {u"4", MF::mfProprioDestinatario}, {u"9", MF::mfSemFrete},
};
static_assert(RowsInOrdinalOrder(kModFrete));

// Keyed by "e" plus an event code from kTpEventoNFe. The rows are not in TSchemaNFe order
// (schcancNFe comes before schEnvCCe in the enum) and carry no order assert.
constexpr CodeRow<SC> kSchemaEvento[] = {
    {u"e110110", SC::schEnvCCe},
    {u"e110111", SC::schcancNFe},
    {u"e110112", SC::schCancSubst},
    {u"e110140", SC::schEnvEPEC},
    {u"e111500", SC::schPedProrrog1},
    {u"e111501", SC::schPedProrrog2},
    {u"e111502", SC::schCanPedProrrog1},
    {u"e111503", SC::schCanPedProrrog2},
    {u"e210200", SC::schManifDestConfirmacao},
    {u"e210210", SC::schManifDestCiencia},
    {u"e210220", SC::schManifDestDesconhecimento},
    {u"e210240", SC::schManifDestOperNaoRealizada},
};

using EV = TpcnTpEvento;
// Only these codes are recognized for invoices; "-99999" reads as teNaoMapeado.
constexpr CodeRow<EV> kTpEventoNFe[] = {
    {u"-99999", EV::teNaoMapeado},
    {u"110110", EV::teCCe},
    {u"110111", EV::teCancelamento},
    {u"110112", EV::teCancSubst},
    {u"110140", EV::teEPECNFe},
    {u"111500", EV::tePedProrrog1},
    {u"111501", EV::tePedProrrog2},
    {u"111502", EV::teCanPedProrrog1},
    {u"111503", EV::teCanPedProrrog2},
    {u"210200", EV::teManifDestConfirmacao},
    {u"210210", EV::teManifDestCiencia},
    {u"210220", EV::teManifDestDesconhecimento},
    {u"210240", EV::teManifDestOperNaoRealizada},
    {u"610600", EV::teRegistroCTe},
    {u"610614", EV::teMDFeAutorizadoComCTe},
};

// Casts the enum to an index and falls back to otherwise past the end; a negative value wraps to a
// huge size_t and falls back too.
template <class E, class T, std::size_t N>
T AtPosition(E t, const T (&values)[N], T otherwise)
{
    const auto i = static_cast<std::size_t>(t);
    return i < N ? values[i] : otherwise;
}

}  // namespace

QString LayOutToServico(TLayOut t) { return EnumeradoToStr(t, kServicos); }
TLayOut ServicoToLayOut(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kServicos); }
TSchemaNFe LayOutToSchema(TLayOut t) { return AtPosition(t, kLayOutSchema, SC::schErro); }

QString SchemaNFeToStr(TSchemaNFe t)
{
    // mid(3) removes the "sch" prefix that every name carries.
    return AtPosition(t, kSchemaNFeNames, QStringView()).mid(3).toString();
}

QString FinNFeToStr(TpcnFinalidadeNFe t) { return EnumeradoToStr(t, kFinNFe); }
TpcnFinalidadeNFe StrToFinNFe(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kFinNFe); }

QString VersaoQrCodeToStr(TpcnVersaoQrCode t) { return EnumeradoToStr(t, kVersaoQrCode); }
double VersaoQrCodeToDbl(TpcnVersaoQrCode t) { return AtPosition(t, kVersaoQrCodeDbl, 0.0); }

QString ModeloDFToStr(TpcnModeloDF t) { return EnumeradoToStr(t, kModeloDF); }
TpcnModeloDF StrToModeloDF(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kModeloDF); }

QString ModeloDFToPrefixo(TpcnModeloDF t)
{
    return t == TpcnModeloDF::moNFCe ? QStringLiteral("NFCe") : QStringLiteral("NFe");
}

QString VersaoDFToStr(TpcnVersaoDF t) { return EnumeradoToStr(t, kVersaoDF); }
double VersaoDFToDbl(TpcnVersaoDF t) { return AtPosition(t, kVersaoDFDbl, 0.0); }

// The thresholds are tested upward: 2.5 gives ve200, 3.05 gives ve300, 3.1 and 3.99 give ve310,
// and 4.0 and above give ve400. A NaN fails every comparison and gives ve400.
TpcnVersaoDF DblToVersaoDF(bool& ok, double d)
{
    ok = true;
    // No double lies between 3.1 in extended precision and the double 3.1, so comparing
    // doubles puts the double 3.1 in ve310 as well.
    if (d < 3.0)
        return TpcnVersaoDF::ve200;
    if (d < 3.1)
        return TpcnVersaoDF::ve300;
    if (d < 4.0)
        return TpcnVersaoDF::ve310;
    return TpcnVersaoDF::ve400;
}

QString tpOPToStr(TpcnTipoOperacao t) { return EnumeradoToStr(t, kTpOP); }
TpcnTipoOperacao StrTotpOP(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpOP); }
QString condVeicToStr(TpcnCondicaoVeiculo t) { return EnumeradoToStr(t, kCondVeic); }
TpcnCondicaoVeiculo StrTocondVeic(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kCondVeic); }
QString tpArmaToStr(TpcnTipoArma t) { return EnumeradoToStr(t, kTpArma); }
TpcnTipoArma StrTotpArma(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpArma); }
QString IndEscalaToStr(TpcnIndEscala t) { return EnumeradoToStr(t, kIndEscala); }
TpcnIndEscala StrToIndEscala(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndEscala); }
QString modFreteToStr(TpcnModalidadeFrete t) { return EnumeradoToStr(t, kModFrete); }
TpcnModalidadeFrete StrTomodFrete(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kModFrete); }

QString SchemaEventoToStr(TSchemaNFe t) { return EnumeradoToStr(t, kSchemaEvento); }

TpcnTpEvento StrToTpEventoNFe(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpEventoNFe); }

void RegisterStrToTpEventoNFe() { RegisterStrToTpEventoDFe(&StrToTpEventoNFe, QStringLiteral("NFe")); }

}  // namespace fiscal
