// Writes N copies of the invoice fixtures through TNFeW and, in the same run, reads the same
// files with TNFeR and formats them with xmllint; prints each rate and the ratios. Then compares
// the cost per item of a 990-item invoice with a 4-item one.
//
//   bench_nfe_writer [--copies N]     (default 2000)
//
// The fixtures are the repository's, in tests/fixtures/xml.

#include "fiscal/formats/nfe_reader.h"
#include "fiscal/formats/nfe_writer.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace fiscal;

namespace {

// The folder is fixed at build time: FISCAL_SOURCE_DIR is a string literal joined to the path by
// literal concatenation.
QString PastaFixtures() { return QStringLiteral(FISCAL_SOURCE_DIR "/tests/fixtures/xml"); }

// Collects, in file-name order, the decoded text of every .xml file whose text contains "<infNFe";
// other files are skipped. An empty list means no usable fixture, and main stops with exit code 1.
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

void Ler(const QString& texto, TNFe& nfe)
{
    // The reader fills `nfe` in place through the pointer it is given, so the caller's object
    // holds the result once LerXml returns.
    TNFeR leitor(&nfe);
    leitor.Leitor().Arquivo = texto;
    leitor.LerXml();
}

// Seconds to write every model once.
double Escrever(std::vector<std::unique_ptr<TNFe>>& modelos, std::vector<QString>* saida)
{
    // The timer also covers building each writer and copying its output into `saida`, so a call
    // with nullptr times slightly less work per model than one that keeps the output.
    QElapsedTimer t;
    t.start();
    for (auto& m : modelos) {
        TNFeW w(m.get());
        // Accents are kept in the output for every model, in both the rate run and the per-item
        // run, so the two measure the same work.
        w.Gerador().Opcoes.RetirarAcentos = false;
        w.GerarXml();
        if (saida)
            saida->push_back(w.Gerador().ArquivoFormatoXML);
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// A model with n copies of the first item of the fixture.
std::unique_ptr<TNFe> ComItens(const QString& texto, int n)
{
    // The first item is taken by value before Det is cleared, so it survives the emptying and can
    // be copied back n times.
    auto nfe = std::make_unique<TNFe>();
    Ler(texto, *nfe);
    const TDetCollectionItem base = nfe->Det[0];
    nfe->Det.Clear();
    for (int i = 1; i <= n; ++i) {
        TDetCollectionItem& d = nfe->Det.New();
        d.Assign(base);
        // Items are numbered from 1, so n = 4 gives nItem 1, 2, 3 and 4.
        d.Prod.nItem = i;
    }
    return nfe;
}

}  // namespace

int main(int argc, char** argv)
{
    // A later --copies overrides an earlier one, and a --copies with no value after it is ignored.
    int copias = 2000;
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--copies") && i + 1 < argc)
            copias = QString::fromLocal8Bit(argv[++i]).toInt();

    const QStringList textos = Modelos();
    if (textos.isEmpty()) {
        std::fprintf(stderr, "no invoice fixtures in %s\n", qPrintable(PastaFixtures()));
        return 1;
    }

    // models, untimed
    std::vector<std::unique_ptr<TNFe>> modelos;
    for (int k = 0; k < copias; ++k) {
        auto nfe = std::make_unique<TNFe>();
        // Fixtures are used in turn, so with three fixtures k = 0, 1, 2, 3 reads fixtures 0, 1, 2,
        // 0. Each model gets nNF = k + 1, so no two models carry the same number.
        Ler(textos[k % textos.size()], *nfe);
        nfe->Ide.nNF = k + 1;
        modelos.push_back(std::move(nfe));
    }

    std::vector<QString> escritos;
    escritos.reserve(modelos.size());
    const double sEscrita = Escrever(modelos, &escritos);

    QTemporaryDir pasta;
    QStringList arquivos;
    for (std::size_t k = 0; k < escritos.size(); ++k) {
        // Names are k padded to six digits, so k = 7 gives 000007-nfe.xml and name order matches
        // write order.
        const QString nome = QStringLiteral("%1/%2-nfe.xml").arg(pasta.path()).arg(k, 6, 10, QLatin1Char('0'));
        WriteFileAtomic(nome, escritos[k].toUtf8());
        arquivos << nome;
    }

    QElapsedTimer t;
    // Unlike the writer, which works from models already in memory, the reader's time includes
    // reading each file from disk and decoding it.
    t.start();
    for (const QString& nome : arquivos) {
        TNFe nfe;
        Ler(DecodeText(ReadFileBytes(nome)), nfe);
    }
    const double sLeitura = static_cast<double>(t.nsecsElapsed()) / 1e9;

    // xmllint over the same files, in batches
    t.restart();
    // Each xmllint process gets at most 200 files, and mid returns fewer for the last batch; 2000
    // files take 10 processes. The time therefore includes process start-up. Output goes to the
    // null device, so no terminal writing is timed.
    for (qsizetype i = 0; i < arquivos.size(); i += 200) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--format")} + arquivos.mid(i, 200));
        p.waitForFinished(-1);
    }
    const double sXmllint = static_cast<double>(t.nsecsElapsed()) / 1e9;

    const double n = static_cast<double>(modelos.size());
    // Rates are invoices per second over all models, so writer / reader above 1.0 means writing is
    // faster than reading.
    const double rEscrita = n / sEscrita;
    const double rLeitura = n / sLeitura;
    const double rXmllint = n / sXmllint;
    std::printf("%lld invoices\n", static_cast<long long>(modelos.size()));
    std::printf("writer:          %.0f invoices per second\n", rEscrita);
    std::printf("reader:          %.0f invoices per second\n", rLeitura);
    std::printf("xmllint --format: %.0f files per second\n", rXmllint);
    std::printf("writer / reader:  %.2f (goal >= 1.0)\n", rEscrita / rLeitura);
    std::printf("writer / xmllint: %.2f\n", rEscrita / rXmllint);

    // cost per item: 990 items against 4
    std::vector<std::unique_ptr<TNFe>> pequeno;
    std::vector<std::unique_ptr<TNFe>> grande;
    // Both sets come from the first fixture: 200 models of 4 items (800 items) and 4 models of 990
    // items (3,960 items). Each time is divided by its item count, so a ratio near 1 means the
    // writer's cost grows in step with the item count.
    for (int k = 0; k < 200; ++k)
        pequeno.push_back(ComItens(textos[0], 4));
    for (int k = 0; k < 4; ++k)
        grande.push_back(ComItens(textos[0], 990));
    const double porItemPequeno = Escrever(pequeno, nullptr) / (200.0 * 4);
    const double porItemGrande = Escrever(grande, nullptr) / (4.0 * 990);
    std::printf("per item, 4 items: %.2f us; 990 items: %.2f us; ratio %.2f (goal <= 2.0)\n", porItemPequeno * 1e6,
                porItemGrande * 1e6, porItemGrande / porItemPequeno);
    return 0;
}
