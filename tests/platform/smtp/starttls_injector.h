#pragma once

// The loopback STARTTLS man in the middle (starttls_injector.py beside this file), started on a
// free port with the mail test PKI's localhost certificate and stopped by its process id.
// STARTTLS_INJECTOR_SCRIPT is the script's path, defined by the test target.

#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace fiscal::test {

class StartTlsInjector {
public:
    // inject: "none", "same-write" (forged replies in the write of the 220 to STARTTLS) or
    // "later-write" (in a second write just after it).
    explicit StartTlsInjector(const QString& inject)
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("cannot make a temporary folder");
            return;
        }
        try {
            const SmtpTestPki& pki = SmtpPki();
            process_ = std::make_unique<QProcess>();
            process_->setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
            process_->start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(STARTTLS_INJECTOR_SCRIPT), QStringLiteral("--cert"), pki.serverCert,
                             QStringLiteral("--key"), pki.serverKey, QStringLiteral("--log"), LogPath(),
                             QStringLiteral("--inject"), inject});
        } catch (const std::exception& e) {
            error_ = QString::fromUtf8(e.what());
            return;
        }
        if (!process_->waitForStarted(10000)) {
            error_ = QStringLiteral("cannot start the STARTTLS injector: ") + process_->errorString();
            return;
        }
        port_ = ReadPeerPort(*process_, dir_.filePath(QStringLiteral("stderr.log")),
                             QStringLiteral("the STARTTLS injector"), error_);
    }

    ~StartTlsInjector()
    {
        if (process_)
            StopPeer(*process_);
    }

    StartTlsInjector(const StartTlsInjector&) = delete;
    StartTlsInjector& operator=(const StartTlsInjector&) = delete;

    // Empty when it started; else the reason.
    const QString& Error() const { return error_; }
    QString PortText() const { return QString::number(port_); }

    // The commands it saw, in order ("EHLO localhost", "STARTTLS", "TLS", "AUTH tls", ...).
    QStringList Events() const
    {
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString LogPath() const { return dir_.filePath(QStringLiteral("events.log")); }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/starttls-injector-XXXXXX")};
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

}  // namespace fiscal::test
