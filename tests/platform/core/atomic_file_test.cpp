#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"

#include "tests/support/kill_at.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace {

QStringList Entradas(const QString& dir)
{
    QStringList e = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    e.sort();
    return e;
}

// atomic_write over pairs of path and content, killed at the given point; true when it died there.
bool EscreverMorrendo(const QStringList& pares, const QString& ponto, int n)
{
    QProcess p;
    p.setProcessEnvironment(test::KillAtEnvironment(QProcessEnvironment::systemEnvironment(), ponto, n));
    p.start(test::AtomicWriteTool(), pares);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::CrashExit;
}

}  // namespace

// A writer killed between its two calls (link, then rename over the old file) leaves the old file
// whole; the next write of that file takes its temporary away and completes.
TEST(AtomicFile, KilledAtLinkOrRenameIsMendedByTheNextWrite)
{
    test::TempDir dir;
    const QString velho = dir.File(QStringLiteral("a-nfe.xml"));
    const QString novo = dir.File(QStringLiteral("b-nfe.xml"));
    struct Caso {
        const char* ponto;
        int n;
        QStringList restam;  // what the killed writer leaves
    };
    const Caso casos[] = {
        // linking straight at the new name: no new file; linking the replacement's temporary:
        // the new file, and the old one untouched
        {"link", 1, {QStringLiteral("a-nfe.xml")}},
        {"link", 2, {QStringLiteral("a-nfe.xml"), QStringLiteral("b-nfe.xml")}},
        // renaming the replacement's temporary over the old file: the temporary stays
        {"rename", 1, {QStringLiteral("a-nfe.xml"), QStringLiteral("b-nfe.xml")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.ponto) + ":" + std::to_string(c.n));
        QFile::remove(novo);
        WriteFileAtomic(velho, "old");
        // a new file first, then a replaced one
        ASSERT_TRUE(EscreverMorrendo({novo, QStringLiteral("fresh"), velho, QStringLiteral("new")},
                                     QString::fromLatin1(c.ponto), c.n));
        QStringList visiveis = Entradas(dir.Path()).filter(QRegularExpression(QStringLiteral("^[^.]")));
        EXPECT_EQ(visiveis, c.restam);
        EXPECT_EQ(test::ReadBytes(velho), QByteArray("old"));
        if (std::string(c.ponto) == "rename") {
            EXPECT_EQ(Entradas(dir.Path()).size(), 3) << Entradas(dir.Path()).join(u' ').toStdString();
        }

        ASSERT_FALSE(EscreverMorrendo({novo, QStringLiteral("fresh"), velho, QStringLiteral("new")}, {}, 0));
        EXPECT_EQ(Entradas(dir.Path()), (QStringList{QStringLiteral("a-nfe.xml"), QStringLiteral("b-nfe.xml")}));
        EXPECT_EQ(test::ReadBytes(velho), QByteArray("new"));
        EXPECT_EQ(test::ReadBytes(novo), QByteArray("fresh"));
    }
}

