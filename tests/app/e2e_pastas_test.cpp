// The unattended run over a demo month whose folders hold what a share, a copy, a second point of
// sale or a stopped run leaves: every entry of every folder is seen by its bytes and in any letter
// case, a folder that cannot be listed stops the month, and the program's own abandoned temporaries
// stop nothing.
#include "tests/app/e2e_support.h"
#include "tests/support/kill_at.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>

#include <ctime>
#include <functional>
#include <fcntl.h>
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
    bool consultado = false;  // status 1 after consulting and mailing, not a stopped month (mailed unconsulted)
    std::function<void(DemoRun&, QProcessEnvironment&)> ambiente = nullptr;
};

DemoResult Rodar(DemoRun& d, const Caso& c)
{
    QProcessEnvironment env = d.Environment();
    if (c.ambiente)
        c.ambiente(d, env);
    if (!c.semLeituraLivre || ::geteuid() != 0)
        return d.Run(120000, env);
    return RodarPrograma(QStringLiteral("setpriv"),
                         SemLeituraLivre() + QStringList{d.Folder() + QStringLiteral("/nfe_kontar"), QStringLiteral("AUTO")},
                         env, d.Folder());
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
        const DemoResult r = Rodar(d, c);
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, c.status) << Texto(r.err);
        for (const QString& m : c.mensagens)
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(m)) << m.toStdString() << "\n" << Texto(r.err);
        const Pedidos p = Ler(d);
        QList<int> pedidas = p.inutilizacoes;
        std::sort(pedidas.begin(), pedidas.end());
        EXPECT_EQ(pedidas, c.inutilizar) << Texto(r.err);
        if (c.status == 0 || c.consultado) {
            EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
            EXPECT_EQ(d.Capture().Messages().size(), 1);
        } else {
            // the collect stopped: nothing asked, the archives mailed as they stand, saying so
            EXPECT_TRUE(p.consultas.isEmpty()) << p.consultas.join(u' ').toStdString();
            EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
            const auto mensagens = d.Capture().Messages();
            EXPECT_EQ(mensagens.size(), 1);
            if (!mensagens.isEmpty()) {
                EXPECT_TRUE(TextoDoEmail(mensagens.first()).contains(QStringLiteral("O mês não foi auditado")));
            }
        }
        if (c.depois)
            c.depois(d);
        // what a row closed is opened again, so the folder can go
        ::chmod(QFile::encodeName(d.EmitidasDir()).constData(), 0755);
        ::chmod(QFile::encodeName(d.EmitidasDir() + QStringLiteral("/caixa2")).constData(), 0755);
        ::chmod(QFile::encodeName(MesSeguinte(d.EmitidasDir()) + QStringLiteral("/caixa2")).constData(), 0755);
    }
}

// Invoice 12 made an offline-contingency sale not transmitted yet (the double answers 217), filed
// in `pasta` under its key's name; its own file leaves the month's folder. The file's path.
QString Contingencia12(DemoRun& d, const QString& pasta)
{
    QString chave;
    const QByteArray xml = VendaEmContingencia12(d, &chave);
    const QString caminho = pasta + QLatin1Char('/') + chave + QStringLiteral("-nfe.xml");
    MonthGenerator::WriteFile(caminho, xml);
    return caminho;
}

// The preloaded calls that find the entry gone: "open" or "stat".
std::function<void(DemoRun&, QProcessEnvironment&)> Sumir(std::function<QString(DemoRun&)> entrada, const char* em)
{
    return [entrada, em](DemoRun& d, QProcessEnvironment& env) {
        env = fiscal::test::Preloaded(env, QStringLiteral(SUMIR_PRELOAD));
        env.insert(QStringLiteral("KONTAR_SUMIR"), QFileInfo(entrada(d)).absoluteFilePath());
        env.insert(QStringLiteral("KONTAR_SUMIR_EM"), QString::fromLatin1(em));
    };
}

}  // namespace

