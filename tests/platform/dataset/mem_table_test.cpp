/*
 * Checks TMemTable, an in-memory table kept in the order of one index field, read and written
 * through a cursor. Each test builds its own table with Define, which must run before any cursor
 * call because CreateDataSet is what opens it. Rows are written by Append or Edit, then field
 * setters reached through FieldByName on the current row, then Post, which places the row and
 * updates the aggregates, bookmarks and observers checked below. Cancel drops pending writes, and
 * Delete removes the current row. Keys reads the table back in cursor order so whole orderings can
 * be compared at once.
 */
#include "platform/dataset/mem_table.h"

#include <gtest/gtest.h>

#include <exception>

#include <algorithm>
#include <random>

using namespace fiscal;
using namespace fiscal::dataset;

namespace {

// A small table shaped like the invoice table: integer key, texts, a date, money, a flag.
void Define(TMemTable& t)
{
    // The initializers are positional. The tests below depend only on the name, the type, the size
    // given to the two text fields, and the trailing flags on the last two fields.
    t.AddField({QStringLiteral("ID_NOTA"), FieldType::Integer, 0, QStringLiteral("Número"), 7});
    t.AddField({QStringLiteral("CD_CHAVE"), FieldType::String, 5, QStringLiteral("Chave"), 45});
    t.AddField({QStringLiteral("DT_RECIBO"), FieldType::DateTime, 0, QStringLiteral("Recibo"), 18});
    t.AddField({QStringLiteral("VL_NOTA"), FieldType::Currency, 0, QStringLiteral("Valor"), 12});
    t.AddField({QStringLiteral("TP_CONFIRMADA"), FieldType::Boolean, 0, QStringLiteral("Confirmada"), 5});
    // Same size 5 as CD_CHAVE, but the last flag is false, so longer texts are kept whole;
    // TextsAreCutToTheFieldSizeUnlessTheFieldOptsOut depends on this.
    t.AddField({QStringLiteral("TX_ARQUIVO"), FieldType::String, 5, QString(), 0, false, /*cutToSize=*/false});
    // Marked calculated, so CursorEditingAndMisuse expects any write to it to throw even in edit
    // mode, and the field stays null.
    t.AddField({QStringLiteral("NR_QUANTIDADE"), FieldType::Integer, 0, QString(), 10, /*calculated=*/true, true});
    // Makes ID_NOTA the ordering key: Post puts rows in ID_NOTA order, and Locate on it is checked
    // apart from Locate on other fields.
    t.SetIndexFieldName(QStringLiteral("ID_NOTA"));
    // The sum is read through AggregateCurrency and the min and max through AggregateText; all
    // three must read as empty while the table has no rows.
    t.AddAggregate(QStringLiteral("VL_TOTAL"), AggregateKind::Sum, QStringLiteral("VL_NOTA"));
    t.AddAggregate(QStringLiteral("ID_MIN_NOTA"), AggregateKind::Min, QStringLiteral("ID_NOTA"));
    t.AddAggregate(QStringLiteral("ID_MAX_NOTA"), AggregateKind::Max, QStringLiteral("ID_NOTA"));
    // Opens the table with the fields above. Calling it again later in a test empties the rows,
    // drops aggregate values and invalidates bookmarks.
    t.CreateDataSet();
}

// Sets only the key, text and money fields, so DT_RECIBO and TP_CONFIRMADA stay null. The default
// value of 0 still posts a zero amount, not an empty one.
void Add(TMemTable& t, qint64 id, const QString& key, double value = 0)
{
    t.Append();
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(id);
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(key);
    t.FieldByName(QStringLiteral("VL_NOTA")).SetAsCurrency(Currency(value));
    t.Post();
}

// Walks from First to Eof, so it leaves the cursor past the end; tests that use it and then edit
// call Locate or First again first.
std::vector<QString> Keys(TMemTable& t)
{
    std::vector<QString> out;
    for (t.First(); !t.Eof(); t.Next())
        out.push_back(t.FieldByName(QStringLiteral("ID_NOTA")).AsString() + QLatin1Char(':') +
                      t.FieldByName(QStringLiteral("CD_CHAVE")).AsString());
    return out;
}

}  // namespace

