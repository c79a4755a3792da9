// Every way a number reaches step 3 (the month's gaps, typed numbers, a row's pop-up) meets the
// same check before the authority is asked: judged by what the tax-authority double received.
#include "app/passos_etapas.h"
#include "platform/core/clock.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/app/relogio_da_venda.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_pki.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::passos::Kind;
using test::ScriptedDialogs;
namespace ps = test::passos;

// The file moved into "backup.zip" beside it, as a shop's clean-up would: the collect stops on it.
void GuardarNoZip(const QString& arquivo)
{
    const QString zip = QFileInfo(arquivo).dir().filePath(QStringLiteral("backup.zip"));
    const ps::Saida z = ps::Rodar(QStringLiteral("python3"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import sys, zipfile\n"
                                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], "
                                                  "'9.xml')"),
                                   zip, arquivo});
    ASSERT_EQ(z.codigo, 0) << z.err.toStdString();
    ASSERT_TRUE(QFile::remove(arquivo));
}

// November 2026 audited on 12 December: 6, 8, 9 and 12 authorised; 7 filed without its protocol,
// which the authority knows authorised; 11 issued in offline contingency, unknown to the authority
// yet; 10 is the month's gap. In December's folder, 13, sold in December.
class PortaoInutilizacao : public JanelaTest {
protected:
    void SetUp() override
    {
        JanelaTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const int n : {6, 8, 9, 12})
            notas_[n] = Nova(n, true);
        notas_[7] = Nova(7, false);
        notas_[11] = Nova(11, false, 9);
        test::MonthInvoice dezembro;
        dezembro.number = 13;
        dezembro.emission = QDateTime(QDate(2026, 12, 5), QTime(10, 0));
        test::GeneratedInvoice g;
        const QByteArray xml = Mes().InvoiceXml(dezembro, &g);
        test::MonthGenerator::WriteFile(dir_.File(QStringLiteral("NFe/Emitidas/202612/")) + g.key +
                                            QStringLiteral("-nfe.xml"),
                                        xml);
        notas_[13] = g;

        // The authority: 7 authorised, 11 unknown; every voiding accepted.
        QJsonArray regras;
        const auto regra = [&](const QString& padrao, const QByteArray& corpo) {
            regras.append(QJsonObject{{QStringLiteral("match"), padrao},
                                      {QStringLiteral("answer"), test::HttpsDouble::Answer(200, corpo)}});
        };
        regra(QStringLiteral("<chNFe>%1</chNFe>").arg(notas_[7].key),
              ps::RespostaConsulta(100, notas_[7].key, QStringLiteral("135260000000007"), QString(),
                                   ps::DigestDe(notas_[7])));
        regra(QStringLiteral("<chNFe>%1</chNFe>").arg(notas_[11].key), ps::RespostaConsulta(217, notas_[11].key));
        for (int n = 1; n <= 20; ++n)
            regra(QStringLiteral("<nNFIni>%1</nNFIni>").arg(n), ps::RespostaInutilizacao(102, n, 1));
        srv_.SetAnswers(QJsonObject{{QStringLiteral("rules"), regras}});
    }

    test::GeneratedInvoice Nova(int numero, bool autorizada, int tpEmis = 0)
    {
        test::MonthInvoice m;
        m.number = numero;
        m.authorised = autorizada;
        m.tpEmis = tpEmis;
        return Mes().AddInvoice(m);
    }

    void Coletar()
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
    }

    // Step 2: 7 is confirmed; 11 is named as an offline-contingency invoice still to transmit.
    void Apurar()
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro, app::MensagemContingencia({{11, notas_[11].key}}));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    }

    // "Inutilização manual" answered with the text (empty: Cancel).
    void Digitar(const QString& texto)
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::InputBox, QString(), texto);
        ASSERT_TRUE(Comando(&TfrmKontar::Inutilizaomanual1Click));
    }

    // Runs step 3 with the boxes it shows scripted; answers the numbers the double was asked to
    // void, and keeps the text of the boxes shown.
    QList<qint64> Inutilizar(ScriptedDialogs& dialogs, bool termina = true)
    {
        srv_.ClearRequests();
        EXPECT_EQ(Comando(&TfrmKontar::btnInutilizarClick), termina);
        EXPECT_TRUE(dialogs.AllAnswered());
        textos_.clear();
        for (const ScriptedDialogs::Call& c : dialogs.Calls())
            textos_ << c.text;
        QList<qint64> pedidos;
        const QRegularExpression nNFIni(QStringLiteral("<nNFIni>(\\d+)</nNFIni>"));
        for (const test::RecordedRequest& r : srv_.Requests())
            if (r.path == QLatin1String("/inu"))
                pedidos << nNFIni.match(QString::fromUtf8(r.body)).captured(1).toLongLong();
        return pedidos;
    }

    // The reason the last step 3's boxes give for the number: on its own line, or on the one line
    // of the numbers a month-wide hold keeps.
    QString Motivo(qint64 numero) const
    {
        const QString texto = textos_.join(QLatin1Char('\n'));
        if (const QString m = QRegularExpression(QStringLiteral("\nNúmero %1: ([^\n]*)").arg(numero)).match(texto).captured(1);
            !m.isEmpty())
            return m;
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\nNúmeros ([0-9, ]*): ([^\n]*)")).match(texto);
        return m.captured(1).split(QStringLiteral(", ")).contains(QString::number(numero)) ? m.captured(2) : QString();
    }

    QMap<int, test::GeneratedInvoice> notas_;
    QStringList textos_;
};

