/*
 * Checks the OpenSSL certificate backend of the TDFeSSL facade against the openssl command-line
 * tool as the reference. It covers loading certificates from shared fixture files and from
 * certificates issued by the test PKI, failed loads, key handles, public certificates, digests,
 * signatures and HMAC. Every test runs in the OpenSSLBackend fixture, which installs a fixed clock
 * in the São Paulo zone, so expiry times compare as local times, and selects the OpenSSL crypto
 * library. Setting a PFX path, PFX bytes or a password leaves nothing loaded. The Cert* accessors,
 * CertContextWinApi and signing calls then load on demand. Files written by the tool go to
 * temporary folders.
 */
#include "fiscal/security/dfe_openssl.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/core/clock.h"
#include "tests/fiscal/security/security_test_util.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::RunOpenSSL;
using test::TestCertSpec;
using test::TestPki;

// Used both for the fixture clock's zone and for reading the expected local expiry times.
const QTimeZone kSaoPaulo("America/Sao_Paulo");

// The certificate of a PFX as PEM, extracted by the openssl tool (the oracle).
QString CertificadoPem(const test::TempDir& dir, const QString& pfx, const QString& senha)
{
    // The PEM is named after the PFX, so every row writes its own file into one shared folder:
    // certificado_teste.pfx gives certificado_teste.pem.
    const QString out = dir.File(QFileInfo(pfx).baseName() + QStringLiteral(".pem"));
    // -nokeys -clcerts writes only the holder's certificate. -legacy lets OpenSSL 3 open PFX files
    // encrypted with older ciphers.
    const auto r = RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-in"), pfx, QStringLiteral("-passin"),
                               QStringLiteral("pass:") + senha, QStringLiteral("-nokeys"), QStringLiteral("-clcerts"),
                               QStringLiteral("-legacy"), QStringLiteral("-out"), out});
    // EXPECT rather than ASSERT: the path is returned even on failure, and the later field
    // comparisons fail against it.
    EXPECT_TRUE(r.Ok()) << r.err.toStdString();
    return out;
}

class OpenSSLBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_.SetZone(kSaoPaulo);
        // Switches the facade's crypto backend to the OpenSSL class.
        ssl_.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    }
    // clock_ is declared before scoped_, so scoped_ can install it. ssl_ is built afterwards, with
    // the fixed clock already in place.
    FixedClock clock_{QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC), kSaoPaulo};
    ScopedClock scoped_{&clock_};
    TDFeSSL ssl_;
};

