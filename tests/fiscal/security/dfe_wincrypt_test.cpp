#include "fiscal/security/dfe_ssl.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "platform/certstore/cert_store.h"
#include "platform/core/clock.h"
#include "tests/fiscal/security/security_test_util.h"
#include "tests/support/test_pki.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fiscal {
namespace {

using test::MensagemDe;
using test::RunOpenSSL;
using test::TestCertSpec;
using test::TestPki;
using test::TestCert;

const TestCert& Emitir(const QString& nome, const QString& subject, QStringList alt = {}, int bits = 2048,
                       const QString& serie = QString())
{
    TestCertSpec s;
    s.name = nome;
    s.subject = subject;
    s.altNames = std::move(alt);
    s.bits = bits;
    s.serialHex = serie;
    return TestPki::Shared().Issue(s);
}

// A facade on a store under a temporary root, tokens off, clock in São Paulo.
class StoreBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        certstore::SetStoreRoot(root_.Path());
        certstore::SetTokenModule(QString());
        SetSeletorCertificado(nullptr);
        ssl_.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
    }
    void TearDown() override
    {
        certstore::SetStoreRoot(QString());
        SetSeletorCertificado(nullptr);
    }
    certstore::CertStore Store() { return certstore::CertStore(false, QStringLiteral("My")); }

    FixedClock clock_{QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC), QTimeZone("America/Sao_Paulo")};
    ScopedClock scoped_{&clock_};
    test::TempDir root_;
    TDFeSSL ssl_;
};

TEST_F(StoreBackend, LoadsBySerialInEveryForm)
{
    const auto& c = Emitir(QStringLiteral("wc-serial"), QStringLiteral("/C=BR/O=Empresa/CN=EMPRESA SERIAL:11222333000181"),
                           {}, 2048, QStringLiteral("00F5E3BF4EC443BD9E"));
    Store().Import(c.pfx, c.password);
    for (const char* serie : {"00F5E3BF4EC443BD9E", "F5E3BF4EC443BD9E", "f5 e3 bf 4e c4 43 bd 9e"}) {
        ssl_.SetNumeroSerie(QString::fromLatin1(serie));
        ASSERT_EQ(MensagemDe([&] { ssl_.CarregarCertificado(); }), QString()) << serie;
        EXPECT_EQ(ssl_.CertNumeroSerie(), QStringLiteral("00F5E3BF4EC443BD9E")) << serie;  // leading 00 kept
        EXPECT_EQ(ssl_.CertTipo(), TSSLTipoCertificado::tpcA1) << serie;
        EXPECT_EQ(ssl_.CertCNPJ(), QStringLiteral("11222333000181")) << serie;
        EXPECT_EQ(ssl_.CertSubjectName(), TestPki::X509Field(c.certFile, QStringLiteral("-subject"))) << serie;
        EXPECT_EQ(ssl_.CertDataVenc(), FromQDateTime(QDateTime(QDate(2049, 12, 31), QTime(20, 59, 59)))) << serie;
        EXPECT_EQ(ssl_.CertContextWinApi()->Location(), certstore::KeyLocation::Software);
    }
}

