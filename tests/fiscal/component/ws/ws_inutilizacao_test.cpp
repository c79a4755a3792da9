/*
 * Drives the number-voiding request from building to storage, with each SOAP answer supplied
 * through `Responder`. The request is built, signed and sent, then the answer is checked against
 * the request, and the result document `ProcInutNFe` is written under the configured folders.
 * `SetUp` gives every test an OpenSSL client certificate, file saving on, accents kept, and a
 * default request for model 65, series 1, number 123. `RetInut` answers exactly that request by
 * default, so any test that changes the request must change the answer too. The tests cover
 * naming, status codes, name collisions, answers for other requests, reply parsing, byte-faithful
 * storage, signatures checked by xmlsec1, input checks and a mutual-TLS double.
 */
#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/formats/inut_nfe.h"
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/fiscal/formats/schema_check.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <functional>

namespace fiscal {
namespace {

using test::SoapAnswer;

// This action must be the first one recorded in `acoes_`, and the HTTPS double answers by it.
const QString kAcaoInut =
    QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4/nfeInutilizacaoNF");

// `%1` appears twice, in `cStat` and in `xMotivo`, and `arg` fills both: `RetInut(563)` reads
// "Motivo 563". Code 241 gets no `nProt` element. Passing an empty `nProt` still writes an empty
// `<nProt></nProt>`. The CNPJ, model, series, year and range echo `SetUp`'s request.
QString RetInut(int cStat, const QString& nProt = QStringLiteral("135260000000001"))
{
    return QStringLiteral("<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infInut>"
                          "<tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat>"
                          "<xMotivo>Motivo %1</xMotivo><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ>"
                          "<mod>65</mod><serie>1</serie><nNFIni>123</nNFIni><nNFFin>123</nNFFin>"
                          "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>")
               .arg(cStat) +
           (cStat == 241 ? QString() : QStringLiteral("<nProt>") + nProt + QStringLiteral("</nProt>")) +
           QStringLiteral("</infInut></retInutNFe>");
}

class WsInutilizacao : public test::WsComponentTest {
protected:
    void SetUp() override
    {
        test::WsComponentTest::SetUp();
        if (IsSkipped())
            return;
        const auto& cert = test::ClienteTeste();
        auto& c = nfe_.Configuracoes();
        // The OpenSSL library is chosen before the PFX and its password are given to the
        // certificate settings.
        c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        c.Certificados().SetDadosPFX(cert.pfx);
        c.Certificados().SetSenha(cert.password);
        // Saving is on, so a result is written to disk and `NomeArquivo` is set. Several tests
        // below depend on this.
        c.Arquivos().Salvar = true;
        c.Geral().RetirarAcentos = false;
        // These fields must match `RetInut`'s `mod`, `serie`, `CNPJ`, `ano` (26 for 2026) and
        // `nNFIni`/`nNFFin`. Otherwise the answer is refused as belonging to another request.
        inut_.Modelo = 65;
        inut_.Serie = 1;
        inut_.CNPJ = QStringLiteral("11222333000181");
        inut_.Ano = 2026;
        inut_.NumeroInicial = 123;
        inut_.NumeroFinal = 123;
        // The reason holds "ç" and "ã", so the encoding checks below have something to find.
        inut_.SetJustificativa(QStringLiteral("Numeração pulada por falha do sistema"));
    }

    QString Schema(const QString& nome) const
    {
        // `Schema` gives the path of an XSD file inside the configured schema folder.
        return nfe_.Configuracoes().Arquivos().PathSchemas() + QLatin1Char('/') + nome;
    }

    // `inut_` is built on `nfe_`, a member of the base fixture, so `nfe_` is already constructed.
    TNFeInutilizacao inut_{nfe_};
};

TEST_F(WsInutilizacao, AcceptedVoidingWritesTheResultDocument)
{
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    ASSERT_TRUE(inut_.Executar());
    EXPECT_EQ(inut_.Protocolo, QStringLiteral("135260000000001"));
    EXPECT_EQ(acoes_.value(0), kAcaoInut);

    // `ID` is "ID" followed by 41 digits. In the example below,
    // `ID35229362305700012855001000000001000000010` splits into 35 + 22 + a 14-digit CNPJ + 55 +
    // 001 + 000000001 + 000000010, which is 2+2+14+2+3+9+9 = 41 digits.
    const QString digitos = OnlyNumber(inut_.ID);
    EXPECT_EQ(digitos.size(), 41);
    EXPECT_EQ(QFileInfo(inut_.NomeArquivo).fileName(), digitos + QStringLiteral("-procInutNFe.xml"));
    const QByteArray proc = test::ReadBytes(inut_.NomeArquivo);
    // The stored document is the XML declaration and the `ProcInutNFe` wrapper, then the signed
    // request, then the authority's answer, in that order.
    EXPECT_TRUE(proc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe versao=\"4.00\" "
                                "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><inutNFe"));
    EXPECT_LT(proc.indexOf("</inutNFe>"), proc.indexOf("<retInutNFe"));
    EXPECT_TRUE(proc.endsWith("</retInutNFe></ProcInutNFe>"));
    // "ç" and "ã" are encoded once on the wire and in the file.
    EXPECT_TRUE(enviados_.value(0).contains("Numeração"));
    EXPECT_TRUE(proc.contains("Numeração"));

