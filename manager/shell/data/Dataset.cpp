/*
 * Holds the whole result of a statement in memory, moves a current row over it and writes one
 * changed row at a time back to a single table. open() reads the rows and resolves the key names
 * to field indexes; edit() or insert() starts a change, setValue() marks fields, and post(),
 * cancel() or remove() ends it. post() and remove() send their SQL through write(), which finds an
 * existing row by its values as read. state_ decides which calls are allowed, and observers are
 * told once the members agree with each other.
 */
#include "Dataset.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>

#include "SqlStatement.h"
#include "UNTLanguage.h"

namespace {

using orvado::Value;
using orvado::ValueKind;

std::u16string Number(int64_t n) {
    return orvado::FromUtf8(std::to_string(n));
}

// The texts users see of a failed post (string resources).
constexpr int32_t kRowChanged = 2194;
constexpr int32_t kTextTooLong = 2195;
constexpr int32_t kAmbiguousKey = 2199;

std::u16string Text(int32_t id, const QStringList& arguments) {
    return FormatLanguageString(id, arguments).toStdU16String();
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(a.data()), static_cast<qsizetype>(a.size()))
               .compare(QString::fromRawData(reinterpret_cast<const QChar*>(b.data()),
                                             static_cast<qsizetype>(b.size())),
                        Qt::CaseInsensitive) == 0;
}

// Used when no field is declared. Currency and decimal columns become floating point, and an
// unlisted type is read as text.
FieldType TypeOfColumn(int32_t dbType) {
    namespace t = orvado::dbtype;
    switch (dbType) {
        case t::I1:
        case t::I2:
        case t::I4:
        case t::I8:
        case t::UI1:
        case t::UI2:
        case t::UI4:
        case t::UI8:
            return FieldType::Integer;
        case t::R4:
        case t::R8:
        case t::Cy:
        case t::Decimal:
        case t::Numeric:
            return FieldType::Float;
        case t::Bool:
            return FieldType::Boolean;
        case t::Date:
        case t::DbDate:
        case t::DbTime:
        case t::DbTimestamp:
            return FieldType::DateTime;
        default:
            return FieldType::Text;
    }
}

// Characters as the database counts them: a surrogate pair is one.
size_t Characters(std::u16string_view text) {
    // Counts the UTF-16 units less the low halves of pairs: a letter followed by one pair is 3
    // units but 2 characters.
    return text.size() - static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char16_t c) {
               return c >= 0xDC00 && c <= 0xDFFF;
           }));
}

bool TextsMatch(std::u16string_view a, std::u16string_view b, Dataset::Match match) {
    if (match == Dataset::Match::Exact) {
        return a == b;
    }
    return SameName(a, b);
}

// Whether a row's value equals the one sought (already in the field's type).
bool Matches(const FieldDef& field, const Value& held, const Value& sought, Dataset::Match match) {
    if (held.Kind() == sought.Kind()) {
        return held.Kind() == ValueKind::Text ? TextsMatch(held.AsText(), sought.AsText(), match) : held == sought;
    }
    if (held.IsNull() || sought.IsNull()) {
        return false;
    }
    // A held value of another kind is converted to the field's type first, and one that cannot be
    // converted is no match.
    try {
        const Value same = Coerced(field, held);
        return same.Kind() == ValueKind::Text ? TextsMatch(same.AsText(), sought.AsText(), match) : same == sought;
    } catch (const DatasetError&) {
        return false;
    }
}

}  // namespace

// The statement that reads the rows, and the writing statements by their column sets.
struct Dataset::Statements {
    std::unique_ptr<SqlStatement> select;
    // setUpdateTable empties this, because the table's name is part of each text.
    std::map<std::string, orvado::Command> writes;
};

// --- fields -----------------------------------------------------------------------------------------

const FieldDef& DatasetField::def() const {
    return dataset_->fieldDef(index_);
}

const orvado::Value& DatasetField::value() const {
    // Looked up at each call, so a DatasetField kept over a move reads the row that is current
    // then.
    return dataset_->value(index_);
}

bool DatasetField::isNull() const {
    const Value& v = value();
    return v.IsNull() || v.IsEmpty();
}

