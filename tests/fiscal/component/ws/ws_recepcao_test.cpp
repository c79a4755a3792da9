/*
 * Tests batch submission (TNFeRecepcao), receipt polling (TNFeRetRecepcao) and the report-only
 * receipt query (TNFeRecibo) against scripted authority answers. Each test loads signed NFC-e
 * copies through the fixture, scripts the answers with Responder, ResponderEmSequencia or its own
 * OnTransmit hook, and then runs Executar. It then checks the bodies sent, the SOAP actions, each
 * invoice's cStat, protocol and XML, and the files written. env_ and ret_ are built on the
 * component's invoice collection, so the protocols they apply change the same NotaFiscal objects
 * that the tests hold pointers to. A recording clock stands in for sleeping, so the polling waits
 * can be compared as numbers.
 */
#include "fiscal/base/compression.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <random>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::ProtNFe;
using test::RetConsReci;
using test::RetEnviRecibo;
using test::RetEnviSincrono;
using test::SoapAnswer;

// SOAP action of the 4.00 authorisation; a zipped batch uses the same action with "ZIP" appended.
const QString kAcaoAutorizacao =
    QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote");

// Records every wait instead of sleeping.
class RelogioDeEsperas : public FixedClock {
public:
    using FixedClock::FixedClock;
    void Sleep(int milliseconds) override
    {
        // Each wait is recorded in milliseconds before being handed to the base clock, so a test
        // can compare the whole list of waits.
        esperas.append(milliseconds);
        FixedClock::Sleep(milliseconds);
    }
    QList<int> esperas;
};

// Returns the text between the first opening tag of that name and its last closing tag (greedy,
// across newlines), or an empty string when the tag is absent.
QString Conteudo(const QByteArray& xml, const QString& tag)
{
    const QString texto = QString::fromUtf8(xml);
    return QRegularExpression(QStringLiteral("<%1[^>]*>(.*)</%1>").arg(tag),
                              QRegularExpression::DotMatchesEverythingOption)
        .match(texto)
        .captured(1);
}

class WsRecepcao : public test::WsLoteTest {
protected:
    void SetUp() override
    {
        test::WsLoteTest::SetUp();
        if (IsSkipped())
            return;
        FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/signNFe_modelo_65.xml");
    }

    // Both services work on the component's own collection, so they update the invoices that
    // CarregarNFCe returns.
    TNFeRecepcao env_{nfe_, nfe_.NotasFiscais()};
    TNFeRetRecepcao ret_{nfe_, nfe_.NotasFiscais()};
};

TEST_F(WsRecepcao, BatchIsValidAndTravelsZipped)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo()));
    env_.SetLote(QStringLiteral("1"));
    ASSERT_TRUE(env_.Executar());
    EXPECT_EQ(acoes_.value(0), kAcaoAutorizacao);
    // DadosMsg holds the enviNFe batch before the SOAP wrapping, which is what the schema and the
    // later unzip are compared against.
    const QByteArray lote = env_.DadosMsg.toUtf8();
    EXPECT_EQ(test::schema::Validate(lote, Schema(QStringLiteral("enviNFe_v4.00.xsd"))), QStringList());
    // Sincrono is not set, so the batch declares indSinc 0 and embeds the NFe right after it.
    EXPECT_TRUE(lote.contains("<idLote>1</idLote><indSinc>0</indSinc><NFe xmlns"));
    EXPECT_FALSE(lote.contains("<?xml"));
    EXPECT_TRUE(enviados_.value(0).contains("<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                                            "NFeAutorizacao4\"><enviNFe"));

    // Zipado changes both the SOAP action and the body element, which becomes nfeDadosMsgZip
    // holding the compressed batch in Base64.
    env_.Zipado = true;
    ASSERT_TRUE(env_.Executar());
    EXPECT_EQ(acoes_.value(1), kAcaoAutorizacao + QStringLiteral("ZIP"));
    const QString zip = Conteudo(enviados_.value(1), QStringLiteral("nfeDadosMsgZip"));
    ASSERT_FALSE(zip.isEmpty()) << enviados_.value(1).toStdString();
    // Decoding and unzipping must give back the plain batch byte for byte.
    EXPECT_EQ(UnZip(QByteArray::fromBase64(zip.toLatin1())), lote);

    // The next plain batch goes back to the plain body element.
    env_.Zipado = false;
    ASSERT_TRUE(env_.Executar());
    EXPECT_TRUE(enviados_.value(2).contains("<nfeDadosMsg xmlns="));
}

