/*
 * Tests the report engine, which lays out bands of controls inside groups, measures their heights
 * and writes the result as a single-page PDF. Some tests check the model directly. Others write
 * the PDF to a temporary folder and read it back through the external pdfinfo and pdftotext
 * programs. Those tests need both programs on the path and the GUI application set up elsewhere
 * for text measuring.
 */
#include "platform/report/report.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace fiscal::report;
using fiscal::test::TempDir;

namespace {

// Waits up to a minute and returns only standard output. A program that is missing or hangs yields
// empty or partial text, so the caller's expectation fails instead of the test crashing.
QByteArray Rodar(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// Every call writes the same r.pdf. A later call overwrites an earlier file unless the caller
// moves it first.
QString GravarPdf(const Report& r, const TempDir& dir)
{
    const QString arquivo = dir.File(QStringLiteral("r.pdf"));
    QFile f(arquivo);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    r.WritePdf(f);
    f.close();
    return arquivo;
}

// Reads the "Page size: W x H pts" line. With no match it returns a default QSizeF, which is -1 by
// -1, so any size comparison fails.
QSizeF TamanhoPagina(const QString& pdf)
{
    const QString info = QString::fromUtf8(Rodar(QStringLiteral("pdfinfo"), {pdf}));
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// Wrapping is off unless asked for, so only line breaks in the caption start new lines.
Text& Rotulo(Container& pai, const QString& nome, const QString& texto, bool quebra = false)
{
    Text& t = pai.Add<Text>(nome, texto);
    t.WordWrap = quebra;
    return t;
}

TEST(Report, PaperWidthIsTheReportWidthInWholeMillimetres)
{
    struct Caso {
        int largura;
        int mm;
    } casos[] = {{302, 80}, {280, 74}, {227, 60}, {200, 53}, {0, 0}};
    for (const Caso& c : casos) {
        Report r;
        r.Width = c.largura;
        EXPECT_EQ(r.PaperWidthMm(), c.mm) << c.largura;
    }
    Report r;
    r.MarginLeft = 0.6;
    r.MarginRight = 0.51;
    // Margins narrow the band: 297 is what a new report's width leaves after these two margins.
    EXPECT_EQ(r.BandWidth(), 297);
}

TEST(Report, BandsPrintInOrderWithHandlersAndRecords)
{
    Report r;
    Band& cab = r.NewBand(QStringLiteral("cab"));
    Band& det = r.NewBand(QStringLiteral("det"));
    Band& par = r.NewBand(QStringLiteral("par"));
    Band& oculta = r.NewBand(QStringLiteral("oculta"));
    Band& rod = r.NewBand(QStringLiteral("rod"));
    for (Band* b : {&cab, &det, &par, &oculta, &rod})
        Rotulo(*b, b->Name + QStringLiteral("Texto"), b->Name);
    oculta.Visible = false;
    int registro = -1;
    QStringList vistos;
    Group& g = r.NewGroup(QStringLiteral("g"));
    g.RecordCount = [] { return 3; };
    // Runs before each record's detail bands, so the detail handlers below see the current index.
    g.OnRecord = [&](int i) { registro = i; };
    det.BeforePrint = [&](Band& b, bool&) {
        // Controls(0) is the Text that Rotulo added, the band's only control.
        static_cast<Text&>(b.Controls(0)).Caption = QStringLiteral("linha %1").arg(registro);
        vistos << QString::number(registro);
    };
    // Clearing the flag skips only this band for the record, so "par" prints for records 0 and 2.
    par.BeforePrint = [&](Band&, bool& imprimir) { imprimir = registro % 2 == 0; };
    oculta.BeforePrint = [&](Band&, bool&) { ADD_FAILURE() << "a hidden band runs no handler"; };
    g.Headers = {&cab};
    g.Details = {&det, &par, &oculta};
    g.Footers = {&rod};
    // A group with no records prints no details, but its footer "fim" still appears in the
    // expected list.
    Group& vazio = r.NewGroup(QStringLiteral("vazio"));
    vazio.RecordCount = [] { return 0; };
    Band& fim = r.NewBand(QStringLiteral("fim"));
    vazio.Details = {&det};
    vazio.Footers = {&fim};

    ASSERT_TRUE(r.Prepare());
    // Trace: header cab; record 0 gives det and par; record 1 gives det; record 2 gives det and
    // par; then footer rod. The hidden band never appears.
    EXPECT_EQ(r.Prepared().PrintedBands,
              QStringList({"cab", "det", "par", "det", "det", "par", "rod", "fim"}));
    EXPECT_EQ(vistos, QStringList({"0", "1", "2"}));

    TempDir dir;
    const QString texto = QString::fromUtf8(Rodar(QStringLiteral("pdftotext"), {GravarPdf(r, dir), QStringLiteral("-")}));
    // Checks the printed order and that the handler's caption replaced each detail's own text.
    EXPECT_TRUE(texto.contains(QStringLiteral("linha 0\npar\nlinha 1\nlinha 2\npar\nrod"))) << texto.toStdString();

    // The report's own handler can cancel the whole run.
    r.BeforePrint = [](Report&, bool& imprimir) { imprimir = false; };
    EXPECT_FALSE(r.Prepare());
}

TEST(Report, BandIsAsTallAsItsVisibleControls)
{
    Report r;
    r.Width = 302;
    Band& b = r.NewBand(QStringLiteral("b"));
    Text& a = Rotulo(b, QStringLiteral("a"), QStringLiteral("um"));
    // CR LF and a lone CR each end a line, giving three lines.
    Text& dois = Rotulo(b, QStringLiteral("dois"), QStringLiteral("linha 1\r\nlinha 2\rlinha 3"));
    Text& escondido = Rotulo(b, QStringLiteral("escondido"), QStringLiteral("x"));
    escondido.Visible = false;
    Container& gap = b.Add<Container>(QStringLiteral("gap"));
    gap.AutoHeight = false;
    gap.Height = 38;
    r.NewGroup(QStringLiteral("g")).Headers = {&b};
    const int lh = LineHeight(a.TextFont);
    EXPECT_EQ(dois.Lines().size(), 3);
    // One line for "um", three for "dois", none for the hidden text, plus the fixed 38 of the gap.
    EXPECT_EQ(b.MeasureHeight(302), lh * 4 + 38);
    escondido.Visible = true;
    EXPECT_EQ(b.MeasureHeight(302), lh * 5 + 38);

    // Left and right columns: the band takes the taller side.
    Band& c = r.NewBand(QStringLiteral("c"));
    Container& direita = c.Add<Container>(QStringLiteral("direita"));
    direita.Align = Placement::Right;
    direita.Width = 44;
    Rotulo(direita, QStringLiteral("v1"), QStringLiteral("1,00"));
    Rotulo(direita, QStringLiteral("v2"), QStringLiteral("2,00"));
    Rotulo(c, QStringLiteral("t1"), QStringLiteral("titulo"));
    // The right column stacks two lines and the remaining text takes one, so the taller side is
    // two lines.
    EXPECT_EQ(c.MeasureHeight(302), lh * 2);
    Container& esquerda = c.Add<Container>(QStringLiteral("esquerda"));
    esquerda.Align = Placement::Left;
    esquerda.Width = 144;
    esquerda.AutoHeight = false;
    esquerda.Height = 120;
    // The fixed 120 of the left column is now the taller side.
    EXPECT_EQ(c.MeasureHeight(302), 120);
    c.ArrangeWidths(302);
    // An unaligned control fills what the side columns leave: 302 − 44 − 144 = 114.
    EXPECT_EQ(c.Find(QStringLiteral("t1"))->Width, 302 - 44 - 144);
    EXPECT_EQ(c.Find(QStringLiteral("v1"))->Width, 44);
}

TEST(Report, MemosWrapAtTheirWidthAndKeepTheirText)
{
    Text memo(QStringLiteral("m"));
    memo.WordWrap = true;
    memo.Caption = QStringLiteral("alfa beta gama delta epsilon zeta eta teta iota capa lambda mi ni csi omicron");
    const QStringList linhas = memo.LaidOutLines(100);
    EXPECT_GT(linhas.size(), 2);
    for (const QString& l : linhas)
        EXPECT_LE(TextWidth(l, memo.TextFont), 100) << l.toStdString();
    // Lines break only at single spaces, which are dropped. Joining them back with one space
    // restores the caption exactly.
    EXPECT_EQ(linhas.join(QLatin1Char(' ')), memo.Caption);
    // A word wider than the memo is cut between characters.
    memo.Caption = QStringLiteral("x").repeated(200);
    // The 200 characters are split across lines with none lost, since joining with nothing
    // restores them.
    EXPECT_EQ(memo.LaidOutLines(100).join(QString()), memo.Caption);
    // Without wrapping, only line breaks start lines.
    memo.WordWrap = false;
    memo.Caption = QStringLiteral("a b c\r\nd");
    // Width 5 is far too narrow, yet without wrapping nothing but the CR LF splits the text.
    EXPECT_EQ(memo.LaidOutLines(5), QStringList({"a b c", "d"}));
}

TEST(Report, OnePageAsTallAsTheContentWithPlainText)
{
    TempDir dir;
    auto montar = [](Report& r, int linhas) {
        r.Width = 302;
        r.MarginTop = r.MarginBottom = 0.8;
        r.MarginLeft = 0.6;
        r.MarginRight = 0.51;
        Band& b = r.NewBand(QStringLiteral("b"));
        Text& t = b.Add<Text>(QStringLiteral("t"));
        QStringList l;
        for (int i = 0; i < linhas; ++i)
            l << QStringLiteral("<b>linha %1 & \"aspas\" &amp; ação</b>").arg(i);
        t.SetLines(l);
        t.Alignment = TextAlign::Right;
        r.NewGroup(QStringLiteral("g")).Headers = {&b};
        EXPECT_TRUE(r.Prepare());
    };
    Report curto;
    montar(curto, 3);
    const QString pdfCurto = GravarPdf(curto, dir);
    const QSizeF tamCurto = TamanhoPagina(pdfCurto);
    // 227 pt is about 80 mm, the paper width of a 302 px report.
    EXPECT_EQ(tamCurto.width(), 227);
    const QString texto = QString::fromUtf8(Rodar(QStringLiteral("pdftotext"), {pdfCurto, QStringLiteral("-")}));
    EXPECT_TRUE(texto.contains(QStringLiteral("<b>linha 2 & \"aspas\" &amp; ação</b>"))) << texto.toStdString();

    Report longo;
    montar(longo, 300);
    const QString pdfLongo = dir.File(QStringLiteral("longo.pdf"));
    // Moved to its own name so it is not confused with the short report's file.
    QFile::rename(GravarPdf(longo, dir), pdfLongo);
    const QSizeF tamLongo = TamanhoPagina(pdfLongo);
    EXPECT_EQ(tamLongo.width(), 227);
    // The prepared height is in pixels at 96 per inch; × 72 / 96 turns it into PDF points.
    const double esperado = (longo.Prepared().Height) * 72.0 / 96.0;
    EXPECT_NEAR(tamLongo.height(), esperado, 1.0);
    // A hundred times the lines must give well over fifty times the height, and still on one page.
    EXPECT_GT(tamLongo.height(), tamCurto.height() * 50);
    EXPECT_TRUE(QString::fromUtf8(Rodar(QStringLiteral("pdfinfo"), {pdfLongo})).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
}

TEST(Report, FontsMapToMetricTwins)
{
    struct Caso {
        const char* nome;
        QString familia;
        QString esperada;
    } casos[] = {
        {"Arial", QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
        {"Lucida Console", QStringLiteral("Lucida Console"), QStringLiteral("Liberation Mono")},
        {"other names pass", QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans")},
    };
    for (const Caso& c : casos) {
        // The last two fields request bold and italic, and the size is applied as a pixel size.
        const QFont f = ToQFont(Font{c.familia, 11, true, true});
        EXPECT_EQ(f.family(), c.esperada) << c.nome;
        EXPECT_EQ(f.pixelSize(), 11);
        EXPECT_TRUE(f.bold());
        EXPECT_TRUE(f.italic());
    }
    // The monospaced twin really is monospaced, as item columns expect.
    const Font mono{QStringLiteral("Lucida Console"), 9};
    // Narrow and wide glyphs having equal widths is what makes item columns line up.
    EXPECT_DOUBLE_EQ(TextWidth(QStringLiteral("iiii"), mono), TextWidth(QStringLiteral("WWWW"), mono));
}

TEST(Report, ImagesScaleIntoTheirBoxKeepingProportions)
{
    Report r;
    r.Width = 302;
    Band& b = r.NewBand(QStringLiteral("b"));
    Image& img = b.Add<Image>(QStringLiteral("img"));
    img.Height = 137;
    img.Picture = QImage(23, 23, QImage::Format_RGB32);
    img.Picture.fill(Qt::black);
    r.NewGroup(QStringLiteral("g")).Headers = {&b};
    ASSERT_TRUE(r.Prepare());
    ASSERT_EQ(r.Prepared().Items.size(), 1u);
    const QRectF alvo = r.Prepared().Items[0].rect;
    // The 23 px square grows to fill the 137 px box height and stays square.
    EXPECT_DOUBLE_EQ(alvo.width(), 137);
    EXPECT_DOUBLE_EQ(alvo.height(), 137);
    // It is centred across the band: (302 − 137) / 2 = 82.5.
    EXPECT_DOUBLE_EQ(alvo.left(), (302 - 137) / 2.0);
    EXPECT_DOUBLE_EQ(r.Prepared().Height, 137);
}

}  // namespace
