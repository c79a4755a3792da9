// The test data travel with the repository: the published schemas in schemas/PL_009_V4 and the
// certificates, documents and tables in tests/fixtures, each file as it was published (the sums in
// tests/fixtures/SHA256SUMS); and the demo's own month (made from scripts/demo_mes, not from the
// fixtures) is what those schemas allow.

#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace fiscal::test {
namespace {

const QString kRepositorio = QStringLiteral(FISCAL_SOURCE_DIR);
const QString kSchemasDoRepositorio = kRepositorio + QStringLiteral("/schemas/PL_009_V4");

TEST(SchemasDoRepositorio, TestsReadTheRepositorysOwnCopy)
{
    EXPECT_EQ(SharedPath(QStringLiteral("schemas/PL_009_V4")), kSchemasDoRepositorio);
    EXPECT_EQ(SharedPath(QStringLiteral("schemas/PL_009_V4/nfe_v4.00.xsd")),
              kSchemasDoRepositorio + QStringLiteral("/nfe_v4.00.xsd"));
    EXPECT_EQ(SharedPath(QStringLiteral("fixtures/xml/nfce.xml")), kRepositorio + QStringLiteral("/tests/fixtures/xml/nfce.xml"));
    EXPECT_EQ(TestDataDir() + QStringLiteral("/fixtures/certs"), kRepositorio + QStringLiteral("/tests/fixtures/certs"));
    // a file that is not there fails the test that looks for it, naming it
    EXPECT_FATAL_FAILURE(SharedPath(QStringLiteral("schemas/PL_009_V4/naoexiste.xsd")),
                         "test data not found: " FISCAL_SOURCE_DIR "/schemas/PL_009_V4/naoexiste.xsd");
    EXPECT_FATAL_FAILURE(SharedPath(QStringLiteral("fixtures/xml/naoexiste.xml")),
                         "test data not found: " FISCAL_SOURCE_DIR "/tests/fixtures/xml/naoexiste.xml");
}

// Every file of the schemas and the fixtures has the sum of the published file it was copied from,
// and none is left out of the list.
TEST(SchemasDoRepositorio, CopiesAreThePublishedFilesByteForByte)
{
    const QByteArray lista = ReadBytes(kRepositorio + QStringLiteral("/tests/fixtures/SHA256SUMS"));
    ASSERT_FALSE(lista.isEmpty());
    QStringList listados;
    for (const QByteArray& linha : lista.split('\n')) {
        if (linha.isEmpty())
            continue;
        const qsizetype fim = linha.indexOf("  ");
        ASSERT_EQ(fim, 64) << linha.toStdString();
        const QString nome = QString::fromUtf8(linha.mid(fim + 2));
        listados << nome;
        const QByteArray bytes = ReadBytes(kRepositorio + QLatin1Char('/') + nome);
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), linha.left(fim))
            << nome.toStdString();
    }
    QStringList presentes;
    for (const QString& pasta : {QStringLiteral("schemas/PL_009_V4"), QStringLiteral("tests/fixtures")}) {
        QDirIterator it(kRepositorio + QLatin1Char('/') + pasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString nome = QDir(kRepositorio).relativeFilePath(it.next());
            if (nome != QLatin1String("tests/fixtures/README.md") && nome != QLatin1String("tests/fixtures/SHA256SUMS"))
                presentes << nome;
        }
    }
    listados.sort();
    presentes.sort();
    EXPECT_EQ(presentes, listados);
}

TEST(SchemasDoRepositorio, DemoMonthFromTheRepositoryTemplatesIsValid)
{
    TempDir tmp;
    MonthGenerator gen(DefaultMonthFolders(tmp.Path()), 2026, 1, QStringLiteral(FISCAL_SOURCE_DIR "/scripts/demo_mes"));
    MonthPlan plano;
    plano.count = 8;
    plano.gapEvery = 5;
    plano.pendingEvery = 6;
    plano.cancelEvery = 7;
    plano.voidGaps = true;
    plano.tpAmb = 2;
    const GeneratedMonth mes = gen.AddMonth(plano);
    ASSERT_EQ(mes.voidings.size(), 1u);
    ASSERT_EQ(mes.events.size(), 1u);
    ASSERT_FALSE(mes.invoices.at(5).authorised);

    const struct {
        const char* caso;
        QString arquivo;
        const char* xsd;
    } casos[] = {
        {"authorised invoice", mes.invoices.at(0).path, "procNFe_v4.00.xsd"},
        {"invoice without protocol", mes.invoices.at(5).path, "nfe_v4.00.xsd"},
        {"cancellation with its registration", mes.events.at(0).path, "procEventoCancNFe_v1.00.xsd"},
        {"stored voiding", mes.voidings.at(0).path, "procInutNFe_v4.00.xsd"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const QByteArray xml = ReadBytes(c.arquivo);
        ASSERT_FALSE(xml.isEmpty()) << c.arquivo.toStdString();
        EXPECT_EQ(schema::Validate(xml, kSchemasDoRepositorio + QLatin1Char('/') + QLatin1String(c.xsd)), QStringList());
        // the demo shop's own CNPJ, in every document of its month
        EXPECT_TRUE(xml.contains("<CNPJ>47185362000168</CNPJ>"));
    }
}

}  // namespace
}  // namespace fiscal::test