    // The stored document and the signed request are each checked against their own XSD.
    QString erro;
    EXPECT_TRUE(nfe_.SSL().Validar(proc, Schema(QStringLiteral("procInutNFe_v4.00.xsd")), erro)) << erro.toStdString();
    const QByteArray pedido = inut_.DadosMsg.toUtf8();
    EXPECT_TRUE(nfe_.SSL().Validar(pedido, Schema(QStringLiteral("inutNFe_v4.00.xsd")), erro)) << erro.toStdString();

    // The signature verifies with the command-line tool against the test CA.
    const QString arq = dir_.File(QStringLiteral("pedido.xml"));
    QFile f(arq);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pedido);
    f.close();
    // xmlsec1 verifies the signature, treating `Id` on `infInut` as the reference target and
    // trusting the test CA.
    QProcess xmlsec;
    xmlsec.start(QStringLiteral("xmlsec1"),
                 {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), test::TestPki::Shared().CaCertFile(),
                  QStringLiteral("--id-attr:Id"), QStringLiteral("infInut"), arq});
    ASSERT_TRUE(xmlsec.waitForFinished(30000));
    EXPECT_EQ(xmlsec.exitCode(), 0) << xmlsec.readAllStandardError().toStdString();
}

TEST_F(WsInutilizacao, DigestOfTheExampleFields)
{
    // With the example file's fields (production, model 55, that CNPJ, 2022, numbers 1 to 10),
    // both the computed ID and the signed digest must equal the example's. The digest covers only
    // the signed content, not the key.
    FISCAL_REQUIRE_SHARED(exemploArq, "fixtures/xml/exemplo_xml_inutiliza.xml");
    const QString exemplo = QString::fromUtf8(test::ReadBytes(exemploArq));
    const QString digest =
        QRegularExpression(QStringLiteral("<DigestValue>([^<]+)</DigestValue>")).match(exemplo).captured(1);
    auto& c = nfe_.Configuracoes();
    c.WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
    c.Geral().RetirarAcentos = false;
    inut_.Modelo = 55;
    inut_.CNPJ = QStringLiteral("93623057000128");
    inut_.Ano = 2022;
    inut_.NumeroInicial = 1;
    inut_.NumeroFinal = 10;
    inut_.SetJustificativa(QStringLiteral("Testando Inutilização"));
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    // The result is not checked: the canned answer still describes `SetUp`'s request, so it does
    // not match this one.
    inut_.Executar();
    EXPECT_EQ(inut_.ID, QStringLiteral("ID35229362305700012855001000000001000000010"));
    EXPECT_TRUE(inut_.DadosMsg.contains(QStringLiteral("<DigestValue>") + digest + QStringLiteral("</DigestValue>")))
        << inut_.DadosMsg.toStdString();
}

TEST_F(WsInutilizacao, StatusCodesDecideResultAndFiles)
{
    struct Caso {
        const char* nome;
        int cStat;
        bool resultado;
        bool documento;
    };
    // Code 102 succeeds and stores a document. Codes 563 and 256 return false but still give a
    // document. Code 241 gives neither.
    const Caso casos[] = {
        {"102 accepted", 102, true, true},
        {"563 already voided", 563, false, true},
        {"256 already voided", 256, false, true},
        {"241 refused", 241, false, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The voiding folder is emptied before each case, so a file that exists afterwards was
        // written by that case.
        QDir(nfe_.Configuracoes().Arquivos().GetPathInu()).removeRecursively();
        Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(c.cStat), QStringLiteral("env")));
        EXPECT_EQ(inut_.Executar(), c.resultado);
        EXPECT_EQ(inut_.cStat(), c.cStat);
        EXPECT_EQ(inut_.XML_ProcInutNFe().isEmpty(), !c.documento);
        EXPECT_EQ(inut_.NomeArquivo.isEmpty(), !c.documento);
        if (c.documento) {
            EXPECT_TRUE(QFileInfo::exists(inut_.NomeArquivo));
        }
    }

    // Nothing written: nothing named.
    nfe_.Configuracoes().Arquivos().Salvar = false;
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    EXPECT_TRUE(inut_.Executar());
    EXPECT_FALSE(inut_.XML_ProcInutNFe().isEmpty());
    EXPECT_TRUE(inut_.NomeArquivo.isEmpty());
}