// The typed readers share one rule: null gives the type's empty value (here an empty text, below
// 0, false or a default Timestamp), and a value that does not convert throws DatasetError.
std::u16string DatasetField::asText() const {
    if (isNull()) {
        return {};
    }
    return Coerced(FieldDef{def().name, FieldType::Text, 0}, value()).AsText();
}

int64_t DatasetField::asInteger() const {
    return isNull() ? 0 : Coerced(FieldDef{def().name, FieldType::Integer, 0}, value()).AsInt();
}

double DatasetField::asFloat() const {
    return isNull() ? 0.0 : Coerced(FieldDef{def().name, FieldType::Float, 0}, value()).AsDouble();
}

bool DatasetField::asBoolean() const {
    return isNull() ? false : Coerced(FieldDef{def().name, FieldType::Boolean, 0}, value()).AsBool();
}

orvado::Timestamp DatasetField::asDateTime() const {
    if (isNull()) {
        return orvado::Timestamp{};
    }
    const Value& v = value();
    if (v.Kind() == ValueKind::Timestamp) {
        return v.AsTimestamp();
    }
    return Coerced(FieldDef{def().name, FieldType::DateTime, 0}, v).AsTimestamp();
}

void DatasetField::setValue(orvado::Value value) const {
    dataset_->setValue(index_, std::move(value));
}

const orvado::Value& CalcRow::value(std::u16string_view field) const {
    return values_[static_cast<size_t>(dataset_.requireField(field))];
}

// Refuses stored fields, so that onCalcFields cannot change a value without post() knowing it as
// modified.
void CalcRow::set(std::u16string_view calculatedField, orvado::Value value) {
    const int index = dataset_.requireField(calculatedField);
    if (!dataset_.isCalculated(index)) {
        throw DatasetError(DatasetError::Kind::WrongState, std::u16string(calculatedField),
                           std::u16string(calculatedField) + u" is not a calculated field.");
    }
    values_[static_cast<size_t>(index)] = Coerced(dataset_.fields_[static_cast<size_t>(index)], std::move(value));
}

// --- the data set -----------------------------------------------------------------------------------

Dataset::Dataset(orvado::Connection connection)
    : connection_(std::move(connection)), statements_(std::make_unique<Statements>()) {}

Dataset::~Dataset() {
    // The members are still alive in the destructor's body, so an observer may call removeObserver
    // from this notice.
    notify([this](DatasetObserver& o) { o.datasetDestroyed(*this); });
}

// Goes over a copy of the list but asks the live list before each call. With A, B and C
// registered, if A removes B and adds D while it is told, C is told next, B is skipped, and D
// hears from the following notice on.
template <typename F>
void Dataset::notify(F&& tell) {
    // An observer may come or go while it is told.
    const std::vector<DatasetObserver*> now = observers_;
    for (DatasetObserver* o : now) {
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) {
            tell(*o);
        }
    }
}

