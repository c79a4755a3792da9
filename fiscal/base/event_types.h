#pragma once

// Event types shared by every kind of fiscal document, the codes of the event and service
// documents, and the registry through which a document kind supplies its own event-code reader.

#include "fiscal/base/code_tables.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace fiscal {

// The event type column of the application's database holds these positions.
enum class TpcnTpEvento {
    teNaoMapeado,
    teCCe,
    teCancelamento,
    teManifDestConfirmacao,
    teManifDestCiencia,
    teManifDestDesconhecimento,
    teManifDestOperNaoRealizada,
    teEncerramento,
    teEPEC,
    teInclusaoCondutor,
    teMultiModal,  // 10
    teRegistroPassagem,
    teRegistroPassagemBRId,
    teEPECNFe,
    teRegistroCTe,
    teRegistroPassagemNFeCancelado,
    teRegistroPassagemNFeRFID,
    teCTeCancelado,
    teMDFeCancelado,
    teVistoriaSuframa,
    tePedProrrog1,  // 20
    tePedProrrog2,
    teCanPedProrrog1,
    teCanPedProrrog2,
    teEventoFiscoPP1,
    teEventoFiscoPP2,
    teEventoFiscoCPP1,
    teEventoFiscoCPP2,
    teRegistroPassagemNFe,
    teConfInternalizacao,
    teCTeAutorizado,  // 30
    teMDFeAutorizado,
    tePrestDesacordo,
    teGTV,
    teMDFeAutorizado2,
    teNaoEmbarque,
    teMDFeCancelado2,
    teMDFeAutorizadoComCTe,
    teRegPasNfeProMDFe,
    teRegPasNfeProMDFeCte,
    teRegPasAutMDFeComCte,  // 40
    teCancelamentoMDFeAutComCTe,
    teAverbacaoExportacao,
    teAutCteComplementar,
    teCancCteComplementar,
    teCTeSubstituicao,
    teCTeAnulacao,
    teLiberacaoEPEC,
    teLiberacaoPrazoCanc,
    teAutorizadoRedespacho,
    teautorizadoRedespIntermed,  // 50
    teAutorizadoSubcontratacao,
    teautorizadoServMultimodal,
    teCancSubst,
    teAlteracaoPoltrona,
    teComprEntrega,
    teCancComprEntrega,
    teInclusaoDFe
};
static_assert(static_cast<int>(TpcnTpEvento::teMultiModal) == 10);
static_assert(static_cast<int>(TpcnTpEvento::tePedProrrog1) == 20);
static_assert(static_cast<int>(TpcnTpEvento::teCTeAutorizado) == 30);
static_assert(static_cast<int>(TpcnTpEvento::teRegPasAutMDFeComCte) == 40);
static_assert(static_cast<int>(TpcnTpEvento::teautorizadoRedespIntermed) == 50);
static_assert(static_cast<int>(TpcnTpEvento::teCancSubst) == 53);
static_assert(static_cast<int>(TpcnTpEvento::teInclusaoDFe) == 57);

inline constexpr int kTpcnTpEventoCount = 58;

// The code of each event type, indexed by position. Codes are not unique ("110112", "110115").
extern const QStringView TpcnTpEventoString[kTpcnTpEventoCount];

enum class TpcnTipoAutor { taEmpresaEmitente, taEmpresaDestinataria, taEmpresa, taFisco, taRFB, taOutros };
static_assert(static_cast<int>(TpcnTipoAutor::taOutros) == 5);

enum class TpcnIndOperacao { ioConsultaCSC, ioNovoCSC, ioRevogaCSC };
static_assert(static_cast<int>(TpcnIndOperacao::ioRevogaCSC) == 2);

enum class TSituacaoDFe { snAutorizado, snDenegado, snCancelado, snEncerrado };
static_assert(static_cast<int>(TSituacaoDFe::snEncerrado) == 3);

enum class TpcteModal { mdRodoviario, mdAereo, mdAquaviario, mdFerroviario, mdDutoviario, mdMultimodal };
static_assert(static_cast<int>(TpcteModal::mdMultimodal) == 5);

enum class TSchemaDFe {
    schresNFe,
    schresEvento,
    schprocNFe,
    schprocEventoNFe,
    schresCTe,
    schprocCTe,
    schprocCTeOS,
    schprocEventoCTe,
    schresMDFe,
    schprocMDFe,
    schprocEventoMDFe,
    schresBPe,
    schprocBPe,
    schprocEventoBPe,
    schNaoMapeado  // a distributed document whose schema name is none of the above
};
static_assert(static_cast<int>(TSchemaDFe::schprocEventoBPe) == 13);
static_assert(static_cast<int>(TSchemaDFe::schNaoMapeado) == 14);

// The event code ("110111"); "" for a value outside the type.
QString TpEventoToStr(TpcnTpEvento t);
// The folder word of the event type ("CCe", "CancelamentoPorSubstituicao"); "" for the last three.
QString TpEventoToDescStr(TpcnTpEvento t);

QString TipoAutorToStr(TpcnTipoAutor t);
TpcnTipoAutor StrToTipoAutor(bool& ok, const QString& s);
QString IndOperacaoToStr(TpcnIndOperacao t);
TpcnIndOperacao StrToIndOperacao(bool& ok, const QString& s);
TSituacaoDFe StrToSituacaoDFe(bool& ok, const QString& s);
TpcteModal StrToTpModal(bool& ok, const QString& s);

// A schema name as the distribution service gives it ("resNFe_v1.01.xsd", "procEventoNFe",
// "schresEvento"). Raises Exception for a name that is not a value of TSchemaDFe.
TSchemaDFe StrToSchemaDFe(const QString& s);

// ---- Event-code reader registry ----

using TStrToTpEvento = TpcnTpEvento (*)(bool& ok, const QString& s);

struct TStrToTpEventoDFe {
    TStrToTpEvento StrToTpEventoMethod = nullptr;
    QString NomeDFe;  // upper-cased
};

// Adds the reader for a document kind; the first registration of a kind stays in force. The
// registry starts with the invoice reader under "NFE", put there on its first use.
// Registration is done at start-up, before other threads exist; the registry has no lock.
void RegisterStrToTpEventoDFe(TStrToTpEvento AConvertProcedure, const QString& ADFe);
// Reads an event code with the reader registered for the kind (ASCII case ignored);
// teNaoMapeado and ok = false when no reader is registered for it.
TpcnTpEvento StrToTpEventoDFe(bool& ok, const QString& s, const QString& aDFe);
const std::vector<TStrToTpEventoDFe>& StrToTpEventoDFeList();
// Empties the registry (program end).
void ClearStrToTpEventoDFeList();

}  // namespace fiscal
