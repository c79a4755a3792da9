/*
 * Tests the main window's start-up and its first commands under the fixture's fixed clock and
 * temporary folders. Each test writes sistema.ini when it needs one, then builds the window
 * through CriarJanela, which runs its start-up. The tests cover how the first argument selects
 * unattended mode, the preselected month and year, and how Configurar applies the settings file to
 * the NFe component and the status bar. They also check the settings dialog round trip over the
 * certificate store, the layout, the aggregate fields and the program folder lock. Boxes the
 * window raises are answered by a ScriptedDialogs declared in each test.
 */
#include "app/dialogs.h"
#include "app/frm_configuracao.h"
#include "app/frm_kontar.h"
#include "app/seletor_certificado.h"
#include "app/working_tables.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/ws/ws_base.h"
#include "fiscal/security/dfe_wincrypt.h"
#include "platform/certstore/cert_info.h"
#include "tests/app/frm_kontar_fixture.h"
#include "tests/app/scripted_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace fiscal;
using fiscal::app::TfrmKontar;
using fiscal::test::ScriptedDialogs;
using Kind = ScriptedDialogs::Kind;

namespace {

// Item captions in list order.
QStringList Itens(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Horizontal header captions of the grid's model, one per column.
QStringList Titulos(const QTableView* grade)
{
    QStringList out;
    for (int c = 0; c < grade->model()->columnCount(); ++c)
        out << grade->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

// Menu captions in order, with a separator written as "-".
QStringList Acoes(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// An empty subclass that only gives these tests their own suite name over the shared fixture.
class KontarInicio : public test::KontarFixture {};

}  // namespace

// Only the second entry, the first after the program name, is compared, as the whole word "auto"
// in any case. A missing entry, or an empty list, means manual mode.
TEST(KontarArgumentos, OnlyTheFirstArgumentSelectsTheUnattendedMode)
{
    struct Caso {
        const char* nome;
        QStringList args;
        bool automatico;
    };
    const Caso casos[] = {
        {"lower case", {"p", "auto"}, true},
        {"capitalised", {"p", "Auto"}, true},
        {"upper case", {"p", "AUTO"}, true},
        {"first of two", {"p", "AUTO", "x"}, true},
        {"second argument", {"p", "x", "AUTO"}, false},
        {"leading dash", {"p", "-AUTO"}, false},
        {"longer word", {"p", "AUTOMATICO"}, false},
        {"none", {"p"}, false},
        {"empty list", {}, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(app::ArgumentoAutomatico(c.args), c.automatico);
    }
}

TEST_F(KontarInicio, UnattendedModeHidesTheStepsAndStartsTheTimerWhenShown)
{
    ScriptedDialogs dialogs;
    for (const bool automatico : {false, true}) {
        SCOPED_TRACE(automatico ? "AUTO" : "manual");
        // The manual run passes only the program name.
        auto w = CriarJanela(automatico ? QStringList{"p", "auto"} : QStringList{"p"});
        EXPECT_EQ(w->Automatico, automatico);
        EXPECT_FALSE(w->FalhouCriacao);
        for (QPushButton* b : {w->btnColetar, w->btnApurar, w->btnInutilizar, w->btnEnviar})
            EXPECT_EQ(b->isVisibleTo(w.get()), !automatico) << b->text().toStdString();
        EXPECT_TRUE(w->btnColetar->isEnabled());
        EXPECT_FALSE(w->btnApurar->isEnabled());
        EXPECT_FALSE(w->btnInutilizar->isEnabled());
        EXPECT_FALSE(w->btnEnviar->isEnabled());
        // Before show, neither mode runs the timer.
        EXPECT_FALSE(w->tmrAuto->isActive());

        // Eventos is made current first, so the check after show proves that show switches tabs.
        w->pgcPrincipal->setCurrentWidget(w->tabEventos);
        w->show();
        // Showing selects the invoice tab and starts the one-second timer, but only in unattended
        // mode.
        EXPECT_EQ(w->pgcPrincipal->currentWidget(), w->tabNotasFiscais);
        EXPECT_EQ(w->tmrAuto->isActive(), automatico);
        EXPECT_EQ(w->tmrAuto->interval(), 1000);
        w->close();
    }
}

// Month before the current one and its year, for every day of January to March.
TEST_F(KontarInicio, PreselectsThePreviousMonthAndItsYear)
{
    ScriptedDialogs dialogs;
    struct Mes {
        int mes;
        QString item;
        int indiceAno;
    };
    // For January the list index is (1+10)%12 = 11, "Dezembr"; for March it is 13%12 = 1,
    // "Fevereiro". The year index is 3 for the current year and 2 for the year before, used only
    // in January.
    const Mes meses[] = {{1, QStringLiteral("Dezembr"), 2},
                         {2, QStringLiteral("Janeiro"), 3},
                         {3, QStringLiteral("Fevereiro"), 3}};
    for (const int ano : {2019, 2020}) {
        for (const Mes& m : meses) {
            const QDate primeiro(ano, m.mes, 1);
            for (int dia = 1; dia <= primeiro.daysInMonth(); ++dia) {
                const QDate data(ano, m.mes, dia);
                SCOPED_TRACE(data.toString(Qt::ISODate).toStdString());
                // Late evening: the local day, not the UTC one, decides.
                const QTimeZone zona("America/Sao_Paulo");
                clock_.SetZone(zona);
                clock_.SetInstant(QDateTime(data, QTime(23, 30), zona));
                auto w = CriarJanela();
                EXPECT_EQ(w->edtMes->currentText(), m.item);
                EXPECT_EQ(w->edtMes->currentIndex(), (m.mes + 10) % 12);
                EXPECT_EQ(w->edtAno->currentIndex(), m.indiceAno);
                // For example, any day of January 2020 must show 2019.
                EXPECT_EQ(w->edtAno->currentText(), QString::number(m.mes == 1 ? ano - 1 : ano));
            }
        }
    }
    // Back to UTC mid-year to check the year list: the current year and the three before it, in
    // ascending order.
    clock_.SetZone(QTimeZone::utc());
    clock_.SetInstant(QDateTime(QDate(2019, 6, 30), QTime(12, 0), QTimeZone::utc()));
    auto w = CriarJanela();
    EXPECT_EQ(Itens(w->edtAno), (QStringList{"2016", "2017", "2018", "2019"}));
}

TEST_F(KontarInicio, ConfigurarAppliesTheSettingsFile)
{
    struct Caso {
        const char* nome;
        const char* ini;
        TpcnTipoAmbiente ambiente;
        QString uf;
        QString csc;
        QString idCsc;
        bool naoEntendido = false;  // start-up fails naming the value and the setting
    };
    // Shared tail for every case. ID and IDTeste are padded to six digits when applied ("1"
    // becomes "000001").
    const char* const codigos = "CSC=csc-producao\nID=1\nCSCTeste=csc-teste\nIDTeste=2\n";
    // Only exactly "P" selects production, with CSC and ID; anything else selects homologation,
    // with CSCTeste and IDTeste. A missing state gives RJ and a lower-case one is upper-cased. A
    // state that names no abbreviation raises the error box, sets FalhouCriacao and leaves the UF
    // as SP.
    const Caso casos[] = {
        {"production", "Ambiente=P\nEstado=MG\n", TpcnTipoAmbiente::taProducao, "MG", "csc-producao", "000001"},
        {"lower-case p", "Ambiente=p\nEstado=SP\n", TpcnTipoAmbiente::taHomologacao, "SP", "csc-teste", "000002"},
        {"word Producao", "Ambiente=Producao\n", TpcnTipoAmbiente::taHomologacao, "RJ", "csc-teste", "000002"},
        {"no environment, no state", "", TpcnTipoAmbiente::taHomologacao, "RJ", "csc-teste", "000002"},
        {"lower-case state", "Estado=pr\n", TpcnTipoAmbiente::taHomologacao, "PR", "csc-teste", "000002"},
        {"unknown state is named and keeps SP", "Estado=XX\n", TpcnTipoAmbiente::taHomologacao, "SP", "csc-teste",
         "000002", true},
        {"a state's name is no abbreviation", "Estado=Paraná\n", TpcnTipoAmbiente::taHomologacao, "SP", "csc-teste",
         "000002", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh ScriptedDialogs per case, so Calls holds only this case's boxes.
        ScriptedDialogs dialogs;
        // An empty Numero, so no certificate is looked up in the store.
        EscreverIni(QStringLiteral("[Certificado]\nNumero=\n") + QString::fromUtf8(c.ini) +
                    QString::fromLatin1(codigos));
        if (c.naoEntendido)
            dialogs.Expect(ScriptedDialogs::Kind::Erro);
        auto w = CriarJanela();
        EXPECT_EQ(w->FalhouCriacao, c.naoEntendido);
        if (c.naoEntendido) {
            ASSERT_EQ(dialogs.Calls().size(), 1u);
            const QString texto = dialogs.Calls()[0].text;
            // The text after "=", for example "XX", which the box must quote.
            const QString valor = QString::fromUtf8(c.ini).section(QLatin1Char('='), 1).trimmed();
            EXPECT_TRUE(texto.contains(QStringLiteral("\"%1\"").arg(valor))) << texto.toStdString();
            EXPECT_TRUE(texto.contains(QStringLiteral("[Certificado] Estado"))) << texto.toStdString();
        }
        const TConfiguracoesNFe& conf = w->RORuNFe.Configuracoes();
        EXPECT_EQ(conf.WebServices().Ambiente, c.ambiente);
        EXPECT_EQ(conf.WebServices().UF(), c.uf);
        EXPECT_EQ(conf.Geral().CSC(), c.csc);
        EXPECT_EQ(conf.Geral().IdCSC(), c.idCsc);
    }
}

TEST_F(KontarInicio, ConfigurarSetsTheFoldersAndTheModel)
{
    ScriptedDialogs dialogs;
    auto w = CriarJanela();
    const QString pasta = ApplicationPath();
    const TConfiguracoesNFe& conf = w->RORuNFe.Configuracoes();
    TArquivosConfNFe& arquivos = conf.Arquivos();
    // Every path is built on ApplicationPath: PathSalvar and PathSchemas end with "/", while the
    // three subfolders do not.
    EXPECT_EQ(arquivos.PathSalvar(), pasta + QStringLiteral("NFe/"));
    EXPECT_EQ(arquivos.PathInu, pasta + QStringLiteral("NFe/Inutilizadas"));
    EXPECT_EQ(arquivos.PathNFe, pasta + QStringLiteral("NFe/Emitidas"));
    EXPECT_EQ(arquivos.PathEvento, pasta + QStringLiteral("NFe/Eventos"));
    EXPECT_EQ(arquivos.PathSchemas(), pasta + QStringLiteral("Schemas/"));
    EXPECT_TRUE(arquivos.Salvar);
    EXPECT_TRUE(arquivos.SepararPorMes());
    EXPECT_FALSE(arquivos.SepararPorDia());
    EXPECT_FALSE(conf.Geral().Salvar);
    EXPECT_EQ(conf.Geral().ModeloDF(), TpcnModeloDF::moNFCe);
    EXPECT_EQ(conf.Geral().VersaoDF, TpcnVersaoDF::ve400);
    EXPECT_EQ(conf.Geral().VersaoQRCode, TpcnVersaoQrCode::veqr200);
    EXPECT_FALSE(conf.Geral().ValidarDigest);
    EXPECT_EQ(conf.WebServices().Tentativas(), 20);
    // The NFe component is linked to the mail and DANFCe components, and the DANFCe component back
    // to it.
    EXPECT_EQ(w->RORuNFe.MAIL(), &w->RORuMail);
    EXPECT_EQ(w->RORuNFe.DANFE(), &w->RORuNFeDANFCeFortes);
    EXPECT_EQ(w->RORuNFeDANFCeFortes.RORuNFe(), &w->RORuNFe);
    // No Dir, so no account: no server to try.
    EXPECT_EQ(w->RORuMail.Host(), QString());
    EXPECT_EQ(w->RORuMail.Port(), QStringLiteral("25"));
    EXPECT_EQ(w->RORuMail.Attempts(), 3);
    // What the web-service clients want shown reaches an information box.
    ASSERT_TRUE(TDFeWebService::Visualizar);
    dialogs.Expect(Kind::Informacao, QStringLiteral("Serviço em Operação"));
    TDFeWebService::Visualizar(QStringLiteral("Serviço em Operação"));
    EXPECT_TRUE(dialogs.AllAnswered());
    // No serial: nothing loaded, the status bar stays empty.
    EXPECT_FALSE(w->RORuNFe.SSL().CertificadoLido());
    // Painel(i) reads the status bar panels in order: certificate, validity, UF, environment.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w->Painel(i), QString()) << i;
}

TEST_F(KontarInicio, StatusBarShowsTheCertificateFromTheStore)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    QString erro;
    // The expected serial and date come from openssl, not from the application's own reader.
    const CertificadoPfx esperado = LerPfx(pfx, QStringLiteral("minhasenha"), erro);
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    ImportarPfx(pfx, "minhasenha");

    // The serial as an operator might type it: lower case, with blanks.
    QString digitado = esperado.serial.toLower();
    // A blank after the first two characters; panel 0 must still show the serial upper-cased and
    // without blanks.
    digitado.insert(2, QLatin1Char(' '));
    ScriptedDialogs dialogs;
    EscreverIni(QStringLiteral("[Certificado]\nNumero=%1\nEstado=PR\nAmbiente=P\n").arg(digitado));
    auto w = CriarJanela();
    EXPECT_FALSE(w->FalhouCriacao);
    EXPECT_TRUE(w->RORuNFe.SSL().CertificadoLido());
    EXPECT_EQ(w->Painel(0), QStringLiteral("Certificado: ") + esperado.serial);
    // The end date is converted to the clock's local zone before its day is taken, so a time near
    // midnight UTC shows the local day.
    EXPECT_EQ(w->Painel(1), QStringLiteral("Validade: ") +
                                esperado.validade.toTimeZone(clock_.LocalZone()).date().toString(QStringLiteral("dd/MM/yyyy")));
    EXPECT_EQ(w->Painel(2), QStringLiteral("UF: PR"));
    EXPECT_EQ(w->Painel(3), QStringLiteral("Ambiente: Produção"));

    // Emptying the serial leaves the panels as they were.
    EscreverIni(QStringLiteral("[Certificado]\nNumero=\nAmbiente=T\n"));
    // Applying the file again switches the component to homologation, yet the environment panel
    // keeps its last text.
    w->Configurar();
    EXPECT_EQ(w->Painel(3), QStringLiteral("Ambiente: Produção"));
    EXPECT_EQ(w->RORuNFe.Configuracoes().WebServices().Ambiente, TpcnTipoAmbiente::taHomologacao);
}

// A serial the store lacks: the error box, the rest of the start-up skipped. Unattended with
// nobody at the keyboard the run fails (no step will run); with a screen the window falls back
// to manual mode, its step buttons shown.
TEST_F(KontarInicio, CertificateMissingFromTheStoreFailsTheStartUp)
{
    struct Caso {
        const char* nome;
        bool argumentoAuto;
        bool tela;
        bool automatico;  // afterwards
    };
    const Caso casos[] = {
        {"manual", false, false, false},
        {"AUTO headless", true, false, true},
        {"AUTO with a screen", true, true, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const bool automatico = c.argumentoAuto;
        struct Tela {
            // The guard sets the screen simulation for the case, and its destructor restores it
            // even when an assertion leaves the loop early.
            explicit Tela(bool tela) { app::TQtDialogs::SimularTela(tela ? 0 : 1); }
            ~Tela() { app::TQtDialogs::SimularTela(-1); }
        } tela(c.tela);
        ScriptedDialogs dialogs;
        dialogs.Expect(Kind::Erro);
        EscreverIni(QStringLiteral("[Certificado]\nNumero=0A0B0C\n[Dados]\nDir=/nao/existe.fdb\n"
                                   "[Fiscal]\nEmail=fiscal@loja.test\n"));
        ::testing::internal::CaptureStderr();
        auto w = CriarJanela(automatico ? QStringList{"p", "AUTO"} : QStringList{"p"});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(dialogs.AllAnswered());
        EXPECT_TRUE(w->FalhouCriacao);
        EXPECT_EQ(w->Automatico, c.automatico);
        EXPECT_EQ(w->btnColetar->isHidden(), c.automatico);
        EXPECT_EQ(w->btnApurar->isHidden(), c.automatico);
        EXPECT_EQ(err.find("existe.fdb"), std::string::npos) << "the database was opened: " << err;
        // The [Fiscal] address is not added as a recipient, because start-up stopped before that
        // step.
        EXPECT_TRUE(w->RORuMail.MIMEMess().Header.ToList.isEmpty());
        // Unlike the file without Dir in ConfigurarSetsTheFoldersAndTheModel, this host is already
        // set.
        EXPECT_EQ(w->RORuMail.Host(), QStringLiteral("127.0.0.1"));
        // The year list is filled even though start-up failed.
        EXPECT_EQ(Itens(w->edtAno).size(), 4);
        w->show();
        // After the failed start-up the timer stays off, in unattended mode too.
        EXPECT_FALSE(w->tmrAuto->isActive());
        w->close();
    }
}

// The settings command: OK applies the keys again; the status bar follows.
TEST_F(KontarInicio, SettingsDialogOkRunsConfigurar)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    QString erro;
    const CertificadoPfx cert = LerPfx(pfx, QStringLiteral("minhasenha"), erro);
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    ImportarPfx(pfx, "minhasenha");
    ScriptedDialogs dialogs;
    EscreverIni(QStringLiteral("[Certificado]\nNumero=%1\nAmbiente=T\n").arg(cert.serial));
    auto w = CriarJanela();
    EXPECT_EQ(w->Painel(3), QStringLiteral("Ambiente: Homologação"));

    bool visto = false;
    // The settings dialog runs modally inside trigger(). A zero-delay timer fires within that
    // dialog's event loop, where it finds the dialog as the active modal widget.
    QTimer::singleShot(0, w.get(), [&visto] {
        auto* d = dynamic_cast<app::TfrmConfiguracao*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        visto = true;
        d->edtAmbiente->setCurrentIndex(1);
        // done(Accepted) ends the modal run as OK; the window then applies the settings, and the
        // panels follow.
        d->done(QDialog::Accepted);
    });
    w->Configuraes1->trigger();
    // Proves the timer ran inside the dialog, not after trigger() returned.
    EXPECT_TRUE(visto);
    EXPECT_EQ(w->Painel(3), QStringLiteral("Ambiente: Produção"));
    EXPECT_EQ(w->RORuNFe.Configuracoes().WebServices().Ambiente, TpcnTipoAmbiente::taProducao);
}

// The certificate button of the settings over the store: Escape in the chooser keeps the serial
// in the field, in sistema.ini and in force; a choice the settings' Cancel drops is not in force;
// after OK the status bar shows the certificate in force, none when the serial was emptied.
TEST_F(KontarInicio, SettingsCertificateChoiceCancelledLosesNothing)
{
    FISCAL_REQUIRE_SHARED(pfx, "fixtures/certs/novo_cert_cnpj_06157250000116_senha_minhasenha.pfx");
    FISCAL_REQUIRE_SHARED(outroPfx, "fixtures/certs/novo_test_certificate.pfx");
    QString erro;
    const CertificadoPfx cert = LerPfx(pfx, QStringLiteral("minhasenha"), erro);
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    const CertificadoPfx outro = LerPfx(outroPfx, QStringLiteral("nfephp"), erro);
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    ASSERT_FALSE(certstore::SameSerial(cert.serial, outro.serial));
    ImportarPfx(pfx, "minhasenha");
    ImportarPfx(outroPfx, "nfephp");
    app::InstalarSeletorCertificado();
    struct Seletor {
        // Resets the selector installed by InstalarSeletorCertificado when the test leaves,
        // whatever way it leaves.
        ~Seletor() { SetSeletorCertificado(nullptr); }
    } seletor;
    const auto validade = [this](const CertificadoPfx& c) {
        return QStringLiteral("Validade: ") +
               c.validade.toTimeZone(clock_.LocalZone()).date().toString(QStringLiteral("dd/MM/yyyy"));
    };
    // In force means both that panel 0 shows the serial (mid(13) skips the 13 characters of
    // "Certificado: ") and that the SSL component holds the same serial.
    const auto emVigor = [](TfrmKontar& w, const CertificadoPfx& c) {
        const QString painel = w.Painel(0);
        return painel.startsWith(QStringLiteral("Certificado: ")) && certstore::SameSerial(painel.mid(13), c.serial) &&
               certstore::SameSerial(w.RORuNFe.SSL().CertNumeroSerie(), c.serial);
    };

    ScriptedDialogs dialogs;
    EscreverIni(QStringLiteral("[Certificado]\nNumero=%1\nEstado=PR\nAmbiente=P\nID=\nCSC=\nCSCTeste=\nIDTeste=\n")
                    .arg(cert.serial));
    const QString ini = programa_.File(QStringLiteral("sistema.ini"));
    const QByteArray antes = test::ReadBytes(ini);
    auto w = CriarJanela();
    ASSERT_TRUE(emVigor(*w, cert));

    // The settings command; `operador` acts in the open dialog, which then closes with `resultado`.
    const auto configurar = [&](const std::function<void(app::TfrmConfiguracao&)>& operador, int resultado) {
        bool visto = false;
        // Same timer technique as SettingsDialogOkRunsConfigurar; `visto` captures by reference,
        // so each call starts it false.
        QTimer::singleShot(0, w.get(), [&] {
            auto* d = dynamic_cast<app::TfrmConfiguracao*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            visto = true;
            operador(*d);
            d->done(resultado);
        });
        w->Configuraes1->trigger();
        EXPECT_TRUE(visto);
    };
    const auto escolher = [&](const QString& serial) {
        // The chooser returns the given serial, and an empty one answers as Escape. The returned
        // lambda clicks the certificate button inside the open dialog.
        dialogs.ExpectChooser([serial](app::TFonteCertificados&) { return serial; });
        return [](app::TfrmConfiguracao& d) { d.sbtnGetCert->click(); };
    };

    {
        SCOPED_TRACE("Escape in the chooser, then OK");
        configurar(
            [&](app::TfrmConfiguracao& d) {
                escolher(QString())(d);
                EXPECT_EQ(d.edtCertificado->text(), cert.serial);
            },
            QDialog::Accepted);
        // OK with the unchanged serial rewrites the same values in the same order, so the bytes
        // are unchanged.
        EXPECT_EQ(test::ReadBytes(ini), antes);
        EXPECT_TRUE(emVigor(*w, cert)) << w->Painel(0).toStdString();
        EXPECT_EQ(w->Painel(1), validade(cert));
    }
    {
        SCOPED_TRACE("another chosen, then Cancel");
        // The chosen serial reaches only the field; Cancel drops it, so neither the file nor the
        // certificate in force changes.
        configurar(escolher(outro.serial), QDialog::Rejected);
        EXPECT_EQ(test::ReadBytes(ini), antes);
        EXPECT_TRUE(emVigor(*w, cert)) << w->Painel(0).toStdString();
        EXPECT_EQ(w->Painel(1), validade(cert));
    }
    {
        SCOPED_TRACE("another chosen, then OK");
        configurar(escolher(outro.serial), QDialog::Accepted);
        EXPECT_TRUE(emVigor(*w, outro)) << w->Painel(0).toStdString();
        EXPECT_EQ(w->Painel(1), validade(outro));
    }
    {
        SCOPED_TRACE("the serial emptied by hand, then OK");
        configurar([](app::TfrmConfiguracao& d) { d.edtCertificado->clear(); }, QDialog::Accepted);
        // The emptied serial is saved, and both certificate panels are cleared.
        EXPECT_TRUE(test::ReadBytes(ini).contains("\nNumero=\n"));
        EXPECT_EQ(w->Painel(0), QString());
        EXPECT_EQ(w->Painel(1), QString());
    }
    EXPECT_TRUE(dialogs.AllAnswered());
}

// Captions, items, columns, titles and widths as the window is described.
TEST_F(KontarInicio, Layout)
{
    ScriptedDialogs dialogs;
    auto w = CriarJanela();

    EXPECT_EQ(w->windowTitle(), QStringLiteral("Apurador de Notas Fiscais"));
    EXPECT_EQ(w->minimumSize(), QSize(800, 600));
    EXPECT_EQ(w->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(w->font().pixelSize(), 11);
    EXPECT_EQ(Itens(w->edtMes), (QStringList{"Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho", "Julho",
                                             "Agosto", "Setembro", "Outubro", "Novembro", "Dezembr"}));

    struct Texto {
        const char* nome;
        QString atual;
        QString esperado;
    };
    const Texto textos[] = {
        {"reference", w->lblReferencia->text(), "Referência"},
        {"collect", w->btnColetar->text(), "1.Coletar"},
        {"consult", w->btnApurar->text(), "2.Apurar Falhas"},
        {"void", w->btnInutilizar->text(), "3.Inutilizar Saltos"},
        {"send", w->btnEnviar->text(), "4.Enviar"},
        {"tab 0", w->pgcPrincipal->tabText(0), "Notas Fiscais"},
        {"tab 1", w->pgcPrincipal->tabText(1), "Eventos"},
        {"tab 2", w->pgcPrincipal->tabText(2), "Inutilizações"},
        {"first", w->lblPrimeiraNota->text(), "Primeira Nota"},
        {"last", w->lblUltimaNota->text(), "Última Nota"},
        {"total", w->lblValorTotal->text(), "Valor Total"},
        {"issued", w->lblEmitida->text(), "Emitida"},
        {"cancelled", w->lblCancelada->text(), "Cancelada"},
        {"failed invoice", w->lblFalhaNota->text(), "Falha"},
        {"voided", w->lblInutilizada->text(), "Inutilizada"},
        {"pending", w->lblPendente->text(), "Pendente"},
        {"failed voiding", w->lblFalhaInutilizacao->text(), "Falha"},
    };
    for (const Texto& t : textos)
        EXPECT_EQ(t.atual, t.esperado) << t.nome;

    struct Legenda {
        QLabel* label;
        QColor cor;
    };
    for (const Legenda& l : {Legenda{w->lblEmitida, app::kLima}, Legenda{w->lblCancelada, app::kAmarelo},
                             Legenda{w->lblFalhaNota, app::kVermelho}, Legenda{w->lblInutilizada, app::kLima},
                             Legenda{w->lblPendente, app::kAmarelo},
                             Legenda{w->lblFalhaInutilizacao, app::kVermelho}}) {
        EXPECT_TRUE(l.label->autoFillBackground()) << l.label->text().toStdString();
        EXPECT_EQ(l.label->palette().color(QPalette::Window), l.cor) << l.label->text().toStdString();
    }

    struct Grade {
        const char* nome;
        QTableView* grade;
        app::TTableModel* modelo;
        QStringList campos;
        QStringList titulos;
    };
    const Grade grades[] = {
        {"invoices", w->grdNotasFiscais, w->dsNotasFiscais,
         {"ID_NOTA", "CD_CHAVE", "DT_EMISSAO", "CD_PROTOCOLO", "DT_RECIBO", "VL_NOTA", "CD_VERSAO"},
         {"Número", "Chave", "Emissão", "Protocolo", "Recibo", "Valor", "Versão do Emissor"}},
        {"events", w->grdEventos, w->dsEventos,
         {"CD_CHAVE", "TX_DESCRICAO", "TX_JUSTIFICATIVA", "DT_EVENTO", "CD_PROTOCOLO", "DT_RECIBO"},
         {"Chave", "Descrição", "Justificativa", "Data", "Protocolo", "Recibo"}},
        {"voidings", w->grdInutilizacoes, w->dsInutilizacoes,
         {"NR_INU", "CD_PROTOCOLO", "TX_JUSTIFICATIVA", "DT_RECIBO", "TX_RETORNO"},
         {"Número", "Protocolo", "Justificativa", "Recibo", "Retorno"}},
    };
    for (const Grade& g : grades) {
        SCOPED_TRACE(g.nome);
        ASSERT_EQ(g.grade->model(), g.modelo);
        QStringList campos;
        for (int c = 0; c < g.modelo->columnCount(); ++c)
            campos << g.modelo->Table().FieldDefAt(g.modelo->FieldOfColumn(c)).name;
        EXPECT_EQ(campos, g.campos);
        EXPECT_EQ(Titulos(g.grade), g.titulos);
        EXPECT_EQ(g.grade->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(g.grade->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    // The fifth column, Retorno, is set wide at 500.
    EXPECT_EQ(w->grdInutilizacoes->columnWidth(4), 500);
    // Only the invoice grid opens its own menu, popNotasFiscais.
    EXPECT_EQ(w->grdNotasFiscais->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(w->grdEventos->contextMenuPolicy(), Qt::DefaultContextMenu);

    const QLabel* paineis[] = {w->pnlCertificado, w->pnlValidade, w->pnlUF, w->pnlAmbiente};
    const int larguras[] = {300, 125, 50, 250};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(paineis[i]->minimumWidth(), larguras[i]) << i;  // wider when the text needs it
        EXPECT_EQ(paineis[i]->parentWidget(), w->statusBar()) << i;
    }

    QStringList menus;
    for (const QAction* a : w->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"Arquivo", "Ferramentas", "Ajuda"}));
    EXPECT_EQ(Acoes(w->mnuArquivo), (QStringList{"Configurações", "-", "Sair"}));
    EXPECT_EQ(Acoes(w->mnuFerramentas), (QStringList{"Verificar Conexão", "Inutilização manual"}));
    EXPECT_EQ(Acoes(w->mnuAjuda), (QStringList{"Sobre"}));
    EXPECT_EQ(Acoes(w->popNotasFiscais), (QStringList{"Visualizar", "Consultar", "Inutilizar", "Cancelar"}));
}

// The fields under the invoice grid follow the table's aggregates.
TEST_F(KontarInicio, AggregateFieldsFollowTheInvoiceTable)
{
    ScriptedDialogs dialogs;
    auto w = CriarJanela();
    EXPECT_EQ(w->edtPrimeiraNota->text(), QString());
    EXPECT_TRUE(w->edtValorTotal->isReadOnly());
    // CreateDataSet empties the table; the fields follow every Post.
    w->tblNotasFiscais.CreateDataSet();
    for (const auto& [numero, valor] : {std::pair{1005, 10.5}, std::pair{1001, 2.25}}) {
        w->tblNotasFiscais.Append();
        w->tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(numero);
        w->tblNotasFiscais.FieldByName(QStringLiteral("VL_NOTA")).SetAsCurrency(Currency(valor));
        w->tblNotasFiscais.Post();
    }
    // Rows posted out of order: first and last are the smallest and largest numbers, and the total
    // is 10.5 + 2.25 = 12.75, shown as "R$ 12,75".
    EXPECT_EQ(w->edtPrimeiraNota->text(), QStringLiteral("1001"));
    EXPECT_EQ(w->edtUltimaNota->text(), QStringLiteral("1005"));
    EXPECT_EQ(w->edtValorTotal->text(), QStringLiteral("R$ 12,75"));
    // Emptying the table again clears the fields.
    w->tblNotasFiscais.CreateDataSet();
    EXPECT_EQ(w->edtUltimaNota->text(), QString());
}

// "Valor Total" leaves out an invoice the authority does not know whose number was then voided
// (it was never a sale); an invoice not confirmed whose number is still pending or whose voiding
// failed, one of another series or environment with a voided number, and a cancelled one count as
// before. The field follows the voiding table too.
TEST_F(KontarInicio, TheTotalLeavesOutAnInvoiceWhoseNumberWasVoided)
{
    ScriptedDialogs dialogs;
    auto w = CriarJanela();  // homologation (Ambiente absent)
    // The series is padded to three digits and the number to nine inside an otherwise fixed key.
    const auto chave = [](int serie, int numero) {
        return QStringLiteral("3519090615725000011665") + QStringLiteral("%1").arg(serie, 3, 10, QLatin1Char('0')) +
               QStringLiteral("%1").arg(numero, 9, 10, QLatin1Char('0')) + QStringLiteral("1123456780");
    };
    struct Nota {
        int numero;
        int serie;
        int ambiente;
        bool confirmada;
        bool cancelada;
        double valor;
    };
    w->tblNotasFiscais.CreateDataSet();
    w->tblInutilizacoes.CreateDataSet();
    // Ambiente 2 is the window's environment here, and the last row is the one in the other
    // environment. The total of every row is 10 + 5 + 3 + 2 + 1 + 7 + 0.5 + 0.25 = 28.75.
    for (const Nota& n : {Nota{1, 1, 2, true, false, 10.0}, Nota{2, 1, 2, false, false, 5.0},
                          Nota{3, 1, 2, false, false, 3.0}, Nota{4, 1, 2, false, false, 2.0},
                          Nota{5, 1, 2, false, false, 1.0}, Nota{6, 1, 2, true, true, 7.0},
                          Nota{2, 2, 2, false, false, 0.5}, Nota{3, 1, 1, false, false, 0.25}}) {
        w->tblNotasFiscais.Append();
        w->tblNotasFiscais.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(n.numero);
        w->tblNotasFiscais.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(chave(n.serie, n.numero));
        w->tblNotasFiscais.FieldByName(QStringLiteral("TP_AMBIENTE")).SetAsInteger(n.ambiente);
        w->tblNotasFiscais.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(n.confirmada);
        w->tblNotasFiscais.FieldByName(QStringLiteral("TP_CANCELADA")).SetAsBoolean(n.cancelada);
        w->tblNotasFiscais.FieldByName(QStringLiteral("VL_NOTA")).SetAsCurrency(Currency(n.valor));
        w->tblNotasFiscais.Post();
    }
    EXPECT_EQ(w->edtValorTotal->text(), QStringLiteral("R$ 28,75"));
    const auto inutilizacao = [&](int numero, const QString& protocolo, bool comRecibo) {
        w->tblInutilizacoes.Append();
        w->tblInutilizacoes.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(numero);
        if (!protocolo.isEmpty())
            w->tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(protocolo);
        if (comRecibo)
            w->tblInutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(43723.5);
        w->tblInutilizacoes.Post();
    };
    // Only number 2 has both a protocol and a receipt, so only unconfirmed invoice 2 of series 1
    // leaves the total: 28.75 - 5 = 23.75. Series 2's number 2 stays, and so do 3 (refused) and 4
    // (pending).
    inutilizacao(2, QStringLiteral("135190000000001"), true);  // voided
    inutilizacao(3, QString(), true);                           // refused
    inutilizacao(4, QString(), false);                          // pending
    EXPECT_EQ(w->edtValorTotal->text(), QStringLiteral("R$ 23,75"));
    // 4 voided afterwards (step 3 edits its row).
    w->tblInutilizacoes.Last();
    w->tblInutilizacoes.Edit();
    w->tblInutilizacoes.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(QStringLiteral("135190000000002"));
    w->tblInutilizacoes.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(43723.6);
    w->tblInutilizacoes.Post();
    EXPECT_EQ(w->edtValorTotal->text(), QStringLiteral("R$ 21,75"));
    // A new collect empties the voiding table: all count again until it is filled.
    w->tblInutilizacoes.CreateDataSet();
    EXPECT_EQ(w->edtValorTotal->text(), QStringLiteral("R$ 28,75"));
}

namespace {

// Answers the input box after looking whether another holder could take the program folder.
class SondaDaPasta : public ScriptedDialogs {
public:
    // While the question is open, it tries to take the program folder with a second lock and
    // records whether that succeeded. It then answers 1001.
    QString InputBox(const QString&, const QString&, const QString&) override
    {
        ++perguntas;
        livreDuranteOComando = test::FolderLock(ApplicationPath()).Held();
        return QStringLiteral("1001");
    }
    int perguntas = 0;
    // Starts true, so it stays true when no question is asked.
    bool livreDuranteOComando = true;
};

}  // namespace

// An idle window holds nothing; a command holds the program folder while it works (so an
// unattended run waits for it), never while its question waits for the operator, and gives it back
// when it ends. Held by another process, the command is refused with a box saying so, and runs once
// the folder is free.
TEST_F(KontarInicio, ACommandHoldsTheProgramFolderOnlyWhileItRuns)
{
    auto w = CriarJanela();
    w->show();
    // A second lock can take the folder, so the shown, idle window holds nothing.
    EXPECT_TRUE(test::FolderLock(ApplicationPath()).Held()) << "the idle window holds the folder";

    {
        // Holds the folder until the end of this block, as another run would.
        test::FolderLock outra(ApplicationPath());
        ASSERT_TRUE(outra.Held());
        SondaDaPasta dialogs;
        dialogs.Expect(Kind::Erro, QStringLiteral("Outra execução do programa está usando a pasta %1 agora: aguarde o "
                                                  "fim dela e repita o comando.")
                                       .arg(ApplicationPath()));
        // The command must be refused with that box before any question is asked.
        w->Inutilizaomanual1->trigger();
        EXPECT_EQ(dialogs.perguntas, 0) << "the command ran while the folder was held";
        EXPECT_TRUE(dialogs.AllAnswered());
    }

    SondaDaPasta dialogs;
    // With the folder free, the command runs and asks once; the answer 1001 adds one voiding row.
    w->Inutilizaomanual1->trigger();
    EXPECT_EQ(dialogs.perguntas, 1);
    EXPECT_TRUE(dialogs.livreDuranteOComando) << "the question held the folder";
    EXPECT_EQ(w->tblInutilizacoes.RecordCount(), 1);
    // After the command a new lock can take the folder again, so the command gave it back.
    EXPECT_TRUE(test::FolderLock(ApplicationPath()).Held()) << "the folder stayed held after the command";
    w->close();
}
