// What a reply's bytes may carry before its XML declaration, over HTTPS: the blanks some servers
// and proxies send (after a byte-order mark too) are passed over by every client; anything else
// there leaves the reply not understood.
#include "fiscal/component/ws/ws_cadastro.h"
#include "fiscal/component/ws/ws_consulta.h"
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_evento.h"
#include "fiscal/component/ws/ws_inutilizacao.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "fiscal/component/ws/ws_status.h"
#include "tests/fiscal/component/ws/ws_clientes_support.h"
#include "tests/fiscal/formats/event_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::ProtNFe;
using test::SoapAnswer;

// Each of the seven service clients runs against one HTTPS double once for each of seven byte
// prefixes placed in front of the SOAP answer, so there are 49 passes in all. Each client pairs a
// result, built from the loaded invoice's key and signature digest, with a run. The run sets the
// client up, calls Executar and checks the client's state against whether the prefix should be
// read. A prefix marked read must give true. Any other prefix must give false and a message saying
// the XML is not well formed. At the end, the double's request count must match the number of
// passes.
const QString kChaveEvento = test::eventos::kChaveNFCeSP;
// The protocol number in the event answer. The event run expects it in the cancellation item only
// when the prefix is read, and an empty string otherwise.
const QString kProtEvento = QStringLiteral("135260000000777");

// Adds nothing to WsClientesTest, so nfe_, dir_, CarregarNFCe, NovoCancelamento and
// UsarEnderecoLote used below all come from that base.
class InicioDaResposta : public test::WsClientesTest {};

