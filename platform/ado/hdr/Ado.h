// The data-access layer over unixODBC: values, errors, connections, recordsets and commands.
#pragma once

#include "AdoBatch.h"
#include "AdoCommand.h"
#include "AdoConnection.h"
#include "AdoError.h"
#include "AdoRecordset.h"
#include "AdoValue.h"
