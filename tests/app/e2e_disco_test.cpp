// The real program, unattended, with its program folder on a disk that is full: a file system of
// its own (tmpfs) mounted over the folder in a mount namespace of the run's own, filled to the
// last byte before the program starts.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"
#include "tests/support/kill_at.h"

#include <QProcess>

#include <gtest/gtest.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::TempDir;
using namespace fiscal::test::e2e;

namespace {

// Runs the demo's program with AUTO in a mount namespace where its folder is a tmpfs holding a copy
// of it, `livreKb` kilobytes left free on it (-1: a few megabytes; 0: full to the last byte) before
// the program starts. What the run left on that disk is copied into `depois` when given. With
// `desenfreado`, a writer that never gives up fills that disk from the moment the file of that name
// exists (each write refused retried at once), until the program ends; `aCada` runs every 50 ms
// meanwhile. False, with the reason in `motivo`, when the namespace or the mount cannot be made.
bool RodarNoDisco(DemoRun& demo, DemoResult& r, QByteArray& motivo, int livreKb, const QString& depois = QString(),
                  const QString& desenfreado = QString(), const std::function<void()>& aCada = {})
{
    TempDir dir;
    const QString montagem = dir.File(QStringLiteral("disco"));
    if (!QDir().mkpath(montagem)) {
        motivo = "mkdir failed";
        return false;
    }
    // The folder's size and a few megabytes: the copy fits, then a file takes what must not be free.
    const QString script = QStringLiteral(
        "set -e\n"
        "kb=$(du -sk --dereference-args \"$2\" | cut -f1)\n"
        "mount -t tmpfs -o size=$((kb + 4096))k tmpfs \"$1\" || { echo 'PREPARO: mount'; exit 97; }\n"
        "cp -a \"$2\"/. \"$1\"/\n"
        "mount --bind \"$1\" \"$2\" || { echo 'PREPARO: bind'; exit 97; }\n"
        "livre=$(df --output=avail -k \"$2\" | tail -1 | tr -d ' ')\n"
        "if [ \"$3\" = 0 ]; then cat /dev/zero >\"$1/enche\" 2>/dev/null || true\n"
        "  [ \"$(df --output=avail \"$2\" | tail -1 | tr -d ' ')\" = 0 ] || { echo 'PREPARO: not full'; exit 97; }\n"
        "elif [ \"$3\" -gt 0 ]; then\n"
        "  [ \"$livre\" -gt \"$3\" ] || { echo 'PREPARO: too small'; exit 97; }\n"
        "  head -c $(( (livre - $3) * 1024 )) /dev/zero >\"$1/enche\"\n"
        "fi\n"
        "w=\n"
        "if [ -n \"$5\" ]; then\n"
        "  python3 -c 'import os, sys, time\n"
        "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
        "fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_APPEND)\n"
        "b = bytes(4096)\n"
        "while True:\n"
        "    try: os.write(fd, b)\n"
        "    except OSError: pass\n"
        "' \"$5\" \"$1/desenfreado\" & w=$!\n"
        "fi\n"
        "st=0\n"
        "\"$2/nfe_kontar\" AUTO || st=$?\n"
        "[ -z \"$w\" ] || { kill $w; wait $w 2>/dev/null || true; rm -f \"$1/desenfreado\"; }\n"
        "[ -z \"$4\" ] || tar -C \"$1\" --exclude=./enche -cf - . | tar -C \"$4\" -xf -\n"
        "exit $st\n");
    QProcess p;
    p.setProcessEnvironment(demo.Environment());
    p.setWorkingDirectory(demo.Folder());
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), montagem, demo.Folder(),
             QString::number(livreKb), depois, desenfreado});
    if (!p.waitForStarted(10000)) {
        motivo = "unshare could not be started: " + p.errorString().toUtf8();
        return false;
    }
    for (int t = 0; aCada && t < 4800 && p.state() != QProcess::NotRunning; ++t) {
        aCada();
        p.waitForFinished(50);
    }
    const bool terminou = p.state() == QProcess::NotRunning;
    r = Esperar(p, 240000);
    if (terminou) {  // it ended while watched: no wait is left to see it
        r.finished = true;
        r.crashed = p.exitStatus() == QProcess::CrashExit;
    }
    if (r.exitCode == 97 || r.out.contains("PREPARO") || (r.exitCode != 0 && r.err.startsWith("unshare:"))) {
        motivo = r.out + r.err;
        return false;
    }
    return true;
}

