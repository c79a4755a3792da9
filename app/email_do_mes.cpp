#include "app/email_do_mes.h"

#include "app/arquivos_do_mes.h"
#include "app/sinais.h"
#include "fiscal/security/ror_mail.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include <QDir>

#include <iterator>

namespace fiscal::app {

using dataset::TMemTable;

QString AssuntoDoMes(const QString& mes, const QString& ano)
{
    return QStringLiteral("Notas Fiscais %1/%2").arg(mes, ano);
}

QStringList TextoDoEmail(const QStringList& anexados, bool auditado)
{
    QStringList texto;
    if (anexados.isEmpty())
        texto << (auditado ? QStringLiteral("O mês não teve Notas Fiscais, eventos nem inutilizações: nenhum arquivo "
                                            "vai anexo.")
                           : QStringLiteral("Nenhum arquivo vai anexo."));
    return texto;
}

QString MensagemSemServidor(const QString& contaIlegivel, const QString& pastaPrograma)
{
    const QString motivo =
        contaIlegivel.isEmpty()
            ? QStringLiteral("a conta de e-mail do ponto de venda não tem servidor SMTP (TX_EMAIL_SMTP vazio)")
            : contaIlegivel;
    return QStringLiteral("Nenhum e-mail foi enviado: %1. Os arquivos do mês estão na pasta %2.")
        .arg(motivo, QDir(pastaPrograma).filePath(QStringLiteral("temp")));
}

void EnviarArquivosDoMes(TRORuMail& mail, const QString& pastaPrograma, const TMemTable& notas,
                         const TMemTable& eventos, const TMemTable& inutilizacoes, const QString& assunto,
                         const std::function<void(TRORuMail&)>& destinatarios, const std::function<void()>& gravados,
                         const QStringList& inutilizacoesGuardadas, const FileRecord* registro)
{
    const QString pasta = PrepararPastaTemp(pastaPrograma);
    // What a killed send left of the archives.
    RemoveStaleTemporaries(pasta, [](const QString& nome) {
        return nome == kZipEmitidas || nome == kZipEventos || nome == kZipInutilizadas;
    });
    struct Pacote {
        QString nome;
        QStringList arquivos;
        bool anexar;
    };
    const Pacote pacotes[] = {
        {kZipEmitidas, ArquivosEmitidas(notas), notas.Active() && !notas.IsEmpty()},
        {kZipEventos, ArquivosEventos(eventos), eventos.Active() && !eventos.IsEmpty()},
        {kZipInutilizadas, ArquivosInutilizadas(inutilizacoes) + inutilizacoesGuardadas,
         inutilizacoes.Active() && !inutilizacoes.IsEmpty()},
    };
    for (const Pacote& p : pacotes)
        ExigirArquivos(p.nome, p.arquivos);
    TArquivoCompactado zips[std::size(pacotes)];
    for (std::size_t i = 0; i < std::size(pacotes); ++i)
        zips[i] = CompactarArquivos(QDir(pasta).filePath(pacotes[i].nome), pacotes[i].arquivos, registro);
    if (gravados)
        gravados();
    // After a stop, the program ends here, before the mail server is contacted.
    AtenderEncerramento();

    // The archives written are attached, read from their files as the message goes out, not
    // what lies at their names by now.
    mail.ClearAttachments();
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
    mail.AltBody = TextoDoEmail(anexados);
    if (destinatarios)
        destinatarios(mail);
    mail.Subject = assunto;
    // A stop once the message's end has reached the server says what this step would.
    EntregaIncerta(MensagemErroEmail(
        EMailSmtp(QString(), TMailStatus::pmsSendData, 0, QString(), SmtpFailure::Stopping, true), mail.Host(), pasta));
    struct SemEntregaIncerta {
        ~SemEntregaIncerta() { EntregaIncerta(QString()); }
    } semEntregaIncerta;
    try {
        mail.Send(false);
    } catch (const EMailTooLarge& e) {
        throw Exception(MensagemEmailGrande(e.Size, e.Limit, e.Message(), pasta));
    } catch (const EMailSmtp& e) {
        throw Exception(MensagemErroEmail(e, mail.Host(), pasta));
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("O e-mail do mês não foi enviado (%1).").arg(e.Message().simplified()) +
                        OndeEstaoOsArquivos(pasta));
    }
}