TEST_F(OpenSSLBackend, SharedCertificatesAgainstTheTool)
{
    // An empty cnpj marks a certificate from which no tax number is expected. vencLocal is the
    // expiry as a São Paulo local time.
    struct Row {
        const char* file;
        const char* senha;
        const char* serie;
        const char* cnpj;
        const char* razao;
        QDateTime vencLocal;
    };
    const Row rows[] = {
        {"certificado_teste.pfx", "associacao", "313838", "99999090910270", "NFe - Associacao NF-e",
         QDateTime(QDate(2010, 10, 2), QTime(14, 7, 3))},
        {"novo_test_certificate.pfx", "nfephp", "F5E3BF4EC443BD9E", "", "SPED Projects in PHP",
         QDateTime(QDate(2028, 8, 5), QTime(23, 41, 55))},
        {"test_certificate.pfx", "nfephp", "F5E3BF4EC443BD9E", "", "SPED Projects in PHP",
         QDateTime(QDate(2028, 8, 5), QTime(23, 41, 55))},
        {"novo_cert_cnpj_06157250000116_senha_minhasenha.pfx", "minhasenha", "1082E117E4D7811FCA45E4EDA0D757DD498C3F85",
         "", "06.157.250/0001-16", QDateTime(QDate(2034, 6, 5), QTime(11, 56, 44))},
        {"novo_cert_cpf_90483926086_minhasenha.pfx", "minhasenha", "1E08CBB1DB8CF169478AF794911A0A8A967593E7", "",
         "904.839.260-86", QDateTime(QDate(2034, 6, 3), QTime(18, 37, 13))},
    };
    test::TempDir dir;
    for (const Row& r : rows) {
        // SharedPath is expected to come back empty when the fixture is absent, and the ASSERT
        // then stops the test.
        const QString path = test::SharedPath(QStringLiteral("fixtures/certs/") + QString::fromLatin1(r.file));
        ASSERT_FALSE(path.isEmpty());
        ssl_.SetArquivoPFX(path);
        ssl_.SetSenha(r.senha);
        // An empty message means the load raised nothing.
        ASSERT_EQ(MensagemDe([&] { ssl_.CarregarCertificado(); }), QString()) << r.file;
        // The tool's PEM is the reference for subject, issuer and fingerprint.
        const QString pem = CertificadoPem(dir, path, QString::fromLatin1(r.senha));
        const TDadosCertificado& d = ssl_.DadosCertificado();
        EXPECT_EQ(d.NumeroSerie(), QString::fromLatin1(r.serie)) << r.file;
        EXPECT_EQ(d.CNPJ(), QString::fromLatin1(r.cnpj)) << r.file;
        EXPECT_EQ(d.RazaoSocial(), QString::fromUtf8(r.razao)) << r.file;
        // FromQDateTime turns the local expected time into the facade's date type, so the
        // comparison is in local time.
        EXPECT_EQ(d.DataVenc(), FromQDateTime(r.vencLocal)) << r.file;
        EXPECT_EQ(d.SubjectName(), TestPki::X509Field(pem, QStringLiteral("-subject"))) << r.file;
        EXPECT_EQ(d.IssuerName(), TestPki::X509Field(pem, QStringLiteral("-issuer"))) << r.file;
        // ThumbPrint is compared with the colons taken out of the tool's fingerprint.
        EXPECT_EQ(d.ThumbPrint(), TestPki::X509Field(pem, QStringLiteral("-fingerprint")).remove(QLatin1Char(':')))
            << r.file;
        // PFX certificates read from a file come out as of unknown type.
        EXPECT_EQ(d.Tipo(), TSSLTipoCertificado::tpcDesconhecido) << r.file;
        EXPECT_FALSE(d.DERBase64().isEmpty()) << r.file;
        // the file's bytes went into DadosPFX
        EXPECT_EQ(ssl_.DadosPFX(), test::ReadBytes(path)) << r.file;
        EXPECT_TRUE(ssl_.CertificadoLido()) << r.file;
    }
}

TEST_F(OpenSSLBackend, Rc2AndAesFilesGiveOneDescription)
{
    FISCAL_REQUIRE_SHARED(rc2, "fixtures/certs/test_certificate.pfx");
    FISCAL_REQUIRE_SHARED(aes, "fixtures/certs/novo_test_certificate.pfx");
    ssl_.SetSenha("nfephp");
    ssl_.SetArquivoPFX(rc2);
    // The first file's subject and DER are kept so they can be compared with what the second file
    // yields.
    ssl_.CarregarCertificado();
    const QString subject = ssl_.CertSubjectName();
    const QString der = ssl_.DadosCertificado().DERBase64();
    ssl_.SetArquivoPFX(aes);
    // Setting another path unloads the certificate. The accessors below load the second file on
    // demand, and the test expects the same serial, subject and DER from both files.
    EXPECT_FALSE(ssl_.CertificadoLido());
    EXPECT_EQ(ssl_.CertNumeroSerie(), QStringLiteral("F5E3BF4EC443BD9E"));
    EXPECT_EQ(ssl_.CertSubjectName(), subject);
    EXPECT_EQ(ssl_.DadosCertificado().DERBase64(), der);
}

TEST_F(OpenSSLBackend, UnicodeNamesComeOutWhole)
{
    TestCertSpec spec;
    spec.name = QStringLiteral("openssl-accented");
    spec.subject = QStringLiteral("/C=BR/ST=São Paulo/CN=JOÃO DAS AÇÕES:11222333000181");
    const auto& c = TestPki::Shared().Issue(spec);
    ssl_.SetDadosPFX(c.pfx);
    ssl_.SetSenha(c.password);
    // The CN is split at its colon: the text before it is the razão social and the digits after it
    // are the CNPJ. Accented characters must survive both.
    EXPECT_EQ(ssl_.CertRazaoSocial(), QStringLiteral("JOÃO DAS AÇÕES"));
    EXPECT_EQ(ssl_.CertCNPJ(), QStringLiteral("11222333000181"));
    EXPECT_TRUE(ssl_.CertSubjectName().contains(QStringLiteral("ST=São Paulo")));
    EXPECT_EQ(ssl_.CertCertificadora(), QStringLiteral("AC Teste"));
}

