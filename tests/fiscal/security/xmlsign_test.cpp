/*
 * Tests the XML signing facade TDFeSSL across its signature backends. Each test builds a facade
 * that uses OpenSSL certificates, a chosen backend and a digest. It then signs or verifies fixture
 * documents and compares the result with stored vectors, with the other backends, and with the
 * xmlsec1 and xmllint tools run as child processes. Small byte-level helpers cut a tag's text, the
 * signature or a whole element out of raw XML without parsing it, so assertions see the exact
 * output bytes. Inside the backend loops, a backend exception is recorded with ADD_FAILURE and the
 * loop moves on, so one failing backend does not hide the others' results.
 */
#include "fiscal/base/exception.h"
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/xmlsign_libxml2.h"
#include "fiscal/security/xmlsign_msxml.h"
#include "fiscal/security/xmlsign_xmlsec.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include <memory>

namespace fiscal {
namespace {

using test::ReadBytes;
using test::SharedPath;

// Relative fixture paths used by several tests. The signed NFe file is the exact expected output
// of signing the unsigned one with the NFe test certificate, as the first test demands.
#define kNFeUnsigned "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml"
#define kNFeSigned "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml"
#define kCancela "fixtures/xml/exemplo_xml_sefazCancela.xml"

// Pairs a readable name, used only in SCOPED_TRACE, with the enum value handed to
// SetSSLXmlSignLib.
struct Backend {
    const char* name;
    TSSLXmlSignLib lib;
};
// The backends that sign with a PFX loaded by the OpenSSL certificate backend.
const Backend kSigners[] = {
    {"xsMsXml", TSSLXmlSignLib::xsMsXml},
    {"xsXmlSec", TSSLXmlSignLib::xsXmlSec},
    {"xsLibXml2", TSSLXmlSignLib::xsLibXml2},
};

// Builds a fresh facade for one backend and digest, always on the OpenSSL certificate backend. An
// empty pfxFile leaves both file and password unset, which is how the verify-only helpers below
// get a facade with no certificate.
std::unique_ptr<TDFeSSL> Facade(TSSLXmlSignLib lib, const QString& pfxFile, const QByteArray& senha,
                                TSSLDgst dgst = TSSLDgst::dgstSHA1)
{
    auto f = std::make_unique<TDFeSSL>();
    f->SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    f->SetSSLXmlSignLib(lib);
    f->SetSSLDgst(dgst);
    if (!pfxFile.isEmpty()) {
        f->SetArquivoPFX(pfxFile);
        f->SetSenha(senha);
    }
    return f;
}

// Returns the text after the first open marker up to the next close marker that follows it, or an
// empty string if either is absent. Example: in "<a><b>x</b></a>" with "<b>" and "</b>", a is 3
// and b is 7, so mid(6, 1) gives "x".
QString Between(const QByteArray& xml, const char* open, const char* close)
{
    const qsizetype a = xml.indexOf(open);
    const qsizetype b = a < 0 ? -1 : xml.indexOf(close, a);
    return a < 0 || b < 0 ? QString() : QString::fromUtf8(xml.mid(a + qstrlen(open), b - a - qstrlen(open)));
}

// Cuts the signature element out of a signed document to rebuild its unsigned form. It keeps
// everything before the first "<Signature" and everything after "</Signature>", whose length is
// 12.
QByteArray WithoutSignature(const QByteArray& xml)
{
    const qsizetype a = xml.indexOf("<Signature");
    const qsizetype b = xml.indexOf("</Signature>");
    return xml.left(a) + xml.mid(b + 12);
}

// Returns the whole Signature element, both tags included, or an empty array when either marker is
// missing.
QByteArray SignatureOf(const QByteArray& xml)
{
    const qsizetype a = xml.indexOf("<Signature");
    const qsizetype b = xml.indexOf("</Signature>");
    return a < 0 || b < 0 ? QByteArray() : xml.mid(a, b + 12 - a);
}

// Collapses whitespace runs that lie between a '>' and a '<', so "<a>\n  <b/>" becomes "<a><b/>".
// Text content is left as is. This turns a pretty-printed stored file back into the flat form its
// signature covers.
QByteArray NoBlanksBetweenTags(const QByteArray& xml)
{
    return QString::fromUtf8(xml).replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><")).toUtf8();
}

// exitCode stays -1 when the tool did not finish normally, so a test that wants 0 fails instead of
// passing.
struct ToolResult {
    int exitCode = -1;
    QString output;
};

// Runs a tool and returns its exit code with stdout and stderr merged into one text, so a failing
// expectation prints the tool's own diagnostics.
ToolResult RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to 60 seconds. A timeout or a start failure returns the default result, exit code
    // -1 and no output. A crash also gives -1 but keeps the output.
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// xmlsec1's own verdict on a signed document (integrity, certificate from the document).
ToolResult XmlSec1Verify(const QByteArray& xml, const QString& infElement)
{
    // xmlsec1 reads a file, so the document is written to a temporary file and closed before the
    // run. "--id-attr:Id" with the element name lets "#Id" references resolve. "--insecure" skips
    // the certificate chain check that the test certificates would not pass.
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("signed.xml")));
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    return RunTool(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--insecure"),
                                               QStringLiteral("--id-attr:Id"), infElement, f.fileName()});
}

