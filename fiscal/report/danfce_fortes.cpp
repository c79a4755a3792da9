/*
 * Prints the consumer receipt. Each public entry point picks the invoice with AtribuirNFe and then
 * calls ImprimirInterno. That method builds a fresh form, chooses the sale or cancellation report,
 * and applies printer, copies, title, width and margins. It then either calls ExibirOuImprimir or
 * writes a PDF. ExibirOuImprimir prepares the report and shows a preview or prints, storing a
 * printer chosen in the dialog in the shared printer setup.
 */
#include "fiscal/report/danfce_fortes.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/report/danfce_fortes_fr.h"
#include "fiscal/report/danfce_impressao.h"
#include "platform/core/atomic_file.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <algorithm>

namespace fiscal {

TRORuNFeDANFCeFortes::TRORuNFeDANFCeFortes(TRORuComponent* AOwner) : TRORuNFeDANFCEClass(AOwner) {}

TRORuNFeDANFCeFortes::~TRORuNFeDANFCeFortes() = default;

void TRORuNFeDANFCeFortes::ImprimirDANFE(const TNFe* NFE)
{
    AtribuirNFe(NFE);
    Imprimir(false);
}

void TRORuNFeDANFCeFortes::ImprimirDANFECancelado(const TNFe* NFE)
{
    AtribuirNFe(NFE);
    // The cancellation receipt is always printed in summary form.
    ImprimirCancelado(true);
}

void TRORuNFeDANFCeFortes::ImprimirDANFEResumido(const TNFe* NFE)
{
    AtribuirNFe(NFE);
    Imprimir(true);
}

void TRORuNFeDANFCeFortes::ImprimirDANFEPDF(const TNFe* NFE)
{
    AtribuirNFe(NFE);
    Imprimir(false, TRORuNFeDANFCeFiltro::fiPDF);
}

void TRORuNFeDANFCeFortes::ImprimirDANFEResumidoPDF(const TNFe* NFE)
{
    AtribuirNFe(NFE);
    Imprimir(true, TRORuNFeDANFCeFiltro::fiPDF);
}

// An event prints as the cancellation receipt.
void TRORuNFeDANFCeFortes::ImprimirEVENTO(const TNFe* NFE) { ImprimirDANFECancelado(NFE); }

void TRORuNFeDANFCeFortes::ImprimirEVENTOPDF(const TNFe* NFE)
{
    AtribuirNFe(NFE);
    ImprimirCancelado(true, TRORuNFeDANFCeFiltro::fiPDF);
}

void TRORuNFeDANFCeFortes::AtribuirNFe(const TNFe* NFE)
{
    if (NFE != nullptr) {
        // Only the pointer is stored, so the invoice must outlive the printing.
        FpNFe = NFE;
        return;
    }
    if (RORuNFe() == nullptr)
        throw Exception(QStringLiteral("Componente RORuNFe não atribuído"));
    // Without a given invoice, the first invoice of the linked component is used.
    FpNFe = &RORuNFe()->NotasFiscais().Items(0).NFe();
}

void TRORuNFeDANFCeFortes::Imprimir(bool DanfeResumido, TRORuNFeDANFCeFiltro AFiltro)
{
    ImprimirInterno(false, DanfeResumido, AFiltro);
}

void TRORuNFeDANFCeFortes::ImprimirCancelado(bool DanfeResumido, TRORuNFeDANFCeFiltro AFiltro)
{
    ImprimirInterno(true, DanfeResumido, AFiltro);
}

QString TRORuNFeDANFCeFortes::NomeArquivoPDF(const QString& Titulo)
{
    // Only the base name of the title counts: folders given in it are dropped.
    QString nome = Titulo;
    // Backslashes become slashes so either separator marks a folder. A title of
    // "C:\out\123-nfe.xml" is cut down to "123-nfe".
    nome.replace(QLatin1Char('\\'), QLatin1Char('/'));
    nome = nome.mid(nome.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype ponto = nome.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot comes first, such as ".hidden", keeps that dot and is not truncated.
    if (ponto > 0)
        nome.truncate(ponto);
    nome = nome.trimmed();
    if (nome.isEmpty() || nome == QLatin1String(".") || nome == QLatin1String(".."))
        throw Exception(QStringLiteral("Nome de documento inválido para o PDF: \"%1\"").arg(Titulo));
    return PathWithDelim(PathPDF()) + nome + QStringLiteral(".pdf");
}

void TRORuNFeDANFCeFortes::ExibirOuImprimir(report::Report& Relatorio)
{
    // If the report prepares nothing, the method returns quietly.
    if (!Relatorio.Prepare())
        return;
    TDANFCeImpressao& sistema = ImpressaoDANFCe();
    report::PrinterSetup& setup = report::Printer();

    QPrinter impressora(QPrinter::HighResolution);
    // A saved printer name is used only while the system still has that printer.
    if (!setup.PrinterName.isEmpty() && sistema.ExisteImpressora(setup.PrinterName))
        sistema.SelecionarImpressora(impressora, setup.PrinterName);
    // At least one copy is always requested.
    impressora.setCopyCount(std::max(1, setup.Copies));
    impressora.setDocName(Relatorio.Title);
    impressora.setCreator(Relatorio.Creator);
    impressora.setFullPage(true);
    // The page is fitted here and again after the dialog, because the user may choose another
    // printer there.
    AjustarPagina(Relatorio, impressora);

    if (MostraPreview) {
        // A preview needs a widget application, so a console program raises instead.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
            throw Exception(QStringLiteral("Visualização do DANFCe: é preciso uma aplicação com janelas (QApplication)"));
        sistema.PrepararImpressora(impressora);
        QPrintPreviewDialog dialogo(&impressora, QApplication::activeWindow());
        dialogo.setWindowTitle(Relatorio.Title);
        // Every repaint refits the page to the printer the dialog passes in.
        QObject::connect(&dialogo, &QPrintPreviewDialog::paintRequested, &dialogo, [&Relatorio](QPrinter* p) {
            AjustarPagina(Relatorio, *p);
            DesenharRelatorio(Relatorio, *p);
        });
        sistema.Visualizar(dialogo);
        // The preview path prints only through the dialog.
        return;
    }

    if (Relatorio.ShowPrintDialog) {
        // If the dialog is cancelled, nothing is printed.
        if (!sistema.DialogoImpressora(impressora))
            return;
        // The printer and copies chosen stay for the next runs.
        if (!impressora.printerName().isEmpty())
            setup.PrinterName = impressora.printerName();
        setup.Copies = impressora.copyCount();
        AjustarPagina(Relatorio, impressora);
    }
    sistema.PrepararImpressora(impressora);
    if (Relatorio.ShowProgress)
        sistema.Progresso(Relatorio.Title, 0, 1);
    // The progress display is completed even when drawing throws, and the exception is then raised
    // again.
    try {
        DesenharRelatorio(Relatorio, impressora);
    } catch (...) {
        if (Relatorio.ShowProgress)
            sistema.Progresso(Relatorio.Title, 1, 1);
        throw;
    }
    if (Relatorio.ShowProgress)
        sistema.Progresso(Relatorio.Title, 1, 1);
}

void TRORuNFeDANFCeFortes::ImprimirInterno(bool Cancelamento, bool DanfeResumido, TRORuNFeDANFCeFiltro AFiltro)
{
    // With no invoice chosen yet, the component's first invoice is used.
    if (FpNFe == nullptr)
        AtribuirNFe(nullptr);
    // A new form is built for each run and destroyed when this method returns, taking its reports
    // with it.
    auto form = std::make_unique<TRORuNFeDANFCeFortesFr>(*this);
    form->fFiltro = AFiltro;
    report::Report& rl = Cancelamento ? form->rlCancelamento() : form->rlVenda();
    // When items are turned off, every print uses the summary form.
    form->fResumido = DanfeResumido || !ImprimeItens;

    report::PrinterSetup& impressora = report::Printer();
    // A blank Impressora leaves the shared printer setting unchanged.
    if (!Impressora.isEmpty()) {
        // A printer the system does not have: nothing goes out; a PDF needs no printer.
        const bool existe = ImpressaoDANFCe().ExisteImpressora(Impressora);
        if (!existe && AFiltro == TRORuNFeDANFCeFiltro::fiNenhum)
            throw Exception(QStringLiteral("Impressora não encontrada: \"%1\"").arg(Impressora));
        if (existe)
            impressora.PrinterName = Impressora;
    }
    // A copy count of zero or less leaves the shared copy count unchanged.
    if (NumCopias() > 0 && impressora.Copies != NumCopias())
        impressora.Copies = NumCopias();

    QString titulo = NomeDocumento;
    if (titulo.trimmed().isEmpty())
        titulo = OnlyNumber(FpNFe->infNFe.ID) + (Cancelamento ? QStringLiteral("-cancelado") : QString()) +
                 QStringLiteral("-nfe.xml");
    rl.Title = titulo;
    rl.Creator = Sistema;
    rl.ShowProgress = MostraStatus;
    // The print dialog appears only when there is neither a preview nor a fixed printer.
    rl.ShowPrintDialog = !MostraPreview && Impressora.isEmpty();
    rl.Width = LarguraBobina;
    rl.MarginLeft = MargemEsquerda;
    rl.MarginRight = MargemDireita;
    rl.MarginTop = MargemSuperior;
    rl.MarginBottom = MargemInferior;

    switch (AFiltro) {
    case TRORuNFeDANFCeFiltro::fiNenhum:
        ExibirOuImprimir(rl);
        break;
    case TRORuNFeDANFCeFiltro::fiHTML:
        throw Exception(QStringLiteral("Exportação do DANFCe em HTML não disponível"));
    case TRORuNFeDANFCeFiltro::fiPDF: {
        if (!rl.Prepare())
            break;
        const QString arquivo = NomeArquivoPDF(titulo);
        QBuffer buffer;
        // The PDF is rendered into memory first, so the file is written only after the whole
        // document exists.
        buffer.open(QIODevice::WriteOnly);
        rl.WritePdf(buffer);
        WriteFileAtomic(arquivo, buffer.data());
        // The path of the last PDF written is kept.
        FArquivoPDF = arquivo;
        break;
    }
    }
}

// ---------------------------------------------------------------------------------------------

void DiminuirFonteSeNecessario(report::Text& Memo, int MinimoTamanho)
{
    // The minimum is raised to at least 1.
    const int minimo = std::max(1, MinimoTamanho);
    const QString texto = Memo.Caption;
    // The text is measured again at each smaller height. The loop stops at the minimum even if the
    // text is still too wide: at height 9 with minimum 5, it ends at 5.
    while (Memo.TextFont.Height > minimo && report::TextWidth(texto, Memo.TextFont) > Memo.Width)
        --Memo.TextFont.Height;
}

QString EspacejarTextoGrafico(const QString& Texto, int Largura, const report::Font& Fonte)
{
    const QString sep = QStringLiteral("|");
    const int tamanho = static_cast<int>(Texto.size());
    // Each step adds one blank, so the width grows; the bound only guards absurd widths.
    const int limite = tamanho + 4096;
    // Trial lengths start one past the text's length. The loop stops at the first length whose
    // padded width reaches Largura, and the length before it is returned, so when even the first
    // trial is too wide, the text's own length comes back.
    int n = tamanho + 1;
    while (n < limite && report::TextWidth(PadSpace(Texto, n, sep), Fonte) < Largura)
        ++n;
    return PadSpace(Texto, n - 1, sep);
}

bool TDFeReportFortes::CarregarLogo(QImage& Imagem, const QString& Logo)
{
    // The image is cleared first so that any failure leaves it null.
    Imagem = QImage();
    if (Logo.trimmed().isEmpty())
        return false;
    // Image bytes carry NULs, which no file name holds.
    if (!Logo.contains(QChar(0)) && QFileInfo(Logo).isFile())
        Imagem.load(Logo);
    else
        Imagem.loadFromData(Logo.toLatin1());
    // A file or data that did not decode leaves a null image, and the method returns false.
    if (Imagem.isNull()) {
        Imagem = QImage();
        return false;
    }
    return true;
}

}  // namespace fiscal
