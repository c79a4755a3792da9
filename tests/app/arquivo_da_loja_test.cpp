// What a file of the shop is, told from its name and text alone: the keys it shows, the environment
// it names, whether its document is an invoice's, and the events and registrations it keeps.
#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"


#include <gtest/gtest.h>

using namespace fiscal;
using namespace fiscal::app;

namespace {

// The shop's CNPJ is passed to every key, so all keys in these tests belong to the same shop, and
// Processado also writes it into the event's CNPJ element.
const QString kCnpj = QStringLiteral("11222333000181");

// A valid NFC-e key of the shop, March 2024, series 1.
QString Chave(int numero)
{
    // Every argument except the number is fixed, so calls with different numbers give distinct
    // keys of the same shop, date and series.
    return GerarChaveAcesso(41, EncodeDate(2024, 3, 15), kCnpj, 1, numero, 1, 12345678, 65);
}

// The key with its check digit changed.
QString ChaveErrada(int numero)
{
    QString c = Chave(numero);
    // The key has 44 characters, and index 43 is its check digit. A 0 becomes 1 and any other
    // digit becomes 0, so the digit always changes: 7 gives 0, and 0 gives 1.
    c[43] = QLatin1Char(c[43] == u'0' ? '1' : '0');
    return c;
}

// The value includes its double quotes, so it can follow xmlns= directly, as in "<NFe xmlns=" +
// kNs + ">".
const QString kNs = QStringLiteral("\"http://www.portalfiscal.inf.br/nfe\"");
// This declaration is put before the texts that should read as whole files.
const QString kDeclaracao = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// Joining a list into one space-separated string lets EXPECT_EQ print both sides readably when
// they differ, and an empty list gives an empty string.
QString Std(const QStringList& l) { return l.join(u' '); }

}  // namespace

TEST(ArquivoDaLoja, TheKeysANameOrTextShows)
{
    const QString a = Chave(1002);
    const QString b = Chave(1003);
    // Each case gives a text and the keys ChavesEm must return, in the order they appear. A key
    // seen twice, once as the Id's digits after "NFe" and again in chNFe, is listed once. A run
    // one digit longer or shorter yields nothing. An event Id is 52 digits: a 6-digit type, the
    // key, and a 2-digit sequence. An unknown type, sequence 00, a wrong key or a 53rd digit
    // rejects it.
    const struct {
        const char* nome;
        QString texto;
        QStringList chaves;
    } casos[] = {
        {"an invoice's file name", a + QStringLiteral("-nfe.xml"), {a}},
        {"the invoice's Id and its protocol's key, once",
         QStringLiteral("<infNFe Id=\"NFe") + a + QStringLiteral("\"><chNFe>") + a + QStringLiteral("</chNFe>"), {a}},
        {"two keys in the order they stand", b + QStringLiteral(" e ") + a, {b, a}},
        {"a wrong check digit", ChaveErrada(1002), {}},
        {"a run one digit longer", a + QStringLiteral("7"), {}},
        {"a run one digit shorter", a.left(43), {}},
        {"nothing", QString(), {}},
        // The key inside an event's Id: type (6 digits), key, sequence (2 digits).
        {"a processed event's file name", QStringLiteral("110111") + a + QStringLiteral("01-procEventoNFe.xml"), {a}},
        {"an event's Id in its text, cut before its key's element",
         QStringLiteral("<evento versao=\"1.00\"><infEvento Id=\"ID110140") + a + QStringLiteral("02\"><cOrgao>41"), {a}},
        {"an event's Id and its key", QStringLiteral("ID110111") + a + QStringLiteral("01 <chNFe>") + a, {a}},
        {"52 digits of an unknown event type", QStringLiteral("110199") + a + QStringLiteral("01"), {}},
        {"52 digits whose key is wrong", QStringLiteral("110111") + ChaveErrada(1002) + QStringLiteral("01"), {}},
        {"52 digits of sequence 00", QStringLiteral("110111") + a + QStringLiteral("00"), {}},
        {"an event's Id one digit longer", QStringLiteral("110111") + a + QStringLiteral("012"), {}},
    };
    // Comparing std::string values lets gtest print the two joined lists, and the case name after
    // << tells which row failed.
    for (const auto& c : casos)
        EXPECT_EQ(Std(ChavesEm(c.texto)).toStdString(), Std(c.chaves).toStdString()) << c.nome;

    // A name says it is an event's only by such an Id.
    EXPECT_TRUE(TemIdDeEvento(QStringLiteral("110111") + a + QStringLiteral("01-procEventoNFe.xml")));
    // A key followed by -nfe.xml has no event type in front of it, so TemIdDeEvento refuses it
    // even though ChavesEm finds the key.
    EXPECT_FALSE(TemIdDeEvento(a + QStringLiteral("-nfe.xml")));
    // The 110199 prefix has the Id's shape but a type the reader does not know, matching the
    // 52-digit case above that yields no key.
    EXPECT_FALSE(TemIdDeEvento(QStringLiteral("110199") + a + QStringLiteral("01-procEventoNFe.xml")));
}

