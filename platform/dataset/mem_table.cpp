/*
 * Implements the in-memory table behind TField: each TField read or write goes through TMemTable's
 * Read and Write, which use the edit buffer while editing or inserting and the current row
 * otherwise. Rows are owned by rowsById_, keyed by bookmark id. order_ is an order-statistics tree
 * of row pointers sorted by index key, then by posting sequence, so positions turn into rows and
 * back in logarithmic time. Post moves the buffer into a new or existing row, re-places it in the
 * tree when its key changed and updates the aggregates around the change. Navigation posts any
 * pending edit first, and observers hear changes through Notify.
 */
#include "platform/dataset/mem_table.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

namespace fiscal::dataset {

namespace {

const QDate kDateZero(1899, 12, 30);

QString DateTimeText(double v)
{
    // floor splits whole days also for negative values: -0.25 gives day -1 plus 0.75 of a day,
    // that is 29/12/1899 18:00:00.
    const double days = std::floor(v);
    qint64 msecs = std::llround((v - days) * 86400000.0);
    QDate d = kDateZero.addDays(static_cast<qint64>(days));
    // Rounding to milliseconds can reach a whole day (a fraction of 0.9999999999 rounds to
    // 86400000), which QTime cannot hold, so it rolls over to 00:00:00 of the next day.
    if (msecs >= 86400000) {
        d = d.addDays(1);
        msecs -= 86400000;
    }
    const QTime t = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs));
    // Milliseconds are not shown.
    return d.toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(' ') + t.toString(QStringLiteral("HH:mm:ss"));
}

