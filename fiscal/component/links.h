#pragma once

// The e-mail sender and the integrator as the invoice component links them.

#include "fiscal/base/component.h"
#include "fiscal/security/integrador.h"
#include "fiscal/security/ror_mail.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

namespace fiscal {

inline TRORuComponent* ComoComponente(TRORuMail* m) { return m; }
inline TRORuComponent* ComoComponente(TRORuIntegrador* i) { return i; }

// Fills the sender with one message and sends it (Clear, recipient, subject, bodies, attachments,
// copies, reply-to, Send).
void PreencherEEnviarEmail(TRORuMail& mail, const QString& sPara, const QString& sAssunto,
                           const QStringList* sMensagem, const QStringList* sCC, const QStringList* Anexos,
                           QIODevice* StreamNFe, const QString& NomeArq, const QStringList* sReplyTo);

}  // namespace fiscal