void Dataset::addObserver(DatasetObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void Dataset::removeObserver(DatasetObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Dataset::requireState(DatasetState state, const char16_t* operation) const {
    if (state_ != state) {
        // Indexed by the state's number, so the texts must keep the order of the DatasetState
        // enumerators.
        static const char16_t* const names[] = {u"closed", u"browsing", u"editing a row", u"inserting a row"};
        throw DatasetError(DatasetError::Kind::WrongState, {},
                           std::u16string(operation) + u": the data set is " +
                               names[static_cast<int>(state_)] + u".");
    }
}

void Dataset::requireBrowse(const char16_t* operation) const {
    requireState(DatasetState::Browse, operation);
}

void Dataset::requireCurrent(const char16_t* operation) const {
    if (current_ < 0) {
        throw DatasetError(DatasetError::Kind::WrongState, {}, std::u16string(operation) + u": there is no row.");
    }
}

int Dataset::requireField(std::u16string_view name) const {
    const int index = fieldIndex(name);
    if (index < 0) {
        throw DatasetError(DatasetError::Kind::MissingField, std::u16string(name),
                           u"The data set has no field " + std::u16string(name) + u".");
    }
    return index;
}

void Dataset::setSql(std::u16string sql) {
    requireState(DatasetState::Inactive, u"Changing the statement");
    sql_ = std::move(sql);
    // A new statement object replaces the old one, so parameters set before this call are gone and
    // must be set again.
    statements_->select = std::make_unique<SqlStatement>(connection_, sql_);
}

const std::vector<std::u16string>& Dataset::paramNames() const {
    static const std::vector<std::u16string> none;
    return statements_->select ? statements_->select->paramNames() : none;
}

void Dataset::setParam(std::u16string_view name, orvado::Value value) {
    if (!statements_->select) {
        throw DatasetError(DatasetError::Kind::MissingParameter, std::u16string(name),
                           u"The data set has no statement.");
    }
    statements_->select->setParam(name, std::move(value));
}

void Dataset::declareField(FieldDef field) {
    requireState(DatasetState::Inactive, u"Declaring a field");
    declared_.push_back(std::move(field));
}

void Dataset::declareCalculatedField(FieldDef field) {
    requireState(DatasetState::Inactive, u"Declaring a field");
    calculated_.push_back(std::move(field));
}

void Dataset::setUpdateTable(std::u16string table) {
    requireState(DatasetState::Inactive, u"Naming the update table");
    updateTable_ = std::move(table);
    statements_->writes.clear();
}

void Dataset::setKeyFields(std::vector<std::u16string> fields) {
    requireState(DatasetState::Inactive, u"Naming the key fields");
    // Only stored here; open() resolves the names, so an unknown one shows up there.
    keyFields_ = std::move(fields);
}

void Dataset::setOptimisticFields(std::vector<std::u16string> fields) {
    requireState(DatasetState::Inactive, u"Naming the optimistic fields");
    optimisticFields_ = std::move(fields);
}

std::vector<int> Dataset::resolve(const std::vector<std::u16string>& names) const {
    std::vector<int> out;
    for (const std::u16string& name : names) {
        const int index = requireField(name);
        if (isCalculated(index)) {
            throw DatasetError(DatasetError::Kind::MissingField, name,
                               name + u" is a calculated field; rows are found by stored fields.");
        }
        out.push_back(index);
    }
    return out;
}

void Dataset::calculate(Row& row) const {
    if (!calculated_.empty() && onCalcFields) {
        CalcRow calc(*this, row);
        onCalcFields(calc);
    }
}

// Works in locals and replaces the members near the end, so an exception while reading or mapping
// leaves the fields and rows held before. That matters to refresh(), which runs on an open data
// set.
void Dataset::readRows(orvado::Recordset& rs) {
    const orvado::Fields columns = rs.GetFields();
    std::vector<FieldDef> fields;
    // For each field of the data set, the result column it comes from.
    std::vector<size_t> from;
    if (declared_.empty()) {
        for (size_t c = 0; c < columns.Count(); ++c) {
            const orvado::Field column = columns[c];
            const FieldType type = TypeOfColumn(column.Type());
            const int64_t size = column.DefinedSize();
            // Only bounded text keeps a size. Long columns and sizes of 2^30 or more get 0, which
            // checkSizes takes as no limit.
            const bool bounded = type == FieldType::Text && !column.IsLong() && size > 0 && size < (int64_t{1} << 30);
            fields.push_back(FieldDef{column.Name(), type, bounded ? static_cast<int32_t>(size) : 0});
            from.push_back(c);
        }
    } else {
        for (const FieldDef& def : declared_) {
            // Matched by name, so the statement may give its columns in another order or give more
            // of them; the extra ones are dropped.
            const int32_t c = columns.IndexOf(def.name);
            if (c < 0) {
                throw DatasetError(DatasetError::Kind::MissingField, def.name,
                                   u"The statement gives no field " + def.name + u".");
            }
            fields.push_back(def);
            from.push_back(static_cast<size_t>(c));
        }
    }
    // Calculated fields come after the stored ones, so an index from persistentCount_ on is a
    // calculated field; setValue and post count on it.
    const size_t persistent = fields.size();
    fields.insert(fields.end(), calculated_.begin(), calculated_.end());

    std::vector<Row> rows;
    if (!rs.Eof()) {
        const std::span<const Value> first = rs.CurrentRow();
        rows.emplace_back(first.begin(), first.end());
        constexpr size_t kPiece = 256;
        size_t count = 1;
        for (;;) {
            // Room for a full piece is added each time; slots left unused are filled by the next
            // call or cut off at the end. For 300 rows in full pieces the count goes 1, 257, 300,
            // then a call takes none and the 556 slots shrink to 300.
            rows.resize(count + kPiece);
            const size_t taken = rs.TakeNextRows(std::span(rows).subspan(count, kPiece));
            count += taken;
            if (taken == 0) {
                break;
            }
        }
        rows.resize(count);
    }
    // Rows as read serve as they are when the fields are the result's columns in order.
    bool asRead = declared_.empty() && calculated_.empty();
    if (!asRead) {
        // Rebuilds each row in field order. Declared fields are converted to their type, and a
        // value that does not convert ends the whole read; calculated fields start as null.
        for (Row& row : rows) {
            Row mapped(fields.size());
            for (size_t f = 0; f < persistent; ++f) {
                Value& v = row[from[f]];
                mapped[f] = declared_.empty() ? std::move(v) : Coerced(fields[f], std::move(v));
            }
            for (size_t f = persistent; f < fields.size(); ++f) {
                mapped[f] = Value::Null();
            }
            row = std::move(mapped);
        }
    }
    fields_ = std::move(fields);
    persistentCount_ = static_cast<int>(persistent);
    rows_ = std::move(rows);
    // Done only now, because CalcRow looks up names and definitions in fields_, which has just
    // been replaced.
    for (Row& row : rows_) {
        calculate(row);
    }
}

void Dataset::open() {
    requireState(DatasetState::Inactive, u"Opening");
    if (!statements_->select) {
        throw DatasetError(DatasetError::Kind::WrongState, {}, u"Opening: the data set has no statement.");
    }
    orvado::Recordset rs = statements_->select->open();
    // A failure here leaves the data set closed, since state_ changes only below; rows and fields
    // already stored are dropped.
    try {
        readRows(rs);
        keys_ = resolve(keyFields_);
        optimistic_ = resolve(optimisticFields_);
    } catch (...) {
        fields_.clear();
        rows_.clear();
        throw;
    }
    current_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    state_ = DatasetState::Browse;
    // State and position are already final when the first notice goes out, so observers may read
    // rows in both.
    notify([this](DatasetObserver& o) { o.datasetRowsReset(*this); });
    notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
}

// Drops an unposted edit or insert without writing it. The statement, its parameters and the
// declarations stay, so open() can run again.
void Dataset::close() {
    if (state_ == DatasetState::Inactive) {
        return;
    }
    rows_.clear();
    fields_.clear();
    persistentCount_ = 0;
    keys_.clear();
    optimistic_.clear();
    original_.clear();
    modified_.clear();
    current_ = -1;
    bof_ = eof_ = true;
    state_ = DatasetState::Inactive;
    notify([this](DatasetObserver& o) { o.datasetRowsReset(*this); });
    notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
}

void Dataset::refresh() {
    requireBrowse(u"Reading the rows anew");
    // Taken before the rows are replaced, and as key values, since a row number may mean another
    // row afterwards. Without key fields or a current row, the first row becomes current.
    const Bookmark place = current_ >= 0 && !keys_.empty() ? bookmark() : Bookmark();
    orvado::Recordset rs = statements_->select->open();
    readRows(rs);
    current_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    notify([this](DatasetObserver& o) { o.datasetRowsReset(*this); });
    if (!place.empty()) {
        gotoBookmark(place);
    }
}

void Dataset::setState(DatasetState state) {
    state_ = state;
    notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
}

// Callers set bof_ and eof_ beforehand, because observers run inside this call. Staying on the
// same row tells nobody.
void Dataset::setCurrent(int row) {
    const bool moved = row != current_;
    current_ = row;
    if (moved) {
        notify([this](DatasetObserver& o) { o.datasetRecordChanged(*this); });
    }
}

// --- moving -----------------------------------------------------------------------------------------

void Dataset::first() {
    requireBrowse(u"Moving");
    bof_ = true;
    eof_ = rows_.empty();
    setCurrent(rows_.empty() ? -1 : 0);
}

void Dataset::last() {
    requireBrowse(u"Moving");
    eof_ = true;
    bof_ = rows_.empty();
    setCurrent(rows_.empty() ? -1 : recordCount() - 1);
}

void Dataset::next() {
    requireBrowse(u"Moving");
    bof_ = false;
    // At the last row the position stays and only eof_ turns on: with 3 rows, three calls from row
    // 0 go to 1, to 2, and then stay on 2 with eof_ set. A loop that runs until eof_ thus visits
    // each row once.
    if (current_ + 1 >= recordCount()) {
        eof_ = true;
        return;
    }
    eof_ = false;
    setCurrent(current_ + 1);
}

void Dataset::prior() {
    requireBrowse(u"Moving");
    eof_ = false;
    if (current_ <= 0) {
        bof_ = true;
        return;
    }
    bof_ = false;
    setCurrent(current_ - 1);
}

void Dataset::moveTo(int row) {
    requireBrowse(u"Moving");
    if (row < 0 || row >= recordCount()) {
        throw DatasetError(DatasetError::Kind::WrongState, {},
                           u"Moving: there is no row " + Number(row) + u" of " + Number(recordCount()) + u".");
    }
    // Off even on an end row: moveTo(0) leaves bof_ false where first() sets it.
    bof_ = eof_ = false;
    setCurrent(row);
}

// Searches from the first row, whatever row is current, and stops at the first hit. Without a hit
// the position and its flags stay as they were. Empty lists match the first row, if there is one.
bool Dataset::locate(const std::vector<std::u16string>& names, const std::vector<orvado::Value>& values,
                     Match match) {
    requireBrowse(u"Locating a row");
    if (names.size() != values.size()) {
        throw DatasetError(DatasetError::Kind::BadValue, {}, u"Locating a row: as many values as fields are needed.");
    }
    std::vector<int> fields;
    std::vector<Value> sought;
    for (size_t i = 0; i < names.size(); ++i) {
        fields.push_back(requireField(names[i]));
        try {
            // Converted once here, so that the scan below compares with values of the field's own
            // type.
            sought.push_back(Coerced(fields_[static_cast<size_t>(fields.back())], values[i]));
        } catch (const DatasetError&) {
            return false;  // no row can hold a value its field cannot
        }
    }
    for (int r = 0; r < recordCount(); ++r) {
        const Row& row = rows_[static_cast<size_t>(r)];
        bool all = true;
        for (size_t i = 0; all && i < fields.size(); ++i) {
            const size_t f = static_cast<size_t>(fields[i]);
            all = Matches(fields_[f], row[f], sought[i], match);
        }
        if (all) {
            bof_ = eof_ = false;
            setCurrent(r);
            return true;
        }
    }
    return false;
}

bool Dataset::locate(std::u16string_view field, const orvado::Value& value, Match match) {
    return locate(std::vector<std::u16string>{std::u16string(field)}, std::vector<orvado::Value>{value}, match);
}

// Holds the key values, not the row number, so it still finds its row after others were removed or
// the rows were read anew. A closed data set gives an empty bookmark; an open one without a row or
// key fields throws.
Bookmark Dataset::bookmark() const {
    if (!isOpen()) {
        return {};
    }
    requireCurrent(u"Taking a bookmark");
    if (keys_.empty()) {
        throw DatasetError(DatasetError::Kind::NotWritable, {}, u"Taking a bookmark: the data set has no key fields.");
    }
    Bookmark out;
    for (int k : keys_) {
        out.push_back(rows_[static_cast<size_t>(current_)][static_cast<size_t>(k)]);
    }
    return out;
}

// Compares the keys exactly. An empty bookmark, one with another number of keys, or one whose row
// is gone ends on the first row with false.
bool Dataset::gotoBookmark(const Bookmark& bookmark) {
    requireBrowse(u"Going to a bookmark");
    if (bookmark.size() == keys_.size() && !keys_.empty()) {
        for (int r = 0; r < recordCount(); ++r) {
            const Row& row = rows_[static_cast<size_t>(r)];
            bool all = true;
            for (size_t k = 0; all && k < keys_.size(); ++k) {
                all = row[static_cast<size_t>(keys_[k])] == bookmark[k];
            }
            if (all) {
                bof_ = eof_ = false;
                setCurrent(r);
                return true;
            }
        }
    }
    first();
    return false;
}

// --- fields of the current row ----------------------------------------------------------------------

const FieldDef& Dataset::fieldDef(int field) const {
    if (field < 0 || field >= fieldCount()) {
        throw DatasetError(DatasetError::Kind::MissingField, {},
                           u"The data set has no field " + Number(field) + u".");
    }
    return fields_[static_cast<size_t>(field)];
}

int Dataset::fieldIndex(std::u16string_view name) const {
    for (size_t f = 0; f < fields_.size(); ++f) {
        // A name that occurs twice gives the first field.
        if (SameName(fields_[f].name, name)) {
            return static_cast<int>(f);
        }
    }
    return -1;
}

DatasetField Dataset::field(std::u16string_view name) {
    return DatasetField(this, requireField(name));
}

DatasetField Dataset::field(int index) {
    // Called for its range check alone.
    fieldDef(index);
    return DatasetField(this, index);
}

// The reference points into the stored row; copy the value before closing, refreshing or setting
// the field.
const orvado::Value& Dataset::value(int field) const {
    requireCurrent(u"Reading a field");
    return valueAt(current_, field);
}

const orvado::Value& Dataset::value(std::u16string_view name) const {
    return value(requireField(name));
}

const orvado::Value& Dataset::valueAt(int row, int field) const {
    fieldDef(field);
    if (row < 0 || row >= recordCount()) {
        throw DatasetError(DatasetError::Kind::WrongState, {}, u"Reading a field: there is no row " + Number(row) + u".");
    }
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(field)];
}

void Dataset::setValue(int field, orvado::Value value) {
    // In neither state the call below throws; it is there for its message.
    if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) {
        requireState(DatasetState::Edit, u"Setting a field");
    }
    const FieldDef& def = fieldDef(field);
    if (isCalculated(field)) {
        throw DatasetError(DatasetError::Kind::WrongState, def.name,
                           def.name + u" is a calculated field; onCalcFields fills it.");
    }
    Value held = Coerced(def, std::move(value));
    Row& row = rows_[static_cast<size_t>(current_)];
    const size_t f = static_cast<size_t>(field);
    const bool changed = !(row[f] == held);
    // When editing, the value as read decides: 5 set to 7 and back to 5 counts as unmodified, so
    // post() leaves the column out. When inserting, setting a field is enough, even to null, and
    // puts the column into the INSERT; for that the flag is set before the early return.
    modified_[f] = state_ == DatasetState::Insert || !(original_[f] == held);
    if (!changed) {
        return;
    }
    row[f] = std::move(held);
    if (calculated_.empty() || !onCalcFields) {
        notify([&](DatasetObserver& o) { o.datasetFieldChanged(*this, field); });
        return;
    }
    // Kept to report only the calculated fields whose value changed, after the notice for the
    // field that was set.
    const Row before(row.begin() + persistentCount_, row.end());
    calculate(row);
    notify([&](DatasetObserver& o) { o.datasetFieldChanged(*this, field); });
    for (int c = persistentCount_; c < fieldCount(); ++c) {
        if (!(row[static_cast<size_t>(c)] == before[static_cast<size_t>(c - persistentCount_)])) {
            notify([&](DatasetObserver& o) { o.datasetFieldChanged(*this, c); });
        }
    }
}

