#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"

#include "tests/support/kill_at.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstring>
#include <ctime>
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

// Sets the file's modification time that many hours back (a link itself, not what it points at).
void Envelhecer(const QString& arquivo, int horas)
{
    timespec t[2];
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= horas * 3600;
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(arquivo).constData(), t, AT_SYMLINK_NOFOLLOW), 0)
        << arquivo.toStdString();
}

// atomic_write over pairs of path and content with the preloaded faults asked (variables set to
// 1); its exit code and standard error.
struct Escrita {
    int codigo = -1;
    QByteArray erro;
};
Escrita EscreverComFalhas(const QStringList& pares, const QStringList& falhas)
{
    QProcessEnvironment env = test::KillAtEnvironment(QProcessEnvironment::systemEnvironment(), {}, 0);
    for (const QString& f : falhas)
        env.insert(f, QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(test::AtomicWriteTool(), pares);
    Escrita e;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return e;
    }
    e.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.erro = p.readAllStandardError();
    return e;
}

// Runs fn in a child process, which must end within a generous bound (a blocked open never
// returns); the child's exit code, or -1 when it had to be killed.
int EmProcessoFilho(const std::function<int()>& fn)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int codigo = 99;
        try {
            codigo = fn();
        } catch (...) {
        }
        ::_exit(codigo);
    }
    if (pid < 0)
        return -2;
    int status = 0;
    for (int i = 0; i < 200; ++i) {  // 20 s
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

// A writer killed between its two calls (link, then rename over the old file) leaves the old file
// whole; the next write of that file completes, and the folder's sweep takes the temporary away.
TEST(AtomicFile, KilledAtLinkOrRenameIsMendedByTheNextWriteAndTheSweep)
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

        // a fresh leftover may still be a live writer's: it stays until it is hours old; a write
        // never takes it, the folder's sweep does
        const QStringList antes = Entradas(dir.Path());
        const auto todos = [](const QString&) { return true; };
        ASSERT_FALSE(EscreverMorrendo({novo, QStringLiteral("fresh"), velho, QStringLiteral("new")}, {}, 0));
        EXPECT_EQ(RemoveStaleTemporaries(dir.Path(), todos), 0);
        EXPECT_EQ(Entradas(dir.Path()).filter(QRegularExpression(QStringLiteral("^\\."))),
                  antes.filter(QRegularExpression(QStringLiteral("^\\."))));
        for (const QString& e : Entradas(dir.Path()))
            Envelhecer(dir.File(e), 7);
        ASSERT_FALSE(EscreverMorrendo({novo, QStringLiteral("fresh"), velho, QStringLiteral("new")}, {}, 0));
        EXPECT_EQ(Entradas(dir.Path()).filter(QRegularExpression(QStringLiteral("^\\."))),
                  antes.filter(QRegularExpression(QStringLiteral("^\\."))));
        RemoveStaleTemporaries(dir.Path(), todos);
        EXPECT_EQ(Entradas(dir.Path()), (QStringList{QStringLiteral("a-nfe.xml"), QStringLiteral("b-nfe.xml")}));
        EXPECT_EQ(test::ReadBytes(velho), QByteArray("new"));
        EXPECT_EQ(test::ReadBytes(novo), QByteArray("fresh"));
    }
}

