#include "app/passos_etapas.h"

#include "app/working_tables.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "tests/app/passos_respostas.h"
#include "tests/app/passos_support.h"
#include "tests/fiscal/component/ws/ws_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

namespace fiscal::app {
namespace {

using dataset::TMemTable;
namespace ps = test::passos;

const QString kAcaoInut =
    QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4/nfeInutilizacaoNF");

using ps::RespostaInutilizacao;

class PassosInutilizar : public test::WsComponentTest {
protected:
    void SetUp() override
    {
        test::WsComponentTest::SetUp();
        if (IsSkipped())
            return;
        const auto& cert = test::ClienteTeste();
        auto& c = nfe_.Configuracoes();
        c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        c.Certificados().SetDadosPFX(cert.pfx);
        c.Certificados().SetSenha(cert.password);
        c.Arquivos().Salvar = true;
        c.Arquivos().SetSepararPorMes(true);
        test::UseTestCaForHttps();
        ASSERT_TRUE(srv_.Start()) << srv_.Error().toStdString();
        UsarEndereco(srv_.Url());
        nfe_.OnTransmit = nullptr;

        DefinirInutilizacoes(inu_);
        inu_.CreateDataSet();
    }

    void Linha(int numero, const QString& protocolo = QString(), double recibo = -1)
    {
        inu_.Append();
        inu_.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
        if (!protocolo.isEmpty())
            inu_.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(protocolo);
        if (recibo >= 0)
            inu_.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(recibo);
        inu_.Post();
    }

    // The row's field (locating it by number).
    dataset::TField Campo(int numero, const char* campo)
    {
        EXPECT_TRUE(inu_.Locate(QStringLiteral("NR_INU"), numero)) << numero;
        return inu_.FieldByName(QString::fromLatin1(campo));
    }

    // Runs the step; before each call (when the CNPJ is asked) the answer for the current row's
    // number is put in place.
    QList<TFalhaInutilizacao> Rodar(const std::function<QJsonObject(int numero)>& resposta = {})
    {
        return InutilizarPendentes(
            inu_, cliente_,
            [&] {
                if (resposta)
                    srv_.SetAnswerForAction(kAcaoInut,
                                            resposta(int(inu_.FieldByName(QStringLiteral("NR_INU")).AsInteger())));
                return nfe_.SSL().CertCNPJ();
            },
            2026, dir_.File(QStringLiteral("temp")), [](qint64) { return QString(); }, retidos_);
    }

