// Print runs of the receipt: preview, printer dialog, named printer, copies and job title. The
// printer is a QPrinter writing PDF; a scripted printing records what the run asked of it.
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/report/danfce_fortes.h"
#include "fiscal/report/danfce_impressao.h"
#include "platform/report/report.h"
#include "tests/fiscal/report/danfce_pdf_tools.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace fiscal;
using namespace fiscal::test::impresso;
using fiscal::test::TempDir;

namespace {

// The system's printers and the operator's answers, from a script; every request is recorded.
class ImpressaoRoteirizada : public TDANFCeImpressao {
public:
    // escopo_ receives this object. Each test builds a new one per run, so the record holds only
    // that run's requests.
    explicit ImpressaoRoteirizada(QString arquivo) : saida(std::move(arquivo)), escopo_(this) {}

    // Script
    QStringList impressoras;          // printers the system has
    bool aceitarDialogo = true;       // the printer dialog's answer
    // The dialog only changes the copy count when this is above 0.
    int copiasNoDialogo = 0;          // copies the operator types in the dialog (0: keeps them)
    bool imprimirDaVisualizacao = false;  // the operator prints from the preview
    QString saida;                    // the PDF the printer writes

    // Record
    int dialogos = 0;
    int visualizacoes = 0;
    QString selecionada;
    // Stays -1 unless PrepararImpressora ran, so -1 marks a run that stopped before printing.
    int copias = -1;
    QString documento;
    int paginasVisualizadas = -1;
    double larguraVisualizadaMm = 0;
    QStringList progresso;

    bool ExisteImpressora(const QString& Nome) override { return impressoras.contains(Nome); }
    void SelecionarImpressora(QPrinter&, const QString& Nome) override { selecionada = Nome; }
    // Counts each opening and types the scripted copies into the printer. It then gives the
    // scripted answer, where false stands for Cancel.
    bool DialogoImpressora(QPrinter& Impressora) override
    {
        ++dialogos;
        if (copiasNoDialogo > 0)
            Impressora.setCopyCount(copiasNoDialogo);
        return aceitarDialogo;
    }
    // Records the copies and job title as the run left them on the printer. It then sends the
    // output to saida, so the file exists only if something was actually printed.
    void PrepararImpressora(QPrinter& Impressora) override
    {
        copias = Impressora.copyCount();
        documento = Impressora.docName();
        Impressora.setOutputFileName(saida);
    }
    // Stands in for showing the dialog. It forces the preview to lay out and records its page
    // count and paper width in millimetres. It prints only when scripted to; otherwise the run
    // sees a preview closed without printing.
    void Visualizar(QPrintPreviewDialog& Dialogo) override
    {
        ++visualizacoes;
        auto* pre = Dialogo.findChild<QPrintPreviewWidget*>();
        ASSERT_NE(pre, nullptr);
        pre->updatePreview();
        paginasVisualizadas = pre->pageCount();
        larguraVisualizadaMm = Dialogo.printer()->pageLayout().fullRect(QPageLayout::Millimeter).width();
        if (imprimirDaVisualizacao)
            pre->print();
    }
    void Progresso(const QString&, int Pagina, int Paginas) override
    {
        // One entry per report as "page/pages". A one-page run gives "0/1" and then "1/1".
        progresso << QStringLiteral("%1/%2").arg(Pagina).arg(Paginas);
    }

private:
    ScopedImpressaoDANFCe escopo_;
};

class DanfceImpressaoTest : public ::testing::Test {
protected:
    // The printer setup is shared and survives a run, as the copies test below shows. Resetting it
    // before and after keeps tests from seeing each other's printer and copies.
    void SetUp() override { report::Printer() = report::PrinterSetup(); }
    void TearDown() override { report::Printer() = report::PrinterSetup(); }

    TNFe& Carregar(const QString& arquivo)
    {
        // Clearing first keeps Items(0) the invoice just read instead of an earlier one.
        nfe.NotasFiscais().Clear();
        EXPECT_TRUE(nfe.NotasFiscais().LoadFromFile(arquivo));
        return nfe.NotasFiscais().Items(0).NFe();
    }

