/*
 * Ties a transaction on a connection to the lifetime of an object: construction registers and
 * starts it, and destruction ends it with the default action if it is still active. Commit and
 * Rollback both clear active_ and hand over to the connection's EndTransactions, with true or
 * false. End picks between the two, and Restart chains an End and a new Start.
 */
#include "model/ORVTransaction.h"

#include "engine/ORVAdapter.h"
#include "engine/ORVObjectsStatus.h"
#include "model/ORVConnection.h"

namespace {

// The stored default action is never Default itself, so End can resolve Default in one step. Work
// is kept by default only if Commit was asked for.
ORV::TransactionType Stored(ORV::TransactionType type) {
    return type == ORV::Default ? ORV::Rollback : type;
}

}  // namespace

ORVTransaction::ORVTransaction(const KXString& name, const KXString& connectionName, ORV::TransactionType type,
                               ORVStatus* status, ORVObjectsStatus* objects)
    : ORVTransaction(name, ORVAdapter::gGetConnectionP(connectionName), type, status, objects) {
    // The delegated constructor has already run and, without a connection, has neither registered
    // nor started anything; only the error is left to report.
    if (!connection_) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3030);
    }
}

ORVTransaction::ORVTransaction(const KXString& name, ORVConnection* connection, ORV::TransactionType type,
                               ORVStatus* status, ORVObjectsStatus* objects)
    : name_(name), connection_(connection), defaultAction_(Stored(type)), status_(status), objects_(objects) {
    if (!connection_) {
        return;
    }
    connection_->transactions_.insert(this);
    // A constructor returns no status, so a failed start goes to the adapter's errors. The object
    // stays registered but inactive, and its destructor then skips End.
    if (const ORVStatus started = Start(); !started.IsOk()) {
        ORVAdapter::gAddError(started);
    }
}

ORVTransaction::~ORVTransaction() {
    if (!connection_) {
        return;
    }
    if (active_) {
        const ORVStatus ended = End(defaultAction_);
        if (!ended.IsOk()) {
            // A destructor has no result, so the failure goes to the caller's status if one was
            // given. That status must therefore outlive the transaction.
            if (status_) {
                status_->Add(ended);
            } else {
                ORVAdapter::gAddError(ended);
            }
        }
    }
    // End has called into the connection, so the pointer is tested again before it is used.
    if (connection_) {
        connection_->transactions_.erase(this);
    }
}

ORVStatus ORVTransaction::Start() {
    if (active_) {
        return ORVErrorAt(__FILE__, __LINE__, 3043);
    }
    ORVStatus started = connection_->StartTransaction(this);
    active_ = started.IsOk();
    return started;
}

ORVStatus ORVTransaction::Commit() {
    if (!active_) {
        return ORVErrorAt(__FILE__, __LINE__, 3042);
    }
    // Cleared before the connection is called, so a second Commit or Rollback gets 3042, even if
    // this one fails.
    active_ = false;
    if (!connection_) {
        return ORVErrorAt(__FILE__, __LINE__, 3022);
    }
    writesLost_ = false;
    if (objects_) {
        return connection_->EndTransactions(this, true, *objects_);
    }
    // Without a caller's collection, a local one gathers the object results, and the failed ones
    // are folded into the returned status.
    ORVObjectsStatus objects;
    ORVStatus result = connection_->EndTransactions(this, true, objects);
    for (const auto& [pair, record] : objects.Get()) {
        if (!record.status.IsOk()) {
            result.Add(record.status);
        }
    }
    return result;
}

// Acts on the first report of lost writes and ignores later ones until Commit resets the flag. The
// objects are marked with 3092 only if the adapter does not commit on errors; the handler runs
// either way.
void ORVTransaction::WritesLost() {
    if (writesLost_) {
        return;
    }
    writesLost_ = true;
    if (objects_ && connection_ && !connection_->GetAdapter().vCommitOnErrors()) {
        for (auto& [pair, record] : objects_->Get()) {
            record.status.Add(ORVErrorAt(__FILE__, __LINE__, 3092));
        }
    }
    if (lostWritesHandler_) {
        lostWritesHandler_();
    }
}

ORVStatus ORVTransaction::Rollback() {
    if (!active_) {
        return ORVErrorAt(__FILE__, __LINE__, 3042);
    }
    active_ = false;
    if (!connection_) {
        return ORVErrorAt(__FILE__, __LINE__, 3022);
    }
    ORVObjectsStatus unused;
    return connection_->EndTransactions(this, false, unused);
}

ORVStatus ORVTransaction::End(ORV::TransactionType type) {
    const ORV::TransactionType chosen = type == ORV::Default ? defaultAction_ : type;
    return chosen == ORV::Commit ? Commit() : Rollback();
}

ORVStatus ORVTransaction::Restart() {
    // No hook runs between the commit and the start: the start comes at once.
    restarting_ =
        connection_ != nullptr && defaultAction_ == ORV::Commit && connection_->UE().GetNbUserExit() == 0;
    ORVStatus result = End(defaultAction_);
    restarting_ = false;
    if (!connection_) {
        result.Add(ORVErrorAt(__FILE__, __LINE__, 3022));
        return result;
    }
    // Start is tried even when End failed, so result can carry both failures.
    if (const ORVStatus started = Start(); !started.IsOk()) {
        result.Add(started);
    }
    return result;
}

ORVAdapter* ORVTransaction::GetAdapterP() const noexcept {
    return connection_ ? &connection_->GetAdapter() : nullptr;
}

ORV::TransactionType ORVTransaction::SetDefaultAction(ORV::TransactionType type) noexcept {
    const ORV::TransactionType previous = defaultAction_;
    defaultAction_ = Stored(type);
    return previous;
}

int32_t ORVTransaction::IncObjectGroup() {
    return connection_ ? connection_->IncObjectGroup() : -1;
}

int32_t ORVTransaction::GetObjectGroup() const {
    return connection_ ? connection_->GetObjectGroup() : -1;
}
