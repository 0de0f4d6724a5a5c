// The manager's data set: the rows of one statement held in memory, read and edited row by row and
// written back by key.
//
//   Dataset profiles(connection);
//   profiles.setSql(u"SELECT * FROM ORV_PROFILE WHERE NAME = :name OR NOTE = :name");
//   profiles.setParam(u"NAME", u"DemoShop");           // every occurrence, without regard to case
//   profiles.setUpdateTable(u"ORV_PROFILE");
//   profiles.setKeyFields({u"PROFILEID"});
//   profiles.open();
//   profiles.edit();
//   profiles.field(u"NAME").setValue(u"Nightly");
//   profiles.post();                                   // UPDATE ORV_PROFILE SET NAME = ? WHERE PROFILEID = ?
//
// - `:name` parameters: a name of letters, digits and "_" after a ":"; a ":" inside a quoted literal,
//   a quoted name or a comment, and "::", are text. Every parameter needs a value at open; values stay
//   from one open to the next and the statement is prepared once.
// - open keeps every row (a static rowset). Without declared fields the fields are the result's
//   columns (type and text size as the database describes them); with declared persistent fields
//   (name, type, size) they are exactly those, each found in the result by name or a DatasetError
//   naming it, and values read are turned into the declared type. Calculated fields come after them,
//   filled for each row by onCalcFields, and are never written.
// - Writable only with an update table and key fields. post in Insert: INSERT of the fields set;
//   in Edit: UPDATE of the changed fields WHERE each key field (and each optimistic field) equals
//   its value as read (IS NULL for a null). One row must change, else a DatasetError of kind
//   RowChanged (none did) or AmbiguousKey (several did: key fields that are no key, whose writes
//   only a surrounding RepositoryTransaction undoes), the data set staying in Edit (or Insert) with
//   its values. remove likewise with DELETE. Each statement is prepared once per set of columns and
//   reused.
// - A text longer than its field's size is refused at post, naming the field, never cut; texts of
//   unbounded fields are kept whole; a date-time set is held and written in whole seconds (values
//   read stay as read, so that a row still matches its optimistic condition).
// - beforePost and beforeDelete answering false stop silently: post and remove answer false and
//   nothing is written. Database errors (orvado::DbError) pass through; the edit stays.
// - cancel drops an inserted row or restores the values read. Moving, locating and reading anew need
//   the Browse state (post or cancel first), so that no edit is dropped unseen; close drops one.
// - Bookmarks are key values: going to one that vanished leaves the data set on its first row.
// - Observers (DataSource for Qt signals) hear of each change after it happened.
//
// Window thread only, as the connection it runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ado.h"
#include "DatasetError.h"
#include "FieldValue.h"

enum class DatasetState { Inactive, Browse, Edit, Insert };

// The key values of a row.
using Bookmark = std::vector<orvado::Value>;

class Dataset;

// Told of every change of a data set, after it happened. Rows are positions in the rowset.
class DatasetObserver {
public:
    virtual ~DatasetObserver() = default;
    virtual void datasetStateChanged(Dataset&) {}
    // A value of the current row changed (setValue, or a calculated field after it).
    virtual void datasetFieldChanged(Dataset&, int /*field*/) {}
    // Another row became current, or the current row's values were restored or read anew.
    virtual void datasetRecordChanged(Dataset&) {}
    // The rows were read anew, or dropped at close.
    virtual void datasetRowsReset(Dataset&) {}
    virtual void datasetRowInserted(Dataset&, int /*row*/) {}
    virtual void datasetRowRemoved(Dataset&, int /*row*/) {}
    // The data set is going away; forget it.
    virtual void datasetDestroyed(Dataset&) {}
};

// One field of the current row, by position. Valid while its data set lives and keeps its fields.
class DatasetField {
public:
    const FieldDef& def() const;
    const std::u16string& name() const { return def().name; }
    const orvado::Value& value() const;
    bool isNull() const;
    // Conversions for callers: a null reads as "", 0, false and the zero timestamp. A value that does
    // not convert throws a DatasetError of kind BadValue naming the field.
    std::u16string asText() const;
    int64_t asInteger() const;
    double asFloat() const;
    bool asBoolean() const;
    orvado::Timestamp asDateTime() const;
    void setValue(orvado::Value value) const;

private:
    friend class Dataset;
    DatasetField(Dataset* dataset, int index) : dataset_(dataset), index_(index) {}
    Dataset* dataset_;
    int index_;
};

// A row handed to onCalcFields: its fields by name, and the calculated ones to fill.
class CalcRow {
public:
    const orvado::Value& value(std::u16string_view field) const;
    void set(std::u16string_view calculatedField, orvado::Value value);

private:
    friend class Dataset;
    CalcRow(const Dataset& dataset, std::vector<orvado::Value>& values) : dataset_(dataset), values_(values) {}
    const Dataset& dataset_;
    std::vector<orvado::Value>& values_;
};

class Dataset {
public:
    explicit Dataset(orvado::Connection connection);
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const orvado::Connection& connection() const { return connection_; }