    TempDir dir;
    TRORuNFe nfe;
};

// The expected job title is the invoice's XML file name. The cancellation receipt uses the
// "-cancelado-" form.
const QString kTitulo = QStringLiteral("41200323285089000185650010000013051817822496-nfe.xml");
const QString kTituloCancelado = QStringLiteral("41200323285089000185650010000013051817822496-cancelado-nfe.xml");

TEST_F(DanfceImpressaoTest, PrintRuns)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    using Passo = std::function<void(TRORuNFeDANFCeFortes&, ImpressaoRoteirizada&, TRORuNFe&)>;
    // copias -1 means the printer was never prepared. An empty erro is compared with kSemExcecao.
    // presentes and ausentes are matched against the printed text with its whitespace collapsed.
    struct Caso {
        const char* nome;
        Passo preparar;
        Passo executar;
        QString erro;  // empty: none
        int visualizacoes;
        int dialogos;
        bool impresso;
        QString selecionada;
        int copias;  // -1: printer not prepared
        QString documento;
        QStringList progresso;
        QStringList presentes;  // in the printed text
        QStringList ausentes;
    };
    const auto nada = [](TRORuNFeDANFCeFortes&, ImpressaoRoteirizada&, TRORuNFe&) {};
    const auto danfe = [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&, TRORuNFe&) { d.ImprimirDANFE(); };
    // No preview and a named printer that the script says exists: the path that prints with no
    // dialog.
    const auto direto = [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe&) {
        d.MostraPreview = false;
        d.Impressora = QStringLiteral("Termica");
        s.impressoras = {QStringLiteral("Termica")};
    };
    // The progress expected from a one-page run when MostraStatus is on.
    const QStringList progresso = {QStringLiteral("0/1"), QStringLiteral("1/1")};
    const Caso casos[] = {
        {"preview, printed from it", [](TRORuNFeDANFCeFortes&, ImpressaoRoteirizada& s,
                                        TRORuNFe&) { s.imprimirDaVisualizacao = true; },
         danfe, {}, 1, 0, true, {}, 1, kTitulo, {}, {QStringLiteral("NFC-e nº 000001305"), QStringLiteral("Gelato")},
         {}},
        {"preview closed: nothing printed, no error", nada, danfe, {}, 1, 0, false, {}, 1, kTitulo, {}, {}, {}},
        {"the collection's print previews that invoice", nada,
         [](TRORuNFeDANFCeFortes&, ImpressaoRoteirizada&, TRORuNFe& n) { n.NotasFiscais().Items(0).Imprimir(); }, {},
         1, 0, false, {}, 1, kTitulo, {}, {}, {}},
        {"cancellation receipt previewed",
         [](TRORuNFeDANFCeFortes&, ImpressaoRoteirizada& s, TRORuNFe&) { s.imprimirDaVisualizacao = true; },
         [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&, TRORuNFe&) { d.ImprimirDANFECancelado(); }, {}, 1, 0,
         true, {}, 1, kTituloCancelado, {}, {QStringLiteral("DOCUMENTO CANCELADO")}, {QStringLiteral("VALOR TOTAL")}},
        {"no preview and no printer: the printer dialog",
         [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&, TRORuNFe&) { d.MostraPreview = false; }, danfe, {}, 0, 1,
         true, {}, 1, kTitulo, progresso, {QStringLiteral("NFC-e nº 000001305")}, {}},
        {"printer dialog cancelled: nothing printed, no error",
         [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe&) {
             d.MostraPreview = false;
             // A refused dialog gives no error and no file. The copy count stays -1 because the
             // printer was never prepared.
             s.aceitarDialogo = false;
         },
         danfe, {}, 0, 1, false, {}, -1, {}, {}, {}, {}},
        {"named printer with copies, no dialog",
         [&](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe& n) {
             direto(d, s, n);
             d.SetNumCopias(3);
         },
         danfe, {}, 0, 0, true, QStringLiteral("Termica"), 3, kTitulo, progresso, {QStringLiteral("Gelato")}, {}},
        {"no progress without MostraStatus",
         [&](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe& n) {
             direto(d, s, n);
             d.MostraStatus = false;
         },
         danfe, {}, 0, 0, true, QStringLiteral("Termica"), 1, kTitulo, {}, {}, {}},
        {"zero copies keep the printer's", [&](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe& n) {
             direto(d, s, n);
             // Zero copies keep the printer's own count, 1 after the reset.
             d.SetNumCopias(0);
         },
         danfe, {}, 0, 0, true, QStringLiteral("Termica"), 1, kTitulo, progresso, {}, {}},
        {"unknown printer: an error naming it, nothing printed",
         [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&, TRORuNFe&) {
             d.MostraPreview = false;
             // An unknown printer fails with its name quoted and nothing printed. The next case
             // shows a preview does not skip that check.
             d.Impressora = QStringLiteral("Fantasma");
         },
         danfe, QStringLiteral("Impressora não encontrada: \"Fantasma\""), 0, 0, false, {}, -1, {}, {}, {}, {}},
        {"unknown printer with preview", [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&,
                                            TRORuNFe&) { d.Impressora = QStringLiteral("Fantasma"); },
         danfe, QStringLiteral("Impressora não encontrada: \"Fantasma\""), 0, 0, false, {}, -1, {}, {}, {}, {}},
        {"summary form through ImprimirDANFE without ImprimeItens",
         [&](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe& n) {
             direto(d, s, n);
             // With ImprimeItens off, ImprimirDANFE prints the summary form: the total is shown
             // while the item table and its headings are not.
             d.ImprimeItens = false;
         },
         danfe, {}, 0, 0, true, QStringLiteral("Termica"), 1, kTitulo, progresso,
         {QStringLiteral("VALOR TOTAL R$ 30,00")}, {QStringLiteral("Gelato"), QStringLiteral("Descrição")}},
        {"event printout goes to the printer as the cancellation receipt", direto,
         [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&, TRORuNFe&) { d.ImprimirEVENTO(); }, {}, 0, 0, true,
         QStringLiteral("Termica"), 1, kTituloCancelado, progresso, {QStringLiteral("DOCUMENTO CANCELADO")},
         {QStringLiteral("NFC-e CANCELADA")}},
        {"document name is the job title",
         [&](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada& s, TRORuNFe& n) {
             direto(d, s, n);
             // A non-empty NomeDocumento replaces the XML file name as the job title.
             d.NomeDocumento = QStringLiteral("Cupom 1305");
         },
         danfe, {}, 0, 0, true, QStringLiteral("Termica"), 1, QStringLiteral("Cupom 1305"), progresso, {}, {}},
        {"voiding printout is not available", nada,
         [](TRORuNFeDANFCeFortes& d, ImpressaoRoteirizada&, TRORuNFe&) { d.ImprimirINUTILIZACAO(); },
         QStringLiteral("ImprimirINUTILIZACAO não implementado em: TRORuNFeDANFCeFortes"), 0, 0, false, {}, -1, {}, {},
         {}, {}},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Reset per case, because copies and the printer choice outlive a run.
        report::Printer() = report::PrinterSetup();
        Carregar(arq);
        TRORuNFeDANFCeFortes d;
        d.SetRORuNFe(&nfe);
        // A numbered output file per case, so no case can find an earlier case's PDF.
        ImpressaoRoteirizada s(dir.File(QStringLiteral("saida%1.pdf").arg(++n)));
        const QString erro = MensagemDe([&] {
            c.preparar(d, s, nfe);
            c.executar(d, s, nfe);
        });
        EXPECT_EQ(erro, c.erro.isEmpty() ? kSemExcecao : c.erro);
        EXPECT_EQ(s.visualizacoes, c.visualizacoes);
        EXPECT_EQ(s.dialogos, c.dialogos);
        EXPECT_EQ(s.selecionada, c.selecionada);
        EXPECT_EQ(s.copias, c.copias);
        EXPECT_EQ(s.documento, c.documento);
        EXPECT_EQ(s.progresso, c.progresso);
        // Any case that previewed must have laid out one page 80 mm wide.
        if (c.visualizacoes > 0) {
            EXPECT_EQ(s.paginasVisualizadas, 1);
            EXPECT_NEAR(s.larguraVisualizadaMm, 80.0, 0.01);
        }
        // Fatal for the whole test: reading a PDF that should not exist, or missing one that
        // should, would only add noise.
        ASSERT_EQ(QFileInfo::exists(s.saida), c.impresso);
        if (!c.impresso)
            continue;
        const QString info = InfoPdf(s.saida);
        EXPECT_EQ(Paginas(info), 1);
        EXPECT_EQ(TamanhoPagina(info).width(), 227);
        const QString texto = TextoPdf(s.saida).simplified();
        for (const QString& e : c.presentes)
            EXPECT_TRUE(texto.contains(e)) << "missing: " << e.toStdString() << "\n" << texto.toStdString();
        for (const QString& e : c.ausentes)
            EXPECT_FALSE(texto.contains(e)) << "unexpected: " << e.toStdString() << "\n" << texto.toStdString();
    }
}