    test::HttpsDouble srv_{test::ExigeCertificado()};
    TNFeInutilizacao cliente_{nfe_};
    TMemTable inu_;
    QList<TFalhaInutilizacao> retidos_;
};

TEST_F(PassosInutilizar, OnlyPendingRowsAreSentAndEachAnswerLandsInItsRow)
{
    Linha(1001, QStringLiteral("135260000001001"), 46000.5);  // voided
    Linha(1002, QString(), 46000.5);                          // failed
    Linha(1003);
    Linha(1004);
    Linha(1005);
    Linha(1006);

    const QList<TFalhaInutilizacao> falhas = Rodar([](int n) {
        switch (n) {
        case 1003:
            return test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n));
        case 1004:
            return test::HttpsDouble::Answer(200, RespostaInutilizacao(241, n));
        case 1005:
            return test::HttpsDouble::Answer(200, "<html>manutenção</html>");
        default:
            return test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n));
        }
    });
    // The two numbers left without protocol, each with its reason.
    ASSERT_EQ(falhas.size(), 2);
    EXPECT_EQ(falhas[0].numero, 1004);
    EXPECT_EQ(falhas[0].motivo, QStringLiteral("241 - Motivo 241"));
    EXPECT_EQ(falhas[1].numero, 1005);
    EXPECT_FALSE(falhas[1].motivo.isEmpty());

    const auto pedidos = srv_.Requests();
    ASSERT_EQ(pedidos.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pedidos[i].body.contains("<nNFIni>" + QByteArray::number(1003 + i) + "</nNFIni>")) << i;
    // Accents are taken out of requests unless configured otherwise, and the window keeps them out.
    EXPECT_TRUE(pedidos[0].body.contains("<xJust>Numero nao utilizado por falha tecnica</xJust>"));
    EXPECT_TRUE(pedidos[0].body.contains("<mod>65</mod><serie>1</serie>"));
    EXPECT_TRUE(pedidos[0].body.contains("<ano>26</ano><CNPJ>11222333000181</CNPJ>"));

    // Voided: protocol, receipt, justification, a stored result of this month that the schema
    // accepts, and a request whose signature verifies.
    EXPECT_EQ(Campo(1003, "CD_PROTOCOLO").AsString(), QStringLiteral("135260000001003"));
    EXPECT_GT(Campo(1003, "DT_RECIBO").AsDateTime(), 46000);
    EXPECT_EQ(Campo(1003, "TX_JUSTIFICATIVA").AsString(), kJustificativaSalto);
    EXPECT_EQ(Campo(1003, "TX_RETORNO").AsString(), QStringLiteral("Motivo 102"));
    const QString arquivo = Campo(1003, "TX_ARQUIVO").AsString();
    EXPECT_EQ(QFileInfo(arquivo).absolutePath(), QDir(dir_.File(QStringLiteral("inu/202612"))).absolutePath());
    EXPECT_TRUE(arquivo.endsWith(QStringLiteral("-procInutNFe.xml")));
    EXPECT_EQ(ps::ErrosDeSchema(arquivo, nfe_.Configuracoes().Arquivos().PathSchemas() +
                                             QStringLiteral("/procInutNFe_v4.00.xsd")),
              QString());
    EXPECT_EQ(ps::VerificarAssinatura(arquivo, test::TestPki::Shared().CaCertFile(), QStringLiteral("infInut")),
              QString());
    const QByteArray guardado = test::ReadBytes(arquivo);
    const QByteArray inutNFe = guardado.mid(guardado.indexOf("<inutNFe"),
                                            guardado.indexOf("</inutNFe>") + 10 - guardado.indexOf("<inutNFe"));
    EXPECT_TRUE(pedidos[0].body.contains(inutNFe)) << "the stored request is the one the authority received";

    // Refused: the answer's time and reason, no protocol, no file.
    EXPECT_TRUE(Campo(1004, "CD_PROTOCOLO").IsNull());
    EXPECT_GT(Campo(1004, "DT_RECIBO").AsDateTime(), 46000);
    EXPECT_EQ(Campo(1004, "TX_RETORNO").AsString(), QStringLiteral("Motivo 241"));
    EXPECT_TRUE(Campo(1004, "TX_ARQUIVO").IsNull());

    // Not XML: failed (time zero, not pending) with the error's text; the run went on.
    EXPECT_FALSE(Campo(1005, "DT_RECIBO").IsNull());
    EXPECT_EQ(Campo(1005, "DT_RECIBO").AsDateTime(), 0.0);
    EXPECT_TRUE(Campo(1005, "CD_PROTOCOLO").IsNull());
    EXPECT_FALSE(Campo(1005, "TX_RETORNO").AsString().isEmpty());
    EXPECT_EQ(Campo(1006, "CD_PROTOCOLO").AsString(), QStringLiteral("135260000001006"));

    // Untouched rows.
    EXPECT_EQ(Campo(1001, "CD_PROTOCOLO").AsString(), QStringLiteral("135260000001001"));
    EXPECT_TRUE(Campo(1002, "TX_RETORNO").IsNull());

    // A second run retries nothing.
    srv_.ClearRequests();
    EXPECT_TRUE(Rodar().isEmpty());
    EXPECT_TRUE(srv_.Requests().isEmpty());
}

