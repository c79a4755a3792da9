// The collect over files it does not read as invoices: a name it skips, a document of another
// kind, a text in UTF-16. Every number such a file shows used gets a row consulted by its key, and
// only an invoice cut before its key stops the step.
#include "app/frm_kontar.h"

#include "fiscal/base/utils.h"
#include "platform/core/clock.h"
#include "platform/core/folder_listing.h"
#include "tests/app/relogio_da_venda.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fiscal;
using namespace fiscal::app;
using dataset::TMemTable;
using fiscal::test::GeneratedInvoice;
using fiscal::test::MonthGenerator;
using fiscal::test::MonthInvoice;
using fiscal::test::ScriptedDialogs;

namespace {

constexpr int kMes = 3;

// A main window of a production shop over its own program folder, the reference month chosen,
// and a generator of the shop's invoices for that month and the next.
struct Loja {
    fiscal::test::TempDir dir;
    QString pastaAnterior = ApplicationPath();
    std::unique_ptr<TfrmKontar> w;
    std::unique_ptr<MonthGenerator> gen;
    std::unique_ptr<MonthGenerator> seguinte;
    int ano = 0;

    Loja()
    {
        SetApplicationPath(dir.Path() + QLatin1Char('/'));
        w = std::make_unique<TfrmKontar>(QStringList{QStringLiteral("nfe_kontar")});
        w->RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
        // of PR, as the generated invoices are
        w->RORuNFe.Configuracoes().WebServices().SetUF(QStringLiteral("PR"));
        w->edtAno->setCurrentIndex(1);
        ano = w->edtAno->currentText().toInt();
        w->edtMes->setCurrentIndex(kMes - 1);
        gen = std::make_unique<MonthGenerator>(fiscal::test::DefaultMonthFolders(dir.Path()), ano, kMes);
        seguinte = std::make_unique<MonthGenerator>(fiscal::test::DefaultMonthFolders(dir.Path()), ano, kMes + 1);
        GeneratedInvoice g;
        MonthInvoice m;
        m.number = 1;
        gen->InvoiceXml(m, &g);
        w->CnpjDaLoja = [c = g.key.mid(6, 14)] { return c; };
    }
    ~Loja()
    {
        w.reset();
        SetApplicationPath(pastaAnterior);
    }

