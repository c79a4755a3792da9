// The published schemas travel with the repository: the tests read them from schemas/PL_009_V4
// whether or not the shared folder stands beside the clone, and the demo's own month (made from
// scripts/demo_mes, not from the shared fixtures) is what those schemas allow.

#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace fiscal::test {
namespace {

const QString kSchemasDoRepositorio = QStringLiteral(FISCAL_SOURCE_DIR "/schemas/PL_009_V4");

// Points FISCAL_SHARED_DIR elsewhere for one test, as a clone with no shared folder beside it.
class PastaCompartilhada {
public:
    explicit PastaCompartilhada(const QString& pasta) : antes_(qgetenv("FISCAL_SHARED_DIR"))
    {
        qputenv("FISCAL_SHARED_DIR", QFile::encodeName(pasta));
    }
    ~PastaCompartilhada() { qputenv("FISCAL_SHARED_DIR", antes_); }

private:
    QByteArray antes_;
};

TEST(SchemasDoRepositorio, TestsReadTheRepositoryCopyWithOrWithoutTheSharedFolder)
{
    TempDir semNada;     // a shared folder with nothing in it
    TempDir outra;       // one with schemas of its own, which the tests must not take
    QDir(outra.Path()).mkpath(QStringLiteral("schemas/PL_009_V4"));
    MonthGenerator::WriteFile(outra.File(QStringLiteral("schemas/PL_009_V4/nfe_v4.00.xsd")), "<outro/>");

    for (const QString& pasta : {semNada.Path(), outra.Path(), semNada.File(QStringLiteral("ausente"))}) {
        SCOPED_TRACE(pasta.toStdString());
        PastaCompartilhada p(pasta);
        EXPECT_EQ(SharedPath(QStringLiteral("schemas/PL_009_V4")), kSchemasDoRepositorio);
        EXPECT_EQ(SharedPath(QStringLiteral("schemas/PL_009_V4/nfe_v4.00.xsd")),
                  kSchemasDoRepositorio + QStringLiteral("/nfe_v4.00.xsd"));
        EXPECT_EQ(SharedPath(QStringLiteral("schemas/PL_009_V4/naoexiste.xsd")), QString());
        // the third-party fixtures stay in the shared folder
        EXPECT_EQ(SharedPath(QStringLiteral("fixtures/xml/nfce.xml")), QString());
    }
}

TEST(SchemasDoRepositorio, CopyIsThePublishedPackageByteForByte)
{
    const QString publicados = SharedDir().isEmpty() ? QString() : SharedDir() + QStringLiteral("/schemas/PL_009_V4");
    if (publicados.isEmpty() || !QFileInfo(publicados).isDir())
        GTEST_SKIP() << "shared data not found: schemas/PL_009_V4 (../shared is absent)";
    const auto arquivos = [](const QString& pasta) {
        QStringList nomes = QDir(pasta).entryList(QDir::Files | QDir::Hidden);
        nomes.sort();
        return nomes;
    };
    ASSERT_EQ(arquivos(kSchemasDoRepositorio), arquivos(publicados));
    for (const QString& nome : arquivos(publicados))
        EXPECT_EQ(ReadBytes(kSchemasDoRepositorio + QLatin1Char('/') + nome),
                  ReadBytes(publicados + QLatin1Char('/') + nome))
            << nome.toStdString();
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
