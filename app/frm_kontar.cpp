/*
 * The main window of the monthly invoice tool: three in-memory tables (invoices, events, voidings)
 * shown in grids with navigators, row colours and aggregate fields, plus four step buttons and
 * menus. Each step button and menu action runs through Comando. Comando drops the request while
 * Guard is busy, disables the controls, holds the program folder as the handler needs and calls
 * Executar, which names the step in the status bar and picks the table whose cursor it follows.
 * Construction runs FormCreate, which reads sistema.ini and the point-of-sale database for the
 * mail account and recipients and calls Configurar for the NF-e component; ExigirConfiguracao then
 * refuses settings it cannot use. With "AUTO" a one-second timer drives an unattended run.
 * ProblemaDoCorreio and its helpers find what keeps only the mail from going.
 */
#include "app/frm_kontar.h"

#include "app/destinatarios.h"

#include "app/delimited_text.h"
#include "app/dialogs.h"
#include "app/email_do_mes.h"
#include "app/frm_configuracao.h"
#include "app/frm_splash.h"
#include "app/plataforma.h"
#include "app/sem_operador.h"
#include "app/seletor_certificado.h"
#include "app/settings_file.h"
#include "app/working_tables.h"
#include "fiscal/report/danfce_apurador.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/ws/ws_base.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "platform/mime/mime.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHostAddress>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>

namespace fiscal::app {

namespace {

// The month list in combo order: index 0 is January, which FormCreate's index arithmetic relies
// on.
const char* const kMeses[] = {"Janeiro", "Fevereiro", "Março",    "Abril",    "Maio",     "Junho",
                              "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembr"};

// The database password used when [Dados] Senha is absent, and set by ConfigurarComponentes before
// the file is read.
const QString kSenhaPadrao = QStringLiteral("plumtoast");
// The database user used when [Dados] Usuario is absent.
const QString kUsuarioPadrao = QStringLiteral("sysdba");

// A caption in one of the grid's row colours. The text is black so it reads on any of them, and
// autoFillBackground is needed for the Window colour to be painted.
QLabel* Legenda(const QString& texto, const QColor& cor, QWidget* parent)
{
    auto* l = new QLabel(texto, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, cor);
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(70);
    return l;
}

QLineEdit* CampoSomenteLeitura(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setFixedWidth(100);
    return e;
}

QTableView* Grade(QWidget* parent)
{
    auto* g = new QTableView(parent);
    g->verticalHeader()->setDefaultSectionSize(18);
    g->verticalHeader()->setVisible(false);
    return g;
}

// A null field reads as an empty string.
QString TextoCampo(const QSqlRecord& r, const char* nome)
{
    const QVariant v = r.value(QString::fromLatin1(nome));
    return v.isNull() ? QString() : v.toString();
}

}  // namespace

// Splits at the first colon. Example: "srv:/dados/pdv.fdb" gives host "srv" and database
// "/dados/pdv.fdb". Text without a colon clears the host and becomes the database whole.
void SepararDir(const QString& dir, QString& host, QString& database)
{
    const qsizetype colon = dir.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        host.clear();
        database = dir;
        return;
    }
    host = dir.left(colon);
    database = dir.mid(colon + 1);
}

bool LerContaPDV(const TConexaoPDV& conexao, TContaPDV& conta, QString& erro)
{
    // The counter gives each call its own connection name, so repeated or concurrent calls never
    // reuse or replace a named connection.
    static std::atomic<int> serie{0};
    const QString nome = QStringLiteral("kontar-pdv-%1").arg(++serie);
    bool ok = false;
    {
        // Each failure below fills `erro` with the driver's or server's text and leaves `ok`
        // false.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nome);
        if (!db.isValid()) {
            erro = QStringLiteral("driver QIBASE indisponível");
        } else {
            db.setHostName(conexao.HostName);
            if (conexao.Port > 0)
                db.setPort(conexao.Port);
            db.setDatabaseName(conexao.Database);
            db.setUserName(conexao.User);
            db.setPassword(conexao.Password);
            // Asks the InterBase/Firebird driver for UTF-8 text.
            db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
            if (!db.open()) {
                erro = db.lastError().text();
            } else {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                // All persistent fields of the table, so one that lacks any of them is refused.
                if (!q.exec(QStringLiteral(
                        "SELECT ID_PONTOVENDA, TX_NOME, TX_EMAIL_CONTA, TX_EMAIL_USUARIO, TX_EMAIL_SENHA, "
                        "TX_EMAIL_POP, TX_EMAIL_POP_PORTA, TX_EMAIL_SMTP, TX_EMAIL_SMTP_PORTA "
                        "FROM STR_PONTOSVENDA"))) {
                    erro = q.lastError().text();
                } else {
                    // An empty table opens too: its fields read as empty.
                    conta = TContaPDV();
                    // Only the first row is read; any others are ignored.
                    if (q.next()) {
                        const QSqlRecord r = q.record();
                        conta.Nome = TextoCampo(r, "TX_NOME");
                        conta.Usuario = TextoCampo(r, "TX_EMAIL_USUARIO");
                        conta.Senha = TextoCampo(r, "TX_EMAIL_SENHA");
                        conta.Smtp = TextoCampo(r, "TX_EMAIL_SMTP");
                        const QVariant porta = r.value(QStringLiteral("TX_EMAIL_SMTP_PORTA"));
                        // A null port gives 0, as does text that is not a number;
                        // ProblemaDoCorreio then names the port.
                        conta.SmtpPorta = porta.isNull() ? 0 : porta.toLongLong();
                    }
                    // The call succeeds even when the table has no row, leaving `conta` default.
                    ok = true;
                }
                q.finish();
            }
            db.close();
        }
    }
    // Runs on every path, including when the driver was unavailable.
    QSqlDatabase::removeDatabase(nome);
    return ok;
}

