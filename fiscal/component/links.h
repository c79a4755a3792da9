#pragma once

// The e-mail sender and the integrator as the invoice component links them.
#include "fiscal/base/component.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#if __has_include("fiscal/security/ror_mail.h")
#include "fiscal/security/ror_mail.h"
#define FISCAL_COMPONENT_HAS_MAIL 1
#endif
#if __has_include("fiscal/security/integrador.h")
#include "fiscal/security/integrador.h"
#define FISCAL_COMPONENT_HAS_INTEGRADOR 1
#endif

namespace fiscal {

class TRORuMail;
class TRORuIntegrador;

// GAP: until the sender and the integrator are part of this tree their classes are incomplete
// here, so nothing but nullptr can be linked and these conversions are never reached with an object.
#ifdef FISCAL_COMPONENT_HAS_MAIL
inline TRORuComponent* ComoComponente(TRORuMail* m) { return m; }
#else
inline TRORuComponent* ComoComponente(TRORuMail*) { return nullptr; }
#endif
#ifdef FISCAL_COMPONENT_HAS_INTEGRADOR
inline TRORuComponent* ComoComponente(TRORuIntegrador* i) { return i; }
#else
inline TRORuComponent* ComoComponente(TRORuIntegrador*) { return nullptr; }
#endif

// Fills the sender with one message and sends it (Clear, recipient, subject, bodies, attachments,
// copies, reply-to, Send).
void PreencherEEnviarEmail(TRORuMail& mail, const QString& sPara, const QString& sAssunto,
                           const QStringList* sMensagem, const QStringList* sCC, const QStringList* Anexos,
                           QIODevice* StreamNFe, const QString& NomeArq, const QStringList* sReplyTo);

}  // namespace fiscal
