/*
 * Tests the TDFeSSL facade on its own: defaults and enum positions, how the certificate setters
 * normalise values and unload, password storage, the signing path with its AntesDeAssinar hook,
 * CNPJ checks, argument checks, and sending. Test doubles replace the backends: AssinadorTeste for
 * XML signing, CryptTeste for certificates and HttpTeste for HTTPS. The HttpTeste copies made by
 * NewInstance share one RoteiroHttp, so a test can see and steer what the send threads did.
 * Sending runs directly or, with TimeOutPorThread, in a worker thread that is waited on for
 * TimeOut. Sends are serialised by a lock, and a worker that times out is aborted and later waited
 * for.
 */
#include "fiscal/security/dfe_openssl.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/core/clock.h"
#include "tests/fiscal/security/security_test_util.h"
#include "tests/support/test_pki.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace fiscal {
namespace {

using test::MensagemDe;

TEST(Facade, Defaults)
{
    TDFeSSL ssl;
    EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryNone);
    EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpNone);
    EXPECT_EQ(ssl.SSLXmlSignLib(), TSSLXmlSignLib::xsNone);
    EXPECT_EQ(ssl.SSLType(), TSSLType::LT_all);
    EXPECT_EQ(ssl.SSLDgst(), TSSLDgst::dgstSHA1);
    EXPECT_EQ(ssl.StoreLocation(), TSSLStoreLocation::slCurrentUser);
    EXPECT_EQ(ssl.StoreName(), QStringLiteral("My"));
    EXPECT_EQ(ssl.TimeOut(), 5000);
    EXPECT_FALSE(ssl.TimeOutPorThread());
    EXPECT_TRUE(ssl.UseCertificateHTTP());
    EXPECT_TRUE(ssl.Senha().isEmpty());
    EXPECT_EQ(ssl.SSLCryptClass().ClassName(), QStringLiteral("TDFeSSLCryptClass"));
    EXPECT_EQ(ssl.SSLHttpClass().ClassName(), QStringLiteral("TDFeSSLHttpClass"));
    EXPECT_EQ(ssl.SSLXmlSignClass().ClassName(), QStringLiteral("TDFeSSLXmlSignClass"));
    // stored settings keep the positions
    EXPECT_EQ(static_cast<int>(TSSLCryptLib::cryWinCrypt), 3);
    EXPECT_EQ(static_cast<int>(TSSLHttpLib::httpIndy), 4);
    EXPECT_EQ(static_cast<int>(TSSLXmlSignLib::xsLibXml2), 4);
    EXPECT_EQ(static_cast<int>(TSSLStoreLocation::slSmartCard), 4);
    EXPECT_EQ(static_cast<int>(TSSLType::LT_SSHv2), 6);
    EXPECT_EQ(static_cast<int>(TSSLHashOutput::outBinary), 2);
    EXPECT_EQ(static_cast<int>(TSSLTipoCertificado::tpcA3), 2);

    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // Switching the crypto library replaces the backend object, and cryNone brings back the base
    // class.
    EXPECT_EQ(ssl.SSLCryptClass().ClassName(), QStringLiteral("TDFeOpenSSL"));
    ssl.SetSSLCryptLib(TSSLCryptLib::cryNone);
    EXPECT_EQ(ssl.SSLCryptClass().ClassName(), QStringLiteral("TDFeSSLCryptClass"));
}

