/*
 * Tests how the main window reads the point-of-sale mail account from the Firebird database that
 * Dir in sistema.ini names, and how it reads recipients from the [Fiscal] and [Contador] sections.
 * Each test writes the settings through EscreverIni and builds the window with CriarJanela. It
 * then checks the sender's host, port, user and To list, what reached standard error, and which
 * boxes ScriptedDialogs was asked to show. Database cases use the KontarPdv fixture and files made
 * by PdvDatabase, while recipient cases need no database. Some tests run the collect and then step
 * 4 to check the box that step shows.
 */
#include "app/frm_kontar.h"
#include "app/dialogs.h"
#include "app/main_window_factory.h"
#include "app/plataforma.h"
#include "fiscal/base/utils.h"
#include "tests/app/frm_kontar_fixture.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/pdv_database.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpServer>
#include <QPushButton>
#include <QTimer>
#include <QSqlDatabase>

#include <optional>

#include <gtest/gtest.h>

using namespace fiscal;
using fiscal::test::PdvDatabase;
using fiscal::test::PontoVenda;
using fiscal::test::ScriptedDialogs;

namespace {

// Adds a PdvDatabase to the base fixture and turns every test into a skip when Firebird cannot be
// used.
class KontarPdv : public test::KontarFixture {
protected:
    void SetUp() override
    {
        // The base setup runs first, and a non-empty reason from MotivoSemFirebird then makes the
        // test a skip rather than a failure.
        test::KontarFixture::SetUp();
        const QString motivo = test::MotivoSemFirebird();
        if (!motivo.isEmpty())
            GTEST_SKIP() << motivo.toStdString();
    }

    // Creates the database files for a test; Folder() also gives a place for files that are
    // deliberately not databases.
    PdvDatabase banco_;
};

// Gives the sender's To list, which is where the window puts the [Fiscal] and [Contador]
// addresses.
QStringList Destinatarios(const app::TfrmKontar& w) { return w.RORuMail.MIMEMess().Header.ToList; }

// Recipient tests that need no database, so they run without Firebird.
class KontarDestinatarios : public test::KontarFixture {};

// Distinct strings so a test can search standard error or a box text and see whether a password
// leaked into it.
const QString kSenhaBanco = QStringLiteral("senha-do-banco-7f3a");
const QString kSenhaEmail = QStringLiteral("senha-do-email-9c1b");

}  // namespace

