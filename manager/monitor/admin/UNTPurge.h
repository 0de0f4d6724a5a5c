// The job log's purge: the jobs that ended before a day, or all of them, each with its job actions
// and their transactions, so that no child row outlives its job whatever the repository's keys do.
//
//   PurgeBeforeDate(connection, dialect, QDate(2024, 3, 5));   // jobs ended before that day
//   PurgeAllJobs(connection, dialect);                          // the whole job log
//
// - The dialect's statements (ORVManagerDialect::PurgeBeforeDateStatements, PurgeAllJobsStatements)
//   run in one transaction without a command time-out; a failing one rolls everything back and its
//   error passes to the caller. A dialect without a date form purges nothing by date.
#pragma once

#include <QDate>

#include <cstdint>
#include <string>
#include <vector>

#include "Ado.h"
#include "ORVManagerDialect.h"

// Each answers the jobs deleted (-1 when the driver does not say).
int64_t PurgeBeforeDate(orvado::Connection connection, const ORVManagerDialect& dialect, const QDate& day);
int64_t PurgeAllJobs(orvado::Connection connection, const ORVManagerDialect& dialect);
// Runs statements in one transaction without a command time-out; answers the rows the last changed.
int64_t RunPurgeStatements(orvado::Connection connection, const std::vector<std::u16string>& statements);
