/*
 * Tests the event sender of the fiscal component, TNFeEnvEvento, held by the fixture as evento_
 * over nfe_'s event list. Each test fills events with Novo, scripts an answer built by
 * RetEnvEvento (through Responder or an HTTPS double that requires a client certificate), runs
 * Executar or a component entry point, then checks each event's result, the batch sent, the
 * processed event files and their signatures. Schema checks use the configured schema folder and
 * signatures are verified by the external xmlsec1 tool against the test CA. Order matters in each
 * case: clear the event list and the events folder, add events, script the answer, then execute.
 */
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/ws/ws_evento.h"
#include "tests/fiscal/component/ws/ws_tabela_secoes.h"
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/exception_message.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <functional>

namespace fiscal {
namespace {

using test::SoapAnswer;
using E = TpcnTpEvento;

// The NFC-e of fixtures/xml/nfce.xml (state 41) and an NF-e of state 35.
const QString kChaveNFCe = QStringLiteral("41200323285089000185650010000013051817822496");
// Same key as the signed fixture invoice of the distribution tests; its first two digits give the
// SP routes below.
const QString kChaveNFe = QStringLiteral("35101158716523000119550010000000011003000000");
// SOAP action of the event reception service; the HTTPS double answers by this action.
const QString kAcaoEvento =
    QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEvento");

// One retEvento of a scripted answer; cStat 135 and sequence 1 unless a case sets others.
struct Resultado {
    QString chave;
    QString tpEvento;  // empty: the result carries neither type nor sequence
    int cStat = 135;
    QString nProt;
    int nSeqEvento = 1;
};

// Builds a retEnvEvento answer with the batch status in both cStat and the "Lote N" reason, then
// one retEvento per result. Type, description and sequence are written only when tpEvento is set,
// and nProt only when non-empty, so cases can leave an event without them.
QString RetEnvEvento(int cStat, const QList<Resultado>& resultados = {})
{
    QString texto = QStringLiteral("<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                   "<idLote>1</idLote><tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic><cOrgao>41</cOrgao>"
                                   "<cStat>%1</cStat><xMotivo>Lote %1</xMotivo>")
                        .arg(cStat);
    for (const Resultado& r : resultados) {
        texto += QStringLiteral("<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic>"
                                "<cOrgao>41</cOrgao><cStat>%1</cStat><xMotivo>Evento %1</xMotivo><chNFe>%2</chNFe>")
                     .arg(r.cStat)
                     .arg(r.chave);
        if (!r.tpEvento.isEmpty())
            texto += QStringLiteral("<tpEvento>%1</tpEvento><xEvento>Registrado</xEvento><nSeqEvento>%2</nSeqEvento>")
                         .arg(r.tpEvento)
                         .arg(r.nSeqEvento);
        texto += QStringLiteral("<dhRegEvento>2026-12-12T18:00:05-03:00</dhRegEvento>");
        if (!r.nProt.isEmpty())
            texto += QStringLiteral("<nProt>") + r.nProt + QStringLiteral("</nProt>");
        texto += QStringLiteral("</infEvento></retEvento>");
    }
    return texto + QStringLiteral("</retEnvEvento>");
}

// Verifies the signature of a file with xmlsec1 against the test CA, taking the Id attribute of
// infEvento as the reference target. Returns false without touching erro if xmlsec1 does not
// finish within 30 s; otherwise stores stderr in erro and succeeds only on a normal exit with code
// 0.
bool VerificaComXmlsec(const QString& arquivo, QString& erro)
{
    QProcess xmlsec;
    xmlsec.start(QStringLiteral("xmlsec1"),
                 {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), test::TestPki::Shared().CaCertFile(),
                  QStringLiteral("--id-attr:Id"), QStringLiteral("infEvento"), arquivo});
    if (!xmlsec.waitForFinished(30000))
        return false;
    erro = QString::fromUtf8(xmlsec.readAllStandardError());
    return xmlsec.exitStatus() == QProcess::NormalExit && xmlsec.exitCode() == 0;
}

class WsEvento : public test::WsComponentTest {
protected:
    // Signs with OpenSSL using the test client's PFX and password, files events under an eventos
    // folder of the test directory, points the service table at an unreachable local base and
    // numbers the batch 1.
    void SetUp() override
    {
        test::WsComponentTest::SetUp();
        // A skipped base setup leaves nothing to configure.
        if (IsSkipped())
            return;
        const auto& cert = test::ClienteTeste();
        auto& c = nfe_.Configuracoes();
        c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        c.Certificados().SetDadosPFX(cert.pfx);
        c.Certificados().SetSenha(cert.password);
        c.Arquivos().Salvar = true;
        c.Arquivos().PathEvento = dir_.File(QStringLiteral("eventos"));
        // Writes a service table with every address under the given base, so routes can be checked
        // by their path alone.
        Tabela(QStringLiteral("https://localhost:1"));
        evento_.idLote = 1;
    }

