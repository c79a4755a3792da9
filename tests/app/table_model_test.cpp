/*
 * Tests the grid layer over in-memory tables. It checks money and date texts in pt-BR whatever the
 * default locale, and the model's columns, titles and cell texts. It also checks that the table
 * cursor and the view's current row follow each other both ways, and the row colours the delegate
 * paints for invoices and voidings. Colours are read back from a grabbed image of the shown view.
 */
#include "app/table_model.h"

#include "app/working_tables.h"
#include "tests/support/table_rows.h"

#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QTableView>

#include <gtest/gtest.h>

#include <exception>

using namespace fiscal;
using namespace fiscal::app;
using dataset::TMemTable;

TEST(GridTexts, PtBrWhateverTheLocale)
{
    // The default locale is saved and switched to US English, so a format that leaned on it would
    // show swapped dots and commas.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Dates count days from 30/12/1899. 43728.587 is 20/09/2019 plus 0.587 of a day, 14:05:16.8,
    // which is shown as 14:05:16, so the fraction of a second is dropped rather than rounded.
    test::CheckRows<QString>({
        FISCAL_ROW(FormatarMoeda(Currency(1234.5)), "R$ 1.234,50"),
        FISCAL_ROW(FormatarMoeda(Currency()), "R$ 0,00"),
        FISCAL_ROW(FormatarMoeda(Currency(1234567.891)), "R$ 1.234.567,89"),
        FISCAL_ROW(FormatarMoeda(Currency(0.005)), "R$ 0,01"),  // half up
        FISCAL_ROW(FormatarMoeda(Currency(-10.1)), "-R$ 10,10"),
        FISCAL_ROW(FormatarMoeda(Currency(10.10) + Currency(10.10) + Currency(10.10)), "R$ 30,30"),
        FISCAL_ROW(FormatarDataHora(43728.587), "20/09/2019 14:05:16"),  // 14:05:16.8
        FISCAL_ROW(FormatarDataHora(43728.0), "20/09/2019"),              // midnight: the date alone
        FISCAL_ROW(FormatarDataHora(0.0), "30/12/1899"),                  // zero is a date too
    });
    // Restores the locale so later tests see what they had before.
    QLocale::setDefault(before);
}

namespace {

void Nota(TMemTable& t, int id, bool confirmada, bool cancelada, double valor)
{
    t.Append();
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(id);
    // The key is 25 fixed characters plus the id zero-padded to 19 digits, 44 in all; id 1002 ends
    // in 0000000000000001002.
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("3519091234567800019065001%1").arg(id, 19, 10, QLatin1Char('0')));
    t.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(confirmada);
    t.FieldByName(QStringLiteral("TP_CANCELADA")).SetAsBoolean(cancelada);
    t.FieldByName(QStringLiteral("VL_NOTA")).SetAsCurrency(Currency(valor));
    // Every note gets 43728.5, 20/09/2019 at noon, which the date text checked below relies on.
    t.FieldByName(QStringLiteral("DT_EMISSAO")).SetAsDateTime(43728.5);
    t.Post();
}

// The columns in grid order; CD_PROTOCOLO (3) and DT_RECIBO (4) are never filled by Nota, so their
// cells stay empty.
const QStringList kColunasNotas = {"ID_NOTA", "CD_CHAVE", "DT_EMISSAO", "CD_PROTOCOLO", "DT_RECIBO", "VL_NOTA", "CD_VERSAO"};

QColor CorNaLinha(const QImage& img, const QTableView& view, int row, int column)
{
    // visualRect is in viewport coordinates while grab() pictures the whole view with headers and
    // frame, so the centre is mapped into the view before reading the pixel.
    const QRect cell = view.visualRect(view.model()->index(row, column));
    const QPoint p = view.viewport()->mapTo(&view, cell.center());
    return img.pixelColor(p);
}

}  // namespace