namespace {

void AvisarContaIlegivel(const QString& causa)
{
    // The steps still run; step 4 then sends nothing, and this says why first.
    std::fprintf(stderr, "Erro: a conta de e-mail %s\n", qUtf8Printable(causa.simplified()));
    std::fflush(stderr);
}

// A fault of the mail alone found at start: what it is, and that only the mail waits for it.
QString MensagemCorreioRetido(const QString& problema, const QString& pasta)
{
    return problema + QStringLiteral(" Coletar, apurar e inutilizar seguem; o e-mail do mês não é enviado até que "
                                     "isso seja corrigido, e os arquivos do mês ficam na pasta %1.")
                          .arg(QDir(pasta).filePath(QStringLiteral("temp")));
}

// The window's box when the e-mail account could not be read at start-up.
QString MensagemContaIlegivel(const QString& contaIlegivel, const QString& pasta, bool emUso)
{
    // The account reason starts in lower case ("a conta de e-mail …"), so its first letter is
    // raised to begin the box's sentence.
    QString texto = contaIlegivel;
    if (!texto.isEmpty())
        texto[0] = texto[0].toUpper();
    texto += QStringLiteral(". Sem ela o botão 4.Enviar não é habilitado e o e-mail do mês não é enviado; os arquivos "
                            "do mês ficam na pasta %1.")
                 .arg(QDir(pasta).filePath(QStringLiteral("temp")));
    // `emUso` is true when another run held the folder while the account was read.
    if (emUso)
        texto += QStringLiteral(" Outra execução do programa estava usando a pasta %1 quando esta janela abriu: "
                                "feche a janela e abra-a de novo quando ela terminar.")
                     .arg(pasta);
    return texto;
}

}  // namespace

bool ArgumentoAutomatico(const QStringList& arguments)
{
    // Only the first argument after the program name counts, in any letter case: "auto" and "Auto"
    // both match, and further arguments are ignored.
    return arguments.size() > 1 && arguments.at(1).toUpper() == QStringLiteral("AUTO");
}

// Four buttons, each bound to a TMemTable member function that Mover calls through a pointer.
TDBNavigator::TDBNavigator(dataset::TMemTable& table, QWidget* parent) : QWidget(parent), table_(table)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto botao = [this, layout](QStyle::StandardPixmap icone, const QString& dica,
                                void (dataset::TMemTable::*passo)()) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icone));
        b->setToolTip(dica);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, [this, passo] { Mover(passo); });
        layout->addWidget(b);
        return b;
    };
    btnFirst = botao(QStyle::SP_MediaSkipBackward, QStringLiteral("Primeiro"), &dataset::TMemTable::First);
    btnPrior = botao(QStyle::SP_MediaSeekBackward, QStringLiteral("Anterior"), &dataset::TMemTable::Prior);
    btnNext = botao(QStyle::SP_MediaSeekForward, QStringLiteral("Próximo"), &dataset::TMemTable::Next);
    btnLast = botao(QStyle::SP_MediaSkipForward, QStringLiteral("Último"), &dataset::TMemTable::Last);
    layout->addStretch();
}

// Guards each movement so that pressing a button on a closed or empty table does nothing.
void TDBNavigator::Mover(void (dataset::TMemTable::*passo)())
{
    // A closed or empty table has nowhere to go.
    if (!table_.Active() || table_.IsEmpty())
        return;
    (table_.*passo)();
}

// The three tables are defined before CriarLayout builds models and observers over them, and
// LigarComandos runs after the widgets it connects exist.
TfrmKontar::TfrmKontar(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), argumentos_(arguments)
{
    DefinirNotasFiscais(tblNotasFiscais);
    DefinirEventos(tblEventos);
    DefinirInutilizacoes(tblInutilizacoes);
    ConfigurarComponentes();
    CriarLayout();
    CriarMenus();
    LigarComandos();
    // The callback captures `this`, so the destructor removes it.
    SetTemporaryTargetJudge([this](const QString& alvo, const QString& temporario) {
        return TemporarioDispensavel(alvo, temporario);
    });
    // RunInside returns false when FormCreate throws, and the failure marks the start-up as
    // failed.
    FalhouCriacao = !Guard.RunInside([this] { FormCreate(); });
    // A setting not understood stops the run before any request.
    if (!FalhouCriacao)
        FalhouCriacao = !Guard.RunInside([this] { ExigirConfiguracao(); });
    // With a screen, a start-up that failed leaves the operator a window to work in, as when the
    // unattended mode was never set; with nobody at the keyboard the program ends (status 1).
    if (FalhouCriacao && Automatico && !SemOperador(argumentos_)) {
        Automatico = false;
        // No run: the window, idle, holds nothing.
        SoltarPastaDoPrograma();
        for (QPushButton* b : {btnColetar, btnApurar, btnInutilizar, btnEnviar})
            b->setVisible(true);
    }
}

TfrmKontar::~TfrmKontar()
{
    // The timer stops first so no tick reaches Comando during teardown.
    tmrAuto->stop();
    SetTemporaryTargetJudge({});
    // The models watch the tables, which go before the window's children do.
    delete takeCentralWidget();
    delete dsNotasFiscais;
    delete dsEventos;
    delete dsInutilizacoes;
    // Observers are removed by the ids taken when they were added, since their lambdas capture
    // `this`.
    tblNotasFiscais.RemoveObserver(agregados_);
    tblInutilizacoes.RemoveObserver(agregadosInutilizacoes_);
    for (const auto& [tabela, id] : cursores_)
        tabela->RemoveObserver(id);
}

// Fixed component settings. Configurar later applies sistema.ini's folders, state, environment and
// certificate over them.
void TfrmKontar::ConfigurarComponentes()
{
    TConfiguracoesNFe& conf = RORuNFe.Configuracoes();
    conf.Geral().SetSSLLib(TSSLLib::libCapicom);
    conf.Geral().SetSSLCryptLib(TSSLCryptLib::cryCapicom);
    conf.Geral().SetSSLHttpLib(TSSLHttpLib::httpWinINet);
    conf.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
    conf.Geral().Salvar = false;
    conf.Geral().SetFormatoAlerta(QStringLiteral("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%."));
    conf.Geral().ValidarDigest = false;
    conf.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    conf.Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
    conf.Arquivos().OrdenacaoPath().Clear();
    // Replaced by AplicarEstado when the file names a valid state.
    conf.WebServices().SetUF(QStringLiteral("SP"));
    conf.WebServices().AguardarConsultaRet = 0;
    conf.WebServices().SetTentativas(20);
    conf.WebServices().QuebradeLinha = QStringLiteral("|");
    conf.RespTec().SetIdCSRT(0);
    RORuNFe.SetMAIL(&RORuMail);
    ConfigurarDANFCeApurador(RORuNFeDANFCeFortes, RORuNFe);

    // What the web-service clients want shown goes to an information box.
    TDFeWebService::Visualizar = [](const QString& msg) { Dialogs().Informacao(msg); };

    // Mail defaults that FormCreate replaces with the account's values, or clears the host of when
    // the account cannot be read.
    RORuMail.SetHost(QStringLiteral("127.0.0.1"));
    RORuMail.SetPort(QStringLiteral("25"));
    RORuMail.SetSetSSL(false);
    RORuMail.SetSetTLS(false);
    RORuMail.SetAttempts(3);
    RORuMail.DefaultCharset = TMimeChar::UTF_8;
    RORuMail.IDECharset = TMimeChar::CP1252;

    // Connection defaults that FormCreate replaces from [Dados] and the Dir key.
    ZConnection.HostName = QStringLiteral("localhost");
    ZConnection.Port = 0;
    ZConnection.Database.clear();
    ZConnection.User = kUsuarioPadrao;
    ZConnection.Password = kSenhaPadrao;

    tmrAuto = new QTimer(this);
    // One tick per second; FormShow starts the timer only for an unattended run that started well.
    tmrAuto->setInterval(1000);
}

