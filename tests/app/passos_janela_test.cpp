/*
 * Runs the main window's step handlers (collect, audit, void, send) and its menu commands end to
 * end against the HTTPS double of the tax authority and an SMTP capture. It then checks the
 * invoice and voiding tables, the buttons' states, the requests the double received and the boxes
 * shown. Every test fixture here derives from JanelaTest, so each starts with a fresh window over
 * its own program folder and the fixed clock; looped cases call CriarJanela and reset mes_ so each
 * case starts from empty tables and a new month generator. A ScriptedDialogs in scope answers and
 * records the boxes a handler shows, and Comando runs the handler as the window's guard does,
 * returning false when it raised. Answers come per path through Resposta, or by request-body rules
 * through SetAnswers, and Pedidos counts what reached a path.
 */
#include "app/passos_etapas.h"
#include "fiscal/report/danfce_impressao.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QRegularExpression>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::passos::Kind;
using test::passos::RespostaConsulta;
using test::passos::RespostaEvento;
using test::passos::RespostaInutilizacao;
using test::passos::RespostaStatus;
using test::ScriptedDialogs;
namespace ps = test::passos;

// Reads the authorisation protocol out of an nfeProc file, matching elements by local name so the
// namespace the file declares does not matter; string() yields an empty text when the element is
// absent.
const QString kXPathProtocolo =
    QStringLiteral("string(/*[local-name()='nfeProc']/*[local-name()='protNFe']/*[local-name()='infProt']/"
                   "*[local-name()='nProt'])");

// ---- Step 2 ----

class PassosApurar : public JanelaTest {};

// With every row already confirmed, step 2 has nothing to consult: no request reaches the double,
// nothing is queued for voiding, and the window still moves to the voiding tab with step 3 on and
// step 4 off.
TEST_F(PassosApurar, AllConfirmedAsksNothingAndShowsTheVoidingTab)
{
    ScriptedDialogs dialogs;
    Nota(1001, true);
    Nota(1002, true);
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    EXPECT_TRUE(srv_.Requests().isEmpty());
    EXPECT_EQ(J().pgcPrincipal->currentWidget(), J().tabInutilizacoes);
    EXPECT_TRUE(J().btnInutilizar->isEnabled());
    EXPECT_FALSE(J().btnEnviar->isEnabled());
    EXPECT_TRUE(Saltos().isEmpty());
}

// Each case sets how the authority answers the consultation of the one unconfirmed row, 1002, and
// what that row must hold afterwards; 1001 is confirmed, so it is never consulted.
TEST_F(PassosApurar, EachAnswerLandsInTheTables)
{
    struct Caso {
        const char* nome;
        int cStat;
        QString nProt, nProtEvento;
        bool confirmada;
        QString protocolo;  // the row's afterwards
    };
    // In the 101 case the row's protocol becomes the event's number, not the authorisation's,
    // while the row stays confirmed and TP_CANCELADA stays false, as the checks below require.
    const Caso casos[] = {
        {"100 authorised", 100, QStringLiteral("135260000099001"), QString(), true, QStringLiteral("135260000099001")},
        {"101 cancelled by an event", 101, QStringLiteral("135260000099001"), QStringLiteral("135260000088002"), true,
         QStringLiteral("135260000088002")},
        {"217 unknown", 217, QString(), QString(), false, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new window and a new generator per case keep one case's rows and files out of the
        // next; ClearRequests makes Pedidos count this case's requests alone.
        CriarJanela();
        mes_.reset();
        srv_.ClearRequests();
        ScriptedDialogs dialogs;
        Nota(1001, true);
        const test::GeneratedInvoice pendente = Nota(1002, false);
        // The answer is built around 1002's key and the digest of its generated file, so it
        // concerns exactly the invoice the window consults.
        Resposta("/sit", RespostaConsulta(c.cStat, pendente.key, c.nProt, c.nProtEvento, ps::DigestDe(pendente)));
        // 217 must not add a second row for a number already listed.
        Salto(1002);

        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
        // One request only: the confirmed 1001 is skipped, and 1002 is asked once.
        EXPECT_EQ(Pedidos("/sit"), 1);
        auto& t = J().tblNotasFiscais;
        ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
        EXPECT_EQ(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean(), c.confirmada);
        EXPECT_EQ(t.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), c.protocolo);
        // DT_RECIBO is filled exactly when the authority confirmed the number, so it is null for
        // 217 and set for 100 and 101.
        EXPECT_EQ(t.FieldByName(QStringLiteral("DT_RECIBO")).IsNull(), !c.confirmada);
        EXPECT_FALSE(t.FieldByName(QStringLiteral("TP_CANCELADA")).AsBoolean());
        // A number the authority knows loses the pending voiding queued for it.
        EXPECT_EQ(Saltos(), c.confirmada ? QList<qint64>{} : QList<qint64>{1002});
        if (c.cStat == 100) {
            // The consultation wrote the authorised invoice back over the file the row names.
            EXPECT_EQ(ps::XPath(pendente.path, kXPathProtocolo), c.nProt);
        }
        // Whatever the answer, step 2 ends on the voiding tab.
        EXPECT_EQ(J().pgcPrincipal->currentWidget(), J().tabInutilizacoes);
    }

    // Unknown and not listed yet: one row appended.
    CriarJanela();
    // The generator is reset too, or Nota would file 1003 into the previous case's month folder
    // alongside its invoices.
    mes_.reset();
    ScriptedDialogs dialogs;
    const test::GeneratedInvoice pendente = Nota(1003, false);
    // A 217 answer carries only the status and the key: no protocol, no event, no digest.
    Resposta("/sit", RespostaConsulta(217, pendente.key));
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    // 1003 was not in the voiding table, so the unknown number is appended once.
    EXPECT_EQ(Saltos(), QList<qint64>{1003});
}

