// What the invoice writer puts into a document comes back as it was meant: hostile characters are
// filtered with an alert, required values are never silently empty, the signature's alerts are
// the invoice's, and a text written and read equals itself, in XML and in the TXT form.

#include "fiscal/formats/nfe_writer.h"

#include "tests/fiscal/formats/nfe_writer_fixture.h"
#include "tests/fiscal/formats/schema_check.h"
#include "tests/fiscal/formats/xpath_oracle.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

using test::Escrever;
using test::Escrita;
using test::FusoFixo;
using test::XPathOracle;

// Decodes the literal as UTF-8, so the accented and control-character values below keep the bytes
// written in the source.
QString U(const char* s) { return QString::fromUtf8(s); }

// Joins the alerts one per line, so a failing expectation prints every alert the writer raised.
QString Juntas(const QStringList& alertas) { return alertas.join(QLatin1Char('\n')); }

// A signature with placeholder values, enough for the schema.
void AssinaturaFicticia(TNFe& nfe)
{
    // All three signature values are filled so the writer emits a Signature element the schema
    // accepts; these values are not a real signature.
    nfe.signature.DigestValue = QStringLiteral("AAAA");
    nfe.signature.SignatureValue = QStringLiteral("AAAA");
    nfe.signature.X509Certificate = QStringLiteral("AAAA");
}

// A consumer invoice with its QR code, so that urlChave is written.
void ComQRCode(TNFe& nfe)
{
    // Starts from the fixture's consumer invoice; with qrCode set, infNFeSupl is written, and
    // urlChave goes inside it.
    test::PreencherNFCe(nfe);
    nfe.infNFeSupl.qrCode = QStringLiteral("https://www.nfce.fazenda.sp.gov.br/qrcode?p="
                                           "35200358716523000119650010000013051817822490|2|1|1|"
                                           "0123456789abcdef0123456789abcdef01234567");
    nfe.infNFeSupl.urlChave = QStringLiteral("https://www.nfce.fazenda.sp.gov.br/consulta");
}

// An authorised invoice: written as nfeProc with its protocol.
void ComProtocolo(TNFe& nfe)
{
    test::PreencherNFCe(nfe);
    // The protocol fields make the invoice come out as nfeProc with protNFe/infProt, which is
    // where this xMotivo is written; a non-empty nProt also makes the hostile-text test skip
    // schema validation.
    TProcNFe& p = nfe.procNFe;
    p.tpAmb = TpcnTipoAmbiente::taProducao;
    p.verAplic = QStringLiteral("SP_NFCE_PL_009_V400");
    p.chNFe = QStringLiteral("35200358716523000119650010000013051817822490");
    p.dhRecbto = EncodeDateTime(2020, 3, 11, 15, 32, 20);
    p.nProt = QStringLiteral("135200000012345");
    p.digVal = QStringLiteral("AAAA");
    p.cStat = 100;
}

// One writer path of a text: where it goes in the model, where libxml2 finds it, how the
// reader gives it back and which tag its alerts name.
struct Via {
    const char* nome;
    // Fills everything else the path needs before definir writes the text under test.
    std::function<void(TNFe&)> base;
    // Puts the tested text into the model; for obsCont and obsFisco it adds a new item to an empty
    // list, so that item is index 0 when read back.
    std::function<void(TNFe&, const QString&)> definir;
    // Evaluated by XPathOracle on the written XML, and must give prefixo plus the row's lido.
    const char* xpath;
    // Takes the text from a model filled by test::Ler, for comparison with what was written.
    std::function<QString(const TNFe&)> lido;
    // Looked for in alerts as "/tag(", next to the forbidden-character message.
    const char* tag;
    QString prefixo;  // makes the value long enough for the field's minimum size
};

