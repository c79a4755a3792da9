/*
 * Exercises the window's collect step end to end. Each test uses MonthGenerator to write a month
 * of invoice, event and voiding files into a temporary program folder, then clicks the collect
 * button. It then checks the three tables the step fills, the single summary or error dialog,
 * whether step 2 is enabled, and the invoice collection behind the rows. Janela ties one window to
 * its own folder and reference month, and the small helpers read table cells by field name.
 * Table-driven tests build a fresh Janela for each case, so no files or state pass from one case
 * to the next. ScriptedDialogs must be told before the click which message box to expect.
 */
#include "app/frm_kontar.h"

#include "app/passos_etapas.h"
#include "app/working_tables.h"
#include "fiscal/base/event_types.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/month_generator.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

using namespace fiscal;
using namespace fiscal::app;
using dataset::TMemTable;
using fiscal::test::GeneratedInvoice;
using fiscal::test::MonthEvent;
using fiscal::test::MonthGenerator;
using fiscal::test::MonthInvoice;
using fiscal::test::MonthVoiding;
using fiscal::test::ScriptedDialogs;

namespace {

// The reference month every test selects. Folders and dates that depend on the month are built
// from it; for example, kMes + 1 zero-padded gives the next month's folder suffix "04".
constexpr int kMes = 3;

// A main window over its own program folder, with the reference month chosen and a generator
// for that month.
struct Janela {
    // Declared before w, so it is destroyed after the window. The window's whole program folder
    // lives inside it.
    fiscal::test::TempDir dir;
    // Member initialisers run before the constructor body, so this holds the program path in force
    // before SetApplicationPath replaces it.
    QString pastaAnterior = ApplicationPath();
    std::unique_ptr<TfrmKontar> w;
    // Created only when the shared XML fixtures are present. Every test that calls Nota or uses
    // gen first runs FISCAL_REQUIRE_SHARED, which guards against the null pointer.
    std::unique_ptr<MonthGenerator> gen;
    // Taken from the year combo's text after its second entry is chosen, so folders and dates
    // follow whatever year that entry shows.
    int ano = 0;
    // Stays empty when the fixtures are missing. Otherwise it holds the shop's CNPJ as cut from a
    // generated key.
    QString cnpj;

    Janela()
    {
        // Switched before the window is created, so any read of the program path during
        // construction already gets the temporary folder with its trailing slash.
        SetApplicationPath(dir.Path() + QLatin1Char('/'));
        w = std::make_unique<TfrmKontar>(QStringList{QStringLiteral("nfe_kontar")});
        // A shop in production, as the generated invoices are.
        w->RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
        // of PR, as the generated invoices are
        w->RORuNFe.Configuracoes().WebServices().SetUF(QStringLiteral("PR"));
        // Index 1 is the combo's second year. ano is read back from the text rather than computed,
        // so it always matches the combo.
        w->edtAno->setCurrentIndex(1);
        ano = w->edtAno->currentText().toInt();
        // The month combo is zero-based: kMes - 1 = 2 selects month 3.
        w->edtMes->setCurrentIndex(kMes - 1);
        // Without the fixtures, the window is still built, so ListDir can run, but no generator or
        // CNPJ is set up.
        if (!fiscal::test::SharedPath(QStringLiteral("fixtures/xml")).isEmpty()) {
            gen = std::make_unique<MonthGenerator>(fiscal::test::DefaultMonthFolders(dir.Path()), ano, kMes);
            // The generated invoices are the shop's.
            GeneratedInvoice g;
            // The invoice XML is generated only to learn its key and is never written to the
            // month's folders.
            MonthInvoice m;
            m.number = 1;
            gen->InvoiceXml(m, &g);
            // Characters 6 to 19 of the key (14 characters) are taken as the CNPJ. The window is
            // told this is the shop's, so the generated invoices count as the shop's own.
            cnpj = g.key.mid(6, 14);
            // The lambda holds its own copy of the CNPJ, so the callback does not depend on this
            // Janela's member.
            w->CnpjDaLoja = [c = cnpj] { return c; };
        }
    }
    ~Janela()
    {
        // Resetting w explicitly destroys the window before the old path comes back. Left to
        // member destruction, it would only happen after this body, that is, after the restore.
        w.reset();
        SetApplicationPath(pastaAnterior);
    }

