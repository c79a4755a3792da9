// One judgement of a shop's file from its name and bytes: what it holds read whole, the keys it
// shows, and whether it could hide a used number no key of it tells.
#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace fiscal;
using namespace fiscal::app;

namespace {

const QString kCnpj = QStringLiteral("11222333000181");
const QByteArray kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const QByteArray kNs = "xmlns=\"http://www.portalfiscal.inf.br/nfe\"";

QByteArray Chave(int numero)
{
    return GerarChaveAcesso(41, EncodeDate(2024, 3, 15), kCnpj, 1, numero, 1, 12345678, 65).toLatin1();
}

// An invoice element of the key, whole, or cut before its key.
QByteArray Nota(int numero) { return "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe" + Chave(numero) + "\"><ide/></infNFe></NFe>"; }
const QByteArray kNotaSemChave = "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe41";

QByteArray Evento(int numero)
{
    return "<evento versao=\"1.00\" " + kNs + "><infEvento Id=\"ID110111" + Chave(numero) +
           "01\"><cOrgao>41</cOrgao><tpAmb>1</tpAmb><CNPJ>" + kCnpj.toLatin1() + "</CNPJ><chNFe>" + Chave(numero) +
           "</chNFe><dhEvento>2024-03-15T12:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
           "<descEvento>Cancelamento</descEvento><nProt>141240000000001</nProt><xJust>Cancelamento por erro"
           "</xJust></detEvento></infEvento></evento>";
}

QByteArray Processado(int numero)
{
    return kDeclaracao + "<procEventoNFe versao=\"1.00\" " + kNs + ">" + Evento(numero).replace(" " + kNs, "") +
           "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>PR</verAplic><cOrgao>41</cOrgao>"
           "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" +
           Chave(numero) +
           "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<dhRegEvento>2024-03-15T12:00:01-03:00</dhRegEvento><nProt>141240000000099</nProt></infEvento>"
           "</retEvento></procEventoNFe>";
}

QByteArray Utf16(const QByteArray& utf8, QStringEncoder::Encoding encoding = QStringEncoder::Utf16LE, bool bom = true)
{
    QStringEncoder codificador(encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return codificador.encode(QString::fromUtf8(utf8));
}

// A processed invoice of the key: its invoice, signature and protocol.
QByteArray Processada(int numero)
{
    return kDeclaracao + "<nfeProc versao=\"4.00\" " + kNs + "><NFe><infNFe versao=\"4.00\" Id=\"NFe" + Chave(numero) +
           "\"><ide><cUF>41</cUF><nNF>" + QByteArray::number(numero) +
           "</nNF></ide><total><ICMSTot><vNF>10.00</vNF></ICMSTot></total></infNFe><Signature "
           "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><DigestValue>YWJj</DigestValue></SignedInfo>"
           "<SignatureValue>ZGVm</SignatureValue></Signature></NFe><protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb>"
           "<chNFe>" +
           Chave(numero) +
           "</chNFe><dhRecbto>2024-03-15T12:00:01-03:00</dhRecbto><nProt>141240000000001</nProt><digVal>YWJj</digVal>"
           "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>\n";
}

// The bytes with their first ones, up to just after the last place a key stood or the first n,
// lost: NULs, or another file's bytes, where they were.
QByteArray SemInicio(const QByteArray& bytes, qsizetype n, const QByteArray& antigos = QByteArray())
{
    QByteArray out = bytes;
    for (qsizetype i = 0; i < n; ++i)
        out[i] = antigos.isEmpty() ? '\0' : antigos[i % antigos.size()];
    return out;
}

qsizetype DepoisDaUltimaChave(const QByteArray& bytes, int numero)
{
    return bytes.lastIndexOf(Chave(numero)) + 44;
}

// A whole message envelope holding a status answer: nothing of the shop's.
const QByteArray kEnvelopeDeStatus =
    kDeclaracao +
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><nfeResultMsg "
    "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\"><retConsStatServ versao=\"4.00\" " +
    kNs + "><tpAmb>2</tpAmb><verAplic>PR-v4</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo>"
          "<cUF>41</cUF></retConsStatServ></nfeResultMsg></soap:Body></soap:Envelope>";

}  // namespace

// Each row: a file as a crash or a point of sale leaves it; whether it could hide more than it
// shows, whether it stops the month, and the keys it shows that nothing read whole in it traces.
TEST(ArquivoJulgado, WhatAFileShowsAndWhatItCouldHide)
{
    const QByteArray nul(4096, '\0');
    const struct {
        const char* nome;
        QString arquivo;
        QByteArray bytes;
        PastaDaLoja pasta;
        bool ocultar;
        bool para;
        QList<int> semRastro;
    } casos[] = {
        // What a power cut leaves: the bytes before the NULs are the file.
        {"NULs alone", QStringLiteral("nfce_000012.xml"), nul, PastaDaLoja::Notas, true, true, {}},
        {"an invoice's first bytes, then NULs", QStringLiteral("a.xml"), kDeclaracao + "<nfeP" + nul,
         PastaDaLoja::Notas, true, true, {}},
        {"the first byte of a byte-order mark", QStringLiteral("a.xml"), "\xEF", PastaDaLoja::Notas, true, true, {}},
        {"the first two bytes of a byte-order mark", QStringLiteral("a.xml"), "\xEF\xBB", PastaDaLoja::Notas, true,
         true, {}},
        {"a UTF-16 invoice cut before its key, then NULs", QStringLiteral("a.xml"),
         Utf16(kDeclaracao + kNotaSemChave) + nul, PastaDaLoja::Notas, true, true, {}},
        {"empty", QStringLiteral("a.XML"), QByteArray(), PastaDaLoja::Notas, true, true, {}},
        // The shop's roots, whatever the name: with no namespace, or carried in an envelope.
        {".XML cut before its key", QStringLiteral("NFCe12.XML"), kDeclaracao + kNotaSemChave, PastaDaLoja::Notas,
         true, true, {}},
        {"a root without its namespace cut before its key", QStringLiteral("a.tmp"),
         kDeclaracao + "<nfeProc versao=\"4.00\">" + kNotaSemChave, PastaDaLoja::Notas, true, true, {}},
        {"a batch in a message envelope cut before its key", QStringLiteral("a.xml"),
         "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><enviNFe " + kNs +
             "><idLote>1</idLote>" + kNotaSemChave,
         PastaDaLoja::Notas, true, true, {}},
        {"a root of another namespace cut short", QStringLiteral("a.xml"),
         "<nfeProc xmlns=\"urn:outro\"><infNFe versao=\"4.00\" Id=\"NFe41", PastaDaLoja::Notas, false, false, {}},
        // Cut after a whole invoice: a batch or several documents could hold more than they show.
        {"a batch cut after its first invoice", QStringLiteral("lote-0011.xml"),
         kDeclaracao + "<enviNFe versao=\"4.00\" " + kNs + "><idLote>11</idLote>" + Nota(11) + kNotaSemChave,
         PastaDaLoja::Notas, true, true, {11}},
        {"a batch cut just after its first invoice", QStringLiteral("lote.xml"),
         kDeclaracao + "<enviNFe versao=\"4.00\" " + kNs + "><idLote>11</idLote>" + Nota(11), PastaDaLoja::Notas,
         true, true, {11}},
        {"two documents, the second cut after its key", QStringLiteral("vendas.xml"),
         Nota(11) + "\n" + Nota(12).left(Nota(12).size() - 10), PastaDaLoja::Notas, true, true, {11, 12}},
        {"a single invoice cut after its key is consulted by it", QStringLiteral("venda.xml"),
         Nota(12).left(Nota(12).size() - 10), PastaDaLoja::Notas, true, false, {12}},
        {"a cut invoice with its key in its name", Chave(12) + QStringLiteral("-nfe.xml"), kDeclaracao + kNotaSemChave,
         PastaDaLoja::Notas, true, false, {12}},
        // Events.
        {"an event cut before its Id", QStringLiteral("cancelamento-nfce8.xml"),
         Processado(8).left(Processado(8).indexOf("Id=\"ID")), PastaDaLoja::Eventos, true, true, {}},
        {"an empty event file", QStringLiteral("evento.xml"), QByteArray(), PastaDaLoja::Eventos, true, true, {}},
        {"the request alone: its key is consulted", QStringLiteral("cancelamento-8.xml"), kDeclaracao + Evento(8),
         PastaDaLoja::Eventos, false, false, {8}},
        {"a registered event traces its key", QStringLiteral("can.xml"), Processado(8), PastaDaLoja::Eventos, false,
         false, {}},
        {"a registered event, then NULs", QStringLiteral("can.xml"), Processado(8) + nul, PastaDaLoja::Eventos, false,
         false, {}},
        // What cannot be a document of the shop.
        {"desktop.ini", QStringLiteral("desktop.ini"), "[.ShellClassInfo]\r\nIconResource=nfe.ico,0\r\n",
         PastaDaLoja::Notas, false, false, {}},
        {"a PDF named .xml", QStringLiteral("danfe.xml"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", PastaDaLoja::Eventos,
         false, false, {}},
        {"settings", QStringLiteral("config.xml"), kDeclaracao + "<config><NFeSerie>1</NFeSerie></config>",
         PastaDaLoja::Eventos, false, false, {}},
        {"a picture", QStringLiteral("foto.xml"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), PastaDaLoja::Notas,
         false, false, {}},

        // As XML reads the bytes, the same in both folders.
        {"a processed event cut in its root's name, in the events' folder", QStringLiteral("cancelamento-0008.xml"),
         Processado(8).left(Processado(8).indexOf("<procEventoN") + 12), PastaDaLoja::Eventos, true, true, {}},
        {"a processed event cut in its root's name, in the invoices' folder", QStringLiteral("cancelamento-0008.xml"),
         Processado(8).left(Processado(8).indexOf("<procEventoN") + 12), PastaDaLoja::Notas, true, true, {}},
        {"a name cut before its colon may be a prefix", QStringLiteral("nfce_000011.xml"), kDeclaracao + "<soap",
         PastaDaLoja::Notas, true, true, {}},
        {"the same in the events' folder", QStringLiteral("evento.xml"), kDeclaracao + "<soap", PastaDaLoja::Eventos,
         true, true, {}},
        {"UTF-16 without a byte-order mark, cut before its key", QStringLiteral("a.xml"),
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kNotaSemChave, QStringEncoder::Utf16LE, false),
         PastaDaLoja::Notas, true, true, {}},
        {"UTF-16BE without a byte-order mark, cut after its key: the key is read decoded", QStringLiteral("a.xml"),
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + Nota(12).left(Nota(12).size() - 10),
               QStringEncoder::Utf16BE, false),
         PastaDaLoja::Eventos, true, false, {12}},
        {"a declared single-byte encoding, cut after its key", QStringLiteral("a.xml"),
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFe " + kNs +
             "><infNFe versao=\"4.00\" Id=\"NFe" + Chave(12) + "\"><ide><natOp>Venda \xe0 vista",
         PastaDaLoja::Notas, true, false, {12}},

        // What is left of a file whose start was lost.
        {"NULs up to after the last key", QStringLiteral("nfce_000012.xml"),
         SemInicio(Processada(12), DepoisDaUltimaChave(Processada(12), 12)), PastaDaLoja::Notas, true, true, {}},
        {"the same in the events' folder", QStringLiteral("nfce_000012.xml"),
         SemInicio(Processada(12), DepoisDaUltimaChave(Processada(12), 12)), PastaDaLoja::Eventos, true, true, {}},
        {"a processed event's NULs up to after its last key", QStringLiteral("evento-8.xml"),
         SemInicio(Processado(8), DepoisDaUltimaChave(Processado(8), 8)), PastaDaLoja::Eventos, true, true, {}},
        {"another file's stale bytes up to after the last key", QStringLiteral("nfce_000012.xml"),
         SemInicio(Processada(12), DepoisDaUltimaChave(Processada(12), 12), "[.ShellClassInfo]\r\nIconResource=x,0\r\n"),
         PastaDaLoja::Notas, true, true, {}},
        {"NULs up to the signature of a UTF-16 invoice", QStringLiteral("nfce_000012.xml"),
         SemInicio(Utf16(Processada(12)), Utf16(Processada(12)).indexOf(Utf16("<Signature").mid(2)) + 8),
         PastaDaLoja::Notas, true, true, {}},
        {"NULs before its first key: one invoice, consulted by its key", QStringLiteral("nfce_000012.xml"),
         SemInicio(Processada(12), 60), PastaDaLoja::Notas, true, false, {12}},
        {"NULs before its first key, cut before its end: its root is unknown", QStringLiteral("nfce_000012.xml"),
         SemInicio(Processada(12), 60).left(Processada(12).size() - 40), PastaDaLoja::Notas, true, true, {12}},
        {"NULs before its keys where a batch ends: it could hold several", QStringLiteral("lote.xml"),
         SemInicio(kDeclaracao + "<enviNFe versao=\"4.00\" " + kNs + "><idLote>1</idLote>" + Nota(11) + Nota(12) +
                       "</enviNFe>",
                   60),
         PastaDaLoja::Notas, true, true, {11, 12}},
        {"an invoice's key and start, NULs, then an invoice's end", QStringLiteral("nfce_000012.xml"),
         Processada(12).left(300) + QByteArray(4096, '\0') + Processada(12).mid(Processada(12).indexOf("<Signature")),
         PastaDaLoja::Notas, true, true, {12}},
        {"binary bytes naming no element of the shop's", QStringLiteral("a.xml"),
         QByteArray(100, '\0') + "<html><body>NFe 12</body>\x89\x01", PastaDaLoja::Notas, false, false, {}},

        // A compressed archive could hold invoices.
        {"a zip of the month's invoices", QStringLiteral("backup.zip"),
         QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10) + "nfce_000012.xml", PastaDaLoja::Notas, true, true, {}},
        {"a gzip in the events' folder", QStringLiteral("eventos.xml.gz"), QByteArray("\x1F\x8B\x08\0\0\0\0\0", 8),
         PastaDaLoja::Eventos, true, true, {}},

