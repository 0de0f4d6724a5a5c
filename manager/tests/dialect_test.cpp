// The SQL forms of each provider kind, as text (SQL Server and Oracle run nowhere here).
#include <gtest/gtest.h>

#include <vector>

#include "ORVManagerDialect.h"

namespace {

struct DialectRow {
    ProviderKind kind;
    std::u16string join;
    std::u16string clock;
    std::u16string literal;
};

TEST(ManagerDialect, FormsOfEachKind) {
    const orvado::Timestamp t{2026, 3, 4, 5, 6, 7, 500000000};
    const DialectRow rows[] = {
        {ProviderKind::SqlServer, u"+", u"getdate()", u"CONVERT(datetime, '2026-03-04 05:06:07', 120)"},
        {ProviderKind::Oracle, u"||", u"sysdate", u"to_date('2026/03/04 05:06:07','YYYY/MM/DD HH24:MI:SS')"},
        {ProviderKind::PostgreSQL, u"||", u"LOCALTIMESTAMP(0)", u"TIMESTAMP '2026-03-04 05:06:07'"},
        {ProviderKind::SQLite, u"||", u"datetime('now','localtime')", u"'2026-03-04 05:06:07'"},
    };
    for (const DialectRow& row : rows) {
        const ORVManagerDialect sql(row.kind);
        SCOPED_TRACE(static_cast<int>(row.kind));
        EXPECT_EQ(sql.TextJoin(), row.join);
        EXPECT_EQ(sql.ServerClock(), row.clock);
        EXPECT_EQ(sql.DateTimeLiteral(t), row.literal);
    }
}

// The reads of counters lock their rows in each dialect's way (SQLite's transactions lock the whole
// database from their start); the other statements are standard SQL with parameters, so that SQL
// Server and Oracle get the texts that the tests run on SQLite and PostgreSQL.
TEST(ManagerDialect, StatementsOfIdsAndParameters) {
    const struct {
        ProviderKind kind;
        std::u16string sequence;
        std::u16string parameter;
    } reads[] = {
        {ProviderKind::SqlServer, u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE WITH (UPDLOCK, ROWLOCK) WHERE TABLENAME = :T",
         u"SELECT PARAMVALUE FROM ORV_SYSPARAM WITH (UPDLOCK, ROWLOCK) WHERE PARAMNUMBER = :N"},
        {ProviderKind::Oracle, u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = :T FOR UPDATE",
         u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = :N FOR UPDATE"},
        {ProviderKind::PostgreSQL, u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = :T FOR UPDATE",
         u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = :N FOR UPDATE"},
        {ProviderKind::SQLite, u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = :T",
         u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = :N"},
    };
    const auto others = [](ProviderKind kind) {
        const ORVManagerDialect sql(kind);
        return std::vector<std::u16string>{sql.SequenceAdvance(),       sql.SequenceCreate(),
                                           sql.SystemParameterAdvance(), sql.SchemaCounterCreate(),
                                           sql.SchemaCounterTypeRead(),  sql.SchemaCounterTypeCreate(),
                                           sql.SystemParameterQuery()};
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(static_cast<int>(read.kind));
        const ORVManagerDialect sql(read.kind);
        EXPECT_EQ(sql.SequenceRead(), read.sequence);
        EXPECT_EQ(sql.SystemParameterRead(), read.parameter);
        EXPECT_EQ(others(read.kind), others(ProviderKind::SQLite));
    }
}

// The configurator's statements: the server's clock as SYSDATE (Oracle's from dual, which always has
// its one row), names joined by each dialect's operator.
TEST(ManagerDialect, ConfiguratorClockAndJoinedNames) {
    const struct {
        ProviderKind kind;
        std::u16string clock;
        std::u16string pair;
    } rows[] = {
        {ProviderKind::SqlServer, u"SELECT getdate() AS SYSDATE", u"I1.NAME + ' - ' + I2.NAME"},
        {ProviderKind::Oracle, u"SELECT sysdate AS SYSDATE FROM dual", u"I1.NAME || ' - ' || I2.NAME"},
        {ProviderKind::PostgreSQL, u"SELECT LOCALTIMESTAMP(0) AS SYSDATE", u"I1.NAME || ' - ' || I2.NAME"},
        {ProviderKind::SQLite, u"SELECT datetime('now','localtime') AS SYSDATE", u"I1.NAME || ' - ' || I2.NAME"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        const ORVManagerDialect sql(row.kind);
        EXPECT_EQ(sql.ServerTimeQuery(), row.clock);
        EXPECT_NE(sql.ConfigCouplePropertiesQuery().find(row.pair), std::u16string::npos);
    }
}

}  // namespace
