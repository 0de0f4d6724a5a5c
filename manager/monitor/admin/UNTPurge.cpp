/*
 * Runs a list of purge statements as one unit: the time-out is lifted, a transaction opened, the
 * statements executed in order and the whole committed. The two public purges only choose the
 * dialect's statements and pass them on.
 */
#include "UNTPurge.h"

#include "RepositoryTransaction.h"

namespace {

// A long purge is never cut off; the connection's own time-out comes back afterwards.
class NoCommandTimeout {
public:
    explicit NoCommandTimeout(orvado::Connection& connection)
        : connection_(connection), saved_(connection.CommandTimeout()) {
        connection_.SetCommandTimeout(0);
    }
    ~NoCommandTimeout() { connection_.SetCommandTimeout(saved_); }
    NoCommandTimeout(const NoCommandTimeout&) = delete;
    NoCommandTimeout& operator=(const NoCommandTimeout&) = delete;

private:
    orvado::Connection& connection_;
    int32_t saved_;
};

}  // namespace

int64_t RunPurgeStatements(orvado::Connection connection, const std::vector<std::u16string>& statements) {
    if (statements.empty()) {
        return 0;
    }
    NoCommandTimeout unlimited(connection);
    // Declared after the time-out guard and so destroyed before it: the transaction ends while the
    // time-out is still lifted. An exception from Execute skips the commit.
    RepositoryTransaction purge(connection);
    int64_t affected = 0;
    for (const std::u16string& statement : statements) {
        // Reset for each statement, so a count the driver leaves untouched reads -1 and not the
        // previous statement's. Counts of 40, 12 and 3 answer 3.
        affected = -1;
        connection.Execute(statement, &affected);
    }
    purge.commit();
    return affected;
}

int64_t PurgeBeforeDate(orvado::Connection connection, const ORVManagerDialect& dialect, const QDate& day) {
    return RunPurgeStatements(connection, dialect.PurgeBeforeDateStatements(day.year(), day.month(), day.day()));
}

int64_t PurgeAllJobs(orvado::Connection connection, const ORVManagerDialect& dialect) {
    return RunPurgeStatements(connection, dialect.PurgeAllJobsStatements());
}
