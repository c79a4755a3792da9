// The unattended run over a demo month where an invoice's own file is gone and only what a crash or
// a point of sale left stands in its place. A file that could hide a used number no key of it tells
// stops the month, naming every such file in one run; a key any file shows is consulted before its
// number may be voided; what cannot be a document of the shop is passed over.
#include "tests/app/e2e_support.h"

#include <QFile>
#include <QRandomGenerator>

#include <functional>
#include <vector>

using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const QByteArray kNs = "xmlns=\"http://www.portalfiscal.inf.br/nfe\"";

// What the invoice's own file held (its name holds its key), the file removed; its key, when asked,
// answered as authorised.
struct Removida {
    QString nome;
    QByteArray xml;
    QString chave;
};

Removida Remover(DemoRun& d, int numero, QStringList* consultadas = nullptr)
{
    Removida r;
    const QString arquivo = ArquivoDaNota(d, numero);
    if (arquivo.isEmpty())
        return r;
    r.nome = QFileInfo(arquivo).fileName();
    r.xml = fiscal::test::ReadBytes(arquivo);
    r.chave = Chave(r.xml);
    QFile::remove(arquivo);
    if (consultadas) {
        Antepor(d, {RegraConsulta(r.chave, 100, 2, DigestDe(r.xml))});
        *consultadas << r.chave;
    }
    return r;
}

void Emitida(DemoRun& d, const QString& nome, const QByteArray& bytes)
{
    MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + nome, bytes);
}

QString PastaDeEventos(DemoRun& d) { return GeradorDoMes(d).EventFolder(); }

// The invoice element of a stored authorised invoice.
QByteArray ElementoNFe(const QByteArray& xml)
{
    const qsizetype inicio = xml.indexOf("<NFe");
    const qsizetype fim = xml.indexOf("</NFe>");
    return xml.mid(inicio, fim + 6 - inicio);
}

// An invoice written up to its key's first digits, under a root written so.
QByteArray CortadaAntesDaChave(const QByteArray& raiz)
{
    return kDeclaracao + raiz + "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe41";
}

// The cancellation of the key as the shop sent it, signed, with no answer kept.
QByteArray PedidoDeCancelamento(DemoRun& d, const QString& chave)
{
    fiscal::test::MonthEvent ev;
    ev.key = chave;
    ev.registered = false;
    ev.tpAmb = 2;  // the demo shop's environment
    const fiscal::test::GeneratedEvent g = GeradorDoMes(d).AddEvent(ev);
    const QByteArray proc = fiscal::test::ReadBytes(g.path);
    QFile::remove(g.path);
    const qsizetype inicio = proc.indexOf("<evento");
    QByteArray evento = proc.mid(inicio, proc.indexOf("</evento>") + 9 - inicio);
    if (!evento.left(evento.indexOf('>')).contains("xmlns="))
        evento.insert(7, " " + kNs);
    return kDeclaracao + evento;
}

QString Nome52(const QString& chave) { return QStringLiteral("110111") + chave + QStringLiteral("01-procEventoNFe.xml"); }

struct Caso {
    const char* nome;
    // Changes the prepared month; answers the keys that must be consulted.
    std::function<void(DemoRun&, QStringList& consultadas)> preparar;
    bool para;              // the month stops: nothing asked, voided or sent
    QStringList mensagens;  // parts of standard error
    // a key the authority knows has no whole invoice in any file: mailed, then status 1
    bool semDocumento = false;
};

const QString kParada = QStringLiteral("não pôde ser lida: recupere a nota ou retire o arquivo da pasta do mês");

// Each case on the demo month, its own file removed where the case says.
void Rodar(const std::vector<Caso>& casos);

}  // namespace