TEST(ArquivoDaLoja, TheEnvironmentATextNames)
{
    // Every tpAmb element, prefixed or not, must hold the same value, 1 or 2. Any disagreement,
    // any other value, a tag cut before its value, or no tpAmb element at all gives 0. An element
    // whose longer name merely ends in tpAmb does not count.
    const struct {
        QString texto;
        int ambiente;
    } casos[] = {
        {QStringLiteral("<tpAmb>1</tpAmb><x/><tpAmb>1</tpAmb>"), 1},
        {QStringLiteral("<tpAmb>2</tpAmb>"), 2},
        {QStringLiteral("<tpAmb>1</tpAmb><tpAmb>2</tpAmb>"), 0},  // they disagree
        {QStringLiteral("<tpAmb>3</tpAmb>"), 0},
        {QStringLiteral("<tpAmb>"), 0},  // cut there
        {QStringLiteral("<ambiente>1</ambiente>"), 0},
        {QStringLiteral("<nfe:tpAmb>2</nfe:tpAmb><tpAmb>2</tpAmb>"), 2},  // a prefix changes nothing
        {QStringLiteral("<nfe:tpAmb>1</nfe:tpAmb><tpAmb>2</tpAmb>"), 0},
        {QStringLiteral("<x:outrotpAmb>1</x:outrotpAmb>"), 0},
    };
    for (const auto& c : casos)
        EXPECT_EQ(AmbienteNoTexto(c.texto), c.ambiente) << c.texto.toStdString();
}

TEST(ArquivoDaLoja, TheProtocolIdentifierAFileKeeps)
{
    // The Id comes from infProt's opening tag alone, so a text cut just after that tag still
    // yields the full identifier, and an infProt without Id gives an empty string.
    EXPECT_EQ(InfProtId("<protNFe><infProt Id=\"ID141240000123456\"><tpAmb>"), QStringLiteral("ID141240000123456"));
    EXPECT_EQ(InfProtId("<protNFe><infProt><tpAmb>"), QString());
}

