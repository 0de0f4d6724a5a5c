// The SQL forms the manager writes, by the repository's provider kind.
//
//   ORVManagerDialect sql(ProviderKind::PostgreSQL);
//   u"UPDATE ORV_JOB SET ENDDATE = " + sql.ServerClock()     // LOCALTIMESTAMP(0)
//
// SQL Server and Oracle keep the forms the manager always wrote for them (as text: no such
// database runs here); PostgreSQL and SQLite have their own, executed. Statements of later rooms
// join this class as members, one per statement, so that every dialect's text stands in one place.
#pragma once

#include <string>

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

private:
    ProviderKind kind_;
};
