#pragma once

// The main window that audits one month in four steps, with the point-of-sale database connection
// and the e-mail account it reads at start-up.

#include "app/guard.h"
#include "app/passos_etapas.h"
#include "app/portao.h"
#include "app/table_model.h"
#include "fiscal/base/date_time.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/report/danfce_fortes.h"
#include "fiscal/security/ror_mail.h"
#include "platform/dataset/mem_table.h"

#include <QHash>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace fiscal::app {

// The point-of-sale database: where it is and how to log in. Only FormCreate opens it.
struct TConexaoPDV {
    QString Protocol = QStringLiteral("firebird");
    QString HostName;  // empty: a local file, opened by the embedded engine
    int Port = 0;
    QString Database;
    QString User = QStringLiteral("sysdba");
    QString Password;  // from "Dados/Senha"; never logged or shown
};

// What the first row of STR_PONTOSVENDA gives the e-mail account.
struct TContaPDV {
    QString Nome;
    QString Usuario;
    QString Senha;
    QString Smtp;
    qint64 SmtpPorta = 0;
};

// "Dados/Dir" as host and database: "host:/path/file.fdb" gives the host and the path; a value
// without ":" is a local file (empty host). Empty for an empty value.
void SepararDir(const QString& dir, QString& host, QString& database);

// Reads the first row of STR_PONTOSVENDA. False, with the cause in erro (never the password),
// when the database cannot be opened or read; the connection is closed whatever happened.
bool LerContaPDV(const TConexaoPDV& conexao, TContaPDV& conta, QString& erro);

// Unattended mode: the first argument after the program, upper-cased, is "AUTO".
bool ArgumentoAutomatico(const QStringList& arguments);

// Four buttons (first, prior, next, last) that move a table's cursor.
class TDBNavigator : public QWidget {
public:
    explicit TDBNavigator(dataset::TMemTable& table, QWidget* parent = nullptr);

    QToolButton* btnFirst = nullptr;
    QToolButton* btnPrior = nullptr;
    QToolButton* btnNext = nullptr;
    QToolButton* btnLast = nullptr;

private:
    void Mover(void (dataset::TMemTable::*passo)());
    dataset::TMemTable& table_;
};

// The main window: one reference month audited in four steps.
//
// The handlers below are the bodies: they raise on failure. The window's buttons, menus and timer
// run them through Guard (error box, one command at a time, cursor restored).
class TfrmKontar : public QMainWindow {
public:
    // Lays out the window and runs FormCreate; an error inside it goes to the error box and the
    // window still opens. arguments as QApplication::arguments() (program first).
    explicit TfrmKontar(const QStringList& arguments, QWidget* parent = nullptr);
    ~TfrmKontar() override;

    // Start-up (frm_kontar.cpp).
    void FormCreate();
    void FormShow();
    void Configurar();
    // Raises naming a setting of sistema.ini that Configurar did not understand; says, without
    // raising, what keeps only the mail from going (ProblemaDoCorreio unattended, else the
    // recipients that cannot be read), which step 4 then refuses.
    void ExigirConfiguracao() const;
    // What ExigirConfiguracao said last of the mail.
    mutable QString CorreioRetidoDito;
    // Gives the e-mail sender the recipients of sistema.ini, each through AddAddress with an
    // empty name: Fiscal/Email (also when empty), Fiscal/EmailCC when the key exists, each item
    // of Contador/Email; an address given again (its domain in any letter case) once. Step 4
    // calls it again before every send.
    void AdicionarDestinatarios();
    // What keeps the month's mail from going, found without the network (the recipients of
    // sistema.ini that cannot be read, the sender's server, port and address from the
    // point-of-sale account, no recipient), in Portuguese; empty when nothing does. When the
    // account could not be read only the recipients are looked at (ContaIlegivel says the rest).
    QString ProblemaDoCorreio() const;
    // The key of sistema.ini an address of the mail was read from ("[Contador] Email"); empty
    // when none.
    QString ChaveDoEndereco(const QString& endereco) const;

    // Step 1 and its routines (frm_kontar_coletar.cpp).
    void btnColetarClick();
    void ColetarNotasFiscais();
    void ColetarEventos();
    void ColetarSaltos();
    // Full paths of all files under Dir, subfolders included; empty when Dir does not exist.
    QStringList ListDir(const QString& Dir);
    // Day 1 of the chosen month of the chosen year, 00:00.
    TDateTime Referencia();

    // Steps 2 to 4, the unattended run and the commands (frm_kontar_passos.cpp).
    void btnApurarClick();
    void btnInutilizarClick();
    void btnEnviarClick();
    void tmrAutoTimer();
    void mnuConsultarClick();
    void Cancelar1Click();
    void mnuInutilizarClick();
    void mnuVisualizarClick();
    void popNotasFiscaisPopup();
    void Inutilizaomanual1Click();
    void VerificarConexo1Click();
    void Sair1Click();

