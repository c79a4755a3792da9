/*
 * Exercises the inutilização request `TinutNFe` and its answer `TRetInutNFe`. Each test fills a
 * valid request through `PreencherPedido`, changes one thing, calls `GerarXML`, and then inspects
 * the text and alerts held by `Gerador()`. The tests check how the Id is built from the request
 * fields, that bad content is still written alongside its alerts, and that a request carrying a
 * placeholder signature validates against the schema. They also read answers, hand-built request
 * strings and a stored `procInutNFe` file back into both classes.
 */
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/inut_nfe.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace fiscal;
namespace schema = fiscal::test::schema;

namespace {

// The punctuated CNPJ and the four-digit year test that the writer strips punctuation and reduces
// the year to two digits. The accents and `&` in `xJust` test accent removal and single escaping.
void PreencherPedido(TinutNFe& inut)
{
    inut.Versao = QStringLiteral("4.00");
    inut.tpAmb = TpcnTipoAmbiente::taHomologacao;
    inut.cUF = 35;
    inut.ano = 2019;
    inut.CNPJ = QStringLiteral("12.345.678/0001-95");
    inut.modelo = 65;
    inut.serie = 1;
    inut.nNFIni = 10;
    inut.nNFFin = 12;
    inut.xJust = QStringLiteral("Numeração pulada por falha & reinício do sistema");
}

// These are not a real signature, only values of the expected shape. The URI is "#" plus the
// request Id, which the schema tests read back from `Reference/@URI`.
void AssinaturaFicticia(TSignature& sig, const QString& id)
{
    sig.URI = QStringLiteral("#") + id;
    sig.DigestValue = QStringLiteral("OZImXzkhvK2D0ABoXkChyiO2KxQ=");
    sig.SignatureValue = QStringLiteral("ULhj6YOKvCCpVdRVIId/C1AxCXONExMKL8+cGCCtC2tt");
    sig.X509Certificate = QStringLiteral("MIIDdzCCAl+gAwIBAgIJAOt4");
}

// Joining the alerts with line breaks keeps the failure message readable and lets a test search
// all alerts at once.
QString Alertas(const TinutNFe& inut)
{
    return inut.Gerador().ListaDeAlertas.join(QLatin1Char('\n'));
}

// The Id is "ID", then cUF 35, year 19, CNPJ 12345678000195, model 65, series 001, start 000000010
// and end 000000012. That is 2+2+2+14+2+3+9+9 = 43 characters.
const char* const kId = "ID35191234567800019565001000000010000000012";

}  // namespace

TEST(InutNFe, BuildsTheIdentifierAndTwoDigitYear)
{
    // Both 2019 and 19 produce year 19 in the Id. `GerarXML` also writes the reduced year back
    // into `ano`, as the check below shows.
    for (int ano : {2019, 19}) {
        TinutNFe inut;
        PreencherPedido(inut);
        inut.ano = ano;
        ASSERT_TRUE(inut.GerarXML()) << Alertas(inut).toStdString();
        EXPECT_EQ(inut.IDInutilizacao, QString::fromLatin1(kId)) << ano;
        EXPECT_EQ(inut.IDInutilizacao.size(), 43);
        EXPECT_EQ(inut.ano, 19);
        // The file name is the Id without its "ID" prefix, followed by "-ped-inu.xml".
        EXPECT_EQ(inut.ObterNomeArquivo(), QStringLiteral("35191234567800019565001000000010000000012-ped-inu.xml"));

        const QString xml = inut.Gerador().ArquivoFormatoXML;
        EXPECT_TRUE(xml.startsWith(QStringLiteral("<inutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
                                                  "<infInut Id=\"%1\"><tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ>"
                                                  "<cUF>35</cUF><ano>19</ano><CNPJ>12345678000195</CNPJ><mod>65</mod>"
                                                  "<serie>1</serie><nNFIni>10</nNFIni><nNFFin>12</nNFFin>")
                                       .arg(QString::fromLatin1(kId))))
            << xml.toStdString();
        // No `Signature` element is written when no signature values were set.
        EXPECT_FALSE(xml.contains(QStringLiteral("<Signature")));
    }
}