TEST_F(OpenSSLBackend, TaxNumberFromOtherNameAndExpiryForms)
{
    struct Row {
        const char* name;
        // alt carries the tax number as an otherName in the alternative names. notAfter uses
        // UTCTime with a two-digit year, or GeneralizedTime with four.
        QStringList alt;
        const char* notAfter;
        const char* cnpj;
        QDateTime vencLocal;
    };
    // Expected times are local. 23:59:59Z becomes 20:59:59 and 12:00:00Z becomes 09:00, since São
    // Paulo is three hours behind UTC at these instants.
    const Row rows[] = {
        {"CNPJ octet string, UTCTime", {TestPki::CnpjOtherName(QStringLiteral("OCTETSTRING"), QStringLiteral("11222333000181"))},
         "491231235959Z", "11222333000181", QDateTime(QDate(2049, 12, 31), QTime(20, 59, 59))},
        {"CNPJ printable, GeneralizedTime", {TestPki::CnpjOtherName(QStringLiteral("PRINTABLESTRING"), QStringLiteral("11222333000181"))},
         "20510630120000Z", "11222333000181", QDateTime(QDate(2051, 6, 30), QTime(9, 0))},
        {"CPF holder", {TestPki::CpfOtherName(QStringLiteral("UTF8"), QStringLiteral("90483926086"))}, "491231235959Z",
         "90483926086", QDateTime(QDate(2049, 12, 31), QTime(20, 59, 59))},
    };
    int n = 0;
    for (const Row& r : rows) {
        TestCertSpec spec;
        // Each row gets its own certificate name.
        spec.name = QStringLiteral("openssl-taxid-%1").arg(n++);
        // The CN has no colon and no number, so the tax number can come only from the alternative
        // names, and the whole CN is the razão social.
        spec.subject = QStringLiteral("/O=Empresa/CN=Titular Sem Numero");
        spec.altNames = r.alt;
        spec.notAfter = QString::fromLatin1(r.notAfter);
        const auto& c = TestPki::Shared().Issue(spec);
        ssl_.SetDadosPFX(c.pfx);
        ssl_.SetSenha(c.password);
        EXPECT_EQ(ssl_.CertCNPJ(), QString::fromLatin1(r.cnpj)) << r.name;
        EXPECT_EQ(ssl_.CertRazaoSocial(), QStringLiteral("Titular Sem Numero")) << r.name;
        EXPECT_EQ(ssl_.CertDataVenc(), FromQDateTime(r.vencLocal)) << r.name;
    }
}

