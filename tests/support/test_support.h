#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

class QProcess;

namespace fiscal::test {

// The shared data folder (schemas, fixtures) beside the repository, or an empty text when absent.
// FISCAL_SHARED_DIR overrides where it is looked for.
QString SharedDir();
// A file under the shared folder, e.g. SharedPath("fixtures/xml/nfce.xml"); empty when absent.
QString SharedPath(const QString& relative);
QByteArray ReadBytes(const QString& path);
// A shared XML file as text without its leading XML declaration; empty when absent.
QString SharedXmlBody(const QString& relative);

// The port a peer started on port 0 prints on its first line of standard output; 0 when it printed
// none, with the reason in error (what it wrote to stderrFile, when it wrote anything).
quint16 ReadPeerPort(QProcess& peer, const QString& stderrFile, const QString& name, QString& error);
// Stops a running peer by its process id: SIGTERM, then SIGKILL when it has not ended in 5 s.
void StopPeer(QProcess& peer);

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

// Skips the current test with a clear message when a shared file is absent; yields its path.
#define FISCAL_REQUIRE_SHARED(var, relative)                                              \
    const QString var = ::fiscal::test::SharedPath(QStringLiteral(relative));             \
    if (var.isEmpty())                                                                   \
        GTEST_SKIP() << "shared data not found: " << relative << " (../shared is absent)"

// Lets gtest print QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
QT_END_NAMESPACE
