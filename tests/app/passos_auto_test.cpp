#include "app/passos_etapas.h"
#include "app/sem_operador.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::passos::Kind;
using test::ScriptedDialogs;
namespace ps = test::passos;

// The unattended run, started by showing a window made with "AUTO", over a generated month:
// invoices 1001 (authorised), 1002 (not yet) and 1004, so 1003 is a gap.
class PassosAutomatico : public JanelaTest {
protected:
    void SetUp() override
    {
        JanelaTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        CriarJanela({QStringLiteral("nfe_kontar"), QStringLiteral("auto")});
        ASSERT_TRUE(J().Automatico);
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));

        for (int n : {1001, 1002, 1004}) {
            test::MonthInvoice m;
            m.number = n;
            m.authorised = n != 1002;
            const test::GeneratedInvoice g = Mes().AddInvoice(m);
            notas_.append(g);
            if (n == 1002)
                pendente_ = g;
        }
    }

    // Shows the window and lets its timer run the four steps; true when the window closed.
    bool Rodar(ScriptedDialogs& dialogs, int caixas)
    {
        J().show();
        return QTest::qWaitFor([&] { return !J().isVisible() || int(dialogs.Calls().size()) >= caixas; }, 60000) &&
               !J().isVisible();
    }

    test::SmtpCapture cap_;
    std::unique_ptr<test::ScopedCaFile> ca_;
    test::GeneratedInvoice pendente_;
    QList<test::GeneratedInvoice> notas_;
};

// Dialogs that also run an action after answering an error box: a seam between two steps.
class DialogosComAcao : public ScriptedDialogs {
public:
    std::function<void()> aposErro;
    void Erro(const QString& texto) override
    {
        ScriptedDialogs::Erro(texto);
        if (aposErro)
            std::exchange(aposErro, nullptr)();
    }
};

TEST_F(PassosAutomatico, TheFourStepsRunAndTheWindowCloses)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(), ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 1));
    EXPECT_FALSE(ExecucaoInterrompida()) << "a complete run ends with status 0";

    EXPECT_EQ(Pedidos("/sit"), 1);
    EXPECT_EQ(Pedidos("/inu"), 1);
    ASSERT_EQ(cap_.Messages().size(), 1);
    EXPECT_EQ(ps::EntradasZip(dir_.File(QStringLiteral("temp/Emitidas.zip"))).size(), 3);
    EXPECT_EQ(ps::EntradasZip(dir_.File(QStringLiteral("temp/Inutilizadas.zip"))).size(), 1);
}

TEST_F(PassosAutomatico, AFailingConsultationLeavesTheWindowOpenAndSendsNothing)
{
    srv_.Stop();
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_FALSE(Rodar(dialogs, 1));
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("Erro Interno"))) << dialogs.Calls()[0].text.toStdString();
    // Nothing more happens afterwards.
    QTest::qWait(1500);
    EXPECT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_TRUE(J().isVisible());
    EXPECT_TRUE(cap_.Messages().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir_.File(QStringLiteral("temp/Emitidas.zip"))));
}

TEST_F(PassosAutomatico, ANumberLeftWithoutProtocolStillEndsWithTheSend)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(), ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(241, 1003, 1));
    ScriptedDialogs dialogs;
    // The number and its reason are named; the send still follows.
    dialogs.Expect(Kind::Erro, kMsgPendentes + QStringLiteral("\nNúmero 1003: 241 - Motivo 241"))
        .Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 2));
    EXPECT_TRUE(ExecucaoInterrompida()) << "the run must end with status 1";
    LimparExecucaoInterrompida();
    ASSERT_EQ(cap_.Messages().size(), 1);
    // The refused number has no file: an empty archive, attached since the table has a row.
    const ps::Saida info = ps::Rodar(QStringLiteral("zipinfo"), {dir_.File(QStringLiteral("temp/Inutilizadas.zip"))});
    EXPECT_TRUE(info.out.contains("number of entries: 0")) << info.out.toStdString();
}

