#pragma once

// A main window over a program folder of its own, its component pointed at the tax-authority
// double (one path per service) with the test certificate, its dialogs scripted.
#include "app/frm_kontar.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "platform/core/clock.h"
#include "tests/app/passos_respostas.h"
#include "tests/app/passos_support.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/month_generator.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_pki.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace fiscal::test::passos {

using Kind = ScriptedDialogs::Kind;

// Every box answered OK as it comes (a question No), its text kept.
class Caixas : public app::TDialogs {
public:
    Caixas() : scope_(this) {}
    void Informacao(const QString& t) override { textos << t; }
    void Erro(const QString& t) override { textos << t; }
    void Aviso(const QString& t) override { textos << t; }
    bool Confirmacao(const QString&) override { return false; }
    QString InputBox(const QString&, const QString&, const QString&) override { return {}; }
    QString SelecionarCertificado(app::TFonteCertificados&, const QString&, const QString&) override { return {}; }
    QString Todos() const { return textos.join(QLatin1Char('\n')); }
    QStringList textos;

private:
    app::ScopedDialogs scope_;
};

class JanelaTest : public ::testing::Test {
protected:
    // Noon of the given day, shop time (UTC-3).
    explicit JanelaTest(QDate hoje = QDate(2026, 12, 12))
        : clock_(QDateTime(hoje, QTime(15, 0), QTimeZone::utc()), QTimeZone(-3 * 3600)), scoped_(&clock_)
    {
    }

    void SetUp() override
    {
        FISCAL_REQUIRE_SHARED(schemas, "schemas/PL_009_V4");
        FISCAL_REQUIRE_SHARED(fixtures, "fixtures/xml/nfce.xml");
        schemas_ = schemas;
        pastaAnterior_ = ApplicationPath();
        SetApplicationPath(dir_.Path() + QLatin1Char('/'));
        // A shop of PR in production, as the generated invoices are.
        EscreverIni(QStringLiteral("[Certificado]\nEstado=PR\nAmbiente=P\n"
                                   "[Fiscal]\nEmail=fiscal@example.test\n"
                                   "[Contador]\nEmail=contador1@example.test, contador2@example.test\n"));
        UseTestCaForHttps();
        ASSERT_TRUE(srv_.Start()) << srv_.Error().toStdString();
        CriarJanela();
    }

    void TearDown() override
    {
        janela_.reset();
        if (!pastaAnterior_.isNull())
            SetApplicationPath(pastaAnterior_);
    }

