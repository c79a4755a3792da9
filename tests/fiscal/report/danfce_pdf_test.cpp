#include "fiscal/component/dfe_component.h"
#include "fiscal/component/nota_fiscal.h"
#include "fiscal/report/danfce_fortes.h"
#include "platform/core/atomic_file.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace fiscal;
using fiscal::test::TempDir;

namespace {

QString Rodar(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(Smoke, Imprime)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    TempDir dir;
    TRORuNFe nfe;
    TRORuNFeDANFCeFortes danfe;
    danfe.SetRORuNFe(&nfe);
    danfe.SetPathPDF(dir.Path());
    ASSERT_TRUE(nfe.NotasFiscais().LoadFromFile(arq));
    danfe.ImprimirDANFEPDF();
    std::cout << danfe.ArquivoPDF().toStdString() << "\n";
    std::cout << Rodar("pdfinfo", {danfe.ArquivoPDF()}).toStdString();
    std::cout << Rodar("pdftotext", {"-layout", danfe.ArquivoPDF(), "-"}).toStdString();
    QFile::copy(danfe.ArquivoPDF(), "/tmp/pdf_smoke.pdf");
}

}  // namespace
