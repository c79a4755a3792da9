/*
 * Exercises the fiscal base library's XML text helpers with GoogleTest: cutting tags by plain text
 * search, encoding and decoding entities and character references, finding, inserting and removing
 * the XML declaration, converting to and from UTF-8, reading INI text and building the signature
 * template. Each test passes literal strings and compares exact results, so the expectations pin
 * down behaviour to the character: how case is folded, which occurrence wins, and what empty or
 * broken input gives. The tests share no state. The helper U turns this file's UTF-8 literals into
 * QStrings so non-ASCII cases compare character for character.
 */
#include "fiscal/base/exception.h"
#include "fiscal/base/xml_utils.h"

#include "tests/support/test_support.h"

#include <QFile>

using namespace fiscal;

namespace {
// Builds a QString from a UTF-8 literal so that accented, non-Latin and emoji text in cases and
// expectations compares exactly with what the helpers return.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

// The key matches the tag name whatever its case, while the slice that comes back keeps the
// document's case. With the third argument true, the element's own start and end tags come back
// too, attributes included.
TEST(SeparaDados, CutsByTagWithoutRegardToCase)
{
    const QString xml = U("<a><retConsStatServ versao=\"4.00\"><cStat>107</cStat></retConsStatServ></a>");
    EXPECT_EQ(SeparaDados(xml, U("retconsstatserv")), U("<cStat>107</cStat>"));
    EXPECT_EQ(SeparaDados(xml, U("retConsStatServ"), true),
              U("<retConsStatServ versao=\"4.00\"><cStat>107</cStat></retConsStatServ>"));
    // CSTAT finds cStat nested two levels down: the search runs over the whole text, not only over
    // the direct children of the root.
    EXPECT_EQ(SeparaDados(xml, U("CSTAT")), U("107"));
    // An absent tag gives a null QString, not an error.
    EXPECT_EQ(SeparaDados(xml, U("xMotivo")), QString());
}

TEST(SeparaDados, EdgeCasesOfTheTextSearch)
{
    // One row of the table: input text, key, whether the element's own tags are kept, and the
    // expected slice.
    struct Case {
        const char* xml;
        const char* chave;
        bool mantem;
        const char* want;
    };
    const Case cases[] = {
        // "<Body" also starts "<BodyX": the first start tag found is the longer one
        {"<BodyX>1</BodyX><Body>2</Body>", "Body", false, "1</BodyX><Body>2"},
        // an end tag before the start tag gives nothing
        {"</x><x>1</x>", "x", false, ""},
        {"</x><x>1</x>", "x", true, ""},
        // an empty element
        {"<a><x></x></a>", "x", false, ""},
        // case of the result is kept; positions survive characters that change size when upper-cased
        {"<ß><Nome>Straße</Nome>", "nome", false, "Straße"},
        {"<nfeResultMsg>", "nfeResultMsg", false, ""},
        // the whole element ends at its end tag, not at a "/nfe" inside a namespace
        {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe/></NFe>", "NFe", true,
         "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe/></NFe>"},
    };
    // Streaming c.xml names the failing row in the assertion message.
    for (const Case& c : cases)
        EXPECT_EQ(SeparaDados(U(c.xml), U(c.chave), c.mantem), U(c.want)) << c.xml;
}

// A local name is also found after a namespace prefix such as soap: or ns2:. The kept form then
// includes the prefixed tags and the namespace attribute.
TEST(SeparaDados, FindsPrefixedElements)
{
    const QString soap = U("<soap:Envelope xmlns:soap=\"x\"><soap:Body><ns2:nfeResultMsg xmlns:ns2=\"y\">"
                           "<ret>1</ret></ns2:nfeResultMsg></soap:Body></soap:Envelope>");
    EXPECT_EQ(SeparaDados(soap, U("nfeResultMsg")), U("<ret>1</ret>"));
    EXPECT_EQ(SeparaDados(soap, U("nfeResultMsg"), true),
              U("<ns2:nfeResultMsg xmlns:ns2=\"y\"><ret>1</ret></ns2:nfeResultMsg>"));
    // Body's content is everything inside soap:Body, so the nested prefixed element comes back
    // whole, tags and all.
    EXPECT_EQ(SeparaDados(soap, U("Body")),
              U("<ns2:nfeResultMsg xmlns:ns2=\"y\"><ret>1</ret></ns2:nfeResultMsg>"));
    // With the fourth argument false the prefix search is off, so nfeResultMsg, which appears here
    // only with a prefix, is not found.
    EXPECT_EQ(SeparaDados(soap, U("nfeResultMsg"), false, false), QString());
    // the prefix search is case-sensitive
    EXPECT_EQ(SeparaDados(soap, U("nferesultmsg")), QString());
}

// SeparaDadosArray tries the keys in order and returns the first result that is not blank. Here w
// is absent and x holds only spaces, so y wins, and its " 2 " comes back trimmed as "2".
TEST(SeparaDados, ArrayTakesFirstNonBlankResult)
{
    const QString xml = U("<a><x>  </x><y> 2 </y><z>3</z></a>");
    EXPECT_EQ(SeparaDadosArray({U("w"), U("x"), U("y"), U("z")}, xml), U("2"));
    // When no key gives non-blank text, the result is a null QString.
    EXPECT_EQ(SeparaDadosArray({U("w"), U("x")}, xml), QString());
}

// RetornarConteudoEntre cuts between the first start delimiter and the next end delimiter; with
// true it keeps both delimiters.
TEST(CuttingText, RetornarConteudoEntreAndLerTagXML)
{
    EXPECT_EQ(RetornarConteudoEntre(U("abc[x]def"), U("["), U("]")), U("x"));
    EXPECT_EQ(RetornarConteudoEntre(U("abc[x]def"), U("["), U("]"), true), U("[x]"));
    // Without an end delimiter after the start one, nothing comes back, not the rest of the text.
    EXPECT_EQ(RetornarConteudoEntre(U("abc[xdef"), U("["), U("]")), QString());
    // The end delimiter is looked for only after the start delimiter, so an earlier "]" does not
    // count and the result is empty.
    EXPECT_EQ(RetornarConteudoEntre(U("abc]x[def"), U("["), U("]")), QString());
    EXPECT_EQ(RetornarConteudoEntre(U("abcdef"), U("["), U("]")), QString());

    const QString xml = U("<X509Data><X509Certificate>MIIab</X509Certificate></X509Data>");
    // LerTagXML ignores case by default; with the third argument false, lower-case x509certificate
    // no longer matches X509Certificate.
    EXPECT_EQ(LerTagXML(xml, U("x509certificate")), U("MIIab"));
    EXPECT_EQ(LerTagXML(xml, U("x509certificate"), false), QString());
    // The start tag must be exactly "<a>", so an element that carries attributes is not found.
    EXPECT_EQ(LerTagXML(U("<a b=\"1\">x</a>"), U("a")), QString());  // attributes: not found
    // no end tag: nothing (not the rest of the text)
    EXPECT_EQ(LerTagXML(U("<a>xyz"), U("a")), QString());
}

// ParseText with default arguments decodes entities in a fixed order, with "&amp;" first.
TEST(Entities, DecodeOrderAndAccentNames)
{
    // Named accent entities such as &Ccedil; and &atilde; decode to their letters, not only the
    // five XML escapes.
    EXPECT_EQ(ParseText(QByteArray("&Ccedil;&atilde;o")), U("Ção"));
    EXPECT_EQ(ParseText(QByteArray("&amp;lt;")), U("<"));  // "&amp;" first
    // Each entity is replaced in a single pass. "&amp;amp;lt;" becomes "&amp;lt;", which no longer
    // contains "&lt;", so it stays. An unknown "&x;", a lone "&" and an unterminated "&lt" are
    // left as written.
    EXPECT_EQ(ParseText(QByteArray("&amp;amp;lt; & &x; &lt")), U("&amp;lt; & &x; &lt"));
    EXPECT_EQ(ParseText(QByteArray("&&lt;&gt;&")), U("&<>&"));
    EXPECT_EQ(ParseText(QByteArray("a &quot;b&quot; &#39;c&apos; &lt;d&gt;")), U("a \"b\" 'c' <d>"));
    // Bytes are read as UTF-8 by default, so the two-byte form and &eacute; give the same é.
    EXPECT_EQ(ParseText(QByteArray("\xC3\xA9 &eacute;")), U("é é"));
    // With the third argument false, the bytes are read one per character in a single-byte code
    // page, so the lone byte also gives é.
    EXPECT_EQ(ParseText(QByteArray("\xE9 &eacute;"), true, false), U("é é"));
    // With the second argument false, ParseText encodes instead: &, <, >, " and ' become &amp;,
    // &lt;, &gt;, &quot; and &#39;.
    EXPECT_EQ(ParseText(QByteArray("a&b<c>\"d'"), false), U("a&amp;b&lt;c&gt;&quot;d&#39;"));
}

// Encoding touches only XML's special characters. Text outside Windows-1252, and a character
// outside the Basic Multilingual Plane, pass through unchanged, so encoding and then decoding
// gives the input back.
TEST(Entities, RoundTripKeepsTextOutsideCp1252)
{
    const QString texto = U("Preço € 5 < 6 & \"ŝ\" 'ąž' 😀");
    const QString codificado = ParseText(texto, false);
    EXPECT_EQ(codificado, U("Preço € 5 &lt; 6 &amp; &quot;ŝ&quot; &#39;ąž&#39; 😀"));
    EXPECT_EQ(ParseText(codificado), texto);
    // The same round trip holds for the field filter with accents kept, followed by its reverter.
    EXPECT_EQ(ReverterFiltroTextoXML(FiltrarTextoXML(false, texto, false)), texto);
    // The replacement works on whole characters, so the non-Latin letters on each side of the
    // match survive.
    EXPECT_EQ(InternalStringReplace(U("ŝ&amp;ŝ"), U("&amp;"), U("&")), U("ŝ&ŝ"));
}

TEST(FieldFilter, CleansAndReverts)
{
    // With the first argument true, the filter trims, collapses inner runs of blanks to one, turns
    // the CR LF pair into a single ";", escapes "&" and drops accents, so "Pão" becomes "Pao".
    EXPECT_EQ(FiltrarTextoXML(true, U("  Pão  &  leite\r\nfresco ")), U("Pao &amp; leite;fresco"));
    // With every flag off, accents, inner spacing and the line break stay, yet the outer blanks
    // still go and "&" is still escaped.
    EXPECT_EQ(FiltrarTextoXML(false, U("  Pão  &  leite\r\nfresco "), false, false),
              U("Pão  &amp;  leite\r\nfresco"));
    // A lone CR and a lone LF each become one separator, here the "|" given as the fifth argument.
    EXPECT_EQ(FiltrarTextoXML(true, U("a\rb\nc"), true, true, U("|")), U("a|b|c"));
    // only blanks and control characters are trimmed: a no-break space stays unless accents go
    EXPECT_EQ(FiltrarTextoXML(true, U("\x01" "a\xC2\xA0\t"), false), U("a\xC2\xA0"));
    EXPECT_EQ(FiltrarTextoXML(true, U("\x01" "a\xC2\xA0\t"), true), U("a"));
    // The reverter also trims a leading control character and decodes &amp;, while the no-break
    // space stays.
    EXPECT_EQ(ReverterFiltroTextoXML(U("\x02" "a&amp;\xC2\xA0")), U("a&\xC2\xA0"));

    struct Case {
        const char* in;
        const char* want;
    };
    // Hexadecimal character references: valid ones become their characters, including code points
    // that need two UTF-16 units. Broken ones lose only the "&#x" and ";" around them.
    const Case cases[] = {
        {"A&amp;B &#x41;", "A&B A"},
        {"&#xE9;t&#xE9;", "été"},
        {"&#x20AC; ", "€"},
        {"&#x1F600;", "😀"},
        {"x&#xZZ;y", "xZZy"},           // not hexadecimal: the digits stay
        {"x&#xD800;", "xD800"},         // a surrogate is no character
        {"end &#x41", "end A"},         // runs to the end of the text
        {"&amp;#x41;", "A"},            // decoded after the entities
        {" &lt;b&gt; &quot;&#39; ", "<b> \"'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReverterFiltroTextoXML(U(c.in)), U(c.want)) << c.in;
}

TEST(FieldFilter, ManyReferencesDecodeInOnePass)
{
    // 40,000 distinct references in one field
    QString texto;
    QString esperado;
    // The code points start at 0x10000, so each needs a surrogate pair in QString; fromUcs4 builds
    // the same pair for the expectation.
    for (char32_t cp = 0x10000; cp < 0x10000 + 40000; ++cp) {
        // arg with base 16 and width 0 writes lower-case hex without padding, so 0x10000 becomes
        // "&#x10000;".
        texto += QStringLiteral("&#x%1;").arg(static_cast<uint>(cp), 0, 16);
        esperado += QString::fromUcs4(&cp, 1);
    }
    EXPECT_EQ(ReverterFiltroTextoXML(texto), esperado);
    // a decoded "&" does not start a new reference
    EXPECT_EQ(ReverterFiltroTextoXML(U("&#x26;#x41;")), U("&#x41;"));
}

// ReverterEscapesXML decodes each escape exactly once, as an XML parser reads character data. A
// reference that decodes to "&" therefore never starts another entity.
TEST(FieldFilter, EscapesDecodeOnceAsAParserReadsThem)
{
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},                 // an escaped entity stays an entity
        {"&amp;amp;", "&amp;"},
        {"&amp;#x41;", "&#x41;"},
        {"&amp;#10;", "&#10;"},
        {"A&amp;B &lt;c&gt; &quot;d&quot; &#39;e&#39;", "A&B <c> \"d\" 'e'"},
        {"&#x41;&#xE9;&#x26;lt;", "A\xC3\xA9&lt;"},
        {"a & b &unknown; &#10;", "a & b &unknown; &#10;"},  // not one of the escapes: unchanged
        {"x&#xZZ;y", "xZZy"},                 // as ReverterFiltroTextoXML reads a broken reference
        {" &lt; ", "<"},
        {"&", "&"},
    };
    // Each input must give its expected text; the input itself is streamed to name a failure.
    for (const Case& c : cases)
        EXPECT_EQ(ReverterEscapesXML(U(c.in)), U(c.want)) << c.in;
    // what the field filter writes comes back as it was
    for (const char* texto : {"&lt;", "&amp;", "a &#10; b", "<&>\"'", "&amp;lt;&#x41;"})
        EXPECT_EQ(ReverterEscapesXML(FiltrarTextoXML(false, U(texto), false)), U(texto)) << texto;
}

TEST(Declaration, DetectInsertRemove)
{
    // A text without a declaration is not taken as UTF-8, and neither is one that declares
    // ISO-8859-1.
    EXPECT_FALSE(XmlEhUTF8(U("<a/>")));
    EXPECT_FALSE(XmlEhUTF8(U("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>")));
    // The encoding value is compared without regard to case, so "utf-8" counts.
    EXPECT_TRUE(XmlEhUTF8(U("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>")));
    EXPECT_FALSE(XmlEhUTF8(U("<?xml version=\"1.0\"                    encoding=\"UTF-8\"?>")));  // past 50
    EXPECT_FALSE(XmlEhUTF8(U("<?xml utf-8 encoding=\"x\"?>")));  // wrong order

    const QString decl = U("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // ObtemDeclaracaoXML returns the "<?xml ...?>" text itself. An opening "<?xml" with no closing
    // "?>" gives nothing.
    EXPECT_EQ(ObtemDeclaracaoXML(decl + U("<a/>")), decl);
    EXPECT_EQ(ObtemDeclaracaoXML(U("<?xml <a/>")), QString());
    // Removing leaves a text without a declaration unchanged.
    EXPECT_EQ(RemoverDeclaracaoXML(decl + U("<a/>")), U("<a/>"));
    EXPECT_EQ(RemoverDeclaracaoXML(U("<a/>")), U("<a/>"));
    // The given declaration is added only when the text has none. An existing one is kept even
    // when another is offered, and an argument that is not a declaration, such as "<xml>", is not
    // inserted.
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario(U("<a/>"), decl), decl + U("<a/>"));
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario(decl + U("<a/>"), U("<?x?>")), decl + U("<a/>"));
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario(U("<a/>"), U("<xml>")), U("<a/>"));
}