// Accepts a full date and time, or a date alone taken as midnight; anything else answers false.
bool ParseDateTime(const QString& text, double& out)
{
    const QString s = text.trimmed();
    QDateTime dt = QDateTime::fromString(s, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime(QDate::fromString(s, QStringLiteral("dd/MM/yyyy")), QTime(0, 0));
    if (!dt.isValid())
        return false;
    // This is the inverse of DateTimeText: "31/12/1899 12:00:00" gives 1 + 43200000 / 86400000 =
    // 1.5.
    out = static_cast<double>(kDateZero.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
    return true;
}

// pt-BR number text with the fewest decimals (at most four).
QString CurrencyText(Currency c)
{
    const std::int64_t raw = c.Raw();
    const bool neg = raw < 0;
    // The magnitude is taken in unsigned arithmetic, so that even the most negative raw value
    // negates without signed overflow.
    const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    // Example: raw -12500 gives the whole part 1 and the fraction "2500", which is cut to "25", so
    // the text is "-1,25". Raw 30000 gives "3" with no comma. No thousands separator is added.
    QString text = QString::number(mag / 10000);
    QString frac = QStringLiteral("%1").arg(mag % 10000, 4, 10, QLatin1Char('0'));
    while (frac.endsWith(QLatin1Char('0')))
        frac.chop(1);
    if (!frac.isEmpty())
        text += QLatin1Char(',') + frac;
    return neg ? QLatin1Char('-') + text : text;
}

}  // namespace

// ---- TField ----

const FieldDef& TField::Def() const { return table_->FieldDefAt(index_); }

// Null is an invalid variant from Read: a calculated field, or a table with no current row, reads
// as null too.
bool TField::IsNull() const { return !table_->Read(index_).isValid(); }

qint64 TField::AsInteger() const
{
    const QVariant v = table_->Read(index_);
    if (!v.isValid())
        return 0;
    // The setters store one variant type for each field type (qlonglong, QString, double or bool),
    // so each case converts from the type it expects.
    switch (Def().type) {
    case FieldType::Integer:
        return v.toLongLong();
    case FieldType::Boolean:
        return v.toBool() ? 1 : 0;
    case FieldType::Currency:
        // The currency's value is rounded to the nearest whole number with std::llround.
        return static_cast<qint64>(std::llround(Currency::FromRaw(v.toLongLong()).ToDouble()));
    case FieldType::DateTime:
        // The cast truncates toward zero: 1.75 gives 1, and -0.25 gives 0.
        return static_cast<qint64>(v.toDouble());
    case FieldType::String: {
        bool ok = false;
        // The text is trimmed before parsing, but the error message quotes the text as stored.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' não é um valor inteiro válido").arg(v.toString()));
        return n;
    }
    }
    return 0;
}

QString TField::AsString() const
{
    const QVariant v = table_->Read(index_);
    if (!v.isValid())
        return QString();
    switch (Def().type) {
    case FieldType::Integer:
        return QString::number(v.toLongLong());
    case FieldType::String:
        return v.toString();
    case FieldType::DateTime:
        return DateTimeText(v.toDouble());
    case FieldType::Currency:
        return CurrencyText(Currency::FromRaw(v.toLongLong()));
    case FieldType::Boolean:
        // Boolean texts are the English "True" and "False", whatever the language of the messages.
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    }
    return QString();
}

double TField::AsDateTime() const
{
    const QVariant v = table_->Read(index_);
    // A null field answers 0 before the type is checked, so a null field of any type does not
    // throw.
    if (!v.isValid())
        return 0;
    if (Def().type != FieldType::DateTime)
        throw EDatabaseError(QStringLiteral("Campo '%1' não é de data e hora").arg(FieldName()));
    return v.toDouble();
}

Currency TField::AsCurrency() const
{
    const QVariant v = table_->Read(index_);
    if (!v.isValid())
        return Currency();
    switch (Def().type) {
    case FieldType::Currency:
        return Currency::FromRaw(v.toLongLong());
    case FieldType::Integer:
        // An integer field goes through Currency's integer constructor.
        return Currency(static_cast<std::int64_t>(v.toLongLong()));
    default:
        throw EDatabaseError(QStringLiteral("Campo '%1' não é numérico").arg(FieldName()));
    }
}

// As in AsDateTime and AsCurrency, null is tested before the type, so a null field of any type
// answers false.
bool TField::AsBoolean() const
{
    const QVariant v = table_->Read(index_);
    if (!v.isValid())
        return false;
    switch (Def().type) {
    case FieldType::Boolean:
        return v.toBool();
    case FieldType::Integer:
        return v.toLongLong() != 0;
    default:
        throw EDatabaseError(QStringLiteral("Campo '%1' não é lógico").arg(FieldName()));
    }
}

QVariant TField::Value() const { return table_->Read(index_); }

void TField::SetAsInteger(qint64 v) const
{
    // Each case writes the variant type that its field type keeps. Write throws when the table is
    // not in edit or insert mode, or when the field is calculated.
    switch (Def().type) {
    case FieldType::Integer:
        table_->Write(index_, QVariant::fromValue<qlonglong>(v));
        return;
    case FieldType::Currency:
        table_->Write(index_, QVariant::fromValue<qlonglong>(Currency(static_cast<std::int64_t>(v)).Raw()));
        return;
    case FieldType::String:
        table_->Write(index_, QString::number(v));
        return;
    case FieldType::Boolean:
        // Any nonzero number is true.
        table_->Write(index_, v != 0);
        return;
    case FieldType::DateTime:
        // The number is taken as a count of days, with the time at midnight.
        table_->Write(index_, static_cast<double>(v));
        return;
    }
}

void TField::SetAsString(const QString& v) const
{
    const FieldType type = Def().type;
    // A text field takes the text unchanged; Write then cuts it to size and turns "" into null.
    if (type == FieldType::String) {
        table_->Write(index_, v);
        return;
    }
    // Only exactly empty text clears a field of another type. Text of blanks alone is trimmed to
    // "" and then fails, so it throws for an integer field.
    if (v.isEmpty()) {
        table_->Write(index_, QVariant());
        return;
    }
    switch (type) {
    case FieldType::Integer: {
        bool ok = false;
        const qint64 n = v.trimmed().toLongLong(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' não é um valor inteiro válido").arg(v));
        table_->Write(index_, QVariant::fromValue<qlonglong>(n));
        return;
    }
    case FieldType::DateTime: {
        double d = 0;
        if (!ParseDateTime(v, d))
            throw EConvertError(QStringLiteral("'%1' não é uma data e hora válida").arg(v));
        table_->Write(index_, d);
        return;
    }
    case FieldType::Currency: {
        QString t = v.trimmed();
        // Dots are dropped as thousands separators and the comma becomes the decimal point:
        // "1.234,56" reads as 1234.56. A dot is always taken this way, so "1.5" reads as 15.
        t.remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' não é um valor monetário válido").arg(v));
        table_->Write(index_, QVariant::fromValue<qlonglong>(Currency(d).Raw()));
        return;
    }
    case FieldType::Boolean: {
        // After trimming and upper-casing, any text starting with T or F ("true", "Falso") is
        // accepted, as are "1" and "0". "Sim" throws.
        const QString t = v.trimmed().toUpper();
        if (t.startsWith(QLatin1Char('T')) || t == QLatin1String("1"))
            table_->Write(index_, true);
        else if (t.startsWith(QLatin1Char('F')) || t == QLatin1String("0"))
            table_->Write(index_, false);
        else
            throw EConvertError(QStringLiteral("'%1' não é um valor lógico válido").arg(v));
        return;
    }
    // Listed only to complete the switch; text fields returned above.
    case FieldType::String:
        break;
    }
}

void TField::SetAsDateTime(double v) const
{
    // These typed setters do no conversion. The type is checked before Write, so a wrong type
    // throws EDatabaseError even outside edit mode.
    if (Def().type != FieldType::DateTime)
        throw EDatabaseError(QStringLiteral("Campo '%1' não é de data e hora").arg(FieldName()));
    table_->Write(index_, v);
}

void TField::SetAsCurrency(Currency v) const
{
    if (Def().type != FieldType::Currency)
        throw EDatabaseError(QStringLiteral("Campo '%1' não é monetário").arg(FieldName()));
    table_->Write(index_, QVariant::fromValue<qlonglong>(v.Raw()));
}

void TField::SetAsBoolean(bool v) const
{
    if (Def().type != FieldType::Boolean)
        throw EDatabaseError(QStringLiteral("Campo '%1' não é lógico").arg(FieldName()));
    table_->Write(index_, v);
}

// Clearing still needs edit or insert mode, because Write checks for it.
void TField::Clear() const { table_->Write(index_, QVariant()); }

// ---- ordering ----

bool TMemTable::ValueLess::operator()(const QVariant& a, const QVariant& b) const
{
    // The comparison follows a's type and converts b to it; values of one field share a type, so
    // both sides match. false sorts before true, and other types compare as text.
    switch (a.typeId()) {
    case QMetaType::LongLong:
        return a.toLongLong() < b.toLongLong();
    case QMetaType::Double:
        return a.toDouble() < b.toDouble();
    case QMetaType::Bool:
        return !a.toBool() && b.toBool();
    default:
        return a.toString() < b.toString();
    }
}

int TMemTable::CompareKeys(const QVariant& a, const QVariant& b) const
{
    // Nulls sort first, and two nulls are equal: a null against a value gives 0 - 1 = -1.
    if (!a.isValid() || !b.isValid())
        return (a.isValid() ? 1 : 0) - (b.isValid() ? 1 : 0);  // empty first
    const ValueLess less;
    if (less(a, b))
        return -1;
    return less(b, a) ? 1 : 0;
}

const QVariant& TMemTable::KeyOf(const Row* row) const
{
    // Meaningful only when indexField_ >= 0; callers test that first.
    return row->values[static_cast<size_t>(indexField_)];
}

bool TMemTable::RowLess::operator()(const Row* a, const Row* b) const
{
    // Ties on the key fall to seq, which is unique for each posted row. The tree is a set, so
    // without the tie-break a row whose key equals another's would be treated as a duplicate.
    if (table->indexField_ >= 0) {
        const int c = table->CompareKeys(table->KeyOf(a), table->KeyOf(b));
        if (c != 0)
            return c < 0;
    }
    return a->seq < b->seq;
}

// ---- definition and state ----

TMemTable::TMemTable() : order_(std::make_unique<RowTree>(RowLess{this})) {}

TMemTable::~TMemTable() = default;

void TMemTable::AddField(const FieldDef& def)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Não é possível alterar os campos de uma tabela aberta"));
    // FieldIndex ignores case, so "Total" and "TOTAL" clash.
    if (FieldIndex(def.name) >= 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' duplicado").arg(def.name));
    fields_.push_back(def);
    // Resolves an index name set before its field existed, so SetIndexFieldName may come before
    // the matching AddField.
    if (indexField_ < 0 && !indexName_.isEmpty())
        indexField_ = FieldIndex(indexName_);
}

void TMemTable::SetIndexFieldName(const QString& name)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Não é possível alterar o índice de uma tabela aberta"));
    indexName_ = name;
    // An unknown name leaves -1 with indexName_ kept; CreateDataSet throws unless a later AddField
    // supplies the field.
    indexField_ = name.isEmpty() ? -1 : FieldIndex(name);
}

void TMemTable::AddAggregate(const QString& name, AggregateKind kind, const QString& fieldName)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Não é possível alterar os agregados de uma tabela aberta"));
    const int f = FieldIndex(fieldName);
    if (f < 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(fieldName));
    const FieldType t = fields_[static_cast<size_t>(f)].type;
    // Only integer, currency and date-time fields can be summed; Min and Max take any type.
    if (kind == AggregateKind::Sum && (t == FieldType::String || t == FieldType::Boolean))
        throw EDatabaseError(QStringLiteral("Campo '%1' não pode ser somado").arg(fieldName));
    Aggregate a{name, kind, f, 0, 0, {}};
    aggregates_.push_back(std::move(a));
}