TEST_F(StoreBackend, LoadMessages)
{
    const auto& c = Emitir(QStringLiteral("wc-msgs"), QStringLiteral("/CN=Mensagens"));
    test::TempDir dir;
    const QString semChave = dir.File(QStringLiteral("semchave.pfx"));
    ASSERT_TRUE(RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-nokeys"),
                            QStringLiteral("-in"), c.certFile, QStringLiteral("-passout"), QStringLiteral("pass:1234"),
                            QStringLiteral("-out"), semChave})
                    .Ok());
    struct Row {
        const char* name;
        QString arquivo;
        QByteArray dados;
        QString serie;
        QByteArray senha;
        QString msg;
    };
    const Row rows[] = {
        {"nothing", QString(), QByteArray(), QString(), c.password,
         QStringLiteral("DadosPFX, ArquivoPFX ou NumeroSerie não especificados !")},
        {"missing file", QStringLiteral("/nao/existe.pfx"), QByteArray(), QString(), c.password,
         QStringLiteral("Arquivo: /nao/existe.pfx não encontrado")},
        {"serial not in the store", QString(), QByteArray(), QStringLiteral("0102"), c.password,
         QStringLiteral("Certificado \"0102\" não encontrado!")},
        {"not a PFX", QString(), "lixo", QString(), c.password,
         QStringLiteral("PFXDataToCertContextWinApi: DadosPFX informado não são válidos")},
        {"wrong password", QString(), c.pfx, QString(), "Zz-errada",
         QStringLiteral("PFXDataToCertContextWinApi: Senha informada está errada")},
        {"no key", semChave, QByteArray(), QString(), "1234",
         QStringLiteral("PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada.")},
    };
    for (const Row& r : rows) {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
        ssl.SetArquivoPFX(r.arquivo);
        ssl.SetDadosPFX(r.dados);
        ssl.SetNumeroSerie(r.serie);
        ssl.SetSenha(r.senha);
        EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }), r.msg) << r.name;
        EXPECT_FALSE(ssl.CertificadoLido()) << r.name;
    }
}

TEST_F(StoreBackend, DuplicateSerialsFirstWins)
{
    const auto& a = Emitir(QStringLiteral("wc-dup-a"), QStringLiteral("/CN=Primeiro"), {}, 2048, QStringLiteral("0A0B0C"));
    const auto& b = Emitir(QStringLiteral("wc-dup-b"), QStringLiteral("/CN=Segundo"), {}, 2048, QStringLiteral("0A0B0C"));
    Store().Import(a.pfx, a.password);
    Store().Import(b.pfx, b.password);
    ssl_.SetNumeroSerie(QStringLiteral("0A0B0C"));
    EXPECT_EQ(ssl_.CertRazaoSocial(), QStringLiteral("Primeiro"));
}

TEST_F(StoreBackend, UnreachableKeys)
{
    const auto& c = Emitir(QStringLiteral("wc-keys"), QStringLiteral("/CN=Chaves"), {}, 2048, QStringLiteral("7E0001"));
    Store().Import(c.pfx, c.password);
    const certstore::StoreEntry e = Store().List()[0];

    struct Row {
        const char* name;
        std::function<void()> estragar;
        QString msg;
    };
    const Row rows[] = {
        {"missing key file", [&] { QFile::remove(e.keyFile); },
         QStringLiteral("O recipiente da chave não pôde ser aberto , erro: $")},
        {"corrupt key file",
         [&] {
             QFile f(e.keyFile);
             f.open(QIODevice::WriteOnly | QIODevice::Truncate);
             f.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
         },
         QStringLiteral("Estrutura de Chave obtida no Provedor de Criptografia está corrompida , erro: $")},
    };
    for (const Row& r : rows) {
        Store().Import(c.pfx, c.password);  // restores the pair
        r.estragar();
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
        ssl.SetNumeroSerie(QStringLiteral("7E0001"));
        ASSERT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }), QString()) << r.name;
        EXPECT_EQ(ssl.CertTipo(), TSSLTipoCertificado::tpcDesconhecido) << r.name;
        const QString msg = MensagemDe([&] { ssl.CalcHash(QByteArray("x"), TSSLDgst::dgstSHA256, TSSLHashOutput::outHexa, true); });
        EXPECT_TRUE(msg.startsWith(r.msg) && msg.size() == r.msg.size() + 8) << r.name << ": " << msg.toStdString();
    }

    // a key file readable by others is refused, naming the file
    Store().Import(c.pfx, c.password);
    ::chmod(QFile::encodeName(e.keyFile).constData(), 0644);
    ssl_.SetNumeroSerie(QStringLiteral("7E0001"));
    const QString msg = MensagemDe([&] { ssl_.CarregarCertificado(); });
    EXPECT_TRUE(msg.contains(e.keyFile)) << msg.toStdString();
    EXPECT_FALSE(ssl_.CertificadoLido());
    ::chmod(QFile::encodeName(e.keyFile).constData(), 0600);

    // a store folder readable by others is refused too
    ::chmod(QFile::encodeName(Store().Folder()).constData(), 0755);
    const QString msgPasta = MensagemDe([&] { ssl_.CarregarCertificado(); });
    EXPECT_TRUE(msgPasta.startsWith(QStringLiteral("TDFeWinCrypt. Erro ao abrir StoreName: My Location: 2")) &&
                msgPasta.contains(Store().Folder()))
        << msgPasta.toStdString();
    ::chmod(QFile::encodeName(Store().Folder()).constData(), 0700);

    // a serial not in the folder with a token module that does not load
    certstore::SetTokenModule(QStringLiteral("/nao/existe/modulo.so"));
    ssl_.SetNumeroSerie(QStringLiteral("0101"));
    EXPECT_EQ(MensagemDe([&] { ssl_.CarregarCertificado(); }),
              QStringLiteral("Provedor de Criptografia não encontrado. Verifique a configuração do Certificado"));
}