void TfrmKontar::CriarLayout()
{
    setWindowTitle(QStringLiteral("Apurador de Notas Fiscais"));
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPixelSize(11);
    setFont(fonte);
    setMinimumSize(800, 600);
    resize(1000, 541);

    auto* central = new QWidget(this);
    auto* principal = new QVBoxLayout(central);

    // Top bar.
    pnlTopo = new QWidget(central);
    auto* topo = new QHBoxLayout(pnlTopo);
    topo->setContentsMargins(0, 0, 0, 0);
    lblReferencia = new QLabel(QStringLiteral("Referência"), pnlTopo);
    edtMes = new QComboBox(pnlTopo);
    for (const char* m : kMeses)
        edtMes->addItem(QString::fromUtf8(m));
    edtAno = new QComboBox(pnlTopo);
    btnColetar = new QPushButton(QStringLiteral("1.Coletar"), pnlTopo);
    btnApurar = new QPushButton(QStringLiteral("2.Apurar Falhas"), pnlTopo);
    btnInutilizar = new QPushButton(QStringLiteral("3.Inutilizar Saltos"), pnlTopo);
    btnEnviar = new QPushButton(QStringLiteral("4.Enviar"), pnlTopo);
    // Steps 2 to 4 start disabled; only 1.Coletar is usable at first.
    btnApurar->setEnabled(false);
    btnInutilizar->setEnabled(false);
    btnEnviar->setEnabled(false);
    topo->addWidget(lblReferencia);
    topo->addWidget(edtMes);
    topo->addWidget(edtAno);
    for (QPushButton* b : {btnColetar, btnApurar, btnInutilizar, btnEnviar})
        topo->addWidget(b);
    topo->addStretch();
    principal->addWidget(pnlTopo);

    pgcPrincipal = new QTabWidget(central);
    principal->addWidget(pgcPrincipal, 1);

    // Invoices.
    tabNotasFiscais = new QWidget();
    {
        auto* v = new QVBoxLayout(tabNotasFiscais);
        grdNotasFiscais = Grade(tabNotasFiscais);
        dsNotasFiscais = new TTableModel(tblNotasFiscais,
                                         {QStringLiteral("ID_NOTA"), QStringLiteral("CD_CHAVE"),
                                          QStringLiteral("DT_EMISSAO"), QStringLiteral("CD_PROTOCOLO"),
                                          QStringLiteral("DT_RECIBO"), QStringLiteral("VL_NOTA"),
                                          QStringLiteral("CD_VERSAO")});
        dsNotasFiscais->Attach(grdNotasFiscais);
        // Each row is painted in the colour CorNotaFiscal picks for it.
        grdNotasFiscais->setItemDelegate(new TRowColourDelegate(
            [this](int row, bool selected) { return CorNotaFiscal(tblNotasFiscais, row, selected); },
            grdNotasFiscais));
        grdNotasFiscais->setContextMenuPolicy(Qt::CustomContextMenu);
        v->addWidget(grdNotasFiscais, 1);
        navNotasFiscais = new TDBNavigator(tblNotasFiscais, tabNotasFiscais);
        v->addWidget(navNotasFiscais);

        auto* rodape = new QHBoxLayout();
        lblPrimeiraNota = new QLabel(QStringLiteral("Primeira Nota"), tabNotasFiscais);
        edtPrimeiraNota = CampoSomenteLeitura(tabNotasFiscais);
        lblUltimaNota = new QLabel(QStringLiteral("Última Nota"), tabNotasFiscais);
        edtUltimaNota = CampoSomenteLeitura(tabNotasFiscais);
        lblValorTotal = new QLabel(QStringLiteral("Valor Total"), tabNotasFiscais);
        edtValorTotal = CampoSomenteLeitura(tabNotasFiscais);
        lblEmitida = Legenda(QStringLiteral("Emitida"), kLima, tabNotasFiscais);
        lblCancelada = Legenda(QStringLiteral("Cancelada"), kAmarelo, tabNotasFiscais);
        lblFalhaNota = Legenda(QStringLiteral("Falha"), kVermelho, tabNotasFiscais);
        for (QWidget* w : std::initializer_list<QWidget*>{lblPrimeiraNota, edtPrimeiraNota, lblUltimaNota,
                                                          edtUltimaNota, lblValorTotal, edtValorTotal})
            rodape->addWidget(w);
        rodape->addStretch();
        rodape->addWidget(lblEmitida);
        rodape->addWidget(lblCancelada);
        rodape->addWidget(lblFalhaNota);
        v->addLayout(rodape);
    }
    pgcPrincipal->addTab(tabNotasFiscais, QStringLiteral("Notas Fiscais"));

    // Events.
    tabEventos = new QWidget();
    {
        auto* v = new QVBoxLayout(tabEventos);
        grdEventos = Grade(tabEventos);
        dsEventos = new TTableModel(tblEventos,
                                    {QStringLiteral("CD_CHAVE"), QStringLiteral("TX_DESCRICAO"),
                                     QStringLiteral("TX_JUSTIFICATIVA"), QStringLiteral("DT_EVENTO"),
                                     QStringLiteral("CD_PROTOCOLO"), QStringLiteral("DT_RECIBO")});
        dsEventos->Attach(grdEventos);
        v->addWidget(grdEventos, 1);
        navEventos = new TDBNavigator(tblEventos, tabEventos);
        v->addWidget(navEventos);
    }
    pgcPrincipal->addTab(tabEventos, QStringLiteral("Eventos"));

    // Numbers to void.
    tabInutilizacoes = new QWidget();
    {
        auto* v = new QVBoxLayout(tabInutilizacoes);
        grdInutilizacoes = Grade(tabInutilizacoes);
        dsInutilizacoes = new TTableModel(tblInutilizacoes,
                                          {QStringLiteral("NR_INU"), QStringLiteral("CD_PROTOCOLO"),
                                           QStringLiteral("TX_JUSTIFICATIVA"), QStringLiteral("DT_RECIBO"),
                                           QStringLiteral("TX_RETORNO")});
        dsInutilizacoes->Attach(grdInutilizacoes);
        // Column 4 is TX_RETORNO, widened for the return message.
        grdInutilizacoes->setColumnWidth(4, 500);
        grdInutilizacoes->setItemDelegate(new TRowColourDelegate(
            [this](int row, bool selected) { return CorInutilizacao(tblInutilizacoes, row, selected); },
            grdInutilizacoes));
        v->addWidget(grdInutilizacoes, 1);
        auto* rodape = new QHBoxLayout();
        navInutilizacoes = new TDBNavigator(tblInutilizacoes, tabInutilizacoes);
        rodape->addWidget(navInutilizacoes);
        rodape->addStretch();
        lblInutilizada = Legenda(QStringLiteral("Inutilizada"), kLima, tabInutilizacoes);
        lblPendente = Legenda(QStringLiteral("Pendente"), kAmarelo, tabInutilizacoes);
        lblFalhaInutilizacao = Legenda(QStringLiteral("Falha"), kVermelho, tabInutilizacoes);
        rodape->addWidget(lblInutilizada);
        rodape->addWidget(lblPendente);
        rodape->addWidget(lblFalhaInutilizacao);
        v->addLayout(rodape);
    }
    pgcPrincipal->addTab(tabInutilizacoes, QStringLiteral("Inutilizações"));

    setCentralWidget(central);

    // The aggregates follow the invoice table.
    dataset::TableObserver o;
    auto atualizar = [this] { AtualizarAgregados(); };
    o.reset = atualizar;
    o.inserted = [atualizar](int) { atualizar(); };
    o.updated = [atualizar](int) { atualizar(); };
    agregados_ = tblNotasFiscais.AddObserver(std::move(o));
    // "Valor Total" leaves out the invoices whose numbers were voided.
    dataset::TableObserver v;
    v.reset = atualizar;
    v.inserted = [atualizar](int) { atualizar(); };
    v.updated = [atualizar](int) { atualizar(); };
    agregadosInutilizacoes_ = tblInutilizacoes.AddObserver(std::move(v));

    // The free panel follows the cursor of the table the running step walks.
    for (dataset::TMemTable* t : {&tblNotasFiscais, &tblEventos, &tblInutilizacoes}) {
        dataset::TableObserver c;
        c.cursorMoved = [this, t](int) {
            if (t == fonte_)
                AtualizarAndamento();
        };
        // Kept so the destructor can remove each observer from its table.
        cursores_.emplace_back(t, t->AddObserver(std::move(c)));
    }

    // Status bar: at least the given widths, wider when the text needs it (a long serial).
    auto painel = [this](int largura) {
        auto* l = new QLabel(this);
        l->setMinimumWidth(largura);
        statusBar()->addWidget(l);
        return l;
    };
    pnlCertificado = painel(300);
    pnlValidade = painel(125);
    pnlUF = painel(50);
    pnlAmbiente = painel(250);
    pnlAndamento = new QLabel(this);
    statusBar()->addWidget(pnlAndamento, 1);
}

