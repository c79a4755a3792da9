// Each client reads a result's groups where the layout puts them: a Signature before the group it
// signs, or one holding anything of a result, is not understood and changes nothing. The
// register's answer is read in the shapes the state services send, and every envelope shape the
// clients read stays read.
#include "fiscal/component/ws/ws_cadastro.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "fiscal/component/ws/ws_status.h"
#include "fiscal/formats/inut_nfe.h"
#include "tests/fiscal/component/ws/ws_clientes_support.h"
#include "tests/fiscal/formats/event_fixtures.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::ProtNFe;
using test::SoapAnswer;

// Each client's reading of result XML is checked against the shapes that fiscal services and state
// servers send. Formas lists seven ways to place a result group and a signature. The first is the
// layout's own and must be read. The other six put the signature first, or put an accepted group
// inside it, and must be refused with a message naming the misplaced element, leaving protocols,
// statuses and stored files untouched. Those shapes run through the voiding, event and three
// protocol-reading clients. Other tests cover groups inside a consultation's event, the register's
// wrapper shapes, and eleven SOAP envelope variants across all seven clients.
const QString kWsdl = QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/");
// The NFC-e key from the event fixtures. InfEventoRetorno writes it into chNFe.
const QString kChaveEvento = test::eventos::kChaveNFCeSP;
// Only an accepted (135) event group carries this protocol. Refused shapes must leave the item's
// nProt empty.
const QString kProtEvento = QStringLiteral("135260000000777");

// A signature as the layout writes it, with `dentro` added in `onde` ("Signature", "KeyInfo").
QString Assinatura(const QString& dentro = QString(), const QString& onde = QStringLiteral("Signature"))
{
    // The tests depend only on where this element sits and what it encloses. Its digest, value and
    // certificate are never checked here.
    QString s = QStringLiteral(
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#ID1\">"
        "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>AA==</DigestValue>"
        "</Reference></SignedInfo><SignatureValue>AA==</SignatureValue><KeyInfo><X509Data>"
        "<X509Certificate>AA==</X509Certificate></X509Data></KeyInfo></Signature>");
    // Inserts `dentro` just before the first closing tag of `onde`. With the default, the extra
    // content becomes Signature's last child, after KeyInfo. With "KeyInfo" it goes after X509Data
    // inside KeyInfo. `onde` must name an element that this text closes.
    s.insert(s.indexOf(QStringLiteral("</") + onde + QLatin1Char('>')), dentro);
    return s;
}

// The content of a signed result: its own group `proprio` (a refusal unless the shape says
// otherwise), `aceito` the same group accepted, as a forged signature would carry it.
struct Forma {
    const char* nome;
    // Receives the refused group first and the accepted one second. The read shape ignores
    // `proprio`, so the accepted group is its only result group.
    std::function<QString(const QString& proprio, const QString& aceito)> conteudo;
    QString motivo;  // part of the reason it is not understood; empty: read
};

const std::vector<Forma>& Formas()
{
    // Built once and shared by three tests. The voiding test relies on the read shape being first,
    // because it saves that shape's stored file for the refused shapes that follow.
    static const std::vector<Forma> formas = {
        {"the signature after the group",
         [](const QString&, const QString& aceito) { return aceito + Assinatura(); }, QString()},
        {"the signature before the group",
         [](const QString&, const QString& aceito) { return Assinatura() + aceito; },
         QStringLiteral("depois de <Signature>")},
        {"the signature first, holding the accepted group in an Object",
         [](const QString& proprio, const QString& aceito) {
             // In document order the accepted group comes before the refused own group here. So
             // the reader must not take the first result group it meets, but only the one in the
             // result's own place.
             return Assinatura(QStringLiteral("<Object>") + aceito + QStringLiteral("</Object>")) + proprio;
         },
         QStringLiteral("<Object> fora do leiaute em <Signature>")},
        {"an Object holding the accepted group in the signature after the group",
         [](const QString& proprio, const QString& aceito) {
             // The same Object as above, now after the refused group. This shape is refused too,
             // so the rule depends on where the group sits, not on which comes first.
             return proprio + Assinatura(QStringLiteral("<Object>") + aceito + QStringLiteral("</Object>"));
         },
         QStringLiteral("<Object> fora do leiaute em <Signature>")},
        {"the accepted group as the signature's own child",
         [](const QString& proprio, const QString& aceito) { return proprio + Assinatura(aceito); },
         QStringLiteral("fora do leiaute em <Signature>")},
        {"the accepted group in the signature's KeyInfo",
         [](const QString& proprio, const QString& aceito) {
             // KeyInfo is not a place for a result. The message names KeyInfo as the element
             // holding the group.
             return proprio + Assinatura(aceito, QStringLiteral("KeyInfo"));
         },
         QStringLiteral("fora do leiaute em <KeyInfo>")},
        {"the accepted group in the signature's SignatureValue",
         [](const QString& proprio, const QString& aceito) {
             // Even inside the signature value's text node, a result group makes the answer not
             // understood.
             return proprio + Assinatura(aceito, QStringLiteral("SignatureValue"));
         },
         QStringLiteral("fora do leiaute em <SignatureValue>")},
    };
    return formas;
}

