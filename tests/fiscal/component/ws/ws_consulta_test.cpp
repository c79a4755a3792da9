/*
 * Tests the protocol consultation by access key through WsComponentTest, whose Responder queues
 * the reply and whose enviados_, acoes_ and urls_ collect each body, SOAP action and address sent.
 * The builder functions assemble answers for kChave with a chosen cStat, digest, key, environment
 * and attached events. SetUp enables file saving under the test folder, and each test loads the
 * NFC-e fixture into the collection with Carregar before consulting it through consulta_. The
 * tests pin down the request and its routing by key, key validation before sending, and which
 * answers are taken. They also pin down the files a taken answer writes: the invoice's own file, a
 * copy under the standard name, and a combined file holding the events. Any answer that does not
 * match its question leaves the invoice and every file as they were.
 */
#include "fiscal/base/access_key.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "tests/fiscal/component/ws/ws_tabela_secoes.h"
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/fiscal/formats/schema_check.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

namespace fiscal {
namespace {

using test::SoapAnswer;

// The NFC-e of fixtures/xml/nfce.xml: state 41, production, model 65.
const QString kChave = QStringLiteral("41200323285089000185650010000013051817822496");
// Answers carrying this digest are accepted with digest checking on, so it matches the loaded
// fixture invoice.
const QString kDigest = QStringLiteral("OZImXzkhvK2D0ABoXkChyiO2KxQ=");
// The authorisation and cancellation protocols differ, so each test can tell which protocol the
// consultation took.
const QString kProtAut = QStringLiteral("141200000012345");
const QString kProtCanc = QStringLiteral("141200000067890");

// The first arg call fills key, protocol and digest together. cStat goes into both cStat and
// xMotivo, and tpAmb defaults to production (1).
QString ProtNFe(int cStat, const QString& digVal = kDigest, const QString& chave = kChave, int tpAmb = 1)
{
    return QStringLiteral("<protNFe versao=\"4.00\"><infProt><tpAmb>%5</tpAmb><verAplic>PR-v4_7_1</verAplic>"
                          "<chNFe>%1</chNFe><dhRecbto>2020-03-11T15:33:00-03:00</dhRecbto><nProt>%2</nProt>"
                          "<digVal>%3</digVal><cStat>%4</cStat><xMotivo>Protocolo %4</xMotivo></infProt></protNFe>")
        .arg(chave, kProtAut, digVal)
        .arg(cStat)
        .arg(tpAmb);
}

// A fixed Signature block so each built event carries the signature element; its Reference URI
// names the same fixed Id as the infEvento in ProcEvento.
const QString kAssinaturaFicticia = QStringLiteral(
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#ID1101114120032328508900018565001000001305181782249601\">"
    "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>AAAA</DigestValue>"
    "</Reference></SignedInfo><SignatureValue>AAAA</SignatureValue><KeyInfo><X509Data>"
    "<X509Certificate>AAAA</X509Certificate></X509Data></KeyInfo></Signature>");

// An event of the invoice (by default its cancellation) registered with `cStat`.
QString ProcEvento(const QString& chave = kChave, int tpAmb = 1, const QString& tpEvento = QStringLiteral("110111"),
                   int cStat = 135)
{
    // The event's nProt is the authorisation (kProtAut), and its registration's nProt is kProtCanc
    // with the given cStat. The default type 110111 with cStat 135 is what the tests treat as a
    // registered cancellation.
    return QStringLiteral("<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\">"
                          "<infEvento Id=\"ID1101114120032328508900018565001000001305181782249601\"><cOrgao>41</cOrgao>"
                          "<tpAmb>%3</tpAmb><CNPJ>23285089000185</CNPJ><chNFe>%1</chNFe>"
                          "<dhEvento>2020-03-11T16:00:00-03:00</dhEvento><tpEvento>%4</tpEvento>"
                          "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
                          "<descEvento>Cancelamento</descEvento><nProt>%2</nProt>"
                          "<xJust>Cancelamento por falha técnica</xJust></detEvento></infEvento>")
               .arg(chave, kProtAut)
               .arg(tpAmb)
               .arg(tpEvento) +
           kAssinaturaFicticia +
           QStringLiteral("</evento><retEvento versao=\"1.00\"><infEvento><tpAmb>%3</tpAmb><verAplic>PR-v4</verAplic>"
                          "<cOrgao>41</cOrgao><cStat>%5</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
                          "<chNFe>%1</chNFe><tpEvento>%4</tpEvento><xEvento>Evento registrado</xEvento>"
                          "<nSeqEvento>1</nSeqEvento><dhRegEvento>2020-03-11T16:00:05-03:00</dhRegEvento>"
                          "<nProt>%2</nProt></infEvento></retEvento></procEventoNFe>")
               .arg(chave, kProtCanc)
               .arg(tpAmb)
               .arg(tpEvento)
               .arg(cStat);
}

// Shorthand for the default cancellation event of a key and environment.
QString ProcEventoCancelamento(const QString& chave = kChave, int tpAmb = 1) { return ProcEvento(chave, tpAmb); }

// Extra groups (protocol, events, old cancellations) are inserted after chNFe. The own cStat is
// followed by "<xMotivo>Situacao", which DoisCStat and semCStat rely on to tell it from the
// protocol's cStat.
QString RetConsSit(int cStat, const QString& grupos = QString(), const QString& chave = kChave, int tpAmb = 1)
{
    return QStringLiteral("<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>%3</tpAmb>"
                          "<verAplic>PR-v4_7_1</verAplic><cStat>%1</cStat><xMotivo>Situacao %1</xMotivo><cUF>41</cUF>"
                          "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto><chNFe>%2</chNFe>")
               .arg(cStat)
               .arg(chave)
               .arg(tpAmb) +
           grupos + QStringLiteral("</retConsSitNFe>");
}

class WsConsulta : public test::WsComponentTest {
protected:
    // Saving is turned on with PathNFe under the test folder, so the existence of the "nfe" folder
    // shows whether a consultation wrote anything.
    void SetUp() override
    {
        test::WsComponentTest::SetUp();
        if (IsSkipped())
            return;
        FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce.xml");
        nfce_ = nfce;
        auto& c = nfe_.Configuracoes();
        c.Arquivos().Salvar = true;
        c.Arquivos().PathNFe = dir_.File(QStringLiteral("nfe"));
        // Every section points at this base. The replies come from Responder, so the address only
        // shows up in urls_.
        Tabela(QStringLiteral("https://localhost:1"));
    }

    // Writes a services table file in the test folder mapping each section to base and points the
    // component at it.
    void Tabela(const QString& base)
    {
        test::UsarTabelaDeSecoes(nfe_, dir_.File(QStringLiteral("servicos-ce.ini")), base);
    }

    // The invoice copied to a file of the test and loaded.
    NotaFiscal& Carregar(const QString& caminho, const QByteArray& conteudo = QByteArray())
    {
        QDir().mkpath(QFileInfo(caminho).absolutePath());
        QFile f(caminho);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(conteudo.isEmpty() ? test::ReadBytes(nfce_) : conteudo);
        f.close();
        nfe_.NotasFiscais().Clear();
        EXPECT_TRUE(nfe_.NotasFiscais().LoadFromFile(caminho));
        return nfe_.NotasFiscais().Items(0);
    }

    QString Schema(const QString& nome) const
    {
        return nfe_.Configuracoes().Arquivos().PathSchemas() + QLatin1Char('/') + nome;
    }