bool RodarComDiscoCheio(DemoRun& demo, DemoResult& r, QByteArray& motivo) { return RodarNoDisco(demo, r, motivo, 0); }

// The voiding results with a protocol under the folder (and its subfolders), by their first number.
QMap<int, QString> ResultadosComProtocolo(const QString& pasta)
{
    QMap<int, QString> out;
    for (const QString& rel : Arvore(pasta)) {
        const QString texto = QString::fromUtf8(fiscal::test::ReadBytes(pasta + QLatin1Char('/') + rel));
        if (texto.contains(QLatin1String("<retInutNFe")) && !Tag(texto, QStringLiteral("nProt")).isEmpty())
            out.insert(Tag(texto, QStringLiteral("nNFIni")).toInt(), Tag(texto, QStringLiteral("nProt")));
    }
    return out;
}

// The voiding result of `numero` the archive sent carries, and its protocol; empty when none.
QString ProtocoloNoArquivo(DemoRun& demo, int numero)
{
    const QString zip = demo.Folder() + QStringLiteral("/temp/Inutilizadas.zip");
    for (const QString& e : Entradas(zip)) {
        const QString xml = QString::fromUtf8(Ferramenta(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, e}).out);
        if (Tag(xml, QStringLiteral("nNFIni")).toInt() == numero && Tag(xml, QStringLiteral("cStat")) == QLatin1String("102"))
            return Tag(xml, QStringLiteral("nProt"));
    }
    return {};
}

// What says a number was not voided, in the mail or on standard error.
void NadaDizQueNaoFoiInutilizado(const QString& texto)
{
    for (const QString& frase : {QStringLiteral("O mês está incompleto"), QStringLiteral("pendente de recuperação manual"),
                                 QStringLiteral("Números não inutilizados")})
        EXPECT_FALSE(texto.contains(frase)) << frase.toStdString() << "\n" << texto.toStdString();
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

// A month whose invoice folder holds a large file that is no document (a 30 MB report in PDF) on a
// disk with room for what the run writes: the start check does not count it, and the month is done.
TEST(E2eDisco, AFileTheMonthNeverArchivesIsNotCounted)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    {
        QFile pdf(demo.EmitidasDir() + QStringLiteral("/relatorio-mensal.pdf"));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        const QByteArray bloco = "%PDF-1.4\n" + QByteArray(1 << 20, 'x');
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(pdf.write(bloco), bloco.size());
    }
    DemoResult r;
    QByteArray motivo;
    ASSERT_TRUE(RodarNoDisco(demo, r, motivo, -1))
        << "a small file system could not be mounted over the program folder: " << motivo.toStdString();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("não tem espaço")) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

