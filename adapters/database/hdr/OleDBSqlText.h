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
//   types as their text. Names are written as they are: they come from schema discovery.
// - Conditions and orders are SQL fragments of the configuration and the hooks, written as they are.
// - Date literals: Oracle "to_date('YYYY/MM/DD HH:MM:SS','YYYY/MM/DD HH24:MI:SS')", SQL Server
//   "CONVERT(datetime, '...', 120)" with the date in the local zone; on Other the form of the
//   connection's dialect, and for a DBMS the layer does not recognise none (the caller records 6002).
// - Class-wide deletes write "delete " + name; SQLite and PostgreSQL, which need it, "delete from ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ado.h"
#include "KXDateTime.h"
#include "OleDBConnectString.h"
#include "data/ORVData.h"

namespace orvoledb {

struct OleDBSqlForm {
    OleDBProviderKind kind = OleDBProviderKind::Other;
    orvado::DialectKind dialect = orvado::DialectKind::Other;
    // Table names of SELECT and COUNT in brackets.
    bool bracketTableNames = false;
};

// The wall-clock time of the value in the local zone, as the database stores it; nullopt outside the
// years 1 to 9999.
std::optional<orvado::Timestamp> OleDBLocalTimestamp(const KXDateTime& value);
// The value of a wall-clock time in the local zone; nullopt outside the data model's range.
std::optional<KXDateTime> OleDBDateTimeOf(const orvado::Timestamp& local);

// nullopt when the form has no date literal (an unrecognised DBMS, or a date outside the years 1 to
// 9999).
std::optional<std::u16string> OleDBDateLiteral(const OleDBSqlForm& form, const KXDateTime& value);
// The literal of a value as a statement writes it; nullopt for a date without a literal.
std::optional<std::u16string> OleDBLiteral(const OleDBSqlForm& form, const ORVData& value);
// The value as the data-access layer binds it, stored as its literal stores it: a date on SQLite is
// bound as the literal's text, since the SQLite ODBC driver would add ".000" to a bound timestamp and
// literals would no longer find it.
orvado::Value OleDBBoundValue(const OleDBSqlForm& form, const ORVData& value);

std::u16string OleDBTableName(const OleDBSqlForm& form, std::u16string_view table);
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
void OleDBEachKeyConditionPiece(size_t count, const NameAt& nameAt, const std::vector<ORVData>& values, const Text& text,
                                const Value& value) {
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
    const std::u16string& BoundText() const noexcept { return boundText_; }
    const std::vector<orvado::Value>& Values() const noexcept { return values_; }
    std::vector<orvado::Value> TakeValues() noexcept { return std::move(values_); }
    // Fetches the statement's memory ahead of a walk over many queued statements.
    void Prefetch() const noexcept {
        __builtin_prefetch(boundText_.data());
        __builtin_prefetch(literals_.data());
    }
    // A date had no literal: the text holds an empty one, as the form has no other.
    bool LacksDateLiteral() const noexcept { return lacksDateLiteral_; }

private:
    // A value of the statement: where its "?" stands in the bound text, and what its literal is made of.
    struct Literal {
        size_t at;
        ORVData value;
    };

    OleDBSqlForm form_;
    std::u16string boundText_;
    std::vector<orvado::Value> values_;
    std::vector<Literal> literals_;
    bool lacksDateLiteral_ = false;
    bool bindsValues_ = true;
    mutable std::optional<std::u16string> text_;
};

// The row lock's SELECT; nullopt for the kinds that have none (Informix, Other).
std::optional<std::u16string> OleDBLockText(const OleDBSqlForm& form, std::u16string_view table,
                                            std::u16string_view condition);

}  // namespace orvoledb