// The cases show that SepararDir splits at the first colon into host and database; with no colon
// the host is empty and the whole text is the database, and a drive letter after the host stays in
// the database part.
TEST(KontarDir, SplitsHostAndDatabase)
{
    struct Caso {
        const char* nome;
        QString dir;
        QString host;
        QString database;
    };
    const Caso casos[] = {
        {"host and path", "servidor:/dados/pdv.fdb", "servidor", "/dados/pdv.fdb"},
        {"local file", "/dados/pdv.fdb", "", "/dados/pdv.fdb"},
        {"address and drive path", "10.0.0.5:C:\\dados\\pdv.fdb", "10.0.0.5", "C:\\dados\\pdv.fdb"},
        {"host only", "127.0.0.1:", "127.0.0.1", ""},
        {"host name inside the path stays", "db:/srv/db:/x.fdb", "db", "/srv/db:/x.fdb"},
        {"empty", "", "", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Both outputs are seeded with "antes" so that each case proves they are overwritten,
        // including with empty strings.
        QString host = QStringLiteral("antes"), database = QStringLiteral("antes");
        app::SepararDir(c.dir, host, database);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(database, c.database);
    }
}

// Two rows exist, and only the first (ID 7) supplies the account; the second row's server
// smtp.outra.test must not show up in any check.
TEST_F(KontarPdv, FirstRowFillsTheAccountAndTheRecipients)
{
    QString erro;
    // The assertions below tie the row's fields to the sender: the fourth field gives Username and
    // From, the fifth the mail password, the second FromName, and the last two the SMTP host and
    // port.
    const QString arquivo = banco_.CreateWithRows(
        QStringLiteral("pdv.fdb"),
        {PontoVenda{7, QStringLiteral("Padaria São João Ltda"), QStringLiteral("conta"), QStringLiteral("loja@pdv.test"),
                    kSenhaEmail, QStringLiteral("pop"), 110, QStringLiteral("smtp.pdv.test"), 587},
         PontoVenda{8, QStringLiteral("Outra"), {}, QStringLiteral("outra@pdv.test"), {}, {}, {},
                    QStringLiteral("smtp.outra.test"), 25}},
        &erro);
    ASSERT_FALSE(arquivo.isEmpty()) << erro.toStdString();

    ScriptedDialogs dialogs;
    EscreverIni(QStringLiteral("[Dados]\nDir=%1\nSenha=%2\n[Fiscal]\nEmail=fiscal@loja.test\n"
                               "[Contador]\nEmail=a@cont.test, b@cont.test\n")
                    .arg(arquivo, kSenhaBanco));
    ::testing::internal::CaptureStderr();
    // Standard error is captured around creation because a readable account must print nothing
    // there.
    auto w = CriarJanela();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(w->ZConnection.HostName, QString());
    EXPECT_EQ(w->ZConnection.Database, arquivo);
    EXPECT_EQ(w->RORuMail.Host(), QStringLiteral("smtp.pdv.test"));
    // Port is kept as text, so 587 reads back as "587".
    EXPECT_EQ(w->RORuMail.Port(), QStringLiteral("587"));
    EXPECT_EQ(w->RORuMail.Username(), QStringLiteral("loja@pdv.test"));
    EXPECT_EQ(w->RORuMail.From, QStringLiteral("loja@pdv.test"));
    EXPECT_EQ(w->RORuMail.Password(), kSenhaEmail);
    EXPECT_EQ(w->RORuMail.FromName, QStringLiteral("Padaria São João Ltda"));
    EXPECT_FALSE(w->RORuMail.SetSSL());
    // The order is the fiscal address first, then the contador addresses as written.
    EXPECT_EQ(Destinatarios(*w), (QStringList{"fiscal@loja.test", "a@cont.test", "b@cont.test"}));
    // Open only during the start-up.
    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty()) << QSqlDatabase::connectionNames().join(',').toStdString();
}

// An empty account differs from an unreadable one: host and port come back empty and "0", yet the
// fiscal recipient is still added (an unreadable account adds none).
TEST_F(KontarPdv, NullColumnsAndAnEmptyTableReadAsEmpty)
{
    struct Caso {
        const char* nome;
        std::vector<PontoVenda> linhas;
    };
    const Caso casos[] = {{"null columns", {PontoVenda{}}}, {"no row", {}}};
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString erro;
        // ++n gives each case its own file, vazio1.fdb and vazio2.fdb, so the second case does not
        // meet the first one's database.
        const QString arquivo = banco_.CreateWithRows(QStringLiteral("vazio%1.fdb").arg(++n), c.linhas, &erro);
        ASSERT_FALSE(arquivo.isEmpty()) << erro.toStdString();
        ScriptedDialogs dialogs;
        EscreverIni(QStringLiteral("[Dados]\nDir=%1\n[Fiscal]\nEmail=fiscal@loja.test\n").arg(arquivo));
        auto w = CriarJanela();
        EXPECT_EQ(w->RORuMail.Host(), QString());
        EXPECT_EQ(w->RORuMail.Port(), QStringLiteral("0"));
        EXPECT_EQ(w->RORuMail.Username(), QString());
        EXPECT_EQ(w->RORuMail.FromName, QString());
        EXPECT_EQ(Destinatarios(*w), (QStringList{"fiscal@loja.test"}));
    }
}