// There are four paths: two attributes, one element in infNFeSupl and one inside the protocol.
// Each is crossed with every row of the hostile-text table.
const Via kVias[] = {
    {"obsCont xCampo", test::PreencherNFCe,
     [](TNFe& n, const QString& v) {
         TobsContCollectionItem& o = n.InfAdic.obsCont.New();
         o.xCampo = v;
         o.xTexto = QStringLiteral("texto");
     },
     "//n:obsCont/@xCampo", [](const TNFe& n) { return n.InfAdic.obsCont[0].xCampo; }, "xCampo", QString()},
    {"obsFisco xCampo", test::PreencherNFCe,
     [](TNFe& n, const QString& v) {
         TobsFiscoCollectionItem& o = n.InfAdic.obsFisco.New();
         o.xCampo = v;
         o.xTexto = QStringLiteral("texto");
     },
     "//n:obsFisco/@xCampo", [](const TNFe& n) { return n.InfAdic.obsFisco[0].xCampo; }, "xCampo", QString()},
    {"urlChave", ComQRCode, [](TNFe& n, const QString& v) { n.infNFeSupl.urlChave = v; }, "//n:urlChave",
     [](const TNFe& n) { return n.infNFeSupl.urlChave; }, "urlChave",
     QStringLiteral("https://www.nfce.sp.gov.br/c?")},
    {"protocol xMotivo", ComProtocolo, [](TNFe& n, const QString& v) { n.procNFe.xMotivo = v; },
     "//n:protNFe/n:infProt/n:xMotivo", [](const TNFe& n) { return n.procNFe.xMotivo; }, "xMotivo",
     QStringLiteral("Autorizado ")},
};

TEST(NFeFidelity, HostileTextsAreFilteredAndReadBack)
{
    // The schema comes from the shared test data; the validation step below needs it.
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/nfe_v4.00.xsd");
    const test::schema::Schema esquema(xsd);
    // The guard lives for the whole test, so every write in it runs under it.
    FusoFixo fuso;
    struct Linha {
        const char* nome;
        QString valor;
        QString lido;  // what libxml2 and the reader see
        bool removido;  // characters XML does not allow were dropped, with an alert
    };
    // Each value must come back with only the characters XML forbids removed. For example,
    // "a\x01b\x1Fc" loses \x01 and \x1F to give "abc". &, ", < and > must survive escaping
    // unchanged, and "&lt;&amp;" stays literal text.
    const Linha linhas[] = {
        {"control characters", U("a\x01" "b\x1F" "c"), U("abc"), true},
        {"ampersand", U("a&b=1&c"), U("a&b=1&c"), false},
        {"quote and less-than", U("q\"u<o>te"), U("q\"u<o>te"), false},
        {"all at once", U("x\x02&\"<y"), U("x&\"<y"), true},
        {"entity lookalike", U("&lt;&amp;"), U("&lt;&amp;"), false},
    };
    for (const Via& via : kVias) {
        for (const Linha& l : linhas) {
            // Twenty combinations (4 paths × 5 rows) share this body, so each failure is labelled
            // with its path and row.
            SCOPED_TRACE(testing::Message() << via.nome << " / " << l.nome);
            TNFe nfe;
            via.base(nfe);
            AssinaturaFicticia(nfe);
            // The prefix lets fields with a minimum size accept short values; every expectation
            // adds the same prefix.
            via.definir(nfe, via.prefixo + l.valor);
            const Escrita e = Escrever(nfe);
            // libxml2 parses the output independently of the reader, so a wrongly escaped & or <
            // shows up as a document that is not well formed.
            XPathOracle x(e.Utf8());
            ASSERT_TRUE(x.Ok()) << "not well formed: " << e.xml.toStdString();
            EXPECT_EQ(x.Text(QString::fromLatin1(via.xpath)), via.prefixo + l.lido);

            const QString tag = QString::fromLatin1(via.tag);
            bool nomeado = false;
            // An alert counts only if it names this field as "/tag(" and carries the
            // forbidden-character message.
            for (const QString& a : e.alertas)
                nomeado = nomeado || (a.contains(QLatin1Char('/') + tag + QLatin1Char('(')) &&
                                      a.contains(ERR_MSG_CARACTER_PROIBIDO));
            // The field's alert must appear exactly when characters were removed.
            EXPECT_EQ(nomeado, l.removido) << Juntas(e.alertas).toStdString();
            if (!l.removido) {
                // Escaping alone is not an error: rows with nothing removed must raise no alert of
                // any kind.
                EXPECT_TRUE(e.alertas.isEmpty()) << Juntas(e.alertas).toStdString();
            }
            // Validation runs only for alert-free writes without a protocol; with nProt set the
            // document is nfeProc, which this schema check does not cover.
            if (e.alertas.isEmpty() && nfe.procNFe.nProt.isEmpty()) {
                EXPECT_EQ(esquema.Validate(e.Utf8()), QStringList());
            }

            TNFe lido;
            test::Ler(e.xml, lido);
            // The reader must return the filtered text with the prefix included.
            EXPECT_EQ(via.lido(lido), via.prefixo + l.lido);
            // and written again, the same document
            EXPECT_EQ(Escrever(lido).xml, e.xml);
        }
    }
}

