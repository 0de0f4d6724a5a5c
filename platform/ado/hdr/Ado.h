// The data-access layer over unixODBC and the client libraries of PostgreSQL and SQLite: values,
// errors, connections, recordsets, commands and batches.
#pragma once

#include "AdoBatch.h"
#include "AdoCommand.h"
#include "AdoConnection.h"
#include "AdoError.h"
#include "AdoRecordset.h"
#include "AdoValue.h"
