/*
 * Tests the A3 certificate path of the fiscal SSL facade against a SoftHSM2 token: how PKCS#11 PIN
 * return codes become user messages, listing and signing with a key kept on the token, and what a
 * refused or missing PIN does to the loaded certificate and the password. The Token fixture issues
 * one certificate from the shared test PKI, stores it with its key in the token, and points the
 * certificate store at a temporary root and at the token module. Facade builds a TDFeSSL that
 * selects that certificate by serial, and Verifica checks a signature outside the code under test
 * with the openssl command line. Reading TokenSession::LoginAttempts before and after an action
 * shows whether a PIN was sent.
 */
#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "platform/certstore/cert_store.h"
#include "tests/fiscal/security/security_test_util.h"
#include "tests/support/softhsm_token.h"
#include "tests/support/test_pki.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::RunOpenSSL;
using test::SoftHsmToken;
using test::TestCertSpec;
using test::TestPki;

// Each row passes a PKCS#11 code through PinErrorFromCkr into CheckPINError, and MensagemDe
// returns the message of the exception that escapes, or an empty string when nothing is raised.
// The wrong and blocked PIN codes raise even with raiseUnknown false, while any other code raises
// only when raiseUnknown is true, printed as eight hex digits: 0xA1 gives 000000A1.
TEST(PinErrors, Mapping)
{
    struct Row {
        const char* name;
        unsigned long ckr;
        // True asks CheckPINError to raise for codes outside the known PIN errors; false makes it
        // ignore them.
        bool raiseUnknown;
        const char* msg;
    };
    const Row rows[] = {
        {"ok", certstore::kCkrOk, true, ""},
        {"wrong PIN", certstore::kCkrPinIncorrect, false,
         "O cartão não pode ser acessado porque o PIN errado foi apresentado."},
        {"PIN blocked", certstore::kCkrPinLocked, false,
         "O cartão não pode ser acessado porque o número máximo de tentativas de entrada de PIN foi atingido"},
        {"other, raised", 0xA1, true, "Falha ao Definir PIN do Certificado. Erro: 000000A1"},
        {"other, ignored", 0xA1, false, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(MensagemDe([&] { CheckPINError(PinErrorFromCkr(r.ckr), r.raiseUnknown); }), QString::fromUtf8(r.msg))
            << r.name;
    // A raw value given straight to CheckPINError, without PinErrorFromCkr, is expected to raise
    // nothing even with raising on.
    EXPECT_EQ(MensagemDe([] { CheckPINError(1008, true); }), QString());

    // A refused token login always has a message, with the token's reason.
    const Row recusas[] = {
        {"wrong PIN", certstore::kCkrPinIncorrect, true,
         "O cartão não pode ser acessado porque o PIN errado foi apresentado."},
        {"PIN blocked", certstore::kCkrPinLocked, true,
         "O cartão não pode ser acessado porque o número máximo de tentativas de entrada de PIN foi atingido"},
        {"PIN length", 0xA2, true,
         "Falha ao Definir PIN do Certificado. Erro: 000000A2 - O tamanho do PIN está fora do intervalo aceito pelo "
         "token"},
        {"PIN expired", 0xA3, true, "Falha ao Definir PIN do Certificado. Erro: 000000A3 - O PIN do token expirou"},
        {"PIN invalid", 0xA1, true,
         "Falha ao Definir PIN do Certificado. Erro: 000000A1 - O PIN contém caracteres que o token não aceita"},
        {"device error", 0x30, true, "Falha ao Definir PIN do Certificado. Erro: 00000030 - Erro no dispositivo do token"},
        {"unknown code", 0x80000123, true,
         "Falha ao Definir PIN do Certificado. Erro: 80000123 - Código de retorno do token não reconhecido"},
    };
    // MensagemLoginRecusado takes the raw code and returns text instead of throwing; past the hex
    // code it adds the token's reason, and a code it does not know, such as 0x80000123, is still
    // named and called unrecognised.
    for (const Row& r : recusas)
        EXPECT_EQ(MensagemLoginRecusado(r.ckr), QString::fromUtf8(r.msg)) << r.name;
}

// A SoftHSM2 token holding one certificate with CNPJ and its key, reached through the
// configured module (p11-kit's proxy when SoftHSM2 is registered with it).
class Token : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A token that could not be prepared skips the test instead of failing it.
        if (!token_.Ok())
            GTEST_SKIP() << token_.Error();
        TestCertSpec s;
        s.name = QStringLiteral("token-a3");
        s.subject = QStringLiteral("/C=BR/O=Empresa/CN=EMPRESA A3");
        // The CNPJ goes in as an otherName of the subject alternative names; CertCNPJ must read
        // 11222333000181 back from it.
        s.altNames = {TestPki::CnpjOtherName(QStringLiteral("PRINTABLESTRING"), QStringLiteral("11222333000181"))};
        // Serial A30001 is the one Facade selects as "a3 00 01" and the one CertificadosA3ComPin
        // lists zero-padded as 00A30001.
        s.serialHex = QStringLiteral("A30001");
        cert_ = &TestPki::Shared().Issue(s);
        // Certificate and key are stored under id 01; a failure aborts the test because nothing
        // after it could run.
        ASSERT_TRUE(token_.Store(cert_->certFile, cert_->keyFile, "01"));
        certstore::SetStoreRoot(root_.Path());
        // When SoftHSM2 is registered with p11-kit the store uses the default token module;
        // otherwise it loads SoftHSM2's own module.
        const bool registrado = QFileInfo::exists(QStringLiteral("/usr/share/p11-kit/modules/softhsm2.module"));
        certstore::SetTokenModule(registrado ? certstore::DefaultTokenModule()
                                             : QString::fromLatin1(SoftHsmToken::kModule));
    }
    // Clears the store root so no later test reads the temporary directory of this one.
    void TearDown() override { certstore::SetStoreRoot(QString()); }

    // The spaced lower-case serial must still match A30001. The password becomes the token PIN.
    // Nothing is loaded here: CarregarCertificado or the first use loads it.
    std::unique_ptr<TDFeSSL> Facade(const QByteArray& senha, TSSLCryptLib lib = TSSLCryptLib::cryWinCrypt)
    {
        auto ssl = std::make_unique<TDFeSSL>();
        ssl->SetSSLCryptLib(lib);
        ssl->SetNumeroSerie(QStringLiteral("a3 00 01"));
        ssl->SetSenha(senha);
        return ssl;
    }

    // Writes the certificate's public key to a PEM file and runs openssl dgst -sha256 -verify over
    // the data; the result is true only when openssl succeeds.
    bool Verifica(const QByteArray& dados, const QByteArray& sig)
    {
        test::TempDir dir;
        const QString pub = dir.File(QStringLiteral("pub.pem"));
        RunOpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), cert_->certFile, QStringLiteral("-pubkey"),
                    QStringLiteral("-noout"), QStringLiteral("-out"), pub});
        const auto v = RunOpenSSL({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), pub,
                                   QStringLiteral("-signature"), test::GravarArquivo(dir, QStringLiteral("s"), sig),
                                   test::GravarArquivo(dir, QStringLiteral("d"), dados)});
        return v.Ok();
    }

    SoftHsmToken token_;
    test::TempDir root_;
    const test::TestCert* cert_ = nullptr;
};