TEST_F(OpenSSLBackend, LoadFailuresLeaveNothingLoaded)
{
    TestCertSpec spec;
    spec.name = QStringLiteral("openssl-failures");
    spec.subject = QStringLiteral("/CN=Falhas:11222333000181");
    spec.password = QStringLiteral("segredo-123");
    const auto& c = TestPki::Shared().Issue(spec);
    test::TempDir dir;
    // A PFX holding the certificate without its private key, protected with the same password.
    const QString semChave = dir.File(QStringLiteral("semchave.pfx"));
    ASSERT_TRUE(RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-nokeys"),
                            QStringLiteral("-in"), c.certFile, QStringLiteral("-passout"),
                            QStringLiteral("pass:segredo-123"), QStringLiteral("-out"), semChave})
                    .Ok());
    // The garbage, truncated and wrong-password rows all expect this one message.
    const QString senhaErrada =
        QStringLiteral("Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");

    struct Row {
        const char* name;
        QString arquivo;
        QByteArray dados;
        QString serie;
        QByteArray senha;
        QString msg;
    };
    // "truncated" drops the last 40 bytes of a valid PFX. "no key" points at the key-less file
    // made above.
    const Row rows[] = {
        {"nothing", QString(), QByteArray(), QString(), "Qw7-senha",
         QStringLiteral("Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\"")},
        {"serial only", QString(), QByteArray(), QStringLiteral("0102"), "Qw7-senha",
         QStringLiteral("TDFeOpenSSL não suporta carga de Certificado pelo número de série.\r\nUtilize \"ArquivoPFX\" ou "
                        "\"DadosPFX\"")},
        {"missing file", dir.File(QStringLiteral("nao-existe.pfx")), QByteArray(), QString(), "Qw7-senha",
         QStringLiteral("Arquivo: ") + dir.File(QStringLiteral("nao-existe.pfx")) +
             QStringLiteral(" não encontrado, e DadosPFX não informado")},
        {"garbage", QString(), QByteArray("isto nao e um pfx"), QString(), c.password, senhaErrada},
        {"truncated", QString(), c.pfx.left(c.pfx.size() - 40), QString(), c.password, senhaErrada},
        {"wrong password", QString(), c.pfx, QString(), "segredo-124", senhaErrada},
        {"no key", semChave, QByteArray(), QString(), c.password,
         QStringLiteral("PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada.")},
    };
    for (const Row& r : rows) {
        // first a good load, so a failure must also drop what was there
        ssl_.SetNumeroSerie(QString());
        // Serial and path are cleared first, so the good load uses only the bytes.
        ssl_.SetArquivoPFX(QString());
        ssl_.SetDadosPFX(c.pfx);
        ssl_.SetSenha(c.password);
        ssl_.CarregarCertificado();
        ASSERT_TRUE(ssl_.CertificadoLido());

        ssl_.SetSenha(r.senha);
        // Clearing the bytes is needed here. SetArquivoPFX with the path that is already set
        // (empty) changes nothing, so on its own it would leave the good bytes in place for the
        // "nothing" and "serial only" rows.
        ssl_.SetDadosPFX(QByteArray());
        ssl_.SetArquivoPFX(r.arquivo);
        ssl_.SetDadosPFX(r.dados);
        // The serial is set only on its own row, because setting a serial also clears DadosPFX.
        if (!r.serie.isEmpty())
            ssl_.SetNumeroSerie(r.serie);
        const QString msg = MensagemDe([&] { ssl_.CarregarCertificado(); });
        EXPECT_EQ(msg, r.msg) << r.name;
        // No failure message may echo the password it was given.
        EXPECT_FALSE(msg.contains(QString::fromLatin1(r.senha))) << r.name;
        EXPECT_FALSE(ssl_.CertificadoLido()) << r.name;
        // A failed load must also empty the certificate description left by the earlier good load.
        EXPECT_TRUE(ssl_.DadosCertificado().NumeroSerie().isEmpty()) << r.name;
        EXPECT_TRUE(ssl_.DadosCertificado().SubjectName().isEmpty()) << r.name;
    }
}

TEST_F(OpenSSLBackend, ExistingFileReplacesPfxBytes)
{
    TestCertSpec a;
    a.name = QStringLiteral("openssl-file-a");
    a.subject = QStringLiteral("/CN=Arquivo");
    TestCertSpec b;
    b.name = QStringLiteral("openssl-bytes-b");
    b.subject = QStringLiteral("/CN=Bytes");
    const auto& ca = TestPki::Shared().Issue(a);
    const auto& cb = TestPki::Shared().Issue(b);
    // Both sources are set. Setting the bytes after the path does not clear the path. The load
    // prefers the existing file and replaces DadosPFX with the file's bytes.
    ssl_.SetArquivoPFX(ca.pfxFile);
    ssl_.SetDadosPFX(cb.pfx);
    ssl_.SetSenha(ca.password);
    EXPECT_EQ(ssl_.CertRazaoSocial(), QStringLiteral("Arquivo"));
    EXPECT_EQ(ssl_.DadosPFX(), ca.pfx);
}

