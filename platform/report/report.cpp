/*
 * Lays report controls out into one page of drawing items, then paints those items or writes them
 * to a PDF. Report::Prepare walks each group's header bands, its detail bands once per record, and
 * its footer bands. PrintBand sizes and measures each band and appends its items at a running y,
 * so the page grows downward with no page breaks. Containers place Left and Right controls as
 * full-height columns and stack Top controls in the width left between them. Text is measured on
 * one fixed 96 dpi image both when laid out and when drawn. Render and WritePdf only read the
 * items Prepare filled, so Prepare must run first.
 */
#include "platform/report/report.h"

#include "platform/core/exception.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace fiscal::report {

namespace {

void ExigirAplicacaoGrafica()
{
    // qobject_cast yields null both when no application exists and when it is a plain
    // QCoreApplication, so either case raises here before any font is measured.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        throw Exception(QStringLiteral("Relatório: é preciso uma aplicação gráfica (QGuiApplication) para medir e "
                                       "desenhar textos"));
}

// Text is measured on this device, never on a screen: 96 dots per inch whatever the platform.
const QPaintDevice* Medidor()
{
    static QImage imagem = [] {
        QImage i(1, 1, QImage::Format_RGB32);
        // 3780 dots per metre times 0.0254 metres per inch is about 96 dots per inch.
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &imagem;
}

QFontMetricsF Metricas(const Font& font)
{
    ExigirAplicacaoGrafica();
    return QFontMetricsF(ToQFont(font), Medidor());
}

QStringList Paragrafos(const QString& text)
{
    QString t = text;
    // CRLF is replaced first so that it counts as one break; "a\r\nb" gives ["a", "b"], not ["a",
    // "", "b"]. Empty text gives one empty paragraph, so it still takes one line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

// Breaks one paragraph into lines no wider than width: at the last blank that fits, else
// between characters. Blanks inside a line are kept as they are.
QStringList Quebrar(const QString& paragrafo, double width, const QFontMetricsF& fm)
{
    QStringList lines;
    qsizetype inicio = 0;
    const qsizetype n = paragrafo.size();
    while (inicio < n) {
        qsizetype ultimoEspaco = -1;
        qsizetype i = inicio;
        for (; i < n; ++i) {
            if (paragrafo.at(i) == QLatin1Char(' '))
                ultimoEspaco = i;
            // Only a non-blank character that makes the line too wide ends the scan, so trailing
            // blanks may run past width. The i > inicio test keeps at least one character on each
            // line, even when that character alone is wider than width.
            if (i > inicio && fm.horizontalAdvance(paragrafo.mid(inicio, i - inicio + 1)) > width &&
                paragrafo.at(i) != QLatin1Char(' '))
                break;
        }
        if (i >= n) {
            lines << paragrafo.mid(inicio);
            break;
        }
        // The break falls at the last blank when one lies after the line start. Example: "ab cd"
        // where "ab c" is too wide stops at i = 3 with the blank at 2, giving "ab" and then "cd".
        // With no blank, the character at i starts the next line.
        qsizetype fim = ultimoEspaco > inicio ? ultimoEspaco : i;
        lines << paragrafo.mid(inicio, fim - inicio);
        inicio = fim;
        while (inicio < n && paragrafo.at(inicio) == QLatin1Char(' '))
            ++inicio;
    }
    // Only an empty paragraph reaches here without a line; it still yields one empty line, so it
    // keeps its height.
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

}  // namespace

QFont ToQFont(const Font& font)
{
    QString family = font.Name;
    // Family names are matched case-insensitively and replaced by their Liberation counterparts;
    // any other name is passed through unchanged.
    if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
        family = QStringLiteral("Liberation Sans");
    else if (family.compare(QLatin1String("Lucida Console"), Qt::CaseInsensitive) == 0 ||
             family.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0)
        family = QStringLiteral("Liberation Mono");
    else if (family.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        family = QStringLiteral("Liberation Serif");
    QFont f(family);
    // Height is taken as a pixel size; zero or negative becomes 1.
    f.setPixelSize(std::max(1, font.Height));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double TextWidth(const QString& text, const Font& font) { return Metricas(font).horizontalAdvance(text); }

// Rounded up so that lines never overlap: a metric height of 14.3 gives 15 pixels per line.
int LineHeight(const Font& font) { return static_cast<int>(std::ceil(Metricas(font).height())); }

// ---------------------------------------------------------------------------------------------

int Control::MeasureHeight(int width) const { return AutoHeight ? ContentHeight(width) : Height; }

// These are the paragraphs as written, without word wrapping.
QStringList Text::Lines() const { return Paragrafos(Caption); }

QStringList Text::LaidOutLines(int width) const
{
    const QStringList paragrafos = Paragrafos(Caption);
    if (!WordWrap)
        return paragrafos;
    const QFontMetricsF fm = Metricas(TextFont);
    QStringList lines;
    for (const QString& p : paragrafos)
        lines << Quebrar(p, width, fm);
    return lines;
}

int Text::ContentHeight(int width) const
{
    return static_cast<int>(LaidOutLines(width).size()) * LineHeight(TextFont);
}

void Text::Emit(Page& page, const QRectF& rect) const
{
    if (Background.isValid())
        page.Items.push_back({Page::Item::Fill, rect, Background, {}, {}, TextAlign::Left, {}, false, 1});
    const int lh = LineHeight(TextFont);
    const QFontMetricsF fm = Metricas(TextFont);
    double y = rect.top();
    for (const QString& line : LaidOutLines(static_cast<int>(rect.width()))) {
        // A line whose bottom passes the rect's bottom, with 0.5 pixel of tolerance, is dropped
        // together with every line after it.
        if (y + lh > rect.bottom() + 0.5)
            break;
        const double w = fm.horizontalAdvance(line);
        double x = rect.left();
        if (Alignment == TextAlign::Right)
            x = rect.right() - w;
        else if (Alignment == TextAlign::Center)
            x = rect.left() + (rect.width() - w) / 2;
        Page::Item item;
        item.kind = Page::Item::TextLine;
        item.rect = QRectF(x, y, w, lh);
        item.color = TextFont.Color;
        item.text = line;
        item.font = TextFont;
        item.align = Alignment;
        page.Items.push_back(std::move(item));
        y += lh;
    }
}

void Image::Emit(Page& page, const QRectF& rect) const
{
    if (Picture.isNull())
        return;
    QRectF box = rect;
    // A set PictureWidth or PictureHeight caps that side at the rect's size, and the capped box is
    // centred in the rect.
    if (PictureWidth > 0 || PictureHeight > 0) {
        const double w = PictureWidth > 0 ? std::min<double>(PictureWidth, rect.width()) : rect.width();
        const double h = PictureHeight > 0 ? std::min<double>(PictureHeight, rect.height()) : rect.height();
        box = QRectF(rect.left() + (rect.width() - w) / 2, rect.top() + (rect.height() - h) / 2, w, h);
    }
    QRectF target = box;
    if (!Stretch) {
        // The scale fits the whole picture and keeps its proportions. A 200×100 picture in a
        // 100×100 box gets scale 0.5, is drawn 100×50, and is centred 25 pixels below the box top.
        const double escala =
            std::min(box.width() / Picture.width(), box.height() / Picture.height());
        const double w = Picture.width() * escala;
        const double h = Picture.height() * escala;
        target = QRectF(box.left() + (box.width() - w) / 2, box.top() + (box.height() - h) / 2, w, h);
    }
    Page::Item item;
    item.kind = Page::Item::Picture;
    item.rect = target;
    item.image = Picture;
    item.stretch = Stretch;
    page.Items.push_back(std::move(item));
}

void Line::Emit(Page& page, const QRectF& rect) const
{
    Page::Item item;
    item.kind = Page::Item::HLine;
    // The item keeps the whole rect; Render draws the line across its vertical middle.
    item.rect = rect;
    item.color = Color;
    item.pen = PenWidth;
    page.Items.push_back(std::move(item));
}

// ---------------------------------------------------------------------------------------------

Control* Container::Find(const QString& name) const
{
    // The search is depth-first in control order, and a control is checked before its own
    // children, so the first match in that order wins.
    for (const auto& c : FControls) {
        if (c->Name == name)
            return c.get();
        if (auto* sub = dynamic_cast<Container*>(c.get()))
            if (Control* found = sub->Find(name))
                return found;
    }
    return nullptr;
}

void Container::ArrangeWidths(int width)
{
    // Visible Left and Right controls keep their own widths. Example: width 500 with a 100 Left
    // and a 150 Right gives every Top control 250.
    int colunas = 0;
    for (const auto& c : FControls)
        if (c->Visible && c->Align != Placement::Top)
            colunas += c->Width;
    const int livre = std::max(0, width - colunas);
    for (const auto& c : FControls) {
        // Top controls get the free width even when hidden; each sub-container is then arranged
        // inside its own width.
        if (c->Align == Placement::Top)
            c->Width = livre;
        if (auto* sub = dynamic_cast<Container*>(c.get()))
            sub->ArrangeWidths(c->Width);
    }
}

int Container::ContentHeight(int width) const
{
    int colunas = 0;
    int alturaColunas = 0;
    for (const auto& c : FControls)
        if (c->Visible && c->Align != Placement::Top) {
            colunas += c->Width;
            alturaColunas = std::max(alturaColunas, c->MeasureHeight(c->Width));
        }
    const int livre = std::max(0, width - colunas);
    int pilha = 0;
    for (const auto& c : FControls)
        if (c->Visible && c->Align == Placement::Top)
            pilha += c->MeasureHeight(livre);
    // Columns sit side by side and Top controls stack, so the content needs whichever of the two
    // is taller.
    return std::max(pilha, alturaColunas);
}

void Container::Emit(Page& page, const QRectF& rect) const
{
    if (Background.isValid())
        page.Items.push_back({Page::Item::Fill, rect, Background, {}, {}, TextAlign::Left, {}, false, 1});
    double esquerda = rect.left();
    double direita = rect.right();
    for (const auto& c : FControls) {
        if (!c->Visible)
            continue;
        // Left controls are placed from the left edge in order, and Right controls from the right
        // edge, so the first Right control ends up rightmost. Every column takes the full rect
        // height.
        if (c->Align == Placement::Left) {
            c->Emit(page, QRectF(esquerda, rect.top(), c->Width, rect.height()));
            esquerda += c->Width;
        } else if (c->Align == Placement::Right) {
            direita -= c->Width;
            c->Emit(page, QRectF(direita, rect.top(), c->Width, rect.height()));
        }
    }
    const double livre = std::max(0.0, direita - esquerda);
    double y = rect.top();
    for (const auto& c : FControls) {
        if (!c->Visible || c->Align != Placement::Top)
            continue;
        // The free width is truncated to whole pixels for measuring; each Top control gets exactly
        // its measured height.
        const int h = c->MeasureHeight(static_cast<int>(livre));
        c->Emit(page, QRectF(esquerda, y, livre, h));
        y += h;
    }
}

// ---------------------------------------------------------------------------------------------

Report::Report() = default;
Report::~Report() = default;

Band& Report::NewBand(const QString& name)
{
    FBands.push_back(std::make_unique<Band>(name));
    return *FBands.back();
}

Group& Report::NewGroup(const QString& name)
{
    FGroups.push_back(std::make_unique<Group>(name));
    return *FGroups.back();
}

Band* Report::FindBand(const QString& name) const
{
    for (const auto& b : FBands)
        if (b->Name == name)
            return b.get();
    return nullptr;
}

Control* Report::Find(const QString& name) const
{
    for (const auto& b : FBands) {
        // A band's own name is checked before its controls, and bands are searched in the order
        // they were created.
        if (b->Name == name)
            return b.get();
        if (Control* c = b->Find(name))
            return c;
    }
    return nullptr;
}

int Report::PaperWidthMm() const { return static_cast<int>(std::lround(Width / kPixelsPerMm)); }

int Report::BandWidth() const
{
    // Width is in pixels and the margins are in millimetres; the result is floored and is never
    // below 0.
    return std::max(0, static_cast<int>(std::floor(Width - (MarginLeft + MarginRight) * kPixelsPerMm)));
}

void Report::PrintBand(Band& band, double& y)
{
    if (!band.Visible)
        return;
    const int largura = BandWidth();
    band.Width = largura;
    // Widths are arranged before BeforePrint so the handler sees the laid-out band. They are
    // arranged again afterwards because the handler may change visibility or widths.
    band.ArrangeWidths(largura);
    bool imprimir = true;
    if (band.BeforePrint)
        band.BeforePrint(band, imprimir);
    // The handler can skip the band either by clearing imprimir or by hiding it.
    if (!imprimir || !band.Visible)
        return;
    band.ArrangeWidths(largura);
    const int h = band.MeasureHeight(largura);
    static_cast<const Control&>(band).Emit(FPage, QRectF(MarginLeft * kPixelsPerMm, y, largura, h));
    y += h;
    // Band names are recorded in the order they were printed; a band printed once per record
    // appears once per record.
    FPage.PrintedBands << band.Name;
}

bool Report::Prepare()
{
    ExigirAplicacaoGrafica();
    // A fresh Page is used, so a cancelled run leaves no items from a previous run.
    FPage = Page();
    bool imprimir = true;
    if (BeforePrint)
        BeforePrint(*this, imprimir);
    if (!imprimir)
        return false;
    double y = MarginTop * kPixelsPerMm;
    for (const auto& g : FGroups) {
        for (Band* b : g->Headers)
            PrintBand(*b, y);
        // Without RecordCount the details print once. OnRecord is called before each record's
        // detail bands, so they can show that record.
        const int registros = g->RecordCount ? g->RecordCount() : 1;
        for (int r = 0; r < registros; ++r) {
            if (g->OnRecord)
                g->OnRecord(r);
            for (Band* b : g->Details)
                PrintBand(*b, y);
        }
        for (Band* b : g->Footers)
            PrintBand(*b, y);
    }
    FPage.Width = Width;
    // The page is exactly as tall as the printed bands plus the top and bottom margins.
    FPage.Height = y + MarginBottom * kPixelsPerMm;
    FPage.WidthMm = PaperWidthMm();
    FPage.HeightMm = FPage.Height / kPixelsPerMm;
    return true;
}

void Report::Render(QPainter& painter) const
{
    // save and restore keep the caller's painter state unchanged.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const Page::Item& item : FPage.Items) {
        switch (item.kind) {
        case Page::Item::Fill:
            painter.fillRect(item.rect, item.color);
            break;
        case Page::Item::TextLine: {
            const QFont f = ToQFont(item.font);
            painter.setFont(f);
            painter.setPen(item.color);
            // The baseline is set at the line's top plus the ascent measured on the same image
            // used for layout, so drawn text matches the measured boxes.
            const double ascent = QFontMetricsF(f, Medidor()).ascent();
            painter.drawText(QPointF(item.rect.left(), item.rect.top() + ascent), item.text);
            break;
        }
        case Page::Item::Picture:
            painter.drawImage(item.rect, item.image);
            break;
        case Page::Item::HLine: {
            QPen pen(item.color);
            pen.setWidthF(item.pen);
            painter.setPen(pen);
            const double meio = item.rect.top() + item.rect.height() / 2;
            painter.drawLine(QPointF(item.rect.left(), meio), QPointF(item.rect.right(), meio));
            break;
        }
        }
    }
    painter.restore();
}

void Report::WritePdf(QIODevice& device) const
{
    ExigirAplicacaoGrafica();
    QPdfWriter writer(&device);
    // At 96 dpi one page unit matches one layout pixel from Medidor, so item coordinates are used
    // as they are.
    writer.setResolution(96);
    writer.setTitle(Title);
    writer.setCreator(Creator);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // The page is exactly the prepared size in millimetres, with a height of at least 1 mm. With
    // zero margins, point (0,0) is the page corner.
    writer.setPageSize(QPageSize(QSizeF(FPage.WidthMm, std::max(1.0, FPage.HeightMm)), QPageSize::Millimeter,
                                 QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter;
    // Failures to start or finish the PDF raise an Exception instead of returning silently.
    if (!painter.begin(&writer))
        throw Exception(QStringLiteral("Relatório: não foi possível iniciar o PDF"));
    Render(painter);
    if (!painter.end())
        throw Exception(QStringLiteral("Relatório: falha ao gravar o PDF"));
}

PrinterSetup& Printer()
{
    // One shared setup is created on the first call and returned on every later call.
    static PrinterSetup setup;
    return setup;
}

}  // namespace fiscal::report
