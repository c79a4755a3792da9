// The judgement beside libxml2's push parser, on every prefix of the shop's documents: wherever
// libxml2 reads the bytes so far as the start of a document whose open elements are, or could
// still become, the shop's, the judgement says, in both folders, that the file could hide more;
// and, where libxml2 has read no key of the shop's in the document's text or attributes, that it
// stops the month.
#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"
#include "tests/support/test_support.h"

#include <QStringEncoder>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fiscal;
using namespace fiscal::app;

namespace {

const QString kNfe = QStringLiteral("http://www.portalfiscal.inf.br/nfe");

const QString kCnpj = QStringLiteral("11222333000181");

QString Chave(int numero, const QString& cnpj = kCnpj)
{
    return GerarChaveAcesso(41, EncodeDate(2024, 3, 15), cnpj, 1, numero, 1, 12345678, 65);
}

// A key of another issuer.
QString ChaveDeOutro(int numero) { return Chave(numero, QStringLiteral("11444777000161")); }

// The shop's documents with {p} where each element's prefix goes and {ns} where the root declares
// the invoice namespace.
QString Nota(int n, bool ns)
{
    return QStringLiteral("<{p}NFe%1><{p}infNFe versao=\"4.00\" Id=\"NFe%2\"><{p}ide><{p}cUF>41</{p}cUF>"
                          "<{p}natOp>Venda à vista</{p}natOp><{p}nNF>%3</{p}nNF></{p}ide><{p}total><{p}vNF>10.00"
                          "</{p}vNF></{p}total></{p}infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                          "<SignedInfo><DigestValue>YWJj</DigestValue></SignedInfo></Signature></{p}NFe>")
        .arg(ns ? QStringLiteral("{ns}") : QString(), Chave(n), QString::number(n));
}

QString Evento(int n, bool ns)
{
    return QStringLiteral("<{p}evento versao=\"1.00\"%1><{p}infEvento Id=\"ID110111%201\"><{p}cOrgao>41</{p}cOrgao>"
                          "<{p}tpAmb>1</{p}tpAmb><{p}chNFe>%2</{p}chNFe><{p}tpEvento>110111</{p}tpEvento>"
                          "<{p}nSeqEvento>1</{p}nSeqEvento><{p}detEvento versao=\"1.00\"><{p}descEvento>Cancelamento"
                          "</{p}descEvento><{p}xJust>Cancelamento por erro</{p}xJust></{p}detEvento></{p}infEvento>"
                          "</{p}evento>")
        .arg(ns ? QStringLiteral("{ns}") : QString(), Chave(n));
}

QString Registro(int n, bool ns)
{
    return QStringLiteral("<{p}retEvento versao=\"1.00\"%1><{p}infEvento><{p}tpAmb>1</{p}tpAmb><{p}cStat>135</{p}cStat>"
                          "<{p}chNFe>%2</{p}chNFe><{p}nProt>141240000000099</{p}nProt></{p}infEvento></{p}retEvento>")
        .arg(ns ? QStringLiteral("{ns}") : QString(), Chave(n));
}

QString Lote()
{
    return QStringLiteral("<{p}enviNFe versao=\"4.00\"{ns}><{p}idLote>1</{p}idLote>") + Nota(11, false) + Nota(12, false) +
           QStringLiteral("</{p}enviNFe>");
}

QString Envelope(const QString& prefixo, const QString& corpo)
{
    const QString p = prefixo.isEmpty() ? QString() : prefixo + QLatin1Char(':');
    const QString decl = prefixo.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefixo;
    return QStringLiteral("<%1Envelope %2=\"http://www.w3.org/2003/05/soap-envelope\"><%1Body>"
                          "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4\">%3"
                          "</nfeDadosMsg></%1Body></%1Envelope>")
        .arg(p, decl, corpo);
}

// The inline shapes.
std::vector<std::pair<const char*, QString>> Formas()
{
    return {
        {"invoice", Nota(12, true)},
        {"processed invoice",
         QStringLiteral("<{p}nfeProc versao=\"4.00\"{ns}>") + Nota(12, false) +
             QStringLiteral("<{p}protNFe versao=\"4.00\"><{p}infProt Id=\"ID141240000000001\"><{p}chNFe>") + Chave(12) +
             QStringLiteral("</{p}chNFe><{p}nProt>141240000000001</{p}nProt><{p}cStat>100</{p}cStat></{p}infProt>"
                            "</{p}protNFe></{p}nfeProc>")},
        {"batch", Lote()},
        {"event", Evento(8, true)},
        {"processed event", QStringLiteral("<{p}procEventoNFe versao=\"1.00\"{ns}>") + Evento(8, false) +
                                Registro(8, false) + QStringLiteral("</{p}procEventoNFe>")},
        {"event batch", QStringLiteral("<{p}envEvento versao=\"1.00\"{ns}><{p}idLote>1</{p}idLote>") + Evento(8, false) +
                            QStringLiteral("</{p}envEvento>")},
        {"batch answer", QStringLiteral("<{p}retEnvEvento versao=\"1.00\"{ns}><{p}idLote>1</{p}idLote>"
                                        "<{p}cStat>128</{p}cStat>") +
                             Registro(8, false) + QStringLiteral("</{p}retEnvEvento>")},
        {"registration", Registro(8, true)},
        {"prefixed envelope", Envelope(QStringLiteral("soap"), Lote())},
        {"envelope without a prefix", Envelope(QString(), Lote())},
        {"status envelope",
         Envelope(QStringLiteral("env"), QStringLiteral("<{p}retConsStatServ versao=\"4.00\"{ns}><{p}tpAmb>2</{p}tpAmb>"
                                                        "<{p}cStat>107</{p}cStat></{p}retConsStatServ>"))},
        // Keys that no document shows: in comments, instructions, a document type.
        {"invoice after a comment holding another issuer's key",
         QStringLiteral("<!-- venda anterior: ") + ChaveDeOutro(11) + QStringLiteral(" -->\n") + Nota(12, true)},
        {"invoice after an instruction holding the shop's key of another number",
         QStringLiteral("<?pdv ultima=\"") + Chave(11) + QStringLiteral("\"?>") + Nota(12, true)},
        {"invoice after a document type holding another issuer's key",
         QStringLiteral("<!DOCTYPE {p}NFe [<!ENTITY anterior \"") + ChaveDeOutro(11) + QStringLiteral("\">]>") +
             Nota(12, true)},
        {"invoice holding a comment with another issuer's key before its own",
         QString(Nota(12, true)).replace(QLatin1String("<{p}infNFe"),
                                         QStringLiteral("<!--") + ChaveDeOutro(11) + QStringLiteral("--><{p}infNFe"))},
        // An element of the shop's name in another namespace is no document of the shop.
        {"report of another namespace holding an element named as an invoice",
         QStringLiteral("<relatorio xmlns=\"urn:pdv\"><NFe>12</NFe><pdv:evento xmlns:pdv=\"urn:pdv\">8"
                        "</pdv:evento></relatorio>")},
    };
}

// The namespace as the shape writes it: declared on its root as the default, under a prefix, or none.
struct Espaco {
    const char* nome;
    QString p;
    QString ns;
};

// An encoding as a file keeps it.
struct Codificacao {
    const char* nome;
    QStringEncoder::Encoding encoding;
    const char* declarada;
    bool bom;
};

QByteArray Codificar(const QString& texto, const Codificacao& c)
{
    QStringEncoder e(c.encoding, c.bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return e.encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(c.declarada)) + texto);
}

bool DaLoja(const std::string& local, const std::string& uri)
{
    static const char* const raizes[] = {"NFe",       "nfeProc",      "procNFe",   "enviNFe", "evento",
                                         "procEventoNFe", "envEvento", "retEnvEvento", "retEvento"};
    if (local == "Envelope")
        return uri.empty() || uri == "http://www.w3.org/2003/05/soap-envelope" ||
               uri == "http://schemas.xmlsoap.org/soap/envelope/";
    for (const char* r : raizes)
        if (local == r)
            return uri.empty() || uri == kNfe.toStdString();
    return false;
}

// What libxml2 has read of the bytes given so far: the elements open, by namespace and local name,
// and the document's text and attribute values, each piece apart.
struct Leitura {
    std::vector<std::pair<std::string, std::string>> abertos;
    bool raizFechada = false;
    QString texto;
};

void Inicio(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int nAtributos,
            int, const xmlChar** atributos)
{
    auto* l = static_cast<Leitura*>(ctx);
    l->abertos.emplace_back(uri ? reinterpret_cast<const char*>(uri) : "", reinterpret_cast<const char*>(local));
    for (int i = 0; i < nAtributos; ++i) {
        const auto* valor = reinterpret_cast<const char*>(atributos[5 * i + 3]);
        const auto* fim = reinterpret_cast<const char*>(atributos[5 * i + 4]);
        l->texto += QLatin1Char(' ') + QString::fromUtf8(valor, fim - valor);
    }
    l->texto += QLatin1Char(' ');
}

void Fim(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* l = static_cast<Leitura*>(ctx);
    if (!l->abertos.empty())
        l->abertos.pop_back();
    l->raizFechada = l->abertos.empty();
    l->texto += QLatin1Char(' ');
}

void Caracteres(void* ctx, const xmlChar* c, int n)
{
    static_cast<Leitura*>(ctx)->texto += QString::fromUtf8(reinterpret_cast<const char*>(c), n);
}

// libxml2 has read a key of the shop's NFC-e.
bool MostrouChaveDaLoja(const Leitura& l)
{
    const QStringList chaves = ChavesEm(l.texto);
    return std::any_of(chaves.cbegin(), chaves.cend(), [](const QString& c) {
        return c.mid(6, 14) == kCnpj && c.mid(20, 2) == QLatin1String("65");
    });
}

void SemErros(void*, xmlErrorPtr) {}

// The parser and the document it keeps a document type's entities in.
void Liberar(xmlParserCtxtPtr ctxt)
{
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
}

// Each prefix of the bytes, given to the push parser one byte at a time; the element whose start
// tag a prefix ends in comes from the whole text. The judgement reads `antes` (a whole document
// the file held before) and the prefix; after one, every prefix it could hide in stops the month.
void CadaPrefixo(const QString& texto, const QByteArray& bytes, const Codificacao& c, const char* forma,
                 const QByteArray& antes = QByteArray())
{
    // Where each character of the text ends in the bytes, and the "<" of a start tag it stands in.
    const QString inteiro = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(c.declarada)) + texto;
    std::vector<qsizetype> fimDoCaractere;
    {
        QStringEncoder e(c.encoding);
        qsizetype pos = !c.bom ? 0 : c.encoding == QStringEncoder::Utf8 ? 3 : 2;
        for (const QChar ch : inteiro) {
            pos += QByteArray(e.encode(QString(ch))).size();
            fimDoCaractere.push_back(pos);
        }
        ASSERT_EQ(pos, bytes.size());
    }
    // the local name of the start tag open at character i, if any
    std::vector<QString> marcaAberta(inteiro.size());
    {
        qsizetype lt = -1;
        for (qsizetype i = 0; i < inteiro.size(); ++i) {
            if (inteiro[i] == u'<')
                lt = i;
            else if (inteiro[i] == u'>')
                lt = -1;
            if (lt >= 0 && lt + 1 < inteiro.size() && inteiro[lt + 1] != u'/' && inteiro[lt + 1] != u'?' &&
                inteiro[lt + 1] != u'!') {
                qsizetype f = lt + 1;
                while (f < inteiro.size() && !QStringLiteral(" />").contains(inteiro[f]))
                    ++f;
                const QString nome = inteiro.mid(lt + 1, f - lt - 1);
                marcaAberta[i] = nome.mid(nome.indexOf(u':') + 1);
            }
        }
    }

    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = Inicio;
    sax.endElementNs = Fim;
    sax.characters = Caracteres;
    sax.cdataBlock = Caracteres;
    sax.serror = SemErros;
    Leitura leitura;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &leitura, nullptr, 0, nullptr);
    ASSERT_NE(ctxt, nullptr);
    int verificados = 0;
    qsizetype caracteres = 0;  // whole characters in the prefix
    for (qsizetype k = 1; k <= bytes.size() && !leitura.raizFechada; ++k) {
        xmlParseChunk(ctxt, bytes.constData() + k - 1, 1, 0);
        if (!ctxt->wellFormed)
            break;
        while (caracteres < static_cast<qsizetype>(fimDoCaractere.size()) && fimDoCaractere[caracteres] <= k)
            ++caracteres;
        if (leitura.raizFechada)
            break;
        const QString pendente = caracteres > 0 ? marcaAberta[caracteres - 1] : QString();
        bool podeSer = leitura.abertos.empty() && pendente.isEmpty();
        for (const auto& [uri, local] : leitura.abertos)
            podeSer = podeSer || DaLoja(local, uri);
        podeSer = podeSer || (!pendente.isEmpty() && DaLoja(pendente.toStdString(), ""));
        if (!podeSer)
            continue;
        ++verificados;
        // The folders' readers are not asked: what they read of a cut document changes nothing.
        const QByteArray prefixo = antes + bytes.first(k);
        // Between tags: a start tag's attributes are not read before its end.
        const bool deveParar = !antes.isEmpty() || (pendente.isEmpty() && !MostrouChaveDaLoja(leitura));
        for (const PastaDaLoja pasta : {PastaDaLoja::Notas, PastaDaLoja::Eventos}) {
            const ArquivoJulgado j = JulgarArquivo(QStringLiteral("arquivo.xml"), prefixo, pasta, false);
            const char* falha = !j.PodeOcultar()                          ? "look as if they hid nothing"
                                : deveParar && !j.Para([] { return kCnpj; }) ? "do not stop the month"
                                                                          : nullptr;
            if (falha) {
                ADD_FAILURE() << forma << ", " << c.nome << ", " << (pasta == PastaDaLoja::Notas ? "invoices" : "events")
                              << " folder: the first " << k << " bytes " << falha << ": "
                              << inteiro.left(caracteres).right(60).toStdString();
                Liberar(ctxt);
                return;
            }
        }
    }
    xmlParseChunk(ctxt, nullptr, 0, 1);
    EXPECT_TRUE(ctxt->wellFormed) << forma << ", " << c.nome << ": the shape is not well formed";
    EXPECT_TRUE(leitura.raizFechada) << forma << ", " << c.nome;
    EXPECT_GT(verificados, 0) << forma << ", " << c.nome;
    Liberar(ctxt);
}

