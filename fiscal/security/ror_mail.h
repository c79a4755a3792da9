#pragma once

// TRORuMail, the e-mail sender: composes one MIME message with its attachments and delivers it
// over SMTP, on the caller's thread or on a worker thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fiscal/base/component.h"
#include "platform/core/exception.h"
#include "platform/mime/mime.h"
#include "platform/smtp/smtp_send.h"

class QIODevice;
class QThread;

namespace fiscal {

// The silent abort: stops an operation without a message to the user; the application's error
// handlers pass over it.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// The server cannot take the message for its size: it announced a smaller limit (nothing was sent),
// or refused the message with 552. Size: the message's bytes; Limit: the server's, 0 when it
// announced none.
class EMailTooLarge : public Exception {
public:
    EMailTooLarge(const QString& message, qint64 size, qint64 limit)
        : Exception(message), Size(size), Limit(limit)
    {
    }
    qint64 Size = 0;
    qint64 Limit = 0;
};

enum class TMailStatus {
    pmsStartProcess,
    pmsConfigHeaders,
    pmsAddingMimeParts,
    pmsLoginSMTP,
    pmsStartSends,
    pmsSendTo,
    pmsSendCC,
    pmsSendBCC,
    pmsSendReplyTo,
    pmsSendData,
    pmsLogoutSMTP,
    pmsDone,
    pmsError
};

// An SMTP step that failed: the step, the server's last reply (code 0 when none came), how the step
// failed without a reply, whether the message may have been delivered all the same (its end
// left and no reply came), and the envelope's address it failed on (as the mail holds it), if any.
class EMailSmtp : public Exception {
public:
    EMailSmtp(const QString& message, TMailStatus step, int code, const QString& reply, SmtpFailure failure,
              bool mayBeDelivered, const QString& address = QString())
        : Exception(message), Step(step), Code(code), Reply(reply), Failure(failure), MayBeDelivered(mayBeDelivered),
          Address(address)
    {
    }
    TMailStatus Step;
    int Code;
    QString Reply;
    SmtpFailure Failure;
    bool MayBeDelivered;
    QString Address;
    // False when the send failed before any connection to the server was tried.
    bool ConnectionTried = true;
    // The connection was made and the server never greeted (TSMTPSend::NoGreeting).
    bool NoGreeting = false;
};

enum class TMailAttachmentDisposition { adAttachment, adInline };

class TMailAttachment {
public:
    QString FileName;
    QString Description;
    QByteArray Stream;  // the bytes
    // In place of Stream, a file held open: its FileSize bytes are read from its start at every
    // send, never held in memory; a file that no longer holds them fails the send.
    std::shared_ptr<QIODevice> FileStream;
    qint64 FileSize = 0;
    TMailAttachmentDisposition Disposition = TMailAttachmentDisposition::adInline;

    // Empties the texts and the bytes; the disposition stays.
    void Clear();
    void Assign(const TMailAttachment& Source);
};

// The attachments of a mail, in the order added; owns them.
class TMailAttachments {
public:
    TMailAttachment* New();
    int Add(std::unique_ptr<TMailAttachment> item);
    TMailAttachment* Items(int i) const { return items_.at(static_cast<size_t>(i)).get(); }
    TMailAttachment* operator[](int i) const { return Items(i); }
    void SetItems(int i, std::unique_ptr<TMailAttachment> item);
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }
    void Delete(int i);

private:
    std::vector<std::unique_ptr<TMailAttachment>> items_;
};

class TRORuMail;
using TRORuMailNotifyEvent = std::function<void(TRORuMail* Sender)>;
using TRORuOnMailProcess = std::function<void(TRORuMail* AMail, TMailStatus aStatus)>;
using TRORuOnMailException = std::function<void(TRORuMail* AMail, const Exception& E, bool& ThrowIt)>;

// Composes one MIME message and delivers it over SMTP, on the caller's thread or on a worker
// thread of its own. After a send (and after SaveToFile) the recipients, subject, bodies,
// attachments and priority are cleared; the account, sender and settings stay.
class TRORuMail : public TRORuComponent {
public:
    explicit TRORuMail(TRORuComponent* AOwner = nullptr);
    ~TRORuMail() override;

    TSMTPSend& SMTP() { return smtp_; }
    TMimeMess& MIMEMess() { return mime_; }
    const TMimeMess& MIMEMess() const { return mime_; }

    // Server and account (held by the SMTP client).
    QString Host() const { return smtp_.TargetHost; }
    void SetHost(const QString& v) { smtp_.TargetHost = v; }
    QString Port() const { return smtp_.TargetPort; }
    void SetPort(const QString& v) { smtp_.TargetPort = v; }
    QString Username() const { return smtp_.UserName; }
    void SetUsername(const QString& v) { smtp_.UserName = v; }
    QString Password() const { return smtp_.Password; }
    void SetPassword(const QString& v) { smtp_.Password = v; }
    // Implicit TLS from the start of the connection.
    bool SetSSL() const { return smtp_.FullSSL; }
    void SetSetSSL(bool v) { smtp_.FullSSL = v; }
    // Kept as a setting; STARTTLS is used whenever the server offers it.
    bool SetTLS() const { return smtp_.AutoTLS; }
    void SetSetTLS(bool v) { smtp_.AutoTLS = v; }