bool Dataset::isModified(int field) const {
    return (state_ == DatasetState::Edit || state_ == DatasetState::Insert) && field >= 0 &&
           field < static_cast<int>(modified_.size()) && modified_[static_cast<size_t>(field)];
}

// --- editing ----------------------------------------------------------------------------------------

void Dataset::edit() {
    // A second edit() must not take original_ again, or it would keep half-edited values as the
    // ones read.
    if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) {
        return;
    }
    requireBrowse(u"Editing");
    requireCurrent(u"Editing");
    if (!writable()) {
        throw DatasetError(DatasetError::Kind::NotWritable, {},
                           u"Editing: the data set has no update table and key fields.");
    }
    original_ = rows_[static_cast<size_t>(current_)];
    modified_.assign(fields_.size(), false);
    setState(DatasetState::Edit);
}

void Dataset::insert() {
    requireBrowse(u"Inserting");
    if (!writable()) {
        throw DatasetError(DatasetError::Kind::NotWritable, {},
                           u"Inserting: the data set has no update table and key fields.");
    }
    beforeInsert_ = current_;
    // The new row goes to the end, so the indexes of the others stay and beforeInsert_ remains
    // valid for cancel().
    rows_.emplace_back(fields_.size(), Value::Null());
    calculate(rows_.back());
    modified_.assign(fields_.size(), false);
    original_.clear();
    // Set directly rather than through setCurrent and setState, so that observers find row,
    // position and state complete at the first notice.
    current_ = recordCount() - 1;
    bof_ = eof_ = false;
    state_ = DatasetState::Insert;
    const int row = current_;
    notify([&](DatasetObserver& o) { o.datasetRowInserted(*this, row); });
    notify([this](DatasetObserver& o) { o.datasetRecordChanged(*this); });
    notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
}

