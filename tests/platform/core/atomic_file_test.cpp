#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fiscal;

TEST(AtomicFile, InterruptedWriteLeavesOldFileWhole)
{
    test::TempDir dir;
    const QString path = dir.File(QStringLiteral("a.xml"));
    WriteFileAtomic(path, "old content");
    {
        AtomicFile f(path);
        f.Write("new con");
        // destroyed without Commit, as when an exception unwinds
    }
    EXPECT_EQ(test::ReadBytes(path), QByteArray("old content"));
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "temporary file left behind";
}

// A process killed between Write and Commit leaves the old file and no temporary beside it, and
// a new file is never seen cut.
TEST(AtomicFile, KilledWriterLeavesNothingBehind)
{
    test::TempDir dir;
    const int probe = ::open(QFile::encodeName(dir.Path()).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0)
        GTEST_SKIP() << "the file system has no unnamed files";
    ::close(probe);
    const QString old = dir.File(QStringLiteral("old.xml"));
    const QString fresh = dir.File(QStringLiteral("fresh.xml"));
    WriteFileAtomic(old, "old content");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AtomicFile a(old);
        a.Write("new con");
        AtomicFile b(fresh);
        b.Write("half");
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(test::ReadBytes(old), QByteArray("old content"));
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("old.xml")});

    // both paths of Commit: a new name, and a replaced file
    WriteFileAtomic(fresh, "whole");
    WriteFileAtomic(old, "new content");
    EXPECT_EQ(test::ReadBytes(fresh), QByteArray("whole"));
    EXPECT_EQ(test::ReadBytes(old), QByteArray("new content"));
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(AtomicFile, CommitReplacesAndCreatesFolders)
{
    test::TempDir dir;
    const QString path = dir.File(QStringLiteral("x/y/z.txt"));
    WriteFileAtomic(path, "one");
    WriteFileAtomic(path, "");
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(test::ReadBytes(path), QByteArray());
    AppendFileAtomic(path, "a");
    AppendFileAtomic(path, "b");
    EXPECT_EQ(test::ReadBytes(path), QByteArray("ab"));
    const QString fresh = dir.File(QStringLiteral("new/folder/log.txt"));
    AppendFileAtomic(fresh, "line");
    EXPECT_EQ(test::ReadBytes(fresh), QByteArray("line"));
    EXPECT_THROW(AppendFileAtomic(dir.File(QStringLiteral("none/x.txt")), "x", false), EFileError);
}

TEST(AtomicFile, ANameOfTheLongestLengthIsWritten)
{
    test::TempDir dir;
    const QString path = dir.File(QString(255, QLatin1Char('7')));
    WriteFileAtomic(path, "x");
    WriteFileAtomic(path, "y");
    EXPECT_EQ(test::ReadBytes(path), QByteArray("y"));
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

TEST(AtomicFile, WritesThroughASymbolicLink)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("real"))));
    const QString target = dir.File(QStringLiteral("real/sistema.ini"));
    const QString link = dir.File(QStringLiteral("sistema.ini"));
    WriteFileAtomic(target, "old");
    ASSERT_TRUE(QFile::link(QStringLiteral("real/sistema.ini"), link));  // relative link
    WriteFileAtomic(link, "new");
    AppendFileAtomic(link, "+");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::ReadBytes(target), QByteArray("new+"));
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

TEST(AtomicFile, FailureIsReported)
{
    test::TempDir dir;
    const QString blocker = dir.File(QStringLiteral("file"));
    WriteFileAtomic(blocker, "x");
    // a folder cannot be created where a file stands
    EXPECT_THROW(WriteFileAtomic(dir.File(QStringLiteral("file/inner.txt")), "y"), EFileError);
    QString error;
    EXPECT_FALSE(TryWriteFileAtomic(dir.File(QStringLiteral("file/inner.txt")), "y", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_THROW(ReadFileBytes(dir.File(QStringLiteral("missing"))), EFileError);
}

TEST(Clock, ScopedFixedClockControlsNowZoneAndSleep)
{
    FixedClock fixed(QDateTime(QDate(2019, 10, 14), QTime(11, 30), QTimeZone::utc()),
                     QTimeZone("America/Sao_Paulo"));
    {
        ScopedClock scope(&fixed);
        EXPECT_EQ(NowLocal().time(), QTime(8, 30));
        SleepFor(60000);
        EXPECT_EQ(NowLocal().time(), QTime(8, 31));
        const auto r = RandomNumber(10);
        EXPECT_LT(r, 10u);
    }
    EXPECT_NE(&CurrentClock(), &fixed);
}