void TMemTable::CreateDataSet()
{
    // The index name must have been resolved to a field by now.
    if (!indexName_.isEmpty() && indexField_ < 0)
        throw EDatabaseError(QStringLiteral("Campo de índice '%1' não encontrado").arg(indexName_));
    // nextId_ and nextSeq_ are not reset, so a bookmark from an earlier opening never matches a
    // new row.
    order_ = std::make_unique<RowTree>(RowLess{this});
    rowsById_.clear();
    for (Aggregate& a : aggregates_) {
        a.sumInt = 0;
        a.sumDouble = 0;
        a.values.clear();
    }
    buffer_.clear();
    state_ = State::Browse;
    cur_ = 0;
    curRow_ = nullptr;
    eof_ = bof_ = true;
    Notify([](const TableObserver& o) { if (o.reset) o.reset(); });
}

void TMemTable::Close()
{
    // Same reset as CreateDataSet, but the table ends inactive and the index name is not checked.
    order_ = std::make_unique<RowTree>(RowLess{this});
    rowsById_.clear();
    for (Aggregate& a : aggregates_) {
        a.sumInt = 0;
        a.sumDouble = 0;
        a.values.clear();
    }
    buffer_.clear();
    state_ = State::Inactive;
    cur_ = 0;
    curRow_ = nullptr;
    eof_ = bof_ = true;
    Notify([](const TableObserver& o) { if (o.reset) o.reset(); });
}