TEST_F(StoreBackend, ListingAndChooser)
{
    const auto& a = Emitir(QStringLiteral("wc-list-a"), QStringLiteral("/C=BR/O=ICP/CN=EMPRESA A:11222333000181"));
    const auto& b = Emitir(QStringLiteral("wc-list-b"), QStringLiteral("/C=BR/CN=PESSOA B"),
                           {TestPki::CpfOtherName(QStringLiteral("OCTETSTRING"), QStringLiteral("90483926086"))});
    Store().Import(a.pfx, a.password);
    Store().Import(b.pfx, b.password);
    ssl_.LerCertificadosStore();
    const TListaCertificados& l = ssl_.ListaCertificados();
    ASSERT_EQ(l.Count(), 2);
    const TestCert* certs[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        QString serie = certs[i]->serialHex;
        EXPECT_TRUE(certstore::SameSerial(l[i]->NumeroSerie(), serie));
        EXPECT_EQ(l[i]->SubjectName(), TestPki::X509Field(certs[i]->certFile, QStringLiteral("-subject")));
        EXPECT_EQ(l[i]->IssuerName(), TestPki::X509Field(certs[i]->certFile, QStringLiteral("-issuer")));
        EXPECT_EQ(l[i]->ThumbPrint(),
                  TestPki::X509Field(certs[i]->certFile, QStringLiteral("-fingerprint")).remove(QLatin1Char(':')));
        EXPECT_EQ(l[i]->Tipo(), TSSLTipoCertificado::tpcDesconhecido);  // the listing does not reach the keys
    }
    EXPECT_EQ(l[0]->CNPJ(), QStringLiteral("11222333000181"));
    EXPECT_EQ(l[1]->CNPJ(), QStringLiteral("90483926086"));
    EXPECT_EQ(l[0]->Certificadora(), QStringLiteral("AC Teste"));

    // no chooser, a cancelled one, an answered one
    EXPECT_EQ(ssl_.SelecionarCertificado(), QString());
    QString titulo;
    int itens = 0;
    SetSeletorCertificado([&](const TListaCertificados& lista, const QString& t, const QString&) {
        titulo = t;
        itens = lista.Count();
        return QString();
    });
    EXPECT_EQ(ssl_.SelecionarCertificado(), QString());
    EXPECT_EQ(titulo, QStringLiteral("Selecione um Certificado"));
    EXPECT_EQ(itens, 2);
    EXPECT_FALSE(ssl_.CertificadoLido());
    SetSeletorCertificado([&](const TListaCertificados& lista, const QString&, const QString&) {
        return lista[1]->NumeroSerie();
    });
    const QString escolhido = ssl_.SelecionarCertificado();
    EXPECT_TRUE(certstore::SameSerial(escolhido, b.serialHex));
    EXPECT_TRUE(ssl_.CertificadoLido());
    EXPECT_EQ(ssl_.CertRazaoSocial(), QStringLiteral("PESSOA B"));
    EXPECT_EQ(ssl_.NumeroSerie(), escolhido);
}