// The declaration is the one that opens the document, after a byte-order mark (as a character or as
// its UTF-8 bytes read one per character) or blanks; any other "<?...?>" is the document's own.
TEST(Declaration, OnlyTheOneOpeningTheDocument)
{
    const QString decl = U("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    const QString cdata = U("<a><![CDATA[x <?x y?> z]]></a>");
    // Row: a trace name, the text, the declaration expected from it, and the text expected once it
    // is removed.
    const struct {
        const char* nome;
        QString texto;
        QString declaracao;
        QString sem;
    } casos[] = {
        {"at the start", decl + cdata, decl, cdata},
        {"after blanks", U("\r\n ") + decl + cdata, decl, U("\r\n ") + cdata},
        {"after a byte-order mark", QChar(0xFEFF) + decl + cdata, decl, QChar(0xFEFF) + cdata},
        {"after a byte-order mark's bytes", QString::fromLatin1("\xEF\xBB\xBF") + decl + cdata, decl,
         QString::fromLatin1("\xEF\xBB\xBF") + cdata},
        {"none: an instruction in a CDATA", cdata, QString(), cdata},
        {"none: an instruction in a comment", U("<a><!-- <?x y?> --></a>"), QString(), U("<a><!-- <?x y?> --></a>")},
        {"none: an instruction inside the root", U("<a><?x y?></a>"), QString(), U("<a><?x y?></a>")},
        {"none: a declaration after the root", U("<a/>") + decl, QString(), U("<a/>") + decl},
        {"none: an instruction that is not a declaration", U("<?xml-stylesheet href=\"a\"?><a/>"), QString(),
         U("<?xml-stylesheet href=\"a\"?><a/>")},
        {"none: after text", U("x") + decl + U("<a/>"), QString(), U("x") + decl + U("<a/>")},
    };
    // For each row, both the declaration found and the text after removal are checked, so finding
    // and removing agree on which "<?...?>" is the declaration.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(ObtemDeclaracaoXML(c.texto), c.declaracao);
        EXPECT_EQ(RemoverDeclaracaoXML(c.texto), c.sem);
    }
    // a document that opens without one gets the one asked, whatever it holds
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario(cdata, decl), decl + cdata);
    // The CDATA's "<?x y?>" is not a declaration, so conversion to UTF-8 prepends a UTF-8
    // declaration to the whole text.
    EXPECT_EQ(ConverteXMLtoUTF8(cdata), decl.toUtf8() + cdata.toUtf8());
    // Converting back strips that declaration and decodes the rest, returning the original text.
    EXPECT_EQ(ConverteXMLtoNativeString(decl.toUtf8() + cdata.toUtf8()), cdata);
}

