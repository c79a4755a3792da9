// Reads invoice files as the month's collection does (file bytes, well-formedness check, a model
// filled per file) and compares the rate with `xmllint --noout` over the same files, run in the
// same process run. Also prints the peak resident memory while every model is held.
//
//   bench_nfe_reader [folder]          reads the *.xml of the folder
//   bench_nfe_reader --copies N        writes N numbered copies of one invoice fixture to a
//                                      temporary folder first (default 20000) and reads those
//   bench_nfe_reader --model FILE      the invoice copied (default fixtures/xml/nfce_com_qrcode.xml)
//   bench_nfe_reader --rounds R        best of R timed rounds for each side (default 5)
//
// The fixtures are the repository's, in tests/fixtures/xml.

#include "fiscal/formats/nfe.h"
#include "platform/core/atomic_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace fiscal;

namespace {

QString PastaFixtures() { return QStringLiteral(FISCAL_SOURCE_DIR "/tests/fixtures/xml"); }

// Copy k of a model: its own number in nNF and in the key of the Id.
QByteArray Copia(const QString& modelo, int k)
{
    static const QRegularExpression nNF(QStringLiteral("<nNF>\\d+</nNF>"));
    static const QRegularExpression id(QStringLiteral("Id=\"NFe(\\d{25})\\d{9}(\\d{10})\""));
    QString s = modelo;
    s.replace(nNF, QStringLiteral("<nNF>%1</nNF>").arg(k));
    s.replace(id, QStringLiteral("Id=\"NFe\\1%1\\2\"").arg(k, 9, 10, QLatin1Char('0')));
    return s.toUtf8();
}

// A line of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long long StatusKb(const char* campo)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray chave = QByteArray(campo) + ':';
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith(chave))
            return linha.mid(chave.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

double Segundos(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Processor time (user + system) of this process, or of its finished children.
double Processador(int quem)
{
    rusage r{};
    getrusage(quem, &r);
    return Segundos(r.ru_utime) + Segundos(r.ru_stime);
}

struct Tempo {
    double parede = 0;
    double cpu = 0;
};

struct Leitura {
    double cpu = 0;
    double segundos = 0;
    long long itens = 0;
    int erros = 0;
};

// Every file read into a model; the models are kept in `guardados` when it is given.
Leitura LerTodos(const QStringList& caminhos, std::vector<std::unique_ptr<TNFe>>* guardados)
{
    Leitura r;
    QElapsedTimer t;
    t.start();
    const double cpu0 = Processador(RUSAGE_SELF);
    for (const QString& caminho : caminhos) {
        auto nfe = std::make_unique<TNFe>();
        try {
            nfe->SetXMLString(ReadFileBytes(caminho));
            r.itens += nfe->Det.Count();
        } catch (const Exception& e) {
            if (r.erros++ < 5)
                std::fprintf(stderr, "%s: %s\n", qPrintable(caminho), e.what());
        }
        if (guardados)
            guardados->push_back(std::move(nfe));
    }
    r.segundos = static_cast<double>(t.nsecsElapsed()) / 1e9;
    r.cpu = Processador(RUSAGE_SELF) - cpu0;
    return r;
}

// Time taken by xmllint --noout over every file, in batches of arguments; wall -1 when it fails.
Tempo Xmllint(const QStringList& caminhos)
{
    constexpr qsizetype lote = 2000;
    QElapsedTimer t;
    t.start();
    const double cpu0 = Processador(RUSAGE_CHILDREN);
    for (qsizetype i = 0; i < caminhos.size(); i += lote) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout"), QStringLiteral("--nonet")} +
                                               caminhos.mid(i, lote));
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {-1, -1};
    }
    return {static_cast<double>(t.nsecsElapsed()) / 1e9, Processador(RUSAGE_CHILDREN) - cpu0};
}

}  // namespace

