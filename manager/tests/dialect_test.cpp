// The SQL forms of each provider kind, as text (SQL Server and Oracle run nowhere here).
#include <gtest/gtest.h>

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

}  // namespace
