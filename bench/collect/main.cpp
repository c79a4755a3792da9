// bench_collect [N]: writes N stored NFC-e files (default 30000) of the window's preselected
// month with the month generator, times `xmllint --noout` over them (batches through xargs),
// then "1.Coletar" on an offscreen main window, and prints both times, the ratio and the
// collect's peak resident memory.
//
// The fixtures are the repository's, in tests/fixtures/xml.

#include "app/frm_kontar.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/base/utils.h"
#include "tests/support/month_generator.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <exception>

using namespace fiscal;

namespace {

// A size line of /proc/self/status in MB: "VmHWM:" (peak) or "VmRSS:" (now).
double MemoriaMB(const QByteArray& campo)
{
    // Returns -1 when the file cannot be opened or no line starts with the field. Otherwise it
    // takes the first word after the field, in kB, and divides by 1024: "VmRSS:   204800 kB" gives
    // 200 MB.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith(campo))
            return linha.mid(campo.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Starts a new peak from the current resident size.
bool ZerarPico()
{
    // Writing "5" to clear_refs resets the process's peak resident size (VmHWM) to its current
    // resident size. It counts as done only when the open and the one-byte write both succeed.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // This must be set before QApplication is built, so the window can be created and shown with
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 30000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: bench_collect [N]\n");
        return 2;
    }
    const QString fixtures = QStringLiteral(FISCAL_SOURCE_DIR "/tests/fixtures/xml");

    QTemporaryDir pasta;
    if (!pasta.isValid()) {
        std::fprintf(stderr, "bench_collect: no temporary folder\n");
        return 1;
    }
    // The program's own folder becomes the temporary one, which is also the root the generator's
    // folders are derived from, so the collect reads the generated files.
    SetApplicationPath(pasta.path() + QLatin1Char('/'));
    try {
        app::TfrmKontar janela(QStringList{QStringLiteral("nfe_kontar")});
        // The year comes from the combo's text. The month is the zero-based index plus one, so the
        // files land in the month the window has preselected.
        const int ano = janela.edtAno->currentText().toInt();
        const int mes = janela.edtMes->currentIndex() + 1;

        test::MonthGenerator gen(test::DefaultMonthFolders(pasta.path()), ano, mes, fixtures);
        test::MonthPlan plano;
        plano.count = n;
        plano.gapEvery = 500;
        plano.pendingEvery = 50;
        plano.cancelEvery = 200;
        plano.voidGaps = true;
        const test::GeneratedMonth gerado = gen.AddMonth(plano);
        // The generated invoices are the shop's.
        const QString cnpj = gerado.invoices.empty() ? QString() : gerado.invoices.front().key.mid(6, 14);
        // The window's shop lookup is replaced, so the collect takes the generated invoices as the
        // shop's own.
        janela.CnpjDaLoja = [cnpj] { return cnpj; };

        // The same files, null-separated, for xargs.
        QByteArray lista;
        // This uses the window's own listing of the invoice folder, so xmllint sees the same
        // files. NUL separators keep names with spaces or newlines whole for `xargs -0`.
        for (const QString& arquivo : janela.ListDir(gen.InvoiceFolder()))
            lista += QFile::encodeName(arquivo) + '\0';
        const QString arquivoLista = pasta.filePath(QStringLiteral("lista"));
        {
            QFile f(arquivoLista);
            if (!f.open(QIODevice::WriteOnly) || f.write(lista) != lista.size()) {
                std::fprintf(stderr, "bench_collect: cannot write the file list\n");
                return 1;
            }
        }

        QElapsedTimer relogio;
        QProcess xmllint;
        // The list goes in on standard input. Errors are forwarded to the terminal, while standard
        // output, unused with --noout, stays captured.
        xmllint.setStandardInputFile(arquivoLista);
        xmllint.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relogio.start();
        // `-n 1000` runs one xmllint per 1000 files, which spreads the cost of starting a process.
        // xargs exits non-zero when any batch fails.
        xmllint.start(QStringLiteral("xargs"),
                      {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("1000"), QStringLiteral("xmllint"),
                       QStringLiteral("--noout")});
        if (!xmllint.waitForFinished(-1) || xmllint.exitCode() != 0) {
            std::fprintf(stderr, "bench_collect: xmllint failed (%d)\n", xmllint.exitCode());
            return 1;
        }
        const double tXmllint = static_cast<double>(relogio.nsecsElapsed()) / 1e9;

        // Showing the window and processing events first keeps its first layout and paint out of
        // the collect's time and memory.
        janela.resize(1200, 700);
        janela.show();
        QCoreApplication::processEvents();
        // The resident size is read before the reset. If the reset fails, VmHWM is the whole
        // process's peak, including the month's generation, and the report says so.
        const double antes = MemoriaMB("VmRSS:");
        const bool picoZerado = ZerarPico();
        relogio.restart();
        // The click handler is called directly and returns when the collect is done, so the timer
        // covers exactly the collect.
        janela.btnColetarClick();
        const double tColeta = static_cast<double>(relogio.nsecsElapsed()) / 1e9;
        const double pico = MemoriaMB("VmHWM:");
        const double depois = MemoriaMB("VmRSS:");
        // Clearing the collection frees its objects. malloc_trim(0) then returns freed heap to the
        // system, so the drop in resident size shows what the collection held.
        janela.RORuNFe.NotasFiscais().Clear();
        malloc_trim(0);
        const double semColecao = MemoriaMB("VmRSS:");

        std::printf("files %d (gaps %zu, events %zu, voidings %zu)\n", n, gerado.gaps.size(), gerado.events.size(),
                    gerado.voidings.size());
        std::printf("rows: invoices %d, events %d, voidings %d\n", janela.tblNotasFiscais.RecordCount(),
                    janela.tblEventos.RecordCount(), janela.tblInutilizacoes.RecordCount());
        std::printf("xmllint --noout: %.2f s\n", tXmllint);
        std::printf("collect:         %.2f s\n", tColeta);
        std::printf("ratio collect/xmllint: %.2f (goal <= 1.2)\n", tColeta / tXmllint);
        std::printf("collect peak resident memory: %.0f MB%s (goal < 450 MB)\n", pico,
                    picoZerado ? "" : " (process peak: the peak could not be reset)");
        std::printf("resident before / after the collect: %.0f / %.0f MB (%.1f KB per invoice)\n", antes, depois,
                    (depois - antes) * 1024.0 / n);
        std::printf("returned when the collection is cleared: %.0f MB (%.1f KB per invoice)\n", depois - semColecao,
                    (depois - semColecao) * 1024.0 / n);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_collect: %s\n", e.what());
        return 1;
    }
    return 0;
}
