/*
 * Tests the status-service client against scripted transport answers and, in the HTTPS fixture,
 * against a local mutual-TLS double. Each test configures the shared component `nfe_`, installs an
 * answer through `Responder`, the `OnTransmit` hook or the double, and runs `status_.Executar()`.
 * It then checks the sent envelope, the parsed fields, the raised `ERORuDFeException` or the files
 * written. Across these outcomes the tests expect the component back at `stIdle` and
 * `HeaderElement` back at `nfeCabecMsg`. `RetStatus` builds every answer body, so the schema test
 * at the end also checks the inputs of the other tests.
 */
#include "fiscal/base/date_time.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/ws/ws_status.h"
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/fiscal/formats/schema_check.h"
#include "fiscal/security/integrador.h"
#include "tests/support/https_double.h"
#include "tests/support/test_pki.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>

namespace fiscal {
namespace {

using test::SoapAnswer;

// The expected SOAP action at layout 4.00, shared by the envelope test and the HTTPS double's
// per-action routing.
const QString kAcaoStatus = QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF");

// `extra` lands after `dhRecbto` and before the closing tag, where `tMed`, `dhRetorno` and `xObs`
// go. An empty `dhRecbto` omits the element, which the log test relies on. `tpAmb` and `cUF` are
// fixed.
QString RetStatus(int cStat, const QString& xMotivo, const QString& extra = QString(),
                  const QString& dhRecbto = QStringLiteral("2026-12-12T18:00:00-03:00"))
{
    return QStringLiteral("<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat><xMotivo>%2</xMotivo><cUF>35</cUF>")
               .arg(cStat)
               .arg(xMotivo) +
           (dhRecbto.isEmpty() ? QString() : QStringLiteral("<dhRecbto>") + dhRecbto + QStringLiteral("</dhRecbto>")) +
           extra + QStringLiteral("</retConsStatServ>");
}

// `status_` is built from `nfe_`, which the base class declares and so constructs first.
class WsStatus : public test::WsComponentTest {
protected:
    TNFeStatusServico status_{nfe_};
};

TEST_F(WsStatus, EnvelopeAtLayout400HasNoHeaderAndItsBodyIsTheStatusRequest)
{
    // `FISCAL_REQUIRE_SHARED` binds `exemploArq` to the shared fixture path used below.
    FISCAL_REQUIRE_SHARED(exemploArq, "fixtures/xml/exemplo_xml_status.xml");
    // RS instead of the fixture's SP, so the body must carry cUF 43 rather than 35.
    nfe_.Configuracoes().WebServices().SetUF(QStringLiteral("RS"));
    Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107, QStringLiteral("Serviço em Operação"))));
    EXPECT_TRUE(status_.Executar());

    ASSERT_EQ(enviados_.size(), 1);
    const QByteArray enviado = enviados_.first();
    // The declaration is followed directly by the envelope, with no newline between them.
    EXPECT_TRUE(enviado.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope xmlns:xsi="));
    EXPECT_FALSE(enviado.contains("Header"));
    // The body equals the example request with the blanks between tags removed.
    QString exemplo = QString::fromUtf8(test::ReadBytes(exemploArq));
    exemplo = exemplo.trimmed();
    exemplo.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
    const QString soap = QString::fromUtf8(enviado);
    // The body is cut from the opening `nfeDadosMsg` tag to the end of its closing tag. The 14
    // added to `fim` is the length of "</nfeDadosMsg>", so the closing tag is kept.
    const qsizetype ini = soap.indexOf(QStringLiteral("<nfeDadosMsg"));
    const qsizetype fim = soap.indexOf(QStringLiteral("</nfeDadosMsg>")) + 14;
    const QString corpo = soap.mid(ini, fim - ini);
    EXPECT_EQ(corpo, exemplo);
    EXPECT_TRUE(corpo.contains(QStringLiteral("<tpAmb>2</tpAmb><cUF>43</cUF><xServ>STATUS</xServ>")));
    EXPECT_TRUE(corpo.startsWith(QStringLiteral(
        "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\"><consStatServ")));
    EXPECT_EQ(acoes_.first(), kAcaoStatus);
    // At 4.00 the client still names the header element, even though no header is written.
    EXPECT_EQ(status_.HeaderElement, QStringLiteral("nfeCabecMsg"));
    EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
}