TEST(InutNFe, BadContentIsWrittenWithItsAlerts)
{
    struct Case {
        const char* nome;
        void (*ajuste)(TinutNFe&);
        const char* alerta;
        const char* escrito;
    };
    // In every case `GerarXML` returns false, yet the offending value is still written, so the
    // caller gets both the alert and the document.
    const Case cases[] = {
        {"CPF-length CNPJ", [](TinutNFe& i) { i.CNPJ = QStringLiteral("123.456.789-09"); },
         "ID:DP04/ID() - ID de inutilização inválido", "<CNPJ>12345678909</CNPJ>"},
        {"range backwards", [](TinutNFe& i) { i.nNFIni = 6; i.nNFFin = 5; },
         "ID:DP13/nNFFin(Numero final) - O numero final não pode ser menor que o inicial",
         "<nNFIni>6</nNFIni><nNFFin>5</nNFFin>"},
        {"short justification", [](TinutNFe& i) { i.xJust = QStringLiteral("curto"); },
         "Tamanho menor que o mínimo permitido [curto]", "<xJust>curto</xJust>"},
        {"unknown state", [](TinutNFe& i) { i.cUF = 99; }, "ID:DP07/cUF(Código do UF (Unidade da Federação)) - Conteúdo inválido",
         "<cUF>99</cUF>"},
        {"wrong check digits", [](TinutNFe& i) { i.CNPJ = QStringLiteral("12345678000100"); },
         "ID:DP09/CNPJ(CNPJ(MF)) - Conteúdo inválido", "<CNPJ>12345678000100</CNPJ>"},
    };
    for (const Case& c : cases) {
        TinutNFe inut;
        PreencherPedido(inut);
        c.ajuste(inut);
        EXPECT_FALSE(inut.GerarXML()) << c.nome;
        EXPECT_TRUE(Alertas(inut).contains(QString::fromUtf8(c.alerta))) << c.nome << ": " << Alertas(inut).toStdString();
        EXPECT_TRUE(inut.Gerador().ArquivoFormatoXML.contains(QString::fromUtf8(c.escrito))) << c.nome;
    }

    // An 11-digit CPF shortens the Id by three digits, from 43 to 40 characters, even though the
    // request fails validation.
    TinutNFe cpf;
    PreencherPedido(cpf);
    cpf.CNPJ = QStringLiteral("12345678909");
    cpf.GerarXML();
    EXPECT_EQ(cpf.IDInutilizacao.size(), 40);
}

TEST(InutNFe, AFailedRequestDoesNotFailTheNext)
{
    TinutNFe inut;
    PreencherPedido(inut);
    inut.nNFFin = 1;
    // The second `GerarXML` starts from an empty document: exactly one root is written, and the
    // earlier failure's alerts do not make the second call fail.
    EXPECT_FALSE(inut.GerarXML());
    inut.nNFFin = 12;
    EXPECT_TRUE(inut.GerarXML()) << Alertas(inut).toStdString();
    EXPECT_EQ(inut.Gerador().ArquivoFormatoXML.count(QStringLiteral("<inutNFe ")), 1);
}

TEST(InutNFe, SignedRequestMatchesTheSchema)
{
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/inutNFe_v4.00.xsd");
    TinutNFe inut;
    PreencherPedido(inut);
    AssinaturaFicticia(inut.signature, QString::fromLatin1(kId));
    ASSERT_TRUE(inut.GerarXML()) << Alertas(inut).toStdString();

    const QByteArray xml = inut.Gerador().ArquivoFormatoXML.toUtf8();
    // An empty list means the schema reported no errors.
    EXPECT_EQ(schema::Validate(xml, xsd), QStringList());
    // accents removed, the ampersand encoded once
    EXPECT_EQ(schema::XPathString(xml, "/n:inutNFe/n:infInut/n:xJust"),
              QStringLiteral("Numeracao pulada por falha & reinicio do sistema"));
    EXPECT_EQ(schema::XPathString(xml, "/n:inutNFe/ds:Signature/ds:SignedInfo/ds:Reference/@URI"),
              QStringLiteral("#") + QString::fromLatin1(kId));

    // the same request, indented
    inut.Gerador().Opcoes.IdentarXML = true;
    ASSERT_TRUE(inut.GerarXML());
    EXPECT_TRUE(inut.Gerador().ArquivoFormatoXML.contains(QStringLiteral("\r\n")));
    EXPECT_EQ(schema::Validate(inut.Gerador().ArquivoFormatoXML.toUtf8(), xsd), QStringList());
}