    // Strips the trailing " (line N)" from each error, so errors of the bare invoice and of the
    // same invoice wrapped in nfeProc can be compared though their line numbers differ.
    QStringList ErrosSemLinha(const QByteArray& xml, const QString& xsd) const
    {
        QStringList erros = test::schema::Validate(xml, Schema(xsd));
        erros.replaceInStrings(QRegularExpression(QStringLiteral(" \\(line \\d+\\)$")), QString());
        return erros;
    }

    QString nfce_;
    // Bound to the component and its collection, so it finds held invoices and writes their files;
    // declared after nfce_, so it is built last.
    TNFeConsulta consulta_{nfe_, nfe_.NotasFiscais()};
};

// The body sent must equal the published example byte for byte once whitespace between tags is
// removed. The tests also pin how the endpoint section is picked.
TEST_F(WsConsulta, RequestEqualsTheExampleAndFollowsTheKeysModel)
{
    FISCAL_REQUIRE_SHARED(exemplo, "fixtures/xml/exemplo_request_consulta_chave.xml");
    // The example's key fails the modulo-11 check (digit 0 where 9 is due): the request is
    // compared with the key's check digit mended.
    const QString chaveExemplo = QStringLiteral("43211105730928000145650010000002401717268129");
    const QString esperado = QString::fromUtf8(test::ReadBytes(exemplo))
                                 .trimmed()
                                 .replace(QRegularExpression(QStringLiteral(">\\s+<")), "><")
                                 .replace(chaveExemplo.left(43) + QLatin1Char('0'), chaveExemplo);
    const QString chaveNFe = QStringLiteral("35101158716523000119550010000000011003000000");

    // 217 is the answer the tests call unknown; only the request is checked here.
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(217, QString(), chaveExemplo)));
    consulta_.SetNFeChave(chaveExemplo);
    consulta_.Executar();
    ASSERT_EQ(enviados_.size(), 1);
    const QString envelope = QString::fromUtf8(enviados_.first());
    // Only the SOAP 1.2 body is compared, since the envelope around it is not part of the example.
    const QString corpo = RetornarConteudoEntre(envelope, QStringLiteral("<soap12:Body>"), QStringLiteral("</soap12:Body>"));
    EXPECT_EQ(corpo, esperado);
    EXPECT_EQ(acoes_.first(), QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF"));
    // At layout 4.00 no SOAP header is sent.
    EXPECT_FALSE(envelope.contains(QStringLiteral(":Header")));

    // The older layout's header carries the key's state, not the configured one.
    nfe_.Configuracoes().Geral().VersaoDF = TpcnVersaoDF::ve310;
    // At layout 3.10 a header is sent, and its cUF is 43 from the first two digits of the key,
    // whatever state is configured.
    consulta_.Executar();
    EXPECT_TRUE(QString::fromUtf8(enviados_.last())
                    .contains(QStringLiteral("<nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsulta2\">"
                                             "<cUF>43</cUF><versaoDados>3.10</versaoDados></nfeCabecMsg>")))
        << enviados_.last().toStdString();
    // Restores 4.00 so the routing cases below run on the current layout.
    nfe_.Configuracoes().Geral().VersaoDF = TpcnVersaoDF::ve400;

    struct Caso {
        const char* nome;
        TpcnModeloDF configurado;
        QString chave;
        QString secao;
    };
    // In the first two cases the configured model differs from the key's model. The expected
    // sections show that the key's model and state pick the endpoint, and the key's model 65 goes
    // to an NFCe section.
    const Caso casos[] = {
        {"NFC-e key, NF-e configured", TpcnModeloDF::moNFe, chaveExemplo, QStringLiteral("/NFCe_RS_H/")},
        {"NF-e key, NFC-e configured", TpcnModeloDF::moNFCe, chaveNFe, QStringLiteral("/NFe_SP_H/")},
        {"NF-e key, NF-e configured", TpcnModeloDF::moNFe, chaveNFe, QStringLiteral("/NFe_SP_H/")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe_.Configuracoes().Geral().SetModeloDF(c.configurado);
        // Cleared per case so exactly one address is checked per consultation.
        urls_.clear();
        consulta_.SetNFeChave(c.chave);
        EXPECT_NO_THROW(consulta_.Executar());
        ASSERT_EQ(urls_.size(), 1);
        EXPECT_TRUE(urls_.first().contains(c.secao)) << urls_.first().toStdString();
    }
}

// SetNFeChave drops dots and blanks, then checks the length and the check digit before anything is
// sent. A rejected key raises ERORuNFeException quoting the input as given and leaves the previous
// key set.
TEST_F(WsConsulta, KeyIsCheckedBeforeAnythingIsSent)
{
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(217)));
    struct Caso {
        const char* nome;
        QString valor;
        bool aceita;
    };
    const Caso casos[] = {
        {"dotted and blank", QStringLiteral("4120.0323.2850.8900.0185 6500.1000.0013.0518.1782.2496"), true},
        {"43 digits", kChave.left(43), false},
        {"43 digits with dots", QStringLiteral("4120.0323.2850.8900.0185.6500.1000.0013.0518.1782.249"), false},
        {"wrong check digit", kChave.left(43) + QLatin1Char('7'), false},
        {"empty", QString(), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A known valid key is set first, so a rejected value can be shown to leave it unchanged.
        consulta_.SetNFeChave(QStringLiteral("35101158716523000119550010000000011003000000"));
        if (c.aceita) {
            EXPECT_NO_THROW(consulta_.SetNFeChave(c.valor));
            // The dotted and blank-separated form is stored as the plain 44 digits.
            EXPECT_EQ(consulta_.NFeChave(), kChave);
            continue;
        }
        try {
            consulta_.SetNFeChave(c.valor);
            ADD_FAILURE() << "no exception";
        } catch (const ERORuNFeException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Chave \"") + c.valor + QStringLiteral("\" inválida."));
        }
        EXPECT_EQ(consulta_.NFeChave(), QStringLiteral("35101158716523000119550010000000011003000000"));
    }
    // No case reached the network, the accepted one included, since nothing here calls Executar.
    EXPECT_TRUE(enviados_.isEmpty());
}

