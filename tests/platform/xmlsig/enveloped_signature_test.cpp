/*
 * Tests enveloped XML signing and verification. One test signs an NFe fixture with the fixture
 * PKCS#12 and compares the result byte for byte with a signed fixture. The other tests sign a
 * small document built by SignWith, compare SignEnvelopedDirect with SignEnveloped, check the
 * output with the external xmlsec1 tool, and check VerifyEnveloped statuses. One test also signs
 * with a key held in a SoftHSM2 token. Sign and SignWith follow the same order: insert a template,
 * parse, register the Id attributes of the referenced element, find the Signature element, then
 * sign.
 */
#include "platform/certstore/cert_info.h"
#include "platform/certstore/pkcs12.h"
#include "platform/xmlsig/enveloped_signature.h"
#include "platform/xmlsig/xml_document.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace fiscal::xmlsig {
namespace {

using fiscal::test::ReadBytes;

// Template using RSA-SHA1, SHA-1 and inclusive C14N after the enveloped transform. Its
// DigestValue, SignatureValue and X509Certificate elements are empty, and @ID@ is a placeholder
// that Sign replaces with the reference target.
const QByteArray kTemplate =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
    "<Reference URI=\"#@ID@\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" /></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" /><DigestValue></DigestValue>"
    "</Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data><X509Certificate>"
    "</X509Certificate></X509Data></KeyInfo></Signature>";

// Signs the document: template before the last closing tag of docElement, identifiers of
// infElement registered.
QByteArray Sign(QByteArray xml, const QByteArray& docElement, const QString& infElement, const QString& id,
                const certstore::CertContext& ctx)
{
    // With id "NFe3510…", the reference URI becomes "#NFe3510…", which points at the infNFe
    // element carrying that Id.
    QByteArray tpl = kTemplate;
    tpl.replace("@ID@", id.toUtf8());
    // With docElement "NFe", the closing tag is "</NFe>". Inserting the template just before its
    // last occurrence makes Signature the last child of the NFe element.
    const QByteArray closing = "</" + docElement + ">";
    xml.insert(xml.lastIndexOf(closing), tpl);
    XmlError err;
    XmlDocPtr doc = ParseXml(xml, &err);
    // EXPECT rather than ASSERT is used here because gtest's ASSERT macros only work in functions
    // returning void.
    EXPECT_TRUE(doc) << err.message.toStdString();
    if (!doc)
        return {};
    // The Id attributes of infElement must be registered so that the "#id" reference can resolve
    // to that element.
    EXPECT_EQ(RegisterIds(doc.get(), infElement, QString()), IdStatus::Ok);
    // The declaration string binds the prefix ds to the XMLDSig namespace. Without it, the XPath
    // could not match Signature, which uses that namespace as its default.
    xmlNode* sig = SelectSingleNode(doc.get(), QStringLiteral(".//ds:Signature"),
                                    QStringLiteral("xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""));
    EXPECT_NE(sig, nullptr);
    const SignOutcome r = SignEnveloped(sig, ctx.Key(), ctx.Cert());
    EXPECT_TRUE(r.Ok()) << r.code << " " << r.message.toStdString();
    // The document is serialized unformatted, and then every newline is removed before the byte
    // comparison.
    QByteArray out = SerializeXml(doc.get(), false);
    out.replace("\n", "");
    return out;
}

TEST(EnvelopedSignature, SignsTheNFeVectorByteForByte)
{
    // xmlsec has to be initialized before this test signs anything.
    ASSERT_EQ(InitXmlSec(), XmlSecInit::Ok);
    FISCAL_REQUIRE_SHARED(unsigned_, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    FISCAL_REQUIRE_SHARED(signed_, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/certificado_teste.pfx");
    // "associacao" is the password of the fixture PFX. The later tests pass Cert().password in the
    // same position.
    const auto p = certstore::ParsePfx(ReadBytes(pfx), "associacao");
    ASSERT_EQ(p.error, certstore::PfxError::None);
    const QByteArray out = Sign(ReadBytes(unsigned_), "NFe", "infNFe",
                                "NFe35101158716523000119550010000000011003000000", *p.context);
    // An exact match is possible because RSA PKCS#1 v1.5 signatures are deterministic for a given
    // key and input.
    EXPECT_EQ(out, ReadBytes(signed_));
}

}  // namespace
}  // namespace fiscal::xmlsig

#include "tests/support/test_pki.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <libp11.h>

#include <cstdlib>

namespace fiscal::xmlsig {
namespace {

// Builds a Signature with inclusive C14N canonicalization and the caller's reference URI,
// signature method, digest method and transforms. DigestValue, SignatureValue and X509Data are
// left empty. For example, an empty uri references the whole document instead of one element.
QByteArray Template(const char* uri, const char* method, const char* digest, const char* transforms)
{
    return QByteArray("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                      "<SignatureMethod Algorithm=\"") +
           method + "\"/><Reference URI=\"" + uri + "\"><Transforms>" + transforms +
           "</Transforms><DigestMethod Algorithm=\"" + digest +
           "\"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>";
}

// Enveloped-signature followed by inclusive C14N, the same transform pair as kTemplate.
const char* const kEnvC14n = "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                             "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>";

// An empty error means success; on failure, xml is empty and error holds the reason.
struct Signed {
    QByteArray xml;
    QString error;
};

// The document includes cases canonicalization must handle. There is whitespace before inf,
// attributes out of order ("b" before "a"), non-ASCII text and an empty element. The template is
// appended as the root's last child. When direct is true, SignEnvelopedDirect is used instead of
// SignEnveloped.
Signed SignWith(bool direct, const QByteArray& tpl, EVP_PKEY* key, X509* cert)
{
    const QByteArray xml = "<r xmlns=\"urn:r\">\n  <inf Id=\"I1\" b=\"2\" a=\"1\"><v>ação</v><e/></inf>" + tpl + "</r>";
    XmlDocPtr doc = ParseXml(xml);
    if (!doc)
        return {{}, QStringLiteral("parse")};
    // Registers the Id "I1" on inf so that "#I1" resolves. The returned status is not checked
    // here.
    RegisterIds(doc.get(), QStringLiteral("inf"), QString());
    xmlNode* sig = FindElement(xmlDocGetRootElement(doc.get()), QStringLiteral("Signature"));
    const SignOutcome r = direct ? SignEnvelopedDirect(sig, key, cert) : SignEnveloped(sig, key, cert);
    if (!r.Ok())
        return {{}, r.message};
    return {SerializeXml(doc.get(), false), QString()};
}

// Writes the document to a temporary file and runs xmlsec1 --verify on it. --insecure skips
// certificate chain checking, and --id-attr:Id inf registers the Id attribute of inf elements.
// Returns xmlsec1's exit code, where 0 means the signature verified, or -1 if the process did not
// exit normally.
int XmlSec1Verify(const QByteArray& xml)
{
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("s.xml")));
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--insecure"),
                                        QStringLiteral("--id-attr:Id"), QStringLiteral("inf"), f.fileName()});
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The test certificate and key from the shared test PKI, used by every test below the first one.
const test::TestCert& Cert()
{
    test::TestCertSpec spec;
    spec.name = QStringLiteral("xmlsig-engine");
    spec.subject = QStringLiteral("/C=BR/O=Teste/CN=ASSINADOR:11222333000181");
    return test::TestPki::Shared().Issue(spec);
}

// For each template, the direct and the xmlsec signing paths must produce identical bytes that
// xmlsec1 accepts. Each result must also contain exactly one X509Certificate, added to the
// X509Data element that the template leaves empty.
TEST(EnvelopedSignature, OwnCanonicalFormAgreesWithXmlSec)
{
    const auto p = certstore::ParsePfx(Cert().pfx, Cert().password);
    ASSERT_EQ(p.error, certstore::PfxError::None);
    struct Row {
        const char* name;
        QByteArray tpl;
    };
    const char* env = "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
    const Row rows[] = {
        {"rsa-sha1 by identifier", Template("#I1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                                            "http://www.w3.org/2000/09/xmldsig#sha1", kEnvC14n)},
        {"rsa-sha256", Template("#I1", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
                                "http://www.w3.org/2001/04/xmlenc#sha256", kEnvC14n)},
        {"rsa-sha512", Template("#I1", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
                                "http://www.w3.org/2001/04/xmlenc#sha512", kEnvC14n)},
        {"whole document", Template("", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                                    "http://www.w3.org/2000/09/xmldsig#sha1", kEnvC14n)},
        {"enveloped transform only", Template("#I1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                                              "http://www.w3.org/2000/09/xmldsig#sha1", env)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Signed a = SignWith(true, r.tpl, p.context->Key(), p.context->Cert());
        const Signed b = SignWith(false, r.tpl, p.context->Key(), p.context->Cert());
        ASSERT_TRUE(a.error.isEmpty()) << a.error.toStdString();
        ASSERT_TRUE(b.error.isEmpty()) << b.error.toStdString();
        // Byte equality holds because both calls sign the same input with the same key and
        // deterministic RSA.
        EXPECT_EQ(a.xml, b.xml);
        EXPECT_EQ(XmlSec1Verify(a.xml), 0);
        EXPECT_EQ(a.xml.count("<X509Certificate>"), 1);
    }
}

TEST(EnvelopedSignature, OtherTemplatesGoThroughXmlSec)
{
    const auto p = certstore::ParsePfx(Cert().pfx, Cert().password);
    ASSERT_EQ(p.error, certstore::PfxError::None);
    const QByteArray exclusive = Template(
        "#I1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1",
        "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>");
    // With exclusive C14N as the second transform, signing with direct set to true must still
    // produce a signature that xmlsec1 accepts.
    const Signed s = SignWith(true, exclusive, p.context->Key(), p.context->Cert());
    ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_EQ(XmlSec1Verify(s.xml), 0);

    // A reference outside the document is refused, not fetched.
    const Signed remote = SignWith(false, Template("http://127.0.0.1:9/x", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                                                   "http://www.w3.org/2000/09/xmldsig#sha1", kEnvC14n),
                                   p.context->Key(), p.context->Cert());
    // Only checks that an error was returned; the message itself is not checked.
    EXPECT_FALSE(remote.error.isEmpty());
}

// Verifies one signed document against each row's certificate bytes and checks the status
// VerifyEnveloped returns.
TEST(EnvelopedSignature, VerificationStatuses)
{
    const auto p = certstore::ParsePfx(Cert().pfx, Cert().password);
    ASSERT_EQ(p.error, certstore::PfxError::None);
    const Signed s = SignWith(true, Template("#I1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                                             "http://www.w3.org/2000/09/xmldsig#sha1", kEnvC14n),
                              p.context->Key(), p.context->Cert());
    ASSERT_TRUE(s.error.isEmpty());
    test::TestCertSpec other;
    other.name = QStringLiteral("xmlsig-other");
    other.subject = QStringLiteral("/C=BR/O=Teste/CN=OUTRO");
    other.bits = 3072;  // a key of its own
    const QByteArray otherDer = test::TestPki::Shared().Issue(other).certDer;
    struct Row {
        const char* name;
        QByteArray xml;
        QByteArray der;
        VerifyStatus status;
    };
    // Changing signed content or supplying a different key gives Invalid. Empty bytes or bytes
    // that are not DER give BadCertificate.
    const Row rows[] = {
        {"valid", s.xml, Cert().certDer, VerifyStatus::Valid},
        {"altered content", QByteArray(s.xml).replace("ação", "acao"), Cert().certDer, VerifyStatus::Invalid},
        {"another certificate", s.xml, otherDer, VerifyStatus::Invalid},
        {"no certificate", s.xml, QByteArray(), VerifyStatus::BadCertificate},
        {"garbage certificate", s.xml, "garbage", VerifyStatus::BadCertificate},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XmlDocPtr doc = ParseXml(r.xml);
        ASSERT_TRUE(doc);
        // Ids are registered again because each row parses a new document.
        RegisterIds(doc.get(), QStringLiteral("inf"), QString());
        xmlNode* sig = FindElement(xmlDocGetRootElement(doc.get()), QStringLiteral("Signature"));
        EXPECT_EQ(VerifyEnveloped(sig, r.der).status, r.status);
    }
}

// A key that never leaves a PKCS#11 token (SoftHSM2) signs through the same engine.
TEST(EnvelopedSignature, TokenKeySigns)
{
    // Skips the test when the SoftHSM2 module is not at this path.
    const char* module = "/usr/lib/softhsm/libsofthsm2.so";
    if (!QFile::exists(QString::fromLatin1(module)))
        GTEST_SKIP() << "SoftHSM2 is not installed";
    test::TempDir dir;
    QDir().mkpath(dir.File(QStringLiteral("tokens")));
    QFile conf(dir.File(QStringLiteral("softhsm2.conf")));
    conf.open(QIODevice::WriteOnly);
    // Writes a private SoftHSM2 configuration whose token directory is inside the temporary
    // folder.
    conf.write("directories.tokendir = " + dir.File(QStringLiteral("tokens")).toUtf8() +
               "\nobjectstore.backend = file\nlog.level = ERROR\n");
    conf.close();
    // Points both softhsm2-util and the loaded module at that configuration. The variable stays
    // set for the rest of the process.
    qputenv("SOFTHSM2_CONF", conf.fileName().toUtf8());
    // Returns an empty string on exit code 0, and otherwise the merged output, so that a failing
    // ASSERT shows the tool's message.
    auto run = [](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("softhsm2-util"), args);
        p.waitForFinished(60000);
        return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAll());
    };
    // --free initializes the token in any free slot, with user PIN 1234 and SO PIN 5678.
    ASSERT_EQ(run({"--init-token", "--free", "--label", "xmlsig", "--pin", "1234", "--so-pin", "5678"}), QString());
    // Imports the test key into the token under label "k", where it is used only through PKCS#11.
    ASSERT_EQ(run({"--import", Cert().keyFile, "--token", "xmlsig", "--label", "k", "--id", "01", "--pin", "1234"}),
              QString());

    PKCS11_CTX* ctx = PKCS11_CTX_new();
    ASSERT_EQ(PKCS11_CTX_load(ctx, module), 0);
    PKCS11_SLOT* slotList = nullptr;
    unsigned int nslotList = 0;
    ASSERT_EQ(PKCS11_enumerate_slots(ctx, &slotList, &nslotList), 0);
    // Picks a slot that has a token, which here is the one just initialized.
    PKCS11_SLOT* slot = PKCS11_find_token(ctx, slotList, nslotList);
    ASSERT_NE(slot, nullptr);
    // The second argument 0 logs in as the normal user rather than the security officer, using the
    // user PIN from above.
    ASSERT_EQ(PKCS11_login(slot, 0, "1234"), 0);
    PKCS11_KEY* keys = nullptr;
    unsigned int nkeys = 0;
    ASSERT_EQ(PKCS11_enumerate_keys(slot->token, &keys, &nkeys), 0);
    ASSERT_GE(nkeys, 1u);
    // The EVP_PKEY refers to the key held in the token. The certificate comes separately from DER
    // because only the key was imported.
    EVP_PKEY* key = PKCS11_get_private_key(&keys[0]);
    ASSERT_NE(key, nullptr);
    certstore::X509Ptr cert = certstore::CertFromDer(Cert().certDer);

    const QByteArray tpl = Template("#I1", "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
                                    "http://www.w3.org/2001/04/xmlenc#sha256", kEnvC14n);
    // Signs through the direct path, with the signing operation done by the token.
    const Signed s = SignWith(true, tpl, key, cert.get());
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_EQ(XmlSec1Verify(s.xml), 0);
    // Resources are released in the reverse order of their creation: key, slots, module, then
    // context.
    EVP_PKEY_free(key);
    PKCS11_release_all_slots(ctx, slotList, nslotList);
    PKCS11_CTX_unload(ctx);
    PKCS11_CTX_free(ctx);
}

}  // namespace
}  // namespace fiscal::xmlsig
