/*
 * Tests the web-services container and the component operations built on it. Requests go either to
 * an HTTPS double that answers by SOAP action or to an OnTransmit hook that records each request
 * and replays queued answers. Helpers build the authority's consultation, event-batch and voiding
 * answers as XML strings with the status code spliced in. Each test loads signed NFC-e fixtures,
 * arms the answers, runs one operation, then checks the requests sent, the message raised, the
 * reported result and the invoice both in memory and on disk. Table-driven tests clear the invoice
 * collection and the storage folder at the start of each case, so files left by an earlier case
 * cannot satisfy the checks.
 */
#include "fiscal/component/printout/dfe_report.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMap>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::ProtNFe;
using test::RetConsReci;
using test::RetEnviRecibo;
using test::RetEnviSincrono;
using test::SoapAnswer;

// The double and ResponderPorAcao both match SOAP actions as exact strings, so each constant must
// equal, character for character, the action the services send.
const QString kWsdl = QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/");
const QString kAcaoAutorizacao = kWsdl + QStringLiteral("NFeAutorizacao4/nfeAutorizacaoLote");
const QString kAcaoRetAutorizacao = kWsdl + QStringLiteral("NFeRetAutorizacao4/nfeRetAutorizacaoLote");
const QString kAcaoConsulta = kWsdl + QStringLiteral("NFeConsultaProtocolo4/nfeConsultaNF");
const QString kAcaoEvento = kWsdl + QStringLiteral("NFeRecepcaoEvento4/nfeRecepcaoEvento");
const QString kAcaoInut = kWsdl + QStringLiteral("NFeInutilizacao4/nfeInutilizacaoNF");

// protocolo is appended raw after chNFe, so an empty string gives an answer with no protocol, as
// the 217 cases use. cStat fills both cStat and xMotivo, so a call that fails on this answer
// raises "Situacao <cStat>", e.g. "Situacao 217".
QString RetConsSit(int cStat, const QString& chave, const QString& protocolo)
{
    return QStringLiteral("<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                          "<verAplic>SVRS202612</verAplic><cStat>%1</cStat><xMotivo>Situacao %1</xMotivo><cUF>29</cUF>"
                          "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto><chNFe>%2</chNFe>")
               .arg(cStat)
               .arg(chave) +
           protocolo + QStringLiteral("</retConsSitNFe>");
}

// The batch status also fills the batch xMotivo "Lote %1", which is the text a rejected batch
// raises, e.g. "Lote 215". One retEvento is added per key, each carrying cStatEvento, so an empty
// key list gives a batch with no event results.
QString RetEnvEvento(int cStat, const QStringList& chaves, int cStatEvento = 135)
{
    QString texto = QStringLiteral("<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                   "<idLote>1</idLote><tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic><cOrgao>29</cOrgao>"
                                   "<cStat>%1</cStat><xMotivo>Lote %1</xMotivo>")
                        .arg(cStat);
    // The .arg calls fill %1 with the event status and %2 with the key, in that order, for each
    // retEvento.
    for (const QString& chave : chaves)
        texto += QStringLiteral("<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic>"
                                "<cOrgao>29</cOrgao><cStat>%1</cStat><xMotivo>Evento %1</xMotivo><chNFe>%2</chNFe>"
                                "<tpEvento>110111</tpEvento><xEvento>Cancelamento registrado</xEvento>"
                                "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-12-12T18:00:05-03:00</dhRegEvento>"
                                "<nProt>135260000000999</nProt></infEvento></retEvento>")
                     .arg(cStatEvento)
                     .arg(chave);
    return texto + QStringLiteral("</retEnvEvento>");
}

// The range, series, model and CNPJ match the arguments the voiding test passes. xMotivo "Motivo
// %1" is what a rejection raises, e.g. "Motivo 563".
QString RetInut(int cStat)
{
    return QStringLiteral("<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut>"
                          "<tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat>"
                          "<xMotivo>Motivo %1</xMotivo><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ>"
                          "<mod>55</mod><serie>1</serie><nNFIni>10</nNFIni><nNFFin>12</nNFFin>"
                          "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto><nProt>135260000000001</nProt>"
                          "</infInut></retInutNFe>")
        .arg(cStat);
}

// Fixture on top of the batch test base: it adds a per-action answer queue and a shortcut to the
// web-services container.
class WsContainer : public test::WsLoteTest {
protected:
    void SetUp() override
    {
        // The base setup runs first; when it marks the test skipped, SetUp returns before asking
        // for the fixture.
        test::WsLoteTest::SetUp();
        if (IsSkipped())
            return;
        // Asks for the signed model-65 fixture that the tests here load, under the shared name
        // nfce.
        FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/signNFe_modelo_65.xml");
    }

