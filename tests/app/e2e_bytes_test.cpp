// The unattended run over a demo month where an invoice's own file is gone and what stands in its
// place is judged by its bytes, as XML reads them, in either folder: what could hide the invoice
// stops the month, naming the file; what holds nothing of the shop's is passed over.
#include "tests/app/e2e_support.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"

#include <QFile>

#include <functional>
#include <vector>

using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The invoice's own file removed; its bytes and key.
struct Removida {
    QString caminho;
    QByteArray xml;
    QString chave;
};

Removida Remover(DemoRun& d, int numero)
{
    Removida r;
    r.caminho = ArquivoDaNota(d, numero);
    EXPECT_FALSE(r.caminho.isEmpty()) << numero;
    r.xml = fiscal::test::ReadBytes(r.caminho);
    r.chave = Chave(r.xml);
    QFile::remove(r.caminho);
    return r;
}

void Emitida(DemoRun& d, const QString& nome, const QByteArray& bytes)
{
    MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + nome, bytes);
}

struct Caso {
    const char* nome;
    std::function<void(DemoRun&)> preparar;
    bool para;
    QStringList mensagens;
    QList<int> inutilizar;  // when it does not stop
};

const QString kParada = QStringLiteral("não pôde ser lida: recupere a nota ou retire o arquivo da pasta do mês");

// Each case on a month of its own: a stop sends nothing; otherwise the numbers are voided and the
// archives mailed.
void Rodar(const std::vector<Caso>& casos)
{
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RodarMesMudado([&](DemoRun& d, QStringList&) { c.preparar(d); }, c.para ? 1 : 0, c.mensagens, c.inutilizar,
                       !c.para);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

}  // namespace

TEST(E2eBytes, WhatStandsInPlaceOfAnInvoiceIsJudgedByItsBytes)
{
    REQUER_PROGRAMA();
    const std::vector<Caso> casos = {
        {"invoice 8's processed cancellation cut in its root's name, in the event folder",
         [](DemoRun& d) {
             Remover(d, 8);
             MonthGenerator::WriteFile(GeradorDoMes(d).EventFolder() + QStringLiteral("/cancelamento-0008.xml"),
                                       kDeclaracao + "<procEventoN");
         },
         true, {QStringLiteral("cancelamento-0008.xml\" não contém um evento completo e sua chave")}, {}},
        {"invoice 11's file cut inside the envelope's prefix",
         [](DemoRun& d) {
             Remover(d, 11);
             Emitida(d, QStringLiteral("nfce_000011.xml"), kDeclaracao + "<soap");
         },
         true, {kParada}, {}},
        {"invoice 12's start lost: NULs up to after its last key",
         [](DemoRun& d) {
             const Removida r = Remover(d, 12);
             QByteArray bytes = r.xml;
             const qsizetype fim = bytes.lastIndexOf(r.chave.toLatin1()) + 44;
             bytes.replace(0, fim, QByteArray(fim, '\0'));
             Emitida(d, QStringLiteral("nfce_000012.xml"), bytes);
         },
         true, {kParada}, {}},
        {"a zip of the month's invoices holding invoice 12",
         [](DemoRun& d) {
             const Removida r = Remover(d, 12);
             const QString pasta = d.Folder() + QStringLiteral("/copia");
             MonthGenerator::WriteFile(pasta + QLatin1Char('/') + QFileInfo(r.caminho).fileName(), r.xml);
             const Saida s = Ferramenta(QStringLiteral("zip"), {QStringLiteral("-j"), QStringLiteral("-q"),
                                                                d.EmitidasDir() + QStringLiteral("/backup.zip"),
                                                                pasta + QLatin1Char('/') + QFileInfo(r.caminho).fileName()});
             ASSERT_EQ(s.code, 0) << s.out.toStdString();
         },
         true, {QStringLiteral("backup.zip\" é um arquivo compactado (zip ou gzip)")}, {}},

        // Nothing of the shop's: no stop, and the number nothing shows used is voided.
        {"a whole message envelope holding a status answer",
         [](DemoRun& d) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("status.xml"),
                     kDeclaracao +
                         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                         "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">"
                         "<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                         "<verAplic>DEMO-1.00</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo>"
                         "<cUF>41</cUF></retConsStatServ></nfeResultMsg></soap:Body></soap:Envelope>");
         },
         false, {}, {10, 12, 14}},
        {"an empty desktop.ini and .gitkeep in both folders",
         [](DemoRun& d) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("desktop.ini"), QByteArray());
             Emitida(d, QStringLiteral(".gitkeep"), QByteArray());
             MonthGenerator::WriteFile(GeradorDoMes(d).EventFolder() + QStringLiteral("/.gitkeep"), QByteArray());
         },
         false, {}, {10, 12, 14}},
        {"a picture named .xml",
         [](DemoRun& d) {
             Remover(d, 12);
             Emitida(d, QStringLiteral("foto.xml"),
                     QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\x1f\xf3\xff" "a", 33) +
                         QByteArray(512, '\x7f'));
         },
         false, {}, {10, 12, 14}},
    };
    Rodar(casos);
}