int TMemTable::FieldIndex(const QString& name) const
{
    // A linear search ignoring case; it answers the first match.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

TField TMemTable::FieldByName(const QString& name)
{
    const int i = FieldIndex(name);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(name));
    return TField(this, i);
}

TField TMemTable::Fields(int index)
{
    CheckField(index);
    return TField(this, index);
}

void TMemTable::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Operação não permitida numa tabela fechada"));
}

void TMemTable::CheckField(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(QStringLiteral("Índice de campo fora do intervalo: %1").arg(index));
}

QVariant TMemTable::Read(int field) const
{
    CheckActive();
    // The index is not checked here: TField indices come from FieldByName, Fields or a checked
    // index inside Locate.
    const FieldDef& def = fields_[static_cast<size_t>(field)];
    if (def.calculated)
        return QVariant();
    // While editing or inserting, TField sees the pending values in the buffer rather than the
    // stored row.
    if (state_ == State::Edit || state_ == State::Insert)
        return buffer_[static_cast<size_t>(field)];
    // In Browse on an empty table there is no current row.
    if (!curRow_)
        return QVariant();
    return curRow_->values[static_cast<size_t>(field)];
}

void TMemTable::Write(int field, QVariant value)
{
    CheckActive();
    const FieldDef& def = fields_[static_cast<size_t>(field)];
    if (state_ != State::Edit && state_ != State::Insert)
        throw EDatabaseError(QStringLiteral("A tabela não está em modo de edição ou inclusão"));
    if (def.calculated)
        throw EDatabaseError(QStringLiteral("Campo '%1' não pode ser alterado").arg(def.name));
    // Example: with size 3 and cutToSize on, "ABCDE" is stored as "ABC", and "" is stored as null.
    if (def.type == FieldType::String && value.isValid()) {
        QString s = value.toString();
        if (def.cutToSize && def.size > 0 && s.size() > def.size)
            s.truncate(def.size);
        value = s.isEmpty() ? QVariant() : QVariant(s);  // an empty text is an empty field
    }
    buffer_[static_cast<size_t>(field)] = std::move(value);
}