// Voided before the month turned, answered "already voided" now: the result stored then stays the
// numbers' result, and no file holding only the rejection is written.
TEST_F(WsInutilizacao, AlreadyVoidedKeepsTheResultOfAnEarlierMonth)
{
    auto& arq = nfe_.Configuracoes().Arquivos();
    // With month separation on, the first result is moved into last month's folder under the same
    // file name. Later 563 and 256 answers, sent without a protocol, must point `NomeArquivo` at
    // that file, write nothing in the current month and leave its bytes untouched.
    arq.SetSepararPorMes(true);
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    ASSERT_TRUE(inut_.Executar());
    const QString agora = inut_.NomeArquivo;
    const QString antes =
        PathWithDelim(arq.PathInuDoDia(QString(), IncMonth(Now(), -1))) + QFileInfo(agora).fileName();
    // This guards against both months resolving to the same folder, which would make the move
    // below meaningless.
    ASSERT_NE(QFileInfo(antes).absolutePath(), QFileInfo(agora).absolutePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(antes).absolutePath()));
    ASSERT_TRUE(QFile::rename(agora, antes));
    const QByteArray guardado = test::ReadBytes(antes);

    for (const int cStat : {563, 256}) {
        SCOPED_TRACE(cStat);
        Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(cStat, QString())));
        EXPECT_FALSE(inut_.Executar());
        EXPECT_EQ(inut_.NomeArquivo, antes);
        EXPECT_FALSE(QFileInfo::exists(agora));
        EXPECT_EQ(test::ReadBytes(antes), guardado);
    }
}

// The result's name carries no environment: what stands there decides whether the result takes
// it. Another voiding result with its protocol (production's, here) is never written over, nor is
// anything that is no file; the result goes beside it, under the first free "-2", "-3"... A result
// without a protocol (cut short) is replaced. An answer that the range was voided already then
// finds the result where it went.
TEST_F(WsInutilizacao, AResultNeverReplacesAnotherWithItsProtocol)
{
    // A first run learns the result's name and bytes. `producao` copies them with environment 1
    // and another protocol. The file is then removed so each case prepares the name itself.
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    ASSERT_TRUE(inut_.Executar());
    const QString nome = inut_.NomeArquivo;
    const QString base = nome.chopped(4);
    const QByteArray proprio = test::ReadBytes(nome);
    QByteArray producao = proprio;
    // The production copy differs in exactly the two values that the collision rule inspects:
    // environment and protocol.
    producao.replace("<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>").replace("135260000000001", "135999999999999");
    ASSERT_TRUE(QFile::remove(nome));

    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        QString esperado;     // where the result goes
        // An empty `mantido` means the case does not check what `nome` holds afterwards.
        QByteArray mantido;   // what the name still holds afterwards; empty: the result
    };
    const auto gravar = [](const QString& f, const QByteArray& b) {
        QFile arquivo(f);
        ASSERT_TRUE(arquivo.open(QIODevice::WriteOnly | QIODevice::Truncate));
        arquivo.write(b);
    };
    // "nothing there", "its own bytes", "cut before its protocol" and "a folder" are the cases
    // where the name is free or replaceable. The two production cases push the result to the next
    // free suffix; with -2 also taken, it goes to -3.
    const Caso casos[] = {
        {"nothing there", [] {}, nome, {}},
        {"its own bytes", [&] { gravar(nome, proprio); }, nome, {}},
        {"another environment's result", [&] { gravar(nome, producao); }, base + QStringLiteral("-2.xml"), producao},
        {"that and another beside it",
         [&] {
             gravar(nome, producao);
             gravar(base + QStringLiteral("-2.xml"), QByteArray(producao).replace("135999999999999", "135999999999998"));
         },
         base + QStringLiteral("-3.xml"), producao},
        {"a result cut before its protocol", [&] { gravar(nome, proprio.left(proprio.indexOf("<nProt>"))); }, nome, {}},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(nome)); }, base + QStringLiteral("-2.xml"), {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString pasta = QFileInfo(nome).absolutePath();
        // The whole folder is rebuilt for each case, so only what `preparar` writes stands in the
        // way.
        ASSERT_TRUE(QDir(pasta).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(pasta));
        c.preparar();
        Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
        ASSERT_TRUE(inut_.Executar());
        EXPECT_EQ(inut_.NomeArquivo.toStdString(), c.esperado.toStdString());
        EXPECT_EQ(test::ReadBytes(c.esperado), proprio);
        if (!c.mantido.isEmpty()) {
            EXPECT_EQ(test::ReadBytes(nome), c.mantido);
        }
        // Voided already: the stored result is found where it went.
        Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(563, QString())));
        EXPECT_FALSE(inut_.Executar());
        EXPECT_EQ(inut_.NomeArquivo.toStdString(), c.esperado.toStdString());
        EXPECT_EQ(test::ReadBytes(c.esperado), proprio);
    }
}

