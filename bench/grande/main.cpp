// bench_grande [GB]: the demo program folder (tests/support/demo_run.h) run with AUTO under
// `/usr/bin/time -v` twice: as prepared, then with a sparse "grande.xml" and "backup.bak" of GB
// gigabytes each (default 3) in the month's invoice folder. Prints each run's exit status, peak
// resident memory and time, and the ratios of the second to the first: the large files must stop
// the month without costing memory or time.
//
// The fixtures are the repository's, in tests/fixtures.

#include "tests/support/demo_run.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <exception>

using namespace fiscal;

namespace {

int Falha(const QString& texto)
{
    std::fprintf(stderr, "bench_grande: %s\n", texto.toLocal8Bit().constData());
    return 1;
}

struct Medida {
    int status = -1;
    double segundos = 0;
    double picoMB = 0;
    QByteArray ultima;  // the program's last line on standard error
};

// `/usr/bin/time -v` over the program with AUTO; false when it did not end within ten minutes.
bool Medir(test::DemoRun& demo, const test::TempDir& trabalho, Medida& m)
{
    const QString medidas = trabalho.File(QStringLiteral("time"));
    QProcess programa;
    programa.setProcessEnvironment(demo.Environment());
    programa.setWorkingDirectory(trabalho.Path());
    programa.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-v"), QStringLiteral("-o"), medidas,
                                                     demo.Folder() + QStringLiteral("/nfe_kontar"), QStringLiteral("AUTO")});
    if (!programa.waitForFinished(600 * 1000)) {
        programa.kill();
        programa.waitForFinished(5000);
        return false;
    }
    m.status = programa.exitCode();
    const QList<QByteArray> err = programa.readAllStandardError().trimmed().split('\n');
    m.ultima = err.isEmpty() ? QByteArray() : err.last();
    for (const QByteArray& linha : test::ReadBytes(medidas).split('\n')) {
        const QByteArray l = linha.trimmed();
        if (l.startsWith("Maximum resident set size (kbytes):"))
            m.picoMB = l.mid(l.lastIndexOf(' ') + 1).toDouble() / 1024.0;
        else if (l.startsWith("Elapsed (wall clock) time")) {
            // h:mm:ss or m:ss.cc
            double s = 0;
            for (const QByteArray& parte : l.mid(l.lastIndexOf(' ') + 1).split(':'))
                s = s * 60 + parte.toDouble();
            m.segundos = s;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const qint64 gb = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 3;
    if (gb <= 0) {
        std::fprintf(stderr, "usage: bench_grande [GB]\n");
        return 2;
    }
    if (!QFileInfo(QStringLiteral("/usr/bin/time")).isExecutable())
        return Falha(QStringLiteral("/usr/bin/time is needed (Debian package \"time\")"));

    try {
        test::TempDir trabalho;
        Medida sem;
        {
            test::DemoRun demo;
            if (!demo.Prepare())
                return Falha(demo.Error());
            if (!Medir(demo, trabalho, sem))
                return Falha(QStringLiteral("the month as prepared did not end within ten minutes"));
        }
        Medida com;
        {
            test::DemoRun demo;
            if (!demo.Prepare())
                return Falha(demo.Error());
            for (const char* nome : {"grande.xml", "backup.bak"}) {
                QFile f(demo.EmitidasDir() + QLatin1Char('/') + QString::fromLatin1(nome));
                if (!f.open(QIODevice::WriteOnly) || !f.resize(gb << 30))
                    return Falha(QStringLiteral("cannot make the sparse %1").arg(f.fileName()));
            }
            if (!Medir(demo, trabalho, com))
                return Falha(QStringLiteral("the month with the large files did not end within ten minutes"));
        }

        std::printf("month as prepared:             status %d, %.2f s, peak resident memory %.0f MB\n", sem.status,
                    sem.segundos, sem.picoMB);
        std::printf("with two sparse files of %lld GB: status %d, %.2f s, peak resident memory %.0f MB\n",
                    static_cast<long long>(gb), com.status, com.segundos, com.picoMB);
        std::printf("ratio memory large/prepared: %.2f (goal <= 1.2)\n", com.picoMB / sem.picoMB);
        std::printf("ratio time large/prepared:   %.2f (goal <= 1.2)\n", com.segundos / sem.segundos);
        std::printf("last message with the large files: %s\n", com.ultima.constData());
        return com.status == 1 && com.picoMB <= sem.picoMB * 1.2 ? 0 : 1;
    } catch (const std::exception& e) {
        return Falha(QString::fromUtf8(e.what()));
    }
}