TEST_F(WsStatus, EnvelopeAtLayout310CarriesTheHeader)
{
    // Layout 3.10 switches the service to the version-2 name and adds a `soap12:Header` holding
    // the SP cUF and the version.
    nfe_.Configuracoes().Geral().VersaoDF = TpcnVersaoDF::ve310;
    Responder(SoapAnswer(QStringLiteral("NfeStatusServico2"), RetStatus(107, QStringLiteral("ok"))));
    status_.Executar();
    ASSERT_EQ(enviados_.size(), 1);
    EXPECT_TRUE(enviados_.first().contains(
        "<soap12:Header><nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NfeStatusServico2\">"
        "<cUF>35</cUF><versaoDados>3.10</versaoDados></nfeCabecMsg></soap12:Header><soap12:Body>"));
    EXPECT_EQ(acoes_.first(), QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NfeStatusServico2"));
}

// `Msg` is `xMotivo` followed by CRLF and then `xObs` when one is present. Only 107 makes
// `Executar` return true.
TEST_F(WsStatus, AnswerFieldsMessageAndWaitTime)
{
    struct Caso {
        const char* nome;
        int cStat;
        QString extra;
        bool resultado;
        QString msg;
    };
    const Caso casos[] = {
        {"107 without remark", 107, QString(), true, QStringLiteral("Serviço em Operação\r\n")},
        {"108 with remark", 108, QStringLiteral("<tMed>3</tMed><dhRetorno>2026-12-12T19:00:00-03:00</dhRetorno>"
                                                "<xObs>Manutenção</xObs>"),
         false, QStringLiteral("Serviço em Operação\r\nManutenção")},
        {"109", 109, QStringLiteral("<tMed>1</tMed>"), false, QStringLiteral("Serviço em Operação\r\n")},
    };
    // With this flag on, the answer's `tMed` adjusts the wait between polls. After the last case,
    // `tMed` 1 leaves `AguardarConsultaRet` at 1000.
    nfe_.Configuracoes().WebServices().AjustaAguardaConsultaRet = true;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"),
                             RetStatus(c.cStat, QStringLiteral("Serviço em Operação"), c.extra)));
        EXPECT_EQ(status_.Executar(), c.resultado);
        EXPECT_EQ(status_.cStat, c.cStat);
        EXPECT_EQ(status_.Msg, c.msg);
    }
    EXPECT_EQ(status_.TMed, 1);
    EXPECT_EQ(nfe_.Configuracoes().WebServices().AguardarConsultaRet, 1000u);
}

// The clock is fixed at 18:00 local. On the svrs address, a receipt 55 minutes ahead is shown one
// hour earlier, while one 50 minutes ahead is left as sent. The same 55 minutes on another address
// is left unchanged.
TEST_F(WsStatus, SvrsReceiptTimeAdjustment)
{
    struct Caso {
        const char* nome;
        QString url;
        QString dhRecbto;
        QString esperado;
    };
    const QString svrs = QStringLiteral("https://nfe-homologacao.svrs.rs.gov.br/ws/NfeStatusServico4.asmx");
    const Caso casos[] = {
        {"SVRS 55 minutes ahead", svrs, "2026-12-12T18:55:00-03:00", "12/12/2026 17:55:00"},
        {"SVRS 50 minutes ahead", svrs, "2026-12-12T18:50:00-03:00", "12/12/2026 18:50:00"},
        {"other endpoint", "https://localhost:1/ws", "2026-12-12T18:55:00-03:00", "12/12/2026 18:55:00"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // `UsarEndereco` rewrites the endpoint table, so each case reaches the client through a
        // different URL.
        UsarEndereco(c.url);
        Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107, "ok", QString(), c.dhRecbto)));
        status_.Executar();
        EXPECT_EQ(FormatDateTimeBr(status_.dhRecbto), c.esperado);
    }
}

TEST_F(WsStatus, LogShowsEmptyReceiptWhenTheAnswerHadNone)
{
    QStringList log;
    // Every log line is collected; the `bool&` out-parameter is left untouched.
    nfe_.OnGerarLog = [&](const QString& linha, bool&) { log << linha; };
    Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107, "ok", QString(), QString())));
    status_.Executar();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("Inicio TNFeStatusServico"));
    // An answer with no `dhRecbto` still prints the "Recebimento" label, with an empty value and a
    // mean time of 0.
    EXPECT_TRUE(log.last().contains(QStringLiteral("\r\nRecebimento: \r\nTempo Médio: 0\r\n"))) << log.last().toStdString();
}