TEST(Facade, CertificateSettingsNormaliseAndUnload)
{
    TDFeSSL ssl;
    ssl.SetDadosPFX("bytes");
    // The serial loses its spaces and is upper-cased, so " f5 e3 bf 4e c4 43 bd 9e " becomes
    // F5E3BF4EC443BD9E. Setting it also clears DadosPFX.
    ssl.SetNumeroSerie(QStringLiteral(" f5 e3 bf 4e c4 43 bd 9e "));
    EXPECT_EQ(ssl.NumeroSerie(), QStringLiteral("F5E3BF4EC443BD9E"));
    EXPECT_TRUE(ssl.DadosPFX().isEmpty());
    ssl.SetDadosPFX("bytes");
    // Setting a path clears the bytes too.
    ssl.SetArquivoPFX(QStringLiteral("/tmp/a.pfx"));
    EXPECT_TRUE(ssl.DadosPFX().isEmpty());

    // the base backend "loads" by marking itself loaded; each setter unloads
    ssl.CarregarCertificado();
    EXPECT_TRUE(ssl.CertificadoLido());
    ssl.SetDadosPFX("outros");
    EXPECT_FALSE(ssl.CertificadoLido());
    ssl.CarregarCertificado();
    ssl.SetArquivoPFX(QStringLiteral("/tmp/b.pfx"));
    EXPECT_FALSE(ssl.CertificadoLido());
    ssl.CarregarCertificado();
    ssl.SetNumeroSerie(QStringLiteral("01"));
    EXPECT_FALSE(ssl.CertificadoLido());
    ssl.CarregarCertificado();
    ssl.SetSenha("nova");
    EXPECT_FALSE(ssl.CertificadoLido());
    // equal values change nothing
    ssl.CarregarCertificado();
    ssl.SetArquivoPFX(QStringLiteral("/tmp/b.pfx"));
    ssl.SetNumeroSerie(QStringLiteral("01"));
    EXPECT_TRUE(ssl.CertificadoLido());
}

TEST(Facade, PasswordIsScrambledWithAClockKey)
{
    FixedClock clock(QDateTime(QDate(2026, 1, 1), QTime(13, 14, 15, 678), Qt::UTC));
    ScopedClock scoped(&clock);
    TDFeSSL ssl;
    ssl.SetSenha("minha senha");
    // Whatever clock-keyed scrambling the name implies, Senha reads back the plain text.
    EXPECT_EQ(ssl.Senha(), QByteArray("minha senha"));

    // the same password later: nothing changes (the loaded certificate stays)
    ssl.CarregarCertificado();
    // The clock moves, yet the same password still counts as equal. The comparison is on the plain
    // value, not on a form keyed to the clock.
    clock.SetInstant(QDateTime(QDate(2026, 1, 1), QTime(18, 0, 0, 1), Qt::UTC));
    ssl.SetSenha("minha senha");
    EXPECT_TRUE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.Senha(), QByteArray("minha senha"));
    ssl.SetSenha("outra");
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.Senha(), QByteArray("outra"));
    // An empty password can be set and reads back empty.
    ssl.SetSenha(QByteArray());
    EXPECT_TRUE(ssl.Senha().isEmpty());

    // the copy made by Assign reads back the same password
    TDFeSSL copia;
    ssl.SetSenha("copiada");
    // Assign gives the copy the same password, even though the copy is a separate facade.
    copia.Assign(&ssl);
    EXPECT_EQ(copia.Senha(), QByteArray("copiada"));
}

// A signature backend that wraps the document in a signed marker.
class AssinadorTeste : public TDFeSSLXmlSignClass {
public:
    // declaracao_ plays a backend that writes its own XML declaration, or none when it is empty.
    AssinadorTeste(TDFeSSL* ssl, QByteArray declaracao) : TDFeSSLXmlSignClass(ssl), declaracao_(std::move(declaracao)) {}
    QByteArray Assinar(const QByteArray& xml, const QString& docElement, const QString& infElement,
                       const QString&, const QString&, const QString& IdSignature, const QString& IdAttr) override
    {
        ++chamadas;
        // The arguments are joined with '|' so a test can check each one got through.
        ultimo = docElement + QLatin1Char('|') + infElement + QLatin1Char('|') + IdSignature + QLatin1Char('|') + IdAttr;
        // The Latin-1 round trip maps every byte to itself, so UTF-8 input passes through
        // unchanged.
        QString semDecl = RemoverDeclaracaoXML(QString::fromLatin1(xml));
        return declaracao_ + semDecl.toLatin1() + "<!--assinado-->";
    }
    int chamadas = 0;
    QString ultimo;

private:
    QByteArray declaracao_;
};

