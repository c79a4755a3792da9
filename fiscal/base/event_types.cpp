/*
 * Holds the code tables for event types, authors, CSC operations, document situations, transport
 * modes and schema names. It maps each enum to and from its text through the shared
 * EnumeradoToStr, EnumeradoToStr2 and StrToEnumerado helpers, with static_asserts checking the
 * tables against their enums at compile time. Event-code reading per document kind goes through a
 * process-wide registry kept in a function-local static. The registry is built with the invoice
 * reader on first access, grows by registration, is searched by upper-cased kind name and can be
 * emptied.
 */
#include "fiscal/base/event_types.h"

#include "fiscal/base/nfe_services.h"

#include "fiscal/base/text_utils.h"
#include "platform/core/exception.h"

#include <iterator>

namespace fiscal {

// Codes are indexed by enum position and read through EnumeradoToStr2, so this order must follow
// TpcnTpEvento exactly.
const QStringView TpcnTpEventoString[kTpcnTpEventoCount] = {
    u"-99999", u"110110", u"110111", u"210200", u"210210", u"210220", u"210240", u"110112", u"110113", u"110114",
    u"110160", u"310620", u"510620", u"110140", u"610600", u"610501", u"610550", u"610601", u"610611", u"990900",
    u"111500", u"111501", u"111502", u"111503", u"411500", u"411501", u"411502", u"411503", u"610500", u"990910",
    u"000000", u"610610", u"610110", u"110170", u"310610", u"110115", u"310611", u"610614", u"610510", u"610514",
    u"610554", u"610615", u"790700", u"240130", u"240131", u"240140", u"240150", u"240160", u"240170", u"440130",
    u"440140", u"440150", u"440160", u"110112", u"110116", u"110180", u"110181", u"110115",
};
// Requires the last enum value, teInclusaoDFe, to sit at the array's final index.
static_assert(static_cast<int>(TpcnTpEvento::teInclusaoDFe) + 1 == kTpcnTpEventoCount);

namespace {

using EV = TpcnTpEvento;

// Folder words; the last three event types have none.
constexpr CodeRow<EV> kTpEventoDesc[] = {
    {u"NaoMapeado", EV::teNaoMapeado},
    {u"CCe", EV::teCCe},
    {u"Cancelamento", EV::teCancelamento},
    {u"ManifDestConfirmacao", EV::teManifDestConfirmacao},
    {u"ManifDestCiencia", EV::teManifDestCiencia},
    {u"ManifDestDesconhecimento", EV::teManifDestDesconhecimento},
    {u"ManifDestOperNaoRealizada", EV::teManifDestOperNaoRealizada},
    {u"Encerramento", EV::teEncerramento},
    {u"EPEC", EV::teEPEC},
    {u"InclusaoCondutor", EV::teInclusaoCondutor},
    {u"MultiModal", EV::teMultiModal},
    {u"RegistroPassagem", EV::teRegistroPassagem},
    {u"RegistroPassagemBRId", EV::teRegistroPassagemBRId},
    {u"EPECNFe", EV::teEPECNFe},
    {u"RegistroCTe", EV::teRegistroCTe},
    {u"RegistroPassagemNFeCancelado", EV::teRegistroPassagemNFeCancelado},
    {u"RegistroPassagemNFeRFID", EV::teRegistroPassagemNFeRFID},
    {u"CTeCancelado", EV::teCTeCancelado},
    {u"MDFeCancelado", EV::teMDFeCancelado},
    {u"VistoriaSuframa", EV::teVistoriaSuframa},
    {u"PedProrrog1", EV::tePedProrrog1},
    {u"PedProrrog2", EV::tePedProrrog2},
    {u"CanPedProrrog1", EV::teCanPedProrrog1},
    {u"CanPedProrrog2", EV::teCanPedProrrog2},
    {u"EventoFiscoPP1", EV::teEventoFiscoPP1},
    {u"EventoFiscoPP2", EV::teEventoFiscoPP2},
    {u"EventoFiscoCPP1", EV::teEventoFiscoCPP1},
    {u"EventoFiscoCPP2", EV::teEventoFiscoCPP2},
    {u"RegistroPassagemNFe", EV::teRegistroPassagemNFe},
    {u"ConfInternalizacao", EV::teConfInternalizacao},
    {u"CTeAutorizado", EV::teCTeAutorizado},
    {u"MDFeAutorizado", EV::teMDFeAutorizado},
    {u"PrestDesacordo", EV::tePrestDesacordo},
    {u"GTV", EV::teGTV},
    {u"MDFeAutorizado2", EV::teMDFeAutorizado2},
    {u"NaoEmbarque", EV::teNaoEmbarque},
    {u"MDFeCancelado2", EV::teMDFeCancelado2},
    {u"MDFeAutorizadoComCTe", EV::teMDFeAutorizadoComCTe},
    {u"RegPasNfeProMDFe", EV::teRegPasNfeProMDFe},
    {u"RegPasNfeProMDFeCte", EV::teRegPasNfeProMDFeCte},
    {u"RegPasAutMDFeComCte", EV::teRegPasAutMDFeComCte},
    {u"CancelamentoMDFeAutComCTe", EV::teCancelamentoMDFeAutComCTe},
    {u"AverbacaoExportacao", EV::teAverbacaoExportacao},
    {u"AutCteComplementar", EV::teAutCteComplementar},
    {u"CancCteComplementar", EV::teCancCteComplementar},
    {u"CTeSubstituicao", EV::teCTeSubstituicao},
    {u"CTeAnulacao", EV::teCTeAnulacao},
    {u"LiberacaoEPEC", EV::teLiberacaoEPEC},
    {u"LiberacaoPrazoCanc", EV::teLiberacaoPrazoCanc},
    {u"AutorizadoRedespacho", EV::teAutorizadoRedespacho},
    {u"AutorizadoRedespIntermed", EV::teautorizadoRedespIntermed},
    {u"AutorizadoSubcontratacao", EV::teAutorizadoSubcontratacao},
    {u"AutorizadoServMultimodal", EV::teautorizadoServMultimodal},
    {u"CancelamentoPorSubstituicao", EV::teCancSubst},
    {u"AlteracaoPoltrona", EV::teAlteracaoPoltrona},
};
static_assert(RowsInOrdinalOrder(kTpEventoDesc));
// The rows must stay in enum order, and exactly 55 rows cover positions 0 to 54, leaving
// teComprEntrega, teCancComprEntrega and teInclusaoDFe without a row.
static_assert(std::size(kTpEventoDesc) == 55);

using TAu = TpcnTipoAutor;
// Codes 4, 7 and 8 have no author, and the code numbers differ from the enum positions, so both
// directions go through this table.
constexpr CodeRow<TAu> kTpAutor[] = {
    {u"1", TAu::taEmpresaEmitente}, {u"2", TAu::taEmpresaDestinataria}, {u"3", TAu::taEmpresa},
    {u"5", TAu::taFisco},           {u"6", TAu::taRFB},                 {u"9", TAu::taOutros},
};
static_assert(RowsInOrdinalOrder(kTpAutor));

using IO = TpcnIndOperacao;
constexpr CodeRow<IO> kIndOp[] = {
    {u"1", IO::ioConsultaCSC},
    {u"2", IO::ioNovoCSC},
    {u"3", IO::ioRevogaCSC},
};
static_assert(RowsInOrdinalOrder(kIndOp));

using SD = TSituacaoDFe;
constexpr CodeRow<SD> kSituacaoDFe[] = {
    {u"1", SD::snAutorizado},
    {u"2", SD::snDenegado},
    {u"3", SD::snCancelado},
    {u"4", SD::snEncerrado},
};
static_assert(RowsInOrdinalOrder(kSituacaoDFe));

using MO = TpcteModal;
// Codes are two digits with a leading zero, "01" for mdRodoviario.
constexpr CodeRow<MO> kModal[] = {
    {u"01", MO::mdRodoviario},  {u"02", MO::mdAereo},       {u"03", MO::mdAquaviario},
    {u"04", MO::mdFerroviario}, {u"05", MO::mdDutoviario},  {u"06", MO::mdMultimodal},
};
static_assert(RowsInOrdinalOrder(kModal));

// The value names of TSchemaDFe.
using SC = TSchemaDFe;
constexpr CodeRow<SC> kSchemaDFeNames[] = {
    {u"schresNFe", SC::schresNFe},
    {u"schresEvento", SC::schresEvento},
    {u"schprocNFe", SC::schprocNFe},
    {u"schprocEventoNFe", SC::schprocEventoNFe},
    {u"schresCTe", SC::schresCTe},
    {u"schprocCTe", SC::schprocCTe},
    {u"schprocCTeOS", SC::schprocCTeOS},
    {u"schprocEventoCTe", SC::schprocEventoCTe},
    {u"schresMDFe", SC::schresMDFe},
    {u"schprocMDFe", SC::schprocMDFe},
    {u"schprocEventoMDFe", SC::schprocEventoMDFe},
    {u"schresBPe", SC::schresBPe},
    {u"schprocBPe", SC::schprocBPe},
    {u"schprocEventoBPe", SC::schprocEventoBPe},
    {u"schNaoMapeado", SC::schNaoMapeado},
};
static_assert(RowsInOrdinalOrder(kSchemaDFeNames));

// Filled on first use with the invoice reader, so every program that reads event codes has it,
// whatever the linker keeps of the units that never get called.
std::vector<TStrToTpEventoDFe>& Registry()
{
    // Initialised once, on the first call of any registry function, with the invoice reader under
    // "NFE". After ClearStrToTpEventoDFeList it stays empty, since a function-local static is
    // never initialised again.
    static std::vector<TStrToTpEventoDFe> registry{
        TStrToTpEventoDFe{&StrToTpEventoNFe, QStringLiteral("NFE")},
    };
    return registry;
}

}  // namespace

QString TpEventoToStr(TpcnTpEvento t)
{
    // The span covers all 58 codes, so every enum value, the last three included, has a code.
    return EnumeradoToStr2(t, std::span<const QStringView>(TpcnTpEventoString));
}

QString TpEventoToDescStr(TpcnTpEvento t) { return EnumeradoToStr(t, kTpEventoDesc); }

QString TipoAutorToStr(TpcnTipoAutor t) { return EnumeradoToStr(t, kTpAutor); }
TpcnTipoAutor StrToTipoAutor(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kTpAutor); }
QString IndOperacaoToStr(TpcnIndOperacao t) { return EnumeradoToStr(t, kIndOp); }
TpcnIndOperacao StrToIndOperacao(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kIndOp); }
TSituacaoDFe StrToSituacaoDFe(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kSituacaoDFe); }
TpcteModal StrToTpModal(bool& ok, const QString& s) { return StrToEnumerado(ok, s, kModal); }