TEST_F(Token, ListedAndSignsWithThePin)
{
    // The My store must list exactly one certificate, the token one, with its key located on the
    // token.
    const auto lista = certstore::CertStore(false, QStringLiteral("My")).List();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].location, certstore::KeyLocation::Token);
    EXPECT_EQ(certstore::SerialHex(lista[0].cert.get()), QStringLiteral("A30001"));

    auto ssl = Facade(SoftHsmToken::kPin);
    ASSERT_EQ(MensagemDe([&] { ssl->CarregarCertificado(); }), QString());
    EXPECT_EQ(ssl->CertTipo(), TSSLTipoCertificado::tpcA3);
    EXPECT_EQ(ssl->CertCNPJ(), QStringLiteral("11222333000181"));
    // A load that logged in with the PIN registers the serial, zero-padded, among the A3
    // certificates whose PIN is set.
    EXPECT_TRUE(CertificadosA3ComPin().contains(QStringLiteral("00A30001")));
    const PCCERT_CONTEXT h = ssl->CertContextWinApi();
    ASSERT_TRUE(h && h->Key());
    EXPECT_EQ(h->Location(), certstore::KeyLocation::Token);

    const QByteArray dados = "<infEvento Id=\"ID1\">cancelamento</infEvento>";
    // With its last argument true CalcHash signs; the result must be 256 bytes and accepted both
    // by openssl and by ValidarHash.
    const QByteArray sig = ssl->CalcHash(dados, TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true);
    EXPECT_EQ(sig.size(), 256);
    EXPECT_TRUE(Verifica(dados, sig));
    EXPECT_TRUE(ssl->ValidarHash(dados, TSSLDgst::dgstSHA256, sig, true));

    // Asking a token certificate for PFX data must throw ERORuDFeExceptionNoPrivateKey; reaching
    // ADD_FAILURE means the key left the token.
    try {
        ssl->SSLCryptClass().GetCertPFXData();
        ADD_FAILURE() << "a token key was exported";
    } catch (const ERORuDFeExceptionNoPrivateKey& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Certificado não permite Exportar Chave Privada."));
    }

    // the application's backend loads it by serial as well
    ssl.reset();
    // The second facade, on the Capicom backend, is never loaded explicitly: CertTipo loads it by
    // serial, and its signature must verify too.
    auto app = Facade(SoftHsmToken::kPin, TSSLCryptLib::cryCapicom);
    EXPECT_EQ(app->CertTipo(), TSSLTipoCertificado::tpcA3);
    EXPECT_TRUE(Verifica(dados, app->CalcHash(dados, TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true)));
}

