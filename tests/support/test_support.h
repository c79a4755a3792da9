#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <functional>

class QProcess;

namespace fiscal::test {

// The test data travel with the repository: fixtures/ beside the tests (tests/fixtures/README.md says
// what each file is) and the published schemas in schemas/.
// The folder that holds fixtures/: the repository's tests/.
QString TestDataDir();
// A test-data file, e.g. SharedPath("fixtures/xml/nfce.xml") or SharedPath("schemas/PL_009_V4");
// when it is absent the running test fails naming it, and the path is empty.
QString SharedPath(const QString& relative);
QByteArray ReadBytes(const QString& path);
// A test-data XML file as text without its leading XML declaration; empty (and the test failed) when absent.
QString SharedXmlBody(const QString& relative);

// The port a peer started on port 0 prints on its first line of standard output; 0 when it printed
// none, with the reason in error (what it wrote to stderrFile, when it wrote anything).
quint16 ReadPeerPort(QProcess& peer, const QString& stderrFile, const QString& name, QString& error);
// Stops a running peer by its process id: SIGTERM, then SIGKILL when it has not ended in 5 s.
void StopPeer(QProcess& peer);

// Signals as a plain start leaves them: none ignored, none blocked, whatever this process was
// started with (a shell's background job starts with SIGINT and SIGQUIT ignored, nohup with SIGHUP,
// and a child keeps what it finds ignored). For a child between fork and exec.
void DefaultSignals();
// The program p starts gets DefaultSignals(), then `then` when given.
void StartWithDefaultSignals(QProcess& p, const std::function<void()>& then = {});

// A fresh temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const QString& Path() const { return path_; }
    QString File(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QString path_;
};

// An exclusive lock on a folder, as another process's running step holds the program folder.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // False when someone else holds the folder.
    bool Held() const { return held_; }
    void Release();

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace fiscal::test

// Yields a test-data file's path; when it is absent, SharedPath failed the test and the test ends here.
#define FISCAL_REQUIRE_SHARED(var, relative)                                  \
    const QString var = ::fiscal::test::SharedPath(QStringLiteral(relative)); \
    if (var.isEmpty())                                                        \
    return

// Lets gtest print QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
QT_END_NAMESPACE