    TMessPriority Priority() const { return mime_.Header.Priority; }
    void SetPriority(TMessPriority v) { mime_.Header.Priority = v; }

    std::uint8_t Attempts() const { return attempts_; }
    // Values below 2 are stored as 1.
    void SetAttempts(std::uint8_t v) { attempts_ = v < 2 ? 1 : v; }

    bool ReadingConfirmation = false;
    bool DeliveryConfirmation = false;
    bool IsHTML = false;
    bool UseThread = false;
    int TimeOut = 0;  // ms; 0 keeps the SMTP client's own
    QString From;
    QString FromName;
    QString Subject;
    TMimeChar DefaultCharset = TMimeChar::UTF_8;
    TMimeChar IDECharset = TMimeChar::CP1252;
    int Tag = 0;

    QStringList Body;     // HTML text, sent only with IsHTML
    QStringList AltBody;  // plain text
    QStringList ReplyTo;
    QStringList BCC;
    TMailAttachments& Attachments() { return attachments_; }
    const TMailAttachments& Attachments() const { return attachments_; }
    const QString& GetLastSmtpError() const { return lastSmtpError_; }

    TRORuMailNotifyEvent OnBeforeMailProcess;
    TRORuOnMailProcess OnMailProcess;
    TRORuMailNotifyEvent OnAfterMailProcess;
    TRORuOnMailException OnMailException;

    void AddAddress(const QString& aEmail, const QString& aName = QString());
    void AddCC(const QString& aEmail, const QString& aName = QString());
    void AddReplyTo(const QString& aEmail, const QString& aName = QString());
    void AddBCC(const QString& aEmail);

    void AddAttachment(const QString& aFileName, const QString& aDescription,
                       TMailAttachmentDisposition aDisposition = TMailAttachmentDisposition::adInline);
    void AddAttachment(const QString& aFileName);
    void AddAttachment(QIODevice* aStream, const QString& aDescription,
                       TMailAttachmentDisposition aDisposition = TMailAttachmentDisposition::adInline);
    void AddAttachment(QIODevice* aStream);
    void ClearAttachments() { attachments_.Clear(); }

    void Clear();
    void Send() { Send(UseThread); }
    void Send(bool UseThreadNow);
    void SendMail();
    void BuildMimeMess();
    void SaveToFile(const QString& AFileName);
    bool SaveToStream(QIODevice* AStream) const;

    // Source must be a TRORuMail, else "Source must be TRORuMail".
    void Assign(const TPersistent* Source) override;

    // With OnMailException, offers E to it: left True, E is raised; set False, EAbort is raised.
    [[noreturn]] void DoException(const Exception& E);
    // Records the message, reports pmsError, raises through DoException; clears in every case.
    [[noreturn]] void SmtpError(const QString& pMsgError);
    // The same with the exception to raise (EMailTooLarge and EMailSmtp keep their types).
    [[noreturn]] void SmtpError(const Exception& E);
    // Bytes of the last message built.
    qint64 LastMessageSize() const { return lastMessage_.Size(); }

private:
    void Status(TMailStatus s);
    void CheckLineBreaks();
    // The error of the step that failed, with the client's last reply and the address it failed on.
    [[noreturn]] void StepError(const QString& pMsgError, const QString& address = QString());

    TSMTPSend smtp_;
    TMimeMess mime_;
    TMimeEncoded lastMessage_;
    TMailAttachments attachments_;
    QString lastSmtpError_;
    TMailStatus step_ = TMailStatus::pmsStartProcess;
    std::uint8_t attempts_ = 3;
};

// Sends a mail on a worker thread: a private clone made with Assign, freed by the thread when it
// ends. Events reach the main thread; errors reach only OnMailException (whose ThrowIt is
// ignored) and pmsError.
class TRORuMailThread {
public:
    // Takes the clone.
    explicit TRORuMailThread(std::unique_ptr<TRORuMail> AMail);
    TRORuMailThread(const TRORuMailThread&) = delete;
    TRORuMailThread& operator=(const TRORuMailThread&) = delete;

    // Starts the thread; the object frees itself when the thread ends.
    void Start();
    void Terminate() { terminated_ = true; }
    TMailStatus LastStatus() const { return status_.load(); }

private:
    ~TRORuMailThread() = default;
    void Execute();

    std::unique_ptr<TRORuMail> mail_;
    std::optional<Exception> exception_;
    bool throwIt_ = false;
    std::atomic<TMailStatus> status_{TMailStatus::pmsStartProcess};
    std::atomic<bool> terminated_{false};
    TRORuMailNotifyEvent onBefore_;
    TRORuOnMailProcess onProcess_;
    TRORuMailNotifyEvent onAfter_;
    TRORuOnMailException onException_;
};

// Raises "MailToClone not specified" for a null mail; MailToClone is neither sent nor cleared.
void SendEmailByThread(TRORuMail* MailToClone);

// One worker thread at a time builds and sends.
std::mutex& MailCriticalSection();

}  // namespace fiscal