// Typed before any collect: the window knows nothing of the month, so nothing goes.
TEST_F(PortaoInutilizacao, BeforeTheCollectNothingTypedIsSent)
{
    Digitar(QStringLiteral("9"));
    Digitar(QStringLiteral("7, 14"));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
    for (const int n : {7, 9, 14})
        EXPECT_TRUE(Motivo(n).contains(QStringLiteral("1.Coletar"))) << textos_.join('\n').toStdString();
    EXPECT_EQ(Saltos(), (QList<qint64>{7, 9, 14}));  // still pending
}

// Invoice 9's file moved into an archive in the month's folder: the collect stops, and a number
// typed afterwards is not sent.
TEST_F(PortaoInutilizacao, AfterACollectThatStoppedNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(GuardarNoZip(notas_[9].path));
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        ASSERT_FALSE(Comando(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("backup.zip")));
    }
    Digitar(QStringLiteral("9"));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
    EXPECT_TRUE(Motivo(9).contains(QStringLiteral("coleta"))) << textos_.join('\n').toStdString();
}

// After step 1 alone, neither a typed number whose invoice the authority was never asked about
// nor the month's gap goes (the input box cancelled opens step 3 too); once step 2 has asked,
// the gap is voided and 7, known to the authority, is not.
TEST_F(PortaoInutilizacao, AfterTheCollectAloneNothingIsSentUntilTheMonthIsConsulted)
{
    Coletar();
    ASSERT_EQ(Saltos(), QList<qint64>{10});
    Digitar(QStringLiteral("7"));
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
        for (const int n : {7, 10})
            EXPECT_TRUE(Motivo(n).contains(QStringLiteral("2.Apurar Falhas"))) << textos_.join('\n').toStdString();
    }

    Coletar();
    Digitar(QString());
    EXPECT_TRUE(J().btnInutilizar->isEnabled());
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
        EXPECT_FALSE(Motivo(10).isEmpty()) << textos_.join('\n').toStdString();
    }

    Apurar();
    ScriptedDialogs dialogs;
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10});
}

// Step 2 said 11 will not be voided; the row's own "Inutilizar" queues it all the same, and step
// 3 holds it back, naming why, while the gap goes.
TEST_F(PortaoInutilizacao, TheContingencyRowsOwnCommandIsHeldBack)
{
    Coletar();
    Apurar();
    ASSERT_TRUE(J().tblNotasFiscais.Locate(QStringLiteral("ID_NOTA"), 11));
    ASSERT_TRUE(Comando(&TfrmKontar::mnuInutilizarClick));
    ASSERT_TRUE(Saltos().contains(11));

    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10});
    EXPECT_TRUE(Motivo(11).contains(notas_[11].key) && Motivo(11).contains(QStringLiteral("contingência")))
        << textos_.join('\n').toStdString();
    EXPECT_TRUE(J().FalhouInutilizacao);
    EXPECT_FALSE(J().btnEnviar->isEnabled());
}

// 13 is used by an authorised December sale filed in December's folder, which the collect read:
// typed after steps 1 and 2 it is never voided, the audit's finding named in a warning, as a sale
// filed since the collect is; 14, used nowhere, is voided with the gap.
TEST_F(PortaoInutilizacao, ANumberTheNextMonthsFolderShowsUsedIsNeverVoided)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("13, 14"));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Aviso);
    EXPECT_EQ(Inutilizar(dialogs), (QList<qint64>{10, 14}));
    EXPECT_TRUE(Motivo(13).contains(notas_[13].key) && Motivo(13).contains(QStringLiteral("autorizada pela SEFAZ")))
        << textos_.join('\n').toStdString();
    EXPECT_TRUE(Motivo(10).isEmpty() && Motivo(14).isEmpty());
    EXPECT_FALSE(J().FalhouInutilizacao);
}