// A voiding result for number 123. Only cStat 102 gets an nProt, so the refused group InfInut(241)
// carries no protocol. Its xMotivo reads "Motivo 241".
QString InfInut(int cStat)
{
    return QStringLiteral("<infInut Id=\"ID35261122233300018165001000000123000000123\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP_NFE_PL009_V4</verAplic><cStat>%1</cStat><xMotivo>Motivo %1</xMotivo>"
                          "<cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie>"
                          "<nNFIni>123</nNFIni><nNFFin>123</nNFFin><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>%2"
                          "</infInut>")
        .arg(cStat)
        .arg(cStat == 102 ? QStringLiteral("<nProt>135260000000001</nProt>") : QString());
}

// The first arg fills %1 in both cStat and xMotivo. The next three fill %2 with the key, %3 with
// the protocol (so the Id is "ID" plus kProtEvento), and %4 with an nProt element, present only
// for 135. Example: InfEventoRetorno(573) has cStat 573 and no nProt.
QString InfEventoRetorno(int cStat)
{
    return QStringLiteral("<infEvento Id=\"ID%3\"><tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic><cOrgao>35</cOrgao>"
                          "<cStat>%1</cStat><xMotivo>Evento %1</xMotivo><chNFe>%2</chNFe><tpEvento>110111</tpEvento>"
                          "<xEvento>Cancelamento</xEvento><nSeqEvento>1</nSeqEvento>"
                          "<dhRegEvento>2026-12-12T18:00:05-03:00</dhRegEvento>%4</infEvento>")
        .arg(cStat)
        .arg(kChaveEvento, kProtEvento, cStat == 135 ? QStringLiteral("<nProt>") + kProtEvento + QStringLiteral("</nProt>")
                                                     : QString());
}

// The batch level is the same in every case, so only what retEvento holds varies between shapes.
QString RetEnvEvento(const QString& retEvento)
{
    return QStringLiteral("<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote>"
                          "<tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic><cOrgao>35</cOrgao><cStat>128</cStat>"
                          "<xMotivo>Lote de evento processado</xMotivo><retEvento versao=\"1.00\">") +
           retEvento + QStringLiteral("</retEvento></retEnvEvento>");
}

// The invoice's protocol group, as ProtNFe writes it, without its protNFe tags.
QString InfProt(const QString& chave, int cStat, const QString& digest)
{
    // The protocol group as ProtNFe writes it, with the refused code or the accepted one.
    const QString prot = ProtNFe(chave, cStat, digest);
    const qsizetype inicio = prot.indexOf(QStringLiteral("<infProt>"));
    // Keeps everything from <infProt> up to, but not including, </protNFe>. The result can then be
    // placed inside a protNFe built by the caller.
    return prot.mid(inicio, prot.indexOf(QStringLiteral("</protNFe>")) - inicio);
}

// The top level is always code 100 with the key. The caller supplies the whole protNFe, so only
// that group decides what is read. The signature (chave, protNFe) also lets it serve directly as a
// client's resultado.
QString RetConsSit(const QString& chave, const QString& protNFe)
{
    return QStringLiteral("<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
                          "<cUF>35</cUF><chNFe>%1</chNFe>")
               .arg(chave) +
           protNFe + QStringLiteral("</retConsSitNFe>");
}

// `atributos` goes on retConsCad and defaults to the invoice namespace; `atributosInfCons` goes on
// infCons. An empty first argument leaves retConsCad in whatever default namespace wraps it. That
// is how the cases put it in the service's namespace.
QString RetConsCad(const QString& atributos = QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\""),
                   const QString& atributosInfCons = QString())
{
    return QStringLiteral("<retConsCad versao=\"2.00\"%1><infCons%2><verAplic>SP-CAD</verAplic><cStat>111</cStat>"
                          "<xMotivo>Consulta cadastro com uma ocorrência</xMotivo><UF>SP</UF>"
                          "<CNPJ>11222333000181</CNPJ><dhCons>2026-12-12T18:00:00-03:00</dhCons><cUF>35</cUF>"
                          "<infCad><IE>110042490114</IE><CNPJ>11222333000181</CNPJ><UF>SP</UF><cSit>1</cSit>"
                          "<indCredNFe>1</indCredNFe><indCredCTe>4</indCredCTe><xNome>Loja Exemplo</xNome>"
                          "<ender><xLgr>Rua A</xLgr><nro>1</nro><cMun>3550308</cMun><xMun>Sao Paulo</xMun></ender>"
                          "</infCad></infCons></retConsCad>")
        .arg(atributos, atributosInfCons);
}

