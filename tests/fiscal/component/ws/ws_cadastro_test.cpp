/*
 * Tests the registry consultation and the NFC-e CSC administration through WsLoteTest, whose
 * Responder queues a reply and whose enviados_ and acoes_ collect each sent body and SOAP action.
 * RetConsCad and RetAdmCsc build answers with a chosen cStat and echo that number in xMotivo, so
 * the resulting Msg can be checked. The registry test checks when the request is wrapped in the
 * consultaCadastro operation element, and the schema validity of both sides. Further tests cover
 * the rule that one identifier replaces the others, which CSC answers count as success, and the
 * file permissions of the request and answer copies saved to disk.
 */
#include "fiscal/component/ws/ws_cadastro.h"
#include "fiscal/component/ws/ws_container.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"

#include <QDir>
#include <QFileInfo>

namespace fiscal {
namespace {

using test::SoapAnswer;

// cStat fills both cStat and xMotivo, so a 111 answer gives Msg "Motivo 111". UF and cUF default
// to one state and can be overridden for the second state used below.
QString RetConsCad(int cStat, const QString& uf = QStringLiteral("MT"), int cUF = 51)
{
    return QStringLiteral("<retConsCad versao=\"2.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infCons>"
                          "<verAplic>MT-CAD-2.00</verAplic><cStat>%1</cStat><xMotivo>Motivo %1</xMotivo><UF>%2</UF>"
                          "<CNPJ>11222333000181</CNPJ><dhCons>2026-12-12T18:00:00-03:00</dhCons><cUF>%3</cUF>"
                          "</infCons></retConsCad>")
        .arg(cStat)
        .arg(uf)
        .arg(cUF);
}

// The answer always carries the same CSC data; only cStat varies between cases.
QString RetAdmCsc(int cStat)
{
    return QStringLiteral("<retAdmCscNFCe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>2</tpAmb><indOp>1</indOp><cStat>%1</cStat><xMotivo>Motivo %1</xMotivo>"
                          "<dadosCsc><idCsc>2</idCsc><codigoCsc>NOVOCODIGOCSC0000000000000000000002</codigoCsc>"
                          "</dadosCsc></retAdmCscNFCe>")
        .arg(cStat);
}

// Gives the tests a fixture of their own name with WsLoteTest's capture and replay state.
class WsCadastro : public test::WsLoteTest {};

// The state is given in lower case and comes out upper case in ConsCad.
TEST_F(WsCadastro, MatoGrossoAtLayout400WrapsTheRequest)
{
    TNFeConsultaCadastro& cad = nfe_.WebServices().ConsultaCadastro();
    cad.UF = QStringLiteral("mt");
    cad.SetCNPJ(QStringLiteral("11222333000181"));
    const QString resposta = RetConsCad(111);
    // The prepared answer is validated against its schema first, so a failure below points at the
    // client rather than at the test data.
    EXPECT_EQ(test::schema::Validate(resposta.toUtf8(), Schema(QStringLiteral("retConsCad_v2.00.xsd"))), QStringList());
    Responder(SoapAnswer(QStringLiteral("CadConsultaCadastro4"), resposta));
    // Msg is streamed on failure to show the answer's reason.
    ASSERT_TRUE(cad.Executar()) << cad.Msg.toStdString();
    EXPECT_EQ(cad.cStat(), 111);
    EXPECT_EQ(cad.cUF(), 51);
    EXPECT_EQ(cad.Msg, QStringLiteral("Motivo 111"));

    // The first captured request must wrap nfeDadosMsg in the consultaCadastro element of the
    // CadConsultaCadastro4 namespace.
    const QString enviado = QString::fromUtf8(enviados_.value(0));
    EXPECT_TRUE(enviado.contains(QStringLiteral("<consultaCadastro xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                                                "CadConsultaCadastro4\"><nfeDadosMsg><ConsCad ")))
        << enviado.toStdString();
    EXPECT_EQ(acoes_.value(0),
              QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/CadConsultaCadastro4/consultaCadastro"));
    // DadosMsg is checked for its nfeDadosMsg wrapper before unwrapping, so the mid/chopped below
    // cut real tags.
    ASSERT_TRUE(cad.DadosMsg.startsWith(QStringLiteral("<nfeDadosMsg>")));
    ASSERT_TRUE(cad.DadosMsg.endsWith(QStringLiteral("</nfeDadosMsg>")));
    // mid(13) drops the 13 characters of "<nfeDadosMsg>" and chopped(14) the 14 of
    // "</nfeDadosMsg>", leaving the bare ConsCad for XPath and schema checks.
    const QByteArray consCad = cad.DadosMsg.mid(13).chopped(14).toUtf8();
    EXPECT_EQ(test::schema::XPathString(consCad, "/n:ConsCad/@versao"), QStringLiteral("2.00"));
    EXPECT_EQ(test::schema::XPathString(consCad, "/n:ConsCad/n:infCons/n:UF"), QStringLiteral("MT"));
    EXPECT_EQ(test::schema::Validate(consCad, Schema(QStringLiteral("consCad_v2.00.xsd"))), QStringList());

    // Another state afterwards: the plain body element, the request unwrapped.
    cad.UF = QStringLiteral("SP");
    // The second captured request, for SP, carries the namespace on nfeDadosMsg itself and has no
    // operation element around it.
    Responder(SoapAnswer(QStringLiteral("CadConsultaCadastro4"), RetConsCad(112, QStringLiteral("SP"), 35)));
    EXPECT_TRUE(cad.Executar());
    EXPECT_TRUE(enviados_.value(1).contains("<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                                            "CadConsultaCadastro4\"><ConsCad"));
    // The version of the schema folder's registry request.
    EXPECT_TRUE(cad.DadosMsg.startsWith(QStringLiteral("<ConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                                                       "versao=\"2.00\">")))
        << cad.DadosMsg.toStdString();

    // A 259 answer makes Executar return false while 111 and 112 return true.
    Responder(SoapAnswer(QStringLiteral("CadConsultaCadastro4"), RetConsCad(259, QStringLiteral("SP"), 35)));
    EXPECT_FALSE(cad.Executar());
}

// Setting CNPJ clears a previously set IE, and a non-empty CPF clears the CNPJ. An empty CPF
// leaves the CNPJ in place.
TEST_F(WsCadastro, OnlyOneIdentifierIsSet)
{
    TNFeConsultaCadastro& cad = nfe_.WebServices().ConsultaCadastro();
    cad.SetIE(QStringLiteral("110042490114"));
    cad.SetCNPJ(QStringLiteral("11222333000181"));
    EXPECT_TRUE(cad.IE().isEmpty());
    EXPECT_EQ(cad.CNPJ(), QStringLiteral("11222333000181"));
    cad.SetCPF(QString());
    EXPECT_EQ(cad.CNPJ(), QStringLiteral("11222333000181"));
    cad.SetCPF(QStringLiteral("90483926086"));
    EXPECT_TRUE(cad.CNPJ().isEmpty());
    EXPECT_EQ(cad.CPF(), QStringLiteral("90483926086"));
}

// In NFC-e mode with both save switches on, each CSC call writes copies of its request and answer.
// The cases check which answer codes count as success.
TEST_F(WsCadastro, CscAnswersAndTheirCopies)
{
    auto& c = nfe_.Configuracoes();
    c.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    c.Geral().Salvar = true;
    c.WebServices().Salvar = true;
    struct Caso {
        const char* nome;
        int cStat;
        bool resultado;
    };
    // 150, 152 and 153 succeed and 154 fails.
    const Caso casos[] = {{"150 first", 150, true}, {"152", 152, true}, {"153 last", 153, true}, {"154", 154, false}};
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The save folder is emptied for each case, so the count of four files below belongs to
        // this call alone.
        QDir(c.Arquivos().PathSalvar()).removeRecursively();
        Responder(SoapAnswer(QStringLiteral("CscNFCe"), RetAdmCsc(caso.cStat)));
        // The handler marks every log message as handled; it is set around the call and cleared
        // after it.
        nfe_.OnGerarLog = [](const QString&, bool& tratado) { tratado = true; };
        EXPECT_EQ(nfe_.AdministrarCSC(QStringLiteral("11222333"), TpcnIndOperacao::ioRevogaCSC, 1,
                                      QStringLiteral("CODIGOSECRETO0000000000000000000001")),
                  caso.resultado);
        nfe_.OnGerarLog = nullptr;
        EXPECT_EQ(nfe_.WebServices().AdministrarCSCNFCe().retAdmCSCNFCe().cStat, caso.cStat);
        EXPECT_EQ(acoes_.last(), QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/CscNFCe/admCscNFCe"));

        // Request and answer hold codes: only the owner reads the copies.
        const QFileInfoList copias = QDir(c.Arquivos().PathSalvar()).entryInfoList(QDir::Files);
        // Four copies per call, and none may carry group or other read or write bits.
        EXPECT_EQ(copias.size(), 4);
        for (const QFileInfo& f : copias)
            EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                      QFile::Permissions())
                << f.fileName().toStdString();
    }
    // Holds the last revocation request, which must carry the code passed in.
    EXPECT_TRUE(nfe_.WebServices().AdministrarCSCNFCe().DadosMsg.contains(
        QStringLiteral("<codigoCsc>CODIGOSECRETO0000000000000000000001</codigoCsc>")));

    // This call uses the consultation operation with no log handler, and the 154 answer surfaces
    // as an exception whose message is the answer's xMotivo.
    Responder(SoapAnswer(QStringLiteral("CscNFCe"), RetAdmCsc(154)));
    EXPECT_EQ(test::MensagemDe([&] {
                  nfe_.AdministrarCSC(QStringLiteral("11222333"), TpcnIndOperacao::ioConsultaCSC, 0, QString());
              }),
              QStringLiteral("Motivo 154"));
}

}  // namespace
}  // namespace fiscal