    // Writes one invoice of the month into the generator's folders and returns what was generated.
    // Its key, path and protocol let cases build events or alter the file.
    GeneratedInvoice Nota(int numero, bool autorizada = true)
    {
        MonthInvoice n;
        n.number = numero;
        n.authorised = autorizada;
        return gen->AddInvoice(n);
    }
};

// Looks the field up by name on every call. An unknown name or an out-of-range row gives whatever
// ValueAt returns for it.
QVariant Valor(const TMemTable& t, int row, const char* field)
{
    return t.ValueAt(row, t.FieldIndex(QString::fromLatin1(field)));
}

// Reads one column from top to bottom in table order, so comparisons against it also check the row
// order. A null cell converts to 0.
std::vector<qint64> Coluna(const TMemTable& t, const char* field)
{
    std::vector<qint64> out;
    for (int r = 0; r < t.RecordCount(); ++r)
        out.push_back(Valor(t, r, field).toLongLong());
    return out;
}

// Returns the first row whose value equals v under QVariant comparison, or -1 when none does.
// Callers that index with the result check it first where the row may be missing.
int LinhaDe(const TMemTable& t, const char* field, const QVariant& v)
{
    for (int r = 0; r < t.RecordCount(); ++r)
        if (Valor(t, r, field) == v)
            return r;
    return -1;
}

QString Texto(const TMemTable& t, int row, const char* field) { return Valor(t, row, field).toString(); }

// Table dates are held as doubles and turned into a 19-character ISO text without an offset. This
// matches the first 19 characters of an XML dhEmi or dhRecbto. An absent value gives an empty
// string.
QString DataXml(const QVariant& v)
{
    return v.isValid() ? ToQDateTime(v.toDouble()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

// Parses an XML decimal amount into cents. "12.5" gives 12 * 100 + "50" = 1250; "12" gives 1200,
// because the missing fraction pads to "00"; "0.05" gives 5.
qint64 CentavosXml(const QString& s)
{
    const QStringList p = s.split(QLatin1Char('.'));
    return p.value(0).toLongLong() * 100 + p.value(1).leftJustified(2, QLatin1Char('0')).toLongLong();
}

// Writes through the generator's own file writer, so hand-made files land the same way as
// generated ones.
void Escrever(const QString& path, const QByteArray& bytes) { MonthGenerator::WriteFile(path, bytes); }

// Every table as its values, to compare two collects.
std::vector<std::vector<QVariant>> Conteudo(const TMemTable& t)
{
    // Snapshots every cell of every row in order, so two collects over the same month can be
    // compared whole.
    std::vector<std::vector<QVariant>> out;
    for (int r = 0; r < t.RecordCount(); ++r) {
        std::vector<QVariant> linha;
        for (int f = 0; f < t.FieldCount(); ++f)
            linha.push_back(t.ValueAt(r, f));
        out.push_back(linha);
    }
    return out;
}

// One row of the edge-case table: a name for the trace, a setup run before the click, and checks
// run after it.
struct Caso {
    const char* name;
    // Writes the month's files into the Janela's folders before any dialog expectation is set.
    std::function<void(Janela&)> preparar;
    // Runs after the collect. An ASSERT inside it leaves only this lambda, not the whole test.
    std::function<void(Janela&)> conferir;
    // Lines the one message of files left out must hold ("<file name>: <reason>"); none: no message.
    QStringList naoColetados = {};
};

}  // namespace

// Checks the generator's check-digit routine against a fixed 43-digit key body. Keys built later
// in this file with KeyCheckDigit rely on it.
TEST(MonthGenerator, KeyCheckDigitOfThePublishedExample)
{
    EXPECT_EQ(MonthGenerator::KeyCheckDigit(QStringLiteral("5206043300991100250655012000000780026730161")), 5);
}

// The collect's edge cases, each on a small month of its own.
TEST(Coletar, EdgeCasesOfTheMonth)
{
    // Skips the test when the shared fixtures are missing. Every case below needs Janela::gen.
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    const std::vector<Caso> casos = {
        {"a missing number becomes the only voiding row",
         [](Janela& j) {
             // Number 1003 is never written, so it is the one gap between the lowest and highest
             // number.
             for (int n : {1001, 1002, 1004, 1005})
                 j.Nota(n);
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1004, 1005}));
             EXPECT_EQ(Coluna(inu, "NR_INU"), (std::vector<qint64>{1003}));
             // The aggregates give the lowest and highest invoice number as text, 1001 and 1005
             // here.
             EXPECT_EQ(j.w->tblNotasFiscais.AggregateText(QStringLiteral("ID_MIN_NOTA")), QStringLiteral("1001"));
             EXPECT_EQ(j.w->tblNotasFiscais.AggregateText(QStringLiteral("ID_MAX_NOTA")), QStringLiteral("1005"));
             // A gap with no stored voiding is yellow, and a confirmed invoice is lime, when not
             // drawn as the current row.
             EXPECT_EQ(CorInutilizacao(inu, 0, false), kAmarelo);
             EXPECT_EQ(CorNotaFiscal(j.w->tblNotasFiscais, 0, false), kLima);
         }},
        {"a stored voiding in the following month fills its row",
         [](Janela& j) {
             for (int n : {1001, 1002, 1004})
                 j.Nota(n);
             // The voiding has no range end set; the checks expect it to cover 1003 alone. With no
             // followingMonth set, the case name places it in the next month's folder.
             MonthVoiding v;
             v.first = 1003;
             const auto g = j.gen->AddVoiding(v);
             // preparar and conferir share only the Janela. The generated protocol, path,
             // justification, answer text and receipt time are carried to the checks through a
             // file in the temporary folder, one value per line.
             Escrever(j.dir.File(QStringLiteral("esperado.txt")),
                      (g.protocol + QLatin1Char('\n') + g.path + QLatin1Char('\n') + g.xJust + QLatin1Char('\n') +
                       g.xMotivo + QLatin1Char('\n') + g.receipt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
                          .toUtf8());
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             // Exactly one gap, 1003, so row 0 is its row.
             ASSERT_EQ(inu.RecordCount(), 1);
             const QStringList esperado =
                 QString::fromUtf8(fiscal::test::ReadBytes(j.dir.File(QStringLiteral("esperado.txt")))).split('\n');
             EXPECT_EQ(Texto(inu, 0, "CD_PROTOCOLO"), esperado.value(0));
             EXPECT_EQ(Texto(inu, 0, "TX_ARQUIVO"), esperado.value(1));
             EXPECT_EQ(Texto(inu, 0, "TX_JUSTIFICATIVA"), esperado.value(2));
             EXPECT_EQ(Texto(inu, 0, "TX_RETORNO"), esperado.value(3));
             // The receipt was written in the same 19-character format DataXml produces, so the
             // texts compare directly.
             EXPECT_EQ(DataXml(Valor(inu, 0, "DT_RECIBO")), esperado.value(4));
             // A gap filled from a stored result turns lime.
             EXPECT_EQ(CorInutilizacao(inu, 0, false), kLima);
         }},
        // A point of sale that files by the day an invoice was saved: the month's last sale sits in
        // the next month's folder. That month's own invoices, and a file there that cannot be
        // read yet, are left to it: the first unnamed, the second named, neither stopping the step.
        {"a sale of the month filed in the next month's folder is taken",
         [](Janela& j) {
             for (int n : {1001, 1002})
                 j.Nota(n);
             // 1004 is generated for this month but written by hand into the next month's folder,
             // under the standard key-nfe.xml name.
             MonthInvoice tardia;
             tardia.number = 1004;
             GeneratedInvoice g;
             const QByteArray xml = j.gen->InvoiceXml(tardia, &g);
             // Drops the two-digit month at the end of this month's folder and appends the next
             // month zero-padded: 3 + 1 gives "04".
             const QString seguinte = j.gen->InvoiceFolder().chopped(2) +
                                      QString::number(kMes + 1).rightJustified(2, QLatin1Char('0'));
             Escrever(seguinte + QLatin1Char('/') + g.key + QStringLiteral("-nfe.xml"), xml);
             // A generator for the following month adds that month's own invoice 1010 to the same
             // folder. The checks expect no row for it.
             MonthGenerator proximo(fiscal::test::DefaultMonthFolders(j.dir.Path()), j.ano, kMes + 1);
             MonthInvoice propria;
             propria.number = 1010;
             proximo.AddInvoice(propria);
             // A copy of 1004 with its versao attribute removed. It must be named with that fault
             // and not stop the step.
             QByteArray sem = j.gen->InvoiceXml(tardia);
             sem.replace(" versao=\"4.00\">", ">");
             Escrever(seguinte + QStringLiteral("/sendo-gravada.xml"), sem);
         },
         [](Janela& j) {
             // 1004 is taken from the next folder, so 1003 is the only gap. 1010 belongs to the
             // next month and gives no row.
             EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1004}));
             EXPECT_EQ(Coluna(j.w->tblInutilizacoes, "NR_INU"), (std::vector<qint64>{1003}));
         },
         {QStringLiteral("/sendo-gravada.xml: Não encontrei o atributo: versao")}},
        // Only a result that reads whole, of this shop's environment and of the folder's year, is
        // proof: the others are named and their numbers stay pending.
        {"stored voidings cut short, of another environment or of another year are no proof",
         [](Janela& j) {
             for (int n : {1001, 1005})
                 j.Nota(n);
             // Three stored voidings: 1002 cut short, 1003 of another environment and 1004 of the
             // previous year. Each must leave its number a bare gap.
             MonthVoiding v;
             v.first = 1002;
             const auto cortada = j.gen->AddVoiding(v);
             const QByteArray bytes = fiscal::test::ReadBytes(cortada.path);
             // Dropping the last 30 bytes leaves a result that does not read whole.
             Escrever(cortada.path, bytes.left(bytes.size() - 30));
             v.first = 1003;
             v.tpAmb = 2;
             j.gen->AddVoiding(v);
             v.first = 1004;
             // tpAmb goes back to 0, as it was for 1002. Only the year differs for 1004.
             v.tpAmb = 0;
             // The receipt falls on day 2 of the month after the reference month, a year earlier,
             // and the file gets its own name so its message line can be matched by it.
             v.receipt = QDateTime(QDate(j.ano - 1, kMes + 1, 2), QTime(10, 0), Qt::UTC);
             v.fileName = QStringLiteral("ano-anterior-procInutNFe.xml");
             j.gen->AddVoiding(v);
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             // All three numbers stay gap rows, and none gets a receipt date from the rejected
             // results.
             EXPECT_EQ(Coluna(inu, "NR_INU"), (std::vector<qint64>{1002, 1003, 1004}));
             for (int r = 0; r < inu.RecordCount(); ++r)
                 EXPECT_TRUE(Valor(inu, r, "DT_RECIBO").isNull()) << r;
         },
         {QStringLiteral("resultado de inutilização incompleto ou sem a resposta da SEFAZ"),
          QStringLiteral("inutilização de outro ambiente ou ano (ambiente 2, ano"),
          QStringLiteral("ano-anterior-procInutNFe.xml: inutilização de outro ambiente ou ano (ambiente 1, ano")}},
        {"a voiding filed in the reference month's own folder is found",
         [](Janela& j) {
             for (int n : {1001, 1002, 1004})
                 j.Nota(n);
             MonthVoiding v;
             v.first = 1003;
             // Written into the reference month's own folder instead of the following one, and it
             // must still fill the gap.
             v.followingMonth = false;
             j.gen->AddVoiding(v);
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             ASSERT_EQ(inu.RecordCount(), 1);
             EXPECT_FALSE(Texto(inu, 0, "CD_PROTOCOLO").isEmpty());
             EXPECT_TRUE(Valor(inu, 0, "DT_RECIBO").isValid());
         }},
        {"a voided range fills every number in it",
         [](Janela& j) {
             // 1003 to 1005 are missing; the stored range covers only 1003 and 1004.
             for (int n : {1001, 1002, 1006})
                 j.Nota(n);
             MonthVoiding v;
             v.first = 1003;
             v.last = 1004;
             j.gen->AddVoiding(v);
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             // One row per number: 1003 and 1004 share the single result's protocol and file,
             // while 1005 stays an empty gap.
             EXPECT_EQ(Coluna(inu, "NR_INU"), (std::vector<qint64>{1003, 1004, 1005}));
             EXPECT_FALSE(Texto(inu, 0, "CD_PROTOCOLO").isEmpty());
             EXPECT_EQ(Texto(inu, 1, "CD_PROTOCOLO"), Texto(inu, 0, "CD_PROTOCOLO"));
             EXPECT_EQ(Texto(inu, 1, "TX_ARQUIVO"), Texto(inu, 0, "TX_ARQUIVO"));
             EXPECT_EQ(Texto(inu, 2, "CD_PROTOCOLO"), QString());
             EXPECT_FALSE(Valor(inu, 2, "DT_RECIBO").isValid());
         }},
        {"the authority's protocol wins over a later \"already voided\" without one",
         [](Janela& j) {
             for (int n : {1001, 1002, 1004})
                 j.Nota(n);
             // Two results for 1003, named so that the accepted one, starting with "a-", sorts
             // before the later one, starting with "z-".
             MonthVoiding aceita;
             aceita.first = 1003;
             aceita.fileName = QStringLiteral("a-aceita-procInutNFe.xml");
             const QString protocolo = j.gen->AddVoiding(aceita).protocol;
             MonthVoiding ja;
             ja.first = 1003;
             // The second result has cStat 563 and, once its nProt is removed below, no protocol.
             ja.cStat = 563;
             ja.fileName = QStringLiteral("z-ja-inutilizada-procInutNFe.xml");
             const fiscal::test::GeneratedVoiding gerada = j.gen->AddVoiding(ja);
             const QString caminho = gerada.path;
             QByteArray bytes = fiscal::test::ReadBytes(caminho);
             // Removes the generated protocol from the second file. The ASSERT confirms no nProt
             // tag is left anywhere in it.
             bytes.replace("<nProt>" + gerada.protocol.toLatin1() + "</nProt>", "");
             ASSERT_FALSE(bytes.contains("<nProt>"));
             MonthGenerator::WriteFile(caminho, bytes);
             ASSERT_FALSE(protocolo.isEmpty());
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             ASSERT_EQ(inu.RecordCount(), 1);
             // The row must keep the accepted result's protocol and file, not the later one's.
             EXPECT_NE(Texto(inu, 0, "CD_PROTOCOLO"), kProtocoloJaInutilizado);
             EXPECT_FALSE(Texto(inu, 0, "CD_PROTOCOLO").isEmpty());
             EXPECT_TRUE(Texto(inu, 0, "TX_ARQUIVO").endsWith(QStringLiteral("a-aceita-procInutNFe.xml")))
                 << Texto(inu, 0, "TX_ARQUIVO").toStdString();
         }},
        // A result whose range holds a number the month's files show used (an authorised invoice
        // of its series and environment) proves nothing, not even for the gap beside it; one over
        // an invoice not consulted yet, or used only in another series or environment, stands.
        {"a stored voiding over an authorised invoice proves nothing",
         [](Janela& j) {
             // 1001, 1003 and 1006 are authorised, and 1005 exists but is unconfirmed.
             for (int n : {1001, 1003, 1006})
                 j.Nota(n);
             j.Nota(1005, false);
             // 1004 exists only in series 2 and, as a separate file, in another environment.
             // Neither is series 1 of the shop's environment.
             MonthInvoice outra;
             outra.number = 1004;
             outra.serie = 2;
             j.gen->AddInvoice(outra);
             outra.serie = 0;
             outra.tpAmb = 2;
             outra.fileName = QStringLiteral("homologacao-1004.xml");
             j.gen->AddInvoice(outra);
             MonthVoiding v;
             // The first range, 1002 to 1003, covers the authorised 1003, so it is contradicted.
             // The second, 1004 to 1005, covers only numbers not used in series 1 of this
             // environment, so it stands.
             v.first = 1002;
             v.last = 1003;
             j.gen->AddVoiding(v);
             v.first = 1004;
             v.last = 1005;
             j.gen->AddVoiding(v);
         },
         [](Janela& j) {
             const TMemTable& inu = j.w->tblInutilizacoes;
             // 1002 and 1004 are the gaps of series 1. 1005 has an invoice row, so it is no gap
             // row even though a stored result covers it.
             EXPECT_EQ(Coluna(inu, "NR_INU"), (std::vector<qint64>{1002, 1004}));
             EXPECT_TRUE(Valor(inu, 0, "DT_RECIBO").isNull());
             EXPECT_TRUE(Texto(inu, 0, "CD_PROTOCOLO").isEmpty());
             EXPECT_TRUE(Texto(inu, 0, "TX_ARQUIVO").isEmpty());
             EXPECT_FALSE(Texto(inu, 1, "CD_PROTOCOLO").isEmpty());
             // The contradicted range leaves no stored entry for either of its numbers, while the
             // accepted one keeps 1005 for the later steps. The window flags that a stored voiding
             // was contradicted.
             EXPECT_FALSE(j.w->InutilizacoesGravadas.contains(1002));
             EXPECT_FALSE(j.w->InutilizacoesGravadas.contains(1003));
             EXPECT_TRUE(j.w->InutilizacoesGravadas.contains(1005));
             EXPECT_TRUE(j.w->InutilizacaoDesmentida);
         },
         {QStringLiteral("-procInutNFe.xml: inutilização da faixa 1002 a 1003 desmentida pelas notas do mês "
                         "(número 1003 usado)")}},
        // A stored protocol is the invoice's only exactly: its digVal as the Base64 text the
        // signature holds, its environment the invoice's. Another is named, and the invoice waits
        // unconfirmed for its consultation.
        {"a stored protocol of another letter case or environment is not the invoice's",
         [](Janela& j) {
             j.Nota(1001);
             MonthInvoice m;
             m.number = 1002;
             m.fileName = QStringLiteral("caixa-trocada.xml");
             // Both copies keep their protocol, each altered below so it no longer matches its
             // invoice.
             const QString caixa = j.gen->AddInvoice(m).path;
             m.number = 1003;
             m.fileName = QStringLiteral("outro-ambiente.xml");
             const QString ambiente = j.gen->AddInvoice(m).path;

             QByteArray bytes = fiscal::test::ReadBytes(caixa);
             // Adding the 8 characters of "<digVal>" to indexOf gives the value's start. When the
             // tag is missing, -1 + 8 = 7, which the ASSERT rejects.
             const qsizetype de = bytes.indexOf("<digVal>") + 8;
             const qsizetype ate = bytes.indexOf("</digVal>");
             ASSERT_GT(de, 8);
             QByteArray digVal = bytes.mid(de, ate - de);
             // Flips the letter case of every letter in the Base64 value. Digits and symbols stay,
             // so the text differs only in case.
             for (char& ch : digVal)
                 ch = std::isupper(static_cast<unsigned char>(ch)) ? char(std::tolower(static_cast<unsigned char>(ch)))
                                                                   : char(std::toupper(static_cast<unsigned char>(ch)));
             // Makes sure the value held at least one letter; otherwise the case would test
             // nothing.
             ASSERT_NE(digVal, bytes.mid(de, ate - de));
             bytes.replace(de, ate - de, digVal);
             Escrever(caixa, bytes);

             bytes = fiscal::test::ReadBytes(ambiente);
             const qsizetype prot = bytes.indexOf("<infProt");
             ASSERT_GT(prot, 0);
             // The search starts at infProt, so it changes the protocol's environment and not the
             // invoice's own. 16 is the length of "<tpAmb>1</tpAmb>".
             ASSERT_EQ(bytes.mid(bytes.indexOf("<tpAmb>", prot), 16), QByteArray("<tpAmb>1</tpAmb>"));
             bytes.replace(bytes.indexOf("<tpAmb>", prot), 16, "<tpAmb>2</tpAmb>");
             Escrever(ambiente, bytes);
         },
         [](Janela& j) {
             const TMemTable& t = j.w->tblNotasFiscais;
             ASSERT_EQ(Coluna(t, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1003}));
             EXPECT_TRUE(Valor(t, 0, "TP_CONFIRMADA").toBool());
             EXPECT_FALSE(Texto(t, 0, "CD_PROTOCOLO").isEmpty());
             // Rows 1 and 2 (1002 and 1003) must end unconfirmed, with no protocol taken from the
             // mismatched answer.
             for (int r : {1, 2}) {
                 EXPECT_FALSE(Valor(t, r, "TP_CONFIRMADA").toBool()) << r;
                 EXPECT_TRUE(Texto(t, r, "CD_PROTOCOLO").isEmpty()) << r;
             }
         },
         {QStringLiteral("caixa-trocada.xml: o protocolo guardado não é desta nota"),
          QStringLiteral("outro-ambiente.xml: o protocolo guardado não é desta nota")}},
        // An extension in any letter case is the folder's document, read as the lower-case one is.
        {"an upper-case extension, subfolders and hidden files read",
         [](Janela& j) {
             j.Nota(1001);
             MonthInvoice maiuscula;
             maiuscula.number = 1002;
             // The upper-case name, the nested subfolder and the dot-prefixed file must all be
             // listed and read like a plain lower-case file.
             maiuscula.fileName = QStringLiteral("A.XML");
             j.gen->AddInvoice(maiuscula);
             MonthInvoice funda;
             funda.number = 1003;
             funda.subfolder = QStringLiteral("caixa1/dia15");
             j.gen->AddInvoice(funda);
             MonthInvoice oculta;
             oculta.number = 1004;
             oculta.fileName = QStringLiteral(".oculta.xml");
             j.gen->AddInvoice(oculta);
         },
         [](Janela& j) {
             EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1003, 1004}));
             EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
             const int m = LinhaDe(j.w->tblNotasFiscais, "ID_NOTA", 1002);
             EXPECT_TRUE(Valor(j.w->tblNotasFiscais, m, "TP_CONFIRMADA").toBool());
             EXPECT_FALSE(Texto(j.w->tblNotasFiscais, m, "CD_PROTOCOLO").isEmpty());
             // The path is kept as found, upper-case extension included.
             EXPECT_TRUE(Texto(j.w->tblNotasFiscais, m, "TX_ARQUIVO").endsWith(QStringLiteral("/A.XML")));
             const int r = LinhaDe(j.w->tblNotasFiscais, "ID_NOTA", 1003);
             EXPECT_TRUE(Texto(j.w->tblNotasFiscais, r, "TX_ARQUIVO").endsWith(QStringLiteral("/caixa1/dia15/") +
                                                                             Texto(j.w->tblNotasFiscais, r, "CD_CHAVE") +
                                                                             QStringLiteral("-nfe.xml")));
         },
         {}},
        {"paths longer than the field's 200 characters are kept whole",
         [](Janela& j) {
             // 120 + 1 + 60 = 181 characters of subfolder before the temporary folder and the file
             // name are added, so each full path exceeds 200.
             const QString funda = QString(120, QLatin1Char('p')) + QStringLiteral("/") + QString(60, QLatin1Char('q'));
             MonthInvoice n;
             n.number = 1001;
             n.subfolder = funda;
             j.gen->AddInvoice(n);
             j.Nota(1003);
             MonthVoiding v;
             v.first = 1002;
             v.subfolder = funda;
             j.gen->AddVoiding(v);
         },
         [](Janela& j) {
             // Row 0 of each table is the deep file's: 1001 among the invoices and 1002 among the
             // gaps. Each path must still name an existing file.
             for (const TMemTable* t : {&j.w->tblNotasFiscais, &j.w->tblInutilizacoes}) {
                 const QString caminho = Texto(*t, 0, "TX_ARQUIVO");
                 EXPECT_GT(caminho.size(), 200);
                 EXPECT_TRUE(QFile::exists(caminho)) << caminho.toStdString();
             }
         }},
        {"an invoice of another month gives no row but stays in the collection",
         [](Janela& j) {
             j.Nota(1001);
             MonthInvoice fora;
             fora.number = 1002;
             // Emitted one second before the reference month's first day, so it falls in the
             // previous month.
             fora.emission = QDateTime(QDate(j.ano, kMes, 1).addDays(-1), QTime(23, 59, 59), Qt::UTC);
             j.gen->AddInvoice(fora);
             j.Nota(1003);
         },
         [](Janela& j) {
             EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1003}));
             EXPECT_EQ(Coluna(j.w->tblInutilizacoes, "NR_INU"), (std::vector<qint64>{1002}));
             // The rows skip 1002 and list it as a gap, but the collection still holds all three
             // invoices.
             EXPECT_EQ(j.w->RORuNFe.NotasFiscais().Count(), 3);
         },
         {QStringLiteral("-nfe.xml: emitida em 02/")}},
        {"a confirmed invoice in two files gives one row with the later path",
         [](Janela& j) {
             // The same confirmed invoice written twice under two names. Files are read in name
             // order, so b-1001.xml comes last.
             MonthInvoice n;
             n.number = 1001;
             n.fileName = QStringLiteral("a-1001.xml");
             j.gen->AddInvoice(n);
             n.fileName = QStringLiteral("b-1001.xml");
             j.gen->AddInvoice(n);
         },
         [](Janela& j) {
             const TMemTable& t = j.w->tblNotasFiscais;
             ASSERT_EQ(t.RecordCount(), 1);
             EXPECT_TRUE(Texto(t, 0, "TX_ARQUIVO").endsWith(QStringLiteral("/b-1001.xml")));
             EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
         },
         {QStringLiteral("/a-1001.xml: cópia da Nota Fiscal 1001")}},
        // One invoice is one entry of the archive: the copy is named, never consulted.
        {"an unconfirmed copy read after the confirmed one is named, not a second row",
         [](Janela& j) {
             MonthInvoice n;
             n.number = 1001;
             n.fileName = QStringLiteral("a-1001.xml");
             j.gen->AddInvoice(n);
             n.fileName = QStringLiteral("b-1001.xml");
             // The second copy is unauthorised and read after the confirmed one. It must not
             // replace or add to the collection.
             n.authorised = false;
             j.gen->AddInvoice(n);
         },
         [](Janela& j) {
             const TMemTable& t = j.w->tblNotasFiscais;
             ASSERT_EQ(t.RecordCount(), 1);
             EXPECT_TRUE(Valor(t, 0, "TP_CONFIRMADA").toBool());
             EXPECT_TRUE(Texto(t, 0, "TX_ARQUIVO").endsWith(QStringLiteral("/a-1001.xml")));
             EXPECT_EQ(j.w->RORuNFe.NotasFiscais().Count(), 1);
             EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
         },
         {QStringLiteral("/b-1001.xml: cópia da Nota Fiscal 1001")}},
        // Unregistered: a registered event would be a trace of its number; its key is consulted.
        {"a cancellation turns its invoice yellow; an unregistered one for an unknown key gets its key consulted",
         [](Janela& j) {
             // 1001 gets a registered cancellation, so it must turn yellow.
             const auto a = j.Nota(1001);
             j.Nota(1002);
             MonthEvent ev;
             ev.key = a.key;
             ev.invoiceProtocol = a.protocol;
             j.gen->AddEvent(ev);
             // 5000's XML is only generated for its key and never written, so the only sign of it
             // is the unregistered event.
             GeneratedInvoice desconhecida;
             MonthInvoice n;
             n.number = 5000;
             j.gen->InvoiceXml(n, &desconhecida);
             ev.key = desconhecida.key;
             ev.registered = false;
             j.gen->AddEvent(ev);
         },
         [](Janela& j) {
             const TMemTable& t = j.w->tblNotasFiscais;
             EXPECT_EQ(j.w->tblEventos.RecordCount(), 2);
             // 5000 gets a row of its own, unconfirmed, so its key can be consulted.
             EXPECT_EQ(Coluna(t, "ID_NOTA"), std::vector<qint64>({1001, 1002, 5000}));
             EXPECT_FALSE(Valor(t, 2, "TP_CONFIRMADA").toBool());
             EXPECT_TRUE(Valor(t, 0, "TP_CANCELADA").toBool());
             EXPECT_FALSE(Valor(t, 1, "TP_CANCELADA").toBool());
             EXPECT_EQ(CorNotaFiscal(t, 0, false), kAmarelo);
             EXPECT_EQ(CorNotaFiscal(t, 1, false), kLima);
             const TMemTable& ev = j.w->tblEventos;
             const int r = LinhaDe(ev, "CD_CHAVE", Texto(t, 0, "CD_CHAVE"));
             ASSERT_GE(r, 0);
             EXPECT_EQ(Valor(ev, r, "TP_EVENTO").toInt(), 2);
             EXPECT_EQ(Texto(ev, r, "TX_JUSTIFICATIVA"), QStringLiteral("Cancelamento por erro de digitacao"));
             // The protocol text is 15 characters long, as this check requires.
             EXPECT_EQ(Texto(ev, r, "CD_PROTOCOLO").size(), 15);
             EXPECT_TRUE(Valor(ev, r, "DT_RECIBO").isValid());
             EXPECT_TRUE(Texto(ev, r, "TX_ARQUIVO").endsWith(QStringLiteral("-procEventoNFe.xml")));
         },
         {QStringLiteral("nenhum registro da SEFAZ confirma o evento; será consultada pela chave")}},
        {"a file that is no event still adds an empty event row",
         [](Janela& j) {
             j.Nota(1001);
             // A well-formed file in the event folder that holds no event.
             Escrever(j.gen->EventFolder() + QStringLiteral("/nada.xml"), "<?xml version=\"1.0\"?><nada>1</nada>");
         },
         [](Janela& j) {
             const TMemTable& ev = j.w->tblEventos;
             ASSERT_EQ(ev.RecordCount(), 1);
             EXPECT_EQ(Texto(ev, 0, "CD_CHAVE"), QString());
             EXPECT_EQ(Texto(ev, 0, "TX_JUSTIFICATIVA"), QString());
             EXPECT_EQ(Texto(ev, 0, "CD_PROTOCOLO"), QString());
             // The row keeps only its file path. Nothing else is read, and 1001 stays uncancelled.
             EXPECT_FALSE(Valor(ev, 0, "DT_EVENTO").isValid());
             EXPECT_TRUE(Texto(ev, 0, "TX_ARQUIVO").endsWith(QStringLiteral("/nada.xml")));
             EXPECT_FALSE(Valor(j.w->tblNotasFiscais, 0, "TP_CANCELADA").toBool());
         }},
        {"an empty month leaves the tables empty and open",
         [](Janela& j) { QDir().mkpath(j.gen->InvoiceFolder()); },
         [](Janela& j) {
             for (const TMemTable* t : {&j.w->tblNotasFiscais, &j.w->tblEventos, &j.w->tblInutilizacoes}) {
                 EXPECT_TRUE(t->Active());
                 EXPECT_EQ(t->RecordCount(), 0);
             }
             // An empty month is no failure: step 2 is still enabled.
             EXPECT_TRUE(j.w->btnApurar->isEnabled());
         }},
        // A file of the shop's cut short (a crash of the point of sale) still used its number: it
        // gets an unconfirmed row, to be consulted by the key its text or standard name carries,
        // and its number is no gap.
        {"a file holding no invoice is skipped; a cut or empty one of the shop is listed by its key",
         [](Janela& j) {
             j.Nota(1001);
             // A well-formed file holding no invoice. It is named without a key to consult.
             Escrever(j.gen->InvoiceFolder() + QStringLiteral("/outro.xml"), "<?xml version=\"1.0\"?><outro/>");
             MonthInvoice cortada;
             cortada.number = 1003;
             const QByteArray xml = j.gen->InvoiceXml(cortada);
             // Two thirds of 1003's XML: its key can still be read from the text.
             Escrever(j.gen->InvoiceFolder() + QStringLiteral("/cortada.xml"), xml.left(xml.size() * 2 / 3));
             GeneratedInvoice vazia;
             // An empty file named with 1004's key: only its name carries the key.
             cortada.number = 1004;
             j.gen->InvoiceXml(cortada, &vazia);
             Escrever(j.gen->InvoiceFolder() + QLatin1Char('/') + vazia.key + QStringLiteral("-nfe.xml"), QByteArray());
             j.Nota(1002);
             j.Nota(1005);
             // A cut copy of an invoice that is whole in its own file.
             const QByteArray inteira = fiscal::test::ReadBytes(j.Nota(1006).path);
             // Named with a note that the invoice is whole elsewhere. It must add no second row
             // for 1006.
             Escrever(j.gen->InvoiceFolder() + QStringLiteral("/z-copia.xml"), inteira.left(inteira.size() / 2));
         },
         [](Janela& j) {
             const TMemTable& t = j.w->tblNotasFiscais;
             EXPECT_EQ(Coluna(t, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1003, 1004, 1005, 1006}));
             for (const qint64 n : {1003, 1004}) {
                 const int r = LinhaDe(t, "ID_NOTA", n);
                 ASSERT_GE(r, 0);
                 EXPECT_FALSE(Valor(t, r, "TP_CONFIRMADA").toBool());
                 // The nine characters from offset 25 of the key must give back the invoice
                 // number, so the key found for each damaged file is the right one.
                 EXPECT_EQ(Texto(t, r, "CD_CHAVE").mid(25, 9).toLongLong(), n);
                 EXPECT_FALSE(Texto(t, r, "TX_ARQUIVO").isEmpty());
             }
             // The empty file shows no environment: its number waits, pending, for step 2 to ask its
             // key in both.
             EXPECT_EQ(Valor(t, LinhaDe(t, "ID_NOTA", 1004), "TP_AMBIENTE").toInt(), kAmbienteDesconhecido);
             // 1004's environment is unknown, so it is also listed among the numbers to void,
             // pending. 1003, whose text showed its environment, is not.
             EXPECT_EQ(Coluna(j.w->tblInutilizacoes, "NR_INU"), (std::vector<qint64>{1004}));
             EXPECT_TRUE(j.w->btnApurar->isEnabled());
         },
         {QStringLiteral("/outro.xml: não contém uma Nota Fiscal completa"),
          QStringLiteral("/cortada.xml: não contém uma Nota Fiscal completa; será consultada pela chave"),
          QStringLiteral("-nfe.xml: não contém uma Nota Fiscal completa; será consultada pela chave"),
          QStringLiteral("/z-copia.xml: não contém uma Nota Fiscal completa; a nota está inteira em outro arquivo")}},
        // The row of a confirmed invoice is taken by number, series and environment together.
        {"invoices of another series or environment with the same number keep rows of their own",
         [](Janela& j) {
             // 1002 exists three times: in series 1, in series 2, and in series 1 of the
             // homologation environment.
             j.Nota(1001);
             j.Nota(1002);
             j.Nota(1003);
             MonthInvoice outra;
             outra.number = 1002;
             outra.serie = 2;
             j.gen->AddInvoice(outra);
             outra.serie = 0;
             outra.tpAmb = 2;
             outra.fileName = QStringLiteral("homologacao-1002.xml");
             j.gen->AddInvoice(outra);
         },
         [](Janela& j) {
             const TMemTable& t = j.w->tblNotasFiscais;
             EXPECT_EQ(Coluna(t, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1002, 1002, 1003}));
             QStringList series;
             for (int r = 0; r < t.RecordCount(); ++r)
                 series << Texto(t, r, "CD_CHAVE").mid(22, 3) + QLatin1Char('/') + Texto(t, r, "TP_AMBIENTE");
             series.sort();
             EXPECT_EQ(series, (QStringList{"001/1", "001/1", "001/1", "001/2", "002/1"}));
             EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
         }},
        // Another issuer's invoice, or a model 55 one, numbered above the shop's last would make
        // the audit void the shop's next numbers; one of the shop's in series 2 is archived but
        // says nothing of the gaps of series 1.
        {"only the shop's NFC-e are taken; another series does not count for the gaps",
         [](Janela& j) {
             j.Nota(1001);
             j.Nota(1003);
             MonthInvoice estranha;
             estranha.number = 1010;
             // 1010 under another CNPJ and 1011 as model 55 are written by hand. Neither may count
             // as the shop's, or the numbers up to them would look like gaps.
             Escrever(j.gen->InvoiceFolder() + QStringLiteral("/outro-cnpj.xml"),
                      j.gen->InvoiceXml(estranha).replace(j.cnpj.toLatin1(), "11222333000181"));
             estranha.number = 1011;
             Escrever(j.gen->InvoiceFolder() + QStringLiteral("/modelo55.xml"),
                      j.gen->InvoiceXml(estranha).replace("<mod>65</mod>", "<mod>55</mod>"));
             // 1012 in series 2 is archived as a row but must not make 1004 to 1011 gaps of series
             // 1.
             MonthInvoice serie2;
             serie2.number = 1012;
             serie2.serie = 2;
             j.gen->AddInvoice(serie2);
         },
         [](Janela& j) {
             EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1003, 1012}));
             // Only 1002, between 1001 and 1003 of series 1, is a gap.
             EXPECT_EQ(Coluna(j.w->tblInutilizacoes, "NR_INU"), (std::vector<qint64>{1002}));
         },
         {QStringLiteral("/outro-cnpj.xml: de outro emitente (CNPJ 11222333000181)"),
          QStringLiteral("/modelo55.xml: modelo 55, não é NFC-e")}},
        // A FIFO would block its reader for good; a folder's files are read all the same.
        {"a FIFO and a folder named .xml are named, and the step ends",
         [](Janela& j) {
             j.Nota(1001);
             ASSERT_TRUE(QDir().mkpath(j.gen->InvoiceFolder()));
             // A FIFO with an .xml name in the invoice folder: opening it to read could block. The
             // collect must name it instead.
             ASSERT_EQ(::mkfifo(QFile::encodeName(j.gen->InvoiceFolder() + QStringLiteral("/x.xml")).constData(), 0600),
                       0);
             MonthInvoice dentro;
             dentro.number = 1002;
             // An invoice inside a folder whose own name ends in .xml. The folder is named, and
             // the invoice in it is still read.
             dentro.subfolder = QStringLiteral("pasta.xml");
             j.gen->AddInvoice(dentro);
             ASSERT_TRUE(QDir().mkpath(j.gen->EventFolder()));
             // A second FIFO in the event folder must be named the same way.
             ASSERT_EQ(::mkfifo(QFile::encodeName(j.gen->EventFolder() + QStringLiteral("/e.xml")).constData(), 0600), 0);
         },
         [](Janela& j) { EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{1001, 1002})); },
         {QStringLiteral("/x.xml: não é um arquivo comum"), QStringLiteral("/pasta.xml: é uma pasta"),
          QStringLiteral("/e.xml: não é um arquivo comum")}},
        // A number the authority did not know, voided by an earlier run, is done: whatever queues
        // it later finds its stored result.
        {"a stored voiding of a number that is no gap is kept for the later steps",
         [](Janela& j) {
             j.Nota(1001);
             // 1002 exists but is unconfirmed, and a stored voiding covers it, so it is no gap
             // row.
             j.Nota(1002, false);
             MonthVoiding v;
             v.first = 1002;
             j.gen->AddVoiding(v);
         },
         [](Janela& j) {
             EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
             ASSERT_TRUE(j.w->InutilizacoesGravadas.contains(1002));
             EXPECT_FALSE(j.w->InutilizacoesGravadas.value(1002).protocolo.isEmpty());
             // Marking 1002 and then applying the stored results shows that the kept entry fills a
             // row added later: the row turns lime.
             MarcarParaInutilizar(j.w->tblInutilizacoes, 1002);
             AplicarInutilizacoesGravadas(j.w->tblInutilizacoes, j.w->InutilizacoesGravadas);
             EXPECT_EQ(CorInutilizacao(j.w->tblInutilizacoes, 0, false), kLima);
         }},
    };
    // Each case builds its own window and folder. SCOPED_TRACE tags every failure with the case
    // name.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.name);
        // A throw from setup or collect becomes a failure of this case instead of ending the test.
        try {
            Janela j;
            c.preparar(j);
            ScriptedDialogs dialogs;  // any other message box fails the row
            // When files are expected to be left out, exactly one information box is announced
            // before the click.
            if (!c.naoColetados.isEmpty())
                dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
            // The real button is clicked, not btnColetarClick, so the collect runs through the
            // connected slot and the dialog stub.
            j.w->btnColetar->click();
            // This ASSERT ends the whole test, not just the case: it sits in the TEST body, not in
            // a lambda.
            ASSERT_EQ(dialogs.Calls().size(), c.naoColetados.isEmpty() ? 0u : 1u);
            if (!c.naoColetados.isEmpty()) {
                const QStringList linhas = dialogs.Calls()[0].text.split(QLatin1Char('\n'));
                EXPECT_EQ(linhas.value(0), QStringLiteral("Arquivos não coletados:"));
                // One header line plus one line per file left out. Every expected fragment must
                // match exactly one line, so one line cannot satisfy two fragments.
                EXPECT_EQ(linhas.size(), c.naoColetados.size() + 1) << dialogs.Calls()[0].text.toStdString();
                for (const QString& esperada : c.naoColetados)
                    EXPECT_EQ(linhas.filter(esperada).size(), 1) << esperada.toStdString();
            }
            // Every case here ends with step 2 enabled, whatever was left out.
            EXPECT_TRUE(j.w->btnApurar->isEnabled());
            c.conferir(j);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
}