TEST(RetInutNFe, ReadsTheAuthorityAnswerInsideItsEnvelope)
{
    FISCAL_REQUIRE_SHARED(path, "fixtures/xml/response_inut_cnpj.xml");
    TRetInutNFe ret;
    ret.Leitor().CarregarArquivo(path);
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.versao, QStringLiteral("4.00"));
    EXPECT_EQ(ret.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(ret.verAplic, QStringLiteral("GO4.0"));
    EXPECT_EQ(ret.cStat, 102);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Inutilização de número homologado"));
    EXPECT_EQ(ret.cUF, 52);
    EXPECT_EQ(ret.ano, 25);
    EXPECT_EQ(ret.CNPJ, QStringLiteral("00000000000000"));
    EXPECT_EQ(ret.Modelo, 55);
    EXPECT_EQ(ret.Serie, 3);
    EXPECT_EQ(ret.nNFIni, 53);
    EXPECT_EQ(ret.nNFFin, 53);
    EXPECT_EQ(ret.dhRecbto, EncodeDateTime(2025, 2, 10, 14, 31, 1));
    EXPECT_EQ(ret.nProt, QStringLiteral("152250025831513"));
    // A standalone answer has no Id attribute on its `infInut`, so `Id` stays empty.
    EXPECT_TRUE(ret.Id.isEmpty());

    // the same text read as a stored file: the answer's own infInut, which has no Id
    TinutNFe inut;
    inut.Versao = QStringLiteral("kept?");
    // Reading the answer text as a request file fills the answer part. It also resets `Versao`,
    // discarding "kept?", and leaves the request Id empty.
    ASSERT_TRUE(inut.LerXMLFromString(ret.Leitor().Arquivo));
    EXPECT_TRUE(inut.IDInutilizacao.isEmpty());
    EXPECT_TRUE(inut.Versao.isEmpty());
    EXPECT_EQ(inut.nNFIni, 53);
    EXPECT_EQ(inut.RetInutNFe().cStat, 102);

    TRetInutNFe vazio;
    vazio.Leitor().Arquivo = QStringLiteral("<retConsStatServ><cStat>107</cStat></retConsStatServ>");
    // A document with a different root is rejected rather than read as an empty answer.
    EXPECT_FALSE(vazio.LerXml());
}