// A batch file kept by the point of sale: each of its invoices is a row of its own; once the
// authority confirms one, it is written apart and its row names that file, while the batch stays
// whole. A file that took the first one's standard name in between (holding another invoice) keeps
// its bytes: that copy goes beside it.
TEST_F(PassosApurar, EachInvoiceOfABatchFileIsTakenAndWrittenApart)
{
    // The batch envelope; each invoice below is appended from its first "<NFe" on, which drops the
    // XML declaration that precedes it in the generated text.
    QByteArray lote = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><enviNFe versao=\"4.00\" "
                      "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote><indSinc>0</indSinc>";
    QJsonArray regras;
    QStringList chaves;
    // Both invoices are unauthorised and of tpAmb 2. The protocol each rule answers with is built
    // from the number: for 1001 it is "13526000009" followed by "1001", giving "135260000091001".
    for (const int n : {1001, 1002}) {
        test::MonthInvoice m;
        m.number = n;
        m.authorised = false;
        m.tpAmb = 2;
        test::GeneratedInvoice g;
        const QByteArray xml = Mes().InvoiceXml(m, &g);
        lote += xml.mid(xml.indexOf("<NFe"));
        chaves << g.key;
        // One rule per key, matched against the request body's chNFe element, so each consultation
        // gets the answer made for its own invoice.
        regras.append(QJsonObject{
            {QStringLiteral("match"), QStringLiteral("<chNFe>%1</chNFe>").arg(g.key)},
            {QStringLiteral("answer"),
             test::HttpsDouble::Answer(200, RespostaConsulta(100, g.key, QStringLiteral("13526000009%1").arg(n), QString(), ps::DigestDe(xml), 2))}});
    }
    lote += "</enviNFe>";
    // The batch goes into the month's invoice folder, so the collect takes it up like any other
    // file of the month.
    const QString arquivoLote = Mes().InvoiceFolder() + QStringLiteral("/lote.xml");
    test::MonthGenerator::WriteFile(arquivoLote, lote);
    test::MonthInvoice ultima;
    ultima.number = 1003;
    // 1003 is filed normally; its bytes are used below as the foreign file that takes the first
    // invoice's standard name.
    const test::GeneratedInvoice outra = Mes().AddInvoice(ultima);
    // The rules replace the per-path answers, so each consultation is answered by the rule whose
    // key it carries.
    srv_.SetAnswers(QJsonObject{{QStringLiteral("rules"), regras}});

    ScriptedDialogs dialogs;
    // Collect runs before the foreign file is written, so the standard name is taken between
    // collect and audit.
    ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
    // Confirmed copies go to the folder of the month they are written in.
    const QString pastaDasCopias = test::DefaultMonthFolders(dir_.Path()).nfe + QLatin1Char('/') +
                                   NowLocal().date().toString(QStringLiteral("yyyyMM"));
    // The standard name is the month folder plus the key and "-nfe.xml"; with the fixture's clock
    // (15:00 UTC on 12 Dec 2026, 12:00 local) the folder ends in "202612".
    const QString padraoDaPrimeira = pastaDasCopias + QLatin1Char('/') + chaves[0] + QStringLiteral("-nfe.xml");
    const QByteArray estranho = test::ReadBytes(outra.path);
    // 1003's bytes now sit under the first invoice's standard name, so the window must not write
    // over them.
    test::MonthGenerator::WriteFile(padraoDaPrimeira, estranho);
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    // Both invoices of the batch were confirmed, so nothing is left to void.
    EXPECT_TRUE(Saltos().isEmpty());
    // The batch file and the foreign file keep their exact bytes.
    EXPECT_EQ(test::ReadBytes(arquivoLote), lote);
    EXPECT_EQ(test::ReadBytes(padraoDaPrimeira), estranho);
    auto& t = J().tblNotasFiscais;
    for (const QString& chave : chaves) {
        SCOPED_TRACE(chave.toStdString());
        ASSERT_TRUE(t.Locate(QStringLiteral("CD_CHAVE"), chave));
        EXPECT_TRUE(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        const QString arquivo = t.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString();
        // Each confirmed row now names its own written copy, not the batch.
        EXPECT_NE(arquivo, arquivoLote);
        // The copy a row names holds that row's invoice, checked by the key inside it.
        EXPECT_EQ(ps::XPath(arquivo, QStringLiteral("string(//*[local-name()='chNFe'])")), chave);
        // The second one's standard name was free: the copy is there, in the folder the first one's was taken.
        if (chave == chaves[1]) {
            EXPECT_EQ(QFileInfo(arquivo).absoluteFilePath(),
                      QFileInfo(pastaDasCopias + QLatin1Char('/') + chave + QStringLiteral("-nfe.xml"))
                          .absoluteFilePath());
        } else {
            // Only that the first copy avoided the taken name is checked; the name it got instead
            // is left open.
            EXPECT_NE(QFileInfo(arquivo).absoluteFilePath(), QFileInfo(padraoDaPrimeira).absoluteFilePath());
        }
    }
}

// When a consultation raises, step 2 stops with one error box: rows confirmed before stay
// confirmed, nothing is queued for voiding, and steps 3 and 4 are turned off even though they were
// on.
TEST_F(PassosApurar, AConsultationThatRaisesEndsTheStepKeepingWhatChanged)
{
    struct Caso {
        const char* nome;
        bool chaveInvalida;
        QString mensagem;  // a part of the error box's text
    };
    const Caso casos[] = {
        {"refused connection", false, QStringLiteral("Erro Interno")},
        {"invalid key", true, QStringLiteral("Chave \"123\" inválida.")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The first case stops the double mid-step, so each case restarts it before building its
        // window.
        srv_.Stop();
        ASSERT_TRUE(srv_.Start());
        CriarJanela();
        mes_.reset();
        const test::GeneratedInvoice primeira = Nota(1001, false);
        Nota(1002, false);
        QTimer parar;
        // The invalid-key case gives 1002 the key "123", so its consultation fails on the key
        // itself, and the box quotes it.
        if (c.chaveInvalida) {
            auto& t = J().tblNotasFiscais;
            ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
            t.Edit();
            t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("123"));
            t.Post();
        } else {
            // The window processes its messages while it waits: the double goes away once the
            // first row is confirmed.
            parar.setInterval(0);
            // An interval of 0 makes the timer fire whenever the event loop runs, which it does
            // while the window waits for an answer. Row 0 is 1001, appended first; once it is
            // confirmed the double stops, so 1002's request is refused.
            QObject::connect(&parar, &QTimer::timeout, [&] {
                const auto& t = J().tblNotasFiscais;
                if (t.ValueAt(0, t.FieldIndex(QStringLiteral("TP_CONFIRMADA"))).toBool()) {
                    parar.stop();
                    srv_.Stop();
                }
            });
            parar.start();
        }
        // Only 1001 has an answer at all; in both cases 1002 never gets one.
        Resposta("/sit", RespostaConsulta(100, primeira.key, QStringLiteral("135260000099001"), QString(), ps::DigestDe(primeira)));
        // Turning both buttons on beforehand is what lets the test see that the failure turns them
        // off.
        J().btnInutilizar->setEnabled(true);
        J().btnEnviar->setEnabled(true);

        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        // false because the handler raised; its box is the one the guard showed.
        EXPECT_FALSE(Comando(&TfrmKontar::btnApurarClick));
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        EXPECT_TRUE(dialogs.Calls()[0].text.contains(c.mensagem)) << dialogs.Calls()[0].text.toStdString();

        auto& t = J().tblNotasFiscais;
        ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1001));
        EXPECT_TRUE(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
        EXPECT_FALSE(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        // 1002 stays unconfirmed yet is not queued: the step ended before the voiding list was
        // built.
        EXPECT_TRUE(Saltos().isEmpty());
        EXPECT_FALSE(J().btnInutilizar->isEnabled());
        EXPECT_FALSE(J().btnEnviar->isEnabled());
    }
}

// ---- Step 3 ----

class PassosInutilizarJanela : public JanelaTest {};

// At the end of step 3, whether "4.Enviar" is enabled depends on the mail host and on whether any
// voiding is still open; a refused voiding does not keep the month from being sent.
TEST_F(PassosInutilizarJanela, TheClosingMessageAndTheSendButton)
{
    struct Caso {
        const char* nome;
        QString host;
        bool pendente;   // a pending row answered 241
        bool enviar;     // "4.Enviar" enabled afterwards
    };
    const Caso casos[] = {
        {"nothing pending, with a host", QStringLiteral("127.0.0.1"), false, true},
        {"nothing pending, no host", QString(), false, false},
        {"a refused voiding", QStringLiteral("127.0.0.1"), true, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        CriarJanela();
        // Collect and audit over an empty month folder, so step 3 runs as it would after step 2.
        MesApurado();
        srv_.ClearRequests();
        J().RORuMail.SetHost(c.host);
        // 1001 already has a protocol and a receipt time (any value of 0 or more makes Salto fill
        // DT_RECIBO), so step 3 never asks for it: Pedidos stays 0 when nothing else is pending.
        Salto(1001, QStringLiteral("135260000001001"), 46000.5);
        if (c.pendente)
            Salto(1003);
        // 241 is the answer the authority gives for 1003; it is requested only in the case that
        // queues 1003.
        Resposta("/inu", RespostaInutilizacao(241, 1003, 1));
        ScriptedDialogs dialogs;
        if (c.pendente)  // the warning, then the number and the authority's reason, and how the month goes
            dialogs.Expect(Kind::Erro, app::kMsgPendentes + QStringLiteral("\nNúmero 1003: 241 - Motivo 241\n4.Enviar "
                                                                          "envia o mês incompleto: o e-mail nomeia "
                                                                          "cada número não inutilizado, com a "
                                                                          "resposta da SEFAZ ou a falta dela."));
        // true even when the voiding was refused: the refusal is reported in a box, not raised.
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
        EXPECT_EQ(Pedidos("/inu"), c.pendente ? 1 : 0);
        // In these cases the button follows the host: empty host means no send, even with nothing
        // pending.
        EXPECT_EQ(J().btnEnviar->isEnabled(), c.enviar);
        // The hourglass is cleared at the end of the step whatever the outcome.
        EXPECT_FALSE(J().Guard.HourglassOn());
    }

    // Run again: the refused row is not retried, but it stays open: the message names it again, saying
    // why it is not asked, and the month is still offered to go incomplete.
    srv_.ClearRequests();
    // The window is still the last case's, the refused voiding, so this run meets the refused 1003
    // row again.
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_TRUE(dialogs.Calls()[0].text.startsWith(app::kMsgPendentes + QStringLiteral("\nNúmero 1003: 241 - Motivo 241")) &&
                dialogs.Calls()[0].text.contains(QStringLiteral("não é feito de novo")))
        << dialogs.Calls()[0].text.toStdString();
    // The refused number is named again, but no request is made for it.
    EXPECT_EQ(Pedidos("/inu"), 0);
    EXPECT_TRUE(J().btnEnviar->isEnabled());
}

// A number the authority says was voided before, with no protocol of it kept here, is voided: a
// warning names it, and the send is offered as after any voiding.
TEST_F(PassosInutilizarJanela, AVoidedNumberWithoutItsProtocolIsOnlyAWarning)
{
    // A mail host is needed for step 3 to enable the send.
    J().RORuMail.SetHost(QStringLiteral("127.0.0.1"));
    MesApurado();
    Salto(1003);
    // The 563 answer with its nProt element cut out; the assertion makes sure the replace actually
    // matched, or the test would run with a protocol still present.
    QByteArray semProtocolo = RespostaInutilizacao(563, 1003, 1);
    semProtocolo.replace("<nProt>135260000001003</nProt>", "");
    ASSERT_FALSE(semProtocolo.contains("<nProt>"));
    Resposta("/inu", semProtocolo);
    ScriptedDialogs dialogs;
    // A warning, not an error: the number counts as voided.
    dialogs.Expect(Kind::Aviso, app::kMsgSemProtocolo + QStringLiteral("\nNúmero 1003: Motivo 563"));
    ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    EXPECT_TRUE(J().btnEnviar->isEnabled());
    ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 1003));
    // Having no protocol from the authority, the row keeps the constant kProtocoloJaInutilizado
    // instead.
    EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), app::kProtocoloJaInutilizado);
}

