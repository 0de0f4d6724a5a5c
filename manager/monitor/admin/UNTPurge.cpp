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

void RunPurgeStatements(orvado::Connection connection, const std::vector<std::u16string>& statements) {
    if (statements.empty()) {
        return;
    }
    NoCommandTimeout unlimited(connection);
    RepositoryTransaction purge(connection);
    for (const std::u16string& statement : statements) {
        connection.Execute(statement);
    }
    purge.commit();
}

void PurgeBeforeDate(orvado::Connection connection, const ORVManagerDialect& dialect, const QDate& day) {
    RunPurgeStatements(connection, dialect.PurgeBeforeDateStatements(day.year(), day.month(), day.day()));
}

void PurgeAllJobs(orvado::Connection connection, const ORVManagerDialect& dialect) {
    RunPurgeStatements(connection, dialect.PurgeAllJobsStatements());
}