    // Settings and about windows (frm_kontar.cpp).
    void Configuraes1Click();
    void Sobre1Click();

    // Status bar panel (0 to 3): certificate, expiry, state, environment.
    QString Painel(int index) const;
    // The status bar's free panel: the running step or command and its progress.
    QString Andamento() const;

    // Focus for a widget; while a command runs (its controls disabled), when it ends.
    void Focar(QWidget* widget);

    // Top bar.
    QWidget* pnlTopo = nullptr;
    QLabel* lblReferencia = nullptr;
    QComboBox* edtMes = nullptr;
    QComboBox* edtAno = nullptr;
    QPushButton* btnColetar = nullptr;
    QPushButton* btnApurar = nullptr;
    QPushButton* btnInutilizar = nullptr;
    QPushButton* btnEnviar = nullptr;

    // Pages and grids.
    QTabWidget* pgcPrincipal = nullptr;
    QWidget* tabNotasFiscais = nullptr;
    QWidget* tabEventos = nullptr;
    QWidget* tabInutilizacoes = nullptr;
    QTableView* grdNotasFiscais = nullptr;
    QTableView* grdEventos = nullptr;
    QTableView* grdInutilizacoes = nullptr;
    TTableModel* dsNotasFiscais = nullptr;
    TTableModel* dsEventos = nullptr;
    TTableModel* dsInutilizacoes = nullptr;
    TDBNavigator* navNotasFiscais = nullptr;
    TDBNavigator* navEventos = nullptr;
    TDBNavigator* navInutilizacoes = nullptr;

    // Under the invoice grid: aggregates and legend.
    QLabel* lblPrimeiraNota = nullptr;
    QLabel* lblUltimaNota = nullptr;
    QLabel* lblValorTotal = nullptr;
    QLineEdit* edtPrimeiraNota = nullptr;  // ID_MIN_NOTA
    QLineEdit* edtUltimaNota = nullptr;    // ID_MAX_NOTA
    QLineEdit* edtValorTotal = nullptr;    // VL_TOTAL
    QLabel* lblEmitida = nullptr;
    QLabel* lblCancelada = nullptr;
    QLabel* lblFalhaNota = nullptr;
    // Under the voiding grid.
    QLabel* lblInutilizada = nullptr;
    QLabel* lblPendente = nullptr;
    QLabel* lblFalhaInutilizacao = nullptr;

    // Status bar panels.
    QLabel* pnlCertificado = nullptr;
    QLabel* pnlValidade = nullptr;
    QLabel* pnlUF = nullptr;
    QLabel* pnlAmbiente = nullptr;
    QLabel* pnlAndamento = nullptr;  // the free panel

    // Menus.
    QMenu* mnuArquivo = nullptr;
    QAction* Configuraes1 = nullptr;
    QAction* Sair1 = nullptr;
    QMenu* mnuFerramentas = nullptr;
    QAction* VerificarConexo1 = nullptr;
    QAction* Inutilizaomanual1 = nullptr;
    QMenu* mnuAjuda = nullptr;
    QAction* Sobre1 = nullptr;
    QMenu* popNotasFiscais = nullptr;
    QAction* mnuVisualizar = nullptr;
    QAction* mnuConsultar = nullptr;
    QAction* mnuInutilizar = nullptr;
    QAction* Cancelar1 = nullptr;

    // Components.
    TRORuMail RORuMail;
    TRORuNFe RORuNFe;
    TRORuNFeDANFCeFortes RORuNFeDANFCeFortes;
    TConexaoPDV ZConnection;
    dataset::TMemTable tblNotasFiscais;
    dataset::TMemTable tblEventos;
    dataset::TMemTable tblInutilizacoes;
    QTimer* tmrAuto = nullptr;
    TGuard Guard;

    bool Automatico = false;
    // Why the e-mail account could not be read at start-up (the sender then has no server and
    // step 4 sends nothing); empty when it was read.
    QString ContaIlegivel;
    // FormCreate raised: in unattended mode no step runs (the run counts as failed).
    bool FalhouCriacao = false;

