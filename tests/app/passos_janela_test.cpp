#include "app/passos_etapas.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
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

const QString kXPathProtocolo =
    QStringLiteral("string(/*[local-name()='nfeProc']/*[local-name()='protNFe']/*[local-name()='infProt']/"
                   "*[local-name()='nProt'])");

// ---- Step 2 ----

class PassosApurar : public JanelaTest {};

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

TEST_F(PassosApurar, EachAnswerLandsInTheTables)
{
    struct Caso {
        const char* nome;
        int cStat;
        QString nProt, nProtEvento;
        bool confirmada;
        QString protocolo;  // the row's afterwards
    };
    const Caso casos[] = {
        {"100 authorised", 100, QStringLiteral("135260000099001"), QString(), true, QStringLiteral("135260000099001")},
        {"101 cancelled by an event", 101, QStringLiteral("135260000099001"), QStringLiteral("135260000088002"), true,
         QStringLiteral("135260000088002")},
        {"217 unknown", 217, QString(), QString(), false, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        CriarJanela();
        mes_.reset();
        srv_.ClearRequests();
        ScriptedDialogs dialogs;
        Nota(1001, true);
        const test::GeneratedInvoice pendente = Nota(1002, false);
        Resposta("/sit", RespostaConsulta(c.cStat, pendente.key, c.nProt, c.nProtEvento));
        // 217 must not add a second row for a number already listed.
        Salto(1002);

        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
        EXPECT_EQ(Pedidos("/sit"), 1);
        auto& t = J().tblNotasFiscais;
        ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
        EXPECT_EQ(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean(), c.confirmada);
        EXPECT_EQ(t.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), c.protocolo);
        EXPECT_EQ(t.FieldByName(QStringLiteral("DT_RECIBO")).IsNull(), !c.confirmada);
        EXPECT_FALSE(t.FieldByName(QStringLiteral("TP_CANCELADA")).AsBoolean());
        EXPECT_EQ(Saltos(), QList<qint64>{1002});
        if (c.cStat == 100) {
            // The consultation wrote the authorised invoice back over the file the row names.
            EXPECT_EQ(ps::XPath(pendente.path, kXPathProtocolo), c.nProt);
        }
        EXPECT_EQ(J().pgcPrincipal->currentWidget(), J().tabInutilizacoes);
    }

    // Unknown and not listed yet: one row appended.
    CriarJanela();
    mes_.reset();
    ScriptedDialogs dialogs;
    const test::GeneratedInvoice pendente = Nota(1003, false);
    Resposta("/sit", RespostaConsulta(217, pendente.key));
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    EXPECT_EQ(Saltos(), QList<qint64>{1003});
}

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
        srv_.Stop();
        ASSERT_TRUE(srv_.Start());
        CriarJanela();
        mes_.reset();
        const test::GeneratedInvoice primeira = Nota(1001, false);
        Nota(1002, false);
        if (c.chaveInvalida) {
            auto& t = J().tblNotasFiscais;
            ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
            t.Edit();
            t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("123"));
            t.Post();
        } else {
            // The window processes its messages after each row: the double goes away after the first.
            QTimer::singleShot(0, [this] { srv_.Stop(); });
        }
        Resposta("/sit", RespostaConsulta(100, primeira.key, QStringLiteral("135260000099001")));
        J().btnInutilizar->setEnabled(true);
        J().btnEnviar->setEnabled(true);

        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_FALSE(Comando(&TfrmKontar::btnApurarClick));
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        EXPECT_TRUE(dialogs.Calls()[0].text.contains(c.mensagem)) << dialogs.Calls()[0].text.toStdString();

        auto& t = J().tblNotasFiscais;
        ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1001));
        EXPECT_TRUE(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
        EXPECT_FALSE(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
        EXPECT_TRUE(Saltos().isEmpty());
        EXPECT_FALSE(J().btnInutilizar->isEnabled());
        EXPECT_FALSE(J().btnEnviar->isEnabled());
    }
}

}  // namespace
}  // namespace fiscal::app