// Only this writer's leftovers go: its marked hidden temporaries of the file named (or, for a
// folder, of the names asked for), regular files hours old that no live writer holds. A user's
// hidden files and another program's temporaries stay, however old, and so does everything in a
// folder reached through a link.
TEST(AtomicFile, StaleTemporariesAreRemovedAndNothingElse)
{
    test::TempDir dir;
    const QString alvo = dir.File(QStringLiteral("x.xml"));
    const auto criar = [&](const QString& nome, int horas) {
        QFile f(dir.File(nome));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lixo");
        f.close();
        Envelhecer(dir.File(nome), horas);
    };
    const QString chave = QStringLiteral("35251212345678000195650010000010011000010018");
    const struct {
        const char* nome;
        int horas;
        bool vai;
    } casos[] = {
        {".x.xml.kontar-tmp-Ab12Z9", 7, true},    // a killed writer's
        {".x.xml.kontar-tmp-000000", 72, true},   // another
        {".x.xml.kontar-tmp-Zz9zz9", 0, false},   // fresh: may be a live writer's
        {".x.xml.kontar-tmp-ab-123", 72, false},  // not the writer's alphabet
        {".x.xml.kontar-tmp-Ab12Z9x", 72, false}, // seven characters
        {"x.xml.kontar-tmp-Ab12Z9", 72, false},   // not hidden
        {".y.xml.kontar-tmp-Ab12Z9", 72, false},  // of another file
        {".x.xml.Ab12Z9", 72, false},             // another program's name for a temporary
        {".x.xml.antigo", 72, false},             // a user's copies
        {".x.xml.backup", 72, false},
        {".x.xml.swp", 72, false},                // an editor's
    };
    for (const auto& c : casos)
        criar(QString::fromLatin1(c.nome), c.horas);
    criar(QStringLiteral(".lista.xml.antigo"), 72);
    criar(QStringLiteral(".") + chave + QStringLiteral("-nfe.xml.backup"), 72);
    // another program's temporary, held open as it writes
    criar(QStringLiteral(".x.xml.q7W2eR"), 0);
    const int aberto = ::open(QFile::encodeName(dir.File(QStringLiteral(".x.xml.q7W2eR"))).constData(), O_WRONLY);
    ASSERT_GE(aberto, 0);
    // no FIFO, folder or link is taken, whatever its name
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral(".x.xml.kontar-tmp-dir123"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File(QStringLiteral(".x.xml.kontar-tmp-fifo12"))).constData(), 0600), 0);
    criar(QStringLiteral("fora"), 72);
    ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("fora")), dir.File(QStringLiteral(".x.xml.kontar-tmp-link12"))));
    for (const char* e : {".x.xml.kontar-tmp-dir123", ".x.xml.kontar-tmp-fifo12", ".x.xml.kontar-tmp-link12"})
        Envelhecer(dir.File(QString::fromLatin1(e)), 72);
    // one held by a live writer
    criar(QStringLiteral(".x.xml.kontar-tmp-Locked"), 72);
    const int fd = ::open(QFile::encodeName(dir.File(QStringLiteral(".x.xml.kontar-tmp-Locked"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    RemoveStaleTemporaries(alvo);
    const QStringList restam = Entradas(dir.Path());
    for (const auto& c : casos)
        EXPECT_EQ(restam.contains(QString::fromLatin1(c.nome)), !c.vai) << c.nome;
    for (const QString& fica :
         {QStringLiteral(".lista.xml.antigo"), QStringLiteral(".") + chave + QStringLiteral("-nfe.xml.backup"),
          QStringLiteral(".x.xml.q7W2eR"), QStringLiteral(".x.xml.kontar-tmp-dir123"),
          QStringLiteral(".x.xml.kontar-tmp-fifo12"), QStringLiteral(".x.xml.kontar-tmp-link12"),
          QStringLiteral(".x.xml.kontar-tmp-Locked")})
        EXPECT_TRUE(restam.contains(fica)) << fica.toStdString();
    ::close(fd);
    ::close(aberto);

    // a folder's sweep: only the names asked for; through a link to the folder, nothing
    criar(QStringLiteral(".z.zip.kontar-tmp-Qw3rty"), 72);
    const QString link = dir.File(QStringLiteral("atalho"));
    ASSERT_TRUE(QFile::link(dir.Path(), link));
    const auto xml = [](const QString& nome) { return nome.endsWith(QLatin1String(".xml")); };
    EXPECT_EQ(RemoveStaleTemporaries(link, xml), 0);
    EXPECT_EQ(RemoveStaleTemporaries(link + QStringLiteral("/."), xml), 0);
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path(), xml), 2);  // .y.xml's and the one unlocked now
    const QStringList depois = Entradas(dir.Path());
    EXPECT_FALSE(depois.contains(QStringLiteral(".y.xml.kontar-tmp-Ab12Z9")));
    EXPECT_FALSE(depois.contains(QStringLiteral(".x.xml.kontar-tmp-Locked")));
    EXPECT_TRUE(depois.contains(QStringLiteral(".z.zip.kontar-tmp-Qw3rty")));
    EXPECT_TRUE(depois.contains(QStringLiteral(".x.xml.kontar-tmp-fifo12")));
    EXPECT_TRUE(depois.contains(QStringLiteral(".x.xml.Ab12Z9")));
    EXPECT_EQ(RemoveStaleTemporaries(dir.File(QStringLiteral("missing")), [](const QString&) { return true; }), 0);
}

// A temporary goes only beside a target the judge takes as whole and holding all the temporary
// holds, by either door (the listing's sweep, the sweep of old ones): beside an emptied or cut
// target, or holding another document, it may be the only whole copy of what it holds.
TEST(AtomicFile, ATemporaryStaysBesideATargetThatIsNotWhole)
{
    test::TempDir dir;
    SetTemporaryTargetJudge([](const QString& alvo, const QString& temporario) {
        const QByteArray a = ReadFileBytes(alvo);
        return a.endsWith("</nota>") && a.contains(ReadFileBytes(temporario));
    });
    struct Limpar {
        ~Limpar() { SetTemporaryTargetJudge({}); }
    } limpar;
    const struct {
        const char* alvo;
        const char* conteudo;
        const char* temporario;
        bool vai;
    } casos[] = {
        {"vazia.xml", "", "<nota></nota>", false},
        {"cortada.xml", "<nota><emit>", "<nota></nota>", false},
        {"inteira.xml", "<nota></nota>", "<nota></nota>", true},
        {"outra.xml", "<nota></nota>", "<outra></outra>", false},
    };
    const auto temporario = [&](const char* alvo) {
        return dir.File(QStringLiteral(".") + QString::fromLatin1(alvo) + QStringLiteral(".kontar-tmp-Ab12Z9"));
    };
    const auto preparar = [&] {
        for (const auto& c : casos) {
            QFile t(temporario(c.alvo));
            ASSERT_TRUE(t.open(QIODevice::WriteOnly));
            t.write(c.temporario);
            t.close();
            Envelhecer(temporario(c.alvo), 72);
            QFile a(dir.File(QString::fromLatin1(c.alvo)));
            ASSERT_TRUE(a.open(QIODevice::WriteOnly));
            a.write(c.conteudo);
        }
    };
    const auto restam = [&](const char* porta) {
        const QStringList e = Entradas(dir.Path());
        for (const auto& c : casos)
            EXPECT_EQ(e.contains(QFileInfo(temporario(c.alvo)).fileName()), !c.vai) << porta << ": " << c.alvo;
    };

    preparar();
    QList<FolderEntry> entradas;
    ASSERT_EQ(ListFolder(dir.Path(), entradas, nullptr, true), FolderListing::Listed);
    restam("listing");
    preparar();
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path(), [](const QString&) { return true; }), 1);
    restam("old ones");
    preparar();
    for (const auto& c : casos)
        RemoveStaleTemporaries(dir.File(QString::fromLatin1(c.alvo)));
    restam("a target's own");
}

