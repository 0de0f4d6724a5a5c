/*
 * Nests transactions by a per-thread list of those begun here. The constructor joins an open one
 * or begins its own, commit() ends only an owned one, and the destructor rolls back or spoils the
 * outer one if commit() was not reached.
 */
#include "RepositoryTransaction.h"

#include <algorithm>
#include <vector>

#include "DatasetError.h"

namespace {

// The outermost transactions this thread began, one per connection.
thread_local std::vector<RepositoryTransaction*> glbOpenTransactions;

}  // namespace

RepositoryTransaction::RepositoryTransaction(orvado::Connection connection) : connection_(std::move(connection)) {
    for (RepositoryTransaction* open : glbOpenTransactions) {
        // Only owners are in the list, so at any depth outer_ is the one that really commits; it
        // must outlive those that join it.
        if (open->connection_.SameSession(connection_)) {
            outer_ = open;
            return;
        }
    }
    if (connection_.InTransaction()) {
        // Begun by other means: neither owned_ nor outer_ is set, so ending this object leaves
        // that transaction alone.
        return;
    }
    connection_.BeginTrans();
    owned_ = true;
    glbOpenTransactions.push_back(this);
}

RepositoryTransaction::~RepositoryTransaction() {
    if (owned_) {
        glbOpenTransactions.erase(std::remove(glbOpenTransactions.begin(), glbOpenTransactions.end(), this),
                                  glbOpenTransactions.end());
    }
    if (done_) {
        return;
    }
    if (outer_) {
        outer_->spoilt_ = true;
    } else if (owned_ && connection_.InTransaction()) {
        try {
            connection_.RollbackTrans();
        } catch (const orvado::DbError&) {
            // A lost connection has ended the transaction already.
        }
    }
}

void RepositoryTransaction::commit() {
    if (done_) {
        throw DatasetError(DatasetError::Kind::WrongState, {}, u"The transaction has ended already.");
    }
    if (!owned_) {
        done_ = true;
        return;
    }
    if (spoilt_) {
        // Set before the rollback, so that the destructor does not try again if it throws.
        done_ = true;
        connection_.RollbackTrans();
        throw DatasetError(DatasetError::Kind::WrongState, {},
                           u"A part of the save failed; nothing of it was written.");
    }
    // A commit that fails leaves the rollback to the destructor.
    connection_.CommitTrans();
    done_ = true;
}