    void Tabela(const QString& base)
    {
        test::UsarTabelaDeSecoes(nfe_, dir_.File(QStringLiteral("servicos-ce.ini")), base);
    }

    // Adds one event of the given type to nfe_'s list in the test environment with sequence 1 and
    // the current time. Cancellations get a protocol and a justification, correction letters a
    // correction text, other types no details. The reference stays valid until the list is
    // cleared.
    TInfEventoCollectionItem& Novo(E tipo, const QString& chave = kChaveNFCe)
    {
        TInfEventoCollectionItem& item = nfe_.EventoNFe().Evento.New();
        TInfEvento& inf = item.InfEvento;
        inf.chNFe = chave;
        inf.CNPJ = QStringLiteral("23285089000185");
        inf.dhEvento = Now();
        inf.tpEvento = tipo;
        inf.nSeqEvento = 1;
        inf.tpAmb = TpcnTipoAmbiente::taHomologacao;
        if (tipo == E::teCancelamento) {
            inf.detEvento.nProt = QStringLiteral("141200000012345");
            inf.detEvento.xJust = QStringLiteral("Cancelamento por falha tecnica");
        } else if (tipo == E::teCCe) {
            inf.detEvento.xCorrecao = QStringLiteral("Endereco do destinatario corrigido");
        }
        return item;
    }

    QString Schema(const QString& nome) const
    {
        return nfe_.Configuracoes().Arquivos().PathSchemas() + QLatin1Char('/') + nome;
    }

    // Writes the bytes to a file of the test directory and returns its path, for tools that read
    // files such as xmlsec1.
    QString Gravar(const QString& nome, const QByteArray& conteudo)
    {
        const QString arq = dir_.File(nome);
        QFile f(arq);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(conteudo);
        return arq;
    }