// The answers against the HTTPS double: result, protocol, the held invoice and its files.
TEST_F(WsConsulta, AnswersAgainstTheDouble)
{
    // Runs against a real HTTPS server that demands a client certificate, so transport and TLS
    // settings take part.
    test::UseTestCaForHttps();
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    Tabela(srv.Url(QString()));
    // With OnTransmit cleared, the component sends over the network to the double instead of
    // taking the queued replies.
    nfe_.OnTransmit = nullptr;
    const auto& cert = test::ClienteTeste();
    auto& c = nfe_.Configuracoes();
    c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
    c.Certificados().SetDadosPFX(cert.pfx);
    c.Certificados().SetSenha(cert.password);

    // The fixture already fails its own schema, so its errors are read once and used as the
    // baseline for the rewritten file.
    const QStringList errosDaNota = ErrosSemLinha(test::ReadBytes(nfce_), QStringLiteral("nfe_v4.00.xsd"));
    struct Caso {
        const char* nome;
        QString resposta;
        bool resultado;
        QString protocolo;
        int cStatNota;
        bool reescrito;
        bool comEventos;
    };
    // Columns: return value, protocol taken, cStat written into the invoice, whether the source is
    // rewritten with a standard copy made, and whether the combined events file appears. For "101
    // cancelled by event" the protocol is the cancellation's, yet the invoice keeps 100, since
    // AtualizarXMLCancelado is off by default.
    const Caso casos[] = {
        {"100 authorised", RetConsSit(100, ProtNFe(100)), true, kProtAut, 100, true, false},
        {"150 authorised late", RetConsSit(150, ProtNFe(150)), true, kProtAut, 150, true, false},
        {"110 denied", RetConsSit(110, ProtNFe(110)), true, kProtAut, 110, true, false},
        {"101 cancelled by event", RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento()), true, kProtCanc, 100,
         true, true},
        {"217 unknown", RetConsSit(217), false, QString(), 217, false, false},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        // The output folder is emptied and the invoice reloaded for each case, so earlier writes
        // cannot satisfy later checks.
        QDir(dir_.File(QStringLiteral("nfe"))).removeRecursively();
        const QString origem = dir_.File(QStringLiteral("entrada/venda.xml"));
        NotaFiscal& nota = Carregar(origem);
        const QByteArray antes = test::ReadBytes(origem);
        // The standard name is computed before the call, so its existence afterwards shows whether
        // the copy was written.
        const QString padrao = nota.CalcularNomeArquivoCompleto();
        srv.SetDefaultAnswer(test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), k.resposta)));

        consulta_.SetNFeChave(kChave);
        EXPECT_EQ(consulta_.Executar(), k.resultado);
        EXPECT_EQ(consulta_.Protocolo(), k.protocolo);
        // A reception time is kept exactly when a protocol was taken.
        EXPECT_EQ(consulta_.DhRecbto() != 0, !k.protocolo.isEmpty());
        EXPECT_EQ(nota.NFe().procNFe.cStat, k.cStatNota);
        EXPECT_EQ(consulta_.Msg.isEmpty(), false);

        const QByteArray depois = test::ReadBytes(origem);
        EXPECT_EQ(depois != antes, k.reescrito);
        EXPECT_EQ(QFileInfo::exists(padrao), k.reescrito);
        // The combined file sits beside the standard copy and is named after the key with
        // "-NFeDFe.xml".
        const QString dfe = QFileInfo(padrao).absolutePath() + QLatin1Char('/') + kChave + QStringLiteral("-NFeDFe.xml");
        EXPECT_EQ(QFileInfo::exists(dfe), k.comEventos);
        if (k.reescrito) {
            EXPECT_TRUE(depois.contains("<nfeProc"));
            // The fixture's own NFe has a schema error (xFant in dest); the wrapper adds none.
            EXPECT_EQ(ErrosSemLinha(depois, QStringLiteral("procNFe_v4.00.xsd")), errosDaNota);
            EXPECT_EQ(test::schema::XPathString(depois, "string(/n:nfeProc/n:protNFe/n:infProt/n:nProt)"), kProtAut);
            EXPECT_EQ(test::ReadBytes(padrao), depois);
        }
        if (k.comEventos) {
            const QByteArray combinado = test::ReadBytes(dfe);
            EXPECT_EQ(test::schema::XPathString(combinado, "name(/*)"), QStringLiteral("NFeDFe"));
            EXPECT_EQ(test::schema::XPathString(combinado, "string(/NFeDFe/procNFe/n:NFe/n:infNFe/@Id)"),
                      QStringLiteral("NFe") + kChave);
            EXPECT_EQ(test::schema::XPathString(combinado, "string(/NFeDFe/procNFe/protNFe/infProt/nProt)"),
                      kProtAut);
            EXPECT_EQ(test::schema::XPathString(
                          combinado, "string(/NFeDFe/procEventoNFe/procEventoNFe/retEvento/infEvento/nProt)"),
                      kProtCanc);
            // The returned combined text equals the file's bytes.
            EXPECT_EQ(consulta_.RetNFeDFe().toUtf8(), combinado);
        }
    }
    const auto reqs = srv.Requests();
    ASSERT_FALSE(reqs.isEmpty());
    // The key's state 41 and production environment pick the PR production section.
    EXPECT_TRUE(reqs.first().path.startsWith(QStringLiteral("/NFCe_PR_P/"))) << reqs.first().path.toStdString();
    EXPECT_TRUE(reqs.first().body.contains(kChave.toLatin1()));
}

// A registration whose reason runs over lines: the consultation reads it with its line ends as XML
// reads them (LF), while the events kept beside the invoice hold the bytes the authority sent.
TEST_F(WsConsulta, AnEventOverLinesIsKeptAsSent)
{
    // The answer's cStat 101 makes the cancellation's reason the Msg. XML parsing turns CRLF and a
    // lone CR into LF there, while RetNFeDFe keeps the event text exactly as received.
    Carregar(dir_.File(QStringLiteral("entrada/venda.xml")));
    const QString evento = ProcEventoCancelamento().replace(
        QStringLiteral("<xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"),
        QStringLiteral("<xMotivo>Evento registrado\r\ne vinculado\ra NF-e</xMotivo>"));
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(101, ProtNFe(100) + evento)));
    consulta_.SetNFeChave(kChave);
    ASSERT_TRUE(consulta_.Executar()) << consulta_.Msg.toStdString();
    EXPECT_EQ(consulta_.Protocolo(), kProtCanc);
    EXPECT_EQ(consulta_.Msg, QStringLiteral("Evento registrado\ne vinculado\na NF-e"));
    EXPECT_TRUE(consulta_.RetNFeDFe().contains(evento)) << consulta_.RetNFeDFe().toStdString();
}

// Either way Protocolo() reports the cancellation protocol. Only with AtualizarXMLCancelado on
// does the invoice take 101 and the file take kProtCanc.
TEST_F(WsConsulta, CancelledInvoiceTakesTheCancellationProtocolOnlyWhenAsked)
{
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento())));
    struct Caso {
        const char* nome;
        bool atualizarCancelado;
        int cStatNota;
        QString protocoloNoArquivo;
    };
    const Caso casos[] = {
        {"off: the authorisation is written", false, 100, kProtAut},
        {"on: the cancellation is written", true, 101, kProtCanc},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe_.Configuracoes().Geral().AtualizarXMLCancelado = c.atualizarCancelado;
        const QString origem = dir_.File(QStringLiteral("entrada/venda.xml"));
        NotaFiscal& nota = Carregar(origem);
        consulta_.SetNFeChave(kChave);
        EXPECT_TRUE(consulta_.Executar());
        EXPECT_EQ(consulta_.Protocolo(), kProtCanc);
        EXPECT_EQ(nota.NFe().procNFe.cStat, c.cStatNota);
        // One event is taken from the answer in both settings.
        EXPECT_EQ(consulta_.procEventoNFe().Count(), 1);
        // Regenerated from the model, the invoice may take another key and file name: the
        // fixture's key says emission type 1 while its fields say 7.
        const QByteArray escrito = test::ReadBytes(nota.NomeArq());
        EXPECT_EQ(test::schema::XPathString(escrito, "string(/n:nfeProc/n:protNFe/n:infProt/n:nProt)"),
                  c.protocoloNoArquivo);
    }
}