    // Answers by SOAP action; each action's answers go in turn, the last repeating.
    void ResponderPorAcao(const QMap<QString, QList<QByteArray>>& respostas)
    {
        // The counters sit behind a shared_ptr so that every copy of the stored lambda advances
        // one map. operator[] starts an unseen action at 0.
        auto contagem = std::make_shared<QMap<QString, int>>();
        // Assigning the hook replaces any earlier one and brings a fresh counter map, so each call
        // starts every action's queue from its first answer again.
        nfe_.OnTransmit = [this, respostas, contagem](const QByteArray& Dados, const QString& URL,
                                                      const QString& SoapAction, const QString&, QByteArray& Resposta,
                                                      int& http, int&) {
            // Every request is recorded, including those for actions that have no answer listed.
            enviados_.append(Dados);
            urls_.append(URL);
            acoes_.append(SoapAction);
            // An action not in the map yields an empty list.
            const QList<QByteArray> lista = respostas.value(SoapAction);
            // Post-increment: with two answers queued, calls 0, 1 and 2 read indexes 0, 1 and 1,
            // so the last answer repeats.
            const int i = (*contagem)[SoapAction]++;
            // With an empty list, size() - 1 is -1, and QList::value(-1) returns an empty
            // QByteArray rather than failing.
            Resposta = lista.value(std::min<int>(i, lista.size() - 1));
            // The HTTP status is always 200, so any rejection has to come from the body alone.
            http = 200;
        };
    }

    TWebServices& Ws() { return nfe_.WebServices(); }
};

// ---- the container's sequences ----

TEST_F(WsContainer, EnviaPollsTheReceiptOverTheDouble)
{
    // The client must trust the test CA for HTTPS, and the double is started with a
    // client-certificate requirement.
    test::UseTestCaForHttps();
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    // Asynchronous path: the authorisation call returns a receipt, and the poll returns a protocol
    // carrying the invoice's own digest, so that protocol is accepted.
    srv.SetAnswerForAction(kAcaoAutorizacao,
                           test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo())));
    srv.SetAnswerForAction(
        kAcaoRetAutorizacao,
        test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                                                  RetConsReci(104, ProtNFe(n->NumID(), 100,
                                                                           n->NFe().signature.DigestValue)))));
    UsarEnderecoLote(srv.Url());

    // The integer lot form; the request checked below shows that it sends indSinc 0.
    EXPECT_TRUE(Ws().Envia(1, false, false));
    const auto reqs = srv.Requests();
    // Exactly two requests are expected: the batch itself and a single poll of its receipt.
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_EQ(reqs[0].soapAction, kAcaoAutorizacao);
    EXPECT_TRUE(reqs[0].body.contains("<idLote>1</idLote><indSinc>0</indSinc>"));
    EXPECT_EQ(reqs[1].soapAction, kAcaoRetAutorizacao);
    // The poll has to carry the receipt number that RetEnviRecibo returns by default.
    EXPECT_TRUE(reqs[1].body.contains("<nRec>291000000012345</nRec>"));
    EXPECT_TRUE(n->Confirmada());
    EXPECT_EQ(Ws().Retorno().Protocolo, QStringLiteral("135260000000123"));
}

TEST_F(WsContainer, EnviaSynchronous)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    // A refused batch (225) with no protocol, whose reason is the text expected to be raised.
    const QString loteRecusado =
        RetEnviSincrono(225, QString(), QStringLiteral("Rejeição: Falha no Schema XML do lote de NFe"));
    // The refused answer is checked against the return schema first, so the case stands for a
    // shape the authority can actually send.
    EXPECT_EQ(test::schema::Validate(loteRecusado.toUtf8(), Schema(QStringLiteral("retEnviNFe_v4.00.xsd"))),
              QStringList());
    struct Caso {
        const char* nome;
        QString resposta;
        QString erro;
    };
    // The three cases are: authorised with no poll, a rejected protocol (539) raising its reason,
    // and a refused batch raising the batch's reason.
    const Caso casos[] = {
        {"complete answer, no receipt request", RetEnviSincrono(104, ProtNFe(n->NumID(), 100)), QString()},
        {"rejected raises with the reason", RetEnviSincrono(104, ProtNFe(n->NumID(), 539)),
         QStringLiteral("Rejeição: Motivo 539")},
        {"refused batch raises with the batch's reason", loteRecusado,
         QStringLiteral("Rejeição: Falha no Schema XML do lote de NFe")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Only enviados_ is cleared; acoes_ keeps growing, so the action is checked through
        // last().
        enviados_.clear();
        // Only the authorisation action is answered, so a stray poll would still be counted by the
        // size check below.
        ResponderPorAcao({{kAcaoAutorizacao, {SoapAnswer(QStringLiteral("NFeAutorizacao4"), c.resposta)}}});
        if (c.erro.isEmpty()) {
            EXPECT_TRUE(Ws().Envia(QStringLiteral("5"), true, false));
        } else {
            // MensagemDe captures the text of whatever the call raises; these cases expect an
            // exception, not a false return.
            EXPECT_EQ(MensagemDe([&] { Ws().Envia(QStringLiteral("5"), true, false); }), c.erro);
        }
        EXPECT_EQ(enviados_.size(), 1);
        EXPECT_EQ(acoes_.last(), kAcaoAutorizacao);
    }
}