// 1002 has no protocol and the authority does not know it, but an authorised sale of today in the
// next month's folder is numbered 1002 (the till reused it), filed after the collect or before it:
// step 3 leaves 1002 and voids 1003, and the number the sale uses is the audit's finding, not a hold:
// a warning, and 4.Enviar sends the month, its text naming 1002 and the sale's file.
TEST_F(PassosInutilizarJanela, ANumberALaterSaleUsesIsAFindingAndTheMonthIsSent)
{
    // Both orders are run: the reused number filed before the collect and after it.
    for (const bool antesDaColeta : {false, true}) {
        SCOPED_TRACE(antesDaColeta ? "filed before the collect" : "filed after the collect");
        CriarJanela();
        mes_.reset();
        srv_.ClearRequests();
        // The program folder outlives CriarJanela, so the previous iteration's NFe and temp
        // folders are removed first.
        for (const char* pasta : {"NFe", "temp"})
            ASSERT_TRUE(QDir(dir_.File(QString::fromLatin1(pasta))).removeRecursively());
        test::SmtpCapture cap;
        std::unique_ptr<test::ScopedCaFile> ca;
        // ContaNaCaptura asserts inside a void helper, and such an assertion returns only from the
        // helper; ASSERT_NO_FATAL_FAILURE stops the test as well.
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap, ca));
        test::GeneratedInvoice pendente;
        // 1001 and 1004 are authorised and 1002 is not; 1003 has no file, so the audit lists 1003
        // as a gap and 1002 because the authority answers 217.
        for (const int n : {1001, 1002, 1004}) {
            test::MonthInvoice m;
            m.number = n;
            m.authorised = n != 1002;
            const test::GeneratedInvoice g = Mes().AddInvoice(m);
            if (n == 1002)
                pendente = g;
        }
        Resposta("/sit", RespostaConsulta(217, pendente.key));
        Resposta("/inu", RespostaInutilizacao(102, 1003, 1));
        test::GeneratedInvoice vendaDeHoje;
        const auto venda = [&] {
            // With the clock on 12 Dec 2026 the reference month is November, so this December
            // invoice numbered 1002 sits in the next month's folder.
            test::MonthGenerator dezembro(test::DefaultMonthFolders(dir_.Path()), 2026, 12);
            test::MonthInvoice m;
            m.number = 1002;
            m.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
            vendaDeHoje = dezembro.AddInvoice(m);
        };
        if (antesDaColeta)
            venda();
        {
            ScriptedDialogs dialogs;
            ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
            ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
        }
        // 1002 was queued by the 217 answer and 1003 as a gap, in that order.
        ASSERT_EQ(Saltos(), (QList<qint64>{1002, 1003}));
        if (!antesDaColeta)
            venda();

        ScriptedDialogs passo3;
        // The reused number is reported as a warning, so the step neither fails nor holds the
        // month back.
        passo3.Expect(Kind::Aviso);
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
        ASSERT_EQ(passo3.Calls().size(), 1u);
        EXPECT_TRUE(passo3.Calls()[0].text.contains(QStringLiteral("1002")) &&
                    passo3.Calls()[0].text.contains(QFileInfo(vendaDeHoje.path).fileName()))
            << passo3.Calls()[0].text.toStdString();
        // One voiding request, for 1003 alone; 1002 is left because the sale uses it.
        EXPECT_EQ(Pedidos("/inu"), 1);
        EXPECT_FALSE(J().FalhouInutilizacao);
        ASSERT_TRUE(J().btnEnviar->isEnabled());

        ScriptedDialogs passo4;
        passo4.Expect(Kind::Informacao, app::kMsgEnviados);
        ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick));
        // Exactly one mail reaches the capture for the single send.
        const auto mensagens = cap.Messages();
        ASSERT_EQ(mensagens.size(), 1);
        const QString texto = test::MailPlainText(mensagens[0]);
        EXPECT_TRUE(texto.contains(QStringLiteral("Número 1002:")) &&
                    texto.contains(QFileInfo(vendaDeHoje.path).fileName()))
            << texto.toStdString();
        // The sale's file is reported as the finding, not as an unaudited file.
        EXPECT_FALSE(texto.contains(QStringLiteral("não foi auditado"))) << texto.toStdString();
    }
}