// With digest checking on, a digVal other than the invoice's raises ERORuDFeException naming the
// key. The consultation still records the answer's cStat, protocol and digVal, but the invoice,
// its source file and the output folder are left as they were.
TEST_F(WsConsulta, DigestMismatchLeavesTheInvoiceAndItsFile)
{
    const QString origem = dir_.File(QStringLiteral("entrada/venda.xml"));
    NotaFiscal& nota = Carregar(origem);
    const QByteArray xmlAntes = nota.XMLOriginal();
    const QByteArray arquivoAntes = test::ReadBytes(origem);
    const QString outro = QStringLiteral("Zm9yYS1kZS1vdXRyby1kb2N1bWU=");
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100, outro))));

    consulta_.SetNFeChave(kChave);
    try {
        consulta_.Executar();
        ADD_FAILURE() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("DigestValue do documento ") + kChave +
                                         QStringLiteral(" não confere.")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(consulta_.cStat(), 100);
    EXPECT_EQ(consulta_.Protocolo(), kProtAut);
    EXPECT_EQ(consulta_.protNFe().digVal, outro);
    EXPECT_EQ(nota.XMLOriginal(), xmlAntes);
    EXPECT_EQ(nota.NFe().procNFe.cStat, 0);
    EXPECT_EQ(test::ReadBytes(origem), arquivoAntes);
    EXPECT_FALSE(QDir(dir_.File(QStringLiteral("nfe"))).exists());

    // The digest is Base64 text: in another letter case it is another digest. With the check off
    // another digest is not raised, but the answer is not taken either.
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100, kDigest.toLower()))));
    EXPECT_THROW(consulta_.Executar(), ERORuDFeException);
    EXPECT_EQ(nota.XMLOriginal(), xmlAntes);
    EXPECT_EQ(test::ReadBytes(origem), arquivoAntes);
    EXPECT_FALSE(QDir(dir_.File(QStringLiteral("nfe"))).exists());
    // With the check off, a mismatching digest no longer throws, but the answer is not taken as
    // the invoice's own and Executar returns false.
    nfe_.Configuracoes().Geral().ValidarDigest = false;
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100, outro))));
    EXPECT_FALSE(consulta_.Executar());
    EXPECT_FALSE(consulta_.RespostaPropria());
}

TEST_F(WsConsulta, FailuresAndForeignKeysWriteNothing)
{
    const QString origem = dir_.File(QStringLiteral("entrada/venda.xml"));
    NotaFiscal& nota = Carregar(origem);
    const QByteArray antes = test::ReadBytes(origem);
    const QByteArray xmlAntes = nota.XMLOriginal();
    // Checks the three things every failure must leave alone: the source bytes, the absent output
    // folder, and the invoice's original XML.
    const auto nadaEscrito = [&] {
        EXPECT_EQ(test::ReadBytes(origem), antes);
        EXPECT_FALSE(QDir(dir_.File(QStringLiteral("nfe"))).exists());
        EXPECT_EQ(nota.XMLOriginal(), xmlAntes);
    };

    // A key the component does not hold: the answer is reported, nothing is touched.
    const QString outra = QStringLiteral("35101158716523000119550010000000011003000000");
    // The other key and environment 2 agree with each other, so the answer is taken and reported,
    // but it belongs to no held invoice, so nothing is written.
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100, kDigest, outra, 2), outra, 2)));
    consulta_.SetNFeChave(outra);
    EXPECT_TRUE(consulta_.Executar());
    EXPECT_EQ(consulta_.Protocolo(), kProtAut);
    EXPECT_EQ(nota.NFe().procNFe.cStat, 0);
    nadaEscrito();

    consulta_.SetNFeChave(kChave);
    // A transport fault.
    nfe_.OnTransmit = [](const QByteArray&, const QString&, const QString&, const QString&, QByteArray&, int&,
                         int& interno) { interno = 7; };
    EXPECT_THROW(consulta_.Executar(), ERORuDFeException);
    nadaEscrito();

    // An answer without a readable document.
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), QStringLiteral("<outroDoc><cStat>100</cStat></outroDoc>")));
    // A well-formed reply with no consultation result gives false and leaves cStat at 0.
    EXPECT_FALSE(consulta_.Executar());
    EXPECT_EQ(consulta_.cStat(), 0);
    EXPECT_EQ(nota.NFe().procNFe.cStat, 0);
    nadaEscrito();

    // No answer element at all: a reply that is not understood says nothing of the invoice.
    Responder("<html>erro</html>");
    // A reply that is not a SOAP envelope gives false, is not counted as the consultation's own
    // answer, and Msg says so.
    EXPECT_FALSE(consulta_.Executar());
    EXPECT_FALSE(consulta_.RespostaPropria());
    EXPECT_TRUE(consulta_.Msg.contains(QStringLiteral("envelope SOAP"))) << consulta_.Msg.toStdString();
    nadaEscrito();

    // No answer at all.
    Responder(QByteArray());
    // An empty reply raises instead of returning false.
    EXPECT_THROW(consulta_.Executar(), ERORuDFeException);
    nadaEscrito();
}

// An old-layout cancellation group of the key.
QString RetCancNFe(const QString& chave = kChave)
{
    // An old-layout cancellation (cStat 101 with kProtCanc) for the given key, used to check that
    // its key is matched like an event's.
    return QStringLiteral("<retCancNFe versao=\"2.00\"><infCanc><tpAmb>1</tpAmb><verAplic>PR-v2</verAplic>"
                          "<cStat>101</cStat><xMotivo>Cancelamento homologado</xMotivo><cUF>41</cUF><chNFe>%1</chNFe>"
                          "<dhRecbto>2020-03-11T16:00:05-03:00</dhRecbto><nProt>%2</nProt></infCanc></retCancNFe>")
        .arg(chave, kProtCanc);
}

// A result whose own cStat is followed by a second one.
QString DoisCStat(int primeiro, int segundo, const QString& grupos = QString())
{
    // The search string includes "<xMotivo>Situacao", so only the result's own cStat gets doubled
    // and a protocol's cStat inside grupos stays single. DoisCStat(217, 100) yields
    // "<cStat>217</cStat><cStat>100</cStat>".
    const QString proprio = QStringLiteral("<cStat>%1</cStat><xMotivo>Situacao").arg(primeiro);
    QString r = RetConsSit(primeiro, grupos);
    r.replace(proprio, QStringLiteral("<cStat>%1</cStat><cStat>%2</cStat><xMotivo>Situacao").arg(primeiro).arg(segundo));
    return r;
}

// The consultation's result wrapper around `documento`.
QString Envolto(const QString& documento) { return test::ResultMsg(QStringLiteral("NFeConsultaProtocolo4"), documento); }

// The service's own header.
const QString kCabecalho = QStringLiteral(
    "<nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\"><cUF>41</cUF>"
    "<versaoDados>4.00</versaoDados></nfeCabecMsg>");

