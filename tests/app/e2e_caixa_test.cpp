// The unattended run over a demo month whose folders a copy from Windows left named in another letter
// case, or whose stored voiding results lie in a later month's folder: every spelling of every folder
// is read, and a number voided before is never asked again, wherever its result was filed.
#include "tests/app/e2e_support.h"

#include <QDate>
#include <QFile>

#include <functional>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// The entries of the three archives the run mailed.
QMap<QString, QStringList> Anexados(DemoRun& d)
{
    QMap<QString, QStringList> out;
    for (const char* zip : {"Emitidas.zip", "Eventos.zip", "Inutilizadas.zip"}) {
        QStringList entradas = Entradas(d.Folder() + QStringLiteral("/temp/") + QString::fromLatin1(zip));
        entradas.sort();
        out.insert(QString::fromLatin1(zip), entradas);
    }
    return out;
}

// Moves the file into the folder `pasta` (relative to the program folder), made as needed.
void Mover(DemoRun& d, const QString& arquivo, const QString& pasta)
{
    ASSERT_FALSE(arquivo.isEmpty());
    const QString destino = d.Folder() + QLatin1Char('/') + pasta;
    ASSERT_TRUE(QDir().mkpath(destino)) << destino.toStdString();
    ASSERT_TRUE(QFile::rename(arquivo, destino + QLatin1Char('/') + QFileInfo(arquivo).fileName()))
        << arquivo.toStdString();
}

// The month's stored voiding result (number 5, in the current month's folder).
QString ResultadoDoCinco(DemoRun& d)
{
    const QStringList nomes = ArquivosDaInutilizacao(d, 5);
    return nomes.size() == 1 ? d.InutilizadasDir() + QLatin1Char('/') + nomes.first() : QString();
}

QString MesSeguinteAoAtual(DemoRun& d)
{
    return QDate::fromString(d.MesAtual() + QStringLiteral("01"), QStringLiteral("yyyyMMdd"))
        .addMonths(1)
        .toString(QStringLiteral("yyyyMM"));
}

}  // namespace

TEST(E2eCaixa, EverySpellingOfEveryFolderIsReadAndNothingVoidedIsAskedAgain)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        std::function<void(DemoRun&)> preparar;
    };
    const auto notas = [](const char* pasta) {
        return [pasta](DemoRun& d) {
            for (const int n : {11, 12, 13})
                Mover(d, ArquivoDaNota(d, n), QString::fromLatin1(pasta) + d.Referencia());
        };
    };
    const Caso casos[] = {
        {"the demo month as built", [](DemoRun&) {}},
        {"invoices 11-13 in NFe/emitidas beside NFe/Emitidas", notas("NFe/emitidas/")},
        {"invoices 11-13 in nfe/Emitidas beside NFe", notas("nfe/Emitidas/")},
        {"the cancellation of 8 in NFe/eventos",
         [](DemoRun& d) {
             const QString pasta = GeradorDoMes(d).EventFolder();
             const QStringList eventos = Arvore(pasta);
             ASSERT_EQ(eventos.size(), 1) << eventos.join(u' ').toStdString();
             Mover(d, pasta + QLatin1Char('/') + eventos.first(), QStringLiteral("NFe/eventos/") + d.Referencia());
         }},
        {"the stored result of 5 in NFe/INUTILIZADAS",
         [](DemoRun& d) { Mover(d, ResultadoDoCinco(d), QStringLiteral("NFe/INUTILIZADAS/") + d.MesAtual()); }},
        // A run a month late files its results there.
        {"the stored result of 5 in the folder of the month after the current one",
         [](DemoRun& d) { Mover(d, ResultadoDoCinco(d), QStringLiteral("NFe/Inutilizadas/") + MesSeguinteAoAtual(d)); }},
    };
    QMap<QString, QStringList> doMes;  // the archives of the month as built
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun d;
        ASSERT_TRUE(d.Prepare()) << d.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(d), (QList<int>{10, 14})) << "the demo month changed";
        c.preparar(d);
        if (::testing::Test::HasFatalFailure())
            return;
        DemoResult r;
        RodarMes(d, 0, {}, {10, 14}, r);
        if (::testing::Test::HasFatalFailure())
            return;
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        EXPECT_EQ(d.Capture().Messages().size(), 1);
        // The same files go to the accountant, wherever they were filed.
        if (doMes.isEmpty()) {
            doMes = Anexados(d);
        } else {
            EXPECT_EQ(Anexados(d), doMes);
        }
    }
    EXPECT_EQ(doMes.value(QStringLiteral("Eventos.zip")).size(), 1);
}