// Every voiding answered HTTP 500: step 3 leaves 1002 open, says that 3 asks it again and that
// 4.Enviar sends the month incomplete. Pressed again, step 3 asks 1002 again; 4.Enviar mails the month
// as incomplete, naming 1002, and its last box says so. Once a step 3 voids it, the month goes whole.
TEST_F(PassosInutilizarJanela, ANumberAFailedStepThreeLeftOpenStaysOpenUntilVoided)
{
    test::SmtpCapture cap;
    std::unique_ptr<test::ScopedCaFile> ca;
    ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap, ca));
    for (const int n : {1001, 1003}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    }
    // 1002 is the gap between the filed 1001 and 1003.
    ASSERT_EQ(Saltos(), (QList<qint64>{1002}));
    // Every voiding request is now answered with HTTP 500 and a plain-text body.
    srv_.SetAnswerForPath(QStringLiteral("/inu"), test::HttpsDouble::Answer(500, "falha interna"));
    // Run twice: each run asks for 1002 again (the request count equals the run number), and the
    // send stays enabled after each.
    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez);
        ScriptedDialogs passo3;
        passo3.Expect(Kind::Erro);
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
        ASSERT_EQ(passo3.Calls().size(), 1u);
        // the last box of the step says how the month goes, and that 3 asks 1002 again
        EXPECT_TRUE(passo3.Calls()[0].text.contains(QStringLiteral("Número 1002:")) &&
                    passo3.Calls()[0].text.contains(QStringLiteral("4.Enviar envia o mês incompleto")) &&
                    passo3.Calls()[0].text.contains(QStringLiteral("pede de novo à SEFAZ o número sem resposta: 1002")))
            << passo3.Calls()[0].text.toStdString();
        EXPECT_EQ(Pedidos("/inu"), vez);
        EXPECT_TRUE(J().btnEnviar->isEnabled());
    }
    {
        ScriptedDialogs passo4;
        // A warning, not the usual information box, because the month went out incomplete.
        passo4.Expect(Kind::Aviso);
        ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick));
        ASSERT_EQ(passo4.Calls().size(), 1u);
        EXPECT_TRUE(passo4.Calls()[0].text.startsWith(app::kMsgEnviadoIncompleto) &&
                    passo4.Calls()[0].text.contains(QStringLiteral("Números não inutilizados: 1002.")))
            << passo4.Calls()[0].text.toStdString();
        // The incomplete month is still mailed, once.
        ASSERT_EQ(cap.Messages().size(), 1);
        const QString texto = test::MailPlainText(cap.Messages().last());
        EXPECT_TRUE(texto.contains(QStringLiteral("O mês está incompleto")) &&
                    texto.contains(QStringLiteral("Número 1002:")))
            << texto.toStdString();
    }
    // From here the authority voids 1002, answering 102 with a protocol.
    Resposta("/inu", RespostaInutilizacao(102, 1002, 1));
    {
        ScriptedDialogs passo3;
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
        // A third request: the number left open by the failed runs is asked once more.
        EXPECT_EQ(Pedidos("/inu"), 3);
        ASSERT_TRUE(J().btnEnviar->isEnabled());
        ScriptedDialogs passo4;
        // With 1002 voided, the send ends with the plain kMsgEnviados box.
        passo4.Expect(Kind::Informacao, app::kMsgEnviados);
        ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick));
        // The whole month adds a second mail after the incomplete one.
        ASSERT_EQ(cap.Messages().size(), 2);
    }
}

