// The invoice component's operations: submit, consult, cancel, events, voiding, CSC,
// distribution, printing and mailing of events.
#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/ws/ws_cadastro.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_distribuicao.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_recepcao.h"

namespace fiscal {

// The false result lets callers write return Falhar(...) whenever GerarException returns instead
// of throwing.
bool TRORuNFe::Falhar(const QString& Msg)
{
    GerarException(RORuStr(Msg));
    return false;
}

// The result may still be null after the failure has been reported, so callers test it.
TRORuDFeDANFeReport* TRORuNFe::DANFEAssociado()
{
    if (FDANFE == nullptr)
        Falhar(QStringLiteral("Componente DANFE não associado."));
    return FDANFE;
}

bool TRORuNFe::Enviar(int ALote, bool Imprimir, bool Sincrono, bool Zipado)
{
    return Enviar(QString::number(ALote), Imprimir, Sincrono, Zipado);
}

bool TRORuNFe::Enviar(const QString& ALote, bool Imprimir, bool Sincrono, bool Zipado)
{
    // Snapshot of the handled-error count; a higher count after the web service call means an
    // error was handled during it, and the method then answers false. Most operations below use
    // the same check.
    const int erros = ErrosTratados();
    // The previous submission's and return's state is cleared before any checks, so a rejected
    // batch also leaves them empty.
    WebServices().Enviar().Clear();
    WebServices().Retorno().Clear();

    const int quantidade = NotasFiscais().Count();
    if (quantidade <= 0)
        return Falhar(QStringLiteral("ERRO: Nenhuma NF-e adicionada ao Lote"));
    // A batch holds 1 to 50 invoices; for example, 51 loaded invoices fail with "Quantidade atual:
    // 51" and nothing is sent.
    if (quantidade > 50)
        return Falhar(QStringLiteral("ERRO: Conjunto de NF-e transmitidas (máximo de 50 NF-e) excedido. "
                                     "Quantidade atual: ") +
                      QString::number(quantidade));

    // Every invoice is signed and then validated before the batch goes out.
    NotasFiscais().Assinar();
    NotasFiscais().Validar();

    const bool resultado = WebServices().Envia(ALote, Sincrono, Zipado);
    if (ErrosTratados() != erros)
        return false;

    // Printing needs a linked report and the Imprimir flag, and only invoices reporting Confirmada
    // are printed.
    if (FDANFE != nullptr && Imprimir) {
        for (int i = 0; i < NotasFiscais().Count(); ++i) {
            NotaFiscal& nota = NotasFiscais()[i];
            if (nota.Confirmada())
                nota.Imprimir();
        }
    }
    return resultado;
}

bool TRORuNFe::Consultar(const QString& AChave)
{
    // Either a key or at least one loaded invoice is required.
    if (NotasFiscais().Count() == 0 && AChave.isEmpty())
        return Falhar(QStringLiteral("ERRO: Nenhuma Nota Fiscal Eletrônica ou Chave Informada!"));

    const int erros = ErrosTratados();
    TNFeConsulta& consulta = WebServices().Consulta();
    if (!AChave.isEmpty()) {
        // A given key discards the loaded invoices and consults that key alone; the result depends
        // only on whether new errors were handled.
        NotasFiscais().Clear();
        consulta.SetNFeChave(AChave);
        consulta.Executar();
        return ErrosTratados() == erros;
    }
    // The answers update the loaded invoices; the results are not looked at.
    for (int i = 0; i < NotasFiscais().Count(); ++i) {
        // Each loaded invoice is consulted by its NumID, and the loop stops at the first handled
        // error.
        consulta.SetNFeChave(NotasFiscais()[i].NumID());
        consulta.Executar();
        if (ErrosTratados() != erros)
            return false;
    }
    return true;
}

// For each loaded invoice, consults the authority to get the key and protocol, builds a single
// cancellation event from them and sends it, stopping at the first failure.
bool TRORuNFe::Cancelamento(const QString& AJustificativa, int ALote)
{
    if (NotasFiscais().Count() == 0)
        return Falhar(QStringLiteral("ERRO: Nenhuma Nota Fiscal Eletrônica Informada!"));

    const int erros = ErrosTratados();
    TNFeConsulta& consulta = WebServices().Consulta();
    TNFeEnvEvento& envEvento = WebServices().EnvEvento();
    for (int i = 0; i < NotasFiscais().Count(); ++i) {
        NotaFiscal& nota = NotasFiscais()[i];
        consulta.SetNFeChave(nota.NumID());
        if (!consulta.Executar())
            return Falhar(consulta.Msg);
        if (ErrosTratados() != erros)
            return false;

        // The event list is cleared on every pass, so each EnviarEvento call below sends only this
        // invoice's event.
        EventoNFe().Evento.Clear();
        TInfEvento& ev = EventoNFe().Evento.New().InfEvento;
        ev.CNPJ = nota.NFe().Emit.CNPJCPF;
        bool ok = false;
        // The first two digits of the consulted key become cOrgao, e.g. a key starting "35" gives
        // 35; a non-numeric prefix gives 0.
        const int orgao = consulta.NFeChave().left(2).toInt(&ok);
        ev.SetcOrgao(ok ? orgao : 0);
        ev.dhEvento = Now();
        ev.tpEvento = TpcnTpEvento::teCancelamento;
        ev.chNFe = consulta.NFeChave();
        ev.detEvento.nProt = consulta.Protocolo();
        ev.detEvento.xJust = AJustificativa;

        bool enviado = false;
        QString motivo;
        try {
            enviado = EnviarEvento(ALote);
        } catch (const std::exception& E) {
            // The authority's reason; the failure's own text when no answer came.
            motivo = envEvento.EventoRetorno().xMotivo;
            if (motivo.isEmpty())
                motivo = MensagemDeExcecao(E);
        }
        // A reason is only set inside the catch, so a plain false result from EnviarEvento returns
        // false without a message.
        if (!motivo.isEmpty())
            return Falhar(motivo);
        if (!enviado)
            return false;
    }
    return true;
}

// Sends every queued event in one call, after completing each event from the matching loaded
// invoice.
bool TRORuNFe::EnviarEvento(int idLote)
{
    TInfEventoCollection& eventos = EventoNFe().Evento;
    if (eventos.Count() <= 0)
        return Falhar(QStringLiteral("ERRO: Nenhum Evento adicionado ao Lote"));
    // A call holds 1 to 20 events; 21 fails with its count in the message.
    if (eventos.Count() > 20)
        return Falhar(QStringLiteral("ERRO: Conjunto de Eventos transmitidos (máximo de 20) excedido. "
                                     "Quantidade atual: ") +
                      QString::number(eventos.Count()));

    const int erros = ErrosTratados();
    TNFeEnvEvento& envEvento = WebServices().EnvEvento();
    envEvento.idLote = idLote;

    for (int e = 0; e < eventos.Count(); ++e) {
        TInfEvento& ev = eventos[e].InfEvento;
        // A sequence number of 0 is sent as 1.
        if (ev.nSeqEvento == 0)
            ev.nSeqEvento = 1;
        ev.tpAmb = Configuracoes().WebServices().Ambiente;
        // With no loaded invoices, events are sent as given, without key lookup or filled-in
        // fields.
        if (NotasFiscais().Count() == 0)
            continue;

        // Only the digits of the event's key are matched against NumID; an empty key takes the
        // first loaded invoice.
        const QString chave = OnlyNumber(ev.chNFe);
        NotaFiscal* nota = nullptr;
        if (chave.isEmpty()) {
            nota = &NotasFiscais()[0];
        } else {
            for (int i = 0; i < NotasFiscais().Count() && nota == nullptr; ++i)
                if (NotasFiscais()[i].NumID() == chave)
                    nota = &NotasFiscais()[i];
        }
        if (nota == nullptr)
            return Falhar(QStringLiteral("Não existe NFe com a chave [") + chave + QStringLiteral("] carregada"));

        // A blank CNPJ and an empty key are filled from the matched invoice.
        if (ev.CNPJ.trimmed().isEmpty())
            ev.CNPJ = nota->NFe().Emit.CNPJCPF;
        if (chave.isEmpty())
            ev.chNFe = nota->NumID();

        // A cancellation without a protocol first takes the invoice's stored protocol and, if that
        // is blank too, asks the authority for it by key.
        if (ev.tpEvento == TpcnTpEvento::teCancelamento && ev.detEvento.nProt.trimmed().isEmpty()) {
            ev.detEvento.nProt = nota->NFe().procNFe.nProt;
            if (ev.detEvento.nProt.trimmed().isEmpty()) {
                TNFeConsulta& consulta = WebServices().Consulta();
                consulta.SetNFeChave(ev.chNFe);
                if (!consulta.Executar())
                    return Falhar(consulta.Msg);
                if (ErrosTratados() != erros)
                    return false;
                ev.detEvento.nProt = consulta.Protocolo();
            }
        }
    }

    // All events go out in one request.
    const bool resultado = envEvento.Executar();
    if (!resultado)
        return Falhar(envEvento.Msg);
    return ErrosTratados() == erros;
}

// Replaces the queued events with copies of the correction letters, forcing the event type to
// correction letter, then sends them through EnviarEvento.
bool TRORuNFe::EnviarCartaCorrecao(int idLote)
{
    EventoNFe().Evento.Clear();
    TInfEventoCollection& cartas = CartaCorrecao().CCe().Evento;
    for (int i = 0; i < cartas.Count(); ++i) {
        const TInfEvento& carta = cartas[i].InfEvento;
        TInfEvento& ev = EventoNFe().Evento.New().InfEvento;
        ev.id = carta.id;
        ev.SetcOrgao(carta.cOrgao());
        ev.tpAmb = carta.tpAmb;
        ev.CNPJ = carta.CNPJ;
        ev.chNFe = carta.chNFe;
        ev.dhEvento = carta.dhEvento;
        ev.tpEvento = TpcnTpEvento::teCCe;
        ev.nSeqEvento = carta.nSeqEvento;
        ev.versaoEvento = carta.versaoEvento;
        ev.detEvento.versao = carta.detEvento.versao;
        ev.detEvento.descEvento = carta.detEvento.descEvento;
        ev.detEvento.setxCondUso(carta.detEvento.xCondUso());
        ev.detEvento.xCorrecao = carta.detEvento.xCorrecao;
    }
    return EnviarEvento(idLote);
}

bool TRORuNFe::Inutilizar(const QString& ACNPJ, const QString& AJustificativa, int AAno, int ASerie, int ANumInicial,
                          int ANumFinal)
{
    const int erros = ErrosTratados();
    // The model code comes from the configuration; success means only that no new error was
    // handled.
    WebServices().Inutiliza(ACNPJ, AJustificativa, AAno, Configuracoes().Geral().ModeloDFCodigo(), ASerie, ANumInicial,
                            ANumFinal);
    return ErrosTratados() == erros;
}

// Fills the CSC administration service with the given operation and codes, then runs it.
bool TRORuNFe::AdministrarCSC(const QString& ARaizCNPJ, TpcnIndOperacao AIndOP, int AIdCSC, const QString& ACodigoCSC)
{
    const int erros = ErrosTratados();
    TAdministrarCSCNFCe& csc = WebServices().AdministrarCSCNFCe();
    csc.RaizCNPJ = ARaizCNPJ;
    csc.indOP = AIndOP;
    csc.idCsc = AIdCSC;
    csc.codigoCsc = ACodigoCSC;
    if (!csc.Executar())
        return Falhar(csc.Msg);
    return ErrosTratados() == erros;
}

// Fills the distribution service with the author's state and the query fields, then runs it; the
// wrappers below each pass only one of ultNSU, NSU or chNFe and leave the others empty.
bool TRORuNFe::Distribuicao(int AcUFAutor, const QString& ACNPJCPF, const QString& AultNSU, const QString& ANSU,
                            const QString& AchNFe)
{
    const int erros = ErrosTratados();
    TDistribuicaoDFe& dist = WebServices().DistribuicaoDFe();
    dist.cUFAutor = AcUFAutor;
    dist.CNPJCPF = ACNPJCPF;
    dist.ultNSU = AultNSU;
    dist.NSU = ANSU;
    dist.chNFe = AchNFe;
    if (!dist.Executar())
        return Falhar(dist.Msg);
    return ErrosTratados() == erros;
}

bool TRORuNFe::DistribuicaoDFe(int AcUFAutor, const QString& ACNPJCPF, const QString& AultNSU, const QString& ANSU,
                               const QString& AchNFe)
{
    return Distribuicao(AcUFAutor, ACNPJCPF, AultNSU, ANSU, AchNFe);
}

bool TRORuNFe::DistribuicaoDFePorUltNSU(int AcUFAutor, const QString& ACNPJCPF, const QString& AultNSU)
{
    return Distribuicao(AcUFAutor, ACNPJCPF, AultNSU, QString(), QString());
}

bool TRORuNFe::DistribuicaoDFePorNSU(int AcUFAutor, const QString& ACNPJCPF, const QString& ANSU)
{
    return Distribuicao(AcUFAutor, ACNPJCPF, QString(), ANSU, QString());
}

bool TRORuNFe::DistribuicaoDFePorChaveNFe(int AcUFAutor, const QString& ACNPJCPF, const QString& AchNFe)
{
    return Distribuicao(AcUFAutor, ACNPJCPF, QString(), QString(), AchNFe);
}

void TRORuNFe::ImprimirEvento()
{
    // Each print method does nothing when no report is linked and Falhar returns.
    if (TRORuDFeDANFeReport* danfe = DANFEAssociado())
        danfe->ImprimirEVENTO(nullptr);
}

void TRORuNFe::ImprimirEventoPDF()
{
    if (TRORuDFeDANFeReport* danfe = DANFEAssociado())
        danfe->ImprimirEVENTOPDF(nullptr);
}

void TRORuNFe::ImprimirInutilizacao()
{
    if (TRORuDFeDANFeReport* danfe = DANFEAssociado())
        danfe->ImprimirINUTILIZACAO(nullptr);
}

void TRORuNFe::ImprimirInutilizacaoPDF()
{
    if (TRORuDFeDANFeReport* danfe = DANFEAssociado())
        danfe->ImprimirINUTILIZACAOPDF(nullptr);
}

// Generates the event PDF, then attaches it by a path built from the PDF folder, the digits of the
// first queued event's id and "-procEventoNFe.pdf". At least one event must be queued.
void TRORuNFe::EnviarEmailEvento(const QString& sPara, const QString& sAssunto, const QStringList* sMensagem,
                                 const QStringList* sCC, const QStringList* Anexos, const QStringList* sReplyTo)
{
    // The caller's attachment list is copied, so adding the PDF leaves it unchanged.
    QStringList anexos = Anexos != nullptr ? *Anexos : QStringList();
    TRORuDFeDANFeReport* danfe = DANFEAssociado();
    if (danfe == nullptr)
        return;
    danfe->ImprimirEVENTOPDF(nullptr);
    anexos.append(PathWithDelim(danfe->PathPDF()) + OnlyNumber(EventoNFe().Evento[0].InfEvento.id) +
                  QStringLiteral("-procEventoNFe.pdf"));
    // No invoice stream is passed; only the listed files are attached.
    EnviarEmail(sPara, sAssunto, sMensagem, sCC, &anexos, nullptr, QString(), sReplyTo);
}

}  // namespace fiscal