        // Nothing of the shop's: nothing hidden.
        {"a whole status envelope", QStringLiteral("status.xml"), kEnvelopeDeStatus, PastaDaLoja::Notas, false, false, {}},
        {"a whole status envelope in the events' folder", QStringLiteral("status.xml"), kEnvelopeDeStatus,
         PastaDaLoja::Eventos, false, false, {}},
        {"a status envelope cut short could still carry more", QStringLiteral("status.xml"),
         kEnvelopeDeStatus.left(kEnvelopeDeStatus.indexOf("<cStat>")), PastaDaLoja::Notas, true, true, {}},
        {"an empty desktop.ini", QStringLiteral("desktop.ini"), QByteArray(), PastaDaLoja::Notas, false, false, {}},
        {"an empty .gitkeep", QStringLiteral(".gitkeep"), QByteArray(), PastaDaLoja::Eventos, false, false, {}},
        {"an empty lock file", QStringLiteral("caixa.lock"), QByteArray(), PastaDaLoja::Notas, false, false, {}},
        {"an empty temporary of an XML file", QStringLiteral(".nfce-000007.xml.kontar-tmp-AB12cd"), QByteArray(),
         PastaDaLoja::Notas, true, true, {}},
        {"an empty temporary", QStringLiteral("venda.tmp"), QByteArray(), PastaDaLoja::Notas, true, true, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const bool ler = c.arquivo.endsWith(QLatin1String(".xml"));
        const ArquivoJulgado j = JulgarArquivo(c.arquivo, c.bytes, c.pasta, ler && c.pasta == PastaDaLoja::Eventos);
        EXPECT_EQ(j.PodeOcultar(), c.ocultar);
        EXPECT_EQ(j.Para([] { return kCnpj; }), c.para);
        QStringList esperadas;
        for (const int n : c.semRastro)
            esperadas << QString::fromLatin1(Chave(n));
        EXPECT_EQ(j.ChavesSemRastro(), esperadas);
    }
}