// Without a certificate, step 3 raises before any request: the box is an error other than
// kMsgRetidos, and the queued row stays pending.
TEST_F(PassosInutilizarJanela, WithoutACertificateTheStepEndsWithItsMessage)
{
    MesApurado();
    // Empty PFX data leaves the component with no certificate to sign with.
    J().RORuNFe.Configuracoes().Certificados().SetDadosPFX(QByteArray());
    Salto(1003);
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_FALSE(Comando(&TfrmKontar::btnInutilizarClick));
    EXPECT_FALSE(dialogs.Calls()[0].text.startsWith(app::kMsgRetidos)) << dialogs.Calls()[0].text.toStdString();
    EXPECT_EQ(Pedidos("/inu"), 0);
    // The row stays pending.
    ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 1003));
    EXPECT_TRUE(J().tblInutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).IsNull());
}

// ---- Manual voiding ----

TEST_F(PassosInutilizarJanela, ManualVoidingIsAllOrNothing)
{
    // The text the manual voiding's input box is expected to show, checked by each Expect below.
    const QString caixa = QStringLiteral("Inutlização|Inisira os números separados por virgula");
    {
        ScriptedDialogs dialogs;
        // The typed answer lists both numbers; both are appended, and the window moves to the
        // voiding tab with step 3 on.
        dialogs.Expect(Kind::InputBox, caixa, QStringLiteral("1003, 1004"));
        ASSERT_TRUE(Comando(&TfrmKontar::Inutilizaomanual1Click));
        EXPECT_EQ(Saltos(), (QList<qint64>{1003, 1004}));
        EXPECT_EQ(J().pgcPrincipal->currentWidget(), J().tabInutilizacoes);
        EXPECT_TRUE(J().btnInutilizar->isEnabled());
    }
    {
        ScriptedDialogs dialogs;
        // "x" is not a number: the error box quotes it, the handler raises, and 1005 is not added
        // either.
        dialogs.Expect(Kind::InputBox, caixa, QStringLiteral("1005, x"));
        dialogs.Expect(Kind::Erro);
        EXPECT_FALSE(Comando(&TfrmKontar::Inutilizaomanual1Click));
        EXPECT_EQ(Saltos(), (QList<qint64>{1003, 1004}));
        EXPECT_TRUE(dialogs.Calls().back().text.contains(QStringLiteral("'x'")));
    }
    {
        // A number already listed is listed again, as typed.
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::InputBox, caixa, QStringLiteral("1003"));
        ASSERT_TRUE(Comando(&TfrmKontar::Inutilizaomanual1Click));
        // The duplicate sits next to the row already there, giving 1003, 1003, 1004.
        EXPECT_EQ(Saltos(), (QList<qint64>{1003, 1003, 1004}));
    }
}

