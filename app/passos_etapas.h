#pragma once

// The work of steps 2 to 4 and of the grid commands on the three working tables, apart from the
// window that runs them.

#include "platform/dataset/mem_table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace fiscal {
class TNFeInutilizacao;
class TRORuMail;
}

namespace fiscal::app {

inline const QString kJustificativaSalto = QStringLiteral("Número não utilizado por falha técnica");
inline const QString kJustificativaCancelamento = QStringLiteral("Cancelamento por falha técnica");
inline const QString kMsgPendentes = QStringLiteral("Atenção: Existem Notas Fiscais pendente de recuperação manual!");
inline const QString kMsgEnviados = QStringLiteral("Arquivos enviados com successo");
inline const QString kZipEmitidas = QStringLiteral("Emitidas.zip");
inline const QString kZipEventos = QStringLiteral("Eventos.zip");
inline const QString kZipInutilizadas = QStringLiteral("Inutilizadas.zip");

// What the authority said of one invoice.
struct TRespostaConsulta {
    bool conhecida = false;  // authorised, denied or cancelled
    QString protocolo;
    double dhRecbto = 0;
};
using TConsultar = std::function<TRespostaConsulta(const QString& chave)>;

// Step 2: consults every invoice row not confirmed, in table order. A known invoice takes protocol
// and receipt time and is confirmed; an unknown one gets a voiding row unless its number has one.
// `depoisDaLinha` runs after every row. An error of `consultar` ends the loop; rows already
// changed stay changed.
void ApurarFalhas(dataset::TMemTable& notas, dataset::TMemTable& inutilizacoes, const TConsultar& consultar,
                  const std::function<void()>& depoisDaLinha = {});

// Marks the invoice as confirmed with the protocol of the answer, unless it already is.
void ConfirmarNota(dataset::TMemTable& notas, const TRespostaConsulta& resposta);

// Appends a voiding row for the number unless the table has one; opens the table when closed.
void MarcarParaInutilizar(dataset::TMemTable& inutilizacoes, qint64 numero);

// Step 3: voids every pending row (no receipt time), in table order, through the client; the
// CNPJ is asked before each call (an error there ends the step). A call that raises leaves the
// row failed: receipt time zero and the error's text as its reason. Answers true when a row voided
// in this run was left without protocol.
bool InutilizarPendentes(dataset::TMemTable& inutilizacoes, TNFeInutilizacao& cliente,
                         const std::function<QString()>& cnpj, int ano);

// Step 4's folder: the program folder's "temp", made when missing; raises when it cannot be.
QString PrepararPastaTemp(const QString& pastaPrograma);

// The files step 4 packs, in row order: those of confirmed invoices, of every event, and of the
// voiding rows that have one.
QStringList ArquivosEmitidas(const dataset::TMemTable& notas);
QStringList ArquivosEventos(const dataset::TMemTable& eventos);
QStringList ArquivosInutilizadas(const dataset::TMemTable& inutilizacoes);

// Raises naming the first file (and its archive) that does not exist or cannot be read.
void ExigirArquivos(const QString& zip, const QStringList& arquivos);

// Entry names: the file's name alone; a name already taken (compared without case) gets
// " (2)", " (3)", ... before its extension, so no file replaces another.
QStringList NomesDasEntradas(const QStringList& arquivos);

// Writes the archive anew: the files deflated, in the given order; with no file, an empty
// archive. The old archive is replaced only when the new one is complete; raises on failure.
void CompactarArquivos(const QString& arquivoZip, const QStringList& arquivos);

// "Notas Fiscais <month>/<year>", with the texts of the two lists.
QString AssuntoDoMes(const QString& mes, const QString& ano);

// Step 4: packs the three archives into the program folder's "temp" (every file is checked
// before any archive is written) and sends on this thread those whose table has rows, attached
// even when empty. `destinatarios` gives the sender its recipients again, since it forgets them
// after every send. The archives stay in "temp".
void EnviarArquivosDoMes(TRORuMail& mail, const QString& pastaPrograma, const dataset::TMemTable& notas,
                         const dataset::TMemTable& eventos, const dataset::TMemTable& inutilizacoes,
                         const QString& assunto, const std::function<void(TRORuMail&)>& destinatarios);

// The numbers typed for a manual voiding: items separated by commas, blanks or control
// characters; empty items are skipped. Raises naming the first item that is not a number from 1 to
// 999999999, so that nothing is appended.
QList<qint64> NumerosDigitados(const QString& texto);

// Which commands of the invoice grid's pop-up are enabled.
struct TMenuNotas {
    bool visualizar = false;
    bool consultar = false;
    bool inutilizar = false;
    bool cancelar = false;
};
TMenuNotas RegrasMenuNotas(const dataset::TMemTable& notas);

}  // namespace fiscal::app
