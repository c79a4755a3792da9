// bench_mes [N]: the demo program folder (tests/support/demo_run.h) with N more NFC-e files in its
// month (default 30000: a gap every 2500 numbers, an invoice without protocol every 7500, a
// cancellation every 3000), times `xmllint --noout` over the month's files (batches through
// xargs), then the program with AUTO against the HTTPS double and the SMTP capture (announcing no
// size limit) under /usr/bin/time, and prints both times, their ratio, the program's peak
// resident memory and what the capture received.
//
// The fixtures are the repository's, in tests/fixtures.

#include "tests/support/demo_run.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDate>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <exception>

using namespace fiscal;

namespace {

// Prints the message with the program's prefix and returns 1, so callers can end main with return
// Falha(...).
int Falha(const QString& texto)
{
    std::fprintf(stderr, "bench_mes: %s\n", texto.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // toInt gives 0 for text that is not a number, which the usage check rejects.
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 30000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: bench_mes [N]\n");
        return 2;
    }
    // Checked before any folder is prepared, because the -f/-o output of /usr/bin/time is the only
    // source of the peak memory.
    if (!QFileInfo(QStringLiteral("/usr/bin/time")).isExecutable())
        return Falha(QStringLiteral("/usr/bin/time is needed (Debian package \"time\")"));

    try {
        test::DemoRunOptions opcoes;
        opcoes.smtpModes = {QStringLiteral("size=0")};
        test::DemoRun demo(opcoes);
        if (!demo.Prepare())
            return Falha(demo.Error());

        const QString ref = demo.Referencia();
        // The first four characters of the reference become the year, and the rest becomes the
        // month.
        test::MonthGenerator gen(test::DefaultMonthFolders(demo.Folder()), ref.left(4).toInt(), ref.mid(4).toInt());
        test::MonthPlan plano;
        plano.count = n;
        plano.firstNumber = 15;  // after the demo's own invoices
        plano.gapEvery = 2500;
        plano.pendingEvery = 7500;
        plano.cancelEvery = 3000;
        const test::GeneratedMonth gerado = gen.AddMonth(plano);
        // Written after AddMonth has added the month's files and before the program starts.
        if (!demo.WriteAnswers())
            return Falha(demo.Error());

        // Every file of the month's tree, null-separated, for xargs.
        QByteArray lista;
        int arquivos = 0;
        QDirIterator it(demo.Folder() + QStringLiteral("/NFe"), {QStringLiteral("*.xml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Each name ends in a null byte to match xargs -0, so names with spaces or newlines
            // stay whole.
            lista += QFile::encodeName(it.next()) + '\0';
            ++arquivos;
        }
        test::TempDir trabalho;
        const QString arquivoLista = trabalho.File(QStringLiteral("lista"));
        {
            QFile f(arquivoLista);
            if (!f.open(QIODevice::WriteOnly) || f.write(lista) != lista.size())
                return Falha(QStringLiteral("cannot write the file list"));
        }

        QElapsedTimer relogio;
        QProcess xmllint;
        // The list file becomes the standard input of xargs.
        xmllint.setStandardInputFile(arquivoLista);
        xmllint.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relogio.start();
        // xargs starts xmllint with at most 1000 files at a time; 30,500 files take 31 runs, all
        // inside the timing.
        xmllint.start(QStringLiteral("xargs"),
                      {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("1000"), QStringLiteral("xmllint"),
                       QStringLiteral("--noout")});
        if (!xmllint.waitForFinished(-1) || xmllint.exitCode() != 0)
            return Falha(QStringLiteral("xmllint failed (%1)").arg(xmllint.exitCode()));
        const double tXmllint = static_cast<double>(relogio.nsecsElapsed()) / 1e9;

        // The program as a scheduler starts it; /usr/bin/time reports its own peak alone.
        const QString medidas = trabalho.File(QStringLiteral("time"));
        QProcess programa;
        programa.setProcessEnvironment(demo.Environment());
        programa.setWorkingDirectory(trabalho.Path());
        relogio.restart();
        // -f "%e %M" writes elapsed seconds and peak resident kilobytes to the file given by -o,
        // which leaves the program's own standard error untouched.
        programa.start(QStringLiteral("/usr/bin/time"),
                       {QStringLiteral("-f"), QStringLiteral("%e %M"), QStringLiteral("-o"), medidas,
                        demo.Folder() + QStringLiteral("/nfe_kontar"), QStringLiteral("AUTO")});
        // After an hour the program is killed and given five seconds to end before the run fails.
        if (!programa.waitForFinished(3600 * 1000)) {
            programa.kill();
            programa.waitForFinished(5000);
            return Falha(QStringLiteral("the program did not end within an hour"));
        }
        const double tPrograma = static_cast<double>(relogio.nsecsElapsed()) / 1e9;
        const QByteArray err = programa.readAllStandardError();
        // The last line is taken because /usr/bin/time can write a status line before the format
        // line; field 1 is %M in kilobytes, so 51200 gives 50 MB, and a missing field gives 0.
        const QList<QByteArray> campos = test::ReadBytes(medidas).trimmed().split('\n').last().split(' ');
        const double picoMB = campos.value(1).toDouble() / 1024.0;

        qint64 bytesDoEmail = 0;
        int emails = 0;
        // Each capture event that starts with DATA 250 counts as one accepted mail.
        for (const QString& linha : demo.Capture().Events())
            emails += linha.startsWith(QLatin1String("DATA 250")) ? 1 : 0;
        const QList<test::CapturedMail> recebidos = demo.Capture().Messages();
        for (const test::CapturedMail& m : recebidos)
            bytesDoEmail += m.raw.size();

        std::printf("invoices %d more than the demo's (gaps %zu, events %zu); files under NFe/: %d\n", n,
                    gerado.gaps.size(), gerado.events.size(), arquivos);
        // KB per invoice divides all captured bytes by n: 3 MB over 30000 invoices is about 0.10
        // KB.
        std::printf("exit status %d; mails accepted by the capture: %d (%.1f MB, %.2f KB per invoice)\n",
                    programa.exitCode(), emails, static_cast<double>(bytesDoEmail) / 1e6,
                    static_cast<double>(bytesDoEmail) / 1024.0 / n);
        std::printf("xmllint --noout: %.2f s\n", tXmllint);
        std::printf("AUTO month:      %.2f s\n", tPrograma);
        std::printf("ratio AUTO/xmllint: %.2f (goal <= 8)\n", tPrograma / tXmllint);
        // The peak is also spread over the n invoices: 300 MB over 30000 gives 300 * 1024 / 30000
        // = 10.2 KB.
        std::printf("program peak resident memory: %.0f MB, %.1f KB per invoice (goal <= 30)\n", picoMB,
                    picoMB * 1024.0 / n);
        const QList<QByteArray> linhas = err.trimmed().split('\n');
        // Only the last line of the program's standard error is printed; empty output leaves
        // nothing after the colon.
        std::printf("program's last message: %s\n", linhas.isEmpty() ? "" : linhas.last().constData());
        // Success needs both a zero exit status and exactly one accepted mail; any other count
        // fails the run even when the program exited cleanly.
        return programa.exitCode() == 0 && emails == 1 ? 0 : 1;
    } catch (const std::exception& e) {
        // Any std::exception thrown while preparing or measuring ends the run through Falha with
        // status 1.
        return Falha(QString::fromUtf8(e.what()));
    }
}
