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

#include <string>
#include <vector>

#include "Ado.h"
#include "ORVManagerDialect.h"

void PurgeBeforeDate(orvado::Connection connection, const ORVManagerDialect& dialect, const QDate& day);
void PurgeAllJobs(orvado::Connection connection, const ORVManagerDialect& dialect);
// Runs statements in one transaction without a command time-out.
void RunPurgeStatements(orvado::Connection connection, const std::vector<std::u16string>& statements);