int main(int argc, char** argv)
{
    QString pasta;
    QString modelo = PastaFixtures() + QStringLiteral("/nfce_com_qrcode.xml");
    int copias = 20000;
    int rodadas = 5;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--copies") && i + 1 < argc)
            copias = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (a == QLatin1String("--model") && i + 1 < argc)
            modelo = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--rounds") && i + 1 < argc)
            rodadas = std::max(1, QString::fromLocal8Bit(argv[++i]).toInt());
        else
            pasta = a;
    }

    QTemporaryDir temporaria;
    if (pasta.isEmpty()) {
        if (!QFile::exists(modelo)) {
            std::fprintf(stderr, "invoice fixture not found: %s\n", qPrintable(modelo));
            return 1;
        }
        const QString texto = QString::fromUtf8(ReadFileBytes(modelo));
        pasta = temporaria.path();
        for (int k = 1; k <= copias; ++k)
            WriteFileAtomic(QStringLiteral("%1/%2-nfe.xml").arg(pasta).arg(k, 6, 10, QLatin1Char('0')),
                            Copia(texto, k));
        std::printf("wrote %d copies of %s to %s\n", copias, qPrintable(QFileInfo(modelo).fileName()),
                    qPrintable(pasta));
    }

    const QDir dir(pasta);
    QStringList caminhos;
    long long bytes = 0;
    for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        caminhos << fi.filePath();
        bytes += fi.size();
    }
    if (caminhos.isEmpty()) {
        std::fprintf(stderr, "no *.xml in %s\n", qPrintable(pasta));
        return 1;
    }
    const double n = static_cast<double>(caminhos.size());
    std::printf("%lld files, %.1f KB each on average\n", static_cast<long long>(caminhos.size()),
                static_cast<double>(bytes) / n / 1024.0);

    // Both sides alternate; each keeps its best round (the page cache is warm after the first).
    LerTodos(caminhos, nullptr);
    // Wall time and processor time are both kept: on a busy machine the second varies less.
    double melhorLeitor = 1e100;
    double melhorXmllint = 1e100;
    double cpuLeitor = 1e100;
    double cpuXmllint = 1e100;
    Leitura leitura;
    for (int r = 0; r < rodadas; ++r) {
        const Tempo x = Xmllint(caminhos);
        if (x.parede < 0) {
            std::fprintf(stderr, "xmllint failed (is it installed, are the files well formed?)\n");
            return 1;
        }
        melhorXmllint = std::min(melhorXmllint, x.parede);
        cpuXmllint = std::min(cpuXmllint, x.cpu);
        leitura = LerTodos(caminhos, nullptr);
        melhorLeitor = std::min(melhorLeitor, leitura.segundos);
        cpuLeitor = std::min(cpuLeitor, leitura.cpu);
    }

    // The month's collection: every model held at once.
    const long long rssAntes = StatusKb("VmRSS");
    std::vector<std::unique_ptr<TNFe>> guardados;
    guardados.reserve(caminhos.size());
    const Leitura guardando = LerTodos(caminhos, &guardados);
    const long long pico = StatusKb("VmHWM");
    const long long rssDepois = StatusKb("VmRSS");

    std::printf("%lld invoices, %lld items, %d errors\n", static_cast<long long>(caminhos.size()), leitura.itens,
                leitura.erros);
    std::printf("reader (files, check, models):  %8.3f s  %9.0f invoices/s\n", melhorLeitor, n / melhorLeitor);
    std::printf("xmllint --noout (same files):   %8.3f s  %9.0f invoices/s\n", melhorXmllint, n / melhorXmllint);
    std::printf("processor time: reader %.3f s, xmllint %.3f s\n", cpuLeitor, cpuXmllint);
    std::printf("ratio reader / xmllint: %.2f wall, %.2f processor  (goal <= 1.00)\n", melhorLeitor / melhorXmllint,
                cpuLeitor / cpuXmllint);
    std::printf("reader holding every model:     %8.3f s  %9.0f invoices/s\n", guardando.segundos,
                n / guardando.segundos);
    std::printf("memory: peak RSS %.1f MB; models held: %.1f MB, %.1f MB per 10,000 invoices (goal < 150)\n",
                static_cast<double>(pico) / 1024.0, static_cast<double>(rssDepois - rssAntes) / 1024.0,
                static_cast<double>(rssDepois - rssAntes) / 1024.0 * 10000.0 / n);
    return leitura.erros == 0 ? 0 : 2;
}