// Resolves both test PFX files before each test. NFeFacade uses the certificate that produced the
// NFe vector. NovoFacade uses the one that signed the stored cancellation event, with an optional
// digest.
class XmlSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        nfePfx_ = SharedPath(QStringLiteral("fixtures/certs/certificado_teste.pfx"));
        novoPfx_ = SharedPath(QStringLiteral("fixtures/certs/novo_test_certificate.pfx"));
        // An ASSERT in SetUp ends the test before its body runs when a certificate fixture cannot
        // be found.
        ASSERT_FALSE(nfePfx_.isEmpty() || novoPfx_.isEmpty());
    }
    std::unique_ptr<TDFeSSL> NFeFacade(TSSLXmlSignLib lib) { return Facade(lib, nfePfx_, "associacao"); }
    std::unique_ptr<TDFeSSL> NovoFacade(TSSLXmlSignLib lib, TSSLDgst d = TSSLDgst::dgstSHA1)
    {
        return Facade(lib, novoPfx_, "nfephp", d);
    }
    QString nfePfx_, novoPfx_;
};

// The MsXml backend must reproduce the stored vector exactly, declaration and serialization
// included.
TEST_F(XmlSign, MsXmlSignsTheNFeVectorByteForByte)
{
    FISCAL_REQUIRE_SHARED(unsignedPath, kNFeUnsigned);
    FISCAL_REQUIRE_SHARED(signedPath, kNFeSigned);
    auto f = NFeFacade(TSSLXmlSignLib::xsMsXml);
    const QByteArray out = f->Assinar(ReadBytes(unsignedPath), QStringLiteral("NFe"), QStringLiteral("infNFe"));
    EXPECT_EQ(out, ReadBytes(signedPath));
}

// The other backends may serialize differently, so this test compares only digest, signature value
// and certificate text with the vector. It also checks that the output is one line with a single
// certificate, and that xmlsec1 accepts it.
TEST_F(XmlSign, EveryBackendGivesTheVectorsSignatureAndXmlSec1AcceptsIt)
{
    FISCAL_REQUIRE_SHARED(unsignedPath, kNFeUnsigned);
    FISCAL_REQUIRE_SHARED(signedPath, kNFeSigned);
    const QByteArray vector = ReadBytes(signedPath);
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        QByteArray out;
        try {
            out = NFeFacade(b.lib)->Assinar(ReadBytes(unsignedPath), QStringLiteral("NFe"), QStringLiteral("infNFe"));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(Between(out, "<DigestValue>", "</DigestValue>"), Between(vector, "<DigestValue>", "</DigestValue>"));
        EXPECT_EQ(Between(out, "<SignatureValue>", "</SignatureValue>"),
                  Between(vector, "<SignatureValue>", "</SignatureValue>"));
        EXPECT_EQ(Between(out, "<X509Certificate>", "</X509Certificate>"),
                  Between(vector, "<X509Certificate>", "</X509Certificate>"));
        EXPECT_FALSE(out.contains('\n'));
        EXPECT_EQ(out.count("<X509Certificate>"), 1);
        const ToolResult v = XmlSec1Verify(out, QStringLiteral("infNFe"));
        EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
    }
}

TEST_F(XmlSign, OutputFormOfEachBackend)
{
    FISCAL_REQUIRE_SHARED(unsignedPath, kNFeUnsigned);
    // The application's signer keeps "<X/>"; the other two write start and end tags.
    const QByteArray msxml =
        NFeFacade(TSSLXmlSignLib::xsMsXml)->Assinar(ReadBytes(unsignedPath), "NFe", "infNFe");
    // Canonical XML writes empty elements as start and end tags, so both serialized forms give the
    // same digest. That is why the vector comparison above can pass for all three backends.
    EXPECT_TRUE(msxml.contains("<cEAN/>"));
    for (TSSLXmlSignLib lib : {TSSLXmlSignLib::xsXmlSec, TSSLXmlSignLib::xsLibXml2}) {
        const QByteArray out = NFeFacade(lib)->Assinar(ReadBytes(unsignedPath), "NFe", "infNFe");
        EXPECT_TRUE(out.contains("<cEAN></cEAN>")) << int(lib);
        EXPECT_FALSE(out.contains("/>")) << int(lib);
    }
}

// Removes the stored signature and signs again with the same key. RSA PKCS#1 v1.5 signing is
// deterministic, so every backend must produce the stored SignatureValue.
TEST_F(XmlSign, ReSigningTheCancellationEventGivesTheStoredSignature)
{
    FISCAL_REQUIRE_SHARED(cancelaPath, kCancela);
    const QByteArray stored = ReadBytes(cancelaPath);
    const QByteArray unsignedForm = WithoutSignature(stored);
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        QByteArray out;
        try {
            out = NovoFacade(b.lib)->Assinar(unsignedForm, QStringLiteral("evento"), QStringLiteral("infEvento"));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // A fixed expected digest. Comparing with a literal rather than with the stored file makes
        // the check fail if Between finds no digest at all.
        EXPECT_EQ(Between(out, "<DigestValue>", "</DigestValue>"), QStringLiteral("8505jqAtQHMa3p3MeE9817tVRGs="));
        // Every backend puts the signature before docElement's closing tag, not at the root's end.
        EXPECT_TRUE(out.contains("</Signature></evento></envEvento></nfeDadosMsg>"));
        EXPECT_EQ(Between(out, "<SignatureValue>", "</SignatureValue>"),
                  Between(stored, "<SignatureValue>", "</SignatureValue>"));
        // Only MsXml is held to the stored bytes. trimmed() drops leading and trailing whitespace
        // in the stored file that the signer does not write.
        if (b.lib == TSSLXmlSignLib::xsMsXml) {
            EXPECT_EQ(SignatureOf(out), SignatureOf(stored));
            EXPECT_EQ(out, stored.trimmed());
        }
        const ToolResult v = XmlSec1Verify(out, QStringLiteral("infEvento"));
        EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
    }
}