// An account that cannot be read (Dir absent, empty or a Windows path; a database that cannot be
// read) leaves the sender without a server, so no mail is tried, adds no recipient and shows no
// box; the cause goes to standard error in Portuguese, naming Dir or the database and what the
// client said of it (file, host, table, column, the system's reason), without the password.
TEST_F(KontarPdv, UnreadableAccountLeavesNoServerToTry)
{
    QString erro;
    // The table exists but lacks the mail columns, so reading it must name TX_EMAIL_CONTA as
    // missing.
    const QString semColunas = banco_.Create(
        QStringLiteral("sem_colunas.fdb"),
        {QStringLiteral("CREATE TABLE STR_PONTOSVENDA (ID_PONTOVENDA INTEGER NOT NULL, TX_NOME VARCHAR(60))"),
         QStringLiteral("INSERT INTO STR_PONTOSVENDA VALUES (1, 'Loja')")},
        &erro);
    ASSERT_FALSE(semColunas.isEmpty()) << erro.toStdString();
    const QString semTabela = banco_.Create(QStringLiteral("sem_tabela.fdb"), {}, &erro);
    ASSERT_FALSE(semTabela.isEmpty()) << erro.toStdString();
    // A file of 8192 'x' bytes exists and opens, but it is not a database, which gives the "não é
    // um banco de dados" case.
    const QString texto = banco_.Folder() + QStringLiteral("/texto.fdb");
    {
        QFile f(texto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    const QString naoExiste = banco_.Folder() + QStringLiteral("/nao_existe.fdb");
    // A loopback port nobody listens on: bound, then closed.
    QTcpServer porta;
    // Listening and then closing gives a loopback port that was free a moment ago, so a connection
    // to it is refused.
    ASSERT_TRUE(porta.listen(QHostAddress::LocalHost));
    const QString fechada = QString::number(porta.serverPort());
    porta.close();

    struct Caso {
        const char* nome;
        QString dir;  // absent key when null
        QStringList diz;
    };
    const QString banco = QStringLiteral("banco de dados do ponto de venda ");
    const Caso casos[] = {
        {"server refusing", QStringLiteral("127.0.0.1/") + fechada + QLatin1Char(':') + semColunas,
         {banco, QStringLiteral("o servidor de banco de dados 127.0.0.1 não aceitou a conexão"),
          QStringLiteral("a rede, o endereço em Dir")}},
        {"missing file", naoExiste,
         {banco, QStringLiteral("o arquivo %1 não pôde ser aberto (arquivo ou pasta inexistente)").arg(naoExiste)}},
        {"not a database", texto, {banco, QStringLiteral("o arquivo %1 não é um banco de dados").arg(texto)}},
        {"table without the columns", semColunas,
         {banco, QStringLiteral("a coluna TX_EMAIL_CONTA não existe na tabela")}},
        {"no table", semTabela, {banco, QStringLiteral("a tabela STR_PONTOSVENDA não existe no banco de dados")}},
        {"empty", QStringLiteral(""), {QStringLiteral("falta Dir")}},
        {"absent", QString(), {QStringLiteral("falta Dir")}},
        {"quotes around nothing", QStringLiteral("\"\""), {QStringLiteral("falta Dir")}},
        {"Windows drive", QStringLiteral("C:\\PDV\\DADOS.FDB"),
         {QStringLiteral("Dir na seção [Dados] de sistema.ini é um caminho do Windows (C:\\PDV\\DADOS.FDB)")}},
        {"Windows drive, forward slashes", QStringLiteral("d:/PDV/DADOS.FDB"), {QStringLiteral("caminho do Windows")}},
        // The quotes go as a Windows reader drops them: the path is told as it is.
        {"Windows drive in quotes", QStringLiteral("\"C:\\PDV\\DADOS.FDB\""),
         {QStringLiteral("caminho do Windows (C:\\PDV\\DADOS.FDB);")}},
        {"Windows relative", QStringLiteral(".\\pdv.fdb"),
         {QStringLiteral("Dir na seção [Dados] de sistema.ini é um caminho do Windows (.\\pdv.fdb)"),
          QStringLiteral("como pdv.fdb (um caminho sem / no início é relativo à pasta do programa, %1)")
              .arg(ApplicationPath())}},
        {"Windows relative, parent", QStringLiteral("..\\dados\\pdv.fdb"),
         {QStringLiteral("caminho do Windows (..\\dados\\pdv.fdb)"), QStringLiteral("como ../dados/pdv.fdb")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ScriptedDialogs dialogs;  // no box expected
        // A null dir leaves out the Dir line entirely, while an empty one writes "Dir=". Senha is
        // always written so the check at the end can look for it.
        EscreverIni(QStringLiteral("[Dados]\n%1Senha=%2\n[Fiscal]\nEmail=fiscal@loja.test\nEmailCC=cc@loja.test\n"
                                   "[Contador]\nEmail=a@cont.test\n")
                        .arg(c.dir.isNull() ? QString() : QStringLiteral("Dir=") + c.dir + QLatin1Char('\n'),
                             kSenhaBanco));
        ::testing::internal::CaptureStderr();
        auto w = CriarJanela();
        const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
        // An unreadable account must not fail window creation; the window still opens.
        EXPECT_FALSE(w->FalhouCriacao);
        // No account, no server: no mail is tried.
        EXPECT_EQ(w->RORuMail.Host(), QString());
        EXPECT_EQ(w->RORuMail.Username(), QString());
        // Unlike the empty-account case, no recipient is added at all, even though [Fiscal] and
        // [Contador] are filled.
        EXPECT_TRUE(Destinatarios(*w).isEmpty()) << Destinatarios(*w).join(',').toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("Erro: a conta de e-mail "))) << err.toStdString();
        for (const QString& d : c.diz)
            EXPECT_TRUE(err.contains(d)) << d.toStdString() << "\n" << err.toStdString();
        // The client's English stays out where it was told.
        for (const char* ingles : {"I/O error", "Error opening database", "Unable to", "Dynamic SQL", "unknown",
                                   "not a valid database", "Failed to"})
            EXPECT_FALSE(err.contains(QLatin1String(ingles))) << ingles << "\n" << err.toStdString();
        // ContaIlegivel keeps the reason, which later code uses to tell the account was not read.
        EXPECT_FALSE(w->ContaIlegivel.isEmpty());
        EXPECT_FALSE(err.contains(kSenhaBanco)) << err.toStdString();
        // No named connection may remain, on failure as on success.
        EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
    }
}

// The window checks at step 4 what the unattended run refuses at start: its box says what keeps the
// mail from going (the account's column, or no recipient) and where the archives are; nothing is
// tried.
TEST_F(KontarPdv, Step4SaysWhatKeepsTheMailFromGoing)
{
    // Builds a row with only the name, the user and the port set; the SMTP host is 127.0.0.1.
    const auto conta = [](const QString& usuario, int porta) {
        return PontoVenda{1, QStringLiteral("Loja"), {}, usuario, {}, {}, {}, QStringLiteral("127.0.0.1"), porta};
    };
    const QString fiscal = QStringLiteral("[Fiscal]\nEmail=fiscal@loja.test\n");
    struct Caso {
        const char* nome;
        PontoVenda linha;
        QString ini;
        QString diz;
    };
    const Caso casos[] = {
        {"no recipient", conta(QStringLiteral("loja@pdv.test"), 25), QString(),
         QStringLiteral("Nenhum destinatário para o e-mail")},
        {"port 0", conta(QStringLiteral("loja@pdv.test"), 0), fiscal, QStringLiteral("TX_EMAIL_SMTP_PORTA")},
        {"no sender", conta(QString(), 25), fiscal, QStringLiteral("TX_EMAIL_USUARIO")},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString erro;
        const QString arquivo = banco_.CreateWithRows(QStringLiteral("conta%1.fdb").arg(++n), {c.linha}, &erro);
        ASSERT_FALSE(arquivo.isEmpty()) << erro.toStdString();
        EscreverIni(QStringLiteral("[Dados]\nDir=%1\n").arg(arquivo) + c.ini);
        auto w = CriarJanela();
        // The account itself reads; each case's problem must be caught only when step 4 runs.
        ASSERT_TRUE(w->ContaIlegivel.isEmpty()) << w->ContaIlegivel.toStdString();
        w->show();
        // The collect looks under NFe/Emitidas in the program folder, so the folder must exist
        // even for a month without sales.
        QDir().mkpath(ApplicationPath() + QStringLiteral("NFe/Emitidas"));
        {
            ScriptedDialogs coleta;
            // The collect runs inside its own ScriptedDialogs scope, which closes before step 4
            // sets its single expected Erro box.
            ASSERT_TRUE(w->Guard.Run([&] { w->btnColetarClick(); }));
        }
        ScriptedDialogs dialogs;
        dialogs.Expect(ScriptedDialogs::Kind::Erro);
        // The button is enabled by hand so that the click reaches its handler whatever state the
        // collect left it in.
        w->btnEnviar->setEnabled(true);
        w->btnEnviar->click();
        EXPECT_TRUE(dialogs.AllAnswered());
        ASSERT_FALSE(dialogs.Calls().empty());
        // The last box shown is the one step 4 raised.
        const QString texto = dialogs.Calls().back().text;
        EXPECT_TRUE(texto.contains(c.diz)) << texto.toStdString();
        // 465 expects TLS from the first byte, which the sender does not speak: never advised.
        EXPECT_FALSE(texto.contains(QStringLiteral("465"))) << texto.toStdString();
        // The box names the temp folder under the program folder, where the month's archives stay.
        EXPECT_TRUE(texto.contains(ApplicationPath() + QStringLiteral("temp"))) << texto.toStdString();
        w->close();
    }
}

// The operation the engine names in its I/O errors is said in Portuguese, with the file.
TEST(CausaDoBanco, TheEnginesOperationIsSaidInPortuguese)
{
    // CausaDoBanco must replace the engine's operation word with a Portuguese phrase naming the
    // file, and the English word must not remain.
    const struct {
        const char* operacao;
        const char* diz;
    } casos[] = {{"read", "a leitura do arquivo /dados/pdv.fdb falhou"},
                 {"write", "a gravação do arquivo /dados/pdv.fdb falhou"},
                 {"lseek", "o posicionamento no arquivo /dados/pdv.fdb falhou"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.operacao);
        // %1 appears twice in the message, so both the quoted operation and the "trying to" phrase
        // carry the case's word.
        const QString causa = app::CausaDoBanco(QStringLiteral("I/O error during \"%1\" operation for file "
                                                               "\"/dados/pdv.fdb\" - Error while trying to %1 "
                                                               "file - Input/output error")
                                                    .arg(QLatin1String(c.operacao)));
        EXPECT_TRUE(causa.contains(QString::fromUtf8(c.diz))) << causa.toStdString();
        EXPECT_FALSE(causa.contains(QLatin1String(c.operacao))) << causa.toStdString();
    }
}

// On a screen the window says it in a box as it opens (4.Enviar will never be enabled), naming a run
// that held the program folder meanwhile: started while a run holds the database, the account cannot
// be read.
TEST_F(KontarPdv, OnAScreenTheWindowSaysTheAccountCouldNotBeRead)
{
    // SimularTela(0) on construction and SimularTela(-1) on destruction, so the simulated screen
    // ends even when an ASSERT leaves the test early.
    struct Tela {
        Tela() { app::TQtDialogs::SimularTela(0); }
        ~Tela() { app::TQtDialogs::SimularTela(-1); }
    } tela;
    struct Caso {
        const char* nome;
        QString dir;
        QString diz;
        bool emUso;  // a run holds the program folder
    };
    const QString ausente = banco_.Folder() + QStringLiteral("/nao_existe.fdb");
    const Caso casos[] = {
        {"no Dir", QString(), QStringLiteral("falta Dir"), false},
        {"a database that cannot be read", ausente, QStringLiteral("banco de dados do ponto de venda ") + ausente, false},
        {"the same while a run holds the program folder", ausente, ausente, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EscreverIni(QStringLiteral("[Dados]\n%1Senha=%2\n[Fiscal]\nEmail=fiscal@loja.test\n")
                        .arg(c.dir.isNull() ? QString() : QStringLiteral("Dir=") + c.dir + QLatin1Char('\n'),
                             kSenhaBanco));
        // Holding a FolderLock on the program folder stands for another run using it at the same
        // time.
        std::optional<test::FolderLock> execucao;
        if (c.emUso) {
            execucao.emplace(ApplicationPath());
            ASSERT_TRUE(execucao->Held());
        }
        ScriptedDialogs dialogs;
        // Exactly one Erro box is expected, and it must appear while the window is being created.
        dialogs.Expect(ScriptedDialogs::Kind::Erro);
        auto w = CriarJanela();
        EXPECT_FALSE(w->FalhouCriacao);
        ASSERT_TRUE(dialogs.AllAnswered());
        const QString caixa = dialogs.Calls().front().text;
        EXPECT_TRUE(caixa.startsWith(QStringLiteral("A conta de e-mail "))) << caixa.toStdString();
        EXPECT_TRUE(caixa.contains(c.diz)) << caixa.toStdString();
        EXPECT_TRUE(caixa.contains(QStringLiteral("4.Enviar"))) << caixa.toStdString();
        // The sentence about another run must appear exactly in the case where the folder is held,
        // and in no other.
        EXPECT_EQ(caixa.contains(QStringLiteral("Outra execução do programa estava usando a pasta")), c.emUso)
            << caixa.toStdString();
        EXPECT_FALSE(caixa.contains(kSenhaBanco)) << caixa.toStdString();
    }
}

// Dir as a shop writes it: in quotes (dropped, as a Windows reader drops them), relative to the
// program folder (the working folder elsewhere, as under cron), with blanks around: the account
// is read from that file.
TEST_F(KontarPdv, DirQuotedOrRelativeReadsTheAccount)
{
    QString erro;
    const QString criado = banco_.CreateWithRows(
        QStringLiteral("pdv.fdb"),
        {PontoVenda{1, QStringLiteral("Loja"), {}, QStringLiteral("loja@pdv.test"), kSenhaEmail, {}, {},
                    QStringLiteral("smtp.pdv.test"), 587}},
        &erro);
    ASSERT_FALSE(criado.isEmpty()) << erro.toStdString();
    // The database is copied to dados/pdv.fdb under the program folder, so the relative cases
    // resolve to that file.
    ASSERT_TRUE(QDir().mkpath(ApplicationPath() + QStringLiteral("dados")));
    const QString arquivo = ApplicationPath() + QStringLiteral("dados/pdv.fdb");
    ASSERT_TRUE(QFile::copy(criado, arquivo));
    fiscal::test::TempDir outra;
    const QString antes = QDir::currentPath();
    // The working folder is moved elsewhere, so a Dir resolved against it would miss the file. The
    // scope guard restores it even when an ASSERT returns early.
    ASSERT_TRUE(QDir::setCurrent(outra.Path()));
    const auto voltar = qScopeGuard([&] { QDir::setCurrent(antes); });

    struct Caso {
        const char* nome;
        QString dir;
    };
    const Caso casos[] = {
        {"double quotes", QLatin1Char('"') + arquivo + QLatin1Char('"')},
        {"single quotes", QLatin1Char('\'') + arquivo + QLatin1Char('\'')},
        {"relative", QStringLiteral("dados/pdv.fdb")},
        {"relative with ./", QStringLiteral("./dados/pdv.fdb")},
        {"relative in quotes, blanks around", QStringLiteral("  \"dados/pdv.fdb\"  ")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ScriptedDialogs dialogs;
        EscreverIni(QStringLiteral("[Dados]\nDir=%1\n[Fiscal]\nEmail=fiscal@loja.test\n").arg(c.dir));
        ::testing::internal::CaptureStderr();
        auto w = CriarJanela();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.empty()) << err;
        EXPECT_EQ(w->ZConnection.HostName, QString());
        // Every case ends with the same absolute path: quotes and outer blanks are dropped, and
        // relative paths are joined to the program folder.
        EXPECT_EQ(w->ZConnection.Database, arquivo);
        EXPECT_EQ(w->RORuMail.Host(), QStringLiteral("smtp.pdv.test"));
        EXPECT_EQ(Destinatarios(*w), (QStringList{"fiscal@loja.test"}));
    }
}

// The cases show that addresses are split at commas and semicolons with blanks trimmed. Empty
// pieces and "" are dropped, and a comma inside quotes splits nothing.
TEST_F(KontarDestinatarios, ReadFromTheSettingsFile)
{
    struct Caso {
        const char* nome;
        const char* ini;
        QStringList esperados;
    };
    const Caso casos[] = {
        {"copy present", "[Fiscal]\nEmail=f@x.test\nEmailCC=cc@x.test\n", {"f@x.test", "cc@x.test"}},
        // Empty addresses are left out: they would go out as RCPT TO:<>.
        {"copy present and empty", "[Fiscal]\nEmail=f@x.test\nEmailCC=\n", {"f@x.test"}},
        {"copy absent", "[Fiscal]\nEmail=f@x.test\n", {"f@x.test"}},
        {"fiscal absent too", "", {}},
        {"empty pieces of a list", "[Fiscal]\nEmail=f@x.test;;g@x.test;\n[Contador]\nEmail=,\"\" a@x\n",
         {"f@x.test", "g@x.test", "a@x"}},
        {"accountants comma and blank", "[Fiscal]\nEmail=f@x.test\n[Contador]\nEmail=a@x, b@y\n",
         {"f@x.test", "a@x", "b@y"}},
        // Quotes hold a display name (a comma in it separates nothing) or a whole address.
        {"accountants quoted", "[Contador]\nEmail=\"Silva, Contabilidade\" <a@x>,\"c@z\"\n",
         {"\"Silva, Contabilidade\" <a@x>", "c@z"}},
        {"fiscal with semicolons", "[Fiscal]\nEmail=f@x.test;g@x.test\n", {"f@x.test", "g@x.test"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ScriptedDialogs dialogs;
        EscreverIni(QString());
        // The first ini is empty, so the window finds no Dir and no recipients. The ini is then
        // rewritten and AdicionarDestinatarios is called directly.
        auto w = CriarJanela();  // no database: no recipients yet
        ASSERT_TRUE(Destinatarios(*w).isEmpty());
        EscreverIni(QString::fromUtf8(c.ini));
        w->AdicionarDestinatarios();
        EXPECT_EQ(Destinatarios(*w), c.esperados);
        // Given again before every send: the list is read afresh.
        w->RORuMail.MIMEMess().Header.ToList.clear();
        w->AdicionarDestinatarios();
        EXPECT_EQ(Destinatarios(*w), c.esperados);
    }
    // Quotes around two addresses make no address: refused, naming the key and the item.
    ScriptedDialogs dialogs;
    EscreverIni(QString());
    auto w = CriarJanela();
    EscreverIni(QStringLiteral("[Contador]\nEmail=\"a@x b@y\",c@z\n"));
    // The item is expected to raise Exception, whose message shows it with its quotes doubled,
    // followed by the section and key.
    try {
        w->AdicionarDestinatarios();
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"\"a@x b@y\"\" de [Contador] Email"))) << e.Message().toStdString();
    }
}

// The program as started: main window against a test database and a test certificate.
TEST_F(KontarPdv, ProgramStartsWithItsAccountAndStatusBar)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    QString erro;
    // LerPfx gives the serial that [Certificado] Numero must match. ImportarPfx installs the
    // certificate so that the program can find it at start.
    const CertificadoPfx cert = LerPfx(pfx, QStringLiteral("minhasenha"), erro);
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    ImportarPfx(pfx, "minhasenha");
    const QString arquivo = banco_.CreateWithRows(
        QStringLiteral("pdv.fdb"),
        {PontoVenda{1, QStringLiteral("Mercado Ação"), {}, QStringLiteral("loja@pdv.test"), kSenhaEmail, {}, {},
                    QStringLiteral("smtp.pdv.test"), 587}},
        &erro);
    ASSERT_FALSE(arquivo.isEmpty()) << erro.toStdString();
    EscreverIni(QStringLiteral("[Certificado]\nNumero=%1\nEstado=SP\n[Dados]\nDir=%2\n[Fiscal]\nEmail=fiscal@loja.test\n")
                    .arg(cert.serial, arquivo));

    ScriptedDialogs dialogs;
    auto* aplicacao = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(aplicacao, nullptr);
    QStringList paineis;
    QString host, nome;
    QStringList destinatarios;
    bool maximizada = false;
    // The zero-interval timer fires once ExecutarPrograma's event loop runs. It looks for the
    // visible TfrmKontar, records what the test needs, stops itself and quits the loop so that
    // ExecutarPrograma returns.
    QTimer fim;
    fim.setInterval(0);
    QObject::connect(&fim, &QTimer::timeout, aplicacao, [&] {
        for (QWidget* janela : QApplication::topLevelWidgets()) {
            auto* w = dynamic_cast<app::TfrmKontar*>(janela);
            if (!w || !w->isVisible())
                continue;
            // The status bar has four panels: certificate, validity, state and environment.
            for (int i = 0; i < 4; ++i)
                paineis << w->Painel(i);
            host = w->RORuMail.Host();
            nome = w->RORuMail.FromName;
            destinatarios = w->RORuMail.MIMEMess().Header.ToList;
            maximizada = w->isMaximized();
            fim.stop();
            QCoreApplication::quit();
        }
    });
    fim.start();
    // A normal quit makes ExecutarPrograma return 0.
    EXPECT_EQ(app::ExecutarPrograma(*aplicacao), 0);
    ASSERT_EQ(paineis.size(), 4);
    EXPECT_EQ(paineis[0], QStringLiteral("Certificado: ") + cert.serial);
    EXPECT_TRUE(paineis[1].startsWith(QStringLiteral("Validade: "))) << paineis[1].toStdString();
    EXPECT_EQ(paineis[2], QStringLiteral("UF: SP"));
    EXPECT_EQ(paineis[3], QStringLiteral("Ambiente: Homologação"));
    EXPECT_EQ(host, QStringLiteral("smtp.pdv.test"));
    EXPECT_EQ(nome, QStringLiteral("Mercado Ação"));
    EXPECT_EQ(destinatarios, QStringList{QStringLiteral("fiscal@loja.test")});
    EXPECT_TRUE(maximizada);
}

// Without an account there is no server: "4.Enviar" writes the month's archives to temp and says
// in its box that nothing was sent, why, and where the archives are; no recipient is needed first.
TEST_F(KontarDestinatarios, WithoutAnAccountStep4SendsNothingAndSaysWhy)
{
    // There is no [Dados] section, so the account is unreadable; the reason printed to standard
    // error is captured and discarded.
    EscreverIni(QStringLiteral("[Fiscal]\nEmail=fiscal@loja.test\n"));
    ::testing::internal::CaptureStderr();
    auto w = CriarJanela();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(w->ContaIlegivel.isEmpty());
    w->show();
    // a month without sales, collected: step 4 sends what the collect took
    QDir().mkpath(ApplicationPath() + QStringLiteral("NFe/Emitidas"));
    {
        ScriptedDialogs coleta;
        ASSERT_TRUE(w->Guard.Run([&] { w->btnColetarClick(); }));
    }
    ScriptedDialogs dialogs;
    // The whole text is fixed, covering that nothing was sent, the missing Dir with its expected
    // forms, and the temp folder under the program folder.
    dialogs.Expect(ScriptedDialogs::Kind::Erro,
                   QStringLiteral("Nenhum e-mail foi enviado: a conta de e-mail do ponto de venda não pôde ser lida: "
                                  "falta Dir na seção [Dados] de sistema.ini (o banco de dados do ponto de venda, como "
                                  "/pasta/banco.fdb ou servidor:/pasta/banco.fdb). Os arquivos do mês estão na pasta "
                                  "%1temp.")
                       .arg(ApplicationPath()));
    w->btnEnviar->setEnabled(true);
    w->btnEnviar->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    // Even with nothing sent, step 4 still writes Emitidas.zip to temp.
    EXPECT_TRUE(QFileInfo::exists(ApplicationPath() + QStringLiteral("temp/Emitidas.zip")));
    w->close();
}