TEST_F(DanfceImpressaoTest, CopiesAndPrinterChoiceOutliveARun)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    // One printout is kept across three runs. Each run has its own scripted printing, so its
    // records start fresh.
    TRORuNFeDANFCeFortes d;
    d.SetRORuNFe(&nfe);
    d.MostraPreview = false;
    {
        ImpressaoRoteirizada s(dir.File(QStringLiteral("um.pdf")));
        s.impressoras = {QStringLiteral("Termica")};
        d.Impressora = QStringLiteral("Termica");
        d.SetNumCopias(2);
        d.ImprimirDANFE();
        EXPECT_EQ(s.copias, 2);
    }
    {
        // The next run names no printer: the dialog opens on the same printer and copies, and the
        // copies the operator types there stay for the run after.
        ImpressaoRoteirizada s(dir.File(QStringLiteral("dois.pdf")));
        s.impressoras = {QStringLiteral("Termica")};
        s.copiasNoDialogo = 4;
        d.Impressora.clear();
        // This run gives no printer and 0 copies. The test expects the dialog to open on the
        // printer chosen before, with 4 copies typed into it.
        d.SetNumCopias(0);
        d.ImprimirDANFE();
        EXPECT_EQ(s.dialogos, 1);
        EXPECT_EQ(s.selecionada, QStringLiteral("Termica"));
        EXPECT_EQ(s.copias, 4);
    }
    {
        ImpressaoRoteirizada s(dir.File(QStringLiteral("tres.pdf")));
        // Even with the dialog cancelled, the shared setup keeps the 4 copies from the run before,
        // and no file is written.
        s.aceitarDialogo = false;
        d.ImprimirDANFE();
        EXPECT_EQ(report::Printer().Copies, 4);
        EXPECT_FALSE(QFileInfo::exists(s.saida));
    }
}