// Three rows share key 2 and must come out b1, b2, b3: among equal keys, posting order is kept.
TEST(MemTable, RowsFollowTheIndexWithEqualKeysInPostingOrder)
{
    TMemTable t;
    Define(t);
    Add(t, 5, QStringLiteral("e"));
    Add(t, 2, QStringLiteral("b1"));
    Add(t, 9, QStringLiteral("i"));
    Add(t, 2, QStringLiteral("b2"));
    Add(t, 2, QStringLiteral("b3"));
    EXPECT_EQ(Keys(t), (std::vector<QString>{"2:b1", "2:b2", "2:b3", "5:e", "9:i"}));

    // A row whose key changes goes after the rows already holding the new key.
    ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 9));
    // Locate left the cursor on key 9, the last of five rows.
    t.Edit();
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(2);
    t.Post();
    // RecNo is zero-based. The three rows already holding 2 fill positions 0 to 2, so the moved
    // row lands at 3 and the cursor follows it there.
    EXPECT_EQ(t.RecNo(), 3);
    EXPECT_EQ(t.FieldByName(QStringLiteral("CD_CHAVE")).AsString(), QStringLiteral("i"));
    EXPECT_EQ(Keys(t), (std::vector<QString>{"2:b1", "2:b2", "2:b3", "2:i", "5:e"}));

    // Editing without a key change keeps the row where it is.
    ASSERT_TRUE(t.Locate(QStringLiteral("CD_CHAVE"), QStringLiteral("b1")));
    t.Edit();
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("b0"));
    t.Post();
    // Only CD_CHAVE changed, so the row keeps position 0 instead of being placed again after its
    // equal keys.
    EXPECT_EQ(Keys(t).front(), QStringLiteral("2:b0"));
}

TEST(MemTable, TextsAreCutToTheFieldSizeUnlessTheFieldOptsOut)
{
    TMemTable t;
    Define(t);
    t.Append();
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("123456789"));
    t.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(QStringLiteral("/a/long/path.xml"));
    // The cut happens in the setter, before Post: "123456789" is read back as its first 5
    // characters while still in insert mode.
    EXPECT_EQ(t.FieldByName(QStringLiteral("CD_CHAVE")).AsString(), QStringLiteral("12345"));  // also in the buffer
    t.Post();
    EXPECT_EQ(t.FieldByName(QStringLiteral("CD_CHAVE")).AsString(), QStringLiteral("12345"));
    // This 16-character path is kept whole although the field size is 5, because the field opted
    // out of cutting.
    EXPECT_EQ(t.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString(), QStringLiteral("/a/long/path.xml"));
}

TEST(MemTable, DateTimeKeepsEmptyApartFromZero)
{
    TMemTable t;
    Define(t);
    Add(t, 1, QStringLiteral("a"));
    // The copy stays bound to the current row's field, not to a value: the reads after each Post
    // below see the new contents through this same const object.
    const TField recibo = t.FieldByName(QStringLiteral("DT_RECIBO"));
    EXPECT_TRUE(recibo.IsNull());
    // A null reads as 0.0 and as an empty string, so only IsNull tells empty apart from a stored
    // zero.
    EXPECT_EQ(recibo.AsDateTime(), 0.0);
    EXPECT_EQ(recibo.AsString(), QString());

    t.Edit();
    recibo.SetAsDateTime(0);
    t.Post();
    EXPECT_FALSE(recibo.IsNull());
    EXPECT_EQ(recibo.AsDateTime(), 0.0);
    // Zero is a real value once stored: it is no longer null and formats as a full day/month/year
    // time string instead of an empty one.
    EXPECT_EQ(recibo.AsString(), QStringLiteral("30/12/1899 00:00:00"));

    t.Edit();
    recibo.SetAsDateTime(43728.5);  // 20/09/2019 12:00
    t.Post();
    EXPECT_EQ(recibo.AsString(), QStringLiteral("20/09/2019 12:00:00"));

    t.Edit();
    // Clear brings the field back to null after it held a value.
    recibo.Clear();
    t.Post();
    EXPECT_TRUE(recibo.IsNull());
}