// What a crash leaves in the invoice folder, under any name, that could hide a used number no key
// of it tells.
TEST(E2eOcultar, AnInvoiceFileThatCouldHideAUsedNumberStopsTheMonth)
{
    REQUER_PROGRAMA();
    const QString& parada = kParada;
    Rodar({
        // What a power cut leaves: the size reached the disk, the data did not.
        {"invoice 12's file holding 4,096 NULs",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("nfce_000012.xml"), QByteArray(4096, '\0'));
         },
         true, {QStringLiteral("não contém uma Nota Fiscal completa (termina em bytes nulos")}},
        {"invoice 12's first bytes, then NULs",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("nfce_000012.xml"), kDeclaracao + "<nfeP" + QByteArray(4096, '\0'));
         },
         true, {parada}},
        {"the first two bytes of a byte-order mark alone",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("nfce_000012.xml"), "\xEF\xBB");
         },
         true, {parada}},
        {"invoice 12 saved as .XML, cut before its key",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("NFCe12.XML"), CortadaAntesDaChave("<nfeProc versao=\"4.00\" " + kNs + ">"));
         },
         true, {QStringLiteral("NFCe12.XML\" não contém uma Nota Fiscal completa e sua chave")}},
        {"a batch holding 11 whole, then 12 cut before its key",
         [](DemoRun& d, QStringList&) {
             const Removida onze = Remover(d, 11);
             Remover(d, 12);
             Emitida(d, QStringLiteral("lote-0011.xml"),
                     kDeclaracao + "<enviNFe versao=\"4.00\" " + kNs + "><idLote>11</idLote><indSinc>1</indSinc>" +
                         ElementoNFe(onze.xml) + "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe41");
         },
         true, {QStringLiteral("lote-0011.xml\" não está inteiro e pode guardar mais notas")}},
        {"two invoices one after another, the second cut",
         [](DemoRun& d, QStringList&) {
             const Removida onze = Remover(d, 11);
             const Removida doze = Remover(d, 12);
             Emitida(d, QStringLiteral("vendas.xml"), onze.xml + "\n" + doze.xml.left(doze.xml.size() / 2));
         },
         true, {QStringLiteral("vendas.xml\" não está inteiro e pode guardar mais notas")}},
        {"an authorised invoice's root without its namespace, cut before its key",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("nfce_000012.xml"), CortadaAntesDaChave("<nfeProc versao=\"4.00\">"));
         },
         true, {parada}},
        {"a batch inside a message envelope, cut before its key",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("nfce_000012.xml"),
                     kDeclaracao +
                         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                         "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4\"><enviNFe "
                         "versao=\"4.00\" " +
                         kNs + "><idLote>12</idLote><indSinc>1</indSinc><NFe><infNFe versao=\"4.00\" Id=\"NFe41");
         },
         true, {parada}},
    });
}

// An event file that could hide a key stops the month too, and every stop is named in one run.
TEST(E2eOcultar, AnEventFileThatCouldHideAKeyStopsTheMonthAndEveryStopIsNamedAtOnce)
{
    REQUER_PROGRAMA();
    const QString& parada = kParada;
    Rodar({
        {"invoice 8's cancellation cut before its Id, invoice 8's file gone",
         [](DemoRun& d, QStringList&) {
             const Removida r = Remover(d, 8);
             const QByteArray pedido = PedidoDeCancelamento(d, r.chave);
             MonthGenerator::WriteFile(PastaDeEventos(d) + QStringLiteral("/cancelamento-nfce8.xml"),
                                       pedido.left(pedido.indexOf("Id=\"ID")));
         },
         true, {QStringLiteral("cancelamento-nfce8.xml\" não contém um evento completo e sua chave")}},
        {"an empty file in the event folder",
         [](DemoRun& d, QStringList&) {
             MonthGenerator::WriteFile(PastaDeEventos(d) + QStringLiteral("/evento.xml"), QByteArray());
         },
         true, {QStringLiteral("evento.xml\" não contém um evento completo")}},
        // Every stop at once: the owner mends both before running again.
        {"an invoice cut before its key and a link in the event folder",
         [](DemoRun& d, QStringList&) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("nfce_000012.xml"), CortadaAntesDaChave("<nfeProc versao=\"4.00\" " + kNs + ">"));
             QFile::link(d.Folder() + QStringLiteral("/sistema.ini"), PastaDeEventos(d) + QStringLiteral("/link.xml"));
         },
         true,
         {parada, QStringLiteral("link.xml\": é um link simbólico: recupere o arquivo")}},
    });
}