// Two more December invoices in December's folder, typed after steps 1 and 2: 15, whose use the
// authority denied (110), is the audit's finding listed apart as denied, not among sales the authority
// authorised; 16, whose stored protocol carries another digVal, is held, saying why as a file filed
// since the collect would.
TEST_F(PortaoInutilizacao, ADeniedLaterInvoiceIsListedApartAndAForeignProtocolIsHeldSayingWhy)
{
    const auto dezembro = [&](int numero, int cStat, bool outroDigVal) {
        test::MonthInvoice m;
        m.number = numero;
        m.cStat = cStat;
        m.emission = QDateTime(QDate(2026, 12, 5), QTime(10, 0));
        test::GeneratedInvoice g;
        QByteArray xml = Mes().InvoiceXml(m, &g);
        if (outroDigVal) {
            const qsizetype i = xml.indexOf("<digVal>");
            xml.replace(i, xml.indexOf("</digVal>") - i, "<digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        }
        test::MonthGenerator::WriteFile(dir_.File(QStringLiteral("NFe/Emitidas/202612/")) + g.key +
                                            QStringLiteral("-nfe.xml"),
                                        xml);
        return g;
    };
    const test::GeneratedInvoice negada = dezembro(15, 110, false);
    const test::GeneratedInvoice alheia = dezembro(16, 100, true);
    Coletar();
    Apurar();
    Digitar(QStringLiteral("15, 16"));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    dialogs.Expect(Kind::Aviso);
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10});
    const QString texto = textos_.join(QLatin1Char('\n'));
    EXPECT_TRUE(texto.contains(kMsgDenegadosDepois + QStringLiteral("\nNúmero 15: ")) &&
                !texto.contains(kMsgUsadosDepois))
        << texto.toStdString();
    EXPECT_TRUE(Motivo(15).contains(negada.key) && Motivo(15).contains(kUsoDenegado)) << texto.toStdString();
    EXPECT_TRUE(Motivo(16).contains(alheia.key) &&
                Motivo(16).contains(QStringLiteral("sem o protocolo de autorização da SEFAZ")))
        << texto.toStdString();
}

// A number voided by this window, typed again (or twice), is never asked again: its row takes the
// stored result.
TEST_F(PortaoInutilizacao, ANumberVoidedHereIsNeverAskedAgain)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14, 14"));
    {
        ScriptedDialogs dialogs;
        EXPECT_EQ(Inutilizar(dialogs), (QList<qint64>{10, 14}));
    }
    Digitar(QStringLiteral("10"));
    ScriptedDialogs dialogs;
    EXPECT_TRUE(Inutilizar(dialogs).isEmpty());
    auto& inu = J().tblInutilizacoes;
    for (int r = 0; r < inu.RecordCount(); ++r)
        EXPECT_FALSE(inu.ValueAt(r, inu.FieldIndex(QStringLiteral("CD_PROTOCOLO"))).toString().isEmpty()) << r;
}

// A run between two steps of the window voided 10 and 14 and filed their results in December's
// folder: step 3 takes them and asks neither again.
TEST_F(PortaoInutilizacao, AVoidingStoredSinceTheCollectIsNotAskedAgain)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14"));
    QMap<int, test::GeneratedVoiding> guardadas;
    for (const int n : {10, 14}) {
        test::MonthVoiding v;
        v.first = n;
        guardadas[n] = Mes().AddVoiding(v);
    }
    ScriptedDialogs dialogs;
    EXPECT_TRUE(Inutilizar(dialogs).isEmpty());
    auto& inu = J().tblInutilizacoes;
    for (const int n : {10, 14}) {
        ASSERT_TRUE(inu.Locate(QStringLiteral("NR_INU"), n)) << n;
        EXPECT_EQ(inu.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), guardadas[n].protocol) << n;
        EXPECT_EQ(QFileInfo(inu.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString()).absoluteFilePath(),
                  QFileInfo(guardadas[n].path).absoluteFilePath())
            << n;
    }
}

// A sale filed in the month's folder after the collect (number 10): its number must not be
// voided, so nothing goes until the month is collected again.
TEST_F(PortaoInutilizacao, AFileOfTheMonthAddedSinceTheCollectHoldsEveryNumber)
{
    Coletar();
    Apurar();
    const test::GeneratedInvoice dez = Nova(10, true);
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
        EXPECT_TRUE(textos_.join('\n').contains(QFileInfo(dez.path).fileName())) << textos_.join('\n').toStdString();
    }
    {
        // step 2 wrote 7's protocol into its own file and the standard one, byte for byte the same:
        // the collect says nothing of that copy
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
        for (const auto& c : dialogs.Calls())
            EXPECT_FALSE(c.text.contains(QStringLiteral("cópia da Nota Fiscal 7"))) << c.text.toStdString();
    }
    Apurar();
    EXPECT_TRUE(Saltos().isEmpty());
}


