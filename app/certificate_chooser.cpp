/*
 * A dialog that lists the certificates given by a TFonteCertificados, one grid row per certificate
 * with its subject, serial and validity, and hands back the chosen one's serial through Escolhido.
 * Row i of the grid always shows lista_[i], so a selected row maps straight to an entry of the
 * list. Recarregar refills both from the source and keeps the earlier choice by serial. Importing
 * a PFX file adds it to the source, lists again and selects the serial that was not there before.
 */
#include "app/certificate_chooser.h"

#include "platform/core/exception.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace fiscal::app {

TfrmSelecionarCertificado::TfrmSelecionarCertificado(TFonteCertificados& fonte, const QString& titulo,
                                                     const QString& texto, QWidget* parent)
    : QDialog(parent), fonte_(fonte)
{
    setWindowTitle(titulo.isEmpty() ? QStringLiteral("Certificados") : titulo);
    auto* layout = new QVBoxLayout(this);
    texto_ = new QLabel(this);
    texto_->setTextFormat(Qt::PlainText);
    texto_->setText(texto);
    // With no text given, the label is hidden rather than left as an empty line.
    texto_->setVisible(!texto.isEmpty());
    layout->addWidget(texto_);

    grade_ = new QTableWidget(0, 3, this);
    grade_->setHorizontalHeaderLabels({QStringLiteral("Certificado"), QStringLiteral("Número de série"),
                                       QStringLiteral("Validade")});
    grade_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade_->setSelectionMode(QAbstractItemView::SingleSelection);
    grade_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade_->verticalHeader()->hide();
    grade_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grade_);
    // Shows why an import failed; Importar hides and clears it again on the next success.
    falha_ = new QLabel(this);
    falha_->setWordWrap(true);
    falha_->setStyleSheet(QStringLiteral("color: #b00000;"));
    falha_->hide();
    layout->addWidget(falha_);

    auto* botoes = new QHBoxLayout;
    importar_ = new QPushButton(QStringLiteral("Importar…"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    auto* cancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    botoes->addWidget(importar_);
    botoes->addStretch();
    botoes->addWidget(ok_);
    botoes->addWidget(cancelar);
    layout->addLayout(botoes);
    ok_->setDefault(true);

    connect(importar_, &QPushButton::clicked, this, [this] { ImportarClick(); });
    // OK only closes the dialog while a row is chosen, and the selection handler below keeps the
    // button disabled otherwise.
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (!Escolhido().isEmpty())
            accept();
    });
    connect(cancelar, &QPushButton::clicked, this, [this] { reject(); });
    connect(grade_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { accept(); });
    connect(grade_, &QTableWidget::itemSelectionChanged, this,
            [this] { ok_->setEnabled(!Escolhido().isEmpty()); });
    resize(640, 320);
    // Called last because it enables or disables ok_, which must already exist.
    Recarregar();
}

void TfrmSelecionarCertificado::Recarregar()
{
    // The choice is remembered by serial, not by row, because a new listing can change the order
    // and the count.
    const QString antes = Escolhido();
    try {
        lista_ = fonte_.Listar();
    } catch (const Exception& e) {
        lista_.clear();
        Dialogs().Erro(e.Message());
    }
    grade_->setRowCount(static_cast<int>(lista_.size()));
    for (int i = 0; i < static_cast<int>(lista_.size()); ++i) {
        const CertificadoListado& c = lista_[static_cast<size_t>(i)];
        grade_->setItem(i, 0, new QTableWidgetItem(c.subject));
        grade_->setItem(i, 1, new QTableWidgetItem(c.serial));
        grade_->setItem(i, 2, new QTableWidgetItem(
            c.validade.isValid() ? c.validade.toString(QStringLiteral("dd/MM/yyyy")) : QString()));
    }
    grade_->resizeColumnsToContents();
    // Example: with "A1" chosen and the new listing "B", "A1", row 1 is selected. If "A1" is gone
    // or nothing was chosen, row 0 is selected. An empty list selects nothing, so OK stays
    // disabled.
    if (antes.isEmpty() || !Selecionar(antes)) {
        if (!lista_.empty())
            grade_->selectRow(0);
    }
    ok_->setEnabled(!Escolhido().isEmpty());
}

bool TfrmSelecionarCertificado::Importar(const QString& arquivoPfx, const QByteArray& senha)
{
    QString serialNovo;
    try {
        // The new certificate is found by serial: any serial listed now but not before. If there
        // are several, the last one in list order wins. If none is new, serialNovo stays empty and
        // the earlier choice is kept.
        const std::vector<CertificadoListado> antes = lista_;
        fonte_.Importar(arquivoPfx, senha);
        lista_ = fonte_.Listar();
        for (const CertificadoListado& c : lista_) {
            const bool existia = std::any_of(antes.begin(), antes.end(),
                                             [&](const CertificadoListado& a) { return a.serial == c.serial; });
            if (!existia)
                serialNovo = c.serial;
        }
    } catch (const Exception& e) {
        // If Importar or Listar raises, lista_ keeps its last value and the error appears in the
        // dialog's own label.
        falha_->setText(QStringLiteral("O certificado não foi importado: %1").arg(e.Message()));
        falha_->show();
        return false;
    } catch (const std::exception& e) {
        falha_->setText(QStringLiteral("O certificado não foi importado: %1").arg(QString::fromUtf8(e.what())));
        falha_->show();
        return false;
    }
    falha_->hide();
    falha_->clear();
    // Lists the source again; only after that is the new serial selected.
    Recarregar();
    if (!serialNovo.isEmpty())
        Selecionar(serialNovo);
    return true;
}

void TfrmSelecionarCertificado::ImportarClick()
{
    const QString arquivo = QFileDialog::getOpenFileName(this, QStringLiteral("Importar certificado"), QString(),
                                                         QStringLiteral("Certificados (*.pfx *.p12);;Todos (*)"));
    if (arquivo.isEmpty())
        return;
    bool ok = false;
    QString senha = QInputDialog::getText(this, QStringLiteral("Importar certificado"),
                                          QStringLiteral("Senha do certificado"), QLineEdit::Password, QString(), &ok);
    if (!ok)
        return;
    // The password goes on as UTF-8 bytes. The text and the byte copy are overwritten once the
    // import returns.
    QByteArray bytes = senha.toUtf8();
    senha.fill(QLatin1Char(' '));
    Importar(arquivo, bytes);
    bytes.fill('\0');
}

QString TfrmSelecionarCertificado::Escolhido() const
{
    const QList<QTableWidgetItem*> itens = grade_->selectedItems();
    if (itens.isEmpty())
        return QString();
    const int linha = itens.first()->row();
    // A row outside lista_ gives an empty serial, just as no selection does.
    if (linha < 0 || linha >= static_cast<int>(lista_.size()))
        return QString();
    return lista_[static_cast<size_t>(linha)].serial;
}

bool TfrmSelecionarCertificado::Selecionar(const QString& serial)
{
    for (int i = 0; i < static_cast<int>(lista_.size()); ++i) {
        // Serials are compared without regard to case.
        if (lista_[static_cast<size_t>(i)].serial.compare(serial, Qt::CaseInsensitive) == 0) {
            grade_->selectRow(i);
            return true;
        }
    }
    return false;
}

}  // namespace fiscal::app