    GeneratedInvoice Nota(int numero, const QString& nome = QString())
    {
        MonthInvoice n;
        n.number = numero;
        n.fileName = nome;
        return gen->AddInvoice(n);
    }
    // The invoice's text, not filed.
    QByteArray Xml(int numero, GeneratedInvoice* g = nullptr)
    {
        MonthInvoice n;
        n.number = numero;
        return gen->InvoiceXml(n, g);
    }
    void Escrever(const QString& nome, const QByteArray& bytes)
    {
        MonthGenerator::WriteFile(gen->InvoiceFolder() + QLatin1Char('/') + nome, bytes);
    }
};

QVariant Valor(const TMemTable& t, int row, const char* field)
{
    return t.ValueAt(row, t.FieldIndex(QString::fromLatin1(field)));
}

std::vector<qint64> Coluna(const TMemTable& t, const char* field)
{
    std::vector<qint64> out;
    for (int r = 0; r < t.RecordCount(); ++r)
        out.push_back(Valor(t, r, field).toLongLong());
    return out;
}

int LinhaDe(const TMemTable& t, qint64 numero)
{
    for (int r = 0; r < t.RecordCount(); ++r)
        if (Valor(t, r, "ID_NOTA").toLongLong() == numero)
            return r;
    return -1;
}

// The text in UTF-16 (little-endian, with its byte-order mark), declared as such.
QByteArray Utf16(QByteArray xml)
{
    xml.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    QStringEncoder codificador(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return codificador.encode(QString::fromUtf8(xml));
}

const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const QByteArray kNs = "\"http://www.portalfiscal.inf.br/nfe\"";

}  // namespace

// Each row: the month's invoices around the odd file, the rows and gaps the step leaves, and the
// one line naming each file left out.
TEST(ColetarArquivos, AFileNotReadAsInvoicesStillShowsItsNumbersUsed)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    struct Caso {
        const char* nome;
        std::function<void(Loja&)> preparar;
        std::vector<qint64> notas;
        std::vector<qint64> saltos;
        QStringList linhas;  // a part of each line naming a file; none: no message
        // Invoice 1002's row is unconfirmed, from the file of that name, to be consulted.
        QString consultada = {};
    };
    const std::vector<Caso> casos = {
        // An extension in any letter case is the folder's document, read as the lower-case one is.
        {"an invoice saved as -NFE.XML, read whole",
         [](Loja& l) {
             l.Nota(1001);
             l.Nota(1002, QStringLiteral("venda-NFE.XML"));
             l.Nota(1003);
         },
         {1001, 1002, 1003}, {}, {}},
        {"a .XML copy of an invoice read whole gives no second row",
         [](Loja& l) {
             const QString inteira = l.Nota(1001).path;
             l.Escrever(QStringLiteral("copia.XML"), fiscal::test::ReadBytes(inteira));
             l.Nota(1002);
         },
         {1001, 1002}, {}, {QStringLiteral("/copia.XML: cópia da Nota Fiscal 1001")}},
        // What the next month's folder holds is that month's concern: it is not named.
        {"a .XML in the next month's folder with a sale of the month",
         [](Loja& l) {
             l.Nota(1001);
             l.Nota(1003);
             MonthGenerator::WriteFile(l.seguinte->InvoiceFolder() + QStringLiteral("/tardia.XML"), l.Xml(1002));
         },
         {1001, 1002, 1003}, {}, {}},
        {"a .XML with no key of the shop's month keeps the gap",
         [](Loja& l) {
             l.Nota(1001);
             l.Nota(1003);
             l.Escrever(QStringLiteral("LEIA.XML"), "x");
             MonthInvoice fora;
             fora.number = 1002;
             fora.emission = QDateTime(QDate(l.ano, kMes, 1).addDays(-1), QTime(23, 59, 59), Qt::UTC);
             l.Escrever(QStringLiteral("outro-mes.XML"), l.gen->InvoiceXml(fora));
         },
         {1001, 1003}, {1002},
         {QStringLiteral("/LEIA.XML: não contém uma Nota Fiscal completa"),
          QStringLiteral("/outro-mes.XML: emitida em 02/")}},
        // A word in the text is no invoice: only the document's root in the invoice namespace is.
        {"settings, a log and a root of another namespace are named and passed over",
         [](Loja& l) {
             l.Nota(1001);
             l.Nota(1002);
             l.Escrever(QStringLiteral("config.xml"), kDeclaracao + "<config><NFeSerie>1</NFeSerie></config>");
             l.Escrever(QStringLiteral("log.xml"), "<log><l>10:42 Envio:NFe autorizada</l><l><infNFe</l></log>");
             l.Escrever(QStringLiteral("outro.xml"),
                        kDeclaracao + "<!-- <NFe xmlns=" + kNs + "> --><NFe xmlns=\"urn:outro\"><infNFe Id=\"NFe41");
         },
         {1001, 1002}, {},
         {QStringLiteral("/config.xml: não contém uma Nota Fiscal completa"),
          QStringLiteral("/log.xml: não contém uma Nota Fiscal completa"),
          QStringLiteral("/outro.xml: não contém uma Nota Fiscal completa")}},
        {"an invoice in UTF-16 cut short, no key in its name",
         [](Loja& l) {
             l.Nota(1001);
             const QByteArray xml = l.Xml(1002);
             l.Escrever(QStringLiteral("venda.xml"), Utf16(xml.left(xml.size() * 2 / 3)));
             l.Nota(1003);
         },
         {1001, 1002, 1003}, {},
         {QStringLiteral("/venda.xml: não contém uma Nota Fiscal completa; será consultada pela chave ")},
         QStringLiteral("venda.xml")},
    };
    // A fatal failure ends its row only.
    const auto conferir = [](const Caso& c) {
        try {
            Loja l;
            c.preparar(l);
            ScriptedDialogs dialogs;  // any other message box fails the row
            if (!c.linhas.isEmpty())
                dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
            l.w->btnColetar->click();
            ASSERT_EQ(dialogs.Calls().size(), c.linhas.isEmpty() ? 0u : 1u);
            if (!c.linhas.isEmpty()) {
                const QStringList linhas = dialogs.Calls()[0].text.split(QLatin1Char('\n'));
                EXPECT_EQ(linhas.size(), c.linhas.size() + 1) << dialogs.Calls()[0].text.toStdString();
                for (const QString& esperada : c.linhas)
                    EXPECT_EQ(linhas.filter(esperada).size(), 1) << esperada.toStdString();
            }
            EXPECT_TRUE(l.w->btnApurar->isEnabled());
            const TMemTable& t = l.w->tblNotasFiscais;
            EXPECT_EQ(Coluna(t, "ID_NOTA"), c.notas);
            EXPECT_EQ(Coluna(l.w->tblInutilizacoes, "NR_INU"), c.saltos);
            if (!c.consultada.isEmpty()) {
                GeneratedInvoice g;
                l.Xml(1002, &g);
                const int r = LinhaDe(t, 1002);
                ASSERT_GE(r, 0);
                EXPECT_EQ(Valor(t, r, "CD_CHAVE").toString(), g.key);
                EXPECT_FALSE(Valor(t, r, "TP_CONFIRMADA").toBool());
                EXPECT_EQ(Valor(t, r, "TP_AMBIENTE").toInt(), 1);
                EXPECT_TRUE(Valor(t, r, "TX_ARQUIVO").toString().endsWith(QLatin1Char('/') + c.consultada));
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        conferir(c);
    }
}

// An invoice whose number cannot be told, in any shape an invoice file takes, ends the step at
// that file: the rows before it stay and step 2 stays disabled.
TEST(ColetarArquivos, AnInvoiceCutBeforeItsKeyStopsTheStep)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    const QByteArray nfe = "<NFe xmlns=" + kNs + "><infNFe versao=\"4.00\" Id=\"NFe41";
    const struct {
        const char* nome;
        QByteArray texto;
    } casos[] = {
        {"an authorised invoice's wrapper", kDeclaracao + "<procNFe versao=\"4.00\" xmlns=" + kNs + ">" + nfe},
        {"under a prefix",
         kDeclaracao + "<nfe:nfeProc versao=\"4.00\" xmlns:nfe=" + kNs + "><nfe:NFe><nfe:infNFe Id=\"NFe41"},
        {"a batch", kDeclaracao + "<enviNFe versao=\"4.00\" xmlns=" + kNs + "><idLote>1</idLote>" + nfe},
        {"in UTF-16", Utf16(kDeclaracao + nfe)},
        {"its start tag cut in the namespace", kDeclaracao + "<!-- caixa 2 --><NFe xmlns=\"http://www.portalfis"},
        // Cut before its root's name is whole: nothing says it is not an invoice.
        {"empty", QByteArray()},
        {"its declaration alone", kDeclaracao},
        {"cut in its root's name under a prefix", kDeclaracao + "<nfe:nfeP"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        [&] {
            Loja l;
            l.Nota(1001);
            l.Escrever(QStringLiteral("sem-chave.xml"), c.texto);
            ScriptedDialogs dialogs;
            dialogs.Expect(ScriptedDialogs::Kind::Erro);
            l.w->btnColetar->click();
            ASSERT_EQ(dialogs.Calls().size(), 1u);
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(
                QDir::toNativeSeparators(l.gen->InvoiceFolder() + QStringLiteral("/sem-chave.xml")) +
                QStringLiteral("\" não contém uma Nota Fiscal completa e sua chave de acesso não pôde ser lida")))
                << dialogs.Calls()[0].text.toStdString();
            EXPECT_EQ(Coluna(l.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001}));
            EXPECT_FALSE(l.w->btnApurar->isEnabled());
        }();
    }
}