// An answer counts only for its own question: one consultation result, for the key and environment
// asked, its protocol for that key and environment and, for a held invoice, with the invoice's own
// digest, exactly. An answer that says two things (a "not found" carrying what shows the invoice
// used, two statuses, a SOAP Fault beside the result) says nothing. Any such answer is refused
// whole: no protocol, nothing written into the invoice or its files, and Msg names what disagrees.
TEST_F(WsConsulta, AnAnswerToAnotherQuestionIsNotTaken)
{
    const QString origem = dir_.File(QStringLiteral("entrada/venda.xml"));
    // Differs from kChave only in its number and check digit and is itself valid, so a refusal is
    // about the mismatch, not the key's form.
    const QString outra = QStringLiteral("41200323285089000185650010000013061817822493");
    ASSERT_TRUE(ValidarChave(outra));
    const QString outroDigest = QStringLiteral("Zm9yYS1kZS1vdXRyby1kb2N1bWU=");
    const QString inutilizacao = QStringLiteral(
        "<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut><tpAmb>1</tpAmb>"
        "<verAplic>PR</verAplic><cStat>102</cStat><xMotivo>Inutilizacao homologada</xMotivo><cUF>41</cUF>"
        "</infInut></retInutNFe>");
    const auto soap = [](const QString& documento) {
        return SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), documento);
    };
    const QByteArray fault = "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
                             "<soap:Reason><soap:Text xml:lang=\"pt\">Erro interno</soap:Text></soap:Reason></soap:Fault>";
    // The fault is placed after the result, and then before another result, so its position cannot
    // decide acceptance.
    QByteArray faultDepois = soap(RetConsSit(217));
    faultDepois.replace("</soap:Body>", fault + "</soap:Body>");
    QByteArray faultAntes = soap(RetConsSit(100, ProtNFe(100)));
    faultAntes.replace("<soap:Body>", "<soap:Body>" + fault);
    // Drops the result's own cStat, leaving only the cStat inside protNFe.
    QString semCStat = RetConsSit(100, ProtNFe(100));
    semCStat.replace(QStringLiteral("<cStat>100</cStat><xMotivo>Situacao"), QStringLiteral("<xMotivo>Situacao"));
    const QString cartaDeCorrecao = ProcEvento(kChave, 1, QStringLiteral("110110"));
    QString casoTrocado = kDigest;
    // Flips the case of each letter, giving a digVal that equals kDigest only when compared
    // without regard to case.
    for (QChar& ch : casoTrocado)
        ch = ch.isUpper() ? ch.toLower() : ch.toUpper();
    // motivo defaults to empty, which any Msg contains, so only the named cases check the reason's
    // wording.
    struct Caso {
        const char* nome;
        QByteArray resposta;
        bool propria;
        bool resultado;
        QString motivo = {};  // part of Msg naming what disagrees
    };
    const Caso casos[] = {
        {"100 for the key asked", soap(RetConsSit(100, ProtNFe(100))), true, true},
        {"217 for the key asked", soap(RetConsSit(217)), true, false},
        {"100 naming another key, with its protocol", soap(RetConsSit(100, ProtNFe(100, kDigest, outra), outra)), false,
         false},
        {"217 naming another key", soap(RetConsSit(217, QString(), outra)), false, false},
        {"100 for the key, with another key's protocol", soap(RetConsSit(100, ProtNFe(100, kDigest, outra))), false,
         false},
        {"100 of the other environment", soap(RetConsSit(100, ProtNFe(100), kChave, 2)), false, false},
        {"a protocol of another digest", soap(RetConsSit(100, ProtNFe(100, outroDigest))), false, false},
        {"two results in one body, the first for another key",
         soap(RetConsSit(217, QString(), outra) + RetConsSit(100, ProtNFe(100))), false, false},
        {"another service's answer before the result", soap(inutilizacao + RetConsSit(100, ProtNFe(100))), false, false},
        {"217 carrying the key's protocol 100", soap(RetConsSit(217, ProtNFe(100))), false, false,
         QStringLiteral("protocolo")},
        {"217 carrying another key's protocol", soap(RetConsSit(217, ProtNFe(100, kDigest, outra))), false, false,
         QStringLiteral("protocolo")},
        {"217 carrying the key's cancellation event", soap(RetConsSit(217, ProcEventoCancelamento())), false, false,
         QStringLiteral("evento")},
        {"217 carrying another key's cancellation event", soap(RetConsSit(217, ProcEventoCancelamento(outra))), false,
         false, QStringLiteral("evento")},
        {"217 carrying an old-layout cancellation", soap(RetConsSit(217, RetCancNFe())), false, false,
         QStringLiteral("cancelamento")},
        {"101 with another key's cancellation event",
         soap(RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento(outra))), false, false,
         QStringLiteral("o evento é da chave ") + outra},
        {"101 with its cancellation event of the other environment",
         soap(RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento(kChave, 2))), false, false,
         QStringLiteral("o evento é do ambiente 2")},
        {"101 with another key's old-layout cancellation", soap(RetConsSit(101, RetCancNFe(outra))), false, false,
         QStringLiteral("o cancelamento é da chave ") + outra},
        {"100 with its cancellation registered", soap(RetConsSit(100, ProtNFe(100) + ProcEventoCancelamento())), false,
         false, QStringLiteral("a resposta 100 (autorizada) traz um cancelamento registrado")},
        {"150 with its cancellation by substitution registered late",
         soap(RetConsSit(150, ProtNFe(150) + ProcEvento(kChave, 1, QStringLiteral("110112"), 155))), false, false,
         QStringLiteral("a resposta 150 (autorizada) traz um cancelamento registrado")},
        {"100 with a correction letter, then its cancellation registered",
         soap(RetConsSit(100, ProtNFe(100) + cartaDeCorrecao + ProcEventoCancelamento())), false, false,
         QStringLiteral("cancelamento registrado")},
        {"101 with its cancellation registered", soap(RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento())), true,
         true},
        {"100 with a correction letter registered", soap(RetConsSit(100, ProtNFe(100) + cartaDeCorrecao)), true, true},
        {"217 then 100", soap(DoisCStat(217, 100)), false, false, QStringLiteral("mais de um cStat")},
        {"100 then 217", soap(DoisCStat(100, 217, ProtNFe(100))), false, false, QStringLiteral("mais de um cStat")},
        {"no cStat of its own, only its protocol's", soap(semCStat), false, false, QStringLiteral("não traz o seu cStat")},
        {"a SOAP Fault after the result", faultDepois, false, false, QStringLiteral("Fault")},
        {"a SOAP Fault before the result", faultAntes, false, false, QStringLiteral("Fault")},
        {"a digVal differing only in letter case", soap(RetConsSit(100, ProtNFe(100, casoTrocado))), false, false,
         QStringLiteral("digVal")},
        {"a protocol of the other environment", soap(RetConsSit(100, ProtNFe(100, kDigest, kChave, 2))), false, false,
         QStringLiteral("o protocolo é do ambiente 2")},
        // The reply is one document: only the one result in the one wrapper of the body counts.
        {"two wrappers, 217 then 100 with the protocol",
         test::SoapEnvelope(Envolto(RetConsSit(217)) + Envolto(RetConsSit(100, ProtNFe(100)))), false, false},
        {"two wrappers, 100 with the protocol then 217",
         test::SoapEnvelope(Envolto(RetConsSit(100, ProtNFe(100))) + Envolto(RetConsSit(217))), false, false},
        {"a bare result 100 before the wrapper", test::SoapEnvelope(RetConsSit(100, ProtNFe(100)) + Envolto(RetConsSit(217))),
         false, false},
        {"a bare result 100 after the wrapper", test::SoapEnvelope(Envolto(RetConsSit(217)) + RetConsSit(100, ProtNFe(100))),
         false, false},
        {"a bare protocol after the wrapper", test::SoapEnvelope(Envolto(RetConsSit(217)) + ProtNFe(100)), false, false},
        {"the key's protocol in the SOAP header", test::SoapEnvelope(Envolto(RetConsSit(217)), kCabecalho + ProtNFe(100)),
         false, false, QStringLiteral("protNFe")},
        {"a result in the SOAP header", test::SoapEnvelope(Envolto(RetConsSit(217)), RetConsSit(100, ProtNFe(100))), false,
         false},
        {"the own cStat 100 after an unknown element holding a 217",
         soap(RetConsSit(100, ProtNFe(100)).replace(QStringLiteral("<cStat>100</cStat>"),
                                                     QStringLiteral("<xObs><cStat>217</cStat></xObs><cStat>100</cStat>"))),
         false, false, QStringLiteral("xObs")},
        {"a 217 of another key after an unknown element holding the key",
         soap(RetConsSit(217, QString(), outra)
                  .replace(QStringLiteral("<chNFe>"), QStringLiteral("<extra><chNFe>") + kChave +
                                                          QStringLiteral("</chNFe></extra><chNFe>"))),
         false, false},
        {"a field holding an element", soap(RetConsSit(217).replace(QStringLiteral("<tpAmb>1</tpAmb>"),
                                                                    QStringLiteral("<tpAmb><cStat>100</cStat>1</tpAmb>"))),
         false, false},
        {"not well-formed", soap(RetConsSit(217)).replace("</nfeResultMsg>", ""), false, false},
        {"a comment in the body holding a 217 before the answer",
         test::SoapEnvelope(QStringLiteral("<!--") + Envolto(RetConsSit(217)) + QStringLiteral("-->") +
                  Envolto(RetConsSit(100, ProtNFe(100)))),
         true, true},
        {"a comment before the envelope holding a 217",
         QByteArray("<!--") + soap(RetConsSit(217)).mid(38) + "-->" + soap(RetConsSit(100, ProtNFe(100))).mid(38),
         true, true},
        {"an authorised answer under the nfe prefix in a soap12 envelope",
         SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), test::ComPrefixoNFe(RetConsSit(100, ProtNFe(100))),
                    QStringLiteral("soap12")),
         true, true},
        {"a 217 under the nfe prefix", soap(test::ComPrefixoNFe(RetConsSit(217))), true, false},
        {"a pretty-printed 217 with a SOAP header",
         QByteArray(test::SoapEnvelope(Envolto(RetConsSit(217)), kCabecalho)).replace("><", ">\r\n\t<"), true, false},
    };
    // Digest checking is off, so "a protocol of another digest" and the case-flipped digVal are
    // refused by the answer-matching rules rather than by the digest check.
    nfe_.Configuracoes().Geral().ValidarDigest = false;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts with no output folder and a freshly loaded invoice, so nothing written
        // by one case can pass the next.
        QDir(dir_.File(QStringLiteral("nfe"))).removeRecursively();
        NotaFiscal& nota = Carregar(origem);
        const QByteArray antes = test::ReadBytes(origem);
        const QByteArray xmlAntes = nota.XMLOriginal();
        Responder(c.resposta);
        consulta_.SetNFeChave(kChave);
        EXPECT_EQ(consulta_.Executar(), c.resultado);
        EXPECT_EQ(consulta_.RespostaPropria(), c.propria);
        // Accepted answers only need the expected return value; refused ones must also leave
        // everything below untouched.
        if (c.propria)
            continue;
        EXPECT_TRUE(consulta_.Protocolo().isEmpty()) << consulta_.Protocolo().toStdString();
        EXPECT_EQ(consulta_.DhRecbto(), 0);
        // Msg must name the key asked and, where given, what disagreed.
        EXPECT_TRUE(consulta_.Msg.contains(kChave)) << consulta_.Msg.toStdString();
        EXPECT_TRUE(consulta_.Msg.contains(c.motivo)) << consulta_.Msg.toStdString();
        EXPECT_EQ(nota.NFe().procNFe.cStat, 0);
        EXPECT_EQ(nota.XMLOriginal(), xmlAntes);
        EXPECT_EQ(test::ReadBytes(origem), antes);
        EXPECT_FALSE(QDir(dir_.File(QStringLiteral("nfe"))).exists());
    }
}