// A write takes away its own temporary and nothing else: a killed writer's leftover beside the
// file, however old, is the folder's sweep's (once a run), and no write lists the folder for it.
TEST(AtomicFile, AWriteRemovesOnlyItsOwnTemporary)
{
    for (const bool semUnnamed : {false, true}) {
        SCOPED_TRACE(semUnnamed ? "named temporary" : "unnamed file");
        test::TempDir dir;
        const QString alvo = dir.File(QStringLiteral("x.xml"));
        const QString novo = dir.File(QStringLiteral("y.xml"));
        WriteFileAtomic(alvo, "old");
        const QString sobra = dir.File(QStringLiteral(".x.xml.kontar-tmp-Ab12Z9"));
        {
            QFile f(sobra);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<nota>");
        }
        Envelhecer(sobra, 72);
        const QStringList falhas = semUnnamed ? QStringList{QStringLiteral("KONTAR_NO_TMPFILE")} : QStringList{};
        for (const QString& caminho : {alvo, novo}) {
            const Escrita e = EscreverComFalhas({caminho, QStringLiteral("new")}, falhas);
            ASSERT_EQ(e.codigo, 0) << e.erro.toStdString();
            EXPECT_EQ(test::ReadBytes(caminho), QByteArray("new"));
        }
        {
            AtomicFile f(alvo);
            f.Write("cancelled");
        }
        EXPECT_EQ(Entradas(dir.Path()),
                  (QStringList{QStringLiteral(".x.xml.kontar-tmp-Ab12Z9"), QStringLiteral("x.xml"), QStringLiteral("y.xml")}));
        EXPECT_EQ(test::ReadBytes(sobra), QByteArray("<nota>"));
    }
}