// An invoice file swapped for a link to another file after step 1 read it (here while step 3's
// message waits): step 4 names it and sends nothing, the run collects the month again, the link
// stops that collect, and the month goes as it stands, its mail saying it was not audited.
TEST_F(PassosAutomatico, AFileSwappedAfterCollectingIsCollectedAgainAndTheMonthGoesUnaudited)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(),
                                          ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(241, 1003, 1));
    const QString alheio = dir_.File(QStringLiteral("alheio.pem"));
    ASSERT_TRUE(ps::Gravar(alheio, "-----BEGIN PRIVATE KEY-----"));
    const QString trocado = notas_.first().path;
    DialogosComAcao dialogs;
    dialogs.aposErro = [&] {
        ASSERT_TRUE(QFile::remove(trocado));
        ASSERT_TRUE(QFile::link(alheio, trocado));
    };
    dialogs.Expect(Kind::Erro, kMsgPendentes + QStringLiteral("\nNúmero 1003: 241 - Motivo 241"))
        .Expect(Kind::Aviso)
        .Expect(Kind::Erro)
        .Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 4));
    EXPECT_TRUE(ExecucaoInterrompida()) << "the run must end with status 1";
    LimparExecucaoInterrompida();
    ASSERT_EQ(dialogs.Calls().size(), 4u);
    for (const int i : {1, 2})
        EXPECT_TRUE(dialogs.Calls()[i].text.contains(QDir::toNativeSeparators(trocado))) << dialogs.Calls()[i].text.toStdString();
    ASSERT_EQ(cap_.Messages().size(), 1);
    const QString texto = test::MailPlainText(cap_.Messages()[0]);
    EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado")) && texto.contains(QFileInfo(trocado).fileName()))
        << texto.toStdString();
}

// Runs `mexer` once, at the first row step 2 moves to: step 1 has read every file of the month and
// step 4 has not archived them yet. The kernel's coarse clock, which file times follow, has ticked
// since the files were read.
class AoApurar {
public:
    AoApurar(TfrmKontar& janela, std::function<void()> mexer) : janela_(janela), mexer_(std::move(mexer))
    {
        dataset::TableObserver o;
        o.cursorMoved = [this](int) {
            if (!mexer_ || !janela_.Andamento().startsWith(QStringLiteral("2.Apurar Falhas")))
                return;
            timespec t0{}, t1{};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &t0);
            do
                ::clock_gettime(CLOCK_REALTIME_COARSE, &t1);
            while (t1.tv_sec == t0.tv_sec && t1.tv_nsec == t0.tv_nsec);
            std::exchange(mexer_, nullptr)();
        };
        id_ = janela_.tblNotasFiscais.AddObserver(std::move(o));
    }
    ~AoApurar() { janela_.tblNotasFiscais.RemoveObserver(id_); }
    bool Feito() const { return !mexer_; }

private:
    TfrmKontar& janela_;
    std::function<void()> mexer_;
    int id_ = 0;
};

// Between steps 1 and 4 the month's files get a new mode, a hard link elsewhere, the same bytes
// written again in place and the same bytes saved by an editor (a new file renamed over it): they
// still hold what was read, so they are archived as read, mailed, and the run ends well.
TEST_F(PassosAutomatico, FilesWithTheSameBytesAreArchivedAndSent)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(),
                                          ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    for (int n : {1005, 1006}) {
        test::MonthInvoice m;
        m.number = n;
        m.authorised = true;
        notas_.append(Mes().AddInvoice(m));
    }
    const QString copias = dir_.File(QStringLiteral("copias"));
    ASSERT_TRUE(QDir().mkpath(copias));
    QHash<QString, QByteArray> lidos;  // entry name -> the file's bytes as step 1 read them
    for (const test::GeneratedInvoice& g : notas_)
        if (g.number != 1002)  // step 2 writes its protocol into it
            lidos.insert(QFileInfo(g.path).fileName(), test::ReadBytes(g.path));
    const auto arquivo = [&](int numero) {
        for (const test::GeneratedInvoice& g : notas_)
            if (g.number == numero)
                return g.path;
        return QString();
    };
    AoApurar mexer(J(), [&] {
        const QString a1001 = arquivo(1001), a1004 = arquivo(1004), a1005 = arquivo(1005), a1006 = arquivo(1006);
        EXPECT_EQ(::chmod(QFile::encodeName(a1001).constData(), 0400), 0);
        EXPECT_EQ(::link(QFile::encodeName(a1004).constData(),
                         QFile::encodeName(copias + QStringLiteral("/1004.xml")).constData()), 0);
        EXPECT_TRUE(ps::Gravar(a1005, lidos.value(QFileInfo(a1005).fileName())));
        const QString salvo = a1006 + QStringLiteral(".salvando");
        EXPECT_TRUE(ps::Gravar(salvo, lidos.value(QFileInfo(a1006).fileName())));
        EXPECT_EQ(std::rename(QFile::encodeName(salvo).constData(), QFile::encodeName(a1006).constData()), 0);
    });
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 1)) << (dialogs.Calls().empty() ? std::string() : dialogs.Calls().back().text.toStdString());
    EXPECT_TRUE(mexer.Feito());
    EXPECT_FALSE(ExecucaoInterrompida()) << "a complete run ends with status 0";
    ASSERT_EQ(cap_.Messages().size(), 1);
    const QString zip = dir_.File(QStringLiteral("temp/Emitidas.zip"));
    EXPECT_EQ(ps::EntradasZip(zip).size(), 5);
    for (auto it = lidos.cbegin(); it != lidos.cend(); ++it)
        EXPECT_EQ(ps::LerEntrada(zip, it.key()), it.value()) << it.key().toStdString();
}

