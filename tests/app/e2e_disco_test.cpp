// The real program, unattended, with its program folder on a disk that is full: a file system of
// its own (tmpfs) mounted over the folder in a mount namespace of the run's own, filled to the
// last byte before the program starts.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QProcess>

#include <gtest/gtest.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::TempDir;
using namespace fiscal::test::e2e;

namespace {

// Runs the demo's program with AUTO in a mount namespace where its folder is a full tmpfs holding
// a copy of it. False, with the reason in `motivo`, when the namespace or the mount cannot be made.
bool RodarComDiscoCheio(DemoRun& demo, DemoResult& r, QByteArray& motivo)
{
    TempDir dir;
    const QString montagem = dir.File(QStringLiteral("disco"));
    if (!QDir().mkpath(montagem)) {
        motivo = "mkdir failed";
        return false;
    }
    // The folder's size and a few megabytes: the copy fits, then a file takes the rest.
    const QString script = QStringLiteral(
        "set -e\n"
        "kb=$(du -sk --dereference-args \"$2\" | cut -f1)\n"
        "mount -t tmpfs -o size=$((kb + 4096))k tmpfs \"$1\" || { echo 'PREPARO: mount'; exit 97; }\n"
        "cp -a \"$2\"/. \"$1\"/\n"
        "mount --bind \"$1\" \"$2\" || { echo 'PREPARO: bind'; exit 97; }\n"
        "cat /dev/zero >\"$1/enche\" 2>/dev/null || true\n"
        "[ \"$(df --output=avail \"$2\" | tail -1 | tr -d ' ')\" = 0 ] || { echo 'PREPARO: not full'; exit 97; }\n"
        "exec \"$2/nfe_kontar\" AUTO\n");
    QProcess p;
    p.setProcessEnvironment(demo.Environment());
    p.setWorkingDirectory(demo.Folder());
    p.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                        QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        script, QStringLiteral("sh"), montagem, demo.Folder()});
    if (!p.waitForStarted(10000)) {
        motivo = "unshare could not be started: " + p.errorString().toUtf8();
        return false;
    }
    r = Esperar(p, 120000);
    if (r.exitCode == 97 || r.out.contains("PREPARO") || (r.exitCode != 0 && r.err.startsWith("unshare:"))) {
        motivo = r.out + r.err;
        return false;
    }
    return true;
}

}  // namespace

// The program folder on a full disk: the run finds at start that it cannot keep the month's
// results and archives there, says so naming the folder and the space, and asks nothing of the
// tax authority (7 and 10 are never voided with nowhere to keep their proof); nothing is mailed.
TEST(E2eDisco, AProgramFolderOnAFullDiskAsksNothing)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    DemoResult r;
    QByteArray motivo;
    // Root may make a mount namespace and mount there, as CI runs: failing to is a fault here.
    ASSERT_TRUE(RodarComDiscoCheio(demo, r, motivo))
        << "a full file system could not be mounted over the program folder: " << motivo.toStdString();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains(demo.Folder())) << Texto(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("espaço"))) << Texto(r.err);
    EXPECT_TRUE(err.contains(QStringLiteral("0 bytes livres"))) << Texto(r.err);
    const Pedidos pedidos = Ler(demo);
    EXPECT_TRUE(pedidos.consultas.isEmpty()) << Texto(r.err);
    EXPECT_TRUE(pedidos.inutilizacoes.isEmpty()) << Texto(r.err);
    EXPECT_EQ(pedidos.status + pedidos.outros, 0) << Texto(r.err);
    EXPECT_TRUE(demo.Capture().Messages().isEmpty());
}