TEST_F(WsRecepcao, OversizedBatchIsRefusedBeforeSending)
{
    ASSERT_NE(CarregarNFCe(), nullptr);
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo()));
    env_.SetLote(QStringLiteral("1"));
    ASSERT_TRUE(env_.Executar());
    // The size of the batch without the one character of the lote number. A lote of (target -
    // base) characters then makes the batch exactly the target size.
    const qsizetype base = env_.DadosMsg.toUtf8().size() - 1;

    struct Caso {
        const char* nome;
        qsizetype tamanho;
        QString mensagem;
    };
    // The limit is 512000 bytes (500 × 1024). The message reports the size divided by 1024 and
    // rounded down: 512001 gives 500 and 600000 gives 585.
    const Caso casos[] = {
        {"exactly 512000", 512000, QString()},
        {"one more", 512001, QStringLiteral("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: 500 Kbytes")},
        {"600000", 600000, QStringLiteral("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: 585 Kbytes")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const qsizetype antes = enviados_.size();
        env_.SetLote(QString(c.tamanho - base, QLatin1Char('1')));
        if (c.mensagem.isEmpty()) {
            EXPECT_NO_THROW(env_.Executar());
            EXPECT_EQ(enviados_.size(), antes + 1);
        } else {
            EXPECT_EQ(MensagemDe([&] { env_.Executar(); }), c.mensagem);
            // A refused batch adds nothing to the list of sent bodies, so the check runs before
            // any send.
            EXPECT_EQ(enviados_.size(), antes);
        }
        // The status returns to idle whether Executar succeeds or throws.
        EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
    }
}

TEST_F(WsRecepcao, SynchronousAnswerUpdatesOnlyAnAuthorisedInvoice)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    auto& c = nfe_.Configuracoes();
    // Both save switches are on, so the lot copies and the nfeProc files are written.
    c.Geral().Salvar = true;
    c.Arquivos().Salvar = true;
    const QString chave = n->NumID();
    const QString digest = n->NFe().signature.DigestValue;
    const QString origem = n->NomeArq();
    const QByteArray assinado = n->XMLOriginal();
    env_.SetLote(QStringLiteral("7"));
    env_.Sincrono = true;

    // Rejected: nothing of the invoice changes.
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviSincrono(104, ProtNFe(chave, 539, digest))));
    // A processed batch (104) with a rejected protocol makes Executar false; cStat and Msg come
    // from the protocol, not from the batch.
    EXPECT_FALSE(env_.Executar());
    EXPECT_EQ(env_.cStat(), 539);
    EXPECT_EQ(env_.Msg, QStringLiteral("Rejeição: Motivo 539"));
    EXPECT_EQ(n->XMLOriginal(), assinado);
    EXPECT_EQ(n->cStat(), 0);
    EXPECT_TRUE(env_.DadosMsg.contains(QStringLiteral("<indSinc>1</indSinc>")));

    // Authorised: the invoice becomes nfeProc, over its own file and under its standard name.
    const QString resposta = RetEnviSincrono(104, ProtNFe(chave, 100, digest));
    EXPECT_EQ(test::schema::Validate(resposta.toUtf8(), Schema(QStringLiteral("retEnviNFe_v4.00.xsd"))),
              QStringList());
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), resposta));
    ASSERT_TRUE(env_.Executar()) << env_.Msg.toStdString();
    EXPECT_EQ(env_.cStat(), 100);
    // A synchronous answer carries no receipt number.
    EXPECT_TRUE(env_.Recibo().isEmpty());
    EXPECT_EQ(n->cStat(), 100);
    EXPECT_EQ(n->NFe().procNFe.nProt, QStringLiteral("135260000000123"));
    EXPECT_TRUE(n->XMLOriginal().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc"));
    EXPECT_EQ(test::schema::Validate(n->XMLOriginal(), Schema(QStringLiteral("procNFe_v4.00.xsd"))), QStringList());
    // The nfeProc replaces the signed file at its old name and is also written under the standard
    // name.
    EXPECT_EQ(test::ReadBytes(origem), n->XMLOriginal());
    EXPECT_EQ(test::ReadBytes(n->CalcularNomeArquivoCompleto()), n->XMLOriginal());

    const QString salvar = c.Arquivos().PathSalvar() + QLatin1Char('/');
    // Without a receipt, the saved copies are named after the lote number, and no receipt copy is
    // written.
    EXPECT_TRUE(QFileInfo::exists(salvar + QStringLiteral("7-env-lot.xml")));
    EXPECT_TRUE(QFileInfo::exists(salvar + QStringLiteral("7-pro-lot.xml")));
    EXPECT_FALSE(QFileInfo::exists(salvar + QStringLiteral("7-rec.xml")));
}