TEST_F(Token, WrongPinRaisesOnceEmptiesThePasswordAndUnloads)
{
    // The login counter is shared by every facade, so each test compares it with its own starting
    // value.
    const int antes = certstore::TokenSession::LoginAttempts();
    auto ssl = Facade("9999");
    EXPECT_EQ(MensagemDe([&] { ssl->CarregarCertificado(); }),
              QStringLiteral("O cartão não pode ser acessado porque o PIN errado foi apresentado."));
    // After a refused PIN the password is empty and the certificate unloaded, so the same wrong
    // PIN is not sent a second time.
    EXPECT_TRUE(ssl->Senha().isEmpty());
    EXPECT_FALSE(ssl->CertificadoLido());
    EXPECT_EQ(certstore::TokenSession::LoginAttempts(), antes + 1);
    EXPECT_FALSE(CertificadosA3ComPin().contains(QStringLiteral("00A30001")));
    // the next use loads again without sending any PIN
    EXPECT_EQ(ssl->CertTipo(), TSSLTipoCertificado::tpcA3);
    // CertTipo reloads the certificate, and with an empty password no login happens, so the
    // counter stays one above its start.
    EXPECT_EQ(certstore::TokenSession::LoginAttempts(), antes + 1);
}

// A second token initialised with only its security officer's PIN, holding a certificate (a
// public object) without key: a user login there fails with CKR_USER_PIN_NOT_INITIALIZED.
bool TokenSemPinDeUsuario(const QString& certFile, const char* label)
{
    X509* x = nullptr;
    // A missing or unreadable file leaves x null, which skips all the token setup, and the
    // function returns false.
    if (FILE* fc = std::fopen(QFile::encodeName(certFile).constData(), "r")) {
        x = PEM_read_X509(fc, nullptr, nullptr, nullptr);
        std::fclose(fc);
    }
    bool ok = false;
    PKCS11_CTX* ctx = PKCS11_CTX_new();
    PKCS11_SLOT* lista = nullptr;
    unsigned int n = 0;
    // Goes through libp11 straight to SoftHSM2's module, not through the configured one.
    if (x && PKCS11_CTX_load(ctx, SoftHsmToken::kModule) == 0 && PKCS11_enumerate_slots(ctx, &lista, &n) == 0) {
        PKCS11_SLOT* livre = nullptr;
        // Takes the first token not yet initialised; with none, livre stays null and nothing is
        // created.
        for (unsigned int i = 0; i < n && !livre; ++i)
            if (lista[i].token && !lista[i].token->initialized)
                livre = &lista[i];
        // the token reads all 32 bytes of a label: blank-padded, as PKCS#11 writes labels
        char rotulo[33];
        std::snprintf(rotulo, sizeof rotulo, "%-32s", label);
        // Initialising sets only the security officer's PIN and the label; no user PIN exists
        // afterwards.
        if (livre && PKCS11_init_token(livre->token, "5678", rotulo) == 0) {
            // The slots are listed again to find the new token by its label; lista is nulled first
            // so a failed second listing is not released twice.
            PKCS11_release_all_slots(ctx, lista, n);
            lista = nullptr;
            if (PKCS11_enumerate_slots(ctx, &lista, &n) == 0) {
                for (unsigned int i = 0; i < n; ++i) {
                    PKCS11_SLOT* s = &lista[i];
                    // Labels come back blank-padded and are trimmed before the comparison.
                    if (!s->token || !s->token->label || QByteArray(s->token->label).trimmed() != label)
                        continue;
                    unsigned char id = 0x02;
                    char nome[] = "sem-pin";
                    // Opens a read-write session without logging in and stores the certificate
                    // alone under id 02; ok reflects the last slot whose label matched.
                    ok = PKCS11_open_session(s, 1) == 0 &&
                         PKCS11_store_certificate(s->token, x, nome, &id, 1, nullptr) == 0;
                }
            }
        }
        if (lista)
            PKCS11_release_all_slots(ctx, lista, n);
        // The module is unloaded only on the path where it was loaded.
        PKCS11_CTX_unload(ctx);
    }
    PKCS11_CTX_free(ctx);
    X509_free(x);
    // Empties OpenSSL's error queue so errors from this setup do not show up in later checks.
    ERR_clear_error();
    return ok;
}