// Checks SHA-256 and SHA-512 signing. The expected digest lengths follow from base64: 32 bytes
// become ceil(32/3)·4 = 44 characters, and 64 bytes become 22·4 = 88.
TEST_F(XmlSign, LongerDigestsStayValidOnOneLine)
{
    FISCAL_REQUIRE_SHARED(cancelaPath, kCancela);
    const QByteArray unsignedForm = WithoutSignature(ReadBytes(cancelaPath));
    struct Row {
        TSSLDgst dgst;
        const char* method;
        int digestChars;
    };
    const Row rows[] = {
        {TSSLDgst::dgstSHA256, "xmldsig-more#rsa-sha256", 44},
        {TSSLDgst::dgstSHA512, "xmldsig-more#rsa-sha512", 88},
    };
    for (const Backend& b : kSigners) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(b.name) + " " + r.method);
            QByteArray out;
            try {
                out = NovoFacade(b.lib, r.dgst)->Assinar(unsignedForm, "evento", "infEvento");
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            EXPECT_TRUE(out.contains(r.method));
            EXPECT_EQ(Between(out, "<DigestValue>", "</DigestValue>").size(), r.digestChars);
            EXPECT_FALSE(out.contains('\n'));
            const ToolResult v = XmlSec1Verify(out, QStringLiteral("infEvento"));
            EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
            QString msg;
            // The verifying facade is built with the default digest. Success therefore shows that
            // verification follows the algorithm named in the document, not the facade's setting.
            EXPECT_TRUE(NovoFacade(b.lib)->VerificarAssinatura(out, msg, "infEvento")) << msg.toStdString();
        }
    }
}

TEST_F(XmlSign, LineBreaksInsideTheSignedPartAreGoneBeforeTheDigest)
{
    // A pretty-printed document: the signature must hold for the flattened result.
    FISCAL_REQUIRE_SHARED(nfcePath, "fixtures/xml/signNFe_modelo_65.xml");
    const QByteArray xml = ReadBytes(nfcePath);
    // Guards the premise: without line breaks in the input, the no-newline check below would prove
    // nothing.
    ASSERT_TRUE(xml.contains('\n'));
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        QByteArray out;
        try {
            out = NovoFacade(b.lib, TSSLDgst::dgstSHA512)->Assinar(xml, "NFe", "infNFe");
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_FALSE(out.contains('\n'));
        const ToolResult v = XmlSec1Verify(out, QStringLiteral("infNFe"));
        EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
    }
}

// Uses characters beyond Latin-1, including one outside the Basic Multilingual Plane, to check
// that the UTF-8 bytes come back unchanged and still verify.
TEST_F(XmlSign, CharactersOutsideTheAnsiCodePageSurvive)
{
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><infNFe Id=\"NFe1\">"
                                          "<xNome>Ĳssel € “aspas” 中文 😀</xNome></infNFe></NFe>")
                               .toUtf8();
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        QByteArray out;
        try {
            out = NovoFacade(b.lib)->Assinar(xml, "NFe", "infNFe");
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_TRUE(out.contains(QStringLiteral("Ĳssel € “aspas” 中文 😀").toUtf8()));
        EXPECT_EQ(XmlSec1Verify(out, QStringLiteral("infNFe")).exitCode, 0);
    }
}

// Each malformed input must raise ERORuDFeException with that backend's message. Any other
// exception type escapes the loop and fails the test through gtest.
TEST_F(XmlSign, SigningFailuresRaiseEachBackendsMessage)
{
    struct Row {
        const char* name;
        QByteArray xml;
        const char* docElement;
        // Message per backend, in the order of kSigners (a prefix is enough).
        const char* msgs[3];
    };
    const Row rows[] = {
        {"not well-formed", "<NFe><infNFe Id=\"NFe1\"><a></infNFe></NFe>", "NFe",
         {"Não foi possível carregar XML\r\n", "Erro: Falha ao interpretar o XML", "Erro: Falha ao interpretar o XML"}},
        {"docElement missing", "<NFe><infNFe Id=\"NFe1\"><a/></infNFe></NFe>", "xpto",
         {"Não encontrei final do elemento: </xpto>", "Não encontrei final do elemento: </xpto>",
          "Nenhum elemento encontrado"}},
        {"two elements with the identifier",
         "<NFe><infNFe Id=\"NFe1\"><a/></infNFe><infNFe Id=\"NFe1\"><b/></infNFe></NFe>", "NFe",
         {"Erro: Identificador \"Id\" repetido no XML", "Erro: Identificador \"Id\" repetido no XML",
          "Erro: Identificador \"Id\" repetido no XML"}},
    };
    for (const Row& r : rows) {
        // Indexes kSigners by position so that msgs[i] lines up with the backend being run.
        for (size_t i = 0; i < std::size(kSigners); ++i) {
            SCOPED_TRACE(std::string(r.name) + " / " + kSigners[i].name);
            try {
                NovoFacade(kSigners[i].lib)->Assinar(r.xml, r.docElement, "infNFe");
                ADD_FAILURE() << "no exception";
            } catch (const ERORuDFeException& e) {
                // A prefix match is used, so text added after the backend message, such as parser
                // details, does not break the row.
                EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(r.msgs[i]))) << e.what();
            }
        }
    }
}