    // Built from nfe_ and its event list; nfe_ is a base-class member, so it exists before this
    // initialiser runs.
    TNFeEnvEvento evento_{nfe_, nfe_.EventoNFe()};
};

// One cancellation of a held NFC-e against the HTTPS double, for each answer of the authority.
TEST_F(WsEvento, CancellationAgainstTheDouble)
{
    test::UseTestCaForHttps();
    // The double requires a client certificate, so the request only succeeds if the configured PFX
    // is sent.
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    Tabela(srv.Url(QString()));
    // With the transmit hook cleared, requests go over HTTPS to the double, as the request count
    // below confirms.
    nfe_.OnTransmit = nullptr;
    // Saving the request and answer copies is on for the first three cases only.
    nfe_.Configuracoes().Geral().Salvar = true;

    struct Caso {
        const char* nome;
        int cStat;
        QString nProt;
        bool arquivo;
    };
    // Statuses 135 and 155 register the event and write its processed file; 573 gives no protocol
    // and no file.
    const Caso casos[] = {
        {"135 registered", 135, QStringLiteral("141200000099999"), true},
        {"155 registered late", 155, QStringLiteral("141200000099998"), true},
        {"573 duplicated", 573, QString(), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(dir_.File(QStringLiteral("eventos"))).removeRecursively();
        nfe_.EventoNFe().Evento.Clear();
        // A cancellation of the NFC-e key, whose state picks the PR route checked below.
        TInfEventoCollectionItem& item = Novo(E::teCancelamento);
        srv.SetAnswerForAction(
            kAcaoEvento, test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"),
                                                                   RetEnvEvento(128, {{kChaveNFCe, QStringLiteral("110111"),
                                                                                       c.cStat, c.nProt}}))));
        srv.ClearRequests();
        EXPECT_TRUE(evento_.Executar());
        EXPECT_EQ(evento_.cStat(), 128);
        EXPECT_EQ(item.RetInfEvento.cStat, c.cStat);
        EXPECT_EQ(item.RetInfEvento.nProt, c.nProt);
        EXPECT_EQ(nfe_.EventoNFe().idLote, 1);
        // The event Id is "ID", the type 110111, the key and the sequence as two digits, here 01.
        const QString id = QStringLiteral("ID110111") + kChaveNFCe + QStringLiteral("01");
        EXPECT_EQ(item.InfEvento.id, id);

        // The processed file takes the Id's digits and -procEventoNFe.xml under the folder the
        // sender derives from the CNPJ.
        const QString nome = PathWithDelim(evento_.GerarPathEvento(QStringLiteral("23285089000185"))) +
                             OnlyNumber(id) + QStringLiteral("-procEventoNFe.xml");
        EXPECT_EQ(QFileInfo::exists(nome), c.arquivo);
        EXPECT_EQ(item.RetInfEvento.NomeArquivo, c.arquivo ? nome : QString());
        // The processed XML is kept on the event only when its file was written.
        EXPECT_EQ(item.RetInfEvento.XML.isEmpty(), !c.arquivo);
        // The request and answer copies, named by the batch number, beside the events.
        const QString pasta = QFileInfo(nome).absolutePath() + QLatin1Char('/');
        EXPECT_TRUE(QFileInfo::exists(pasta + QStringLiteral("1-ped-eve.xml")));
        EXPECT_TRUE(QFileInfo::exists(pasta + QStringLiteral("1-eve.xml")));

        const auto reqs = srv.Requests();
        ASSERT_EQ(reqs.size(), 1);
        EXPECT_TRUE(reqs.first().path.startsWith(QStringLiteral("/NFCe_PR_H/evento"))) << reqs.first().path.toStdString();
        const QByteArray lote = evento_.DadosMsg.toUtf8();
        // The HTTP body carries the batch exactly as kept in DadosMsg.
        EXPECT_TRUE(reqs.first().body.contains(lote));

        // The 573 case has no processed file to check further.
        if (!c.arquivo)
            continue;
        const QByteArray proc = test::ReadBytes(nome);
        EXPECT_TRUE(proc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe versao=\"1.00\""));
        // The stored XML equals the file after its declaration, starting at procEventoNFe.
        EXPECT_EQ(proc.mid(proc.indexOf("<procEventoNFe")), item.RetInfEvento.XML);
        QStringList erros = test::schema::Validate(proc, Schema(QStringLiteral("procEventoNFe_v1.00.xsd")));
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(test::schema::XPathString(proc, "string(/n:procEventoNFe/n:retEvento/n:infEvento/n:nProt)"), c.nProt);