// An event the authority registered (135, 136, 155), or refused as registered before (573), for one
// of the shop's keys of the month is a trace of the key's number in its environment and series, as
// an invoice file is: no gap row takes it, and a stored voiding over it proves nothing. Its file is
// named when the invoice's is missing, in any series or environment. The registration counts
// wherever the file keeps it: with its event, alone, or in the batch answer. An event not
// registered or refused otherwise is no trace, but its key is consulted before its number may be
// voided; one of another issuer's or another month's key names nothing; an event and a
// registration that name different keys or environments prove nothing, and their file is named.
TEST(Coletar, ARegisteredEventOfTheShopIsATraceOfItsNumber)
{
    // Each case builds one month: 1001, 1002 and 1004 in production, a stored voiding over 1003,
    // and one event file for 1003's key, in the form the case gives.
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    // The shapes the event file takes once rewritten below.
    enum class Forma {
        Processado,     // procEventoNFe: the event and its registration
        SoRegistro,     // the bare retEvento
        RespostaLote,   // retEnvEvento 128 holding the retEvento
        OutraChave,     // the event names 1002's key, its registration 1003's
        OutroAmbiente,  // the registration is of homologation
    };
    struct CasoEvento {
        const char* nome;
        // Expected: 1003 counts as used, so no gap row takes it and the stored voiding is
        // contradicted.
        bool rastro;   // 1003 is used in series 1 of the shop's environment
        // Expected: the event's file is named because 1003's own invoice file is missing.
        bool nomeado;  // the event's file is named: 1003's invoice file is missing
        // Expected: 1003 gets an unconfirmed row to be consulted by key, so it is neither a gap
        // nor used.
        bool consultada = false;  // no trace, but 1003's key is shown: it gets a row, consulted by that key
        bool registrado = true;
        // Replaces the generator's 135 in the event file.
        const char* cStat = "135";
        // Series, environment, issuer and month of 1003's key. A value of 0 leaves the generator's
        // default.
        int serie = 0;
        int tpAmb = 0;
        bool outroEmitente = false;
        bool mesAnterior = false;
        Forma forma = Forma::Processado;
    };
    // Invoices 1001, 1002 and 1004 in production; a stored 102 over 1003; an event of 1003's key.
    const CasoEvento casos[] = {
        {.nome = "a cancellation registered", .rastro = true, .nomeado = true},
        {.nome = "a cancellation registered out of time", .rastro = true, .nomeado = true, .cStat = "155"},
        {.nome = "an event registered but not linked", .rastro = true, .nomeado = true, .cStat = "136"},
        {.nome = "an event without its registration", .rastro = false, .nomeado = false, .consultada = true,
         .registrado = false},
        {.nome = "an event the authority refused", .rastro = false, .nomeado = false, .consultada = true, .cStat = "580"},
        {.nome = "an event registered before (573)", .rastro = true, .nomeado = true, .cStat = "573"},
        {.nome = "another issuer's key", .rastro = false, .nomeado = false, .outroEmitente = true},
        {.nome = "a key of the month before", .rastro = false, .nomeado = false, .mesAnterior = true},
        {.nome = "a key of series 2", .rastro = false, .nomeado = true, .serie = 2},
        {.nome = "an event of homologation", .rastro = false, .nomeado = true, .tpAmb = 2},
        {.nome = "the registration kept alone", .rastro = true, .nomeado = true, .forma = Forma::SoRegistro},
        {.nome = "the batch answer holding a registration out of time",
         .rastro = true,
         .nomeado = true,
         .cStat = "155",
         .forma = Forma::RespostaLote},
        {.nome = "the batch answer holding an EPEC's registration",
         .rastro = true,
         .nomeado = true,
         .cStat = "136",
         .forma = Forma::RespostaLote},
        {.nome = "a refusal kept alone",
         .rastro = false,
         .nomeado = false,
         .consultada = true,
         .cStat = "580",
         .forma = Forma::SoRegistro},
        {.nome = "an event and a registration of different keys",
         .rastro = false,
         .nomeado = false,
         .consultada = true,
         .forma = Forma::OutraChave},
        {.nome = "an event and a registration of different environments",
         .rastro = false,
         .nomeado = false,
         .consultada = true,
         .forma = Forma::OutroAmbiente},
    };
    for (const CasoEvento& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh window and folder for every case.
        Janela j;
        for (const int n : {1001, 1002, 1004})
            j.Nota(n);
        MonthInvoice m;
        m.number = 1003;
        m.serie = c.serie;
        // One day before the reference month, at noon UTC: the key then belongs to the previous
        // month.
        if (c.mesAnterior)
            m.emission = QDateTime(QDate(j.ano, kMes, 1).addDays(-1), QTime(12, 0), Qt::UTC);
        GeneratedInvoice g;
        // Only generated, never written, so 1003's invoice file is always missing.
        j.gen->InvoiceXml(m, &g);
        QString chave = g.key;
        if (c.outroEmitente) {
            // Keeps the key's first 6 characters, puts another CNPJ in the next 14 and keeps the
            // 23 after that. This gives a 43-character body, and KeyCheckDigit adds the 44th.
            const QString base = chave.left(6) + QStringLiteral("11222333000181") + chave.mid(20, 23);
            chave = base + QString::number(MonthGenerator::KeyCheckDigit(base));
        }
        MonthEvent ev;
        ev.key = chave;
        ev.registered = c.registrado;
        ev.tpAmb = c.tpAmb;
        const QString evento = j.gen->AddEvent(ev).path;
        QByteArray bytes = fiscal::test::ReadBytes(evento);
        // Every "<cStat>135</cStat>" in the generated file is replaced, so the case's code reaches
        // wherever the generated file carries 135.
        bytes.replace("<cStat>135</cStat>", "<cStat>" + QByteArray(c.cStat) + "</cStat>");
        // registro is the retEvento part, from its start tag up to the close of procEventoNFe,
        // that is, the registration without the event.
        const qsizetype inicio = bytes.indexOf("<retEvento");
        const QByteArray ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
        const QByteArray registro = bytes.mid(inicio, bytes.indexOf("</procEventoNFe>") - inicio);
        // The key the table's event row must show. Only OutraChave changes it.
        QString chaveDoEvento = chave;
        switch (c.forma) {
        case Forma::Processado:
            break;
        case Forma::SoRegistro:
            // Offset 10 is just past "<retEvento", so the namespace goes in as the element's first
            // attribute.
            bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + QByteArray(registro).insert(10, ns);
            break;
        case Forma::RespostaLote:
            // Wraps the registration in a batch answer with cStat 128. cOrgao is the key's first
            // two characters.
            bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><retEnvEvento versao=\"1.00\"" + ns +
                    "><idLote>1</idLote><tpAmb>1</tpAmb><verAplic>PR-v4_5_10</verAplic><cOrgao>" +
                    chave.left(2).toLatin1() + "</cOrgao><cStat>128</cStat><xMotivo>Lote de evento processado</xMotivo>" +
                    registro + "</retEnvEvento>";
            break;
        case Forma::OutraChave: {
            MonthInvoice outra;
            outra.number = 1002;
            GeneratedInvoice g2;
            j.gen->InvoiceXml(outra, &g2);
            chaveDoEvento = g2.key;
            // The first "<chNFe>" followed by 1003's key. 44 characters from 7 past it are
            // replaced by 1002's key, which the case comment calls the event's key.
            const qsizetype p = bytes.indexOf("<chNFe>" + chave.toLatin1());
            bytes.replace(p + 7, 44, g2.key.toLatin1());
            break;
        }
        case Forma::OutroAmbiente:
            // Changes the environment only inside the registration, leaving the event's own tpAmb
            // at 1.
            bytes.replace(inicio, registro.size(), QByteArray(registro).replace("<tpAmb>1</tpAmb>", "<tpAmb>2</tpAmb>"));
            break;
        }
        Escrever(evento, bytes);
        MonthVoiding v;
        v.first = 1003;
        // The stored voiding over 1003 is added last. Its file name appears in the contradiction
        // message.
        const QString guardada = j.gen->AddVoiding(v).path;

        QStringList esperadas;
        // The mismatch line shows the event's key and environment 1, then the registration's key
        // and environment: 2 only for OutroAmbiente.
        if (c.forma == Forma::OutraChave || c.forma == Forma::OutroAmbiente)
            esperadas << QFileInfo(evento).fileName() +
                             QStringLiteral(": o evento (chave %1, ambiente 1) e o registro da SEFAZ (chave %2, "
                                            "ambiente %3) não são da mesma chave e ambiente")
                                 .arg(chaveDoEvento, chave, c.forma == Forma::OutroAmbiente ? QStringLiteral("2")
                                                                                            : QStringLiteral("1"));
        if (c.nomeado)
            esperadas << QFileInfo(evento).fileName() +
                             QStringLiteral(": evento registrado da chave %1, mas o arquivo da nota 1003 não está "
                                            "entre as notas do mês")
                                 .arg(chave);
        if (c.consultada)
            esperadas << QFileInfo(evento).fileName() + QStringLiteral(": nenhum registro da SEFAZ confirma o evento; "
                                                                       "será consultada pela chave %1")
                                                            .arg(chave);
        // A trace of 1003 contradicts the stored voiding, and the message gives the range as 1003
        // to 1003.
        if (c.rastro)
            esperadas << QFileInfo(guardada).fileName() +
                             QStringLiteral(": inutilização da faixa 1003 a 1003 desmentida pelas notas do mês "
                                            "(número 1003 usado)");
        ScriptedDialogs dialogs;
        if (!esperadas.isEmpty())
            dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
        j.w->btnColetar->click();
        ASSERT_EQ(dialogs.Calls().size(), esperadas.isEmpty() ? 0u : 1u);
        if (!esperadas.isEmpty()) {
            const QStringList linhas = dialogs.Calls()[0].text.split(QLatin1Char('\n'));
            EXPECT_EQ(linhas.size(), esperadas.size() + 1) << dialogs.Calls()[0].text.toStdString();
            for (const QString& e : esperadas)
                EXPECT_EQ(linhas.filter(e).size(), 1) << e.toStdString() << "\n" << dialogs.Calls()[0].text.toStdString();
        }

        const TMemTable& inu = j.w->tblInutilizacoes;
        const TMemTable& eventos = j.w->tblEventos;
        ASSERT_EQ(eventos.RecordCount(), 1);
        EXPECT_EQ(Texto(eventos, 0, "CD_CHAVE"), chaveDoEvento);
        // A registration with no event carried along must still be read as a cancellation. Its
        // row's environment is 0, as checked here.
        if (c.forma == Forma::SoRegistro || c.forma == Forma::RespostaLote) {
            EXPECT_EQ(Valor(eventos, 0, "TP_EVENTO").toInt(), static_cast<int>(TpcnTpEvento::teCancelamento));
            EXPECT_EQ(Valor(eventos, 0, "TP_AMBIENTE").toInt(), 0);
            EXPECT_EQ(Texto(eventos, 0, "TX_DESCRICAO"), QStringLiteral("Cancelamento"));
        }
        // Only cases that consult 1003's key add a row for it.
        EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"),
                  c.consultada ? std::vector<qint64>({1001, 1002, 1003, 1004}) : std::vector<qint64>({1001, 1002, 1004}));
        // 1002 is cancelled by no event of another key.
        EXPECT_FALSE(Valor(j.w->tblNotasFiscais, 1, "TP_CANCELADA").toBool());
        EXPECT_EQ(j.w->InutilizacaoDesmentida, c.rastro);
        // A contradicted voiding is dropped from the stored results, and a standing one is kept.
        EXPECT_EQ(j.w->InutilizacoesGravadas.contains(1003), !c.rastro);
        // Neither piece shows which environment is meant, so 1003 stays a pending gap.
        if (c.forma == Forma::OutroAmbiente) {
            // Neither tells the key's environment: its number waits, pending, for step 2.
            EXPECT_EQ(Coluna(inu, "NR_INU"), (std::vector<qint64>{1003}));
        } else if (c.rastro || c.consultada) {
            // A trace or a consulted key leaves no gap row for 1003.
            EXPECT_EQ(inu.RecordCount(), 0);
        } else {
            // Otherwise 1003 is a gap, filled from the stored voiding's file.
            ASSERT_EQ(Coluna(inu, "NR_INU"), (std::vector<qint64>{1003}));
            EXPECT_EQ(Texto(inu, 0, "TX_ARQUIVO"), guardada);
        }
    }
}

