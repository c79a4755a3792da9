#pragma once

// A band report laid out in pixels at 96 per inch: bands printed in order, each holding labels,
// memos, images, lines and panels. The whole report is one page as tall as its content.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QIODevice>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace fiscal::report {

// Pixels per millimetre at 96 pixels per inch.
constexpr double kPixelsPerMm = 3.7795275590551181103;

// A font as the layouts give it: family, height in pixels, style and colour.
struct Font {
    QString Name = QStringLiteral("Arial");
    int Height = 9;
    bool Bold = false;
    bool Italic = false;
    QColor Color = Qt::black;
};

// The font used for measuring and painting; families without metric twins on this system are
// mapped ("Arial" to Liberation Sans, "Lucida Console" to Liberation Mono).
QFont ToQFont(const Font& font);
// The width of one line of text in pixels, measured on a 96-dpi device.
double TextWidth(const QString& text, const Font& font);
// The height of one line of text in pixels.
int LineHeight(const Font& font);

class Page;

enum class TextAlign { Left, Center, Right };
// Where a control sits in its parent: stacked from the top across the free width, or a column at
// the left or right edge as tall as the parent.
enum class Placement { Top, Left, Right };

class Container;

class Control {
public:
    explicit Control(QString name) : Name(std::move(name)) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    QString Name;
    bool Visible = true;
    Placement Align = Placement::Top;
    // The width of a Left or Right column; for stacked controls the width they were last laid
    // out with (the parent's free width).
    int Width = 0;
    // The height used when AutoHeight is off.
    int Height = 0;
    bool AutoHeight = true;

    // The height this control takes at the given width (AutoHeight), else Height.
    virtual int MeasureHeight(int width) const;

protected:
    friend class Container;
    friend class Report;
    // Appends what the control draws in the given rectangle to the page.
    virtual void Emit(Page& page, const QRectF& rect) const = 0;
    virtual int ContentHeight(int width) const { (void)width; return Height; }
};

// A label or memo: plain text, broken at carriage returns and line feeds, wrapped at the width
// when WordWrap is on, clipped otherwise.
class Text : public Control {
public:
    explicit Text(QString name, QString text = QString()) : Control(std::move(name)), Caption(std::move(text)) {}

    QString Caption;
    Font TextFont;
    TextAlign Alignment = TextAlign::Left;
    bool WordWrap = false;
    QColor Background;  // invalid: transparent

    void SetLines(const QStringList& lines) { Caption = lines.join(QStringLiteral("\r\n")); }
    void AddLine(const QString& line)
    {
        Caption = Caption.isEmpty() ? line : Caption + QStringLiteral("\r\n") + line;
    }
    QStringList Lines() const;
    // The lines as printed at the given width.
    QStringList LaidOutLines(int width) const;

protected:
    void Emit(Page& page, const QRectF& rect) const override;
    int ContentHeight(int width) const override;
};

// A picture drawn scaled into its box, keeping its proportions, centred, without smoothing; or
// stretched over the whole box.
class Image : public Control {
public:
    explicit Image(QString name) : Control(std::move(name)) { AutoHeight = false; }

    QImage Picture;
    bool Stretch = false;
    // The picture's own box inside the control's rectangle; 0 takes the whole rectangle.
    int PictureWidth = 0;
    int PictureHeight = 0;

protected:
    void Emit(Page& page, const QRectF& rect) const override;
};

// A horizontal line across the control, centred in its height.
class Line : public Control {
public:
    explicit Line(QString name) : Control(std::move(name))
    {
        AutoHeight = false;
        Height = 8;
    }
    int PenWidth = 2;
    QColor Color = Qt::black;

protected:
    void Emit(Page& page, const QRectF& rect) const override;
};

// Holds controls: Left and Right columns first, the Top ones stacked in the free width between.
// Its automatic height is the larger of the stacked heights and the columns' own heights.
class Container : public Control {
public:
    explicit Container(QString name) : Control(std::move(name)) {}

    QColor Background;  // invalid: transparent

    template <class T, class... Args>
    T& Add(Args&&... args)
    {
        auto control = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *control;
        FControls.push_back(std::move(control));
        return ref;
    }
    int ControlCount() const { return static_cast<int>(FControls.size()); }
    Control& Controls(int i) const { return *FControls.at(i); }
    // A control of this container or of a container below it; nullptr when there is none.
    Control* Find(const QString& name) const;

    // Sets the Width of every stacked control for the given width, as a layout would.
    void ArrangeWidths(int width);

protected:
    void Emit(Page& page, const QRectF& rect) const override;
    int ContentHeight(int width) const override;

private:
    std::vector<std::unique_ptr<Control>> FControls;
};

using Panel = Container;

// A band: one slice of the page. BeforePrint may change its controls or skip it.
class Band : public Container {
public:
    explicit Band(QString name) : Container(std::move(name)) {}
    std::function<void(Band& Sender, bool& PrintIt)> BeforePrint;
};

// A run of bands: Headers once, Details once per record, Footers once; a group without records
// prints its headers and footers only.
class Group {
public:
    explicit Group(QString name) : Name(std::move(name)) {}
    QString Name;
    std::function<int()> RecordCount;        // 1 when not set
    std::function<void(int Record)> OnRecord;  // before the detail bands of a record
    std::vector<Band*> Headers;
    std::vector<Band*> Details;
    std::vector<Band*> Footers;
};

// What one printed page holds, in report pixels from the page's top-left corner.
class Page {
public:
    struct Item {
        enum Kind { Fill, TextLine, Picture, HLine } kind = Fill;
        QRectF rect;
        QColor color;
        QString text;
        Font font;
        TextAlign align = TextAlign::Left;
        QImage image;
        bool stretch = false;
        int pen = 1;
    };
    std::vector<Item> Items;
    double Width = 0;   // pixels
    double Height = 0;  // pixels
    double WidthMm = 0;
    double HeightMm = 0;
    // The names of the bands printed, in order (one entry per record of a detail band).
    QStringList PrintedBands;
};

class Report {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    int Width = 302;  // pixels
    double MarginLeft = 0, MarginRight = 0, MarginTop = 0, MarginBottom = 0;  // millimetres
    Font DefaultFont;
    QString Title;
    QString Creator;
    bool ShowProgress = false;
    bool ShowPrintDialog = false;
    std::function<void(Report& Sender, bool& PrintIt)> BeforePrint;

    Band& NewBand(const QString& name);
    Group& NewGroup(const QString& name);
    Band* FindBand(const QString& name) const;
    Control* Find(const QString& name) const;

    // The paper width: the report width in millimetres, rounded to whole millimetres.
    int PaperWidthMm() const;
    // The width bands are laid out with: the report width less the margins.
    int BandWidth() const;

    // Runs the handlers and lays the bands out on one page. False when the report's BeforePrint
    // cancelled it; the handlers' exceptions reach the caller.
    bool Prepare();
    const Page& Prepared() const { return FPage; }

    // Draws the prepared page with the painter's origin at the page's top-left corner, one unit
    // per report pixel.
    void Render(QPainter& painter) const;
    // Writes the prepared page as PDF (fonts embedded), the page as tall as the content.
    void WritePdf(QIODevice& device) const;

private:
    void PrintBand(Band& band, double& y);

    std::vector<std::unique_ptr<Band>> FBands;
    std::vector<std::unique_ptr<Group>> FGroups;
    Page FPage;
};

// Settings of the printer the reports go to, shared by every report of the process.
struct PrinterSetup {
    int Copies = 1;
    QString PrinterName;
};
PrinterSetup& Printer();

}  // namespace fiscal::report