TEST_F(WsStatus, BadAnswersAndTransmitErrors)
{
    // Every raised message starts with this service prefix, followed by the specific reason.
    const QString prefixo =
        QStringLiteral("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.\r\n");
    struct Caso {
        const char* nome;
        QByteArray resposta;
        int interno;
        QString mensagem;  // empty: no exception
    };
    const QByteArray soapFault = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                                 "<soap:Fault>f</soap:Fault></soap:Body></soap:Envelope>";
    // A well-formed envelope whose result wrapper holds an element that is not `retConsStatServ`.
    const QByteArray lixo = SoapAnswer(QStringLiteral("NFeStatusServico4"), QStringLiteral("<lixo/>"));
    const Caso casos[] = {
        {"only a fault", soapFault, 0,
         prefixo + QStringLiteral("Erro ao obter resposta do webservice.\r\nResposta não compreendida: a resposta traz "
                                  "uma SOAP Fault.\r\n") + QString::fromUtf8(soapFault)},
        {"empty", QByteArray(), 0, prefixo + QStringLiteral("Erro ao obter resposta do webservice.")},
        {"internal error code", "x", 12, prefixo + QStringLiteral("Erro ao Transmitir")},
        {"unreadable result", lixo, 0,
         prefixo + QStringLiteral("Erro ao obter resposta do webservice.\r\nResposta não compreendida: a resposta "
                                  "traz <lixo> em <nfeResultMsg>.\r\n") + QString::fromUtf8(lixo)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Replaces `Responder`'s hook. The lambda captures `c` by reference, which is valid
        // because the hook is only called inside this iteration.
        nfe_.OnTransmit = [&c](const QByteArray&, const QString&, const QString&, const QString&, QByteArray& r,
                               int& http, int& interno) {
            r = c.resposta;
            http = 200;
            // A nonzero internal code (12 here) is reported as "Erro ao Transmitir" whatever the
            // body holds.
            interno = c.interno;
        };
        // A case with an empty `mensagem` expects a false return and cStat 0 instead of an
        // exception.
        if (c.mensagem.isEmpty()) {
            EXPECT_FALSE(status_.Executar());
            EXPECT_EQ(status_.cStat, 0);
            continue;
        }
        try {
            status_.Executar();
            ADD_FAILURE() << "no exception";
        } catch (const ERORuDFeException& e) {
            EXPECT_EQ(e.Message(), c.mensagem);
        }
        // Even after raising, the component returns to idle and the header element name is
        // restored.
        EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
        EXPECT_EQ(status_.HeaderElement, QStringLiteral("nfeCabecMsg"));
    }
}

// The reply is one XML document: the one result of the one wrapper in the body is read, comments
// are not elements, a prefix is only a prefix, and a reply that says two things raises.
TEST_F(WsStatus, TheReplyIsReadAsOneDocument)
{
    // `envelope` wraps raw body text in a SOAP envelope, and `envolto` wraps a document in the
    // `nfeResultMsg` element for `NFeStatusServico4`. Combining them lets each case place extra
    // elements or duplicates at one chosen level.
    const auto envelope = [](const QString& corpo) { return QString::fromUtf8(test::SoapEnvelope(corpo)); };
    const auto envolto = [](const QString& documento) {
        return test::ResultMsg(QStringLiteral("NFeStatusServico4"), documento);
    };
    const QString em = RetStatus(107, QStringLiteral("Em operacao"));
    const QString parado = RetStatus(108, QStringLiteral("Paralisado"));
    // The same 107 answer written with an nfe namespace prefix on its elements.
    const QString prefixado = test::ComPrefixoNFe(em);
    struct Caso {
        const char* nome;
        QString resposta;
        // When `cStat` is 0, `motivo` is the element named in the "não compreendida" message.
        int cStat;  // 0: raises, naming the reason
        QString motivo = {};
    };
    const Caso casos[] = {
        {"a comment holding a 107 before a 108", envelope(QStringLiteral("<!--") + envolto(em) +
                                                                 QStringLiteral("-->") + envolto(parado)),
         108},
        {"a 107 under the nfe prefix in a soap12 envelope",
         QString::fromUtf8(SoapAnswer(QStringLiteral("NFeStatusServico4"), prefixado, QStringLiteral("soap12"))), 107},
        {"two wrappers", envelope(envolto(em) + envolto(parado)), 0, QStringLiteral("nfeResultMsg")},
        {"two results in the wrapper", envelope(envolto(em + parado)), 0, QStringLiteral("retConsStatServ")},
        {"a SOAP Fault beside the result",
         envelope(envolto(em) + QStringLiteral("<soap:Fault><soap:Reason><soap:Text xml:lang=\"pt\">x</soap:Text>"
                                                   "</soap:Reason></soap:Fault>")),
         0, QStringLiteral("Fault")},
        {"a result given its cStat twice", envelope(envolto(QString(em).replace(
                                               QStringLiteral("<cStat>107</cStat>"),
                                               QStringLiteral("<cStat>107</cStat><cStat>108</cStat>")))),
         0, QStringLiteral("cStat")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta.toUtf8());
        if (c.cStat != 0) {
            // A read case returns true only for 107, so the comment case must yield 108 and false.
            EXPECT_EQ(status_.Executar(), c.cStat == 107);
            EXPECT_EQ(status_.cStat, c.cStat);
            continue;
        }
        try {
            status_.Executar();
            ADD_FAILURE() << "no exception";
        } catch (const ERORuDFeException& e) {
            // Every malformed-reply case must raise the "not understood" message and also name the
            // offending element.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("não compreendida"))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.motivo)) << e.Message().toStdString();
        }
    }
}

TEST_F(WsStatus, RetryHandlerIsHonouredAndBounded)
{
    int passes = 0;
    nfe_.OnTransmit = [&](const QByteArray&, const QString&, const QString&, const QString&, QByteArray&, int&,
                          int& interno) {
        ++passes;
        // Internal code 5 on every pass makes each send fail, so the retry handler decides how
        // many passes happen.
        interno = 5;
    };
    int chamadas = 0;
    nfe_.OnTransmitError = [&](int, int, const QString&, const QByteArray&, const QString&, bool& retentar, bool&) {
        // Retries only after the first failure, so there are two passes: the original and one
        // retry.
        retentar = ++chamadas == 1;
    };
    EXPECT_THROW(status_.Executar(), ERORuDFeException);
    EXPECT_EQ(passes, 2);

    passes = 0;
    // With three attempts allowed and a handler that always retries, the count stops at 4: the
    // first pass plus three retries.
    nfe_.Configuracoes().WebServices().SetTentativas(3);
    nfe_.OnTransmitError = [&](int, int, const QString&, const QByteArray&, const QString&, bool& retentar, bool&) {
        retentar = true;
    };
    EXPECT_THROW(status_.Executar(), ERORuDFeException);
    EXPECT_EQ(passes, 4);

    // Handled without retry: an empty answer, reported by the client.
    nfe_.OnTransmitError = [&](int, int, const QString&, const QByteArray&, const QString&, bool&, bool& tratado) {
        // Marking the error as handled without retrying still raises, because the answer is empty.
        tratado = true;
    };
    try {
        status_.Executar();
        ADD_FAILURE() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Erro ao obter resposta do webservice.")));
    }
}

TEST_F(WsStatus, SavedFilesFollowTheFlags)
{
    Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107, "ok")));
    const QString pasta = dir_.File(QStringLiteral("salvar"));
    status_.Executar();
    // With every save flag off (set in `SetUp`), nothing is written.
    EXPECT_TRUE(QDir(pasta).entryList(QDir::Files).isEmpty());

    nfe_.Configuracoes().Geral().Salvar = true;
    // Both flags are needed here. The four names come from the fixed clock's local time and cover
    // the request and the answer, each as a SOAP envelope and as bare XML.
    nfe_.Configuracoes().WebServices().Salvar = true;
    status_.Executar();
    const QStringList arquivos = QDir(pasta).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(arquivos, QStringList({"20261212180000-ped-sta-soap.xml", "20261212180000-ped-sta.xml",
                                     "20261212180000-sta-soap.xml", "20261212180000-sta.xml"}));
}