    // The shop's CNPJ, which step 1 takes its invoices by: the certificate's unless replaced.
    std::function<QString()> CnpjDaLoja;
    // What the last collect found: the stored voiding results of the shop's series 1, by number
    // (any row with such a number is done), and the files it did not take, each with its reason.
    QMap<qint64, TInutilizacaoGravada> InutilizacoesGravadas;
    QStringList ArquivosNaoColetados;
    // The files that stopped the last collect (each could hide a used number), each with what to do.
    QStringList ArquivosQueParam;
    // The numbers of series 1 of the audited environment that events the authority registered for
    // the shop's keys of the month show used: never voided, as if their invoices were there.
    QSet<qint64> UsadosEmEventos;
    // Every event the authority registered in the audited environment for the shop's keys of the
    // month, in file order.
    QList<TEventoRegistrado> EventosRegistrados;
    // Voiding results step 3 kept in temp because the voiding folder could not take them: step 4
    // archives those of the month's shop, model, series and years whose numbers have rows. A
    // collect forgets them (it reads temp's again).
    QList<TResultadoGuardado> ResultadosGuardados;
    // The numbers step 3 voided whose results went to temp, the voiding folder refusing them.
    QSet<qint64> InutilizadasEmTempNaExecucao;
    // The last step 3 left numbers without protocol: an unattended run ends with status 1.
    bool FalhouInutilizacao = false;
    // The last step 2 found offline-contingency invoices the authority does not know yet: their
    // numbers were used and wait to be transmitted; an unattended run ends with status 1.
    bool ContingenciaPendente = false;
    // The last step 2 left numbers undecided (an answer said nothing of them): an unattended run
    // ends with status 1.
    bool NumerosIndecisos = false;
    // The last step 2 could not widen the range of series 1 to a key it placed in the audited
    // environment (too many gaps): an unattended run ends with status 1.
    bool SaltosDemais = false;
    // What Configurar did not understand of Estado; empty when it is a state's abbreviation.
    QString EstadoNaoEntendido;
    // RaizesConfiaveis of sistema.ini given as a path of Windows: why it is not understood.
    QString RaizesNaoEntendidas;
    // The CNPJs of the month's invoices of other issuers that the last collect passed over.
    QSet<QString> CnpjsDeOutrosEmitentes;
    // The last collect found a month that is not the shop's, or not of the configured environment:
    // nothing of it is audited, and an unattended run ends with status 1.
    bool MesNaoAuditado = false;
    // The last collect or step 2 found a stored voiding result the month's invoices contradict:
    // one side lies about the month, and an unattended run ends with status 1.
    bool InutilizacaoDesmentida = false;
    // The last step 2 found registered events of invoices the authority says it does not know: an
    // unattended run ends with status 1.
    bool EventosSemNota = false;
    // The last step 2 confirmed invoices whose document no file of the month holds whole (an
    // emptied or cut file): the authority's answer went to the archive in its place, and an
    // unattended run ends with status 1.
    bool NotasSemDocumento = false;