void TfrmKontar::AtualizarAgregados()
{
    // A closed or empty invoice table clears all three fields.
    const bool vazia = !tblNotasFiscais.Active() || tblNotasFiscais.IsEmpty();
    edtPrimeiraNota->setText(vazia ? QString() : tblNotasFiscais.AggregateText(QStringLiteral("ID_MIN_NOTA")));
    edtUltimaNota->setText(vazia ? QString() : tblNotasFiscais.AggregateText(QStringLiteral("ID_MAX_NOTA")));
    // The environment's enumeration value plus one is what ValorTotalDasNotas receives.
    const int tpAmb = static_cast<int>(RORuNFe.Configuracoes().WebServices().Ambiente) + 1;
    edtValorTotal->setText(vazia ? QString()
                                 : FormatarMoeda(ValorTotalDasNotas(tblNotasFiscais, tblInutilizacoes, tpAmb)));
}

void TfrmKontar::CriarMenus()
{
    mnuArquivo = menuBar()->addMenu(QStringLiteral("Arquivo"));
    Configuraes1 = mnuArquivo->addAction(QStringLiteral("Configurações"));
    mnuArquivo->addSeparator();
    Sair1 = mnuArquivo->addAction(QStringLiteral("Sair"));

    mnuFerramentas = menuBar()->addMenu(QStringLiteral("Ferramentas"));
    VerificarConexo1 = mnuFerramentas->addAction(QStringLiteral("Verificar Conexão"));
    Inutilizaomanual1 = mnuFerramentas->addAction(QStringLiteral("Inutilização manual"));

    mnuAjuda = menuBar()->addMenu(QStringLiteral("Ajuda"));
    Sobre1 = mnuAjuda->addAction(QStringLiteral("Sobre"));

    // The invoice grid's pop-up; popNotasFiscaisPopup applies its rules each time it opens.
    popNotasFiscais = new QMenu(this);
    mnuVisualizar = popNotasFiscais->addAction(QStringLiteral("Visualizar"));
    mnuConsultar = popNotasFiscais->addAction(QStringLiteral("Consultar"));
    mnuInutilizar = popNotasFiscais->addAction(QStringLiteral("Inutilizar"));
    Cancelar1 = popNotasFiscais->addAction(QStringLiteral("Cancelar"));
}

void TfrmKontar::Comando(void (TfrmKontar::*handler)())
{
    // A request made while a command runs is dropped silently, not queued.
    if (Guard.Busy())
        return;
    Ocupado(true);
    // The program folder is held while a command works, so an unattended run waits for it; an
    // idle window, or one whose box waits for the operator, holds nothing. Leaving, the about
    // window and the receipt preview touch no file; the settings wait for the operator holding
    // nothing and take the folder to save. The unattended run holds it from its start to its end.
    if (handler == &TfrmKontar::Sair1Click || handler == &TfrmKontar::Sobre1Click ||
        handler == &TfrmKontar::Configuraes1Click || handler == &TfrmKontar::mnuVisualizarClick) {
        Guard.Run([this, handler] { Executar(handler); });
    } else if (handler == &TfrmKontar::tmrAutoTimer) {
        Guard.Run([this, handler] {
            QString erro;
            if (!ReservarPasta(ApplicationPath(), erro))
                throw Exception(erro);
            const auto soltar = qScopeGuard([] { SoltarPasta(); });
            Executar(handler);
        });
    } else {
        Guard.RunHolding(ApplicationPath(), [this, handler] { Executar(handler); });
    }
    // The run is over (a failed one leaves the window open): its hold from the start ends too.
    if (handler == &TfrmKontar::tmrAutoTimer)
        SoltarPastaDoPrograma();
    Ocupado(false);
}