// A number asked again (queued twice, or left failed by an earlier pass of the step) is reported
// once, in its last state: a number voided at last is no failure, and one failing twice is named once.
TEST_F(PassosInutilizar, EachNumberIsReportedOnceInItsLastState)
{
    struct Caso {
        const char* nome;
        QList<TFalhaInutilizacao> anteriores;  // what earlier passes left failed
        QList<int> linhas;                     // pending rows
        QList<int> respostas;                  // cStat of each request, in order
        QList<qint64> falhas;                  // the numbers reported failed, in order
    };
    const Caso casos[] = {
        {"failed, then voided by its second row", {}, {1003, 1003}, {241, 102}, {}},
        {"failed by both rows", {}, {1003, 1003}, {241, 241}, {1003}},
        {"failed in an earlier pass, voided now", {{1003, QStringLiteral("sem resposta")}}, {1003}, {102}, {}},
        {"failed in an earlier pass and again now", {{1003, QStringLiteral("sem resposta")}}, {1003}, {241}, {1003}},
        {"an earlier pass's failure of another number stays", {{1004, QStringLiteral("sem resposta")}}, {1003},
         {241}, {1004, 1003}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        inu_.CreateDataSet();
        for (const int n : c.linhas)
            Linha(n);
        int pedido = 0;
        const QList<TFalhaInutilizacao> falhas = InutilizarPendentes(
            inu_, cliente_,
            [&] {
                const int n = int(inu_.FieldByName(QStringLiteral("NR_INU")).AsInteger());
                srv_.SetAnswerForAction(kAcaoInut,
                                        test::HttpsDouble::Answer(200, RespostaInutilizacao(c.respostas.value(pedido++), n)));
                return nfe_.SSL().CertCNPJ();
            },
            2026, dir_.File(QStringLiteral("temp")), [](qint64) { return QString(); }, retidos_, {}, nullptr,
            c.anteriores);
        EXPECT_EQ(pedido, c.respostas.size());
        QList<qint64> numeros;
        for (const TFalhaInutilizacao& f : falhas)
            numeros << f.numero;
        EXPECT_EQ(std::vector<qint64>(numeros.begin(), numeros.end()),
                  std::vector<qint64>(c.falhas.begin(), c.falhas.end()));
        if (c.respostas.last() == 241 && !falhas.isEmpty()) {
            EXPECT_EQ(falhas.last().motivo, QStringLiteral("241 - Motivo 241"));
        }
    }
}

// An answer without protocol.
QJsonObject SemProtocolo(int cStat, int numero)
{
    QString corpo = QString::fromUtf8(RespostaInutilizacao(cStat, numero));
    corpo.remove(QRegularExpression(QStringLiteral("<nProt>[^<]*</nProt>")));
    return test::HttpsDouble::Answer(200, corpo.toUtf8());
}

// An answer that the number was voided already (563, 256; a run stopped between the answer and
// its row, or another program) leaves the row voided, never failed, and never replaces the result
// stored for that number, which holds the voiding's protocol.
TEST_F(PassosInutilizar, AlreadyVoidedAnswersLeaveTheRowVoidedAndKeepTheStoredResult)
{
    Linha(1003);
    ASSERT_TRUE(Rodar([](int n) { return test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n)); }).isEmpty());
    const QString arquivo = Campo(1003, "TX_ARQUIVO").AsString();
    const QByteArray guardado = test::ReadBytes(arquivo);
    ASSERT_TRUE(guardado.contains("<nProt>135260000001003</nProt>"));

    // The same number pending again, beside two the authority answers the same way.
    inu_.CreateDataSet();
    Linha(1003);
    Linha(1007);
    Linha(1008);
    const QList<TFalhaInutilizacao> falhas = Rodar([](int n) { return SemProtocolo(n == 1008 ? 256 : 563, n); });
    EXPECT_TRUE(falhas.isEmpty()) << (falhas.isEmpty() ? 0 : falhas[0].numero);

    EXPECT_EQ(test::ReadBytes(arquivo), guardado) << "the stored result was replaced";
    EXPECT_EQ(Campo(1003, "CD_PROTOCOLO").AsString(), QStringLiteral("135260000001003"));
    EXPECT_EQ(Campo(1003, "TX_ARQUIVO").AsString(), arquivo);
    EXPECT_EQ(Campo(1003, "TX_RETORNO").AsString(), QStringLiteral("Motivo 563"));
    // Nothing stored before: the 563 and the 256 answers are stored as the numbers' results.
    for (int n : {1007, 1008}) {
        EXPECT_EQ(Campo(n, "CD_PROTOCOLO").AsString(), kProtocoloJaInutilizado) << n;
        EXPECT_TRUE(QFileInfo(Campo(n, "TX_ARQUIVO").AsString()).isFile()) << n;
    }
    for (int n : {1003, 1007, 1008})
        EXPECT_GT(Campo(n, "DT_RECIBO").AsDateTime(), 46000) << n;

    // Read back by a later collect, the 563 result counts as voided too.
    TInutilizacaoLida lida;
    ASSERT_TRUE(LerInutilizacaoGravada(Campo(1007, "TX_ARQUIVO").AsString(), lida));
    EXPECT_EQ(lida.cStat, 563);
    EXPECT_EQ(lida.resultado.protocolo, kProtocoloJaInutilizado);
}