TEST_F(WsRecepcao, SynchronousDigestMismatchLeavesTheInvoice)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    const QByteArray assinado = n->XMLOriginal();
    env_.Sincrono = true;
    env_.SetLote(QStringLiteral("1"));
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"),
                         RetEnviSincrono(104, ProtNFe(n->NumID(), 100, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAA=")))));
    const QString msg = MensagemDe([&] { env_.Executar(); });
    EXPECT_TRUE(msg.endsWith(QStringLiteral("DigestValue do documento ") + n->NumID() + QStringLiteral(" não confere.")))
        << msg.toStdString();
    EXPECT_EQ(n->XMLOriginal(), assinado);

    // With digest checking off, the same answer authorises the invoice.
    nfe_.Configuracoes().Geral().ValidarDigest = false;
    EXPECT_TRUE(env_.Executar());
}

TEST_F(WsRecepcao, OldLayoutIsReadAsynchronously)
{
    // This fixture uses the older layout, so the batch is sent as version 2.00 to the NfeRecepcao2
    // service.
    FISCAL_REQUIRE_SHARED(nfe55, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    auto& c = nfe_.Configuracoes();
    c.Geral().SetModeloDF(TpcnModeloDF::moNFe);
    ASSERT_TRUE(nfe_.NotasFiscais().LoadFromFile(nfe55));
    NotaFiscal& n = nfe_.NotasFiscais()[0];
    n.SetNomeArq(QString());
    n.NFe().Emit.CNPJCPF = QStringLiteral("11222333000181");
    n.NFe().Ide.tpAmb = TpcnTipoAmbiente::taHomologacao;
    n.Assinar();
    // Sincrono is set, but the old layout has no indSinc; the answer is read as a receipt.
    env_.Sincrono = true;
    env_.SetLote(QStringLiteral("3"));

    Responder(SoapAnswer(QStringLiteral("NfeRecepcao2"), RetEnviRecibo()));
    EXPECT_TRUE(env_.Executar());
    EXPECT_EQ(env_.Recibo(), QStringLiteral("291000000012345"));
    EXPECT_EQ(acoes_.value(0), QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NfeRecepcao2"));
    EXPECT_FALSE(env_.DadosMsg.contains(QStringLiteral("indSinc")));
    EXPECT_TRUE(env_.DadosMsg.contains(QStringLiteral("versao=\"2.00\"")));
    // Layouts before 4.00 carry the SOAP header.
    EXPECT_TRUE(enviados_.value(0).contains("<soap12:Header><nfeCabecMsg"));

    // A synchronous-style answer to the old layout makes Executar false and leaves the invoice's
    // cStat at 0.
    Responder(SoapAnswer(QStringLiteral("NfeRecepcao2"), RetEnviSincrono(104, ProtNFe(n.NumID(), 100))));
    EXPECT_FALSE(env_.Executar());
    EXPECT_EQ(n.cStat(), 0);
}

TEST_F(WsRecepcao, FirstInvoiceOfAnotherEnvironmentIsRefused)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    // The invoice's environment is changed to production, unlike the configured one, so Executar
    // must throw before anything is sent.
    n->NFe().Ide.tpAmb = TpcnTipoAmbiente::taProducao;
    Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviRecibo()));
    try {
        env_.Executar();
        ADD_FAILURE() << "no exception";
    } catch (const ERORuNFeException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ambiente do XML (tpAmb) é diferente do configurado no Componente "
                                              "(Configuracoes.WebServices.Ambiente)"));
    }
    EXPECT_TRUE(enviados_.isEmpty());
}

TEST_F(WsRecepcao, PollingWaitsThroughTheClock)
{
    struct Caso {
        const char* nome;
        unsigned intervalo;
        unsigned aguardar;
        QList<int> esperas;
    };
    // An interval of 500 is raised to 1000, while 2500 is kept. A non-zero AguardarConsultaRet
    // adds one wait of its own before the first request.
    const Caso casos[] = {
        {"500 waits 1000", 500, 0, {1000, 1000, 1000, 1000, 1000}},
        {"2500 waits 2500", 2500, 0, {2500, 2500, 2500, 2500, 2500}},
        {"first wait before the first request", 1000, 3000, {3000, 1000, 1000, 1000, 1000, 1000}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RelogioDeEsperas relogio(QDateTime(QDate(2026, 12, 12), QTime(21, 0), QTimeZone::utc()));
        ScopedClock escopo(&relogio);
        auto& ws = nfe_.Configuracoes().WebServices();
        // Five tentativas give six requests with five waits between them; the answer is always
        // 105, so every request is used and Executar returns false.
        ws.SetTentativas(5);
        ws.SetIntervaloTentativas(c.intervalo);
        ws.AguardarConsultaRet = c.aguardar;
        QList<TStatusRORuNFe> estados;
        // Records each status change so the test can check that the status is set once for the
        // whole loop and reset once at its end.
        nfe_.OnStatusChange = [&](TRORuComponent*) { estados.append(nfe_.Status()); };
        enviados_.clear();
        Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), RetConsReci(105)));
        ret_.SetRecibo(QStringLiteral("291000000012345"));

        EXPECT_FALSE(ret_.Executar());
        EXPECT_EQ(enviados_.size(), 6);
        EXPECT_EQ(relogio.esperas, c.esperas);
        // The status stays for the whole loop.
        EXPECT_EQ(estados, (QList<TStatusRORuNFe>{TStatusRORuNFe::stNFeRetRecepcao, TStatusRORuNFe::stIdle}));
        EXPECT_TRUE(enviados_.value(0).contains("<nRec>291000000012345</nRec>"));
        // The callback captures the loop's local list by reference, so it is removed before that
        // list goes out of scope.
        nfe_.OnStatusChange = nullptr;
    }
    // The request built on the last run must validate against the consReciNFe schema.
    EXPECT_EQ(test::schema::Validate(ret_.DadosMsg.toUtf8(), Schema(QStringLiteral("consReciNFe_v4.00.xsd"))),
              QStringList());
}