// Where the file system refuses unnamed files, the writer names its temporary; a cleaner running
// meanwhile never takes it before the rename, so every write lands.
TEST(AtomicFile, ANamedTemporaryIsHeldUntilRenamed)
{
    test::TempDir dir;
    QStringList pares;
    for (int i = 0; i < 20; ++i) {
        pares << dir.File(QStringLiteral("n%1.xml").arg(i % 5)) << QStringLiteral("v%1").arg(i);
    }
    const Escrita e = EscreverComFalhas(pares, {QStringLiteral("KONTAR_NO_TMPFILE"), QStringLiteral("KONTAR_SWEEP_AT_RENAME")});
    EXPECT_EQ(e.codigo, 0) << e.erro.toStdString();
    for (int i = 15; i < 20; ++i)
        EXPECT_EQ(test::ReadBytes(dir.File(QStringLiteral("n%1.xml").arg(i % 5))), QStringLiteral("v%1").arg(i).toUtf8());
    EXPECT_EQ(Entradas(dir.Path()).size(), 5) << Entradas(dir.Path()).join(u' ').toStdString();
}

// A failed flush of the folder after the rename is the write's failure, named as such, for both
// kinds of temporary.
TEST(AtomicFile, AFailedFolderSyncFailsTheWrite)
{
    for (const bool semUnnamed : {false, true}) {
        SCOPED_TRACE(semUnnamed ? "named temporary" : "unnamed file");
        test::TempDir dir;
        const QString novo = dir.File(QStringLiteral("novo.xml"));
        const QString velho = dir.File(QStringLiteral("velho.xml"));
        WriteFileAtomic(velho, "old");
        QStringList falhas{QStringLiteral("KONTAR_EIO_FOLDER_SYNC")};
        if (semUnnamed)
            falhas << QStringLiteral("KONTAR_NO_TMPFILE");
        for (const QString& alvo : {novo, velho}) {
            const Escrita e = EscreverComFalhas({alvo, QStringLiteral("conteudo")}, falhas);
            EXPECT_EQ(e.codigo, 1) << alvo.toStdString();
            EXPECT_TRUE(e.erro.contains(QFile::encodeName(alvo)) && e.erro.contains(SystemErrorText(EIO).toUtf8()))
                << e.erro.toStdString();
        }
        const Escrita ok = EscreverComFalhas({novo, QStringLiteral("de novo")}, semUnnamed ? QStringList{QStringLiteral("KONTAR_NO_TMPFILE")} : QStringList{});
        EXPECT_EQ(ok.codigo, 0) << ok.erro.toStdString();
    }
}

