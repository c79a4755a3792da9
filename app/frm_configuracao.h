#pragma once

// The settings dialog: the certificate, state, environment and CSC keys of sistema.ini.

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace fiscal::app {

// The settings dialog: the seven "Certificado" keys of sistema.ini and the certificate picker.
class TfrmConfiguracao : public QDialog {
public:
    // selecionarCertificado: lets the operator choose a certificate, answers its serial number
    // (empty when cancelled, which leaves the field as it was). Creating the dialog reads the file; raises EFileError when it
    // cannot be read.
    explicit TfrmConfiguracao(std::function<QString()> selecionarCertificado, QWidget* parent = nullptr);

    void FormCreate();
    // Writes the keys when the result is OK; false (error box shown, file untouched) when the
    // file could not be written.
    bool FormClose(int result);
    void sbtnGetCertClick();

    // Closing with OK that cannot save keeps the dialog open.
    void done(int result) override;

    QLineEdit* edtCertificado = nullptr;
    QToolButton* sbtnGetCert = nullptr;
    QComboBox* edtUF = nullptr;
    QComboBox* edtAmbiente = nullptr;
    QLineEdit* edtIDHomologacao = nullptr;
    QLineEdit* edtCSCHomologacao = nullptr;
    QLineEdit* edtIDProducao = nullptr;
    QLineEdit* edtCSCProducao = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancelar = nullptr;
    QGroupBox* grpNFCe = nullptr;
    QGroupBox* grpCSCHomologacao = nullptr;
    QGroupBox* grpCSCProducao = nullptr;

private:
    // The environment list's value: "T", "P", or the file's text when nothing is selected.
    QString AmbienteEscolhido() const;

    std::function<QString()> selecionarCertificado_;
    QString ambienteLido_;
};

}  // namespace fiscal::app
