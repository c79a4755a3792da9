// Reads INI texts of 5,000 to 80,000 sections (SetStrings, then one value of every section) and,
// in the same run, lets python3's configparser read the same texts and the same values. Prints
// both times, the time per thousand sections (flat when reading grows linearly) and the ratio of
// the two readers.
//
//   ini_bench [--runs N]     (default 3; the best run of each counts)

#include "platform/ini/mem_ini_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace fiscal;

namespace {

QString Texto(int secoes)
{
    QString t;
    t.reserve(secoes * 48);
    for (int i = 0; i < secoes; ++i)
        t += QStringLiteral("[Secao%1]\nChave=valor %1\nOutra=x\n").arg(i);
    return t;
}

// Seconds for our reader; `soma` keeps the reads from being dropped.
double Nosso(const QString& texto, int secoes, qint64& soma)
{
    QElapsedTimer t;
    t.start();
    TMemIniFile ini;
    ini.SetStrings(texto);
    for (int i = 0; i < secoes; ++i)
        soma += ini.ReadString(QStringLiteral("SECAO%1").arg(i), QStringLiteral("chave")).size();
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Seconds python3's configparser takes for the same work (measured inside python); -1 on failure.
double Referencia(const QString& arquivo, int secoes, int execucoes)
{
    const QString script = QStringLiteral(
        "import configparser, sys, time\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "n = int(sys.argv[2]); best = 1e9\n"
        "for _ in range(int(sys.argv[3])):\n"
        "    t = time.perf_counter()\n"
        "    c = configparser.ConfigParser(interpolation=None, strict=False)\n"
        "    c.read_string(text)\n"
        "    s = sum(len(c.get('Secao%d' % i, 'chave')) for i in range(n))\n"
        "    best = min(best, time.perf_counter() - t)\n"
        "print(best)\n");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"), script, arquivo, QString::number(secoes), QString::number(execucoes)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double s = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    int execucoes = 3;
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--runs") && i + 1 < argc)
            execucoes = std::max(1, QString::fromLocal8Bit(argv[++i]).toInt());
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "ini_bench: no temporary folder\n");
        return 1;
    }
    std::printf("%10s %12s %14s %12s %10s\n", "sections", "ours ms", "ms per 1000", "python ms", "ratio");
    qint64 soma = 0;
    for (int secoes : {5000, 10000, 20000, 40000, 80000}) {
        const QString texto = Texto(secoes);
        const QString arquivo = dir.filePath(QStringLiteral("bench.ini"));
        QFile f(arquivo);
        if (!f.open(QIODevice::WriteOnly) || f.write(texto.toUtf8()) < 0) {
            std::fprintf(stderr, "ini_bench: cannot write %s\n", qPrintable(arquivo));
            return 1;
        }
        f.close();
        double nosso = 1e9;
        for (int r = 0; r < execucoes; ++r)
            nosso = std::min(nosso, Nosso(texto, secoes, soma));
        const double ref = Referencia(arquivo, secoes, execucoes);
        if (ref <= 0) {
            std::fprintf(stderr, "ini_bench: python3 configparser failed\n");
            return 1;
        }
        std::printf("%10d %12.1f %14.2f %12.1f %10.2f\n", secoes, nosso * 1e3, nosso * 1e6 / secoes, ref * 1e3,
                    nosso / ref);
    }
    std::printf("(checksum %lld)\n", static_cast<long long>(soma));
    return 0;
}
