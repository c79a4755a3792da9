#pragma once

// The consumer receipt (DANFCe) on an 80 mm paper roll: preview, printer or PDF file, with the
// text helpers of its band layouts.

#include "fiscal/component/printout/dfe_report.h"
#include "platform/report/report.h"

#include <QImage>
#include <QString>

namespace fiscal {

class TRORuNFeDANFCeFortesFr;

enum class TRORuNFeDANFCeFiltro { fiNenhum, fiPDF, fiHTML };

class TRORuNFeDANFCeFortes : public TRORuNFeDANFCEClass {
public:
    explicit TRORuNFeDANFCeFortes(TRORuComponent* AOwner = nullptr);
    ~TRORuNFeDANFCeFortes() override;

    void ImprimirDANFE(const TNFe* NFE = nullptr) override;
    void ImprimirDANFECancelado(const TNFe* NFE = nullptr) override;
    void ImprimirDANFEResumido(const TNFe* NFE = nullptr) override;
    void ImprimirDANFEPDF(const TNFe* NFE = nullptr) override;
    void ImprimirDANFEResumidoPDF(const TNFe* NFE = nullptr) override;
    void ImprimirEVENTO(const TNFe* NFE = nullptr) override;
    void ImprimirEVENTOPDF(const TNFe* NFE = nullptr) override;

    // The invoice to print: the given one, else the linked component's first invoice.
    void AtribuirNFe(const TNFe* NFE);
    void Imprimir(bool DanfeResumido = false, TRORuNFeDANFCeFiltro AFiltro = TRORuNFeDANFCeFiltro::fiNenhum);
    void ImprimirCancelado(bool DanfeResumido = false,
                           TRORuNFeDANFCeFiltro AFiltro = TRORuNFeDANFCeFiltro::fiNenhum);

    // The invoice of the print in progress (or the last one printed); not owned.
    const TNFe* NFe() const { return FpNFe; }

    int TamanhoLogoHeight = 50;
    int TamanhoLogoWidth = 77;
    report::Font FonteLinhaItem{QStringLiteral("Lucida Console"), 9};  // 7 points at 96 dpi

protected:
    void ImprimirInterno(bool Cancelamento, bool DanfeResumido,
                         TRORuNFeDANFCeFiltro AFiltro = TRORuNFeDANFCeFiltro::fiNenhum);
    // Shows the prepared receipt or sends it to the printer.
    virtual void ExibirOuImprimir(report::Report& Relatorio);
    // The PDF file of a job title: the title's base name with ".pdf", in the PDF folder.
    QString NomeArquivoPDF(const QString& Titulo);

    const TNFe* FpNFe = nullptr;
};

// Shrinks the memo's font, a pixel at a time and not below MinimoTamanho (at least 1), until the
// whole text fits the memo's width.
void DiminuirFonteSeNecessario(report::Text& Memo, int MinimoTamanho);
// The "|"-separated fields of the text spread with blanks to the widest text narrower than Largura
// pixels in the font (at least the text's own length).
QString EspacejarTextoGrafico(const QString& Texto, int Largura, const report::Font& Fonte);

// Helpers of band layouts.
class TDFeReportFortes {
public:
    // A file of that name, else the text's characters taken as the bytes of an image. False, with
    // the image cleared, when nothing was loaded.
    static bool CarregarLogo(QImage& Imagem, const QString& Logo);
};

}  // namespace fiscal