const Codificacao kCodificacoes[] = {
    {"UTF-8", QStringEncoder::Utf8, "UTF-8", false},
    {"UTF-8 with a byte-order mark", QStringEncoder::Utf8, "UTF-8", true},
    {"UTF-16LE with a byte-order mark", QStringEncoder::Utf16LE, "UTF-16", true},
    {"UTF-16BE without a byte-order mark", QStringEncoder::Utf16BE, "UTF-16", false},
    {"UTF-16LE without a byte-order mark", QStringEncoder::Utf16LE, "UTF-16", false},
    {"ISO-8859-1", QStringEncoder::Latin1, "ISO-8859-1", false},
};

}  // namespace

TEST(ArquivoJulgadoPrefixos, EveryPrefixOfTheShopsDocumentsCouldHideMore)
{
    const Espaco espacos[] = {
        {"in the invoice namespace", QString(), QStringLiteral(" xmlns=\"") + kNfe + QLatin1Char('"')},
        {"under a prefix", QStringLiteral("nfe:"), QStringLiteral(" xmlns:nfe=\"") + kNfe + QLatin1Char('"')},
        {"without a namespace", QString(), QString()},
        // As XML reads an attribute's value.
        {"in the invoice namespace written with a character reference", QString(),
         QStringLiteral(" xmlns=\"http://www.portalfiscal.inf.br/&#110;fe\"")},
        {"under a prefix whose namespace holds hexadecimal references", QStringLiteral("nfe:"),
         QStringLiteral(" xmlns:nfe='http&#x3a;//www.portalfiscal.inf.br/nf&#x65;'")},
    };
    // Each way of writing the namespace in UTF-8, each encoding in the invoice namespace.
    for (const auto& [forma, molde] : Formas()) {
        for (const Espaco& e : espacos) {
            const QString texto = QString(molde).replace(QLatin1String("{p}"), e.p).replace(QLatin1String("{ns}"), e.ns);
            for (const Codificacao& c : kCodificacoes) {
                if (&e != &espacos[0] && &c != &kCodificacoes[0])
                    continue;
                SCOPED_TRACE(std::string(forma) + ", " + e.nome);
                CadaPrefixo(texto, Codificar(texto, c), c, forma);
            }
        }
    }
}

