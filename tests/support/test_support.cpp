/*
 * Helpers for tests. They find test data under the source tree and fail the running test when it
 * is missing. They also start and stop peer processes (reading the port a peer prints, resetting
 * signal state in the child, stopping it in two stages), and they provide a temporary folder and
 * an exclusive flock on a folder.
 */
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
namespace {

// A fatal failure, so a fixture whose SetUp meets it runs no test body.
void FailMissingData(const QString& path) { FAIL() << "test data not found: " << path.toStdString(); }

}  // namespace

quint16 ReadPeerPort(QProcess& peer, const QString& stderrFile, const QString& name, QString& error)
{
    // Each wait lasts up to 20 s. A timeout or an exit before a full line ends the loop, and
    // whatever the peer wrote to stderrFile becomes the error.
    while (!peer.canReadLine()) {
        if (!peer.waitForReadyRead(20000)) {
            QFile err(stderrFile);
            error = name + QStringLiteral(" printed no port: ") +
                    (err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll()) : QString());
            return 0;
        }
    }
    // A line that is not a number gives 0 from toUInt, which is reported below.
    const quint16 port = static_cast<quint16>(peer.readLine().trimmed().toUInt());
    if (port == 0)
        error = name + QStringLiteral(" printed no port");
    return port;
}

void StopPeer(QProcess& peer)
{
    const qint64 pid = peer.processId();
    // Nothing to stop when the process never started or has already ended.
    if (pid <= 0 || peer.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // waitForFinished also lets QProcess see the exit and update its state.
    if (!peer.waitForFinished(5000)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        peer.waitForFinished(5000);
    }
}

void DefaultSignals()
{
    // Only ignored dispositions and the signal mask survive exec, so only these are reset.
    // Installed handlers are reset by exec itself.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            ::signal(sig, SIG_DFL);
    }
    // An empty set as the new mask unblocks every signal the child inherited blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void StartWithDefaultSignals(QProcess& p, const std::function<void()>& then)
{
    // The modifier runs in the child between fork and exec. then is captured by value so it
    // outlives this call.
    p.setChildProcessModifier([then] {
        DefaultSignals();
        if (then)
            then();
    });
}

QString TestDataDir() { return QStringLiteral(FISCAL_SOURCE_DIR "/tests"); }

QString SharedPath(const QString& relative)
{
    // The published schemas are at the top of the repository, the rest beside the tests.
    const bool schemas = relative == QLatin1String("schemas") || relative.startsWith(QLatin1String("schemas/"));
    const QString path = (schemas ? QStringLiteral(FISCAL_SOURCE_DIR) : TestDataDir()) + QLatin1Char('/') + relative;
    if (QFileInfo::exists(path))
        return path;
    // Outside a running test suite no test can be failed, so the caller only gets the empty path.
    if (::testing::UnitTest::GetInstance()->current_test_suite() != nullptr)
        FailMissingData(path);
    return QString();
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
    // For example, "<?xml version=\"1.0\"?><a/>" becomes "<a/>".
    if (xml.startsWith(QStringLiteral("<?xml")))
        xml = xml.mid(xml.indexOf(QStringLiteral("?>")) + 2);
    return xml;
}

TempDir::TempDir()
{
    // The XXXXXX is replaced by unique characters. Auto-remove is off because tmp is destroyed
    // when the constructor ends, so TempDir's destructor removes the folder instead. A failed
    // creation leaves path_ empty.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/fiscal-test-XXXXXX"));
    tmp.setAutoRemove(false);
    path_ = tmp.path();
}

TempDir::~TempDir()
{
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

// O_DIRECTORY makes the open fail on anything but a folder. O_CLOEXEC keeps child processes from
// inheriting the descriptor and, with it, the lock.
FolderLock::FolderLock(const QString& folder)
    : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    // LOCK_NB returns at once when another descriptor holds the lock, instead of waiting for it.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

void FolderLock::Release()
{
    // Closing the descriptor drops the flock. Setting fd_ to -1 makes a second Release, such as
    // the destructor's, do nothing.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_ = false;
}

}  // namespace fiscal::test