// What decided the month's gaps changed after step 2: nothing goes, and the reason names what
// changed. Each change in a window of its own.
class PortaoConfiguracoes : public PortaoInutilizacao {
protected:
    void MudarEInutilizar(const std::function<void(TfrmKontar&)>& mudar, const QString& esperado)
    {
        Coletar();
        Apurar();
        Digitar(QStringLiteral("14"));
        mudar(J());
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
        for (const int n : {10, 14}) {
            EXPECT_TRUE(Motivo(n).contains(esperado)) << textos_.join('\n').toStdString();
            EXPECT_TRUE(Motivo(n).contains(QStringLiteral("as configurações mudaram desde a coleta")))
                << textos_.join('\n').toStdString();
        }
        // a month-wide hold is said once
        EXPECT_EQ(textos_.join('\n').count(esperado), 1) << textos_.join('\n').toStdString();
        EXPECT_FALSE(J().btnEnviar->isEnabled());
    }
};

TEST_F(PortaoConfiguracoes, AnotherEnvironmentHoldsTheMonth)
{
    MudarEInutilizar(
        [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao; },
        QStringLiteral("o ambiente era Produção na coleta e agora é Homologação"));
}

TEST_F(PortaoConfiguracoes, AnotherCompanysCertificateHoldsTheMonth)
{
    test::TestCertSpec spec;
    spec.name = QStringLiteral("outra-empresa");
    spec.subject = QStringLiteral("/C=BR/O=Outra Empresa/CN=OUTRA EMPRESA LTDA:11444777000161");
    spec.altNames = {test::TestPki::CnpjOtherName(QStringLiteral("UTF8"), QStringLiteral("11444777000161"))};
    const test::TestCert& outra = test::TestPki::Shared().Issue(spec);
    MudarEInutilizar([&](TfrmKontar& j) { j.RORuNFe.Configuracoes().Certificados().SetDadosPFX(outra.pfx); },
                     QStringLiteral("o CNPJ do certificado era 11.222.333/0001-81 na coleta e agora é 11.444.777/0001-61"));
}

TEST_F(PortaoConfiguracoes, AnotherMonthChosenHoldsTheMonth)
{
    MudarEInutilizar([](TfrmKontar& j) { j.edtMes->setCurrentIndex(9); },
                     QStringLiteral("o mês coletado é Novembro/2026 e o escolhido agora é Outubro/2026"));
}

// Step 2 consults only under the settings the month was collected with: changed after the collect,
// step 2 asks nothing and says what changed; put back, step 3 still waits for step 2, which then
// runs as usual. Each change in a window of its own.
TEST_F(PortaoInutilizacao, StepTwoUnderOtherSettingsAsksNothing)
{
    struct Caso {
        const char* nome;
        std::function<void(TfrmKontar&)> mudar, desfazer;
        QString esperado;
    };
    const Caso casos[] = {
        {"environment",
         [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao; },
         [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().Ambiente = TpcnTipoAmbiente::taProducao; },
         QStringLiteral("o ambiente era Produção na coleta e agora é Homologação")},
        {"state", [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().SetUF(QStringLiteral("RJ")); },
         [](TfrmKontar& j) { j.RORuNFe.Configuracoes().WebServices().SetUF(QStringLiteral("PR")); },
         QStringLiteral("o estado era PR na coleta e agora é RJ")},
        {"month", [](TfrmKontar& j) { j.edtMes->setCurrentIndex(9); },
         [](TfrmKontar& j) { j.edtMes->setCurrentIndex(10); },
         QStringLiteral("o mês coletado é Novembro/2026 e o escolhido agora é Outubro/2026")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        CriarJanela();
        Coletar();
        ASSERT_EQ(J().edtMes->currentIndex(), 10);
        c.mudar(J());
        srv_.ClearRequests();
        {
            ScriptedDialogs dialogs;
            dialogs.Expect(Kind::Erro);
            EXPECT_FALSE(Comando(&TfrmKontar::btnApurarClick));
            ASSERT_EQ(dialogs.Calls().size(), 1u);
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(c.esperado)) << dialogs.Calls()[0].text.toStdString();
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(QStringLiteral("1.Coletar")))
                << dialogs.Calls()[0].text.toStdString();
        }
        EXPECT_EQ(Pedidos("/sit"), 0);
        EXPECT_FALSE(J().btnInutilizar->isEnabled());
        c.desfazer(J());
        {
            ScriptedDialogs dialogs;
            dialogs.Expect(Kind::Erro);
            EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
            EXPECT_TRUE(textos_.join('\n').contains(QStringLiteral("2.Apurar Falhas"))) << textos_.join('\n').toStdString();
        }
    }
    // Under the collected settings step 2 asks and the gap goes.
    Apurar();
    ScriptedDialogs dialogs;
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10});
}

// The mail server's capture, the sender pointed at it (its CA replaces the authority's).
class PortaoEnvio : public PortaoInutilizacao {
protected:
    void SetUp() override
    {
        PortaoInutilizacao::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(cap_.Error().isEmpty()) << cap_.Error().toStdString();
    }