TEST_F(WsStatus, Model55SendsWithoutTheIntegratorAndRelinksIt)
{
    TRORuIntegrador integrador;
    nfe_.SetIntegrador(&integrador);
    bool vinculadoNoEnvio = true;
    nfe_.OnTransmit = [&](const QByteArray&, const QString&, const QString&, const QString&, QByteArray& r, int&,
                          int& interno) {
        // Records, from inside the send, whether the integrator is linked at that moment.
        vinculadoNoEnvio = nfe_.Integrador() != nullptr;
        r = SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107, "ok"));
        interno = 0;
    };
    EXPECT_TRUE(status_.Executar());
    EXPECT_FALSE(vinculadoNoEnvio);
    EXPECT_EQ(nfe_.Integrador(), &integrador);
    // The run tags the integrator with the component name "NFE".
    EXPECT_EQ(integrador.NomeComponente, QStringLiteral("NFE"));

    nfe_.OnTransmit = [](const QByteArray&, const QString&, const QString&, const QString&, QByteArray&, int&,
                         int& interno) { interno = 1; };
    EXPECT_THROW(status_.Executar(), ERORuDFeException);
    EXPECT_EQ(nfe_.Integrador(), &integrador);
    // Unlinks before `integrador` goes out of scope, so `nfe_` is not left pointing at a destroyed
    // object.
    nfe_.SetIntegrador(nullptr);
}