// Only a cancellation the authority registered (135, 155) cancels its invoice: one it refused (580,
// 494: no authorised invoice to cancel) or one without its registration leaves the invoice as its
// file says, so a number the authority does not know is still a gap to void.
TEST(Coletar, OnlyARegisteredCancellationCancelsItsInvoice)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    struct CasoCancelamento {
        const char* nome;
        bool registrado;
        const char* cStat;
        bool cancelada;
    };
    // Each case gives the event's cStat, whether the registration is present, and whether 1002
    // must end cancelled.
    const CasoCancelamento casos[] = {
        {"registered", true, "135", true},
        {"registered out of time", true, "155", true},
        {"refused: no authorised invoice", true, "580", false},
        {"refused: the invoice is not there", true, "494", false},
        {"without its registration", false, "135", false},
    };
    for (const CasoCancelamento& c : casos) {
        SCOPED_TRACE(c.nome);
        Janela j;
        j.Nota(1001);
        // 1002 is unconfirmed. Only a registered cancellation may mark it used; otherwise it
        // remains a number to void.
        const GeneratedInvoice pendente = j.Nota(1002, false);
        MonthEvent ev;
        ev.key = pendente.key;
        ev.registered = c.registrado;
        const QString evento = j.gen->AddEvent(ev).path;
        QByteArray bytes = fiscal::test::ReadBytes(evento);
        // Puts the case's code in place of the generator's 135 wherever the file carries it.
        bytes.replace("<cStat>135</cStat>", "<cStat>" + QByteArray(c.cStat) + "</cStat>");
        Escrever(evento, bytes);

        ScriptedDialogs dialogs;
        j.w->btnColetar->click();
        // No case here names any file.
        EXPECT_EQ(dialogs.Calls().size(), 0u);
        const TMemTable& notas = j.w->tblNotasFiscais;
        ASSERT_EQ(Coluna(notas, "ID_NOTA"), (std::vector<qint64>{1001, 1002}));
        EXPECT_EQ(Valor(notas, 1, "TP_CANCELADA").toBool(), c.cancelada);
        // Cancelled gives yellow; a pending, uncancelled invoice stays red.
        EXPECT_EQ(CorNotaFiscal(notas, 1, false), c.cancelada ? kAmarelo : kVermelho);
        // NumerosUsados for series 1 must include 1002 only when the cancellation was registered.
        EXPECT_EQ(NumerosUsados(j.w->tblNotasFiscais, 1).contains(1002), c.cancelada);
    }
}