// The authority may take a synchronous batch in and answer with a receipt: Envia polls it and the
// authorised invoice is stored.
TEST_F(WsContainer, SynchronousBatchAnsweredWithAReceiptIsPolled)
{
    test::UseTestCaForHttps();
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    // Saving is enabled so that the stored processed file can be compared after authorisation.
    nfe_.Configuracoes().Arquivos().Salvar = true;
    // The standard file name is taken before sending, while the invoice still holds its signed
    // content.
    const QString padrao = n->CalcularNomeArquivoCompleto();
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    // Status 103 with a receipt: the synchronous batch was taken in, and its result has to be
    // polled.
    srv.SetAnswerForAction(kAcaoAutorizacao, test::HttpsDouble::Answer(
                                                 200, SoapAnswer(QStringLiteral("NFeAutorizacao4"),
                                                                 RetEnviRecibo(103, QStringLiteral("291000000067890")))));
    srv.SetAnswerForAction(
        kAcaoRetAutorizacao,
        test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                                                  RetConsReci(104,
                                                              ProtNFe(n->NumID(), 100, n->NFe().signature.DigestValue),
                                                              QStringLiteral("291000000067890")))));
    UsarEnderecoLote(srv.Url());

    bool enviado = false;
    // MensagemDe returns "<no exception>" when the call completes without raising.
    EXPECT_EQ(MensagemDe([&] { enviado = Ws().Envia(QStringLiteral("8"), true, false); }),
              QStringLiteral("<no exception>"));
    EXPECT_TRUE(enviado);
    const auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 2);
    // The string lot form with the synchronous flag sends indSinc 1.
    EXPECT_TRUE(reqs[0].body.contains("<idLote>8</idLote><indSinc>1</indSinc>"));
    EXPECT_EQ(reqs[1].soapAction, kAcaoRetAutorizacao);
    EXPECT_TRUE(reqs[1].body.contains("<nRec>291000000067890</nRec>"));
    EXPECT_TRUE(n->Confirmada());
    EXPECT_EQ(Ws().Retorno().Protocolo, QStringLiteral("135260000000123"));
    // The authorised invoice is replaced by the processed document, which has to validate and also
    // be written under the standard name.
    EXPECT_TRUE(n->XMLOriginal().contains("<nfeProc"));
    EXPECT_EQ(test::schema::Validate(n->XMLOriginal(), Schema(QStringLiteral("procNFe_v4.00.xsd"))), QStringList());
    EXPECT_EQ(test::ReadBytes(padrao), n->XMLOriginal());

    // Taken in without a receipt is no acceptance: nothing is polled.
    srv.ClearRequests();
    // Status 103 with no receipt and no protocol leaves nothing to poll.
    srv.SetAnswerForAction(kAcaoAutorizacao,
                           test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeAutorizacao4"),
                                                                     RetEnviSincrono(103, QString(),
                                                                                     QStringLiteral("Lote recebido com sucesso")))));
    // Being taken in without a receipt raises the batch's own reason text.
    EXPECT_EQ(MensagemDe([&] { Ws().Envia(QStringLiteral("9"), true, false); }),
              QStringLiteral("Lote recebido com sucesso"));
    // A single request shows that no poll followed.
    EXPECT_EQ(srv.Requests().size(), 1);
}

// A protocol whose digest does not match its invoice is reported only after the other invoices of
// the answer were authorised and stored.
TEST_F(WsContainer, BadDigestInAReceiptAnswerLeavesTheOtherInvoicesStored)
{
    test::UseTestCaForHttps();
    NotaFiscal* a = CarregarNFCe();
    NotaFiscal* b = CarregarNFCe(165440);
    ASSERT_TRUE(a && b);
    nfe_.Configuracoes().Arquivos().Salvar = true;
    // The signed bytes and the file name are captured before sending, so the final checks can
    // prove that the first invoice was left untouched.
    const QByteArray assinadoA = a->XMLOriginal();
    const QString arquivoA = a->NomeArq();
    const QString padraoB = b->CalcularNomeArquivoCompleto();
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetAnswerForAction(kAcaoAutorizacao,
                           test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo())));
    srv.SetAnswerForAction(
        kAcaoRetAutorizacao,
        test::HttpsDouble::Answer(
            200, SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                            RetConsReci(104, ProtNFe(a->NumID(), 100, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAA=")) +
                                                 ProtNFe(b->NumID(), 100, b->NFe().signature.DigestValue,
                                                         QStringLiteral("135260000000456"))))));
    UsarEnderecoLote(srv.Url());

    // The digest error names the first invoice's key and is raised only after the whole answer is
    // processed, so the second invoice is stored first.
    EXPECT_EQ(MensagemDe([&] { Ws().Envia(1, false, false); }),
              QStringLiteral("DigestValue do documento ") + a->NumID() + QStringLiteral(" não confere."));
    // Two requests, send and poll, with no retry after the digest mismatch.
    EXPECT_EQ(srv.Requests().size(), 2);

    EXPECT_TRUE(b->Confirmada());
    EXPECT_EQ(b->NFe().procNFe.nProt, QStringLiteral("135260000000456"));
    EXPECT_TRUE(b->XMLOriginal().contains("<nfeProc"));
    EXPECT_EQ(test::ReadBytes(padraoB), b->XMLOriginal());

    // The mismatched invoice keeps no protocol, and both its memory and its file still hold the
    // signed bytes.
    EXPECT_FALSE(a->Confirmada());
    EXPECT_TRUE(a->NFe().procNFe.nProt.isEmpty());
    EXPECT_EQ(a->XMLOriginal(), assinadoA);
    EXPECT_EQ(test::ReadBytes(arquivoA), assinadoA);
}