// A document is an invoice's by its root element in the invoice namespace, under any prefix; what
// stands before the root is passed over.
TEST(ArquivoDaLoja, WhetherTheDocumentIsAnInvoices)
{
    // This is the opening of an infNFe, cut inside its Id. nfe.mid(1) drops the leading <, so the
    // prefixed case can write "<nfe:" in front of it.
    const QString nfe = QStringLiteral("<infNFe versao=\"4.00\" Id=\"NFe41");
    // Each case says whether PareceDaLoja takes the text as a document of the invoice namespace.
    // Roots in that namespace, or in none, count even when cut short. Another namespace does not
    // count, nor does a namespace cut where it already differs, a match only inside a comment, or
    // a text that is not XML.
    const struct {
        const char* nome;
        QString texto;
        bool nota;
    } casos[] = {
        {"an authorised invoice cut in its first group",
         kDeclaracao + QStringLiteral("<nfeProc versao=\"4.00\" xmlns=") + kNs + QStringLiteral("><NFe>") + nfe, true},
        {"an invoice", QStringLiteral("<NFe xmlns=") + kNs + QStringLiteral(">") + nfe, true},
        {"procNFe", QStringLiteral("<procNFe xmlns=") + kNs + QStringLiteral(">"), true},
        {"a batch", QStringLiteral("<enviNFe versao=\"4.00\" xmlns=") + kNs + QStringLiteral("><idLote>"), true},
        {"under a prefix",
         QStringLiteral("<nfe:NFe xmlns:nfe=") + kNs + QStringLiteral("><nfe:") + nfe.mid(1), true},
        {"after a byte-order mark, blanks, comments, an instruction and a document type",
         QChar(0xFEFF) + kDeclaracao + QStringLiteral("\r\n<!-- caixa 2 --><?pdv v=1?><!DOCTYPE NFe [<!ENTITY a \"b\">]>") +
             QStringLiteral("\n<NFe xmlns=") + kNs + QStringLiteral(">"),
         true},
        {"cut in its namespace", QStringLiteral("<NFe xmlns=\"http://www.portalfis"), true},
        {"cut among its attributes", QStringLiteral("<nfeProc versao=\"4.0"), true},
        {"cut after its name", QStringLiteral("<nfeProc"), true},

        {"its namespace another's", QStringLiteral("<NFe xmlns=\"urn:outro\">") + nfe, false},
        {"its namespace cut into another's", QStringLiteral("<NFe xmlns=\"http://www.portalfiscal.inf.br/cte"), false},
        {"no namespace, as the invoice reader takes it", QStringLiteral("<NFe>") + nfe, true},
        {"the invoice inside a comment only",
         QStringLiteral("<!-- <NFe xmlns=") + kNs + QStringLiteral("> --><NFe xmlns=\"urn:outro\">"), false},
        {"settings", kDeclaracao + QStringLiteral("<config><NFeSerie>1</NFeSerie></config>"), false},
        {"a log", QStringLiteral("<log><l>10:42 Envio:NFe autorizada</l><l><infNFe</l></log>"), false},
        {"an event", QStringLiteral("<procEventoNFe xmlns=") + kNs + QStringLiteral("><evento>"), true},
        {"a PDF", QStringLiteral("%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n1 0 obj"), false},
        {"a text", QStringLiteral("NFe 1002 autorizada"), false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(PareceDaLoja(c.texto), c.nota) << c.nome;
}

// A text that ends before its first element's name is complete is an invoice cut in its first
// bytes when what is written could still begin one (a name without its colon yet could still be a
// prefix); a complete root of another name is not.
TEST(ArquivoDaLoja, ATextCutBeforeItsRootsNameCouldBeAnInvoice)
{
    // Here true means the text does not yet rule an invoice out. What stands before the root's
    // name is either skipped or still open, and the cut name could still grow into one of the
    // shop's roots. An end tag, a name starting with a digit, text, a complete other root, or a
    // prefixed name no root begins with decides false.
    const struct {
        const char* nome;
        QString texto;
        bool nota;
    } casos[] = {
        {"empty", QString(), true},
        {"blanks and a byte-order mark", QChar(0xFEFF) + QStringLiteral(" \r\n"), true},
        {"a declaration alone", kDeclaracao + QStringLiteral("\n"), true},
        {"cut inside the declaration", QStringLiteral("<?xml version=\"1.0\" enc"), true},
        {"cut inside a leading comment", kDeclaracao + QStringLiteral("<!-- PDV caixa 2"), true},
        {"cut inside an instruction", kDeclaracao + QStringLiteral("<?pdv caixa=\"2"), true},
        {"cut just after <", kDeclaracao + QStringLiteral("<"), true},
        {"cut in <!", kDeclaracao + QStringLiteral("<!"), true},
        {"cut in <!-", kDeclaracao + QStringLiteral("<!-"), true},
        {"cut inside a document type", kDeclaracao + QStringLiteral("<!DOCTYPE nfeProc SYSTEM \"nfe"), true},
        // Those marks end nothing inside a quoted or commented part.
        {"cut in a document type after a quoted ]>",
         QStringLiteral("<!DOCTYPE nfeProc [<!ENTITY a \"]>\">"), true},
        {"cut in a document type after a commented ]>",
         QStringLiteral("<!DOCTYPE nfeProc [<!-- ]> -->"), true},
        {"cut in a document type after a quoted -->",
         QStringLiteral("<!DOCTYPE nfeProc [<!ENTITY a '-->'> <!-- x"), true},
        {"a document type with a quoted > before the root",
         QStringLiteral("<!DOCTYPE nfeProc SYSTEM \"a>b\"><nfeProc xmlns=") + kNs + QStringLiteral(">"), true},
        {"a document type with a quoted and a commented ]> before the root",
         QStringLiteral("<!DOCTYPE nfeProc [<!ENTITY a \"]>\"><!-- ]> --><?i ]>?>]>\n<nfeProc xmlns=") + kNs,
         true},
        {"cut inside the root's name", kDeclaracao + QStringLiteral("<nfeP"), true},
        {"cut after the root's prefix", kDeclaracao + QStringLiteral("<nfe:"), true},
        {"cut inside the root's name under a prefix", QStringLiteral("<nfe:nfeP"), true},
        {"cut inside NFe", QStringLiteral("<NF"), true},
        {"cut inside procNFe", QStringLiteral("<proc"), true},
        {"cut inside enviNFe", QStringLiteral("<env"), true},
        // A name cut before its colon may still be a prefix.
        {"cut inside a message envelope's prefix", kDeclaracao + QStringLiteral("<soap"), true},
        {"cut inside a name no invoice's root begins with", kDeclaracao + QStringLiteral("<con"), true},
        // A wrapper of another kind could still take one of the shop's documents where a child begins.
        {"a wrapper cut just after a child's <", QStringLiteral("<nfeDadosMsg xmlns=\"urn:x\">\n<"), true},
        {"a wrapper cut inside a child's name", QStringLiteral("<nfeDadosMsg xmlns=\"urn:x\"><envEv"), true},

        {"a name no invoice's root begins with under a prefix", QStringLiteral("<x:con"), false},
        {"an end tag", QStringLiteral("</"), false},
        {"a name that cannot begin", QStringLiteral("<1"), false},
        {"text after the declaration", kDeclaracao + QStringLiteral("NFe"), false},
        {"a document type and another root",
         QStringLiteral("<!DOCTYPE config [<!ENTITY a \"<nfeProc>\">]><config>"), false},
        {"binary junk", QStringLiteral("PK\u0003\u0004\u0014\u0000<nfeProc"), false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(PareceDaLoja(c.texto), c.nota) << c.nome;
}

namespace {

// A processed event of the key (a cancellation unless said otherwise), registered with cStat,
// in the environment.
QString Processado(const QString& chave, int cStat = 135, int tpAmb = 1, const QString& chaveRegistro = QString())
{
    // The event Id has the 52-digit shape the key tests use: the ID prefix, then type 110111, the
    // 44-digit key and sequence 01.
    const QString id = QStringLiteral("ID110111") + chave + QStringLiteral("01");
    // Each .arg binds to its own literal before the + joins them, so both halves number their
    // placeholders from %1. When chaveRegistro is given, the registration carries a different key
    // from the event.
    return QStringLiteral(
               "<procEventoNFe versao=\"1.00\" xmlns=%1><evento versao=\"1.00\"><infEvento Id=\"%2\">"
               "<cOrgao>41</cOrgao><tpAmb>%3</tpAmb><CNPJ>%4</CNPJ><chNFe>%5</chNFe>"
               "<dhEvento>2024-03-15T12:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
               "<verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento>"
               "<nProt>141240000000001</nProt><xJust>Cancelamento por erro de digitacao</xJust></detEvento>"
               "</infEvento></evento>")
               .arg(kNs, id, QString::number(tpAmb), kCnpj, chave) +
           QStringLiteral(
               "<retEvento versao=\"1.00\"><infEvento><tpAmb>%1</tpAmb><verAplic>PR-v4</verAplic><cOrgao>41</cOrgao>"
               "<cStat>%2</cStat><xMotivo>Evento registrado</xMotivo><chNFe>%3</chNFe><tpEvento>110111</tpEvento>"
               "<nSeqEvento>1</nSeqEvento><dhRegEvento>2024-03-15T12:00:01-03:00</dhRegEvento>"
               "<nProt>141240000000099</nProt></infEvento></retEvento></procEventoNFe>")
               .arg(QString::number(tpAmb), QString::number(cStat), chaveRegistro.isEmpty() ? chave : chaveRegistro);
}

// The registration of a processed event alone, in the invoice namespace.
QString Registro(const QString& processado)
{
    // This takes the text from <retEvento up to, but not including, </procEventoNFe>. The invoice
    // namespace is added to retEvento because, detached, it would otherwise be in no namespace.
    const qsizetype inicio = processado.indexOf(QLatin1String("<retEvento"));
    return processado.mid(inicio, processado.indexOf(QLatin1String("</procEventoNFe>")) - inicio)
        .replace(QLatin1String("<retEvento versao=\"1.00\">"),
                 QStringLiteral("<retEvento versao=\"1.00\" xmlns=") + kNs + QLatin1Char('>'));
}

}  // namespace

// Each event and registration a file keeps, each read on its own; a file that is not whole says so.
TEST(ArquivoDaLoja, TheEventsAFileKeeps)
{
    const QString a = Chave(1002);
    const QString b = Chave(1003);
    // Both registrations lose their own xmlns, so they inherit retEnvEvento's namespace as in a
    // batch answer. b's is registered with cStat 155, which the expectation keeps apart from a's
    // 135.
    const QString loteAB = kDeclaracao + QStringLiteral("<retEnvEvento versao=\"1.00\" xmlns=") + kNs +
                           QStringLiteral("><idLote>1</idLote><tpAmb>1</tpAmb><verAplic>PR-v4</verAplic>"
                                          "<cOrgao>41</cOrgao><cStat>128</cStat><xMotivo>Lote processado</xMotivo>") +
                           Registro(Processado(a)).remove(QStringLiteral(" xmlns=") + kNs) +
                           Registro(Processado(b, 155)).remove(QStringLiteral(" xmlns=") + kNs) +
                           QStringLiteral("</retEnvEvento>");
    const QString pa = Processado(a);
    // One expected row holds the key, whether it has the event and the registration, the
    // registration's cStat, and whether event and registration name different keys.
    struct Esperado {
        QString chave;
        bool evento;
        bool registro;
        int cStat;
        bool discordam = false;
    };
    // xml, Inteiro() and elementos are checked for each case. elementos is 2 for a processed event
    // (its event and its registration) and 1 for a registration alone. The case cut after cStat
    // fails all three and gives no row.
    const struct {
        const char* nome;
        QString texto;
        std::vector<Esperado> eventos;
        bool xml;
        bool inteiro;
        int elementos;
    } casos[] = {
        {"a processed event: one event with its registration", kDeclaracao + pa, {{a, true, true, 135}}, true, true, 2},
        {"the registration alone", kDeclaracao + Registro(pa), {{a, false, true, 135}}, true, true, 1},
        {"a batch answer: each registration", loteAB, {{a, false, true, 135}, {b, false, true, 155}}, true, true, 2},
        {"two documents one after another", pa + Processado(b), {{a, true, true, 135}, {b, true, true, 135}}, true, true,
         4},
        {"an event and a registration of other keys", Processado(a, 135, 1, b), {{a, true, true, 135, true}}, true, true,
         2},
        {"cut after its registration's status", pa.left(pa.indexOf(QLatin1String("</cStat>")) + 8),
         {}, false, false, 0},
        {"no event", kDeclaracao + QStringLiteral("<config/>"), {}, true, true, 0},
        {"empty", QString(), {}, true, true, 0},
    };
    for (const auto& c : casos) {
        // SCOPED_TRACE tags every failure below with the case name, the per-row ones included.
        SCOPED_TRACE(c.nome);
        const EventosDoArquivo lido = LerEventos(c.texto);
        EXPECT_EQ(lido.xml, c.xml);
        EXPECT_EQ(lido.Inteiro(), c.inteiro);
        EXPECT_EQ(lido.elementos, c.elementos);
        // ASSERT ends this case before the loop could index past the rows actually read.
        ASSERT_EQ(lido.eventos.size(), c.eventos.size());
        for (size_t i = 0; i < c.eventos.size(); ++i) {
            const EventoLido& e = lido.eventos[i];
            EXPECT_EQ(e.Chave(), c.eventos[i].chave) << i;
            EXPECT_EQ(e.temEvento, c.eventos[i].evento) << i;
            EXPECT_EQ(e.temRegistro, c.eventos[i].registro) << i;
            EXPECT_EQ(e.cStat, c.eventos[i].cStat) << i;
            EXPECT_EQ(e.Discordam(), c.eventos[i].discordam) << i;
            // Every fixture from Processado is a cancellation in tpAmb 1, so every row must give
            // teCancelamento and taProducao.
            EXPECT_EQ(e.Tipo(), TpcnTpEvento::teCancelamento) << i;
            EXPECT_EQ(e.Ambiente(), TpcnTipoAmbiente::taProducao) << i;
        }
    }
}

namespace {

// The event of a processed event alone, in the invoice namespace.
QString EventoSo(const QString& processado)
{
    // indexOf is case-sensitive, so <procEventoNFe does not match <evento, and the first hit is
    // the evento element. The cut includes its closing tag, and the namespace is added because a
    // detached evento would otherwise have none.
    const qsizetype inicio = processado.indexOf(QLatin1String("<evento"));
    const QLatin1String fim("</evento>");
    return processado.mid(inicio, processado.indexOf(fim) + fim.size() - inicio)
        .replace(QLatin1String("<evento versao=\"1.00\">"),
                 QStringLiteral("<evento versao=\"1.00\" xmlns=") + kNs + QLatin1Char('>'));
}

// This concatenates s vezes times, and zero or fewer gives an empty string.
QString Repetido(const QString& s, int vezes)
{
    QString r;
    for (int i = 0; i < vezes; ++i)
        r += s;
    return r;
}

}  // namespace

// A file of many documents: what stands between and after them, and where they stop.
TEST(ArquivoDaLoja, TheEventsOfAFileOfManyDocuments)
{
    const QString a = Chave(1002);
    const QString b = Chave(1003);
    const QString c = Chave(1004);
    const QString pa = Processado(a);
    const QString pb = Processado(b);
    // These are 3000 tiny documents, each a whole root, so the reader has to pass many documents
    // in a long text both before and after the event.
    const QString log = Repetido(QStringLiteral("<l>x</l>"), 3000);
    // chaves lists the keys of the rows in order, and here inteiro is compared with lidos rather
    // than Inteiro().
    const struct {
        const char* nome;
        QString texto;
        QStringList chaves;  // of the rows, in order
        bool xml;
        bool inteiro;
        int elementos;
    } casos[] = {
        {"many small documents before and after an event", log + pa + log, {a}, true, true, 2},
        {"many small documents, then one cut", log + QStringLiteral("<l>x"), {}, false, true, 0},
        {"a comment between documents", pa + QStringLiteral("<!-- caixa 2 -->") + pb, {a, b}, true, true, 4},
        {"an instruction between documents", pa + QStringLiteral("<?pdv caixa=\"2\"?>\n") + pb, {a, b}, true, true,
         4},
        {"a declaration, a document type and marks before the second",
         pa + QStringLiteral("\n\uFEFF ") + kDeclaracao + QStringLiteral("<!DOCTYPE procEventoNFe>") + pb, {a, b},
         true, true, 4},
        {"a document cut after whole ones", pa + pb.left(pb.size() / 2), {a}, false, true, 2},
        {"a document not well formed after whole ones", pa + QStringLiteral("<a></b>") + pb, {a}, false, true, 2},
        {"text after the last document", pa + QStringLiteral("\nfim do caixa"), {a}, true, true, 2},
        {"a comment after the last document", pa + QStringLiteral("<!-- fim -->"), {a}, true, true, 2},
        {"text and a tag after the last document", pa + QStringLiteral("fim<l>"), {a}, false, true, 2},
        {"an event in a comment or CDATA is none",
         QStringLiteral("<r><!-- <evento> --><![CDATA[<retEvento>]]></r>") + pa, {a}, true, true, 2},
        {"an event under a prefix counts but is not read",
         QStringLiteral("<n:evento xmlns:n=") + kNs + QStringLiteral("/>") + pa, {a}, true, false, 3},
        {"processed events under one root", QStringLiteral("<eventos>") + pa + log + pb + QStringLiteral("</eventos>"),
         {a, b}, true, true, 4},
        // elsewhere a registration takes the first event of its key, type and sequence left, and
        // the events no registration takes follow
        {"events and registrations in another order",
         QStringLiteral("<lote>") + EventoSo(pa) + EventoSo(Processado(c)) + EventoSo(pb) + EventoSo(pa) +
             Registro(pb) + Registro(pa) + Registro(pa) + Registro(pa) + QStringLiteral("</lote>"),
         {b, a, a, a, c}, true, true, 8},
    };
    // In the reordered batch, registrations are matched in turn. b's registration takes the b
    // event, and the first two a registrations take the two a events. The third finds none left
    // and makes a row with only its registration. c's unmatched event comes last, giving b, a, a,
    // a, c from 8 elements.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const EventosDoArquivo lido = LerEventos(c.texto);
        EXPECT_EQ(lido.xml, c.xml);
        EXPECT_EQ(lido.lidos, c.inteiro);
        EXPECT_EQ(lido.elementos, c.elementos);
        QStringList chaves;
        for (const EventoLido& e : lido.eventos)
            chaves << e.Chave();
        EXPECT_EQ(chaves, c.chaves);
    }

    // Which rows hold an event: the third registration of a finds none left.
    const QString lote = QStringLiteral("<lote>") + EventoSo(pa) + EventoSo(pa) + Registro(pa) + Registro(pa) +
                         Registro(pa) + QStringLiteral("</lote>");
    // With two a events and three a registrations, the first two registrations each take an event
    // and the third finds none. Only the last row therefore lacks one of the two.
    std::vector<bool> comEvento;
    for (const EventoLido& e : LerEventos(lote).eventos)
        comEvento.push_back(e.temEvento && e.temRegistro);
    EXPECT_EQ(comEvento, (std::vector<bool>{true, true, false}));
}

// "]]>" in an element's text is not well formed wherever it stands in a long file.
TEST(ArquivoDaLoja, ACDataEndInTextIsNotWellFormedAnywhere)
{
    // The processed event stands before the faulty document in every round, so each round also
    // checks that the whole document ahead of the fault still gives its row.
    const QString pa = Processado(Chave(1002));
    // The k x's in front of ]]> move it through 300 positions after the event, so the result
    // cannot depend on where in the text the sequence falls.
    for (int k = 0; k < 300; ++k) {
        const QString doc = QStringLiteral("<l>") + QString(k, QLatin1Char('x')) + QStringLiteral("]]></l>");
        const EventosDoArquivo lido = LerEventos(pa + doc);
        EXPECT_FALSE(lido.xml) << k;
        EXPECT_EQ(lido.eventos.size(), 1u) << k;
        // Dropping the > leaves "]]", which text may hold, so the same file then parses. This
        // shows the failure comes from ]]> alone.
        EXPECT_TRUE(LerEventos(pa + QString(doc).replace(QLatin1String("]]>"), QLatin1String("]]"))).xml) << k;
    }
}
