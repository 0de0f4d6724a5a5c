// A transaction on the repository connection for a write of several rows: begun on construction,
// committed by commit(), rolled back on destruction otherwise, so that a failing statement leaves
// nothing half written.
//
//   RepositoryTransaction save(connection);
//   actions.post();
//   profile.post();
//   save.commit();
//
// One made while another runs on the same connection joins it: its commit() leaves the outer one to
// commit, and when it ends without commit() the outer one is spoilt: the outer commit() rolls back
// and throws a DatasetError (WrongState). A transaction begun on the connection by other means is
// joined the same way, without being committed or rolled back here. Window thread only.
#pragma once

#include "Ado.h"

class RepositoryTransaction {
public:
    explicit RepositoryTransaction(orvado::Connection connection);
    ~RepositoryTransaction();
    RepositoryTransaction(const RepositoryTransaction&) = delete;
    RepositoryTransaction& operator=(const RepositoryTransaction&) = delete;

    void commit();

private:
    orvado::Connection connection_;
    RepositoryTransaction* outer_ = nullptr;  // the transaction joined
    bool owned_ = false;                      // begun here
    bool spoilt_ = false;                     // an inner one ended without commit
    bool done_ = false;
};