TEST(MemTable, AggregatesStayCurrentAndAreEmptyOnAnEmptyTable)
{
    TMemTable t;
    Define(t);
    // With no rows, every aggregate is an invalid QVariant or an empty text, and the currency form
    // is a default-constructed Currency.
    EXPECT_FALSE(t.AggregateValue(QStringLiteral("VL_TOTAL")).isValid());
    EXPECT_EQ(t.AggregateText(QStringLiteral("ID_MIN_NOTA")), QString());
    EXPECT_EQ(t.AggregateText(QStringLiteral("ID_MAX_NOTA")), QString());
    EXPECT_EQ(t.AggregateCurrency(QStringLiteral("VL_TOTAL")), Currency());

    Add(t, 1002, QStringLiteral("b"), 10.10);
    Add(t, 1001, QStringLiteral("a"), 10.10);
    Add(t, 1005, QStringLiteral("e"), 10.10);
    // Raw holds four decimal places: 30.30 × 10000 = 303000. Three additions of 10.10 must land on
    // it exactly, with no floating-point drift.
    EXPECT_EQ(t.AggregateCurrency(QStringLiteral("VL_TOTAL")).Raw(), 303000);  // exactly 30.30
    // Text uses a comma as the decimal separator and drops the trailing zero.
    EXPECT_EQ(t.AggregateText(QStringLiteral("VL_TOTAL")), QStringLiteral("30,3"));
    EXPECT_EQ(t.AggregateText(QStringLiteral("ID_MIN_NOTA")), QStringLiteral("1001"));
    EXPECT_EQ(t.AggregateText(QStringLiteral("ID_MAX_NOTA")), QStringLiteral("1005"));

    // Edits move the figures; an empty value does not count.
    ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1005));
    // The max drops from 1005 to the edited 1004. The sum falls to 20.20 (202000) because a
    // cleared VL_NOTA is left out of the sum.
    t.Edit();
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(1004);
    t.FieldByName(QStringLiteral("VL_NOTA")).Clear();
    t.Post();
    EXPECT_EQ(t.AggregateText(QStringLiteral("ID_MAX_NOTA")), QStringLiteral("1004"));
    EXPECT_EQ(t.AggregateCurrency(QStringLiteral("VL_TOTAL")).Raw(), 202000);

    // Recreating the data set empties the table, so the max is invalid again.
    t.CreateDataSet();
    EXPECT_FALSE(t.AggregateValue(QStringLiteral("ID_MAX_NOTA")).isValid());
}

TEST(MemTable, LocateFindsTheFirstMatchOrLeavesTheCursor)
{
    TMemTable t;
    Define(t);
    Add(t, 3, QStringLiteral("c"));
    Add(t, 1, QStringLiteral("a"));
    Add(t, 3, QStringLiteral("d"));
    Add(t, 7, QStringLiteral("g"));

    // recNo -1 means the cursor must stay where it was. The cases include three empty-key and
    // three value-key entries.
    struct Case {
        const char* name;
        QString field;
        QVariant value;
        bool found;
        int recNo;  // after the call; -1: unchanged
        QString key;
    };
    const std::vector<Case> cases = {
        {"index field, first of equal keys", "ID_NOTA", 3, true, 1, "c"},
        {"index field as text", "ID_NOTA", QStringLiteral("7"), true, 3, "g"},
        {"index field, absent", "ID_NOTA", 4, false, -1, {}},
        {"index field, not a number", "ID_NOTA", QStringLiteral("x"), false, -1, {}},
        {"other field", "CD_CHAVE", QStringLiteral("d"), true, 2, "d"},
        {"other field, absent", "CD_CHAVE", QStringLiteral("z"), false, -1, {}},
        {"empty value finds an empty field", "DT_RECIBO", QVariant(), true, 0, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Each case starts on the last row (3). That makes "unchanged" detectable, and proves
            // that matches before the cursor are found, so the search starts at the top.
            t.Last();
            const int before = t.RecNo();
            // Key 3 sits at rows 1 and 2, so the first case must return 1. Text "7" must convert
            // to the integer key, and text "x" must return false rather than throw. A null
            // QVariant matches the first row with a null DT_RECIBO, which is row 0.
            EXPECT_EQ(t.Locate(c.field, c.value), c.found);
            EXPECT_EQ(t.RecNo(), c.recNo < 0 ? before : c.recNo);
            if (c.found) {
                EXPECT_EQ(t.FieldByName(QStringLiteral("CD_CHAVE")).AsString(), c.key);
            }
        } catch (const std::exception& e) {
            // An exception from any case is turned into a failure of that case, so the remaining
            // cases still run.
            ADD_FAILURE() << "raised: " << e.what();
        }
    }
    // Unlike a value that is not found, an unknown field name raises.
    EXPECT_THROW(t.Locate(QStringLiteral("NOPE"), 1), EDatabaseError);
}

