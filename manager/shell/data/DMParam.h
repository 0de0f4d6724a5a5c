// System parameters read as typed values, on the repository connection.
//
//   TParamDataModule parameters(connection, dialect);
//   const orvado::Value remote = parameters.GetParamValue(1);   // text, or null when absent
//
// PARAMVALUE reads by PARAMTYPE: 0 text; 1, 4 and 5 integer; 2 floating point ("." before the
// fraction); 3 boolean, true when the integer value is 1. An absent parameter, another type, or a
// value that does not read as its type gives null. Database errors pass through. Window thread only.
#pragma once

#include <cstdint>

#include "Dataset.h"
#include "ORVManagerDialect.h"

class TParamDataModule {
public:
    TParamDataModule(orvado::Connection connection, const ORVManagerDialect& dialect);

    orvado::Value GetParamValue(int32_t number);

private:
    Dataset sysParamQuery_;
};
