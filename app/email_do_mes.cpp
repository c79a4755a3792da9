/*
 * Packs the month's results into three zip archives (issued invoices, events, voidings) in the
 * program folder's "temp" and mails them, then words any failure in Portuguese.
 * EnviarArquivosDoMes checks every file first, letting the optional `mudou` callback swap or drop
 * files that are gone or changed. It then writes each archive, retrying after `mudou` answers for
 * a file that failed to pack. Archives whose table has rows are attached and sent through
 * TRORuMail. Packing failures are prefixed with kMsgNaoEnviado; send failures go through
 * MensagemEmailGrande or MensagemErroEmail, which end with OndeEstaoOsArquivos and take English
 * client texts through TextoDoCliente.
 */
#include "app/email_do_mes.h"

#include "app/arquivos_do_mes.h"
#include "app/sinais.h"
#include "fiscal/security/ror_mail.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QDir>

#include <algorithm>
#include <iterator>
#include <optional>

namespace fiscal::app {

using dataset::TMemTable;

QString AssuntoDoMes(const QString& mes, const QString& ano)
{
    // The month comes first and the year second, joined by a slash, each inserted exactly as given
    // with no padding or check.
    return QStringLiteral("Notas Fiscais %1/%2").arg(mes, ano);
}

QStringList TextoDoEmail(const QStringList& anexados, bool auditado)
{
    QStringList texto;
    // Only an empty list adds a line; when archives are attached the text stays empty and does not
    // list them. `auditado` picks the sentence saying the month had no invoices, events or
    // voidings.
    if (anexados.isEmpty())
        texto << (auditado ? QStringLiteral("O mês não teve Notas Fiscais, eventos nem inutilizações: nenhum arquivo "
                                            "vai anexo.")
                           : QStringLiteral("Nenhum arquivo vai anexo."));
    return texto;
}

QString MensagemSemServidor(const QString& contaIlegivel, const QString& pastaPrograma)
{
    // An empty `contaIlegivel` means the account was read but has no SMTP host; otherwise the
    // unreadable-account reason is used word for word.
    const QString motivo =
        contaIlegivel.isEmpty()
            ? QStringLiteral("a conta de e-mail do ponto de venda não tem servidor SMTP (TX_EMAIL_SMTP vazio)")
            : contaIlegivel;
    // The folder named is `pastaPrograma`/temp, the same folder EnviarArquivosDoMes packs into.
    return QStringLiteral("Nenhum e-mail foi enviado: %1. Os arquivos do mês estão na pasta %2.")
        .arg(motivo, QDir(pastaPrograma).filePath(QStringLiteral("temp")));
}

void EnviarArquivosDoMes(TRORuMail& mail, const QString& pastaPrograma, const TMemTable& notas,
                         const TMemTable& eventos, const TMemTable& inutilizacoes, const QString& assunto,
                         const std::function<void(TRORuMail&)>& destinatarios, const std::function<void()>& gravados,
                         const QStringList& inutilizacoesGuardadas, const FileRecord* registro,
                         const std::function<QString(const QString&)>& chaveDoEndereco,
                         const std::function<QString(const QString& arquivo, const QString& erro)>& mudou)
{
    // Computed apart from `pasta` so that an error raised by PrepararPastaTemp itself can still
    // name the folder.
    const QString pastaTemp = QDir(pastaPrograma).filePath(QStringLiteral("temp"));
    // One archive to build: its file name, the files packed into it (edited in place by `mudou`),
    // and whether it is attached to the message.
    struct Pacote {
        QString nome;
        QStringList arquivos;
        bool anexar;
    };
    // All three archives are written even when not attached. The voiding package packs
    // `inutilizacoesGuardadas` after the table's files and is attached when either has something;
    // the other two are attached only when their table is open and has rows.
    Pacote pacotes[] = {
        {kZipEmitidas, ArquivosEmitidas(notas), notas.Active() && !notas.IsEmpty()},
        {kZipEventos, ArquivosEventos(eventos), eventos.Active() && !eventos.IsEmpty()},
        {kZipInutilizadas, ArquivosInutilizadas(inutilizacoes) + inutilizacoesGuardadas,
         (inutilizacoes.Active() && !inutilizacoes.IsEmpty()) || !inutilizacoesGuardadas.isEmpty()},
    };
    // Same index as `pacotes`; each entry receives the open file and size that become the
    // attachment.
    TArquivoCompactado zips[std::size(pacotes)];
    QString pasta;
    // The caller's own error (a change it does not take) goes as it is.
    bool doChamador = false;
    // `doChamador` is true only while `mudou` runs, so an exception it throws is recognised at the
    // outer catch and passes through unwrapped.
    const auto mudouAoEmpacotar = [&](Pacote& p, const QString& arquivo, const QString& erro) {
        doChamador = true;
        const QString emSeuLugar = mudou(arquivo, erro);
        doChamador = false;
        // An empty answer, or one already in the list, drops the file (every copy of it) so no
        // name is packed twice. Any other answer replaces each occurrence of the file in place,
        // keeping its position.
        if (emSeuLugar.isEmpty() || p.arquivos.contains(emSeuLugar))
            p.arquivos.removeAll(arquivo);
        else
            std::replace(p.arquivos.begin(), p.arquivos.end(), arquivo, emSeuLugar);
    };
    try {
        // `pasta` stays empty if this throws; the error message then relies on `pastaTemp`.
        pasta = PrepararPastaTemp(pastaPrograma);
        // What a killed send left of the archives.
        RemoveStaleTemporaries(pasta, [](const QString& nome) {
            return nome == kZipEmitidas || nome == kZipEventos || nome == kZipInutilizadas;
        });
        // All files of all packages are checked before any archive is written. Without `mudou`,
        // ExigirArquivos raises on the first missing file. With it, each missing file found by
        // ArquivoQueFalta is handed to `mudou` and the list is checked again until nothing is
        // missing.
        for (Pacote& p : pacotes) {
            if (!mudou) {
                ExigirArquivos(p.nome, p.arquivos);
                continue;
            }
            while (const std::optional<QString> falta = ArquivoQueFalta(p.arquivos))
                mudouAoEmpacotar(p, *falta, MensagemArquivoQueFalta(p.nome, *falta));
        }
        for (std::size_t i = 0; i < std::size(pacotes); ++i) {
            // Retries the same archive after `mudou` changes its list; CompactarArquivos reports
            // in `qual` the file it failed on.
            for (;;) {
                QString qual;
                try {
                    zips[i] = CompactarArquivos(QDir(pasta).filePath(pacotes[i].nome), pacotes[i].arquivos, registro,
                                                &qual);
                    break;
                } catch (const Exception& e) {
                    // The error is rethrown as it came when there is no `mudou`, when no file is
                    // named, or when the named file is no longer in the list, so only a file
                    // `mudou` can still act on is handed to it.
                    if (!mudou || qual.isEmpty() || !pacotes[i].arquivos.contains(qual))
                        throw;
                    mudouAoEmpacotar(pacotes[i], qual, e.Message());
                }
            }
        }
    } catch (const EAbort&) {
        // A stop goes out as it came, not reworded as a packing failure.
        throw;
    } catch (const Exception& e) {
        if (doChamador)
            throw;
        // Example: a packing error "  disco cheio " becomes kMsgNaoEnviado + "disco cheio" + the
        // sentence naming `pastaTemp` with native separators.
        throw Exception(kMsgNaoEnviado + e.Message().trimmed() +
                        QStringLiteral(" Os arquivos do mês não foram gravados inteiros em \"%1\".")
                            .arg(QDir::toNativeSeparators(pastaTemp)));
    }
    // Runs only after all three archives are written and before any attachment is made.
    if (gravados)
        gravados();
    // After a stop, the program ends here, before the mail server is contacted.
    AtenderEncerramento();

    // The archives written are attached, read from their files as the message goes out, not
    // what lies at their names by now.
    mail.ClearAttachments();
    // The names of the attached archives, in package order, for TextoDoEmail.
    QStringList anexados;
    for (std::size_t i = 0; i < std::size(pacotes); ++i) {
        if (!pacotes[i].anexar)
            continue;
        anexados << pacotes[i].nome;
        TMailAttachment* anexo = mail.Attachments().New();
        anexo->FileName = pacotes[i].nome;
        anexo->Description = pacotes[i].nome;
        anexo->FileStream = zips[i].arquivo;
        anexo->FileSize = zips[i].tamanho;
    }
    // With nothing attached, TextoDoEmail's default `auditado` says the month had no invoices,
    // events or voidings.
    mail.AltBody = TextoDoEmail(anexados);
    if (destinatarios)
        destinatarios(mail);
    // The subject is set after the recipients, so `destinatarios` cannot leave it changed.
    mail.Subject = assunto;
    // A stop once the message's end has reached the server says what this step would.
    EntregaIncerta(MensagemErroEmail(
        EMailSmtp(QString(), TMailStatus::pmsSendData, 0, QString(), SmtpFailure::Stopping, true), mail.Host(), pasta));
    // The guard clears EntregaIncerta on every way out of this function, thrown or not, so the
    // text set above holds only around the send.
    struct SemEntregaIncerta {
        ~SemEntregaIncerta() { EntregaIncerta(QString()); }
    } semEntregaIncerta;
    try {
        mail.Send(false);
    } catch (const EMailTooLarge& e) {
        // The size and the server's limit carried by the exception go into the message, with the
        // folder.
        throw Exception(MensagemEmailGrande(e.Size, e.Limit, e.Message(), pasta));
    } catch (const EMailSmtp& e) {
        // The sistema.ini key is looked up only when `chaveDoEndereco` is given and the error
        // names an address.
        throw Exception(MensagemErroEmail(e, mail.Host(), pasta,
                                          chaveDoEndereco && !e.Address.isEmpty() ? chaveDoEndereco(e.Address)
                                                                                  : QString()));
    } catch (const EAbort&) {
        // A stop passes through unchanged here as well.
        throw;
    } catch (const Exception& e) {
        // Any other failure is flattened onto one line with simplified() and followed by the
        // folder.
        throw Exception(QStringLiteral("O e-mail do mês não foi enviado (%1).").arg(e.Message().simplified()) +
                        OndeEstaoOsArquivos(pasta));
    }
}

namespace {

// The mail client's own texts in Portuguese, naming the setting they concern; any other as it came.
QString TextoDoCliente(const QString& texto)
{
    // Each entry is matched as a prefix of the client's text, in table order; the first match
    // wins.
    static const struct {
        const char* ingles;  // the text's start
        const char* portugues;
    } textos[] = {
        {"Invalid port: ", "a porta do servidor de e-mail (TX_EMAIL_SMTP_PORTA) não é uma porta: "},
        {"Invalid host", "o servidor de e-mail (TX_EMAIL_SMTP) não é um nome de servidor"},
        {"Connection closed by the server", "o servidor de e-mail fechou a conexão"},
        {"Not connected", "sem conexão com o servidor de e-mail"},
        {"The server offers no encryption",
         "o servidor de e-mail não oferece criptografia (STARTTLS), e a senha não é enviada numa conexão aberta"},
        {"The server offers no AUTH PLAIN or LOGIN",
         "o servidor de e-mail não oferece autenticação por senha (AUTH PLAIN ou LOGIN)"},
        {"Malformed reply: ", "o servidor de e-mail deu uma resposta que não é de SMTP: "},
        {"Reply too long", "a resposta do servidor de e-mail passou de 1 MB sem terminar"},
        {"Protocol error: ", "o servidor de e-mail respondeu fora de hora (erro de protocolo): "},
        {"Data received after the server's reply to STARTTLS",
         "o servidor de e-mail mandou dados entre a resposta ao STARTTLS e a criptografia (possível injeção de "
         "respostas falsas)"},
        {"Line break not allowed", "uma quebra de linha num comando SMTP"},
    };
    for (const auto& t : textos) {
        const QLatin1String ingles(t.ingles);
        if (texto.startsWith(ingles)) {
            const QString portugues = QString::fromUtf8(t.portugues);
            // Entries whose English ends with a space carry a detail after it, which is appended
            // to the Portuguese. For example, "Invalid port: 99999" becomes the port sentence
            // followed by "99999". Other entries replace the whole text.
            return ingles.endsWith(QLatin1Char(' ')) ? portugues + texto.mid(ingles.size()) : portugues;
        }
    }
    return texto;
}

}  // namespace

// `endereco` has one of three forms: empty when the error names no address, the address in quotes,
// or the quoted address followed by the sistema.ini key it came from.
QString MensagemErroEmail(const EMailSmtp& e, const QString& servidor, const QString& pasta, const QString& chave)
{
    // The address the step failed on, and where it was read.
    const QString endereco = e.Address.isEmpty()         ? QString()
                             : chave.isEmpty()           ? QStringLiteral("\"%1\"").arg(e.Address)
                                                         : QStringLiteral("\"%1\" de %2 em sistema.ini").arg(e.Address, chave);
    // Handled before every other case, including an empty server name. At pmsStartSends the sender
    // is named from `e.Address`; at any other step the recipient is named.
    if (e.Failure == SmtpFailure::NoSmtpUtf8) {
        const QString quem = e.Step == TMailStatus::pmsStartSends
                                 ? QStringLiteral("o remetente \"%1\" (TX_EMAIL_USUARIO da conta do ponto de venda)")
                                       .arg(e.Address)
                                 : QStringLiteral("o destinatário ") + endereco;
        return QStringLiteral("O e-mail do mês não foi enviado: %1 tem letras fora do ASCII antes do @, e o servidor "
                              "de e-mail %2 não aceita esses endereços (não oferece SMTPUTF8); escreva esse endereço "
                              "sem elas, se ele existir assim, ou use um servidor que ofereça SMTPUTF8.")
                   .arg(quem, servidor.trimmed()) +
               OndeEstaoOsArquivos(pasta);
    }
    QString porque;
    // A non-zero code quotes the server's reply on one line. Without a code, the failure kind
    // picks the reason.
    if (e.Code != 0) {
        porque = QStringLiteral("o servidor respondeu \"%1\"").arg(e.Reply.simplified());
    } else {
        switch (e.Failure) {
        case SmtpFailure::TimedOut: porque = QStringLiteral("o servidor de e-mail não respondeu a tempo"); break;
        case SmtpFailure::Closed: porque = QStringLiteral("o servidor de e-mail fechou a conexão"); break;
        case SmtpFailure::Stopping: porque = QStringLiteral("a execução foi interrompida"); break;
        default:
            // The client's reply, or when there is none the last CRLF-separated line of the
            // exception message, simplified and put through TextoDoCliente.
            porque = TextoDoCliente(
                (e.Reply.isEmpty() ? e.Message().section(QStringLiteral("\r\n"), -1) : e.Reply).simplified());
            break;
        }
    }
    // Checked after `porque` is built, so an empty server overrides every case but NoSmtpUtf8.
    if (servidor.trimmed().isEmpty())
        return QStringLiteral("O e-mail do mês não foi enviado: nenhum servidor de e-mail foi informado na conta do "
                              "ponto de venda.") +
               OndeEstaoOsArquivos(pasta);
    // A possible delivery takes precedence over the step the failure happened at, so the operator
    // is warned before sending the mail again.
    if (e.MayBeDelivered)
        return QStringLiteral("O servidor de e-mail recebeu o e-mail do mês inteiro e não confirmou o recebimento "
                              "(%1): o e-mail pode ter sido entregue; confirme com os destinatários antes de "
                              "enviá-lo de novo.")
                   .arg(porque) +
               OndeEstaoOsArquivos(pasta);
    QString oQue;
    switch (e.Step) {
    case TMailStatus::pmsLoginSMTP:
        // A login refused is the account's user and password, not the connection.
        if (e.Code == 535)
            oQue = QStringLiteral("o servidor de e-mail %1 recusou o usuário e a senha da conta de e-mail do ponto de "
                                  "venda (TX_EMAIL_USUARIO e TX_EMAIL_SENHA na tabela STR_PONTOSVENDA)")
                       .arg(servidor.trimmed());
        else
            oQue = (e.ConnectionTried ? QStringLiteral("a conexão com o servidor de e-mail %1 falhou")
                                      : QStringLiteral("nenhuma conexão com o servidor de e-mail %1 foi tentada"))
                       .arg(servidor.trimmed());
        // Connected and never greeted: a port that expects TLS from the first byte, which this
        // sender does not speak.
        if (e.NoGreeting)
            porque += QStringLiteral(": o servidor não mandou a saudação do SMTP, e a porta da conta "
                                     "(TX_EMAIL_SMTP_PORTA na tabela STR_PONTOSVENDA) pode esperar TLS desde o "
                                     "primeiro byte, como a 465, que este programa não usa; a porta 587 do provedor "
                                     "aceita STARTTLS");
        break;
    // Without a reply the server refused nothing.
    case TMailStatus::pmsStartSends: {
        const QString remetente =
            e.Address.isEmpty() ? QStringLiteral("o remetente")
                                : QStringLiteral("o remetente \"%1\" (TX_EMAIL_USUARIO da conta do ponto de venda)")
                                      .arg(e.Address);
        // Code 400–499 is temporary: 451 gives "não aceitou agora". Any other non-zero code is a
        // refusal: 550 gives "recusou". Zero means no reply came.
        oQue = (e.Code >= 400 && e.Code <= 499
                    ? QStringLiteral("o servidor de e-mail não aceitou agora %1 e pediu que se tente mais tarde")
                    : e.Code != 0 ? QStringLiteral("o servidor de e-mail recusou %1")
                                  : QStringLiteral("o servidor de e-mail não confirmou %1"))
                   .arg(remetente);
        break;
    }
    case TMailStatus::pmsSendTo:
    case TMailStatus::pmsSendCC:
    case TMailStatus::pmsSendBCC:
        // A 4xx refuses nothing: the server asks to be tried later.
        oQue = (e.Code >= 400 && e.Code <= 499
                    ? QStringLiteral("o servidor de e-mail não aceitou agora %1 e pediu que se tente mais tarde")
                    : e.Code != 0 ? QStringLiteral("o servidor de e-mail recusou %1")
                                  : QStringLiteral("o servidor de e-mail não confirmou %1"))
                   .arg(endereco.isEmpty() ? QStringLiteral("um destinatário")
                                           : QStringLiteral("o destinatário ") + endereco);
        break;
    case TMailStatus::pmsSendData:
        oQue = QStringLiteral("a mensagem não chegou inteira ao servidor de e-mail ou foi recusada");
        break;
    // Steps not listed get a generic phrase, still followed by the reason.
    default: oQue = QStringLiteral("o envio falhou"); break;
    }
    // The result has the form "O e-mail do mês não foi enviado: <what> (<why>)." followed by the
    // folder.
    return QStringLiteral("O e-mail do mês não foi enviado: %1 (%2).").arg(oQue, porque) + OndeEstaoOsArquivos(pasta);
}

QString MensagemEmailGrande(qint64 tamanho, qint64 limite, const QString& resposta, const QString& pasta)
{
    // in MB from 0.1 MB on; below it the bytes alone
    const auto bytes = [](qint64 n) {
        // The threshold is 100000 bytes. Example: 2500000 gives "2500000 bytes (2.5 MB)", while
        // 99999 gives "99999 bytes". The MB value keeps one decimal.
        return n >= 100000 ? QStringLiteral("%1 bytes (%2 MB)").arg(n).arg(static_cast<double>(n) / 1e6, 0, 'f', 1)
                           : QStringLiteral("%1 bytes").arg(n);
    };
    // A positive limit means the server announced one and the size was compared before sending, so
    // nothing was sent. Otherwise the last line of the server's refusal is quoted.
    const QString causa =
        limite > 0
            ? QStringLiteral("O e-mail do mês tem %1 e o servidor de e-mail aceita no máximo %2: nada foi enviado.")
                  .arg(bytes(tamanho), bytes(limite))
            : QStringLiteral("O servidor de e-mail recusou o e-mail do mês, de %1, pelo tamanho (%2).")
                  .arg(bytes(tamanho), resposta.section(QStringLiteral("\r\n"), -1).trimmed());
    // chopped(1) removes OndeEstaoOsArquivos's final period so the advice can follow after a
    // colon.
    return causa + OndeEstaoOsArquivos(pasta).chopped(1) +
           QStringLiteral(": envie-os por outro meio ou configure uma conta de e-mail que aceite mensagens desse "
                          "tamanho.");
}

QString OndeEstaoOsArquivos(const QString& pasta)
{
    // The leading space lets this sentence follow another message directly.
    return QStringLiteral(" Os arquivos do mês estão em \"%1\" (%2, %3, %4).")
        .arg(QDir::toNativeSeparators(pasta), kZipEmitidas, kZipEventos, kZipInutilizadas);
}

}  // namespace fiscal::app
