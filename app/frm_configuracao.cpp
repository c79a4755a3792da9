/*
 * A modal settings dialog for the seven keys of sistema.ini's "Certificado" section. The
 * constructor builds the widgets and ends with FormCreate, which fills them from the file. Every
 * close goes through done(), which asks FormClose. On OK, FormClose reserves the program folder,
 * writes all keys with GravarChavesIni and keeps the dialog open when either step fails. The
 * certificate button calls the injected picker, and the environment list is stored as "T" or "P",
 * keeping the file's own text when no item is chosen.
 */
#include "app/frm_configuracao.h"

#include "app/dialogs.h"
#include "app/plataforma.h"
#include "app/settings_file.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/base/utils.h"
#include "platform/core/exception.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace fiscal::app {

namespace {

// The same section name is used for reading and writing, so loaded and saved keys match.
const QString kSecao = QStringLiteral("Certificado");

// The picker button's picture: a small card with a seal.
QIcon IconeCertificado()
{
    // A 16×16 transparent pixmap: a bordered card, a red seal at its lower right, and two grey
    // text lines.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(QColor(250, 250, 235));
    p.drawRect(1, 2, 13, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 40, 40));
    p.drawEllipse(QPointF(11, 11), 3, 3);
    p.setPen(QColor(90, 90, 90));
    p.drawLine(3, 5, 10, 5);
    p.drawLine(3, 8, 8, 8);
    return QIcon(pm);
}

// Editable, but typed text never becomes an item (NoInsert), so the item list stays fixed and a
// typed text is only the edit text.
QComboBox* Lista(QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

}  // namespace

