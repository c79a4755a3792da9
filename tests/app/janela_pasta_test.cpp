// The program folder while a box of the window waits for the operator: free, so a scheduled run
// started meanwhile does not wait for the box to be closed.
#include "app/dialogs.h"
#include "app/frm_configuracao.h"
#include "app/plataforma.h"
#include "fiscal/report/danfce_impressao.h"
#include "tests/app/passos_janela.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPrintPreviewDialog>
#include <QTimer>
#include <QPushButton>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;

// Boxes left open: each runs `aberta` while it is up, then is answered (a question No, the input
// box with `texto`).
class CaixasAbertas : public TDialogs {
public:
    CaixasAbertas() : scope_(this) {}

    void Informacao(const QString& t) override { Abrir(t); }
    void Erro(const QString& t) override { Abrir(t); }
    void Aviso(const QString& t) override { Abrir(t); }
    bool Confirmacao(const QString& t) override
    {
        Abrir(t);
        return false;
    }
    QString InputBox(const QString& titulo, const QString&, const QString&) override
    {
        Abrir(titulo);
        return texto;
    }
    QString SelecionarCertificado(TFonteCertificados&, const QString& titulo, const QString&) override
    {
        Abrir(titulo);
        return {};
    }

    std::function<void()> aberta;
    QString texto;
    QStringList caixas;

private:
    void Abrir(const QString& t)
    {
        caixas << t;
        if (aberta)
            aberta();
    }
    ScopedDialogs scope_;
};

class JanelaPasta : public JanelaTest {
protected:
    // Whether another process could take the program folder now (as a scheduled run does).
    static bool Livre()
    {
        test::FolderLock execucao(ApplicationPath());
        return execucao.Held();
    }
};

