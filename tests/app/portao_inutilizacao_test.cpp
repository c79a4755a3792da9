// Every way a number reaches step 3 (the month's gaps, typed numbers, a row's pop-up) meets the
// same check before the authority is asked: judged by what the tax-authority double received.
#include "app/passos_etapas.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"

#include <QJsonArray>
#include <QPushButton>
#include <QRegularExpression>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::passos::Kind;
using test::ScriptedDialogs;
namespace ps = test::passos;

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

    // The reason the last step 3's boxes give for the number.
    QString Motivo(qint64 numero) const
    {
        return QRegularExpression(QStringLiteral("\nNúmero %1: ([^\n]*)").arg(numero))
            .match(textos_.join(QLatin1Char('\n')))
            .captured(1);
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
    const QString zip = QFileInfo(notas_[9].path).dir().filePath(QStringLiteral("backup.zip"));
    const ps::Saida z = ps::Rodar(QStringLiteral("python3"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("import sys, zipfile\n"
                                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], "
                                                  "'9.xml')"),
                                   zip, notas_[9].path});
    ASSERT_EQ(z.codigo, 0) << z.err.toStdString();
    ASSERT_TRUE(QFile::remove(notas_[9].path));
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

// 13 is used by a December sale filed in December's folder, which the collect read: typed after
// steps 1 and 2 it is held back; 14, used nowhere, is voided with the gap.
TEST_F(PortaoInutilizacao, ANumberTheNextMonthsFolderShowsUsedIsHeldBack)
{
    Coletar();
    Apurar();
    Digitar(QStringLiteral("13, 14"));
    ScriptedDialogs dialogs;
    dialogs.Expect(Kind::Erro);
    EXPECT_EQ(Inutilizar(dialogs), (QList<qint64>{10, 14}));
    EXPECT_TRUE(Motivo(13).contains(notas_[13].key)) << textos_.join('\n').toStdString();
    EXPECT_TRUE(Motivo(10).isEmpty() && Motivo(14).isEmpty());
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

}  // namespace
}  // namespace fiscal::app