TEST_F(WsRecepcao, FailedPollEndsTheLoop)
{
    RelogioDeEsperas relogio(QDateTime(QDate(2026, 12, 12), QTime(21, 0), QTimeZone::utc()));
    ScopedClock escopo(&relogio);
    int pedidos = 0;
    nfe_.OnTransmit = [&](const QByteArray&, const QString&, const QString&, const QString&, QByteArray& Resposta,
                          int& http, int& interno) {
        ++pedidos;
        http = 200;
        // On the second request the hook sets the internal error 12 and leaves the answer empty,
        // so that send fails.
        if (pedidos == 2)
            interno = 12;
        else
            Resposta = SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), RetConsReci(105));
    };
    ret_.SetRecibo(QStringLiteral("291000000012345"));
    // The transmission error ends the loop with an exception after two requests, and the status
    // still returns to idle.
    const QString msg = MensagemDe([&] { ret_.Executar(); });
    EXPECT_TRUE(msg.contains(QStringLiteral("Erro ao Transmitir"))) << msg.toStdString();
    EXPECT_EQ(pedidos, 2);
    EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);

    // Marked handled by the log: the loop ends with False at once.
    pedidos = 0;
    // Lines starting with "ERRO: " are marked as handled, so the same failure makes Executar
    // return false instead of throwing.
    nfe_.OnGerarLog = [](const QString& linha, bool& tratado) { tratado = linha.startsWith(QStringLiteral("ERRO: ")); };
    EXPECT_FALSE(ret_.Executar());
    EXPECT_EQ(pedidos, 2);
    EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
}

TEST_F(WsRecepcao, FinalAnswerListsTheUnconfirmedInvoices)
{
    NotaFiscal* a = CarregarNFCe();
    NotaFiscal* b = CarregarNFCe(165440);
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->NumID(), b->NumID());
    nfe_.Configuracoes().Arquivos().Salvar = true;
    // a is authorised with its own digest; b gets status 778 with no digest and no nProt.
    const QString protocolos = ProtNFe(a->NumID(), 100, a->NFe().signature.DigestValue) + ProtNFe(b->NumID(), 778);
    const QString resposta = RetConsReci(104, protocolos);
    EXPECT_EQ(test::schema::Validate(resposta.toUtf8(), Schema(QStringLiteral("retConsReciNFe_v4.00.xsd"))),
              QStringList());
    // The first poll answers 105 (still processing), and the second gets the final answer.
    ResponderEmSequencia({SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), RetConsReci(105)),
                          SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), resposta)});
    ret_.SetRecibo(QStringLiteral("291000000012345"));

    ASSERT_TRUE(ret_.Executar());
    EXPECT_EQ(enviados_.size(), 2);
    // Each unconfirmed invoice is listed by its invoice number, status and reason, with each line
    // ending in CRLF.
    EXPECT_EQ(ret_.Msg, QStringLiteral("Nota(s) não confirmadas:\r\n165440->778-Rejeição: Motivo 778\r\n"));
    EXPECT_EQ(ret_.ChaveNFe, a->NumID());
    EXPECT_EQ(ret_.Protocolo, QStringLiteral("135260000000123"));
    EXPECT_EQ(ret_.cStat(), 100);
    EXPECT_TRUE(a->XMLOriginal().contains("<nfeProc"));
    EXPECT_FALSE(b->XMLOriginal().contains("<nfeProc"));
    EXPECT_EQ(b->cStat(), 778);
    // The authorised invoice's file is rewritten with its nfeProc.
    EXPECT_EQ(test::ReadBytes(a->NomeArq()), a->XMLOriginal());

    // Clearing takes the protocols of that answer off their invoices.
    ret_.Clear();
    EXPECT_EQ(a->cStat(), 0);
    EXPECT_TRUE(a->NFe().procNFe.nProt.isEmpty());
    EXPECT_EQ(b->cStat(), 0);
}

