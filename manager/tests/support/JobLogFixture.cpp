#include "JobLogFixture.h"

namespace managertest {

namespace {

using orvado::Value;

Value Optional(const std::optional<int>& value) { return value ? Value(*value) : Value::Null(); }

}  // namespace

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

}  // namespace managertest