TEST(NFeFidelity, BillWithoutNumberIsAnAlertNotAnEmptyElement)
{
    FISCAL_REQUIRE_SHARED(xsd, "schemas/PL_009_V4/nfe_v4.00.xsd");
    const test::schema::Schema esquema(xsd);
    FusoFixo fuso;
    struct Linha {
        const char* nome;
        QString nFat;
        bool alerta;
    };
    // Only "001" survives the writer's cleaning. The absent, blank-only, control-only and
    // no-break-space rows all leave nFat empty and must raise the Y03/nFat alert.
    const Linha linhas[] = {
        {"no number", QString(), true},
        {"blanks only", U("   "), true},
        {"control characters only", U("\x01\x02"), true},
        // left with nothing once accents and odd blanks go: an empty element and no alert before
        {"a no-break space", U("\xC2\xA0"), true},
        {"a number", U("001"), false},
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.nome);
        TNFe nfe;
        test::PreencherNFe55(nfe);
        AssinaturaFicticia(nfe);
        nfe.Cobr.Fat.nFat = l.nFat;
        // vOrig and vLiq hold values, so nFat is the only thing the rows vary in the Fat group.
        nfe.Cobr.Fat.vOrig = 10;
        nfe.Cobr.Fat.vLiq = 10;
        // RetirarAcentos must be on for the no-break-space row to be emptied.
        const Escrita e = Escrever(nfe, [](TNFeW& w) { w.Gerador().Opcoes.RetirarAcentos = true; });
        bool nomeado = false;
        for (const QString& a : e.alertas)
            nomeado = nomeado || a.contains(QStringLiteral("ID:Y03/nFat("));
        EXPECT_EQ(nomeado, l.alerta) << Juntas(e.alertas).toStdString();
        // An alert must make the write fail, and no alert must let it succeed.
        EXPECT_EQ(e.ok, !l.alerta);
        // Only clean writes are validated, so the "001" row also proves the bill passes the
        // schema.
        if (e.alertas.isEmpty()) {
            EXPECT_EQ(esquema.Validate(e.Utf8()), QStringList());
        }
    }
}

