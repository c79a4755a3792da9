// The unattended run over a demo month whose invoice files were renamed on a Windows share: names
// that are not UTF-8 reach the archive as their bytes read as Windows-1252, one entry per file.
#include "tests/app/e2e_support.h"
#include "tests/app/passos_support.h"

#include <QFile>

#include <cstdio>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

TEST(E2eNomes, NamesDifferingOnlyInAByteNotInUtf8AreArchivedApart)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    // Invoices 3 and 4, both confirmed, renamed so that only one byte sets them apart.
    struct Renomeada {
        int numero;
        QByteArray nome;
        QString entrada;
    };
    const Renomeada renomeadas[] = {
        {3, "venda-\xe9.xml", QStringLiteral("venda-é.xml")},
        {4, "venda-\xe8.xml", QStringLiteral("venda-è.xml")},
    };
    QMap<QString, QByteArray> esperadas;
    for (const Renomeada& n : renomeadas) {
        const QString arquivo = ArquivoDaNota(demo, n.numero);
        ASSERT_FALSE(arquivo.isEmpty()) << n.numero;
        esperadas.insert(n.entrada, fiscal::test::ReadBytes(arquivo));
        const QByteArray destino = QFile::encodeName(demo.EmitidasDir()) + '/' + n.nome;
        ASSERT_EQ(std::rename(QFile::encodeName(arquivo).constData(), destino.constData()), 0);
    }

    DemoResult r;
    RodarMes(demo, 0, {}, {10, 14}, r);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);

    QMap<QString, fiscal::test::passos::EntradaLida> entradas;
    for (const auto& e : fiscal::test::passos::LerEntradasZip(demo.Folder() + QStringLiteral("/temp/Emitidas.zip")))
        entradas.insert(e.nome, e);
    for (auto it = esperadas.begin(); it != esperadas.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(entradas.contains(it.key())) << QStringList(entradas.keys()).join(u' ').toStdString();
        EXPECT_TRUE(entradas[it.key()].utf8);
        EXPECT_EQ(entradas[it.key()].bytes, it.value());
    }
}
