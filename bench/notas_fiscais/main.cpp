// Per-invoice time of the collection's LoadFromFile (N files and one file of N invoices), Validar
// and Assinar, each as a ratio to the reader alone (TNFeR over the same texts), for N = 100,
// 1000 and 10000 copies of an NFC-e with distinct keys. Validation and signing are reported as
// "n/a" when the signature backend is not available.
//
// With the arguments "lote N [times]" it times only LoadFromFile of one file of N invoices, in two
// forms: whole documents one after the other, and an enviNFe batch; each figure is the median
// milliseconds per file of `times` loads (default 5). bench/notas_fiscais/comparar runs this mode
// of two builds alternately.
//
// The fixtures are the repository's, in tests/fixtures; FISCAL_SHARED_DIR names another folder holding
// fixtures/ (bench/notas_fiscais/comparar gives an older commit's build this tree's).

#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/formats/nfe.h"
#include "fiscal/formats/nfe_reader.h"
#include "platform/core/atomic_file.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace fiscal;

namespace {

QString Compartilhado()
{
    QString shared = qEnvironmentVariable("FISCAL_SHARED_DIR");
    if (shared.isEmpty())
        shared = QStringLiteral(FISCAL_SOURCE_DIR "/tests");
    return shared;
}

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

// Milliseconds per invoice of f over n invoices; negative when f reports the stage unavailable.
double PorNota(int n, const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    try {
        f();
    } catch (const Exception& e) {
        std::fprintf(stderr, "  (%s)\n", e.Message().toUtf8().constData());
        return -1;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6 / n;
}

void Imprimir(const char* etapa, int n, double ms, double referencia)
{
    if (ms < 0)
        std::printf("%-22s N=%-6d n/a\n", etapa, n);
    else
        std::printf("%-22s N=%-6d %8.4f ms/invoice  ratio to reader %.2f\n", etapa, n, ms, ms / referencia);
}

QByteArray SemDeclaracao(const QByteArray& xml)
{
    const qsizetype f = xml.startsWith("<?xml") ? xml.indexOf("?>") + 2 : 0;
    return xml.mid(f).trimmed();
}

int SoLote(int n, int vezes)
{
    const QString modelo =
        QString::fromUtf8(ReadFileBytes(Compartilhado() + QStringLiteral("/fixtures/xml/nfce_com_qrcode.xml")));
    QByteArray documentos;
    QByteArray lote = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                      "versao=\"4.00\"><idLote>1</idLote><indSinc>0</indSinc>";
    for (int k = 1; k <= n; ++k) {
        const QByteArray c = Copia(modelo, k);
        documentos += c + '\n';
        lote += '\n' + SemDeclaracao(c);
    }
    lote += "\n</enviNFe>\n";
    QTemporaryDir dir;
    const struct {
        const char* nome;
        QString arquivo;
    } formas[] = {
        {"documents", dir.filePath(QStringLiteral("documentos.xml"))},
        {"enviNFe", dir.filePath(QStringLiteral("lote.xml"))},
    };
    WriteFileAtomic(formas[0].arquivo, documentos);
    WriteFileAtomic(formas[1].arquivo, lote);
    documentos.clear();
    lote.clear();

    TRORuNFe comp;
    TNotasFiscais& notas = comp.NotasFiscais();
    for (const auto& f : formas) {
        std::vector<double> ms;
        for (int v = 0; v < vezes; ++v) {
            notas.Clear();
            QElapsedTimer t;
            t.start();
            notas.LoadFromFile(f.arquivo);
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            if (notas.Count() != n) {
                std::printf("%s: loaded %d of %d invoices\n", f.nome, notas.Count(), n);
                return 1;
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("one file, %-10s N=%-6d %10.1f ms (median of %d, min %.1f)\n", f.nome, n, ms[ms.size() / 2],
                    vezes, ms.front());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "lote")
        return SoLote(std::max(1, std::atoi(argv[2])), argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5);

    const QString base = Compartilhado();
    const QString modelo = QString::fromUtf8(ReadFileBytes(base + QStringLiteral("/fixtures/xml/nfce_com_qrcode.xml")));
    for (int n : {100, 1000, 10000}) {
        QTemporaryDir dir;
        QStringList arquivos;
        QByteArray lote;
        std::vector<QString> textos;
        for (int k = 1; k <= n; ++k) {
            const QByteArray c = Copia(modelo, k);
            const QString nome = dir.filePath(QStringLiteral("%1.xml").arg(k));
            WriteFileAtomic(nome, c);
            arquivos << nome;
            textos.push_back(QString::fromUtf8(c));
            lote += c + '\n';
        }
        const QString arquivoLote = dir.filePath(QStringLiteral("lote.xml"));
        WriteFileAtomic(arquivoLote, lote);

        const double leitor = PorNota(n, [&] {
            for (const QString& nome : arquivos) {
                TNFe nfe;
                TNFeR r(&nfe);
                r.Leitor().Arquivo = QString::fromUtf8(ReadFileBytes(nome));
                r.LerXml();
            }
        });
        std::printf("%-22s N=%-6d %8.4f ms/invoice\n", "reader alone", n, leitor);

        TRORuNFe comp;
        comp.Configuracoes().Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        comp.Configuracoes().Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
        comp.Configuracoes().Geral().Salvar = false;
        comp.Configuracoes().Arquivos().SetPathSchemas(QStringLiteral(FISCAL_SOURCE_DIR "/schemas/PL_009_V4"));
        comp.Configuracoes().Certificados().SetArquivoPFX(
            base + QStringLiteral("/fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx"));
        comp.Configuracoes().Certificados().SetSenha("minhasenha");
        comp.Configuracoes().Geral().SetIdCSC(QStringLiteral("1"));
        comp.Configuracoes().Geral().SetCSC(QStringLiteral("123456789012345678901234567890123456"));
        TNotasFiscais& notas = comp.NotasFiscais();

        const double carga = PorNota(n, [&] {
            for (const QString& nome : arquivos)
                notas.LoadFromFile(nome);
        });
        Imprimir("LoadFromFile (N files)", n, carga, leitor);
        const double validacao = PorNota(n, [&] { notas.Validar(); });
        Imprimir("Validar", n, validacao, leitor);
        const double assinatura = PorNota(n, [&] { notas.Assinar(); });
        Imprimir("Assinar", n, assinatura, leitor);
        if (carga >= 0 && validacao >= 0 && assinatura >= 0)
            Imprimir("load+Validar+Assinar", n, carga + validacao + assinatura, leitor);
        // Signing invoices that carry no signature yet (the usual case of a new invoice).
        for (int i = 0; i < notas.Count(); ++i) {
            notas[i].NFe().signature.Clear();
            notas[i].NFe().infNFeSupl.qrCode.clear();
            notas[i].NFe().infNFeSupl.urlChave.clear();
        }
        Imprimir("Assinar (unsigned)", n, PorNota(n, [&] { notas.Assinar(); }), leitor);
        notas.Clear();
        Imprimir("LoadFromFile (1 file)", n, PorNota(n, [&] { notas.LoadFromFile(arquivoLote); }), leitor);
        if (notas.Count() != n)
            std::printf("  loaded %d of %d invoices\n", notas.Count(), n);
    }
    return 0;
}