TEST(NFeFidelity, SignatureAlertsAreTheInvoices)
{
    FusoFixo fuso;
    // a certificate of a real size: well beyond the signature writer's 999 characters
    const QString certificado = QString(1600, QLatin1Char('A'));
    struct Linha {
        const char* nome;
        QString digest;
        const char* alerta;  // the alert the invoice writer passes on, or nullptr
    };
    // Both bad digests must give exactly one alert, XS17 on DigestValue. Markup inside the value
    // and a three-character base64 string are both refused, while the 28-character digest must
    // pass.
    const Linha linhas[] = {
        {"stored invoice with markup in its digest", U("abc</DigestValue><x/>"), "XS17|DigestValue|Conteúdo inválido"},
        {"bad padding", U("QQ="), "XS17|DigestValue|Conteúdo inválido"},
        {"a real digest", U("OZImXzkhvK2D0ABoXkChyiO2KxQ="), nullptr},
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.nome);
        TNFe nfe;
        test::PreencherNFCe(nfe);
        nfe.signature.DigestValue = l.digest;
        nfe.signature.SignatureValue = QStringLiteral("AAAA");
        nfe.signature.X509Certificate = certificado;
        const Escrita e = Escrever(nfe, [](TNFeW& w) {
            // This format makes each alert "ID|TAG|MSG", so the whole list can be compared as
            // plain strings.
            w.Gerador().Opcoes.FormatoAlerta = QStringLiteral("%ID%|%TAG%|%MSG%");
        });
        if (l.alerta) {
            EXPECT_FALSE(e.ok);
            // Comparing with a one-element list shows the signature's alert reaches the invoice's
            // list once, and nothing else is added.
            EXPECT_EQ(e.alertas, QStringList{U(l.alerta)});
        } else {
            EXPECT_TRUE(e.ok) << Juntas(e.alertas).toStdString();
        }
        XPathOracle x(e.Utf8());
        ASSERT_TRUE(x.Ok());
        // Whether or not the digest is refused, the certificate is written in full in the ds
        // namespace.
        EXPECT_EQ(x.Text(QStringLiteral("//ds:X509Certificate")), certificado);
    }
}

TEST(NFeFidelity, TextsEqualThemselvesAfterWriteAndRead)
{
    FusoFixo fuso;
    // Each value only looks like an escape; it is plain text. For example, "&lt;" must be written
    // as "&amp;lt;" and read back as the four characters "&lt;", never "<". "&amp;lt;" catches
    // unescaping done twice.
    const QString valores[] = {
        U("&lt;"), U("&amp;"), U("&#10;"), U("<"), U("&"), U("a &lt;b&gt; & c"), U("&#x41;"), U("&quot;x&quot;"),
        U("&amp;lt;"),
    };
    for (const QString& v : valores) {
        SCOPED_TRACE(v.toStdString());
        TNFe nfe;
        test::PreencherNFCe(nfe);
        // The same value goes into element text, a prefixed text and an attribute, so element and
        // attribute escaping are both covered.
        nfe.Det[0].Prod.xProd = v;
        nfe.InfAdic.infCpl = QStringLiteral("obs ") + v;
        TobsContCollectionItem& o = nfe.InfAdic.obsCont.New();
        o.xCampo = v;
        o.xTexto = v;
        const Escrita e = Escrever(nfe);
        EXPECT_TRUE(e.ok) << Juntas(e.alertas).toStdString();
        XPathOracle x(e.Utf8());
        ASSERT_TRUE(x.Ok());
        // libxml2 must see the value itself, which shows exactly one level of escaping in the
        // output.
        EXPECT_EQ(x.Text(QStringLiteral("//n:det/n:prod/n:xProd")), v);
        EXPECT_EQ(x.Text(QStringLiteral("//n:obsCont/@xCampo")), v);

        TNFe lido;
        test::Ler(e.xml, lido);
        EXPECT_EQ(lido.Det[0].Prod.xProd, v);
        EXPECT_EQ(lido.InfAdic.infCpl, QStringLiteral("obs ") + v);
        EXPECT_EQ(lido.InfAdic.obsCont[0].xCampo, v);
        EXPECT_EQ(lido.InfAdic.obsCont[0].xTexto, v);
        // Rewriting the model that was read gives identical XML, so reading did not change any of
        // the four texts.
        EXPECT_EQ(Escrever(lido).xml, e.xml);
    }
}

