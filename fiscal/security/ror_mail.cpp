#include "fiscal/security/ror_mail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMetaObject>
#include <QSslCertificate>
#include <QThread>

#include <algorithm>
#include <list>

#include "fiscal/base/text_utils.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"

namespace fiscal {

namespace {

const QString kCrlf = QStringLiteral("\r\n");

// Why the extra trusted roots (the setting RaizesConfiaveis) give no certificate, or empty when
// they give one: read as the mail's TLS reads them (a file, or every file of a folder; PEM, else DER).
QString RaizesIlegiveis(const QString& raizes)
{
    const QFileInfo info(raizes);
    QStringList arquivos;
    if (info.isDir()) {
        for (const QFileInfo& f : QDir(raizes).entryInfoList(QDir::Files, QDir::Name))
            arquivos << f.filePath();
    } else if (info.isFile()) {
        arquivos << raizes;
    } else {
        return QStringLiteral("arquivo ou pasta inexistente");
    }
    for (const QString& nome : arquivos) {
        QFile f(nome);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        if (!QSslCertificate::fromData(bytes, QSsl::Pem).isEmpty() || !QSslCertificate::fromData(bytes, QSsl::Der).isEmpty())
            return QString();
    }
    return QStringLiteral("nenhum certificado legível");
}

// Splits the text by the first of ";", ",", "|" it holds (quotes group), or keeps it whole.
void AddEmailWithDelimitersToList(const QString& aText, QStringList& list)
{
    const QString text = aText.trimmed();
    const QChar delimiter = FindDelimiterInText(text, QStringLiteral(";,|"));
    if (delimiter == QLatin1Char(' '))
        list << text;
    else
        AddDelimitedTextToList(text, delimiter, list, QLatin1Char('"'));
}

void AddNamedOrSplit(const QString& aEmail, const QString& aName, QStringList& list)
{
    if (!aName.trimmed().isEmpty())
        list << QLatin1Char('"') + aName + QStringLiteral("\" <") + aEmail + QLatin1Char('>');
    else
        AddEmailWithDelimitersToList(aEmail, list);
}

// The list's ";"-delimited text: an entry holding a double quote or ";" is quoted, its quotes doubled.
QString DelimitedText(const QStringList& list)
{
    QStringList out;
    for (const QString& e : list) {
        if (e.contains(QLatin1Char('"')) || e.contains(QLatin1Char(';'))) {
            QString q = e;
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            out << QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            out << e;
        }
    }
    return out.join(QLatin1Char(';'));
}

void PrependCustomLine(QStringList& lines, const QString& line)
{
    lines.removeAll(line);  // a second build does not repeat it
    lines.prepend(line);
}

// Runs fn on the application's thread and waits for it; directly when there is no application
// or this is its thread.
void RunOnMainThread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

// Finished worker threads, waited for and freed later (at the next start and at exit).
class ThreadReaper {
public:
    ~ThreadReaper() { Reap(true); }
    void Finished(QThread* t)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(t);
    }
    void Reap(bool all = false)
    {
        std::list<QThread*> ready;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = done_.begin(); it != done_.end();) {
                if (all || (*it)->isFinished()) {
                    ready.push_back(*it);
                    it = done_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (QThread* t : ready) {
            t->wait();
            delete t;
        }
    }

private:
    std::mutex mutex_;
    std::list<QThread*> done_;
};

ThreadReaper& Reaper()
{
    static ThreadReaper reaper;
    return reaper;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TMailAttachment::Clear()
{
    FileName.clear();
    Description.clear();
    Stream.clear();
    FileStream.reset();
    FileSize = 0;
}

void TMailAttachment::Assign(const TMailAttachment& Source)
{
    Clear();
    FileName = Source.FileName;
    Description = Source.Description;
    Stream = Source.Stream;
    FileStream = Source.FileStream;
    FileSize = Source.FileSize;
    Disposition = Source.Disposition;
}

TMailAttachment* TMailAttachments::New()
{
    items_.push_back(std::make_unique<TMailAttachment>());
    return items_.back().get();
}

int TMailAttachments::Add(std::unique_ptr<TMailAttachment> item)
{
    items_.push_back(std::move(item));
    return Count() - 1;
}

void TMailAttachments::SetItems(int i, std::unique_ptr<TMailAttachment> item)
{
    items_.at(static_cast<size_t>(i)) = std::move(item);
}

void TMailAttachments::Delete(int i)
{
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

// ---------------------------------------------------------------------------------------------

TRORuMail::TRORuMail(TRORuComponent* AOwner) : TRORuComponent(AOwner)
{
    mime_.Header.Priority = TMessPriority::MP_normal;
}

TRORuMail::~TRORuMail() = default;

void TRORuMail::Status(TMailStatus s)
{
    if (s != TMailStatus::pmsError)
        step_ = s;
    if (OnMailProcess)
        OnMailProcess(this, s);
}

void TRORuMail::AddAddress(const QString& aEmail, const QString& aName)
{
    AddNamedOrSplit(aEmail, aName, mime_.Header.ToList);
}

void TRORuMail::AddCC(const QString& aEmail, const QString& aName)
{
    AddNamedOrSplit(aEmail, aName, mime_.Header.CCList);
}

void TRORuMail::AddReplyTo(const QString& aEmail, const QString& aName)
{
    AddNamedOrSplit(aEmail, aName, ReplyTo);
}

void TRORuMail::AddBCC(const QString& aEmail) { AddEmailWithDelimitersToList(aEmail, BCC); }

void TRORuMail::AddAttachment(const QString& aFileName, const QString& aDescription,
                              TMailAttachmentDisposition aDisposition)
{
    if (!QFileInfo::exists(aFileName))
        DoException(Exception(QStringLiteral("Add Attachment: File not Exists.")));
    // read first: a file that cannot be read adds nothing
    const QByteArray bytes = ReadFileBytes(aFileName);
    const QString name = QFileInfo(aFileName).fileName();
    TMailAttachment* a = attachments_.New();
    a->FileName = name;
    a->Description = aDescription.isEmpty() ? name : aDescription;
    a->Disposition = aDisposition;
    a->Stream = bytes;
}

void TRORuMail::AddAttachment(const QString& aFileName)
{
    AddAttachment(aFileName, QString(), TMailAttachmentDisposition::adInline);
}

void TRORuMail::AddAttachment(QIODevice* aStream, const QString& aDescription,
                              TMailAttachmentDisposition aDisposition)
{
    if (!aStream)
        DoException(Exception(QStringLiteral("Add Attachment: Access Violation.")));
    QString name = aDescription;
    if (name.trimmed().isEmpty())
        name = QStringLiteral("file_") + NowLocal().toString(QStringLiteral("hhmmsszzz"));
    const bool wasOpen = aStream->isOpen();
    if (!wasOpen && !aStream->open(QIODevice::ReadOnly))
        DoException(Exception(QStringLiteral("Add Attachment: Access Violation.")));
    if (!aStream->isSequential())
        aStream->seek(0);
    const QByteArray bytes = aStream->readAll();
    if (!wasOpen)
        aStream->close();
    TMailAttachment* a = attachments_.New();
    a->FileName = name;
    a->Description = name;
    a->Disposition = aDisposition;
    a->Stream = bytes;
}

void TRORuMail::AddAttachment(QIODevice* aStream)
{
    AddAttachment(aStream, QString(), TMailAttachmentDisposition::adInline);
}

void TRORuMail::Clear()
{
    ClearAttachments();
    mime_.Clear();  // header (priority then reads MP_unknown), part tree and encoded lines
    ReplyTo.clear();
    BCC.clear();
    Subject.clear();
    Body.clear();
    AltBody.clear();
}

void TRORuMail::Send(bool UseThreadNow)
{
    if (UseThreadNow)
        SendEmailByThread(this);
    else
        SendMail();
}

void TRORuMail::CheckLineBreaks()
{
    struct Field {
        const char* name;
        QStringList values;
    };
    QStringList names;
    for (int i = 0; i < attachments_.Count(); ++i)
        names << attachments_[i]->FileName << attachments_[i]->Description;
    const Field fields[] = {
        {"Subject", {Subject}},
        {"From", {From}},
        {"FromName", {FromName}},
        {"To", mime_.Header.ToList},
        {"Cc", mime_.Header.CCList},
        {"Bcc", BCC},
        {"Reply-To", ReplyTo},
        {"a custom header line", mime_.Header.CustomHeaders},
        {"an attachment name", names},
    };
    for (const Field& f : fields)
        for (const QString& v : f.values)
            if (mime::HasLineBreak(v))
                DoException(Exception(QStringLiteral("Mail Error: Line break not allowed in %1")
                                          .arg(QLatin1String(f.name))));
}

void TRORuMail::BuildMimeMess()
{
    if (OnBeforeMailProcess)
        OnBeforeMailProcess(this);
    Status(TMailStatus::pmsStartProcess);
    CheckLineBreaks();

    // Texts are UTF-16 and go straight into DefaultCharset when each part is encoded.
    Status(TMailStatus::pmsConfigHeaders);
    TMessHeader& h = mime_.Header;
    h.CharsetCode = DefaultCharset;
    h.Subject = Subject;
    h.From = FromName.trimmed().isEmpty() ? From : QLatin1Char('"') + FromName + QStringLiteral("\" <") + From + QLatin1Char('>');
    if (!ReplyTo.isEmpty())
        h.ReplyTo = DelimitedText(ReplyTo);
    if (ReadingConfirmation)
        PrependCustomLine(h.CustomHeaders, QStringLiteral("Disposition-Notification-To: ") + h.From);
    if (DeliveryConfirmation)
        PrependCustomLine(h.CustomHeaders, QStringLiteral("Return-Receipt-To: ") + h.From);
    h.XMailer = QStringLiteral("RORuMail");
    Status(TMailStatus::pmsAddingMimeParts);

    const bool needMultiPartRelated = IsHTML && !Body.isEmpty() && !AltBody.isEmpty();
    TMimePart* root = mime_.AddPartMultipart(
        needMultiPartRelated ? QStringLiteral("alternative") : QStringLiteral("mixed"), nullptr);
    root->CharsetCode = DefaultCharset;
    TMimePart* parent = root;
    if (!AltBody.isEmpty()) {
        TMimePart* p = mime_.AddPartText(AltBody, DefaultCharset, root);
        p->Description = QStringLiteral("Message text");
        p->Disposition = QStringLiteral("inline");
    }
    if (needMultiPartRelated) {
        parent = mime_.AddPartMultipart(QStringLiteral("related"), root);
        parent->CharsetCode = DefaultCharset;
    }
    if (IsHTML && !Body.isEmpty()) {
        TMimePart* p = mime_.AddPartHTML(Body, DefaultCharset, parent);
        p->Description = QStringLiteral("HTML text");
        p->Disposition = QStringLiteral("inline");
    }
    const QString bodyLower = Body.join(kCrlf).toLower();
    for (int i = 0; i < attachments_.Count(); ++i) {
        const TMailAttachment* a = attachments_[i];
        const bool bodyHasImage = bodyLower.contains(QLatin1Char(':') + a->Description.toLower());
        TMimePart* p = a->FileStream ? mime_.AddPartBinary(a->FileStream, a->FileSize, a->FileName, parent)
                                     : mime_.AddPartBinary(a->Stream, a->FileName, parent);
        p->Description = a->Description;
        p->Disposition = a->Disposition == TMailAttachmentDisposition::adInline ? QStringLiteral("inline")
                                                                               : QStringLiteral("attachment");
        if (IsHTML && bodyHasImage)
            p->ContentID = a->Description;
        p->CharsetCode = DefaultCharset;
    }
    mime_.EncodeMessage();
    lastMessage_ = mime_.Encoded();
}

void TRORuMail::SendMail()
{
    BuildMimeMess();
    if (TimeOut > 0) {
        smtp_.Timeout = TimeOut;
        smtp_.ConnectionTimeout = TimeOut;
    }

    // The envelope's addresses, checked before connecting: each as SMTP carries it (none may add
    // SMTP parameters), and a sender: nothing goes from the null sender.
    const QString from = mime::GetEmailAddr(From);
    if (from.isEmpty())
        DoException(Exception(QStringLiteral("SMTP Error: Sender not informed")));
    QStringList recipients;
    for (const QStringList* list : {&mime_.Header.ToList, &mime_.Header.CCList, &BCC})
        for (const QString& e : *list)
            recipients << mime::GetEmailAddr(e);
    const QStringList envelope = QStringList(recipients) << from;
    for (const QString& a : envelope) {
        const QString error = SmtpAddressError(a);
        if (!error.isEmpty())
            DoException(Exception(QStringLiteral("SMTP Error: ") + error));
    }

    smtp_.ConnectionTried = false;
    Status(TMailStatus::pmsLoginSMTP);
    if (Host().trimmed().isEmpty())
        SmtpError(QStringLiteral("SMTP Error: Server not informed"));
    // Roots that give nothing would fail the handshake in the client's words: said here, naming
    // the setting they come from.
    if (!smtp_.ExtraRoots.isEmpty()) {
        const QString porque = RaizesIlegiveis(smtp_.ExtraRoots);
        if (!porque.isEmpty())
            SmtpError(QStringLiteral("SMTP Error: Unable to Login.") + kCrlf +
                      QStringLiteral("As raízes confiáveis da configuração RaizesConfiaveis (%1) não puderam ser "
                                     "lidas: %2")
                          .arg(smtp_.ExtraRoots, porque));
    }

    // Each command has its own tries; a permanent refusal (5xx) of a command of the transaction
    // is not asked again. Nor is a command that got no reply: the connection is gone (or was
    // never usable) and nothing is sent on it again; only the login, which connects anew, is
    // tried again then, unless a wait ran out (a server that never greets is waited for once).
    const auto tryCommand = [this](const std::function<bool()>& cmd, bool permanentEnds = false,
                                   bool connects = false) {
        for (int i = 0; i < attempts_; ++i) {
            if (cmd())
                return true;
            const int code = smtp_.ResultCode();
            if (permanentEnds && code >= 500 && code <= 599)
                return false;
            if (code == 0 && (!connects || smtp_.Failure() == SmtpFailure::TimedOut ||
                              smtp_.Failure() == SmtpFailure::Stopping))
                return false;
        }
        return false;
    };
    const qint64 size = lastMessage_.Size();
    // A refusal for the size names the message's size.
    const auto refused = [&](const QString& msg, const QString& address = QString()) {
        if (smtp_.ResultCode() == 552)
            SmtpError(EMailTooLarge(msg, size, 0));
        StepError(msg, address);
    };

    if (!tryCommand([this] { return smtp_.Login(); }, false, true))
        StepError(QStringLiteral("SMTP Error: Unable to Login.") + kCrlf + smtp_.ResultString());

    smtp_.DSNNotify.clear();
    if (DeliveryConfirmation) {
        if (smtp_.FindCap(QStringLiteral("DSN")).isEmpty())
            SmtpError(QStringLiteral("SMTP Error: The SMTP Server does not support Delivery Status Notification"));
        smtp_.DSNNotify = QStringLiteral("SUCCESS,FAILURE");
    }

    // A server that announced a smaller limit gets nothing of the message.
    const qint64 limit = smtp_.FindCap(QStringLiteral("SIZE")).mid(5).trimmed().toLongLong();
    if (limit > 0 && size > limit)
        SmtpError(EMailTooLarge(QStringLiteral("SMTP Error: Message too large for the server: %1 bytes, the server "
                                               "takes at most %2 bytes.")
                                    .arg(size)
                                    .arg(limit),
                                size, limit));

    // Each address goes in the form its check took: its domain as IDNA2008 maps it, in U-labels
    // to a server with SMTPUTF8 and in A-labels to one without, its local part in NFC; a local
    // part beyond ASCII a server without SMTPUTF8 cannot take, and nothing is sent.
    const bool utf8Server = !smtp_.FindCap(QStringLiteral("SMTPUTF8")).isEmpty();
    const auto carried = [utf8Server](const QString& a) {
        return utf8Server ? mime::Utf8Address(a) : mime::WithAsciiDomain(a);
    };
    bool utf8 = false;
    for (const QString& a : envelope) {
        const QString sent = carried(a);
        const bool ascii = std::all_of(sent.cbegin(), sent.cend(), [](QChar c) { return c.unicode() <= 0x7F; });
        if (!ascii && !utf8Server)
            SmtpError(EMailSmtp(QStringLiteral("SMTP Error: The server does not support SMTPUTF8, needed for the "
                                               "address: ") + a,
                                a == from ? TMailStatus::pmsStartSends : TMailStatus::pmsSendTo, 0, QString(),
                                SmtpFailure::NoSmtpUtf8, false, a));
        utf8 |= !ascii;
    }
    const QString fromSent = carried(from);
    for (QString& r : recipients)
        r = carried(r);

    Status(TMailStatus::pmsStartSends);
    smtp_.SMTPUTF8 = utf8;
    if (!tryCommand([&] { return smtp_.MailFrom(fromSent, size); }, true))
        refused(QStringLiteral("SMTP Error: Unable to send MailFrom.") + kCrlf + smtp_.ResultString(), from);

    // Each recipient in its list's order, the address named when it fails; a refusal of the
    // sender told at RCPT (servers that weigh the sender only then) names the sender.
    const auto sendTo = [&](const QStringList& list, const QString& error) {
        for (const QString& e : list) {
            const QString a = mime::GetEmailAddr(e);
            if (tryCommand([&] { return smtp_.MailTo(carried(a)); }, true))
                continue;
            if (smtp_.ResultCode() >= 400 && SmtpRefusesTheSender(smtp_.ResultString())) {
                step_ = TMailStatus::pmsStartSends;
                StepError(QStringLiteral("SMTP Error: Unable to send MailFrom.") + kCrlf + smtp_.ResultString(),
                          from);
            }
            StepError(error + kCrlf + smtp_.ResultString(), a);
        }
    };
    Status(TMailStatus::pmsSendTo);
    sendTo(mime_.Header.ToList, QStringLiteral("SMTP Error: Unable to send MailTo."));

    if (!mime_.Header.CCList.isEmpty()) {
        Status(TMailStatus::pmsSendCC);
        sendTo(mime_.Header.CCList, QStringLiteral("SMTP Error: Unable to send CC list."));
    }

    if (!BCC.isEmpty()) {
        Status(TMailStatus::pmsSendBCC);
        sendTo(BCC, QStringLiteral("SMTP Error: Unable to send BCC list."));
    }

    // DATA is repeated only after the server refused it for now (4xx): after a positive reply,
    // or none, the message may have been delivered already, and a permanent refusal (5xx) would
    // only come again. A refusal ends the transaction (the server forgets sender and recipients),
    // so each repetition starts it again. The message goes out as it is encoded, its
    // attachments read from their files.
    Status(TMailStatus::pmsSendData);
    const auto restart = [&] {
        if (!smtp_.Reset() || !smtp_.MailFrom(fromSent, size))
            return false;
        for (const QString& r : recipients)
            if (!smtp_.MailTo(r))
                return false;
        return true;
    };
    const auto data = [&] {
        try {
            return smtp_.MailData([&](const std::function<bool(const QByteArray&)>& sink) {
                return lastMessage_.WriteTo(sink);
            });
        } catch (const Exception& e) {
            smtp_.CloseSocket();  // the message is never ended: the server drops it
            SmtpError(QStringLiteral("SMTP Error: Unable to send Mail data.") + kCrlf + e.Message());
        }
    };
    bool sent = false;
    for (int i = 0; i < attempts_ && !sent; ++i) {
        sent = (i == 0 || restart()) && data();
        // a 421 closes the connection: its reply is the answer, not asked again
        const int code = smtp_.ResultCode();
        if (!sent && (code < 400 || code > 499 || code == 421))
            break;
    }
    // The message's end left and no reply came: not asked again, and not called refused.
    if (!sent && smtp_.MessageMayBeDelivered())
        StepError(QStringLiteral("SMTP Error: No reply to the end of the message; it may have been delivered.") +
                  kCrlf + smtp_.ResultString());
    if (!sent)
        refused(QStringLiteral("SMTP Error: Unable to send Mail data.") + kCrlf + smtp_.ResultString());

    // The message is accepted: a failed QUIT is recorded, not raised.
    Status(TMailStatus::pmsLogoutSMTP);
    if (!tryCommand([this] { return smtp_.Logout(); }))
        lastSmtpError_ = QStringLiteral("SMTP Error: Unable to Logout.") + kCrlf + smtp_.ResultString();
    smtp_.CloseSocket();

    struct ClearAtEnd {
        TRORuMail* m;
        ~ClearAtEnd() { m->Clear(); }
    } clearAtEnd{this};
    Status(TMailStatus::pmsDone);
    if (OnAfterMailProcess)
        OnAfterMailProcess(this);
}

void TRORuMail::SaveToFile(const QString& AFileName)
{
    BuildMimeMess();
    if (!AFileName.isEmpty()) {
        AtomicFile file(AFileName);
        lastMessage_.WriteTo([&](const QByteArray& piece) {
            file.Write(piece);
            return true;
        });
        file.Commit();
    }
    Clear();
}

bool TRORuMail::SaveToStream(QIODevice* AStream) const
{
    if (!AStream)
        return false;
    try {
        return lastMessage_.WriteTo([&](const QByteArray& piece) { return AStream->write(piece) == piece.size(); });
    } catch (const Exception&) {
        return false;
    }
}

void TRORuMail::Assign(const TPersistent* Source)
{
    const auto* src = dynamic_cast<const TRORuMail*>(Source);
    if (!src)
        throw Exception(QStringLiteral("Source must be TRORuMail"));
    SetHost(src->Host());
    SetPort(src->Port());
    SetUsername(src->Username());
    SetPassword(src->Password());
    SetSetSSL(src->SetSSL());
    SetSetTLS(src->SetTLS());
    smtp_.ExtraRoots = src->smtp_.ExtraRoots;
    SetPriority(src->Priority());
    ReadingConfirmation = src->ReadingConfirmation;
    DeliveryConfirmation = src->DeliveryConfirmation;
    IsHTML = src->IsHTML;
    UseThread = src->UseThread;
    TimeOut = src->TimeOut;
    SetAttempts(src->Attempts());
    From = src->From;
    FromName = src->FromName;
    Subject = src->Subject;
    DefaultCharset = src->DefaultCharset;
    IDECharset = src->IDECharset;
    OnBeforeMailProcess = src->OnBeforeMailProcess;
    OnMailProcess = src->OnMailProcess;
    OnAfterMailProcess = src->OnAfterMailProcess;
    OnMailException = src->OnMailException;
    Tag = src->Tag;
    for (int i = 0; i < src->attachments_.Count(); ++i)
        attachments_.New()->Assign(*src->attachments_[i]);
    AltBody = src->AltBody;
    Body = src->Body;
    ReplyTo = src->ReplyTo;
    BCC = src->BCC;
    const TMessHeader& sh = src->mime_.Header;
    mime_.Header.ToList = sh.ToList;
    mime_.Header.CCList = sh.CCList;
    mime_.Header.Organization = sh.Organization;
    mime_.Header.CustomHeaders = sh.CustomHeaders;
    mime_.Header.Date = sh.Date;
    mime_.Header.XMailer = sh.XMailer;
}

void TRORuMail::DoException(const Exception& E)
{
    if (OnMailException) {
        bool throwIt = true;
        OnMailException(this, E, throwIt);
        if (!throwIt)
            throw EAbort();
    }
    if (const auto* big = dynamic_cast<const EMailTooLarge*>(&E))
        throw EMailTooLarge(*big);
    if (const auto* smtp = dynamic_cast<const EMailSmtp*>(&E))
        throw EMailSmtp(*smtp);
    throw Exception(E.Message());
}

void TRORuMail::SmtpError(const QString& pMsgError)
{
    EMailSmtp e(pMsgError, step_, 0, QString(), SmtpFailure::Other, false);
    e.ConnectionTried = smtp_.ConnectionTried;
    SmtpError(e);
}

void TRORuMail::StepError(const QString& pMsgError, const QString& address)
{
    EMailSmtp e(pMsgError, step_, smtp_.ResultCode(), smtp_.ResultString(), smtp_.Failure(),
                smtp_.MessageMayBeDelivered(), address);
    e.ConnectionTried = smtp_.ConnectionTried;
    e.NoGreeting = smtp_.NoGreeting;
    SmtpError(e);
}

void TRORuMail::SmtpError(const Exception& E)
{
    const QString pMsgError = E.Message();
    struct ClearAtEnd {
        TRORuMail* m;
        ~ClearAtEnd()
        {
            m->smtp_.CloseSocket();
            m->Clear();
        }
    } clearAtEnd{this};
    lastSmtpError_ = pMsgError;
    Status(TMailStatus::pmsError);
    DoException(E);
}

// ---------------------------------------------------------------------------------------------

std::mutex& MailCriticalSection()
{
    static std::mutex lock;
    return lock;
}

TRORuMailThread::TRORuMailThread(std::unique_ptr<TRORuMail> AMail) : mail_(std::move(AMail))
{
    onBefore_ = mail_->OnBeforeMailProcess;
    onProcess_ = mail_->OnMailProcess;
    onAfter_ = mail_->OnAfterMailProcess;
    onException_ = mail_->OnMailException;
}

void TRORuMailThread::Start()
{
    Reaper().Reap();
    QThread* thread = QThread::create([this] {
        QThread* self = QThread::currentThread();
        Execute();
        delete this;
        Reaper().Finished(self);
    });
    thread->start();
}

void TRORuMailThread::Execute()
{
    status_ = TMailStatus::pmsStartProcess;
    std::unique_lock<std::mutex> lock(MailCriticalSection());
    try {
        TRORuMail* m = mail_.get();
        m->OnBeforeMailProcess = [this](TRORuMail* sender) {
            if (onBefore_)
                RunOnMainThread([&] { onBefore_(sender); });
        };
        m->OnMailProcess = [this](TRORuMail* aMail, TMailStatus s) {
            status_ = s;
            if (onProcess_)
                RunOnMainThread([&] { onProcess_(aMail, s); });
        };
        m->OnAfterMailProcess = [this](TRORuMail* sender) {
            if (onAfter_)
                RunOnMainThread([&] { onAfter_(sender); });
        };
        m->OnMailException = [this](TRORuMail* aMail, const Exception& e, bool& throwIt) {
            exception_.emplace(e.Message());
            throwIt_ = false;
            if (onException_)
                RunOnMainThread([&] { onException_(aMail, e, throwIt_); });
            throwIt = false;  // on the worker every error ends in the silent abort
        };
        m->UseThread = false;
        if (!terminated_)
            m->SendMail();
    } catch (...) {
        // nothing reaches the caller of Send
    }
    mail_.reset();
    terminated_ = true;
}

void SendEmailByThread(TRORuMail* MailToClone)
{
    if (!MailToClone)
        throw Exception(QStringLiteral("MailToClone not specified"));
    auto clone = std::make_unique<TRORuMail>();
    clone->Assign(MailToClone);
    (new TRORuMailThread(std::move(clone)))->Start();
}

}  // namespace fiscal
