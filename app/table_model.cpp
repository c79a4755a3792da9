/*
 * Turns a TMemTable into a Qt table model for grids, and formats its dates, money and booleans as
 * text. The model keeps its own row count. It learns of resets, single-row inserts, updates and
 * cursor moves through an observer registered on the table in the constructor and removed in the
 * destructor. Attach binds one QTableView, after which the view's current row and the table's
 * cursor drive each other. syncing_ stops each side from echoing the other's change back.
 * TRowColourDelegate paints rows in the colour a caller's rule picks.
 */
#include "app/table_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace fiscal::app {

using dataset::FieldDef;
using dataset::FieldType;

// The value counts days from 30/12/1899 and its fraction is the time of day: 1.25 gives
// "31/12/1899 06:00:00", and -0.25 floors to day -1 with fraction 0.75, giving "29/12/1899
// 18:00:00".
QString FormatarDataHora(double value)
{
    const double days = std::floor(value);
    qint64 msecs = std::llround((value - days) * 86400000.0);
    QDate d = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    // A fraction that rounds to a whole day (0.9999999999) carries into the next date at midnight.
    if (msecs >= 86400000) {
        d = d.addDays(1);
        msecs -= 86400000;
    }
    const QString date = d.toString(QStringLiteral("dd/MM/yyyy"));
    // Under one whole second past midnight the date stands alone.
    if (msecs / 1000 == 0)
        return date;
    return date + QLatin1Char(' ') +
           QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)).toString(QStringLiteral("HH:mm:ss"));
}

QString FormatarMoeda(Currency value)
{
    // Two decimals, half away from zero, as the currency display rounds.
    std::int64_t raw = value.Raw();
    const bool neg = raw < 0;
    // Negating in unsigned arithmetic keeps the magnitude of the most negative raw value in range.
    std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    // Raw counts ten-thousandths, so adding 50 and dividing by 100 rounds to cents: raw 12345678
    // gives 123457, shown as "R$ 1.234,57".
    mag = (mag + 50) / 100;  // hundredths
    QString inteiro = QString::number(mag / 100);
    // Dots go in from the right every three digits: "1234567" gets one at 4, then one at 1, giving
    // "1.234.567".
    for (qsizetype i = inteiro.size() - 3; i > 0; i -= 3)
        inteiro.insert(i, QLatin1Char('.'));
    const QString texto = QStringLiteral("R$ ") + inteiro + QLatin1Char(',') +
                          QStringLiteral("%1").arg(mag % 100, 2, 10, QLatin1Char('0'));
    // A negative that rounds to zero (raw -49) loses its minus sign and shows as "R$ 0,00".
    return neg && mag != 0 ? QLatin1Char('-') + texto : texto;
}

QString FormatarCampo(const FieldDef& def, const QVariant& value)
{
    // Calculated fields and missing values show as empty text.
    if (!value.isValid() || def.calculated)
        return QString();
    switch (def.type) {
    case FieldType::Integer:
        return QString::number(value.toLongLong());
    case FieldType::String:
        return value.toString();
    case FieldType::DateTime:
        return FormatarDataHora(value.toDouble());
    case FieldType::Currency:
        // The variant of a currency field holds the raw integer, not units.
        return FormatarMoeda(Currency::FromRaw(value.toLongLong()));
    case FieldType::Boolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    }
    return QString();
}

TTableModel::TTableModel(dataset::TMemTable& table, const QStringList& columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table)
{
    // Columns map to field indexes once, here; an unknown name throws and the model is never
    // built.
    for (const QString& c : columns) {
        const int f = table.FieldIndex(c);
        if (f < 0)
            throw dataset::EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(c));
        fields_.push_back(f);
    }
    // rows_ is what the view has been told; the reset and insert callbacks below change it only
    // inside the matching begin/end pair, so a view never sees a count it was not warned of.
    rows_ = table.Active() ? table.RecordCount() : 0;
    dataset::TableObserver o;
    o.reset = [this] {
        beginResetModel();
        rows_ = table_.Active() ? table_.RecordCount() : 0;
        endResetModel();
    };
    // Each insert notification covers one row at the given position.
    o.inserted = [this](int row) {
        beginInsertRows(QModelIndex(), row, row);
        ++rows_;
        endInsertRows();
    };
    o.updated = [this](int row) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    };
    o.cursorMoved = [this](int row) { CursorMoved(row); };
    observer_ = table.AddObserver(std::move(o));
}

// The callbacks capture this, so the observer must be removed before the model goes.
TTableModel::~TTableModel() { table_.RemoveObserver(observer_); }

int TTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant TTableModel::data(const QModelIndex& index, int role) const
{
    // rows_ is checked rather than the table's count, so a row the table has but the view was not
    // yet told of returns nothing.
    if (!index.isValid() || index.row() >= rows_ || !table_.Active())
        return QVariant();
    const int f = fields_.at(static_cast<size_t>(index.column()));
    const FieldDef& def = table_.FieldDefAt(f);
    if (role == Qt::DisplayRole)
        return FormatarCampo(def, table_.ValueAt(index.row(), f));
    if (role == Qt::TextAlignmentRole) {
        // Integer and currency cells align right; every other type aligns left.
        const bool numero = def.type == FieldType::Integer || def.type == FieldType::Currency;
        return QVariant::fromValue(Qt::Alignment(numero ? Qt::AlignRight | Qt::AlignVCenter
                                                        : Qt::AlignLeft | Qt::AlignVCenter));
    }
    return QVariant();
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    // Only horizontal display titles are given; rows have no header text.
    if (orientation == Qt::Vertical)
        return QVariant();
    if (section < 0 || section >= columnCount())
        return QVariant();
    return table_.FieldDefAt(fields_.at(static_cast<size_t>(section))).DisplayTitle();
}

int TTableModel::WidthChars(int column) const
{
    const FieldDef& def = table_.FieldDefAt(fields_.at(static_cast<size_t>(column)));
    // A field's own width wins; with none, a text field takes its size (a 200-character path field
    // is 200 wide), and other types take a fixed width each.
    if (def.width > 0)
        return def.width;
    // No width of its own: as wide as the field's longest text.
    switch (def.type) {
    case FieldType::String:
        return def.size > 0 ? def.size : 10;
    case FieldType::Integer:
        return 10;
    case FieldType::DateTime:
        return 19;  // dd/mm/yyyy hh:mm:ss
    case FieldType::Currency:
        return 16;
    case FieldType::Boolean:
        return 5;  // False
    }
    return 10;
}

void TTableModel::Attach(QTableView* view)
{
    view_ = view;
    view->setModel(this);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QFontMetrics fm(view->font());
    // The advance of '0' is what each character of WidthChars is worth in pixels.
    const int charWidth = fm.horizontalAdvance(QLatin1Char('0'));
    // The cell's own margins come on top of its text (a key of 44 digits fits 45 characters).
    const int margem = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 4;
    for (int c = 0; c < columnCount(); ++c) {
        // Never narrower than the column's title.
        const int largura = std::max(WidthChars(c) * charWidth + margem, view->horizontalHeader()->sectionSizeHint(c));
        view->setColumnWidth(c, largura);
    }
    // A row the user picks moves the table's cursor. syncing_ stops the table's cursor callback
    // from moving the view again, and an exception from SetRecNo is swallowed.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (syncing_ || !current.isValid() || !table_.Active())
                             return;
                         syncing_ = true;
                         try {
                             table_.SetRecNo(current.row());
                         } catch (...) {
                         }
                         syncing_ = false;
                     });
    // Once the view is destroyed, CursorMoved finds view_ null and does nothing.
    QObject::connect(view, &QObject::destroyed, this, [this] { view_ = nullptr; });
    // The grid starts on the row the table's cursor is on.
    if (table_.Active() && !table_.IsEmpty())
        CursorMoved(table_.RecNo());
}

void TTableModel::CursorMoved(int row)
{
    // Rows at or beyond rows_ are ones the view has not been told of yet, so they are skipped.
    if (!view_ || syncing_ || row < 0 || row >= rows_)
        return;
    // While this is set, the currentRowChanged handler in Attach returns at once, so the selection
    // below does not call SetRecNo back.
    syncing_ = true;
    const QModelIndex current = view_->currentIndex();
    // The current column is kept, so moving the cursor changes only the row.
    const QModelIndex target = index(row, current.isValid() ? current.column() : 0);
    view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = false;
}

TRowColourDelegate::TRowColourDelegate(Rule rule, QObject* parent) : QStyledItemDelegate(parent), rule_(std::move(rule))
{
}

void TRowColourDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool selected = option.state & QStyle::State_Selected;
    // The rule gets the row and whether it is selected; an invalid colour, or no rule at all,
    // leaves the cell to the style.
    const QColor colour = rule_ ? rule_(index.row(), selected) : QColor();
    if (colour.isValid()) {
        painter->fillRect(opt.rect, colour);
        opt.backgroundBrush = QBrush(colour);
        // Dropping the selected state keeps the style from painting its highlight over the rule's
        // colour, and the text is set to black so it stays readable on that colour.
        opt.state &= ~QStyle::State_Selected;  // the rule's colour marks the selection
        opt.palette.setColor(QPalette::Text, Qt::black);
    }
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

}  // namespace fiscal::app