// A typed number the collected month shows used (an invoice of the audited environment and series
// 1 authorised, cancelled or issued in offline contingency, or a registered event of its key) is
// refused, naming what uses it; the others are taken, and step 3 asks the authority for them alone.
TEST_F(PassosInutilizarJanela, ManualVoidingRefusesTheNumbersTheMonthShowsUsed)
{
    // Builds one invoice of the month and files it with AddInvoice, passing tpAmb, serie and
    // tpEmis through as given.
    const auto nota = [this](int numero, bool autorizada, int tpAmb = 0, int serie = 0, int tpEmis = 0) {
        test::MonthInvoice m;
        m.number = numero;
        m.authorised = autorizada;
        m.tpAmb = tpAmb;
        m.serie = serie;
        m.tpEmis = tpEmis;
        return Mes().AddInvoice(m);
    };
    // 1, 2 and 3 will show as used; 4 is pending; 6 has another environment and 8 another series,
    // so neither counts; 9 is used but never typed; 5 does not exist.
    const test::GeneratedInvoice autorizada = nota(1, true);
    const test::GeneratedInvoice cancelada = nota(2, true);
    const test::GeneratedInvoice contingencia = nota(3, false, 0, 0, 9);
    const test::GeneratedInvoice pendente = nota(4, false);
    const test::GeneratedInvoice homologacao = nota(6, true, 2);
    const test::GeneratedInvoice outraSerie = nota(8, true, 0, 2);
    nota(9, true);
    // A cancellation event for number 2's key makes the month show 2 as cancelled.
    test::MonthEvent cancelamento;
    cancelamento.key = cancelada.key;
    Mes().AddEvent(cancelamento);
    // Number 7: the authority registered an event of its key; its invoice's file is missing.
    test::GeneratedInvoice semArquivo;
    {
        test::MonthInvoice m;
        m.number = 7;
        // InvoiceXml only builds the XML and fills semArquivo; unlike AddInvoice it files nothing,
        // so 7 is known only through its event.
        Mes().InvoiceXml(m, &semArquivo);
        test::MonthEvent e;
        e.key = semArquivo.key;
        Mes().AddEvent(e);
    }
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Informacao);  // the files not collected: number 7's event
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
    }
    // The voidings the collect queued on its own, so the checks below count what the manual
    // voiding added on top.
    const QList<qint64> saltosDaColeta = Saltos();

    ScriptedDialogs dialogs;
    // The typed list mixes the used numbers 1, 2, 3 and 7 with the free 4, 6 and 8.
    dialogs.Expect(Kind::InputBox, QString(), QStringLiteral("1, 2, 3, 4, 6, 7, 8"));
    dialogs.Expect(Kind::Erro);
    // true, unlike the "x" case: refusing used numbers is reported in a box while the free ones
    // are still taken.
    ASSERT_TRUE(Comando(&TfrmKontar::Inutilizaomanual1Click));
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    const QString texto = dialogs.Calls()[1].text;
    EXPECT_TRUE(texto.startsWith(app::kMsgDigitadosUsados)) << texto.toStdString();
    for (const auto& [numero, chave, estado] : {std::tuple{1, autorizada.key, "confirmada pela SEFAZ"},
                                                 std::tuple{2, cancelada.key, "cancelada"},
                                                 std::tuple{3, contingencia.key, "contingência off-line"},
                                                 std::tuple{7, semArquivo.key, "evento Cancelamento registrado"}}) {
        SCOPED_TRACE(numero);
        // Picks the line "Número N: ..." out of the box; for 3 it must hold the contingency
        // invoice's key and "contingência off-line".
        const QString linha =
            QRegularExpression(QStringLiteral("\nNúmero %1: ([^\n]*)").arg(numero)).match(texto).captured(1);
        EXPECT_TRUE(linha.contains(chave) && linha.contains(QString::fromUtf8(estado))) << texto.toStdString();
        // No refused number gains a row, and the collect had queued none of them either.
        EXPECT_EQ(Saltos().count(numero), saltosDaColeta.count(numero));
        EXPECT_EQ(saltosDaColeta.count(numero), 0);
    }
    // Numbers 4, 6 and 8 are taken silently: their keys never appear in the refusal.
    for (const QString& chave : {pendente.key, homologacao.key, outraSerie.key})
        EXPECT_FALSE(texto.contains(chave)) << texto.toStdString();
    for (const int numero : {4, 6, 8})
        EXPECT_EQ(Saltos().count(numero), saltosDaColeta.count(numero) + 1) << numero;
    EXPECT_EQ(J().pgcPrincipal->currentWidget(), J().tabInutilizacoes);
    EXPECT_TRUE(J().btnInutilizar->isEnabled());

    // Step 3 asks the authority for the numbers taken, never for a refused one, once step 2 has
    // asked about the unconfirmed invoices (the authority knows neither 3 nor 4).
    QJsonArray regras;
    // Any voiding request for a listed number is answered 102 with that number.
    for (const qint64 n : Saltos())
        regras.append(QJsonObject{{QStringLiteral("match"), QStringLiteral("<nNFIni>%1</nNFIni>").arg(n)},
                                  {QStringLiteral("answer"), test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n, 1))}});
    // The consultations of 3 and 4 are answered 217, so step 2 confirms neither.
    for (const test::GeneratedInvoice& g : {contingencia, pendente})
        regras.append(QJsonObject{{QStringLiteral("match"), QStringLiteral("<chNFe>%1</chNFe>").arg(g.key)},
                                  {QStringLiteral("answer"), test::HttpsDouble::Answer(200, RespostaConsulta(217, g.key))}});
    srv_.SetAnswers(QJsonObject{{QStringLiteral("rules"), regras}});
    {
        ScriptedDialogs passo2;
        // Step 2 reports number 3, issued in contingency and unknown to the authority, through
        // MensagemContingencia.
        passo2.Expect(Kind::Erro, app::MensagemContingencia({{3, contingencia.key}}));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    }
    // Cleared so the parse below sees only step 3's requests.
    srv_.ClearRequests();
    {
        ScriptedDialogs passo3;
        EXPECT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    }
    QSet<qint64> pedidos;
    // Each voiding body carries its starting number in nNFIni; those numbers are collected here.
    const QRegularExpression nNFIni(QStringLiteral("<nNFIni>(\\d+)</nNFIni>"));
    for (const test::RecordedRequest& r : srv_.Requests())
        if (r.path == QLatin1String("/inu"))
            pedidos.insert(nNFIni.match(QString::fromUtf8(r.body)).captured(1).toLongLong());
    EXPECT_TRUE(pedidos.contains(4) && pedidos.contains(6) && pedidos.contains(8));
    // 9 is also never asked: it was used and never typed.
    for (const int usado : {1, 2, 3, 7, 9})
        EXPECT_FALSE(pedidos.contains(usado)) << usado;
}

// ---- Step 4 ----

// In January the window preselects December of the year before.
class PassosEnviarJanela : public JanelaTest {
protected:
    // 15 Jan 2026 makes the reference month December 2025.
    PassosEnviarJanela() : JanelaTest(QDate(2026, 1, 15)) {}
};