// The collect's "Arquivos não coletados", left open: the folder is free meanwhile, and the step's
// work is done before it (the next step is offered once it is closed).
TEST_F(JanelaPasta, AMessageLeftOpenHoldsNothing)
{
    for (const int n : {1, 2}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    test::MonthInvoice outubro;  // filed in the month's folder, issued in October: named
    outubro.number = 3;
    outubro.emission = QDateTime(QDate(2026, 10, 20), QTime(12, 0));
    Mes().AddInvoice(outubro);

    CaixasAbertas caixas;
    std::vector<bool> livre;
    caixas.aberta = [&] { livre.push_back(Livre()); };
    J().show();
    J().btnColetar->click();
    ASSERT_EQ(caixas.caixas.size(), 1) << caixas.caixas.join(u'\n').toStdString();
    EXPECT_TRUE(caixas.caixas[0].startsWith(QStringLiteral("Arquivos não coletados:"))) << caixas.caixas[0].toStdString();
    EXPECT_EQ(livre, (std::vector<bool>{true}));
    EXPECT_TRUE(J().btnApurar->isEnabled());
    EXPECT_EQ(J().tblNotasFiscais.RecordCount(), 2);
    // Once the command is over nothing is held either.
    EXPECT_TRUE(Livre());
    J().close();
}

// A question lets the folder go while it waits and takes it again for the work after it; when a run
// took the folder meanwhile, the command ends saying so and does nothing.
TEST_F(JanelaPasta, AQuestionLetsTheFolderGoAndTheWorkWaitsForIt)
{
    J().show();
    {
        CaixasAbertas caixas;
        std::vector<bool> livre;
        caixas.aberta = [&] { livre.push_back(Livre()); };
        caixas.texto = QStringLiteral("1003");
        J().Inutilizaomanual1->trigger();
        EXPECT_EQ(livre, (std::vector<bool>{true}));
        EXPECT_EQ(Saltos(), (QList<qint64>{1003}));
    }
    {
        CaixasAbertas caixas;
        std::optional<test::FolderLock> execucao;  // a run starts while the box is up, and goes on
        caixas.aberta = [&] {
            if (!execucao)
                execucao.emplace(ApplicationPath());
        };
        caixas.texto = QStringLiteral("1004");
        J().Inutilizaomanual1->trigger();
        ASSERT_TRUE(execucao && execucao->Held());
        ASSERT_EQ(caixas.caixas.size(), 2) << caixas.caixas.join(u'\n').toStdString();
        EXPECT_TRUE(caixas.caixas[1].startsWith(QStringLiteral("Outra execução do programa está usando a pasta")))
            << caixas.caixas[1].toStdString();
        EXPECT_EQ(Saltos(), (QList<qint64>{1003}));
    }
    J().close();
}

// A run that took the folder and let it go again while the question waited: the command ends
// saying so, doing nothing.
TEST_F(JanelaPasta, ARunThatCameAndWentWhileTheQuestionWaitedEndsTheCommand)
{
    J().show();
    CaixasAbertas caixas;
    bool rodou = false;
    caixas.aberta = [&] {
        if (std::exchange(rodou, true))
            return;
        // a run's hold, from its start to its end
        QString erro;
        EXPECT_TRUE(ReservarPasta(ApplicationPath(), erro)) << erro.toStdString();
        SoltarPasta();
    };
    caixas.texto = QStringLiteral("1004");
    J().Inutilizaomanual1->trigger();
    ASSERT_EQ(caixas.caixas.size(), 2) << caixas.caixas.join(u'\n').toStdString();
    EXPECT_TRUE(caixas.caixas[1].startsWith(QStringLiteral("Outra execução do programa usou a pasta")))
        << caixas.caixas[1].toStdString();
    EXPECT_TRUE(Saltos().isEmpty());
    EXPECT_TRUE(Livre());
    J().close();
}

// The receipt preview, left open.
class PreviewAberta : public TDANFCeImpressao {
public:
    std::function<void()> aberta;
    void Visualizar(QPrintPreviewDialog&) override
    {
        if (aberta)
            aberta();
    }
};

// "Configurações" and the receipt preview wait for the operator holding nothing; the settings take
// the folder to save, and a run holding it then is said, the dialog staying open until the folder
// is free.
TEST_F(JanelaPasta, TheSettingsAndThePreviewHoldNothingWhileTheyWait)
{
    J().show();
    std::vector<bool> livre;
    Nota(1001, true);
    {
        PreviewAberta preview;
        preview.aberta = [&] { livre.push_back(Livre()); };
        ScopedImpressaoDANFCe seam(&preview);
        J().mnuVisualizar->trigger();
    }
    EXPECT_EQ(livre, (std::vector<bool>{true}));

    livre.clear();
    CaixasAbertas caixas;
    std::optional<test::FolderLock> execucao;
    int passo = 0;
    bool tomou = false;
    QTimer operador;
    operador.setInterval(10);
    QObject::connect(&operador, &QTimer::timeout, [&] {
        auto* dialogo = dynamic_cast<TfrmConfiguracao*>(QApplication::activeModalWidget());
        if (!dialogo)
            return;
        if (passo == 0) {
            livre.push_back(Livre());
            // a run starts while the dialog is up: the save waits for it
            execucao.emplace(ApplicationPath());
            tomou = execucao->Held();
            dialogo->edtAmbiente->setCurrentIndex(0);
            ++passo;
            dialogo->btnOK->click();
        } else if (passo == 1) {
            ++passo;
            execucao.reset();
            dialogo->btnOK->click();
        }
    });
    operador.start();
    J().Configuraes1->trigger();
    operador.stop();
    EXPECT_EQ(livre, (std::vector<bool>{true}));
    EXPECT_TRUE(tomou);
    EXPECT_EQ(passo, 2);
    ASSERT_EQ(caixas.caixas.size(), 1) << caixas.caixas.join(u'\n').toStdString();
    EXPECT_TRUE(caixas.caixas[0].startsWith(QStringLiteral("Outra execução do programa está usando a pasta")))
        << caixas.caixas[0].toStdString();
    EXPECT_TRUE(test::ReadBytes(dir_.File(QStringLiteral("sistema.ini"))).contains("Ambiente=T"));
    EXPECT_TRUE(Livre());
    J().close();
}

// The count of the folder's holds is made as every file of the run, under the umask: under 077 it
// is open to nobody else; a count left before keeps its own mode.
TEST(ContagemDaPasta, TheCountHonoursTheUmask)
{
    struct Caso {
        const char* nome;
        mode_t mascara;
        int antes;  // the mode of a count left before; -1: none
        unsigned modo;
    };
    for (const Caso& c : {Caso{"made under 077", 077, -1, 0600u}, Caso{"made under 022", 022, -1, 0644u},
                          Caso{"left 0640 before, under 002", 002, 0640, 0640u}}) {
        SCOPED_TRACE(c.nome);
        test::TempDir dir;
        const QByteArray vez = QFile::encodeName(dir.Path() + QStringLiteral("/.kontar-vez"));
        if (c.antes >= 0) {
            const int fd = ::open(vez.constData(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmod(fd, mode_t(c.antes)), 0);
            ::close(fd);
        }
        const mode_t mascara = ::umask(c.mascara);
        QString erro;
        const bool reservada = ReservarPasta(dir.Path(), erro);
        ::umask(mascara);
        ASSERT_TRUE(reservada) << erro.toStdString();
        EXPECT_GT(VezDaPasta(), 0u);
        SoltarPasta();
        struct stat st {};
        ASSERT_EQ(::stat(vez.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.modo);
    }
}

}  // namespace
}  // namespace fiscal::app
