/*
 * Checks XML signing against certificates held two ways: PFX files imported into a certificate
 * store under a temporary root, and a key kept on a SoftHSM2 token. Each fixture points the store
 * root at its own temporary folder in SetUp and clears it in TearDown, so no test sees another's
 * certificates. Signed output is compared byte for byte with stored vectors, or checked by the
 * external xmlsec1 tool and by the library's own verifier.
 */
#include "fiscal/base/exception.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/certstore/cert_store.h"
#include "platform/certstore/token.h"
#include "tests/support/softhsm_token.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using test::ReadBytes;

// Drops everything from the first "<Signature" through the first "</Signature>" (12 characters),
// rebuilding the unsigned input the stored vector was signed from.
QByteArray WithoutSignatureElement(const QByteArray& xml)
{
    const qsizetype a = xml.indexOf("<Signature");
    const qsizetype b = xml.indexOf("</Signature>");
    return xml.left(a) + xml.mid(b + 12);
}

// Returns xmlsec1's exit code, where 0 means the signature verified, or -1 when the process did
// not exit normally; --insecure skips certificate chain checks and --id-attr lets the Id attribute
// of infElement serve as the reference target.
int XmlSec1Verify(const QByteArray& xml, const QString& infElement)
{
    test::TempDir dir;
    QFile f(dir.File(QStringLiteral("s.xml")));
    f.open(QIODevice::WriteOnly);
    f.write(xml);
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--insecure"),
                                        QStringLiteral("--id-attr:Id"), infElement, f.fileName()});
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The application's choices: certificates from the user's store, the CAPICOM signer.
class StoreSigning : public ::testing::Test {
protected:
    // An empty token module path means only the certificates imported into the store under root_
    // are available.
    void SetUp() override
    {
        certstore::SetStoreRoot(root_.Path());
        certstore::SetTokenModule(QString());
    }
    void TearDown() override { certstore::SetStoreRoot(QString()); }

    // The serial number picks which stored certificate signs.
    std::unique_ptr<TDFeSSL> Aplicacao(const QString& serie)
    {
        auto f = std::make_unique<TDFeSSL>();
        f->SetSSLCryptLib(TSSLCryptLib::cryCapicom);
        f->SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
        f->SetNumeroSerie(serie);
        return f;
    }
    test::TempDir root_;
};

TEST_F(StoreSigning, CapicomSignerGivesTheStoredVectorsByteForByte)
{
    FISCAL_REQUIRE_SHARED(nfePfx, "fixtures/certs/certificado_teste.pfx");
    FISCAL_REQUIRE_SHARED(novoPfx, "fixtures/certs/novo_test_certificate.pfx");
    FISCAL_REQUIRE_SHARED(unsignedNFe, "fixtures/xml/35101158716523000119550010000000011003000000-nfe.xml");
    FISCAL_REQUIRE_SHARED(signedNFe, "fixtures/xml/35101158716523000119550010000000011003000000-nfeSigned.xml");
    FISCAL_REQUIRE_SHARED(cancela, "fixtures/xml/exemplo_xml_sefazCancela.xml");
    certstore::CertStore store(false, QStringLiteral("My"));
    // The second argument is each PFX file's password.
    store.ImportFile(nfePfx, "associacao");
    store.ImportFile(novoPfx, "nfephp");

    // Equality with the stored file needs the signer to reproduce the vector's exact bytes,
    // canonicalization and layout included.
    const QByteArray nfe = Aplicacao(QStringLiteral("313838"))->Assinar(ReadBytes(unsignedNFe), "NFe", "infNFe");
    EXPECT_EQ(nfe, ReadBytes(signedNFe));

    const QByteArray stored = ReadBytes(cancela);
    const QByteArray evento = Aplicacao(QStringLiteral("F5E3BF4EC443BD9E"))
                                  ->Assinar(WithoutSignatureElement(stored), "evento", "infEvento");
    // The stored vector is trimmed because the file may end with whitespace that the signer does
    // not emit.
    EXPECT_EQ(evento, stored.trimmed());
    EXPECT_EQ(XmlSec1Verify(evento, QStringLiteral("infEvento")), 0);

    QString msg;
    // With no serial number set, verification still succeeds.
    EXPECT_TRUE(Aplicacao(QString())->VerificarAssinatura(evento, msg, "infEvento")) << msg.toStdString();
}

// A key that never leaves a SoftHSM2 token signs on every backend.
class TokenSigning : public ::testing::Test {
protected:
    // Skips when SoftHSM2 is unavailable; otherwise issues a test certificate with serial A3B001
    // and stores its certificate and key on the token under id "01".
    void SetUp() override
    {
        if (!token_.Ok())
            GTEST_SKIP() << token_.Error();
        test::TestCertSpec s;
        s.name = QStringLiteral("xmlsign-a3");
        s.subject = QStringLiteral("/C=BR/O=Empresa/CN=EMPRESA A3 ASSINA:11222333000181");
        s.serialHex = QStringLiteral("A3B001");
        cert_ = &test::TestPki::Shared().Issue(s);
        ASSERT_TRUE(token_.Store(cert_->certFile, cert_->keyFile, "01"));
        certstore::SetStoreRoot(root_.Path());
        // The registered p11-kit module is used when present, otherwise the test helper's module
        // path.
        const bool registrado = QFileInfo::exists(QStringLiteral("/usr/share/p11-kit/modules/softhsm2.module"));
        certstore::SetTokenModule(registrado ? certstore::DefaultTokenModule()
                                             : QString::fromLatin1(test::SoftHsmToken::kModule));
    }
    void TearDown() override { certstore::SetStoreRoot(QString()); }

    test::SoftHsmToken token_;
    test::TempDir root_;
    const test::TestCert* cert_ = nullptr;
};

TEST_F(TokenSigning, EveryBackendSignsWithTheTokenKey)
{
    const QByteArray xml = "<evento><infEvento Id=\"ID1\"><a>Cancelamento</a></infEvento></evento>";
    struct Row {
        const char* name;
        TSSLXmlSignLib lib;
    };
    const Row rows[] = {
        {"xsMsXmlCapicom", TSSLXmlSignLib::xsMsXmlCapicom},
        {"xsMsXml", TSSLXmlSignLib::xsMsXml},
        {"xsXmlSec", TSSLXmlSignLib::xsXmlSec},
        {"xsLibXml2", TSSLXmlSignLib::xsLibXml2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TDFeSSL f;
        f.SetSSLCryptLib(TSSLCryptLib::cryCapicom);
        f.SetSSLXmlSignLib(r.lib);
        f.SetSSLDgst(TSSLDgst::dgstSHA256);
        f.SetNumeroSerie(QStringLiteral("A3B001"));
        f.SetSenha(test::SoftHsmToken::kPin);
        // An exception from one backend becomes a failure for that row, so the remaining backends
        // still run.
        try {
            const QByteArray out = f.Assinar(xml, "evento", "infEvento");
            EXPECT_EQ(XmlSec1Verify(out, QStringLiteral("infEvento")), 0);
            // The base64 DER of the token's certificate must appear in the output, showing that
            // the token's certificate was the one embedded.
            EXPECT_TRUE(out.contains(cert_->certDer.toBase64()));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace
}  // namespace fiscal