// New files get 0666 less the process's umask (0600 for files held secret, whatever the umask);
// a rewritten file keeps its mode.
TEST(AtomicFile, NewFilesFollowTheUmask)
{
    struct Caso {
        mode_t umask;
        mode_t esperado;
    };
    for (const Caso c : {Caso{077, 0600}, Caso{022, 0644}, Caso{002, 0664}}) {
        SCOPED_TRACE(c.umask);
        test::TempDir dir;
        const mode_t antes = ::umask(c.umask);
        const auto modo = [&](const QString& nome) {
            struct stat st {};
            EXPECT_EQ(::stat(QFile::encodeName(dir.File(nome)).constData(), &st), 0);
            return st.st_mode & 07777;
        };
        WriteFileAtomic(dir.File(QStringLiteral("nota.xml")), "x");
        {
            AtomicFile f(dir.File(QStringLiteral("objeto.xml")));
            f.Write("x");
            f.Commit();
        }
        AppendFileAtomic(dir.File(QStringLiteral("log.txt")), "linha");
        WriteFileAtomic(dir.File(QStringLiteral("segredo.ini")), "x", 0600, true);
        WriteFileAtomic(dir.File(QStringLiteral("velho.xml")), "x");
        ::chmod(QFile::encodeName(dir.File(QStringLiteral("velho.xml"))).constData(), 0640);
        WriteFileAtomic(dir.File(QStringLiteral("velho.xml")), "y");
        const Escrita semUnnamed =
            EscreverComFalhas({dir.File(QStringLiteral("nomeado.xml")), QStringLiteral("x")}, {QStringLiteral("KONTAR_NO_TMPFILE")});
        ::umask(antes);

        EXPECT_EQ(semUnnamed.codigo, 0) << semUnnamed.erro.toStdString();
        EXPECT_EQ(modo(QStringLiteral("nota.xml")), c.esperado);
        EXPECT_EQ(modo(QStringLiteral("objeto.xml")), c.esperado);
        EXPECT_EQ(modo(QStringLiteral("nomeado.xml")), c.esperado);
        EXPECT_EQ(modo(QStringLiteral("log.txt")), c.esperado);
        EXPECT_EQ(modo(QStringLiteral("segredo.ini")), mode_t(0600));
        EXPECT_EQ(modo(QStringLiteral("velho.xml")), mode_t(0640));
    }
}

// Nothing at a path the program reads or appends to can hold it: a FIFO (with no writer, or no
// reader) or a device is refused at once with an error naming it, or, where the caller asks,
// answered as "not a regular file".
TEST(AtomicFile, NoReadOrAppendWaitsOnAFifo)
{
    test::TempDir dir;
    const QString fifo = dir.File(QStringLiteral("log.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto nomeia = [&](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const EFileError& e) {
            return e.Message().contains(fifo) ? 0 : 2;
        }
        return 1;
    };
    const struct {
        const char* nome;
        std::function<int()> ler;
    } casos[] = {
        {"append", [&] { return nomeia([&] { AppendFileAtomic(fifo, "linha\n"); }); }},
        {"append to a device", [&] { return nomeia([&] { AppendFileAtomic(QStringLiteral("/dev/null"), "x"); }) == 1 ? 1 : 0; }},
        {"whole read", [&] { return nomeia([&] { ReadFileBytes(fifo); }); }},
        {"read into a buffer", [&] { QByteArray b; return nomeia([&] { ReadFileBytes(fifo, b); }); }},
        {"regular files only", [&] { QByteArray b; return ReadRegularFileBytes(fifo, b) ? 1 : 0; }},
        {"as last seen", [&] { return nomeia([&] { ReadFileAsLastSeen(fifo); }); }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(EmProcessoFilho(c.ler), 0);
    }
}

// With a limit, a file past it is named too large and never read whole: one whose size says so, a
// sparse one far larger than memory, and one whose size says nothing (it grows while read, as
// /proc's do); a file of the limit's size is read whole.
TEST(AtomicFile, ALimitedReadNeverReadsAFilePastItsLimit)
{
    test::TempDir dir;
    const QString justo = dir.File(QStringLiteral("justo.xml"));
    const QString maior = dir.File(QStringLiteral("maior.xml"));
    const QString esparso = dir.File(QStringLiteral("grande.bak"));
    WriteFileAtomic(justo, QByteArray(64, 'x'));
    WriteFileAtomic(maior, QByteArray(65, 'x'));
    {
        QFile f(esparso);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(64) << 30));  // 64 GB of holes
    }
    const struct {
        const char* nome;
        QString caminho;
        bool grande;
    } casos[] = {
        {"a file of the limit's size", justo, false},
        {"one byte more", maior, true},
        {"a sparse file of 64 GB", esparso, true},
        {"a file whose size is not known", QStringLiteral("/proc/self/maps"), true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QByteArray b;
        try {
            EXPECT_TRUE(ReadRegularFileBytes(c.caminho, b, 64));
            EXPECT_FALSE(c.grande);
            EXPECT_EQ(b, QByteArray(64, 'x'));
        } catch (const EFileError& e) {
            EXPECT_TRUE(c.grande) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.caminho)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("é grande demais (mais de 64 bytes)")))
                << e.Message().toStdString();
        }
    }
}