// The markup as XML reads it: namespace declarations with their references resolved, elements the
// shop's by their namespace, keys shown only by the document, and nothing but blanks, comments and
// instructions after a whole document. Each row in both folders.
TEST(ArquivoJulgado, TheMarkupIsReadAsXmlReadsIt)
{
    const QByteArray outra = GerarChaveAcesso(41, EncodeDate(2024, 3, 15), QStringLiteral("11444777000161"), 1, 11, 1,
                                              12345678, 65)
                                 .toLatin1();
    const QByteArray modelo55 = GerarChaveAcesso(41, EncodeDate(2024, 3, 15), kCnpj, 1, 11, 1, 12345678, 55).toLatin1();
    const QByteArray cortada = "<infNFe versao=\"4.00\" Id=\"NFe41";
    const QByteArray relatorio = "<relatorio xmlns=\"urn:pdv\">";
    const struct {
        const char* nome;
        QByteArray bytes;
        bool ocultar;
        bool para;
    } casos[] = {
        // The invoice namespace however its declaration writes it.
        {"a namespace written with a character reference",
         kDeclaracao + "<NFe xmlns=\"http://www.portalfiscal.inf.br/&#110;fe\">" + cortada, true, true},
        {"a prefix's namespace with hexadecimal references",
         "<n:NFe xmlns:n='http&#x3A;//www.portalfiscal.inf.br/&#x6E;fe'><n:infNFe versao=\"4.00\" Id=\"NFe41", true,
         true},
        {"cut inside a reference of the namespace", "<NFe xmlns=\"http://www.portalfiscal.inf.br/&#11", true, true},
        {"a reference that makes it another namespace",
         "<NFe xmlns=\"http://www.portalfiscal.inf.br/&#111;fe\">" + cortada, false, false},
        {"a predefined reference that makes it another namespace",
         "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe&amp;\">" + cortada, false, false},

        // A key tells only when it is the shop's and its document shows it.
        {"another issuer's key in a comment before the root",
         kDeclaracao + "<!-- " + outra + " -->" + kNotaSemChave, true, true},
        {"another issuer's key in an instruction before the root",
         kDeclaracao + "<?pdv chave=\"" + outra + "\"?>" + kNotaSemChave, true, true},
        {"another issuer's key in a document type",
         kDeclaracao + "<!DOCTYPE NFe SYSTEM \"" + outra + ".dtd\">" + kNotaSemChave, true, true},
        {"the shop's key in a comment inside the root",
         "<NFe " + kNs + "><!--" + Chave(11) + "-->" + cortada, true, true},
        {"another issuer's key in the document",
         "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe" + outra + "\"><ide>", true, true},
        {"the shop's key of model 55 in the document",
         "<NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe" + modelo55 + "\"><ide>", true, true},
        {"a key the text ends in could go on", "<retEvento " + kNs + "><infEvento><chNFe>" + Chave(8), true, true},
        {"the shop's key in the document, after another's in a comment",
         "<!--" + outra + "--><NFe " + kNs + "><infNFe versao=\"4.00\" Id=\"NFe" + Chave(12) + "\"><ide>", true,
         false},

        // After a whole document.
        {"a second declaration", Processado(8) + "\n" + kDeclaracao, true, true},
        {"a second declaration cut in its name", Processado(8) + "\r\n<?xm", true, true},
        {"a second declaration in capitals", Processado(8) + "<?XML version=\"1.0\"?>", true, true},
        {"a document type", Processado(8) + "\n<!DOCTYPE NFe>", true, true},
        {"a byte-order mark", Processado(8) + "\n\xEF\xBB\xBF", true, true},
        {"the first byte of a byte-order mark", Processado(8) + "\n\xEF", true, true},
        {"blanks, a comment and an instruction", Processado(8) + "\r\n<!-- fim -->\n<?xml-stylesheet href=\"a\"?>\n",
         false, false},
        // A second whole document: XML reads none after the first, and the folders' readers would.
        {"a second whole document", Processado(8) + Processado(9).mid(kDeclaracao.size()), true, true},
        {"a second whole document after its declaration", Processado(8) + "\n" + Processado(9), true, true},
        {"a second whole document after a byte-order mark", Processado(8) + "\xEF\xBB\xBF" + Processado(9), true, true},
        {"text after a whole document", Processado(8) + "\nfim da venda\n", true, true},
        {"a whole document of another kind, then the shop's",
         kDeclaracao + "<config/>" + Processado(9).mid(kDeclaracao.size()), true, true},

        // Elements are the shop's by their namespace, as roots are.
        {"a report of another namespace holding an element named NFe", relatorio + "<NFe>12</NFe></relatorio>", false,
         false},
        {"its element under a prefix of that namespace",
         "<relatorio xmlns:p=\"urn:pdv\"><p:NFe>12</p:NFe></relatorio>", false, false},
        {"the same report cut after the element", relatorio + "<NFe>12</NFe>", false, false},
        {"an element in no namespace under a root of another",
         "<r:relatorio xmlns:r=\"urn:pdv\"><NFe>12</NFe></r:relatorio>", true, true},
        {"an element that declares the invoice namespace", relatorio + "<NFe " + kNs + ">12</NFe></relatorio>", true,
         true},
        {"a declaration's scope ends with its element",
         "<relatorio><a xmlns=\"urn:pdv\"/><b xmlns=\"urn:pdv\"></b><NFe>12</NFe></relatorio>", true, true},
        {"cut in a start tag of the shop's name", relatorio + "<NFe xmlns=\"urn:pdv\"", true, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The events' folder reads a whole processed event whole; the invoices' folder, not asked to
        // read, takes any whole document of the shop for one that could hide more.
        const ArquivoJulgado eventos = JulgarArquivo(QStringLiteral("a.xml"), c.bytes, PastaDaLoja::Eventos, true);
        const ArquivoJulgado notas = JulgarArquivo(QStringLiteral("a.xml"), c.bytes, PastaDaLoja::Notas, false);
        EXPECT_EQ(eventos.PodeOcultar(), c.ocultar) << "events' folder";
        EXPECT_EQ(notas.PodeOcultar(), c.ocultar || c.bytes.startsWith(Processado(8))) << "invoices' folder";
        EXPECT_EQ(eventos.Para([] { return kCnpj; }), c.para) << "events' folder";
        EXPECT_EQ(notas.Para([] { return kCnpj; }), c.para) << "invoices' folder";
    }
}

// NULs a stopped write left are passed over; a UTF-16 text keeps its last character.
TEST(ArquivoJulgado, TheNulsAtTheEndAreNoPartOfTheFile)
{
    bool havia = false;
    EXPECT_EQ(SemNulosNoFim(QByteArray("<a/>\0\0\0", 7), &havia), QByteArray("<a/>"));
    EXPECT_TRUE(havia);
    EXPECT_EQ(SemNulosNoFim(QByteArray("<a/>"), &havia), QByteArray("<a/>"));
    EXPECT_FALSE(havia);
    EXPECT_EQ(SemNulosNoFim(Utf16("<a/>") + QByteArray(6, '\0'), &havia), Utf16("<a/>"));
    EXPECT_TRUE(havia);
    EXPECT_EQ(SemNulosNoFim(Utf16("<a/>"), &havia), Utf16("<a/>"));
    EXPECT_FALSE(havia);
    EXPECT_EQ(SemNulosNoFim(QByteArray("\xEF\xBB"), &havia), QByteArray());
    EXPECT_EQ(SemNulosNoFim(QByteArray("\xEF\xBB\xBF<"), &havia), QByteArray("\xEF\xBB\xBF<"));
}

namespace {

// The text with each character in four bytes, big-endian, or in one of the orders XML detects.
QByteArray Ucs4(const QByteArray& utf8, const char* ordem = "1234")
{
    QStringEncoder codificador(QStringEncoder::Utf32BE);
    const QByteArray be = codificador.encode(QString::fromUtf8(utf8));
    QByteArray out(be.size(), '\0');
    for (qsizetype i = 0; i < be.size(); ++i)
        out[i] = be[i - i % 4 + (ordem[i % 4] - '1')];
    return out;
}

// The text with each character written as a decimal character reference.
QByteArray Referencias(const QByteArray& texto)
{
    QByteArray out;
    for (const char c : texto)
        out += "&#" + QByteArray::number(static_cast<int>(c)) + ';';
    return out;
}

// The invoice's document as XML reads it, with a document type before its root.
QByteArray ComTipo(const QByteArray& subconjunto, const QByteArray& documento)
{
    return kDeclaracao + "<!DOCTYPE NFe [" + subconjunto + "]>" + documento;
}

}  // namespace

// Where the judgement could read a file otherwise than XML does (an encoding it does not decode, a
// document type that declares anything), libxml2 reads it: what it reads whole with nothing of the
// shop's shows nothing, anything else stops the month, keys or not.
TEST(ArquivoJulgado, WhatXmlCouldReadOtherwiseIsReadByLibxml2OrStopsTheMonth)
{
    const QByteArray config = "<config><caixa>2</caixa><chave>" + Chave(11) + "</chave></config>";
    const QByteArray ucs4 = "<?xml version=\"1.0\" encoding=\"UCS-4\"?>";
    const QByteArray entidadeNoEspaco =
        "<!ENTITY f \"f\">]><NFe xmlns=\"http://www.portal&f;iscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe41";
    const struct {
        const char* nome;
        QByteArray bytes;
        bool ocultar;
        bool para;
        QList<int> chaves;  // the keys it shows, read as XML reads it; -1: not asked (libxml2 may not read it)
    } casos[] = {
        // Encodings XML detects from the first bytes.
        {"UTF-32BE declared UCS-4", Ucs4(ucs4 + Nota(12)), true, true, {12}},
        {"UTF-32BE cut before its key", Ucs4(ucs4 + kNotaSemChave), true, true, {}},
        {"UTF-32LE without a declaration", Ucs4(Nota(12), "4321"), true, true, {-1}},
        {"UCS-4 in the order 2143", Ucs4(Nota(12), "2143"), true, true, {-1}},
        {"UCS-4 in the order 3412", Ucs4(Nota(12), "3412"), true, true, {-1}},
        {"settings in UTF-32BE: nothing of the shop's", Ucs4(ucs4 + config), false, false, {11}},
        {"settings in UTF-32BE without a declaration, then NULs", Ucs4(config) + QByteArray(64, '\0'), false, false, {11}},
        // Encodings XML switches to from the declaration.
        {"UTF-7 writing its markup with escapes",
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-NFe xmlns=+ACI-http://www.portalfiscal.inf.br/nfe+ACI-+AD4-"
         "+ADw-/NFe+AD4-",
         true, true, {}},
        {"an encoding XML does not know", "<?xml version=\"1.0\" encoding=\"x-pdv\"?>" + Nota(12), true, true, {12}},
        {"a whole document in UTF-7 with nothing of the shop's",
         "<?xml version='1.0' encoding='utf-7'?><config>+AEE-</config>", false, false, {}},
        // Encodings read as they always were.
        {"windows-1252 declared", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + config, false, false, {11}},
        {"ISO-8859-15 declared, cut before its key", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>" + kNotaSemChave,
         true, true, {}},

        // Document types that declare anything.
        {"an entity in the namespace, cut before its key", kDeclaracao + "<!DOCTYPE NFe [" + entidadeNoEspaco, true, true, {}},
        {"an entity holding the invoice, under a root of another kind",
         kDeclaracao + "<!DOCTYPE lote [<!ENTITY nota '" + Nota(12) + "'>]><lote>&nota;</lote>", true, true, {12}},
        {"an attribute's default declaring the namespace",
         ComTipo("<!ATTLIST NFe xmlns CDATA \"http://www.portalfiscal.inf.br/nfe\">", Nota(12).replace(" " + kNs, "")),
         true, true, {12}},
        {"an external entity is never loaded",
         ComTipo("<!ENTITY x SYSTEM \"/etc/hostname\">", "<NFe " + kNs + ">&x;</NFe>"), true, true, {}},
        {"entities in a settings file", kDeclaracao + "<!DOCTYPE config [<!ENTITY c \"" + Chave(11) +
                                            "\">]><config><chave>&c;</chave></config>",
         false, false, {11}},
        // a whole invoice its folder was not asked to read, its key shown
        {"a document type that declares nothing", ComTipo("<!-- nada --> <?pdv x?>", Nota(12)), true, false, {12}},

        // Character references: the keys are those XML reads, or the month stops.
        {"a key written as references beside a plain one",
         "<venda><chave>" + Referencias(Chave(12)) + "</chave><anterior>" + Chave(11) + "</anterior></venda>", false,
         false, {11, 12}},
        {"a key written as references under a prefix of the invoice's namespace",
         "<ns0:NFe xmlns:ns0=\"http://www.portalfiscal.inf.br/nfe\"><ns0:chNFe>" + Referencias(Chave(12)) +
             "</ns0:chNFe><ns0:ref>" + Chave(11) + "</ns0:ref></ns0:NFe>",
         true, false, {11, 12}},
        {"cut inside a key written as references", "<venda><anterior>" + Chave(11) + "</anterior><chave>" +
                                                       Referencias(Chave(12)).left(100),
         true, true, {-1}},
        // a declaration the byte-order mark contradicts
        {"UTF-8 with its byte-order mark, declared UTF-16", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-16\"?>" + Nota(12),
         true, true, {-1}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QStringList chaves;
        for (const int n : c.chaves)
            if (n > 0)
                chaves << QString::fromLatin1(Chave(n));
        for (const PastaDaLoja pasta : {PastaDaLoja::Notas, PastaDaLoja::Eventos}) {
            const ArquivoJulgado j = JulgarArquivo(QStringLiteral("venda.xml"), c.bytes, pasta, false);
            EXPECT_EQ(j.Para([] { return kCnpj; }), c.para);
            EXPECT_EQ(j.PodeOcultar(), c.ocultar);
            if (c.chaves != QList<int>{-1}) {
                EXPECT_EQ(j.chaves, chaves);
            }
        }
    }
    // What the month's stop says of such a declaration: the bytes are UTF-8 already.
    const ArquivoJulgado bom = JulgarArquivo(
        QStringLiteral("venda.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-16\"?>" + Nota(12),
        PastaDaLoja::Notas, false);
    EXPECT_TRUE(bom.duvida.contains(QStringLiteral("declara a codificação utf-16")) &&
                bom.duvida.contains(QStringLiteral("UTF-8")) && !bom.duvida.contains(QStringLiteral("grave-o em UTF-8")))
        << bom.duvida.toStdString();
}