    void Servidor() { ContaNaCaptura(cap_, ca_); }

    // Step 4 refused, its box naming each of `faltas`; nothing mailed, no archive written.
    void EnvioRecusado(const QStringList& faltas)
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_FALSE(Comando(&TfrmKontar::btnEnviarClick));
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        for (const QString& f : faltas)
            EXPECT_TRUE(dialogs.Calls()[0].text.contains(f)) << dialogs.Calls()[0].text.toStdString();
        EXPECT_TRUE(cap_.Messages().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir_.File(QStringLiteral("temp/Emitidas.zip"))));
    }

    test::SmtpCapture cap_;
    std::unique_ptr<test::ScopedCaFile> ca_;
};

// Invoice 9 moved into an archive stops the collect; "Inutilização manual" answered with nothing
// opens step 3: with nothing pending it still holds the month, and step 4 mails nothing.
TEST_F(PortaoEnvio, AStoppedCollectIsNotMailedAsTheMonth)
{
    ASSERT_NO_FATAL_FAILURE(GuardarNoZip(notas_[9].path));
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        ASSERT_FALSE(Comando(&TfrmKontar::btnColetarClick));
    }
    Servidor();
    Digitar(QString());
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
        EXPECT_TRUE(textos_.join('\n').contains(QStringLiteral("a última coleta do mês parou antes do fim")))
            << textos_.join('\n').toStdString();
    }
    EXPECT_FALSE(J().btnEnviar->isEnabled());
    EnvioRecusado({QStringLiteral("a última coleta do mês parou antes do fim"), QStringLiteral("1.Coletar")});
}

// Collected whole and step 2 skipped: 7 and 11 were never asked, so the month is not mailed.
TEST_F(PortaoEnvio, AMonthNotConsultedIsNotMailedAsTheMonth)
{
    Coletar();
    Servidor();
    EnvioRecusado({QStringLiteral("não foram consultadas na SEFAZ"), QStringLiteral("2.Apurar Falhas")});
    Apurar();
    // consulted, it goes: incomplete, as 11 (contingency) and 10 (never voided) are open
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Aviso);
    EXPECT_TRUE(Comando(&TfrmKontar::btnEnviarClick));
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_TRUE(dialogs.Calls()[0].text.startsWith(app::kMsgEnviadoIncompleto)) << dialogs.Calls()[0].text.toStdString();
    EXPECT_EQ(cap_.Messages().size(), 1);
}

// Files of December's folder new since the collect hold only what they show: a whole sale of the
// shop its number, one cut short (it could hide a sale) the month; anything else nothing.
TEST_F(PortaoInutilizacao, TheNextMonthsNewFilesHoldOnlyWhatTheyShow)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14, 15"));
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612/"));
    test::MonthInvoice venda;
    venda.number = 14;
    venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
    test::GeneratedInvoice g;
    const QByteArray xml = Mes().InvoiceXml(venda, &g);
    test::MonthGenerator::WriteFile(dezembro + g.key + QStringLiteral("-nfe.xml"), xml);
    // neither the shop's nor an invoice: it holds nothing
    test::MonthGenerator::WriteFile(dezembro + QStringLiteral("leia-me.txt"), "caixa 2 fechado");
    {
        // the sale's number is the audit's finding: named in a warning, never voided
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Aviso);
        EXPECT_EQ(Inutilizar(dialogs), (QList<qint64>{10, 15}));
        EXPECT_TRUE(Motivo(14).contains(g.key) && Motivo(14).contains(QStringLiteral("novo desde a coleta")))
            << textos_.join('\n').toStdString();
    }

    // A sale being written, cut before any key: the month waits for a collect that sees it whole.
    Digitar(QStringLiteral("16"));
    test::MonthInvoice outra;
    outra.number = 17;
    outra.emission = venda.emission;
    const QByteArray inteira = Mes().InvoiceXml(outra, &g);
    const QByteArray cortada = inteira.left(inteira.indexOf("<infNFe"));
    ASSERT_FALSE(cortada.contains(g.key.toUtf8()));
    test::MonthGenerator::WriteFile(dezembro + QStringLiteral("venda.xml"), cortada);
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
    EXPECT_TRUE(Motivo(16).contains(QStringLiteral("venda.xml")) &&
                Motivo(16).contains(QStringLiteral("as pastas do mês mudaram desde a coleta")))
        << textos_.join('\n').toStdString();
}