namespace {

// Lets the kernel's coarse clock, which file times follow, tick once.
void UmTique()
{
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t0);
    do
        ::clock_gettime(CLOCK_REALTIME_COARSE, &t1);
    while (t1.tv_sec == t0.tv_sec && t1.tv_nsec == t0.tv_nsec);
}

}  // namespace

// A file is read again only as the process last saw it (read or written): a regular file with the
// same bytes. A new mode, owner or link, or the same bytes written again in place or through a
// file renamed over it, change nothing (and its time is the one read). A link put at its name, a
// file with other bytes renamed over it, one changed in place (its size and time put back) or one
// never read are refused, naming it (a FIFO: NoReadOrAppendWaitsOnAFifo).
TEST(AtomicFile, AFileReadAgainIsTheOneSeen)
{
    test::TempDir dir;
    const QString chave = dir.File(QStringLiteral("chave.pem"));
    WriteFileAtomic(chave, "-----BEGIN PRIVATE KEY-----");
    QHash<QString, qint64> lidoEm;  // modification time when read
    const auto lido = [&](const QString& nome, const QByteArray& bytes) {
        const QString p = dir.File(nome);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        QByteArray b;
        EXPECT_TRUE(ReadRegularFileBytes(p, b));
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        lidoEm.insert(p, st.st_mtime);
        UmTique();  // whatever follows shows in the file's times
        return p;
    };
    const auto gravar = [](const QString& p, const QByteArray& bytes) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    };
    const bool root = ::geteuid() == 0;
    const struct {
        const char* nome;
        std::function<QString()> preparar;  // the path, as it stands when read again
        QByteArray esperado;                // empty: refused
    } casos[] = {
        {"unchanged", [&] { return lido(QStringLiteral("a.xml"), "<a/>"); }, "<a/>"},
        {"read whole, through the other reader", [&] {
             const QString p = dir.File(QStringLiteral("w.xml"));
             WriteFileAtomic(p, "<w0/>");
             ReadFileBytes(p);
             return p;
         }, "<w0/>"},
        {"rewritten by the program", [&] {
             const QString p = lido(QStringLiteral("b.xml"), "<b/>");
             WriteFileAtomic(p, "<b>protocolo</b>");
             lidoEm.insert(p, QFileInfo(p).lastModified().toSecsSinceEpoch());
             return p;
         }, "<b>protocolo</b>"},
        {"a link put at its name", [&] {
             const QString p = lido(QStringLiteral("c.xml"), "<c/>");
             QFile::remove(p);
             EXPECT_TRUE(QFile::link(chave, p));
             return p;
         }, {}},
        {"another file renamed over it", [&] {
             const QString p = lido(QStringLiteral("d.xml"), "<d/>");
             const QString outro = dir.File(QStringLiteral("outro"));
             QFile f(outro);
             EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write("<x/>") == 4);
             f.close();
             EXPECT_EQ(::rename(QFile::encodeName(outro).constData(), QFile::encodeName(p).constData()), 0);
             return p;
         }, {}},
        {"its mode changed", [&] {
             const QString p = lido(QStringLiteral("m.xml"), "<m/>");
             EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), 0400), 0);
             return p;
         }, "<m/>"},
        {"given to another owner", [&] {
             const QString p = lido(QStringLiteral("o.xml"), "<o/>");
             if (root) {
                 EXPECT_EQ(::chown(QFile::encodeName(p).constData(), 4321, 4321), 0);
             }
             return p;
         }, "<o/>"},
        {"a hard link added", [&] {
             const QString p = lido(QStringLiteral("l.xml"), "<l/>");
             EXPECT_EQ(::link(QFile::encodeName(p).constData(),
                              QFile::encodeName(dir.File(QStringLiteral("copia-l.xml"))).constData()), 0);
             return p;
         }, "<l/>"},
        {"the same bytes written again in place", [&] {
             const QString p = lido(QStringLiteral("r.xml"), "<r>1</r>");
             gravar(p, "<r>1</r>");
             return p;
         }, "<r>1</r>"},
        {"the same bytes saved through a file renamed over it", [&] {
             const QString p = lido(QStringLiteral("s.xml"), "<s>1</s>");
             const QString novo = dir.File(QStringLiteral("s.xml~"));
             gravar(novo, "<s>1</s>");
             EXPECT_EQ(::rename(QFile::encodeName(novo).constData(), QFile::encodeName(p).constData()), 0);
             return p;
         }, "<s>1</s>"},
        {"changed in place, its size and time put back", [&] {
             const QString p = lido(QStringLiteral("e.xml"), "<e/>");
             struct stat st {};
             ::stat(QFile::encodeName(p).constData(), &st);
             QFile f(p);
             EXPECT_TRUE(f.open(QIODevice::ReadWrite) && f.write("<f/>") == 4);
             f.close();
             const timespec t[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), t, 0);
             return p;
         }, {}},
        {"never read", [&] {
             const QString p = dir.File(QStringLiteral("h.xml"));
             QFile f(p);
             EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write("<h/>") == 4);
             return p;
         }, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString p = c.preparar();
        try {
            qint64 modificado = -1;
            const QByteArray b = ReadFileAsLastSeen(p, &modificado);
            EXPECT_EQ(b, c.esperado);
            if (lidoEm.contains(p)) {
                EXPECT_EQ(modificado, lidoEm.value(p));
            }
        } catch (const EFileError& e) {
            EXPECT_TRUE(c.esperado.isEmpty()) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(p)) << e.Message().toStdString();
        }
    }
    if (!root)
        GTEST_SKIP() << "not root: the file was not given to another owner";
}