// A sale of the month's last day can be filed in the next month's folders: whatever there could hide
// it stops the month as in the month's own. An entry listed and gone when opened or stated, and a
// link to a folder, stop the month too; nothing behind a link is walked or swept.
TEST(E2ePastas, WhatCouldHideASaleWhereverItIsFiledStopsTheMonth)
{
    REQUER_PROGRAMA();
    if (::geteuid() == 0 && Ferramenta(QStringLiteral("setpriv"), SemLeituraLivre() + QStringList{QStringLiteral("true")}).code != 0)
        GTEST_SKIP() << "root cannot give up reading every folder here (setpriv)";

    const QStringList contingencia{QStringLiteral("contingência"), QStringLiteral("Número 12")};
    const auto seguinte = [](DemoRun& d) { return MesSeguinte(d.EmitidasDir()); };
    fiscal::test::TempDir fora;  // outside the program's folder
    const QString estranho = fora.File(QStringLiteral(".pdv.xml.kontar-tmp-Ab12Z9"));
    RodarCasos({
        // The controls: read, consulted, named and never voided.
        {"contingency sale 12 in the next month's folder",
         [&](DemoRun& d) { Contingencia12(d, seguinte(d)); }, 1, {10, 14}, contingencia, false, nullptr, true},
        {"contingency sale 12 in a subfolder of the next month's folder",
         [&](DemoRun& d) { Contingencia12(d, seguinte(d) + QStringLiteral("/caixa2")); }, 1, {10, 14}, contingencia,
         false, nullptr, true},
        {"contingency sale 12 in a subfolder of the next month's the program's user cannot list",
         [&](DemoRun& d) {
             const QString pasta = seguinte(d) + QStringLiteral("/caixa2");
             Contingencia12(d, pasta);
             ASSERT_EQ(::chmod(QFile::encodeName(pasta).constData(), 0), 0);
             ASSERT_TRUE(NaoLista(pasta)) << "the folder can still be listed";
         },
         1, {}, {QStringLiteral("Erro ao listar a pasta \""), QStringLiteral("/caixa2\": ")}, true},
        {"contingency sale 12 in the next month's folder, a file the program's user cannot read",
         [&](DemoRun& d) {
             const QString arquivo = Contingencia12(d, seguinte(d));
             ASSERT_EQ(::chmod(QFile::encodeName(arquivo).constData(), 0), 0);
         },
         1, {}, {QStringLiteral("Erro ao ler o arquivo \""), QStringLiteral("-nfe.xml\": ")}, true},
        {"contingency sale 12 in the next month's folder, a link named with its key",
         [&](DemoRun& d) {
             const QString arquivo = Contingencia12(d, seguinte(d));
             const QString alvo = fora.File(QFileInfo(arquivo).fileName());
             ASSERT_TRUE(QFile::rename(arquivo, alvo));
             ASSERT_TRUE(QFile::link(alvo, arquivo));
         },
         1, {}, {QStringLiteral("-nfe.xml\": é um link simbólico")}},
        // Listed, then gone when opened or stated: renamed away meanwhile, it may be back later.
        {"invoice 12 in a subfolder gone when opened after the listing",
         [](DemoRun& d) { MoverNota(d, 12, "caixa2"); }, 1, {},
         {QStringLiteral("Erro ao listar a pasta \""), QStringLiteral("/caixa2\": ")}, false, nullptr, false,
         Sumir([](DemoRun& d) { return d.EmitidasDir() + QStringLiteral("/caixa2"); }, "open")},
        {"invoice 12's file gone when stated after the listing",
         [](DemoRun&) {}, 1, {}, {QStringLiteral("Erro ao ler o arquivo \""), QStringLiteral("-nfe.xml\": ")}, false,
         nullptr, false, Sumir([](DemoRun& d) { return ArquivoDaNota(d, 12); }, "stat")},
        // A second point of sale's folder outside the program's, linked into the month's folder.
        {"invoice 12 in a folder outside the program's, linked from the month's folder",
         [&](DemoRun& d) {
             const QString doze = ArquivoDaNota(d, 12);
             ASSERT_TRUE(QFile::rename(doze, fora.File(QFileInfo(doze).fileName())));
             MonthGenerator::WriteFile(fora.File(QStringLiteral("pdv.xml")), "<pdv/>");
             MonthGenerator::WriteFile(estranho, "<pdv");
             ASSERT_TRUE(QFile::link(fora.Path(), d.EmitidasDir() + QStringLiteral("/caixa2")));
         },
         1, {}, {QStringLiteral("/caixa2\""), QStringLiteral("link simbólico")}, false,
         [&](DemoRun&) { EXPECT_TRUE(QFileInfo::exists(estranho)) << "a stranger's file was swept"; }},
    });
}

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