// The invoice as it was signed, in memory and on disk: no protocol, its file untouched, no copy
// under its standard name.
void ConferirIntacta(const NotaFiscal& n, const QByteArray& assinado, const QString& origem, const QString& padrao)
{
    // Status 0 means no status was ever recorded on the invoice.
    EXPECT_EQ(n.cStat(), 0);
    EXPECT_TRUE(n.NFe().procNFe.nProt.isEmpty());
    EXPECT_FALSE(n.Confirmada());
    EXPECT_EQ(n.XMLOriginal(), assinado);
    EXPECT_EQ(test::ReadBytes(origem), assinado);
    // Any file under the standard name would mean a processed copy was written.
    EXPECT_FALSE(QFileInfo::exists(padrao));
}

// A synchronous answer authorises only the invoice its protocol names: a protocol for another key
// leaves the invoice as it was and the batch unconfirmed.
TEST_F(WsContainer, SynchronousProtocolForAnotherKeyConfirmsNothing)
{
    test::UseTestCaForHttps();
    nfe_.Configuracoes().Arquivos().Salvar = true;
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    UsarEnderecoLote(srv.Url());

    struct Caso {
        const char* nome;
        std::function<QString(const QString&)> outraChave;
    };
    // Two ways to build a key that is not the invoice's: a one-character change, or an unrelated
    // key.
    const Caso casos[] = {
        {"one digit differs",
         [](const QString& chave) {
             QString c = chave;
             // The character at index 30 becomes '8' if it was '9' and '9' otherwise, e.g. '3'
             // gives '9', so the key differs in exactly one position.
             c[30] = c[30] == QLatin1Char('9') ? QLatin1Char('8') : QLatin1Char('9');
             return c;
         }},
        {"another key altogether",
         [](const QString&) { return QStringLiteral("35261299888777000166650020000012341000012340"); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from an empty collection and an empty storage folder, so no file from
        // the previous case remains.
        nfe_.NotasFiscais().Clear();
        QDir(nfe_.Configuracoes().Arquivos().PathNFe).removeRecursively();
        NotaFiscal* n = CarregarNFCe();
        ASSERT_NE(n, nullptr);
        const QByteArray assinado = n->XMLOriginal();
        const QString origem = n->NomeArq();
        const QString padrao = n->CalcularNomeArquivoCompleto();
        // The two paths must differ; otherwise the no-copy check in ConferirIntacta would find the
        // original file itself.
        ASSERT_NE(QFileInfo(origem).absoluteFilePath(), QFileInfo(padrao).absoluteFilePath());
        const QString outra = c.outraChave(n->NumID());
        // Ensures the case really produced a different key.
        ASSERT_NE(outra, n->NumID());
        srv.SetAnswerForAction(
            kAcaoAutorizacao,
            test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeAutorizacao4"),
                                                      RetEnviSincrono(104, ProtNFe(outra, 100)))));

        bool enviado = false;
        // The not-confirmed list shows the invoice number followed by "->0-": status 0 and an
        // empty reason, since no protocol matched.
        EXPECT_EQ(MensagemDe([&] { enviado = Ws().Envia(QStringLiteral("5"), true, false); }),
                  QStringLiteral("Nota(s) não confirmadas:\r\n%1->0-\r\n").arg(n->NFe().Ide.nNF));
        EXPECT_FALSE(enviado);
        // The same text is also kept on the Enviar service's Msg.
        EXPECT_EQ(Ws().Enviar().Msg, QStringLiteral("Nota(s) não confirmadas:\r\n%1->0-\r\n").arg(n->NFe().Ide.nNF));

        ConferirIntacta(*n, assinado, origem, padrao);
    }
}