// A client that finds no address.
class TSemURL : public TNFeStatusServico {
public:
    using TNFeStatusServico::TNFeStatusServico;
    // The missing-URL message names the client through `ClassName`, as the expected text shows.
    QString ClassName() const override { return QStringLiteral("TSemURL"); }
    // Set only when `FinalizarServico` runs, so the test can tell how far `Executar` got.
    bool finalizado = false;

protected:
    // Clearing `URL` here makes `Executar` raise before any send.
    void DefinirURL() override { URL.clear(); }
    void FinalizarServico() override
    {
        finalizado = true;
        TNFeStatusServico::FinalizarServico();
    }
};

TEST_F(WsStatus, MissingUrlStopsBeforeTheTemplateRegion)
{
    TSemURL cliente(nfe_);
    nfe_.OnTransmit = [](const QByteArray&, const QString&, const QString&, const QString&, QByteArray&, int&, int&) {
        // Any call to this hook means a request went out, which fails the test.
        ADD_FAILURE() << "sent";
    };
    try {
        cliente.Executar();
        ADD_FAILURE() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("URL não definida para: TSemURL"));
    }
    // The missing URL raises before the finishing step, so the override never runs.
    EXPECT_FALSE(cliente.finalizado);
}

// ---- over mutual TLS against the double ----

class WsStatusHttps : public WsStatus {
protected:
    // Adds to the base set-up: trust in the test CA, the OpenSSL library, and the client PFX with
    // its password. The double can then require and verify the client certificate.
    void SetUp() override
    {
        WsStatus::SetUp();
        test::UseTestCaForHttps();
        const auto& cert = test::ClienteTeste();
        auto& c = nfe_.Configuracoes();
        c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        c.Certificados().SetDadosPFX(cert.pfx);
        c.Certificados().SetSenha(cert.password);
    }
};

TEST_F(WsStatusHttps, StatusOverMutualTls)
{
    // `ExigeCertificado` makes the double require a client certificate, so a request only arrives
    // after a mutual handshake.
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetAnswerForAction(kAcaoStatus, test::HttpsDouble::Answer(200, SoapAnswer("NFeStatusServico4",
                                                                                   RetStatus(107, "Serviço em Operação"),
                                                                                   "env")));
    UsarEndereco(srv.Url());
    EXPECT_TRUE(status_.Executar());
    EXPECT_EQ(status_.xMotivo, QStringLiteral("Serviço em Operação"));
    const auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1);
    // The client certificate's subject carries the CNPJ from `ClienteTeste`.
    EXPECT_TRUE(reqs.first().clientSubject.contains(QStringLiteral("11222333000181")));
    EXPECT_EQ(reqs.first().soapAction, kAcaoStatus);
    const QString ctype = reqs.first().Header(QStringLiteral("Content-Type"));
    // The charset must appear exactly once, so a duplicated parameter fails.
    EXPECT_EQ(ctype.count(QStringLiteral("charset=utf-8"), Qt::CaseInsensitive), 1) << ctype.toStdString();
    const QString acao = reqs.first().Header(QStringLiteral("SOAPAction"));
    // The action may arrive either as a quoted `SOAPAction` header or as the action parameter of
    // the Content-Type; both forms are accepted.
    if (!acao.isEmpty()) {
        EXPECT_EQ(acao, QLatin1Char('"') + kAcaoStatus + QLatin1Char('"'));
    } else {
        EXPECT_TRUE(ctype.contains(QStringLiteral("action=\"") + kAcaoStatus + QLatin1Char('"'))) << ctype.toStdString();
    }
}

