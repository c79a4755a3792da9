#include "platform/smtp/smtp_send.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QFileInfo>

namespace fiscal {

namespace {

QSslConfiguration TlsConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
    if (!file.isEmpty() || !dir.isEmpty()) {
        // adding certificates ends the on-demand loading of the system's, so load those too
        QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
        if (!file.isEmpty() && QFileInfo(file).isFile())
            cas += QSslCertificate::fromPath(file, QSsl::Pem);
        if (!dir.isEmpty()) {
            for (const QString& d : dir.split(QLatin1Char(':'), Qt::SkipEmptyParts))
                if (QFileInfo(d).isDir())
                    cas += QSslCertificate::fromPath(d + QStringLiteral("/*"), QSsl::Pem,
                                                     QSslCertificate::PatternSyntax::Wildcard);
        }
        conf.setCaCertificates(cas);
    }
    return conf;
}

bool HasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

// The message with CRLF line ends, every line starting with "." doubled, ended by CRLF "." CRLF.
QByteArray DotStuffed(const QByteArray& message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 40 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    return out;
}

}  // namespace

TSMTPSend::TSMTPSend() = default;

TSMTPSend::~TSMTPSend() { CloseSocket(); }

bool TSMTPSend::Fail(const QString& reason)
{
    resultCode_ = 0;
    resultString_ = reason;
    fullResult_ = QStringList{reason};
    return false;
}

bool TSMTPSend::TLSActive() const { return socket_ && socket_->isEncrypted(); }

QString TSMTPSend::TlsReason() const
{
    QStringList reasons;
    if (socket_) {
        for (const QSslError& e : socket_->sslHandshakeErrors())
            reasons << e.errorString();
        if (reasons.isEmpty())
            reasons << socket_->errorString();
    }
    return reasons.join(QLatin1String("; "));
}

void TSMTPSend::CloseSocket()
{
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
}

bool TSMTPSend::WriteAll(const QByteArray& data)
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return Fail(QStringLiteral("Not connected"));
    if (socket_->write(data) != data.size())
        return Fail(socket_->errorString());
    const QDeadlineTimer deadline(Timeout);
    while (socket_->bytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))) ||
            deadline.hasExpired()) {
            if (socket_->bytesToWrite() == 0)
                break;
            return Fail(socket_->error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired()
                            ? QStringLiteral("Time-out while sending")
                            : socket_->errorString());
        }
    }
    return true;
}

bool TSMTPSend::ReadReply()
{
    resultCode_ = 0;
    fullResult_.clear();
    if (!socket_)
        return Fail(QStringLiteral("Not connected"));
    const QDeadlineTimer deadline(Timeout);
    while (true) {
        while (!socket_->canReadLine()) {
            if (socket_->state() != QAbstractSocket::ConnectedState && socket_->bytesAvailable() == 0)
                return Fail(QStringLiteral("Connection closed by the server"));
            if (deadline.hasExpired())
                return Fail(QStringLiteral("Time-out waiting for the server's reply"));
            if (!socket_->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
                if (socket_->canReadLine())
                    break;
                if (socket_->error() == QAbstractSocket::RemoteHostClosedError ||
                    socket_->state() != QAbstractSocket::ConnectedState)
                    return Fail(QStringLiteral("Connection closed by the server"));
                if (deadline.hasExpired() || socket_->error() == QAbstractSocket::SocketTimeoutError)
                    return Fail(QStringLiteral("Time-out waiting for the server's reply"));
                return Fail(socket_->errorString());
            }
        }
        QByteArray line = socket_->readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        fullResult_ << text;
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        if (line.size() < 3 || !ok)
            return Fail(QStringLiteral("Malformed reply: ") + text);
        if (line.size() > 3 && line[3] == '-')
            continue;
        resultCode_ = code;
        resultString_ = text;
        return true;
    }
}

bool TSMTPSend::Command(const QByteArray& line)
{
    if (line.contains('\r') || line.contains('\n'))
        return Fail(QStringLiteral("Line break not allowed in an SMTP command"));
    return WriteAll(line + "\r\n") && ReadReply();
}

bool TSMTPSend::Ehlo()
{
    const QByteArray name = (SystemName.isEmpty() ? QStringLiteral("localhost") : SystemName).toUtf8();
    caps_.clear();
    if (Command("EHLO " + name) && resultCode_ == 250) {
        caps_ = fullResult_.mid(1);
        for (QString& c : caps_)
            c = c.mid(4);
        return true;
    }
    if (resultCode_ == 0)
        return false;
    return Command("HELO " + name) && resultCode_ == 250;
}