// Two protocols for one key in one receipt answer: when they agree, the invoice, the reported
// result and both of its files tell of one protocol, the authorised or denied one beside a
// rejection. When they disagree (authorised and denied, or two protocol numbers) the answer says
// nothing of the invoice: it stays as it was, no file is written, and the caller is told.
TEST_F(WsContainer, TwoProtocolsForOneKeyAgreeOrSayNothing)
{
    test::UseTestCaForHttps();
    nfe_.Configuracoes().Arquivos().Salvar = true;
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetAnswerForAction(kAcaoAutorizacao,
                           test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo())));
    UsarEnderecoLote(srv.Url());
    const QString prot1 = QStringLiteral("135260000000111");
    const QString prot2 = QStringLiteral("135260000000222");

    struct Caso {
        const char* nome;
        int primeiro;
        int segundo;
        // When the two protocols agree, vencedor picks which one must be applied; 0 marks a
        // disagreement that must apply neither.
        int vencedor;  // 1 or 2; 0: they disagree
        bool mesmoProtocolo = false;
    };
    // Authorised beside rejected lets the authorised one win in either order. Authorised beside
    // denied, or two different numbers for the same status, are treated as divergent.
    const Caso casos[] = {
        {"authorised, then rejected", 100, 539, 1},
        {"rejected, then authorised", 539, 100, 2},
        {"authorised twice, the same protocol", 100, 100, 1, true},
        {"authorised, then denied", 100, 110, 0},
        {"denied, then authorised", 110, 100, 0},
        {"authorised twice, two protocol numbers", 100, 100, 0},
        {"denied twice, two protocol numbers", 110, 110, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe_.NotasFiscais().Clear();
        QDir(nfe_.Configuracoes().Arquivos().PathNFe).removeRecursively();
        NotaFiscal* n = CarregarNFCe();
        ASSERT_NE(n, nullptr);
        const QString origem = n->NomeArq();
        const QString padrao = n->CalcularNomeArquivoCompleto();
        const QString digest = n->NFe().signature.DigestValue;
        const QByteArray assinado = n->XMLOriginal();
        ASSERT_EQ(test::ReadBytes(origem), assinado);
        srv.SetAnswerForAction(
            kAcaoRetAutorizacao,
            test::HttpsDouble::Answer(
                200, SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                                RetConsReci(104, ProtNFe(n->NumID(), c.primeiro, digest, prot1) +
                                                     ProtNFe(n->NumID(), c.segundo, digest,
                                                             c.mesmoProtocolo ? prot1 : prot2)))));

        bool enviado = false;
        const QString mensagem = MensagemDe([&] { enviado = Ws().Envia(1, false, false); });
        // Divergent case: the call returns false, the message holds both the not-confirmed line
        // and the divergence line, and nothing is applied.
        if (c.vencedor == 0) {
            EXPECT_FALSE(enviado);
            const QString naoConfirmada =
                QStringLiteral("Nota(s) não confirmadas:\r\n%1->0-\r\n").arg(n->NFe().Ide.nNF);
            const QString divergentes =
                QStringLiteral("Resposta da SEFAZ traz protocolos divergentes para a chave %1").arg(n->NumID());
            // startsWith pins the not-confirmed line first; the divergence text may appear
            // anywhere after it.
            EXPECT_TRUE(mensagem.startsWith(naoConfirmada) && mensagem.contains(divergentes)) << mensagem.toStdString();
            EXPECT_EQ(Ws().Retorno().Msg, mensagem);
            EXPECT_TRUE(Ws().Retorno().Protocolo.isEmpty()) << Ws().Retorno().Protocolo.toStdString();
            ConferirIntacta(*n, assinado, origem, padrao);
            continue;
        }
        // For "rejected, then authorised", vencedor 2 gives cStat 100 from the second entry, nProt
        // prot2, and the reason "Autorizado o uso da NF-e".
        const int cStat = c.vencedor == 1 ? c.primeiro : c.segundo;
        const QString nProt = c.vencedor == 1 ? prot1 : prot2;
        // The reason expected for the winning status: 100 for authorised, otherwise the denied
        // text.
        const QString xMotivo = cStat == 100 ? QStringLiteral("Autorizado o uso da NF-e") : QStringLiteral("Uso Denegado");

        EXPECT_EQ(mensagem, QStringLiteral("<no exception>"));
        EXPECT_TRUE(enviado);

        // The result reported.
        EXPECT_EQ(Ws().Retorno().cStat(), cStat);
        EXPECT_EQ(Ws().Retorno().Protocolo, nProt);
        EXPECT_EQ(Ws().Retorno().ChaveNFe, n->NumID());
        EXPECT_EQ(Ws().Retorno().Msg, xMotivo);
        EXPECT_EQ(Ws().Retorno().xMotivo(), xMotivo);
        // The invoice in memory.
        EXPECT_EQ(n->cStat(), cStat);
        EXPECT_EQ(n->NFe().procNFe.nProt, nProt);
        EXPECT_EQ(n->Msg(), xMotivo);
        const QByteArray proc = n->XMLOriginal();
        EXPECT_TRUE(proc.contains("<nfeProc"));
        EXPECT_TRUE(proc.contains(QStringLiteral("<nProt>%1</nProt>").arg(nProt).toUtf8()));
        EXPECT_TRUE(proc.contains(QStringLiteral("<cStat>%1</cStat>").arg(cStat).toUtf8()));
        // The processed document must embed exactly one protocol, even though the answer held two
        // for this key.
        EXPECT_EQ(proc.count("<protNFe"), 1);
        EXPECT_EQ(test::schema::Validate(proc, Schema(QStringLiteral("procNFe_v4.00.xsd"))), QStringList());
        // Every stored file.
        EXPECT_EQ(test::ReadBytes(origem), proc);
        EXPECT_EQ(test::ReadBytes(padrao), proc);
    }
}