TfrmConfiguracao::TfrmConfiguracao(std::function<QString()> selecionarCertificado, QWidget* parent)
    : QDialog(parent), selecionarCertificado_(std::move(selecionarCertificado))
{
    setWindowTitle(QStringLiteral("Configurações"));
    // A dialog's frame: title and close box, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    auto* layout = new QVBoxLayout(this);

    grpNFCe = new QGroupBox(QStringLiteral(" NFC-e "), this);
    auto* fNFCe = new QFormLayout(grpNFCe);
    edtCertificado = new QLineEdit(grpNFCe);
    {
        // Room for a serial of 20 bytes in hexadecimal.
        const QFontMetrics fm(edtCertificado->font());
        // The width is 40 of the widest hex digit (20 bytes at two digits each), plus two spaces
        // and 8 pixels. Example: digit 7 px and space 3 px give 280 + 6 + 8 = 294.
        int digito = 0;
        for (const QChar c : QStringLiteral("0123456789ABCDEF"))
            digito = std::max(digito, fm.horizontalAdvance(c));
        edtCertificado->setMinimumWidth(40 * digito + 2 * fm.horizontalAdvance(QLatin1Char(' ')) + 8);
    }
    sbtnGetCert = new QToolButton(grpNFCe);
    sbtnGetCert->setIcon(IconeCertificado());
    sbtnGetCert->setAutoRaise(true);
    auto* linhaCert = new QHBoxLayout;
    linhaCert->addWidget(edtCertificado);
    linhaCert->addWidget(sbtnGetCert);
    fNFCe->addRow(QStringLiteral("Certificado"), linhaCert);
    edtUF = Lista(grpNFCe);
    // One item per abbreviation in DFeUF, in its order.
    for (const QStringView uf : DFeUF)
        edtUF->addItem(uf.toString());
    fNFCe->addRow(QStringLiteral("UF"), edtUF);
    edtAmbiente = Lista(grpNFCe);
    edtAmbiente->addItems({QStringLiteral("Homologação"), QStringLiteral("Produção")});
    fNFCe->addRow(QStringLiteral("Ambiente"), edtAmbiente);
    layout->addWidget(grpNFCe);

    grpCSCHomologacao = new QGroupBox(QStringLiteral(" CSC Homologação  "), this);
    auto* fHom = new QFormLayout(grpCSCHomologacao);
    edtIDHomologacao = new QLineEdit(grpCSCHomologacao);
    edtCSCHomologacao = new QLineEdit(grpCSCHomologacao);
    fHom->addRow(QStringLiteral("ID"), edtIDHomologacao);
    fHom->addRow(QStringLiteral("CSC"), edtCSCHomologacao);
    layout->addWidget(grpCSCHomologacao);

    grpCSCProducao = new QGroupBox(QStringLiteral(" CSC Produção "), this);
    auto* fProd = new QFormLayout(grpCSCProducao);
    edtIDProducao = new QLineEdit(grpCSCProducao);
    edtCSCProducao = new QLineEdit(grpCSCProducao);
    fProd->addRow(QStringLiteral("ID"), edtIDProducao);
    fProd->addRow(QStringLiteral("CSC"), edtCSCProducao);
    layout->addWidget(grpCSCProducao);

    // Security codes are never shown.
    for (QLineEdit* csc : {edtCSCHomologacao, edtCSCProducao}) {
        csc->setEchoMode(QLineEdit::Password);
        csc->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    }

    auto* botoes = new QHBoxLayout;
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    btnOK->setDefault(true);
    botoes->addStretch();
    botoes->addWidget(btnOK);
    botoes->addWidget(btnCancelar);
    layout->addStretch();
    layout->addLayout(botoes);

    // Both buttons go through done(), so OK is gated by FormClose.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(sbtnGetCert, &QToolButton::clicked, this, [this] { sbtnGetCertClick(); });

    // The given size, or what the contents need at the desktop's font.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // The dialog is fixed at no less than 254×341. The minimum-size constraint makes sizeHint
    // cover what the contents need at the current font.
    setFixedSize(sizeHint().expandedTo(QSize(254, 341)));
    // Centred on the primary screen's free area; with no screen the position is left to Qt.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

void TfrmConfiguracao::FormCreate()
{
    // A read failure propagates out of the constructor.
    const TMemIniFile ini = LerSistemaIni();
    edtCertificado->setText(ini.ReadString(kSecao, QStringLiteral("Numero"), QString()));
    // "RJ" when the key is absent; an unknown text is kept as the edit text.
    edtUF->setEditText(ini.ReadString(kSecao, QStringLiteral("Estado"), QStringLiteral("RJ")));
    // Only an exact, case-sensitive match selects an item: "rj" stays typed text with no item
    // selected.
    const int uf = edtUF->findText(edtUF->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (uf >= 0)
        edtUF->setCurrentIndex(uf);
    // Kept so that an unknown value survives a save. For example, "X" shows an empty list and is
    // written back as "X" unless the operator picks an item.
    ambienteLido_ = ini.ReadString(kSecao, QStringLiteral("Ambiente"), QStringLiteral("T"));
    if (ambienteLido_ == QLatin1String("T"))
        edtAmbiente->setCurrentIndex(0);
    else if (ambienteLido_ == QLatin1String("P"))
        edtAmbiente->setCurrentIndex(1);
    else {
        edtAmbiente->setCurrentIndex(-1);
        edtAmbiente->setEditText(QString());
    }
    edtIDProducao->setText(ini.ReadString(kSecao, QStringLiteral("ID"), QString()));
    edtCSCProducao->setText(ini.ReadString(kSecao, QStringLiteral("CSC"), QString()));
    edtCSCHomologacao->setText(ini.ReadString(kSecao, QStringLiteral("CSCTeste"), QString()));
    edtIDHomologacao->setText(ini.ReadString(kSecao, QStringLiteral("IDTeste"), QString()));
}

QString TfrmConfiguracao::AmbienteEscolhido() const
{
    const int i = edtAmbiente->currentIndex();
    // A typed text that is not an item counts as no selection.
    if (i < 0 || edtAmbiente->currentText() != edtAmbiente->itemText(i))
        return ambienteLido_;
    return i == 0 ? QStringLiteral("T") : QStringLiteral("P");
}

bool TfrmConfiguracao::FormClose(int result)
{
    // Cancel or the close box closes without writing anything.
    if (result != QDialog::Accepted)
        return true;
    // The program folder is taken to save only: a run holding it now is said, and the dialog
    // stays open.
    QString ocupada;
    // When the folder is held, ReservarPasta fills `ocupada` with the reason to show.
    if (!ReservarPasta(ApplicationPath(), ocupada)) {
        Dialogs().Erro(ocupada);
        return false;
    }
    // The folder is released on every way out, including an exception from the write.
    const auto soltar = qScopeGuard([] { SoltarPasta(); });
    try {
        // The state is written as the list's text, typed or chosen; the environment goes through
        // AmbienteEscolhido.
        GravarChavesIni(SistemaIniPath(), kSecao,
                        {{QStringLiteral("Numero"), edtCertificado->text()},
                         {QStringLiteral("Estado"), edtUF->currentText()},
                         {QStringLiteral("Ambiente"), AmbienteEscolhido()},
                         {QStringLiteral("ID"), edtIDProducao->text()},
                         {QStringLiteral("CSC"), edtCSCProducao->text()},
                         {QStringLiteral("CSCTeste"), edtCSCHomologacao->text()},
                         {QStringLiteral("IDTeste"), edtIDHomologacao->text()}});
    } catch (const Exception& e) {
        Dialogs().Erro(e.Message());
        return false;
    }
    return true;
}

void TfrmConfiguracao::done(int result)
{
    // Returning before QDialog::done keeps exec() running, so the dialog stays open with what the
    // operator typed.
    if (!FormClose(result))
        return;
    QDialog::done(result);
}

void TfrmConfiguracao::sbtnGetCertClick()
{
    try {
        // Without a picker the button does nothing.
        if (!selecionarCertificado_)
            return;
        // Cancelled: the field keeps what it had.
        const QString serie = selecionarCertificado_();
        if (!serie.isEmpty())
            edtCertificado->setText(serie);
    } catch (...) {  // the picker's errors never reach the operator
    }
}

}  // namespace fiscal::app
