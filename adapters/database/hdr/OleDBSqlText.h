// The SQL texts the adapter writes to read, count, delete, save and lock the rows of a table, and the
// literals of the values they hold. Pure functions of the connection's form, so that the texts of
// every provider kind can be shown without its database.
//
//   OleDBSqlForm form{OleDBProviderKind::SqlServer};
//   OleDBSelectText(form, u"T", {u"A", u"B"}, u"C", u"D", true)
//       == u"select A, B from T WITH (UPDLOCK)  where C order by D"
//
// - Values enter SQL only as literals: texts in single quotes with each quote doubled, Floats in the
//   shortest text that reads back to the same double with "." whatever the locale, Booleans as 1 and
//   0 (true and false on PostgreSQL, whose booleans take no numbers), "Null", dates as below, other
//   types as their text.
// - Names (tables, columns) are written as schema discovery spelt them, quoted in the database's way
//   (OleDBSqlForm::quote, doubled inside) so that a keyword, a blank or a quote in a name stays part
//   of it; the provider kinds of their own (Oracle, SQL Server, Informix, the bracket form) write
//   them as they are.
// - Conditions and orders are SQL fragments of the configuration and the hooks, written as they are.
// - Date literals: Oracle "to_date('YYYY/MM/DD HH:MM:SS','YYYY/MM/DD HH24:MI:SS')", SQL Server
//   "CONVERT(datetime, '...', 120)" with the date in the local zone; on Other the form of the
//   connection's dialect, and for a DBMS the layer does not recognise none (the caller records 6002).
// - A locked read holds its rows to the transaction's end: WITH (UPDLOCK) on SQL Server, " for update "
//   on Oracle and PostgreSQL; SQLite's transactions hold the write lock from their begin.
// - Class-wide deletes write "delete " + name; SQLite and PostgreSQL, which need it, "delete from ".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ado.h"
#include "KXDateTime.h"
#include "OleDBConnectString.h"
#include "data/ORVData.h"
#include "util/ORVBitSet.h"

namespace orvoledb {

struct OleDBSqlForm {
    OleDBProviderKind kind = OleDBProviderKind::Other;
    orvado::DialectKind dialect = orvado::DialectKind::Other;
    // Table names of SELECT and COUNT in brackets.
    bool bracketTableNames = false;
    // What quotes a name (0: names as they are).
    char16_t quote = 0;
};

// The name as the form's SQL writes it.
std::u16string OleDBName(const OleDBSqlForm& form, std::u16string_view name);

// The wall-clock time of the instant in the local zone, as the database stores it; nullopt outside
// the years 1 to 9999.
std::optional<orvado::Timestamp> OleDBLocalTimestamp(const KXDateTime& value);
// The same of a DateTime value: the fields it carries (a time the local zone skips), else its
// instant's. A column without a zone gets back the fields it gave (OleDBDateTimeOf).
std::optional<orvado::Timestamp> OleDBLocalTimestamp(const ORVData& value);
// The DateTime of a column's wall-clock fields (ORVData::FromLocalWallClock); nullopt outside the
// data model's range.
std::optional<ORVData> OleDBDateTimeOf(const orvado::Timestamp& local);

// nullopt when the form has no date literal (an unrecognised DBMS, or a date outside the years 1 to
// 9999).
std::optional<std::u16string> OleDBDateLiteral(const OleDBSqlForm& form, const ORVData& value);
// The literal of a value as a statement writes it; nullopt for a date without a literal.
std::optional<std::u16string> OleDBLiteral(const OleDBSqlForm& form, const ORVData& value);
// Whether the value has a literal: only a date may lack one.
bool OleDBHasLiteral(const OleDBSqlForm& form, const ORVData& value);
// The same for a date by the local time it stands for.
bool OleDBHasDateLiteral(const OleDBSqlForm& form, const std::optional<orvado::Timestamp>& local);
// The value as the data-access layer binds it, stored as its literal stores it: a date on SQLite is
// bound as the literal's text, since the SQLite ODBC driver would add ".000" to a bound timestamp and
// literals would no longer find it.
orvado::Value OleDBBoundValue(const OleDBSqlForm& form, const ORVData& value);
// The same seen in place: a text is the value's own, or written into `scratch` (see BatchRowValues).
orvado::ValueView OleDBBoundView(const OleDBSqlForm& form, const ORVData& value, std::u16string& scratch);
// A date's bound form by its local time (Null without one).
orvado::ValueView OleDBBoundDate(const OleDBSqlForm& form, const std::optional<orvado::Timestamp>& local,
                                 std::u16string& scratch);

// The table of SELECT and COUNT: in brackets where the form says so, else as OleDBName writes it.
std::u16string OleDBTableName(const OleDBSqlForm& form, std::u16string_view table);
// The texts of a table (named as the catalogue spells it) with `columns` as the SQL writes them
// (OleDBName).
std::u16string OleDBSelectText(const OleDBSqlForm& form, std::u16string_view table,
                               const std::vector<std::u16string>& columns, std::u16string_view condition,
                               std::u16string_view order, bool lock);
std::u16string OleDBCountText(const OleDBSqlForm& form, std::u16string_view table,
                              std::u16string_view condition);
std::u16string OleDBDeleteText(const OleDBSqlForm& form, std::u16string_view table,
                               std::u16string_view condition);
// The pieces of a key condition "A = 7 AND B = 'x' AND C is Null" in order: `text(sql)` for its SQL
// text, `value(data)` where a value stands; `nameAt(i)` gives the i-th of `count` column names.
template <class NameAt, class Text, class Value>
void OleDBEachKeyConditionPiece(size_t count, const NameAt& nameAt, const std::vector<ORVData>& values,
                                const Text& text, const Value& value) {
    for (size_t i = 0; i < count && i < values.size(); ++i) {
        if (i > 0) {
            text(u" AND ");
        }
        text(nameAt(i));
        if (values[i].GetType() == ORV::Null) {
            text(u" is Null");
        } else {
            text(u" = ");
            value(values[i]);
        }
    }
}

// A statement's text with "?" where each value stands: what every statement of the same form shares.
class OleDBStatementShape {
public:
    void Reserve(size_t values, size_t characters);
    void Add(std::u16string_view sql) { boundText_ += sql; }
    void AddValue() {
        valueAt_.push_back(boundText_.size());
        boundText_ += u'?';
    }
    const std::u16string& BoundText() const noexcept { return boundText_; }
    // The literal form: each "?" replaced by its value's literal (empty for a date without one).
    std::u16string Text(const OleDBSqlForm& form, const std::vector<ORVData>& values) const;

private:
    std::u16string boundText_;
    std::vector<size_t> valueAt_;
};

// A statement in two forms: with the values as literals (what runs on its own, what errors show and
// what the recorder of single statements sees) and with "?" in their places and the values apart
// (what a batch binds). A null value is "Null" in the first and bound in the second; a key
// condition's null is "is Null" in both. The literal form is written only when asked for: a batch
// that succeeds never needs it.
class OleDBStatementText {
public:
    OleDBStatementText() = default;
    // Without bound values: for a text that is only ever shown or compared, never bound.
    struct LiteralOnly {};
    explicit OleDBStatementText(LiteralOnly) : bindsValues_(false) {}

