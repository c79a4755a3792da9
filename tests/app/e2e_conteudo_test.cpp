// The unattended run over a demo month whose sale 12 was made in offline contingency, not
// transmitted yet (the authority does not know it), and whose only trace is a file XML reads
// otherwise than a plain reading of its bytes would: in UTF-32, behind a document type's entity,
// appended to another invoice's file. Each stops the month naming the file; 12 is never voided.
#include "tests/app/e2e_support.h"

#include <QFile>
#include <QStringEncoder>

#include <functional>

using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

void Emitida(DemoRun& d, const QString& nome, const QByteArray& bytes)
{
    MonthGenerator::WriteFile(d.EmitidasDir() + QLatin1Char('/') + nome, bytes);
}

// The document without its XML declaration.
QByteArray SemDeclaracao(const QByteArray& xml)
{
    return xml.startsWith("<?xml") ? xml.mid(xml.indexOf("?>") + 2).trimmed() : xml;
}

}  // namespace

TEST(E2eConteudo, AFileXmlReadsOtherwiseStopsTheMonthAndTheSaleIsNeverVoided)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&)> preparar;
        QString mensagem;
    };
    const Caso casos[] = {
        {"sale 12 in UTF-32, declared UCS-4",
         [](DemoRun& d) {
             QStringEncoder codificador(QStringEncoder::Utf32BE);
             const QByteArray texto =
                 "<?xml version=\"1.0\" encoding=\"UCS-4\"?>" + SemDeclaracao(VendaEmContingencia12(d));
             Emitida(d, QStringLiteral("venda-12.xml"), codificador.encode(QString::fromUtf8(texto)));
         },
         QStringLiteral("venda-12.xml\" está numa codificação (UCS-4)")},
        {"sale 12 cut before its key, its namespace written with a document type's entity",
         [](DemoRun& d) {
             QByteArray xml = SemDeclaracao(VendaEmContingencia12(d));
             xml = xml.left(xml.indexOf("Id=\"NFe") + 9);
             xml.replace("http://www.portalfiscal.inf.br/nfe", "http://www.portal&f;iscal.inf.br/nfe");
             Emitida(d, QStringLiteral("venda-12.xml"), "<!DOCTYPE nfeProc [<!ENTITY f \"f\">]>" + xml);
         },
         QStringLiteral("venda-12.xml\" tem uma declaração de tipo de documento (DOCTYPE) que declara")},
        {"sale 12's whole document appended to invoice 11's file",
         [](DemoRun& d) {
             const QByteArray venda = SemDeclaracao(VendaEmContingencia12(d));
             const QString arquivo = ArquivoDaNota(d, 11);
             ASSERT_FALSE(arquivo.isEmpty());
             MonthGenerator::WriteFile(arquivo, fiscal::test::ReadBytes(arquivo) + "\n" + venda);
         },
         QStringLiteral("tem outro documento depois do primeiro inteiro")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Nothing consulted, voided or sent: 12 never voided.
        RodarMesMudado([&](DemoRun& d, QStringList&) { c.preparar(d); }, 1, {c.mensagem}, {}, false);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
