#pragma once

// TDANFCeImpressao, the printers, printer dialog, preview and progress the receipt goes through;
// tests install their own.

#include <QString>

#include <memory>

class QPagedPaintDevice;
class QPrinter;
class QPrintPreviewDialog;
class QProgressDialog;

namespace fiscal {

namespace report {
class Report;
}

// The printers and print dialogs the receipt goes through. Preview and printer dialog are modal;
// with no screen (offscreen platform) the printer dialog answers Cancel and the preview is not
// shown. Tests install their own.
class TDANFCeImpressao {
public:
    TDANFCeImpressao();
    virtual ~TDANFCeImpressao();
    TDANFCeImpressao(const TDANFCeImpressao&) = delete;
    TDANFCeImpressao& operator=(const TDANFCeImpressao&) = delete;

    // Whether the system has a printer of that name.
    virtual bool ExisteImpressora(const QString& Nome);
    // Points the job's printer at the named printer.
    virtual void SelecionarImpressora(QPrinter& Impressora, const QString& Nome);
    // The printer dialog; False when the operator cancelled it.
    virtual bool DialogoImpressora(QPrinter& Impressora);
    // Called with the job's printer set up, just before the preview or the printing uses it.
    virtual void PrepararImpressora(QPrinter& Impressora);
    // Shows the preview until the operator closes it.
    virtual void Visualizar(QPrintPreviewDialog& Dialogo);
    // Progress of a printing job: Pagina of Paginas pages done (0 when it starts).
    virtual void Progresso(const QString& Documento, int Pagina, int Paginas);

private:
    std::unique_ptr<QProgressDialog> FProgresso;
};

// The printing in use: the system's unless SetImpressaoDANFCe installed another (not owned).
TDANFCeImpressao& ImpressaoDANFCe();
void SetImpressaoDANFCe(TDANFCeImpressao* Impressao);

class ScopedImpressaoDANFCe {
public:
    explicit ScopedImpressaoDANFCe(TDANFCeImpressao* Impressao);
    ~ScopedImpressaoDANFCe();
    ScopedImpressaoDANFCe(const ScopedImpressaoDANFCe&) = delete;
    ScopedImpressaoDANFCe& operator=(const ScopedImpressaoDANFCe&) = delete;

private:
    TDANFCeImpressao* FAnterior;
};

// Sets the device's page to the prepared report's size (no margins of its own).
void AjustarPagina(const report::Report& Relatorio, QPagedPaintDevice& Dispositivo);
// Draws the prepared report as one page of the device, scaled from report pixels to the
// device's resolution.
void DesenharRelatorio(const report::Report& Relatorio, QPagedPaintDevice& Dispositivo);

}  // namespace fiscal
