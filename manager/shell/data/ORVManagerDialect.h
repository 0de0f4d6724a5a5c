// The SQL forms the manager writes, by the repository's provider kind.
//
//   ORVManagerDialect sql(ProviderKind::PostgreSQL);
//   u"UPDATE ORV_JOB SET ENDDATE = " + sql.ServerClock()     // LOCALTIMESTAMP(0)
//
// SQL Server and Oracle keep the forms the manager always wrote for them (as text: no such
// database runs here); PostgreSQL and SQLite have their own, executed. Statements of later rooms
// join this class as members, one per statement, so that every dialect's text stands in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "AdoValue.h"

// The provider kinds of the login values; the numbers are stored and compared as they stand.
enum class ProviderKind : int { Oracle = 0, SqlServer = 1, Unknown = 2, PostgreSQL = 3, SQLite = 4 };

class ORVManagerDialect {
public:
    explicit ORVManagerDialect(ProviderKind kind) : kind_(kind) {}
    ProviderKind Kind() const { return kind_; }

    // The operator that joins two texts: "+" on SQL Server, "||" elsewhere.
    std::u16string TextJoin() const;
    // An expression for the database server's clock, in whole seconds where the database allows.
    std::u16string ServerClock() const;
    // A literal of `t` that compares with the repository's stored date-times (whole seconds).
    std::u16string DateTimeLiteral(const orvado::Timestamp& t) const;

    // Row ids (TSequenceDM): the counter of table :T, read with a lock on its row to the end of the
    // transaction (SQLite: none, its transactions take the database's write lock at the start),
    // advanced from :OLD to :NEW only while it still holds :OLD, or made at 1.
    std::u16string SequenceRead() const;
    std::u16string SequenceAdvance() const;
    std::u16string SequenceCreate() const;
    // System parameters: the value of number :N, read with a lock as the counter is, advanced from
    // :OLD to :NEW only while it still holds :OLD; a change counter's rows made at "0" (:ID, :N,
    // :NAME); the type row of :N in "ENU".
    std::u16string SystemParameterRead() const;
    std::u16string SystemParameterAdvance() const;
    std::u16string SchemaCounterCreate() const;
    std::u16string SchemaCounterTypeRead() const;
    std::u16string SchemaCounterTypeCreate() const;
    // TParamDataModule's query of one parameter, :PARAMNUMBER.
    std::u16string SystemParameterQuery() const;

    // The job log's date filter: " <column> >= " and the day at midnight in the dialect's form
    // (SQL Server CONVERT with style 101, Oracle and PostgreSQL TO_DATE of "MM-DD-YYYY", SQLite the
    // stored text form, so that the comparison can use an index); nullopt where there is none.
    std::optional<std::u16string> DateOnOrAfter(std::u16string_view column, int year, int month, int day) const;
    // The query cut after its first `rows` rows: "select top N" on SQL Server (the query begins with
    // "select "), "fetch first N rows only" on Oracle, "limit N" elsewhere.
    std::u16string FirstRows(std::u16string_view query, int rows) const;
    // What puts nulls before every value in an ascending order and after them in a descending one, as
    // SQL Server and SQLite order them without being told: " nulls first" or " nulls last" on Oracle
    // and PostgreSQL, nothing elsewhere.
    std::u16string NullsAsLowest(bool descending) const;
    // Whether rows compare as values ("(a, b) > (:a, :b)"): PostgreSQL and SQLite.
    bool ComparesRowValues() const;

private:
    // SELECT columns FROM table WHERE condition, locking the rows read.
    std::u16string LockingRead(std::u16string_view columns, std::u16string_view table,
                               std::u16string_view condition) const;

    ProviderKind kind_;
};