// A request that never left is a plain failure; one whose answer was lost after it left may have
// been acted on: the number is named undecided, on one line.
TEST_F(PassosInutilizar, AnAnswerLostAfterTheRequestLeftNamesTheNumberUndecided)
{
    Linha(1003);
    const QList<TFalhaInutilizacao> falhas = Rodar([](int n) {
        QJsonObject a = test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n));
        a.insert(QStringLiteral("truncate"), true);
        return a;
    });
    ASSERT_EQ(falhas.size(), 1);
    EXPECT_TRUE(falhas[0].motivo.startsWith(QStringLiteral("indeciso: "))) << falhas[0].motivo.toStdString();
    EXPECT_TRUE(falhas[0].motivo.contains(QStringLiteral("Requisição enviada, sem resposta: ")))
        << falhas[0].motivo.toStdString();
    EXPECT_FALSE(falhas[0].motivo.contains(QLatin1Char('\n'))) << falhas[0].motivo.toStdString();
    EXPECT_EQ(Campo(1003, "DT_RECIBO").AsDateTime(), 0.0);
    EXPECT_TRUE(Campo(1003, "CD_PROTOCOLO").AsString().isEmpty());
}

// Once the request went, an answer that is not the authority's (a gateway's error, its page in
// place of the SOAP answer) says nothing of the number: undecided, as a lost answer
// is. The authority's own SOAP Fault is its answer: a plain failure.
TEST_F(PassosInutilizar, AnAnswerNotTheAuthoritysNamesTheNumberUndecided)
{
    const QByteArray fault =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault><soap:Code>"
        "<soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pt\">falha</soap:Text>"
        "</soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
    const struct {
        const char* nome;
        int status;
        QByteArray corpo;
        bool indeciso;
    } casos[] = {
        {"504 with a page", 504, "<html><body><h1>504 Gateway Time-out</h1></body></html>", true},
        {"503 without a body", 503, "", true},
        {"502 with text", 502, "Bad Gateway", true},
        {"200 with a page", 200, "<html><body>Aguarde</body></html>", true},
        {"500 with the authority's SOAP Fault", 500, fault, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        inu_.CreateDataSet();
        Linha(1003);
        const QList<TFalhaInutilizacao> falhas =
            Rodar([&](int) { return test::HttpsDouble::Answer(c.status, c.corpo); });
        ASSERT_EQ(falhas.size(), 1);
        EXPECT_EQ(falhas[0].motivo.startsWith(QStringLiteral("indeciso: ")), c.indeciso) << falhas[0].motivo.toStdString();
        if (c.indeciso) {
            EXPECT_FALSE(falhas[0].motivo.contains(QLatin1Char('\n'))) << falhas[0].motivo.toStdString();
        }
        EXPECT_EQ(Campo(1003, "DT_RECIBO").AsDateTime(), 0.0);
        EXPECT_TRUE(Campo(1003, "CD_PROTOCOLO").AsString().isEmpty());
    }
}

TEST_F(PassosInutilizar, ARefusedConnectionFailsTheRow)
{
    Linha(1003);
    Linha(1004);
    srv_.Stop();
    const QList<TFalhaInutilizacao> falhas = Rodar();
    ASSERT_EQ(falhas.size(), 2);
    for (const TFalhaInutilizacao& f : falhas)
        EXPECT_FALSE(f.motivo.contains(QStringLiteral("indeciso"))) << f.motivo.toStdString();
    for (int n : {1003, 1004}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Campo(n, "DT_RECIBO").AsDateTime(), 0.0);
        EXPECT_FALSE(Campo(n, "DT_RECIBO").IsNull());
        EXPECT_TRUE(Campo(n, "TX_ARQUIVO").IsNull());
        EXPECT_TRUE(Campo(n, "TX_RETORNO").AsString().contains(QStringLiteral("Erro Interno")))
            << Campo(n, "TX_RETORNO").AsString().toStdString();
    }
}