TEST_F(StoreBackend, PublicCertificate)
{
    const auto& c = Emitir(QStringLiteral("wc-public"), QStringLiteral("/CN=Publico"));
    EXPECT_TRUE(ssl_.CarregarCertificadoPublico(c.certDer.toBase64()));
    EXPECT_EQ(ssl_.DadosCertificado().RazaoSocial(), QStringLiteral("Publico"));
    EXPECT_FALSE(ssl_.CertificadoLido());
    EXPECT_FALSE(ssl_.CarregarCertificadoPublico("nao e certificado"));
    EXPECT_TRUE(ssl_.DadosCertificado().SubjectName().isEmpty());
}

// ---- digests, signatures, PFX export ----

TEST_F(StoreBackend, DigestsAgainstTheTool)
{
    test::TempDir dir;
    QByteArray dados;
    for (int i = 0; i < 40000; ++i)
        dados += static_cast<char>(i % 251);
    const QString arq = test::GravarArquivo(dir, QStringLiteral("d.bin"), dados);
    struct Row {
        TSSLDgst d;
        const char* tool;
    };
    for (const Row& r : {Row{TSSLDgst::dgstMD4, "md4"}, Row{TSSLDgst::dgstMD5, "md5"}, Row{TSSLDgst::dgstSHA, "sha1"},
                         Row{TSSLDgst::dgstSHA1, "sha1"}, Row{TSSLDgst::dgstSHA256, "sha256"},
                         Row{TSSLDgst::dgstSHA512, "sha512"}}) {
        const auto t = RunOpenSSL({QStringLiteral("dgst"), QStringLiteral("-provider"), QStringLiteral("default"),
                                   QStringLiteral("-provider"), QStringLiteral("legacy"),
                                   QStringLiteral("-") + QString::fromLatin1(r.tool), QStringLiteral("-binary"), arq});
        ASSERT_TRUE(t.Ok()) << t.err.toStdString();
        EXPECT_EQ(ssl_.CalcHash(dados, r.d, TSSLHashOutput::outBinary), t.out) << r.tool;
        EXPECT_TRUE(ssl_.ValidarHash(dados, r.d, t.out)) << r.tool;
        EXPECT_FALSE(ssl_.ValidarHash(dados, r.d, "a" + t.out)) << r.tool;  // exact, not contained
    }
    // refused before anything else: no certificate is configured here
    EXPECT_EQ(MensagemDe([&] { ssl_.CalcHash(dados, TSSLDgst::dgstRMD160, TSSLHashOutput::outHexa, true); }),
              QStringLiteral("Digest dgstRMD160 não suportado em TDFeWinCrypt"));
    const QString md2 = MensagemDe([&] { ssl_.CalcHash(dados, TSSLDgst::dgstMD2); });
    EXPECT_TRUE(md2.startsWith(QStringLiteral("O Provedor de Criptografia não suporta o algoritmo: dgstMD2 , erro: $")))
        << md2.toStdString();
    // signing with nothing configured
    const QString nada = MensagemDe([&] { ssl_.CalcHash(dados, TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, true); });
    EXPECT_TRUE(nada.startsWith(QStringLiteral("DadosPFX, ArquivoPFX ou NumeroSerie não especificados ! , erro: $")))
        << nada.toStdString();
}