        // The batch and its details against their schemas; the event's signature, also inside
        // the processed file, against the test CA.
        erros = test::schema::Validate(lote, Schema(QStringLiteral("envEvento_v1.00.xsd")));
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
        // The detail element is cut out of the batch and given the NF-e namespace so the detail
        // schema matches its elements.
        const QString detalhe = SeparaDados(evento_.DadosMsg, QStringLiteral("detEvento"), true)
                                    .replace(QStringLiteral("<detEvento versao=\"1.00\">"),
                                             QStringLiteral("<detEvento versao=\"1.00\" "
                                                            "xmlns=\"http://www.portalfiscal.inf.br/nfe\">"));
        erros = test::schema::Validate(detalhe.toUtf8(), Schema(QStringLiteral("e110111_v1.00.xsd")));
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString() << detalhe.toStdString();
        QString erro;
        EXPECT_TRUE(VerificaComXmlsec(Gravar(QStringLiteral("lote.xml"), lote), erro)) << erro.toStdString();
        EXPECT_TRUE(VerificaComXmlsec(nome, erro)) << erro.toStdString();
    }

    // A batch the authority refuses, or a connection closed without an answer, leaves the
    // events' results as they were and writes no processed event.
    nfe_.Configuracoes().Geral().Salvar = false;
    QDir(dir_.File(QStringLiteral("eventos"))).removeRecursively();
    nfe_.EventoNFe().Evento.Clear();
    TInfEventoCollectionItem& item = Novo(E::teCancelamento);
    // A marker status: if the sender touched the event's result this would change.
    item.RetInfEvento.cStat = 999;
    srv.SetAnswerForAction(kAcaoEvento, test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"),
                                                                                  RetEnvEvento(215))));
    EXPECT_FALSE(evento_.Executar());
    // A refused batch reports its own status and reason and fails Executar without an exception.
    EXPECT_EQ(evento_.cStat(), 215);
    EXPECT_EQ(evento_.Msg, QStringLiteral("Lote 215"));
    EXPECT_EQ(item.RetInfEvento.cStat, 999);
    EXPECT_TRUE(item.RetInfEvento.XML.isEmpty());

    // An answer flagged close makes the double drop the connection, which the sender turns into an
    // exception.
    QJsonObject fechada = test::HttpsDouble::Answer(200);
    fechada.insert(QStringLiteral("close"), true);
    srv.SetAnswerForAction(kAcaoEvento, fechada);
    EXPECT_THROW(evento_.Executar(), ERORuDFeException);
    EXPECT_EQ(item.RetInfEvento.cStat, 999);
    // Neither the refused batch nor the dropped connection wrote any file.
    QDirIterator arquivos(dir_.File(QStringLiteral("eventos")), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(arquivos.hasNext()) << arquivos.next().toStdString();
}