TEST_F(WsRecepcao, FileOfSeveralInvoicesIsNotOverwritten)
{
    NotaFiscal* a = CarregarNFCe();
    NotaFiscal* b = CarregarNFCe(165440);
    ASSERT_TRUE(a && b);
    // Both signed invoices go into one file, so that both items share that file's name after
    // loading.
    const QByteArray conjunto = a->XMLAssinado() + "\n" + b->XMLAssinado();
    const QString arquivo = dir_.File(QStringLiteral("conjunto/duas.xml"));
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(conjunto);
    f.close();
    nfe_.NotasFiscais().Clear();
    ASSERT_TRUE(nfe_.NotasFiscais().LoadFromFile(arquivo));
    ASSERT_EQ(nfe_.NotasFiscais().Count(), 2);
    a = &nfe_.NotasFiscais()[0];
    b = &nfe_.NotasFiscais()[1];
    nfe_.Configuracoes().Arquivos().Salvar = true;

    Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                         RetConsReci(104, ProtNFe(a->NumID(), 100, a->NFe().signature.DigestValue) +
                                              ProtNFe(b->NumID(), 100, b->NFe().signature.DigestValue))));
    ret_.SetRecibo(QStringLiteral("291000000012345"));
    ASSERT_TRUE(ret_.Executar()) << ret_.Msg.toStdString();
    // The shared file stays byte for byte as it was, even though both invoices are authorised.
    EXPECT_EQ(test::ReadBytes(arquivo), conjunto);
    // As the consultation does: the authorised invoice goes to its standard name only.
    EXPECT_EQ(QDir(QFileInfo(arquivo).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("duas.xml")});
    for (NotaFiscal* n : {a, b}) {
        EXPECT_EQ(n->NomeArq(), n->CalcularNomeArquivoCompleto());
        EXPECT_EQ(test::ReadBytes(n->CalcularNomeArquivoCompleto()), n->XMLOriginal());
        EXPECT_TRUE(n->XMLOriginal().contains("<nfeProc"));
    }
}

// A signed text the nfeProc wrapper cannot take (its NFe start tag written otherwise): the stored
// invoice stays as it is and the failure is reported, on both answers that authorise.
TEST_F(WsRecepcao, FailedRegenerationKeepsTheStoredInvoice)
{
    nfe_.Configuracoes().Arquivos().Salvar = true;
    for (const bool sincrono : {true, false}) {
        SCOPED_TRACE(sincrono ? "synchronous" : "receipt");
        nfe_.NotasFiscais().Clear();
        NotaFiscal* n = CarregarNFCe();
        ASSERT_NE(n, nullptr);
        QByteArray assinado = n->XMLAssinado();
        // The extra space in the NFe start tag keeps the nfeProc wrapper from taking the text;
        // SetXMLOriginal then makes this the stored signed text.
        assinado.replace("<NFe xmlns=", "<NFe  xmlns=");
        n->SetXMLOriginal(assinado);
        ASSERT_EQ(n->XMLAssinado(), assinado);
        const QString arquivo = n->NomeArq();
        {
            QFile f(arquivo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(assinado);
        }
        const QString padrao = n->CalcularNomeArquivoCompleto();
        // The standard file is removed first, so the test can show that a failed wrap never
        // creates it.
        QFile::remove(padrao);
        const QString prot = ProtNFe(n->NumID(), 100, n->NFe().signature.DigestValue);
        QString msg;
        if (sincrono) {
            env_.Sincrono = true;
            env_.SetLote(QStringLiteral("1"));
            Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), RetEnviSincrono(104, prot)));
            msg = MensagemDe([&] { env_.Executar(); });
        } else {
            Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), RetConsReci(104, prot)));
            ret_.SetRecibo(QStringLiteral("291000000012345"));
            msg = MensagemDe([&] { ret_.Executar(); });
        }
        EXPECT_TRUE(msg.contains(n->NumID())) << msg.toStdString();
        EXPECT_EQ(test::ReadBytes(arquivo), assinado);
        EXPECT_EQ(n->XMLOriginal(), assinado);
        // When the standard name is the invoice's own file, it does exist, so the check applies
        // only when the names differ.
        if (QFileInfo(padrao).absoluteFilePath() != QFileInfo(arquivo).absoluteFilePath()) {
            EXPECT_FALSE(QFileInfo::exists(padrao));
        }
    }
}

// A digest mismatch and an invoice that cannot be wrapped in one answer: one report names both.
TEST_F(WsRecepcao, DigestMismatchAndFailedRegenerationAreReportedTogether)
{
    NotaFiscal* a = CarregarNFCe();
    NotaFiscal* b = CarregarNFCe(165440);
    ASSERT_TRUE(a && b);
    nfe_.Configuracoes().Arquivos().Salvar = true;
    QByteArray assinadoB = b->XMLAssinado();
    assinadoB.replace("<NFe xmlns=", "<NFe  xmlns=");
    b->SetXMLOriginal(assinadoB);
    Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                         RetConsReci(104, ProtNFe(a->NumID(), 100, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAA=")) +
                                              ProtNFe(b->NumID(), 100, b->NFe().signature.DigestValue))));
    ret_.SetRecibo(QStringLiteral("291000000012345"));
    const QString msg = MensagemDe([&] { ret_.Executar(); });
    // The digest mismatch comes first in the report, followed by the line that names the invoice
    // that could not be wrapped.
    EXPECT_TRUE(msg.startsWith(QStringLiteral("DigestValue do documento ") + a->NumID() +
                               QStringLiteral(" não confere.\r\n")))
        << msg.toStdString();
    EXPECT_TRUE(msg.contains(QStringLiteral("(nfeProc) da(s) NF-e: ") + b->NumID())) << msg.toStdString();
    // The invoice with the wrong digest stays unconfirmed.
    EXPECT_FALSE(a->Confirmada());
    EXPECT_EQ(b->XMLOriginal(), assinadoB);
}