// The voiding folder cannot take the result (a file stands where its month's folder should be):
// the authority's answer is kept in the given folder, and that file is the number's result: the
// row is voided with the protocol and names it, and nothing calls the number failed. A second
// number's result is kept under a name of its own there, the first one whole.
TEST_F(PassosInutilizar, AResultTheVoidingFolderRefusesIsKeptAndVoidsTheNumber)
{
    ASSERT_TRUE(QDir().mkpath(dir_.File(QStringLiteral("inu"))));
    {
        QFile noCaminho(dir_.File(QStringLiteral("inu/202612")));
        ASSERT_TRUE(noCaminho.open(QIODevice::WriteOnly));
    }
    Linha(1003);
    QList<TResultadoGuardado> guardados;
    const auto rodar = [&] {
        return InutilizarPendentes(
            inu_, cliente_,
            [&] {
                srv_.SetAnswerForAction(kAcaoInut, test::HttpsDouble::Answer(200, RespostaInutilizacao(
                                                       102, int(inu_.FieldByName(QStringLiteral("NR_INU")).AsInteger()))));
                return nfe_.SSL().CertCNPJ();
            },
            2026, dir_.File(QStringLiteral("temp")), [](qint64) { return QString(); }, retidos_, {}, &guardados);
    };
    EXPECT_TRUE(rodar().isEmpty());
    const QStringList guardadas = QDir(dir_.File(QStringLiteral("temp"))).entryList({QStringLiteral("*-procInutNFe*.xml")});
    ASSERT_EQ(guardadas.size(), 1);
    const QString guardada = dir_.File(QStringLiteral("temp/") + guardadas[0]);
    EXPECT_EQ(Campo(1003, "CD_PROTOCOLO").AsString(), QStringLiteral("135260000001003"));
    EXPECT_EQ(Campo(1003, "TX_ARQUIVO").AsString(), guardada);
    EXPECT_FALSE(Campo(1003, "DT_RECIBO").IsNull());
    EXPECT_TRUE(Campo(1003, "TX_RETORNO").AsString().contains(guardadas[0]))
        << Campo(1003, "TX_RETORNO").AsString().toStdString();
    // The row carries it: it is not listed apart as well.
    EXPECT_TRUE(guardados.isEmpty());
    const QByteArray bytes = test::ReadBytes(guardada);
    EXPECT_TRUE(bytes.contains("<nProt>135260000001003</nProt>"));
    TInutilizacaoLida lida;
    ASSERT_TRUE(LerInutilizacaoGravada(guardada, lida));
    EXPECT_TRUE(lida.inteira);
    const QList<TFalhaInutilizacao> emTemp = InutilizadasEmTemp(inu_, dir_.File(QStringLiteral("temp")), {1003});
    ASSERT_EQ(emTemp.size(), 1);
    EXPECT_EQ(emTemp[0].numero, 1003);
    EXPECT_TRUE(emTemp[0].motivo.contains(QStringLiteral("135260000001003"))) << emTemp[0].motivo.toStdString();

    Linha(1004);
    EXPECT_TRUE(rodar().isEmpty());
    EXPECT_EQ(QDir(dir_.File(QStringLiteral("temp"))).entryList({QStringLiteral("*-procInutNFe*.xml")}).size(), 2);
    EXPECT_EQ(test::ReadBytes(guardada), bytes);
    EXPECT_EQ(Campo(1004, "CD_PROTOCOLO").AsString(), QStringLiteral("135260000001004"));
    // Only the numbers asked for are named.
    const QList<TFalhaInutilizacao> segunda = InutilizadasEmTemp(inu_, dir_.File(QStringLiteral("temp")), {1004});
    ASSERT_EQ(segunda.size(), 1);
    EXPECT_EQ(segunda[0].numero, 1004);
    EXPECT_EQ(InutilizadasEmTemp(inu_, dir_.File(QStringLiteral("temp")), {1003, 1004}).size(), 2);
}