// A file far larger than any the shop files stops the step, named as too large, in every folder
// the collect reads, whatever its name; it is never read whole (a sparse one of gigabytes: the
// benchmark bench_grande measures the memory).
TEST(ColetarArquivos, AFileTooLargeToBeTheShopsStopsTheStep)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    const struct {
        const char* nome;
        std::function<QString(Loja&)> pasta;
        QString arquivo;
    } casos[] = {
        {"the month's invoice folder", [](Loja& l) { return l.gen->InvoiceFolder(); }, QStringLiteral("backup.bak")},
        {"the next month's invoice folder", [](Loja& l) { return l.seguinte->InvoiceFolder(); },
         QStringLiteral("grande.xml")},
        {"the month's event folder", [](Loja& l) { return l.gen->EventFolder(); }, QStringLiteral("grande.xml")},
        {"the next month's event folder", [](Loja& l) { return l.seguinte->EventFolder(); },
         QStringLiteral("grande.xml")},
        {"the next month's voiding folder", [](Loja& l) { return l.gen->VoidingFolder(true); },
         QStringLiteral("grande-procInutNFe.xml")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        [&] {
            Loja l;
            l.Nota(1001);
            l.Nota(1003);
            const QString caminho = c.pasta(l) + QLatin1Char('/') + c.arquivo;
            MonthGenerator::WriteFile(caminho, QByteArray());
            {
                QFile f(caminho);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_TRUE(f.resize(33 * 1024 * 1024));  // holes
            }
            ScriptedDialogs dialogs;
            dialogs.Expect(ScriptedDialogs::Kind::Erro);
            l.w->btnColetar->click();
            ASSERT_EQ(dialogs.Calls().size(), 1u);
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("Erro ao ler o arquivo \"%1\": é grande demais "
                                                                        "(mais de 32 MB)")
                                                             .arg(QDir::toNativeSeparators(caminho))))
                << dialogs.Calls()[0].text.toStdString();
            EXPECT_EQ(l.w->tblInutilizacoes.RecordCount(), 0);
            EXPECT_FALSE(l.w->btnApurar->isEnabled());
        }();
    }
}