TEST_F(WsConsulta, FileOfSeveralInvoicesIsLeftWhole)
{
    FISCAL_REQUIRE_SHARED(outra, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    const QString origem = dir_.File(QStringLiteral("entrada/lote.xml"));
    // Two invoices in one file: the NFC-e fixture, a newline, then the NF-e without its XML
    // declaration.
    const QByteArray lote = test::ReadBytes(nfce_).trimmed() + "\n" +
                            RemoverDeclaracaoXML(QString::fromUtf8(test::ReadBytes(outra))).trimmed().toUtf8();
    Carregar(origem, lote);
    ASSERT_EQ(nfe_.NotasFiscais().Count(), 2);
    NotaFiscal& nota = nfe_.NotasFiscais().Items(0);
    const QString padrao = nota.CalcularNomeArquivoCompleto();

    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100))));
    consulta_.SetNFeChave(kChave);
    EXPECT_TRUE(consulta_.Executar());
    // The batch file keeps its bytes, the confirmed invoice goes to its standard name, and only
    // that invoice's NomeArq moves there.
    EXPECT_EQ(test::ReadBytes(origem), lote);
    ASSERT_TRUE(QFileInfo::exists(padrao));
    EXPECT_EQ(test::schema::XPathString(test::ReadBytes(padrao), "string(/n:nfeProc/n:protNFe/n:infProt/n:nProt)"),
              kProtAut);
    EXPECT_EQ(nota.NomeArq(), padrao);
    EXPECT_EQ(nfe_.NotasFiscais().Items(1).NomeArq(), origem);
}

// The confirmed copy goes to the standard name only when that name is free or holds this invoice
// alone; a file there holding anything else keeps its bytes and the copy is written beside it.
TEST_F(WsConsulta, ConfirmedCopyNeverReplacesAnotherInvoice)
{
    FISCAL_REQUIRE_SHARED(outra, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    const QByteArray nfce = test::ReadBytes(nfce_).trimmed();
    const QByteArray nfe55 = test::ReadBytes(outra).trimmed();
    const QByteArray lote = nfce + "\n" + RemoverDeclaracaoXML(QString::fromUtf8(nfe55)).trimmed().toUtf8();
    // Loaded into a scratch file only to learn the standard name. aParte is the key with
    // "-nfe-1.xml" beside it, where the copy goes when the standard name is taken.
    Carregar(dir_.File(QStringLiteral("tmp.xml")), nfce);
    const QString padrao = nfe_.NotasFiscais().Items(0).CalcularNomeArquivoCompleto();
    const QString aParte = QFileInfo(padrao).absolutePath() + QLatin1Char('/') + kChave + QStringLiteral("-nfe-1.xml");

    struct Origem {
        const char* nome;
        QString caminho;
        QByteArray conteudo;
    };
    const Origem origens[] = {
        {"invoice of a batch", dir_.File(QStringLiteral("entrada/lote.xml")), lote},
        {"invoice alone under another name", dir_.File(QStringLiteral("entrada/venda.xml")), nfce},
    };
    struct NoPadrao {
        const char* nome;
        QByteArray conteudo;  // empty: the name is free
        bool substitui;
    };
    // substitui says whether the standard name may be replaced: only when it is free or holds
    // exactly this invoice. A batch containing it or an unreadable file counts as taken.
    const NoPadrao padroes[] = {
        {"free", QByteArray(), true},
        {"the same invoice", nfce, true},
        {"another invoice", nfe55, false},
        {"a batch with this invoice", lote, false},
        {"an unreadable file", "<NFe><infNFe", false},
    };
    for (const Origem& o : origens) {
        for (const NoPadrao& p : padroes) {
            SCOPED_TRACE(std::string(o.nome) + " / standard name holds " + p.nome);
            QDir(dir_.File(QStringLiteral("nfe"))).removeRecursively();
            // Empty content leaves the standard name free.
            if (!p.conteudo.isEmpty()) {
                QDir().mkpath(QFileInfo(padrao).absolutePath());
                QFile f(padrao);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(p.conteudo);
                f.close();
            }
            NotaFiscal& nota = Carregar(o.caminho, o.conteudo);

            Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100))));
            consulta_.SetNFeChave(kChave);
            EXPECT_TRUE(consulta_.Executar());

            const QString copia = p.substitui ? padrao : aParte;
            ASSERT_TRUE(QFileInfo::exists(copia));
            EXPECT_EQ(test::schema::XPathString(test::ReadBytes(copia),
                                                "string(/n:nfeProc/n:protNFe/n:infProt/n:nProt)"),
                      kProtAut);
            // A taken standard name keeps its original bytes.
            if (!p.substitui) {
                EXPECT_EQ(test::ReadBytes(padrao), p.conteudo);
            }
            // Only the batch source is checked for unchanged bytes; for it, NomeArq must follow
            // the copy to wherever it was written.
            if (o.conteudo == lote) {
                EXPECT_EQ(test::ReadBytes(o.caminho), lote);
                EXPECT_EQ(nota.NomeArq(), copia);
            }
        }
    }
}