// The fixtures' own documents, as they are, and in UTF-16 the smaller ones (the inline shapes take
// every encoding).
TEST(ArquivoJulgadoPrefixos, EveryPrefixOfTheFixturesCouldHideMore)
{
    FISCAL_REQUIRE_SHARED(pasta, "fixtures/xml/nfce.xml");
    for (const char* nome : {"fixtures/xml/signNFe_modelo_65.xml", "fixtures/xml/exemplo_xml_sefazCancela.xml",
                             "fixtures/xml/retConsStatServ.xml"}) {
        const QString texto = fiscal::test::SharedXmlBody(QString::fromLatin1(nome)).trimmed();
        if (texto.isEmpty())
            continue;
        for (const Codificacao& c : {kCodificacoes[0], kCodificacoes[2]}) {
            if (c.encoding != QStringEncoder::Utf8 && texto.size() > 2048)
                continue;
            SCOPED_TRACE(nome);
            CadaPrefixo(texto, Codificar(texto, c), c, nome);
        }
    }
}

// A whole invoice, then what a point of sale appending its next sale leaves: a second document
// begun, in every prefix where libxml2, reading it alone, could still find the shop's.
TEST(ArquivoJulgadoPrefixos, ASecondDocumentBegunAfterAWholeOneStopsTheMonth)
{
    const auto nota = [](int n) {
        return Nota(n, true).replace(QLatin1String("{p}"), QString()).replace(QLatin1String("{ns}"),
                                                                            QStringLiteral(" xmlns=\"") + kNfe + u'"');
    };
    const QString primeiro = nota(12);
    const QString segundo = nota(11);
    for (const Codificacao& c : {kCodificacoes[0], kCodificacoes[1]}) {
        for (const char* entre : {"\n", "\r\n<!-- venda 11 -->\n", ""}) {
            SCOPED_TRACE(std::string(c.nome) + ", after " + QByteArray(entre).toPercentEncoding().toStdString());
            const QByteArray antes = Codificar(primeiro, kCodificacoes[0]) + entre;
            CadaPrefixo(segundo, Codificar(segundo, c), c, "second invoice", antes);
        }
    }
}
