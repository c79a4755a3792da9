#include "platform/certstore/cert_store.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fiscal::certstore {
namespace {

using test::TestCertSpec;
using test::TestPki;

int Modo(const QString& path)
{
    struct stat st{};
    ::stat(QFile::encodeName(path).constData(), &st);
    return static_cast<int>(st.st_mode & 0777);
}

// A store under a temporary root, without tokens.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStoreRoot(root_.Path());
        SetTokenModule(QString());
        store_ = std::make_unique<CertStore>(false, QStringLiteral("My"));
    }
    void TearDown() override { SetStoreRoot(QString()); }
    QStringList Arquivos() const
    {
        return QDir(store_->Folder()).entryList(QDir::Files | QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot);
    }
    test::TempDir root_;
    std::unique_ptr<CertStore> store_;
};

TEST_F(Store, RootsFollowTheDataFolder)
{
    SetStoreRoot(QString());
    qputenv("XDG_DATA_HOME", "/tmp/dados-xdg");
    EXPECT_EQ(StoreRoot(false), QStringLiteral("/tmp/dados-xdg/nfe-kontar/certificados"));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(StoreRoot(false), QDir::homePath() + QStringLiteral("/.local/share/nfe-kontar/certificados"));
    EXPECT_NE(StoreRoot(true), StoreRoot(false));
    SetStoreRoot(root_.Path());
    EXPECT_EQ(CertStore(false, QStringLiteral("My")).Folder(), root_.Path() + QStringLiteral("/user/My"));
    EXPECT_EQ(CertStore(true, QStringLiteral("My")).Folder(), root_.Path() + QStringLiteral("/machine/My"));
    EXPECT_EQ(CertStore(false, QStringLiteral("../x")).Folder(), root_.Path() + QStringLiteral("/user/.._x"));
}

TEST_F(Store, ImportsEverySharedPfx)
{
    struct Row {
        const char* file;
        const char* senha;
    };
    const Row rows[] = {{"certificado_teste.pfx", "associacao"},
                        {"novo_cert_cnpj_06157250000116_senha_minhasenha.pfx", "minhasenha"},
                        {"novo_cert_cpf_90483926086_minhasenha.pfx", "minhasenha"},
                        {"novo_test_certificate.pfx", "nfephp"},
                        {"test_certificate.pfx", "nfephp"}};  // RC2-40: the same certificate again
    test::TempDir pems;
    QStringList esperados;
    for (const Row& r : rows) {
        const QString path = test::SharedPath(QStringLiteral("fixtures/certs/") + QString::fromLatin1(r.file));
        ASSERT_FALSE(path.isEmpty());
        EXPECT_NO_THROW(store_->ImportFile(path, r.senha)) << r.file;
        const QString pem = pems.File(QString::fromLatin1(r.file) + QStringLiteral(".pem"));
        ASSERT_TRUE(test::RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-in"), path, QStringLiteral("-passin"),
                                      QStringLiteral("pass:") + QString::fromLatin1(r.senha), QStringLiteral("-nokeys"),
                                      QStringLiteral("-clcerts"), QStringLiteral("-legacy"), QStringLiteral("-out"), pem})
                        .Ok());
        esperados << TestPki::X509Field(pem, QStringLiteral("-serial")) + QLatin1Char('|') +
                         TestPki::X509Field(pem, QStringLiteral("-subject"));
    }
    esperados.removeDuplicates();  // the RC2 file replaced the entry of its AES twin

    const auto lista = store_->List();
    QStringList obtidos;
    for (const StoreEntry& e : lista)
        obtidos << SerialHex(e.cert.get()) + QLatin1Char('|') + SubjectString(e.cert.get());
    EXPECT_EQ(obtidos, esperados);  // in import order

    EXPECT_EQ(Modo(store_->Folder()), 0700);
    for (const StoreEntry& e : lista) {
        EXPECT_EQ(Modo(e.keyFile), 0600) << e.keyFile.toStdString();
        KeyState st;
        const CertContextPtr ctx = store_->Acquire(e, st);
        EXPECT_EQ(st, KeyState::Ok);
        ASSERT_TRUE(ctx && ctx->Key());
        EXPECT_EQ(X509_check_private_key(ctx->Cert(), ctx->Key()), 1);
        EXPECT_EQ(ctx->Location(), KeyLocation::Software);
    }
}