void TfrmKontar::Ocupado(bool ocupado)
{
    // Input is ignored meanwhile (Guard); the controls say so.
    for (QWidget* w : std::initializer_list<QWidget*>{pnlTopo, menuBar(), navNotasFiscais, navEventos,
                                                      navInutilizacoes})
        w->setEnabled(!ocupado);
    // Focus asked for while disabled (see Focar) is given once the controls are enabled again.
    if (!ocupado && foco_) {
        QWidget* w = foco_;
        foco_ = nullptr;
        w->setFocus();
    }
}

void TfrmKontar::Focar(QWidget* widget)
{
    // A disabled widget cannot take focus, so during a command the request is remembered for
    // Ocupado.
    if (Guard.Busy() && !widget->isEnabled())
        foco_ = widget;
    else
        widget->setFocus();
}

void TfrmKontar::Executar(void (TfrmKontar::*handler)())
{
    struct Nome {
        void (TfrmKontar::*handler)();
        const char* texto;
        dataset::TMemTable TfrmKontar::*fonte;
    };
    // Maps each step to its status text and to the table whose cursor the panel follows. A handler
    // not listed keeps the current text, for example Configuraes1Click.
    static const Nome nomes[] = {
        {&TfrmKontar::btnColetarClick, "1.Coletar", nullptr},
        {&TfrmKontar::btnApurarClick, "2.Apurar Falhas", &TfrmKontar::tblNotasFiscais},
        {&TfrmKontar::btnInutilizarClick, "3.Inutilizar Saltos", &TfrmKontar::tblInutilizacoes},
        {&TfrmKontar::btnEnviarClick, "4.Enviar", nullptr},
        {&TfrmKontar::mnuConsultarClick, "Consultar", nullptr},
        {&TfrmKontar::Cancelar1Click, "Cancelar", nullptr},
        {&TfrmKontar::mnuVisualizarClick, "Visualizar", nullptr},
        {&TfrmKontar::VerificarConexo1Click, "Verificar Conexão", nullptr},
    };
    // The current step is saved so a nested Executar, or one that throws, restores it through
    // Restaurar's destructor.
    const QString anterior = passo_;
    const dataset::TMemTable* fonteAnterior = fonte_;
    for (const Nome& n : nomes) {
        if (n.handler == handler) {
            passo_ = QString::fromUtf8(n.texto);
            fonte_ = n.fonte ? &(this->*n.fonte) : nullptr;
        }
    }
    AtualizarAndamento();
    struct Restaurar {
        TfrmKontar& j;
        QString passo;
        const dataset::TMemTable* fonte;
        ~Restaurar()
        {
            j.passo_ = passo;
            j.fonte_ = fonte;
            j.AtualizarAndamento();
        }
    } restaurar{*this, anterior, fonteAnterior};
    (this->*handler)();
}

void TfrmKontar::AtualizarAndamento()
{
    QString texto = passo_;
    // Example: during 2.Apurar Falhas with the cursor on the first of 25 rows, RecNo 0 shows as
    // "2.Apurar Falhas: linha 1 de 25".
    if (fonte_ && fonte_->Active() && !fonte_->IsEmpty())
        texto += QStringLiteral(": linha %1 de %2").arg(fonte_->RecNo() + 1).arg(fonte_->RecordCount());
    // Setting the text only when it changes avoids a repaint on every cursor move.
    if (pnlAndamento->text() != texto)
        pnlAndamento->setText(texto);
}

QString TfrmKontar::Andamento() const { return pnlAndamento->text(); }

void TfrmKontar::LigarComandos()
{
    auto ligar = [this](QPushButton* b, void (TfrmKontar::*h)()) {
        connect(b, &QPushButton::clicked, this, [this, h] { Comando(h); });
    };
    ligar(btnColetar, &TfrmKontar::btnColetarClick);
    ligar(btnApurar, &TfrmKontar::btnApurarClick);
    ligar(btnInutilizar, &TfrmKontar::btnInutilizarClick);
    ligar(btnEnviar, &TfrmKontar::btnEnviarClick);

    auto menu = [this](QAction* a, void (TfrmKontar::*h)()) {
        connect(a, &QAction::triggered, this, [this, h] { Comando(h); });
    };
    menu(Configuraes1, &TfrmKontar::Configuraes1Click);
    menu(Sair1, &TfrmKontar::Sair1Click);
    menu(VerificarConexo1, &TfrmKontar::VerificarConexo1Click);
    menu(Inutilizaomanual1, &TfrmKontar::Inutilizaomanual1Click);
    menu(Sobre1, &TfrmKontar::Sobre1Click);
    menu(mnuVisualizar, &TfrmKontar::mnuVisualizarClick);
    menu(mnuConsultar, &TfrmKontar::mnuConsultarClick);
    menu(mnuInutilizar, &TfrmKontar::mnuInutilizarClick);
    menu(Cancelar1, &TfrmKontar::Cancelar1Click);

    // The pop-up's rules run each time it opens, also while a command runs.
    connect(popNotasFiscais, &QMenu::aboutToShow, this,
            [this] { Guard.RunInside([this] { popNotasFiscaisPopup(); }); });
    // The pop-up opens where the grid was clicked, mapped from viewport to screen coordinates.
    connect(grdNotasFiscais, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popNotasFiscais->popup(grdNotasFiscais->viewport()->mapToGlobal(pos)); });

    // A tick that arrives while a command runs is dropped by Comando's busy check.
    connect(tmrAuto, &QTimer::timeout, this, [this] { Comando(&TfrmKontar::tmrAutoTimer); });
}