    // The statement, with `:name` parameters. Closed data sets only; the parameters' values go.
    void setSql(std::u16string sql);
    const std::u16string& sql() const { return sql_; }
    // The statement's parameter names, in their first spelling and order.
    const std::vector<std::u16string>& paramNames() const;
    // A parameter's value for the next open; a name the statement lacks throws MissingParameter.
    void setParam(std::u16string_view name, orvado::Value value);

    // Fields, declared while closed. Declared persistent fields replace the result's columns.
    void declareField(FieldDef field);
    void declareCalculatedField(FieldDef field);
    std::function<void(CalcRow&)> onCalcFields;

    // Writing back: the table, and the fields that find a row (bookmarks use them too).
    void setUpdateTable(std::u16string table);
    void setKeyFields(std::vector<std::u16string> fields);
    // Fields compared with their values as read, beside the key, when a row is updated or deleted
    // (a row's modification date): a row that someone else saved since fails the post.
    void setOptimisticFields(std::vector<std::u16string> fields);
    bool writable() const { return !updateTable_.empty() && !keyFields_.empty(); }

    // Answering false stops the post or the delete; nothing is written.
    std::function<bool(Dataset&)> beforePost;
    std::function<bool(Dataset&)> beforeDelete;

    // Runs the statement and keeps its rows; the first row becomes current.
    void open();
    void close();
    // Reads the rows anew and returns to the current row's key (or the first row).
    void refresh();
    bool isOpen() const { return state_ != DatasetState::Inactive; }
    DatasetState state() const { return state_; }

    // Rows: positions from 0; recNo is -1 in an empty data set.
    int recordCount() const { return static_cast<int>(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }
    int recNo() const { return current_; }
    // Whether a move went past the last (first) row, or the data set is empty.
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);

    // Fields of the data set: persistent first, calculated after them.
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef& fieldDef(int field) const;
    int fieldIndex(std::u16string_view name) const;  // without regard to case; -1 when absent
    bool isCalculated(int field) const { return field >= persistentCount_; }
    DatasetField field(std::u16string_view name);  // throws MissingField
    DatasetField field(int index);
    const orvado::Value& value(int field) const;
    const orvado::Value& value(std::u16string_view name) const;
    const orvado::Value& valueAt(int row, int field) const;
    // Sets a field of the current row in Edit or Insert, turned into the field's type (BadValue when
    // it cannot be); a calculated field cannot be set.
    void setValue(int field, orvado::Value value);
    // Whether the field was changed (Edit) or set (Insert) since edit or insert.
    bool isModified(int field) const;

    void edit();
    // A new row at the end, every field null, becomes current in Insert.
    void insert();
    bool post();
    void cancel();
    // Deletes the current row; the next row (or the new last one) becomes current.
    bool remove();

    // Goes to the first row whose fields equal the values; false, staying, when none does.
    enum class Match { Exact, IgnoreCase };
    bool locate(const std::vector<std::u16string>& fields, const std::vector<orvado::Value>& values,
                Match match = Match::Exact);
    bool locate(std::u16string_view field, const orvado::Value& value, Match match = Match::Exact);

    Bookmark bookmark() const;
    // False, on the first row, when no row has the key any more.
    bool gotoBookmark(const Bookmark& bookmark);

    void addObserver(DatasetObserver* observer);
    void removeObserver(DatasetObserver* observer);

private:
    friend class CalcRow;
    struct Statements;
    using Row = std::vector<orvado::Value>;

    void requireState(DatasetState state, const char16_t* operation) const;
    void requireBrowse(const char16_t* operation) const;
    void requireCurrent(const char16_t* operation) const;
    int requireField(std::u16string_view name) const;
    void setState(DatasetState state);
    void setCurrent(int row);
    void readRows(orvado::Recordset& rows);
    void calculate(Row& row) const;
    void checkSizes() const;
    // Runs the INSERT ('I'), UPDATE ('U') or DELETE ('D') of the current row: `columns` take its
    // values, the conditions those of `read`; throws unless one row changed.
    void write(char kind, const std::vector<int>& columns, const Row& read);
    std::vector<int> resolve(const std::vector<std::u16string>& names) const;
    template <typename F>
    void notify(F&& tell);

    orvado::Connection connection_;
    std::u16string sql_;
    std::unique_ptr<Statements> statements_;
    std::vector<FieldDef> declared_;
    std::vector<FieldDef> calculated_;
    std::u16string updateTable_;
    std::vector<std::u16string> keyFields_;
    std::vector<std::u16string> optimisticFields_;

    DatasetState state_ = DatasetState::Inactive;
    std::vector<FieldDef> fields_;
    int persistentCount_ = 0;
    std::vector<int> keys_;
    std::vector<int> optimistic_;
    std::vector<Row> rows_;
    int current_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    // Edit: the row as read; Insert: the row that was current before.
    Row original_;
    int beforeInsert_ = -1;
    std::vector<bool> modified_;
    std::vector<DatasetObserver*> observers_;
};