// ---- rows and cursor ----

TMemTable::Row* TMemTable::RowAt(int position) const
{
    // Out-of-range positions give nullptr, which ValueAt turns into null.
    if (position < 0 || position >= RecordCount())
        return nullptr;
    // find_by_order walks the tree's subtree sizes, so a position costs logarithmic time.
    return *order_->find_by_order(static_cast<size_t>(position));
}

int TMemTable::PositionOf(const Row* row) const
{
    // order_of_key counts the rows that sort before this one. The comparator never calls two rows
    // equal, so the count is the row's own 0-based position. The cast is needed because the tree's
    // keys are non-const Row pointers.
    return static_cast<int>(order_->order_of_key(const_cast<Row*>(row)));
}

void TMemTable::SetCursor(int row)
{
    const int n = RecordCount();
    if (n == 0) {
        cur_ = 0;
        curRow_ = nullptr;
        eof_ = bof_ = true;
    } else {
        // Out-of-range requests are clamped: with 5 rows, 7 goes to 4 and -2 goes to 0. Eof and
        // Bof are left to the callers except on an empty table.
        cur_ = std::clamp(row, 0, n - 1);
        curRow_ = RowAt(cur_);
    }
    const int at = cur_;
    Notify([at](const TableObserver& o) { if (o.cursorMoved) o.cursorMoved(at); });
}

void TMemTable::SetRecNo(int row)
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    // Staying on the same row neither notifies nor touches Eof and Bof.
    if (row == cur_ && curRow_)
        return;
    SetCursor(row);
    eof_ = bof_ = IsEmpty();
}

void TMemTable::First()
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    SetCursor(0);
    bof_ = true;
    eof_ = IsEmpty();
}

void TMemTable::Last()
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    SetCursor(RecordCount() - 1);
    // Eof is set while on the last row, so a backward loop on Bof still starts there.
    eof_ = true;
    bof_ = IsEmpty();
}

void TMemTable::Next()
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    bof_ = false;
    // On the last row Eof is set without moving or notifying. A loop of First, then "while not
    // Eof: use the row, Next" therefore visits each row once.
    if (cur_ + 1 >= RecordCount()) {
        eof_ = true;
        return;
    }
    SetCursor(cur_ + 1);
    eof_ = false;
}

void TMemTable::Prior()
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    eof_ = false;
    // Mirrors Next: on the first row only Bof is set.
    if (cur_ <= 0) {
        bof_ = true;
        return;
    }
    SetCursor(cur_ - 1);
    bof_ = false;
}

void TMemTable::Append()
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    // The cursor and curRow_ stay where they were until Post places the new row.
    buffer_.assign(fields_.size(), QVariant());
    state_ = State::Insert;
}