// An answer counts only for its own request: one result, of the CNPJ, model, series, year,
// environment and range asked. Any other is refused naming what differs, and nothing is stored.
TEST_F(WsInutilizacao, AnAnswerForAnotherRequestIsRefused)
{
    // Each case swaps one echoed field. An empty `de` instead appends a second result to the body.
    struct Caso {
        const char* nome;
        QString de;
        QString para;  // empty: the answer is doubled
        const char* nomeado;
    };
    const Caso casos[] = {
        {"another range", QStringLiteral("<nNFIni>123</nNFIni><nNFFin>123</nNFFin>"),
         QStringLiteral("<nNFIni>124</nNFIni><nNFFin>124</nNFFin>"), "faixa"},
        {"a wider range", QStringLiteral("<nNFFin>123</nNFFin>"), QStringLiteral("<nNFFin>125</nNFFin>"), "faixa"},
        {"another CNPJ", QStringLiteral("<CNPJ>11222333000181</CNPJ>"), QStringLiteral("<CNPJ>99888777000100</CNPJ>"),
         "CNPJ"},
        {"another model", QStringLiteral("<mod>65</mod>"), QStringLiteral("<mod>55</mod>"), "modelo"},
        {"another series", QStringLiteral("<serie>1</serie>"), QStringLiteral("<serie>2</serie>"), "série"},
        {"another year", QStringLiteral("<ano>26</ano>"), QStringLiteral("<ano>25</ano>"), "ano"},
        {"another environment", QStringLiteral("<tpAmb>2</tpAmb>"), QStringLiteral("<tpAmb>1</tpAmb>"), "ambiente"},
        {"two results in one body", QString(), QString(), "mais de um resultado"},
    };
    // Every mismatch is checked under both an accepted and an already-voided status. Both must be
    // refused without a protocol, a name, a document, or even the `inu` folder being created.
    for (const int cStat : {102, 563}) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(c.nome) + ", " + std::to_string(cStat));
            QDir(dir_.File(QStringLiteral("inu"))).removeRecursively();
            QString resposta = RetInut(cStat);
            if (c.de.isEmpty())
                resposta += RetInut(cStat);
            else
                resposta.replace(c.de, c.para);
            Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), resposta));
            EXPECT_FALSE(inut_.Executar());
            EXPECT_FALSE(inut_.RespostaPropria());
            EXPECT_TRUE(inut_.Msg.contains(QString::fromUtf8(c.nomeado))) << inut_.Msg.toStdString();
            EXPECT_TRUE(inut_.Protocolo.isEmpty());
            EXPECT_TRUE(inut_.NomeArquivo.isEmpty()) << inut_.NomeArquivo.toStdString();
            EXPECT_TRUE(inut_.XML_ProcInutNFe().isEmpty());
            EXPECT_FALSE(QDir(dir_.File(QStringLiteral("inu"))).exists());
        }
    }
    // The answer for the request itself is taken.
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    EXPECT_TRUE(inut_.Executar());
    EXPECT_TRUE(inut_.RespostaPropria());
    EXPECT_FALSE(inut_.NomeArquivo.isEmpty());
}

