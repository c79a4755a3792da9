/*
 * Checks the XML layer's parsing, identifier registration, canonical form, XPath selection and
 * schema validation, mostly as tables of rows, each under SCOPED_TRACE so a failing row names
 * itself. ParseXml produces the document that every other call here takes. Canonicalize is checked
 * both against hand-written expected bytes and against CanonicalizeLibXml for every element of
 * fixture and synthetic documents. Schema tests write .xsd files into a TempDir so that
 * ValidateSchema reads them from disk, including after they are rewritten.
 */
#include "platform/xmlsig/xml_document.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fiscal::xmlsig {
namespace {

QString WriteFile(const test::TempDir& dir, const QString& name, const QByteArray& content)
{
    QFile f(dir.File(name));
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return f.fileName();
}

// Each row's mustNotContain is text that can only appear if the parser expanded an entity, read a
// file or applied a DTD attribute default. Both the plain serialization and the canonical form of
// the root are checked. In the bomb row, z expands to ten y's of ten x's of ten characters, 1000
// x's in all, so any run of 20 x's shows that at least partial expansion happened.
TEST(XmlDocument, ParsingExpandsNothingAndLoadsNothing)
{
    test::TempDir dir;
    // This content is reachable only through the external entity in the second row.
    const QString secret = WriteFile(dir, QStringLiteral("secret.txt"), "SEGREDO-LOCAL");
    const QString dtd = WriteFile(dir, QStringLiteral("ext.dtd"), "<!ATTLIST a padrao CDATA \"DEFAULTED\">");
    struct Row {
        const char* name;
        QByteArray xml;
        const char* mustNotContain;
        bool mayRefuse = false;  // refusing the document is safe too
    };
    const Row rows[] = {
        {"internal entity", "<!DOCTYPE a [<!ENTITY e \"EXPANDIDO\">]><a>&e;</a>", "EXPANDIDO"},
        {"external file entity",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret.toUtf8() + "\">]><a>&e;</a>", "SEGREDO-LOCAL"},
        {"external DTD with attribute defaults", "<!DOCTYPE a SYSTEM \"file://" + dtd.toUtf8() + "\"><a/>",
         "DEFAULTED"},
        {"internal attribute default", "<!DOCTYPE a [<!ATTLIST a padrao CDATA \"DEFAULTED\">]><a/>", "padrao="},
        {"entity expansion bomb",
         "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;\">"
         "<!ENTITY z \"&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;\">]><a>&z;</a>",
         "xxxxxxxxxxxxxxxxxxxx", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XmlError err;
        XmlDocPtr doc = ParseXml(r.xml, &err);
        // Only the bomb row may be refused outright; every other row must parse and then be
        // checked.
        if (!doc && r.mayRefuse)
            continue;
        ASSERT_TRUE(doc) << err.message.toStdString();
        const QByteArray out = SerializeNode(doc.get(), xmlDocGetRootElement(doc.get()), false);
        EXPECT_FALSE(out.contains(r.mustNotContain)) << out.toStdString();
        QByteArray c14n;
        // A null apex canonicalizes the whole document, as the rows in CanonicalFormOfSubtrees
        // show.
        Canonicalize(doc.get(), nullptr, c14n);
        EXPECT_FALSE(c14n.contains(r.mustNotContain)) << c14n.toStdString();
    }
}

TEST(XmlDocument, ParseErrorsCarryPosition)
{
    struct Row {
        const char* name;
        QByteArray xml;
        int line;
    };
    const Row rows[] = {
        {"mismatched tag", "<a>\n<b></a>", 2},
        {"empty", "", -1},
        {"text only", "texto", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XmlError err;
        EXPECT_FALSE(ParseXml(r.xml, &err));
        EXPECT_TRUE(err.IsSet());
        if (r.line >= 0) {
            EXPECT_EQ(err.line, r.line);
        }
        EXPECT_FALSE(err.message.isEmpty());
    }
}

// A non-empty element name registers Id only on elements of that name, and an empty name registers
// it on every element. In row one, x also has Id="A" but is not registered, so the result is Ok.
// In the fourth row, the DTD already makes x's Id an ID, so inf's "A" collides. In the last row,
// the same attribute declared and registered counts once.
TEST(XmlDocument, IdentifiersAndDuplicates)
{
    struct Row {
        const char* name;
        QByteArray xml;
        const char* element;
        IdStatus status;
    };
    const Row rows[] = {
        {"one", "<r><inf Id=\"A\"/><x Id=\"A\"/></r>", "inf", IdStatus::Ok},
        {"two of the element", "<r><inf Id=\"A\"/><inf Id=\"A\"/></r>", "inf", IdStatus::Duplicate},
        {"every element when none named", "<r><inf Id=\"A\"/><x Id=\"A\"/></r>", "", IdStatus::Duplicate},
        {"an identifier the document declares elsewhere",
         "<!DOCTYPE r [<!ATTLIST x Id ID #IMPLIED>]><r><x Id=\"A\"/><inf Id=\"A\"/></r>", "inf", IdStatus::Duplicate},
        {"the same attribute declared and registered", "<!DOCTYPE r [<!ATTLIST inf Id ID #IMPLIED>]><r><inf Id=\"A\"/></r>",
         "inf", IdStatus::Ok},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XmlDocPtr doc = ParseXml(r.xml);
        ASSERT_TRUE(doc);
        EXPECT_EQ(RegisterIds(doc.get(), QString::fromLatin1(r.element), QString()), r.status);
        // On Ok, "A" must resolve to the inf element and not to the x that shares the value.
        if (r.status == IdStatus::Ok) {
            ASSERT_NE(ElementById(doc.get(), QStringLiteral("A")), nullptr);
            EXPECT_EQ(NodeName(ElementById(doc.get(), QStringLiteral("A"))), QStringLiteral("inf"));
        }
    }
}

// The expected strings show the rules: the namespaces in scope are written on the apex, attributes
// are sorted (a before b), empty elements become start and end pairs, and the XML declaration and
// comments are dropped. The apex s keeps its own default namespace and inherits xmlns:p, but not
// the urn:r default that it overrides. An apex inside the excluded subtree yields false and no
// bytes.
TEST(XmlDocument, CanonicalFormOfSubtrees)
{
    XmlDocPtr doc = ParseXml("<?xml version=\"1.0\"?><r xmlns=\"urn:r\" xmlns:p=\"urn:p\"><inf b=\"2\" a='1'><v/>"
                             "<s xmlns=\"urn:s\"><k/></s></inf><!-- c --></r>");
    ASSERT_TRUE(doc);
    xmlNode* inf = FindElement(xmlDocGetRootElement(doc.get()), QStringLiteral("inf"));
    xmlNode* s = FindElement(xmlDocGetRootElement(doc.get()), QStringLiteral("s"));
    ASSERT_TRUE(inf && s);
    struct Row {
        const char* name;
        xmlNode* node;
        xmlNode* exclude;
        const char* expected;
    };
    const Row rows[] = {
        {"inherited namespaces on the apex, attributes sorted, empty element expanded", inf, nullptr,
         "<inf xmlns=\"urn:r\" xmlns:p=\"urn:p\" a=\"1\" b=\"2\"><v></v><s xmlns=\"urn:s\"><k></k></s></inf>"},
        {"a subtree left out", inf, s, "<inf xmlns=\"urn:r\" xmlns:p=\"urn:p\" a=\"1\" b=\"2\"><v></v></inf>"},
        {"whole document without comments", nullptr, nullptr,
         "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\"><inf a=\"1\" b=\"2\"><v></v><s xmlns=\"urn:s\"><k></k></s></inf></r>"},
        {"whole document without a subtree", nullptr, s,
         "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\"><inf a=\"1\" b=\"2\"><v></v></inf></r>"},
        {"an inner apex with its own default namespace", s, nullptr,
         "<s xmlns=\"urn:s\" xmlns:p=\"urn:p\"><k></k></s>"},
        {"an apex inside the subtree left out gives nothing", s, inf, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray out;
        // True is expected exactly when the expected output is non-empty.
        EXPECT_EQ(Canonicalize(doc.get(), r.node, out, r.exclude), *r.expected != '\0');
        EXPECT_EQ(out, QByteArray(r.expected));
    }
}

// Every element of a document as apex, with nothing, one child or the signature left out: the
// direct canonical writer must give what libxml2's canonicalizer gives, refusals included.
void CompararComLibXml(const QByteArray& xml, const std::string& nome)
{
    SCOPED_TRACE(nome);
    XmlDocPtr doc = ParseXml(xml);
    ASSERT_TRUE(doc) << xml.toStdString();
    std::vector<xmlNode*> elementos;
    // Depth-first walk with an explicit stack. Children are pushed last to first, so the first
    // child pops first and elementos ends in document order; only element nodes are pushed.
    std::vector<xmlNode*> pilha{xmlDocGetRootElement(doc.get())};
    while (!pilha.empty()) {
        xmlNode* n = pilha.back();
        pilha.pop_back();
        elementos.push_back(n);
        for (xmlNode* c = n->last; c; c = c->prev)
            if (c->type == XML_ELEMENT_NODE)
                pilha.push_back(c);
    }
    // This is null when the document has no Signature, and that case then repeats the no-exclusion
    // case.
    xmlNode* assinatura = FindElement(xmlDocGetRootElement(doc.get()), QStringLiteral("Signature"));
    for (xmlNode* apex : elementos) {
        // The first child node of any type, text or comment included, and null for an empty
        // element.
        xmlNode* filho = nullptr;
        for (xmlNode* c = apex->children; c && !filho; c = c->next)
            filho = c;
        // Four exclusions per apex: none, the first child, the signature and the apex's own
        // parent. The parent contains the apex, so both writers must refuse alike. For the root,
        // the parent is the document node.
        for (xmlNode* fora : {static_cast<xmlNode*>(nullptr), filho, assinatura, apex->parent}) {
            SCOPED_TRACE(NodeName(apex).toStdString() + " without " + (fora ? NodeName(fora).toStdString() : "-"));
            QByteArray direto, libxml;
            const bool ok = Canonicalize(doc.get(), apex, direto, fora);
            // Both the success flag and the bytes must agree, so refusals have to match as well as
            // output.
            EXPECT_EQ(ok, CanonicalizeLibXml(doc.get(), apex, libxml, fora));
            EXPECT_EQ(direto, libxml);
        }
    }
}

TEST(XmlDocument, DirectCanonicalFormEqualsLibXml2s)
{
    const char* const fixtures[] = {
        "fixtures/xml/nfce.xml",
        "fixtures/xml/nfce_com_qrcode.xml",
        "fixtures/xml/signNFe_modelo_65.xml",
        "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml",
        "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml",
        "fixtures/xml/exemplo_xml_sefazCancela.xml",
        "fixtures/xml/exemplo_xml_inutiliza.xml",
        "fixtures/xml/retConsStatServ.xml",
    };
    for (const char* f : fixtures) {
        // Fixtures that the shared data lacks come back as an empty path and are skipped.
        const QString caminho = test::SharedPath(QString::fromLatin1(f));
        if (!caminho.isEmpty())
            CompararComLibXml(test::ReadBytes(caminho), f);
    }

    struct Row {
        const char* name;
        QByteArray xml;
    };
    // Synthetic cases beyond the fixtures cover namespace redeclaration and undeclaration,
    // attribute order by namespace URI, escaping, PIs and comments, xml: attributes above the
    // apex, relative namespace names, entities and multi-byte UTF-8.
    const Row rows[] = {
        {"namespaces declared, redeclared, undeclared and left unused",
         "<r xmlns=\"urn:r\" xmlns:b=\"urn:b\" xmlns:a=\"urn:a\"><x xmlns:a=\"urn:a\" xmlns:b=\"urn:b2\">"
         "<y xmlns=\"\"><z xmlns=\"urn:z\"/><w/></y><a:q b:at=\"1\" a:at=\"2\" at=\"3\"/></x></r>"},
        {"attributes ordered by namespace name, not prefix",
         "<r xmlns:z=\"urn:a\" xmlns:a=\"urn:z\"><e a:k=\"1\" z:k=\"2\" z:a=\"3\" k=\"4\" b=\"5\"/></r>"},
        {"characters that are escaped",
         "<r a=\"t&#9;n&#10;r&#13;q&quot;l&lt;g&gt;&amp;\">x &amp; &lt; &gt; &#13; \" '<![CDATA[ <c> & ]]></r>"},
        {"processing instructions and comments inside",
         "<?pi0 before?><r><?pi1?><?pi2 data &#13;?><!-- c --><e><!-- d --></e></r><!-- after -->"},
        {"an xml:lang above the apex", "<r xml:lang=\"pt\"><e xml:space=\"preserve\"><f/></e></r>"},
        {"a relative namespace name", "<r><e xmlns:p=\"rel/p\"><f/></e><g/></r>"},
        {"an internal DTD with an entity", "<!DOCTYPE r [<!ENTITY e \"v\">]><r><e>&e;</e><f a=\"&e;\"/></r>"},
        {"characters beyond ASCII", "<r xmlns=\"urn:r\"><e a=\"\xC3\xA7\xE2\x82\xAC\">\xC5\x9D\xF0\x9F\x98\x80</e></r>"},
        {"empty elements and values", "<r><e a=\"\"/><f></f><g> </g></r>"},
    };
    for (const Row& r : rows)
        CompararComLibXml(r.xml, r.name);
}

TEST(XmlDocument, XPathWithSelectionNamespaces)
{
    XmlDocPtr doc = ParseXml("<r><ds:Signature xmlns:ds=\"urn:ds\"><x/></ds:Signature><Signature/></r>");
    ASSERT_TRUE(doc);
    // The selection-namespaces string may hold several declarations, with either quote style and
    // extra spaces between them.
    EXPECT_EQ(NodeNamespace(SelectSingleNode(doc.get(), QStringLiteral(".//d:Signature"),
                                             QStringLiteral("xmlns:a='urn:a'  xmlns:d=\"urn:ds\""))),
              QStringLiteral("urn:ds"));
    // Without a binding for d, nothing matches, and a malformed expression also gives null rather
    // than failing the call.
    EXPECT_EQ(SelectSingleNode(doc.get(), QStringLiteral(".//d:Signature"), QString()), nullptr);
    EXPECT_EQ(SelectSingleNode(doc.get(), QStringLiteral("(((bad"), QString()), nullptr);

    // ".//p:name" from the document is answered without the XPath engine: the same node as the
    // engine gives from the document node
    struct Row {
        const char* name;
        QByteArray xml;
        const char* xpath;
        const char* namespaces;
    };
    const Row rows[] = {
        {"the first in document order, deeper before shallower",
         "<r xmlns:s=\"urn:ds\"><a><s:Signature Id=\"1\"/></a><s:Signature Id=\"2\"/></r>", ".//ds:Signature",
         "xmlns:ds=\"urn:ds\""},
        {"the root itself", "<Signature xmlns=\"urn:ds\"><Signature/></Signature>", ".//ds:Signature",
         "xmlns:ds=\"urn:ds\""},
        {"another namespace only", "<r><Signature xmlns=\"urn:other\"/></r>", ".//ds:Signature",
         "xmlns:ds=\"urn:ds\""},
        {"a prefix declared twice", "<r><a xmlns=\"urn:1\"/><a xmlns=\"urn:2\"/></r>", ".//p:a",
         "xmlns:p=\"urn:1\" xmlns:p=\"urn:2\""},
        {"an undeclared prefix", "<r><a/></r>", ".//p:a", "xmlns:q=\"urn:1\""},
        {"names with digits, dots and dashes", "<r xmlns:p.1-x=\"urn:1\"><p.1-x:a-2.b/></r>", ".//p.1-x:a-2.b",
         "xmlns:p.1-x=\"urn:1\""},
        {"inside an entity", "<!DOCTYPE r [<!ENTITY e \"<s xmlns='urn:1'/>\">]><r>&e;</r>", ".//p:s",
         "xmlns:p=\"urn:1\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XmlDocPtr d = ParseXml(r.xml);
        ASSERT_TRUE(d);
        const QString xp = QString::fromLatin1(r.xpath), ns = QString::fromLatin1(r.namespaces);
        EXPECT_EQ(SelectSingleNode(d.get(), xp, ns),
                  SelectSingleNode(d.get(), xp, ns, reinterpret_cast<xmlNode*>(d.get())));
    }
    // For rows[0], the node found has parent a, so it is the deeper Id="1" that comes first in
    // document order, not the shallower Id="2".
    XmlDocPtr primeiro = ParseXml(rows[0].xml);
    xmlNode* achado = SelectSingleNode(primeiro.get(), QStringLiteral(".//ds:Signature"),
                                       QStringLiteral("xmlns:ds=\"urn:ds\""));
    ASSERT_NE(achado, nullptr);
    EXPECT_EQ(NodeName(achado->parent), QStringLiteral("a"));

    // Pairs come back in written order as (prefix, URI), with an empty prefix for the default
    // namespace.
    const auto decls = ParseNamespaceDeclarations(QStringLiteral("xmlns=\"urn:def\" xmlns:ds=\"urn:ds\""));
    ASSERT_EQ(decls.size(), 2);
    EXPECT_EQ(decls[0], qMakePair(QString(), QStringLiteral("urn:def")));
    EXPECT_EQ(decls[1], qMakePair(QStringLiteral("ds"), QStringLiteral("urn:ds")));
}

// The main schema imports the urn:t type through schemaLocation. The relative "tipo.xsd" resolves
// beside local.xsd in the temporary folder. The copy pointing at a loopback http address must end
// at the SchemaParse stage, and a missing file ends at ReadFailed.
TEST(XmlDocument, SchemasComeFromLocalFilesOnly)
{
    test::TempDir dir;
    const QByteArray tipo = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                            "<xs:simpleType name=\"Num\"><xs:restriction base=\"xs:string\">"
                            "<xs:pattern value=\"[0-9]+\"/></xs:restriction></xs:simpleType></xs:schema>";
    WriteFile(dir, QStringLiteral("tipo.xsd"), tipo);
    auto principal = [](const QByteArray& location) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\">"
               "<xs:import namespace=\"urn:t\" schemaLocation=\"" + location + "\"/>"
               "<xs:element name=\"n\" type=\"t:Num\"/></xs:schema>";
    };
    const QString local = WriteFile(dir, QStringLiteral("local.xsd"), principal("tipo.xsd"));
    const QString remoto = WriteFile(dir, QStringLiteral("remoto.xsd"), principal("http://127.0.0.1:9/tipo.xsd"));

    XmlDocPtr ok = ParseXml("<n>123</n>");
    XmlDocPtr bad = ParseXml("<n>12a</n>");
    ASSERT_TRUE(ok && bad);
    EXPECT_EQ(ValidateSchema(ok.get(), local).stage, SchemaStage::Valid);
    // An invalid document must carry both a message and a non-zero code.
    const SchemaResult invalid = ValidateSchema(bad.get(), local);
    EXPECT_EQ(invalid.stage, SchemaStage::Invalid);
    EXPECT_FALSE(invalid.error.message.isEmpty());
    EXPECT_NE(invalid.error.code, 0);
    EXPECT_EQ(ValidateSchema(ok.get(), remoto).stage, SchemaStage::SchemaParse);
    EXPECT_EQ(ValidateSchema(ok.get(), dir.File(QStringLiteral("nada.xsd"))).stage, SchemaStage::ReadFailed);
}


// A parsed schema is reused, yet a schema file rewritten on disk is read again, and a broken one
// is reported on every call rather than remembered as good.
TEST(XmlDocument, SchemaRereadWhenItsFileChanges)
{
    test::TempDir dir;
    auto esquema = [](const QByteArray& padrao) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"n\">"
               "<xs:simpleType><xs:restriction base=\"xs:string\"><xs:pattern value=\"" + padrao +
               "\"/></xs:restriction></xs:simpleType></xs:element></xs:schema>";
    };
    const QString xsd = WriteFile(dir, QStringLiteral("n.xsd"), esquema("[0-9]+"));
    XmlDocPtr doc = ParseXml("<n>123</n>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(ValidateSchema(doc.get(), xsd).stage, SchemaStage::Valid);
    // The second call on an unchanged file must give the same result.
    EXPECT_EQ(ValidateSchema(doc.get(), xsd).stage, SchemaStage::Valid);
    // The rewritten pattern accepts only letters, so "123" now fails, which shows the file was
    // read again.
    WriteFile(dir, QStringLiteral("n.xsd"), esquema("[a-z]{1,9}"));
    EXPECT_EQ(ValidateSchema(doc.get(), xsd).stage, SchemaStage::Invalid);
    WriteFile(dir, QStringLiteral("n.xsd"), "<xs:schema");
    EXPECT_EQ(ValidateSchema(doc.get(), xsd).stage, SchemaStage::ReadFailed);
    EXPECT_EQ(ValidateSchema(doc.get(), xsd).stage, SchemaStage::ReadFailed);
}

}  // namespace
}  // namespace fiscal::xmlsig