// Every row read again, independently, from the file it names.
TEST(Coletar, RowsMatchTheirFilesAndTheSameMonthGivesTheSameTables)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Janela j;
    // 40 invoices from 700. The plan also asks for gaps, pending invoices and cancellations at
    // fixed spacings, and gaps voided.
    fiscal::test::MonthPlan plan;
    plan.count = 40;
    plan.firstNumber = 700;
    plan.gapEvery = 7;
    plan.pendingEvery = 5;
    plan.cancelEvery = 9;
    plan.voidGaps = true;
    const auto mes = j.gen->AddMonth(plan);
    // btnColetarClick is called directly: no dialog is announced, and the month holds nothing to
    // leave out.
    j.w->btnColetarClick();

    const TMemTable& t = j.w->tblNotasFiscais;
    ASSERT_EQ(t.RecordCount(), plan.count);
    qint64 soma = 0;
    for (int r = 0; r < t.RecordCount(); ++r) {
        SCOPED_TRACE(Texto(t, r, "TX_ARQUIVO").toStdString());
        // Each row's file is parsed again with a separate XPath reader, so values are checked
        // against the XML and not against the collect's own parser.
        const fiscal::test::XPathOracle x(fiscal::test::ReadBytes(Texto(t, r, "TX_ARQUIVO")));
        ASSERT_TRUE(x.Ok());
        EXPECT_EQ(Texto(t, r, "CD_CHAVE"), x.Text(QStringLiteral("//n:infNFe/@Id")).mid(3));
        EXPECT_EQ(Valor(t, r, "ID_NOTA").toLongLong(), x.Text(QStringLiteral("//n:ide/n:nNF")).toLongLong());
        const qint64 centavos = CentavosXml(x.Text(QStringLiteral("//n:ICMSTot/n:vNF")));
        // VL_NOTA holds ten-thousandths, so 12.50 in the file gives 1250 cents, stored as 125000.
        EXPECT_EQ(Valor(t, r, "VL_NOTA").toLongLong(), centavos * 100);  // raw ten-thousandths
        soma += centavos;
        EXPECT_EQ(DataXml(Valor(t, r, "DT_EMISSAO")), x.Text(QStringLiteral("//n:ide/n:dhEmi")).left(19));
        const QString infProt = x.Text(QStringLiteral("//n:infProt/@Id"));
        EXPECT_EQ(Texto(t, r, "CD_INFPROT"), infProt);
        EXPECT_EQ(Texto(t, r, "CD_PROTOCOLO"), x.Text(QStringLiteral("//n:infProt/n:nProt")));
        EXPECT_EQ(DataXml(Valor(t, r, "DT_RECIBO")), x.Text(QStringLiteral("//n:infProt/n:dhRecbto")).left(19));
        // Confirmed exactly when the file has an infProt Id. Such an Id is "ID" followed by 15
        // digits.
        EXPECT_EQ(Valor(t, r, "TP_CONFIRMADA").toBool(), !infProt.isEmpty());
        if (!infProt.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^ID[0-9]{15}$")).match(Texto(t, r, "CD_INFPROT")).hasMatch());
        }
        EXPECT_EQ(Valor(t, r, "TP_AMBIENTE").toInt(), x.Text(QStringLiteral("//n:ide/n:tpAmb")).toInt());
        EXPECT_EQ(Texto(t, r, "CD_VERSAO"), x.Text(QStringLiteral("//n:ide/n:verProc")));
        EXPECT_EQ(Texto(t, r, "TX_JUSTIFICATIVA"), x.Text(QStringLiteral("//n:ide/n:xJust")));
    }
    // The sum of all cents times 100 must equal the aggregate's raw value, with no rounding drift.
    EXPECT_EQ(t.AggregateCurrency(QStringLiteral("VL_TOTAL")).Raw(), soma * 100);
    // The generator's gaps, in its order, must match the gap rows, and each is filled lime because
    // the plan voided them.
    std::vector<qint64> lacunas(mes.gaps.begin(), mes.gaps.end());
    EXPECT_EQ(Coluna(j.w->tblInutilizacoes, "NR_INU"), lacunas);
    for (int r = 0; r < j.w->tblInutilizacoes.RecordCount(); ++r)
        EXPECT_EQ(CorInutilizacao(j.w->tblInutilizacoes, r, false), kLima) << r;
    EXPECT_EQ(j.w->tblEventos.RecordCount(), static_cast<int>(mes.events.size()));

    const auto notas = Conteudo(j.w->tblNotasFiscais);
    const auto eventos = Conteudo(j.w->tblEventos);
    const auto saltos = Conteudo(j.w->tblInutilizacoes);
    // A second collect over the same folders must rebuild equal tables and must not add to the
    // collection: the counts stay at 40 and at the event count.
    j.w->btnColetarClick();
    EXPECT_EQ(Conteudo(j.w->tblNotasFiscais), notas);
    EXPECT_EQ(Conteudo(j.w->tblEventos), eventos);
    EXPECT_EQ(Conteudo(j.w->tblInutilizacoes), saltos);
    EXPECT_EQ(j.w->RORuNFe.NotasFiscais().Count(), plan.count);
    EXPECT_EQ(j.w->RORuNFe.EventoNFe().Evento.Count(), static_cast<int>(mes.events.size()));
}

