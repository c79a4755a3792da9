// The unattended run over a demo month whose folders hold what a share, a copy, a second point of
// sale or a stopped run leaves: every entry of every folder is seen by its bytes and in any letter
// case, a folder that cannot be listed stops the month, and the program's own abandoned temporaries
// stop nothing.
#include "tests/app/e2e_support.h"

#include <QDate>
#include <QFile>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::MonthGenerator;
using namespace fiscal::test::e2e;

namespace {

const QByteArray kCortadaAntesDaChave =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
    "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe41";

// Capabilities that let root read any folder: the program runs without them.
const QString kSemLeituraLivre = QStringLiteral("-dac_override,-dac_read_search");

QStringList SemLeituraLivre()
{
    return {QStringLiteral("--inh-caps=") + kSemLeituraLivre, QStringLiteral("--bounding-set=") + kSemLeituraLivre};
}

// Moves invoice n's own file into the folder given by its bytes under the month's folder; its name.
QString MoverNota(DemoRun& d, int n, const QByteArray& subpasta)
{
    const QString arquivo = ArquivoDaNota(d, n);
    EXPECT_FALSE(arquivo.isEmpty()) << n;
    const QByteArray destino = QFile::encodeName(d.EmitidasDir()) + '/' + subpasta;
    ::mkdir(destino.constData(), 0755);
    const QString nome = QFileInfo(arquivo).fileName();
    EXPECT_EQ(::rename(QFile::encodeName(arquivo).constData(), (destino + '/' + QFile::encodeName(nome)).constData()), 0);
    return nome;
}

// The folder of the month after the audited one, beside the month's.
QString MesSeguinte(const QString& pastaDoMes)
{
    const QDate mes = QDate::fromString(QFileInfo(pastaDoMes).fileName() + QStringLiteral("01"), QStringLiteral("yyyyMMdd"));
    return QFileInfo(pastaDoMes).dir().filePath(mes.addMonths(1).toString(QStringLiteral("yyyyMM")));
}

// Every ".xml" under the folder renamed as a Windows tool leaves it: the extension in upper case, and
// an invoice's or an event's suffix too.
void Maiusculas(const QString& raiz)
{
    for (const QString& rel : Arvore(raiz)) {
        if (!rel.endsWith(QLatin1String(".xml")))
            continue;
        QString novo = rel;
        novo.chop(4);
        if (novo.endsWith(QLatin1String("-nfe")) || novo.endsWith(QLatin1String("-procEventoNFe")))
            novo = novo.left(novo.lastIndexOf(QLatin1Char('-'))) + novo.mid(novo.lastIndexOf(QLatin1Char('-'))).toUpper();
        novo += QStringLiteral(".XML");
        ASSERT_TRUE(QFile::rename(raiz + QLatin1Char('/') + rel, raiz + QLatin1Char('/') + novo)) << rel.toStdString();
    }
}

// The entries of the three archives the run mailed, in lower case.
QMap<QString, QStringList> Anexados(DemoRun& d)
{
    QMap<QString, QStringList> out;
    for (const char* zip : {"Emitidas.zip", "Eventos.zip", "Inutilizadas.zip"}) {
        QStringList entradas = Entradas(d.Folder() + QStringLiteral("/temp/") + QString::fromLatin1(zip));
        for (QString& e : entradas)
            e = e.toLower();
        entradas.sort();
        out.insert(QString::fromLatin1(zip), entradas);
    }
    return out;
}

struct Caso {
    const char* nome;
    std::function<void(DemoRun&)> preparar;
    int status;
    QList<int> inutilizar;   // nothing is consulted, voided or sent when the month stops
    QStringList mensagens;   // parts of standard error
    bool semLeituraLivre = false;  // run without the right to read what a folder's mode forbids
    std::function<void(DemoRun&)> depois = nullptr;
};

DemoResult Rodar(DemoRun& d, bool semLeituraLivre)
{
    if (!semLeituraLivre || ::geteuid() != 0)
        return d.Run(120000);
    return RodarPrograma(QStringLiteral("setpriv"),
                         SemLeituraLivre() + QStringList{d.Folder() + QStringLiteral("/nfe_kontar"), QStringLiteral("AUTO")},
                         d.Environment(), d.Folder());
}

// True when, run as the program will be, the folder cannot be listed.
bool NaoLista(const QString& pasta)
{
    if (::geteuid() != 0)
        return ::access(QFile::encodeName(pasta).constData(), R_OK) != 0;
    return Ferramenta(QStringLiteral("setpriv"), SemLeituraLivre() + QStringList{QStringLiteral("true")}).code == 0 &&
           Ferramenta(QStringLiteral("setpriv"), SemLeituraLivre() + QStringList{QStringLiteral("ls"), pasta}).code != 0;
}

void RodarCasos(const std::vector<Caso>& casos)
{
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun d;
        ASSERT_TRUE(d.Prepare()) << d.Error().toStdString();
        ASSERT_EQ(NumerosPendentes(d), (QList<int>{10, 14})) << "the demo month changed";
        c.preparar(d);
        if (::testing::Test::HasFatalFailure())
            return;
        const DemoResult r = Rodar(d, c.semLeituraLivre);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, c.status) << Texto(r.err);
        for (const QString& m : c.mensagens)
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(m)) << m.toStdString() << "\n" << Texto(r.err);
        const Pedidos p = Ler(d);
        QList<int> pedidas = p.inutilizacoes;
        std::sort(pedidas.begin(), pedidas.end());
        EXPECT_EQ(pedidas, c.inutilizar) << Texto(r.err);
        if (c.status == 0) {
            EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
            EXPECT_EQ(d.Capture().Messages().size(), 1);
        } else {
            EXPECT_TRUE(p.consultas.isEmpty()) << p.consultas.join(u' ').toStdString();
            EXPECT_TRUE(d.Capture().Messages().isEmpty());
        }
        if (c.depois)
            c.depois(d);
        // what a row closed is opened again, so the folder can go
        ::chmod(QFile::encodeName(d.EmitidasDir()).constData(), 0755);
        ::chmod(QFile::encodeName(d.EmitidasDir() + QStringLiteral("/caixa2")).constData(), 0755);
    }
}

}  // namespace

