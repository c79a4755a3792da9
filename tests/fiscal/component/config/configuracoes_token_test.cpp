// The PKCS#11 module of A3 tokens as a certificate setting of the configuration file.
#include "fiscal/component/dfe_component.h"
#include "platform/certstore/cert_store.h"
#include "platform/certstore/token.h"
#include "platform/ini/mem_ini_file.h"
#include "tests/support/exception_message.h"
#include "tests/support/softhsm_token.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

using namespace fiscal;

namespace {

// Fixture that issues a test certificate, stores it with its key in a SoftHSM token, and points
// the certificate store at a temporary root with a token module path that names no existing file,
// so certificate loading fails until the configuration names a real module. When the token cannot
// be prepared, each test is skipped rather than failed.
class ModuloDoToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!token_.Ok())
            GTEST_SKIP() << token_.Error();
        test::TestCertSpec s;
        s.name = QStringLiteral("token-configuracao");
        s.subject = QStringLiteral("/C=BR/O=Empresa/CN=EMPRESA A3 CONF");
        s.serialHex = QStringLiteral("C30003");
        // The serial "C30003" issued here is the one the test later sets as NumeroSerie to pick
        // this certificate out of the token.
        const test::TestCert& c = test::TestPki::Shared().Issue(s);
        ASSERT_TRUE(token_.Store(c.certFile, c.keyFile, "03"));
        certstore::SetStoreRoot(root_.Path());
        // Nothing reaches the token until the configuration names its module.
        certstore::SetTokenModule(root_.File(QStringLiteral("nenhum-modulo.so")));
    }
    void TearDown() override
    {
        // SetStoreRoot and SetTokenModule are free-function settings that outlive the fixture, so
        // both are put back here; otherwise later tests would keep this fixture's root and the
        // missing module.
        certstore::SetStoreRoot(QString());
        certstore::SetTokenModule(certstore::DefaultTokenModule());
    }

    test::SoftHsmToken token_;
    test::TempDir root_;
};

TEST_F(ModuloDoToken, ReadFromTheConfigurationFileAndWrittenBack)
{
    TRORuNFe comp;
    TConfiguracoesNFe& conf = comp.Configuracoes();
    conf.Geral().SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
    conf.Certificados().SetNumeroSerie(QStringLiteral("C30003"));
    conf.Certificados().SetSenha(test::SoftHsmToken::kPin);
    // The module is still the missing file set in SetUp, so loading must throw; only a non-empty
    // message is required, since its wording comes from the token layer.
    EXPECT_FALSE(test::MensagemDe([&] { comp.SSL().CarregarCertificado(); }).isEmpty());

    TMemIniFile ini;
    ini.SetStrings(QStringLiteral("[DFe]\nModuloPKCS11=") + QString::fromLatin1(test::SoftHsmToken::kModule) +
                   QStringLiteral("\n"));
    // LerIni reads the ModuloPKCS11 key of section [DFe], and the next check confirms the value
    // was kept as given.
    conf.Certificados().LerIni(ini);
    EXPECT_EQ(conf.Certificados().ModuloPKCS11(), QString::fromLatin1(test::SoftHsmToken::kModule));
    conf.Certificados().SetSenha(test::SoftHsmToken::kPin);  // the file held none
    // MensagemDe returns "<no exception>" when the lambda does not throw, so this asserts a clean
    // load through the real module.
    EXPECT_EQ(test::MensagemDe([&] { comp.SSL().CarregarCertificado(); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(comp.SSL().CertTipo(), TSSLTipoCertificado::tpcA3);
    // A binary SHA-256 digest is 32 bytes, so a 256-byte result shows that passing true made the
    // token's key sign the data instead of just hashing it.
    EXPECT_EQ(comp.SSL().CalcHash(QByteArray("x"), TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true).size(), 256);

    TMemIniFile gravado;
    // GravarIni writes the module back under the same section and key it was read from.
    conf.Certificados().GravarIni(gravado);
    EXPECT_EQ(gravado.ReadString(QStringLiteral("DFe"), QStringLiteral("ModuloPKCS11"), QString()),
              QString::fromLatin1(test::SoftHsmToken::kModule));

    // Another module unloads the certificate; an empty value is p11-kit's proxy.
    conf.Certificados().SetModuloPKCS11(root_.File(QStringLiteral("outro.so")));
    // Changing the module drops the certificate that was already loaded, so a later use must load
    // it again.
    EXPECT_FALSE(comp.SSL().CertificadoLido());
    ini.SetStrings(QStringLiteral("[DFe]\nModuloPKCS11=\n"));
    conf.Certificados().LerIni(ini);
    EXPECT_EQ(conf.Certificados().ModuloPKCS11(), certstore::DefaultTokenModule());
    // The empty value is replaced by DefaultTokenModule both in the configuration and in the
    // certstore setting, so LerIni also pushes the module to the store.
    EXPECT_EQ(certstore::TokenModule(), certstore::DefaultTokenModule());
}

}  // namespace