// A record holds what was read while it took reads, and every write committed while it lives; a
// read after it closed for reading changes nothing in it, whatever the process's last read was.
TEST(AtomicFile, ARecordKeepsWhatWasReadAndWhatIsWrittenSince)
{
    test::TempDir dir;
    const QString lido = dir.File(QStringLiteral("lido.xml"));
    const QString escrito = dir.File(QStringLiteral("escrito.xml"));
    const QString novo = dir.File(QStringLiteral("novo.xml"));
    WriteFileAtomic(lido, "<a/>");
    FileRecord registro;
    EXPECT_EQ(ReadFileBytes(lido), QByteArray("<a/>"));
    registro.CloseForReading();

    // other bytes, read since by the process: the record still holds the first
    QFile f(lido);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("<b/>") == 4);
    f.close();
    EXPECT_EQ(ReadFileBytes(lido), QByteArray("<b/>"));
    EXPECT_EQ(ReadFileAsLastSeen(lido), QByteArray("<b/>"));
    EXPECT_THROW(registro.ReadAsRecorded(lido), EFileError);

    // written by the process after the close: held
    WriteFileAtomic(escrito, "<c/>");
    EXPECT_TRUE(registro.Knows(escrito));
    EXPECT_EQ(registro.ReadAsRecorded(escrito), QByteArray("<c/>"));

    // read only after the close: never held
    WriteFileAtomic(novo, "<d/>");
    FileRecord depois;
    depois.CloseForReading();
    EXPECT_EQ(ReadFileBytes(novo), QByteArray("<d/>"));
    EXPECT_FALSE(depois.Knows(novo));
    EXPECT_THROW(depois.ReadAsRecorded(novo), EFileError);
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
    // a stale temporary of the target, in the target's folder
    const QString tempAlheio = fora + QStringLiteral("/.alvo.xml.kontar-tmp-Ab12Z9");
    WriteFileAtomic(tempAlheio, "de outro");
    Envelhecer(tempAlheio, 7);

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

    // a folder reached through a link: written, but nothing is swept there
    const QString pastaLink = programa + QStringLiteral("/compartilhada");
    ASSERT_TRUE(QFile::link(fora, pastaLink));
    WriteFileAtomic(pastaLink + QStringLiteral("/alvo.xml"), "pela pasta");
    AppendFileAtomic(pastaLink + QStringLiteral("/log.txt"), "linha");
    EXPECT_EQ(test::ReadBytes(alvo), QByteArray("pela pasta"));
    EXPECT_EQ(test::ReadBytes(fora + QStringLiteral("/log.txt")), QByteArray("linha"));
    EXPECT_TRUE(QFile::exists(tempAlheio)) << "swept through a link";
    RemoveStaleTemporaries(pastaLink + QStringLiteral("/alvo.xml"));
    EXPECT_TRUE(QFile::exists(tempAlheio)) << "swept through a link";
    RemoveStaleTemporaries(alvo);
    EXPECT_FALSE(QFile::exists(tempAlheio)) << "a stale temporary beside the file goes in its own folder's sweep";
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