TEST(E2ePastas, EveryEntryOfEveryFolderIsJudgedOrTheMonthStops)
{
    REQUER_PROGRAMA();
    if (::geteuid() == 0 && Ferramenta(QStringLiteral("setpriv"), SemLeituraLivre() + QStringList{QStringLiteral("true")}).code != 0)
        GTEST_SKIP() << "root cannot give up reading every folder here (setpriv)";

    QString onze;
    QMap<QString, QStringList> arquivosDoMes;  // the control's archives
    const auto listaOnze = [&](DemoRun& d) {
        EXPECT_TRUE(Entradas(d.Folder() + QStringLiteral("/temp/Emitidas.zip")).contains(onze)) << onze.toStdString();
    };
    RodarCasos({
        // The control: a second point of sale's folder the program may list.
        {"invoice 11 in a subfolder",
         [&](DemoRun& d) { onze = MoverNota(d, 11, "caixa2"); }, 0, {10, 14}, {},
         false,
         [&](DemoRun& d) {
             listaOnze(d);
             arquivosDoMes = Anexados(d);
         }},
        {"invoice 11 in a subfolder the program's user cannot list",
         [&](DemoRun& d) {
             MoverNota(d, 11, "caixa2");
             const QString pasta = d.EmitidasDir() + QStringLiteral("/caixa2");
             ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0), 0);
             ASSERT_TRUE(NaoLista(pasta)) << "the folder can still be listed";
         },
         1, {}, {QStringLiteral("Erro ao listar a pasta \""), QStringLiteral("/caixa2\": ")}, true},
        {"the month's invoice folder the program's user cannot list",
         [&](DemoRun& d) {
             ASSERT_EQ(::chmod(QFile::encodeName(d.EmitidasDir()).constData(), 0), 0);
             ASSERT_TRUE(NaoLista(d.EmitidasDir())) << "the folder can still be listed";
         },
         1, {}, {QStringLiteral("Erro ao listar a pasta \""), QStringLiteral("/NFe/Emitidas/")}, true},
        {"invoice 11 in a subfolder named in Latin-1",
         [&](DemoRun& d) { onze = MoverNota(d, 11, "caixa-s\xe9rie2"); }, 0, {10, 14}, {}, false, listaOnze},
        {"invoice 12 filed in the next month's folder, cut before its key",
         [](DemoRun& d) {
             ASSERT_TRUE(QFile::remove(ArquivoDaNota(d, 12)));
             MonthGenerator::WriteFile(MesSeguinte(d.EmitidasDir()) + QStringLiteral("/venda-nova.xml"),
                                       kCortadaAntesDaChave);
         },
         1, {},
         {QStringLiteral("venda-nova.xml\", na pasta do mês seguinte e lido de novo após uma pausa, não contém uma Nota "
                         "Fiscal completa")}},
        // Runs stopped while rewriting invoices 7 and 3 left their temporaries beside the whole files:
        // empty, and its first bytes.
        {"the program's own temporaries left beside invoices 7 and 3",
         [](DemoRun& d) {
             const QString sete = ArquivoDaNota(d, 7);
             MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/.") + QFileInfo(sete).fileName() +
                                           QStringLiteral(".kontar-tmp-Ab12Z9"),
                                       QByteArray());
             const QString tres = ArquivoDaNota(d, 3);
             const QByteArray xml = fiscal::test::ReadBytes(tres);
             MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/.") + QFileInfo(tres).fileName() +
                                           QStringLiteral(".kontar-tmp-x9Y8z7"),
                                       xml.left(xml.indexOf("Id=\"NFe") + 7));
         },
         0, {10, 14}, {}, false,
         [](DemoRun& d) {
             for (const QString& f : Arvore(d.EmitidasDir()))
                 EXPECT_FALSE(f.contains(QLatin1String("kontar-tmp"))) << f.toStdString();
         }},
        {"every name's extension in upper case, as Windows tools leave them",
         [](DemoRun& d) { Maiusculas(d.Folder() + QStringLiteral("/NFe")); }, 0, {10, 14}, {}, false,
         [&](DemoRun& d) { EXPECT_EQ(Anexados(d), arquivosDoMes); }},
    });
}
