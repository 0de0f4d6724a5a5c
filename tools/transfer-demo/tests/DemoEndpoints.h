// The tests' databases as the transfer demo opens them.
#pragma once

#include "AdoTestDb.h"
#include "TransferRun.h"

namespace demotest {

inline orvdemo::Endpoint EndpointOf(const adotest::TestDatabase& db) {
    return orvdemo::Endpoint{db.ConnectionString(), db.User(), db.Password()};
}

}  // namespace demotest
