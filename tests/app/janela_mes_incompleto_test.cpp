// The window over a month whose numbers the authority would not void, or whose answers were lost:
// it is sent as incomplete, each number named; a voiding result no folder took is written at the
// first chance; voidings whose protocol was lost behind a gateway are mailed as such.
#include "app/arquivos_do_mes.h"
#include "app/email_do_mes.h"
#include "app/passos_etapas.h"
#include "tests/app/passos_janela.h"
#include "tests/app/passos_support.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_pki.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>

#include <functional>
#include <memory>

namespace fiscal::app {
namespace {

using test::passos::Caixas;
using test::passos::JanelaTest;
using test::passos::RespostaInutilizacao;
using test::HttpsDouble;

// A gateway's page in place of the authority's answer: the request went, no answer came.
const QJsonObject kGateway = HttpsDouble::Answer(504, "<html><body>504 Gateway Time-out</body></html>");

// On the 15th of December 2026, November preselected: invoices 1 to 15 but 10 and 14, the window
// signing as the shop and mailing to the capture.
class JanelaIncompleta : public JanelaTest {
protected:
    JanelaIncompleta() : JanelaTest(QDate(2026, 12, 15)) {}

    void SetUp() override
    {
        JanelaTest::SetUp();
        if (HasFatalFailure())
            return;
        CertificadoDaLoja();
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        for (int n = 1; n <= 15; ++n) {
            if (n == 10 || n == 14)
                continue;
            test::MonthInvoice m;
            m.number = n;
            Mes().AddInvoice(m);
        }
    }

    // The authority's answer to each number's voiding, as the shop's (production, year 26).
    QJsonObject Anula(int numero, int cStat, bool comProtocolo = true)
    {
        QByteArray corpo = DaLoja(RespostaInutilizacao(cStat, numero, 1, 26));
        if (!comProtocolo)
            corpo.replace(QStringLiteral("<nProt>13526000000%1</nProt>").arg(numero).toUtf8(), QByteArray());
        return HttpsDouble::Answer(200, corpo);
    }
    void Respostas(const QJsonObject& dez, const QJsonObject& catorze)
    {
        QJsonArray regras;
        for (const auto& [numero, resposta] : {std::pair{10, dez}, std::pair{14, catorze}})
            regras.append(QJsonObject{{QStringLiteral("match"), QStringLiteral("<nNFIni>0*%1</nNFIni>").arg(numero)},
                                      {QStringLiteral("answer"), resposta}});
        srv_.SetAnswers(QJsonObject{{QStringLiteral("rules"), regras}});
    }

    // Voiding requests for the number.
    int PedidosDe(int numero) const
    {
        int n = 0;
        for (const test::RecordedRequest& r : srv_.Requests())
            n += r.path == QStringLiteral("/inu") &&
                         r.body.contains(QStringLiteral("<nNFIni>%1</nNFIni>").arg(numero).toUtf8())
                     ? 1
                     : 0;
        return n;
    }

    // Runs the step, every box kept; false when it raised.
    bool Passo(void (TfrmKontar::*passo)(), QStringList* caixas = nullptr)
    {
        Caixas c;
        const bool ok = Comando(passo);
        if (caixas)
            *caixas = c.textos;
        return ok;
    }

    QString UltimoEmail() { return cap_.Messages().isEmpty() ? QString() : test::MailPlainText(cap_.Messages().last()); }