// Neither the voiding folder nor the folder of the kept answers takes the result (a file stands
// where each should be): its protocol is only on standard error, and nothing more is asked; the
// numbers left are held, each saying the next run asks it.
TEST_F(PassosInutilizar, AResultKeptNowhereStopsTheAsking)
{
    ASSERT_TRUE(QDir().mkpath(dir_.File(QStringLiteral("inu"))));
    for (const char* nome : {"inu/202612", "temp"}) {
        QFile noCaminho(dir_.File(QString::fromLatin1(nome)));
        ASSERT_TRUE(noCaminho.open(QIODevice::WriteOnly));
    }
    Linha(1003);
    Linha(1004);
    Linha(1005);
    const QList<TFalhaInutilizacao> falhas =
        Rodar([](int n) { return test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n)); });
    ASSERT_EQ(srv_.Requests().size(), 1);
    ASSERT_EQ(falhas.size(), 1);
    EXPECT_EQ(falhas[0].numero, 1003);
    EXPECT_TRUE(falhas[0].motivo.contains(QStringLiteral("o protocolo 135260000001003 só existe nesta saída")))
        << falhas[0].motivo.toStdString();
    ASSERT_EQ(retidos_.size(), 2);
    for (const TFalhaInutilizacao& r : retidos_) {
        EXPECT_TRUE(r.motivo.contains(QStringLiteral("a próxima execução pede este número"))) << r.motivo.toStdString();
        EXPECT_TRUE(Campo(int(r.numero), "DT_RECIBO").IsNull()) << r.numero;
    }
    EXPECT_EQ(retidos_[0].numero, 1004);
    EXPECT_EQ(retidos_[1].numero, 1005);
}

// An answer for another request (another number here) is no result of this one: the row fails
// naming what differs, nothing is stored in the voiding folder, and the answer is kept apart in
// the given folder, never under a result's name.
TEST_F(PassosInutilizar, AnAnswerForAnotherNumberFailsTheRowAndIsKeptApart)
{
    Linha(1003);
    const QList<TFalhaInutilizacao> falhas =
        Rodar([](int n) { return test::HttpsDouble::Answer(200, RespostaInutilizacao(102, n + 1)); });
    ASSERT_EQ(falhas.size(), 1);
    EXPECT_EQ(falhas[0].numero, 1003);
    EXPECT_TRUE(falhas[0].motivo.contains(QStringLiteral("faixa 1004 a 1004"))) << falhas[0].motivo.toStdString();
    EXPECT_TRUE(Campo(1003, "CD_PROTOCOLO").IsNull());
    EXPECT_TRUE(Campo(1003, "TX_ARQUIVO").IsNull());
    for (QDirIterator it(dir_.File(QStringLiteral("inu")), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        EXPECT_FALSE(it.next().contains(QStringLiteral("procInutNFe"))) << it.filePath().toStdString();
    const QStringList guardadas = QDir(dir_.File(QStringLiteral("temp"))).entryList(QDir::Files);
    ASSERT_EQ(guardadas.size(), 1);
    EXPECT_FALSE(guardadas[0].contains(QStringLiteral("procInutNFe"))) << guardadas[0].toStdString();
    EXPECT_TRUE(test::ReadBytes(dir_.File(QStringLiteral("temp/") + guardadas[0])).contains("<nNFIni>1004</nNFIni>"));
}

TEST_F(PassosInutilizar, NoPendingRowCallsNothingAndNeedsNoCertificate)
{
    Linha(1001, QStringLiteral("135260000001001"), 46000.5);
    int pedidosDeCnpj = 0;
    EXPECT_TRUE(InutilizarPendentes(inu_, cliente_, [&] { ++pedidosDeCnpj; return QString(); }, 2026,
                                    dir_.File(QStringLiteral("temp")), [](qint64) { return QString(); }, retidos_)
                    .isEmpty());
    EXPECT_EQ(pedidosDeCnpj, 0);
    EXPECT_TRUE(srv_.Requests().isEmpty());
}

}  // namespace
}  // namespace fiscal::app