TEST_F(StoreBackend, SignaturesKeepTheKeysFullLength)
{
    test::TempDir dir;
    for (int bits : {1024, 2048, 4096}) {
        const auto& c = Emitir(QStringLiteral("wc-sign-%1").arg(bits), QStringLiteral("/CN=Assina %1").arg(bits), {}, bits);
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
        ssl.SetDadosPFX(c.pfx);
        ssl.SetSenha(c.password);
        const QString pub = dir.File(QStringLiteral("pub%1.pem").arg(bits));
        ASSERT_TRUE(RunOpenSSL({QStringLiteral("x509"), QStringLiteral("-in"), c.certFile, QStringLiteral("-pubkey"),
                                QStringLiteral("-noout"), QStringLiteral("-out"), pub})
                        .Ok());
        // look for a message whose signature starts with a zero byte (about one in 256)
        QByteArray dados, sig;
        bool zeroAchado = false;
        for (int i = 0; i < 2000 && !zeroAchado; ++i) {
            dados = "mensagem " + QByteArray::number(i);
            sig = ssl.CalcHash(dados, TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true);
            ASSERT_EQ(sig.size(), bits / 8) << bits;
            zeroAchado = sig[0] == '\0';
        }
        EXPECT_TRUE(zeroAchado) << bits;
        const QString arq = test::GravarArquivo(dir, QStringLiteral("m%1").arg(bits), dados);
        const QString sigArq = test::GravarArquivo(dir, QStringLiteral("s%1").arg(bits), sig);
        const auto v = RunOpenSSL({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), pub,
                                   QStringLiteral("-signature"), sigArq, arq});
        EXPECT_TRUE(v.Ok()) << bits << v.out.toStdString() << v.err.toStdString();
        EXPECT_TRUE(ssl.ValidarHash(dados, TSSLDgst::dgstSHA256, sig, true)) << bits;
        EXPECT_FALSE(ssl.ValidarHash(dados, TSSLDgst::dgstSHA256, sig.mid(1), true)) << bits;
    }
}

TEST_F(StoreBackend, AFailedSignatureRaises)
{
    const auto& c = Emitir(QStringLiteral("wc-512"), QStringLiteral("/CN=Curta"), {}, 512);
    ssl_.SetDadosPFX(c.pfx);
    ssl_.SetSenha(c.password);
    const QString msg =
        MensagemDe([&] { ssl_.CalcHash(QByteArray("x"), TSSLDgst::dgstSHA512, TSSLHashOutput::outHexa, true); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("CryptSignHash , erro: $")) && msg.size() == 31) << msg.toStdString();
    EXPECT_NE(msg.right(8), QStringLiteral("00000000"));  // OpenSSL's reason
}

TEST_F(StoreBackend, PfxData)
{
    const auto& c = Emitir(QStringLiteral("wc-pfx"), QStringLiteral("/CN=Exporta"), {}, 2048, QStringLiteral("6E0001"));
    // loaded from PFX bytes: those bytes, unchanged
    ssl_.SetDadosPFX(c.pfx);
    ssl_.SetSenha(c.password);
    EXPECT_EQ(ssl_.SSLCryptClass().GetCertPFXData(), c.pfx);

    // from the store: an export under the password, with the chain, AES
    Store().Import(c.pfx, c.password);
    ssl_.SetNumeroSerie(QStringLiteral("6E0001"));
    ssl_.SetSenha("senha-exportacao");
    const QByteArray pfx = ssl_.SSLCryptClass().GetCertPFXData();
    ASSERT_FALSE(pfx.isEmpty());
    test::TempDir dir;
    const QString arq = test::GravarArquivo(dir, QStringLiteral("e.pfx"), pfx);
    const auto info = RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-info"), QStringLiteral("-in"), arq,
                                  QStringLiteral("-passin"), QStringLiteral("pass:senha-exportacao"),
                                  QStringLiteral("-nodes")});
    ASSERT_TRUE(info.Ok()) << info.err.toStdString();
    EXPECT_EQ(info.out.count("BEGIN CERTIFICATE"), 2);  // certificate and CA
    EXPECT_TRUE(info.out.contains("PRIVATE KEY"));
    EXPECT_FALSE(info.err.contains("RC2"));
    EXPECT_EQ(ssl_.SSLCryptClass().GetCertPFXData(), pfx);  // cached

    // no key: not exportable
    QFile::remove(Store().List()[0].keyFile);
    ssl_.DescarregarCertificado();
    try {
        ssl_.SSLCryptClass().GetCertPFXData();
        ADD_FAILURE() << "exported without a key";
    } catch (const ERORuDFeExceptionNoPrivateKey& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Certificado não permite Exportar Chave Privada."));
    }
}

