#pragma once

// Step 4's mail: the month's archives sent to the recipients, and what is said when it fails.

#include "platform/dataset/mem_table.h"

#include <QString>

#include <functional>

namespace fiscal {
class FileRecord;
class TRORuMail;
class EMailSmtp;
}

namespace fiscal::app {

inline const QString kMsgSemDestinatarios =
    QStringLiteral("Nenhum destinatário para o e-mail: informe o endereço em [Fiscal] Email ou em [Contador] Email "
                   "de sistema.ini.");
// Step 4 without an SMTP server: why (the account that could not be read, else the account
// without a server) and where the archives are.
QString MensagemSemServidor(const QString& contaIlegivel, const QString& pastaPrograma);
inline const QString kMsgEnviados = QStringLiteral("Arquivos enviados com successo");
// The window's last box of a send whose month steps 2 and 3 left open.
inline const QString kMsgEnviadoIncompleto =
    QStringLiteral("Arquivos enviados, com o mês incompleto: o e-mail diz o que ficou em aberto.");

// The error of step 4 when the mail server cannot take the month's message for its size: the
// message's size, the server's limit (0: it announced none and refused with `resposta`), and the
// folder the archives stay in.
QString MensagemEmailGrande(qint64 tamanho, qint64 limite, const QString& resposta, const QString& pasta);

// The error of step 4 when the mail failed, on one line: what failed and why (the address it
// failed on named with `chave`, the key of sistema.ini it was read from, when given), or that the
// server took the whole message without confirming it (it may have been delivered), and the
// folder the archives stay in.
QString MensagemErroEmail(const EMailSmtp& e, const QString& servidor, const QString& pasta,
                          const QString& chave = QString());

// " Os arquivos do mês estão em "<pasta>" (the three archives)."
QString OndeEstaoOsArquivos(const QString& pasta);

// The mail's text, given the names of the archives attached: a month with nothing to attach says so,
// and, `auditado`, that it had no sales.
QStringList TextoDoEmail(const QStringList& anexados, bool auditado = true);

// "Notas Fiscais <month>/<year>", with the texts of the two lists.
QString AssuntoDoMes(const QString& mes, const QString& ano);

// Step 4: packs the three archives into the program folder's "temp" (every file is checked to
// exist before any archive is written) and sends on this thread those whose table has rows,
// attached even when empty: the archives written, read from their files as the message goes out
// (never held in memory), not what lies at their names afterwards. A server that cannot take the
// message for its size gets an error naming the message's size, the server's limit and the
// folder the archives stay in; any other failure of the mail is raised in Portuguese, on one line,
// as MensagemErroEmail words it.
// `destinatarios` gives the sender its recipients again, since it forgets them after every send.
// The archives stay in "temp". `gravados`, when given, runs once the archives are written, before
// anything is attached. `inutilizacoesGuardadas`: voiding results kept outside the voiding folder,
// packed after those of the rows. `registro`, when given, is what each file must hold: the
// collect's record (what it read, and what the program wrote since). `chaveDoEndereco`, when
// given, names the key of sistema.ini a recipient the mail failed on was read from. "Inutilizadas.zip"
// is attached when the voiding table has rows or `inutilizacoesGuardadas` files.
// `mudou`, when given, is told of each file found gone or no longer holding what was read (what the
// record holds) as the archives are packed, with the error naming it: it raises to end the step, or
// answers a file that goes in its place (empty: the file is left out of its archive). Without it such a file raises. Any failure
// before the mail is sent says the month was not mailed.
void EnviarArquivosDoMes(TRORuMail& mail, const QString& pastaPrograma, const dataset::TMemTable& notas,
                         const dataset::TMemTable& eventos, const dataset::TMemTable& inutilizacoes,
                         const QString& assunto, const std::function<void(TRORuMail&)>& destinatarios,
                         const std::function<void()>& gravados = {},
                         const QStringList& inutilizacoesGuardadas = {}, const FileRecord* registro = nullptr,
                         const std::function<QString(const QString&)>& chaveDoEndereco = {},
                         const std::function<QString(const QString& arquivo, const QString& erro)>& mudou = {});

// The start of every error of step 4 that ends it before the mail is sent.
inline const QString kMsgNaoEnviado = QStringLiteral("O mês não foi enviado: ");

}  // namespace fiscal::app