// Correction letters through the component against the HTTPS double: each letter becomes one
// event of the batch, as given, and takes its own result.
TEST_F(WsEvento, CorrectionLettersAgainstTheDouble)
{
    test::UseTestCaForHttps();
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    Tabela(srv.Url(QString()));
    nfe_.OnTransmit = nullptr;

    const QString correcoes[] = {QStringLiteral("Endereco do destinatario: Rua das Flores, 10"),
                                 QStringLiteral("Quantidade do item 2 corrigida para 3 unidades")};
    // The letters are given through the correction-letter component; EnviarCartaCorrecao copies
    // them into nfe_'s event list and sends that list.
    TInfEventoCollection& cartas = nfe_.CartaCorrecao().CCe().Evento;
    for (int i = 0; i < 2; ++i) {
        TInfEvento& carta = cartas.New().InfEvento;
        carta.chNFe = kChaveNFe;
        carta.CNPJ = QStringLiteral("58716523000119");
        carta.dhEvento = Now();
        carta.nSeqEvento = i + 1;
        carta.detEvento.xCorrecao = correcoes[i];
    }
    // The letters carry the old type: the copy makes each a correction letter.
    cartas[0].InfEvento.tpEvento = E::teCancelamento;

    srv.SetAnswerForAction(
        kAcaoEvento,
        test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"),
                                                  RetEnvEvento(128, {{kChaveNFe, QStringLiteral("110110"), 135,
                                                                      QStringLiteral("135260000000001"), 1},
                                                                     {kChaveNFe, QStringLiteral("110110"), 135,
                                                                      QStringLiteral("135260000000002"), 2}}))));
    // The argument becomes the batch number, checked below as idLote 7.
    ASSERT_TRUE(nfe_.EnviarCartaCorrecao(7));

    const TInfEventoCollection& eventos = nfe_.EventoNFe().Evento;
    ASSERT_EQ(eventos.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TInfEventoCollectionItem& ev = eventos[i];
        EXPECT_EQ(ev.InfEvento.tpEvento, E::teCCe);
        EXPECT_EQ(ev.InfEvento.chNFe, kChaveNFe);
        EXPECT_EQ(ev.InfEvento.nSeqEvento, i + 1);
        EXPECT_EQ(ev.InfEvento.detEvento.xCorrecao, correcoes[i]);
        // Ids use type 110110 and the sequence padded by "0%1", giving 01 and 02.
        EXPECT_EQ(ev.InfEvento.id, QStringLiteral("ID110110") + kChaveNFe + QStringLiteral("0%1").arg(i + 1));
        EXPECT_EQ(ev.RetInfEvento.nProt, QStringLiteral("13526000000000%1").arg(i + 1));
    }
    EXPECT_EQ(nfe_.EventoNFe().idLote, 7);
    // The letters themselves stay as they were given.
    EXPECT_EQ(cartas[0].InfEvento.tpEvento, E::teCancelamento);

    const auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1);
    // The NF-e key of state 35 routes to the SP service.
    EXPECT_TRUE(reqs.first().path.startsWith(QStringLiteral("/NFe_SP_H/evento"))) << reqs.first().path.toStdString();
    const QByteArray corpo = reqs.first().body;
    const qsizetype ini = corpo.indexOf("<envEvento");
    const qsizetype fim = corpo.indexOf("</envEvento>");
    ASSERT_TRUE(ini >= 0 && fim > ini);
    // Cuts the envEvento element from the body: length is end index + 12 (the length of
    // "</envEvento>") - start index.
    const QByteArray lote = corpo.mid(ini, fim + 12 - ini);
    QStringList erros = test::schema::Validate(lote, Schema(QStringLiteral("envCCe_v1.00.xsd")));
    EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::schema::XPathString(lote, "string(/n:envEvento/n:idLote)"), QStringLiteral("7"));
    EXPECT_EQ(test::schema::XPathString(lote, "count(//n:evento/n:infEvento[n:tpEvento='110110'])"),
              QStringLiteral("2"));
    QString erro;
    EXPECT_TRUE(VerificaComXmlsec(Gravar(QStringLiteral("cce.xml"), lote), erro)) << erro.toStdString();

    // A batch the authority refuses fails with its reason.
    srv.SetAnswerForAction(kAcaoEvento, test::HttpsDouble::Answer(200, SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"),
                                                                                  RetEnvEvento(215))));
    // The refusal surfaces as an exception whose message carries the answer's "Lote 215".
    EXPECT_TRUE(test::MensagemDe([&] { nfe_.EnviarCartaCorrecao(8); }).contains(QStringLiteral("Lote 215")));
}