// The reply is one XML document: a comment is never read, two wrappers say nothing, and a result
// under a prefix is the same result, stored as a well-formed document.
TEST_F(WsInutilizacao, TheReplyIsReadAsOneDocument)
{
    // `envolto` wraps one result in the operation's result element, so the cases can combine
    // wrappers inside one envelope.
    const auto envolto = [](const QString& documento) {
        return test::ResultMsg(QStringLiteral("NFeInutilizacao4"), documento);
    };
    struct Caso {
        const char* nome;
        QByteArray resposta;
        bool propria;
        int cStat;
    };
    // A commented-out 102 is ignored, so the reply counts as its own and reads 241. Two wrappers,
    // or a result in the header, make the reply unusable, leaving `cStat` at 0 and
    // `RespostaPropria` false. A `nfe:` prefix still reads 102.
    const Caso casos[] = {
        {"a comment holding a 102 before a rejection",
         test::SoapEnvelope(QStringLiteral("<!--") + envolto(RetInut(102)) + QStringLiteral("-->") + envolto(RetInut(241))),
         true, 241},
        {"two wrappers, 102 then a rejection", test::SoapEnvelope(envolto(RetInut(102)) + envolto(RetInut(241))), false, 0},
        {"a 102 in the SOAP header", test::SoapEnvelope(envolto(RetInut(241)), RetInut(102)), false, 0},
        {"a 102 under the nfe prefix", test::SoapEnvelope(envolto(test::ComPrefixoNFe(RetInut(102)))), true, 102},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(dir_.File(QStringLiteral("inu"))).removeRecursively();
        Responder(c.resposta);
        EXPECT_EQ(inut_.Executar(), c.cStat == 102);
        EXPECT_EQ(inut_.RespostaPropria(), c.propria);
        EXPECT_EQ(inut_.cStat(), c.cStat);
        if (c.cStat != 102) {
            EXPECT_TRUE(inut_.Protocolo.isEmpty());
            EXPECT_TRUE(inut_.NomeArquivo.isEmpty()) << inut_.NomeArquivo.toStdString();
            EXPECT_TRUE(inut_.XML_ProcInutNFe().isEmpty());
            EXPECT_FALSE(QDir(dir_.File(QStringLiteral("inu"))).exists());
            continue;
        }
        const QByteArray gravado = test::ReadBytes(inut_.NomeArquivo);
        // The stored file is read to its end only to prove it is well-formed XML.
        QXmlStreamReader leitor(gravado);
        while (!leitor.atEnd())
            leitor.readNext();
        EXPECT_FALSE(leitor.hasError()) << leitor.errorString().toStdString() << "\n" << gravado.toStdString();
        EXPECT_EQ(test::schema::XPathString(gravado, "string(/n:ProcInutNFe/n:retInutNFe/n:infInut/n:nProt)"),
                  QStringLiteral("135260000000001"))
            << gravado.toStdString();
        const QStringList erros = test::schema::Validate(gravado, Schema(QStringLiteral("procInutNFe_v4.00.xsd")));
        EXPECT_TRUE(erros.isEmpty()) << erros.join(u'\n').toStdString();
    }
}

// What the authority sent is what is stored: the result's own text, whatever line breaks,
// comments, prefixes or encoding the reply has, with only the namespace context it was signed in
// added on its start tag; the kept copy of the answer is the same text.
TEST_F(WsInutilizacao, TheResultIsStoredAsTheAuthoritySentIt)
{
    // These two flags turn on the `-inu.xml` and `-inu-soap.xml` copies that are checked below.
    nfe_.Configuracoes().Geral().Salvar = true;
    nfe_.Configuracoes().WebServices().Salvar = true;
    const QString nfe = QStringLiteral(" xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\"");
    // `bonito` puts a CR LF and tabs between every pair of tags and adds a comment holding a 241
    // before `cUF`. Both must be kept as sent, and the comment must not be read.
    QString bonito = RetInut(102);
    bonito.replace(QStringLiteral("><"), QStringLiteral(">\r\n\t\t<"))
        .replace(QStringLiteral("<cUF>"), QStringLiteral("<!-- <cStat>241</cStat> --><cUF>"));
    // `prefixado` uses the `nfe:` prefix with its own declaration removed, so only the envelope
    // declares it.
    const QString prefixado = test::ComPrefixoNFe(RetInut(102)).remove(nfe);
    QString acentos = RetInut(102);
    acentos.replace(QStringLiteral("Motivo 102"), QStringLiteral("Inutilização de número homologada"));
    // `envelope` builds a pretty-printed SOAP 1.2 reply whose declared encoding and extra envelope
    // attributes vary per case.
    const auto envelope = [](const QString& atributos, const QString& resultado, const QString& codificacao) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\r\n<soap:Envelope "
                              "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"%2>\r\n\t<soap:Body>\r\n\t\t")
                   .arg(codificacao, atributos) +
               test::ResultMsg(QStringLiteral("NFeInutilizacao4"), QStringLiteral("\r\n\t\t\t") + resultado +
                                                                     QStringLiteral("\r\n\t\t")) +
               QStringLiteral("\r\n\t</soap:Body>\r\n</soap:Envelope>\r\n");
    };
    struct Caso {
        const char* nome;
        QByteArray resposta;
        QString guardado;
    };
    const Caso casos[] = {
        {"pretty-printed with CRLF, tabs and a comment", envelope(QString(), bonito, QStringLiteral("UTF-8")).toUtf8(),
         bonito},
        {"under a prefix declared on the envelope", envelope(nfe, prefixado, QStringLiteral("UTF-8")).toUtf8(),
         QString(prefixado).replace(QStringLiteral("<nfe:retInutNFe "),
                                    QStringLiteral("<nfe:retInutNFe xmlns=\"\"") + nfe + QLatin1Char(' '))},
        {"in ISO-8859-1",
         QStringEncoder(QStringEncoder::Latin1)(envelope(QString(), acentos, QStringLiteral("ISO-8859-1"))), acentos},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(dir_.File(QStringLiteral("inu"))).removeRecursively();
        Responder(c.resposta);
        ASSERT_TRUE(inut_.Executar()) << inut_.Msg.toStdString();
        const QByteArray gravado = test::ReadBytes(inut_.NomeArquivo);
        // The stored file must equal, text for text, the declaration, the wrapper, the sent
        // request `DadosMsg` and the result as received.
        EXPECT_EQ(QString::fromUtf8(gravado), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe "
                                                             "versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
                                                  inut_.DadosMsg + c.guardado + QStringLiteral("</ProcInutNFe>"));
        const QStringList erros = test::schema::Validate(gravado, Schema(QStringLiteral("procInutNFe_v4.00.xsd")));
        EXPECT_TRUE(erros.isEmpty()) << erros.join(u'\n').toStdString();
        const QString copia = PathWithDelim(QFileInfo(inut_.NomeArquivo).absolutePath()) + OnlyNumber(inut_.ID) +
                              QStringLiteral("-inu.xml");
        // The `-inu.xml` copy beside the result must end with the same result text.
        EXPECT_TRUE(QString::fromUtf8(test::ReadBytes(copia)).endsWith(c.guardado)) << copia.toStdString();
        // The copy of the whole reply reads as the reply did.
        QXmlStreamReader soap(test::ReadBytes(nfe_.Configuracoes().Arquivos().PathSalvar() + QLatin1Char('/') +
                                              OnlyNumber(inut_.ID) + QStringLiteral("-inu-soap.xml")));
        QString motivo;
        while (!soap.atEnd()) {
            if (soap.readNext() == QXmlStreamReader::StartElement && soap.name() == QLatin1String("xMotivo"))
                motivo = soap.readElementText();
        }
        EXPECT_FALSE(soap.hasError()) << soap.errorString().toStdString();
        EXPECT_EQ(motivo, inut_.Msg);
        // Read back, the stored result proves the voiding of its range.
        TinutNFe lido;
        bool prova = false;
        EXPECT_TRUE(LerResultadoDeInutilizacao(inut_.NomeArquivo, lido, prova));
        EXPECT_TRUE(prova);
        EXPECT_EQ(lido.RetInutNFe().nProt, QStringLiteral("135260000000001"));
    }
    // After the loop, `Msg` comes from the last case, the ISO-8859-1 one, whose accents must have
    // survived.
    EXPECT_EQ(inut_.Msg, QStringLiteral("Inutilização de número homologada"));
}