// Any refused login raises with the token's reason, empties the password and unloads: the
// certificate is never counted as unlocked and the same PIN is never sent again. SoftHSM2 answers
// a PIN of a length it does not accept (2 or 300 characters) as a wrong PIN.
TEST_F(Token, EveryRefusedLoginRaisesAndUnloads)
{
    // A second certificate, serial B30002, goes into the token that has no user PIN.
    TestCertSpec s;
    s.name = QStringLiteral("token-sem-pin");
    s.subject = QStringLiteral("/C=BR/O=Empresa/CN=TOKEN SEM PIN");
    s.serialHex = QStringLiteral("B30002");
    ASSERT_TRUE(TokenSemPinDeUsuario(TestPki::Shared().Issue(s).certFile, "sem-pin-usuario"));

    struct Row {
        const char* name;
        QString serie;
        QByteArray pin;
        const char* msg;
    };
    const Row rows[] = {
        {"PIN too short", QStringLiteral("A30001"), "12",
         "O cartão não pode ser acessado porque o PIN errado foi apresentado."},
        {"PIN too long", QStringLiteral("A30001"), QByteArray(300, '7'),
         "O cartão não pode ser acessado porque o PIN errado foi apresentado."},
        {"user PIN not initialised", QStringLiteral("B30002"), SoftHsmToken::kPin,
         "Falha ao Definir PIN do Certificado. Erro: 00000102 - O PIN do usuário do token não foi definido"},
    };
    // Each row uses a new facade, so an emptied password or unloaded certificate from one row does
    // not carry into the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int antes = certstore::TokenSession::LoginAttempts();
        auto ssl = Facade(r.pin);
        ssl->SetNumeroSerie(r.serie);
        ssl->SetSenha(r.pin);
        EXPECT_EQ(MensagemDe([&] { ssl->CarregarCertificado(); }), QString::fromUtf8(r.msg));
        EXPECT_TRUE(ssl->Senha().isEmpty());
        EXPECT_FALSE(ssl->CertificadoLido());
        EXPECT_EQ(certstore::TokenSession::LoginAttempts(), antes + 1);
        // Neither A30001 nor B30002 remains among the certificates counted as unlocked.
        EXPECT_TRUE(CertificadosA3ComPin().isEmpty());
        // loaded again on use, without sending the PIN again
        EXPECT_EQ(ssl->CertTipo(), TSSLTipoCertificado::tpcA3);
        EXPECT_EQ(certstore::TokenSession::LoginAttempts(), antes + 1);
    }
}