TEST(InutNFe, StoredProcInutFileReadsBack)
{
    FISCAL_REQUIRE_SHARED(answerPath, "fixtures/xml/response_inut_cnpj.xml");
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/procInutNFe_v4.00.xsd");

    TinutNFe pedido;
    PreencherPedido(pedido);
    AssinaturaFicticia(pedido.signature, QString::fromLatin1(kId));
    ASSERT_TRUE(pedido.GerarXML());
    const QString resposta = SeparaDados(QString::fromUtf8(test::ReadBytes(answerPath)), QStringLiteral("retInutNFe"), true);
    ASSERT_FALSE(resposta.isEmpty());

    // The stored file is assembled by hand from an XML declaration, a `ProcInutNFe` root, the
    // generated request and the extracted answer. This matches what the schema expects of a stored
    // pair.
    const QString proc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                        "<ProcInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
                         pedido.Gerador().ArquivoFormatoXML + resposta + QStringLiteral("</ProcInutNFe>");
    EXPECT_EQ(schema::Validate(proc.toUtf8(), xsd), QStringList());

    test::TempDir dir;
    const QString arquivo = dir.File(QStringLiteral("35191234567800019565001000000010000000012-procInutNFe.xml"));
    // Reading goes through an actual file on disk, so `LerXML`'s path handling is exercised, not
    // just string parsing.
    WriteFileAtomic(arquivo, proc.toUtf8());

    TinutNFe lido;
    ASSERT_TRUE(lido.LerXML(arquivo));
    EXPECT_EQ(lido.IDInutilizacao, QString::fromLatin1(kId));
    EXPECT_TRUE(lido.Versao.isEmpty());
    EXPECT_EQ(lido.tpAmb, TpcnTipoAmbiente::taHomologacao);
    EXPECT_EQ(lido.cUF, 35);
    EXPECT_EQ(lido.ano, 19);
    EXPECT_EQ(lido.CNPJ, QStringLiteral("12345678000195"));
    EXPECT_EQ(lido.modelo, 65);
    EXPECT_EQ(lido.serie, 1);
    EXPECT_EQ(lido.nNFIni, 10);
    EXPECT_EQ(lido.nNFFin, 12);
    EXPECT_EQ(lido.xJust, QStringLiteral("Numeracao pulada por falha & reinicio do sistema"));
    EXPECT_EQ(lido.signature.URI, QStringLiteral("#") + QString::fromLatin1(kId));
    EXPECT_EQ(lido.signature.DigestValue, pedido.signature.DigestValue);
    EXPECT_EQ(lido.signature.X509Certificate, pedido.signature.X509Certificate);

    const TRetInutNFe& ret = lido.RetInutNFe();
    // Here the answer's `Id` equals the request Id, whereas reading the answer alone left it
    // empty. The answer's `xJust` also matches the request's.
    EXPECT_EQ(ret.Id, QString::fromLatin1(kId));
    EXPECT_EQ(ret.cStat, 102);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Inutilização de número homologado"));
    EXPECT_EQ(ret.nProt, QStringLiteral("152250025831513"));
    EXPECT_EQ(ret.dhRecbto, EncodeDateTime(2025, 2, 10, 14, 31, 1));
    EXPECT_EQ(ret.xJust, lido.xJust);
}

TEST(InutNFe, ACpfInPlaceOfTheCnpjIsRead)
{
    const QString answer = QStringLiteral(
        "<retInutNFe versao=\"4.00\"><infInut><tpAmb>2</tpAmb><cStat>102</cStat><cUF>35</cUF><ano>24</ano>"
        "<CPF>12345678909</CPF><mod>55</mod><serie>920</serie><nNFIni>5</nNFIni><nNFFin>5</nNFFin>"
        "</infInut></retInutNFe>");
    TRetInutNFe ret;
    ret.Leitor().Arquivo = answer;
    // A `CPF` element is accepted where `CNPJ` would be and is stored in the `CNPJ` field.
    ASSERT_TRUE(ret.LerXml());
    EXPECT_EQ(ret.CNPJ, QStringLiteral("12345678909"));

    // This 40-character Id is built from cUF 35, year 24, CPF 12345678909, model 55, series 920
    // and start and end 000000005.
    const QString request = QStringLiteral(
        "<inutNFe versao=\"4.00\"><infInut Id=\"ID35241234567890955920000000005000000005\"><tpAmb>2</tpAmb>"
        "<xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>24</ano><CPF>12345678909</CPF><mod>55</mod>"
        "<serie>920</serie><nNFIni>5</nNFIni><nNFFin>5</nNFFin><xJust>x</xJust></infInut></inutNFe>");
    TinutNFe inut;
    inut.LerXMLFromString(request);
    EXPECT_EQ(inut.CNPJ, QStringLiteral("12345678909"));
    EXPECT_EQ(inut.serie, 920);
}

TEST(InutNFe, ReadingFailures)
{
    TinutNFe inut;
    // A foreign root fails.
    EXPECT_FALSE(inut.LerXMLFromString(QStringLiteral("<retConsStatServ><cStat>107</cStat></retConsStatServ>")));
    // a date that does not fit its pattern
    EXPECT_FALSE(inut.LerXMLFromString(QStringLiteral("<retInutNFe><infInut><cStat>102</cStat>"
                                                      "<dhRecbto>ontem</dhRecbto></infInut></retInutNFe>")));
    test::TempDir dir;
    // A missing file throws `Exception` rather than returning false.
    EXPECT_THROW(inut.LerXML(dir.File(QStringLiteral("absent.xml"))), Exception);
}