// The demo month and an authorised 500 (gaps 15-499) on a disk with 1.29 MB free: room for the start
// check, not for every result. The disk fills during step 3: no voiding is asked after the first
// whose result could not be kept in the voiding folder, every protocol the authority gave ends in a
// file, the numbers not asked are named for the next run, and the run fails.
TEST(E2eDisco, AFillingDiskStopsTheAskingBeforeAProofIsLost)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    fiscal::test::MonthInvoice quinhentos;
    quinhentos.number = 500;
    quinhentos.tpAmb = 2;
    GeradorDoMes(demo).AddInvoice(quinhentos);
    TempDir depois;
    DemoResult r;
    QByteArray motivo;
    ASSERT_TRUE(RodarNoDisco(demo, r, motivo, 1320, depois.Path()))
        << "a small file system could not be mounted over the program folder: " << motivo.toStdString();
    ASSERT_TRUE(r.finished) << Texto(r.err.right(4000));
    const QString err = QString::fromUtf8(r.err);
    ASSERT_FALSE(err.contains(QStringLiteral("não tem espaço"))) << "the start check refused the month\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err.right(4000));

    const QString noDisco = depois.Path() + QLatin1Char('/') + QDir(demo.Folder()).relativeFilePath(demo.InutilizadasDir());
    const QMap<int, QString> naPasta = ResultadosComProtocolo(noDisco);
    const QMap<int, QString> emTemp = ResultadosComProtocolo(depois.Path() + QStringLiteral("/temp"));
    const QList<int> pedidas = Ler(demo).inutilizacoes;
    ASSERT_FALSE(pedidas.isEmpty()) << Texto(r.err.right(4000));
    // The disk filled: not every gap was asked.
    EXPECT_LT(pedidas.size(), 487) << Texto(r.err.right(4000));
    qsizetype primeiraPerdida = -1;
    for (qsizetype i = 0; i < pedidas.size(); ++i) {
        const int n = pedidas[i];
        if (primeiraPerdida < 0 && !naPasta.contains(n))
            primeiraPerdida = i;
        // A protocol only printed when it came is in a file once step 4 has the room back.
        EXPECT_TRUE(naPasta.contains(n) || emTemp.contains(n)) << "the protocol of " << n << " is in no file";
    }
    if (primeiraPerdida >= 0) {
        EXPECT_EQ(primeiraPerdida, pedidas.size() - 1)
            << pedidas.size() - 1 - primeiraPerdida << " voidings asked after " << pedidas[primeiraPerdida]
            << ", whose result could not be kept in the voiding folder";
    }
    // The numbers not asked are named for the next run.
    QList<int> naoPedidas;
    for (int n = 10; n < 500; ++n)
        if ((n == 10 || n >= 14) && !pedidas.contains(n))
            naoPedidas << n;
    ASSERT_FALSE(naoPedidas.isEmpty());
    for (const int n : {naoPedidas.first(), naoPedidas.last()})
        EXPECT_TRUE(err.contains(QStringLiteral("Número %1: não foi pedido").arg(n))) << n << "\n" << Texto(r.err.right(4000));
}

// A writer that never gives up fills the program folder's disk from the first voiding request on
// (10's answer waits a second): 10's result still has its place, held before the request went, and
// is in the voiding folder with its protocol; nothing more is asked, 14 is named for the next run,
// and the run fails.
TEST(E2eDisco, ARunawayWriterTakesNoResultsRoom)
{
    REQUER_PROGRAMA();
    fiscal::test::DemoRunOptions opcoes;
    opcoes.delayMs = 1000;
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    TempDir depois;
    TempDir sinal;
    const QString desenfreado = sinal.File(QStringLiteral("desenfreado"));
    DemoResult r;
    QByteArray motivo;
    ASSERT_TRUE(RodarNoDisco(demo, r, motivo, -1, depois.Path(), desenfreado, [&] {
        if (!QFileInfo::exists(desenfreado) && !Ler(demo).inutilizacoes.isEmpty())
            fiscal::test::MonthGenerator::WriteFile(desenfreado, "1");
    })) << "a small file system could not be mounted over the program folder: " << motivo.toStdString();
    ASSERT_TRUE(r.finished) << Texto(r.err);
    ASSERT_TRUE(QFileInfo::exists(desenfreado)) << "no voiding was asked\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    const QString noDisco = depois.Path() + QLatin1Char('/') + QDir(demo.Folder()).relativeFilePath(demo.InutilizadasDir());
    const QMap<int, QString> naPasta = ResultadosComProtocolo(noDisco);
    const QMap<int, QString> emTemp = ResultadosComProtocolo(depois.Path() + QStringLiteral("/temp"));
    const QList<int> pedidas = Ler(demo).inutilizacoes;
    ASSERT_FALSE(pedidas.isEmpty());
    for (const int n : pedidas)
        EXPECT_TRUE(naPasta.contains(n) || emTemp.contains(n)) << "the protocol of " << n << " is in no file\n" << Texto(r.err);
    EXPECT_TRUE(naPasta.contains(10)) << Texto(r.err);
    EXPECT_FALSE(pedidas.contains(14)) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("Número 14: não foi pedido"))) << Texto(r.err);
}