// The same run with one file's bytes changed between steps 2 and 3, its size and modification
// time put back: step 3 names it and holds the month, the run collects and consults the month
// again, and what is voided and sent is the file as read then.
TEST_F(PassosAutomatico, AFileWithOtherBytesIsCollectedAgainBeforeAnythingGoes)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(),
                                          ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    const QString alterado = notas_.last().path;
    AoApurar mexer(J(), [&] {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(alterado).constData(), &st), 0);
        QByteArray bytes = test::ReadBytes(alterado);
        const qsizetype i = bytes.indexOf("<vNF>");
        ASSERT_GE(i, 0);
        bytes[i + 5] = bytes[i + 5] == '9' ? '8' : '9';
        ASSERT_TRUE(ps::Gravar(alterado, bytes));
        const timespec t[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(alterado).constData(), t, 0), 0);
    });
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Aviso);
    // the copy of 1002 step 2 wrote is the same bytes: the collect again says nothing of it
    dialogs.Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 2));
    EXPECT_TRUE(mexer.Feito());
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(QDir::toNativeSeparators(alterado)) &&
                dialogs.Calls()[0].text.contains(QStringLiteral("não é mais o que foi lido: foi trocado ou alterado")) &&
                dialogs.Calls()[0].text.contains(QStringLiteral("O mês é coletado e apurado de novo.")))
        << dialogs.Calls()[0].text.toStdString();
    EXPECT_FALSE(ExecucaoInterrompida());
    ASSERT_EQ(cap_.Messages().size(), 1);
    EXPECT_EQ(ps::LerEntrada(dir_.File(QStringLiteral("temp/Emitidas.zip")), QFileInfo(alterado).fileName()),
              test::ReadBytes(alterado));
}

// A file of the month that could hide a sale stops the collect: nothing is consulted or voided,
// the archives go as they stand with a text saying the month was not audited and why, and the run
// fails.
TEST_F(PassosAutomatico, ACollectThatStopsMailsTheMonthSayingItWasNotAudited)
{
    test::MonthInvoice m;
    m.number = 1005;
    const QByteArray xml = Mes().InvoiceXml(m);
    ASSERT_TRUE(ps::Gravar(Mes().InvoiceFolder() + QStringLiteral("/venda.xml"), xml.left(xml.indexOf("<infNFe"))));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro).Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 2)) << (dialogs.Calls().empty() ? std::string() : dialogs.Calls().back().text.toStdString());
    EXPECT_TRUE(ExecucaoInterrompida()) << "the run must end with status 1";
    LimparExecucaoInterrompida();
    ASSERT_FALSE(dialogs.Calls().empty());
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("venda.xml"))) << dialogs.Calls()[0].text.toStdString();
    EXPECT_EQ(Pedidos("/sit"), 0);
    EXPECT_EQ(Pedidos("/inu"), 0);
    ASSERT_EQ(cap_.Messages().size(), 1);
    const QString texto = test::MailPlainText(cap_.Messages()[0]);
    EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado")) && texto.contains(QStringLiteral("venda.xml")))
        << texto.toStdString();
}