TEST(Facade, AssinarKeepsTheInputDeclaration)
{
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray backendDecl;
        QByteArray out;
    };
    const QByteArray utf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The facade puts back the input's UTF-8 declaration in place of whatever the backend writes.
    // With no input declaration, the backend's own is kept. An input declaring ISO-8859-1, with a
    // backend writing none, ends with no declaration at all.
    const Row rows[] = {
        {"backend writes another declaration", utf8Decl + "<a>\xC3\xA7</a>", "<?xml version=\"1.0\"?>",
         utf8Decl + "<a>\xC3\xA7</a><!--assinado-->"},
        {"backend drops the declaration", utf8Decl + "<a/>", "", utf8Decl + "<a/><!--assinado-->"},
        {"no declaration in the input", "<a/>", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?><a/><!--assinado-->"},
        {"input declares another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "",
         "<a/><!--assinado-->"},
    };
    for (const Row& r : rows) {
        TDFeSSL ssl;
        auto b = std::make_unique<AssinadorTeste>(&ssl, r.backendDecl);
        ssl.SetSSLXmlSignClass(std::move(b));
        EXPECT_EQ(ssl.Assinar(r.in, QStringLiteral("a"), QStringLiteral("inf"), QString(), QString(),
                              QStringLiteral(" Id=\"S\""), QStringLiteral("chave")),
                  r.out)
            << r.name;
        // IdSignature reaches the backend with its leading space intact.
        EXPECT_EQ(static_cast<AssinadorTeste&>(ssl.SSLXmlSignClass()).ultimo, QStringLiteral("a|inf| Id=\"S\"|chave"));
    }
}

TEST(Facade, AntesDeAssinar)
{
    TDFeSSL ssl;
    ssl.SetSSLXmlSignClass(std::make_unique<AssinadorTeste>(&ssl, QByteArray()));
    auto& backend = static_cast<AssinadorTeste&>(ssl.SSLXmlSignClass());
    QString recebido;
    ssl.AntesDeAssinar = [&](QByteArray& xml, const QString& doc, const QString& inf, const QString& node,
                             const QString& ns, const QString& id) {
        recebido = doc + QLatin1Char('|') + inf + QLatin1Char('|') + node + QLatin1Char('|') + ns + QLatin1Char('|') + id;
        // When the handler changes the text, Assinar returns that text and never calls the
        // backend, as the check for chamadas equal to 0 shows.
        if (xml.contains("assine-voce"))
            xml = "<a>assinado pelo evento</a>";
    };
    EXPECT_EQ(ssl.Assinar("<a>assine-voce</a>", QStringLiteral("a"), QStringLiteral("i"), QStringLiteral("n"),
                          QStringLiteral("s"), QStringLiteral("d")),
              QByteArray("<a>assinado pelo evento</a>"));
    EXPECT_EQ(backend.chamadas, 0);
    EXPECT_EQ(recebido, QStringLiteral("a|i|n|s|d"));
    // a handler that leaves the text as it is does not prevent the backend
    EXPECT_EQ(ssl.Assinar("<a>normal</a>", QStringLiteral("a"), QStringLiteral("i")),
              QByteArray("<a>normal</a><!--assinado-->"));
    EXPECT_EQ(backend.chamadas, 1);
}

// A certificate backend whose "certificate" is just a subject name.
class CryptTeste : public TDFeSSLCryptClass {
public:
    // cnpj_ fills in a CNPJ only when CNPJ is still empty after the subject is set.
    CryptTeste(TDFeSSL* ssl, QString subject, QString cnpj = QString())
        : TDFeSSLCryptClass(ssl), subject_(std::move(subject)), cnpj_(std::move(cnpj))
    {
    }
    void CarregarCertificado() override
    {
        ++cargas;
        FpDadosCertificado->Clear();
        FpDadosCertificado->SetNumeroSerie(QStringLiteral("01"));
        FpDadosCertificado->SetSubjectName(subject_);
        if (FpDadosCertificado->CNPJ().isEmpty())
            FpDadosCertificado->SetCNPJ(cnpj_);
        // The base call marks the certificate as loaded.
        TDFeSSLCryptClass::CarregarCertificado();
    }
    // An empty escolha stands for nothing chosen.
    QString SelecionarCertificado() override { return escolha; }
    int cargas = 0;
    QString escolha;

private:
    QString subject_, cnpj_;
};