TEST(Coletar, AmountsAddUpExactly)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Janela j;
    // 30 invoices of 0.10 each: 30 * 10 = 300 cents, or 30000 in raw ten-thousandths.
    for (int n = 1; n <= 30; ++n) {
        MonthInvoice i;
        i.number = n;
        i.amountCents = 10;  // 0.10 thirty times
        j.gen->AddInvoice(i);
    }
    j.w->btnColetarClick();
    EXPECT_EQ(j.w->tblNotasFiscais.AggregateCurrency(QStringLiteral("VL_TOTAL")).Raw(), 30000);
}

namespace {

// Invoices 1 to 200, in files 0001.xml to 0200.xml; 151 without its Id (and without its key
// anywhere, when `semChave`), not authorised.
void DuzentasComAQuebrada(Janela& j, bool semChave)
{
    // Zero-padded to four digits, so 151 lands in 0151.xml and file order follows number order.
    for (int k = 1; k <= 200; ++k) {
        MonthInvoice n;
        n.number = k;
        n.fileName = QStringLiteral("%1.xml").arg(k, 4, 10, QLatin1Char('0'));
        if (k != 151) {
            j.gen->AddInvoice(n);
            continue;
        }
        n.authorised = false;
        GeneratedInvoice g;
        QByteArray sem = j.gen->InvoiceXml(n, &g);
        // Renaming the Id attribute removes it.
        sem.replace("<infNFe Id=\"", "<infNFe Outro=\"");
        if (semChave)
            sem.replace(g.key.toLatin1(), "chave perdida");
        // Only 151 is written by hand. The others go through AddInvoice.
        Escrever(j.gen->InvoiceFolder() + QLatin1Char('/') + n.fileName, sem);
    }
}

}  // namespace