TEST_F(WsEvento, SigningTheExampleReproducesItsDigest)
{
    // Both fixtures are required; the macros end the test when they are missing.
    FISCAL_REQUIRE_SHARED(exemploArq, "fixtures/xml/exemplo_xml_sefazCancela.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_test_certificate.pfx");
    auto& c = nfe_.Configuracoes();
    // Clears the PFX data set in SetUp so the file-based certificate is used; validity checking is
    // off for this certificate.
    c.Certificados().SetDadosPFX(QByteArray());
    c.Certificados().SetArquivoPFX(pfx);
    c.Certificados().SetSenha(QByteArrayLiteral("nfephp"));
    c.Certificados().VerificarValidade = false;

    TInfEventoCollectionItem& item = nfe_.EventoNFe().Evento.New();
    TInfEvento& inf = item.InfEvento;
    inf.tpAmb = TpcnTipoAmbiente::taHomologacao;
    inf.CNPJ = QStringLiteral("93623057000128");
    inf.chNFe = QStringLiteral("35150300822602000124550010009923461099234656");
    // A fixed event time, lot number and details make the signed batch reproducible, so its digest
    // can match the example.
    inf.dhEvento = FromQDateTime(QDateTime(QDate(2024, 2, 1), QTime(14, 7, 5)));
    inf.tpEvento = E::teCancelamento;
    inf.nSeqEvento = 1;
    inf.detEvento.nProt = QStringLiteral("123456789101234");
    inf.detEvento.xJust = QStringLiteral("Preenchimento incorreto dos dados");
    evento_.idLote = 123;
    Responder(SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128)));
    EXPECT_TRUE(evento_.Executar());

    const QString exemplo = QString::fromUtf8(test::ReadBytes(exemploArq));
    EXPECT_TRUE(evento_.DadosMsg.contains(QStringLiteral("<DigestValue>8505jqAtQHMa3p3MeE9817tVRGs=</DigestValue>")))
        << evento_.DadosMsg.toStdString();
    // The whole batch, signature value included, once empty elements are written alike.
    QString lote = evento_.DadosMsg;
    // Rewrites every empty element written as an open and close pair into the self-closing form,
    // backreference keeping the name, so both texts spell empty elements alike.
    lote.replace(QRegularExpression(QStringLiteral("<(\\w+)([^<>]*)></\\1>")), QStringLiteral("<\\1\\2/>"));
    // Compares the whole batch with the example's nfeDadosMsg content, signature value included.
    EXPECT_EQ(lote, SeparaDados(exemplo, QStringLiteral("nfeDadosMsg")));
}

TEST_F(WsEvento, RoutingByEventType)
{
    Responder(SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128)));
    struct Caso {
        const char* nome;
        E tipo;
        QString chave;
        TpcnModeloDF modelo;
        QString endereco;
    };
    // Correction letters go to the key's state, cancellations to the key's state whatever the
    // model, manifestations to AN, and an NFC-e EPEC to the state's epec service.
    const Caso casos[] = {
        {"correction letter to the state", E::teCCe, kChaveNFe, TpcnModeloDF::moNFe,
         QStringLiteral("/NFe_SP_H/evento")},
        {"cancellation to the key's state", E::teCancelamento, kChaveNFCe, TpcnModeloDF::moNFe,
         QStringLiteral("/NFCe_PR_H/evento")},
        {"recipient manifestation to AN", E::teManifDestCiencia, kChaveNFe, TpcnModeloDF::moNFe,
         QStringLiteral("/NFe_AN_H/evento")},
        {"NFC-e EPEC from 35 to the contingency service", E::teEPECNFe,
         QStringLiteral("35200323285089000185650010000013051817822499"), TpcnModeloDF::moNFCe,
         QStringLiteral("/NFCe_SP_H/epec")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The model is set per case because the EPEC route depends on it.
        nfe_.Configuracoes().Geral().SetModeloDF(c.modelo);
        nfe_.EventoNFe().Evento.Clear();
        Novo(c.tipo, c.chave);
        try {
            evento_.Executar();
        } catch (const Exception&) {
            // The EPEC has neither details nor a schema here: only the address matters.
        }
        EXPECT_TRUE(evento_.URL.endsWith(c.endereco)) << evento_.URL.toStdString();
    }
}

