// ORVConnection: one open link of an adapter with its system: its name, its adapter, its classes made
// on demand, its connect properties, its hooks and the stack of its open transactions.
//
//   ORVClass* customers = connection->GetClassP(u"Customer");        // made and kept on first use
//   ORVClass* known = connection->GetClassP(u"Customer", false);     // only if made already
//   ORVTransaction write(u"Load", connection, ORV::Rollback);
//   ...
//   connection->Close();
//
// - A plug-in derives its connection, supplies vIsValid, vNewClass and vDisconnect, and either makes
//   classes in vNewClass (null for a name its system lacks) or puts them all in with AddClass; it
//   begins physical transactions in vNewTransaction, returning its record.
// - An empty name becomes "_AnonymousConnection-<n>", n counting from 0 in the process (atomic).
// - Class lists hold the classes whose scope shares a bit with the one asked for, by level (stable);
//   a name that cannot be made is left out.
// - The class table holds a reference on each class and each class one on its connection; Close (or
//   ClearClasses) disconnects the classes and empties the table, which breaks that cycle.
// - Close: through the adapter while it has the connection registered; else stops the services,
//   disconnects the classes and the plug-in (vDisconnect once: a further Close answers OK), and
//   forgets the open transactions without ending them.
// - Transactions: ending one ends every one started after it, newest first, with the connection
//   hooks around each; when a commit fails, the older ones down to it are rolled back. Destroying
//   the connection rolls back what is still open (failures to the accumulated error) and cuts every
//   transaction off it.
// - Names compare without regard to case. A connection is used by one thread at a time; its count
//   changes atomically.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "engine/ORVAdapter.h"
#include "hooks/ORVUserExit.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

class ORVClass;
class ORVDelta;
class ORVObjectsStatus;
class ORVService;
class ORVTransaction;

class ORV_LIB_API ORVConnection {
public:
    // The record an adapter makes for each started transaction.
    class ORV_LIB_API Transaction {
    public:
        virtual ~Transaction();
        virtual ORVStatus vCommit(ORVObjectsStatus& objects) = 0;
        virtual ORVStatus vRollback() = 0;

        ORVTransaction& GetTransaction() const noexcept { return *transaction_; }
        // Destroying the record then destroys its transaction.
        void SetAutoDelete(bool autoDelete) noexcept { autoDelete_ = autoDelete; }
        bool IsAutoDelete() const noexcept { return autoDelete_; }
        int32_t GetObjectGroup() const noexcept { return objectGroup_; }
        int32_t IncObjectGroup() noexcept { return ++objectGroup_; }

    protected:
        explicit Transaction(ORVTransaction& transaction) noexcept : transaction_(&transaction) {}

    private:
        ORVTransaction* transaction_;
        bool autoDelete_ = false;
        int32_t objectGroup_ = 0;
    };

    // What a delta is made for.
    enum DeltaContext : int32_t { Resync = 0, NetChange = 1 };

    ORVConnection(const ORVConnection&) = delete;
    ORVConnection& operator=(const ORVConnection&) = delete;

    const KXString& GetName() const noexcept { return name_; }
    const KXString& GetSchemaType() const noexcept { return schemaType_; }
    void SetSchemaType(const KXString& type) { schemaType_ = type; }
    ORVAdapter& GetAdapter() const noexcept { return *adapter_.GetPtr(); }
    // vIsValid.
    bool IsValid() const { return vIsValid(); }
    // From the table; with make, one the plug-in makes is kept when it is valid (an invalid one is
    // destroyed and asked for again next time). Names compare without regard to case; where classes
    // differ in case only (tables "Orders" and orders of one database), the one of exactly that name.
    ORVClass* GetClassP(const KXString& name, bool make = true) const;
    ORVStatus Close();
    ORVConnectionUEList& UE() noexcept { return hooks_; }

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

    // ---- Connect properties (the connection's own collection, always there)
    const ORVPropertyCollection& GetConnectionProperties() const noexcept { return properties_; }
    const ORVProperty& GetConnectionProperty(const KXString& name) const;
    ORVStatus SetConnectionProperty(const KXString& name, const ORVData& value);
    ORVStatus EvalConnectionProperties(ORVPropertyCollection& properties);

