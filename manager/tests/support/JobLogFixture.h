// A small job log for the job monitor's tests: 3 jobs, 6 job actions and 24 transactions covering
// every status, category (and none) and type, a type without a row of its own (10) and two days.
//
//   const managertest::Log log;
//   managertest::Fill(repository, log);
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ManagerTestRepository.h"

namespace managertest {

struct LogJob {
    int64_t id;
    int status;
    std::optional<int> category;
    orvado::Timestamp start;
    std::u16string profile;
};
struct LogAction {
    int64_t id;
    int64_t job;
    int status;
    std::optional<int> category;
    orvado::Timestamp start;
    std::u16string sourceComponent, sourceClass, targetComponent, targetClass;
};
struct LogTransaction {
    int64_t id;
    int64_t action;
    int status;
    std::optional<int> category;
    orvado::Timestamp date;
    int type;
};

inline const orvado::Timestamp kEarly{2024, 3, 4, 10, 0, 0, 0};
inline const orvado::Timestamp kLate{2024, 3, 6, 10, 0, 0, 0};

// 3 jobs, 6 actions, 24 transactions: every status, category (and none), type, a type without a row
// of its own (10), two days.
struct Log {
    std::vector<LogJob> jobs{{1, 0, 0, kEarly, u"Sales"},
                             {2, 2, 1, kLate, u"O'Brien"},
                             {3, 4, std::nullopt, kLate, u"Sales order by region"}};
    std::vector<LogAction> actions;
    std::vector<LogTransaction> transactions;
    Log() {
        for (int64_t a = 0; a < 6; ++a) {
            actions.push_back(LogAction{10 + a, 1 + a / 2, static_cast<int>(a % 5),
                                        a % 3 == 2 ? std::nullopt : std::optional<int>(static_cast<int>(a % 2)),
                                        a % 2 == 0 ? kEarly : kLate, a % 2 == 0 ? u"Shop.Source" : u"Shop.Other",
                                        a < 3 ? u"CUSTOMERS" : u"ORDERS", a % 3 == 0 ? u"Erp.Target" : u"Erp.Other",
                                        a % 2 == 0 ? u"Kunden" : u"Auftraege"});
        }
        for (int64_t t = 0; t < 24; ++t) {
            transactions.push_back(LogTransaction{100 + t, 10 + t / 4, static_cast<int>(t % 5),
                                                  t % 3 == 2 ? std::nullopt : std::optional<int>(static_cast<int>(t % 3)),
                                                  t < 12 ? kEarly : kLate, t == 5 ? 10 : static_cast<int>(t % 4)});
        }
    }
    const LogAction& ActionOf(const LogTransaction& t) const {
        return *std::find_if(actions.begin(), actions.end(), [&](const LogAction& a) { return a.id == t.action; });
    }
    const LogJob& JobOf(int64_t job) const {
        return *std::find_if(jobs.begin(), jobs.end(), [&](const LogJob& j) { return j.id == job; });
    }
};

// Inserts the log's rows.
void Fill(ManagerTestRepository& repository, const Log& log);

// A schema whose job log has no foreign keys: dropped on PostgreSQL, no more enforced by the
// connection's session on SQLite.
void WithoutJobLogForeignKeys(orvado::Connection& connection, Db db);
// The job actions without their job and the transactions without their job action.
int64_t JobLogOrphans(orvado::Connection& connection);

}  // namespace managertest