// A failure ends the step once every file is judged: the invoice rows stay, no number is listed to
// void, and step 2 stays disabled.
TEST(Coletar, FailuresEndTheStepAtTheFile)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    // One failing month: its setup, a fragment of the error text, the invoice numbers that must
    // remain, the expected gap-row count and the file the message must name.
    struct Falha {
        const char* name;
        std::function<void(Janela&)> preparar;
        QString mensagem;  // a part of the message shown
        std::vector<qint64> notas;
        int saltos;
        QString arquivo = {};  // the file the message names
    };
    const std::vector<Falha> falhas = {
        // files are read ahead of the rows: the files after the bad one (an invoice that cannot
        // be read and whose key cannot be known) are read all the same, and its number is no row
        {"a bad file without a key among many good ones",
         [](Janela& j) { DuzentasComAQuebrada(j, true); },
         QStringLiteral("Não encontrei o atributo: Id"),
         [] {
             std::vector<qint64> v;
             for (int k = 1; k <= 200; ++k)
                 if (k != 151)
                     v.push_back(k);
             return v;
         }(),
         0, QStringLiteral("0151.xml")},
        {"a file that cannot be read",
         [](Janela& j) {
             MonthInvoice n;
             n.number = 1001;
             n.fileName = QStringLiteral("1.xml");
             j.gen->AddInvoice(n);
             // A link to a file that does not exist, so 2.xml is listed but cannot be opened.
             QFile::link(j.dir.File(QStringLiteral("nao-existe.xml")), j.gen->InvoiceFolder() + QStringLiteral("/2.xml"));
         },
         QStringLiteral("2.xml"), {1001}, 0},
        // Its number cannot be told: it is never taken for a gap.
        {"a cut invoice whose key cannot be read",
         [](Janela& j) {
             j.Nota(1001);
             // The text stops inside the Id value, so the number cannot be read and 1002 must not
             // become a gap.
             Escrever(j.gen->InvoiceFolder() + QStringLiteral("/sem-chave.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
                      "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                      "<infNFe versao=\"4.00\" Id=\"NFe41");
             j.Nota(1003);
         },
         QStringLiteral("sem-chave.xml"), {1001, 1003}, 0},
        {"a stray number makes the gap range too long",
         [](Janela& j) {
             j.Nota(1);
             j.Nota(2);
             // From 2 to 100004, the numbers 3 to 100003 are missing: 100,001 of them, one over
             // what LargestGapRangeStillListed accepts. The count must appear in the message.
             j.Nota(100004);  // 100,001 numbers missing
         },
         QStringLiteral("100001"), {1, 2, 100004}, 0},
    };
    for (const Falha& f : falhas) {
        SCOPED_TRACE(f.name);
        try {
            Janela j;
            f.preparar(j);
            ScriptedDialogs dialogs;
            // Exactly one error box is announced; no information box is.
            dialogs.Expect(ScriptedDialogs::Kind::Erro);
            j.w->btnColetar->click();
            ASSERT_EQ(dialogs.Calls().size(), 1u);
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(f.mensagem)) << dialogs.Calls()[0].text.toStdString();
            if (!f.arquivo.isEmpty()) {
                // The path is compared in native separators, as the message shows it.
                EXPECT_TRUE(dialogs.Calls()[0].text.contains(QDir::toNativeSeparators(
                    j.gen->InvoiceFolder() + QLatin1Char('/') + f.arquivo)))
                    << dialogs.Calls()[0].text.toStdString();
            }
            // Rows read before the failure stay, and the collection holds exactly those invoices.
            EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), f.notas);
            EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), f.saltos);
            EXPECT_EQ(j.w->RORuNFe.NotasFiscais().Count(), static_cast<int>(f.notas.size()));
            // A failed collect leaves step 2 disabled.
            EXPECT_FALSE(j.w->btnApurar->isEnabled());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
}

// A file the collection cannot read as invoices never stops the step: it is named with the fault,
// as a file cut short is, and each key it names gets a row, consulted by that key, never taken for
// a gap; the invoices around it are read as usual.
TEST(Coletar, AFileThatCannotBeReadAsAnInvoiceIsNamedAndTheMonthGoesOn)
{
    // Puts a CDATA holding "</NFe>" inside infCpl. The XML stays well-formed, but a reader that
    // looks for the end tag in plain text would cut the invoice there.
    const auto CdataComFimDaNota = [](QByteArray xml) {
        return xml.replace("<infAdic/>", "<infAdic><infCpl><![CDATA[Troca em 7 dias </NFe> obrigado]]></infCpl></infAdic>");
    };
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    struct Estranho {
        const char* nome;
        // Writes 1001, 1003 and the odd file of 1002, 2.xml; answers 1002's key.
        std::function<QByteArray(const QByteArray& xml)> estragar;
        // An empty fault allows either outcome: the file may be read whole, or named with whatever
        // fault arose.
        QString falha;      // the fault the line names; empty: the file may be read whole instead
        bool autorizada = false;
    };
    const std::vector<Estranho> casos = {
        {"an invoice without its Id",
         [](QByteArray xml) { return xml.replace("<infNFe Id=\"", "<infNFe Outro=\""); },
         QStringLiteral("Não encontrei o atributo: Id")},
        {"an invoice without its versao",
         [](QByteArray xml) { return xml.replace(" versao=\"4.00\">", ">"); },
         QStringLiteral("Não encontrei o atributo: versao")},
        {"an invoice whose infCpl holds </NFe> in a CDATA", CdataComFimDaNota, QString()},
        {"an authorised invoice whose infCpl holds </NFe> in a CDATA", CdataComFimDaNota, QString(), true},
    };
    for (const Estranho& c : casos) {
        SCOPED_TRACE(c.nome);
        Janela j;
        MonthInvoice n;
        for (const int numero : {1001, 1003}) {
            n.number = numero;
            // 1001 and 1003 are written as 1.xml and 3.xml, so the odd 1002 falls between them as
            // 2.xml.
            n.fileName = QStringLiteral("%1.xml").arg(numero - 1000);
            j.gen->AddInvoice(n);
        }
        n.number = 1002;
        n.authorised = c.autorizada;
        GeneratedInvoice g;
        const QByteArray xml = j.gen->InvoiceXml(n, &g);
        const QByteArray estragado = c.estragar(xml);
        // Guards that the change took effect, so no case runs on an untouched invoice.
        ASSERT_NE(estragado, xml);
        const QString arquivo = j.gen->InvoiceFolder() + QStringLiteral("/2.xml");
        Escrever(arquivo, estragado);
        // Always one file named, whether the odd one is read or not.
        Escrever(j.gen->InvoiceFolder() + QStringLiteral("/LEIA.XML"), "x");

        ScriptedDialogs dialogs;
        dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
        j.w->btnColetar->click();
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        const QString texto = dialogs.Calls()[0].text;
        const QString linha = QDir::toNativeSeparators(arquivo) +
                              QStringLiteral(": não pôde ser lido como Nota Fiscal (%1); será consultada pela chave %2")
                                  .arg(c.falha, g.key);
        // With a named fault, the full line must appear. With an empty one, the check applies only
        // if 2.xml is mentioned at all.
        if (!c.falha.isEmpty() || texto.contains(QLatin1String("2.xml"))) {
            EXPECT_TRUE(texto.contains(c.falha.isEmpty() ? QStringLiteral("2.xml: não pôde ser lido como Nota Fiscal (")
                                                         : linha))
                << texto.toStdString();
        }

        const TMemTable& notas = j.w->tblNotasFiscais;
        // 1002 always gets its row, keyed and pathed to the odd file, so it is never a gap.
        ASSERT_EQ(Coluna(notas, "ID_NOTA"), (std::vector<qint64>{1001, 1002, 1003}));
        EXPECT_EQ(Texto(notas, 1, "CD_CHAVE"), g.key);
        EXPECT_EQ(Texto(notas, 1, "TX_ARQUIVO"), arquivo);
        EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
        EXPECT_TRUE(j.w->btnApurar->isEnabled());
    }

    // Among many files: every one is read, the odd one's key among them.
    Janela j;
    // The same 200 files, but 151's key is still in its text, so 151 gets a row.
    DuzentasComAQuebrada(j, false);
    ScriptedDialogs dialogs;
    dialogs.Expect(ScriptedDialogs::Kind::Informacao, QString());
    j.w->btnColetar->click();
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("0151.xml: não pôde ser lido como Nota Fiscal")))
        << dialogs.Calls()[0].text.toStdString();
    std::vector<qint64> todas;
    for (int k = 1; k <= 200; ++k)
        todas.push_back(k);
    EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), todas);
    // Row 150 is invoice 151, because the rows run from 1. It is unconfirmed.
    EXPECT_FALSE(Valor(j.w->tblNotasFiscais, 150, "TP_CONFIRMADA").toBool());
    EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 0);
}

