/*
 * Tests the distribution query of the fiscal component. Most tests script one SOAP answer with
 * Responder, call a DistribuicaoDFePor* method on nfe_, then check the parsed retDistDFeInt, the
 * request kept in DadosMsg, the list of file names and the files really written under the download
 * folder. Answers come from small XML builders (RetDist, ResNFe, ResEvento, NFeProc). Each
 * document in an answer is gzip-packed and Base64-encoded by the system's shell tools through
 * Filtrar, so gzip and base64 must be installed. The last test drives the generic sender instead,
 * checking the body it hands back and the errors it raises.
 */
#include "fiscal/component/ws/ws_container.h"
#include "fiscal/component/ws/ws_distribuicao.h"
#include "platform/codepage/codepage.h"
#include "tests/fiscal/component/ws/ws_lote_support.h"
#include "tests/fiscal/formats/event_fixtures.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

namespace fiscal {
namespace {

using namespace fiscal::test::eventos;
using test::SoapAnswer;

// Key of the signed fixture invoice that NFeProc wraps; the processed invoice is filed under this
// key, not under the NF-e key of the shared event fixtures.
const QString kChaveFixture = QStringLiteral("35101158716523000119550010000000011003000000");

// Output of a shell pipeline fed with `entrada`.
QByteArray Filtrar(const QString& comando, const QByteArray& entrada)
{
    // Runs the pipeline under /bin/sh -c. Returns an empty array when the shell cannot start,
    // waits at most 120 s for it to finish, and returns whatever reached stdout whatever the exit
    // code, so callers check for emptiness to spot a missing tool.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), comando});
    if (!p.waitForStarted())
        return QByteArray();
    // Closing the write channel after the input sends EOF; without it gzip would wait for more
    // input until the timeout.
    p.write(entrada);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return p.readAllStandardOutput();
}

// gzip member in Base64, packed by the system's tools.
QByteArray Empacotar(const QByteArray& conteudo) { return Filtrar(QStringLiteral("gzip -n -c | base64 -w0"), conteudo); }

// One docZip entry of an answer: its NSU attribute, its schema attribute and the packed content
// placed as the element text.
struct Doc {
    QString NSU;
    QString schema;
    QByteArray base64;
};

// Builds a retDistDFeInt answer around the given documents. The loteDistDFeInt wrapper is added
// only when there is at least one document, so RetDist({}, 137, ...) yields an answer with no
// batch. ultNSU and maxNSU are fixed at 105 and 110 whatever documents are passed, which is why
// later tests expect ultNSU 000000000000105.
QString RetDist(const QList<Doc>& docs, int cStat = 138, const QString& xMotivo = QStringLiteral("Documento localizado"))
{
    QString lote;
    for (const Doc& d : docs)
        lote += QStringLiteral("<docZip NSU=\"%1\" schema=\"%2\">%3</docZip>")
                    .arg(d.NSU, d.schema, QString::fromLatin1(d.base64));
    if (!lote.isEmpty())
        lote = QStringLiteral("<loteDistDFeInt>") + lote + QStringLiteral("</loteDistDFeInt>");
    return QStringLiteral("<retDistDFeInt versao=\"1.01\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<tpAmb>2</tpAmb><verAplic>1.4.0</verAplic><cStat>%1</cStat><xMotivo>%2</xMotivo>"
                          "<dhResp>2026-12-12T18:00:00-03:00</dhResp><ultNSU>000000000000105</ultNSU>"
                          "<maxNSU>000000000000110</maxNSU>%3</retDistDFeInt>")
        .arg(cStat)
        .arg(xMotivo, lote);
}

// Summary of an invoice in the resNFe form, with only the key varying; the key is substituted as
// given, so tests can pass keys with slashes or no digits at all.
QString ResNFe(const QString& chave)
{
    return QStringLiteral("<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>%1</chNFe>"
                          "<CNPJ>93623057000128</CNPJ><xNome>Fornecedor Ltda</xNome><IE>110042490114</IE>"
                          "<dhEmi>2026-12-10T08:30:00-03:00</dhEmi><tpNF>1</tpNF><vNF>1234.56</vNF>"
                          "<digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal><dhRecbto>2026-12-10T08:30:05-03:00</dhRecbto>"
                          "<nProt>135260000012345</nProt><cSitNFe>1</cSitNFe></resNFe>")
        .arg(chave);
}

// Event summary for the NF-e key of the shared fixtures, varying only the sequence number;
// tpEvento 110110 here yields names starting with 110110.
QString ResEvento(int nSeq)
{
    return QStringLiteral("<resEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><cOrgao>35</cOrgao>"
                          "<CNPJ>93623057000128</CNPJ><chNFe>%1</chNFe><dhEvento>2026-12-10T14:07:05-03:00</dhEvento>"
                          "<tpEvento>110110</tpEvento><nSeqEvento>%2</nSeqEvento><xEvento>Carta de Correcao</xEvento>"
                          "<dhRecbto>2026-12-10T14:07:10-03:00</dhRecbto><nProt>135260000099999</nProt></resEvento>")
        .arg(kChaveNFeSP)
        .arg(nSeq);
}

// The signed fixture invoice with an authorisation protocol; empty without the fixture.
QString NFeProc()
{
    // SharedXmlBody returns an empty string when the fixture cannot be read, and that empty result
    // is passed on so the caller can assert on it.
    const QString nfe =
        test::SharedXmlBody(QStringLiteral("fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml"));
    if (nfe.isEmpty())
        return QString();
    return QStringLiteral("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\">") + nfe +
           QStringLiteral("<protNFe versao=\"2.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL_006</verAplic>"
                          "<chNFe>%1</chNFe><dhRecbto>2010-11-02T10:20:30</dhRecbto><nProt>135100000000001</nProt>"
                          "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>")
               .arg(kChaveFixture);
}

// Lists the names of every file below the folder, subfolders included, without their paths, and
// sorts them, so comparisons ignore both the folder layout and the order files were written in.
QStringList ArquivosEm(const QString& pasta)
{
    QStringList nomes;
    QDirIterator it(pasta, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        nomes.append(QFileInfo(it.next()).fileName());
    nomes.sort();
    return nomes;
}

class WsDistribuicao : public test::WsLoteTest {
protected:
    // The distribution service owned by nfe_; it keeps the last answer, request and file list
    // between calls.
    TDistribuicaoDFe& Dist() { return nfe_.WebServices().DistribuicaoDFe(); }
    // Folder the component files downloaded documents into; tests remove it before each case so
    // only that case's files are counted.
    QString PastaDown() { return nfe_.Configuracoes().Arquivos().DownloadDFe().PathDownload; }
};

TEST_F(WsDistribuicao, ByNsuSendsOnlyTheNsu)
{
    // Status 137 with no documents: the call must still report success.
    Responder(SoapAnswer(QStringLiteral("NFeDistribuicaoDFe"),
                         RetDist({}, 137, QStringLiteral("Nenhum documento localizado"))));
    // The NSU is passed as "123"; the request check further down expects it left-padded to 15
    // digits.
    EXPECT_TRUE(nfe_.DistribuicaoDFePorNSU(35, QStringLiteral("11222333000181"), QStringLiteral("123")));
    EXPECT_EQ(Dist().retDistDFeInt().cStat, 137);
    EXPECT_EQ(acoes_.value(0),
              QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse"));

    const QString enviado = QString::fromUtf8(enviados_.value(0));
    // The envelope carries no SOAP Header element, only the body with nfeDadosMsg.
    EXPECT_FALSE(enviado.contains(QStringLiteral("Header"))) << enviado.toStdString();
    EXPECT_TRUE(enviado.contains(QStringLiteral("<nfeDistDFeInteresse xmlns=\"http://www.portalfiscal.inf.br/nfe/"
                                                "wsdl/NFeDistribuicaoDFe\"><nfeDadosMsg><distDFeInt")));
    const QString dados = Dist().DadosMsg;
    // Cuts the distDFeInt element out of DadosMsg: length is end index + 13 (the length of
    // "</distDFeInt>") - start index, so the closing tag is kept.
    const QByteArray pedido =
        dados.mid(dados.indexOf(QStringLiteral("<distDFeInt")),
                  dados.indexOf(QStringLiteral("</distDFeInt>")) + 13 - dados.indexOf(QStringLiteral("<distDFeInt")))
            .toUtf8();
    EXPECT_EQ(test::schema::Validate(pedido, Schema(QStringLiteral("distDFeInt_v1.01.xsd"))), QStringList());
    EXPECT_EQ(test::schema::XPathString(pedido, "/n:distDFeInt/n:consNSU/n:NSU"), QStringLiteral("000000000000123"));
    // A query by NSU carries only consNSU: neither the last-NSU nor the key form may appear.
    EXPECT_FALSE(pedido.contains("distNSU"));
    EXPECT_FALSE(pedido.contains("consChNFe"));

    // A status outside 137 and 138 raises with the reason.
    Responder(SoapAnswer(QStringLiteral("NFeDistribuicaoDFe"), RetDist({}, 656, QStringLiteral("Consumo Indevido"))));
    // MensagemDe runs the call and returns the exception's message; the expected text is the
    // answer's xMotivo.
    EXPECT_EQ(test::MensagemDe([&] {
                  nfe_.DistribuicaoDFePorChaveNFe(35, QStringLiteral("11222333000181"), kChaveNFeSP);
              }),
              QStringLiteral("Consumo Indevido"));
    // Even though the answer failed, the request for a query by key was built with consChNFe and
    // that key.
    EXPECT_TRUE(Dist().DadosMsg.contains(QStringLiteral("<consChNFe><chNFe>") + kChaveNFeSP));
}

TEST_F(WsDistribuicao, FilesByKindEventsOnlyWhenAsked)
{
    // The processed invoice depends on a shared fixture; without it the case cannot build the
    // answer.
    const QString nfeProc = NFeProc();
    ASSERT_FALSE(nfeProc.isEmpty());
    const QString procEvento = ProcEventoCancelamento();
    const QString resposta = RetDist(
        {{QStringLiteral("000000000000101"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(ResNFe(kChaveNFeSP).toUtf8())},
         {QStringLiteral("000000000000102"), QStringLiteral("procNFe_v4.00.xsd"), Empacotar(nfeProc.toUtf8())},
         {QStringLiteral("000000000000103"), QStringLiteral("procEventoNFe_v1.00.xsd"), Empacotar(procEvento.toUtf8())},
         {QStringLiteral("000000000000104"), QStringLiteral("resEvento_v1.01.xsd"), Empacotar(ResEvento(1).toUtf8())}},
        138);
    // The test's own answer must satisfy the distribution answer schema before the component reads
    // it, so failures below point at the component.
    ASSERT_EQ(test::schema::Validate(resposta.toUtf8(), Schema(QStringLiteral("retDistDFeInt_v1.01.xsd"))),
              QStringList());
    // A named entity only the second reading decodes.
    const QString respostaComEntidade = QString(resposta).replace(
        QStringLiteral("Documento localizado"), QStringLiteral("Documento localizado para o destinat&aacute;rio"));
    // Salvar turns filing on; SalvarEvento, set per case, decides whether event documents are
    // written too.
    auto& arq = nfe_.Configuracoes().Arquivos();
    arq.Salvar = true;
    // Expected names per kind: summary by key, processed invoice by the fixture key with -nfe,
    // processed event by type 110111, key and sequence 01, event summary by type 110110, key and
    // sequence 01.
    const QStringList nomes = {kChaveNFeSP + QStringLiteral("-resNFe.xml"), kChaveFixture + QStringLiteral("-nfe.xml"),
                               QStringLiteral("110111") + kChaveNFCeSP + QStringLiteral("01-procEventoNFe.xml"),
                               QStringLiteral("110110") + kChaveNFeSP + QStringLiteral("01-resEventoNFe.xml")};

    struct Caso {
        const char* nome;
        bool salvarEvento;
        QStringList escritos;
    };
    // With events off only the first two names are written, yet ListaArqs still lists all four in
    // both cases.
    const Caso casos[] = {
        {"events off", false, {nomes[0], nomes[1]}},
        {"events on", true, nomes},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Clears files left by the previous case so the written set is checked for this case
        // alone.
        QDir(PastaDown()).removeRecursively();
        arq.SalvarEvento = c.salvarEvento;
        Responder(SoapAnswer(QStringLiteral("NFeDistribuicaoDFe"), respostaComEntidade));
        ASSERT_TRUE(nfe_.DistribuicaoDFePorUltNSU(35, QStringLiteral("11222333000181"), QStringLiteral("100")));
        EXPECT_EQ(Dist().ListaArqs(), nomes);
        // NomeArq reports the last name of the list, here the event summary.
        EXPECT_EQ(Dist().NomeArq(), nomes.last());
        QStringList esperados = c.escritos;
        esperados.sort();
        EXPECT_EQ(ArquivosEm(PastaDown()), esperados);
    }
    // Callers see the second reading, entities decoded.
    EXPECT_EQ(Dist().Msg, QStringLiteral("Documento localizado para o destinatário"));
    // All four documents were read even when only two were written.
    EXPECT_EQ(Dist().retDistDFeInt().docZip.Count(), 4);
    // A query by last NSU sends distNSU with "100" padded to 15 digits.
    EXPECT_TRUE(Dist().DadosMsg.contains(QStringLiteral("<distNSU><ultNSU>000000000000100</ultNSU></distNSU>")));
}

TEST_F(WsDistribuicao, NamesKeepDigitsAndBadDocumentsFailAlone)
{
    auto& arq = nfe_.Configuracoes().Arquivos();
    arq.Salvar = true;
    arq.SalvarEvento = true;
    QStringList log;
    // Collects every log line so the test can check which NSUs were reported.
    nfe_.OnGerarLog = [&](const QString& linha, bool&) { log.append(linha); };

    // 17 MiB of one byte: far past the size a document may unpack to.
    const QByteArray bomba = Empacotar(QByteArray(17 * 1024 * 1024, 'a'));
    // Five summaries: a key with directory parts, a short packed payload, the oversize document, a
    // key with no digits, and a good NFC-e summary.
    const QString resposta = RetDist({
        {QStringLiteral("000000000000101"), QStringLiteral("resNFe_v1.01.xsd"),
         Empacotar(ResNFe(QStringLiteral("../../../tmp/") + kChaveNFeSP).toUtf8())},
        {QStringLiteral("000000000000102"), QStringLiteral("resNFe_v1.01.xsd"), QByteArray("H4sIAAAAAAAAA0tMSgYA")},
        {QStringLiteral("000000000000103"), QStringLiteral("resNFe_v1.01.xsd"), bomba},
        {QStringLiteral("000000000000104"), QStringLiteral("resNFe_v1.01.xsd"),
         Empacotar(ResNFe(QStringLiteral("CHAVE/SEM/DIGITOS")).toUtf8())},
        {QStringLiteral("000000000000105"), QStringLiteral("resNFe_v1.01.xsd"), Empacotar(ResNFe(kChaveNFCeSP).toUtf8())},
    });
    Responder(SoapAnswer(QStringLiteral("NFeDistribuicaoDFe"), resposta));
    ASSERT_TRUE(nfe_.DistribuicaoDFePorUltNSU(35, QStringLiteral("11222333000181"), QStringLiteral("0")));

    // Names keep only the digits of the key: the path-laden key yields a plain key name and the
    // key with no digits yields a bare -resNFe.xml in the list. Documents 102 and 103 give no
    // name.
    EXPECT_EQ(Dist().ListaArqs(), (QStringList{kChaveNFeSP + QStringLiteral("-resNFe.xml"),
                                               QStringLiteral("-resNFe.xml"),
                                               kChaveNFCeSP + QStringLiteral("-resNFe.xml")}));
    // Only names with a key are written; the bare -resNFe.xml is listed but not filed.
    QStringList escritos{kChaveNFeSP + QStringLiteral("-resNFe.xml"), kChaveNFCeSP + QStringLiteral("-resNFe.xml")};
    escritos.sort();
    EXPECT_EQ(ArquivosEm(PastaDown()), escritos);
    // Nothing was written into a tmp folder under the test directory, so the directory parts of
    // the key were dropped.
    EXPECT_EQ(ArquivosEm(dir_.File(QStringLiteral("tmp"))), QStringList());
    // Three documents read: the two ignored ones are absent from docZip.
    EXPECT_EQ(Dist().retDistDFeInt().docZip.Count(), 3);
    // Each failure is logged by its 15-digit NSU, with "ignorado" for the unreadable ones and "sem
    // chave" for the one with no key.
    for (const char* nsu : {"102 ignorado", "103 ignorado", "104 sem chave"})
        EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("NSU 000000000000") + QString::fromLatin1(nsu)))
            << nsu;
}

// A document whose values the reader refuses, or that unpacks to no document it knows, stands
// alone: the others are read and filed, the answer still counts (ultNSU moves on) and the odd one
// is named by its NSU and kept as received.
TEST_F(WsDistribuicao, OddDocumentStandsAloneAmongGoodOnes)
{
    auto& arq = nfe_.Configuracoes().Arquivos();
    arq.Salvar = true;
    arq.SalvarEvento = true;
    QStringList log;
    nfe_.OnGerarLog = [&](const QString& linha, bool&) { log.append(linha); };
    // Returns a copy of the text with every occurrence replaced; the lambda takes the text by
    // value so the source stays intact.
    const auto trocar = [](QString texto, const QString& de, const QString& para) {
        return texto.replace(de, para);
    };

    struct Caso {
        const char* nome;
        QString schema;
        QString documento;
        // For the last case the bytes to pack differ from the document text expected back, since
        // the document itself is still packed.
        QByteArray bytes;  // what is packed, when not the document in UTF-8
    };
    const QString resNFe = ResNFe(kChaveNFeSP);
    const QString dhEmi = QStringLiteral("<dhEmi>2026-12-10T08:30:00-03:00</dhEmi>");
    // A summary packed five times: unpacking once leaves gzip bytes, no document at all.
    const QByteArray quatroVezes =
        Filtrar(QStringLiteral("gzip -n -c | gzip -n -c | gzip -n -c | gzip -n -c"), ResNFe(kChaveNFCeAM).toUtf8());
    // An empty result means the shell pipeline could not run.
    ASSERT_FALSE(quatroVezes.isEmpty()) << "gzip missing";
    // Four cases break one value a reader checks (sequence, month, date text, number range); the
    // last is not a document once unpacked once.
    const Caso casos[] = {
        {"event sequence 200", QStringLiteral("resEvento_v1.01.xsd"),
         trocar(ResEvento(1), QStringLiteral("<nSeqEvento>1<"), QStringLiteral("<nSeqEvento>200<")), {}},
        {"month 13", QStringLiteral("resNFe_v1.01.xsd"),
         trocar(resNFe, dhEmi, QStringLiteral("<dhEmi>2026-13-10T08:30:00-03:00</dhEmi>")), {}},
        {"a word for a date", QStringLiteral("resNFe_v1.01.xsd"),
         trocar(resNFe, dhEmi, QStringLiteral("<dhEmi>amanha</dhEmi>")), {}},
        {"value out of range", QStringLiteral("resNFe_v1.01.xsd"),
         trocar(resNFe, QStringLiteral("<vNF>1234.56</vNF>"), QStringLiteral("<vNF>1e300</vNF>")), {}},
        {"a summary packed five times", QStringLiteral("resNFe_v1.01.xsd"), DecodeText(quatroVezes), quatroVezes},
    };
    const QStringList bons{kChaveNFeSP + QStringLiteral("-resNFe.xml"), kChaveNFCeSP + QStringLiteral("-resNFe.xml")};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Guards against a replacement that matched nothing and left the good summary in place.
        ASSERT_NE(c.documento, resNFe);
        QDir(PastaDown()).removeRecursively();
        log.clear();
        // Packs the case's bytes when given, else the document in UTF-8; the result is kept to
        // compare with what the component stores.
        const QByteArray estranho = Empacotar(c.bytes.isEmpty() ? c.documento.toUtf8() : c.bytes);
        Responder(SoapAnswer(
            QStringLiteral("NFeDistribuicaoDFe"),
            RetDist({{QStringLiteral("000000000000101"), QStringLiteral("resNFe_v1.01.xsd"),
                      Empacotar(ResNFe(kChaveNFeSP).toUtf8())},
                     {QStringLiteral("000000000000102"), c.schema, estranho},
                     {QStringLiteral("000000000000103"), QStringLiteral("resNFe_v1.01.xsd"),
                      Empacotar(ResNFe(kChaveNFCeSP).toUtf8())}})));

        bool ok = false;
        EXPECT_EQ(test::MensagemDe([&] {
                      ok = nfe_.DistribuicaoDFePorUltNSU(35, QStringLiteral("11222333000181"), QStringLiteral("100"));
                  }),
                  QStringLiteral("<no exception>"));
        EXPECT_TRUE(ok);
        EXPECT_EQ(Dist().retDistDFeInt().cStat, 138);
        // The answer still counts: ultNSU is taken from it though one document failed.
        EXPECT_EQ(Dist().retDistDFeInt().ultNSU, QStringLiteral("000000000000105"));
        EXPECT_EQ(Dist().ListaArqs(), bons);
        EXPECT_EQ(ArquivosEm(PastaDown()), bons);

        const TdocZipCollection& docs = Dist().retDistDFeInt().docZip;
        ASSERT_EQ(docs.Count(), 3);
        // The good documents on either side are read into their positions; the odd one stays at
        // index 1.
        EXPECT_EQ(docs[0].resDFe.chDFe, kChaveNFeSP);
        EXPECT_EQ(docs[2].resDFe.chDFe, kChaveNFCeSP);
        EXPECT_EQ(docs[1].NSU, QStringLiteral("000000000000102"));
        // The odd document keeps the unpacked text as received, its packed content as sent, and a
        // non-empty error message.
        EXPECT_EQ(docs[1].XML, c.documento);
        EXPECT_EQ(docs[1].InfZip.toLatin1(), estranho);
        EXPECT_FALSE(docs[1].Erro.isEmpty());

        const QString registro = log.join(QLatin1Char('\n'));
        // The log line names the NSU and carries the very error stored on the document.
        EXPECT_TRUE(registro.contains(QStringLiteral("Documento NSU 000000000000102 ")) &&
                    registro.contains(docs[1].Erro))
            << registro.toStdString();
        // Good documents leave no log line naming their NSU.
        EXPECT_FALSE(registro.contains(QStringLiteral("000000000000101"))) << registro.toStdString();
    }
}

// Documents that each unpack within the one-document limit but together pass the answer's limit
// (eight of 16 MiB, of a schema the reader only unpacks): unpacking stops at the answer's limit, the documents past it are set aside by
// their NSU, and the good document is filed with the answer still counting (ultNSU moves on).
TEST_F(WsDistribuicao, DocumentsPastTheAnswersLimitAreSetAsideAndTheGoodOneKept)
{
    auto& arq = nfe_.Configuracoes().Arquivos();
    arq.Salvar = true;
    QStringList log;
    nfe_.OnGerarLog = [&](const QString& linha, bool&) { log.append(linha); };

    // 16 MiB of one byte packs small; an empty result means gzip or base64 did not run.
    const QByteArray grande = Empacotar(QByteArray(16 * 1024 * 1024, 'a'));
    ASSERT_FALSE(grande.isEmpty()) << "gzip or base64 missing";
    QList<Doc> docs{{QStringLiteral("000000000000101"), QStringLiteral("resNFe_v1.01.xsd"),
                     Empacotar(ResNFe(kChaveNFeSP).toUtf8())}};
    // Eight large documents follow the good one, with NSUs 102 to 109: "0000000000001" plus i
    // padded to two digits, for i = 2 giving 000000000000102.
    for (int i = 2; i <= 9; ++i)
        docs.append({QStringLiteral("0000000000001%1").arg(i, 2, 10, QLatin1Char('0')),
                     QStringLiteral("outro_v1.00.xsd"), grande});
    Responder(SoapAnswer(QStringLiteral("NFeDistribuicaoDFe"), RetDist(docs)));

    bool ok = false;
    EXPECT_EQ(test::MensagemDe([&] {
                  ok = nfe_.DistribuicaoDFePorUltNSU(35, QStringLiteral("11222333000181"), QStringLiteral("100"));
              }),
              QStringLiteral("<no exception>"));
    EXPECT_TRUE(ok);
    // The answer's ultNSU is taken though documents were set aside.
    EXPECT_EQ(Dist().retDistDFeInt().ultNSU, QStringLiteral("000000000000105"));
    EXPECT_EQ(Dist().ListaArqs(), QStringList{kChaveNFeSP + QStringLiteral("-resNFe.xml")});
    EXPECT_EQ(ArquivosEm(PastaDown()), QStringList{kChaveNFeSP + QStringLiteral("-resNFe.xml")});
    const TdocZipCollection& lidos = Dist().retDistDFeInt().docZip;
    ASSERT_GE(lidos.Count(), 1);
    EXPECT_EQ(lidos[0].resDFe.chDFe, kChaveNFeSP);
    // Fewer documents were kept than sent, showing unpacking stopped before the end.
    EXPECT_LT(lidos.Count(), docs.size()) << "every document was unpacked";
    // The last document, NSU 109, lies past the limit and is logged as ignored.
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Documento NSU 000000000000109 ignorado")))
        << log.join(QLatin1Char('\n')).toStdString();
}

// A document's Base64 wrapped in lines, as encoders write it, is read and filed; a character
// Base64 does not have still sets the document aside, named by its NSU.
TEST_F(WsDistribuicao, WrappedBase64IsReadAndFiled)
{
    auto& arq = nfe_.Configuracoes().Arquivos();
    arq.Salvar = true;
    QStringList log;
    nfe_.OnGerarLog = [&](const QString& linha, bool&) { log.append(linha); };

    // base64 -w76 writes lines of 76 characters each ended by LF; more than one LF shows the tools
    // ran.
    const QByteArray linhas = Filtrar(QStringLiteral("gzip -n -c | base64 -w76"), ResNFe(kChaveNFeSP).toUtf8());
    ASSERT_TRUE(linhas.count('\n') > 1) << "gzip or base64 missing";
    struct Caso {
        const char* nome;
        QByteArray base64;
        bool lido;
    };
    // Two cases add whitespace only (LF, or CRLF with tabs, also before the first line) and are
    // read; the third puts an asterisk after each line break and the document is dropped.
    const Caso casos[] = {
        {"lines of 76 ending in LF", linhas, true},
        {"lines ending in CRLF, indented", "\r\n\t\t" + QByteArray(linhas).replace("\n", "\r\n\t\t"), true},
        {"a character Base64 does not have among the lines", QByteArray(linhas).replace("\n", "\n*"), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(PastaDown()).removeRecursively();
        log.clear();
        const QString resposta =
            RetDist({{QStringLiteral("000000000000101"), QStringLiteral("resNFe_v1.01.xsd"), c.base64}});
        Responder(SoapAnswer(QStringLiteral("NFeDistribuicaoDFe"), resposta));
        bool ok = false;
        EXPECT_EQ(test::MensagemDe([&] {
                      ok = nfe_.DistribuicaoDFePorUltNSU(35, QStringLiteral("11222333000181"), QStringLiteral("100"));
                  }),
                  QStringLiteral("<no exception>"));
        EXPECT_TRUE(ok);
        const QStringList nomes = c.lido ? QStringList{kChaveNFeSP + QStringLiteral("-resNFe.xml")} : QStringList();
        EXPECT_EQ(Dist().ListaArqs(), nomes);
        EXPECT_EQ(ArquivosEm(PastaDown()), nomes);
        // The "ignorado" line appears exactly when the document is not read.
        EXPECT_EQ(log.join(QLatin1Char('\n')).contains(QStringLiteral("NSU 000000000000101 ignorado")), !c.lido)
            << log.join(QLatin1Char('\n')).toStdString();
        const TdocZipCollection& docs = Dist().retDistDFeInt().docZip;
        EXPECT_EQ(docs.Count(), c.lido ? 1 : 0);
        // Reads the key only when there is a document, so a count failure does not index an empty
        // collection.
        if (c.lido && docs.Count() == 1) {
            EXPECT_EQ(docs[0].resDFe.chDFe, kChaveNFeSP);
        }
    }
}

TEST_F(WsDistribuicao, GenericSendHandsBackTheBody)
{
    // The generic sender posts XMLEnvio as given to URLEnvio with SoapActionEnvio, without the
    // per-service tables.
    TNFeEnvioWebService& env = nfe_.WebServices().EnvioWebService();
    env.URLEnvio = QStringLiteral("https://localhost:1/generico");
    env.SoapActionEnvio = QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF");
    env.XMLEnvio = QStringLiteral("<?xml version=\"1.0\"?><consStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal."
                                  "inf.br/nfe\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>");
    Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), QStringLiteral("<retConsStatServ/>")));
    EXPECT_TRUE(env.Executar());
    // The version is taken from the versao attribute of the XML sent, here 4.00.
    EXPECT_EQ(env.Versao(), QStringLiteral("4.00"));
    // RetWS holds the SOAP body's result element, namespace included, with the inner answer
    // untouched.
    EXPECT_EQ(env.RetWS, QStringLiteral("<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                                        "NFeStatusServico4\"><retConsStatServ/></nfeResultMsg>"));
    EXPECT_EQ(urls_.value(0), env.URLEnvio);
    // The body sent contains the XML after its declaration: mid from the index of "?>" plus 2
    // drops the declaration.
    EXPECT_TRUE(QString::fromUtf8(enviados_.value(0)).contains(env.XMLEnvio.mid(env.XMLEnvio.indexOf("?>") + 2)));

    // Another prefix is no SOAP body for this client.
    Responder(SoapAnswer(QStringLiteral("NFeStatusServico4"), QStringLiteral("<retConsStatServ/>"),
                         QStringLiteral("env")));
    const QString msg = test::MensagemDe([&] { env.Executar(); });
    // An envelope with another prefix yields the service-unavailable message that opens with the
    // SOAP action.
    EXPECT_TRUE(msg.startsWith(QStringLiteral("WebService: ") + env.SoapActionEnvio +
                               QStringLiteral("\r\n- Inativo ou Inoperante tente novamente.\r\nErro ao obter resposta "
                                              "do webservice.")))
        << msg.toStdString();

    // With no SOAP action the sender refuses before sending, naming its class.
    env.SoapActionEnvio.clear();
    EXPECT_EQ(test::MensagemDe([&] { env.Executar(); }),
              QStringLiteral("Servico não definido para: TNFeEnvioWebService"));
}

}  // namespace
}  // namespace fiscal