// Each consultation goes out in the environment of the invoice consulted, whatever the first held
// invoice is; a key not held goes out in the configured one.
TEST_F(WsConsulta, EachKeyIsConsultedInItsOwnInvoicesEnvironment)
{
    // The batch's first invoice is homologation and its second is production, so taking the first
    // invoice's environment would fail the first case.
    FISCAL_REQUIRE_SHARED(outra, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    // A homologation NF-e first, then the production NFC-e.
    const QByteArray lote = test::ReadBytes(outra).trimmed() + "\n" +
                            RemoverDeclaracaoXML(QString::fromUtf8(test::ReadBytes(nfce_))).trimmed().toUtf8();
    Carregar(dir_.File(QStringLiteral("entrada/lote.xml")), lote);
    ASSERT_EQ(nfe_.NotasFiscais().Count(), 2);
    ASSERT_EQ(nfe_.NotasFiscais().Items(0).NFe().Ide.tpAmb, TpcnTipoAmbiente::taHomologacao);
    ASSERT_EQ(nfe_.NotasFiscais().Items(1).NFe().Ide.tpAmb, TpcnTipoAmbiente::taProducao);

    struct Caso {
        const char* nome;
        TpcnTipoAmbiente configurado;
        QString chave;
        const char* tpAmb;
        const char* secao;
    };
    // Each configured environment is the opposite of the expected one for held keys, while the
    // unheld key follows the configuration. tpAmb 1 goes with "_P/" and 2 with "_H/".
    const Caso casos[] = {
        {"held production invoice", TpcnTipoAmbiente::taHomologacao, kChave, "1", "_P/"},
        {"held homologation invoice", TpcnTipoAmbiente::taProducao,
         QStringLiteral("35101158716523000119550010000000011003000000"), "2", "_H/"},
        {"key not held", TpcnTipoAmbiente::taProducao, QStringLiteral("43211105730928000145650010000002401717268129"), "1",
         "_P/"},
    };
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(217, QString())));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe_.Configuracoes().WebServices().Ambiente = c.configurado;
        // Both capture lists are cleared, so each case checks exactly one request.
        enviados_.clear();
        urls_.clear();
        consulta_.SetNFeChave(c.chave);
        EXPECT_NO_THROW(consulta_.Executar());
        ASSERT_EQ(enviados_.size(), 1);
        EXPECT_TRUE(enviados_.first().contains("<tpAmb>" + QByteArray(c.tpAmb) + "</tpAmb>"))
            << enviados_.first().toStdString();
        EXPECT_TRUE(urls_.first().contains(QLatin1String(c.secao))) << urls_.first().toStdString();
    }
}

// A file that holds more than the invoice read from it (a second invoice without Id, or a second
// invoice in a file named after the first one's key) keeps its bytes through every operation that
// writes the invoice.
TEST_F(WsConsulta, FileHoldingMoreThanTheInvoiceIsNeverRewritten)
{
    // The NF-e fixture is loaded first in every file. Its digest is used so the consultation's
    // answer is taken, in environment 2 to match that invoice.
    FISCAL_REQUIRE_SHARED(nfe55, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    const QString chave = QStringLiteral("35101158716523000119550010000000011003000000");
    const QString digest = QStringLiteral("i8Cwf3gx3uZV8nOQQdjnMC764tk=");
    const auto& cert = test::ClienteTeste();
    auto& c = nfe_.Configuracoes();
    c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
    c.Certificados().SetDadosPFX(cert.pfx);
    c.Certificados().SetSenha(cert.password);
    // The fixture's issuer is not the certificate's: signing goes on without that check.
    nfe_.SetOnAntesDeAssinar([](QByteArray&, const QString&, const QString&, const QString&, const QString&,
                                const QString&) {});

    const QByteArray primeira = test::ReadBytes(nfe55).trimmed();
    const QByteArray segunda = test::ReadBytes(nfce_).trimmed();
    QByteArray semId = segunda;
    // Removing the Id attribute makes the second invoice unreadable as a keyed invoice while
    // keeping its content.
    semId.replace("Id=\"NFe" + kChave.toLatin1() + "\"", "");
    ASSERT_NE(semId, segunda);
    Carregar(dir_.File(QStringLiteral("tmp.xml")), primeira);
    const QString padrao = nfe_.NotasFiscais().Items(0).CalcularNomeArquivoCompleto();
    // Confirms that the third file shape really sits at the name derived from the first invoice's
    // key.
    ASSERT_TRUE(padrao.endsWith(chave + QStringLiteral("-nfe.xml")));

    struct Arquivo {
        const char* nome;
        QString caminho;
        QByteArray conteudo;
    };
    // Three shapes of a file holding more than its first invoice: a second invoice without Id, a
    // second invoice cut in half, and a full second invoice in a file named after the first key.
    const Arquivo arquivos[] = {
        {"second invoice without Id", dir_.File(QStringLiteral("entrada/parcial.xml")), primeira + "\n" + semId},
        {"cut second invoice", dir_.File(QStringLiteral("entrada/cortado.xml")),
         primeira + "\n" + segunda.left(segunda.size() / 2)},
        {"named after the first key", padrao, primeira + "\n" + segunda},
    };
    struct Operacao {
        const char* nome;
        std::function<void(NotaFiscal&, const QString&)> rodar;
    };
    // Each operation writes the invoice in its own way; all must go to a file other than the
    // source.
    const Operacao operacoes[] = {
        {"consultation",
         [&](NotaFiscal&, const QString&) {
             Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"),
                                  RetConsSit(100, ProtNFe(100, digest, chave, 2), chave, 2)));
             consulta_.SetNFeChave(chave);
             EXPECT_TRUE(consulta_.Executar());
         }},
        {"Assinar", [](NotaFiscal& nota, const QString&) { nota.Assinar(); }},
        {"GravarXML to its file", [](NotaFiscal& nota, const QString& arq) { EXPECT_TRUE(nota.GravarXML(arq)); }},
        {"GravarXML to its standard name", [](NotaFiscal& nota, const QString&) { EXPECT_TRUE(nota.GravarXML()); }},
        {"GravarXML of the collection", [this](NotaFiscal&, const QString&) {
             EXPECT_TRUE(nfe_.NotasFiscais().GravarXML());
         }},
    };
    for (const Arquivo& a : arquivos) {
        for (const Operacao& op : operacoes) {
            SCOPED_TRACE(std::string(a.nome) + " / " + op.nome);
            QDir(dir_.File(QStringLiteral("nfe"))).removeRecursively();
            QDir().mkpath(QFileInfo(a.caminho).absolutePath());
            QFile f(a.caminho);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(a.conteudo);
            f.close();
            nfe_.NotasFiscais().Clear();
            // Loading the cut file may throw after the first invoice is read; the test only needs
            // that first invoice.
            try {
                nfe_.NotasFiscais().LoadFromFile(a.caminho);
            } catch (const std::exception&) {
            }
            ASSERT_GE(nfe_.NotasFiscais().Count(), 1);
            NotaFiscal& nota = nfe_.NotasFiscais().Items(0);
            ASSERT_EQ(nota.NumID(), chave);

            op.rodar(nota, a.caminho);
            // The source keeps its bytes, and the invoice now lives in another file holding
            // exactly its XMLOriginal.
            EXPECT_EQ(test::ReadBytes(a.caminho), a.conteudo);
            // The invoice went to a file of its own.
            EXPECT_NE(QFileInfo(nota.NomeArq()).absoluteFilePath(), QFileInfo(a.caminho).absoluteFilePath());
            EXPECT_EQ(test::ReadBytes(nota.NomeArq()), nota.XMLOriginal());
        }
    }
}