TEST_F(WsStatusHttps, ServerCertificateFromAnotherCaIsRefused)
{
    test::TestCertSpec spec;
    spec.name = QStringLiteral("ws-servidor-estranho");
    spec.subject = QStringLiteral("/C=BR/O=Outra/CN=localhost");
    spec.altNames = {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    spec.serverAuth = true;
    // A self-signed certificate that the test CA did not issue, though its names match localhost.
    spec.selfSigned = true;
    const auto& estranho = test::TestPki::Shared().Issue(spec);
    test::HttpsDouble::Options o = test::ExigeCertificado();
    o.certFile = estranho.certFile;
    o.keyFile = estranho.keyFile;
    test::HttpsDouble srv(o);
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetDefaultAnswer(test::HttpsDouble::Answer(200, SoapAnswer("NFeStatusServico4", RetStatus(107, "ok"))));
    UsarEndereco(srv.Url());
    EXPECT_THROW(status_.Executar(), ERORuDFeException);
    // The client rejects the server during the handshake, so the double records no request.
    EXPECT_TRUE(srv.Requests().isEmpty());
}

TEST_F(WsStatusHttps, TransportFaultsRaiseWithThePrefix)
{
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    QJsonObject lento = test::HttpsDouble::Answer(200, SoapAnswer("NFeStatusServico4", RetStatus(107, "ok")), 3000);
    QJsonObject truncado = test::HttpsDouble::Answer(200, SoapAnswer("NFeStatusServico4", RetStatus(107, "ok")));
    // The `truncate` flag makes the double cut the body short.
    truncado.insert(QStringLiteral("truncate"), true);
    struct Caso {
        const char* nome;
        QJsonObject resposta;
    };
    const Caso casos[] = {
        {"HTTP 500 with a fault",
         test::HttpsDouble::Answer(500, "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                                        "<soap:Body><soap:Fault><soap:Reason>x</soap:Reason></soap:Fault></soap:Body>"
                                        "</soap:Envelope>")},
        {"truncated", truncado},
    };
    // The 1000 `TimeOut` is below the 3000 delay of `lento`, which is used after the loop.
    nfe_.SSL().SetTimeOut(1000);
    UsarEndereco(srv.Url());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        srv.SetAnswerForAction(kAcaoStatus, c.resposta);
        try {
            status_.Executar();
            ADD_FAILURE() << "no exception";
        } catch (const ERORuDFeException& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("WebService Consulta Status serviço:\r\n")))
                << e.Message().toStdString();
        }
        // Each transport fault must still leave the component idle.
        EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
    }
    // An answer later than TimeOut, once the request left, is awaited and read.
    srv.SetAnswerForAction(kAcaoStatus, lento);
    // The slow answer is read once the request has gone out, even though it is later than
    // `TimeOut`.
    EXPECT_NO_THROW(status_.Executar());
    EXPECT_EQ(status_.cStat, 107);
}

TEST_F(WsStatusHttps, NoListenerAndExpiredCertificate)
{
    {
        test::HttpsDouble srv(test::ExigeCertificado());
        ASSERT_TRUE(srv.Start());
        UsarEndereco(srv.Url());
    }  // stopped: nothing listens on the port now
    EXPECT_THROW(status_.Executar(), ERORuDFeException);

    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start());
    UsarEndereco(srv.Url());
    test::TestCertSpec spec;
    spec.name = QStringLiteral("ws-vencido");
    spec.subject = QStringLiteral("/C=BR/O=Teste/CN=VENCIDO:11222333000181");
    spec.notBefore = QStringLiteral("250101000000Z");
    // This validity window ends before the fixed clock. The expiry is detected locally, so the
    // double records no request.
    spec.notAfter = QStringLiteral("251231235959Z");
    const auto& velho = test::TestPki::Shared().Issue(spec);
    nfe_.Configuracoes().Certificados().SetDadosPFX(velho.pfx);
    nfe_.Configuracoes().Certificados().SetSenha(velho.password);
    try {
        status_.Executar();
        ADD_FAILURE() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Data de Validade do Certificado já expirou: 31/12/2025")))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(srv.Requests().isEmpty());
}

