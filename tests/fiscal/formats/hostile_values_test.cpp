// Hostile values written by every writer path and read back by libxml2: the document stays well
// formed and libxml2 sees the value that was meant.

#include "fiscal/base/date_time.h"
#include "fiscal/formats/adm_csc_nfce.h"
#include "fiscal/formats/cons_cad.h"
#include "fiscal/formats/cons_reci_dfe.h"
#include "fiscal/formats/cons_sit_nfe.h"
#include "fiscal/formats/dist_dfe_int.h"
#include "fiscal/formats/cons_stat_serv.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/inut_nfe.h"
#include "fiscal/formats/nfe.h"
#include "fiscal/formats/signature.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

struct Escrita {
    QString xml;
    QStringList alertas;
};

// One writer path: puts the value somewhere and says where libxml2 finds it.
struct Caminho {
    const char* name;
    std::function<Escrita(const QString&)> escrever;
    const char* xpath;
    bool atributo;  // an attribute keeps line breaks; element text has them as ";"
};

// Writes one string field inside a bare `<r>` group with no document type around it. Accent
// removal is turned off so the "Ação 😀" row comes back unchanged. If it were on, that row's
// expected texts would no longer match.
Escrita Campo(const QString& valor)
{
    TGerador g;
    g.Opcoes.RetirarAcentos = false;
    g.wGrupo(QStringLiteral("r"));
    g.wCampo(TpcnTipoCampo::tcStr, QStringLiteral("X01"), QStringLiteral("v"), 0, 999, 1, valor, QStringLiteral("valor"));
    g.wGrupo(QStringLiteral("/r"));
    return {g.ArquivoFormatoXML, g.ListaDeAlertas};
}

// Every field except `Versao` gets a fixed valid value, so the hostile value is the only input
// that varies and any alert or parse failure comes from it.
Escrita ConsSit(const QString& valor)
{
    TConsSitNFe c;
    c.Versao = valor;
    c.chNFe = QStringLiteral("35240193623057000128650010000001231123456782");
    c.GerarXML();
    return {c.Gerador.ArquivoFormatoXML, c.Gerador.ListaDeAlertas};
}

Escrita ConsStat(const QString& valor)
{
    // Here the version reaches the writer through the constructor, not through a `Versao` field
    // set afterwards.
    TConsStatServ c(valor, NAME_SPACE, QString(), true);
    c.cUF = 35;
    c.GerarXML();
    return {c.Gerador.ArquivoFormatoXML, c.Gerador.ListaDeAlertas};
}

Escrita Inut(const QString& valor)
{
    TinutNFe i;
    i.Versao = valor;
    i.cUF = 35;
    i.ano = 24;
    i.CNPJ = QStringLiteral("93623057000128");
    i.modelo = 65;
    i.serie = 1;
    i.nNFIni = 1;
    i.nNFFin = 1;
    i.xJust = QStringLiteral("Numeracao pulada por falha");
    i.GerarXML();
    // `TinutNFe` exposes its generator through the `Gerador()` accessor, unlike the classes that
    // have a `Gerador` member.
    return {i.Gerador().ArquivoFormatoXML, i.Gerador().ListaDeAlertas};
}

Escrita Evento(const QString& valor)
{
    // The table reads this one value back at two places: the `envEvento` root attribute and the
    // nested `detEvento` attribute. That is why two rows of `kCaminhos` use this writer.
    TEventoNFe lote;
    lote.Versao = valor;
    lote.idLote = 1;
    TInfEvento& inf = lote.Evento.New().InfEvento;
    inf.tpEvento = TpcnTpEvento::teCancelamento;
    inf.CNPJ = QStringLiteral("93623057000128");
    inf.chNFe = QStringLiteral("35240193623057000128650010000001231123456782");
    // A fixed event time keeps the written document the same on every run.
    inf.dhEvento = EncodeDateTime(2024, 2, 1, 14, 7, 5);
    inf.nSeqEvento = 1;
    inf.detEvento.nProt = QStringLiteral("135240000012345");
    inf.detEvento.xJust = QStringLiteral("Cancelamento por falha tecnica");
    lote.GerarXML();
    return {lote.Gerador.ArquivoFormatoXML, lote.Gerador.ListaDeAlertas};
}

Escrita ConsReci(const QString& valor)
{
    TConsReciDFe c(valor, NAME_SPACE, QStringLiteral("NFe"));
    c.nRec = QStringLiteral("351000000012345");
    c.GerarXML();
    return {c.Gerador.ArquivoFormatoXML, c.Gerador.ListaDeAlertas};
}

Escrita ConsCad(const QString& valor)
{
    TConsCad c;
    c.Versao = valor;
    c.UF = QStringLiteral("SP");
    c.CNPJ = QStringLiteral("93623057000128");
    c.GerarXML();
    return {c.Gerador.ArquivoFormatoXML, c.Gerador.ListaDeAlertas};
}

