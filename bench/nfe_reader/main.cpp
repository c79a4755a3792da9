// Reads every invoice file of a folder as the month's collection does (file, text without the
// namespace declaration, a fresh model per file) and prints invoices per second.
//
//   bench_nfe_reader [folder]        reads the *.xml of the folder
//   bench_nfe_reader --copies N      writes N numbered copies of the shared invoice fixtures to a
//                                    temporary folder first (default 5000) and reads those
//
// The fixtures are looked for in $FISCAL_SHARED_DIR/fixtures/xml, else beside the source tree.

#include "fiscal/formats/nfe_reader.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace fiscal;

namespace {

QString PastaFixtures()
{
    QString shared = qEnvironmentVariable("FISCAL_SHARED_DIR");
    if (shared.isEmpty())
        shared = QStringLiteral(FISCAL_SOURCE_DIR "/../shared");
    return shared + QStringLiteral("/fixtures/xml");
}

// The invoices among the fixtures: files holding an infNFe.
QStringList Modelos()
{
    QStringList out;
    const QDir dir(PastaFixtures());
    for (const QString& nome : dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        const QString texto = DecodeText(ReadFileBytes(dir.filePath(nome)));
        if (texto.contains(QLatin1String("<infNFe")))
            out << texto;
    }
    return out;
}

// Copy k of a model: its own number in nNF and in the key of the Id.
QString Copia(const QString& modelo, int k)
{
    static const QRegularExpression nNF(QStringLiteral("<nNF>\\d+</nNF>"));
    static const QRegularExpression id(QStringLiteral("Id=\"NFe(\\d{25})\\d{9}(\\d{10})\""));
    QString s = modelo;
    s.replace(nNF, QStringLiteral("<nNF>%1</nNF>").arg(k));
    s.replace(id, QStringLiteral("Id=\"NFe\\1%1\\2\"").arg(k, 9, 10, QLatin1Char('0')));
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    QString pasta;
    int copias = 5000;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--copies") && i + 1 < argc)
            copias = QString::fromLocal8Bit(argv[++i]).toInt();
        else
            pasta = a;
    }

    QTemporaryDir temporaria;
    if (pasta.isEmpty()) {
        const QStringList modelos = Modelos();
        if (modelos.isEmpty()) {
            std::fprintf(stderr, "no invoice fixtures in %s\n", qPrintable(PastaFixtures()));
            return 1;
        }
        pasta = temporaria.path();
        for (int k = 1; k <= copias; ++k)
            WriteFileAtomic(QStringLiteral("%1/%2-nfe.xml").arg(pasta).arg(k, 6, 10, QLatin1Char('0')),
                            Copia(modelos[k % modelos.size()], k).toUtf8());
        std::printf("wrote %d copies of %lld invoices to %s\n", copias, static_cast<long long>(modelos.size()),
                    qPrintable(pasta));
    }

    const QDir dir(pasta);
    const QStringList nomes = dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    if (nomes.isEmpty()) {
        std::fprintf(stderr, "no *.xml in %s\n", qPrintable(pasta));
        return 1;
    }

    // Files, decoding and reading, as the collection does.
    QElapsedTimer total;
    total.start();
    long long itens = 0;
    int erros = 0;
    std::vector<QString> textos;
    textos.reserve(static_cast<std::size_t>(nomes.size()));
    for (const QString& nome : nomes) {
        QString texto = DecodeText(ReadFileBytes(dir.filePath(nome)));
        texto.remove(NAME_SPACE);
        textos.push_back(texto);
        TNFe nfe;
        TNFeR leitor(&nfe);
        leitor.Leitor().Arquivo = texto;
        try {
            leitor.LerXml();
            itens += nfe.Det.Count();
        } catch (const Exception& e) {
            ++erros;
            std::fprintf(stderr, "%s: %s\n", qPrintable(nome), e.what());
        }
    }
    const double segundosTotal = static_cast<double>(total.nsecsElapsed()) / 1e9;

    // The reader alone, on texts already in memory.
    QElapsedTimer so;
    so.start();
    for (const QString& texto : textos) {
        TNFe nfe;
        TNFeR leitor(&nfe);
        leitor.Leitor().Arquivo = texto;
        try {
            leitor.LerXml();
        } catch (const Exception&) {
        }
    }
    const double segundosLeitor = static_cast<double>(so.nsecsElapsed()) / 1e9;

    const double n = static_cast<double>(nomes.size());
    std::printf("%lld invoices, %lld items, %d errors\n", static_cast<long long>(nomes.size()), itens, erros);
    std::printf("files and reading: %.3f s, %.0f invoices per second\n", segundosTotal, n / segundosTotal);
    std::printf("reading only:      %.3f s, %.0f invoices per second\n", segundosLeitor, n / segundosLeitor);
    return erros == 0 ? 0 : 2;
}
