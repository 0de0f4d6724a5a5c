// ORVTransaction: a named transaction of a connection; ORVConnection::Transaction (ORVConnection.h) is
// the record its adapter makes for the physical begin, commit and rollback.
//
//   ORVTransaction write(u"ResyncData-42", connection, ORV::Rollback, &result, &objects);
//   if (!write.IsActive()) return ORVAdapter::gGetError(true);
//   ...
//   ORVStatus committed = write.Commit();        // also ends every transaction started after it
//
// - Started by its constructor; IsActive tells whether that worked. A connection name that no open
//   connection has leaves it inactive with 3030 in the accumulated error.
// - Commit, Rollback and End on an inactive transaction answer 3042; a transaction whose record the
//   connection no longer holds (closed, ended by an older one) answers 3022; one whose connection
//   was destroyed answers 3022 and does nothing more.
// - A failed commit on an adapter that does not commit on errors adds 3092 to every record of the
//   objects status. That, and the lost-writes handler, come before the connection's after-end hooks:
//   a hook that reads the records there never sees a lost write as done.
// - The destructor ends an active transaction with its default action (Rollback for a default given
//   as Default) and reports to the status pointer, else to the accumulated error.
// - The status and objects-status pointers are the caller's, who keeps them alive as long as the
//   transaction. One thread at a time, the connection's.
#pragma once

#include <cstdint>
#include <functional>

#include "KXString.h"
#include "ORVLibExport.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVConnection;
class ORVObjectsStatus;

namespace ORV {
enum TransactionType : int32_t { Commit = 0, Rollback = 1, Default = 2 };
}  // namespace ORV

class ORV_LIB_API ORVTransaction {
public:
    ORVTransaction(const KXString& name, const KXString& connectionName, ORV::TransactionType type,
                   ORVStatus* status = nullptr, ORVObjectsStatus* objects = nullptr);
    ORVTransaction(const KXString& name, ORVConnection* connection, ORV::TransactionType type,
                   ORVStatus* status = nullptr, ORVObjectsStatus* objects = nullptr);
    ORVTransaction(const ORVTransaction&) = delete;
    ORVTransaction& operator=(const ORVTransaction&) = delete;
    ~ORVTransaction();

    ORVStatus Commit();
    ORVStatus Rollback();
    // Default: the default action.
    ORVStatus End(ORV::TransactionType type);
    // Ends with the default action, then starts again.
    ORVStatus Restart();

    bool IsActive() const noexcept { return active_; }
    // While Restart commits with nothing to run before the next start: the adapter may begin the
    // next transaction with the commit.
    bool IsRestarting() const noexcept { return restarting_; }
    // Called once for each commit that is asked for and not done (failed, or rolled back after a newer
    // one failed), before the connection's after-end hooks; empty for none.
    void SetLostWritesHandler(std::function<void()> handler) { lostWritesHandler_ = std::move(handler); }
    const KXString& GetName() const noexcept { return name_; }
    ORVConnection* GetConnectionP() const noexcept { return connection_; }
    ORVAdapter* GetAdapterP() const noexcept;
    ORV::TransactionType GetDefaultAction() const noexcept { return defaultAction_; }
    // The previous one.
    ORV::TransactionType SetDefaultAction(ORV::TransactionType type) noexcept;
    // The connection's newest record's group; -1 without one.
    int32_t IncObjectGroup();
    int32_t GetObjectGroup() const;

private:
    friend class ORVConnection;
    ORVStatus Start();
    // The connection's notice that the commit asked for is not done.
    void WritesLost();

    KXString name_;
    ORVConnection* connection_;
    bool active_ = false;
    bool restarting_ = false;
    bool writesLost_ = false;
    std::function<void()> lostWritesHandler_;
    ORV::TransactionType defaultAction_;
    ORVStatus* status_;
    ORVObjectsStatus* objects_;
};
