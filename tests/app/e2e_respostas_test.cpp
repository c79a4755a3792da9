// The real program, unattended, against peers whose answers are not what they seem: a gateway's
// page in place of the authority's answer, an answer that trickles without end, a mail server that
// closes right after taking the message.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using fiscal::test::DemoRunOptions;
using namespace fiscal::test::e2e;

namespace {

const QByteArray kIndeciso = "Número 10: indeciso: o pedido de inutilização foi enviado à SEFAZ e ficou sem resposta";

// The demo month prepared, the voiding of 10 answered as `mudar` makes it (after the double
// recorded the request); 14 voided as usual.
void PrepararInutilizacaoDe10(DemoRun& demo, const std::function<void(QJsonObject&)>& mudar)
{
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    ASSERT_EQ(NumerosPendentes(demo), (QList<int>{10, 14})) << "the demo month changed";
    const QJsonObject regra = RegraDaInutilizacao(demo);
    ASSERT_FALSE(regra.isEmpty()) << "the demo's voiding rule changed";
    Antepor(demo, {RegraDoNumero(regra, 10, mudar)});
}

// The run ended naming 10 undecided (the request went, its fate unknown), 14 voided, the archives
// mailed, status 1.
void DezIndeciso(DemoRun& demo, const DemoResult& r)
{
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 1) << Texto(r.err);
    EXPECT_TRUE(r.err.contains(kIndeciso)) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("Número 14:")) << Texto(r.err);
    EXPECT_EQ(Ler(demo).inutilizacoes, (QList<int>{10, 14})) << Texto(r.err);
    EXPECT_TRUE(ArquivosDaInutilizacao(demo, 10).isEmpty()) << Texto(r.err);
    EXPECT_EQ(ArquivosDaInutilizacao(demo, 14).size(), 1) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
}

}  // namespace

// A proxy in front of the authority answers the voiding of 10 with its own page once the request
// went through: the authority may have voided 10, so it is undecided, never a plain failure. After
// the gateway's 504, the rerun is told 10 was voided already: its warning says the answer did not
// come, never that a run stopped before storing it.
TEST(E2eRespostas, AGatewaysAnswerToAVoidingLeavesTheNumberUndecided)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int status;
        const char* corpo;
    };
    for (const Caso& c : {Caso{"504 with its page", 504, "<html><body><h1>504 Gateway Time-out</h1></body></html>"},
                          Caso{"502 without a body", 502, ""},
                          Caso{"200 with a page", 200, "<html><body>Aguarde</body></html>"}}) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        PrepararInutilizacaoDe10(demo, [&](QJsonObject& a) {
            a = fiscal::test::HttpsDouble::Answer(c.status, c.corpo);
            a.insert(QStringLiteral("headers"), QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}});
        });
        if (HasFatalFailure())
            return;
        const DemoResult r = demo.Run(120000);
        DezIndeciso(demo, r);
        if (c.status != 200) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("Erro HTTP: %1").arg(c.status).toUtf8())) << Texto(r.err);
        }
        if (c.status == 504) {
            demo.Double().ClearRequests();
            Antepor(demo, {JaInutilizada(10)});
            const DemoResult rerun = demo.Run(120000);
            ASSERT_TRUE(rerun.finished) << Texto(rerun.err);
            EXPECT_EQ(rerun.exitCode, 0) << Texto(rerun.err);
            EXPECT_TRUE(rerun.err.contains("Aviso: Atenção: números que a SEFAZ diz já inutilizados")) << Texto(rerun.err);
            EXPECT_TRUE(rerun.err.contains("não chegou")) << Texto(rerun.err);
            EXPECT_FALSE(rerun.err.contains("parou antes de guardar")) << Texto(rerun.err);
        }
    }
}

// The answer to the voiding of 10 trickles, a byte every 20 ms (more often than the program looks),
// never silent, for longer than the whole bound of a request (60 s): the request is cut at that
// bound, and 10 is undecided.
TEST(E2eRespostas, ATrickledAnswerIsCutAtTheBound)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    PrepararInutilizacaoDe10(demo, [](QJsonObject& a) {
        // Blanks after the envelope: about 100 s of answer in all.
        const QByteArray blanks(5000, ' ');
        if (a.contains(QStringLiteral("body_base64")))
            a.insert(QStringLiteral("body_base64"),
                     QString::fromLatin1(
                         (QByteArray::fromBase64(a.value(QStringLiteral("body_base64")).toString().toLatin1()) + blanks)
                             .toBase64()));
        else
            a.insert(QStringLiteral("body"), a.value(QStringLiteral("body")).toString() + QString::fromLatin1(blanks));
        a.insert(QStringLiteral("drip_ms"), 20);
    });
    if (HasFatalFailure())
        return;
    const DemoResult r = demo.Run(240000);
    DezIndeciso(demo, r);
    EXPECT_TRUE(r.err.contains("TimeOut de Requisição")) << Texto(r.err);
}

// The mail server answers the end of the message "250 … Queued" and, in the same read, "421 …
// Closing": the month was mailed, and the run says so.
TEST(E2eRespostas, AMailTakenIsSentWhateverFollowsItsReply)
{
    REQUER_PROGRAMA();
    DemoRunOptions opcoes;
    opcoes.smtpModes = {QStringLiteral("queued-closing")};
    DemoRun demo(opcoes);
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    const DemoResult r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    EXPECT_FALSE(r.err.contains("não foi enviado")) << Texto(r.err);
    EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1);
    EXPECT_TRUE(demo.Capture().Events().contains(QStringLiteral("DATA 250+421")));
}
