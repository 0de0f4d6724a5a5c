// The stored procedures of a connection offered as services: the connection lists and describes them
// (OleDBConnection::vListService, vGetServiceInfo) and makes instances that call them.
//
//   KXSmartPtr<ORVService> call = connection->vCreateServiceInstance(u"UPD_USER");
//   call->Parameters()[0].Set(ORVData(7));                 // one value per parameter, in order
//   call->Parameters()[1].Set(ORVData(u"O'Neil"));
//   ORVStatus done = call->vStart(false);                  // runs "{call UPD_USER(?, ?)}"
//
// - An instance starts with the procedure's parameters (names, types, empty values) in Parameters();
//   callers set their values. The values go to the database as bound parameters, never as SQL text.
// - Start runs synchronously and passes input values only; results are not read back. Asynchronously
//   it answers 3067 and runs nothing; a number of values other than the procedure's parameters answers
//   3033 and runs nothing; a failure of the database is translated (OleDBError.h). Stop answers 3066.
// - On SQLite the procedures are those the data-access layer keeps (Connection::DefineProcedure); on
//   PostgreSQL the functions of the connection's schema.
// - The connection: an unknown name answers 3033 from vGetServiceInfo and no instance (3033 in the
//   accumulated error) from vCreateServiceInstance; asynchronous starts are never offered.
#pragma once

#include "Ado.h"
#include "KXSmartPtr.h"
#include "data/ORVCollection.h"
#include "data/ORVData.h"
#include "model/ORVService.h"

namespace orvoledb {

class OleDBConnection;

class OleDBService : public ORVService {
public:
    // `parameters` as the connection's procedure cache describes them.
    OleDBService(OleDBConnection& connection, const KXString& name, const ORVParameterCollection& parameters);

    ORVStatus vStart(bool asynchronous) override;
    ORVStatus vStop() override;

private:
    ORVParameterCollection declared_;
    orvado::Command command_;
};

// A parameter value as the database receives it: Boolean as a bit (a number parameter takes 1 or 0,
// never -1); Integer, Duration and ValueList as integers; Float as a double; DateTime as the calendar
// time of its seconds in UTC (a date outside the years 100 to 9999 is no date: Empty); String as its
// text; Null as Null; any other type Empty.
orvado::Value OleDBParameterValue(const ORVData& value);

}  // namespace orvoledb
