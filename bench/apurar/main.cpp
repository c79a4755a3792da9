// bench_apurar [K [N...]]: for each month size N (default 20000 70000 140000) the demo program
// folder (tests/support/demo_run.h) with N more NFC-e files in its month, K of them (default 3000)
// without protocol, runs the program with AUTO against the HTTPS double, and takes the time between
// the first and the last consultation the double received (from its request log). The double knows
// every invoice as authorised: each answer is written back into its invoice's file (and its copy in
// the current month), which the bench checks afterwards. Then curl
// posts a sample of the same consultations (at most 200, spread over them) to the same double, one
// process and connection each, as the program opens one per consultation. Prints, per size, the
// seconds per consultation of both and their ratio; then how the largest month's time per
// consultation compares with the smallest's (the double answers the same K consultations in every
// month, so what grows is the program's: flat, about 1; goal: within 1.25).
//
// The fixtures are the repository's, in tests/fixtures.

#include "tests/support/demo_run.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <exception>

using namespace fiscal;

namespace {

int Falha(const QString& texto)
{
    std::fprintf(stderr, "bench_apurar: %s\n", texto.toLocal8Bit().constData());
    return 1;
}

struct Medida {
    int consultas = 0;
    double porConsulta = 0;  // s between consultations, in the program
    double curl = 0;         // s per consultation, curl
    int status = -1;
    int gravadas = 0;  // invoices written back with their protocol
    QByteArray ultima;  // the program's last message
};

// One month of n more invoices, k of them without protocol.
bool Medir(int n, int k, Medida& m, QString& erro)
{
    test::DemoRunOptions opcoes;
    opcoes.smtpModes = {QStringLiteral("size=0")};  // a big month's mail is taken whole
    opcoes.scriptTimeoutMs = 3600 * 1000;           // the answers of a big month take minutes
    opcoes.authorised = n;                           // every consultation is answered with its protocol
    test::DemoRun demo(opcoes);
    if (!demo.Prepare()) {
        erro = demo.Error();
        return false;
    }
    const QString ref = demo.Referencia();
    test::MonthGenerator gen(test::DefaultMonthFolders(demo.Folder()), ref.left(4).toInt(), ref.mid(4).toInt());
    test::MonthPlan plano;
    plano.count = n;
    plano.firstNumber = 15;  // after the demo's own invoices
    plano.pendingEvery = std::max(1, n / k);
    plano.tpAmb = 2;  // the demo's environment: the month audited is these invoices
    const test::GeneratedMonth mes = gen.AddMonth(plano);
    if (!demo.WriteAnswers()) {
        erro = demo.Error();
        return false;
    }

    const test::DemoResult r = demo.Run(4 * 3600 * 1000);
    if (!r.finished) {
        erro = QStringLiteral("the program did not end");
        return false;
    }
    m.status = r.exitCode;
    m.ultima = r.err.trimmed().split('\n').last();
    // Each invoice written without a protocol has it now: the consultations were written back.
    for (const test::GeneratedInvoice& nota : mes.invoices) {
        if (!nota.authorised && !test::ReadBytes(nota.path).contains("<protNFe")) {
            erro = QStringLiteral("invoice %1 was not written back with its protocol; the program said:\n%2")
                       .arg(nota.number)
                       .arg(QString::fromUtf8(r.err));
            return false;
        }
        m.gravadas += nota.authorised ? 0 : 1;
    }

    // The consultations as the double logged them: one file each, written as it arrived.
    const QList<test::RecordedRequest> pedidos = demo.Double().Requests();
    const QStringList arquivos =
        QDir(demo.Double().LogDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (arquivos.size() != pedidos.size()) {
        erro = QStringLiteral("the double's log changed while read");
        return false;
    }
    QList<qint64> instantes;
    QList<test::RecordedRequest> consultas;
    for (int i = 0; i < pedidos.size(); ++i) {
        if (!pedidos[i].body.contains("<consSitNFe"))
            continue;
        consultas << pedidos[i];
        instantes << QFileInfo(QDir(demo.Double().LogDir()).filePath(arquivos[i]))
                         .lastModified()
                         .toMSecsSinceEpoch();
    }
    m.consultas = consultas.size();
    if (m.consultas < 2) {
        erro = QStringLiteral("fewer than two consultations");
        return false;
    }
    m.porConsulta = static_cast<double>(instantes.last() - instantes.first()) / 1000.0 / (m.consultas - 1);

    // curl: a sample of the same requests, in the same order (the double's answer to each may cost
    // it more or less), one connection each.
    test::TempDir trabalho;
    const QString pki = demo.PkiDir();
    const int amostra = std::min<int>(static_cast<int>(consultas.size()), 200);
    QElapsedTimer relogio;
    relogio.start();
    for (int i = 0; i < amostra; ++i) {
        const test::RecordedRequest& c = consultas[static_cast<int>(static_cast<qint64>(i) * consultas.size() / amostra)];
        const QString corpo = trabalho.File(QStringLiteral("corpo%1").arg(i));
        test::MonthGenerator::WriteFile(corpo, c.body);
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
                    pki + QStringLiteral("/ca.pem"), QStringLiteral("--cert"), pki + QStringLiteral("/client.pem"),
                    QStringLiteral("--key"), pki + QStringLiteral("/client.key"), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: ") + c.Header(QStringLiteral("Content-Type")),
                    QStringLiteral("--data-binary"), QLatin1Char('@') + corpo, demo.Double().Url(c.path)});
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0) {
            erro = QStringLiteral("curl failed: ") + QString::fromLocal8Bit(curl.readAllStandardError());
            return false;
        }
    }
    m.curl = static_cast<double>(relogio.nsecsElapsed()) / 1e9 / amostra;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int k = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3000;
    QList<int> tamanhos;
    for (int i = 2; i < argc; ++i)
        tamanhos << QString::fromLocal8Bit(argv[i]).toInt();
    if (tamanhos.isEmpty())
        tamanhos = {20000, 70000, 140000};
    if (k < 2 || std::any_of(tamanhos.begin(), tamanhos.end(), [k](int n) { return n < k; })) {
        std::fprintf(stderr, "usage: bench_apurar [K >= 2 [N >= K ...]]\n");
        return 2;
    }

    try {
        QList<Medida> medidas;
        for (const int n : tamanhos) {
            Medida m;
            QString erro;
            if (!Medir(n, k, m, erro))
                return Falha(QStringLiteral("month of %1: %2").arg(n).arg(erro));
            medidas << m;
            std::printf("month of %6d invoices: %4d consultations, %4d written back, %.4f s each; curl %.4f s each; "
                        "ratio %.2f (exit status %d: %s)\n",
                        n, m.consultas, m.gravadas, m.porConsulta, m.curl, m.porConsulta / m.curl, m.status,
                        m.ultima.left(160).constData());
            std::fflush(stdout);
        }
        const Medida& menor = medidas.first();
        const Medida& maior = medidas.last();
        // The double answers the same K consultations in every month: what grows is the program's.
        std::printf("per consultation, largest month / smallest: %.2f (goal: flat, <= 1.25); ratio to curl, "
                    "largest / smallest: %.2f\n",
                    maior.porConsulta / menor.porConsulta, (maior.porConsulta / maior.curl) / (menor.porConsulta / menor.curl));
        return 0;
    } catch (const std::exception& e) {
        return Falha(QString::fromUtf8(e.what()));
    }
}
