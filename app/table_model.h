#pragma once

// The grids' view of a working table (TTableModel) and the pt-BR texts of the dates and money they
// show.

#include "platform/dataset/mem_table.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>

class QTableView;

namespace fiscal::app {

// Texts as the grids show them, in pt-BR whatever the machine's locale: dates "dd/mm/yyyy
// hh:nn:ss" (the time left out at midnight), currency "R$ 1.234,50".
QString FormatarDataHora(double value);
QString FormatarMoeda(Currency value);
QString FormatarCampo(const dataset::FieldDef& def, const QVariant& value);

// One grid's view of a table: the chosen fields as columns with their titles. The grid's
// current row and the table's cursor follow each other.
class TTableModel : public QAbstractTableModel {
public:
    TTableModel(dataset::TMemTable& table, const QStringList& columns, QObject* parent = nullptr);
    ~TTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    dataset::TMemTable& Table() const { return table_; }
    int FieldOfColumn(int column) const { return fields_.at(column); }
    // Display width of the column in characters: the field's width; when it has none, its
    // longest text (a text field's size).
    int WidthChars(int column) const;

    // Shows the model in the grid: whole-row selection, read-only, column widths from the
    // widths in characters (never narrower than the title), grid row and table cursor in step.
    void Attach(QTableView* view);

private:
    void CursorMoved(int row);

    dataset::TMemTable& table_;
    std::vector<int> fields_;
    int observer_ = 0;
    int rows_ = 0;
    QTableView* view_ = nullptr;
    bool syncing_ = false;
};

// Paints each cell's background with the colour a rule gives its row, then the cell as usual.
class TRowColourDelegate : public QStyledItemDelegate {
public:
    using Rule = std::function<QColor(int row, bool selected)>;
    explicit TRowColourDelegate(Rule rule, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Rule rule_;
};

}  // namespace fiscal::app
