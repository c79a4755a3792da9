// Writes a 990-item invoice (copies of the first item of an invoice fixture) through TNFeW
// with the TXT form and, in the same run, without it; prints both times and their ratio.
//
//   bench_nfe_txt [--runs N]     (default 5; the best run of each kind counts)
//
// The fixtures are the repository's, in tests/fixtures/xml.

#include "fiscal/formats/nfe_reader.h"
#include "fiscal/formats/nfe_writer.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace fiscal;

namespace {

QString PrimeiraNFe()
{
    const QDir dir(QStringLiteral(FISCAL_SOURCE_DIR "/tests/fixtures/xml"));
    for (const QString& nome : dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        const QString texto = DecodeText(ReadFileBytes(dir.filePath(nome)));
        if (texto.contains(QLatin1String("<infNFe")) && texto.contains(QLatin1String("versao=\"4.00\"")))
            return texto;
    }
    return {};
}

// Seconds of one write; `linhas` gets the number of TXT records.
double Escrever(TNFe& nfe, bool txt, qsizetype& linhas)
{
    TNFeW w(&nfe);
    w.Opcoes().GerarTXTSimultaneamente = txt;
    QElapsedTimer t;
    t.start();
    w.GerarXml();
    const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
    linhas = w.Gerador().ArquivoFormatoTXT.count(QLatin1Char('\n'));
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    int execucoes = 5;
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--runs") && i + 1 < argc)
            execucoes = std::max(1, QString::fromLocal8Bit(argv[++i]).toInt());

    const QString texto = PrimeiraNFe();
    if (texto.isEmpty()) {
        std::fprintf(stderr, "no 4.00 invoice fixture found\n");
        return 1;
    }
    TNFe nfe;
    {
        TNFeR leitor(&nfe);
        leitor.Leitor().Arquivo = texto;
        leitor.LerXml();
    }
    const TDetCollectionItem base = nfe.Det[0];
    nfe.Det.Clear();
    for (int i = 1; i <= 990; ++i) {
        TDetCollectionItem& d = nfe.Det.New();
        d.Assign(base);
        d.Prod.nItem = i;
    }

    double semTXT = 1e9;
    double comTXT = 1e9;
    qsizetype linhas = 0;
    for (int k = 0; k < execucoes; ++k) {
        qsizetype n = 0;
        semTXT = std::min(semTXT, Escrever(nfe, false, n));
        comTXT = std::min(comTXT, Escrever(nfe, true, linhas));
    }
    std::printf("990 items, best of %d runs\n", execucoes);
    std::printf("XML only:        %.3f s\n", semTXT);
    std::printf("XML and TXT:     %.3f s (%lld records)\n", comTXT, static_cast<long long>(linhas));
    std::printf("with / without:  %.2f (goal <= 3.0)\n", comTXT / semTXT);
    return 0;
}
