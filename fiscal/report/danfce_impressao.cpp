/*
 * Supplies the default printing behaviour for the receipt and the hook that replaces it.
 * ImpressaoDANFCe returns either the object installed through SetImpressaoDANFCe or
 * ScopedImpressaoDANFCe, or else a process-wide default, and all of these share the one pointer
 * g_impressao. The default checks the Qt platform name: on the offscreen and minimal platforms it
 * skips dialogs, reports the preview on stderr and ignores progress. AjustarPagina must run before
 * DesenharRelatorio, so that the device page matches the prepared report before it is painted at
 * the device's resolution.
 */
#include "fiscal/report/danfce_impressao.h"

#include "platform/core/exception.h"
#include "platform/report/report.h"

#include <QApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>

#include <algorithm>
#include <cstdio>

namespace fiscal {

namespace {

// The installed printing, not owned. When null, ImpressaoDANFCe falls back to its static default.
TDANFCeImpressao* g_impressao = nullptr;

// True on the Qt platforms that have no screen, where nothing modal can be shown.
bool SemTela()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen") ||
           QGuiApplication::platformName() == QLatin1String("minimal");
}

// Widget dialogs need a QApplication, so a bare QGuiApplication or QCoreApplication makes this
// false.
bool ComJanelas() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void ExigirJanelas()
{
    if (!ComJanelas())
        throw Exception(QStringLiteral("Impressão do DANFCe: é preciso uma aplicação com janelas (QApplication)"));
}

}  // namespace

TDANFCeImpressao::TDANFCeImpressao() = default;
TDANFCeImpressao::~TDANFCeImpressao() = default;

bool TDANFCeImpressao::ExisteImpressora(const QString& Nome) { return !QPrinterInfo::printerInfo(Nome).isNull(); }

void TDANFCeImpressao::SelecionarImpressora(QPrinter& Impressora, const QString& Nome)
{
    Impressora.setPrinterName(Nome);
}

bool TDANFCeImpressao::DialogoImpressora(QPrinter& Impressora)
{
    // Tested before ExigirJanelas so that a screenless run answers Cancel instead of throwing.
    if (SemTela())
        return false;
    ExigirJanelas();
    QPrintDialog dialogo(&Impressora, QApplication::activeWindow());
    return dialogo.exec() == QDialog::Accepted;
}

void TDANFCeImpressao::PrepararImpressora(QPrinter&) {}

void TDANFCeImpressao::Visualizar(QPrintPreviewDialog& Dialogo)
{
    if (SemTela()) {
        std::fprintf(stderr, "Visualização: %s\n", Dialogo.printer()->docName().toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    Dialogo.exec();
}

void TDANFCeImpressao::Progresso(const QString& Documento, int Pagina, int Paginas)
{
    if (SemTela() || !ComJanelas())
        return;
    // Reaching the last page frees the dialog. For example, Progresso(doc, 3, 3) drops it, and the
    // next job builds a fresh one.
    if (Pagina >= Paginas) {
        FProgresso.reset();
        return;
    }
    if (!FProgresso) {
        FProgresso = std::make_unique<QProgressDialog>(QApplication::activeWindow());
        FProgresso->setCancelButton(nullptr);
        FProgresso->setMinimumDuration(0);
        FProgresso->setWindowTitle(Documento);
        FProgresso->setLabelText(QStringLiteral("Imprimindo..."));
    }
    FProgresso->setRange(0, Paginas);
    FProgresso->setValue(Pagina);
    // Lets the dialog repaint while the printing loop keeps the event loop busy.
    QCoreApplication::processEvents();
}

TDANFCeImpressao& ImpressaoDANFCe()
{
    static TDANFCeImpressao sistema;
    return g_impressao != nullptr ? *g_impressao : sistema;
}

void SetImpressaoDANFCe(TDANFCeImpressao* Impressao) { g_impressao = Impressao; }

// The previous pointer is saved so that nested scopes restore in reverse order.
ScopedImpressaoDANFCe::ScopedImpressaoDANFCe(TDANFCeImpressao* Impressao) : FAnterior(g_impressao)
{
    g_impressao = Impressao;
}

ScopedImpressaoDANFCe::~ScopedImpressaoDANFCe() { g_impressao = FAnterior; }

void AjustarPagina(const report::Report& Relatorio, QPagedPaintDevice& Dispositivo)
{
    const report::Page& pagina = Relatorio.Prepared();
    // The height is clamped to at least 1 mm so that an empty report still gives a valid page
    // size.
    const QPageSize tamanho(QSizeF(pagina.WidthMm, std::max(1.0, pagina.HeightMm)), QPageSize::Millimeter, QString(),
                            QPageSize::ExactMatch);
    Dispositivo.setPageLayout(QPageLayout(tamanho, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                          QPageLayout::Millimeter, QMarginsF(0, 0, 0, 0)));
}

void DesenharRelatorio(const report::Report& Relatorio, QPagedPaintDevice& Dispositivo)
{
    QPainter painter;
    if (!painter.begin(&Dispositivo))
        throw Exception(QStringLiteral("Impressão do DANFCe: não foi possível iniciar a impressão"));
    // Report coordinates are 96 per inch, so a 300 dpi printer scales by 300/96 = 3.125 on each
    // axis.
    painter.scale(Dispositivo.logicalDpiX() / 96.0, Dispositivo.logicalDpiY() / 96.0);
    Relatorio.Render(painter);
    if (!painter.end())
        throw Exception(QStringLiteral("Impressão do DANFCe: falha ao imprimir"));
}

}  // namespace fiscal