TEST(TableModel, ColumnsTitlesTextsAndCursorInStep)
{
    TMemTable t;
    DefinirNotasFiscais(t);
    t.CreateDataSet();
    TTableModel model(t, kColunasNotas);
    QTableView view;
    model.Attach(&view);
    view.resize(900, 300);
    view.show();

    EXPECT_EQ(model.columnCount(), 7);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Número"));
    EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Versão do Emissor"));
    // The key column is sized for 45 characters, so it must come out more than five times as wide
    // as the number column.
    EXPECT_EQ(model.WidthChars(1), 45);
    EXPECT_GT(view.columnWidth(1), view.columnWidth(0) * 5);

    Nota(t, 1002, true, false, 1234.5);
    Nota(t, 1001, false, false, 10);
    Nota(t, 1004, false, true, 0);
    ASSERT_EQ(model.rowCount(), 3);
    // Rows were appended as 1002, 1001, 1004, yet row 0 shows 1001 and row 1 carries 1002's value.
    // The table keeps them in ID_NOTA order, and the row indexes below depend on that.
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("1001"));
    EXPECT_EQ(model.index(1, 5).data().toString(), QStringLiteral("R$ 1.234,50"));
    EXPECT_EQ(model.index(1, 2).data().toString(), QStringLiteral("20/09/2019 12:00:00"));
    // DT_RECIBO was never set, so the cell is blank rather than a zero date.
    EXPECT_EQ(model.index(1, 4).data().toString(), QString());  // no receipt time

    // Table to grid.
    ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1004));
    EXPECT_EQ(view.currentIndex().row(), 2);
    // Grid to table.
    view.setCurrentIndex(model.index(0, 3));
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_EQ(t.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), 1001);

    // A bulk change with controls off reaches the grid once they are back.
    t.DisableControls();
    Nota(t, 1000, true, false, 1);
    // While controls are off the model keeps its old count. EnableControls must add the row and
    // also put the current row back on the cursor.
    EXPECT_EQ(model.rowCount(), 3);
    t.EnableControls();
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(view.currentIndex().row(), t.RecNo());

    // Creating the data set again empties the table, and the model must follow it down to zero
    // rows.
    t.CreateDataSet();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(TableModel, GridShowsTheDelegateColours)
{
    TMemTable notas;
    DefinirNotasFiscais(notas);
    notas.CreateDataSet();
    // Column 3 is empty in every row, so the centre of its cell shows only the delegate's
    // background colour.
    Nota(notas, 1, true, false, 1);   // lime
    Nota(notas, 2, true, true, 1);    // yellow: cancelled wins
    Nota(notas, 3, false, false, 1);  // red
    Nota(notas, 4, false, false, 1);  // selected: aqua
    TTableModel model(notas, kColunasNotas);
    QTableView view;
    model.Attach(&view);
    view.setItemDelegate(new TRowColourDelegate(
        [&](int row, bool selected) { return CorNotaFiscal(notas, row, selected); }, &view));
    view.resize(900, 300);
    view.show();
    // Locate moves the cursor to the fourth row, which the delegate is told to paint as selected.
    ASSERT_TRUE(notas.Locate(QStringLiteral("ID_NOTA"), 4));
    const QImage img = view.grab().toImage();
    EXPECT_EQ(CorNaLinha(img, view, 0, 3), kLima);
    EXPECT_EQ(CorNaLinha(img, view, 1, 3), kAmarelo);
    EXPECT_EQ(CorNaLinha(img, view, 2, 3), kVermelho);
    EXPECT_EQ(CorNaLinha(img, view, 3, 3), kAqua);
}

TEST(TableModel, VoidingRowsPendingVoidedAndFailed)
{
    TMemTable inu;
    DefinirInutilizacoes(inu);
    inu.CreateDataSet();
    auto linha = [&](int nr, const QString& protocolo, std::optional<double> recibo) {
        inu.Append();
        inu.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(nr);
        inu.FieldByName(QStringLiteral("CD_PROTOCOLO")).SetAsString(protocolo);
        if (recibo)
            inu.FieldByName(QStringLiteral("DT_RECIBO")).SetAsDateTime(*recibo);
        inu.Post();
    };
    linha(1003, QString(), std::nullopt);                         // pending
    linha(1004, QStringLiteral("135190000000001"), 43728.5);     // voided
    linha(1005, QString(), 0.0);                                  // failed: zero is not empty
    linha(1006, QString(), 43728.5);                              // refused
    struct Case {
        const char* name;
        int row;
        QColor colour;
    };
    const std::vector<Case> cases = {
        {"pending", 0, kAmarelo}, {"voided", 1, kLima}, {"call raised", 2, kVermelho}, {"refused", 3, kVermelho}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any exception from the colour function becomes a failure for that case alone, so the
        // remaining cases still run.
        try {
            EXPECT_EQ(CorInutilizacao(inu, c.row, false), c.colour);
            EXPECT_EQ(CorInutilizacao(inu, c.row, true), kAqua);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
    }

    TTableModel model(inu, {"NR_INU", "CD_PROTOCOLO", "TX_JUSTIFICATIVA", "DT_RECIBO", "TX_RETORNO"});
    QTableView view;
    model.Attach(&view);
    view.setItemDelegate(new TRowColourDelegate([&](int row, bool selected) { return CorInutilizacao(inu, row, selected); }, &view));
    view.resize(900, 300);
    view.show();
    // The cursor goes to row 0, so that row is painted in the selected colour instead of the
    // pending yellow.
    inu.First();
    const QImage img = view.grab().toImage();
    EXPECT_EQ(CorNaLinha(img, view, 0, 2), kAqua);
    EXPECT_EQ(CorNaLinha(img, view, 1, 2), kLima);
    EXPECT_EQ(CorNaLinha(img, view, 2, 2), kVermelho);
    // The zero receipt date shows as 30/12/1899 while the unset one is blank, the same split that
    // makes one row red and the other yellow.
    EXPECT_EQ(model.index(2, 3).data().toString(), QStringLiteral("30/12/1899"));
    EXPECT_EQ(model.index(0, 3).data().toString(), QString());
}