// ---- TDFeCapicom ----

TEST_F(StoreBackend, CapicomDifferences)
{
    const auto& c = Emitir(QStringLiteral("wc-capicom"), QStringLiteral("/C=BR/O=Org/CN=PESSOA CPF"),
                           {TestPki::CpfOtherName(QStringLiteral("PRINTABLESTRING"), QStringLiteral("90483926086"))},
                           2048, QStringLiteral("5C0001"));
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryCapicom);
    EXPECT_EQ(ssl.SSLCryptClass().ClassName(), QStringLiteral("TDFeCapicom"));

    // PFX bytes alone: the first load passes, the second refuses
    ssl.SetDadosPFX(c.pfx);
    ssl.SetSenha(c.password);
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }),
              QStringLiteral("TDFeCapicom não suporta carga de Certificado por DadosPFX.\r\nUtilize \"NumeroSerie\" ou "
                             "\"ArquivoPFX\""));
    EXPECT_FALSE(ssl.CertificadoLido());

    // a file: loaded; names most specific first; the CPF is not taken for a CNPJ
    ssl.SetArquivoPFX(c.pfxFile);
    ASSERT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }), QString());
    EXPECT_TRUE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.CertSubjectName(), QStringLiteral("CN=PESSOA CPF, O=Org, C=BR"));
    EXPECT_EQ(ssl.CertCNPJ(), QString());
    EXPECT_EQ(ssl.CertTipo(), TSSLTipoCertificado::tpcA1);
    EXPECT_EQ(ssl.CertNumeroSerie(), QStringLiteral("5C0001"));

    // the same certificate under TDFeWinCrypt keeps the CPF
    TDFeSSL wc;
    wc.SetSSLCryptLib(TSSLCryptLib::cryWinCrypt);
    wc.SetArquivoPFX(c.pfxFile);
    wc.SetSenha(c.password);
    EXPECT_EQ(wc.CertCNPJ(), QStringLiteral("90483926086"));

    // by serial from the store, with its own picker texts
    Store().Import(c.pfx, c.password);
    TDFeSSL app;
    app.SetSSLCryptLib(TSSLCryptLib::cryCapicom);
    QString titulo, texto;
    SetSeletorCertificado([&](const TListaCertificados&, const QString& t, const QString& x) {
        titulo = t;
        texto = x;
        return QString();
    });
    app.SetNumeroSerie(QStringLiteral("AB"));
    EXPECT_EQ(app.SelecionarCertificado(), QString());
    EXPECT_EQ(titulo, QStringLiteral("Certificado(s) Digital(is) disponível(is)"));
    EXPECT_EQ(texto, QStringLiteral("Selecione o Certificado Digital para uso no aplicativo"));
    EXPECT_EQ(app.NumeroSerie(), QStringLiteral("AB"));  // a cancelled pick changes nothing
    SetSeletorCertificado([](const TListaCertificados&, const QString&, const QString&) {
        return QStringLiteral("5c 00 01");
    });
    EXPECT_EQ(app.SelecionarCertificado(), QStringLiteral("5C0001"));
    EXPECT_TRUE(app.CertificadoLido());
    EXPECT_EQ(app.CertRazaoSocial(), QStringLiteral("PESSOA CPF"));
    EXPECT_EQ(app.CertContextWinApi()->Location(), certstore::KeyLocation::Software);
}

}  // namespace
}  // namespace fiscal