// Checks that entity definitions in a DOCTYPE do not reach the signed output. One entity is
// internal; the other points to a real temporary file through a file URL.
TEST_F(XmlSign, EntitiesAreNeitherExpandedNorFetched)
{
    test::TempDir dir;
    QFile secret(dir.File(QStringLiteral("secret.txt")));
    secret.open(QIODevice::WriteOnly);
    secret.write("SEGREDO-LOCAL");
    secret.close();
    // The secret file's real path is spliced in, so its marker text would appear in the output if
    // the external entity were fetched.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                           "<!DOCTYPE NFe [<!ENTITY interno \"EXPANDIDO\">"
                           "<!ENTITY externo SYSTEM \"file://" + secret.fileName().toUtf8() + "\">]>"
                           "<NFe><infNFe Id=\"NFe1\"><a>&interno;</a><b>&externo;</b></infNFe></NFe>";
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        try {
            const QByteArray out = NovoFacade(b.lib)->Assinar(xml, "NFe", "infNFe");
            EXPECT_FALSE(out.contains("EXPANDIDO"));
            EXPECT_FALSE(out.contains("SEGREDO-LOCAL"));
        } catch (const ERORuDFeException&) {
            // Refusing to sign unexpanded entity references is fine too.
        }
        QString msg;
        bool ok = true;
        // The input is unsigned and carries entities. Verification must report false rather than
        // throw, whatever the signing step did.
        EXPECT_NO_THROW(ok = NovoFacade(b.lib)->VerificarAssinatura(xml, msg, "infNFe"));
        EXPECT_FALSE(ok);
    }
}

// The input already holds an empty signature template after infNFe.
TEST_F(XmlSign, SignInPlaceOrWithASecondTemplate)
{
    const QByteArray withTemplate =
        "<NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
        "<SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#NFe1\">"
        "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference>"
        "</SignedInfo><SignatureValue/><KeyInfo/></Signature></NFe>";
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        // Default node path: the template in the document is filled (libxml2 replaces it).
        const QByteArray inPlace = NovoFacade(b.lib)->Assinar(withTemplate, "NFe", "infNFe");
        // Counting "<Signature " with the trailing space counts start tags only. Exactly one means
        // the template was filled or replaced, not added to.
        EXPECT_EQ(inPlace.count("<Signature "), 1);
        EXPECT_EQ(XmlSec1Verify(inPlace, QStringLiteral("infNFe")).exitCode, 0);
    }
    // Another node path: the application's signer inserts a second template and signs that one.
    const QByteArray second =
        NovoFacade(TSSLXmlSignLib::xsMsXml)
            ->Assinar(withTemplate, "NFe", "infNFe", "(.//ds:Signature)[2]");
    EXPECT_EQ(second.count("<Signature "), 2);
    EXPECT_TRUE(second.contains("<DigestValue/>"));
}

// With no Id on infEvento, every backend must sign with an empty Reference URI, which XML-DSig
// defines as the whole document. Both xmlsec1 and the backend's own verifier must accept it.
TEST_F(XmlSign, WithoutIdentifierTheWholeDocumentIsSigned)
{
    const QByteArray xml = "<evento><infEvento><a>1</a></infEvento></evento>";
    for (const Backend& b : kSigners) {
        SCOPED_TRACE(b.name);
        const QByteArray out = NovoFacade(b.lib)->Assinar(xml, "evento", "infEvento");
        EXPECT_TRUE(out.contains("<Reference URI=\"\">"));
        EXPECT_EQ(XmlSec1Verify(out, QStringLiteral("infEvento")).exitCode, 0);
        QString msg;
        EXPECT_TRUE(NovoFacade(b.lib)->VerificarAssinatura(out, msg, "infEvento")) << msg.toStdString();
    }
}