    test::SmtpCapture cap_;
    std::unique_ptr<test::ScopedCaFile> ca_;
};

// 14 voided; 10 refused (241: the number was used, a sale whose file the shop lost) or its answer lost
// behind a gateway. 4.Enviar is on after step 3 and mails the month as incomplete: 10 named with the
// authority's answer or its lack, 14's result archived, the last box saying so. Step 3 again asks
// only a number that had no answer, and no box advises a press that would ask nothing.
TEST_F(JanelaIncompleta, ANumberLeftOpenIsMailedAsIncomplete)
{
    struct Caso {
        const char* nome;
        QJsonObject dez;
        bool semResposta;  // step 3 again asks 10 again
    };
    const Caso casos[] = {
        {"refused with 241", Anula(10, 241), false},
        {"lost behind a gateway", kGateway, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("NFe/Inutilizadas"))).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(CriarJanela());
        CertificadoDaLoja();
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        srv_.ClearRequests();
        const qsizetype enviados = cap_.Messages().size();
        Respostas(c.dez, Anula(14, 102));
        ASSERT_TRUE(Passo(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Passo(&TfrmKontar::btnApurarClick));
        ASSERT_EQ(Saltos(), (QList<qint64>{10, 14}));

        for (int vez = 1; vez <= 2; ++vez) {
            SCOPED_TRACE(vez);
            QStringList caixas;
            ASSERT_TRUE(Passo(&TfrmKontar::btnInutilizarClick, &caixas));
            EXPECT_EQ(PedidosDe(10), vez == 1 || c.semResposta ? vez : 1);
            EXPECT_EQ(PedidosDe(14), 1);
            EXPECT_TRUE(J().btnEnviar->isEnabled());
            ASSERT_FALSE(caixas.isEmpty());
            const QString ultima = caixas.last();
            EXPECT_TRUE(ultima.contains(QStringLiteral("Número 10:")) &&
                        ultima.contains(QStringLiteral("4.Enviar envia o mês incompleto")))
                << ultima.toStdString();
            // 3 again is advised only where it asks
            EXPECT_EQ(ultima.contains(QStringLiteral("3.Inutilizar Saltos pede de novo à SEFAZ o número sem resposta: "
                                                     "10")),
                      c.semResposta)
                << ultima.toStdString();
            EXPECT_FALSE(caixas.join(u'\n').contains(QStringLiteral("execute 3.Inutilizar Saltos de novo")))
                << caixas.join(u'\n').toStdString();
        }

        QStringList caixas;
        ASSERT_TRUE(Passo(&TfrmKontar::btnEnviarClick, &caixas)) << caixas.join(u'\n').toStdString();
        ASSERT_EQ(cap_.Messages().size(), enviados + 1);
        const QString texto = UltimoEmail();
        EXPECT_TRUE(texto.contains(QStringLiteral("O mês está incompleto")) &&
                    texto.contains(QStringLiteral("Número 10:")) &&
                    texto.contains(QStringLiteral("Números inutilizados: 14. Números não inutilizados: 10.")))
            << texto.toStdString();
        if (!c.semResposta) {
            EXPECT_TRUE(texto.contains(QStringLiteral("Número 10: 241 - Motivo 241"))) << texto.toStdString();
        }
        const QStringList entradas = test::passos::EntradasZip(dir_.File(QStringLiteral("temp/")) + kZipInutilizadas);
        ASSERT_EQ(entradas.size(), 1) << entradas.join(u' ').toStdString();
        EXPECT_TRUE(test::passos::LerEntrada(dir_.File(QStringLiteral("temp/")) + kZipInutilizadas, entradas[0])
                        .contains("1352600000014"));
        ASSERT_FALSE(caixas.isEmpty());
        EXPECT_TRUE(caixas.last().startsWith(kMsgEnviadoIncompleto) &&
                    caixas.last().contains(QStringLiteral("Números não inutilizados: 10.")))
            << caixas.last().toStdString();
    }
}

// While 10's answer (102, with its protocol) comes, a file stands where the voiding folder and temp
// should be: the result is held only by the window, and nothing more is asked. With the folders back,
// the next press of 3 writes it before asking 14, or closing the window writes it and says where;
// closed while they still refuse, the close says it could not be written and prints it. 10 is voided
// in the rows from the first, never asked again.
TEST_F(JanelaIncompleta, AResultHeldOnlyInMemoryIsWrittenAtTheFirstChance)
{
    enum class Depois { Passo3, Fechar, FecharSemPastas };
    struct Caso {
        const char* nome;
        Depois depois;
    };
    const Caso casos[] = {
        {"3 pressed again", Depois::Passo3},
        {"the window closed", Depois::Fechar},
        {"the window closed while the folders still refuse", Depois::FecharSemPastas},
    };
    const QString protocolo = QStringLiteral("1352600000010");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("NFe/Inutilizadas"))).removeRecursively());
        ASSERT_TRUE(QDir(dir_.File(QStringLiteral("temp"))).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(CriarJanela());
        CertificadoDaLoja();
        ASSERT_NO_FATAL_FAILURE(ContaNaCaptura(cap_, ca_));
        srv_.ClearRequests();
        Respostas(Anula(10, 102), Anula(14, 102));
        ASSERT_TRUE(Passo(&TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Passo(&TfrmKontar::btnApurarClick));

        const QString pastaInu = J().RORuNFe.Configuracoes().Arquivos().GetPathInu();
        const QString temp = dir_.File(QStringLiteral("temp"));
        const QString tempFora = dir_.File(QStringLiteral("temp-fora"));
        QDir(pastaInu).removeRecursively();
        QDir(tempFora).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(temp));
        ASSERT_TRUE(QDir().rename(temp, tempFora));
        for (const QString& noCaminho : {pastaInu, temp})
            ASSERT_TRUE(test::passos::Gravar(noCaminho, "no caminho"));
        QStringList caixas;
        ASSERT_TRUE(Passo(&TfrmKontar::btnInutilizarClick, &caixas));
        ASSERT_TRUE(caixas.join(u'\n').contains(QStringLiteral("só existe nesta saída")))
            << caixas.join(u'\n').toStdString();
        ASSERT_EQ(PedidosDe(10), 1);
        ASSERT_TRUE(J().tblInutilizacoes.Locate(QStringLiteral("NR_INU"), 10));
        EXPECT_EQ(J().tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), protocolo);

        if (c.depois != Depois::FecharSemPastas) {
            for (const QString& noCaminho : {pastaInu, temp})
                ASSERT_TRUE(QFile::remove(noCaminho));
            ASSERT_TRUE(QDir().rename(tempFora, temp));
        }
        if (c.depois == Depois::Passo3) {
            ASSERT_TRUE(Passo(&TfrmKontar::btnInutilizarClick, &caixas)) << caixas.join(u'\n').toStdString();
            EXPECT_EQ(PedidosDe(10), 1) << "10 was asked again";
            EXPECT_EQ(PedidosDe(14), 1);
            EXPECT_TRUE(J().btnEnviar->isEnabled());
            ASSERT_TRUE(Passo(&TfrmKontar::btnEnviarClick, &caixas)) << caixas.join(u'\n').toStdString();
            const QString texto = UltimoEmail();
            EXPECT_TRUE(texto.contains(QStringLiteral("Números inutilizados: 10, 14."))) << texto.toStdString();
            EXPECT_FALSE(texto.contains(QStringLiteral("não inutilizados"))) << texto.toStdString();
            // no file of the shop's changed: the result is named where it went, and the run holds no failure
            EXPECT_TRUE(texto.contains(kMsgInutilizadasEmTemp) && texto.contains(QStringLiteral("\nNúmero 10: ")))
                << texto.toStdString();
            EXPECT_FALSE(texto.contains(QStringLiteral("arquivos do mês mudaram"))) << texto.toStdString();
            EXPECT_TRUE(J().LidoNaExecucao.mudancas.isEmpty()) << J().LidoNaExecucao.mudancas.join(u'\n').toStdString();
        } else {
            Caixas fechar;
            J().close();
            const QString dito = fechar.Todos();
            if (c.depois == Depois::Fechar) {
                EXPECT_TRUE(dito.contains(protocolo) && dito.contains(QStringLiteral("foi guardado em")))
                    << dito.toStdString();
            } else {
                EXPECT_TRUE(dito.contains(protocolo) && dito.contains(QStringLiteral("não pôde ser guardado")) &&
                            dito.contains(QStringLiteral("saída de erros")))
                    << dito.toStdString();
                continue;
            }
        }
        // 10's result on disk, as the authority sent it, where a run reads it
        QStringList guardados;
        for (const QString& f : QDir(temp).entryList({QStringLiteral("*procInutNFe*.xml")}, QDir::Files))
            if (test::ReadBytes(temp + QLatin1Char('/') + f).contains(protocolo.toUtf8()))
                guardados << f;
        EXPECT_EQ(guardados.size(), 1) << QDir(temp).entryList().join(u' ').toStdString();
    }
}