// A till files a sale of the next month as "venda-15.tmp", cut, and renames it to its key's name
// (and its cancellation so, in the events' folder): gone when the collect opens it, or when it
// reads it again a moment later, it is a removal, and the new name is judged; the month is audited.
// In the month's own folder the month stops.
TEST(E2ePastas, ATillsTemporaryRenamedIsJudgedUnderItsNewName)
{
    REQUER_PROGRAMA();
    enum Onde { DoMes, Seguinte, EventoSeguinte };
    fiscal::test::TempDir fora;  // where the till writes the whole file before its rename
    const auto final = std::make_shared<QString>();  // the file's final name
    const auto pasta = [](DemoRun& d, Onde onde) {
        switch (onde) {
        case DoMes:
            return d.EmitidasDir();
        case Seguinte:
            return MesSeguinte(d.EmitidasDir());
        case EventoSeguinte:
            break;
        }
        return MesSeguinte(GeradorDoMes(d).EventFolder());
    };
    const auto temporario = [pasta](DemoRun& d, Onde onde) { return pasta(d, onde) + QStringLiteral("/venda-15.tmp"); };
    const auto preparar = [&, final, pasta, temporario](Onde onde) {
        return [&, final, pasta, temporario, onde](DemoRun& d) {
            fiscal::test::MonthInvoice m;
            m.number = 15;
            m.tpAmb = 2;
            m.emission = QDateTime(QDate::fromString(QFileInfo(MesSeguinte(d.EmitidasDir())).fileName() +
                                                         QStringLiteral("01"),
                                                     QStringLiteral("yyyyMMdd")),
                                   QTime(9, 0));
            fiscal::test::GeneratedInvoice g;
            QByteArray xml = GeradorDoMes(d).InvoiceXml(m, &g);
            if (onde == EventoSeguinte) {
                fiscal::test::MonthEvent ev;
                ev.key = g.key;
                ev.tpAmb = 2;
                ev.when = m.emission.addSecs(600);
                const fiscal::test::GeneratedEvent e = GeradorDoMes(d).AddEvent(ev);
                xml = fiscal::test::ReadBytes(e.path);
                ASSERT_TRUE(QFile::remove(e.path));
            }
            *final = pasta(d, onde) + QLatin1Char('/') + g.key +
                     (onde == EventoSeguinte ? QStringLiteral("-procEventoNFe.xml") : QStringLiteral("-nfe.xml"));
            MonthGenerator::WriteFile(fora.File(QStringLiteral("inteira.xml")), xml);
            MonthGenerator::WriteFile(temporario(d, onde), xml.left(xml.indexOf(g.key.toUtf8()) - 8));
        };
    };
    const auto renomear = [&, final, temporario](Onde onde, int vez) {
        return [&, final, temporario, onde, vez](DemoRun& d, QProcessEnvironment& env) {
            env = fiscal::test::Preloaded(env, QStringLiteral(SUMIR_PRELOAD));
            env.insert(QStringLiteral("KONTAR_SUMIR"), QFileInfo(temporario(d, onde)).absoluteFilePath());
            env.insert(QStringLiteral("KONTAR_SUMIR_EM"), QStringLiteral("renomear"));
            env.insert(QStringLiteral("KONTAR_SUMIR_VEZ"), QString::number(vez));
            env.insert(QStringLiteral("KONTAR_SUMIR_DE"), fora.File(QStringLiteral("inteira.xml")));
            env.insert(QStringLiteral("KONTAR_SUMIR_PARA"), QFileInfo(*final).absoluteFilePath());
        };
    };
    const auto renomeado = [final, temporario](Onde onde) {
        return [final, temporario, onde](DemoRun& d) {
            EXPECT_TRUE(QFileInfo::exists(*final)) << "the till's rename did not happen";
            EXPECT_FALSE(QFileInfo::exists(temporario(d, onde)));
        };
    };
    RodarCasos({
        {"renamed on the program's first open", preparar(Seguinte), 0, {10, 14}, {}, false, renomeado(Seguinte),
         false, renomear(Seguinte, 1)},
        {"renamed before it is read again", preparar(Seguinte), 0, {10, 14}, {}, false, renomeado(Seguinte), false,
         renomear(Seguinte, 2)},
        {"an event renamed before it is read again", preparar(EventoSeguinte), 0, {10, 14}, {}, false,
         renomeado(EventoSeguinte), false, renomear(EventoSeguinte, 2)},
        {"in the month's own folder, renamed on the program's first open", preparar(DoMes), 1, {},
         {QStringLiteral("Erro ao ler o arquivo \""), QStringLiteral("venda-15.tmp\": ")}, false, nullptr, false,
         renomear(DoMes, 1)},
    });
}