// Step 3 pressed again after a hold, without a collect, holds again: what it read of December's new
// files is not what the collect read. A whole sale keeps its number from being voided (named as the
// audit's finding), a cut one holds the month, each time.
TEST_F(PortaoInutilizacao, PressedAgainAfterAHoldStepThreeStillHolds)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14"));
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612/"));
    test::MonthInvoice venda;
    venda.number = 14;
    venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
    test::GeneratedInvoice g;
    test::MonthGenerator::WriteFile(dezembro + QStringLiteral("venda-14.xml"), Mes().InvoiceXml(venda, &g));
    for (const QList<qint64>& pedidos : {QList<qint64>{10}, QList<qint64>{}}) {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Aviso);
        EXPECT_EQ(Inutilizar(dialogs), pedidos);
        EXPECT_TRUE(Motivo(14).contains(g.key)) << textos_.join('\n').toStdString();
    }

    Digitar(QStringLiteral("16"));
    test::MonthInvoice outra;
    outra.number = 17;
    outra.emission = venda.emission;
    const QByteArray inteira = Mes().InvoiceXml(outra, &g);
    test::MonthGenerator::WriteFile(dezembro + QStringLiteral("venda.xml"), inteira.left(inteira.indexOf("<infNFe")));
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
        EXPECT_TRUE(Motivo(16).contains(QStringLiteral("venda.xml"))) << textos_.join('\n').toStdString();
    }
}

// Made in December's folders after the collect: a sale 14 in a spelling of the folder the collect
// never saw (the audit's finding), and entries named with the keys of sales 15 (a FIFO) and 16 (a
// folder), which no document shows authorised (held). None is voided; 17 goes with the gap.
TEST_F(PortaoInutilizacao, WhatIsMadeInTheNextMonthSinceTheCollectIsJudged)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14, 15, 16, 17"));
    QMap<int, QString> chaves;
    for (const int n : {14, 15, 16}) {
        test::MonthInvoice venda;
        venda.number = n;
        venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
        test::GeneratedInvoice g;
        const QByteArray xml = Mes().InvoiceXml(venda, &g);
        chaves[n] = g.key;
        if (n == 14)
            test::MonthGenerator::WriteFile(dir_.File(QStringLiteral("NFe/EMITIDAS/202612/")) + g.key +
                                                QStringLiteral("-nfe.xml"),
                                            xml);
    }
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612/"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dezembro + chaves[15] + QStringLiteral("-nfe.xml")).constData(), 0644), 0);
    ASSERT_TRUE(QDir().mkpath(dezembro + chaves[16]));

    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro).Expect(Kind::Aviso);
    EXPECT_EQ(Inutilizar(dialogs), (QList<qint64>{10, 17}));
    for (const int n : {14, 15, 16})
        EXPECT_TRUE(Motivo(n).contains(chaves[n])) << n << textos_.join('\n').toStdString();
    EXPECT_TRUE(textos_[0].contains(chaves[15]) && textos_[0].contains(chaves[16]) && !textos_[0].contains(chaves[14]))
        << textos_.join('\n').toStdString();
}

// A till's temporary in December's folder renamed to its key's name while step 3 judges the folder
// (between the listing and its reading): a removal, and the sale under its new name keeps 15 from
// being voided (the audit's finding). 14's temporary, never renamed, is not read as a sale: held.
TEST_F(PortaoInutilizacao, ATillsTemporaryRenamedDuringTheJudgementIsJudgedUnderItsNewName)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14, 15"));
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612/"));
    QMap<int, test::GeneratedInvoice> vendas;
    for (const int n : {14, 15}) {
        test::MonthInvoice venda;
        venda.number = n;
        venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
        test::MonthGenerator::WriteFile(dezembro + QStringLiteral("venda-%1.tmp").arg(n),
                                        Mes().InvoiceXml(venda, &vendas[n]));
    }
    // The shop's CNPJ is first asked while 14's file is judged, before 15's is read.
    bool renomear = true;
    J().CnpjDaLoja = [&] {
        if (renomear) {
            renomear = false;
            EXPECT_TRUE(QFile::rename(dezembro + QStringLiteral("venda-15.tmp"),
                                      dezembro + vendas[15].key + QStringLiteral("-nfe.xml")));
        }
        return CnpjDoMes();
    };
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro).Expect(Kind::Aviso);
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10});
    EXPECT_FALSE(renomear);
    EXPECT_TRUE(textos_[0].contains(vendas[14].key) && textos_[1].contains(vendas[15].key))
        << textos_.join('\n').toStdString();
    for (const int n : {14, 15})
        EXPECT_TRUE(Motivo(n).contains(vendas[n].key)) << n << textos_.join('\n').toStdString();
}

