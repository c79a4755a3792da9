#pragma once

// The work of steps 2 to 4 and of the grid commands on the three working tables, apart from the
// window that runs them.

#include "app/arquivos_do_mes.h"
#include "app/email_do_mes.h"
#include "platform/dataset/mem_table.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace fiscal {
class TNFeInutilizacao;
}

namespace fiscal::app {

inline const QString kJustificativaSalto = QStringLiteral("Número não utilizado por falha técnica");
inline const QString kJustificativaCancelamento = QStringLiteral("Cancelamento por falha técnica");
inline const QString kMsgPendentes = QStringLiteral("Atenção: Existem Notas Fiscais pendente de recuperação manual!");
inline const QString kMsgContingencia =
    QStringLiteral("Atenção: Notas Fiscais emitidas em contingência off-line ainda não transmitidas à SEFAZ; "
                   "seus números foram usados e não serão inutilizados:");
inline const QString kMsgIndecisos =
    QStringLiteral("Atenção: a SEFAZ não respondeu se estes números foram usados; não serão inutilizados:");
inline const QString kMsgDesmentidas =
    QStringLiteral("Atenção: resultados de inutilização guardados que as notas do mês desmentem:");
inline const QString kMsgEventosSemNota =
    QStringLiteral("Atenção: a SEFAZ registrou eventos de notas que diz não conhecer; seus números foram usados e não "
                   "serão inutilizados:");
inline const QString kMsgSemProtocolo =
    QStringLiteral("Atenção: números que a SEFAZ diz já inutilizados, sem o protocolo da inutilização guardado aqui "
                   "(a resposta a um pedido anterior não chegou: perdeu-se no caminho, como numa falha de rede ou de um "
                   "intermediário, ou com uma execução interrompida); estão inutilizados e o protocolo de cada um "
                   "pode ser obtido na SEFAZ:");
inline const QString kMsgDigitadosUsados =
    QStringLiteral("Atenção: números digitados que as notas do mês mostram usados; não serão inutilizados:");
inline const QString kMsgRetidos =
    QStringLiteral("Atenção: números que não foram enviados à SEFAZ para inutilização:");
inline const QString kMsgUsadosDepois =
    QStringLiteral("Atenção: números do mês que vendas de outro mês, autorizadas pela SEFAZ, usam (o ponto de venda "
                   "usou o número de novo); não serão inutilizados:");
// How a text names an invoice whose use the authority denied.
inline const QString kUsoDenegado = QStringLiteral("uso denegado pela SEFAZ");
inline const QString kMsgDenegadosDepois =
    QStringLiteral("Atenção: números do mês que Notas Fiscais de outro mês, de uso denegado pela SEFAZ, usam (o ponto "
                   "de venda usou o número de novo); não serão inutilizados:");
inline const QString kMsgSemDocumento =
    QStringLiteral("Atenção: Notas Fiscais que a SEFAZ conhece, mas cujo documento nenhum arquivo do mês guarda "
                   "inteiro; o arquivo do mês leva a resposta da SEFAZ no lugar de cada uma. Recupere o XML de cada "
                   "nota (no ponto de venda ou na SEFAZ) e coloque-o na pasta do mês:");
inline const QString kMsgInutilizadasEmTemp =
    QStringLiteral("Atenção: números inutilizados cujo resultado a pasta das inutilizações não aceitou; cada "
                   "resultado, com o protocolo, está guardado na pasta temp e vai no arquivo do mês:");
// The protocol cell of a number the authority says was voided before, when no protocol of that
// voiding is known here: the row counts as voided.
inline const QString kProtocoloJaInutilizado = QStringLiteral("Já inutilizado");

// The authority's answers that a number was voided already.
inline bool JaInutilizado(int cStat) { return cStat == 563 || cStat == 256; }

// Series of a 44-digit access key; -1 when the text is not one.
int SerieDaChave(const QString& chave);

// A voiding result stored on disk, as a voiding row takes it.
struct TInutilizacaoGravada {
    QString protocolo;  // kProtocoloJaInutilizado for an "already voided" result without one
    QString justificativa;
    double dhRecbto = 0;
    QString arquivo;
    QString motivo;
    qint64 inicial = 0;  // the range the result covers
    qint64 final = 0;
};
// Reads a stored voiding result: its numbers, and the result as a row takes it. False when the
// file is not one. The file is read as every file of the shop's folders (LerDaLoja): raises when
// it cannot be, a link or a file too large among them.
struct TInutilizacaoLida {
    QString cnpj;
    int tpAmb = 0;  // 1 production, 2 homologation
    int ano = 0;    // two digits
    int modelo = 0;
    int serie = 0;
    int inicial = 0;
    int final = 0;
    int cStat = 0;
    TInutilizacaoGravada resultado;
    // It reads whole and carries the authority's answer that the numbers were voided: proof.
    bool inteira = false;
};
bool LerInutilizacaoGravada(const QString& arquivo, TInutilizacaoLida& lida);
// The same from the bytes the collect read of the file, never read again.
bool LerInutilizacaoGravada(const QString& arquivo, const QByteArray& bytes, TInutilizacaoLida& lida);

// Fills every pending voiding row (no receipt time) whose number has a stored result; answers how
// many were filled. A number with a stored result is done, whatever queued it.
int AplicarInutilizacoesGravadas(dataset::TMemTable& inutilizacoes, const QMap<qint64, TInutilizacaoGravada>& gravadas);

// A stored voiding result the month contradicts: its range covers a number the month shows used.
// It proves nothing, for any number of its range.
struct TInutilizacaoDesmentida {
    TInutilizacaoGravada resultado;
    qint64 usado = 0;  // the first number of its range the month shows used
};

// The first number of the range (both ends included) that `usados` holds; 0 when none.
qint64 UsadoNaFaixa(const QSet<qint64>& usados, qint64 inicial, qint64 final);

// The reason a stored result the month contradicts is not taken.
QString MotivoDesmentida(const TInutilizacaoDesmentida& desmentida);

// The message of step 2 naming the stored results it found contradicted: the warning, then each
// file with its reason.
QString MensagemDesmentidas(const QList<TInutilizacaoDesmentida>& desmentidas);

// A number step 3 could not void, and why.
struct TFalhaInutilizacao {
    qint64 numero = 0;
    QString motivo;
};

// What the authority said of one invoice. Neither known, used under another key nor unknown: the
// authority does not know the invoice (217).
struct TRespostaConsulta {
    bool conhecida = false;   // authorised, denied or cancelled
    bool outraChave = false;  // its number is used under another key (613, 562)
    bool incerta = false;     // an answer that says nothing of the invoice, or one not for its key
    QString motivo;           // the answer's status and reason, or why it was not taken
    QString protocolo;
    double dhRecbto = 0;
    QString arquivo;  // the authorised invoice's own file, when its row's file holds other invoices too
    int tpAmb = 0;    // the environment the authority answered for a row of unknown environment; 0: none
};

// A gap range longer than this is a stray number (another series or environment), not gaps.
inline constexpr qint64 kMaxSaltos = 100000;

// The error naming a range of series 1 with more gaps than kMaxSaltos: how many are missing
// between which invoices, and what to look for.
QString MensagemSaltosDemais(qint64 faltando, qint64 menor, qint64 maior);

// A row's TP_AMBIENTE when no file shows its key's environment (a file cut before its tpAmb): the
// row widens no range and is never voided; step 2 asks its key in both environments.
inline constexpr int kAmbienteDesconhecido = 0;

// One trace of an invoice number in series 1: an invoice row, once step 2 has asked the authority
// about it, or an event the authority registered for its key.
struct TTracoNumero {
    int tpAmb = 0;              // 1 production, 2 homologation
    bool usada = false;         // authorised, denied or cancelled, in its file or at the authority
    bool contingencia = false;  // issued in offline contingency
    bool incerta = false;       // the authority's answer said nothing of it
};
// A stored voiding result of the number: none, whole (it reads complete and carries the
// authority's answer for this shop, environment, model, series and year), or damaged.
enum class TProvaInutilizacao { Nenhuma, Inteira, Danificada };
enum class TDestinoNumero {
    Usado,        // some trace shows the number used: never voided
    Inutilizar,   // no trace shows it used: the authority is asked to void it
    Inutilizado,  // no trace shows it used and a whole stored result shows it voided
    Indeciso,     // no trace shows it used, but an answer said nothing: neither voided nor used
};
// The fate of one number of the audited environment, seen through every trace of it (of any
// environment; only the audited one's count) and its stored voiding result. A number whose traces
// of the audited environment include an authorised, denied or cancelled invoice, or one issued in
// offline contingency, is used, whatever the other traces say and in whatever order they came.
// Otherwise one unknown answer leaves it undecided, whatever is stored.
TDestinoNumero DecidirNumero(const QList<TTracoNumero>& tracos, int tpAmbAuditado, TProvaInutilizacao prova);
using TConsultar = std::function<TRespostaConsulta(const QString& chave)>;

// An event the authority registered (135, 136, 155), or refused as registered before (573), for one
// of the shop's keys of the month.
struct TEventoRegistrado {
    QString chave;
    qint64 numero = 0;
    QString descricao;  // "Cancelamento", "EPEC", ...
    bool epec = false;  // a contingency issue: its invoice must still be transmitted
    QString arquivo;
};

// The invoices the authority answered it does not know (217) though it registered an event of
// their key: the two disagree. Each such number once, with the reason; `respostas` holds step 2's
// answers by key.
QList<TFalhaInutilizacao> EventosDeNotasDesconhecidas(const QList<TEventoRegistrado>& eventos,
                                                      const QMap<QString, TRespostaConsulta>& respostas);

// The message of step 2 naming them: the warning, then each number with its reason.
QString MensagemEventosSemNota(const QList<TFalhaInutilizacao>& numeros);

// An invoice whose number was used though the authority does not know it yet.
struct TNotaNaoTransmitida {
    qint64 numero = 0;
    QString chave;
};

// The numbers of series 1 that the invoice rows of the audited environment show used, as step 1
// knows them (before any consultation): those DecidirNumero would never void.
QSet<qint64> NumerosUsados(dataset::TMemTable& notas, int tpAmbAuditado);

// Step 2: consults every invoice row not confirmed, in table order. A known invoice takes protocol
// and receipt time and is confirmed. Only once every row has its answer is each number of series 1
// of the audited environment decided (DecidirNumero over all its rows): a number nothing shows used
// gets a voiding row (unless it has one); a used or undecided one loses a pending voiding row it
// had. Rows of another series or environment are never voided. A stored result whose range covers
// a number now shown used proves nothing: it goes to `desmentidas`, and a voiding row it filled is
// pending again. Answers the offline-contingency invoices the authority does not know yet, which
// stay unconfirmed, and puts in `indecisos` the undecided numbers with the answer's reason. The
// numbers in `usadosEmEventos` (series 1 of the audited environment, shown used by registered
// events) are used, whatever the rows say. `depoisDaLinha` runs between rows once
// kIntervaloJanelaMs have passed since it last ran (a few times a second). An error of
// `consultar` ends the step before any number is decided; rows already confirmed stay so.
// `consultar` is called with the asked row current. A row of unknown environment takes the one its
// answer names; while it has none, its number is undecided in the audited environment. A row that
// so turns out of the audited environment widens the range of series 1 there: each number it adds
// is decided as a gap (a stored result in `gravadas` voids it); a range with more than kMaxSaltos
// gaps is not widened, and `saltosDemais` takes the error naming it.
inline constexpr qint64 kIntervaloJanelaMs = 200;
QList<TNotaNaoTransmitida> ApurarFalhas(dataset::TMemTable& notas, dataset::TMemTable& inutilizacoes,
                                        const TConsultar& consultar, int tpAmbAuditado,
                                        const QMap<qint64, TInutilizacaoGravada>& gravadas,
                                        const std::function<void()>& depoisDaLinha = {},
                                        QList<TFalhaInutilizacao>* indecisos = nullptr,
                                        QList<TInutilizacaoDesmentida>* desmentidas = nullptr,
                                        const QSet<qint64>& usadosEmEventos = {}, QString* saltosDemais = nullptr);

// The message of step 2 when numbers were left undecided: the warning, then each number with the
// answer's reason.
QString MensagemIndecisos(const QList<TFalhaInutilizacao>& numeros);

// The message of step 2 when offline-contingency invoices wait to be transmitted.
QString MensagemContingencia(const QList<TNotaNaoTransmitida>& notas);

// The row's invoice was issued in offline contingency (tpEmis 9 in its key or in its row).
bool EmitidaEmContingenciaOffLine(const dataset::TMemTable& notas, int row);

// Marks the invoice as confirmed with the protocol of the answer (and its own file, when the answer
// names one), unless it already is.
void ConfirmarNota(dataset::TMemTable& notas, const TRespostaConsulta& resposta);

// Appends a voiding row for the number unless the table has one; opens the table when closed.
void MarcarParaInutilizar(dataset::TMemTable& inutilizacoes, qint64 numero);

// A voiding result kept apart from the voiding folder, which could not take it.
struct TResultadoGuardado {
    qint64 numero = 0;
    QString arquivo;
    // the rest of the voiding's identity
    QString cnpj;
    int modelo = 0;
    int serie = 0;
    int ano = 0;  // four digits
};

// Step 3: voids every pending row (no receipt time), in table order, through the client; the
// CNPJ is asked before each call (an error there ends the step). Before anything is asked, each
// pending number goes through `retencao`: one it holds back is not sent, stays pending and goes to
// `retidos` with the reason; so does each number again just before its request, through
// `antesDoPedido` when given. A number another row shows voided (before or in this run) is not
// asked again: its row takes that result. A call that raises leaves the
// row failed: receipt time zero and the error's text as its reason. An answer that the number was
// voided already (563, 256) leaves the row voided, with the protocol of a stored result when there
// is one. An accepted voiding whose result the voiding folder could not take is voided all the
// same, its row naming the result kept in `pastaRespostas` (or, when that refuses it, in the
// voiding folder) under a name of its own, never replacing one kept before; kept nowhere (written
// to standard error), it is failed. So is one answered for another request, its answer kept apart
// the same way, and the reason says where. Answers the numbers left without protocol, with their
// reasons. `guardados`, when given, gets each answer kept so that no row names, with its number
// (the month's archive carries them).
// `anteriores`: what earlier passes of the step left without protocol. The answer holds each number
// once, in its last state: one voided at last (by any row) is not in it, and one failing again
// carries its last reason; a stop names them all. `recebido`, when given, takes each voiding the
// authority accepted with a protocol, its result as the program stores it: as soon as the answer is
// read, before anything is written (`arquivo` empty), and again with the file it was stored in.
using TResultadoRecebido = std::function<void(qint64 numero, const QByteArray& resultado, const QString& arquivo)>;
QList<TFalhaInutilizacao> InutilizarPendentes(dataset::TMemTable& inutilizacoes, TNFeInutilizacao& cliente,
                                              const std::function<QString()>& cnpj, int ano,
                                              const QString& pastaRespostas,
                                              const std::function<QString(qint64 numero)>& retencao,
                                              QList<TFalhaInutilizacao>& retidos,
                                              const std::function<QString(qint64 numero)>& antesDoPedido = {},
                                              QList<TResultadoGuardado>* guardados = nullptr,
                                              const QList<TFalhaInutilizacao>& anteriores = {},
                                              const TResultadoRecebido& recebido = {});

// The message of step 3 when numbers were left without protocol: the warning, then each number
// with its reason.
QString MensagemPendentes(const QList<TFalhaInutilizacao>& falhas);

// What the voiding rows say of the month's numbers, for the mail of a month not done: the numbers
// voided (a protocol, stored or answered) and those still not voided; only what is known.
QString NumerosDasInutilizacoes(const dataset::TMemTable& inutilizacoes);

// The message of step 3 naming the numbers it held back, each with what holds it.
QString MensagemRetidos(const QList<TFalhaInutilizacao>& retidos);

// The warning of step 3 naming the numbers later sales use, each with the sale.
QString MensagemUsadosDepois(const QList<TFalhaInutilizacao>& numeros);

// The voiding rows that count as voided though no protocol of their voiding is kept here (the
// authority answered they were voided before), each number once, with the answer's reason.
QList<TFalhaInutilizacao> InutilizadasSemProtocolo(const dataset::TMemTable& inutilizacoes);

// The warning of step 3 naming them: the warning, then each number with its reason.
QString MensagemSemProtocolo(const QList<TFalhaInutilizacao>& numeros);

// The voiding rows of `numeros` voided with a protocol whose result lies in `pastaTemp` (the voiding
// folder did not take it): each number once, with its protocol and file.
QList<TFalhaInutilizacao> InutilizadasEmTemp(const dataset::TMemTable& inutilizacoes, const QString& pastaTemp,
                                             const QSet<qint64>& numeros);

// The notice naming them: the warning, then each number with its protocol and file.
QString MensagemInutilizadasEmTemp(const QList<TFalhaInutilizacao>& numeros);

// Keeps the authority's answer for a key whose invoice no file holds whole (an emptied or cut
// file, or one the answer could not be written into), as received, beside the row's file (when
// given) as key + "-sit.xml", else in `pastaReserva` (made when missing) under the same name.
// Answers the file written; empty, with the reason in *erro, when neither could be.
QString GuardarRespostaDaChave(const QString& arquivoDaLinha, const QString& chave, const QString& resposta,
                               const QString& pastaReserva, QString* erro);

// The message of step 2 naming the invoices whose document the archive lacks: the warning, then
// each number with its file and where the answer went.
QString MensagemSemDocumento(const QList<TFalhaInutilizacao>& notas);


// The numbers typed for a manual voiding: items separated by commas, blanks or control
// characters; empty items are skipped. Raises naming the first item that is not a number from 1 to
// 999999999, so that nothing is appended.
QList<qint64> NumerosDigitados(const QString& texto);

// The typed numbers the month shows used, as steps 1 and 2 decide it (NumerosUsados of the invoice
// rows, and the numbers `usadosEmEventos` holds), each once with the invoices and registered events
// that use it; `livres` takes the others, as typed.
QList<TFalhaInutilizacao> DigitadosUsados(const QList<qint64>& digitados, dataset::TMemTable& notas, int tpAmbAuditado,
                                          const QList<TEventoRegistrado>& eventos,
                                          const QSet<qint64>& usadosEmEventos, QList<qint64>* livres);

// How the row's invoice is shown used, for the operator; empty when it is not.
QString EstadoDaNota(const dataset::TMemTable& notas, int row);

// The invoice row is of series 1 (a row without a key counts as such) of the audited environment,
// or with `desconhecido` of none a file shows.
bool DaSerieAuditada(const dataset::TMemTable& notas, int r, int tpAmbAuditado, bool desconhecido);

// The registered events that show the number used in series 1, for the operator.
QStringList EventosDoNumero(const QList<TEventoRegistrado>& eventos, qint64 numero);

// The message of the manual voiding naming them: the warning, then each number with what uses it.
QString MensagemDigitadosUsados(const QList<TFalhaInutilizacao>& numeros);

// Which commands of the invoice grid's pop-up are enabled.
struct TMenuNotas {
    bool visualizar = false;
    bool consultar = false;
    bool inutilizar = false;
    bool cancelar = false;
};
TMenuNotas RegrasMenuNotas(const dataset::TMemTable& notas);

}  // namespace fiscal::app
