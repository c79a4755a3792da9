#pragma once

// In-memory tables: typed fields, rows kept in index order, a cursor with an edit buffer, kept-current
// aggregates and observers for the grids that show them.

#include "platform/core/currency.h"
#include "platform/core/exception.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace fiscal::dataset {

enum class FieldType { Integer, String, DateTime, Currency, Boolean };

// A column of the table. Texts longer than size are cut when stored unless cutToSize is off; an
// empty text is stored as an empty field.
// A calculated field is never computed: it always reads as empty.
struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;          // characters, texts only
    QString title;         // grid title; the name when empty
    int width = 0;         // display width in characters
    bool calculated = false;
    bool cutToSize = true;

    QString DisplayTitle() const { return title.isEmpty() ? name : title; }
};

enum class AggregateKind { Sum, Min, Max };

// A misuse of the table (unknown field, not in edit mode, closed table, bad value).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class TMemTable;

// Access to one field of the current row (or of the row being edited).
class TField {
public:
    const FieldDef& Def() const;
    const QString& FieldName() const { return Def().name; }
    int Index() const { return index_; }

    bool IsNull() const;
    // Empty values read as 0, "" and False, as the client datasets do.
    qint64 AsInteger() const;
    QString AsString() const;
    double AsDateTime() const;
    Currency AsCurrency() const;
    bool AsBoolean() const;
    QVariant Value() const;  // invalid when null; currency as its raw ten-thousandths

    void SetAsInteger(qint64 v) const;
    // Converted to the field's type; an integer field raises EConvertError for other text.
    void SetAsString(const QString& v) const;
    void SetAsDateTime(double v) const;
    void SetAsCurrency(Currency v) const;
    void SetAsBoolean(bool v) const;
    void Clear() const;

private:
    friend class TMemTable;
    TField(TMemTable* table, int index) : table_(table), index_(index) {}
    TMemTable* table_;
    int index_;
};

// Notifications of a table to what shows it; silent while controls are disabled.
struct TableObserver {
    std::function<void()> reset;                 // rows or order changed in many places
    std::function<void(int row)> inserted;       // a row appeared at this position
    std::function<void(int row)> updated;        // the row's values changed in place
    std::function<void(int row)> cursorMoved;    // the current row changed
};

// In-memory table: typed fields, rows kept in the order of one index field (equal keys in the
// order they were posted), a cursor, edit buffer and aggregates kept current.
class TMemTable {
public:
    enum class State { Inactive, Browse, Edit, Insert };
    using Bookmark = std::uint64_t;  // 0: none

    TMemTable();
    ~TMemTable();
    TMemTable(const TMemTable&) = delete;
    TMemTable& operator=(const TMemTable&) = delete;

    // Definition; only while the table is closed.
    void AddField(const FieldDef& def);
    void SetIndexFieldName(const QString& name);  // empty: insertion order
    void AddAggregate(const QString& name, AggregateKind kind, const QString& fieldName);

    // Opens the table empty (an open table loses its rows).
    void CreateDataSet();
    void Close();
    bool Active() const { return state_ != State::Inactive; }
    State GetState() const { return state_; }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef& FieldDefAt(int index) const { return fields_.at(static_cast<size_t>(index)); }
    int FieldIndex(const QString& name) const;  // -1 when unknown
    TField FieldByName(const QString& name);
    TField Fields(int index);

    int RecordCount() const { return static_cast<int>(rowsById_.size()); }
    bool IsEmpty() const { return rowsById_.empty(); }
    // Current row, 0-based; -1 on an empty table.
    int RecNo() const { return rowsById_.empty() ? -1 : cur_; }
    void SetRecNo(int row);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }

    void Append();
    void Edit();
    void Post();
    void Cancel();
    // Removes the current row (an edit in progress is dropped); the cursor stays at its position,
    // on the row that followed, or on the last row.
    void Delete();

    // Moves to the first row whose field equals the value; false (cursor unchanged) when none.
    // On the index field this is a binary search.
    bool Locate(const QString& fieldName, const QVariant& value);

    Bookmark GetBookmark() const;
    bool BookmarkValid(Bookmark b) const;
    void GotoBookmark(Bookmark b);

    // Nested; while disabled, observers hear nothing. The last EnableControls sends one reset.
    void DisableControls() { ++disabled_; }
    void EnableControls();
    bool ControlsDisabled() const { return disabled_ > 0; }

    // SUM, MIN or MAX over the non-empty values; invalid on an empty table. Currency sums are
    // exact (raw ten-thousandths).
    QVariant AggregateValue(const QString& name) const;
    // The aggregate as the grid field shows it: empty, or the value as text (currency "0.00").
    QString AggregateText(const QString& name) const;
    // A currency aggregate; zero on an empty table.
    Currency AggregateCurrency(const QString& name) const;

    // Values by position, without moving the cursor (grids).
    QVariant ValueAt(int row, int field) const;

    int AddObserver(TableObserver observer);
    void RemoveObserver(int id);

private:
    friend class TField;
    struct Row {
        Bookmark id = 0;
        std::uint64_t seq = 0;  // posting order, the tie-break among equal keys
        std::vector<QVariant> values;
    };
    struct RowLess {
        const TMemTable* table = nullptr;
        bool operator()(const Row* a, const Row* b) const;
    };
    using RowTree = __gnu_pbds::tree<Row*, __gnu_pbds::null_type, RowLess, __gnu_pbds::rb_tree_tag,
                                     __gnu_pbds::tree_order_statistics_node_update>;
    struct ValueLess {
        bool operator()(const QVariant& a, const QVariant& b) const;
    };
    struct Aggregate {
        QString name;
        AggregateKind kind;
        int field;
        std::int64_t sumInt = 0;     // integer and currency (raw)
        double sumDouble = 0;
        std::multiset<QVariant, ValueLess> values;  // MIN and MAX
    };

    int CompareKeys(const QVariant& a, const QVariant& b) const;
    void CheckActive() const;
    void CheckField(int index) const;
    QVariant Read(int field) const;
    void Write(int field, QVariant value);
    QVariant Convert(int field, const QVariant& value) const;
    const QVariant& KeyOf(const Row* row) const;
    int PositionOf(const Row* row) const;
    Row* RowAt(int position) const;
    void AggregateAdd(const Row& row, int sign);
    void SetCursor(int row);
    void Notify(const std::function<void(const TableObserver&)>& f) const;

    std::vector<FieldDef> fields_;
    int indexField_ = -1;
    QString indexName_;
    std::vector<Aggregate> aggregates_;

    std::unordered_map<Bookmark, std::unique_ptr<Row>> rowsById_;
    std::unique_ptr<RowTree> order_;
    Bookmark nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
    int cur_ = 0;
    Row* curRow_ = nullptr;
    bool eof_ = true;
    bool bof_ = true;
    State state_ = State::Inactive;
    std::vector<QVariant> buffer_;

    int disabled_ = 0;
    std::map<int, TableObserver> observers_;
    int nextObserver_ = 1;
};

}  // namespace fiscal::dataset