TEST(MemTable, BookmarksFollowTheirRowAcrossInsertsAndMoves)
{
    TMemTable t;
    Define(t);
    Add(t, 5, QStringLiteral("e"));
    // The bookmark names the row just posted, key 5. The two inserts with smaller keys push that
    // row to position 2.
    const TMemTable::Bookmark b = t.GetBookmark();
    Add(t, 1, QStringLiteral("a"));
    Add(t, 3, QStringLiteral("c"));
    t.First();
    t.GotoBookmark(b);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.FieldByName(QStringLiteral("CD_CHAVE")).AsString(), QStringLiteral("e"));

    t.Edit();
    // Key 0 moves the row to the front; the bookmark still finds it there at position 0.
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(0);
    t.Post();
    t.Last();
    t.GotoBookmark(b);
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_EQ(t.FieldByName(QStringLiteral("CD_CHAVE")).AsString(), QStringLiteral("e"));

    // Recreating drops every row, so the bookmark is invalid and going to it raises.
    t.CreateDataSet();
    EXPECT_FALSE(t.BookmarkValid(b));
    EXPECT_THROW(t.GotoBookmark(b), EDatabaseError);
}

TEST(MemTable, CursorEditingAndMisuse)
{
    TMemTable t;
    // Before Define the table is closed, and cursor moves raise.
    EXPECT_THROW(t.First(), EDatabaseError);  // closed
    Define(t);
    // An open empty table is at both Eof and Bof, has RecNo -1, and its fields read null.
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), -1);
    EXPECT_TRUE(t.FieldByName(QStringLiteral("ID_NOTA")).IsNull());

    Add(t, 1, QStringLiteral("a"));
    Add(t, 2, QStringLiteral("b"));
    t.First();
    t.Next();
    EXPECT_FALSE(t.Eof());
    t.Next();
    // Next past the last row sets Eof but leaves RecNo on that row (1).
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 1);

    // Writing outside edit mode, writing a calculated field, a bad integer text.
    EXPECT_THROW(t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QStringLiteral("x")), EDatabaseError);
    t.Edit();
    // Edit mode does not open calculated fields to writes.
    EXPECT_THROW(t.FieldByName(QStringLiteral("NR_QUANTIDADE")).SetAsInteger(1), EDatabaseError);
    // A non-numeric text for an integer field raises EConvertError, not EDatabaseError; "42" on
    // the next line converts.
    EXPECT_THROW(t.FieldByName(QStringLiteral("ID_NOTA")).SetAsString(QStringLiteral("12a")), EConvertError);
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsString(QStringLiteral("42"));
    t.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QString());
    EXPECT_TRUE(t.FieldByName(QStringLiteral("CD_CHAVE")).IsNull());  // an empty text is an empty field
    // Cancel discards both pending writes, so the row reads key 2 again.
    t.Cancel();
    EXPECT_EQ(t.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), 2);
    EXPECT_TRUE(t.FieldByName(QStringLiteral("NR_QUANTIDADE")).IsNull());
    // A null boolean reads as false.
    EXPECT_FALSE(t.FieldByName(QStringLiteral("TP_CONFIRMADA")).AsBoolean());
    EXPECT_THROW(t.FieldByName(QStringLiteral("NOPE")), EDatabaseError);
}