TEST_F(DanfceImpressaoTest, PdfNeedsNoPrinter)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    TRORuNFeDANFCeFortes d;
    d.SetRORuNFe(&nfe);
    d.SetPathPDF(dir.File(QStringLiteral("pdf")));
    ImpressaoRoteirizada s(dir.File(QStringLiteral("saida.pdf")));
    // Naming a printer that does not exist does not hinder PDF output. No dialog or preview opens,
    // and the shared printer name stays empty.
    d.Impressora = QStringLiteral("Fantasma");
    EXPECT_EQ(MensagemDe([&] { d.ImprimirEVENTOPDF(); }), kSemExcecao);
    EXPECT_TRUE(QFileInfo::exists(d.ArquivoPDF()));
    EXPECT_EQ(s.dialogos + s.visualizacoes, 0);
    EXPECT_TRUE(report::Printer().PrinterName.isEmpty());
}

TEST_F(DanfceImpressaoTest, OffscreenSystemPrintingNeverWaits)
{
    FISCAL_REQUIRE_SHARED(arq, "fixtures/xml/nfce.xml");
    Carregar(arq);
    TRORuNFeDANFCeFortes d;
    d.SetRORuNFe(&nfe);
    // The system's own printing: the preview is not shown and the printer dialog answers Cancel.
    EXPECT_EQ(MensagemDe([&] { d.ImprimirDANFE(); }), kSemExcecao);
    // No scripted printing exists in this test. Both the preview path and the no-preview path must
    // return with no error instead of waiting for an operator.
    d.MostraPreview = false;
    EXPECT_EQ(MensagemDe([&] { d.ImprimirDANFE(); }), kSemExcecao);
}

}  // namespace