    // What a voiding needs known of the month: what the last collect decided it on (its state, the
    // settings, the folders' picture, what it read outside the rows, the events) and step 2's
    // answers since. The gate of step 3 compares it with now.
    TMesColetado MesColetado;
    // What the collects and steps of this run (or window session) read and wrote of the month,
    // kept across its collects; a collect of another month or under other settings starts it anew.
    TLidoNaExecucao LidoNaExecucao;
    // The records of the other months, or settings, the run (or window session) collected, each
    // whole: collecting one month never wipes another's.
    QList<TLidoNaExecucao> LidoEmOutrasColetas;
    // Invoices and keys of the shop's NFC-e the last collect read outside the month's rows.
    QList<TNotaForaDoMes> NotasForaDoMes;
    // The settings and the month chosen as they stand now; raises when the year is not one.
    TConfiguracaoDoMes ConfiguracaoAgora();
    // What the gate reads of now.
    TAgora Agora();
    // What held the whole month at the last step 3 (the reason, and whether the folders changed).
    TRetencaoDoMes RetencaoDoPasso3;
    // What kept the last step 4 from mailing the month (its folders changed since the collect).
    TRetencaoDoMes RetencaoDoEnvio;
    // Unattended, step 4 mails the month as it stands, saying what changed since the collect (the
    // run collects no more).
    bool EnviarComoEsta = false;
    // A voiding this run stored (a protocol and its result's file), with the month it was of and the
    // record that saw it written: step 4 of that month archives it whatever a later collect read.
    struct TInutilizacaoDaExecucao {
        QString arquivo;
        int mes = 0;
        int ano = 0;
        std::shared_ptr<FileRecord> registro;
    };
    QMap<qint64, TInutilizacaoDaExecucao> InutilizadasNaExecucao;
    // Step 2 ended since the unattended run began: the month's invoices were consulted.
    bool ApurouNaExecucao = false;
    // What the last step 2 and the last step 3 left open, as they said it: the month's mail says it.
    QStringList PendenciasDaApuracao;
    QStringList PendenciasDaInutilizacao;
    // The numbers the last step 3 left because a sale of another month the authority knows uses
    // them, each with what uses it: the audit's finding, named in the month's mail.
    QList<TFalhaInutilizacao> UsadosDepois;
    // The numbers step 3 left without protocol since the collect, each with its reason: open until a
    // step 3 voids them (the window sends no month over them).
    QList<TFalhaInutilizacao> AbertosDoPasso3;
    // A voiding result of model 65, series 1, the last collect read in the month's voiding folder or
    // the next month's, whatever its shop or environment, and whether it proves its numbers voided.
    struct TInutilizacaoNaPasta {
        QString arquivo;
        qint64 inicial = 0;
        qint64 final = 0;
        int tpAmb = 0;
        QString cnpj;
        bool comProtocolo = false;
    };
    QList<TInutilizacaoNaPasta> InutilizacoesNasPastas;
    // Keys the last collect read whole and unconfirmed in several versions (signed apart, each its
    // own DigestValue): each version's file by its digest. The protocol's digest tells which it is.
    QHash<QString, QHash<QString, QString>> VersoesDaChave;

protected:
    void showEvent(QShowEvent* event) override;
    // The close box is refused while a command runs.
    void closeEvent(QCloseEvent* event) override;

private:
    void CriarLayout();
    // The state of sistema.ini, in any letter case; another value goes to EstadoNaoEntendido.
    void AplicarEstado(const QString& estado);
    // Why the collected month cannot be audited as configured (no invoice of the shop, all of the
    // other environment, or the shop's production sales under homologation); empty when it can.
    QString ConferirMes();
    // Why the month's invoice folder is not where the shop's month is (no folder of invoices while
    // the tree, files one level up, events or voidings show sales); empty when nothing says so.
    QString ConferirPastaDoMes();
    // A temporary of the atomic writer may go only beside this target: whole as the collect
    // judges the files of the month; one holding a voiding result with its protocol only beside a
    // target holding that protocol (never when the target is missing).
    bool TemporarioDispensavel(const QString& alvo, const QString& temporario);
    // The voiding results of the shop's, with their protocol, that a writer stopped before its
    // rename left whole in its hidden temporaries in these folders: each put at its name (beside it
    // under a name of its own when that holds another, NomeDoResultado), then the temporary goes.
    // Answers what was published, for the operator.
    QStringList PublicarResultadosInterrompidos(const QStringList& pastas);
    // Takes into LidoNaExecucao the numbers the last collect and the steps since showed used.
    void LembrarUsados();
    // Keeps a voiding result with the authority's protocol as read or written, unless the run
    // holds one of the number already.
    void LembrarProva(qint64 numero, const TInutilizacaoGravada& resultado, const QByteArray& bytes);
    // Keeps the results with protocol the voiding rows hold, as the program read or wrote them.
    void LembrarProvasDasLinhas();
    // The number's kept result written again, as read, into "temp": the result as a row takes it,
    // with the copy as its file (the original's, when the copy could not be written); `texto`
    // names the change (the original's file `arquivo` no longer holds it, or only memory held it).
    TInutilizacaoGravada RestaurarProva(qint64 numero, const QString& arquivo, QString& texto);
    // Where RestaurarProva's text goes: a result kept only in memory (`arquivo` empty) and now
    // written to `copia` is a voided number, named in the mail when in temp; any other goes to
    // LidoNaExecucao as a change.
    void GuardadaDaMemoria(qint64 numero, const QString& arquivo, const QString& copia, const QString& texto);
    // A voiding result file found gone or changed as step 4 packs: the kept result of a number it
    // proves written again (RestaurarProva), the rows naming the file moved to the copy, and the
    // change added to `textos` and said. Answers the copy; empty when the run keeps no result of
    // the file or the copy could not be written.
    QString RestaurarArquivoDeProva(const QString& arquivo, QStringList& textos);
    // At every step's press, at step 3's end and when the window closes: the voiding results of the
    // month's rows that no folder took when they arrived (their protocol only printed) are written
    // into "temp" (where a run reads them), in the room held for the results; their numbers are
    // voided in the rows, lists and sentences, written or not, and each is named. Closing, a result
    // that still cannot be written is printed on the standard error.
    void GuardarProvasSoNaMemoria(bool fechando = false);
    void CriarMenus();
    void ConfigurarComponentes();
    void LigarComandos();
    void AtualizarAgregados();
    // Runs a handler as a command of the window: through Guard, refused while another runs;
    // meanwhile the window's controls show disabled.
    void Comando(void (TfrmKontar::*handler)());
    // Runs a step or command with its name (and the table it walks) in the free panel.
    void Executar(void (TfrmKontar::*handler)());
    void AtualizarAndamento();
    void Ocupado(bool ocupado);

    QStringList argumentos_;
    bool mostrada_ = false;
    int agregados_ = 0;
    int agregadosInutilizacoes_ = 0;
    QString passo_;                             // running step or command
    const dataset::TMemTable* fonte_ = nullptr;  // the table it walks row by row
    std::vector<std::pair<dataset::TMemTable*, int>> cursores_;
    QWidget* foco_ = nullptr;  // focus asked for while a command ran
};

}  // namespace fiscal::app