namespace {

// Offline-contingency sale 12 as a writer that prefixes every element ("ns0:", which the invoice
// reader does not read) and writes its key as decimal character references leaves it, a plain
// mention of invoice 11's key before its root.
QByteArray DozeEmReferencias(DemoRun& d)
{
    QString chave;
    QString xml = QString::fromUtf8(VendaEmContingencia12(d, &chave));
    QString referencias;
    for (const QChar c : chave)
        referencias += QStringLiteral("&#%1;").arg(c.unicode());
    xml.replace(chave, referencias);
    xml.replace(QRegularExpression(QStringLiteral("<(/?)([A-Za-z])")), QStringLiteral("<\\1ns0:\\2"));
    xml.replace(QStringLiteral("<ns0:?xml"), QStringLiteral("<?xml"));
    xml.replace(QStringLiteral("xmlns=\""), QStringLiteral("xmlns:ns0=\""));
    const QString onze = Chave(fiscal::test::ReadBytes(ArquivoDaNota(d, 11)));
    const qsizetype raiz = xml.indexOf(QStringLiteral("<ns0:"));
    xml.insert(raiz, QStringLiteral("<!-- venda anterior %1 -->").arg(onze));
    return xml.toUtf8();
}

}  // namespace

// Sale 12 whose key only XML reads (character references), in a file of its own or in a writer's
// temporary beside invoice 11's whole file: its key is consulted, the temporary stays, and 12 is
// never voided.
TEST(E2ePastas, AKeyWrittenAsCharacterReferencesIsReadAsXmlReadsIt)
{
    REQUER_PROGRAMA();
    const QStringList contingencia{QStringLiteral("contingência"), QStringLiteral("Número 12")};
    const auto temporario = [](DemoRun& d) {
        return d.EmitidasDir() + QStringLiteral("/.") + QFileInfo(ArquivoDaNota(d, 11)).fileName() +
               QStringLiteral(".kontar-tmp-Rf12Z9");
    };
    RodarCasos({
        {"in a file of its own",
         [](DemoRun& d) {
             MonthGenerator::WriteFile(d.EmitidasDir() + QStringLiteral("/venda-12.xml"), DozeEmReferencias(d));
         },
         1, {10, 14}, contingencia, false, nullptr, true},
        {"in a writer's temporary beside invoice 11's file",
         [temporario](DemoRun& d) { MonthGenerator::WriteFile(temporario(d), DozeEmReferencias(d)); }, 1, {10, 14},
         contingencia, false, [temporario](DemoRun& d) { EXPECT_TRUE(QFileInfo::exists(temporario(d))); }, true},
    });
}

namespace {

// Invoice 12 made an offline-contingency sale not transmitted yet (the double answers 217), its own
// file gone from the month: its key and document, for a trace of it written by the case.
struct Doze {
    QString chave;
    QByteArray xml;
};

Doze VendaDoze(DemoRun& d)
{
    Doze doze;
    doze.xml = VendaEmContingencia12(d, &doze.chave);
    return doze;
}

}  // namespace

