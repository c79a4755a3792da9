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

#include <functional>
#include <memory>

namespace fiscal {
namespace {

using test::ReadBytes;
using test::SharedPath;

#define kNFeUnsigned "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml"
#define kNFeSigned "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml"
#define kCancela "fixtures/xml/exemplo_xml_sefazCancela.xml"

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

QString Between(const QByteArray& xml, const char* open, const char* close)
{
    const qsizetype a = xml.indexOf(open);
    const qsizetype b = a < 0 ? -1 : xml.indexOf(close, a);
    return a < 0 || b < 0 ? QString() : QString::fromUtf8(xml.mid(a + qstrlen(open), b - a - qstrlen(open)));
}

QByteArray WithoutSignature(const QByteArray& xml)
{
    const qsizetype a = xml.indexOf("<Signature");
    const qsizetype b = xml.indexOf("</Signature>");
    return xml.left(a) + xml.mid(b + 12);
}

QByteArray SignatureOf(const QByteArray& xml)
{
    const qsizetype a = xml.indexOf("<Signature");
    const qsizetype b = xml.indexOf("</Signature>");
    return a < 0 || b < 0 ? QByteArray() : xml.mid(a, b + 12 - a);
}

QByteArray NoBlanksBetweenTags(const QByteArray& xml)
{
    return QString::fromUtf8(xml).replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><")).toUtf8();
}

struct ToolResult {
    int exitCode = -1;
    QString output;
};

ToolResult RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// xmlsec1's own verdict on a signed document (integrity, certificate from the document).
ToolResult XmlSec1Verify(const QByteArray& xml, const QString& infElement)
{
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("signed.xml")));
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    return RunTool(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--insecure"),
                                               QStringLiteral("--id-attr:Id"), infElement, f.fileName()});
}

class XmlSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        nfePfx_ = SharedPath(QStringLiteral("fixtures/certs/certificado_teste.pfx"));
        novoPfx_ = SharedPath(QStringLiteral("fixtures/certs/novo_test_certificate.pfx"));
        if (nfePfx_.isEmpty() || novoPfx_.isEmpty())
            GTEST_SKIP() << "shared data not found: fixtures/certs (../shared is absent)";
    }
    std::unique_ptr<TDFeSSL> NFeFacade(TSSLXmlSignLib lib) { return Facade(lib, nfePfx_, "associacao"); }
    std::unique_ptr<TDFeSSL> NovoFacade(TSSLXmlSignLib lib, TSSLDgst d = TSSLDgst::dgstSHA1)
    {
        return Facade(lib, novoPfx_, "nfephp", d);
    }
    QString nfePfx_, novoPfx_;
};

TEST_F(XmlSign, MsXmlSignsTheNFeVectorByteForByte)
{
    FISCAL_REQUIRE_SHARED(unsignedPath, kNFeUnsigned);
    FISCAL_REQUIRE_SHARED(signedPath, kNFeSigned);
    auto f = NFeFacade(TSSLXmlSignLib::xsMsXml);
    const QByteArray out = f->Assinar(ReadBytes(unsignedPath), QStringLiteral("NFe"), QStringLiteral("infNFe"));
    EXPECT_EQ(out, ReadBytes(signedPath));
}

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
    EXPECT_TRUE(msxml.contains("<cEAN/>"));
    for (TSSLXmlSignLib lib : {TSSLXmlSignLib::xsXmlSec, TSSLXmlSignLib::xsLibXml2}) {
        const QByteArray out = NFeFacade(lib)->Assinar(ReadBytes(unsignedPath), "NFe", "infNFe");
        EXPECT_TRUE(out.contains("<cEAN></cEAN>")) << int(lib);
        EXPECT_FALSE(out.contains("/>")) << int(lib);
    }
}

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
        EXPECT_EQ(Between(out, "<DigestValue>", "</DigestValue>"), QStringLiteral("8505jqAtQHMa3p3MeE9817tVRGs="));
        EXPECT_EQ(Between(out, "<SignatureValue>", "</SignatureValue>"),
                  Between(stored, "<SignatureValue>", "</SignatureValue>"));
        if (b.lib == TSSLXmlSignLib::xsMsXml) {
            EXPECT_EQ(SignatureOf(out), SignatureOf(stored));
            EXPECT_EQ(out, stored.trimmed());
        }
        const ToolResult v = XmlSec1Verify(out, QStringLiteral("infEvento"));
        EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
    }
}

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
            EXPECT_TRUE(NovoFacade(b.lib)->VerificarAssinatura(out, msg, "infEvento")) << msg.toStdString();
        }
    }
}

TEST_F(XmlSign, LineBreaksInsideTheSignedPartAreGoneBeforeTheDigest)
{
    // A pretty-printed document: the signature must hold for the flattened result.
    FISCAL_REQUIRE_SHARED(nfcePath, "fixtures/xml/signNFe_modelo_65.xml");
    const QByteArray xml = ReadBytes(nfcePath);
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
        for (size_t i = 0; i < std::size(kSigners); ++i) {
            SCOPED_TRACE(std::string(r.name) + " / " + kSigners[i].name);
            try {
                NovoFacade(kSigners[i].lib)->Assinar(r.xml, r.docElement, "infNFe");
                ADD_FAILURE() << "no exception";
            } catch (const ERORuDFeException& e) {
                EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(r.msgs[i]))) << e.what();
            }
        }
    }
}

TEST_F(XmlSign, EntitiesAreNeitherExpandedNorFetched)
{
    test::TempDir dir;
    QFile secret(dir.File(QStringLiteral("secret.txt")));
    secret.open(QIODevice::WriteOnly);
    secret.write("SEGREDO-LOCAL");
    secret.close();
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
        EXPECT_NO_THROW(ok = NovoFacade(b.lib)->VerificarAssinatura(xml, msg, "infNFe"));
        EXPECT_FALSE(ok);
    }
}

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
    EXPECT_THROW(f.Assinar("<NFe><infNFe Id=\"NFe1\"/></NFe>", "NFe", "infNFe"), Exception);
    f.SetArquivoPFX(novoPfx_);
    f.SetSenha("errada");
    EXPECT_THROW(f.Assinar("<NFe><infNFe Id=\"NFe1\"/></NFe>", "NFe", "infNFe"), Exception);
}

}  // namespace
}  // namespace fiscal
