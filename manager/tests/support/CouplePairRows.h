// Net-change values and deferred actions of the demo's couples, written as the server writes them:
// the values of each class couple on the one instance couple, the actions numbered from the
// sequence row "ORV_DEFERREDACTION" as ADD_ORV_DEFERREDACTION numbers them (ids 1 to 4).
//
//   managertest::ManagerTestRepository repository(Db::SQLite);
//   repository.LoadDemo();
//   managertest::AddCouplePairRows(repository);
#pragma once

#include <QString>

#include <string>

#include "ManagerTestRepository.h"

namespace managertest {

inline void AddDeferredAction(ManagerTestRepository& repository, int classCouple, const std::u16string& condition,
                              int status, const std::u16string& note) {
    repository.Run(u"INSERT INTO ORV_SEQUENCE (TABLENAME, CURVAL) SELECT 'ORV_DEFERREDACTION', 0 WHERE NOT EXISTS "
                   u"(SELECT 1 FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_DEFERREDACTION')");
    repository.Run(u"UPDATE ORV_SEQUENCE SET CURVAL = CURVAL + 1 WHERE TABLENAME = 'ORV_DEFERREDACTION'");
    repository.Run(u"INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, CONDITION, "
                   u"ACTIONSTATUS, NOTE) SELECT CURVAL, 1, ?, ?, ?, ? FROM ORV_SEQUENCE "
                   u"WHERE TABLENAME = 'ORV_DEFERREDACTION'",
                   {orvado::Value(classCouple), orvado::Value(condition), orvado::Value(status), orvado::Value(note)});
}

inline void AddCouplePairRows(ManagerTestRepository& repository) {
    for (const char16_t* row : {u"1, 1, 'LastKey', '100'", u"1, 1, 'Stamp', '2026-12-24 10:00:00'",
                                u"2, 1, 'LastKey', '7'"}) {
        repository.Run(u"INSERT INTO ORV_CLASSCOMPINST (CLASSCOUPLEID, COMPINSTCOUPLEID, NAME, VALUE) VALUES (" +
                       std::u16string(row) + u")");
    }
    AddDeferredAction(repository, 1, u"ID = 3", 0, u"Row locked");
    AddDeferredAction(repository, 1, u"ID = 8", 1, u"Put off");
    AddDeferredAction(repository, 1, u"ID = 9", 5, u"Status of a later server");
    AddDeferredAction(repository, 2, u"ID = 4", 0, u"Customer missing");
}

}  // namespace managertest