bool TSMTPSend::StartTls()
{
    if (!Command("STARTTLS"))
        return false;
    if (resultCode_ != 220)
        return false;
    socket_->startClientEncryption();
    if (!socket_->waitForEncrypted(Timeout))
        return Fail(TlsReason());
    return Ehlo();
}

bool TSMTPSend::Auth()
{
    const QString auth = FindCap(QStringLiteral("AUTH"));
    const QStringList mechs = auth.mid(5).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (mechs.contains(QLatin1String("PLAIN"))) {
        const QByteArray token = (QByteArray(1, '\0') + UserName.toUtf8() + QByteArray(1, '\0') + Password.toUtf8())
                                     .toBase64();
        return Command("AUTH PLAIN " + token) && resultCode_ == 235;
    }
    if (mechs.contains(QLatin1String("LOGIN"))) {
        if (!Command("AUTH LOGIN") || resultCode_ != 334)
            return false;
        if (!Command(UserName.toUtf8().toBase64()) || resultCode_ != 334)
            return false;
        return Command(Password.toUtf8().toBase64()) && resultCode_ == 235;
    }
    return Fail(QStringLiteral("The server offers no AUTH PLAIN or LOGIN"));
}

bool TSMTPSend::Login()
{
    CloseSocket();
    caps_.clear();
    bool portOk = false;
    const uint port = TargetPort.trimmed().toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return Fail(QStringLiteral("Invalid port: ") + TargetPort);
    if (TargetHost.trimmed().isEmpty() || HasLineBreak(TargetHost))
        return Fail(QStringLiteral("Invalid host"));
    const QString host = TargetHost.trimmed();

    socket_ = std::make_unique<QSslSocket>();
    socket_->setSslConfiguration(TlsConfiguration());
    socket_->setPeerVerifyName(host);
    const int connectTimeout = ConnectionTimeout > 0 ? ConnectionTimeout : Timeout;
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return Fail(info.errorString());
    // each address of the name in turn (a name may give IPv6 and IPv4 addresses)
    QString connectError;
    for (const QHostAddress& address : info.addresses()) {
        socket_->connectToHost(address, static_cast<quint16>(port));
        if (socket_->waitForConnected(connectTimeout))
            break;
        connectError = socket_->errorString();
        socket_->abort();
    }
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return Fail(connectError);
    if (FullSSL) {
        socket_->startClientEncryption();
        if (!socket_->waitForEncrypted(connectTimeout))
            return Fail(TlsReason());
    }
    if (!ReadReply() || resultCode_ != 220)
        return false;
    if (!Ehlo())
        return false;
    if (!TLSActive() && !FindCap(QStringLiteral("STARTTLS")).isEmpty()) {
        if (!StartTls())
            return false;
    }
    if (!UserName.isEmpty())
        return Auth();
    return true;
}

bool TSMTPSend::Logout()
{
    const bool ok = Command("QUIT") && resultCode_ == 221;
    CloseSocket();
    return ok;
}

bool TSMTPSend::MailFrom(const QString& address, qint64 size)
{
    QByteArray cmd = "MAIL FROM:<" + address.toUtf8() + '>';
    if (size > 0 && !FindCap(QStringLiteral("SIZE")).isEmpty())
        cmd += " SIZE=" + QByteArray::number(size);
    return Command(cmd) && resultCode_ == 250;
}

bool TSMTPSend::MailTo(const QString& address)
{
    QByteArray cmd = "RCPT TO:<" + address.toUtf8() + '>';
    if (!DSNNotify.isEmpty())
        cmd += " NOTIFY=" + DSNNotify.toLatin1();
    return Command(cmd) && (resultCode_ == 250 || resultCode_ == 251);
}

bool TSMTPSend::MailData(const QByteArray& message)
{
    if (!Command("DATA") || resultCode_ != 354)
        return false;
    return WriteAll(DotStuffed(message)) && ReadReply() && resultCode_ == 250;
}

bool TSMTPSend::Reset() { return Command("RSET") && resultCode_ == 250; }

QString TSMTPSend::FindCap(const QString& name) const
{
    for (const QString& c : caps_) {
        if (c.compare(name, Qt::CaseInsensitive) == 0)
            return c;
        if (c.size() > name.size() && c.startsWith(name, Qt::CaseInsensitive) &&
            (c[name.size()] == QLatin1Char(' ') || c[name.size()] == QLatin1Char('=')))
            return c;
    }
    return QString();
}

}  // namespace fiscal