Escrita AdmCsc(const QString& valor)
{
    TAdmCSCNFCe c;
    c.Versao = valor;
    c.raizCNPJ = QStringLiteral("93623057");
    c.GerarXML();
    return {c.Gerador.ArquivoFormatoXML, c.Gerador.ListaDeAlertas};
}

Escrita DistDFe(const QString& valor)
{
    TDistDFeInt d(valor, NAME_SPACE, QString(), QStringLiteral("consChNFe"), QStringLiteral("chNFe"), true);
    d.cUFAutor = 35;
    d.CNPJCPF = QStringLiteral("93623057000128");
    d.ultNSU = QStringLiteral("0");
    d.GerarXML();
    return {d.Gerador.ArquivoFormatoXML, d.Gerador.ListaDeAlertas};
}

Escrita Assinatura(const QString& valor)
{
    // Only the Reference URI carries the hostile value. The digest, signature and certificate stay
    // empty, which `SignatureValuesMustBeBase64` shows is accepted as an empty template.
    TSignature s;
    s.URI = valor;
    s.GerarXML();
    return {s.Gerador().ArquivoFormatoXML, s.Gerador().ListaDeAlertas};
}

// Each row pairs a writer with the XPath where its value lands. Only the first row writes element
// text, so only that row gets the dropped-character alert check in the test below.
const Caminho kCaminhos[] = {
    {"element text", Campo, "/r/v", false},
    {"consSitNFe versao", ConsSit, "/n:consSitNFe/@versao", true},
    {"consStatServ versao", ConsStat, "/n:consStatServ/@versao", true},
    {"inutNFe versao", Inut, "/n:inutNFe/@versao", true},
    {"envEvento versao", Evento, "/n:envEvento/@versao", true},
    {"detEvento versao", Evento, "//n:detEvento/@versao", true},
    {"consReciNFe versao", ConsReci, "/n:consReciNFe/@versao", true},
    {"ConsCad versao", ConsCad, "/n:ConsCad/@versao", true},
    {"admCscNFCe versao", AdmCsc, "/n:admCscNFCe/@versao", true},
    {"distDFeInt versao", DistDFe, "/n:distDFeInt/@versao", true},
    {"Reference URI", Assinatura, "//ds:Reference/@URI", true},
};

}  // namespace

TEST(HostileValues, ComeBackThroughLibxml2AsMeant)
{
    struct Linha {
        const char* name;
        QString valor;
        QString lidoElemento;  // what a parser must see in element text
        QString lidoAtributo;  // and in an attribute
        // When this is true, the writer must both remove the characters and report
        // `ERR_MSG_CARACTER_PROIBIDO`.
        bool alerta;           // characters were dropped
    };
    // A noncharacter and a lone high surrogate cannot come from a UTF-8 literal through `U`, so
    // they are built from a `QChar` directly.
    const QString naoCaractere = QString(QChar(0xFFFF));
    const QString metade = QString(QChar(0xD800));
    // Entity and character-reference text must come back literally, so the writer has to escape
    // its `&` rather than pass it through. XML attribute-value normalization turns a raw tab or
    // line feed into a space, so reading back "\t" and "\n" from an attribute means the writer
    // emitted them as character references. In element text, a line feed comes back as ";".
    const Linha linhas[] = {
        {"double quote", U("a\"b"), U("a\"b"), U("a\"b"), false},
        {"apostrophe", U("it's"), U("it's"), U("it's"), false},
        {"less and greater", U("a<b>c"), U("a<b>c"), U("a<b>c"), false},
        {"ampersand", U("A&B"), U("A&B"), U("A&B"), false},
        {"entity text stays text", U("&lt;x/&gt;&amp;"), U("&lt;x/&gt;&amp;"), U("&lt;x/&gt;&amp;"), false},
        {"character reference text", U("&#x41;&#65;"), U("&#x41;&#65;"), U("&#x41;&#65;"), false},
        {"attribute breakout", U("1\" evil=\"1"), U("1\" evil=\"1"), U("1\" evil=\"1"), false},
        {"element breakout", U("</v><x/><v>"), U("</v><x/><v>"), U("</v><x/><v>"), false},
        {"tab inside", U("a\tb"), U("a\tb"), U("a\tb"), false},
        {"line feed inside", U("a\nb"), U("a;b"), U("a\nb"), false},
        {"SOH", U("a\x01" "b"), U("ab"), U("ab"), true},
        {"SUB", U("a\x1A" "b"), U("ab"), U("ab"), true},
        {"U+FFFF", U("a") + naoCaractere + U("b"), U("ab"), U("ab"), true},
        {"lone surrogate", U("a") + metade + U("b"), U("ab"), U("ab"), true},
        {"accents and emoji", U("Ação 😀"), U("Ação 😀"), U("Ação 😀"), false},
    };

    for (const Caminho& caminho : kCaminhos) {
        for (const Linha& linha : linhas) {
            SCOPED_TRACE(testing::Message() << caminho.name << " / " << linha.name);
            Escrita escrita;
            // A writer that throws is recorded as a failure, and the loop moves on to the next row
            // and path instead of aborting the whole test.
            try {
                escrita = caminho.escrever(linha.valor);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "raised: " << e.what();
                continue;
            }
            const test::XPathOracle oracle(escrita.xml.toUtf8());
            // If the document does not parse, no value check would mean anything. The whole
            // document is printed so the broken markup can be seen.
            if (!oracle.Ok()) {
                ADD_FAILURE() << "not well formed: " << escrita.xml.toStdString();
                continue;
            }
            const QString esperado = caminho.atributo ? linha.lidoAtributo : linha.lidoElemento;
            EXPECT_EQ(oracle.Text(QString::fromLatin1(caminho.xpath)), esperado);
            // Alerts are checked only for the element-text path. The attribute paths are judged
            // solely by the value the parser sees.
            if (!caminho.atributo) {
                // The alerts are joined with "|" and searched once, so the check passes when any
                // one alert carries the prohibited-character message.
                EXPECT_EQ(escrita.alertas.join(QLatin1Char('|')).contains(ERR_MSG_CARACTER_PROIBIDO), linha.alerta)
                    << escrita.alertas.join(QLatin1Char('|')).toStdString();
            }
        }
    }
}