// xmlsec1 run on `argumentos`: whether it succeeded, its output in `saida`.
bool Xmlsec(const QStringList& argumentos, QString& saida)
{
    // stdout and stderr are merged into `saida`, which is read even on failure. The result is true
    // only when xmlsec1 finished within 30 s, exited normally and returned 0.
    QProcess xmlsec;
    xmlsec.setProcessChannelMode(QProcess::MergedChannels);
    xmlsec.start(QStringLiteral("xmlsec1"), argumentos);
    const bool terminou = xmlsec.waitForFinished(30000);
    saida = QString::fromUtf8(xmlsec.readAll());
    return terminou && xmlsec.exitStatus() == QProcess::NormalExit && xmlsec.exitCode() == 0;
}

// A line end in a value the authority signed: the value is read as XML reads it (LF), while the
// result is stored with the bytes it was sent with, and its signature still verifies.
TEST_F(WsInutilizacao, ALineEndInASignedValueIsStoredAsSent)
{
    const QString nfe = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
    // This template is signed by xmlsec1, which fills the empty `DigestValue`, `SignatureValue`
    // and `X509Certificate`. The `xMotivo` is signed holding LF line ends.
    const QString modelo = QStringLiteral(
        "<retInutNFe versao=\"4.00\" xmlns=\"%1\"><infInut Id=\"ID135260000000001\"><tpAmb>2</tpAmb>"
        "<verAplic>SP_NFE_PL009_V4</verAplic><cStat>102</cStat><xMotivo>Inutilização de número\nhomologada\nem lote"
        "</xMotivo><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie>"
        "<nNFIni>123</nNFIni><nNFFin>123</nNFFin><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
        "<nProt>135260000000001</nProt></infInut><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#ID135260000000001\">"
        "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference></SignedInfo>"
        "<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature></retInutNFe>")
                               .arg(nfe);
    // A certificate issued by the test CA signs the answer in the authority's place.
    test::TestCertSpec spec;
    spec.name = QStringLiteral("sefaz-assinante");
    spec.subject = QStringLiteral("/C=BR/O=SEFAZ Teste/CN=nfe.sefaz.teste");
    const test::TestCert& autoridade = test::TestPki::Shared().Issue(spec);
    const QString entrada = dir_.File(QStringLiteral("modelo.xml"));
    const QString saida = dir_.File(QStringLiteral("assinado.xml"));
    QFile f(entrada);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(modelo.toUtf8());
    f.close();
    QString texto;
    // The Id attribute of the namespaced `infInut` is declared as an ID, so `#ID135260000000001`
    // resolves.
    ASSERT_TRUE(Xmlsec({QStringLiteral("--sign"), QStringLiteral("--privkey-pem"),
                        autoridade.keyFile + QLatin1Char(',') + autoridade.certFile, QStringLiteral("--id-attr:Id"),
                        nfe + QStringLiteral(":infInut"), QStringLiteral("--output"), saida, entrada},
                       texto))
        << texto.toStdString();
    // As the authority sends it (its accents as references): its value over a CR LF and a lone CR.
    QString assinado = QString::fromUtf8(test::ReadBytes(saida));
    // The `retInutNFe` element is cut out; 13 is the length of `</retInutNFe>`. Its LFs then
    // become a CR LF and a lone CR. XML parsing turns both back into LF, so the signed value is
    // unchanged.
    assinado = assinado.mid(assinado.indexOf(QStringLiteral("<retInutNFe")));
    assinado = assinado.left(assinado.indexOf(QStringLiteral("</retInutNFe>")) + 13)
                   .replace(QStringLiteral("\nhomologada\nem lote"), QStringLiteral("\r\nhomologada\rem lote"));
    ASSERT_TRUE(assinado.contains(QStringLiteral("\r\nhomologada\rem lote</xMotivo>"))) << assinado.toStdString();

    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), assinado));
    ASSERT_TRUE(inut_.Executar()) << inut_.Msg.toStdString();
    // The value is read with LF line ends, while the file below keeps the CR bytes.
    const QString lido = QStringLiteral("Inutilização de número\nhomologada\nem lote");
    EXPECT_EQ(inut_.xMotivo(), lido);
    EXPECT_EQ(inut_.Msg, lido);

    const QByteArray gravado = test::ReadBytes(inut_.NomeArquivo);
    EXPECT_EQ(QString::fromUtf8(gravado), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe "
                                                         "versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
                                              inut_.DadosMsg + assinado + QStringLiteral("</ProcInutNFe>"));
    // The signature inside the stored file's `retInutNFe` must still verify against the test CA.
    EXPECT_TRUE(Xmlsec({QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), test::TestPki::Shared().CaCertFile(),
                        QStringLiteral("--id-attr:Id"), nfe + QStringLiteral(":infInut"), QStringLiteral("--node-xpath"),
                        QStringLiteral("//*[local-name()='retInutNFe']/*[local-name()='Signature']"), inut_.NomeArquivo},
                       texto))
        << texto.toStdString();
    // Read back, the stored result reads the same value.
    TinutNFe guardado;
    bool prova = false;
    EXPECT_TRUE(LerResultadoDeInutilizacao(inut_.NomeArquivo, guardado, prova));
    EXPECT_TRUE(prova);
    EXPECT_EQ(guardado.RetInutNFe().xMotivo, lido);
}