// Looks only at modified fields, so an overlong text that came from the database does not hold up
// a change elsewhere in the row. A size of 0 means no limit.
void Dataset::checkSizes() const {
    const Row& row = rows_[static_cast<size_t>(current_)];
    for (int f = 0; f < persistentCount_; ++f) {
        const FieldDef& def = fields_[static_cast<size_t>(f)];
        const Value& v = row[static_cast<size_t>(f)];
        if (!modified_[static_cast<size_t>(f)] || def.size <= 0 || v.Kind() != ValueKind::Text) {
            continue;
        }
        const size_t length = Characters(v.AsText());
        if (length > static_cast<size_t>(def.size)) {
            throw DatasetError(DatasetError::Kind::TextTooLong, def.name,
                               Text(kTextTooLong, {QString::fromStdU16String(def.name), QString::number(def.size),
                                                   QString::number(length)}));
        }
    }
}

// Runs one INSERT ('I'), UPDATE ('U') or DELETE ('D'). New values come from the current row, the
// conditions from the row passed as read. The keys find the row; the optimistic fields make the
// statement miss it when somebody has changed them since.
void Dataset::write(char kind, const std::vector<int>& columns, const Row& read) {
    std::vector<int> conditions;
    if (kind != 'I') {
        conditions = keys_;
        conditions.insert(conditions.end(), optimistic_.begin(), optimistic_.end());
    }
    std::vector<bool> nulls;
    // The cache key: the kind, the columns, and the conditions (with "n" for one on a null).
    std::string key(1, kind);
    for (int c : columns) {
        key += std::to_string(c) + ",";
    }
    key += "|";
    for (int c : conditions) {
        // A comparison with null by = is never true in SQL, so such a condition becomes IS NULL;
        // as that changes the text, it belongs in the key.
        nulls.push_back(read[static_cast<size_t>(c)].IsNull() || read[static_cast<size_t>(c)].IsEmpty());
        key += std::to_string(c) + (nulls.back() ? "n," : ",");
    }
    // Updating fields 2 and 3 with key field 0 and a null optimistic field 4 gives the key
    // "U2,3,|0,4n,". If fields 0 and 4 are named A and E, the text ends in "WHERE A = ? AND E IS
    // NULL".
    auto found = statements_->writes.find(key);
    if (found == statements_->writes.end()) {
        const auto name = [this](int f) -> const std::u16string& { return fields_[static_cast<size_t>(f)].name; };
        std::u16string text;
        if (kind == 'I') {
            std::u16string marks;
            for (int c : columns) {
                text += (text.empty() ? u"INSERT INTO " + updateTable_ + u" (" : u", ") + name(c);
                marks += marks.empty() ? u"?" : u", ?";
            }
            text += u") VALUES (" + marks + u")";
        } else {
            for (int c : columns) {
                text += (text.empty() ? u"UPDATE " + updateTable_ + u" SET " : u", ") + name(c) + u" = ?";
            }
            if (kind == 'D') {
                text = u"DELETE FROM " + updateTable_;
            }
            for (size_t i = 0; i < conditions.size(); ++i) {
                text += (i == 0 ? u" WHERE " : u" AND ") + name(conditions[i]) + (nulls[i] ? u" IS NULL" : u" = ?");
            }
        }
        found = statements_->writes.emplace(key, orvado::Command(connection_, text)).first;
    }
    orvado::Command& command = found->second;
    const Row& row = rows_[static_cast<size_t>(current_)];
    // The marks are filled in the order of the text: the columns first, then the conditions that
    // have a mark.
    size_t p = 0;
    for (int c : columns) {
        command.SetParameter(p++, row[static_cast<size_t>(c)]);
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (!nulls[i]) {
            command.SetParameter(p++, read[static_cast<size_t>(conditions[i])]);
        }
    }
    int64_t changed = -1;
    command.Execute(&changed);
    // For an update or delete no row matched: it is gone, or a key or optimistic field no longer
    // has the value read. A count left at -1 passes both checks.
    if (changed == 0) {
        throw DatasetError(DatasetError::Kind::RowChanged, updateTable_,
                           Text(kRowChanged, {QString::fromStdU16String(updateTable_)}));
    }
    if (changed > 1) {
        throw DatasetError(DatasetError::Kind::AmbiguousKey, updateTable_,
                           Text(kAmbiguousKey, {QString::fromStdU16String(updateTable_), QString::number(changed)}));
    }
}

