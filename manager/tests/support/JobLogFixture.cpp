/*
 * Writes the in-memory job log to the repository and helps tests that damage it on purpose. Fill()
 * inserts the rows, WithoutJobLogForeignKeys() then lets parents be deleted without their
 * children, and JobLogOrphans() counts the children left behind.
 */
#include "JobLogFixture.h"

namespace managertest {

namespace {

using orvado::Value;

// A missing category is stored as NULL, which keeps it apart from category 0.
Value Optional(const std::optional<int>& value) { return value ? Value(*value) : Value::Null(); }

}  // namespace

// Parents go in before children, because the foreign keys refuse an action without its job or a
// transaction without its action. Jobs and actions get their start as their end too.
void Fill(ManagerTestRepository& repository, const Log& log) {
    for (const LogJob& j : log.jobs) {
        repository.Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTATUS, ERRORCATEGORY, JOBSTART, JOBEND, PROFILENAME, USERID, "
                       u"JOBEXECSTATUS, NOTE) VALUES (?, ?, ?, ?, ?, ?, 'admin', 2, 'job')",
                       {Value(j.id), Value(j.status), Optional(j.category), Value(j.start), Value(j.start),
                        Value(j.profile)});
    }
    for (const LogAction& a : log.actions) {
        repository.Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ERRORCATEGORY, JOBACTIONSTART, "
                       u"JOBACTIONEND, COMPINSTSRCNAME, COMPINSTDSTNAME, CLASSSRCNAME, CLASSDSTNAME, NAME, ACTIONTYPE, "
                       u"NOTE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'action', 3, 'note')",
                       {Value(a.id), Value(a.job), Value(a.status), Optional(a.category), Value(a.start),
                        Value(a.start), Value(a.sourceComponent), Value(a.targetComponent), Value(a.sourceClass),
                        Value(a.targetClass)});
    }
    for (const LogTransaction& t : log.transactions) {
        repository.Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, ERRORCATEGORY, TRANSDATE, "
                       u"TRANSACTYPE, SOURCE, TARGET, NOTE) VALUES (?, ?, ?, ?, ?, ?, 'src', 'dst', 'line\r\nnext')",
                       {Value(t.id), Value(t.action), Value(t.status), Optional(t.category), Value(t.date),
                        Value(t.type)});
    }
}

void WithoutJobLogForeignKeys(orvado::Connection& connection, Db db) {
    if (db == Db::SQLite) {
        // SQLite keeps this setting per connection and ignores the change inside an open
        // transaction, so call it outside one and delete over the same connection.
        connection.Execute(u"PRAGMA foreign_keys = OFF");
        return;
    }
    // The names are collected first, so that no table is altered while the query on the
    // constraints is still being read.
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    orvado::Recordset rows = connection.Execute(
        u"SELECT tc.table_name, tc.constraint_name FROM information_schema.table_constraints tc WHERE "
        u"tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = current_schema() AND lower(tc.table_name) IN "
        u"('orv_jobaction', 'orv_transaction')");
    for (; !rows.Eof(); rows.MoveNext()) {
        keys.emplace_back(Value(rows[0].GetValue()).ToText(), Value(rows[1].GetValue()).ToText());
    }
    for (const auto& [table, name] : keys) {
        // Quoted, because the catalogue gives the constraint's name in its stored case.
        connection.Execute(u"ALTER TABLE " + table + u" DROP CONSTRAINT \"" + name + u"\"");
    }
}

// Looks one level up only: if job 1 of the log goes but its 2 actions stay, the result is 2, and
// their 8 transactions count only once those actions are gone.
int64_t JobLogOrphans(orvado::Connection& connection) {
    orvado::Recordset rows = connection.Execute(
        u"SELECT (SELECT COUNT(*) FROM ORV_JOBACTION a WHERE NOT EXISTS (SELECT 1 FROM ORV_JOB j WHERE j.JOBID = "
        u"a.JOBID)) + (SELECT COUNT(*) FROM ORV_TRANSACTION t WHERE NOT EXISTS (SELECT 1 FROM ORV_JOBACTION a WHERE "
        u"a.JOBACTIONID = t.JOBACTIONID))");
    return Value(rows[0].GetValue()).AsInt();
}

}  // namespace managertest