// A file of the next month's folder that could hide an invoice may be a sale being written now: it
// is read again after a pause, taken when whole by then, and still cut it stops the step as the
// month's own does.
TEST(ColetarArquivos, ANextMonthsCutFileIsReadAgainAfterAPause)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    for (const bool completa : {true, false}) {
        SCOPED_TRACE(completa ? "written whole during the pause" : "still cut");
        Loja l;
        l.Nota(1001);
        l.Nota(1003);
        const QString arquivo = l.seguinte->InvoiceFolder() + QStringLiteral("/venda.xml");
        const QByteArray xml = l.Xml(1002);
        MonthGenerator::WriteFile(arquivo, xml.left(xml.indexOf("Id=\"NFe") + 7));
        fiscal::test::RelogioDaVenda relogio;
        if (completa)
            relogio.aoEsperar = [&] { MonthGenerator::WriteFile(arquivo, xml); };
        ScopedClock instalado(&relogio);
        ScriptedDialogs dialogs;
        if (!completa)
            dialogs.Expect(ScriptedDialogs::Kind::Erro);
        l.w->btnColetar->click();
        EXPECT_EQ(relogio.pausas, 1);
        if (completa) {
            EXPECT_TRUE(dialogs.Calls().empty());
            EXPECT_EQ(Coluna(l.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1003}));
            EXPECT_TRUE(Valor(l.w->tblNotasFiscais, 1, "TP_CONFIRMADA").toBool());
            EXPECT_EQ(l.w->tblInutilizacoes.RecordCount(), 0);
            EXPECT_TRUE(l.w->btnApurar->isEnabled());
        } else {
            ASSERT_EQ(dialogs.Calls().size(), 1u);
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(
                QDir::toNativeSeparators(arquivo) +
                QStringLiteral("\", na pasta do mês seguinte e lido de novo após uma pausa, não contém uma Nota Fiscal "
                               "completa e sua chave de acesso não pôde ser lida")))
                << dialogs.Calls()[0].text.toStdString();
            EXPECT_EQ(l.w->tblInutilizacoes.RecordCount(), 0);
            EXPECT_FALSE(l.w->btnApurar->isEnabled());
        }
    }
}