TEST_F(OpenSSLBackend, KeyHandleIsTheLoadedKey)
{
    TestCertSpec spec;
    spec.name = QStringLiteral("openssl-handle");
    spec.subject = QStringLiteral("/CN=Handle");
    const auto& c = TestPki::Shared().Issue(spec);
    ssl_.SetDadosPFX(c.pfx);
    ssl_.SetSenha(c.password);
    // The first call imports the PFX and marks the certificate loaded.
    const PCCERT_CONTEXT h1 = ssl_.CertContextWinApi();  // loads
    ASSERT_TRUE(h1);
    EXPECT_TRUE(ssl_.CertificadoLido());
    ASSERT_TRUE(h1->Key());
    EXPECT_EQ(ssl_.CertContextWinApi(), h1);  // no second import
    // The chain holds exactly one certificate.
    EXPECT_EQ(sk_X509_num(h1->Chain()), 1);
    ssl_.DescarregarCertificado();
    // a handle held by a user stays valid after the unload
    EXPECT_EQ(X509_check_private_key(h1->Cert(), h1->Key()), 1);
    // After the unload, the next call imports again and returns a new handle.
    EXPECT_NE(ssl_.CertContextWinApi(), h1);
}

TEST_F(OpenSSLBackend, PublicCertificate)
{
    TestCertSpec spec;
    spec.name = QStringLiteral("openssl-public");
    spec.subject = QStringLiteral("/CN=Publico:11222333000181");
    const auto& c = TestPki::Shared().Issue(spec);
    // A public certificate is accepted as Base64 DER. It fills the description but leaves
    // CertificadoLido false.
    EXPECT_TRUE(ssl_.CarregarCertificadoPublico(c.certDer.toBase64()));
    EXPECT_EQ(ssl_.DadosCertificado().CNPJ(), QStringLiteral("11222333000181"));
    EXPECT_FALSE(ssl_.CertificadoLido());

    struct Row {
        const char* name;
        QByteArray data;
    };
    // Only bare Base64 DER is accepted. PEM armour and bytes trailing the DER are refused.
    const Row rows[] = {
        {"empty", QByteArray()},
        {"not base64", "#### nada ####"},
        {"base64 of other bytes", QByteArray("just some text").toBase64()},
        {"PEM with its armour", c.certPem},
        {"DER followed by junk", (c.certDer + "lixo").toBase64()},
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(ssl_.CarregarCertificadoPublico(r.data)) << r.name;
        // The first row comes right after the successful public load, so a refused input must also
        // clear that description.
        EXPECT_TRUE(ssl_.DadosCertificado().SubjectName().isEmpty()) << r.name;
    }
}

// The digest of a file by the openssl tool.
QByteArray DigestDoTool(const QString& alg, const QString& file)
{
    // The legacy provider is loaded beside the default one, so that digests such as MD4, which
    // OpenSSL 3 keeps there, are available.
    const auto r = RunOpenSSL({QStringLiteral("dgst"), QStringLiteral("-provider"), QStringLiteral("default"),
                               QStringLiteral("-provider"), QStringLiteral("legacy"), QStringLiteral("-") + alg,
                               QStringLiteral("-binary"), file});
    EXPECT_TRUE(r.Ok()) << r.err.toStdString();
    // -binary makes out the raw digest bytes.
    return r.out;
}