// The markup as XML reads it: the invoice namespace however its declaration writes it, a key only
// when the document shows one of the shop's, another document begun after a whole one, and an
// element the shop's only in the shop's namespace.
TEST(E2eBytes, WhatStandsInPlaceOfAnInvoiceIsReadAsXmlReadsIt)
{
    REQUER_PROGRAMA();
    const QByteArray referenciado =
        kDeclaracao + "<NFe xmlns=\"http://www.portalfiscal.inf.br/&#110;fe\"><infNFe versao=\"4.00\" Id=\"NFe41";
    // A key of another issuer, and a file cut before its own key after a comment holding it.
    const QByteArray outra = fiscal::GerarChaveAcesso(41, fiscal::EncodeDate(2024, 3, 15),
                                                      QStringLiteral("11444777000161"), 1, 11, 1, 12345678, 65)
                                 .toLatin1();
    const QByteArray aposComentario =
        kDeclaracao + "\n<!-- venda anterior: " + outra +
        " -->\n<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe41";
    // Invoice 11's own file removed, these bytes written in its place.
    const auto emLugarDa11 = [](std::function<QString(DemoRun&)> pasta, const QString& nome, const QByteArray& bytes) {
        return [=](DemoRun& d) {
            Remover(d, 11);
            MonthGenerator::WriteFile(pasta(d) + QLatin1Char('/') + nome, bytes);
        };
    };
    const auto emitidas = [](DemoRun& d) { return d.EmitidasDir(); };
    const auto seguinte = [](DemoRun& d) { return d.Folder() + QStringLiteral("/NFe/Emitidas/") + d.MesAtual(); };
    const auto eventos = [](DemoRun& d) { return GeradorDoMes(d).EventFolder(); };
    const QString onze = QStringLiteral("nfce_000011.xml");
    const std::vector<Caso> casos = {
        {"invoice 11's file cut before its key, its namespace written with a character reference",
         emLugarDa11(emitidas, onze, referenciado), true, {kParada}, {}},
        {"the same file in the next month's folder",
         emLugarDa11(seguinte, QStringLiteral("venda-nova.xml"), referenciado), true,
         {QStringLiteral("venda-nova.xml\", na pasta do mês seguinte e lido de novo após uma pausa")}, {}},
        {"invoice 11's file cut before its key after a comment holding another issuer's key",
         emLugarDa11(emitidas, onze, aposComentario), true, {kParada}, {}},
        {"the same file in the event folder", emLugarDa11(eventos, QStringLiteral("evento-0011.xml"), aposComentario),
         true, {QStringLiteral("evento-0011.xml\" não contém um evento completo e sua chave de acesso não pôde ser lida")},
         {}},
        {"invoice 12's whole file, then a second declaration where a point of sale appended its next sale",
         [](DemoRun& d) {
             Remover(d, 11);
             const QString doze = ArquivoDaNota(d, 12);
             Emitida(d, QFileInfo(doze).fileName(), fiscal::test::ReadBytes(doze) + "\r\n" + kDeclaracao);
         },
         true, {QStringLiteral("pode guardar mais notas ou eventos além dos que mostra")}, {}},

        // A point of sale's report of another namespace naming an invoice: nothing of the shop's.
        {"a report of another namespace holding an element named NFe",
         [](DemoRun& d) {
             Emitida(d, QStringLiteral("relatorio.xml"),
                     kDeclaracao + "<relatorio xmlns=\"urn:pdv\"><NFe>12</NFe></relatorio>");
         },
         false, {}, {10, 14}},
    };
    Rodar(casos);
}