// Only a UTF-8 declaration survives signing. With no declaration the output starts with the root,
// and an ISO-8859-1 declaration is dropped.
TEST_F(XmlSign, DeclarationHandling)
{
    const QByteArray body = "<NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>";
    struct Row {
        const char* name;
        QByteArray input;
        const char* starts;
    };
    const Row rows[] = {
        {"UTF-8 declaration kept", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe>"},
        {"none stays none", body, "<NFe>"},
        {"another encoding loses its declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body,
         "<NFe>"},
    };
    for (const Row& r : rows) {
        for (const Backend& b : kSigners) {
            SCOPED_TRACE(std::string(r.name) + " / " + b.name);
            try {
                const QByteArray out = NovoFacade(b.lib)->Assinar(r.input, "NFe", "infNFe");
                EXPECT_TRUE(out.startsWith(r.starts)) << out.left(60).toStdString();
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

// Four threads, each with its own facade, sign concurrently. The backend is picked by t % 3, so
// threads 0 to 3 use MsXml, XmlSec, LibXml2 and MsXml again.
TEST_F(XmlSign, ThreadsSignAtTheSameTime)
{
    FISCAL_REQUIRE_SHARED(cancelaPath, kCancela);
    const QByteArray unsignedForm = WithoutSignature(ReadBytes(cancelaPath));
    const QString expected = Between(ReadBytes(cancelaPath), "<SignatureValue>", "</SignatureValue>");
    std::vector<std::thread> threads;
    // Atomic because all threads increment it. unsignedForm and expected are captured by
    // reference, which holds only because every thread is joined before they go out of scope.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto f = NovoFacade(kSigners[t % std::size(kSigners)].lib);
            for (int i = 0; i < 5; ++i) {
                try {
                    const QByteArray out = f->Assinar(unsignedForm, "evento", "infEvento");
                    QString msg;
                    // A round counts only if the signature matches the stored one and the same
                    // facade verifies it. An exception is swallowed and simply leaves that round
                    // uncounted.
                    if (Between(out, "<SignatureValue>", "</SignatureValue>") == expected &&
                        f->VerificarAssinatura(out, msg, "infEvento"))
                        ++good;
                } catch (const Exception&) {
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // 4 threads × 5 rounds: every round in every thread must succeed.
    EXPECT_EQ(good.load(), 20);
}

// The xsMsXmlCapicom signer needs its own certificate class. With the OpenSSL certificate backend
// it must fail with exactly this configuration message.
TEST_F(XmlSign, CapicomSignerRefusesAnotherCertificateBackend)
{
    auto f = NovoFacade(TSSLXmlSignLib::xsMsXmlCapicom);
    try {
        f->Assinar("<NFe><infNFe Id=\"NFe1\"/></NFe>", "NFe", "infNFe");
        ADD_FAILURE() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Erro de configuração. SSLCryptClass não é TDFeCapicom"));
    }
}

TEST_F(XmlSign, XmlSecWithoutAKeyGivesItsMessages)
{
    // No certificate configured, and a wrong password: the certificate backend says why.
    TDFeSSL f;
    f.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    f.SetSSLXmlSignLib(TSSLXmlSignLib::xsXmlSec);
    // Only the base Exception type is required here, not a particular message.
    EXPECT_THROW(f.Assinar("<NFe><infNFe Id=\"NFe1\"/></NFe>", "NFe", "infNFe"), Exception);
    f.SetArquivoPFX(novoPfx_);
    f.SetSenha("errada");
    EXPECT_THROW(f.Assinar("<NFe><infNFe Id=\"NFe1\"/></NFe>", "NFe", "infNFe"), Exception);
}

}  // namespace
}  // namespace fiscal

namespace fiscal {
namespace {

// The four signature backends as verifiers (the CAPICOM signer verifies as its base).
const Backend kVerifiers[] = {
    {"xsMsXml", TSSLXmlSignLib::xsMsXml},
    {"xsMsXmlCapicom", TSSLXmlSignLib::xsMsXmlCapicom},
    {"xsXmlSec", TSSLXmlSignLib::xsXmlSec},
    {"xsLibXml2", TSSLXmlSignLib::xsLibXml2},
};

// Keeps the verifier's boolean, its message and any exception message apart, so tests can demand a
// clean false with no exception.
struct Verdict {
    bool ok = false;
    QString msg;
    QString exception;
};

// The facade has no certificate loaded, so any key used to verify comes from the document. An
// exception is caught and stored rather than failing the test at once.
Verdict Verify(TSSLXmlSignLib lib, const QByteArray& xml, const QString& infElement)
{
    Verdict v;
    auto f = Facade(lib, QString(), QByteArray());
    try {
        v.ok = f->VerificarAssinatura(xml, v.msg, infElement);
    } catch (const Exception& e) {
        v.exception = e.Message();
    }
    return v;
}

// Pretty-printed stored files verify only with blanks removed. nfce.xml must fail even when
// flattened.
TEST(XmlSignVerify, StoredDocuments)
{
    FISCAL_REQUIRE_SHARED(nfe, kNFeSigned);
    FISCAL_REQUIRE_SHARED(cancela, kCancela);
    FISCAL_REQUIRE_SHARED(qrcode, "fixtures/xml/nfce_com_qrcode.xml");
    FISCAL_REQUIRE_SHARED(inutiliza, "fixtures/xml/exemplo_xml_inutiliza.xml");
    FISCAL_REQUIRE_SHARED(nfce, "fixtures/xml/nfce.xml");
    struct Row {
        const char* name;
        QByteArray xml;
        const char* infElement;
        bool valid;
    };
    const Row rows[] = {
        {"NFe vector", ReadBytes(nfe), "infNFe", true},
        {"cancellation event", ReadBytes(cancela), "infEvento", true},
        {"NFC-e with QR code, blanks removed", NoBlanksBetweenTags(ReadBytes(qrcode)), "infNFe", true},
        {"voiding request, blanks removed", NoBlanksBetweenTags(ReadBytes(inutiliza)), "infInut", true},
        {"NFC-e with QR code as stored", ReadBytes(qrcode), "infNFe", false},
        {"voiding request as stored", ReadBytes(inutiliza), "infInut", false},
        {"nfce.xml, blanks removed", NoBlanksBetweenTags(ReadBytes(nfce)), "infNFe", false},
    };
    for (const Row& r : rows) {
        // a stored file, pretty-printed or not, verifies exactly when xmlsec1 says it does
        const ToolResult x = XmlSec1Verify(r.xml, QString::fromLatin1(r.infElement));
        // xmlsec1 first rules on each row, so a fixture whose expectation is wrong shows up apart
        // from the backends.
        EXPECT_EQ(x.exitCode == 0, r.valid) << r.name << ": " << x.output.toStdString();
        for (const Backend& b : kVerifiers) {
            SCOPED_TRACE(std::string(r.name) + " / " + b.name);
            const Verdict v = Verify(b.lib, r.xml, QString::fromLatin1(r.infElement));
            EXPECT_TRUE(v.exception.isEmpty()) << v.exception.toStdString();
            EXPECT_EQ(v.ok, r.valid) << v.msg.toStdString();
            // An accepted signature must come with an empty message.
            if (v.ok) {
                EXPECT_TRUE(v.msg.isEmpty());
            }
        }
    }
}

// Each tampered variant must return false without throwing, with a backend-specific message where
// one is listed.
TEST(XmlSignVerify, TamperedDocumentsAreRejectedWithoutException)
{
    FISCAL_REQUIRE_SHARED(nfe, kNFeSigned);
    FISCAL_REQUIRE_SHARED(cancela, kCancela);
    FISCAL_REQUIRE_SHARED(unsignedPath, kNFeUnsigned);
    const QByteArray good = ReadBytes(nfe);
    // Certificate text taken from the cancellation event, used as a different but well-formed
    // certificate in KeyInfo.
    const QString otherCert = Between(ReadBytes(cancela), "<X509Certificate>", "</X509Certificate>");
    const QString sigValue = Between(good, "<SignatureValue>", "</SignatureValue>");
    // Rebuilds the full infNFe element from the signed document so the duplicate-identifier row
    // can append a second copy with the same Id.
    const QString infNFe = QStringLiteral("<infNFe") + Between(good, "<infNFe", "</infNFe>") + QStringLiteral("</infNFe>");

    // Replaces every occurrence in the signed document and returns the altered bytes.
    auto changed = [&](const QString& from, const QString& to) {
        return QString::fromUtf8(good).replace(from, to).toUtf8();
    };
    QString alteredSig = sigValue;
    // Forces a change at position 10 whatever its current value. An 'A' becomes 'B' and anything
    // else becomes 'A', so the value stays valid base64.
    alteredSig[10] = alteredSig[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    struct Row {
        const char* name;
        QByteArray xml;
        // Expected message per backend, in the order of kVerifiers; empty: any message.
        const char* msgs[4];
    };
    // In the reference row, emit gains Id "outro". The first replace points the Reference at it
    // and leaves the rest of the old Id in a throwaway x attribute. The second replace removes
    // that attribute from the Reference.
    const Row rows[] = {
        {"altered content", changed("FIMATEC TEXTIL LTDA", "FIMATEC TEXTIL LTDB"),
         {"Erro ao verificar assinatura do arquivo: Assinatura inválida",
          "Erro ao verificar assinatura do arquivo: Assinatura inválida", "Erro: Assinatura é inválida",
          "DigestValue não confere. Conteúdo de \"infNFe\" foi alterado"}},
        {"altered SignatureValue", changed(sigValue, alteredSig),
         {"Erro ao verificar assinatura do arquivo: Assinatura inválida",
          "Erro ao verificar assinatura do arquivo: Assinatura inválida", "Erro: Assinatura é inválida", ""}},
        {"another certificate in KeyInfo",
         changed(Between(good, "<X509Certificate>", "</X509Certificate>"), otherCert),
         {"Erro ao verificar assinatura do arquivo: Assinatura inválida",
          "Erro ao verificar assinatura do arquivo: Assinatura inválida", "Erro: Assinatura é inválida", ""}},
        {"two elements with the identifier", changed("</infNFe>", "</infNFe>" + infNFe),
         {"Erro ao verificar assinatura do arquivo: Erro: Identificador \"Id\" repetido no XML",
          "Erro ao verificar assinatura do arquivo: Erro: Identificador \"Id\" repetido no XML",
          "Erro: Identificador \"Id\" repetido no XML", "Erro: Identificador \"Id\" repetido no XML"}},
        {"reference to another element",
         changed("<emit>", "<emit Id=\"outro\">").replace("URI=\"#NFe3510", "URI=\"#outro\" x=\"").replace(
             "<Reference URI=\"#outro\" x=\"1158716523000119550010000000011003000000\">", "<Reference URI=\"#outro\">"),
         {"Erro ao verificar assinatura do arquivo: Erro: A referência da Assinatura não aponta para \"infNFe\"",
          "Erro ao verificar assinatura do arquivo: Erro: A referência da Assinatura não aponta para \"infNFe\"",
          "Erro: A referência da Assinatura não aponta para \"infNFe\"",
          "Erro: A referência da Assinatura não aponta para \"infNFe\""}},
        {"no signature", ReadBytes(unsignedPath),
         {"Não foi possível ler o nó de Assinatura (.//ds:Signature)",
          "Não foi possível ler o nó de Assinatura (.//ds:Signature)", "Erro: Falha ao localizar o nó de Assinatura",
          "Erro: Falha ao localizar o nó de Assinatura"}},
        {"no certificate", changed("<X509Data><X509Certificate>" + Between(good, "<X509Certificate>", "</X509Certificate>") +
                                       "</X509Certificate></X509Data>",
                                   QString()),
         {"Erro ao ler <X509Data> da Assinatura", "Erro ao ler <X509Data> da Assinatura",
          "Erro: Falha ao ler informação do Certificado no Gerenciador de Chaves", "X509Certificate não encontrado"}},
        {"not well-formed", good.left(good.size() - 10),
         {"Não foi possível carregar o arquivo.", "Não foi possível carregar o arquivo.",
          "Erro: Falha ao interpretar o XML \"xmlParseDoc\"", "Erro: Falha ao interpretar o XML \"xmlParseDoc\""}},
    };
    for (const Row& r : rows) {
        for (size_t i = 0; i < std::size(kVerifiers); ++i) {
            SCOPED_TRACE(std::string(r.name) + " / " + kVerifiers[i].name);
            const Verdict v = Verify(kVerifiers[i].lib, r.xml, QStringLiteral("infNFe"));
            EXPECT_TRUE(v.exception.isEmpty()) << v.exception.toStdString();
            EXPECT_FALSE(v.ok);
            // Tests the first character, so an empty entry skips the message check.
            if (*r.msgs[i]) {
                EXPECT_EQ(v.msg, QString::fromUtf8(r.msgs[i]));
            }
        }
    }
}

// Verifying through the LibXml2 backend must not disturb a certificate loaded from a PFX. The
// serial number before and after must match, and signing afterwards must still give a signature
// xmlsec1 accepts.
TEST(XmlSignVerify, LibXml2VerificationKeepsTheLoadedCertificate)
{
    FISCAL_REQUIRE_SHARED(nfe, kNFeSigned);
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_test_certificate.pfx");
    auto f = Facade(TSSLXmlSignLib::xsLibXml2, pfx, "nfephp");
    f->CarregarCertificado();
    const QString serial = f->CertNumeroSerie();
    QString msg;
    EXPECT_TRUE(f->VerificarAssinatura(ReadBytes(nfe), msg, "infNFe")) << msg.toStdString();
    EXPECT_TRUE(f->CertificadoLido());
    EXPECT_EQ(f->CertNumeroSerie(), serial);
    // Signing afterwards still uses the loaded key.
    const QByteArray out = f->Assinar("<NFe><infNFe Id=\"NFe1\"><a>1</a></infNFe></NFe>", "NFe", "infNFe");
    EXPECT_EQ(XmlSec1Verify(out, QStringLiteral("infNFe")).exitCode, 0);
}

// VerificarValoresPadrao rewrites the node path and namespace arguments in place, filling
// defaults. MsXml puts the ds prefix declaration in front unless it is already present. The xmlsec
// rows strip the node's prefix and turn namespace declarations into a space-separated URI list, ds
// first. LibXml2 resets both.
TEST(XmlSignDefaults, VerificarValoresPadrao)
{
    const QString ds = QStringLiteral("xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
    const QString dsUri = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
    struct Row {
        const char* name;
        TSSLXmlSignLib lib;
        QString node, ns;
        QString wantNode, wantNs;
    };
    const Row rows[] = {
        {"msxml empty", TSSLXmlSignLib::xsMsXml, "", "", ".//ds:Signature", ds},
        {"msxml other prefix", TSSLXmlSignLib::xsMsXml, "//x:S", "xmlns:x=\"urn:x\"", "//x:S",
         ds + " xmlns:x=\"urn:x\""},
        {"msxml already ds", TSSLXmlSignLib::xsMsXml, "", ds + " xmlns:x=\"urn:x\"", ".//ds:Signature",
         ds + " xmlns:x=\"urn:x\""},
        {"xmlsec empty", TSSLXmlSignLib::xsXmlSec, "", "", "Signature", dsUri},
        {"xmlsec prefixed node", TSSLXmlSignLib::xsXmlSec, "ds:Signature", ds, "Signature", dsUri},
        {"xmlsec other namespace", TSSLXmlSignLib::xsXmlSec, "S", "xmlns:x=\"urn:x\"", "S", dsUri + " urn:x"},
        {"libxml2 ignores both", TSSLXmlSignLib::xsLibXml2, "x:Other", "xmlns:x=\"urn:x\"", "Signature", dsUri},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto f = Facade(r.lib, QString(), QByteArray());
        QString node = r.node, ns = r.ns;
        // The backend object is reached through its MsXml or LibXml2 type. A backend of neither
        // type fails the row.
        if (auto* m = dynamic_cast<TDFeSSLXmlSignMsXml*>(&f->SSLXmlSignClass()))
            m->VerificarValoresPadrao(node, ns);
        else if (auto* l = dynamic_cast<TDFeSSLXmlSignLibXml2*>(&f->SSLXmlSignClass()))
            l->VerificarValoresPadrao(node, ns);
        else
            FAIL() << "backend not created";
        EXPECT_EQ(node, r.wantNode);
        EXPECT_EQ(ns, r.wantNs);
    }
}

}  // namespace
}  // namespace fiscal

namespace fiscal {
namespace {

// Finds "<name " with a trailing space, so only a start tag carrying attributes matches. It
// returns everything through the first matching close tag after it, or empty when either is
// missing. Used to lift a request element out of its wrapping message.
QByteArray Element(const QByteArray& xml, const QByteArray& name)
{
    const qsizetype a = xml.indexOf("<" + name + " ");
    const QByteArray close = "</" + name + ">";
    const qsizetype b = xml.indexOf(close, a);
    return a < 0 || b < 0 ? QByteArray() : xml.mid(a, b + close.size() - a);
}

// xmllint gives the reference verdict for each row. Then each verifier backend's Validar must
// agree, with an empty message when valid and the listed word in the reason when not.
TEST(XmlSignSchema, SignedRequestsValidateAndInvalidOnesSayWhy)
{
    FISCAL_REQUIRE_SHARED(inutiliza, "fixtures/xml/exemplo_xml_inutiliza.xml");
    FISCAL_REQUIRE_SHARED(cancela, kCancela);
    FISCAL_REQUIRE_SHARED(inutXsd, "schemas/PL_009_V4/inutNFe_v4.00.xsd");
    FISCAL_REQUIRE_SHARED(eventoXsd, "schemas/PL_009_V4/envEventoCancNFe_v1.00.xsd");
    const QByteArray inut = Element(NoBlanksBetweenTags(ReadBytes(inutiliza)), "inutNFe");
    const QByteArray evento = Element(ReadBytes(cancela), "envEvento");
    ASSERT_FALSE(inut.isEmpty());
    ASSERT_FALSE(evento.isEmpty());
    // Removing tpAmb makes the next element appear where tpAmb is expected, which is why the
    // reason must name xServ.
    const QByteArray semTpAmb = QByteArray(inut).replace("<tpAmb>1</tpAmb>", "");
    // The event schema accepts only the signature method it fixes, so switching to rsa-sha256 must
    // be rejected with a reason that names Algorithm.
    const QByteArray sha256 = QByteArray(evento).replace("xmldsig#rsa-sha1", "xmldsig#rsa-sha256");

    struct Row {
        const char* name;
        QByteArray xml;
        QString xsd;
        bool valid;
        const char* reasonHas;  // a word of the reason when invalid
    };
    const Row rows[] = {
        {"inutNFe", inut, inutXsd, true, ""},
        {"envEvento", evento, eventoXsd, true, ""},
        {"inutNFe without tpAmb", semTpAmb, inutXsd, false, "xServ"},
        {"envEvento with another signature method", sha256, eventoXsd, false, "Algorithm"},
    };
    test::TempDir dir;
    for (const Row& r : rows) {
        // libxml2 directly, through its command-line tool.
        QFile f(dir.File(QStringLiteral("doc.xml")));
        // One temporary file serves all rows. Truncate stops a shorter document from keeping the
        // tail of the previous one.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(r.xml);
        f.close();
        const ToolResult lint =
            RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), r.xsd, f.fileName()});
        EXPECT_EQ(lint.exitCode == 0, r.valid) << r.name << ": " << lint.output.toStdString();

        for (const Backend& b : kVerifiers) {
            SCOPED_TRACE(std::string(r.name) + " / " + b.name);
            auto facade = Facade(b.lib, QString(), QByteArray());
            QString msg;
            bool ok = false;
            try {
                ok = facade->Validar(r.xml, r.xsd, msg);
            } catch (const Exception& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            EXPECT_EQ(ok, r.valid) << msg.toStdString();
            if (r.valid) {
                EXPECT_TRUE(msg.isEmpty()) << msg.toStdString();
            } else {
                EXPECT_TRUE(msg.contains(QString::fromLatin1(r.reasonHas))) << msg.toStdString();
            }
        }
    }
}

TEST(XmlSignSchema, UnreadableInputOrSchema)
{
    FISCAL_REQUIRE_SHARED(inutXsd, "schemas/PL_009_V4/inutNFe_v4.00.xsd");
    // Text that is not XML: each backend's message.
    struct Row {
        TSSLXmlSignLib lib;
        const char* starts;
    };
    const Row rows[] = {
        {TSSLXmlSignLib::xsMsXml, "Não foi possível carregar o arquivo.\r\nErr: "},
        {TSSLXmlSignLib::xsXmlSec, "Erro: unable to parse"},
        {TSSLXmlSignLib::xsLibXml2, "Erro: Falha ao interpretar o XML \"xmlParseDoc\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.lib));
        QString msg;
        // Text that is not XML must make Validar return false with each backend's message, not
        // throw.
        EXPECT_FALSE(Facade(r.lib, QString(), QByteArray())->Validar("isto não é XML", inutXsd, msg));
        EXPECT_TRUE(msg.startsWith(QString::fromUtf8(r.starts))) << msg.toStdString();
    }
    QString msg;
    TDFeSSLXmlSignMsXml msxml(nullptr);
    EXPECT_FALSE(msxml.Validar("<a>\n<b></a>", inutXsd, msg));
    EXPECT_TRUE(msg.contains(QStringLiteral("Lin: 2, Pos: "))) << msg.toStdString();

    // A schema file that does not exist: a message, not an exception.
    test::TempDir dir;
    const QString missing = dir.File(QStringLiteral("nada.xsd"));
    TDFeSSLXmlSignLibXml2 libxml2(nullptr);
    // A missing schema file must give each backend's fixed message, not an exception. msg is
    // reused from earlier calls, so the exact-equality checks also require Validar to overwrite it
    // rather than append.
    EXPECT_FALSE(libxml2.Validar("<a/>", missing, msg));
    EXPECT_EQ(msg, QString::fromUtf8(libxml2_msg::R11));
    TDFeSSLXmlSignXmlSec xmlsec(nullptr);
    EXPECT_FALSE(xmlsec.Validar("<a/>", missing, msg));
    EXPECT_EQ(msg, QString::fromUtf8(xmlsec_msg::V2));
}

}  // namespace
}  // namespace fiscal