TEST(NFeFidelity, StoredFilesWithOneEscapeReadAsBefore)
{
    FusoFixo fuso;
    TNFe nfe;
    test::PreencherNFCe(nfe);
    nfe.Det[0].Prod.xProd = QStringLiteral("PRODUTO");
    TobsContCollectionItem& o = nfe.InfAdic.obsCont.New();
    o.xCampo = QStringLiteral("CAMPO");
    o.xTexto = QStringLiteral("texto");
    // Starts from this writer's own output, then splices in escapes of the kind it does not
    // produce itself.
    QString xml = Escrever(nfe).xml;
    // as another program writes them: escapes, character references, single quotes
    xml.replace(QStringLiteral("<xProd>PRODUTO</xProd>"),
                QStringLiteral("<xProd>A &amp; B &lt;C&gt; &quot;D&quot; &#39;E&#39; &#x41;&#xE9;</xProd>"));
    // The attribute is single-quoted; the reader must accept that as well as double quotes.
    xml.replace(QStringLiteral("xCampo=\"CAMPO\""), QStringLiteral("xCampo='a&amp;b &lt;c&gt;'"));
    TNFe lido;
    test::Ler(xml, lido);
    EXPECT_EQ(lido.Det[0].Prod.xProd, U("A & B <C> \"D\" 'E' Aé"));
    EXPECT_EQ(lido.InfAdic.obsCont[0].xCampo, U("a&b <c>"));
}

TEST(NFeFidelity, TxtObservationFieldsCarryPlainCharacters)
{
    FusoFixo fuso;
    struct Linha {
        const char* nome;
        QString xCampo;
        QString registro;  // the field as the Z04 and Z07 records carry it
        bool alerta;
    };
    // In the TXT records, &, quotes and < stay plain and "&amp;" stays five characters. Only "|",
    // the field separator, is replaced by a blank with an alert, so "A|B" becomes "A B".
    const Linha linhas[] = {
        {"ampersand and quotes", U("A&B \"C\" <D>"), U("A&B \"C\" <D>"), false},
        {"entity lookalike", U("&amp;"), U("&amp;"), false},
        {"a bar splits no record", U("A|B"), U("A B"), true},
    };
    for (const Linha& l : linhas) {
        SCOPED_TRACE(l.nome);
        TNFe nfe;
        test::PreencherNFCe(nfe);
        TobsContCollectionItem& c = nfe.InfAdic.obsCont.New();
        c.xCampo = l.xCampo;
        c.xTexto = QStringLiteral("um");
        TobsFiscoCollectionItem& f = nfe.InfAdic.obsFisco.New();
        f.xCampo = l.xCampo;
        f.xTexto = QStringLiteral("dois");
        // The writer is driven directly because the TXT text and alerts are read from Gerador
        // after GerarXml.
        TNFeW w(&nfe);
        w.Gerador().Opcoes.RetirarAcentos = false;
        // With this option set, GerarXml also fills ArquivoFormatoTXT.
        w.Opcoes().GerarTXTSimultaneamente = true;
        w.GerarXml();
        const QString txt = w.Gerador().ArquivoFormatoTXT;
        const QStringList& alertas = w.Gerador().ListaDeAlertas;
        // The CRLFs on both sides anchor the match to a whole record, so a value split by a stray
        // bar would not match.
        EXPECT_TRUE(txt.contains(QStringLiteral("\r\nZ04|") + l.registro + QStringLiteral("|um\r\n"))) << txt.toStdString();
        EXPECT_TRUE(txt.contains(QStringLiteral("\r\nZ07|") + l.registro + QStringLiteral("|dois\r\n")))
            << txt.toStdString();
        bool nomeado = false;
        for (const QString& a : alertas)
            nomeado = nomeado || a.contains(QStringLiteral("/xCampo("));
        EXPECT_EQ(nomeado, l.alerta) << Juntas(alertas).toStdString();
    }
}

}  // namespace
}  // namespace fiscal