bool Dataset::post() {
    if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) {
        requireState(DatasetState::Edit, u"Posting");
    }
    // A refusal here, like an exception from the steps below, leaves the row in editing with its
    // values, so that it can be corrected or cancelled. Fields the callback sets are still checked
    // and written, as the columns are collected afterwards.
    if (beforePost && !beforePost(*this)) {
        return false;
    }
    checkSizes();
    std::vector<int> columns;
    for (int f = 0; f < persistentCount_; ++f) {
        if (modified_[static_cast<size_t>(f)]) {
            columns.push_back(f);
        }
    }
    if (state_ == DatasetState::Insert) {
        if (columns.empty()) {
            throw DatasetError(DatasetError::Kind::WrongState, updateTable_,
                               u"Posting: no field of the new row was set.");
        }
        write('I', columns, {});
    } else if (!columns.empty()) {
        write('U', columns, original_);
    }
    // An edit without modified fields comes here without having run a statement.
    original_.clear();
    modified_.clear();
    beforeInsert_ = -1;
    setState(DatasetState::Browse);
    return true;
}

void Dataset::cancel() {
    if (state_ == DatasetState::Edit) {
        Row& row = rows_[static_cast<size_t>(current_)];
        // The saved row includes the calculated values, so nothing is calculated again.
        row = std::move(original_);
        original_.clear();
        modified_.clear();
        state_ = DatasetState::Browse;
        notify([this](DatasetObserver& o) { o.datasetRecordChanged(*this); });
        notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
    } else if (state_ == DatasetState::Insert) {
        const int row = current_;
        rows_.erase(rows_.begin() + row);
        modified_.clear();
        // The removed row was the last, so beforeInsert_ still names the same row. It is -1 when
        // the set was empty before, which gives -1 again.
        current_ = beforeInsert_ >= 0 ? beforeInsert_ : (rows_.empty() ? -1 : 0);
        beforeInsert_ = -1;
        bof_ = eof_ = rows_.empty();
        state_ = DatasetState::Browse;
        notify([&](DatasetObserver& o) { o.datasetRowRemoved(*this, row); });
        notify([this](DatasetObserver& o) { o.datasetRecordChanged(*this); });
        notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
    }
}