void TMemTable::Edit()
{
    CheckActive();
    // A second Edit keeps the buffer already being edited.
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    // A cursor with no row means the table is empty.
    if (!curRow_) {  // editing an empty table appends, as the client datasets do
        Append();
        return;
    }
    buffer_ = curRow_->values;
    state_ = State::Edit;
}

void TMemTable::Cancel()
{
    CheckActive();
    if (state_ == State::Edit || state_ == State::Insert) {
        // The cursor stays on its row; nothing is written.
        buffer_.clear();
        state_ = State::Browse;
    }
}

void TMemTable::Post()
{
    CheckActive();
    if (state_ == State::Browse)
        return;
    if (state_ == State::Insert) {
        // Bookmark ids and sequence numbers only grow. The new row lands at its key's place in the
        // tree, not necessarily at the end.
        auto row = std::make_unique<Row>();
        row->id = nextId_++;
        row->seq = nextSeq_++;
        row->values = std::move(buffer_);
        Row* r = row.get();
        rowsById_.emplace(r->id, std::move(row));
        order_->insert(r);
        AggregateAdd(*r, +1);
        buffer_.clear();
        state_ = State::Browse;
        // The position is read after the insert. Observers hear inserted before SetCursor's
        // cursorMoved.
        const int pos = PositionOf(r);
        Notify([pos](const TableObserver& o) { if (o.inserted) o.inserted(pos); });
        SetCursor(pos);
        eof_ = bof_ = false;
        return;
    }
    // Edit
    Row* r = curRow_;
    // In Edit state curRow_ is always set, because Edit enters that state only on a current row.
    const bool keyChanged = indexField_ >= 0 &&
        CompareKeys(KeyOf(r), buffer_[static_cast<size_t>(indexField_)]) != 0;
    // The old values are taken out of the aggregates before the buffer replaces them, and the new
    // ones are added afterwards.
    AggregateAdd(*r, -1);
    if (keyChanged) {
        // The row must leave the tree while it still holds its old key, because the tree finds it
        // through the comparator, which reads the key.
        order_->erase(r);
        r->values = std::move(buffer_);
        r->seq = nextSeq_++;  // a moved row goes after the rows already holding its new key
        order_->insert(r);
    } else {
        r->values = std::move(buffer_);
    }
    AggregateAdd(*r, +1);
    buffer_.clear();
    state_ = State::Browse;
    if (keyChanged) {
        // A row that moved changes many positions, so observers get a reset and the cursor follows
        // the row.
        Notify([](const TableObserver& o) { if (o.reset) o.reset(); });
        SetCursor(PositionOf(r));
    } else {
        const int pos = cur_;
        Notify([pos](const TableObserver& o) { if (o.updated) o.updated(pos); });
    }
}

void TMemTable::Delete()
{
    CheckActive();
    // During an insert only the pending row is dropped; no stored row is deleted.
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (!curRow_)
        return;
    Row* r = curRow_;
    const int pos = cur_;
    // Order matters here: the aggregates and the tree read the row's values, so both run before
    // rowsById_.erase frees the row.
    AggregateAdd(*r, -1);
    order_->erase(r);
    curRow_ = nullptr;
    rowsById_.erase(r->id);
    Notify([](const TableObserver& o) { if (o.reset) o.reset(); });
    // Clamping keeps the cursor on the follower now at the same position. Deleting the last of 5
    // rows (position 4) lands on the new last row, position 3.
    SetCursor(pos);
    eof_ = bof_ = IsEmpty();
}