    void EscreverIni(const QString& texto)
    {
        QFile f(dir_.File(QStringLiteral("sistema.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(texto.toUtf8());
    }

    void CriarJanela(const QStringList& argumentos = {QStringLiteral("nfe_kontar")})
    {
        janela_.reset();
        janela_ = std::make_unique<app::TfrmKontar>(argumentos);
        ASSERT_FALSE(janela_->FalhouCriacao);
        // The month's invoices are the shop's: their issuer's CNPJ is the shop's.
        janela_->CnpjDaLoja = [this] { return CnpjDoMes(); };
        TRORuNFe& nfe = janela_->RORuNFe;
        auto& c = nfe.Configuracoes();
        const auto& cert = ClienteTeste();
        c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        c.Certificados().SetDadosPFX(cert.pfx);
        c.Certificados().SetSenha(cert.password);
        c.Arquivos().SetPathSchemas(schemas_);

        // Every state's consumer-invoice services at the double, one path per service.
        QString texto;
        for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                               "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"}) {
            for (const char* amb : {"H", "P"}) {
                texto += QStringLiteral("[NFCe_%1_%2]\nNfeStatusServico_4.00=%3\nNfeInutilizacao_4.00=%4\n"
                                        "NfeConsultaProtocolo_4.00=%5\nRecepcaoEvento_4.00=%6\n")
                             .arg(QString::fromLatin1(uf), QString::fromLatin1(amb), srv_.Url(QStringLiteral("/sta")),
                                  srv_.Url(QStringLiteral("/inu")), srv_.Url(QStringLiteral("/sit")),
                                  srv_.Url(QStringLiteral("/eve")));
            }
        }
        const QString arq = dir_.File(QStringLiteral("servicos-teste.ini"));
        QFile f(arq);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(texto.toUtf8());
        f.close();
        c.Arquivos().SetIniServicos(arq);
        c.WebServices().LerParams();
        nfe.LerParamsIni();
    }

    app::TfrmKontar& J() { return *janela_; }

    // The window's mail account on the capture, the double's and the capture's certificate
    // authorities both trusted while `ca` lives, and the recipients start-up adds. A trust `ca`
    // held before is given back first, so it cannot undo the new one as it goes.
    void ContaNaCaptura(test::SmtpCapture& cap, std::unique_ptr<test::ScopedCaFile>& ca)
    {
        ASSERT_TRUE(cap.Error().isEmpty()) << cap.Error().toStdString();
        ca.reset();
        const QString bundle = dir_.File(QStringLiteral("ca-bundle.pem"));
        ASSERT_TRUE(Gravar(bundle, test::TestPki::Shared().CaCertPem() + '\n' + test::ReadBytes(test::SmtpPki().caCert)));
        ca = std::make_unique<test::ScopedCaFile>(bundle);
        auto& mail = J().RORuMail;
        mail.SetHost(QStringLiteral("localhost"));
        mail.SetPort(cap.PortText());
        mail.SetUsername(test::SmtpCapture::User());
        mail.SetPassword(test::SmtpCapture::Password());
        mail.From = test::SmtpCapture::User();
        J().AdicionarDestinatarios();
    }

    // Runs a handler as the window runs a command: false when it raised (its box was shown).
    bool Comando(void (app::TfrmKontar::*handler)())
    {
        return J().Guard.Run([this, handler] { (J().*handler)(); });
    }

    void Resposta(const char* caminho, const QByteArray& corpo)
    {
        srv_.SetAnswerForPath(QString::fromLatin1(caminho), HttpsDouble::Answer(200, corpo));
    }

    // Requests the double received on one path.
    int Pedidos(const char* caminho) const
    {
        int n = 0;
        for (const RecordedRequest& r : srv_.Requests())
            n += r.path == QString::fromLatin1(caminho) ? 1 : 0;
        return n;
    }

    // The reference month's generator (the window preselects the month before today).
    MonthGenerator& Mes()
    {
        if (!mes_) {
            const QDate ref = NowLocal().date().addMonths(-1);
            mes_ = std::make_unique<MonthGenerator>(DefaultMonthFolders(dir_.Path()), ref.year(), ref.month());
        }
        return *mes_;
    }

    // The issuer's CNPJ of the generated invoices.
    QString CnpjDoMes()
    {
        GeneratedInvoice g;
        MonthInvoice m;
        m.number = 1;
        Mes().InvoiceXml(m, &g);
        return g.key.mid(6, 14);
    }

    // The window signs with a certificate of the shop whose invoices the month holds, so the
    // voidings it files are the shop's.
    void CertificadoDaLoja()
    {
        const test::TestCert& cert = test::TestPki::Shared().Issue(
            {.name = QStringLiteral("loja-") + CnpjDoMes(),
             .subject = QStringLiteral("/C=BR/O=ICP-Brasil/CN=LOJA DO MES:") + CnpjDoMes(),
             .altNames = {test::TestPki::CnpjOtherName(QStringLiteral("UTF8"), CnpjDoMes())}});
        auto& certificados = J().RORuNFe.Configuracoes().Certificados();
        certificados.SetDadosPFX(cert.pfx);
        certificados.SetSenha(cert.password);
    }

    // An answer of the authority made for the test CNPJ, made for the shop's.
    QByteArray DaLoja(QByteArray resposta) { return resposta.replace("11222333000181", CnpjDoMes().toUtf8()); }

    // An invoice as step 1 leaves it: in the collection and in the invoice table.
    GeneratedInvoice Nota(int numero, bool autorizada)
    {
        MonthInvoice m;
        m.number = numero;
        m.authorised = autorizada;
        const GeneratedInvoice g = Mes().AddInvoice(m);
        EXPECT_TRUE(J().RORuNFe.NotasFiscais().LoadFromFile(g.path));
        auto& t = J().tblNotasFiscais;
        if (!t.Active())
            t.CreateDataSet();
        t.Append();
        t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(numero);
        t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(g.key);
        t.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(autorizada);
        if (autorizada)
            t.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(g.protocol);
        t.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(g.path);
        t.Post();
        return g;
    }

    // The month as it stands collected and consulted by the window, with no box shown: a number
    // put in the voiding table afterwards reaches the authority unless the month shows it used.
    void MesApurado()
    {
        // a shop's month without sales: its invoice folder stands, empty
        QDir().mkpath(dir_.File(QStringLiteral("NFe/Emitidas")));
        ScriptedDialogs dialogs;
        ASSERT_TRUE(Comando(&app::TfrmKontar::btnColetarClick));
        ASSERT_TRUE(Comando(&app::TfrmKontar::btnApurarClick));
    }

    // A voiding row: pending, or with a receipt time and (voided) a protocol and file.
    void Salto(int numero, const QString& protocolo = QString(), double recibo = -1, const QString& arquivo = QString())
    {
        auto& t = J().tblInutilizacoes;
        if (!t.Active())
            t.CreateDataSet();
        t.Append();
        t.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
        if (!protocolo.isEmpty())
            t.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(protocolo);
        if (recibo >= 0)
            t.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(recibo);
        if (!arquivo.isEmpty())
            t.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        t.Post();
    }

    // Numbers of the voiding table, in order.
    QList<qint64> Saltos()
    {
        QList<qint64> n;
        auto& t = J().tblInutilizacoes;
        for (int i = 0; t.Active() && i < t.RecordCount(); ++i)
            n << t.ValueAt(i, t.FieldIndex(QStringLiteral("NR_INU"))).toLongLong();
        return n;
    }

    FixedClock clock_;
    ScopedClock scoped_;
    TempDir dir_;
    QString schemas_;
    QString pastaAnterior_;
    HttpsDouble srv_{ExigeCertificado()};
    std::unique_ptr<MonthGenerator> mes_;
    std::unique_ptr<app::TfrmKontar> janela_;
};

}  // namespace fiscal::test::passos