// Each event takes the result of its own key, type and sequence. A result without type or
// sequence names its event only when the batch holds no other event of that key: beside a second
// one it is no event's result, and nothing is registered on it.
TEST_F(WsEvento, EventsOfOneKeyTakeTheirOwnResults)
{
    struct Caso {
        const char* nome;
        // Every event uses the NFC-e key, so matching must rely on type and sequence.
        QList<E> eventos;  // all of the one key
        QList<Resultado> resultados;
        QStringList protocolos;  // the nProt each event takes, in order; empty: none
    };
    // Results are matched by key, type and sequence, not by position. An untyped result is taken
    // only by the sole event of its key. In the last case the typed result goes to the correction
    // letter and the untyped one is dropped.
    const Caso casos[] = {
        {"results in the other order",
         {E::teCancelamento, E::teCCe},
         {{kChaveNFCe, QStringLiteral("110110"), 135, QStringLiteral("000000000000002")},
          {kChaveNFCe, QStringLiteral("110111"), 135, QStringLiteral("000000000000001")}},
         {QStringLiteral("000000000000001"), QStringLiteral("000000000000002")}},
        {"the one event of its key, its result without type or sequence",
         {E::teCancelamento},
         {{kChaveNFCe, QString(), 135, QStringLiteral("000000000000001")}},
         {QStringLiteral("000000000000001")}},
        {"two events of the key, results without type or sequence",
         {E::teCancelamento, E::teCCe},
         {{kChaveNFCe, QString(), 135, QStringLiteral("000000000000001")},
          {kChaveNFCe, QString(), 135, QStringLiteral("000000000000002")}},
         {QString(), QString()}},
        {"two events of the key, one result with its type and one without",
         {E::teCancelamento, E::teCCe},
         {{kChaveNFCe, QString(), 135, QStringLiteral("000000000000001")},
          {kChaveNFCe, QStringLiteral("110110"), 135, QStringLiteral("000000000000002")}},
         {QString(), QStringLiteral("000000000000002")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(dir_.File(QStringLiteral("eventos"))).removeRecursively();
        nfe_.EventoNFe().Evento.Clear();
        QList<TInfEventoCollectionItem*> itens;
        for (const E tipo : c.eventos)
            itens << &Novo(tipo);
        Responder(SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128, c.resultados)));
        // A valid batch mixing two types passes the detail check of each.
        ASSERT_TRUE(evento_.Executar());
        for (int i = 0; i < itens.size(); ++i) {
            const TInfEventoCollectionItem& item = *itens[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(item.RetInfEvento.nProt, c.protocolos[i]);
            // An event that took no result keeps status 0 and has neither XML nor file.
            if (c.protocolos[i].isEmpty()) {
                EXPECT_EQ(item.RetInfEvento.cStat, 0);
                EXPECT_TRUE(item.RetInfEvento.XML.isEmpty());
                EXPECT_TRUE(item.RetInfEvento.NomeArquivo.isEmpty());
                continue;
            }
            // Each processed file joins the event's own request to its own answer.
            const QByteArray proc = test::ReadBytes(item.RetInfEvento.NomeArquivo);
            EXPECT_EQ(test::schema::XPathString(proc, "string(/n:procEventoNFe/n:evento/n:infEvento/@Id)"),
                      item.InfEvento.id);
            EXPECT_EQ(test::schema::XPathString(proc, "string(/n:procEventoNFe/n:retEvento/n:infEvento/n:nProt)"),
                      item.RetInfEvento.nProt);
            QString erro;
            EXPECT_TRUE(VerificaComXmlsec(item.RetInfEvento.NomeArquivo, erro)) << erro.toStdString();
        }
        // Only the events that took a result have a processed file.
        QStringList arquivos;
        QDirIterator it(dir_.File(QStringLiteral("eventos")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            arquivos << it.next();
        // The file count equals the number of non-empty protocols, so no event got a file without
        // a result.
        EXPECT_EQ(arquivos.size(), c.protocolos.size() - c.protocolos.count(QString()));
    }
}

// A registration whose reason runs over lines: the reason is read with its line ends as XML reads
// them (LF), while the registration is stored with the bytes the authority sent.
TEST_F(WsEvento, ARegistrationOverLinesIsStoredAsSent)
{
    nfe_.EventoNFe().Evento.Clear();
    TInfEventoCollectionItem& item = Novo(E::teCancelamento);
    QString resposta = RetEnvEvento(128, {{kChaveNFCe, QStringLiteral("110111"), 135, QStringLiteral("141200000099999")}});
    // The reason mixes CRLF and a lone CR; both must become LF when read.
    resposta.replace(QStringLiteral("<xMotivo>Evento 135</xMotivo>"),
                     QStringLiteral("<xMotivo>Evento registrado e\r\nvinculado a NF-e\rem lote</xMotivo>"));
    // The first infEvento in the answer is the retEvento's, so this cut is the registration
    // exactly as sent, up to the 12-character closing tag.
    const qsizetype inicio = resposta.indexOf(QStringLiteral("<infEvento>"));
    const QString registro = resposta.mid(inicio, resposta.indexOf(QStringLiteral("</infEvento>")) + 12 - inicio);
    Responder(SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), resposta));
    ASSERT_TRUE(evento_.Executar());
    EXPECT_EQ(item.RetInfEvento.cStat, 135);
    EXPECT_EQ(item.RetInfEvento.xMotivo, QStringLiteral("Evento registrado e\nvinculado a NF-e\nem lote"));
    const QByteArray proc = test::ReadBytes(item.RetInfEvento.NomeArquivo);
    // The processed file keeps the original bytes, CR included, inside retEvento, and its
    // signature still verifies.
    EXPECT_TRUE(proc.contains(QByteArray("<retEvento versao=\"1.00\">") + registro.toUtf8() + "</retEvento>"))
        << proc.toStdString();
    QString erro;
    EXPECT_TRUE(VerificaComXmlsec(item.RetInfEvento.NomeArquivo, erro)) << erro.toStdString();
}

TEST_F(WsEvento, InvalidBatchesAreRefusedBeforeSending)
{
    Responder(SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"), RetEnvEvento(128)));
    struct Caso {
        const char* nome;
        E tipo;
        std::function<void(TInfEvento&)> ajuste;
        QString mensagem;
        bool exata;
    };
    // The first case expects its message exactly; the others only a prefix followed by the
    // validator's detail.
    const Caso casos[] = {
        {"type outside the table", E::teCTeCancelado, [](TInfEvento&) {},
         QStringLiteral("Falha na validação da Mensagem do Evento: Schema do Evento não foi definido"), true},
        {"sequence 0 breaks the batch", E::teCancelamento, [](TInfEvento& i) { i.nSeqEvento = 0; },
         QStringLiteral("Falha na validação da Mensagem do Evento: "), false},
        {"short justification breaks the details", E::teCancelamento,
         [](TInfEvento& i) { i.detEvento.xJust = QStringLiteral("curta"); },
         QStringLiteral("Falha na validação dos dados do Evento: "), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        nfe_.EventoNFe().Evento.Clear();
        // A valid cancellation first, then the adjusted event of the NF-e key, so a single bad
        // event refuses the whole batch.
        Novo(E::teCancelamento);
        c.ajuste(Novo(c.tipo, kChaveNFe).InfEvento);
        try {
            evento_.Executar();
            ADD_FAILURE() << "no exception";
        } catch (const ERORuNFeException& e) {
            if (c.exata) {
                EXPECT_EQ(e.Message(), c.mensagem);
            } else {
                EXPECT_TRUE(e.Message().startsWith(c.mensagem) && e.Message().size() > c.mensagem.size())
                    << e.Message().toStdString();
            }
        }
        // After the refusal the component is back to idle.
        EXPECT_EQ(nfe_.Status(), TStatusRORuNFe::stIdle);
    }
    // No case sent anything: all refusals happen before transmission.
    EXPECT_TRUE(enviados_.isEmpty());
}

TEST_F(WsEvento, AnswersUsedByTheTestsAreValidForTheirSchema)
{
    const QString xsd = Schema(QStringLiteral("retEnvEvento_v1.00.xsd"));
    // The answers used above, covering a registration, a duplicate without protocol, a result
    // without type or sequence, and a refused batch.
    const QString respostas[] = {
        RetEnvEvento(128, {{kChaveNFCe, QStringLiteral("110111"), 135, QStringLiteral("141200000099999")}}),
        RetEnvEvento(128, {{kChaveNFCe, QStringLiteral("110111"), 573, QString()}}),
        RetEnvEvento(128, {{kChaveNFCe, QString(), 135, QStringLiteral("141200000099999")}}),
        RetEnvEvento(215)};
    for (const QString& r : respostas) {
        const QStringList erros = test::schema::Validate(r.toUtf8(), xsd);
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace fiscal