// A frozen clock whose first pause runs an action: a file changes while the collect waits.
class RelogioComPausa : public FixedClock {
public:
    using FixedClock::FixedClock;
    std::function<void()> aoEsperar;
    void Sleep(int milliseconds) override
    {
        FixedClock::Sleep(milliseconds);
        if (aoEsperar)
            aoEsperar();
    }
};

// A sale of December being written (cut before its key) when the collect reads the next month's
// folder, still cut but grown when the collect reads it again: the collect stops, the run collects
// again, the sale is renamed to its own name meanwhile, and the month goes as usual.
TEST_F(PassosAutomatico, ACollectStoppedByTheNextMonthsFoldersIsCollectedAgain)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(),
                                          ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    test::MonthInvoice venda;
    venda.number = 1010;
    venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
    test::GeneratedInvoice g;
    const QByteArray xml = Mes().InvoiceXml(venda, &g);
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612"));
    const QString temporario = dezembro + QStringLiteral("/venda.tmp");
    ASSERT_TRUE(QDir().mkpath(dezembro));
    ASSERT_TRUE(ps::Gravar(temporario, xml.left(xml.indexOf("<infNFe"))));
    // The till goes on writing while the first collect waits on its cut file, which stops that
    // collect; it files the sale whole, under its key's name, while the second one waits.
    RelogioComPausa relogio(clock_.NowUtc(), clock_.LocalZone());
    int esperas = 0;
    relogio.aoEsperar = [&] {
        if (++esperas == 1) {
            EXPECT_TRUE(ps::Gravar(temporario, xml.left(xml.indexOf("<infNFe") + 4)));
            return;
        }
        if (esperas > 2)
            return;
        EXPECT_TRUE(ps::Gravar(temporario, xml));
        EXPECT_TRUE(QFile::rename(temporario, dezembro + QLatin1Char('/') + g.key + QStringLiteral("-nfe.xml")));
    };
    ScopedClock usar(&relogio);
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Aviso).Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 2)) << (dialogs.Calls().empty() ? std::string() : dialogs.Calls().back().text.toStdString());
    ASSERT_FALSE(dialogs.Calls().empty());
    EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("venda.tmp")) &&
                dialogs.Calls()[0].text.contains(QStringLiteral("o mês é coletado de novo")))
        << dialogs.Calls()[0].text.toStdString();
    EXPECT_FALSE(ExecucaoInterrompida()) << "a month collected again and done ends with status 0";
    LimparExecucaoInterrompida();
    EXPECT_EQ(Pedidos("/inu"), 1);
    ASSERT_EQ(cap_.Messages().size(), 1);
    const QString texto = test::MailPlainText(cap_.Messages()[0]);
    EXPECT_TRUE(texto.isEmpty()) << texto.toStdString();
}

// The month's invoices are of PR (41 in their keys) while the state is RJ (Estado absent): the
// collect says so, naming both and the key to set; nothing is voided, the month is mailed saying
// so, and the run fails.
TEST_F(PassosAutomatico, AMonthOfAnotherStateIsSaidAndNothingIsVoided)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(),
                                          ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    ASSERT_EQ(pendente_.key.left(2), QStringLiteral("41"));
    J().RORuNFe.Configuracoes().WebServices().SetUF(QStringLiteral("RJ"));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro).Expect(Kind::Erro).Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 3)) << (dialogs.Calls().empty() ? std::string() : dialogs.Calls().back().text.toStdString());
    EXPECT_TRUE(ExecucaoInterrompida()) << "the run must end with status 1";
    LimparExecucaoInterrompida();
    ASSERT_FALSE(dialogs.Calls().empty());
    const QString primeira = dialogs.Calls()[0].text;
    for (const QString& parte : {QStringLiteral("PR (código 41 nas chaves)"), QStringLiteral("RJ"),
                                 QStringLiteral("[Certificado] Estado para PR")})
        EXPECT_TRUE(primeira.contains(parte)) << primeira.toStdString();
    EXPECT_FALSE(primeira.contains(QStringLiteral("rede"))) << primeira.toStdString();
    EXPECT_EQ(Pedidos("/inu"), 0);
    ASSERT_EQ(cap_.Messages().size(), 1);
    EXPECT_TRUE(test::MailPlainText(cap_.Messages()[0]).contains(QStringLiteral("Estado")))
        << test::MailPlainText(cap_.Messages()[0]).toStdString();
}