void TfrmKontar::FormCreate()
{
    // The unattended mode first, so a failure below still leaves the run unattended (and failed).
    Automatico = ArgumentoAutomatico(argumentos_);
    for (QPushButton* b : {btnColetar, btnApurar, btnInutilizar, btnEnviar})
        b->setVisible(!Automatico);

    // The program folder is ApplicationPath(), set when the program started (tests set their own).
    const QDate hoje = NowLocal().date();
    edtAno->clear();
    // Four years, the current one last (indexes 0 to 3).
    for (int ano = hoje.year() - 3; ano <= hoje.year(); ++ano)
        edtAno->addItem(QString::number(ano));
    // Selects the previous month: January (1) gives (1+10)%12 = 11, December; May (5) gives 3,
    // April.
    edtMes->setCurrentIndex((hoje.month() + 10) % 12);
    // In January the previous month is in last year, index 2; otherwise the current year, index 3.
    edtAno->setCurrentIndex(hoje.month() == 1 ? 2 : 3);

    // Configurar can throw, for example for a certificate not found; RunInside then marks the
    // start-up as failed.
    Configurar();

    const TMemIniFile ini = LerSistemaIni();
    const QString dir = ini.ReadString(QStringLiteral("Dados"), QStringLiteral("Dir"));
    ZConnection.User = ini.ReadString(QStringLiteral("Dados"), QStringLiteral("Usuario"), kUsuarioPadrao);
    ZConnection.Password = ini.ReadString(QStringLiteral("Dados"), QStringLiteral("Senha"), kSenhaPadrao);
    TContaPDV conta;
    // InterpretarDir returns the host and database, or the reason Dir cannot be used in `erro`.
    const TDirPDV banco = InterpretarDir(dir, ApplicationPath());
    QString erro = banco.erro;
    bool emUso = false;  // another run held the program folder (and with it the database)
    if (erro.isEmpty()) {
        ZConnection.HostName = banco.host;
        ZConnection.Database = banco.database;
        // The embedded engine opens the file for one process at a time: a run starting meanwhile
        // waits for this read. Held by a run, the folder is read all the same.
        QString ocupada;
        // Released only when this call took the folder.
        const bool reservada = ReservarPasta(ApplicationPath(), ocupada);
        emUso = !reservada;
        const auto soltar = qScopeGuard([reservada] {
            if (reservada)
                SoltarPasta();
        });
        QString causa;
        // The message names the database as host:database, or as the database alone when there is
        // no host.
        if (!LerContaPDV(ZConnection, conta, causa))
            erro = QStringLiteral("não pôde ser lida do banco de dados do ponto de venda %1: %2")
                       .arg(banco.host.isEmpty() ? banco.database : banco.host + QLatin1Char(':') + banco.database,
                            CausaDoBanco(causa));
    }
    if (!erro.isEmpty()) {
        // No account, no server: step 4 tries no mail and says why.
        ContaIlegivel = QStringLiteral("a conta de e-mail ") + erro.simplified();
        RORuMail.SetHost(QString());
        // A window on a screen says it in a box: 4.Enviar will not be enabled.
        if (Automatico || TQtDialogs::SemTela())
            AvisarContaIlegivel(erro);
        else
            Dialogs().Erro(MensagemContaIlegivel(ContaIlegivel, ApplicationPath(), emUso));
        return;
    }
    RORuMail.SetHost(conta.Smtp);
    // A null or non-numeric port arrives here as "0", which ProblemaDoCorreio reports.
    RORuMail.SetPort(QString::number(conta.SmtpPorta));
    RORuMail.SetUsername(conta.Usuario);
    RORuMail.From = conta.Usuario;
    RORuMail.SetPassword(conta.Senha);
    RORuMail.FromName = conta.Nome;
    RORuMail.SetSetSSL(false);
    // A recipient that cannot be read holds only step 4: ExigirConfiguracao says it.
    try {
        // A recipient problem is ignored here; ExigirConfiguracao reports it right after
        // FormCreate.
        AdicionarDestinatarios();
    } catch (const Exception&) {
    }
}