// `protocolo` with its elements under the prefix `n`, bound to the invoice namespace on its own tag.
QString ComPrefixo(const QString& protocolo)
{
    QString s = protocolo;
    // Adds "n:" after "<" or "</" on every tag that starts with a letter.
    s.replace(QRegularExpression(QStringLiteral("<(/?)([A-Za-z])")), QStringLiteral("<\\1n:\\2"));
    // The first space lies in the root start tag, so the declaration goes there: "<n:protNFe
    // versao=" becomes "<n:protNFe xmlns:n=\"…\" versao=".
    s.insert(s.indexOf(QLatin1Char(' ')), QStringLiteral(" xmlns:n=\"http://www.portalfiscal.inf.br/nfe\""));
    return s;
}

// `chave` with another invoice number.
QString OutraChave(const QString& chave, int nNF)
{
    // Replaces the nine characters at index 25 with nNF padded with zeros; 165514 gives
    // "000165514". Everything before and after is kept.
    return chave.left(25) + QStringLiteral("%1").arg(nNF, 9, 10, QLatin1Char('0')) + chave.mid(34);
}

// A receipt of many protocols, in any order, most of them for keys outside the batch: each invoice
// takes the protocol of its own key, and the protocol it stores is that one as the authority sent
// it; a protocol of another key or with another digest confirms nothing.
TEST_F(WsRecepcao, EachInvoiceTakesItsOwnProtocolOutOfMany)
{
    // Three fixed seeds give three shuffled orders that can be reproduced.
    for (const unsigned semente : {1u, 2u, 3u}) {
        SCOPED_TRACE(semente);
        nfe_.NotasFiscais().Clear();
        NotaFiscal* autorizada = CarregarNFCe(165501);
        NotaFiscal* prefixada = CarregarNFCe(165502);
        NotaFiscal* outroDigest = CarregarNFCe(165503);
        NotaFiscal* semProtocolo = CarregarNFCe(165504);
        NotaFiscal* rejeitadaDepois = CarregarNFCe(165505);
        NotaFiscal* repetida = CarregarNFCe(165506);
        NotaFiscal* denegada = CarregarNFCe(165507);
        // Loaded with autorizada's number, so it has the same key; only the first invoice of a key
        // takes the protocol.
        NotaFiscal* mesmaChave = CarregarNFCe(165501);
        NotaFiscal* chaveEmCData = CarregarNFCe(165508);
        ASSERT_TRUE(autorizada && prefixada && outroDigest && semProtocolo && rejeitadaDepois && repetida && denegada &&
                    mesmaChave && chaveEmCData);
        ASSERT_EQ(mesmaChave->NumID(), autorizada->NumID());
        const auto digest = [](NotaFiscal* n) { return n->NFe().signature.DigestValue; };
        const QString chave = autorizada->NumID();

        const QString pAutorizada = ProtNFe(chave, 100, digest(autorizada), QStringLiteral("135260000000001"));
        const QString pPrefixada =
            ComPrefixo(ProtNFe(prefixada->NumID(), 100, digest(prefixada), QStringLiteral("135260000000002")));
        const QString pRejeitada = ProtNFe(rejeitadaDepois->NumID(), 204);
        const QString pAutorizadaDepois =
            ProtNFe(rejeitadaDepois->NumID(), 100, digest(rejeitadaDepois), QStringLiteral("135260000000005"));
        QString pRepetidaComentada =
            ProtNFe(repetida->NumID(), 100, digest(repetida), QStringLiteral("135260000000006"));
        // The comment goes only into the first of the two copies; the invoice must store that
        // first copy, with the comment, as it was sent.
        pRepetidaComentada.insert(pRepetidaComentada.indexOf(QStringLiteral("<cStat>")), QStringLiteral("<!-- 1 -->"));
        const QString pRepetida = ProtNFe(repetida->NumID(), 100, digest(repetida), QStringLiteral("135260000000006"));
        const QString pDenegada = ProtNFe(denegada->NumID(), 110, digest(denegada), QStringLiteral("135260000000007"));
        QString pCData = ProtNFe(chaveEmCData->NumID(), 100, digest(chaveEmCData), QStringLiteral("135260000000008"));
        // The key is wrapped in CDATA and must still match its invoice.
        pCData.replace(chaveEmCData->NumID(),
                       QStringLiteral("<![CDATA[") + chaveEmCData->NumID() + QStringLiteral("]]>"));

        // Groups whose order within stays; the groups themselves are shuffled.
        QList<QStringList> grupos = {
            {pAutorizada},
            {pPrefixada},
            {ProtNFe(outroDigest->NumID(), 100, digest(autorizada), QStringLiteral("135260000000003"))},
            {pRejeitada, pAutorizadaDepois},
            {pRepetidaComentada, pRepetida},
            {pDenegada},
            {pCData},
            // Other keys: one a digit away from an invoice's, one carrying an invoice's protocol
            // number and digest.
            {ProtNFe(OutraChave(semProtocolo->NumID(), 165514), 100, digest(semProtocolo),
                     QStringLiteral("135260000000004"))},
            {ProtNFe(OutraChave(chave, 175502), 100, digest(prefixada), QStringLiteral("135260000000002"))},
        };
        // Forty protocols for other keys (170000 to 170039). Their cStat cycles through 100, 110
        // and 539 by i % 3, and nProt ends in i padded to five digits; i = 7 gives 110 and
        // "135260000100007".
        for (int i = 0; i < 40; ++i) {
            const int cStat = i % 3 == 0 ? 100 : (i % 3 == 1 ? 110 : 539);
            grupos.append({ProtNFe(OutraChave(chave, 170000 + i), cStat, digest(autorizada),
                                   QStringLiteral("1352600001%1").arg(i, 5, 10, QLatin1Char('0')))});
        }
        std::mt19937 gerador(semente);
        // Only the groups are shuffled: a rejection still comes before its authorisation, and a
        // commented copy before its plain copy.
        std::shuffle(grupos.begin(), grupos.end(), gerador);
        QString protocolos;
        for (const QStringList& g : grupos)
            protocolos += g.join(QString());

        // Snapshot of each invoice's XML, used to show that the invoices left unconfirmed are
        // untouched.
        QHash<NotaFiscal*, QByteArray> assinados;
        for (int i = 0; i < nfe_.NotasFiscais().Count(); ++i)
            assinados.insert(&nfe_.NotasFiscais()[i], nfe_.NotasFiscais()[i].XMLOriginal());

        Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), RetConsReci(104, protocolos)));
        ret_.SetRecibo(QStringLiteral("291000000012345"));
        // Only outroDigest's mismatch is reported. A protocol for a key outside the batch raises
        // nothing, even when it carries the digest of an invoice in the batch.
        EXPECT_EQ(MensagemDe([&] { ret_.Executar(); }),
                  QStringLiteral("DigestValue do documento ") + outroDigest->NumID() + QStringLiteral(" não confere."));

        const struct {
            const char* nome;
            NotaFiscal* nota;
            int cStat;
            QString nProt;
            QString guardado;  // what its nfeProc holds of the protocol; empty: no nfeProc
        } casos[] = {
            {"authorised", autorizada, 100, QStringLiteral("135260000000001"), pAutorizada},
            // Its namespace declarations as it is stored, the rest as sent.
            {"prefixed protocol", prefixada, 100, QStringLiteral("135260000000002"),
             pPrefixada.mid(pPrefixada.indexOf(QStringLiteral(" xmlns:n=")))},
            {"digest of another invoice", outroDigest, 0, QString(), QString()},
            {"only other keys near its own", semProtocolo, 0, QString(), QString()},
            {"rejected, then authorised", rejeitadaDepois, 100, QStringLiteral("135260000000005"), pAutorizadaDepois},
            {"the same protocol twice: the first as sent", repetida, 100, QStringLiteral("135260000000006"),
             pRepetidaComentada},
            {"denied", denegada, 110, QStringLiteral("135260000000007"), pDenegada},
            {"second invoice of a key", mesmaChave, 0, QString(), QString()},
            {"key in a CDATA section", chaveEmCData, 100, QStringLiteral("135260000000008"), pCData},
        };
        for (const auto& c : casos) {
            SCOPED_TRACE(c.nome);
            EXPECT_EQ(c.nota->cStat(), c.cStat);
            EXPECT_EQ(c.nota->NFe().procNFe.nProt, c.nProt);
            EXPECT_EQ(c.nota->Confirmada(), !c.guardado.isEmpty());
            const QByteArray xml = c.nota->XMLOriginal();
            if (c.guardado.isEmpty()) {
                EXPECT_EQ(xml, assinados.value(c.nota));
                continue;
            }
            EXPECT_TRUE(xml.contains("<nfeProc"));
            EXPECT_TRUE(xml.contains(c.guardado.toUtf8())) << xml.toStdString();
            // Each nfeProc holds exactly one protocol start tag. The space also matches "n:protNFe
            // ", so a prefixed protocol counts too.
            EXPECT_EQ(xml.count("protNFe "), 1) << xml.toStdString();
        }

        // Clearing takes the protocols of that answer off their invoices.
        ret_.Clear();
        for (const auto& c : casos) {
            SCOPED_TRACE(c.nome);
            EXPECT_EQ(c.nota->cStat(), 0);
            EXPECT_TRUE(c.nota->NFe().procNFe.nProt.isEmpty());
        }
    }
}

