/*
 * Fills a mail sender with one message and sends it. Each optional input given as a null pointer
 * skips its step, and the sender is cleared first so nothing from an earlier message carries over.
 */
#include "fiscal/component/links.h"

#include "fiscal/base/text_utils.h"

namespace fiscal {

void PreencherEEnviarEmail(TRORuMail& mail, const QString& sPara, const QString& sAssunto,
                           const QStringList* sMensagem, const QStringList* sCC, const QStringList* Anexos,
                           QIODevice* StreamNFe, const QString& NomeArq, const QStringList* sReplyTo)
{
    mail.Clear();
    mail.AddAddress(sPara, QString());
    mail.Subject = sAssunto;
    if (sMensagem != nullptr) {
        mail.Body = *sMensagem;
        // The plain-text body is the message lines joined with CRLF, stripped of HTML, then split
        // back into lines on CRLF.
        mail.AltBody = StripHTML(sMensagem->join(QStringLiteral("\r\n"))).split(QStringLiteral("\r\n"));
    }
    // Attachments are cleared on their own, apart from the Clear call above.
    mail.ClearAttachments();
    if (StreamNFe != nullptr)
        mail.AddAttachment(StreamNFe, NomeArq, TMailAttachmentDisposition::adAttachment);
    if (Anexos != nullptr)
        for (const QString& arquivo : *Anexos)
            mail.AddAttachment(arquivo);
    if (sCC != nullptr)
        for (const QString& cc : *sCC)
            mail.AddCC(cc, QString());
    if (sReplyTo != nullptr)
        for (const QString& r : *sReplyTo)
            mail.AddReplyTo(r, QString());
    mail.Send();
}

}  // namespace fiscal