TEST_F(InicioDaResposta, BlanksBeforeTheDeclarationAreReadByEveryClient)
{
    // Set up before the double starts and before any client connects to it.
    test::UseTestCaForHttps();
    test::HttpsDouble srv(test::ExigeCertificado());
    // Stops the whole test and prints the double's error if it cannot start, because every pass
    // below talks to srv.
    ASSERT_TRUE(srv.Start()) << srv.Error().toStdString();
    // Every client below sends to this one URL. Whatever service it calls, srv replies with the
    // default answer that each pass sets.
    UsarEnderecoLote(srv.Url());
    // With OnTransmit cleared, each Executar below has to reach srv. The request count at the end
    // checks this.
    nfe_.OnTransmit = nullptr;

    // A client: its result, and a run that tells whether it took the answer (`lido`: checks what
    // it read) and gives its message or the exception's.
    struct Cliente {
        const char* nome;
        QString servico;
        // Gets the loaded invoice's key and signature digest. Clients whose answer does not name
        // the invoice ignore both arguments.
        std::function<QString(const QString& chave, const QString& digest)> resultado;
        std::function<bool(NotaFiscal& n, bool lido, QString& mensagem)> executar;
    };
    // Runs executar under MensagemDe, which returns the exception text or "<no exception>". In the
    // second case the client's own Msg is used instead, so the caller gets a reason either way.
    // The returned flag is Executar's result.
    const auto rodar = [](const std::function<bool()>& executar, const std::function<QString()>& msg,
                          QString& mensagem) {
        // Stays false when Executar throws, because then the assignment inside the lambda never
        // runs.
        bool ok = false;
        mensagem = MensagemDe([&] { ok = executar(); });
        if (mensagem == QStringLiteral("<no exception>"))
            mensagem = msg();
        return ok;
    };
    // References taken once. All 49 passes reuse these same client objects, so each run's setters
    // overwrite what the previous pass left.
    TNFeStatusServico& status = nfe_.WebServices().StatusServico();
    TNFeInutilizacao& inut = nfe_.WebServices().Inutilizacao();
    TNFeConsulta& consulta = nfe_.WebServices().Consulta();
    TNFeEnvEvento& evento = nfe_.WebServices().EnvEvento();
    TNFeRecepcao& envio = nfe_.WebServices().Enviar();
    TNFeRetRecepcao& retorno = nfe_.WebServices().Retorno();
    TNFeConsultaCadastro& cad = nfe_.WebServices().ConsultaCadastro();
    const Cliente clientes[] = {
        {"status", QStringLiteral("NFeStatusServico4"),
         [](const QString&, const QString&) {
             // %1 takes the attribute text in test::kNsNFe. The xObs text is expected in Msg after
             // xMotivo, joined by CR LF.
             return QStringLiteral("<retConsStatServ versao=\"4.00\" %1><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                                   "<cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo><cUF>35</cUF>"
                                   "<xObs>Janela de manutenção às 23h</xObs></retConsStatServ>")
                 .arg(test::kNsNFe);
         },
         [&](NotaFiscal&, bool lido, QString& mensagem) {
             const bool ok = rodar([&] { return status.Executar(); }, [&] { return status.Msg; }, mensagem);
             if (lido) {
                 // The authority's own words, never that the service is down.
                 EXPECT_EQ(status.cStat, 107);
                 EXPECT_EQ(status.Msg, QStringLiteral("Serviço em Operação\r\nJanela de manutenção às 23h"));
             } else {
                 // An answer that is not understood must not leave this code in cStat, so no part
                 // of the result slipped through.
                 EXPECT_NE(status.cStat, 107);
             }
             return ok;
         }},
        {"voiding", QStringLiteral("NFeInutilizacao4"),
         [](const QString&, const QString&) {
             return QStringLiteral("<retInutNFe versao=\"4.00\" %1><infInut><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                                   "<cStat>102</cStat><xMotivo>Inutilização de número homologada</xMotivo><cUF>35</cUF>"
                                   "<ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie>"
                                   "<nNFIni>123</nNFIni><nNFFin>123</nNFFin><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>"
                                   "<nProt>135260000000001</nProt></infInut></retInutNFe>")
                 .arg(test::kNsNFe);
         },
         [&](NotaFiscal&, bool lido, QString& mensagem) {
             const bool ok = rodar([&] { return inut.Executar(); }, [&] { return inut.Msg; }, mensagem);
             // The protocol and the stored file come together only when the answer is read. A
             // refused prefix must leave the protocol empty and no file at NomeArquivo.
             EXPECT_EQ(inut.Protocolo, lido ? QStringLiteral("135260000000001") : QString());
             EXPECT_EQ(QFileInfo::exists(inut.NomeArquivo), lido);
             return ok;
         }},
        {"consultation", QStringLiteral("NFeConsultaProtocolo4"),
         [](const QString& chave, const QString& digest) {
             // chNFe and the protocol group both carry this pass's invoice key, and the group also
             // carries its digest, so the consultation can match the answer to the loaded NFC-e.
             return QStringLiteral("<retConsSitNFe versao=\"4.00\" %1><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                                   "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>35</cUF>"
                                   "<chNFe>%2</chNFe>")
                        .arg(test::kNsNFe, chave) +
                    ProtNFe(chave, 100, digest) + QStringLiteral("</retConsSitNFe>");
         },
         [&](NotaFiscal& n, bool lido, QString& mensagem) {
             // Asks about the loaded invoice's own key, so a protocol that is read lands in n's
             // procNFe.
             consulta.SetNFeChave(n.NumID());
             const bool ok = rodar([&] { return consulta.Executar(); }, [&] { return consulta.Msg; }, mensagem);
             // This is the protocol number the test expects in the group ProtNFe writes. An unread
             // answer must leave nProt empty.
             EXPECT_EQ(n.NFe().procNFe.nProt, lido ? QStringLiteral("135260000000123") : QString());
             return ok;
         }},
        {"event", QStringLiteral("NFeRecepcaoEvento4"),
         [](const QString&, const QString&) {
             return QStringLiteral("<retEnvEvento versao=\"1.00\" %1><idLote>1</idLote><tpAmb>2</tpAmb>"
                                   "<verAplic>SVRS-1</verAplic><cOrgao>35</cOrgao><cStat>128</cStat>"
                                   "<xMotivo>Lote de evento processado</xMotivo><retEvento versao=\"1.00\">"
                                   "<infEvento><tpAmb>2</tpAmb><verAplic>SVRS-1</verAplic><cOrgao>35</cOrgao>"
                                   "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>%2</chNFe>"
                                   "<tpEvento>110111</tpEvento><xEvento>Cancelamento</xEvento><nSeqEvento>1</nSeqEvento>"
                                   "<dhRegEvento>2026-12-12T18:00:05-03:00</dhRegEvento><nProt>%3</nProt></infEvento>"
                                   "</retEvento></retEnvEvento>")
                 .arg(test::kNsNFe, kChaveEvento, kProtEvento);
         },
         [&](NotaFiscal&, bool lido, QString& mensagem) {
             // The run checks the RetInfEvento of the item that NovoCancelamento returns, so a
             // refused answer must leave that item's protocol and XML empty.
             TInfEventoCollectionItem& item = NovoCancelamento();
             const bool ok = rodar([&] { return evento.Executar(); }, [&] { return evento.Msg; }, mensagem);
             EXPECT_EQ(item.RetInfEvento.nProt, lido ? kProtEvento : QString());
             // XML is filled only when the answer is read, so its emptiness must be the opposite
             // of lido.
             EXPECT_EQ(item.RetInfEvento.XML.isEmpty(), !lido);
             return ok;
         }},
        {"synchronous batch", QStringLiteral("NFeAutorizacao4"),
         [](const QString& chave, const QString& digest) {
             // The batch code 104 differs from the protocol's 100, so an n.cStat() of 100 shows
             // the invoice's own protocol group was read.
             return test::RetEnviSincrono(104, ProtNFe(chave, 100, digest));
         },
         [&](NotaFiscal& n, bool lido, QString& mensagem) {
             envio.SetLote(QStringLiteral("7"));
             // Set before Executar on every pass, because the same client object serves all seven
             // prefixes.
             envio.Sincrono = true;
             const bool ok = rodar([&] { return envio.Executar(); }, [&] { return envio.Msg; }, mensagem);
             // The invoice's status stays 0 unless a protocol was applied to it.
             EXPECT_EQ(n.cStat(), lido ? 100 : 0);
             return ok;
         }},
        {"receipt", QStringLiteral("NFeRetAutorizacao4"),
         [](const QString& chave, const QString& digest) { return test::RetConsReci(104, ProtNFe(chave, 100, digest)); },
         [&](NotaFiscal& n, bool lido, QString& mensagem) {
             // The receipt number must be set before Executar. The answer's protocol then reaches
             // n through the key it carries.
             retorno.SetRecibo(QStringLiteral("291000000012345"));
             const bool ok = rodar([&] { return retorno.Executar(); }, [&] { return retorno.Msg; }, mensagem);
             EXPECT_EQ(n.cStat(), lido ? 100 : 0);
             return ok;
         }},
        {"register", QStringLiteral("CadConsultaCadastro4"),
         [](const QString&, const QString&) {
             return QStringLiteral("<retConsCad versao=\"2.00\" %1><infCons><verAplic>SP-CAD</verAplic><cStat>111</cStat>"
                                   "<xMotivo>Consulta cadastro com uma ocorrência</xMotivo><UF>SP</UF>"
                                   "<CNPJ>11222333000181</CNPJ><dhCons>2026-12-12T18:00:00-03:00</dhCons><cUF>35</cUF>"
                                   "</infCons></retConsCad>")
                 .arg(test::kNsNFe);
         },
         [&](NotaFiscal&, bool lido, QString& mensagem) {
             // UF and CNPJ are set again on every pass, before Executar. The answer repeats the
             // same CNPJ.
             cad.UF = QStringLiteral("SP");
             cad.SetCNPJ(QStringLiteral("11222333000181"));
             const bool ok = rodar([&] { return cad.Executar(); }, [&] { return cad.Msg; }, mensagem);
             // cStat() reads 0 when the answer was refused, so nothing from a refused register
             // answer is kept.
             EXPECT_EQ(cad.cStat(), lido ? 111 : 0);
             return ok;
         }},
    };
    // One case of what comes before the answer: the prefix bytes, and whether every client must
    // take the answer.
    struct Inicio {
        const char* nome;
        QByteArray antes;  // before the declaration
        bool lido;
    };
    // Only whitespace (space, tab, CR, LF) is accepted, on its own or after a leading byte-order
    // mark. A mark after whitespace, any text, or a no-break space is refused; the no-break space
    // is not XML whitespace.
    const Inicio inicios[] = {
        {"nothing", "", true},
        {"CR LF", "\r\n", true},
        {"blanks, tabs and line ends", "  \t\r\n\n\t", true},
        {"a byte-order mark, then blanks", "\xEF\xBB\xBF\r\n ", true},
        {"blanks, then a byte-order mark", "\r\n\xEF\xBB\xBF", false},
        {"text, then CR LF", "OK\r\n", false},
        {"a no-break space", "\xC2\xA0", false},
    };
    // Every client meets every prefix: 7 × 7 passes.
    for (const Cliente& c : clientes) {
        for (const Inicio& i : inicios) {
            SCOPED_TRACE(std::string(c.nome) + ": " + i.nome);
            // Removes voiding results stored by earlier passes, so the voiding run's file check
            // sees only this pass's output.
            QDir(dir_.File(QStringLiteral("inu"))).removeRecursively();
            // A fresh NFC-e on each pass. An earlier pass may have applied a protocol to the
            // previous one, and the nProt and cStat checks assume they start empty.
            nfe_.NotasFiscais().Clear();
            NotaFiscal* n = CarregarNFCe();
            ASSERT_NE(n, nullptr);
            // The prefix goes in front of the whole SOAP answer, and the HTTP status is 200, so
            // the prefix alone decides whether the answer is read.
            srv.SetDefaultAnswer(test::HttpsDouble::Answer(
                200, i.antes + SoapAnswer(c.servico, c.resultado(n->NumID(), n->NFe().signature.DigestValue))));
            QString mensagem;
            const bool ok = c.executar(*n, i.lido, mensagem);
            if (i.lido) {
                EXPECT_TRUE(ok) << mensagem.toStdString();
                // A read answer needs no message check. The client's run has already compared what
                // it read.
                continue;
            }
            EXPECT_FALSE(ok);
            // "bem formado" is the part of the message about the XML not being well formed. The
            // client must refuse the bytes before it looks at any content.
            EXPECT_TRUE(mensagem.contains(QStringLiteral("bem formado"))) << mensagem.toStdString();
        }
    }
    // 7 clients × 7 prefixes = 49 requests expected at srv. A pass that retried, or never sent,
    // would change the total.
    EXPECT_EQ(srv.Requests().size(), std::size(clientes) * std::size(inicios));
}

}  // namespace
}  // namespace fiscal