TEST_F(PassosEnviarJanela, DecemberSentTwiceReachesEveryRecipientOnceEachTime)
{
    // Step 4 sends the month collected: December, as its files stand at the collect (the authority
    // does not know 1002).
    for (const int n : {1001, 1002}) {
        test::MonthInvoice m;
        m.number = n;
        m.authorised = n == 1001;
        const test::GeneratedInvoice g = Mes().AddInvoice(m);
        if (n == 1002)
            Resposta("/sit", RespostaConsulta(217, g.key));
    }
    MesApurado();
    // 1003 stays queued as pending; step 3 is not run before the sends.
    Salto(1003);

    test::SmtpCapture cap;
    ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
    // Only the capture's certificate authority is put in the trust file for the sends.
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail& mail = J().RORuMail;
    mail.SetHost(QStringLiteral("localhost"));
    mail.SetPort(cap.PortText());
    mail.SetUsername(test::SmtpCapture::User());
    mail.SetPassword(test::SmtpCapture::Password());
    mail.From = test::SmtpCapture::User();
    // What start-up does once the account is read.
    J().AdicionarDestinatarios();

    // The month box shows December as the preselected month.
    EXPECT_EQ(J().edtMes->currentText(), QStringLiteral("Dezembr"));

    for (int i = 0; i < 2; ++i) {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Informacao, app::kMsgEnviados);
        // Each send ends with the kMsgEnviados box.
        ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick));
    }
    const auto mensagens = cap.Messages();
    ASSERT_EQ(mensagens.size(), 2);
    for (const test::CapturedMail& m : mensagens) {
        // Recipients in the order sistema.ini gives them, fiscal first and then both accountants;
        // each appears once, on the second send too.
        EXPECT_EQ(m.rcptTos,
                  (QStringList{"fiscal@example.test", "contador1@example.test", "contador2@example.test"}));
        const QJsonObject email = test::InspectMail(m.emlPath);
        // The subject names December with its year, 2025, not the current year.
        EXPECT_EQ(email[QStringLiteral("headers")][QStringLiteral("subject")].toString(),
                  QStringLiteral("Notas Fiscais Dezembr/2025"));
    }
    // After two sends the archive in temp holds a single entry.
    EXPECT_EQ(ps::EntradasZip(dir_.File(QStringLiteral("temp/Emitidas.zip"))).size(), 1);
}

// ---- Commands ----

class PassosComandosJanela : public JanelaTest {};

// With an empty table every item is off; on the confirmed 1001, consult and cancel are on and void
// is off; on the unconfirmed 1002, void is on.
TEST_F(PassosComandosJanela, PopUpFollowsTheCurrentRow)
{
    ScriptedDialogs dialogs;
    J().popNotasFiscaisPopup();
    for (QAction* a : {J().mnuVisualizar, J().mnuConsultar, J().mnuInutilizar, J().Cancelar1})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    Nota(1001, true);
    Nota(1002, false);
    J().tblNotasFiscais.First();
    J().popNotasFiscaisPopup();
    EXPECT_TRUE(J().mnuConsultar->isEnabled());
    EXPECT_FALSE(J().mnuInutilizar->isEnabled());
    EXPECT_TRUE(J().Cancelar1->isEnabled());
    J().tblNotasFiscais.Last();
    J().popNotasFiscaisPopup();
    EXPECT_TRUE(J().mnuInutilizar->isEnabled());

    // "Inutilizar" lists the current number once.
    ASSERT_TRUE(Comando(&TfrmKontar::mnuInutilizarClick));
    ASSERT_TRUE(Comando(&TfrmKontar::mnuInutilizarClick));
    EXPECT_EQ(Saltos(), QList<qint64>{1002});
}

TEST_F(PassosComandosJanela, ConsultOneInvoice)
{
    // The consultation runs on the current row, which Nota left at 1002.
    const test::GeneratedInvoice g = Nota(1002, false);
    {
        Resposta("/sit", RespostaConsulta(217, g.key));
        ScriptedDialogs dialogs;
        // 217 shows the authority's reason as an error; the row stays unconfirmed and nothing is
        // queued for voiding.
        dialogs.Expect(Kind::Erro, QStringLiteral("Rejeicao: NF-e nao consta na base de dados da SEFAZ"));
        ASSERT_TRUE(Comando(&TfrmKontar::mnuConsultarClick));
        EXPECT_FALSE(J().tblNotasFiscais.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        EXPECT_TRUE(Saltos().isEmpty());
    }
    {
        Resposta("/sit", RespostaConsulta(100, g.key, QStringLiteral("135260000099001"), QString(), ps::DigestDe(g)));
        ScriptedDialogs dialogs;
        // 100 shows as information, and the row is confirmed with the answer's protocol.
        dialogs.Expect(Kind::Informacao, QStringLiteral("Autorizado o uso da NF-e"));
        ASSERT_TRUE(Comando(&TfrmKontar::mnuConsultarClick));
        EXPECT_TRUE(J().tblNotasFiscais.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        EXPECT_EQ(J().tblNotasFiscais.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(),
                  QStringLiteral("135260000099001"));
    }
}

// The cancellation request carries the 110111 event type, the invoice's key and protocol, and
// idLote 1. The box's kind and text follow the event's status, and neither table changes in any
// case.
TEST_F(PassosComandosJanela, CancelOneInvoice)
{
    struct Caso {
        const char* nome;
        int cStatEvento;
        QString nProt;
        Kind caixa;
        QString texto;
    };
    const Caso casos[] = {
        {"135 registered", 135, QStringLiteral("135260000077001"), Kind::Informacao,
         QStringLiteral("Evento registrado e vinculado a NF-e")},
        {"573 duplicate", 573, QString(), Kind::Erro, QStringLiteral("Rejeicao: Duplicidade de evento")},
        {"no event result", 0, QString(), Kind::Erro, QStringLiteral("Lote de Evento Processado")},
    };
    // One invoice serves every case; its requests are cleared per case so each case sees exactly
    // one.
    const test::GeneratedInvoice g = Nota(1001, true);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        srv_.ClearRequests();
        Resposta("/eve", RespostaEvento(c.cStatEvento, g.key, c.nProt));
        ScriptedDialogs dialogs;
        // The question is answered Yes, so the event is sent.
        dialogs.ExpectConfirmacao(QStringLiteral("Cancelar a NFC-e nº 1001 junto à SEFAZ?"), true);
        dialogs.Expect(c.caixa, c.texto);
        ASSERT_TRUE(Comando(&TfrmKontar::Cancelar1Click));
        const auto pedidos = srv_.Requests();
        ASSERT_EQ(pedidos.size(), 1);
        const QByteArray corpo = pedidos[0].body;
        EXPECT_TRUE(corpo.contains("<tpEvento>110111</tpEvento>"));
        EXPECT_TRUE(corpo.contains("<chNFe>" + g.key.toLatin1() + "</chNFe>"));
        EXPECT_TRUE(corpo.contains("<nProt>" + g.protocol.toLatin1() + "</nProt>"));
        EXPECT_TRUE(corpo.contains("<idLote>1</idLote>"));
        // The tables stay as they were.
        EXPECT_FALSE(J().tblNotasFiscais.FieldByName(QStringLiteral("TP_CANCELADA")).AsBoolean());
        // The events table is either inactive or empty.
        EXPECT_FALSE(J().tblEventos.Active() && !J().tblEventos.IsEmpty());
    }
}

// The question names the row's invoice; No sends nothing and shows nothing more.
TEST_F(PassosComandosJanela, CancelAnsweredNoSendsNothing)
{
    Nota(1001, true);
    const test::GeneratedInvoice g = Nota(1002, true);
    Resposta("/eve", RespostaEvento(135, g.key, QStringLiteral("135260000077002")));
    // The current row is set explicitly, and the question must name it.
    ASSERT_TRUE(J().tblNotasFiscais.Locate(QStringLiteral("ID_NOTA"), 1002));
    ScriptedDialogs dialogs;
    dialogs.ExpectConfirmacao(QStringLiteral("Cancelar a NFC-e nº 1002 junto à SEFAZ?"), false);
    ASSERT_TRUE(Comando(&TfrmKontar::Cancelar1Click));
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(Pedidos("/eve"), 0);
    EXPECT_TRUE(srv_.Requests().isEmpty());
    // Nothing was built in the component's event list either.
    EXPECT_EQ(J().RORuNFe.EventoNFe().Evento.Count(), 0);
    // Answering No leaves the current row on 1002.
    EXPECT_EQ(J().tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), 1002);
}