TEST_F(OpenSSLBackend, DigestsMatchTheTool)
{
    test::TempDir dir;
    QByteArray dados;
    for (int i = 0; i < 70000; ++i)  // more than two blocks of 32768
        dados += static_cast<char>(i * 7);
    const QString arq = test::GravarArquivo(dir, QStringLiteral("dados.bin"), dados);
    struct Row {
        TSSLDgst d;
        const char* tool;
    };
    const Row rows[] = {{TSSLDgst::dgstMD4, "md4"},       {TSSLDgst::dgstMD5, "md5"},
                        {TSSLDgst::dgstRMD160, "ripemd160"}, {TSSLDgst::dgstSHA1, "sha1"},
                        {TSSLDgst::dgstSHA256, "sha256"},  {TSSLDgst::dgstSHA512, "sha512"}};
    for (const Row& r : rows) {
        const QByteArray esperado = DigestDoTool(QString::fromLatin1(r.tool), arq);
        // The same digest must come out in each form: raw bytes, uppercase hex from the file, and
        // Base64.
        EXPECT_EQ(ssl_.CalcHash(dados, r.d, TSSLHashOutput::outBinary), esperado) << r.tool;
        EXPECT_EQ(ssl_.CalcHashArquivo(arq, r.d, TSSLHashOutput::outHexa), esperado.toHex().toUpper()) << r.tool;
        EXPECT_EQ(ssl_.CalcHash(dados, r.d, TSSLHashOutput::outBase64), esperado.toBase64()) << r.tool;
        EXPECT_TRUE(ssl_.ValidarHash(dados, r.d, esperado)) << r.tool;
    }
    // the check is exact: a digest inside longer bytes is not a match
    const QByteArray sha1 = DigestDoTool(QStringLiteral("sha1"), arq);
    EXPECT_FALSE(ssl_.ValidarHash(dados, TSSLDgst::dgstSHA1, "xx" + sha1 + "yy"));
    // A 19-byte prefix of the 20-byte SHA-1 digest is refused as well.
    EXPECT_FALSE(ssl_.ValidarHash(dados, TSSLDgst::dgstSHA1, sha1.left(19)));

    // For digests OpenSSL cannot load, the error names the digest.
    EXPECT_EQ(MensagemDe([&] { ssl_.CalcHash(dados, TSSLDgst::dgstSHA); }),
              QStringLiteral("Erro ao carregar Digest: sha"));
    EXPECT_EQ(MensagemDe([&] { ssl_.CalcHash(dados, TSSLDgst::dgstMD2); }),
              QStringLiteral("Erro ao carregar Digest: md2"));
    // Empty data and a null device raise different messages.
    EXPECT_EQ(MensagemDe([&] { ssl_.CalcHash(QByteArray(), TSSLDgst::dgstSHA1); }), QStringLiteral("Stream vazio"));
    EXPECT_EQ(MensagemDe([&] { ssl_.CalcHash(static_cast<QIODevice*>(nullptr), TSSLDgst::dgstSHA1); }),
              QStringLiteral("Stream inválido"));
    EXPECT_EQ(MensagemDe([&] { ssl_.ValidarHash(dados, TSSLDgst::dgstSHA1, QByteArray()); }),
              QStringLiteral("Hash vazio"));
}

TEST_F(OpenSSLBackend, SignaturesVerifyWithTheTool)
{
    TestCertSpec spec;
    spec.name = QStringLiteral("openssl-sign");
    spec.subject = QStringLiteral("/CN=Assinante");
    const auto& c = TestPki::Shared().Issue(spec);
    ssl_.SetDadosPFX(c.pfx);
    ssl_.SetSenha(c.password);
    test::TempDir dir;
    // The data includes non-ASCII text, so the signature must cover the UTF-8 bytes exactly as
    // they are written to the file.
    const QByteArray dados = "<infNFe Id=\"NFe1\">conteúdo</infNFe>";
    const QString arq = test::GravarArquivo(dir, QStringLiteral("dados.xml"), dados);
    const QString pub = dir.File(QStringLiteral("pub.pem"));
    // The public key is taken from the issued certificate by the tool and used only for the tool's
    // verification.
    ASSERT_TRUE(RunOpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), c.certFile, QStringLiteral("-pubkey"),
                            QStringLiteral("-noout"), QStringLiteral("-out"), pub})
                    .Ok());
    struct Row {
        TSSLDgst d;
        const char* tool;
    };
    for (const Row& r : {Row{TSSLDgst::dgstSHA1, "sha1"}, Row{TSSLDgst::dgstSHA256, "sha256"},
                         Row{TSSLDgst::dgstSHA512, "sha512"}, Row{TSSLDgst::dgstMD5, "md5"}}) {
        // With the last argument true, CalcHash signs the digest with the private key instead of
        // returning the bare digest.
        const QByteArray sig = ssl_.CalcHash(dados, r.d, TSSLHashOutput::outBinary, true);  // loads on demand
        // 256 bytes is the length of a signature made with a 2048-bit RSA key.
        EXPECT_EQ(sig.size(), 256) << r.tool;
        // One file name is reused, so each row overwrites the last row's signature.
        const QString sigArq = test::GravarArquivo(dir, QStringLiteral("sig.bin"), sig);
        // openssl dgst -verify succeeds only when the signature matches the file under the public
        // key.
        const auto v = RunOpenSSL({QStringLiteral("dgst"), QStringLiteral("-") + QString::fromLatin1(r.tool),
                                   QStringLiteral("-verify"), pub, QStringLiteral("-signature"), sigArq, arq});
        EXPECT_TRUE(v.Ok()) << r.tool << " " << v.out.toStdString() << v.err.toStdString();
        EXPECT_TRUE(ssl_.ValidarHash(dados, r.d, sig, true)) << r.tool;
        QByteArray estragada = sig;
        // Flipping one bit of the signature, or adding one byte to the data, must make
        // verification fail.
        estragada[10] = static_cast<char>(estragada[10] ^ 1);
        EXPECT_FALSE(ssl_.ValidarHash(dados, r.d, estragada, true)) << r.tool;
        EXPECT_FALSE(ssl_.ValidarHash(dados + "x", r.d, sig, true)) << r.tool;
    }
}