TEST(Coletar, LargestGapRangeStillListed)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Janela j;
    j.Nota(1);
    // From 2 to 100001, exactly 100,000 numbers are missing, and each becomes a gap row.
    j.Nota(100002);  // exactly 100,000 missing
    j.w->btnColetarClick();
    EXPECT_EQ(j.w->tblInutilizacoes.RecordCount(), 100000);
}

TEST(ListDir, RecursiveNameOrderedHiddenIncludedALinkToAFolderRaises)
{
    Janela j;
    const QString d = j.dir.File(QStringLiteral("lista"));
    // Mixed-case names, a subfolder and a hidden file. Listing must include all of them,
    // recursively.
    for (const char* nome : {"b.xml", "A.XML", "c/z.xml", "c/a.xml", ".oculto.xml", "B2.xml", "a.xml"})
        Escrever(d + QLatin1Char('/') + QString::fromLatin1(nome), "x");
    // a link to a folder (here back to the top) is never walked: the listing raises, naming it
    const QString volta = d + QStringLiteral("/c/volta");
    // A link inside the tree pointing back to the top. The listing must raise an EFileError naming
    // the link instead of walking it.
    ASSERT_TRUE(QFile::link(d, volta));
    try {
        j.w->ListDir(d);
        ADD_FAILURE() << "a link to a folder was walked";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.Message().contains(volta)) << e.Message().toStdString();
    }
    // With the link gone, the same tree must list cleanly.
    ASSERT_TRUE(QFile::remove(volta));
    QStringList esperado;
    // Hidden first. A.XML sorts before a.xml, and B2.xml after b.xml. Files in subfolders follow
    // under their folder's path.
    for (const char* nome : {".oculto.xml", "A.XML", "a.xml", "b.xml", "B2.xml", "c/a.xml", "c/z.xml"})
        esperado << d + QLatin1Char('/') + QString::fromLatin1(nome);
    EXPECT_EQ(j.w->ListDir(d), esperado);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_EQ(j.w->ListDir(j.dir.File(QStringLiteral("nao-existe"))), QStringList());

    // a name that is not UTF-8 is listed by its bytes; a folder that cannot be listed is no empty one
    const QByteArray latin1 = QFile::encodeName(d) + "/c/caixa-s\xe9rie2";
    ASSERT_EQ(::mkdir(latin1.constData(), 0755), 0);
    Escrever(d + QStringLiteral("/c/zz.xml"), "x");
    ASSERT_EQ(::rename(QFile::encodeName(d + QStringLiteral("/c/zz.xml")).constData(), (latin1 + "/n.xml").constData()), 0);
    const QStringList lista = j.w->ListDir(d);
    // The new file sorts between c/a.xml and c/z.xml, at index 6 of 8. NameToBytes must give back
    // its exact bytes.
    ASSERT_EQ(lista.size(), esperado.size() + 1);
    EXPECT_EQ(NameToBytes(lista[esperado.size() - 1]), latin1 + "/n.xml");
    // A link named laco pointing to itself. Listing it must raise, not return an empty list.
    ASSERT_TRUE(QFile::link(QStringLiteral("laco"), j.dir.File(QStringLiteral("laco"))));
    EXPECT_THROW(j.w->ListDir(j.dir.File(QStringLiteral("laco"))), EFileError);
}

TEST(Coletar, ReferenceMonthAndItsFolders)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Janela j;
    // The reference is the first day of the chosen year and month.
    EXPECT_EQ(j.w->Referencia(), EncodeDate(j.ano, kMes, 1));
    // Files of the month before and after are not the month's.
    MonthGenerator antes(fiscal::test::DefaultMonthFolders(j.dir.Path()), j.ano, kMes - 1);
    MonthInvoice n;
    n.number = 7;
    antes.AddInvoice(n);
    j.Nota(8);
    j.w->btnColetarClick();
    EXPECT_EQ(Coluna(j.w->tblNotasFiscais, "ID_NOTA"), (std::vector<qint64>{8}));
}

// The real grids paint the collected rows with their colours.
TEST(Coletar, GridsShowTheCollectedColours)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Janela j;
    j.Nota(1001);
    // Expected row order and colours: 1001 current, 1002 cancelled below, 1003 unconfirmed, 1006
    // confirmed.
    const auto cancelada = j.Nota(1002);
    j.Nota(1003, false);
    j.Nota(1006);
    MonthEvent ev;
    ev.key = cancelada.key;
    j.gen->AddEvent(ev);
    MonthVoiding v;
    // A stored voiding of 1005. 1004 remains an unfilled gap.
    v.first = 1005;
    j.gen->AddVoiding(v);
    // The window must be sized and shown so the grids lay out and can be grabbed.
    j.w->resize(1200, 700);
    j.w->show();
    j.w->btnColetarClick();

    // Grabs the view and samples column 1 of the row, three pixels in from the cell's right edge,
    // in view coordinates.
    auto cor = [](QTableView* view, int row) {
        const QImage img = view->grab().toImage();
        const QRect cell = view->visualRect(view->model()->index(row, 1));
        return img.pixelColor(view->viewport()->mapTo(view, cell.center() + QPoint(cell.width() / 2 - 3, 0)));
    };
    j.w->pgcPrincipal->setCurrentWidget(j.w->tabNotasFiscais);
    // Row 0 is the current row and shows the highlight colour, not its own.
    EXPECT_EQ(cor(j.w->grdNotasFiscais, 0), kAqua);  // the current row
    EXPECT_EQ(cor(j.w->grdNotasFiscais, 1), kAmarelo);
    EXPECT_EQ(cor(j.w->grdNotasFiscais, 2), kVermelho);
    EXPECT_EQ(cor(j.w->grdNotasFiscais, 3), kLima);
    j.w->pgcPrincipal->setCurrentWidget(j.w->tabInutilizacoes);
    EXPECT_EQ(cor(j.w->grdInutilizacoes, 0), kAqua);  // 1004, current
    EXPECT_EQ(cor(j.w->grdInutilizacoes, 1), kLima);  // 1005 voided
}

// Each invoice read from a file records what the whole file holds, also the part that failed to
// read, so that nothing later writes the file over with that invoice alone; the part that failed
// is named and its key consulted.
TEST(Coletar, InvoicesOfAPartlyReadFileKeepTheFileWhole)
{
    FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
    Janela j;
    MonthInvoice n;
    n.number = 1001;
    const QByteArray primeira = j.gen->InvoiceXml(n);
    n.number = 1002;
    GeneratedInvoice g;
    QByteArray segunda = j.gen->InvoiceXml(n, &g);
    segunda.replace("<infNFe Id=\"", "<infNFe Outro=\"");
    const QString arquivo = j.gen->InvoiceFolder() + QStringLiteral("/duas.xml");
    // Two invoice documents in one file, the second without its Id.
    Escrever(arquivo, primeira + "\n" + segunda);
    ScriptedDialogs dialogs;
    // One information box naming the bad second invoice, then one error box, in that order.
    dialogs.Expect(ScriptedDialogs::Kind::Informacao);
    // XML reads nothing after the first document: the file stops the month too.
    dialogs.Expect(ScriptedDialogs::Kind::Erro);
    j.w->btnColetar->click();
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_TRUE(dialogs.Calls()[1].text.contains(QStringLiteral("tem outro documento depois do primeiro inteiro")))
        << dialogs.Calls()[1].text.toStdString();
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(
        QDir::toNativeSeparators(arquivo) +
        QStringLiteral(": não pôde ser lido como Nota Fiscal (Não encontrei o atributo: Id); será consultada pela chave ") +
        g.key))
        << dialogs.Calls()[0].text.toStdString();
    TNotasFiscais& notas = j.w->RORuNFe.NotasFiscais();
    ASSERT_EQ(notas.Count(), 1);
    // The one invoice read records its file and that the file holds two invoices.
    EXPECT_EQ(notas[0].NomeArq(), arquivo);
    EXPECT_EQ(notas[0].NotasNoArquivo(), 2);
    const TMemTable& linhas = j.w->tblNotasFiscais;
    // 1002 still gets an unconfirmed row keyed by the key found in its text.
    ASSERT_EQ(Coluna(linhas, "ID_NOTA"), (std::vector<qint64>{1001, 1002}));
    EXPECT_TRUE(Valor(linhas, 0, "TP_CONFIRMADA").toBool());
    EXPECT_EQ(Texto(linhas, 1, "CD_CHAVE"), g.key);
    EXPECT_FALSE(Valor(linhas, 1, "TP_CONFIRMADA").toBool());
}