TEST_F(PassosComandosJanela, CancelWithoutALoadedInvoiceSendsNothing)
{
    // A row whose invoice is not in the collection: no issuer to send the event as.
    auto& t = J().tblNotasFiscais;
    // No Nota call has activated the table, so it is created here; the row's key matches no loaded
    // invoice.
    t.CreateDataSet();
    t.Append();
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(1001);
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("35261111222333000181650010000010011000010010"));
    t.Post();
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_FALSE(Comando(&TfrmKontar::Cancelar1Click));
    // The handler raises because the collection holds no invoice, and no request is made.
    EXPECT_TRUE(dialogs.Calls().back().text.contains(QStringLiteral("Nenhuma Nota Fiscal carregada")));
    EXPECT_TRUE(srv_.Requests().isEmpty());
}

TEST_F(PassosComandosJanela, CheckTheConnection)
{
    struct Caso {
        const char* nome;
        int cStat;
        QString xMotivo, xObs;
    };
    const Caso casos[] = {
        {"107 working", 107, QStringLiteral("Servico em Operacao"), QString()},
        {"108 stopped", 108, QStringLiteral("Servico Paralisado Momentaneamente"), QStringLiteral("Volta em 1 hora")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Resposta("/sta", RespostaStatus(c.cStat, c.xMotivo, c.xObs));
        ScriptedDialogs dialogs;
        // The box joins xMotivo and xObs with CRLF even when xObs is empty, as in the 107 case.
        dialogs.Expect(Kind::Informacao, c.xMotivo + QStringLiteral("\r\n") + c.xObs);
        ASSERT_TRUE(Comando(&TfrmKontar::VerificarConexo1Click));
    }
}

TEST_F(PassosComandosJanela, PreviewWithoutAPrintoutSaysSo)
{
    Nota(1001, true);
    // With the receipt printout detached, the preview raises and its box says the printout is "não
    // associado".
    J().RORuNFe.SetDANFE(nullptr);
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_FALSE(Comando(&TfrmKontar::mnuVisualizarClick));
    EXPECT_TRUE(dialogs.Calls().back().text.contains(QStringLiteral("não associado")))
        << dialogs.Calls().back().text.toStdString();
}

// "Visualizar" previews the current row's invoice through the window's receipt printout.
class PreviewGravada : public TDANFCeImpressao {
public:
    // Names of the documents sent to preview, recorded instead of showing the dialog; each docName
    // identifies one invoice.
    QStringList documentos;
    void Visualizar(QPrintPreviewDialog& Dialogo) override { documentos << Dialogo.printer()->docName(); }
};

TEST_F(PassosComandosJanela, PreviewShowsTheCurrentRowsInvoice)
{
    Nota(1001, true);
    const test::GeneratedInvoice segunda = Nota(1002, true);
    // The current row is the second invoice, so the preview must be of it, not of the first
    // loaded.
    J().tblNotasFiscais.Last();
    PreviewGravada preview;
    // While seam lives, the window's preview goes through this recording printout.
    ScopedImpressaoDANFCe seam(&preview);
    ScriptedDialogs dialogs;
    ASSERT_TRUE(Comando(&TfrmKontar::mnuVisualizarClick));
    // One preview per click, for the current row only.
    ASSERT_EQ(preview.documentos.size(), 1);
    EXPECT_TRUE(preview.documentos[0].contains(segunda.key)) << preview.documentos[0].toStdString();
}

// Another series' invoice with the same number, loaded first, is not the one shown.
TEST_F(PassosComandosJanela, PreviewShowsTheRowsSeriesNotTheFirstWithItsNumber)
{
    Nota(1001, true);
    test::MonthInvoice m;
    m.number = 1001;
    m.serie = 2;
    const test::GeneratedInvoice serie2 = Mes().AddInvoice(m);
    ASSERT_TRUE(J().RORuNFe.NotasFiscais().LoadFromFile(serie2.path));
    auto& t = J().tblNotasFiscais;
    // The row is appended by hand because Nota would generate a default-series invoice; this one
    // names the series 2 file and key.
    t.Append();
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(1001);
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(serie2.key);
    t.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(true);
    t.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(serie2.path);
    t.Post();
    // The current row is the series 2 one, though the series 1 invoice with the same number was
    // loaded into the collection before it.
    ASSERT_TRUE(t.Locate(QStringLiteral("CD_CHAVE"), serie2.key));

    PreviewGravada preview;
    ScopedImpressaoDANFCe seam(&preview);
    ScriptedDialogs dialogs;
    ASSERT_TRUE(Comando(&TfrmKontar::mnuVisualizarClick));
    ASSERT_EQ(preview.documentos.size(), 1);
    // The preview follows the row's key, not the first loaded invoice numbered 1001.
    EXPECT_TRUE(preview.documentos[0].contains(serie2.key)) << preview.documentos[0].toStdString();
}

}  // namespace
}  // namespace fiscal::app