TEST_F(WsContainer, InutilizaChecksTheCnpj)
{
    auto& c = nfe_.Configuracoes();
    c.Arquivos().Salvar = true;
    // The model is set to 55 so that the component form, which takes no model argument, can be
    // checked against it below.
    c.Geral().SetModeloDF(TpcnModeloDF::moNFe);
    const QString just = QStringLiteral("Numeração pulada por falha do sistema");

    ResponderPorAcao({{kAcaoInut, {SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102))}}});
    // A formatted CNPJ is accepted and stored as digits only, both on the service and in the
    // request.
    EXPECT_NO_THROW(Ws().Inutiliza(QStringLiteral("11.222.333/0001-81"), just, 2026, 55, 1, 10, 12));
    EXPECT_EQ(Ws().Inutilizacao().CNPJ, QStringLiteral("11222333000181"));
    EXPECT_TRUE(Ws().Inutilizacao().DadosMsg.contains(QStringLiteral("<CNPJ>11222333000181</CNPJ>")));

    // The invalid CNPJ differs only in its final digit. It must be rejected before any request is
    // sent, so the request count stays the same.
    const qsizetype antes = enviados_.size();
    EXPECT_EQ(MensagemDe([&] { Ws().Inutiliza(QStringLiteral("11.222.333/0001-82"), just, 2026, 55, 1, 10, 12); }),
              QStringLiteral("CNPJ: 11222333000182, inválido."));
    EXPECT_EQ(enviados_.size(), antes);

    // Already voided: the result document is written and the call still raises.
    ResponderPorAcao({{kAcaoInut, {SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(563))}}});
    EXPECT_EQ(MensagemDe([&] { Ws().Inutiliza(QStringLiteral("11222333000181"), just, 2026, 55, 1, 10, 12); }),
              QStringLiteral("Motivo 563"));
    EXPECT_TRUE(QFileInfo::exists(Ws().Inutilizacao().NomeArquivo)) << Ws().Inutilizacao().NomeArquivo.toStdString();

    // The component's form takes the configured model.
    ResponderPorAcao({{kAcaoInut, {SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102))}}});
    // Inutilizar takes no model argument; the model comes from the configuration.
    EXPECT_TRUE(nfe_.Inutilizar(QStringLiteral("11222333000181"), just, 2026, 1, 10, 12));
    EXPECT_EQ(Ws().Inutilizacao().Modelo, 55);
}

// ---- the component's operations ----

TEST_F(WsContainer, EnviarCountsTheInvoicesFirst)
{
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/signNFe_modelo_65.xml");
    nfe_.Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    // Sending with no invoice loaded raises at once.
    EXPECT_EQ(MensagemDe([&] { nfe_.Enviar(1); }), QStringLiteral("ERRO: Nenhuma NF-e adicionada ao Lote"));

    const QByteArray texto = test::ReadBytes(nfce);
    // 51 copies of the same fixture, one over the limit of 50.
    for (int i = 0; i < 51; ++i)
        ASSERT_TRUE(nfe_.NotasFiscais().LoadFromString(texto));
    // An answer is ready, so only the count check can stop the send.
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo()));
    QStringList log;
    nfe_.OnGerarLog = [&](const QString& linha, bool&) { log.append(linha); };
    EXPECT_EQ(MensagemDe([&] { nfe_.Enviar(1); }),
              QStringLiteral("ERRO: Conjunto de NF-e transmitidas (máximo de 50 NF-e) excedido. Quantidade atual: 51"));
    // The log line adds its own "ERRO: " prefix to a message that already starts with one.
    EXPECT_EQ(log.value(0), QStringLiteral("ERRO: ERRO: Conjunto de NF-e transmitidas (máximo de 50 NF-e) excedido. "
                                           "Quantidade atual: 51"));
    EXPECT_TRUE(enviados_.isEmpty());
    // The first invoice still has an empty digest, which shows that the count is checked before
    // anything is signed.
    EXPECT_TRUE(nfe_.NotasFiscais()[0].NFe().signature.DigestValue.isEmpty());

    // Marked handled, the operation ends there with False.
    nfe_.OnGerarLog = [](const QString&, bool& tratado) { tratado = true; };
    EXPECT_FALSE(nfe_.Enviar(1));
    EXPECT_TRUE(enviados_.isEmpty());
}

TEST_F(WsContainer, EnviarSignsValidatesAndSends)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    ResponderPorAcao({{kAcaoAutorizacao, {SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo())}},
                      {kAcaoRetAutorizacao,
                       {SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                                   RetConsReci(104, ProtNFe(n->NumID(), 100, n->NFe().signature.DigestValue)))}}});
    // No printout linked: nothing printed, no failure.
    EXPECT_TRUE(nfe_.Enviar(QStringLiteral("9"), true, false, false));
    // Sending authorises the batch and then polls it, with nothing else sent in between.
    EXPECT_EQ(acoes_, (QStringList{kAcaoAutorizacao, kAcaoRetAutorizacao}));
    EXPECT_TRUE(n->Confirmada());
}