// The answer's version goes into the combined file's attributes escaped.
TEST_F(WsConsulta, CombinedFileStaysWellFormedWhateverTheVersion)
{
    // The answer's version attribute is given with escaped &lt;, &amp; and &gt;.
    NotaFiscal& nota = Carregar(dir_.File(QStringLiteral("entrada/venda.xml")));
    QString resposta = RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento());
    resposta.replace(QStringLiteral("<retConsSitNFe versao=\"4.00\""),
                     QStringLiteral("<retConsSitNFe versao=\"4.00&lt;&amp;&gt;x\""));
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), resposta));
    consulta_.SetNFeChave(kChave);
    EXPECT_TRUE(consulta_.Executar());
    // versao() returns the unescaped text containing '<'. XPath reads the same text back from the
    // combined file, so it was escaped when written and the file still parses.
    ASSERT_TRUE(consulta_.versao().contains(QLatin1Char('<'))) << consulta_.versao().toStdString();
    const QString dfe = QFileInfo(nota.CalcularNomeArquivoCompleto()).absolutePath() + QLatin1Char('/') + kChave +
                        QStringLiteral("-NFeDFe.xml");
    const QByteArray combinado = test::ReadBytes(dfe);
    EXPECT_EQ(test::schema::XPathString(combinado, "string(/NFeDFe/procNFe/@versao)"), consulta_.versao());
    EXPECT_EQ(test::schema::XPathString(combinado, "string(/NFeDFe/procEventoNFe/@versao)"), consulta_.versao());
}

TEST_F(WsConsulta, StandardNameIsNotWrittenTwice)
{
    // Loaded once to learn the standard name, then loaded again from that name, so the source and
    // the standard copy are the same path.
    Carregar(dir_.File(QStringLiteral("tmp.xml")));
    const QString padrao = nfe_.NotasFiscais().Items(0).CalcularNomeArquivoCompleto();
    NotaFiscal& nota = Carregar(padrao);
    ASSERT_EQ(nota.NomeArq(), padrao);
    Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100))));
    consulta_.SetNFeChave(kChave);
    EXPECT_TRUE(consulta_.Executar());
    // After confirmation the folder holds only that one file, now with nfeProc, and no side copy.
    EXPECT_EQ(QDir(QFileInfo(padrao).absolutePath()).entryList(QDir::Files),
              QStringList{QFileInfo(padrao).fileName()});
    EXPECT_TRUE(test::ReadBytes(padrao).contains("<nfeProc"));
}

// The confirmed invoice goes to its own file before its copy under the standard name: when the
// second write fails the first stands, and the copy never stands without the own file.
TEST_F(WsConsulta, OwnFileIsWrittenBeforeTheStandardCopy)
{
    // Each case blocks one of the two writes. proprioConfirmado says whether the own file still
    // ends up confirmed.
    struct Caso {
        const char* nome;
        // Makes one write of the pair fail.
        std::function<void(const QString& origem)> impedir;
        bool proprioConfirmado;
    };
    const Caso casos[] = {
        {"the copy's folder cannot be made",
         [this](const QString&) {
             // A plain file named "nfe" keeps the copy's folder from being created, so only the
             // second write fails.
             QFile bloqueio(dir_.File(QStringLiteral("nfe")));
             ASSERT_TRUE(bloqueio.open(QIODevice::WriteOnly));
         },
         true},
        {"the own file cannot be written",
         [this](const QString& origem) {
             // A link in its place: the writer refuses to write through it.
             const QString alvo = dir_.File(QStringLiteral("entrada/alvo.xml"));
             // The source is moved away and a symbolic link left in its place, which the writer
             // refuses, so the first write fails.
             ASSERT_TRUE(QFile::rename(origem, alvo));
             ASSERT_TRUE(QFile::link(alvo, origem));
         },
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Removes both a leftover blocking file and a leftover folder named "nfe" from the
        // previous case.
        QDir(dir_.File(QStringLiteral("entrada"))).removeRecursively();
        QFile::remove(dir_.File(QStringLiteral("nfe")));
        QDir(dir_.File(QStringLiteral("nfe"))).removeRecursively();
        const QString origem = dir_.File(QStringLiteral("entrada/venda.xml"));
        NotaFiscal& nota = Carregar(origem);
        const QString padrao = nota.CalcularNomeArquivoCompleto();
        QDir(dir_.File(QStringLiteral("nfe"))).removeRecursively();
        c.impedir(origem);

        Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), RetConsSit(100, ProtNFe(100))));
        consulta_.SetNFeChave(kChave);
        // Both cases throw, and the standard copy never exists: when the own file fails, the copy
        // is never attempted.
        EXPECT_ANY_THROW(consulta_.Executar());
        EXPECT_EQ(test::ReadBytes(origem).contains("<nfeProc"), c.proprioConfirmado);
        EXPECT_FALSE(QFileInfo::exists(padrao));
    }
}

// Validates a sample of the built answers against the consultation result schema, so the
// acceptance tests rest on well-formed answers.
TEST_F(WsConsulta, AnswersUsedByTheTestsAreValidForTheirSchema)
{
    const QString xsd = Schema(QStringLiteral("retConsSitNFe_v4.00.xsd"));
    const QString respostas[] = {RetConsSit(100, ProtNFe(100)), RetConsSit(101, ProtNFe(100) + ProcEventoCancelamento()),
                                 RetConsSit(217)};
    for (const QString& r : respostas) {
        const QStringList erros = test::schema::Validate(r.toUtf8(), xsd);
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace fiscal