TEST_F(WsStatusHttps, Model55GoesOverHttpsWithTheIntegratorLinkedAndTheLinkIsBack)
{
    TRORuIntegrador integrador;
    integrador.SetPastaInput(dir_.File(QStringLiteral("int-in")));
    integrador.SetPastaOutput(dir_.File(QStringLiteral("int-out")));
    // Integrator folders and timeout are set, and the message checks at the end show that none of
    // them is used for this service.
    integrador.SetTimeout(1);
    nfe_.Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFe);
    nfe_.SetIntegrador(&integrador);

    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetAnswerForAction(kAcaoStatus,
                           test::HttpsDouble::Answer(200, SoapAnswer("NFeStatusServico4", RetStatus(107, "ok"))));
    UsarEndereco(srv.Url());
    EXPECT_TRUE(status_.Executar());
    // Model 55 goes to the HTTPS double while the integrator is linked.
    EXPECT_EQ(srv.Requests().size(), 1);
    EXPECT_EQ(nfe_.Integrador(), &integrador);

    srv.SetAnswerForAction(kAcaoStatus, test::HttpsDouble::Answer(500, "<soap:Envelope xmlns:soap=\"http://www.w3.org/"
                                                                       "2003/05/soap-envelope\"><soap:Body><soap:Fault>"
                                                                       "<soap:Reason>x</soap:Reason></soap:Fault>"
                                                                       "</soap:Body></soap:Envelope>"));
    EXPECT_THROW(status_.Executar(), ERORuDFeException);
    // The failing second call still reaches the server, as the request count of 2 shows.
    EXPECT_EQ(srv.Requests().size(), 2);
    EXPECT_EQ(nfe_.Integrador(), &integrador);
    EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
    // Nothing was handed to the integrator's folders.
    EXPECT_TRUE(QDir(dir_.File(QStringLiteral("int-in"))).entryList(QDir::Files).isEmpty());
    nfe_.SetIntegrador(nullptr);
}

TEST_F(WsStatus, AnswersUsedByTheTestsAreValidForTheirSchema)
{
    // Checks that the answers fed to the other tests conform to the shared `retConsStatServ`
    // schema.
    const QString xsd = nfe_.Configuracoes().Arquivos().PathSchemas() + QStringLiteral("/retConsStatServ_v4.00.xsd");
    struct Caso {
        const char* nome;
        QString xml;
    };
    const Caso casos[] = {
        {"107", RetStatus(107, QStringLiteral("Serviço em Operação"))},
        {"108 with return time and remark",
         RetStatus(108, QStringLiteral("Serviço Paralisado Momentaneamente"),
                   QStringLiteral("<tMed>3</tMed><dhRetorno>2026-12-12T19:00:00-03:00</dhRetorno>"
                                  "<xObs>Manutenção</xObs>"))},
        {"109", RetStatus(109, QStringLiteral("Serviço Paralisado sem Previsão"), QStringLiteral("<tMed>1</tMed>"))},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QStringList erros = test::schema::Validate(c.xml.toUtf8(), xsd);
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(WsStatus, DisplayHookReceivesTheMessageOnlyWhenAskedFor)
{
    QStringList mostradas;
    // `Visualizar` is a static hook shared across tests; the scope guard below resets it to null
    // so later tests start without it.
    TDFeWebService::Visualizar = [&](const QString& m) { mostradas << m; };
    const auto limpar = qScopeGuard([] { TDFeWebService::Visualizar = nullptr; });
    Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107, QStringLiteral("Serviço em Operação"))));

    nfe_.Configuracoes().WebServices().Visualizar = false;
    status_.Executar();
    // Setting the hook alone is not enough: with the config flag off, nothing is shown.
    EXPECT_TRUE(mostradas.isEmpty());

    nfe_.Configuracoes().WebServices().Visualizar = true;
    status_.Executar();
    // With the flag on, exactly one message is shown for one run.
    ASSERT_EQ(mostradas.size(), 1);
    EXPECT_TRUE(mostradas.first().contains(QStringLiteral("Serviço em Operação"))) << mostradas.first().toStdString();
}

}  // namespace
}  // namespace fiscal