TEST_F(WsContainer, CancelamentoSendsOneBatchPerInvoice)
{
    NotaFiscal* a = CarregarNFCe();
    NotaFiscal* b = CarregarNFCe(165440);
    ASSERT_TRUE(a && b);
    const QString chaveA = a->NumID();
    const QString chaveB = b->NumID();
    // Each action has two queued answers, consumed in order: the first consultation and event
    // answer for invoice A, the second for invoice B.
    ResponderPorAcao(
        {{kAcaoConsulta,
          {SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"),
                      RetConsSit(100, chaveA, ProtNFe(chaveA, 100, a->NFe().signature.DigestValue,
                                                      QStringLiteral("135260000000111")))),
           SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"),
                      RetConsSit(100, chaveB, ProtNFe(chaveB, 100, b->NFe().signature.DigestValue,
                                                      QStringLiteral("135260000000222"))))}},
         {kAcaoEvento,
          {SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128, {chaveA})),
           SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128, {chaveB}))}}});

    // The justification is shared by both invoices, and 3 is the lot number each event batch
    // carries.
    ASSERT_TRUE(nfe_.Cancelamento(QStringLiteral("Cancelamento por erro de digitação"), 3));
    // Each invoice is consulted for its protocol and then cancelled in its own batch, so the
    // actions alternate.
    EXPECT_EQ(acoes_, (QStringList{kAcaoConsulta, kAcaoEvento, kAcaoConsulta, kAcaoEvento}));
    // Indexes 1 and 3 are the two event batches; 0 and 2 are the consultations.
    for (int i : {1, 3}) {
        SCOPED_TRACE(i);
        const QString lote = QString::fromUtf8(enviados_.value(i));
        EXPECT_EQ(lote.count(QStringLiteral("<evento ")), 1);
        EXPECT_TRUE(lote.contains(QStringLiteral("<idLote>3</idLote>")));
        const QString chave = i == 1 ? chaveA : chaveB;
        EXPECT_TRUE(lote.contains(QStringLiteral("<chNFe>") + chave + QStringLiteral("</chNFe>")));
        EXPECT_TRUE(lote.contains(i == 1 ? QStringLiteral("<nProt>135260000000111</nProt>")
                                         : QStringLiteral("<nProt>135260000000222</nProt>")));
        EXPECT_TRUE(lote.contains(QStringLiteral("<cOrgao>29</cOrgao>")));
    }
    // After the loop the event list holds a single event, not one per invoice.
    EXPECT_EQ(nfe_.EventoNFe().Evento.Count(), 1);

    // An unsuccessful consultation stops with its reason.
    ResponderPorAcao({{kAcaoConsulta, {SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"),
                                                  RetConsSit(217, chaveA, QString()))}}});
    EXPECT_EQ(MensagemDe([&] { nfe_.Cancelamento(QStringLiteral("Cancelamento por erro de digitação"), 4); }),
              QStringLiteral("Situacao 217"));
}