// Room held for a path is taken by that path's next write, which holds exactly its bytes and keeps
// none of the room it did not fill; a write of another path in the folder does not take it.
TEST(AtomicFile, RoomHeldForAPathGoesToItsWriteAndNoOther)
{
    test::TempDir dir;
    const QString alvo = dir.File(QStringLiteral("pasta/resultado.xml"));
    const QString outro = dir.File(QStringLiteral("pasta/outro.xml"));
    const int falha = HoldRoomForWrite(alvo, 1 << 20);
    if (falha == EOPNOTSUPP)
        GTEST_SKIP() << "this file system has no unnamed files";
    ASSERT_EQ(falha, 0) << std::strerror(falha);
    EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("pasta")))) << "a folder was made before the write";
    EXPECT_TRUE(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the held room has no name";

    WriteFileAtomic(outro, "outro");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outro).constData(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "another path took the room";

    const QByteArray bytes(3000, 'x');
    WriteFileAtomic(alvo, bytes);
    EXPECT_EQ(ReadFileBytes(alvo), bytes);
    ASSERT_EQ(::stat(QFile::encodeName(alvo).constData(), &st), 0);
    EXPECT_EQ(st.st_size, bytes.size());
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the room not filled was kept";

    // Taken once: the next write of the path holds nothing.
    WriteFileAtomic(alvo, "y");
    ASSERT_EQ(::stat(QFile::encodeName(alvo).constData(), &st), 0);
    EXPECT_EQ(st.st_size, 1);
    ReleaseHeldWrite();
}