TEST_F(WsInutilizacao, SeparatedByCnpjAndSecondCopies)
{
    auto& c = nfe_.Configuracoes();
    // With CNPJ separation on, the result's folder contains the CNPJ. `Geral().Salvar` adds
    // request (`-ped-inu.xml`) and answer (`-inu.xml`) copies beside it, plus a request copy in
    // `PathSalvar`.
    c.Arquivos().SepararPorCNPJ = true;
    c.Geral().Salvar = true;
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    ASSERT_TRUE(inut_.Executar());
    const QString pasta = QFileInfo(inut_.NomeArquivo).absolutePath();
    EXPECT_TRUE(pasta.contains(QStringLiteral("/11222333000181"))) << pasta.toStdString();
    const QString digitos = OnlyNumber(inut_.ID);
    EXPECT_TRUE(QFileInfo::exists(pasta + QLatin1Char('/') + digitos + QStringLiteral("-ped-inu.xml")));
    EXPECT_TRUE(QFileInfo::exists(pasta + QLatin1Char('/') + digitos + QStringLiteral("-inu.xml")));
    EXPECT_TRUE(QFileInfo::exists(c.Arquivos().PathSalvar() + QLatin1Char('/') + digitos + QStringLiteral("-ped-inu.xml")));
}

TEST_F(WsInutilizacao, BadInputIsRefusedBeforeSending)
{
    struct Caso {
        const char* nome;
        QString valor;
        bool aceita;
    };
    // The reason needs at least 15 characters after trimming: 14 fails even when padded with
    // blanks, and only blanks fails too. An accepted value is stored trimmed.
    const Caso casos[] = {
        {"14 characters", QStringLiteral("12345678901234"), false},
        {"15 characters", QStringLiteral("123456789012345"), true},
        {"14 inside blanks", QStringLiteral("   12345678901234   "), false},
        {"empty", QStringLiteral("   "), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.aceita) {
            EXPECT_NO_THROW(inut_.SetJustificativa(c.valor));
            EXPECT_EQ(inut_.Justificativa(), c.valor.trimmed());
        } else {
            EXPECT_THROW(inut_.SetJustificativa(c.valor), ERORuDFeException);
        }
    }

    // An empty answer is queued, but model 57 must be refused with its message before any send, as
    // the empty `enviados_` confirms.
    Responder(QByteArray());
    inut_.Modelo = 57;
    try {
        inut_.Executar();
        ADD_FAILURE() << "no exception";
    } catch (const ERORuNFeException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Modelo Inválido: 57"));
    }
    EXPECT_TRUE(enviados_.isEmpty());
}