// Every *-suffix file under `pasta`.
QStringList Arquivos(const QString& pasta, const QString& sufixo)
{
    QStringList achados;
    // Walks subdirectories too. A folder that does not exist gives an empty list, which the
    // refused cases compare against.
    for (QDirIterator it(pasta, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString nome = it.next();
        // The match is on the full path's ending, so `sufixo` must include the leading dash and
        // the extension.
        if (nome.endsWith(sufixo))
            achados << nome;
    }
    return achados;
}

class RespostaPeloLeiaute : public test::WsClientesTest {
protected:
    void SetUp() override
    {
        // Base setup first. RetirarAcentos is changed only when the base did not skip the test.
        test::WsClientesTest::SetUp();
        if (!IsSkipped())
            nfe_.Configuracoes().Geral().RetirarAcentos = false;
    }
};

// A voiding result whose signature comes first or holds a result voids nothing and stores
// nothing; one stored so is no proof of its numbers.
TEST_F(RespostaPeloLeiaute, VoidingIsReadFromTheResultsOwnGroup)
{
    TNFeInutilizacao& inut = nfe_.WebServices().Inutilizacao();
    QString guardado;  // the stored result of the shape that is read
    // Shapes run in Formas order, so `guardado` is filled by the first, read shape before any
    // refused shape needs it.
    for (const Forma& f : Formas()) {
        SCOPED_TRACE(f.nome);
        // Clears stored voiding results, so each shape's file list counts only what it wrote.
        QDir(dir_.File(QStringLiteral("inu"))).removeRecursively();
        // The own group is the refused 241 and the accepted group is 102. Only the read shape puts
        // 102 in the result's own place.
        const QString resultado = QStringLiteral("<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
                                  f.conteudo(InfInut(241), InfInut(102)) + QStringLiteral("</retInutNFe>");
        Responder(SoapAnswer(QStringLiteral("NFeInutilizacao4"), resultado));
        bool voided = false;
        const QString erro = MensagemDe([&] { voided = inut.Executar(); });
        // Listed after Executar, so it shows whatever this shape stored.
        const QStringList guardados = Arquivos(dir_.File(QStringLiteral("inu")), QStringLiteral("-procInutNFe.xml"));
        if (f.motivo.isEmpty()) {
            EXPECT_TRUE(voided) << inut.Msg.toStdString() << erro.toStdString();
            EXPECT_EQ(inut.Protocolo, QStringLiteral("135260000000001"));
            ASSERT_EQ(guardados.size(), 1);
            // The read answer's stored file is the baseline: LerResultadoDeInutilizacao must
            // accept it and set prova.
            guardado = QString::fromUtf8(test::ReadBytes(guardados[0]));
            TinutNFe lido;
            bool prova = false;
            EXPECT_TRUE(LerResultadoDeInutilizacao(guardados[0], lido, prova));
            EXPECT_TRUE(prova);
            continue;
        }
        // The same answer kept in a stored result proves nothing.
        ASSERT_FALSE(guardado.isEmpty());
        // Takes the stored file up to where its retInutNFe begins. Adding this shape's refused
        // answer and the closing tag gives a stored result that carries that answer.
        const qsizetype inicio = guardado.indexOf(QStringLiteral("<retInutNFe"));
        const QString arquivo = dir_.File(QStringLiteral("guardado.xml"));
        QFile saida(arquivo);
        ASSERT_TRUE(saida.open(QIODevice::WriteOnly | QIODevice::Truncate));
        saida.write((guardado.left(inicio) + resultado + QStringLiteral("</ProcInutNFe>")).toUtf8());
        saida.close();
        TinutNFe lido;
        bool prova = true;
        // The built file still reads, but with prova false. A stored copy of an answer the client
        // refused proves nothing.
        EXPECT_TRUE(LerResultadoDeInutilizacao(arquivo, lido, prova));
        EXPECT_FALSE(prova);
        // Nothing from the refused answer reaches the client. There is no success, no code, no
        // protocol, no file name, and no file stored.
        EXPECT_FALSE(voided);
        EXPECT_EQ(inut.cStat(), 0) << inut.Msg.toStdString();
        EXPECT_TRUE(inut.Protocolo.isEmpty());
        EXPECT_TRUE(inut.NomeArquivo.isEmpty());
        // The shape's motive is looked for in Msg together with the thrown text. The streamed
        // output shows both if the check fails.
        EXPECT_TRUE(inut.Msg.contains(f.motivo)) << inut.Msg.toStdString() << erro.toStdString();
        EXPECT_EQ(guardados, QStringList());
    }
}

// A cancellation refused (573) in the result's own infEvento stays refused, whatever a signature
// before or around it holds.
TEST_F(RespostaPeloLeiaute, AnEventIsReadFromTheResultsOwnGroup)
{
    TNFeEnvEvento& evento = nfe_.WebServices().EnvEvento();
    for (const Forma& f : Formas()) {
        SCOPED_TRACE(f.nome);
        // Clears stored event results, so each shape's file list is its own.
        QDir(dir_.File(QStringLiteral("eventos"))).removeRecursively();
        TInfEventoCollectionItem& item = NovoCancelamento();
        // The refused 573 is the own group and the accepted 135 is the other. Only the read shape
        // lets 135 through.
        Responder(SoapAnswer(QStringLiteral("NFeRecepcaoEvento4"),
                             RetEnvEvento(f.conteudo(InfEventoRetorno(573), InfEventoRetorno(135)))));
        bool lido = false;
        const QString erro = MensagemDe([&] { lido = evento.Executar(); });
        const QStringList guardados = Arquivos(dir_.File(QStringLiteral("eventos")), QStringLiteral("-procEventoNFe.xml"));
        if (f.motivo.isEmpty()) {
            EXPECT_TRUE(lido) << erro.toStdString();
            EXPECT_EQ(item.RetInfEvento.cStat, 135);
            EXPECT_EQ(item.RetInfEvento.nProt, kProtEvento);
            EXPECT_EQ(guardados.size(), 1);
            continue;
        }
        // A refused event shape throws. The exception text carries both the general "not
        // understood" phrase and the shape's motive.
        EXPECT_TRUE(erro.contains(QStringLiteral("Resposta não compreendida"))) << erro.toStdString();
        EXPECT_TRUE(erro.contains(f.motivo)) << erro.toStdString();
        // Neither the accepted code, nor its protocol, nor its XML may reach the item. No file is
        // stored either.
        EXPECT_NE(item.RetInfEvento.cStat, 135);
        EXPECT_TRUE(item.RetInfEvento.nProt.isEmpty());
        EXPECT_TRUE(item.RetInfEvento.XML.isEmpty());
        EXPECT_EQ(guardados, QStringList());
    }
}

// An invoice's protocol is taken only from the result's own protNFe/infProt: in a consultation, a
// synchronous batch and a receipt, a signature before it or holding one takes none and stores
// nothing.
TEST_F(RespostaPeloLeiaute, AProtocolIsReadFromTheResultsOwnGroup)
{
    struct Cliente {
        const char* nome;
        QString servico;
        // Receives the whole protNFe element built from a shape, not the digest as in the other
        // file.
        std::function<QString(const QString& chave, const QString& protNFe)> resultado;
        std::function<bool(const QString& chave)> executar;
    };
    const Cliente clientes[] = {
        {"consultation", QStringLiteral("NFeConsultaProtocolo4"), RetConsSit,
         [&](const QString& chave) {
             // Each run fetches its client from nfe_.WebServices() at call time, then sets it up
             // before Executar.
             TNFeConsulta& consulta = nfe_.WebServices().Consulta();
             consulta.SetNFeChave(chave);
             return consulta.Executar();
         }},
        {"synchronous batch", QStringLiteral("NFeAutorizacao4"),
         [](const QString&, const QString& protNFe) { return test::RetEnviSincrono(104, protNFe); },
         [&](const QString&) {
             TNFeRecepcao& envio = nfe_.WebServices().Enviar();
             envio.SetLote(QStringLiteral("7"));
             envio.Sincrono = true;
             return envio.Executar();
         }},
        {"receipt", QStringLiteral("NFeRetAutorizacao4"),
         [](const QString&, const QString& protNFe) { return test::RetConsReci(104, protNFe); },
         [&](const QString&) {
             TNFeRetRecepcao& retorno = nfe_.WebServices().Retorno();
             retorno.SetRecibo(QStringLiteral("291000000012345"));
             return retorno.Executar();
         }},
    };
    for (const Cliente& cliente : clientes) {
        for (const Forma& f : Formas()) {
            SCOPED_TRACE(std::string(cliente.nome) + ": " + f.nome);
            // Clears the invoice folder, so the check on the complete-file name sees only what
            // this shape may have written.
            QDir(nfe_.Configuracoes().Arquivos().PathNFe).removeRecursively();
            nfe_.NotasFiscais().Clear();
            NotaFiscal* n = CarregarNFCe();
            ASSERT_NE(n, nullptr);
            const QString chave = n->NumID();
            const QString digest = n->NFe().signature.DigestValue;
            // The signed XML and the file's bytes before the run. A refused shape must leave both
            // byte for byte as they were.
            const QByteArray assinado = n->XMLOriginal();
            const QByteArray arquivo = test::ReadBytes(n->NomeArq());
            // The own group is a refused 539 and the accepted group is 100. Both carry this
            // invoice's key and digest and are placed by the shape inside one protNFe.
            const QString protNFe = QStringLiteral("<protNFe versao=\"4.00\">") +
                                    f.conteudo(InfProt(chave, 539, digest), InfProt(chave, 100, digest)) +
                                    QStringLiteral("</protNFe>");
            Responder(SoapAnswer(cliente.servico, cliente.resultado(chave, protNFe)));
            bool lido = false;
            const QString erro = MensagemDe([&] { lido = cliente.executar(chave); });
            if (f.motivo.isEmpty()) {
                EXPECT_TRUE(lido) << erro.toStdString();
                EXPECT_EQ(n->NFe().procNFe.nProt, QStringLiteral("135260000000123"));
                // A read protocol turns the invoice's XML into an nfeProc.
                EXPECT_TRUE(n->XMLOriginal().contains("<nfeProc"));
                continue;
            }
            EXPECT_FALSE(lido);
            EXPECT_TRUE(n->NFe().procNFe.nProt.isEmpty());
            EXPECT_EQ(n->cStat(), 0);
            EXPECT_EQ(n->XMLOriginal(), assinado);
            EXPECT_EQ(test::ReadBytes(n->NomeArq()), arquivo);
            // Either no complete file exists, or the one there has no nfeProc. Either way a
            // refused shape has stored no authorized invoice.
            EXPECT_FALSE(QFileInfo::exists(n->CalcularNomeArquivoCompleto()) &&
                         test::ReadBytes(n->CalcularNomeArquivoCompleto()).contains("<nfeProc"));
            // When nothing was thrown, the motive is looked for in the consultation client's Msg.
            // Otherwise it is looked for in the exception text.
            const QString motivo = erro == QStringLiteral("<no exception>") ? nfe_.WebServices().Consulta().Msg : erro;
            EXPECT_TRUE(motivo.contains(f.motivo)) << motivo.toStdString();
        }
    }
}

// A group the layout leaves open (an event inside a consultation's procEventoNFe) holds nothing
// of a result; the consultation takes no protocol from it.
TEST_F(RespostaPeloLeiaute, AnOpenGroupHoldsNoResult)
{
    NotaFiscal* n = CarregarNFCe();
    ASSERT_NE(n, nullptr);
    const QString chave = n->NumID();
    const QString digest = n->NFe().signature.DigestValue;
    // %1 is the key. %2 goes inside detEvento after descEvento. %3 goes after infEvento inside
    // evento, where the signature belongs.
    const QString evento = QStringLiteral(
        "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID1101110\"><cOrgao>35</cOrgao>"
        "<tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>%1</chNFe><dhEvento>2026-12-12T18:00:00-03:00</dhEvento>"
        "<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
        "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>%2</detEvento></infEvento>%3</evento>"
        "</procEventoNFe>");
    struct Caso {
        const char* nome;
        QString grupos;
        QString motivo;  // empty: read
    };
    // One case that keeps the layout, and three that each put a protocol, or its infProt, where
    // the layout allows none.
    const Caso casos[] = {
        {"an event as the layout writes it", evento.arg(chave, QStringLiteral("<nProt>1</nProt>"), Assinatura()),
         QString()},
        {"a protocol inside the event's detEvento", evento.arg(chave, ProtNFe(chave, 100, digest), Assinatura()),
         QStringLiteral("<protNFe> fora do leiaute em <detEvento>")},
        {"a protocol group inside the event's infEvento",
         evento.arg(chave, QString(), Assinatura()).replace(QStringLiteral("</infEvento>"), InfProt(chave, 100, digest) +
                                                                                             QStringLiteral("</infEvento>")),
         QStringLiteral("<infProt> fora do leiaute em <infEvento>")},
        {"a protocol beside the event's signature", evento.arg(chave, QString(), Assinatura() + ProtNFe(chave, 100, digest)),
         QStringLiteral("<protNFe> fora do leiaute em <evento>")},
    };
    TNFeConsulta& consulta = nfe_.WebServices().Consulta();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QString resultado = RetConsSit(chave, c.grupos);
        // For the read case the top level becomes 217. Executar then returns false for every case,
        // and a cStat of 217 shows the answer was read rather than refused for its layout.
        if (c.motivo.isEmpty())
            resultado.replace(QStringLiteral("<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e"),
                              QStringLiteral("<cStat>217</cStat><xMotivo>NF-e não consta"));
        Responder(SoapAnswer(QStringLiteral("NFeConsultaProtocolo4"), resultado));
        consulta.SetNFeChave(chave);
        EXPECT_FALSE(consulta.Executar());
        // No case may give the consultation or the invoice a protocol: the event's nProt is not an
        // invoice protocol.
        EXPECT_TRUE(consulta.Protocolo().isEmpty());
        EXPECT_TRUE(n->NFe().procNFe.nProt.isEmpty());
        if (c.motivo.isEmpty()) {
            EXPECT_EQ(consulta.cStat(), 217) << consulta.Msg.toStdString();
        } else {
            EXPECT_TRUE(consulta.Msg.contains(c.motivo)) << consulta.Msg.toStdString();
        }
    }
}

// The register's answer in the shapes state services send, and today's shapes, are read; a
// wrapper inside a wrapper, or a result in the service's namespace, only where named.
TEST_F(RespostaPeloLeiaute, TheRegistersAnswerInTheShapesStatesSend)
{
    const QString ns = kWsdl + QStringLiteral("CadConsultaCadastro4");
    // em(nome, dentro, atributos) gives <nome atributos>dentro</nome>, with atributos keeping its
    // leading space. For example, em("a", "x", " k=\"v\"") gives <a k="v">x</a>.
    const auto em = [&](const QString& nome, const QString& dentro, const QString& atributos = QString()) {
        return QStringLiteral("<%1%2>%3</%1>").arg(nome, atributos, dentro);
    };
    const QString doServico = QStringLiteral(" xmlns=\"%1\"").arg(ns);
    // Its removal by replace below is what moves retConsCad, and then infCons, into the service's
    // namespace.
    const QString daNFe = QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
    struct Caso {
        const char* nome;
        QString corpo;
        QString motivo;  // empty: read
    };
    // Seven shapes that must be read, then six that must be refused. Each refusal names the
    // misplaced element, or says the SOAP body holds a consultaCadastroResult on its own.
    const Caso casos[] = {
        {"nfeResultMsg > consultaCadastroResult > retConsCad",
         em(QStringLiteral("nfeResultMsg"), em(QStringLiteral("consultaCadastroResult"), RetConsCad()), doServico), QString()},
        {"the same in the operation's response element",
         em(QStringLiteral("consultaCadastroResponse"),
            em(QStringLiteral("nfeResultMsg"), em(QStringLiteral("consultaCadastroResult"), RetConsCad())), doServico),
         QString()},
        {"consultaCadastro4Result > retConsCad in the service's namespace, infCons in the invoice's",
         em(QStringLiteral("consultaCadastro4Result"), RetConsCad(QString(), daNFe), doServico), QString()},
        {"the same in consultaCadastro4Response",
         em(QStringLiteral("consultaCadastro4Response"),
            em(QStringLiteral("consultaCadastro4Result"), RetConsCad(doServico, daNFe)), doServico),
         QString()},
        {"nfeResultMsg > retConsCad", em(QStringLiteral("nfeResultMsg"), RetConsCad(), doServico), QString()},
        {"consultaCadastro2Result > retConsCad", em(QStringLiteral("consultaCadastro2Result"), RetConsCad(), doServico),
         QString()},
        {"consultaCadastro4Result > retConsCad in the invoice namespace",
         em(QStringLiteral("consultaCadastro4Result"), RetConsCad(), doServico), QString()},
        {"consultaCadastroResult alone", em(QStringLiteral("consultaCadastroResult"), RetConsCad(), doServico),
         QStringLiteral("o corpo SOAP traz <consultaCadastroResult>")},
        {"consultaCadastroResult holding two results",
         em(QStringLiteral("nfeResultMsg"), em(QStringLiteral("consultaCadastroResult"), RetConsCad() + RetConsCad()),
            doServico),
         QStringLiteral("mais de um resultado <retConsCad>")},
        {"consultaCadastroResult beside the result",
         em(QStringLiteral("nfeResultMsg"), em(QStringLiteral("consultaCadastroResult"), RetConsCad()) + RetConsCad(),
            doServico),
         QStringLiteral("<consultaCadastroResult> em <nfeResultMsg>")},
        {"consultaCadastroResult in consultaCadastroResult",
         em(QStringLiteral("nfeResultMsg"),
            em(QStringLiteral("consultaCadastroResult"), em(QStringLiteral("consultaCadastroResult"), RetConsCad())),
            doServico),
         QStringLiteral("<consultaCadastroResult> em <consultaCadastroResult>")},
        {"retConsCad in the service's namespace in nfeResultMsg",
         em(QStringLiteral("nfeResultMsg"), RetConsCad(QString(), daNFe), doServico),
         QStringLiteral("<retConsCad> em <nfeResultMsg>")},
        {"infCons in the service's namespace too",
         em(QStringLiteral("consultaCadastro4Result"), RetConsCad(), doServico).replace(daNFe, QString()),
         QStringLiteral("<infCons> de outro namespace em <retConsCad>")},
    };
    // Set once. Every case queries the same UF and CNPJ, matching the answer.
    TNFeConsultaCadastro& cad = nfe_.WebServices().ConsultaCadastro();
    cad.UF = QStringLiteral("SP");
    cad.SetCNPJ(QStringLiteral("11222333000181"));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Responder(test::SoapEnvelope(c.corpo));
        // A refused shape throws. The return value is not used, only the message.
        if (!c.motivo.isEmpty()) {
            const QString erro = MensagemDe([&] { cad.Executar(); });
            EXPECT_TRUE(erro.contains(QStringLiteral("Resposta não compreendida: "))) << erro.toStdString();
            EXPECT_TRUE(erro.contains(c.motivo)) << erro.toStdString();
            continue;
        }
        bool lido = false;
        const QString erro = MensagemDe([&] { lido = cad.Executar(); });
        EXPECT_TRUE(lido) << erro.toStdString();
        EXPECT_EQ(cad.cStat(), 111);
        EXPECT_EQ(cad.cUF(), 35);
        EXPECT_EQ(cad.xMotivo(), QStringLiteral("Consulta cadastro com uma ocorrência"));
        // Exactly one infCad is kept, so no shape reads the result twice.
        ASSERT_EQ(cad.RetConsCad().InfCad.Count(), 1);
        EXPECT_EQ(cad.RetConsCad().InfCad[0].xNome, QStringLiteral("Loja Exemplo"));
    }

    // The pair is the register's own: the status client reads no wrapper inside nfeResultMsg.
    Responder(test::SoapEnvelope(em(
        QStringLiteral("nfeResultMsg"),
        em(QStringLiteral("consultaCadastroResult"),
           QStringLiteral("<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>35</cUF>"
                          "</retConsStatServ>")),
        QStringLiteral(" xmlns=\"%1NFeStatusServico4\"").arg(kWsdl))));
    // The status client, given the register's wrapper pair in its own service namespace, refuses
    // it with the register's wording.
    const QString erro = MensagemDe([&] { nfe_.WebServices().StatusServico().Executar(); });
    EXPECT_TRUE(erro.contains(QStringLiteral("<consultaCadastroResult> em <nfeResultMsg>"))) << erro.toStdString();
}