TEST_F(OpenSSLBackend, AFailedSignatureRaises)
{
    // a 512-bit key cannot hold a SHA-512 PKCS#1 signature
    TestCertSpec spec;
    spec.name = QStringLiteral("openssl-512");
    spec.subject = QStringLiteral("/CN=Curta");
    // A 512-bit key gives 64 bytes. A SHA-512 DigestInfo is 19 + 64 = 83 bytes, and PKCS#1 adds at
    // least 11 more, so 94 bytes cannot fit.
    spec.bits = 512;
    const auto& c = TestPki::Shared().Issue(spec);
    ssl_.SetDadosPFX(c.pfx);
    ssl_.SetSenha(c.password);
    const QString msg = MensagemDe([&] { ssl_.CalcHash(QByteArray("x"), TSSLDgst::dgstSHA512, TSSLHashOutput::outHexa, true); });
    // Only the prefix is fixed; the rest of the message comes from OpenSSL.
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Erro ao assinar: "))) << msg.toStdString();
    // SHA-1 needs 15 + 20 + 11 = 46 bytes, which fits in 64, so the same key signs and the
    // signature is the modulus length.
    EXPECT_EQ(ssl_.CalcHash(QByteArray("x"), TSSLDgst::dgstSHA1, TSSLHashOutput::outBinary, true).size(), 64);
}

TEST_F(OpenSSLBackend, HmacRfc4231)
{
    struct Row {
        const char* name;
        QByteArray key;
        QByteArray msg;
        TSSLDgst d;
        const char* hex;
    };
    // 131 bytes is longer than both SHA-256's 64-byte block and SHA-512's 128-byte block, so in
    // these rows the key is hashed before use.
    const QByteArray chave131(131, '\xAA');
    const QByteArray longa = "Test Using Larger Than Block-Size Key - Hash Key First";
    const Row rows[] = {
        {"case 1 sha256", QByteArray(20, '\x0B'), "Hi There", TSSLDgst::dgstSHA256,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2 sha256", "Jefe", "what do ya want for nothing?", TSSLDgst::dgstSHA256,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 6 sha256, 131-byte key", chave131, longa, TSSLDgst::dgstSHA256,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 1 sha512", QByteArray(20, '\x0B'), "Hi There", TSSLDgst::dgstSHA512,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"case 6 sha512, 131-byte key", chave131, longa, TSSLDgst::dgstSHA512,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ssl_.CalcHMAC(r.msg, r.key, r.d).toHex(), QByteArray(r.hex)) << r.name;

    // a 100-byte key fits SHA-512's 128-byte block and is used as it is
    const QByteArray chave100(100, '\x42');
    // The key is passed in hex, and the message goes to the tool's standard input as RunOpenSSL's
    // second argument.
    const auto t = RunOpenSSL({QStringLiteral("dgst"), QStringLiteral("-sha512"), QStringLiteral("-mac"),
                               QStringLiteral("HMAC"), QStringLiteral("-macopt"),
                               QStringLiteral("hexkey:") + QString::fromLatin1(chave100.toHex()),
                               QStringLiteral("-binary")},
                              "mensagem");
    ASSERT_TRUE(t.Ok()) << t.err.toStdString();
    EXPECT_EQ(ssl_.CalcHMAC("mensagem", chave100, TSSLDgst::dgstSHA512), t.out);
}

}  // namespace
}  // namespace fiscal