TEST_F(WsInutilizacao, SecondVoidingFailingLeavesNothingOfTheFirst)
{
    Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), RetInut(102)));
    ASSERT_TRUE(inut_.Executar());
    ASSERT_FALSE(inut_.NomeArquivo.isEmpty());
    const QString primeiro = inut_.NomeArquivo;
    QFile::remove(primeiro);

    // The first voiding's file is removed. The second voiding's transport sets the last `int` to 7
    // and throws. No protocol, name or stored result from the first run may remain.
    nfe_.OnTransmit = [](const QByteArray&, const QString&, const QString&, const QString&, QByteArray&, int&,
                         int& interno) { interno = 7; };
    inut_.NumeroInicial = inut_.NumeroFinal = 124;
    EXPECT_THROW(inut_.Executar(), ERORuDFeException);
    EXPECT_TRUE(inut_.Protocolo.isEmpty());
    EXPECT_TRUE(inut_.NomeArquivo.isEmpty());
    EXPECT_TRUE(QDir(QFileInfo(primeiro).absolutePath()).entryList({"*-procInutNFe.xml"}, QDir::Files).isEmpty());
}

TEST_F(WsInutilizacao, OverMutualTlsAgainstTheDouble)
{
    // This test runs against a real HTTPS double that demands a client certificate, answering with
    // the fixture's reply for this action.
    FISCAL_REQUIRE_SHARED(respostaArq, "fixtures/xml/response_inut_cnpj.xml");
    test::UseTestCaForHttps();
    test::HttpsDouble srv(test::ExigeCertificado());
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    srv.SetAnswerForAction(kAcaoInut, test::HttpsDouble::Answer(200, test::ReadBytes(respostaArq)));
    UsarEndereco(srv.Url());
    // With `OnTransmit` cleared, the request reaches the double, as the single recorded request
    // below confirms.
    nfe_.OnTransmit = nullptr;
    // The request the fixture's answer is for.
    inut_.CNPJ = QStringLiteral("00000000000000");
    inut_.Modelo = 55;
    inut_.Serie = 3;
    inut_.Ano = 2025;
    inut_.NumeroInicial = 53;
    inut_.NumeroFinal = 53;
    EXPECT_TRUE(inut_.Executar()) << inut_.Msg.toStdString();
    EXPECT_EQ(inut_.Protocolo, QStringLiteral("152250025831513"));
    EXPECT_EQ(inut_.xMotivo(), QStringLiteral("Inutilização de número homologado"));
    const auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_TRUE(reqs.first().body.contains("Numeração pulada"));
    EXPECT_TRUE(reqs.first().body.contains("<Signature"));

    // A client without certificate is refused by the double.
    nfe_.Configuracoes().Certificados().SetDadosPFX(QByteArray());
    nfe_.SSL().SetUseCertificateHTTP(false);
    srv.ClearRequests();
    EXPECT_THROW(inut_.Executar(), Exception);
    EXPECT_TRUE(srv.Requests().isEmpty());
}

TEST_F(WsInutilizacao, AnswersUsedByTheTestsAreValidForTheirSchema)
{
    const QString xsd = Schema(QStringLiteral("retInutNFe_v4.00.xsd"));
    // The canned answers must themselves be valid; 241 is checked without its `nProt`.
    for (int cStat : {102, 563, 241}) {
        SCOPED_TRACE(cStat);
        const QStringList erros = test::schema::Validate(RetInut(cStat).toUtf8(), xsd);
        EXPECT_TRUE(erros.isEmpty()) << erros.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace fiscal