TEST_F(Store, SerialFormsAndDuplicates)
{
    auto& pki = TestPki::Shared();
    TestCertSpec a;
    a.name = QStringLiteral("store-dup-a");
    a.subject = QStringLiteral("/CN=Primeiro");
    a.serialHex = QStringLiteral("00F5E3BF4EC443BD9E");
    TestCertSpec b = a;
    b.name = QStringLiteral("store-dup-b");
    b.subject = QStringLiteral("/CN=Segundo");
    store_->Import(pki.Issue(a).pfx, pki.Issue(a).password);
    store_->Import(pki.Issue(b).pfx, pki.Issue(b).password);
    for (const char* serie : {"00F5E3BF4EC443BD9E", "F5E3BF4EC443BD9E", "f5 e3 bf 4e c4 43 bd 9e"}) {
        const auto e = store_->FindBySerial(QString::fromLatin1(serie));
        ASSERT_TRUE(e) << serie;
        EXPECT_EQ(SubjectString(e->cert.get()), QStringLiteral("CN=Primeiro")) << serie;
    }
    EXPECT_FALSE(store_->FindBySerial(QStringLiteral("F5E3BF4EC443BD9F")));
    // importing the first again keeps its place
    store_->Import(pki.Issue(a).pfx, pki.Issue(a).password);
    EXPECT_EQ(store_->List().size(), 2u);
    EXPECT_EQ(SubjectString(store_->FindBySerial(QStringLiteral("F5E3BF4EC443BD9E"))->cert.get()),
              QStringLiteral("CN=Primeiro"));
    EXPECT_TRUE(store_->Remove(ThumbprintHex(store_->List()[0].cert.get())));
    EXPECT_EQ(SubjectString(store_->FindBySerial(QStringLiteral("F5E3BF4EC443BD9E"))->cert.get()),
              QStringLiteral("CN=Segundo"));
    EXPECT_FALSE(store_->Remove(QStringLiteral("00")));
}

TEST_F(Store, FailedImportsWriteNothing)
{
    TestCertSpec s;
    s.name = QStringLiteral("store-fail");
    s.subject = QStringLiteral("/CN=Falha");
    const auto& c = TestPki::Shared().Issue(s);
    struct Row {
        const char* name;
        QByteArray pfx;
        QByteArray senha;
        PfxError kind;
    };
    const Row rows[] = {{"wrong password", c.pfx, "Xq9-invalida", PfxError::WrongPassword},
                        {"not a PFX", "lixo", c.password, PfxError::NotPfx},
                        {"truncated", c.pfx.left(100), c.password, PfxError::NotPfx}};
    for (const Row& r : rows) {
        try {
            store_->Import(r.pfx, r.senha);
            ADD_FAILURE() << r.name << ": no exception";
        } catch (const PfxImportError& e) {
            EXPECT_EQ(e.Kind(), r.kind) << r.name;
            EXPECT_FALSE(e.Message().contains(QString::fromLatin1(r.senha))) << r.name;
        }
        EXPECT_TRUE(Arquivos().isEmpty()) << r.name;
    }

    // a write that fails half way (the certificate's place is taken) leaves no key behind
    QDir().mkpath(store_->Folder());
    ::chmod(QFile::encodeName(store_->Folder()).constData(), 0700);
    const QString ocupado = store_->Folder() + QStringLiteral("/000001-") +
                            ThumbprintHex(CertFromDer(c.certDer).get()) + QStringLiteral(".pem");
    QDir().mkpath(ocupado + QStringLiteral("/x"));
    EXPECT_THROW(store_->Import(c.pfx, c.password), CertStoreError);
    QStringList resto = Arquivos();
    resto.removeAll(QFileInfo(ocupado).fileName());
    EXPECT_TRUE(resto.isEmpty()) << resto.join(QLatin1Char(' ')).toStdString();
}

TEST_F(Store, LooseModesMissingAndCorruptKeys)
{
    TestCertSpec s;
    s.name = QStringLiteral("store-modes");
    s.subject = QStringLiteral("/CN=Modos");
    const auto& c = TestPki::Shared().Issue(s);
    store_->Import(c.pfx, c.password);
    StoreEntry e = store_->List()[0];

    ::chmod(QFile::encodeName(store_->Folder()).constData(), 0755);
    try {
        store_->List();
        ADD_FAILURE() << "a folder open to others was accepted";
    } catch (const CertStoreError& err) {
        EXPECT_TRUE(err.Message().contains(store_->Folder()));
    }
    ::chmod(QFile::encodeName(store_->Folder()).constData(), 0700);

    ::chmod(QFile::encodeName(e.keyFile).constData(), 0640);
    KeyState st;
    try {
        store_->Acquire(e, st);
        ADD_FAILURE() << "a key open to others was accepted";
    } catch (const CertStoreError& err) {
        EXPECT_TRUE(err.Message().contains(e.keyFile));
    }
    ::chmod(QFile::encodeName(e.keyFile).constData(), 0600);

    // a key of another certificate counts as corrupt
    TestCertSpec o;
    o.name = QStringLiteral("store-modes-other");
    o.subject = QStringLiteral("/CN=Outra");
    o.bits = 1024;
    QFile::remove(e.keyFile);
    QFile::copy(TestPki::Shared().Issue(o).keyFile, e.keyFile);
    ::chmod(QFile::encodeName(e.keyFile).constData(), 0600);
    CertContextPtr ctx = store_->Acquire(e, st);
    EXPECT_EQ(st, KeyState::Corrupt);
    EXPECT_FALSE(ctx->Key());

    QFile f(e.keyFile);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    f.close();
    store_->Acquire(e, st);
    EXPECT_EQ(st, KeyState::Corrupt);

    QFile::remove(e.keyFile);
    ctx = store_->Acquire(e, st);
    EXPECT_EQ(st, KeyState::Missing);
    EXPECT_FALSE(ctx->Key());
    EXPECT_EQ(ctx->Location(), KeyLocation::Unknown);
}

}  // namespace
}  // namespace fiscal::certstore