// The month the collect found not auditable as configured (the environment switched before it,
// another CNPJ's certificate): nothing is voided, and the mail says the month was not audited and
// why; the run fails.
TEST_F(PassosAutomatico, AMonthTheCollectDidNotAuditIsMailedSayingSo)
{
    Resposta("/sit", ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(),
                                          ps::DigestDe(pendente_)));
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    struct Caso {
        const char* nome;
        std::function<void(TfrmKontar&)> mudar;
        QString motivo;
        bool naoColetados = false;  // the collect names the other issuer's files first
    };
    const Caso casos[] = {
        {"the environment switched to homologation before the collect",
         [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao; },
         QStringLiteral("são todas do ambiente de Produção")},
        {"another CNPJ's certificate",
         [](TfrmKontar& j) { j.CnpjDaLoja = [] { return QStringLiteral("11222333000181"); }; },
         QStringLiteral("Nenhuma Nota Fiscal do mês é do CNPJ 11222333000181"), true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_NO_FATAL_FAILURE(CriarJanela({QStringLiteral("nfe_kontar"), QStringLiteral("auto")}));
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        c.mudar(J());
        srv_.ClearRequests();
        const auto antes = cap_.Messages().size();
        ScriptedDialogs dialogs;
        if (c.naoColetados)
            dialogs.Expect(Kind::Informacao);
        dialogs.Expect(Kind::Erro).Expect(Kind::Erro).Expect(Kind::Informacao, kMsgEnviados);
        LimparExecucaoInterrompida();
        EXPECT_TRUE(Rodar(dialogs, c.naoColetados ? 4 : 3));
        EXPECT_TRUE(ExecucaoInterrompida()) << "the run must end with status 1";
        LimparExecucaoInterrompida();
        EXPECT_EQ(Pedidos("/inu"), 0);
        ASSERT_EQ(cap_.Messages().size(), antes + 1);
        const QString texto = test::MailPlainText(cap_.Messages().last());
        EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado")) && texto.contains(c.motivo))
            << texto.toStdString();
    }
}

