// The judgement beside libxml2's push parser, on every prefix of the shop's documents: wherever
// libxml2 reads the bytes so far as the start of a document whose open elements are, or could
// still become, the shop's, the judgement says, in both folders, that the file could hide more;
// and, where libxml2 has read no key of the shop's in the document's text or attributes, that it
// stops the month. Whole, the judgement reads the shop's document exactly where libxml2 does. In
// every encoding libxml2 detects, and behind document types that declare entities and attributes
// (applied as libxml2 applies them, nothing loaded).
#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"
#include "tests/support/test_support.h"

#include <QStringEncoder>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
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

// An encoding as a file keeps it: by Qt's encoder, or by one of its own (no byte-order mark).
struct Codificacao {
    const char* nome;
    QStringEncoder::Encoding encoding;
    const char* declarada;
    bool bom;
    QByteArray (*propria)(const QString&) = nullptr;
};

// UCS-4 in the byte order given by the positions of a big-endian unit's bytes.
template <char a, char b, char c, char d>
QByteArray Ucs4(const QString& texto)
{
    const QByteArray be = QStringEncoder(QStringEncoder::Utf32BE).encode(texto);
    const char ordem[] = {a, b, c, d};
    QByteArray out(be.size(), '\0');
    for (qsizetype i = 0; i < be.size(); ++i)
        out[i] = be[i - i % 4 + (ordem[i % 4] - '1')];
    return out;
}

// EBCDIC (code page 37) of Latin-1 text.
QByteArray Ebcdic(const QString& texto)
{
    static const char tabela[] =
        "\x00\x01\x02\x03\x37\x2d\x2e\x2f\x16\x05\x25\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x3c\x3d\x32\x26\x18\x19\x3f\x27\x1c\x1d\x1e\x1f"
        "\x40\x5a\x7f\x7b\x5b\x6c\x50\x7d\x4d\x5d\x5c\x4e\x6b\x60\x4b\x61\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\x7a\x5e\x4c\x7e\x6e\x6f"
        "\x7c\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xba\xe0\xbb\xb0\x6d"
        "\x79\x81\x82\x83\x84\x85\x86\x87\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xc0\x4f\xd0\xa1\x07"
        "\x20\x21\x22\x23\x24\x15\x06\x17\x28\x29\x2a\x2b\x2c\x09\x0a\x1b\x30\x31\x1a\x33\x34\x35\x36\x08\x38\x39\x3a\x3b\x04\x14\x3e\xff"
        "\x41\xaa\x4a\xb1\x9f\xb2\x6a\xb5\xbd\xb4\x9a\x8a\x5f\xca\xaf\xbc\x90\x8f\xea\xfa\xbe\xa0\xb6\xb3\x9d\xda\x9b\x8b\xb7\xb8\xb9\xab"
        "\x64\x65\x62\x66\x63\x67\x9e\x68\x74\x71\x72\x73\x78\x75\x76\x77\xac\x69\xed\xee\xeb\xef\xec\xbf\x80\xfd\xfe\xfb\xfc\xad\xae\x59"
        "\x44\x45\x42\x46\x43\x47\x9c\x48\x54\x51\x52\x53\x58\x55\x56\x57\x8c\x49\xcd\xce\xcb\xcf\xcc\xe1\x70\xdd\xde\xdb\xdc\x8d\x8e\xdf";
    const QByteArray latin1 = texto.toLatin1();
    QByteArray out(latin1.size(), '\0');
    for (qsizetype i = 0; i < latin1.size(); ++i)
        out[i] = tabela[static_cast<unsigned char>(latin1[i])];
    return out;
}

QByteArray CodificarTexto(const QString& texto, const Codificacao& c, bool bom)
{
    if (c.propria)
        return c.propria(texto);
    QStringEncoder e(c.encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return e.encode(texto);
}

QByteArray Codificar(const QString& texto, const Codificacao& c)
{
    return CodificarTexto(QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(c.declarada)) + texto,
                          c, c.bom);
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
    bool daLoja = false;  // an element of the shop's roots was read
    QString texto;
};

// The reading under way; libxml2 calls back with its own context, an entity's content with another.
Leitura* gLeitura = nullptr;