// Every envelope shape the state services send is read by every client as it was: the order and
// signature rules take nothing from them.
TEST_F(RespostaPeloLeiaute, EveryEnvelopeShapeIsReadByEveryClient)
{
    // In the S: shape this declaration is taken off the result and moved onto ns2:nfeResultMsg.
    const QString daNFe = QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
    struct Cliente {
        const char* nome;
        QString servico;
        QString operacao;
        QString antigo;  // the wrapper's old name
        std::function<QString(const QString& chave, const QString& digest)> resultado;
        std::function<void(NotaFiscal& n)> executar;  // checks what it read
    };
    const auto status = QStringLiteral(
        "<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
        "<verAplic>SP</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>35</cUF></retConsStatServ>");
    // The seven clients, each with its operation name for the response element and the wrapper's
    // old name for the last envelope.
    const Cliente clientes[] = {
        {"status", QStringLiteral("NFeStatusServico4"), QStringLiteral("nfeStatusServicoNF"),
         QStringLiteral("nfeStatusServicoNF2Result"), [&](const QString&, const QString&) { return status; },
         [&](NotaFiscal&) {
             TNFeStatusServico& s = nfe_.WebServices().StatusServico();
             EXPECT_TRUE(s.Executar());
             EXPECT_EQ(s.cStat, 107);
         }},
        {"voiding", QStringLiteral("NFeInutilizacao4"), QStringLiteral("nfeInutilizacaoNF"),
         QStringLiteral("nfeInutilizacaoNF2Result"),
         [](const QString&, const QString&) {
             // The read shape from Formas, with the signature after the group, so the signature
             // rules meet every envelope.
             return QStringLiteral("<retInutNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">") +
                    InfInut(102) + Assinatura() + QStringLiteral("</retInutNFe>");
         },
         [&](NotaFiscal&) {
             TNFeInutilizacao& inut = nfe_.WebServices().Inutilizacao();
             EXPECT_TRUE(inut.Executar()) << inut.Msg.toStdString();
             EXPECT_EQ(inut.Protocolo, QStringLiteral("135260000000001"));
             EXPECT_TRUE(QFileInfo::exists(inut.NomeArquivo));
         }},
        {"consultation", QStringLiteral("NFeConsultaProtocolo4"), QStringLiteral("nfeConsultaNF"),
         QStringLiteral("NfeConsultaNF2Result"),
         [](const QString& chave, const QString& digest) { return RetConsSit(chave, ProtNFe(chave, 100, digest)); },
         [&](NotaFiscal& n) {
             TNFeConsulta& consulta = nfe_.WebServices().Consulta();
             consulta.SetNFeChave(n.NumID());
             EXPECT_TRUE(consulta.Executar()) << consulta.Msg.toStdString();
             EXPECT_EQ(n.NFe().procNFe.nProt, QStringLiteral("135260000000123"));
         }},
        {"event", QStringLiteral("NFeRecepcaoEvento4"), QStringLiteral("nfeRecepcaoEvento"),
         QStringLiteral("nfeRecepcaoEventoNFResult"),
         [](const QString&, const QString&) { return RetEnvEvento(InfEventoRetorno(135) + Assinatura()); },
         [&](NotaFiscal&) {
             TInfEventoCollectionItem& item = NovoCancelamento();
             EXPECT_TRUE(nfe_.WebServices().EnvEvento().Executar());
             EXPECT_EQ(item.RetInfEvento.cStat, 135);
             EXPECT_EQ(item.RetInfEvento.nProt, kProtEvento);
         }},
        {"synchronous batch", QStringLiteral("NFeAutorizacao4"), QStringLiteral("nfeAutorizacaoLote"),
         QStringLiteral("nfeAutorizacaoLoteResult"),
         [](const QString& chave, const QString& digest) {
             return test::RetEnviSincrono(104, ProtNFe(chave, 100, digest));
         },
         [&](NotaFiscal& n) {
             TNFeRecepcao& envio = nfe_.WebServices().Enviar();
             envio.SetLote(QStringLiteral("7"));
             envio.Sincrono = true;
             EXPECT_TRUE(envio.Executar()) << envio.Msg.toStdString();
             EXPECT_EQ(n.cStat(), 100);
         }},
        {"receipt", QStringLiteral("NFeRetAutorizacao4"), QStringLiteral("nfeRetAutorizacaoLote"),
         QStringLiteral("nfeRetAutorizacaoLoteResult"),
         [](const QString& chave, const QString& digest) { return test::RetConsReci(104, ProtNFe(chave, 100, digest)); },
         [&](NotaFiscal& n) {
             TNFeRetRecepcao& retorno = nfe_.WebServices().Retorno();
             retorno.SetRecibo(QStringLiteral("291000000012345"));
             EXPECT_TRUE(retorno.Executar()) << retorno.Msg.toStdString();
             EXPECT_EQ(n.cStat(), 100);
         }},
        {"register", QStringLiteral("CadConsultaCadastro4"), QStringLiteral("consultaCadastro"),
         QStringLiteral("consultaCadastro2Result"), [](const QString&, const QString&) { return RetConsCad(); },
         [&](NotaFiscal&) {
             TNFeConsultaCadastro& cad = nfe_.WebServices().ConsultaCadastro();
             cad.UF = QStringLiteral("SP");
             cad.SetCNPJ(QStringLiteral("11222333000181"));
             EXPECT_TRUE(cad.Executar());
             EXPECT_EQ(cad.cStat(), 111);
         }},
    };
    // The SOAP 1.2 envelope namespace. SOAP 1.1 shapes use their own inline.
    const QString soap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
    struct Envelope {
        const char* nome;
        std::function<QByteArray(const Cliente& c, const QString& resultado)> bytes;
    };
    // msg(c, r, nome) wraps r in <nome> whose default namespace is kWsdl followed by c.servico.
    // For example, the status client gets nfeResultMsg in kWsdl + "NFeStatusServico4".
    const auto msg = [](const Cliente& c, const QString& resultado, const QString& nome = QStringLiteral("nfeResultMsg")) {
        return QStringLiteral("<%1 xmlns=\"%2%3\">%4</%1>").arg(nome, kWsdl, c.servico, resultado);
    };
    const Envelope envelopes[] = {
        {"SOAP 1.2 with xsi and xsd",
         [&](const Cliente& c, const QString& r) {
             return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"%1\" "
                                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>")
                         .arg(soap12) +
                     msg(c, r) + QStringLiteral("</soap:Body></soap:Envelope>"))
                 .toUtf8();
         }},
        {"env: in single quotes, env declared again on the Body",
         [&](const Cliente& c, const QString& r) {
             // The same prefix is declared again on Body, in single quotes, and the reader must
             // accept the repeated declaration.
             return (QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><env:Envelope xmlns:env='%1'>"
                                    "<env:Body xmlns:env='%1'>")
                         .arg(soap12) +
                     msg(c, r) + QStringLiteral("</env:Body></env:Envelope>"))
                 .toUtf8();
         }},
        {"an empty env:Header",
         [&](const Cliente& c, const QString& r) {
             // A Header with no children before the Body.
             return (QStringLiteral("<env:Envelope xmlns:env=\"%1\"><env:Header></env:Header><env:Body>").arg(soap12) +
                     msg(c, r) + QStringLiteral("</env:Body></env:Envelope>"))
                 .toUtf8();
         }},
        {"soapenv: with encoding='utf-8' and soapenv:Header/",
         [&](const Cliente& c, const QString& r) {
             return (QStringLiteral("<?xml version=\"1.0\" encoding='utf-8'?><soapenv:Envelope "
                                    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Header/>"
                                    "<soapenv:Body>") +
                     msg(c, r) + QStringLiteral("</soapenv:Body></soapenv:Envelope>"))
                 .toUtf8();
         }},
        {"S: with ns2:nfeResultMsg whose default namespace is the invoice's",
         [&](const Cliente& c, const QString& r) {
             QString resultado = r;
             // Removes the first invoice-namespace declaration from the result. It then goes on
             // ns2:nfeResultMsg, so unprefixed result elements inherit it through a default
             // namespace on a prefixed wrapper.
             resultado.remove(resultado.indexOf(daNFe), daNFe.size());
             return (QStringLiteral("<S:Envelope xmlns:S=\"%1\"><S:Body><ns2:nfeResultMsg%2 xmlns:ns2=\"%3%4\">")
                         .arg(soap12, daNFe, kWsdl, c.servico) +
                     resultado + QStringLiteral("</ns2:nfeResultMsg></S:Body></S:Envelope>"))
                 .toUtf8();
         }},
        {"SOAP 1.1",
         [&](const Cliente& c, const QString& r) {
             return (QStringLiteral("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>") +
                     msg(c, r) + QStringLiteral("</soap:Body></soap:Envelope>"))
                 .toUtf8();
         }},
        {"a nfeCabecMsg header",
         [&](const Cliente& c, const QString& r) {
             return test::SoapEnvelope(msg(c, r), QStringLiteral("<nfeCabecMsg xmlns=\"%1%2\"><cUF>35</cUF>"
                                                                 "<versaoDados>4.00</versaoDados></nfeCabecMsg>")
                                                      .arg(kWsdl, c.servico));
         }},
        {"pretty-printed with CRLF",
         [&](const Cliente& c, const QString& r) {
             // Every "><" gets CR LF and two spaces between, inside the result too, so each client
             // meets whitespace text between its elements.
             return QString::fromUtf8(SoapAnswer(c.servico, r))
                 .replace(QStringLiteral("><"), QStringLiteral(">\r\n  <"))
                 .append(QStringLiteral("\r\n"))
                 .toUtf8();
         }},
        {"a byte-order mark", [&](const Cliente& c, const QString& r) { return "\xEF\xBB\xBF" + SoapAnswer(c.servico, r); }},
        {"the operation's response element around the wrapper",
         [&](const Cliente& c, const QString& r) {
             // <operacao>Response in the service namespace, with nfeResultMsg inside it
             // unprefixed, inheriting that namespace.
             return test::SoapEnvelope(
                 QStringLiteral("<%1Response xmlns=\"%2%3\">").arg(c.operacao, kWsdl, c.servico) +
                 QStringLiteral("<nfeResultMsg>") + r + QStringLiteral("</nfeResultMsg></%1Response>").arg(c.operacao));
         }},
        {"the wrapper's old name",
         [&](const Cliente& c, const QString& r) { return test::SoapEnvelope(msg(c, r, c.antigo)); }},
    };
    // 7 clients × 11 envelopes, each on a fresh invoice.
    for (const Cliente& c : clientes) {
        for (const Envelope& e : envelopes) {
            SCOPED_TRACE(std::string(c.nome) + ": " + e.nome);
            // Removes voiding results from earlier passes before the voiding run checks its own
            // file.
            QDir(dir_.File(QStringLiteral("inu"))).removeRecursively();
            nfe_.NotasFiscais().Clear();
            NotaFiscal* n = CarregarNFCe();
            ASSERT_NE(n, nullptr);
            // The result is built from this pass's invoice, so protocol readers can match it.
            Responder(e.bytes(c, c.resultado(n->NumID(), n->NFe().signature.DigestValue)));
            const QString erro = MensagemDe([&] { c.executar(*n); });
            // executar reports what it read through EXPECT calls. Here the only check is that
            // nothing was thrown.
            EXPECT_EQ(erro, QStringLiteral("<no exception>"));
        }
    }
}

}  // namespace
}  // namespace fiscal