// Only this writer's leftovers go: the hidden ".<name>.XXXXXX" regular files of the file written
// (or, for a folder, of the names asked for) that no live writer holds.
TEST(AtomicFile, StaleTemporariesAreRemovedAndNothingElse)
{
    test::TempDir dir;
    const QString alvo = dir.File(QStringLiteral("x.xml"));
    const auto criar = [&](const QString& nome) {
        QFile f(dir.File(nome));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lixo");
    };
    criar(QStringLiteral(".x.xml.Ab12Z9"));   // a killed writer's
    criar(QStringLiteral(".x.xml.000000"));   // another
    criar(QStringLiteral(".x.xml.swp"));      // an editor's
    criar(QStringLiteral(".x.xml.ab-123"));   // not the writer's alphabet
    criar(QStringLiteral("x.xml.Ab12Z9"));    // not hidden
    criar(QStringLiteral(".y.xml.Ab12Z9"));   // of another file
    criar(QStringLiteral(".x.xml.Ab12Z9x"));  // seven characters
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral(".x.xml.dir123"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File(QStringLiteral(".x.xml.fifo12"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("x.xml.Ab12Z9")), dir.File(QStringLiteral(".x.xml.link12"))));
    // one held by a live writer
    criar(QStringLiteral(".x.xml.Locked"));
    const int fd = ::open(QFile::encodeName(dir.File(QStringLiteral(".x.xml.Locked"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    WriteFileAtomic(alvo, "novo");
    const QStringList restam = Entradas(dir.Path());
    EXPECT_FALSE(restam.contains(QStringLiteral(".x.xml.Ab12Z9")));
    EXPECT_FALSE(restam.contains(QStringLiteral(".x.xml.000000")));
    for (const char* fica : {".x.xml.swp", ".x.xml.ab-123", "x.xml.Ab12Z9", ".y.xml.Ab12Z9", ".x.xml.Ab12Z9x",
                             ".x.xml.dir123", ".x.xml.fifo12", ".x.xml.link12", ".x.xml.Locked"})
        EXPECT_TRUE(restam.contains(QString::fromLatin1(fica))) << fica;
    ::close(fd);

    // a folder's sweep: only the names asked for
    criar(QStringLiteral(".z.zip.Qw3rty"));
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path(), [](const QString& nome) { return nome.endsWith(QLatin1String(".xml")); }),
              2);  // .y.xml's and the one unlocked now
    const QStringList depois = Entradas(dir.Path());
    EXPECT_FALSE(depois.contains(QStringLiteral(".y.xml.Ab12Z9")));
    EXPECT_FALSE(depois.contains(QStringLiteral(".x.xml.Locked")));
    EXPECT_TRUE(depois.contains(QStringLiteral(".z.zip.Qw3rty")));
    EXPECT_TRUE(depois.contains(QStringLiteral(".x.xml.fifo12")));
    EXPECT_EQ(RemoveStaleTemporaries(dir.File(QStringLiteral("missing")), [](const QString&) { return true; }), 0);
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

// Links in the program's folders to files elsewhere: no write goes through them. The write is
// refused with an error naming the link, the file it points at (or the name a dangling one
// points at) is untouched, the link stays, and the clean-up of stale temporaries stays in the
// link's folder. A folder reached through a link is written into as usual.
TEST(AtomicFile, ASymbolicLinkIsNeverWrittenThrough)
{
    test::TempDir dir;
    const QString fora = dir.File(QStringLiteral("fora"));
    const QString programa = dir.File(QStringLiteral("programa"));
    ASSERT_TRUE(QDir().mkpath(fora));
    ASSERT_TRUE(QDir().mkpath(programa));
    const QString alvo = fora + QStringLiteral("/alvo.xml");
    WriteFileAtomic(alvo, "alheio");
    // a stale-looking temporary of the target, in the target's folder
    const QString tempAlheio = fora + QStringLiteral("/.alvo.xml.Ab12Z9");
    WriteFileAtomic(tempAlheio, "de outro");

    const struct {
        const char* name;
        QString aponta;  // what the link holds
        std::function<void(const QString& link)> grava;
    } rows[] = {
        {"absolute link, whole write", alvo, [](const QString& l) { WriteFileAtomic(l, "novo"); }},
        {"relative link, whole write", QStringLiteral("../fora/alvo.xml"),
         [](const QString& l) { WriteFileAtomic(l, "novo"); }},
        {"link, append", alvo, [](const QString& l) { AppendFileAtomic(l, "+"); }},
        {"link, writer object", alvo,
         [](const QString& l) {
             AtomicFile f(l);
             f.Write("novo");
             f.Commit();
         }},
        {"dangling link", fora + QStringLiteral("/novo.xml"), [](const QString& l) { WriteFileAtomic(l, "novo"); }},
        {"dangling link, append", fora + QStringLiteral("/novo.log"),
         [](const QString& l) { AppendFileAtomic(l, "+"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString link = programa + QStringLiteral("/alvo.xml");
        QFile::remove(link);
        ASSERT_EQ(::symlink(QFile::encodeName(row.aponta).constData(), QFile::encodeName(link).constData()), 0);
        try {
            row.grava(link);
            ADD_FAILURE() << "written through the link";
        } catch (const EFileError& e) {
            EXPECT_TRUE(e.Message().contains(link)) << e.Message().toStdString();
        }
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(test::ReadBytes(alvo), QByteArray("alheio"));
        EXPECT_EQ(test::ReadBytes(tempAlheio), QByteArray("de outro"));
        EXPECT_EQ(QDir(fora).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
        EXPECT_EQ(QDir(programa).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"alvo.xml"});
    }

    // a folder reached through a link: written, and the clean-up runs there
    const QString pastaLink = programa + QStringLiteral("/compartilhada");
    ASSERT_TRUE(QFile::link(fora, pastaLink));
    WriteFileAtomic(pastaLink + QStringLiteral("/alvo.xml"), "pela pasta");
    AppendFileAtomic(pastaLink + QStringLiteral("/log.txt"), "linha");
    EXPECT_EQ(test::ReadBytes(alvo), QByteArray("pela pasta"));
    EXPECT_EQ(test::ReadBytes(fora + QStringLiteral("/log.txt")), QByteArray("linha"));
    EXPECT_FALSE(QFile::exists(tempAlheio)) << "a stale temporary beside the written file goes";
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
