// The unattended run over a demo month whose invoice folder holds files the collect does not read
// as invoices: each is named, every number its name or text shows used is consulted, never voided
// unseen, and only an invoice cut before its key stops the month.
#include "tests/app/e2e_support.h"

#include <QFile>
#include <QStringEncoder>

#include <functional>

using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// The text in UTF-16 (little-endian, with its byte-order mark), declared as such.
QByteArray Utf16(QByteArray xml)
{
    xml.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    QStringEncoder codificador(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return codificador.encode(QString::fromUtf8(xml));
}

// An invoice written up to its key's first digits: the point of sale stopped while saving it.
const QByteArray kCortadaAntesDaChave =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
    "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe41";

}  // namespace

TEST(E2eArquivos, OnlyAnInvoiceCutBeforeItsKeyStopsTheMonth)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        // Changes the prepared month; answers the keys that must be consulted.
        std::function<void(DemoRun&, QStringList& consultadas)> preparar;
        QList<int> inutilizar;
        int status;
        QStringList mensagens;  // parts of standard error
        bool enviado = true;
    };
    // The demo month: series 1, numbers 1-4, 6-9, 11-14; 5 voided before; 7 and 14 unconfirmed
    // (the double knows 7, not 14).
    const auto trocar = [](DemoRun& d, int numero, const QString& nome, const std::function<QByteArray(QByteArray)>& f,
                           QStringList& consultadas) {
        const QString arquivo = ArquivoDaNota(d, numero);
        ASSERT_FALSE(arquivo.isEmpty()) << numero;
        const QByteArray xml = fiscal::test::ReadBytes(arquivo);
        const QString chave = Chave(xml);
        ASSERT_EQ(chave.size(), 44);
        ASSERT_TRUE(QFile::remove(arquivo));
        fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + nome, f(xml));
        Antepor(d, {RegraConsulta(chave, 100, 2, DigestDe(xml))});
        consultadas << chave;
    };
    // Invoice 11's file replaced by what the point of sale wrote of it before it stopped, under a
    // name without its key.
    const auto cortada = [](DemoRun& d, const QByteArray& bytes) {
        const QString arquivo = ArquivoDaNota(d, 11);
        ASSERT_FALSE(arquivo.isEmpty());
        ASSERT_TRUE(QFile::remove(arquivo));
        fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/venda-11.xml"), bytes);
    };
    const QString cortadaAntesDaChave =
        QStringLiteral("venda-11.xml\" não contém uma Nota Fiscal completa e sua chave de acesso não pôde");
    const Caso casos[] = {
        // An extension in any letter case is the folder's document: read with its protocol, not asked.
        {"an authorised invoice saved as .XML",
         [](DemoRun& d, QStringList&) {
             const QString arquivo = ArquivoDaNota(d, 3);
             ASSERT_TRUE(QFile::rename(arquivo, d.EmitidasDir() + QStringLiteral("/venda-3.XML")));
         },
         {10, 14}, 0, {}},
        {"an offline-contingency sale saved as .XML, not transmitted yet",
         [](DemoRun& d, QStringList& consultadas) {
             fiscal::test::MonthInvoice m;
             m.number = 10;  // a gap of the demo month
             m.tpAmb = 2;
             m.tpEmis = 9;
             m.authorised = false;
             m.fileName = QStringLiteral("contingencia-10.XML");
             const fiscal::test::GeneratedInvoice g = GeradorDoMes(d).AddInvoice(m);
             Antepor(d, {RegraConsulta(g.key, 217)});
             consultadas << g.key;
         },
         {14}, 1, {QStringLiteral("contingência"), QStringLiteral("Número 10")}},
        {"a point of sale's settings and log beside the invoices",
         [](DemoRun& d, QStringList&) {
             fiscal::test::MonthGenerator::WriteFile(
                 d.EmitidasDir() + QStringLiteral("/config.xml"),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><NFeSerie>1</NFeSerie><Caixa>2</Caixa></config>");
             fiscal::test::MonthGenerator::WriteFile(
                 d.EmitidasDir() + QStringLiteral("/log.xml"),
                 "<?xml version=\"1.0\"?><log><linha>10:42:07 Envio:NFe autorizada</linha></log>");
         },
         {10, 14}, 0,
         {QStringLiteral("config.xml: não contém uma Nota Fiscal completa"),
          QStringLiteral("log.xml: não contém uma Nota Fiscal completa")}},
        {"an invoice in UTF-16 cut short, no key in its name",
         [&](DemoRun& d, QStringList& consultadas) {
             trocar(d, 11, QStringLiteral("venda-11.xml"),
                    [](QByteArray xml) { return Utf16(xml.left(xml.size() * 2 / 3)); }, consultadas);
         },
         {10, 14}, 1,
         {QStringLiteral("venda-11.xml: não contém uma Nota Fiscal completa; será consultada pela chave"),
          QStringLiteral("Número 11: \""), QStringLiteral("venda-11.xml\" não guarda a nota")}},
        // Its number cannot be told: the month stops before anything is consulted, voided or sent.
        {"an invoice cut before its key",
         [](DemoRun& d, QStringList&) {
             fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/venda-nova.xml"),
                                                     kCortadaAntesDaChave);
         },
         {}, 1, {QStringLiteral("venda-nova.xml\" não contém uma Nota Fiscal completa e sua chave de acesso não pôde")},
         false},
        {"an invoice under a prefix, in UTF-16, cut before its key",
         [](DemoRun& d, QStringList&) {
             fiscal::test::MonthGenerator::WriteFile(
                 d.EmitidasDir() + QStringLiteral("/venda-nova.xml"),
                 Utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfe:NFe "
                       "xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\"><nfe:infNFe versao=\"4.00\" Id=\"NFe41"));
         },
         {}, 1, {QStringLiteral("venda-nova.xml\" não contém uma Nota Fiscal completa e sua chave de acesso não pôde")},
         false},
        // Cut in its first bytes, before its root's name is whole: it could be an invoice.
        {"invoice 11 cut inside its declaration",
         [&](DemoRun& d, QStringList&) { cortada(d, "<?xml version=\"1.0\" enc"); }, {}, 1, {cortadaAntesDaChave},
         false},
        {"invoice 11 cut inside a leading comment",
         [&](DemoRun& d, QStringList&) { cortada(d, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- PDV caixa"); },
         {}, 1, {cortadaAntesDaChave}, false},
        {"invoice 11 cut inside its root's name",
         [&](DemoRun& d, QStringList&) { cortada(d, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeP"); }, {}, 1,
         {cortadaAntesDaChave}, false},
        {"a PDF saved as .xml beside the invoices",
         [](DemoRun& d, QStringList&) {
             fiscal::test::MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/danfe.xml"),
                                                     "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\n");
         },
         {10, 14}, 0, {QStringLiteral("danfe.xml: não contém uma Nota Fiscal completa")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RodarMesMudado(c.preparar, c.status, c.mensagens, c.inutilizar, c.enviado);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