// The authority voids 10 and 14, but a gateway answers 504 in its place; step 3 again gets 563 without
// protocol for each. The box says they are voided and that each protocol can be obtained from the
// authority; the mail says the same, and the month goes whole.
TEST_F(JanelaIncompleta, VoidingsLostBehindAGatewayAreMailedAsVoidedWithoutTheirProtocol)
{
    Respostas(kGateway, kGateway);
    ASSERT_TRUE(Passo(&TfrmKontar::btnColetarClick));
    ASSERT_TRUE(Passo(&TfrmKontar::btnApurarClick));
    ASSERT_TRUE(Passo(&TfrmKontar::btnInutilizarClick));
    ASSERT_EQ(PedidosDe(10), 1);
    ASSERT_EQ(PedidosDe(14), 1);

    Respostas(Anula(10, 563, false), Anula(14, 563, false));
    QStringList caixas;
    ASSERT_TRUE(Passo(&TfrmKontar::btnInutilizarClick, &caixas));
    ASSERT_EQ(PedidosDe(10), 2);
    ASSERT_EQ(PedidosDe(14), 2);
    ASSERT_EQ(caixas.size(), 1) << caixas.join(u'\n').toStdString();
    EXPECT_TRUE(caixas[0].startsWith(kMsgSemProtocolo)) << caixas[0].toStdString();
    ASSERT_TRUE(J().btnEnviar->isEnabled());

    ASSERT_TRUE(Passo(&TfrmKontar::btnEnviarClick, &caixas)) << caixas.join(u'\n').toStdString();
    ASSERT_EQ(caixas.size(), 1);
    EXPECT_EQ(caixas[0], kMsgEnviados);
    const QString texto = UltimoEmail();
    EXPECT_TRUE(texto.contains(kMsgSemProtocolo) && texto.contains(QStringLiteral("\nNúmero 10: ")) &&
                texto.contains(QStringLiteral("\nNúmero 14: ")))
        << texto.toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Números inutilizados: 10, 14."))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QStringLiteral("incompleto"))) << texto.toStdString();
}

}  // namespace
}  // namespace fiscal::app