TEST(Facade, ValidarCNPJCertificado)
{
    struct Row {
        const char* name;
        const char* certSubject;
        const char* documento;
        const char* erro;
    };
    // Punctuation in the document number is accepted. A CNPJ sharing the first eight digits is
    // accepted. A different number is refused, and one differing only in its last digit fails as
    // invalid. A CPF on either side, or a certificate with no number, skips the check.
    const Row rows[] = {
        {"same CNPJ", "CN=EMPRESA:11222333000181", "11.222.333/0001-81", ""},
        {"another branch of the company", "CN=EMPRESA:11222333000181", "11222333000262", ""},
        {"another company", "CN=EMPRESA:11222333000181", "99999090910270",
         "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
        {"invalid document CNPJ", "CN=EMPRESA:11222333000181", "11222333000182", "Erro CNPJ Documento: "},
        {"document with a CPF", "CN=EMPRESA:11222333000181", "904.839.260-86", ""},
        {"certificate with a CPF", "CN=PESSOA:90483926086", "99999090910270", ""},
        {"certificate without tax number", "CN=SEM NUMERO", "99999090910270", ""},
    };
    for (const Row& r : rows) {
        TDFeSSL ssl;
        ssl.SetSSLCryptClass(std::make_unique<CryptTeste>(&ssl, QString::fromUtf8(r.certSubject)));
        const QString msg = MensagemDe([&] { ssl.ValidarCNPJCertificado(QString::fromUtf8(r.documento)); });
        const QString erro = QString::fromUtf8(r.erro);
        if (erro.isEmpty()) {
            EXPECT_TRUE(msg.isEmpty()) << r.name << ": " << msg.toStdString();
        } else {
            // The expected error is a prefix; the real message goes on after it.
            EXPECT_TRUE(msg.startsWith(erro) && msg.size() >= erro.size()) << r.name << ": " << msg.toStdString();
        }
    }
}

TEST(Facade, SelecionarCertificadoLoadsOnlyWhenChosen)
{
    TDFeSSL ssl;
    ssl.SetSSLCryptClass(std::make_unique<CryptTeste>(&ssl, QStringLiteral("CN=X")));
    auto& c = static_cast<CryptTeste&>(ssl.SSLCryptClass());
    EXPECT_EQ(ssl.SelecionarCertificado(), QString());
    // When nothing is chosen, nothing is loaded.
    EXPECT_EQ(c.cargas, 0);
    EXPECT_FALSE(ssl.CertificadoLido());
    c.escolha = QStringLiteral("0A0B");
    EXPECT_EQ(ssl.SelecionarCertificado(), QStringLiteral("0A0B"));
    EXPECT_EQ(c.cargas, 1);
    EXPECT_TRUE(ssl.CertificadoLido());
}

TEST(Facade, ValidarAndHashArgumentChecks)
{
    TDFeSSL ssl;
    // msg starts non-empty so the test shows Validar clears it before raising.
    QString msg = QStringLiteral("velho");
    EXPECT_EQ(MensagemDe([&] { ssl.Validar("<a/>", QString(), msg); }),
              QStringLiteral("Arquivo de Schema não especificado"));
    EXPECT_TRUE(msg.isEmpty());
    EXPECT_EQ(MensagemDe([&] { ssl.Validar("<a/>", QStringLiteral("/nao/existe.xsd"), msg); }),
              QStringLiteral("Arquivo \r\n/nao/existe.xsd\r\nNão encontrado"));
    EXPECT_EQ(MensagemDe([&] { ssl.CalcHash(QByteArray(), TSSLDgst::dgstSHA1); }), QStringLiteral("Stream vazio"));
    // An empty list counts as empty data too.
    EXPECT_EQ(MensagemDe([&] { ssl.CalcHash(QStringList(), TSSLDgst::dgstSHA1); }), QStringLiteral("Stream vazio"));
    EXPECT_EQ(MensagemDe([&] { ssl.ValidarHash(static_cast<QIODevice*>(nullptr), TSSLDgst::dgstSHA1, "h"); }),
              QStringLiteral("Stream inválido"));
    EXPECT_EQ(MensagemDe([&] { ssl.ValidarHash(QByteArray("a"), TSSLDgst::dgstSHA1, QByteArray()); }),
              QStringLiteral("Hash vazio"));
    // Empty data is refused even with the base crypto class.
    EXPECT_FALSE(ssl.CarregarCertificadoPublico(QByteArray()));
}

TEST(Facade, HashOfAListIsItsLinesWithLineBreaks)
{
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // Each line is followed by CR LF, and "ç" becomes the single byte 0xE7, so the list {"a", "ç"}
    // hashes as the bytes a, CR, LF, 0xE7, CR, LF.
    EXPECT_EQ(ssl.CalcHash(QStringList{QStringLiteral("a"), QStringLiteral("ç")}, TSSLDgst::dgstSHA1),
              ssl.CalcHash(QByteArray("a\r\n\xE7\r\n"), TSSLDgst::dgstSHA1));
}

// ---- sending ----

// What a test HTTPS backend shares with its copies made for the send threads.
struct RoteiroHttp {
    // m and cv guard abortado and mime, and cv wakes a waiting send early.
    std::mutex m;
    std::condition_variable cv;
    QByteArray resposta = "<resposta/>";
    QString erro;
    int atrasoMs = 0;           // time the send takes; cut short by Abortar
    bool abortado = false;
    QString mime;
    // emCurso is the number of sends running right now, and maxEmCurso the highest value it has
    // reached. envios counts sends started and terminados counts sends ended, whether by returning
    // or by throwing.
    std::atomic<int> emCurso{0};
    std::atomic<int> maxEmCurso{0};
    std::atomic<int> envios{0};
    std::atomic<int> terminados{0};
};

class HttpTeste : public TDFeSSLHttpClass {
public:
    HttpTeste(TDFeSSL* ssl, std::shared_ptr<RoteiroHttp> r) : TDFeSSLHttpClass(ssl), r_(std::move(r)) {}
    // Worker copies share the same RoteiroHttp, so Abortar on any copy wakes every wait, and the
    // counters cover all sends.
    std::unique_ptr<TDFeSSLHttpClass> NewInstance(TDFeSSL* ssl) const override
    {
        return std::make_unique<HttpTeste>(ssl, r_);
    }
    QByteArray Enviar(const QByteArray&, const QString&, const QString&, const QString& mime) override
    {
        ++r_->envios;
        const int agora = ++r_->emCurso;
        // Raises maxEmCurso to agora unless another thread already stored a higher value. On
        // failure, compare_exchange_weak reloads max and the loop checks again.
        int max = r_->maxEmCurso.load();
        while (agora > max && !r_->maxEmCurso.compare_exchange_weak(max, agora)) {
        }
        bool abortado;
        {
            std::unique_lock<std::mutex> g(r_->m);
            r_->mime = mime;
            // The wait ends when atrasoMs runs out or abortado is set, whichever comes first. The
            // predicate guards against spurious wake-ups.
            r_->cv.wait_for(g, std::chrono::milliseconds(r_->atrasoMs), [&] { return r_->abortado; });
            abortado = r_->abortado;
        }
        --r_->emCurso;
        ++r_->terminados;
        // An abort wins over a configured error.
        if (abortado)
            throw ERORuDFeException(QStringLiteral("abortado"));
        if (!r_->erro.isEmpty())
            throw ERORuDFeException(r_->erro);
        return r_->resposta;
    }
    void Abortar() override
    {
        std::lock_guard<std::mutex> g(r_->m);
        r_->abortado = true;
        r_->cv.notify_all();
    }

private:
    std::shared_ptr<RoteiroHttp> r_;
};

std::shared_ptr<RoteiroHttp> InstalarHttp(TDFeSSL& ssl)
{
    auto r = std::make_shared<RoteiroHttp>();
    ssl.SetSSLHttpClass(std::make_unique<HttpTeste>(&ssl, r));
    // With this off, sends do not try to load a certificate, and none is configured here.
    ssl.SetUseCertificateHTTP(false);
    return r;
}

TEST(FacadeEnviar, DirectSendAndDefaultMimeType)
{
    // Runs both the direct path and the worker-thread path.
    for (bool porThread : {false, true}) {
        TDFeSSL ssl;
        auto r = InstalarHttp(ssl);
        ssl.SetTimeOutPorThread(porThread);
        EXPECT_EQ(ssl.Enviar("<env/>", QStringLiteral("https://127.0.0.1/ws"), QStringLiteral("acao")),
                  QByteArray("<resposta/>"));
        // With no MIME type given, this SOAP type is used.
        EXPECT_EQ(r->mime, QStringLiteral("application/soap+xml; charset=utf-8")) << porThread;
        ssl.Enviar("<env/>", QStringLiteral("https://127.0.0.1/ws"), QStringLiteral("acao"), QStringLiteral("text/xml"));
        EXPECT_EQ(r->mime, QStringLiteral("text/xml")) << porThread;
    }
}

TEST(FacadeEnviar, DirectErrorsPassThrough)
{
    TDFeSSL ssl;
    auto r = InstalarHttp(ssl);
    r->erro = QStringLiteral("Erro Interno: 7\r\nErro HTTP: 0\r\nURL: u");
    // On the direct path the backend's message comes through unchanged.
    EXPECT_EQ(MensagemDe([&] { ssl.Enviar("<env/>", QStringLiteral("u"), QString()); }), r->erro);
    // the lock was released: a second send runs
    r->erro.clear();
    EXPECT_EQ(ssl.Enviar("<env/>", QStringLiteral("u"), QString()), QByteArray("<resposta/>"));
}

TEST(FacadeEnviar, UseCertificateHTTPLoadsFirst)
{
    TDFeSSL ssl;
    InstalarHttp(ssl);
    ssl.SetSSLCryptClass(std::make_unique<CryptTeste>(&ssl, QStringLiteral("CN=X")));
    ssl.SetUseCertificateHTTP(true);
    ssl.Enviar("<env/>", QStringLiteral("u"), QString());
    ssl.Enviar("<env/>", QStringLiteral("u"), QString());
    // The certificate is loaded by the first send only; the second finds it already loaded.
    EXPECT_EQ(static_cast<CryptTeste&>(ssl.SSLCryptClass()).cargas, 1);
}

TEST(FacadeEnviar, TwoThreadsAreSerialised)
{
    for (bool porThread : {false, true}) {
        TDFeSSL ssl;
        auto r = InstalarHttp(ssl);
        // 150 ms makes the two sends overlap unless the facade serialises them; maxEmCurso equal
        // to 1 shows they did not overlap.
        r->atrasoMs = 150;
        ssl.SetTimeOutPorThread(porThread);
        QByteArray a, b;
        std::thread t1([&] { a = ssl.Enviar("<env/>", QStringLiteral("u"), QString()); });
        std::thread t2([&] { b = ssl.Enviar("<env/>", QStringLiteral("u"), QString()); });
        t1.join();
        t2.join();
        EXPECT_EQ(a, QByteArray("<resposta/>"));
        EXPECT_EQ(b, QByteArray("<resposta/>"));
        EXPECT_EQ(r->envios.load(), 2);
        EXPECT_EQ(r->maxEmCurso.load(), 1) << "por thread: " << porThread;
    }
}

TEST(FacadeEnviar, WorkerErrorsAndInvalidArguments)
{
    TDFeSSL ssl;
    auto r = InstalarHttp(ssl);
    ssl.SetTimeOutPorThread(true);
    r->erro = QStringLiteral("falhou a conexão");
    // On the worker path, a backend error is wrapped with this prefix.
    EXPECT_EQ(MensagemDe([&] { ssl.Enviar("<env/>", QStringLiteral("u"), QString()); }),
              QStringLiteral("Erro na thread de envio: falhou a conexão"));
    r->erro.clear();
    // An empty answer from the worker is reported as a timeout.
    r->resposta.clear();
    EXPECT_EQ(MensagemDe([&] { ssl.Enviar("<env/>", QStringLiteral("u"), QString()); }),
              QStringLiteral("Timeout - Não foi possível obter a resposta do servidor"));
    // An empty body or an empty URL is refused before any send.
    EXPECT_EQ(MensagemDe([&] { ssl.Enviar(QByteArray(), QStringLiteral("u"), QString()); }),
              QStringLiteral("TDFeSendThread, parâmetros inválidos"));
    EXPECT_EQ(MensagemDe([&] { ssl.Enviar("<env/>", QString(), QString()); }),
              QStringLiteral("TDFeSendThread, parâmetros inválidos"));
}

TEST(FacadeEnviar, TimeOutIsWaitedInMilliseconds)
{
    // TimeOut below one second still waits for the answer
    {
        TDFeSSL ssl;
        auto r = InstalarHttp(ssl);
        r->atrasoMs = 150;
        ssl.SetTimeOutPorThread(true);
        ssl.SetTimeOut(500);
        EXPECT_EQ(ssl.Enviar("<env/>", QStringLiteral("u"), QString()), QByteArray("<resposta/>"));
    }
    // on a clock that only moves when slept, the wait lasts TimeOut plus at most one poll
    for (int timeOut : {500, 1500}) {
        FixedClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
        ScopedClock scoped(&clock);
        TDFeSSL ssl;
        auto r = InstalarHttp(ssl);
        r->atrasoMs = 60000;  // only Abortar ends it
        ssl.SetTimeOutPorThread(true);
        ssl.SetTimeOut(timeOut);
        const QDateTime inicio = clock.NowUtc();
        EXPECT_EQ(MensagemDe([&] { ssl.Enviar("<env/>", QStringLiteral("u"), QString()); }),
                  QStringLiteral("Timeout - Não foi possível obter a resposta do servidor"));
        const qint64 esperado = inicio.msecsTo(clock.NowUtc());
        // For 500 ms, the clock must end between 501 and 550 ms after the start.
        EXPECT_GT(esperado, timeOut);
        EXPECT_LE(esperado, timeOut + 50);
    }
}

TEST(FacadeEnviar, AbandonedWorkerIsAbortedAndReleasesTheLock)
{
    // Real elapsed time bounds the waits below; the facade's clock is not replaced in this test.
    QElapsedTimer relogio;
    relogio.start();
    auto ssl = std::make_unique<TDFeSSL>();
    auto r = InstalarHttp(*ssl);
    r->atrasoMs = 60000;
    ssl->SetTimeOutPorThread(true);
    ssl->SetTimeOut(100);
    EXPECT_EQ(MensagemDe([&] { ssl->Enviar("<env/>", QStringLiteral("u"), QString()); }),
              QStringLiteral("Timeout - Não foi possível obter a resposta do servidor"));
    {
        std::lock_guard<std::mutex> g(r->m);
        EXPECT_TRUE(r->abortado);  // the worker's own backend was told to stop
    }
    // the next send waits for the abandoned one to release the lock, then runs
    while (r->terminados.load() < 1 && relogio.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard<std::mutex> g(r->m);
        // Reset under the lock the backend double uses.
        r->abortado = false;
        r->atrasoMs = 0;
    }
    ssl->SetTimeOut(5000);
    EXPECT_EQ(ssl->Enviar("<env/>", QStringLiteral("u"), QString()), QByteArray("<resposta/>"));
    // an abandoned worker still running when the facade goes: the facade waits for it
    {
        std::lock_guard<std::mutex> g(r->m);
        // A 300 ms send against a 50 ms timeout leaves a worker still running when the facade is
        // destroyed.
        r->atrasoMs = 300;
    }
    ssl->SetTimeOut(50);
    EXPECT_EQ(MensagemDe([&] { ssl->Enviar("<env/>", QStringLiteral("u"), QString()); }),
              QStringLiteral("Timeout - Não foi possível obter a resposta do servidor"));
    ssl.reset();
    // By the time the facade is gone, every send that started has ended.
    EXPECT_EQ(r->terminados.load(), r->envios.load());
    EXPECT_LT(relogio.elapsed(), 10000);
}

}  // namespace
}  // namespace fiscal