    // Room for a statement of about this size.
    void Reserve(size_t values, size_t characters);
    void Add(std::u16string_view sql);
    void AddValue(const OleDBSqlForm& form, const ORVData& value);
    // "A = 7 AND B = 'x' AND C is Null": each name with its value, in order.
    void AddKeyCondition(const OleDBSqlForm& form, const std::vector<std::u16string>& names,
                         const std::vector<ORVData>& values);

    const std::u16string& Text() const;
    const std::u16string& BoundText() const noexcept { return shape_.BoundText(); }
    // The values as a batch binds them, one per "?"; none for a LiteralOnly text.
    std::vector<orvado::Value> Values() const;
    // A date had no literal: the text holds an empty one, as the form has no other.
    bool LacksDateLiteral() const noexcept { return lacksDateLiteral_; }

private:
    OleDBSqlForm form_;
    OleDBStatementShape shape_;
    std::vector<ORVData> values_;
    bool lacksDateLiteral_ = false;
    bool bindsValues_ = true;
    mutable std::optional<std::u16string> text_;
};

// What the saves of a class that write the same attributes the same way share: their statement with
// "?" for the values (built once, then only pointed at).
struct OleDBSaveShape {
    bool isUpdate = false;
    ORVBitSet written;                // the attributes the statement writes
    std::vector<uint32_t> longTexts;  // written as '' and appended afterwards (Oracle)
    std::vector<bool> keyNulls;       // which values of the UPDATE's key are null ("is Null")
    OleDBSqlForm form;
    OleDBStatementShape statement;

    bool Matches(bool update, const ORVBitSet& attributes, const std::vector<uint32_t>& longs,
                 const std::vector<bool>& nulls) const {
        return isUpdate == update && written == attributes && longTexts == longs && keyNulls == nulls;
    }
};

// A save's statement: its shape and the values as the object held them at the save, one per "?". A
// hook may change the object after its save: the copies keep what was saved, sharing the texts.
// Seen by a batch as its row.
class OleDBSaveStatement final : public orvado::BatchRowValues {
public:
    std::shared_ptr<const OleDBSaveShape> shape;
    std::vector<ORVData> values;

    // Keeps the next value; a date's local time is found here, once.
    void Add(const OleDBSqlForm& form, ORVData&& value, bool& lacksDateLiteral);
    std::u16string Text() const { return shape->statement.Text(shape->form, values); }
    size_t Count() const override { return values.size(); }
    orvado::ValueView At(size_t column, std::u16string& scratch) const override;
    // Fetches the write's values ahead of a walk over many writes, or (once those are near) their texts.
    void Prefetch(bool texts) const noexcept;

private:
    struct LocalDate {
        size_t column = 0;
        std::optional<orvado::Timestamp> local;
    };
    // The dates of a usual row stay in the statement; only more of them take a block.
    static constexpr size_t kDatesInPlace = 2;
    std::array<LocalDate, kDatesInPlace> dates_{};
    size_t dateCount_ = 0;
    std::vector<LocalDate> moreDates_;
};

// The shapes of a class's saves, the last used first; a class has a few (an INSERT, an UPDATE, one
// for each other set of attributes its saves write).
class OleDBSaveShapes {
public:
    std::shared_ptr<const OleDBSaveShape> Find(bool update, const ORVBitSet& attributes,
                                               const std::vector<uint32_t>& longs,
                                               const std::vector<bool>& nulls);
    void Add(std::shared_ptr<const OleDBSaveShape> shape);

private:
    std::vector<std::shared_ptr<const OleDBSaveShape>> shapes_;
};

// The row lock's SELECT; nullopt for the kinds that have none (Informix, Other).
std::optional<std::u16string> OleDBLockText(const OleDBSqlForm& form, std::u16string_view table,
                                            std::u16string_view condition);

}  // namespace orvoledb