namespace {

// The recipients of the three keys, in order; an item that is no address, or a line of their
// sections that is not read, raises naming its key or line.
QList<TDestinatario> DestinatariosDoIni()
{
    // sistema.ini is read again on each call, so edits to the file count without restarting.
    const TMemIniFile ini = LerSistemaIni();
    ExigirLinhasLidas(ini);
    QList<TDestinatario> todos;
    const struct {
        const char* secao;
        const char* chave;
    } chaves[] = {{"Fiscal", "Email"}, {"Fiscal", "EmailCC"}, {"Contador", "Email"}};
    // The label "[Fiscal] Email" and the like names the key in LerDestinatarios' errors.
    for (const auto& c : chaves)
        todos += LerDestinatarios(QStringLiteral("[%1] %2").arg(QLatin1String(c.secao), QLatin1String(c.chave)),
                                  ini.ReadString(QLatin1String(c.secao), QLatin1String(c.chave)));
    return todos;
}

// Why the recipients of sistema.ini cannot be read, in Portuguese; empty when they can.
QString DestinatariosIlegiveis()
{
    try {
        DestinatariosDoIni();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

}  // namespace

namespace {

// The address with its domain in its ASCII form and lower case: the same mailbox however the
// domain is written (escritório.test, xn--escritrio-b7a.test).
QString MesmoEndereco(const QString& endereco)
{
    const qsizetype arroba = endereco.lastIndexOf(QLatin1Char('@'));
    const QString dominio = endereco.mid(arroba + 1);
    const QString ascii = mime::AsciiDomain(dominio);
    return endereco.left(arroba + 1) + (ascii.isEmpty() ? dominio : ascii).toLower();
}

}  // namespace

void TfrmKontar::AdicionarDestinatarios()
{
    // Each read as an address list: a display name or a quoted comma never makes a recipient of
    // its own, and an absent or empty address never goes out as "RCPT TO:<>".
    QStringList vistos;
    // Duplicates by normalised address are skipped; the first occurrence, with its name, is kept.
    for (const TDestinatario& d : DestinatariosDoIni()) {
        if (vistos.contains(MesmoEndereco(d.endereco)))
            continue;
        vistos << MesmoEndereco(d.endereco);
        QString nome = d.nome;
        // Quotes are removed from the name so it fits inside the quoted display form.
        nome.remove(QLatin1Char('"'));
        RORuMail.MIMEMess().Header.ToList << (nome.isEmpty() ? d.endereco
                                                             : QStringLiteral("\"%1\" <%2>").arg(nome, d.endereco));
    }
}

QString TfrmKontar::ChaveDoEndereco(const QString& endereco) const
{
    try {
        // The first matching key wins, in the order [Fiscal] Email, [Fiscal] EmailCC, [Contador]
        // Email. A file that cannot be read gives an empty key.
        for (const TDestinatario& d : DestinatariosDoIni())
            if (MesmoEndereco(d.endereco) == MesmoEndereco(endereco))
                return d.chave;
    } catch (const Exception&) {
    }
    return QString();
}

QString TfrmKontar::ProblemaDoCorreio() const
{
    // The checks run in a fixed order and only the first problem is returned. An unreadable
    // account returns empty, since FormCreate already said why.
    if (const QString porque = DestinatariosIlegiveis(); !porque.isEmpty())
        return porque;
    if (!ContaIlegivel.isEmpty())
        return QString();
    const QString inicio = QStringLiteral("O e-mail do mês não pode ser enviado: ");
    const QString host = RORuMail.Host().trimmed();
    if (host.isEmpty())
        return inicio + QStringLiteral("a conta de e-mail do ponto de venda não tem servidor SMTP (TX_EMAIL_SMTP "
                                       "vazio na tabela STR_PONTOSVENDA).");
    // A colon outside an IPv6 literal means a port was written into the host.
    // "smtp.exemplo.test:587" is named, while "::1" passes.
    if (host.contains(QLatin1Char(':')) && QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
        return inicio + QStringLiteral("o servidor de e-mail da conta do ponto de venda, TX_EMAIL_SMTP, é \"%1\": "
                                       "ele leva só o nome ou o endereço do servidor, e a porta vai em "
                                       "TX_EMAIL_SMTP_PORTA (tabela STR_PONTOSVENDA).")
                            .arg(host);
    bool ok = false;
    const uint porta = RORuMail.Port().trimmed().toUInt(&ok);
    // Only 1 to 65535 passes: "0", "70000" or "abc" is named with the port as written.
    if (!ok || porta == 0 || porta > 65535)
        return inicio + QStringLiteral("a porta do servidor de e-mail da conta do ponto de venda, TX_EMAIL_SMTP_PORTA, "
                                       "é %1: informe a porta do servidor %2 (587 ou 25, conforme o provedor) "
                                       "na tabela STR_PONTOSVENDA.")
                            .arg(RORuMail.Port(), host);
    const QString remetente = RORuMail.From.trimmed();
    if (remetente.isEmpty())
        return inicio + QStringLiteral("a conta de e-mail do ponto de venda não tem remetente (TX_EMAIL_USUARIO vazio "
                                       "na tabela STR_PONTOSVENDA), e um e-mail sem remetente é recusado ou "
                                       "tratado como spam.");
    if (const QString porque = PorQueNaoEEndereco(remetente); !porque.isEmpty())
        return inicio + QStringLiteral("o remetente \"%1\" da conta de e-mail do ponto de venda (TX_EMAIL_USUARIO "
                                       "na tabela STR_PONTOSVENDA) não é um endereço de e-mail (%2).")
                            .arg(remetente, porque);
    // (an address key under a section of another name was named above, as a line not read)
    if (DestinatariosDoIni().isEmpty())
        return kMsgSemDestinatarios;
    return QString();
}

void TfrmKontar::FormShow()
{
    pgcPrincipal->setCurrentWidget(tabNotasFiscais);
    // Only a window the operator works in gets focus on the first step button.
    if (!Automatico)
        btnColetar->setFocus();
    // A start-up that failed runs no step.
    if (Automatico && !FalhouCriacao)
        tmrAuto->start();
    else
        tmrAuto->stop();
}

void TfrmKontar::closeEvent(QCloseEvent* event)
{
    // The user's close box is ignored while a command runs; a close made by the program itself
    // goes on.
    if (event->spontaneous() && Guard.Busy()) {
        event->ignore();
        return;
    }
    // A voiding result held only in memory is written before the window goes, or printed.
    const auto soNaMemoria = [](const TLidoNaExecucao::Prova& p) { return p.resultado.arquivo.isEmpty(); };
    // Proofs with no file are held only in memory. They are written inside the running command
    // when one runs, or else holding the folder.
    if (std::any_of(LidoNaExecucao.provas.cbegin(), LidoNaExecucao.provas.cend(), soNaMemoria)) {
        const auto guardar = [this] { GuardarProvasSoNaMemoria(true); };
        if (Guard.Busy())
            Guard.RunInside(guardar);
        else
            Guard.RunHolding(ApplicationPath(), guardar);
    }
    QMainWindow::closeEvent(event);
}

void TfrmKontar::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow runs on the first show only.
    if (!mostrada_) {
        mostrada_ = true;
        FormShow();
    }
}

void TfrmKontar::Configurar()
{
    const TMemIniFile ini = LerSistemaIni();
    const QString pasta = ApplicationPath();
    TConfiguracoesNFe& conf = RORuNFe.Configuracoes();

    TArquivosConfNFe& arquivos = conf.Arquivos();
    arquivos.Salvar = true;
    arquivos.SetSepararPorMes(true);
    arquivos.SetSepararPorDia(false);
    arquivos.SetPathSalvar(pasta + QStringLiteral("NFe"));
    // The voiding, invoice and event folders are appended to PathSalvar, read back after it is
    // set.
    arquivos.PathInu = arquivos.PathSalvar() + QStringLiteral("Inutilizadas");
    arquivos.PathNFe = arquivos.PathSalvar() + QStringLiteral("Emitidas");
    arquivos.PathEvento = arquivos.PathSalvar() + QStringLiteral("Eventos");
    arquivos.SetPathSchemas(pasta + QStringLiteral("Schemas"));

    const QString secao = QStringLiteral("Certificado");
    // Every value as Dir is read: one pair of quotes around it goes.
    const auto ler = [&](const QString& chave, const QString& padrao = QString()) {
        return ValorSemAspas(ini.ReadString(secao, chave, padrao));
    };
    conf.Certificados().SetNumeroSerie(ler(QStringLiteral("Numero")));
    AplicarEstado(ler(QStringLiteral("Estado"), QStringLiteral("RJ")));
    // Only "P" selects production; anything else, including the default "T", selects homologation.
    const bool producao = ler(QStringLiteral("Ambiente"), QStringLiteral("T")) == QStringLiteral("P");
    conf.WebServices().Ambiente = producao ? TpcnTipoAmbiente::taProducao : TpcnTipoAmbiente::taHomologacao;
    // Extra trusted roots (the ICP-Brasil ones) for HTTPS and the mail's TLS; relative to the
    // program folder. A path of Windows names nothing here.
    QString raizes = ler(QStringLiteral("RaizesConfiaveis"));
    RaizesNaoEntendidas.clear();
    if (CaminhoDoWindows(raizes))
        RaizesNaoEntendidas =
            QStringLiteral("RaizesConfiaveis na seção [Certificado] de sistema.ini é um caminho do Windows (%1): "
                           "neste computador as pastas se separam com /; dê o caminho da pasta ou do arquivo das "
                           "raízes como /pasta/raizes (um caminho sem / no início é relativo à pasta do programa, "
                           "%2).")
                .arg(raizes, pasta);
    // A relative path is taken from the program folder; an absolute one is kept as it is.
    if (!raizes.isEmpty())
        raizes = QDir(pasta).absoluteFilePath(raizes);
    conf.WebServices().SetRaizesConfiaveis(raizes);
    // The same roots are given to the mail's TLS.
    RORuMail.SMTP().ExtraRoots = raizes;

    conf.Geral().Salvar = false;
    conf.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    conf.Geral().VersaoDF = TpcnVersaoDF::ve400;

    // The CSC pair follows the environment: ID and CSC in production, IDTeste and CSCTeste
    // otherwise.
    if (producao) {
        conf.Geral().SetCSC(ler(QStringLiteral("CSC")));
        conf.Geral().SetIdCSC(ler(QStringLiteral("ID")));
    } else {
        conf.Geral().SetCSC(ler(QStringLiteral("CSCTeste")));
        conf.Geral().SetIdCSC(ler(QStringLiteral("IDTeste")));
    }

    const QString serie = conf.Certificados().NumeroSerie();
    // Without a serial the status panels are left untouched; Configuraes1Click clears them.
    if (serie.isEmpty())
        return;

    int ano = 0, mes = 0, dia = 0;
    TDateTime validade = 0;
    try {
        // Throws when the certificate is not in the store.
        validade = RORuNFe.SSL().CertDataVenc();
    } catch (const ERORuDFeException& e) {
        // Not in the store: where it was looked for, and how to import it.
        const QString explicada = ExplicarCertificadoNaoEncontrado(
            e.Message(), serie, RORuNFe.SSL().StoreLocation() == TSSLStoreLocation::slLocalMachine,
            RORuNFe.SSL().StoreName());
        // When there is nothing to add, the original exception goes out unchanged.
        if (explicada == e.Message())
            throw;
        throw ERORuDFeException(explicada);
    }
    DecodeDate(validade, ano, mes, dia);
    pnlCertificado->setText(QStringLiteral("Certificado: %1").arg(serie));
    // Day and month are padded to two digits and the year to four, in day/month/year order.
    pnlValidade->setText(QStringLiteral("Validade: ") + QStringLiteral("%1/%2/%3")
                                                             .arg(dia, 2, 10, QLatin1Char('0'))
                                                             .arg(mes, 2, 10, QLatin1Char('0'))
                                                             .arg(ano, 4, 10, QLatin1Char('0')));
    pnlUF->setText(QStringLiteral("UF: %1").arg(conf.WebServices().UF()));
    pnlAmbiente->setText(QStringLiteral("Ambiente: %1")
                             .arg(producao ? QStringLiteral("Produção") : QStringLiteral("Homologação")));
}

void TfrmKontar::AplicarEstado(const QString& estado)
{
    // The abbreviation in any letter case; anything else is named, and no request goes out.
    const QString sigla = estado.trimmed().toUpper();
    // Trimmed and upper-cased first, so " pr " is taken as "PR". Only an exact DFeUF abbreviation
    // is accepted.
    const bool estadoValido = std::any_of(std::begin(DFeUF), std::end(DFeUF), [&](QStringView uf) { return uf == sigla; });
    if (estadoValido) {
        RORuNFe.Configuracoes().WebServices().SetUF(sigla);
        EstadoNaoEntendido.clear();
    } else {
        EstadoNaoEntendido = QStringLiteral("O estado \"%1\" de sistema.ini ([Certificado] Estado) não é a sigla de um "
                                            "estado: informe a sigla do estado da loja, por exemplo Estado=PR, e "
                                            "execute de novo.")
                                 .arg(estado);
    }
}

void TfrmKontar::ExigirConfiguracao() const
{
    // The checks run in order (state, roots, writable folder, mail), and each of the first three
    // raises, stopping the run.
    if (!EstadoNaoEntendido.isEmpty())
        throw Exception(EstadoNaoEntendido);
    if (!RaizesNaoEntendidas.isEmpty())
        throw Exception(RaizesNaoEntendidas);
    // A folder that cannot take the results stops the run before anything is asked.
    if (const QString erro = GravacaoRecusada(ApplicationPath()); !erro.isEmpty())
        throw Exception(erro);
    // What keeps only the mail from going holds only step 4, which refuses it: the voidings have a
    // deadline and need no mail. Said now: the recipients that cannot be read, and unattended also
    // what the account lacks.
    const QString problema = Automatico ? ProblemaDoCorreio() : DestinatariosIlegiveis();
    if (problema.isEmpty())
        return;
    const QString texto = MensagemCorreioRetido(problema, ApplicationPath());
    // Said once: again only when it changed.
    if (texto == CorreioRetidoDito)
        return;
    CorreioRetidoDito = texto;
    // Unattended or without a screen, the text goes to stderr as a terminal line; otherwise it
    // appears in an error box.
    if (Automatico || TQtDialogs::SemTela()) {
        std::fprintf(stderr, "Erro: %s\n", qUtf8Printable(TextoParaTerminal(texto)));
        std::fflush(stderr);
    } else {
        Dialogs().Erro(texto);
    }
}

QString TfrmKontar::Painel(int index) const
{
    const QLabel* paineis[] = {pnlCertificado, pnlValidade, pnlUF, pnlAmbiente};
    // Index 0 is the certificate, 1 its validity, 2 the state and 3 the environment; any other
    // index gives an empty string.
    return index >= 0 && index < 4 ? paineis[index]->text() : QString();
}

void TfrmKontar::Configuraes1Click()
{
    int resultado = QDialog::Rejected;
    {
        // The dialog is destroyed at the end of this scope, before the settings are applied again.
        TfrmConfiguracao dialogo([this] { return RORuNFe.SSL().SelecionarCertificado(); }, this);
        resultado = dialogo.exec();
    }
    // The certificate in force is the one sistema.ini names: one chosen in the dialog and not kept
    // there is dropped.
    RORuNFe.SSL().SetNumeroSerie(RORuNFe.Configuracoes().Certificados().NumeroSerie());
    if (resultado != QDialog::Accepted)
        return;
    // Re-reads sistema.ini and may throw, for example for a certificate not found.
    Configurar();
    // No serial: no certificate in force, none shown.
    if (RORuNFe.Configuracoes().Certificados().NumeroSerie().isEmpty()) {
        pnlCertificado->clear();
        pnlValidade->clear();
    }
    // Repeats a configuration problem only when its text changed from the last one shown.
    ExigirConfiguracao();
}

void TfrmKontar::Sobre1Click()
{
    TfrmSplash sobre(this);
    // The splash's timer is started so the window closes by itself.
    sobre.tmrClose->start();
    sobre.exec();
}

}  // namespace fiscal::app