TEST(Declaration, Utf8FormConversions)
{
    // the old declaration is replaced, not kept after the new one
    const QByteArray utf8 = ConverteXMLtoUTF8(U("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é€</a>"));
    // An ISO-8859-1 declaration is replaced by the UTF-8 one, and é and € come out as their UTF-8
    // bytes.
    EXPECT_EQ(utf8, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9\xE2\x82\xAC</a>"));
    EXPECT_EQ(ConverteXMLtoUTF8(U("<a>é</a>")), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"));
    EXPECT_EQ(ConverteXMLtoUTF8(U("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>é</a>")),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>"));

    // ConverteXMLtoNativeString drops the declaration and decodes. Bytes that are not valid UTF-8
    // and have no declaration are read one byte per character, so the lone byte gives é.
    EXPECT_EQ(ConverteXMLtoNativeString(utf8), U("<a>é€</a>"));
    EXPECT_EQ(ConverteXMLtoNativeString(QByteArray("<a>\xE9</a>")), U("<a>é</a>"));
    // text whose characters are UTF-8 bytes
    EXPECT_EQ(ConverteXMLtoNativeString(U("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>Ã©</a>")), U("<a>é</a>"));
    EXPECT_EQ(ConverteXMLtoNativeString(U("<a>Ã©</a>")), U("<a>Ã©</a>"));
}

TEST(IniText, FromFileOrString)
{
    TMemIniFile ini;
    // The argument is taken as INI text here. The literal backslash sequence in the value decodes
    // to é, and section and key lookup ignore case, so "a" and "x" find A and X.
    LerIniArquivoOuString(QByteArray("[A]\nNome=Jos\\xE9\nX=1"), ini);
    EXPECT_EQ(ini.ReadString(U("A"), U("Nome")), U("José"));
    EXPECT_EQ(ini.ReadInteger(U("a"), U("x"), 0), 1);

    test::TempDir dir;
    const QString arquivo = dir.File(U("evento.ini"));
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file starts with a UTF-8 byte-order mark and uses CR LF line ends; both must be handled
    // for the value to read back as João.
    f.write("\xEF\xBB\xBF[B]\r\nNome=Jo\xC3\xA3o\r\n");
    f.close();
    // This time the bytes are the path of an existing file, so its contents are read into the same
    // object.
    LerIniArquivoOuString(arquivo.toUtf8(), ini);
    EXPECT_FALSE(ini.SectionExists(U("A")));  // previous content replaced
    EXPECT_EQ(ini.ReadString(U("B"), U("Nome")), U("João"));

    // a name that does not exist is INI text
    LerIniArquivoOuString(dir.File(U("nada.ini")).toUtf8(), ini);
    // The missing file's name is parsed as INI text that holds no sections, so the earlier section
    // B is gone.
    EXPECT_FALSE(ini.SectionExists(U("B")));
}

TEST(SignatureTemplate, ExactTextPerDigest)
{
    const QString head = U("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                           "<SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />");
    const QString refAndTransforms =
        U("<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
          "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" /></Transforms>");
    const QString tail = U("<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>");

    struct Case {
        TSSLDgst dgst;
        const char* metodo;
        const char* digest;
    };
    // MD5 has no template of its own and gets the same SHA-1 signature and digest algorithms as
    // dgstSHA1.
    const Case cases[] = {
        {TSSLDgst::dgstSHA1, "http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
        {TSSLDgst::dgstMD5, "http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1"},
        {TSSLDgst::dgstSHA256, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
         "http://www.w3.org/2001/04/xmlenc#sha256"},
        {TSSLDgst::dgstSHA512, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
         "http://www.w3.org/2001/04/xmlenc#sha512"},
    };
    for (const Case& c : cases) {
        // The expected text is assembled from fixed pieces, so every attribute, space and
        // self-closing tag must match exactly.
        const QString want = head + U("<SignatureMethod Algorithm=\"") + U(c.metodo) + U("\" />") +
                             U("<Reference URI=\"#NFe35101158716523000119550010000000011003000000\">") +
                             refAndTransforms + U("<DigestMethod Algorithm=\"") + U(c.digest) + U("\" />") + tail +
                             U("<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo></Signature>");
        // With the second argument true, KeyInfo holds an empty X509Data/X509Certificate pair, and
        // the Reference URI is "#" plus the given id.
        EXPECT_EQ(SignatureElement(U("NFe35101158716523000119550010000000011003000000"), true, QString(), c.dgst), want);
    }

    // An empty id gives URI="". The third argument goes verbatim into the Signature start tag,
    // leading space included. With false, KeyInfo stays empty.
    const QString semUri = SignatureElement(QString(), false, U(" Id=\"Ass1\""));
    EXPECT_TRUE(semUri.startsWith(U("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Ass1\"><SignedInfo>")));
    EXPECT_TRUE(semUri.contains(U("<Reference URI=\"\"><Transforms>")));
    EXPECT_TRUE(semUri.endsWith(U("<SignatureValue></SignatureValue><KeyInfo></KeyInfo></Signature>")));
    // XmlEstaAssinado is a case-blind text search for "<signature", not a parse. A truncated
    // "<signatur" fails, while "<<Signature", which is not well formed, passes.
    EXPECT_TRUE(XmlEstaAssinado(U("<a><SIGNATURE/></a>")));
    EXPECT_FALSE(XmlEstaAssinado(U("<a/>")));
    EXPECT_FALSE(XmlEstaAssinado(U("<a><signatur")));
    EXPECT_TRUE(XmlEstaAssinado(U("<<Signature")));
}

TEST(SignatureTemplate, ExtraiURI)
{
    // ExtraiURI returns the value of the Id attribute, without its quotes.
    EXPECT_EQ(ExtraiURI(U("<NFe><infNFe versao=\"4.00\" Id=\"NFe123\">")), U("NFe123"));
    // The attribute name is matched with its case, so ID is not Id.
    EXPECT_EQ(ExtraiURI(U("<evento><infEvento ID=\"x\">")), QString());
    // The second argument names another attribute to read.
    EXPECT_EQ(ExtraiURI(U("<a ref=\"R1\">"), U("ref")), U("R1"));
    // A value without its opening quote, or without its closing quote, throws ERORuDFeException,
    // each with its own message.
    try {
        ExtraiURI(U("<infNFe Id=NFe1>"));
        FAIL() << "no opening quote";
    } catch (const ERORuDFeException& e) {
        EXPECT_EQ(e.Message(), U("Não encontrei inicio do URI: aspas inicial"));
    }
    try {
        ExtraiURI(U("<infNFe Id=\"NFe1>"));
        FAIL() << "no closing quote";
    } catch (const ERORuDFeException& e) {
        EXPECT_EQ(e.Message(), U("Não encontrei inicio do URI: aspas final"));
    }
}