void Inicio(void*, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int nAtributos,
            int, const xmlChar** atributos)
{
    auto* l = gLeitura;
    l->abertos.emplace_back(uri ? reinterpret_cast<const char*>(uri) : "", reinterpret_cast<const char*>(local));
    // an envelope is the shop's only by what it carries
    l->daLoja = l->daLoja ||
                (l->abertos.back().second != "Envelope" && DaLoja(l->abertos.back().second, l->abertos.back().first));
    for (int i = 0; i < nAtributos; ++i) {
        const auto* valor = reinterpret_cast<const char*>(atributos[5 * i + 3]);
        const auto* fim = reinterpret_cast<const char*>(atributos[5 * i + 4]);
        l->texto += QLatin1Char(' ') + QString::fromUtf8(valor, fim - valor);
    }
    l->texto += QLatin1Char(' ');
}

void Fim(void*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* l = gLeitura;
    if (!l->abertos.empty())
        l->abertos.pop_back();
    l->raizFechada = l->abertos.empty();
    l->texto += QLatin1Char(' ');
}

void Caracteres(void*, const xmlChar* c, int n)
{
    gLeitura->texto += QString::fromUtf8(reinterpret_cast<const char*>(c), n);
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

// libxml2's push parser as it reads a file: the document type's entities substituted and its
// attribute defaults applied, no external subset or entity loaded.
void Calado(void*, const char*, ...) {}

xmlParserCtxtPtr Parser(Leitura& leitura)
{
    static xmlSAXHandler sax = [] {
        xmlSAXHandler h;
        xmlSAXVersion(&h, 2);
        h.startElementNs = Inicio;
        h.endElementNs = Fim;
        h.characters = Caracteres;
        h.cdataBlock = Caracteres;
        h.ignorableWhitespace = Caracteres;
        h.externalSubset = nullptr;
        h.resolveEntity = nullptr;
        h.error = nullptr;
        h.warning = nullptr;
        h.fatalError = nullptr;
        h.serror = SemErros;
        return h;
    }();
    gLeitura = &leitura;
    xmlSetGenericErrorFunc(nullptr, Calado);  // what the decoders report
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (ctxt)
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING);
    return ctxt;
}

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
        qsizetype pos = !c.bom ? 0 : c.encoding == QStringEncoder::Utf8 ? 3 : 2;
        for (const QChar ch : inteiro) {
            pos += CodificarTexto(QString(ch), c, false).size();
            fimDoCaractere.push_back(pos);
        }
        ASSERT_EQ(pos, bytes.size());
    }
    const auto julgarTudo = [&](bool daLoja, const char* como) {
        for (const PastaDaLoja pasta : {PastaDaLoja::Notas, PastaDaLoja::Eventos}) {
            const ArquivoJulgado j = JulgarArquivo(QStringLiteral("arquivo.xml"), antes + bytes, pasta, false);
            EXPECT_EQ(j.PodeOcultar(), daLoja || !antes.isEmpty())
                << forma << ", " << c.nome << ", " << (pasta == PastaDaLoja::Notas ? "invoices" : "events")
                << " folder, the whole file " << como;
            if (daLoja && !antes.isEmpty()) {
                EXPECT_TRUE(j.Para([] { return kCnpj; })) << forma << ", " << c.nome;
            }
        }
    };
    // An encoding this libxml2 detects but does not read: the whole file stops the month.
    {
        Leitura inteira;
        xmlParserCtxtPtr ctxt = Parser(inteira);
        ASSERT_NE(ctxt, nullptr);
        xmlParseChunk(ctxt, bytes.constData(), static_cast<int>(bytes.size()), 1);
        const bool lida = ctxt->wellFormed && inteira.raizFechada;
        Liberar(ctxt);
        if (!lida) {
            for (const PastaDaLoja pasta : {PastaDaLoja::Notas, PastaDaLoja::Eventos})
                EXPECT_TRUE(JulgarArquivo(QStringLiteral("arquivo.xml"), antes + bytes, pasta, false).Para([] {
                    return kCnpj;
                })) << forma << ", " << c.nome << ": libxml2 cannot read it here";
            return;
        }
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

    Leitura leitura;
    xmlParserCtxtPtr ctxt = Parser(leitura);
    ASSERT_NE(ctxt, nullptr);
    int verificados = 0;
    qsizetype caracteres = 0;  // whole characters in the prefix
    // Four-byte encodings are given to libxml2 a whole character at a time (its UCS-4 decoder reads
    // no part of one); the judgement still reads every prefix.
    const qsizetype passo = c.propria == Ebcdic ? 1 : c.propria || c.encoding == QStringEncoder::Utf32BE ||
                                                             c.encoding == QStringEncoder::Utf32LE
                                                         ? 4
                                                         : 1;
    for (qsizetype k = 1; k <= bytes.size() && !leitura.raizFechada; ++k) {
        if (k % passo == 0)
            xmlParseChunk(ctxt, bytes.constData() + k - passo, static_cast<int>(passo), 0);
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
    // Whole: the shop's document exactly where libxml2 reads one (its folder not asked to read it).
    julgarTudo(leitura.daLoja, leitura.daLoja ? "looks as if it hid nothing" : "looks as if it could hide more");
}

const Codificacao kCodificacoes[] = {
    {"UTF-8", QStringEncoder::Utf8, "UTF-8", false},
    {"UTF-8 with a byte-order mark", QStringEncoder::Utf8, "UTF-8", true},
    {"UTF-16LE with a byte-order mark", QStringEncoder::Utf16LE, "UTF-16", true},
    {"UTF-16BE without a byte-order mark", QStringEncoder::Utf16BE, "UTF-16", false},
    {"UTF-16LE without a byte-order mark", QStringEncoder::Utf16LE, "UTF-16", false},
    {"ISO-8859-1", QStringEncoder::Latin1, "ISO-8859-1", false},
    // What libxml2 detects from the first four bytes.
    {"UTF-32BE declared UCS-4", QStringEncoder::Utf32BE, "UCS-4", false},
    {"UTF-32LE declared UCS-4LE", QStringEncoder::Utf32LE, "UCS-4LE", false},
    {"UCS-4 in the order 2143", QStringEncoder::Utf32BE, "UCS-4", false, Ucs4<'2', '1', '4', '3'>},
    {"UCS-4 in the order 3412", QStringEncoder::Utf32BE, "UCS-4", false, Ucs4<'3', '4', '1', '2'>},
    {"EBCDIC declared IBM037", QStringEncoder::Latin1, "IBM037", false, Ebcdic},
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

// Document types that declare entities, attribute defaults, elements: every prefix where libxml2,
// applying them, could still read the shop's, and the whole file read as libxml2 reads it.
TEST(ArquivoJulgadoPrefixos, EveryPrefixBehindADocumentTypeThatDeclaresCouldHideMore)
{
    const auto nota = [](const QString& p, const QString& ns) {
        return Nota(12, true).replace(QLatin1String("{p}"), p).replace(QLatin1String("{ns}"), ns);
    };
    const QString xmlns = QStringLiteral(" xmlns=\"") + kNfe + u'"';
    const std::pair<const char*, QString> formas[] = {
        {"an entity in the namespace",
         QStringLiteral("<!DOCTYPE NFe [<!ENTITY f \"f\">]>") +
             nota(QString(), QStringLiteral(" xmlns=\"http://www.portal&f;iscal.inf.br/nfe\""))},
        {"an attribute's default declaring the namespace",
         QStringLiteral("<!DOCTYPE NFe [<!ATTLIST NFe xmlns CDATA \"") + kNfe + QStringLiteral("\">]>") +
             nota(QString(), QString())},
        {"an attribute's default declaring a prefix",
         QStringLiteral("<!DOCTYPE nfe:NFe [<!ATTLIST nfe:NFe xmlns:nfe CDATA \"") + kNfe + QStringLiteral("\">]>") +
             nota(QStringLiteral("nfe:"), QString())},
        {"an attribute's default making it another namespace",
         QStringLiteral("<!DOCTYPE NFe [<!ATTLIST NFe xmlns CDATA \"urn:pdv\">]>") + nota(QString(), QString())},
        {"an entity holding the invoice under a root of another kind",
         QStringLiteral("<!DOCTYPE lote [<!ENTITY nota '") + nota(QString(), xmlns) +
             QStringLiteral("'>]><lote>&nota;</lote>")},
        {"an element declared through a parameter entity",
         QStringLiteral("<!DOCTYPE NFe [<!ENTITY % e \"<!ELEMENT NFe ANY>\"> %e;]>") + nota(QString(), xmlns)},
        {"a settings file whose entities hold nothing of the shop's",
         QStringLiteral("<!DOCTYPE config [<!ENTITY c \"2\"><!ATTLIST config v CDATA \"1\">]><config>&c;</config>")},
    };
    for (const auto& [forma, texto] : formas)
        for (const Codificacao& c : {kCodificacoes[0], kCodificacoes[2]}) {
            SCOPED_TRACE(forma);
            CadaPrefixo(texto, Codificar(texto, c), c, forma);
        }
}