TEST(HostileValues, SignatureValuesMustBeBase64)
{
    struct Linha {
        const char* name;
        QString valor;
        bool aceito;
    };
    // Line breaks are accepted. After parsing, "\r\n" reads back as "\n" because of XML
    // end-of-line normalization, which the expected value below mirrors. Markup, escaped markup, a
    // quote and the bad-padding row must all be refused.
    const Linha linhas[] = {
        {"digest", U("OZImXzkhvK2D0ABoXkChyiO2KxQ="), true},
        {"base64 with line breaks", U("QUJD\nREVG\r\nR0hJ"), true},
        {"empty template", QString(), true},
        {"decoded entities of a stored file", U("abc</DigestValue><x/>"), false},
        {"entity text", U("abc&lt;/DigestValue&gt;&lt;x/&gt;"), false},
        {"quote", U("QUJD\"QQ=="), false},
        {"bad padding", U("QQ="), false},
    };
    const struct {
        const char* xpath;
        const char* id;
        // The `id` is the alert code expected in the single alert raised when that field's value
        // is refused.
        std::function<void(TSignature&, const QString&)> definir;
    } campos[] = {
        {"//ds:DigestValue", "XS17", [](TSignature& s, const QString& v) { s.DigestValue = v; }},
        {"//ds:SignatureValue", "XS18", [](TSignature& s, const QString& v) { s.SignatureValue = v; }},
        {"//ds:X509Certificate", "XS21", [](TSignature& s, const QString& v) { s.X509Certificate = v; }},
    };
    for (const auto& campo : campos) {
        for (const Linha& linha : linhas) {
            SCOPED_TRACE(testing::Message() << campo.xpath << " / " << linha.name);
            // A fresh signature for each row keeps one row's alerts from carrying into the next.
            TSignature s;
            s.URI = QStringLiteral("#NFe1");
            campo.definir(s, linha.valor);
            // `GerarXML` reports the refusal as false, yet it still produces a document, which the
            // following checks inspect.
            EXPECT_EQ(s.GerarXML(), linha.aceito);
            const QString xml = s.Gerador().ArquivoFormatoXML;
            const test::XPathOracle oracle(xml.toUtf8());
            if (!oracle.Ok()) {
                ADD_FAILURE() << "not well formed: " << xml.toStdString();
                continue;
            }
            // Even on refusal, `Signature` keeps exactly three children: the refused value is
            // written as empty text rather than leaving a malformed tree.
            EXPECT_EQ(oracle.Count(QStringLiteral("/ds:Signature/*")), 3);
            EXPECT_EQ(oracle.Text(QString::fromLatin1(campo.xpath)),
                      linha.aceito ? QString(linha.valor).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                   : QString());
            if (!linha.aceito) {
                // A refused value yields exactly one alert, naming that field's code.
                EXPECT_EQ(s.Gerador().ListaDeAlertas.size(), 1);
                EXPECT_TRUE(s.Gerador().ListaDeAlertas.value(0).contains(QString::fromLatin1(campo.id)));
            }
        }
    }
}