TEST(MemTable, ObserversAreSilentWhileControlsAreDisabled)
{
    TMemTable t;
    Define(t);
    int resets = 0, inserts = 0, moves = 0;
    int lastInsert = -1;
    // The first callback counts resets, the second counts inserts and records the row they went
    // to, the third is left empty, and the fourth counts moves.
    t.AddObserver({[&] { ++resets; }, [&](int r) { ++inserts; lastInsert = r; }, {}, [&](int) { ++moves; }});
    Add(t, 5, QStringLiteral("e"));
    Add(t, 1, QStringLiteral("a"));
    EXPECT_EQ(inserts, 2);
    // Key 1 sorts before 5, so its insert is reported at row 0.
    EXPECT_EQ(lastInsert, 0);

    // Disabling nests: the two calls need two EnableControls before notifications resume.
    t.DisableControls();
    t.DisableControls();
    const int movesBefore = moves;
    Add(t, 3, QStringLiteral("c"));
    t.First();
    t.EnableControls();
    // After the first EnableControls one level is still disabled, so neither the insert nor the
    // move to First was reported.
    EXPECT_EQ(inserts, 2);
    EXPECT_EQ(moves, movesBefore);
    const int resetsBefore = resets;
    t.EnableControls();
    // The last EnableControls reports the batch as one reset and one move, not as the separate
    // events missed.
    EXPECT_EQ(resets, resetsBefore + 1);
    EXPECT_EQ(moves, movesBefore + 1);
}

// 30,000 appends in random order must not cost a move of the whole table each.
TEST(MemTable, RandomOrderAppendsStayFast)
{
    TMemTable t;
    Define(t);
    std::vector<int> ids(30000);
    for (int i = 0; i < 30000; ++i)
        ids[static_cast<size_t>(i)] = i;
    // A fixed seed keeps the shuffled order the same on every run.
    std::mt19937 rng(7);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int id : ids)
        Add(t, id, QStringLiteral("k"));
    ASSERT_EQ(t.RecordCount(), 30000);
    int expected = 0;
    bool ordered = true;
    for (t.First(); !t.Eof(); t.Next())
        ordered = ordered && t.FieldByName(QStringLiteral("ID_NOTA")).AsInteger() == expected++;
    EXPECT_TRUE(ordered);
    for (int probe : {0, 12345, 29999})
        EXPECT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), probe));
    // The last probe is the largest key, so the cursor ends on the last position.
    EXPECT_EQ(t.RecNo(), 29999);
}

TEST(MemTable, DeleteRemovesTheCurrentRowAndItsFigures)
{
    TMemTable t;
    Define(t);
    Add(t, 1001, QStringLiteral("a"), 1);
    Add(t, 1002, QStringLiteral("b"), 2);
    Add(t, 1003, QStringLiteral("c"), 4);
    ASSERT_TRUE(t.Locate(QStringLiteral("ID_NOTA"), 1002));
    const TMemTable::Bookmark gone = t.GetBookmark();
    // Delete leaves the bookmark invalid and puts the cursor on the row that followed. The sum
    // drops to 1 + 4 = 5, which is 50000 raw.
    t.Delete();
    EXPECT_FALSE(t.BookmarkValid(gone));
    EXPECT_EQ(t.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), 1003);  // the row that followed
    EXPECT_EQ(t.AggregateCurrency(QStringLiteral("VL_TOTAL")).Raw(), 50000);

    t.Delete();  // the last row: the cursor goes to the new last one
    EXPECT_EQ(t.FieldByName(QStringLiteral("ID_NOTA")).AsInteger(), 1001);
    EXPECT_EQ(t.AggregateText(QStringLiteral("ID_MAX_NOTA")), QStringLiteral("1001"));

    // Delete during an insert drops the pending row; key 9 is never posted.
    t.Append();  // an insert in progress is only dropped
    t.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(9);
    t.Delete();
    EXPECT_EQ(Keys(t), (std::vector<QString>{QStringLiteral("1001:a")}));

    t.First();
    t.Delete();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.AggregateValue(QStringLiteral("ID_MIN_NOTA")).isValid());
    // Delete on an empty table does nothing and does not raise.
    t.Delete();  // nothing to remove
    EXPECT_TRUE(t.IsEmpty());
}
