// bench_julgar [N]: writes one file of N distinct valid access keys (default 80000), each in its
// own element under one root, times `xmllint --noout` on it, then the judgement of its bytes in the
// invoices' folder and in the events' folder, and prints the times and their ratios.

#include "app/arquivo_da_loja.h"
#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

using namespace fiscal;
using namespace fiscal::app;

// Builds the key file in memory, writes it once, times xmllint on that file, then times
// JulgarArquivo twice on the same in-memory bytes; exit 2 is for a bad N and 1 for any failure.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // toInt gives 0 for text that is not a number, which the check below rejects.
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 80000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: bench_julgar [N]\n");
        return 2;
    }
    QTemporaryDir pasta;
    if (!pasta.isValid()) {
        std::fprintf(stderr, "bench_julgar: no temporary folder\n");
        return 1;
    }
    try {
        QByteArray bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<chaves>\n";
        // This only sets capacity: an estimate that is too short costs reallocations, never
        // truncation.
        bytes.reserve(n * 60 + 64);
        const TDateTime emissao = EncodeDate(2024, 3, 15);
        // The fifth argument of GerarChaveAcesso runs from 1 to n, which is what makes every key
        // differ.
        for (int i = 1; i <= n; ++i)
            bytes += "<chNFe>" + GerarChaveAcesso(41, emissao, QStringLiteral("11222333000181"), 1, i, 1, 12345678, 65).toLatin1() +
                     "</chNFe>\n";
        bytes += "</chaves>\n";
        const QString caminho = pasta.filePath(QStringLiteral("chaves.xml"));
        QFile f(caminho);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "bench_julgar: cannot write %s\n", qPrintable(caminho));
            return 1;
        }
        f.close();

        QElapsedTimer relogio;
        relogio.start();
        QProcess xmllint;
        xmllint.setProcessChannelMode(QProcess::ForwardedChannels);
        // --huge lifts libxml2's limits on large documents so that a big N still parses.
        xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--huge"), caminho});
        // There is no timeout; a crash or a nonzero exit both count as failure.
        if (!xmllint.waitForFinished(-1) || xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0) {
            std::fprintf(stderr, "bench_julgar: xmllint failed (%d)\n", xmllint.exitCode());
            return 1;
        }
        // The xmllint time covers launching the process and reading the file from disk.
        const double tXmllint = relogio.nsecsElapsed() / 1e9;

        std::printf("%d distinct keys, %.1f MB\n", n, bytes.size() / 1e6);
        std::printf("  xmllint --noout:          %8.3f s\n", tXmllint);
        for (const auto& [nome, pastaDaLoja] :
             {std::pair{"invoices' folder", PastaDaLoja::Notas}, std::pair{"events' folder", PastaDaLoja::Eventos}}) {
            relogio.restart();
            // JulgarArquivo gets the bytes already in memory, so its time includes no file
            // reading.
            const ArquivoJulgado j = JulgarArquivo(QStringLiteral("chaves.xml"), bytes, pastaDaLoja, true);
            const double t = relogio.nsecsElapsed() / 1e9;
            // Every written key must be found; otherwise the run stops before that folder's time
            // is printed.
            if (j.chaves.size() != n) {
                std::fprintf(stderr, "bench_julgar: %lld keys found, %d written\n", static_cast<long long>(j.chaves.size()), n);
                return 1;
            }
            // The ratio is judgement over xmllint: 1.2 s against 0.4 s prints 3.0.
            std::printf("  judgement, %-16s %8.3f s  ratio %.1f\n", nome, t, t / tXmllint);
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_julgar: %s\n", ex.what());
        return 1;
    }
    return 0;
}
