#pragma once

// The certificate chooser dialog: the store's certificates in a grid and the import of a PFX file.

#include "app/dialogs.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace fiscal::app {

// The certificate chooser: the store's certificates (subject, serial number, expiry) and an
// "Importar…" action that adds a PFX file with its password.
class TfrmSelecionarCertificado : public QDialog {
public:
    TfrmSelecionarCertificado(TFonteCertificados& fonte, const QString& titulo, const QString& texto,
                              QWidget* parent = nullptr);

    // Reads the list again from the store; the previously chosen serial stays selected.
    void Recarregar();
    // Imports a PFX file; an error is said in the dialog, below the list, at once (a box would wait
    // for the command that opened the dialog to end), and the list stays as it was.
    // True when the certificate was added (it is then selected).
    bool Importar(const QString& arquivoPfx, const QByteArray& senha);
    // Asks the operator for a file and its password, then imports.
    void ImportarClick();

    // The serial number of the selected row; empty when none.
    QString Escolhido() const;
    bool Selecionar(const QString& serial);

    QTableWidget* Grade() const { return grade_; }
    QPushButton* BotaoOK() const { return ok_; }
    QPushButton* BotaoImportar() const { return importar_; }
    // Why the last import failed; hidden when it did not.
    QLabel* Falha() const { return falha_; }
    const std::vector<CertificadoListado>& Lista() const { return lista_; }

private:
    TFonteCertificados& fonte_;
    std::vector<CertificadoListado> lista_;
    QLabel* texto_;
    QTableWidget* grade_;
    QLabel* falha_;
    QPushButton* ok_;
    QPushButton* importar_;
};

}  // namespace fiscal::app