// Files of the month changed or added while the run audits it: step 4 mails nothing the collect did
// not read, the run collects the month again (once, here), and the month goes as read then.
TEST_F(PassosAutomatico, FilesChangedOrAddedDuringTheRunAreCollectedAgain)
{
    struct Caso {
        const char* nome;
        bool seguinte;        // 1001 filed in the next month's folder
        QByteArray consulta;  // the answer to every consultation
        int inutilizacao;     // the answer's status to the voiding of 1003
        // after the first error box (step 2's, or step 3's); answers the file to be named
        std::function<QString()> mudar;
        QString entrada;  // in Emitidas.zip at the end, when not empty
    };
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612"));
    const QString proxima = dezembro + QLatin1Char('/') + QFileInfo(notas_[0].path).fileName();
    test::MonthInvoice venda;
    venda.number = 1005;
    test::GeneratedInvoice g1005;
    const QByteArray xml1005 = Mes().InvoiceXml(venda, &g1005);
    const QString arquivo1005 = Mes().InvoiceFolder() + QLatin1Char('/') + g1005.key + QStringLiteral("-nfe.xml");
    // The first refuses the voiding of 1003, so the second finds it pending still.
    const Caso casos[] = {
        {"a sale filed in the month's folder during step 3", false,
         ps::RespostaConsulta(100, pendente_.key, QStringLiteral("135260000099002"), QString(), ps::DigestDe(pendente_)),
         241,
         [&] {
             EXPECT_TRUE(ps::Gravar(arquivo1005, xml1005));
             return arquivo1005;
         },
         QFileInfo(arquivo1005).fileName()},
        {"an invoice of the next month's folder replaced by its copy without the protocol during step 2", true,
         ps::RespostaConsulta(999, pendente_.key), 102,
         [&] {
             test::MonthInvoice m;
             m.number = 1001;
             m.authorised = false;
             EXPECT_TRUE(ps::Gravar(proxima, Mes().InvoiceXml(m)));
             return proxima;
         },
         QString()},
    };
    const QByteArray pendente = test::ReadBytes(pendente_.path);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // 1002 as generated, unconfirmed, whatever the case before wrote into it or copied into the
        // current month's folder
        ASSERT_TRUE(ps::Gravar(pendente_.path, pendente));
        ASSERT_TRUE(QDir(dezembro).removeRecursively());
        if (c.seguinte) {
            ASSERT_TRUE(QDir().mkpath(dezembro));
            ASSERT_TRUE(QFile::rename(notas_[0].path, proxima));
        }
        ASSERT_NO_FATAL_FAILURE(CriarJanela({QStringLiteral("nfe_kontar"), QStringLiteral("auto")}));
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        Resposta("/sit", c.consulta);
        Resposta("/inu", ps::RespostaInutilizacao(c.inutilizacao, 1003, 1));
        const auto antes = cap_.Messages().size();
        QString arquivo;
        DialogosComAcao dialogs;
        dialogs.aposErro = [&] { arquivo = c.mudar(); };
        dialogs.Expect(Kind::Erro).Expect(Kind::Aviso);
        // the voiding of 1003 stored by the first pass is of the certificate's CNPJ, not the shop's
        // and 1001, read confirmed by the first collect and without its protocol by the second, is
        // named by the second
        if (c.seguinte)
            dialogs.Expect(Kind::Informacao).Expect(Kind::Erro);
        dialogs.Expect(Kind::Erro).Expect(Kind::Informacao, kMsgEnviados);
        LimparExecucaoInterrompida();
        EXPECT_TRUE(Rodar(dialogs, c.seguinte ? 6 : 4));
        LimparExecucaoInterrompida();
        ASSERT_GE(dialogs.Calls().size(), 2u);
        const QString aviso = dialogs.Calls()[1].text;
        EXPECT_TRUE(aviso.contains(QFileInfo(arquivo).fileName()) && aviso.contains(QStringLiteral("de novo")))
            << aviso.toStdString();
        if (c.seguinte) {
            ASSERT_GE(dialogs.Calls().size(), 4u);
            const QString nomeado = dialogs.Calls()[3].text;
            EXPECT_TRUE(nomeado.contains(QStringLiteral("Número 1001")) && nomeado.contains(QFileInfo(proxima).fileName()))
                << nomeado.toStdString();
        }
        ASSERT_EQ(cap_.Messages().size(), antes + 1);
        const QStringList entradas = ps::EntradasZip(dir_.File(QStringLiteral("temp/Emitidas.zip")));
        // what the last collect read: 1001 without its protocol is no confirmed invoice
        EXPECT_EQ(entradas.contains(QFileInfo(proxima).fileName()), !c.seguinte) << entradas.join(u' ').toStdString();
        if (!c.entrada.isEmpty()) {
            EXPECT_TRUE(entradas.contains(c.entrada)) << entradas.join(u' ').toStdString();
        }
    }
}

// The invoice folder missing: the collect stops, and the mail says the month was not audited and
// that nothing is attached, never that the month had no sales.
TEST_F(PassosAutomatico, AMissingInvoiceFolderIsNotAMonthWithoutSales)
{
    ASSERT_TRUE(QDir(dir_.File(QStringLiteral("NFe"))).removeRecursively());
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro).Expect(Kind::Informacao, kMsgEnviados);
    LimparExecucaoInterrompida();
    EXPECT_TRUE(Rodar(dialogs, 2));
    EXPECT_TRUE(ExecucaoInterrompida()) << "the run must end with status 1";
    LimparExecucaoInterrompida();
    ASSERT_EQ(cap_.Messages().size(), 1);
    const QString texto = test::MailPlainText(cap_.Messages()[0]);
    EXPECT_TRUE(texto.contains(QStringLiteral("O mês não foi auditado")) &&
                texto.contains(QStringLiteral("Nenhum arquivo vai anexo")))
        << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("não teve Notas Fiscais"))) << texto.toStdString();
}

}  // namespace
}  // namespace fiscal::app