TSchemaDFe StrToSchemaDFe(const QString& s)
{
    const qsizetype underscore = s.indexOf(QLatin1Char('_'));
    // Anything from the first underscore on is dropped, and a name lacking the prefix gets it. So
    // "resNFe_v1.01.xsd" becomes schresNFe and "procEventoNFe" becomes schprocEventoNFe; the
    // prefix test is case-sensitive.
    QString name = underscore < 0 ? s : s.left(underscore);
    if (!name.startsWith(QLatin1String("sch"), Qt::CaseSensitive))
        name.prepend(QLatin1String("sch"));

    bool ok = false;
    const TSchemaDFe value = StrToEnumerado(ok, name, kSchemaDFeNames);
    // Unlike the bool-returning readers, a failed lookup here raises Exception quoting the
    // adjusted name.
    if (!ok)
        throw Exception(RORuStr(QLatin1Char('"') + name + QStringLiteral("\" não é um valor TSchemaDFe válido.")));
    return value;
}

void RegisterStrToTpEventoDFe(TStrToTpEvento AConvertProcedure, const QString& ADFe)
{
    const QString name = UpperAscii(ADFe);
    std::vector<TStrToTpEventoDFe>& registry = Registry();
    // Linear search; a kind already present, NFE included, keeps its first reader and the new one
    // is ignored.
    for (const TStrToTpEventoDFe& entry : registry)
        if (entry.NomeDFe == name)
            return;
    registry.push_back(TStrToTpEventoDFe{AConvertProcedure, name});
}

TpcnTpEvento StrToTpEventoDFe(bool& ok, const QString& s, const QString& aDFe)
{
    const QString name = UpperAscii(aDFe);
    // The first entry whose name matches and whose reader is set answers; an entry with a null
    // reader is passed over.
    for (const TStrToTpEventoDFe& entry : Registry())
        if (entry.NomeDFe == name && entry.StrToTpEventoMethod)
            return entry.StrToTpEventoMethod(ok, s);
    ok = false;
    return TpcnTpEvento::teNaoMapeado;
}

const std::vector<TStrToTpEventoDFe>& StrToTpEventoDFeList() { return Registry(); }

// Also removes the built-in NFE reader, after which StrToTpEventoDFe reports ok = false for every
// kind until a reader is registered again.
void ClearStrToTpEventoDFeList() { Registry().clear(); }

}  // namespace fiscal