// The disk loses the write of 10's result in the voiding folder (every sync of it fails with EIO,
// as a failing disk or a full quota does): the result the authority gave is kept in temp and 10 is
// voided everywhere: the mail lists it voided with its protocol and attaches that result, nothing
// says it is not, and the run ends well.
TEST(E2eDisco, AResultTheVoidingFolderLosesIsVoidedFromTemp)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_EIO_SYNC_IN"), QStringLiteral("/NFe/Inutilizadas/"));
    env.insert(QStringLiteral("KONTAR_EIO_SYNC_OF"), QStringLiteral("<nNFIni>10</nNFIni>|<nProt>"));
    const DemoResult r = demo.Run(120000, env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_TRUE(ArquivosDaInutilizacao(demo, 10).isEmpty()) << "the fault was not injected\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_EQ(Ordenadas(Ler(demo).inutilizacoes), (QList<int>{10, 14})) << Texto(r.err);
    const QMap<int, QString> emTemp = ResultadosComProtocolo(demo.Folder() + QStringLiteral("/temp"));
    ASSERT_TRUE(emTemp.contains(10)) << Texto(r.err);
    EXPECT_EQ(ProtocoloNoArquivo(demo, 10).toStdString(), emTemp.value(10).toStdString());
    ASSERT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
    const QString texto = TextoDoEmail(demo.Capture().Messages().first());
    EXPECT_TRUE(texto.contains(emTemp.value(10))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QRegularExpression(QStringLiteral("Números inutilizados: [^\\n]*\\b10\\b"))))
        << texto.toStdString();
    NadaDizQueNaoFoiInutilizado(texto);
    NadaDizQueNaoFoiInutilizado(QString::fromUtf8(r.err));
}

// On a file system without unnamed files (vfat, network shares), the run is stopped (SIGKILL) just
// before the rename that publishes 10's result: its hidden temporary holds the whole 102 with the
// protocol. The next run reads it as 10's result, puts it at its name, asks only 14, and mails
// 10's 102.
TEST(E2eDisco, AResultLeftInItsTemporaryIsReadAndPublished)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    QProcessEnvironment env = fiscal::test::KillAtEnvironment(demo.Environment(), {}, 0);
    env.insert(QStringLiteral("KONTAR_NO_TMPFILE"), QStringLiteral("1"));
    QProcessEnvironment morte = env;
    morte.insert(QStringLiteral("KONTAR_KILL_AT_RENAME_OF"), QStringLiteral("<nNFIni>10</nNFIni>|<nProt>"));
    const DemoResult morto = demo.Run(120000, morte);
    ASSERT_TRUE(morto.finished) << Texto(morto.err);
    ASSERT_TRUE(morto.crashed) << "no rename to die at\n" << Texto(morto.err);
    ASSERT_EQ(Ler(demo).inutilizacoes, QList<int>{10}) << Texto(morto.err);
    QString protocolo;
    for (const QString& f : Arvore(demo.InutilizadasDir())) {
        const QString texto = QString::fromUtf8(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + f));
        if (f.startsWith(QLatin1Char('.')) && f.contains(QStringLiteral(".kontar-tmp-")) &&
            Tag(texto, QStringLiteral("nNFIni")) == QLatin1String("10"))
            protocolo = Tag(texto, QStringLiteral("nProt"));
    }
    ASSERT_FALSE(protocolo.isEmpty()) << Arvore(demo.InutilizadasDir()).join(u' ').toStdString();
    for (const QString& f : ArquivosDaInutilizacao(demo, 10))
        ASSERT_TRUE(f.startsWith(QLatin1Char('.'))) << "10's result was published: " << f.toStdString();

    demo.Double().ClearRequests();
    const DemoResult r = demo.Run(120000, env);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_EQ(Ler(demo).inutilizacoes, QList<int>{14}) << Texto(r.err);
    QString arquivo;
    InutilizacaoDe10ComProtocolo(demo, r.err, arquivo);
    EXPECT_EQ(Tag(QString::fromUtf8(fiscal::test::ReadBytes(demo.InutilizadasDir() + QLatin1Char('/') + arquivo)),
                  QStringLiteral("nProt"))
                  .toStdString(),
              protocolo.toStdString());
    EXPECT_EQ(ProtocoloNoArquivo(demo, 10).toStdString(), protocolo.toStdString());
    ASSERT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
    NadaDizQueNaoFoiInutilizado(TextoDoEmail(demo.Capture().Messages().first()));
}
