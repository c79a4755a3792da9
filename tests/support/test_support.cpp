#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

namespace fiscal::test {

quint16 ReadPeerPort(QProcess& peer, const QString& stderrFile, const QString& name, QString& error)
{
    while (!peer.canReadLine()) {
        if (!peer.waitForReadyRead(20000)) {
            QFile err(stderrFile);
            error = name + QStringLiteral(" printed no port: ") +
                    (err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll()) : QString());
            return 0;
        }
    }
    const quint16 port = static_cast<quint16>(peer.readLine().trimmed().toUInt());
    if (port == 0)
        error = name + QStringLiteral(" printed no port");
    return port;
}

void StopPeer(QProcess& peer)
{
    const qint64 pid = peer.processId();
    if (pid <= 0 || peer.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!peer.waitForFinished(5000)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        peer.waitForFinished(5000);
    }
}

QString SharedDir()
{
    QString dir = qEnvironmentVariable("FISCAL_SHARED_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(FISCAL_SOURCE_DIR "/../shared");
    if (QFileInfo(dir).isDir())
        return QDir(dir).absolutePath();
    return QString();
}

QString SharedPath(const QString& relative)
{
    // The published schemas are the repository's own copy, whatever shared folder is given.
    if (relative == QLatin1String("schemas") || relative.startsWith(QLatin1String("schemas/"))) {
        const QString path = QStringLiteral(FISCAL_SOURCE_DIR "/") + relative;
        return QFileInfo::exists(path) ? path : QString();
    }
    const QString dir = SharedDir();
    if (dir.isEmpty())
        return QString();
    const QString path = dir + QLatin1Char('/') + relative;
    return QFileInfo::exists(path) ? path : QString();
}

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString SharedXmlBody(const QString& relative)
{
    const QString path = SharedPath(relative);
    if (path.isEmpty())
        return QString();
    QString xml = QString::fromUtf8(ReadBytes(path)).trimmed();
    if (xml.startsWith(QStringLiteral("<?xml")))
        xml = xml.mid(xml.indexOf(QStringLiteral("?>")) + 2);
    return xml;
}

TempDir::TempDir()
{
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fiscal-test-XXXXXX"));
    tmp.setAutoRemove(false);
    path_ = tmp.path();
}

TempDir::~TempDir()
{
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

FolderLock::FolderLock(const QString& folder)
    : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void FolderLock::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_ = false;
}

}  // namespace fiscal::test