    // ---- Transactions
    // An unnamed transaction owned by the connection.
    ORVStatus StartTransaction();
    // End the newest transaction (3042 without one).
    ORVStatus CommitTransaction(ORVObjectsStatus& objects);
    ORVStatus RollbackTransaction();
    Transaction* CurrentTransactionP() const noexcept { return records_.empty() ? nullptr : records_.back().get(); }
    // The newest record's; -1 without one.
    int32_t IncObjectGroup();
    int32_t GetObjectGroup() const;

    // ---- Writes: a process-wide count of the saves, deletes, procedure calls and rolled-back
    // transactions done through the model, on any connection; whoever keeps rows in memory compares
    // it to know whether they may have changed since they were read.
    static uint64_t gGetWriteCount() noexcept;
    static void gCountWrite() noexcept;

    // ---- Services: running instances register themselves; Close stops them.
    void RegisterService(ORVService& service);
    void UnregisterService(ORVService& service);

    // ---- Adapter operations
    virtual bool vIsReadable() const;
    virtual bool vIsWritable() const;
    virtual bool vHasDeltaSupport() const;
    virtual void* vGetPhysicalConnection() const;
    virtual ORVStatus vGetClassList(std::vector<ORVClass*>& classes, int32_t scope) const;
    virtual ORVStatus vGetClassList(std::vector<KXString>& names, int32_t scope) const;
    // Null with 3033 in the accumulated error by default.
    virtual KXSmartPtr<ORVService> vCreateServiceInstance(const KXString& name);
    virtual ORVStatus vListService(std::vector<KXString>& names) const;
    virtual ORVStatus vGetServiceInfo(const KXString& name, bool& asynchronous, ORVParameterCollection& defaults) const;
    virtual ORVDelta* vGetDelta(ORVPropertyCollection& properties, DeltaContext context);
    // Releases the physical connection.
    virtual ORVStatus vDisconnect() = 0;
    virtual ORVClass* vNewClass(const KXString& name) = 0;
    virtual bool vIsValid() const = 0;
    // Locks the rows of the table that meet the condition.
    virtual bool vInstallLock(const KXString& table, const KXString& condition);

protected:
    // The connect properties are copied by name and value with Read and Write (and Secure when they
    // have it); flags and captions do not travel otherwise.
    ORVConnection(ORVAdapter& adapter, const KXString& name,
                  const ORVPropertyCollection& properties = ORVEmptyPropertyCollection());
    virtual ~ORVConnection();

    // Under its own name, replacing a class of that name.
    void AddClass(ORVClass& added);
    // Disconnects every class, gathering their statuses, and empties the table.
    ORVStatus ClearClasses();
    ORVStatus AddConnectionProperty(const ORVProperty& property);
    ORVStatus DelConnectionProperty(const KXString& name);
    ORVStatus SetConnectionProperties(const ORVPropertyCollection& properties);
    // From the newest record down to the transaction's (null: the oldest); 3022 when it has none.
    ORVStatus EndTransactions(ORVTransaction* transaction, bool commit, ORVObjectsStatus& objects);
    // Stops every running service once and lets go of them.
    void StopRunningServices();

private:
    friend class ORVTransaction;
    // Begins the physical transaction: the record, or null with the reason in the accumulated error.
    virtual Transaction* vNewTransaction(ORVTransaction* transaction);
    ORVStatus StartTransaction(ORVTransaction* transaction);
    bool HasRecordOf(const ORVTransaction* transaction) const;

    KXString name_;
    KXString schemaType_;
    KXSmartPtr<ORVAdapter> adapter_;
    std::vector<std::unique_ptr<Transaction>> records_;
    // Every transaction bound to this connection, cut off when it goes.
    std::set<ORVTransaction*> transactions_;
    std::set<KXSmartPtr<ORVService>> services_;
    // Several classes under one name when their names differ in case only.
    mutable std::multimap<KXString, KXSmartPtr<ORVClass>, ORVNoCase> classes_;
    ORVConnectionUEList hooks_;
    ORVPropertyCollection properties_;
    bool disconnected_ = false;
    KXSafeCounter references_;
};