TEST_F(Token, WithoutPinNoLoginAndAClearError)
{
    auto ssl = Facade(SoftHsmToken::kPin);
    ASSERT_EQ(MensagemDe([&] { ssl->CarregarCertificado(); }), QString());
    // A first signature with the PIN succeeds, so the later failure comes only from clearing the
    // password.
    ssl->CalcHash(QByteArray("x"), TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true);

    // the password cleared: unloaded, PIN withdrawn; the reload sends nothing
    ssl->SetSenha(QByteArray());
    EXPECT_FALSE(ssl->CertificadoLido());
    EXPECT_FALSE(CertificadosA3ComPin().contains(QStringLiteral("00A30001")));
    const int antes = certstore::TokenSession::LoginAttempts();
    // Loading the certificate and reading its type need no PIN; only the use of the private key
    // below fails.
    ASSERT_EQ(MensagemDe([&] { ssl->CarregarCertificado(); }), QString());
    EXPECT_EQ(ssl->CertTipo(), TSSLTipoCertificado::tpcA3);
    const QString msg =
        MensagemDe([&] { ssl->CalcHash(QByteArray("x"), TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true); });
    // Only the fixed opening, up to the '$' that precedes the error detail, is compared.
    EXPECT_TRUE(msg.startsWith(QStringLiteral("O certificado A3 exige o PIN: informe a Senha antes de usar a chave "
                                              "privada , erro: $")))
        << msg.toStdString();
    // The missing PIN is reported without any login being tried.
    EXPECT_EQ(certstore::TokenSession::LoginAttempts(), antes);
}

TEST_F(Token, RemovedAfterLoadingFailsClearly)
{
    auto ssl = Facade(SoftHsmToken::kPin);
    ASSERT_EQ(MensagemDe([&] { ssl->CarregarCertificado(); }), QString());
    // Deletes the token with softhsm2-util after the load; the 30 s wait bounds a tool that hangs.
    QProcess p;
    p.start(QStringLiteral("softhsm2-util"), {QStringLiteral("--delete-token"), QStringLiteral("--token"),
                                              QString::fromLatin1(SoftHsmToken::kLabel)});
    ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    const QString msg =
        MensagemDe([&] { ssl->CalcHash(QByteArray("x"), TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true); });
    // Compared with contains, since further detail may follow the text that the token is absent.
    EXPECT_TRUE(msg.contains(QStringLiteral("O token do certificado A3 não está presente"))) << msg.toStdString();
}

TEST_F(Token, PinSetOncePerSerial)
{
    // Two facades loading the same serial with the same PIN log in once between them, and the
    // serial appears once among those with PIN set.
    const int antes = certstore::TokenSession::LoginAttempts();
    auto a = Facade(SoftHsmToken::kPin);
    auto b = Facade(SoftHsmToken::kPin);
    a->CarregarCertificado();
    b->CarregarCertificado();
    EXPECT_EQ(certstore::TokenSession::LoginAttempts(), antes + 1);
    EXPECT_EQ(CertificadosA3ComPin().count(QStringLiteral("00A30001")), 1);
    // b signs although the only login was the one a made.
    EXPECT_EQ(b->CalcHash(QByteArray("y"), TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true).size(), 256);
}

}  // namespace
}  // namespace fiscal