QString MensagemErroEmail(const EMailSmtp& e, const QString& servidor, const QString& pasta)
{
    QString porque;
    if (e.Code != 0) {
        porque = QStringLiteral("o servidor respondeu \"%1\"").arg(e.Reply.simplified());
    } else {
        switch (e.Failure) {
        case SmtpFailure::TimedOut: porque = QStringLiteral("o servidor de e-mail não respondeu a tempo"); break;
        case SmtpFailure::Closed: porque = QStringLiteral("o servidor de e-mail fechou a conexão"); break;
        case SmtpFailure::Stopping: porque = QStringLiteral("a execução foi interrompida"); break;
        default:
            porque = (e.Reply.isEmpty() ? e.Message().section(QStringLiteral("\r\n"), -1) : e.Reply).simplified();
            break;
        }
    }
    if (servidor.trimmed().isEmpty())
        return QStringLiteral("O e-mail do mês não foi enviado: nenhum servidor de e-mail foi informado na conta do "
                              "ponto de venda.") +
               OndeEstaoOsArquivos(pasta);
    if (e.MayBeDelivered)
        return QStringLiteral("O servidor de e-mail recebeu o e-mail do mês inteiro e não confirmou o recebimento "
                              "(%1): o e-mail pode ter sido entregue; confirme com os destinatários antes de "
                              "enviá-lo de novo.")
                   .arg(porque) +
               OndeEstaoOsArquivos(pasta);
    QString oQue;
    switch (e.Step) {
    case TMailStatus::pmsLoginSMTP:
        oQue = QStringLiteral("a conexão com o servidor de e-mail %1 falhou").arg(servidor.trimmed());
        break;
    // Without a reply the server refused nothing.
    case TMailStatus::pmsStartSends:
        oQue = e.Code != 0 ? QStringLiteral("o servidor de e-mail recusou o remetente")
                           : QStringLiteral("o servidor de e-mail não confirmou o remetente");
        break;
    case TMailStatus::pmsSendTo:
    case TMailStatus::pmsSendCC:
    case TMailStatus::pmsSendBCC:
        oQue = e.Code != 0 ? QStringLiteral("o servidor de e-mail recusou um destinatário")
                           : QStringLiteral("o servidor de e-mail não confirmou um destinatário");
        break;
    case TMailStatus::pmsSendData:
        oQue = QStringLiteral("a mensagem não chegou inteira ao servidor de e-mail ou foi recusada");
        break;
    default: oQue = QStringLiteral("o envio falhou"); break;
    }
    return QStringLiteral("O e-mail do mês não foi enviado: %1 (%2).").arg(oQue, porque) + OndeEstaoOsArquivos(pasta);
}

QString MensagemEmailGrande(qint64 tamanho, qint64 limite, const QString& resposta, const QString& pasta)
{
    const auto mb = [](qint64 bytes) { return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1); };
    const QString causa =
        limite > 0
            ? QStringLiteral("O e-mail do mês tem %1 bytes (%2 MB) e o servidor de e-mail aceita no máximo %3 bytes "
                             "(%4 MB): nada foi enviado.")
                  .arg(tamanho)
                  .arg(mb(tamanho))
                  .arg(limite)
                  .arg(mb(limite))
            : QStringLiteral("O servidor de e-mail recusou o e-mail do mês, de %1 bytes (%2 MB), pelo tamanho (%3).")
                  .arg(tamanho)
                  .arg(mb(tamanho))
                  .arg(resposta.section(QStringLiteral("\r\n"), -1).trimmed());
    return causa + OndeEstaoOsArquivos(pasta).chopped(1) +
           QStringLiteral(": envie-os por outro meio ou configure uma conta de e-mail que aceite mensagens desse "
                          "tamanho.");
}

QString OndeEstaoOsArquivos(const QString& pasta)
{
    return QStringLiteral(" Os arquivos do mês estão em \"%1\" (%2, %3, %4).")
        .arg(QDir::toNativeSeparators(pasta), kZipEmitidas, kZipEventos, kZipInutilizadas);
}

}  // namespace fiscal::app
