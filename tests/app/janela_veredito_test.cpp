// What the window does with a month its collect did not audit, or whose files changed since: step 3
// voids nothing and 4.Enviar sends nothing, saying why.
#include "app/dialogs.h"
#include "app/email_do_mes.h"
#include "app/passos_etapas.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QPushButton>

#include <functional>
#include <memory>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::passos::Kind;
using test::ScriptedDialogs;
namespace ps = test::passos;

// The window over a month of invoices 1001, 1002 and 1004, all authorised (1003 is a gap), with
// its mail account on the capture.
class JanelaVeredito : public JanelaTest {
protected:
    void SetUp() override
    {
        JanelaTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    }

    test::GeneratedInvoice Venda(int numero, bool autorizada = true)
    {
        test::MonthInvoice m;
        m.number = numero;
        m.authorised = autorizada;
        return Mes().AddInvoice(m);
    }

    // The month's sales; 1001 filed in the next month's folder when `seguinte`.
    void Vendas(bool seguinte = false)
    {
        for (const int n : {1001, 1002, 1004}) {
            const test::GeneratedInvoice g = Venda(n);
            if (n == 1001 && seguinte) {
                const QString pasta = dir_.File(QStringLiteral("NFe/Emitidas/202612"));
                ASSERT_TRUE(QDir().mkpath(pasta));
                proxima_ = pasta + QLatin1Char('/') + QFileInfo(g.path).fileName();
                ASSERT_TRUE(QFile::rename(g.path, proxima_));
            }
        }
    }

    // Runs a step, its boxes answered as they come; answers the text of its last error box.
    QString Passo(void (TfrmKontar::*passo)(), bool* ok = nullptr)
    {
        Caixas caixas;
        const bool feito = Comando(passo);
        if (ok)
            *ok = feito;
        return caixas.erro;
    }

    // Boxes answered without a script: the last error's text is kept.
    class Caixas : public TDialogs {
    public:
        Caixas() : scope_(this) {}
        void Informacao(const QString&) override {}
        void Erro(const QString& t) override { erro = t; }
        void Aviso(const QString&) override {}
        bool Confirmacao(const QString&) override { return false; }
        QString InputBox(const QString&, const QString&, const QString&) override { return {}; }
        QString SelecionarCertificado(TFonteCertificados&, const QString&, const QString&) override { return {}; }
        QString erro;

    private:
        ScopedDialogs scope_;
    };

    test::SmtpCapture cap_;
    std::unique_ptr<test::ScopedCaFile> ca_;
    QString proxima_;
};

// Whatever the collect found that stops the audit, step 3 sends nothing and 4.Enviar refuses,
// naming it.
TEST_F(JanelaVeredito, AMonthTheCollectDidNotAuditIsNeitherVoidedNorSent)
{
    struct Caso {
        const char* nome;
        std::function<void(TfrmKontar&)> mudar;
        QString motivo;  // in the collect's box and in the refusals
    };
    const Caso casos[] = {
        {"the environment switched to homologation before the collect",
         [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao; },
         QStringLiteral("são todas do ambiente de Produção")},
        {"another CNPJ's certificate",
         [](TfrmKontar& j) { j.CnpjDaLoja = [] { return QStringLiteral("11222333000181"); }; },
         QStringLiteral("Nenhuma Nota Fiscal do mês é do CNPJ 11222333000181")},
    };
    Vendas();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_NO_FATAL_FAILURE(CriarJanela());
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        c.mudar(J());
        srv_.ClearRequests();

        const QString coleta = Passo(&TfrmKontar::btnColetarClick);
        EXPECT_TRUE(coleta.contains(c.motivo)) << coleta.toStdString();
        Passo(&TfrmKontar::btnApurarClick);
        bool ok = true;
        const QString passo3 = Passo(&TfrmKontar::btnInutilizarClick, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(passo3.contains(c.motivo)) << passo3.toStdString();
        EXPECT_EQ(Pedidos("/inu"), 0);
        EXPECT_FALSE(J().btnEnviar->isEnabled());

        const QString passo4 = Passo(&TfrmKontar::btnEnviarClick, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(passo4.startsWith(QStringLiteral("O mês não foi enviado")) && passo4.contains(c.motivo))
            << passo4.toStdString();
        EXPECT_TRUE(cap_.Messages().isEmpty());
    }
}

// A file changed or added in the month's folders since the collect read them is named by 4.Enviar,
// which sends nothing: the month went unaudited as it stands now.
TEST_F(JanelaVeredito, AFileChangedOrAddedSinceTheCollectStopsTheSend)
{
    struct Caso {
        const char* nome;
        bool seguinte;
        // after step 2 (before step 3's look) and after step 3; answers the file to be named
        std::function<QString()> aposPasso2, aposPasso3;
    };
    const Caso casos[] = {
        {"an invoice of the next month's folder replaced by its copy without the protocol", true,
         [this] {
             test::MonthInvoice m;
             m.number = 1001;
             m.authorised = false;
             EXPECT_TRUE(ps::Gravar(proxima_, Mes().InvoiceXml(m)));
             return proxima_;
         },
         {}},
        {"a sale filed in the month's folder after step 3", false, {},
         [this] { return Venda(1005, false).path; }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("NFe"))).removeRecursively());
        mes_.reset();
        Vendas(c.seguinte);
        ASSERT_NO_FATAL_FAILURE(CriarJanela());
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));

        {
            ScriptedDialogs dialogs;
            ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
            ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
        }
        QString arquivo;
        if (c.aposPasso2)
            arquivo = c.aposPasso2();
        {
            ScriptedDialogs dialogs;
            ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
        }
        if (c.aposPasso3)
            arquivo = c.aposPasso3();
        bool ok = true;
        const QString passo4 = Passo(&TfrmKontar::btnEnviarClick, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(passo4.contains(QFileInfo(arquivo).fileName())) << passo4.toStdString();
        EXPECT_TRUE(cap_.Messages().isEmpty());
    }
}

// A number queued once step 3 ran (typed in "Inutilização manual") keeps 4.Enviar off until step 3
// runs again; step 2 refused under other settings leaves the steps as they were, and putting the
// settings back is enough.
TEST_F(JanelaVeredito, TheSendWaitsForStepThreeAndARefusedStepTwoChangesNothing)
{
    Vendas();
    Resposta("/inu", ps::RespostaInutilizacao(102, 1003, 1));
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    }
    const int mes = J().edtMes->currentIndex();
    J().edtMes->setCurrentIndex(mes == 0 ? 1 : 0);
    bool ok = true;
    const QString recusa = Passo(&TfrmKontar::btnApurarClick, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(recusa.contains(QStringLiteral("Volte as configurações"))) << recusa.toStdString();
    EXPECT_TRUE(J().btnInutilizar->isEnabled());
    J().edtMes->setCurrentIndex(mes);
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    }
    EXPECT_EQ(Pedidos("/inu"), 1);
    EXPECT_TRUE(J().btnEnviar->isEnabled());

    Resposta("/inu", ps::RespostaInutilizacao(102, 1005, 1));
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::InputBox, QString(), QStringLiteral("1005"));
        ASSERT_TRUE(Comando(&TfrmKontar::Inutilizaomanual1Click));
    }
    EXPECT_FALSE(J().btnEnviar->isEnabled());
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    }
    EXPECT_EQ(Pedidos("/inu"), 2);
    EXPECT_TRUE(J().btnEnviar->isEnabled());
}

}  // namespace
}  // namespace fiscal::app