// Receipt numbers of answers name the saved copies by their digits, within 255 bytes, inside the
// saving folder.
TEST_F(WsRecepcao, ReceiptNumbersNameFilesByTheirDigits)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    auto& c = nfe_.Configuracoes();
    c.Geral().Salvar = true;
    c.WebServices().Salvar = true;
    const QString raiz = dir_.File(QStringLiteral("a/b"));
    c.Arquivos().SetPathSalvar(raiz + QStringLiteral("/salvar"));
    // 300 digits is longer than a file name can hold, so the name must be cut.
    const QString digitos300 = QString(300, QLatin1Char('7'));
    struct Caso {
        const char* nome;
        QString nRec;
        QString prefixo;  // of the answer copies
    };
    const Caso casos[] = {
        {"path", QStringLiteral("../../x"), QString()},
        {"300 digits", digitos300, digitos300},
        {"digits among others", QStringLiteral("29/10..00"), QStringLiteral("291000")},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        QDir(dir_.File(QStringLiteral("a"))).removeRecursively();
        env_.Sincrono = true;
        env_.SetLote(QStringLiteral("5"));
        QString resposta = RetEnviSincrono(104, ProtNFe(n->NumID(), 539));
        // The receipt number is escaped so that its characters survive the XML and the parser
        // returns it unchanged, as the next check shows.
        resposta.replace(QStringLiteral("</cUF>"), QStringLiteral("</cUF><nRec>") + k.nRec.toHtmlEscaped() +
                                                       QStringLiteral("</nRec>"));
        Responder(SoapAnswer(QStringLiteral("NFeAutorizacao4"), resposta));
        EXPECT_FALSE(env_.Executar());
        EXPECT_EQ(env_.Recibo(), k.nRec);

        ret_.SetRecibo(k.nRec);
        Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"), RetConsReci(104, QString(), k.nRec.toHtmlEscaped())));
        EXPECT_FALSE(ret_.Executar());

        // Everything lies in the saving folder, every name within 255 bytes.
        QStringList fora;
        QDirIterator it(dir_.File(QStringLiteral("a")), QDir::Files, QDirIterator::Subdirectories);
        QStringList nomes;
        while (it.hasNext()) {
            const QString arq = it.next();
            // Any file outside the saving folder is collected, and the list must end up empty.
            if (QFileInfo(arq).absolutePath() != raiz + QStringLiteral("/salvar"))
                fora << arq;
            nomes << QFileInfo(arq).fileName();
            EXPECT_LE(QFileInfo(arq).fileName().toUtf8().size(), 255) << arq.toStdString();
            if (arq.endsWith(QLatin1String(".xml"))) {
                // Each saved XML must parse to a named root element.
                EXPECT_FALSE(test::schema::XPathString(test::ReadBytes(arq), "name(/*)").isEmpty()) << arq.toStdString();
            }
        }
        EXPECT_EQ(fora, QStringList());
        // The synchronous answer: under its receipt's digits, else under the batch number.
        const QString rec = k.prefixo.isEmpty() ? QStringLiteral("5-pro-lot.xml")
                                                : k.prefixo.left(255 - 17) + QStringLiteral("-pro-rec.xml");
        EXPECT_TRUE(nomes.contains(rec)) << nomes.join(QLatin1Char(' ')).toStdString();
        // Over the two calls, exactly two saved request copies carry "ped-rec".
        EXPECT_EQ(nomes.filter(QStringLiteral("ped-rec")).size(), 2) << nomes.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(WsRecepcao, ReceiptQueryReportsOnly)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    TNFeRecibo recibo(nfe_, nfe_.NotasFiscais());
    // The spaces around the receipt are dropped; the request carries only the digits.
    recibo.SetRecibo(QStringLiteral(" 291000000012345 "));
    const struct {
        const char* nome;
        int cStat;
        bool resultado;
    } casos[] = {{"processed", 104, true}, {"in process", 105, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(SoapAnswer(QStringLiteral("NFeRetAutorizacao4"),
                             RetConsReci(c.cStat, c.cStat == 104 ? ProtNFe(n->NumID(), 100) : QString())));
        // A processed answer (104) returns true and one still in process (105) returns false;
        // either way the query only reports, so the invoice's cStat stays 0.
        EXPECT_EQ(recibo.Executar(), c.resultado);
        EXPECT_EQ(recibo.cStat(), c.cStat);
        EXPECT_EQ(n->cStat(), 0);
    }
    // The last answer was 105 and carried no protocols, so the parsed return holds none.
    EXPECT_EQ(recibo.NFeRetorno().ProtDFe.Count(), 0);
    EXPECT_EQ(acoes_.last(),
              QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4/nfeRetAutorizacaoLote"));
    EXPECT_TRUE(enviados_.last().contains("<nRec>291000000012345</nRec>"));
}

}  // namespace
}  // namespace fiscal