bool TMemTable::Locate(const QString& fieldName, const QVariant& value)
{
    CheckActive();
    const int f = FieldIndex(fieldName);
    if (f < 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' não encontrado").arg(fieldName));
    // The pending edit is posted before the search, so the buffer can be borrowed below.
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    if (fields_[static_cast<size_t>(f)].calculated)
        return false;

    // The value in the field's own form: a value that the field cannot hold matches no row.
    QVariant probe;
    // An empty text for a non-text field, like any null value, leaves the probe null, so it
    // matches rows where the field is empty. For a text field, Write turns "" into null as well.
    if (value.isValid() && !(value.typeId() == QMetaType::QString && value.toString().isEmpty() &&
                             fields_[static_cast<size_t>(f)].type != FieldType::String)) {
        // The value is converted by borrowing the edit buffer in Insert state, so that the TField
        // setters' Write is accepted. The converted value is then read back, and the buffer and
        // state are restored on both paths.
        std::vector<QVariant> saved = std::move(buffer_);
        const State savedState = state_;
        buffer_.assign(fields_.size(), QVariant());
        state_ = State::Insert;
        try {
            TField field(this, f);
            switch (value.typeId()) {
            case QMetaType::Bool:
                field.SetAsBoolean(value.toBool());
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                field.SetAsInteger(value.toLongLong());
                break;
            case QMetaType::Double:
                if (fields_[static_cast<size_t>(f)].type == FieldType::Currency)
                    field.SetAsCurrency(Currency(value.toDouble()));
                else if (fields_[static_cast<size_t>(f)].type == FieldType::DateTime)
                    field.SetAsDateTime(value.toDouble());
                else
                    field.SetAsString(QString::number(value.toDouble()));
                break;
            default:
                field.SetAsString(value.toString());
                break;
            }
            probe = buffer_[static_cast<size_t>(f)];
        } catch (const Exception&) {
            buffer_ = std::move(saved);
            state_ = savedState;
            return false;
        }
        buffer_ = std::move(saved);
        state_ = savedState;
    }

    if (f == indexField_) {
        // The probe row is full width because KeyOf indexes into values. Its seq 0 sorts before
        // every real row (seqs start at 1), so lower_bound finds the earliest-posted row with that
        // key.
        Row key;
        key.values.assign(fields_.size(), QVariant());
        key.values[static_cast<size_t>(f)] = probe;
        key.seq = 0;
        const auto it = order_->lower_bound(&key);
        if (it == order_->end() || CompareKeys(KeyOf(*it), probe) != 0)
            return false;
        SetCursor(PositionOf(*it));
        eof_ = bof_ = false;
        return true;
    }
    int pos = 0;
    // Otherwise the rows are scanned in tree order, so the first match is the first as displayed.
    for (auto it = order_->begin(); it != order_->end(); ++it, ++pos) {
        const QVariant& v = (*it)->values[static_cast<size_t>(f)];
        // A null probe matches only nulls; two values are compared with CompareKeys.
        if (v.isValid() == probe.isValid() && (!v.isValid() || CompareKeys(v, probe) == 0)) {
            SetCursor(pos);
            eof_ = bof_ = false;
            return true;
        }
    }
    return false;
}

// Ids are unique over the table's whole life, so a bookmark of a deleted row stays invalid.
TMemTable::Bookmark TMemTable::GetBookmark() const { return curRow_ ? curRow_->id : 0; }

bool TMemTable::BookmarkValid(Bookmark b) const { return rowsById_.count(b) != 0; }

void TMemTable::GotoBookmark(Bookmark b)
{
    CheckActive();
    const auto it = rowsById_.find(b);
    // An unknown bookmark throws before any pending edit is posted.
    if (it == rowsById_.end())
        throw EDatabaseError(QStringLiteral("Registro não encontrado"));
    if (state_ == State::Edit || state_ == State::Insert)
        Post();
    SetCursor(PositionOf(it->second.get()));
    eof_ = bof_ = false;
}

void TMemTable::EnableControls()
{
    // Calls beyond the matching DisableControls are ignored.
    if (disabled_ == 0)
        return;
    // Notifications during the disabled period were dropped, not queued, so a reset and the
    // current position are sent instead.
    if (--disabled_ == 0) {
        Notify([](const TableObserver& o) { if (o.reset) o.reset(); });
        const int at = cur_;
        Notify([at](const TableObserver& o) { if (o.cursorMoved) o.cursorMoved(at); });
    }
}

// ---- aggregates ----

void TMemTable::AggregateAdd(const Row& row, int sign)
{
    for (Aggregate& a : aggregates_) {
        const QVariant& v = row.values[static_cast<size_t>(a.field)];
        // Nulls are skipped, so they count neither in sums nor in the emptiness test of
        // AggregateValue.
        if (!v.isValid() || fields_[static_cast<size_t>(a.field)].calculated)
            continue;
        if (a.kind == AggregateKind::Sum) {
            // Date-times are summed as doubles; integers and raw currency are summed in int64.
            // Currency 1,25 plus 2,50 is 12500 + 25000 = 37500 raw.
            if (fields_[static_cast<size_t>(a.field)].type == FieldType::DateTime)
                a.sumDouble += sign * v.toDouble();
            else
                a.sumInt += sign * v.toLongLong();
        }
        // Every non-null value is kept, for all kinds: the multiset gives Min and Max and also
        // shows whether any value exists.
        if (sign > 0) {
            a.values.insert(v);
        } else {
            // Only one equal copy is removed, so duplicates stay counted.
            const auto it = a.values.find(v);
            if (it != a.values.end())
                a.values.erase(it);
        }
    }
}

QVariant TMemTable::AggregateValue(const QString& name) const
{
    for (const Aggregate& a : aggregates_) {
        // Names are matched ignoring case, and the first match wins.
        if (a.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // A sum over rows that are all null is null, not 0.
        if (!Active() || a.values.empty())
            return QVariant();
        switch (a.kind) {
        case AggregateKind::Sum:
            if (fields_[static_cast<size_t>(a.field)].type == FieldType::DateTime)
                return a.sumDouble;
            return QVariant::fromValue<qlonglong>(a.sumInt);
        case AggregateKind::Min:
            // The multiset is ordered by ValueLess, so its ends are the minimum and the maximum.
            return *a.values.begin();
        case AggregateKind::Max:
            return *a.values.rbegin();
        }
    }
    // Only an unknown name gets here.
    throw EDatabaseError(QStringLiteral("Agregado '%1' não encontrado").arg(name));
}

QString TMemTable::AggregateText(const QString& name) const
{
    const QVariant v = AggregateValue(name);
    if (!v.isValid())
        return QString();
    for (const Aggregate& a : aggregates_) {
        if (a.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        switch (fields_[static_cast<size_t>(a.field)].type) {
        case FieldType::Currency:
            // A currency sum of raw 37500 is shown as "3,75".
            return CurrencyText(Currency::FromRaw(v.toLongLong()));
        case FieldType::DateTime:
            return DateTimeText(v.toDouble());
        case FieldType::Boolean:
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        default:
            return v.toString();
        }
    }
    return QString();
}

Currency TMemTable::AggregateCurrency(const QString& name) const
{
    const QVariant v = AggregateValue(name);
    // An unknown name still throws, from AggregateValue.
    return v.isValid() ? Currency::FromRaw(v.toLongLong()) : Currency();
}

QVariant TMemTable::ValueAt(int row, int field) const
{
    // Reads stored rows only, never the edit buffer, and does not require the table to be open: a
    // closed table has no rows, so it answers null.
    CheckField(field);
    if (fields_[static_cast<size_t>(field)].calculated)
        return QVariant();
    const Row* r = RowAt(row);
    return r ? r->values[static_cast<size_t>(field)] : QVariant();
}

// ---- observers ----

int TMemTable::AddObserver(TableObserver observer)
{
    // Ids start at 1 and are never reused. std::map keeps observers in registration order, which
    // is the order Notify calls them.
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

// An unknown id is ignored.
void TMemTable::RemoveObserver(int id) { observers_.erase(id); }

void TMemTable::Notify(const std::function<void(const TableObserver&)>& f) const
{
    // While disabled, notifications are dropped rather than queued; EnableControls makes up for
    // them with a reset.
    if (disabled_ > 0)
        return;
    for (const auto& [id, o] : observers_)
        f(o);
}

}  // namespace fiscal::dataset
