/*
 * Supplies the shared set-up for the batch tests: functions that build the authority's XML answers
 * as strings, and a test base that configures the component, points every service at one address,
 * loads signed NFC-e copies and scripts the transport hook. ProtNFe output is meant to be placed
 * inside RetEnviSincrono or RetConsReci, which splice it in verbatim. SetUp must run before any
 * helper, because it sets the certificate, the file paths and the endpoint table that loading,
 * signing and sending rely on. ResponderEmSequencia appends every outgoing body, URL and SOAP
 * action to the lists enviados_, urls_ and acoes_, which the tests read afterwards.
 */
#pragma once

// Set-up shared by the batch, registry, distribution and container tests: an endpoint table that
// holds every service they call, a signed-invoice loader and the authority's answers.
#include "fiscal/base/text_utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/exception_message.h"

#include <QFile>
#include <QList>

#include <functional>

namespace fiscal::test {

// Default-namespace attribute spliced into each answer's root start tag, so the answer's elements
// sit in the invoice namespace.
inline const QString kNsNFe = QStringLiteral("xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
// One receipt timestamp shared by every canned answer.
inline const QString kDhRecbto = QStringLiteral("2026-12-12T18:00:00-03:00");

// A protocol of an authorised, denied (110) or rejected invoice; only the first two carry nProt.
inline QString ProtNFe(const QString& chave, int cStat, const QString& digVal = QString(),
                       const QString& nProt = QStringLiteral("135260000000123"))
{
    // For example, cStat 539 gives an infProt with no nProt and the text "Rejeição: Motivo 539".
    const bool comProtocolo = cStat == 100 || cStat == 110;
    const QString xMotivo = cStat == 100   ? QStringLiteral("Autorizado o uso da NF-e")
                            : cStat == 110 ? QStringLiteral("Uso Denegado")
                                           : QStringLiteral("Rejeição: Motivo %1").arg(cStat);
    // Elements come in a fixed order: tpAmb, verAplic, chNFe, dhRecbto, the optional nProt, the
    // optional digVal, cStat, xMotivo. The tests validate answers against the schemas, so this
    // order must hold. An empty digVal leaves the element out, so the protocol carries no digest
    // to compare.
    return QStringLiteral("<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS202612</verAplic><chNFe>") +
           chave + QStringLiteral("</chNFe><dhRecbto>") + kDhRecbto + QStringLiteral("</dhRecbto>") +
           (comProtocolo ? QStringLiteral("<nProt>") + nProt + QStringLiteral("</nProt>") : QString()) +
           (digVal.isEmpty() ? QString() : QStringLiteral("<digVal>") + digVal + QStringLiteral("</digVal>")) +
           QStringLiteral("<cStat>%1</cStat><xMotivo>%2</xMotivo></infProt></protNFe>").arg(cStat).arg(xMotivo);
}

// The answer of a synchronous batch: the batch status and one protocol (none for a refused batch).
inline QString RetEnviSincrono(int cStat, const QString& protocolo,
                               const QString& xMotivo = QStringLiteral("Lote processado"))
{
    // The protocol goes in unchanged after dhRecbto; passing an empty string gives a batch answer
    // with no protNFe at all.
    return QStringLiteral("<retEnviNFe versao=\"4.00\" ") + kNsNFe +
           QStringLiteral("><tpAmb>2</tpAmb><verAplic>SVRS202612</verAplic><cStat>%1</cStat>"
                          "<xMotivo>%2</xMotivo><cUF>29</cUF><dhRecbto>")
               .arg(cStat)
               .arg(xMotivo) +
           kDhRecbto + QStringLiteral("</dhRecbto>") + protocolo + QStringLiteral("</retEnviNFe>");
}

// The answer of an asynchronous batch: a receipt.
inline QString RetEnviRecibo(int cStat = 103, const QString& nRec = QStringLiteral("291000000012345"))
{
    // Carries infRec with the receipt number and a tMed of 1, and never a protocol; 103 is the
    // default status.
    return QStringLiteral("<retEnviNFe versao=\"4.00\" ") + kNsNFe +
           QStringLiteral("><tpAmb>2</tpAmb><verAplic>SVRS202612</verAplic><cStat>%1</cStat>"
                          "<xMotivo>Lote recebido com sucesso</xMotivo><cUF>29</cUF><dhRecbto>")
               .arg(cStat) +
           kDhRecbto + QStringLiteral("</dhRecbto><infRec><nRec>") + nRec +
           QStringLiteral("</nRec><tMed>1</tMed></infRec></retEnviNFe>");
}

// A receipt answer; protocols only for 104.
inline QString RetConsReci(int cStat, const QString& protocolos = QString(),
                           const QString& nRec = QStringLiteral("291000000012345"))
{
    // The status text follows cStat: 105 gives "Lote em processamento" and every other value "Lote
    // processado". In this answer nRec comes before cStat.
    return QStringLiteral("<retConsReciNFe versao=\"4.00\" ") + kNsNFe +
           QStringLiteral("><tpAmb>2</tpAmb><verAplic>SVRS202612</verAplic><nRec>") + nRec +
           QStringLiteral("</nRec><cStat>%1</cStat><xMotivo>%2</xMotivo><cUF>29</cUF><dhRecbto>")
               .arg(cStat)
               .arg(cStat == 105 ? QStringLiteral("Lote em processamento") : QStringLiteral("Lote processado")) +
           kDhRecbto + QStringLiteral("</dhRecbto>") + protocolos + QStringLiteral("</retConsReciNFe>");
}

// Base for the component tests of batch sending, the receipt and the registry; it keeps the
// component nfe_, the temporary folder dir_ and the recorded traffic inherited from
// WsComponentTest.
class WsLoteTest : public WsComponentTest {
protected:
    void SetUp() override
    {
        WsComponentTest::SetUp();
        // A skipped test stops here so that it never touches the certificate or the files.
        if (IsSkipped())
            return;
        const auto& cert = ClienteTeste();
        auto& c = nfe_.Configuracoes();
        c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        c.Certificados().SetDadosPFX(cert.pfx);
        c.Certificados().SetSenha(cert.password);
        c.Geral().SetIdCSC(QStringLiteral("1"));
        c.Geral().SetCSC(QStringLiteral("123456789012345678901234567890123456"));
        // Invoices and downloads go inside the test's temporary folder, so the tests never write
        // outside it.
        c.Arquivos().PathNFe = dir_.File(QStringLiteral("notas"));
        c.Arquivos().DownloadDFe().PathDownload = dir_.File(QStringLiteral("down"));
        // The address only fills the endpoint table; the tests' answers come from the transport
        // hook.
        UsarEnderecoLote(QStringLiteral("https://localhost:1/ws"));
    }

    // Every service the tests call answers at the address, for the states they use.
    void UsarEnderecoLote(const QString& url)
    {
        const QString arq = dir_.File(QStringLiteral("servicos-lote.ini"));
        QString texto;
        // Every listed section gets the same service keys, all pointing at url, plus the QR-code
        // and consultation entries.
        for (const char* secao : {"NFe_SP_H", "NFe_SP_P", "NFCe_SP_H", "NFe_BA_H", "NFCe_BA_H", "NFe_MT_H", "NFCe_MT_H",
                                  "NFe_AN_H"}) {
            texto += QStringLiteral("[%1]\n").arg(QString::fromLatin1(secao));
            for (const char* chave :
                 {"NfeStatusServico_4.00", "NfeAutorizacao_4.00", "NfeRetAutorizacao_4.00", "NfeInutilizacao_4.00",
                  "NfeConsultaProtocolo_4.00", "RecepcaoEvento_4.00", "NfeConsultaCadastro_4.00",
                  "NfeRecepcao_2.00", "NfeRetRecepcao_2.00", "AdministrarCSCNFCe_1.00", "NFeDistribuicaoDFe_1.01"})
                texto += QStringLiteral("%1=%2\n").arg(QString::fromLatin1(chave), url);
            texto += QStringLiteral("URL-QRCode=https://qrcode.example/nfce\nURL-QRCode_2.00=https://qrcode.example/"
                                    "nfce\nURL-ConsultaNFCe=https://consulta.example/nfce\n"
                                    "URL-ConsultaNFCe_2.00=https://consulta.example/nfce\n");
        }
        QFile f(arq);
        // A fatal assertion inside a void helper returns only from this helper, so the caller
        // continues with the old table.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(texto.toUtf8());
        f.close();
        // The INI path must be set before the two reads below, so that both load the table just
        // written.
        nfe_.Configuracoes().Arquivos().SetIniServicos(arq);
        nfe_.Configuracoes().WebServices().LerParams();
        nfe_.LerParamsIni();
    }

    // A copy of the NFC-e fixture of the certificate's CNPJ, loaded from the test folder and
    // signed; nNF changes the number (and so the key).
    NotaFiscal* CarregarNFCe(int nNF = 0)
    {
        const QString origem = SharedPath(QStringLiteral("fixtures/xml/signNFe_modelo_65.xml"));
        // An empty path means the fixture is not available; the caller then gets nullptr.
        if (origem.isEmpty())
            return nullptr;
        // The model is set to NFC-e before loading, so the file is read as model 65.
        nfe_.Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFCe);
        // The copy is named after the current count, so each load has its own file: the first load
        // is nota0.xml, the second nota1.xml.
        const QString copia = dir_.File(QStringLiteral("carga/nota%1.xml").arg(nfe_.NotasFiscais().Count()));
        QDir().mkpath(QFileInfo(copia).absolutePath());
        // QFile::copy does not overwrite an existing file, so any earlier copy is removed first.
        QFile::remove(copia);
        QFile::copy(origem, copia);
        if (!nfe_.NotasFiscais().LoadFromFile(copia))
            return nullptr;
        // LoadFromFile appends, so the invoice just loaded is the last item.
        NotaFiscal& n = nfe_.NotasFiscais()[nfe_.NotasFiscais().Count() - 1];
        // Changed before Assinar, so both the signature and the access key cover the new emitter.
        n.NFe().Emit.CNPJCPF = QStringLiteral("11222333000181");
        // With 0, the fixture's own invoice number stays.
        if (nNF != 0)
            n.NFe().Ide.nNF = nNF;
        n.Assinar();
        // The signed invoice is written where the item now names its file (the key changed).
        QFile f(n.NomeArq());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(n.XMLAssinado());
        f.close();
        return &n;
    }

    // Answers the sends in turn; the last answer repeats.
    void ResponderEmSequencia(const QList<QByteArray>& respostas)
    {
        // The counter sits behind a shared_ptr, so every copy of the stored lambda advances the
        // same index.
        auto indice = std::make_shared<int>(0);
        nfe_.OnTransmit = [this, respostas, indice](const QByteArray& Dados, const QString& URL,
                                                    const QString& SoapAction, const QString&, QByteArray& Resposta,
                                                    int& http, int&) {
            enviados_.append(Dados);
            urls_.append(URL);
            acoes_.append(SoapAction);
            // With two answers, calls 0 and 1 get each answer in turn and every later call gets
            // the second. With an empty list the index is -1, and QList::value returns an empty
            // QByteArray.
            Resposta = respostas.value(std::min<int>(*indice, respostas.size() - 1));
            ++*indice;
            // Every scripted send reports HTTP 200, whatever the answer.
            http = 200;
        };
    }

    QString Schema(const QString& nome) const
    {
        // Schemas are looked up in the component's configured schema folder.
        return nfe_.Configuracoes().Arquivos().PathSchemas() + QLatin1Char('/') + nome;
    }
};

// The message of the exception f raises.
}  // namespace fiscal::test