// A key any file shows is consulted before its number may be voided; what cannot be a document of
// the shop is passed over, and the month runs as it would without it.
TEST(E2eOcultar, AKeyAnyFileShowsIsConsultedAndWhatCannotBeTheShopsIsPassedOver)
{
    REQUER_PROGRAMA();
    Rodar({
        // The request the shop sent holds the invoice's own protocol: its key is consulted.
        {"invoice 8's cancellation kept as the request alone, under a neutral name",
         [](DemoRun& d, QStringList& consultadas) {
             const Removida r = Remover(d, 8, &consultadas);
             MonthGenerator::WriteFile(PastaDeEventos(d) + QStringLiteral("/cancelamento-8.xml"),
                                       PedidoDeCancelamento(d, r.chave));
         },
         false,
         {QStringLiteral("cancelamento-8.xml: nenhum registro da SEFAZ confirma o evento; será consultada"),
          QStringLiteral("cancelamento-8.xml\" não guarda a nota")},
         true},
        {"invoice 8's cancellation kept as the request alone, under the event's own name",
         [](DemoRun& d, QStringList& consultadas) {
             const Removida r = Remover(d, 8, &consultadas);
             MonthGenerator::WriteFile(PastaDeEventos(d) + QLatin1Char('/') + Nome52(r.chave),
                                       PedidoDeCancelamento(d, r.chave));
         },
         false,
         {QStringLiteral("nenhum registro da SEFAZ confirma o evento; será consultada"),
          QStringLiteral("-procEventoNFe.xml\" não guarda a nota")},
         true},
        {"invoice 12 cut after its key, under a name without it",
         [](DemoRun& d, QStringList& consultadas) {
             const Removida r = Remover(d, 12, &consultadas);
             Emitida(d, QStringLiteral("venda-12.xml"), r.xml.left(r.xml.size() * 2 / 3));
         },
         false,
         {QStringLiteral("venda-12.xml: não contém uma Nota Fiscal completa; será consultada pela chave"),
          QStringLiteral("venda-12.xml\" não guarda a nota")},
         true},

        // What cannot be a document of the shop: the month runs as it would without it.
        {"random bytes named .xml",
         [](DemoRun& d, QStringList&) {
             QRandomGenerator aleatorio(86);
             QByteArray b(8192, Qt::Uninitialized);
             for (char& c : b)
                 c = static_cast<char>(aleatorio.bounded(256));
             b[0] = '\x89';
             Emitida(d, QStringLiteral("foto.xml"), b);
         },
         false, {}},
        {"a whole .XML copy of invoice 3 beside its own file",
         [](DemoRun& d, QStringList&) {
             Emitida(d, QStringLiteral("copia-3.XML"), fiscal::test::ReadBytes(ArquivoDaNota(d, 3)));
         },
         false, {}},
        {"a point of sale's settings, a folder's desktop.ini and a PDF named .xml",
         [](DemoRun& d, QStringList&) {
             Emitida(d, QStringLiteral("config.xml"),
                     kDeclaracao + "<config><NFeSerie>1</NFeSerie><Caixa>2</Caixa></config>");
             Emitida(d, QStringLiteral("desktop.ini"), "[.ShellClassInfo]\r\nIconResource=C:\\nfe.ico,0\r\n");
             Emitida(d, QStringLiteral("danfe.xml"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\n");
         },
         false, {}},
    });
}

namespace {

void Rodar(const std::vector<Caso>& casos)
{
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RodarMesMudado(c.preparar, c.para || c.semDocumento ? 1 : 0, c.mensagens,
                       c.para ? QList<int>{} : QList<int>{10, 14}, !c.para);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

}  // namespace