TEST_F(WsContainer, EnviarEventoChecksCountAndKeys)
{
    // Appends a cancellation event for the given key and sequence to the component's event list.
    auto novoEvento = [this](const QString& chave, int seq) {
        TInfEvento& ev = nfe_.EventoNFe().Evento.New().InfEvento;
        ev.CNPJ = QStringLiteral("11222333000181");
        ev.chNFe = chave;
        ev.SetcOrgao(29);
        ev.dhEvento = Now();
        ev.tpEvento = TpcnTpEvento::teCancelamento;
        ev.nSeqEvento = seq;
        ev.detEvento.nProt = QStringLiteral("135260000000111");
        ev.detEvento.xJust = QStringLiteral("Cancelamento por erro de digitação");
    };
    const QString outraChave = QStringLiteral("29181011222333000181650010001654411001654411");

    // An empty event list raises before anything is sent.
    EXPECT_EQ(MensagemDe([&] { nfe_.EnviarEvento(1); }), QStringLiteral("ERRO: Nenhum Evento adicionado ao Lote"));
    // Sequence 0 becomes 1; the others keep theirs, so every event has its own identifier.
    for (int i = 0; i < 21; ++i)
        novoEvento(outraChave, i == 0 ? 0 : i + 1);
    // With 21 events the limit of 20 is exceeded.
    EXPECT_EQ(MensagemDe([&] { nfe_.EnviarEvento(1); }),
              QStringLiteral("ERRO: Conjunto de Eventos transmitidos (máximo de 20) excedido. Quantidade atual: 21"));

    // Twenty go; with no invoice loaded the keys are not compared.
    nfe_.EventoNFe().Evento.Delete(20);
    ResponderPorAcao({{kAcaoEvento, {SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128, {outraChave}))}}});
    EXPECT_TRUE(nfe_.EnviarEvento(1));
    EXPECT_EQ(QString::fromUtf8(enviados_.last()).count(QStringLiteral("<evento ")), 20);
    EXPECT_EQ(nfe_.EventoNFe().Evento[0].InfEvento.nSeqEvento, 1);

    // With invoices loaded, a key that is not among them fails before sending.
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    nfe_.EventoNFe().Evento.Clear();
    // The key is written with dots. The expected message shows it without them, and it matches no
    // loaded invoice.
    novoEvento(QStringLiteral("29.1810.11222333000181.65.001.000165441.1.00165441.1"), 1);
    const qsizetype antes = enviados_.size();
    EXPECT_EQ(MensagemDe([&] { nfe_.EnviarEvento(1); }),
              QStringLiteral("Não existe NFe com a chave [29181011222333000181650010001654411001654411] carregada"));
    EXPECT_EQ(enviados_.size(), antes);

    // A handled key error ends the operation with False and nothing sent.
    nfe_.OnGerarLog = [](const QString&, bool& tratado) { tratado = true; };
    EXPECT_FALSE(nfe_.EnviarEvento(1));
    EXPECT_EQ(enviados_.size(), antes);
    // The hook is cleared so that the later rejection raises again.
    nfe_.OnGerarLog = nullptr;

    // An event without key or CNPJ takes them from the first invoice.
    nfe_.EventoNFe().Evento.Clear();
    novoEvento(QString(), 1);
    // A CNPJ made only of spaces counts as missing and is taken from the invoice.
    nfe_.EventoNFe().Evento[0].InfEvento.CNPJ = QStringLiteral("  ");
    ResponderPorAcao({{kAcaoEvento, {SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128, {n->NumID()}))}}});
    EXPECT_TRUE(nfe_.EnviarEvento(2));
    EXPECT_EQ(nfe_.EventoNFe().Evento[0].InfEvento.chNFe, n->NumID());
    EXPECT_EQ(nfe_.EventoNFe().Evento[0].InfEvento.CNPJ, QStringLiteral("11222333000181"));

    // A rejected batch raises with the authority's reason.
    ResponderPorAcao({{kAcaoEvento, {SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(215, {}))}}});
    EXPECT_EQ(MensagemDe([&] { nfe_.EnviarEvento(3); }), QStringLiteral("Lote 215"));
}

TEST_F(WsContainer, ConsultarWithAKeyEmptiesTheCollection)
{
    // With no invoice loaded and no key given, the call raises.
    EXPECT_EQ(MensagemDe([&] { nfe_.Consultar(); }),
              QStringLiteral("ERRO: Nenhuma Nota Fiscal Eletrônica ou Chave Informada!"));
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    const QString chave = n->NumID();
    ResponderPorAcao({{kAcaoConsulta, {SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"),
                                                  RetConsSit(217, chave, QString()))}}});
    // Without a key, every loaded invoice; the result is not looked at.
    EXPECT_TRUE(nfe_.Consultar());
    EXPECT_EQ(nfe_.NotasFiscais().Count(), 1);
    EXPECT_EQ(nfe_.NotasFiscais()[0].cStat(), 217);

    // Consulting by key empties the loaded collection, and the service keeps the key that was
    // asked for.
    EXPECT_TRUE(nfe_.Consultar(chave));
    EXPECT_EQ(nfe_.NotasFiscais().Count(), 0);
    EXPECT_EQ(Ws().Consulta().NFeChave(), chave);
    // One request for each of the two Consultar calls.
    EXPECT_EQ(enviados_.size(), 2);
}

TEST_F(WsContainer, PrintingNeedsAPrintout)
{
    const QString falta = QStringLiteral("Componente DANFE não associado.");
    // Each operation needs a linked printout and must fail with the same message when none is
    // linked.
    const struct {
        const char* nome;
        std::function<void()> operacao;
    } casos[] = {
        {"ImprimirEvento", [&] { nfe_.ImprimirEvento(); }},
        {"ImprimirEventoPDF", [&] { nfe_.ImprimirEventoPDF(); }},
        {"ImprimirInutilizacao", [&] { nfe_.ImprimirInutilizacao(); }},
        {"ImprimirInutilizacaoPDF", [&] { nfe_.ImprimirInutilizacaoPDF(); }},
        {"EnviarEmailEvento", [&] { nfe_.EnviarEmailEvento(QStringLiteral("a@b.c"), QStringLiteral("Evento")); }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Without a handler, every operation raises the missing-printout message.
        EXPECT_EQ(MensagemDe(c.operacao), falta);
    }

    // Marked handled: nothing is printed or mailed and nothing breaks.
    QStringList log;
    // The handler records each line and marks it handled, so none of the operations raises.
    nfe_.OnGerarLog = [&](const QString& linha, bool& tratado) {
        log.append(linha);
        tratado = true;
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_NO_THROW(c.operacao());
    }
    // One log line per operation, five in all, each prefixed with "ERRO: ".
    EXPECT_EQ(log.size(), 5);
    EXPECT_EQ(log.value(0), QStringLiteral("ERRO: ") + falta);
}

}  // namespace
}  // namespace fiscal
