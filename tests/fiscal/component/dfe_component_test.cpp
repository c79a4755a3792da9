/*
 * Tests for the NF-e component TRORuNFe. GerarException and FazerLog are checked with and without
 * an OnGerarLog handler, and Gravar is checked for where it writes, how it adds the XML
 * declaration, how it reports failures, how it keeps old files when a rewrite fails, and how it
 * refuses symbolic links. Static helpers that sort status codes, authorization cases and schemas
 * are checked against tables. Other tests cover schema names and file names, status-change events,
 * and the two-way link between the component and its DANFCE printout. Each test builds its own
 * component, and the GravarTest fixture sends bare file names into a temporary folder.
 */
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/base/utils.h"
#include "tests/support/test_support.h"
#include "tests/support/exception_message.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace fiscal;

namespace {

using test::MensagemDe;

}  // namespace

TEST(RORuNFe, GerarExceptionAndFazerLog)
{
    // One row per case: message, whether a cause is passed, whether a log handler is installed,
    // and what that handler sets in tratado.
    struct Caso {
        const char* nome;
        QString msg;
        bool comCausa;
        bool handler;
        bool tratar;
        QString esperado;  // raised message; empty when nothing is raised
    };
    const Caso casos[] = {
        {"message and cause", QStringLiteral("M"), true, false, false, QStringLiteral("M\r\nC")},
        {"message only", QStringLiteral("M"), false, false, false, QStringLiteral("M")},
        {"empty message and cause", QString(), true, false, false, QStringLiteral("\r\nC")},
        {"handler that does not handle", QStringLiteral("M"), true, true, false, QStringLiteral("M\r\nC")},
        {"handler that handles", QStringLiteral("M"), true, true, true, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFe nfe;
        QStringList linhas;
        if (c.handler)
            nfe.OnGerarLog = [&](const QString& linha, bool& tratado) {
                linhas << linha;
                tratado = c.tratar;
            };
        const std::runtime_error causa("C");
        QString levantado;
        bool raised = false;
        try {
            // The text is the message plus "\r\n" plus the cause's text. For "M" with cause "C"
            // this gives "M\r\nC"; an empty message with a cause still keeps the separator, giving
            // "\r\nC".
            nfe.GerarException(c.msg, c.comCausa ? &causa : nullptr);
        } catch (const ERORuDFeException& e) {
            raised = true;
            levantado = e.Message();
        }
        // A raise is expected unless esperado is empty, and only the handler that sets tratado to
        // true has an empty esperado, so marking the log handled is the only way to suppress the
        // exception.
        EXPECT_EQ(raised, !c.esperado.isEmpty());
        EXPECT_EQ(levantado, c.esperado);
        if (c.handler) {
            ASSERT_EQ(linhas.size(), 1);
            // The handler gets the raised text with "ERRO: " in front, for example "ERRO: M\r\nC",
            // and it is called exactly once.
            EXPECT_EQ(linhas[0], QStringLiteral("ERRO: ") + c.msg + (c.comCausa ? QStringLiteral("\r\nC") : QString()));
        }
    }

    TRORuNFe nfe;
    int chamadas = 0;
    nfe.OnGerarLog = [&](const QString&, bool& tratado) {
        ++chamadas;
        tratado = true;
    };
    bool tratado = true;
    // An empty line never reaches the handler, and tratado comes back false even though it went in
    // true.
    nfe.FazerLog(QString(), tratado);
    EXPECT_EQ(chamadas, 0);
    EXPECT_FALSE(tratado);
    // A non-empty line calls the handler once, and the true it sets is passed back to the caller.
    nfe.FazerLog(QStringLiteral("x"), tratado);
    EXPECT_EQ(chamadas, 1);
    EXPECT_TRUE(tratado);
}

class GravarTest : public ::testing::Test {
protected:
    // PathSalvar points at dir_/salvar, which does not exist yet, so the first save also proves
    // that Gravar creates the folder.
    GravarTest() { nfe_.Configuracoes().Arquivos().SetPathSalvar(dir_.File(QStringLiteral("salvar"))); }

    // Declared before nfe_, so the temporary folder is constructed before the component and
    // destroyed after it.
    test::TempDir dir_;
    TRORuNFe nfe_;
};

TEST_F(GravarTest, WhereAndWhat)
{
    const QByteArray decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The bytes already start with a declaration, so Gravar must write them back exactly as given.
    const QByteArray utf8Declarado = decl + "<a>ç</a>";

    // Bare name: into PathSalvar (made when missing).
    EXPECT_TRUE(nfe_.Gravar(QStringLiteral("a.xml"), utf8Declarado));
    EXPECT_EQ(test::ReadBytes(dir_.File(QStringLiteral("salvar/a.xml"))), utf8Declarado);

    // Full path wins over aPath; aPath is used for a bare name.
    EXPECT_TRUE(nfe_.Gravar(dir_.File(QStringLiteral("full/b.xml")), QByteArray("<b/>"), dir_.File(QStringLiteral("apath"))));
    EXPECT_EQ(test::ReadBytes(dir_.File(QStringLiteral("full/b.xml"))), decl + "<b/>");
    EXPECT_FALSE(QFileInfo::exists(dir_.File(QStringLiteral("apath/b.xml"))));
    EXPECT_TRUE(nfe_.Gravar(QStringLiteral("c.xml"), QByteArray("<c/>"), dir_.File(QStringLiteral("apath"))));
    EXPECT_TRUE(QFileInfo::exists(dir_.File(QStringLiteral("apath/c.xml"))));

    // Text without declaration: declaration plus the text encoded to UTF-8; the marker goes.
    EXPECT_TRUE(nfe_.Gravar(QStringLiteral("d.xml"), QStringLiteral("<d>ação<-><-></d>")));
    EXPECT_EQ(test::ReadBytes(dir_.File(QStringLiteral("salvar/d.xml"))), decl + QStringLiteral("<d>ação</d>").toUtf8());
    // Text that declares UTF-8 is written as it is.
    EXPECT_TRUE(nfe_.Gravar(QStringLiteral("e.xml"), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><e>é</e>")));
    EXPECT_EQ(test::ReadBytes(dir_.File(QStringLiteral("salvar/e.xml"))),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><e>é</e>").toUtf8());

    // Replacing keeps no trace of the old content, and no BOM or final line break is added.
    EXPECT_TRUE(nfe_.Gravar(QStringLiteral("a.xml"), QByteArray("<z/>")));
    // The new content "<z/>" is shorter than the old "<a>ç</a>", and the exact comparison shows
    // that no old bytes are left at the end.
    EXPECT_EQ(test::ReadBytes(dir_.File(QStringLiteral("salvar/a.xml"))), decl + "<z/>");
}

TEST_F(GravarTest, Failures)
{
    // An empty name and a path ending in "/" both leave no file name, and both give the same
    // message.
    EXPECT_EQ(MensagemDe([&] { nfe_.Gravar(QString(), QByteArray("<a/>")); }),
              QStringLiteral("Erro ao salvar.\r\nNome de arquivo não informado"));
    EXPECT_EQ(MensagemDe([&] { nfe_.Gravar(dir_.File(QStringLiteral("x/")), QByteArray("<a/>")); }),
              QStringLiteral("Erro ao salvar.\r\nNome de arquivo não informado"));

    // A folder that cannot be made (a file stands in its way) is reported at once.
    QFile bloqueio(dir_.File(QStringLiteral("arquivo")));
    ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly));
    bloqueio.close();
    // The reason after the prefix depends on the system, so the test only checks that some reason
    // follows it.
    const QString msg = MensagemDe([&] { nfe_.Gravar(dir_.File(QStringLiteral("arquivo/sub/a.xml")), QByteArray("<a/>")); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Erro ao salvar.\r\n"))) << msg.toStdString();
    EXPECT_GT(msg.size(), QStringLiteral("Erro ao salvar.\r\n").size());

    // A folder nobody may write into, not even the superuser: the old file stays whole.
    EXPECT_TRUE(MensagemDe([&] { nfe_.Gravar(QStringLiteral("/proc/self/a.xml"), QByteArray("<a/>")); })
                    .startsWith(QStringLiteral("Erro ao salvar.\r\n")));
    // The /proc check runs only where /proc/version exists, and it also confirms that a refused
    // write leaves the existing file's bytes unchanged.
    if (QFileInfo::exists(QStringLiteral("/proc/version"))) {
        const QByteArray antes = test::ReadBytes(QStringLiteral("/proc/version"));
        EXPECT_TRUE(MensagemDe([&] { nfe_.Gravar(QStringLiteral("/proc/version"), QByteArray("<a/>")); })
                        .startsWith(QStringLiteral("Erro ao salvar.\r\n")));
        EXPECT_EQ(test::ReadBytes(QStringLiteral("/proc/version")), antes);
    }

    // A handler that marks it handled: no exception, False.
    nfe_.OnGerarLog = [](const QString&, bool& tratado) { tratado = true; };
    // With the log handled, Gravar reports the failure by returning false instead of throwing.
    EXPECT_FALSE(nfe_.Gravar(QString(), QByteArray("<a/>")));
}

// A rewrite that cannot be done keeps the old file. The fault binds the superuser too: while the
// folder is set aside, a file stands where it should be.
TEST_F(GravarTest, UnwritableFolderKeepsTheOldFile)
{
    const QString pasta = dir_.File(QStringLiteral("ro"));
    ASSERT_TRUE(nfe_.Gravar(pasta + QStringLiteral("/a.xml"), QByteArray("<old/>")));
    const QString aParte = dir_.File(QStringLiteral("ro.aparte"));
    ASSERT_TRUE(QDir().rename(pasta, aParte));
    {
        QFile bloqueio(pasta);
        ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly));
    }
    const QString msg = MensagemDe([&] { nfe_.Gravar(pasta + QStringLiteral("/a.xml"), QByteArray("<new/>")); });
    // The blocking file is removed and the folder is put back before the checks, so the old file
    // can be read at its usual path.
    ASSERT_TRUE(QFile::remove(pasta));
    ASSERT_TRUE(QDir().rename(aParte, pasta));
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Erro ao salvar.\r\n"))) << msg.toStdString();
    EXPECT_TRUE(test::ReadBytes(pasta + QStringLiteral("/a.xml")).endsWith("<old/>"));
    // The folder holds only a.xml, hidden and system entries included, so the failed rewrite left
    // no leftover file in it.
    EXPECT_EQ(QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"a.xml"});
}

// A link in a folder the component writes to, pointing at a file elsewhere: the save is refused
// with the link named, and the file it points at is untouched.
TEST_F(GravarTest, ALinkInTheFolderIsNotWrittenThrough)
{
    const QString fora = dir_.File(QStringLiteral("fora.xml"));
    // The target file is written through Gravar, and antes records its exact bytes, declaration
    // included, for the final comparison.
    ASSERT_TRUE(nfe_.Gravar(fora, QByteArray("<alheio/>")));
    const QByteArray antes = test::ReadBytes(fora);
    ASSERT_TRUE(QDir().mkpath(dir_.File(QStringLiteral("salvar"))));
    const QString link = dir_.File(QStringLiteral("salvar/a.xml"));
    ASSERT_TRUE(QFile::link(fora, link));
    const QString msg = MensagemDe([&] { nfe_.Gravar(QStringLiteral("a.xml"), QByteArray("<novo/>")); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Erro ao salvar.\r\n"))) << msg.toStdString();
    EXPECT_TRUE(msg.contains(link)) << msg.toStdString();
    EXPECT_EQ(test::ReadBytes(fora), antes);
    // The link is still a symbolic link, so it was not replaced by a regular file either.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(RORuNFe, StatusCodesAndSchemas)
{
    // Each confirmed code also counts as processed and never as cancelled; 101, 151 and 155 are
    // cancelled only, and the last list is neither.
    for (int c : {100, 110, 150, 301, 302, 303}) {
        EXPECT_TRUE(TRORuNFe::CstatConfirmada(c)) << c;
        EXPECT_TRUE(TRORuNFe::CstatProcessado(c)) << c;
        EXPECT_FALSE(TRORuNFe::CstatCancelada(c)) << c;
    }
    for (int c : {101, 151, 155}) {
        EXPECT_TRUE(TRORuNFe::CstatCancelada(c)) << c;
        EXPECT_FALSE(TRORuNFe::CstatConfirmada(c)) << c;
    }
    for (int c : {0, 102, 135, 217, 304})
        EXPECT_FALSE(TRORuNFe::CstatConfirmada(c) || TRORuNFe::CstatCancelada(c)) << c;

    struct CasoAut {
        TpcnVersaoDF versao;
        TpcnModeloDF modelo;
        int uf;
        bool esperado;
    };
    // Per the table, version 3.10 with NFCe depends on the state code (13 gives false, 35 gives
    // true), 3.10 NFe with 13 and 4.00 NFCe with 13 give true, and the 2.00 and 3.00 rows give
    // false.
    for (const CasoAut& c : {CasoAut{TpcnVersaoDF::ve310, TpcnModeloDF::moNFCe, 13, false},
                             CasoAut{TpcnVersaoDF::ve310, TpcnModeloDF::moNFCe, 35, true},
                             CasoAut{TpcnVersaoDF::ve310, TpcnModeloDF::moNFe, 13, true},
                             CasoAut{TpcnVersaoDF::ve400, TpcnModeloDF::moNFCe, 13, true},
                             CasoAut{TpcnVersaoDF::ve200, TpcnModeloDF::moNFe, 35, false},
                             CasoAut{TpcnVersaoDF::ve300, TpcnModeloDF::moNFCe, 35, false}})
        EXPECT_EQ(TRORuNFe::EhAutorizacao(c.versao, c.modelo, c.uf), c.esperado)
            << static_cast<int>(c.versao) << " " << static_cast<int>(c.modelo) << " " << c.uf;

    struct CasoSchema {
        const char* nome;
        const char* xml;
        TSchemaNFe esperado;
    };
    // An infEvento inside an NFe still counts as an invoice, surrounding spaces in tpEvento are
    // ignored, 210240 maps like 210200, an event without a type maps to schEnvCCe, and an
    // unmatched root maps to schNfe.
    const CasoSchema schemas[] = {
        {"invoice", "<NFe><infNFe Id=\"x\"><infEvento/></infNFe></NFe>", TSchemaNFe::schNfe},
        {"cancellation", "<cancNFe><infCanc/></cancNFe>", TSchemaNFe::schcancNFe},
        {"voiding", "<inutNFe><infInut/></inutNFe>", TSchemaNFe::schInutNFe},
        {"anything else", "<consStatServ/>", TSchemaNFe::schNfe},
        {"cancel event", "<evento><infEvento><tpEvento> 110111 </tpEvento></infEvento></evento>",
         TSchemaNFe::schEnvEventoCancNFe},
        {"confirmation", "<infEvento><tpEvento>210200</tpEvento>", TSchemaNFe::schEnvConfRecebto},
        {"unknown op", "<infEvento><tpEvento>210240</tpEvento>", TSchemaNFe::schEnvConfRecebto},
        {"EPEC", "<infEvento><tpEvento>110140</tpEvento>", TSchemaNFe::schEnvEPEC},
        {"correction", "<infEvento><tpEvento>110110</tpEvento>", TSchemaNFe::schEnvCCe},
        {"event without type", "<infEvento><detEvento/></infEvento>", TSchemaNFe::schEnvCCe},
    };
    for (const CasoSchema& c : schemas)
        EXPECT_EQ(TRORuNFe::IdentificaSchema(QString::fromLatin1(c.xml)), c.esperado) << c.nome;
}

TEST(RORuNFe, IdentityAndSchemaNames)
{
    test::TempDir dir;
    TRORuNFe nfe;
    EXPECT_EQ(nfe.GetNameSpaceURI(), QStringLiteral("http://www.portalfiscal.inf.br/nfe"));
    EXPECT_EQ(nfe.GetNomeModeloDFe(), QStringLiteral("NFe"));
    EXPECT_EQ(nfe.NomeServicoToNomeSchema(QStringLiteral("NfeStatusServico")), QStringLiteral("consStatServ"));
    EXPECT_EQ(nfe.NomeServicoToNomeSchema(QStringLiteral("Inexistente")), QString());

    nfe.Configuracoes().Arquivos().SetPathSchemas(dir.Path());
    // The event file name ends in "_v" plus the version with two decimals, so 1 gives
    // "_v1.00.xsd", while version 0 gives an empty name.
    EXPECT_EQ(nfe.GerarNomeArqSchemaEvento(TSchemaNFe::schEnvCCe, 1),
              dir.Path() + QStringLiteral("/e110110_v1.00.xsd"));
    EXPECT_EQ(nfe.GerarNomeArqSchemaEvento(TSchemaNFe::schEnvCCe, 0), QString());

    // Only the v4.00 file is created, so version 4.0 yields its full path, while 3.10 yields an
    // empty name.
    QFile f(dir.File(QStringLiteral("consStatServ_v4.00.xsd")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(nfe.GerarNomeArqSchema(TLayOut::LayNfeStatusServico, 4.0), f.fileName());
    EXPECT_EQ(nfe.GerarNomeArqSchema(TLayOut::LayNfeStatusServico, 3.10), QString());
}

TEST(RORuNFe, StatusAndEmailWithoutSender)
{
    TRORuNFe nfe;
    std::vector<TStatusRORuNFe> vistos;
    nfe.OnStatusChange = [&](TRORuComponent* sender) {
        EXPECT_EQ(sender, &nfe);
        vistos.push_back(nfe.Status());
    };
    nfe.SetStatus(TStatusRORuNFe::stIdle);  // same value: nothing
    EXPECT_TRUE(vistos.empty());

    // With no mail component linked, EnviarEmail throws, and the status still goes to stNFeEmail
    // and then back to stIdle, so a failed send does not leave the component busy.
    EXPECT_EQ(MensagemDe([&] { nfe.EnviarEmail(QStringLiteral("a@b"), QStringLiteral("s")); }),
              QStringLiteral("Componente RORuMail não associado"));
    EXPECT_EQ(vistos, (std::vector<TStatusRORuNFe>{TStatusRORuNFe::stNFeEmail, TStatusRORuNFe::stIdle}));
    EXPECT_EQ(nfe.Status(), TStatusRORuNFe::stIdle);
}

TEST(RORuNFe, PrintoutLinkFromBothSides)
{
    // Both sides are held in unique_ptr so that the test can destroy either one partway through
    // and watch the other side's link.
    auto nfe1 = std::make_unique<TRORuNFe>();
    auto nfe2 = std::make_unique<TRORuNFe>();
    auto r1 = std::make_unique<TRORuNFeDANFCEClass>();
    auto r2 = std::make_unique<TRORuNFeDANFCEClass>();

    nfe1->SetDANFE(r1.get());
    EXPECT_EQ(r1->RORuNFe(), nfe1.get());
    nfe1->SetDANFE(r1.get());  // the same again
    EXPECT_EQ(nfe1->DANFE(), r1.get());
    EXPECT_EQ(r1->RORuNFe(), nfe1.get());

    // The printout moved to a second component: the first lets go.
    r1->SetRORuNFe(nfe2.get());
    EXPECT_EQ(nfe1->DANFE(), nullptr);
    // Moving r1 to nfe2 sets both ends of the new link and clears nfe1's end of the old one.
    EXPECT_EQ(nfe2->DANFE(), r1.get());

    // A second printout for the same component: the first printout lets go, the new link stays.
    r2->SetRORuNFe(nfe2.get());
    EXPECT_EQ(nfe2->DANFE(), r2.get());
    EXPECT_EQ(r2->RORuNFe(), nfe2.get());
    EXPECT_EQ(r1->RORuNFe(), nullptr);

    // Not an invoice component: refused, link unchanged.
    TRORuComponent outro;
    // The refused link is reported with this exact message and leaves r2 still linked to nfe2.
    EXPECT_EQ(MensagemDe([&] { r2->SetRORuNFe(&outro); }), QStringLiteral("RORuDANFE.NFE deve ser do tipo TRORuNFe"));
    EXPECT_EQ(r2->RORuNFe(), nfe2.get());

    // Destroying either side clears the other's link.
    r2.reset();
    EXPECT_EQ(nfe2->DANFE(), nullptr);
    nfe1->SetDANFE(r1.get());
    // Destroying the component side clears the printout's pointer, just as destroying r2 cleared
    // nfe2's.
    nfe1.reset();
    EXPECT_EQ(r1->RORuNFe(), nullptr);
}