bool Dataset::remove() {
    // The new row was never written, so it is only dropped: no statement runs and beforeDelete is
    // not asked.
    if (state_ == DatasetState::Insert) {
        cancel();
        return true;
    }
    if (state_ != DatasetState::Edit) {
        requireBrowse(u"Deleting");
    }
    requireCurrent(u"Deleting");
    if (!writable()) {
        throw DatasetError(DatasetError::Kind::NotWritable, {},
                           u"Deleting: the data set has no update table and key fields.");
    }
    if (beforeDelete && !beforeDelete(*this)) {
        return false;
    }
    // During an edit the database still has the values as read, so the conditions must use those,
    // not the edited ones.
    const Row& read = state_ == DatasetState::Edit ? original_ : rows_[static_cast<size_t>(current_)];
    write('D', {}, read);
    // Reached only when write() did not throw; a failed delete leaves the row in place.
    const int row = current_;
    rows_.erase(rows_.begin() + row);
    // The following row moves up into the same index. Removing row 2 of rows 0 to 2 gives 1, and
    // removing the only row gives -1.
    current_ = std::min(row, recordCount() - 1);
    bof_ = eof_ = rows_.empty();
    const bool wasEditing = state_ == DatasetState::Edit;
    original_.clear();
    modified_.clear();
    state_ = DatasetState::Browse;
    notify([&](DatasetObserver& o) { o.datasetRowRemoved(*this, row); });
    // Told even when the index is unchanged, because another row stands there now.
    notify([this](DatasetObserver& o) { o.datasetRecordChanged(*this); });
    if (wasEditing) {
        notify([this](DatasetObserver& o) { o.datasetStateChanged(*this); });
    }
    return true;
}