// October audited in December: every later month's folders show numbers used, November's and
// December's: authorised sales the collect read (9, 13) and one filed in December since (15), each
// the audit's finding, named in one warning.
TEST_F(PortaoInutilizacao, AnOlderMonthIsHeldByEveryLaterMonthsSales)
{
    J().edtMes->setCurrentIndex(9);
    {
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    }
    Digitar(QStringLiteral("9, 13, 15, 16"));
    test::MonthInvoice venda;
    venda.number = 15;
    venda.emission = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
    test::GeneratedInvoice g;
    test::MonthGenerator::WriteFile(dir_.File(QStringLiteral("NFe/Emitidas/202612/venda-15.xml")),
                                    Mes().InvoiceXml(venda, &g));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Aviso);
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{16});
    EXPECT_TRUE(Motivo(9).contains(notas_[9].key)) << textos_.join('\n').toStdString();
    EXPECT_TRUE(Motivo(13).contains(notas_[13].key)) << textos_.join('\n').toStdString();
    EXPECT_TRUE(Motivo(15).contains(g.key)) << textos_.join('\n').toStdString();
}

// A sale 14 filed in December's folder while step 3 waits for the answer on 10: judged before 14's
// own request, it keeps 14 from being voided (the audit's finding).
TEST_F(PortaoInutilizacao, WhatChangesDuringStepThreeIsJudgedBeforeEachRequest)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14"));
    srv_.SetAnswers(QJsonObject{
        {QStringLiteral("rules"),
         QJsonArray{QJsonObject{{QStringLiteral("match"), QStringLiteral("<nNFIni>10</nNFIni>")},
                                {QStringLiteral("answer"),
                                 test::HttpsDouble::Answer(200, ps::RespostaInutilizacao(102, 10, 1), 1500)}},
                    QJsonObject{{QStringLiteral("match"), QStringLiteral("<nNFIni>14</nNFIni>")},
                                {QStringLiteral("answer"),
                                 test::HttpsDouble::Answer(200, ps::RespostaInutilizacao(102, 14, 1))}}}}});
    test::MonthInvoice venda;
    venda.number = 14;
    venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
    test::GeneratedInvoice g;
    const QByteArray xml = Mes().InvoiceXml(venda, &g);
    std::atomic<bool> fim{false};
    std::thread caixa([&] {
        // the till files its sale once 10's request is out
        while (!fim) {
            for (const test::RecordedRequest& r : srv_.Requests())
                if (r.path == QLatin1String("/inu")) {
                    test::MonthGenerator::WriteFile(dir_.File(QStringLiteral("NFe/Emitidas/202612/venda-14.xml")), xml);
                    return;
                }
            QThread::msleep(20);
        }
    });
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Aviso);
    const QList<qint64> pedidos = Inutilizar(dialogs);
    fim = true;
    caixa.join();
    EXPECT_EQ(pedidos, QList<qint64>{10});
    EXPECT_TRUE(Motivo(14).contains(g.key)) << textos_.join('\n').toStdString();
}

// A till writes a December sale as "venda-N.tmp" and renames it to its key's name once whole. Cut
// when step 3 judges December's folder, it is read again after the collect's pause: whole at that
// pause, or at a later one of the same step, it holds its own number only and every number queued
// goes in this step; still cut after them, it holds the month, named with what to do.
TEST_F(PortaoInutilizacao, ATillsSaleBeingWrittenIsAwaitedWithinStepThree)
{
    Coletar();
    Apurar();
    const QString dezembro = dir_.File(QStringLiteral("NFe/Emitidas/202612/"));
    struct Caso {
        const char* nome;
        int digitado;
        int venda;
        int inteiraNaPausa;  // 0: never
        QList<qint64> pedidos;
    };
    const Caso casos[] = {
        {"whole at the first pause", 14, 20, 1, {10, 14}},
        {"whole at a later pause of the step", 15, 21, 2, {15}},
        {"never whole", 16, 22, 0, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Digitar(QString::number(c.digitado));
        test::MonthInvoice venda;
        venda.number = c.venda;
        venda.emission = QDateTime(QDate(2026, 12, 12), QTime(11, 0));
        test::GeneratedInvoice g;
        const QByteArray xml = Mes().InvoiceXml(venda, &g);
        const QString temporario = dezembro + QStringLiteral("venda-%1.tmp").arg(c.venda);
        test::MonthGenerator::WriteFile(temporario, xml.left(xml.indexOf("<infNFe")));
        test::RelogioDaVenda relogio;
        relogio.aoEsperar = [&] {
            if (relogio.pausas != c.inteiraNaPausa)
                return;
            test::MonthGenerator::WriteFile(dezembro + g.key + QStringLiteral("-nfe.xml"), xml);
            EXPECT_TRUE(QFile::remove(temporario));
        };
        ScopedClock instalado(&relogio);
        ScriptedDialogs dialogs;
        if (c.pedidos.isEmpty())
            dialogs.Expect(Kind::Erro);
        EXPECT_EQ(Inutilizar(dialogs, !c.pedidos.isEmpty()), c.pedidos) << textos_.join('\n').toStdString();
        EXPECT_GE(relogio.pausas, std::max(1, c.inteiraNaPausa));
        if (c.pedidos.isEmpty()) {
            EXPECT_TRUE(Motivo(c.digitado).contains(QStringLiteral("venda-22.tmp")) &&
                        Motivo(c.digitado).contains(QStringLiteral("confira no caixa")))
                << textos_.join('\n').toStdString();
        }
    }
}

// Empty files left in December's invoice and event folders since the collect (a till that stopped
// before writing its sale): they show no sale and hold nothing.
TEST_F(PortaoInutilizacao, AnEmptyFileInTheNextMonthsFoldersHoldsNothing)
{
    Coletar();
    Apurar();
    for (const char* pasta : {"NFe/Emitidas/202612/venda-99.tmp", "NFe/Eventos/202612/evento-99.xml"})
        test::MonthGenerator::WriteFile(dir_.File(QString::fromLatin1(pasta)), QByteArray());
    ScriptedDialogs dialogs;
    EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10}) << textos_.join('\n').toStdString();
}