// An entry that is no regular file (a FIFO, a folder) still shows the key its name carries, in the
// month's or the next month's invoice folder or in the event folder: that key is consulted before
// its number may go, and the entry is named. A temporary of the writer that holds a sale its target
// does not is no leftover: it stays, and is judged as any file.
TEST(E2ePastas, EveryKeyANameShowsIsConsultedWhateverTheEntry)
{
    REQUER_PROGRAMA();
    Doze doze;
    QString entrada;
    // the entry is left where it stands
    const auto nomeada = [&](DemoRun&) {
        EXPECT_EQ(::access(QFile::encodeName(entrada).constData(), F_OK), 0) << entrada.toStdString();
    };
    const auto fifo = [&](const std::function<QString(DemoRun&)> pasta, const QString& sufixo) {
        return [&, pasta, sufixo](DemoRun& d) {
            doze = VendaDoze(d);
            const QString dir = pasta(d);
            ASSERT_TRUE(QDir().mkpath(dir));
            entrada = dir + QLatin1Char('/') + (sufixo.startsWith(QLatin1String("110111")) ? sufixo.left(6) + doze.chave + sufixo.mid(6) : doze.chave + sufixo);
            ASSERT_EQ(::mkfifo(QFile::encodeName(entrada).constData(), 0600), 0);
        };
    };
    const auto pastaComChave = [&](const std::function<QString(DemoRun&)> pasta) {
        return [&, pasta](DemoRun& d) {
            doze = VendaDoze(d);
            entrada = pasta(d) + QLatin1Char('/') + doze.chave + QStringLiteral("-nfe.xml");
            ASSERT_TRUE(QDir().mkpath(entrada));
        };
    };
    const auto doMes = [](DemoRun& d) { return d.EmitidasDir(); };
    const auto seguinte = [](DemoRun& d) { return MesSeguinte(d.EmitidasDir()); };
    const auto eventos = [](DemoRun& d) { return GeradorDoMes(d).EventFolder(); };
    const QStringList contingencia{QStringLiteral("contingência"), QStringLiteral("Número 12")};
    RodarCasos({
        {"a FIFO named with 12's key in the month's folder", fifo(doMes, QStringLiteral("-nfe.xml")), 1, {10, 14},
         contingencia + QStringList{QStringLiteral("-nfe.xml: não é um arquivo comum")}, false, nomeada, true},
        {"a folder named with 12's key in the month's folder", pastaComChave(doMes), 1, {10, 14},
         contingencia + QStringList{QStringLiteral("-nfe.xml: é uma pasta")}, false, nomeada, true},
        {"a FIFO named with 12's key in the next month's folder", fifo(seguinte, QStringLiteral("-nfe.xml")), 1,
         {10, 14}, contingencia + QStringList{QStringLiteral("-nfe.xml: não é um arquivo comum")}, false, nomeada, true},
        {"a folder named with 12's key in the next month's folder", pastaComChave(seguinte), 1, {10, 14},
         contingencia + QStringList{QStringLiteral("-nfe.xml: é uma pasta")}, false, nomeada, true},
        {"a FIFO named as 12's cancellation in the event folder", fifo(eventos, QStringLiteral("11011101-procEventoNFe.xml")),
         1, {10, 14}, contingencia + QStringList{QStringLiteral("-procEventoNFe.xml: não é um arquivo comum")}, false,
         nomeada, true},
        // A run stopped while rewriting venda.xml (invoice 11) two days ago left sale 12 in the
        // writer's temporary: the only trace of 12.
        {"the writer's temporary of a whole venda.xml holding sale 12",
         [&](DemoRun& d) {
             doze = VendaDoze(d);
             const QString onze = ArquivoDaNota(d, 11);
             const QString venda = d.EmitidasDir() + QStringLiteral("/venda.xml");
             ASSERT_TRUE(QFile::rename(onze, venda));
             entrada = d.EmitidasDir() + QStringLiteral("/.venda.xml.kontar-tmp-Ab12Z9");
             MonthGenerator::WriteFile(entrada, doze.xml);
             timespec t[2];
             ::clock_gettime(CLOCK_REALTIME, &t[0]);
             t[0].tv_sec -= 48 * 3600;
             t[1] = t[0];
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(entrada).constData(), t, 0), 0);
         },
         1, {10, 14}, contingencia, false,
         [&](DemoRun& d) {
             nomeada(d);
             EXPECT_EQ(fiscal::test::ReadBytes(entrada), doze.xml) << "the only trace of 12 was swept";
         },
         true},
    });
}