// An empty file in the next month's invoice or event folder (a till that stopped before writing its
// sale, hours ago) shows no sale: the collect ends normally, without a pause. In the month's own
// folder it still stops the step.
TEST(ColetarArquivos, AnEmptyFileInTheNextMonthsFoldersHoldsNothing)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    struct Caso {
        const char* nome;
        std::function<QString(Loja&)> pasta;
        bool para;
    };
    const Caso casos[] = {
        {"the next month's invoices", [](Loja& l) { return l.seguinte->InvoiceFolder(); }, false},
        {"the next month's events", [](Loja& l) { return l.seguinte->EventFolder(); }, false},
        {"the month's own invoices", [](Loja& l) { return l.gen->InvoiceFolder(); }, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Loja l;
        l.Nota(1001);
        l.Nota(1003);
        MonthGenerator::WriteFile(c.pasta(l) + QStringLiteral("/venda-99.tmp"), QByteArray());
        fiscal::test::RelogioDaVenda relogio;
        ScopedClock instalado(&relogio);
        ScriptedDialogs dialogs;
        if (c.para)
            dialogs.Expect(ScriptedDialogs::Kind::Erro);
        l.w->btnColetar->click();
        EXPECT_EQ(l.w->btnApurar->isEnabled(), !c.para);
        if (c.para)
            continue;
        EXPECT_TRUE(dialogs.Calls().empty()) << dialogs.Calls()[0].text.toStdString();
        EXPECT_EQ(relogio.pausas, 0);
        EXPECT_EQ(Coluna(l.w->tblInutilizacoes, "NR_INU"), std::vector<qint64>{1002});
    }
}

// A folder named in Latin-1 (copied from a Windows share) is walked by its bytes: its invoice is read
// whole, and a file there that stops the step is named with each such byte escaped.
TEST(ColetarArquivos, AFolderNamedInLatin1IsReadAndNamedEscaped)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Loja l;
    l.Nota(1001);
    l.Nota(1003);
    const QByteArray pasta = QFile::encodeName(l.gen->InvoiceFolder()) + "/caixa-s\xe9rie2";
    ASSERT_EQ(::mkdir(pasta.constData(), 0755), 0);
    const QString nota = l.Nota(1002).path;
    ASSERT_EQ(::rename(QFile::encodeName(nota).constData(), (pasta + "/1002.xml").constData()), 0);
    {
        ScriptedDialogs dialogs;
        l.w->btnColetar->click();
        EXPECT_TRUE(dialogs.Calls().empty());
        EXPECT_EQ(Coluna(l.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1003}));
        EXPECT_TRUE(Valor(l.w->tblNotasFiscais, 1, "TP_CONFIRMADA").toBool());
        EXPECT_EQ(NameToBytes(Valor(l.w->tblNotasFiscais, 1, "TX_ARQUIVO").toString()), pasta + "/1002.xml");
    }
    const QByteArray xml = l.Xml(1004);
    const QByteArray cortada = pasta + "/sem-chave.xml";
    const int fd = ::open(cortada.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray parte = xml.left(xml.indexOf("Id=\"NFe") + 7);
    ASSERT_EQ(::write(fd, parte.constData(), static_cast<size_t>(parte.size())), parte.size());
    ::close(fd);
    ScriptedDialogs dialogs;
    dialogs.Expect(ScriptedDialogs::Kind::Erro);
    l.w->btnColetar->click();
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("/caixa-s\\xe9rie2/sem-chave.xml\" não contém uma Nota Fiscal")))
        << dialogs.Calls()[0].text.toStdString();
}