// A voiding result of 14 filed since the collect as a link in December's voiding folder, leading
// out of the program folder: what it leads to is never read, so 14 stays pending, and the link,
// named, holds the month.
TEST_F(PortaoInutilizacao, ALinkInTheNextMonthsVoidingFolderIsNotFollowed)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("14"));
    test::MonthVoiding v;
    v.first = 14;
    const test::GeneratedVoiding guardada = Mes().AddVoiding(v);
    test::TempDir fora;
    const QString alvo = fora.File(QStringLiteral("14.xml"));
    ASSERT_TRUE(QFile::rename(guardada.path, alvo));
    const QString link = QFileInfo(guardada.path).dir().filePath(QStringLiteral("x-procInutNFe.xml"));
    ASSERT_TRUE(QFile::link(alvo, link));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_TRUE(Inutilizar(dialogs, false).isEmpty());
    auto& inu = J().tblInutilizacoes;
    ASSERT_TRUE(inu.Locate(QStringLiteral("NR_INU"), 14));
    EXPECT_TRUE(inu.FieldByName(QStringLiteral("DT_RECIBO")).IsNull());
    EXPECT_TRUE(inu.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString().isEmpty());
    EXPECT_TRUE(Motivo(14).contains(QStringLiteral("x-procInutNFe.xml"))) << textos_.join('\n').toStdString();
}

// Step 4 sends the month collected, under its own name, whatever the list shows by then; before
// any collect it sends nothing and leaves "temp" as it was.
TEST_F(PortaoInutilizacao, StepFourSendsTheMonthCollected)
{
    {
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro, QStringLiteral("Nenhum mês foi coletado nesta janela: execute 1.Coletar antes de "
                                                  "enviar."));
        EXPECT_FALSE(Comando(&TfrmKontar::btnEnviarClick));
    }
    EXPECT_FALSE(QFileInfo::exists(dir_.File(QStringLiteral("temp/Emitidas.zip"))));

    const QString novembro = J().edtMes->currentText();
    Coletar();
    Apurar();
    {
        ScriptedDialogs dialogs;
        EXPECT_EQ(Inutilizar(dialogs), QList<qint64>{10});
    }
    J().edtMes->setCurrentIndex(9);  // October, never collected

    // the mail server's CA replaces the authority's from here on
    test::SmtpCapture cap;
    ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
    test::ScopedCaFile ca(test::SmtpPki().caCert);
    TRORuMail& mail = J().RORuMail;
    mail.SetHost(QStringLiteral("localhost"));
    mail.SetPort(cap.PortText());
    mail.SetUsername(test::SmtpCapture::User());
    mail.SetPassword(test::SmtpCapture::Password());
    mail.From = test::SmtpCapture::User();
    J().AdicionarDestinatarios();
    {
        // 11, the contingency invoice step 2 named, is still open: the month went incomplete
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Aviso);
        ASSERT_TRUE(Comando(&TfrmKontar::btnEnviarClick));
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        EXPECT_TRUE(dialogs.Calls()[0].text.startsWith(app::kMsgEnviadoIncompleto)) << dialogs.Calls()[0].text.toStdString();
    }
    const auto mensagens = cap.Messages();
    ASSERT_EQ(mensagens.size(), 1);
    const QJsonObject email = test::InspectMail(mensagens[0].emlPath);
    EXPECT_EQ(email[QStringLiteral("headers")][QStringLiteral("subject")].toString(),
              QStringLiteral("Notas Fiscais %1/2026").arg(novembro));
    EXPECT_EQ(ps::EntradasZip(dir_.File(QStringLiteral("temp/Inutilizadas.zip"))).size(), 1);
    EXPECT_EQ(ps::EntradasZip(dir_.File(QStringLiteral("temp/Emitidas.zip"))).size(), 5);
}

}  // namespace
}  // namespace fiscal::app
