/*
 * Keeps the state of one connection: its classes, services, connect properties and a stack of
 * transaction records. Classes are made on first request and then held in a map for later
 * look-ups. Starting a transaction puts its record at the back of records_, and ending one pops
 * from the back down to the requested record, so inner transactions finish before the ones around
 * them. Hooks bracket both paths and can take a step over by setting HookHandled, which is removed
 * before the caller sees the status. Closing stops services, then disconnects classes, then the
 * connection, and drops the records without committing or rolling them back.
 */
#include "model/ORVConnection.h"

#include <algorithm>
#include <atomic>

#include "engine/ORVObjectsStatus.h"
#include "model/ORVClass.h"
#include "model/ORVService.h"
#include "model/ORVTransaction.h"

namespace {

KXString AnonymousName() {
    // fetch_add hands out the old value, so the first name ends in 0 and two threads never get the
    // same number.
    static std::atomic<int32_t> count{0};
    return KXString().Format(u"_AnonymousConnection-%d", count.fetch_add(1));
}

}  // namespace

ORVConnection::Transaction::~Transaction() {
    // Set for transactions started without a caller's object: the record is then their only owner.
    if (autoDelete_) {
        delete transaction_;
    }
}

// Only a null name is replaced by a generated one. Properties are rebuilt with Read and Write, so
// any other flag of the source except Secure is dropped.
ORVConnection::ORVConnection(ORVAdapter& adapter, const KXString& name, const ORVPropertyCollection& properties)
    : name_(name.IsNull() ? AnonymousName() : name), adapter_(&adapter) {
    for (const ORVProperty& property : properties) {
        // Secure travels with the value, so that it stays masked wherever it is written out.
        const uint32_t flags = ORVProperty::Read | ORVProperty::Write | (property.IsSecure() ? uint32_t{ORVProperty::Secure} : 0u);
        properties_.Add(ORVProperty(property.Name(), property.Value(), flags));
    }
}

ORVConnection::~ORVConnection() {
    // A null transaction makes EndTransactions start from the oldest record, so everything still
    // open is rolled back. A destructor can return no status, so failures go to the adapter's
    // error list.
    if (!records_.empty()) {
        ORVObjectsStatus objects;
        const ORVStatus ended = EndTransactions(nullptr, false, objects);
        if (!ended.IsOk()) {
            ORVAdapter::gAddError(ended);
        }
        for (const auto& [pair, record] : objects.Get()) {
            if (!record.status.IsOk()) {
                ORVAdapter::gAddError(record.status);
            }
        }
    }
    // These objects can outlive the connection; clearing their back pointer keeps them from using
    // it afterwards.
    for (ORVTransaction* transaction : transactions_) {
        transaction->connection_ = nullptr;
    }
}

uint32_t ORVConnection::Release() const {
    // The count is kept in a local because the object may be gone by the return. A result of 0
    // tells the caller that its pointer is no longer valid.
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

bool ORVConnection::vIsReadable() const {
    return adapter_->vIsReadable();
}
bool ORVConnection::vIsWritable() const {
    return adapter_->vIsWritable();
}
bool ORVConnection::vHasDeltaSupport() const {
    return adapter_->vHasDeltaSupport();
}
void* ORVConnection::vGetPhysicalConnection() const {
    return nullptr;
}
bool ORVConnection::vInstallLock(const KXString&, const KXString&) {
    return false;
}

// ---- Classes -------------------------------------------------------------------------------------

ORVClass* ORVConnection::GetClassP(const KXString& name, bool make) const {
    // The map's ordering can treat differing names as equivalent, so a range is searched. An exact
    // match wins; otherwise the first equivalent class is returned, and nothing new is made even
    // when make is true.
    if (const auto [first, last] = classes_.equal_range(name); first != last) {
        for (auto exact = first; exact != last; ++exact) {
            if (exact->first == name) {
                return exact->second.GetPtr();
            }
        }
        return first->second.GetPtr();
    }
    if (!make) {
        return nullptr;
    }
    auto* self = const_cast<ORVConnection*>(this);
    // Held from here on, so that an invalid class is destroyed when the holder goes.
    KXSmartPtr<ORVClass> made(self->vNewClass(name));
    if (made.IsNull() || !made->IsValid()) {
        return nullptr;
    }
    self->AddClass(*made);
    return made.GetPtr();
}

// Replaces the class held under exactly this name, which releases the former holder's reference. A
// name that is merely equivalent gets its own entry beside the existing ones.
void ORVConnection::AddClass(ORVClass& added) {
    const auto [first, last] = classes_.equal_range(added.GetName());
    for (auto same = first; same != last; ++same) {
        if (same->first == added.GetName()) {
            same->second = KXSmartPtr<ORVClass>(&added);
            return;
        }
    }
    classes_.emplace(added.GetName(), KXSmartPtr<ORVClass>(&added));
}

ORVStatus ORVConnection::ClearClasses() {
    ORVStatus result;
    // A failing class does not stop the loop: each one is disconnected and the failures are
    // gathered, and the map is emptied whatever the outcome.
    for (auto& [name, owned] : classes_) {
        const ORVStatus status = owned->Disconnect();
        if (!status.IsOk()) {
            result.Add(status);
        }
    }
    // Moved out first: a class released here may release others through its objects.
    auto classes = std::move(classes_);
    classes_.clear();
    classes.clear();
    return result;
}

ORVStatus ORVConnection::vGetClassList(std::vector<KXString>& names, int32_t scope) const {
    for (const auto& [name, owned] : classes_) {
        if ((owned->vGetScope() & scope) != 0) {
            names.push_back(owned->GetName());
        }
    }
    return ORVStatus();
}

ORVStatus ORVConnection::vGetClassList(std::vector<ORVClass*>& classes, int32_t scope) const {
    // Names are collected before any class is fetched, because GetClassP can insert into classes_
    // and an override may list classes not made yet. Names that yield no class are skipped.
    std::vector<KXString> names;
    vGetClassList(names, scope);
    std::vector<ORVClass*> made;
    for (const KXString& name : names) {
        if (ORVClass* owned = GetClassP(name, true)) {
            made.push_back(owned);
        }
    }
    // Lower levels come first and equal levels keep their listed order. Sorting happens in a
    // separate vector, so entries the caller already had in classes stay where they are.
    std::stable_sort(made.begin(), made.end(),
                     [](const ORVClass* a, const ORVClass* b) { return a->vGetLevel() < b->vGetLevel(); });
    classes.insert(classes.end(), made.begin(), made.end());
    return ORVStatus();
}

// ---- Closing -------------------------------------------------------------------------------------

ORVStatus ORVConnection::Close() {
    // While the adapter lists this connection under its name, closing goes through the adapter;
    // the steps below run only when it is not listed.
    if (adapter_->GetConnectionP(name_) == this) {
        return adapter_->Close(name_);
    }
    if (disconnected_) {
        return ORVStatus();
    }
    StopRunningServices();
    ORVStatus result = ClearClasses();
    // An error from the classes leaves disconnected_ false, so a later Close tries again. The flag
    // is set before vDisconnect, so a failure there is reported once and not retried.
    if (!result.IsError()) {
        disconnected_ = true;
        if (const ORVStatus status = vDisconnect(); !status.IsOk()) {
            result.Add(status);
        }
    }
    // Forgotten, not ended: named transactions answer 3022 when they are ended; an unnamed one goes
    // with its record.
    for (const auto& record : records_) {
        if (record->IsAutoDelete()) {
            record->GetTransaction().active_ = false;
        }
    }
    // Moved out first, so that records_ is already empty while the record destructors run and
    // delete their transactions.
    std::vector<std::unique_ptr<Transaction>> forgotten = std::move(records_);
    records_.clear();
    forgotten.clear();
    return result;
}

// ---- Services and deltas ------------------------------------------------------------------------

void ORVConnection::RegisterService(ORVService& service) {
    services_.insert(KXSmartPtr<ORVService>(&service));
}

void ORVConnection::UnregisterService(ORVService& service) {
    // Found by address: a holder made for the look-up could release the last reference.
    const auto found = std::find_if(services_.begin(), services_.end(),
                                    [&service](const KXSmartPtr<ORVService>& held) { return held.GetPtr() == &service; });
    if (found != services_.end()) {
        services_.erase(found);
    }
}

void ORVConnection::StopRunningServices() {
    // Stopping works on a moved-out set, so a service that unregisters itself from vStop cannot
    // disturb the loop, and the holders keep each service alive until it ends.
    auto services = std::move(services_);
    services_.clear();
    for (const KXSmartPtr<ORVService>& service : services) {
        if (service->GetState() == ORV::ServiceRunning) {
            service->vStop();
        }
    }
}

KXSmartPtr<ORVService> ORVConnection::vCreateServiceInstance(const KXString&) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3033);
    return KXSmartPtr<ORVService>();
}

ORVStatus ORVConnection::vListService(std::vector<KXString>&) const {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

ORVStatus ORVConnection::vGetServiceInfo(const KXString&, bool&, ORVParameterCollection&) const {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

ORVDelta* ORVConnection::vGetDelta(ORVPropertyCollection&, DeltaContext) {
    return nullptr;
}

// ---- Connect properties --------------------------------------------------------------------------

const ORVProperty& ORVConnection::GetConnectionProperty(const KXString& name) const {
    // Find brings the collection's index up to date.
    return const_cast<ORVPropertyCollection&>(properties_).Get(name);
}
ORVStatus ORVConnection::SetConnectionProperty(const KXString& name, const ORVData& value) {
    return properties_.SetValue(name, value);
}
ORVStatus ORVConnection::AddConnectionProperty(const ORVProperty& property) {
    return properties_.Add(property);
}
ORVStatus ORVConnection::DelConnectionProperty(const KXString& name) {
    return properties_.Delete(name);
}
ORVStatus ORVConnection::SetConnectionProperties(const ORVPropertyCollection& properties) {
    return properties_.SetValues(properties);
}
ORVStatus ORVConnection::EvalConnectionProperties(ORVPropertyCollection&) {
    return ORVStatus();
}

// ---- Transactions --------------------------------------------------------------------------------

ORVConnection::Transaction* ORVConnection::vNewTransaction(ORVTransaction*) {
    // The reason is left in the adapter's error list, where StartTransaction picks it up after
    // seeing the null result.
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return nullptr;
}

bool ORVConnection::HasRecordOf(const ORVTransaction* transaction) const {
    return std::any_of(records_.begin(), records_.end(),
                       [transaction](const auto& record) { return &record->GetTransaction() == transaction; });
}

ORVStatus ORVConnection::StartTransaction(ORVTransaction* transaction) {
    ORVStatus status;
    hooks_.OnBeforeStartTransaction(status, this, transaction);
    // A hook that fails or handles the start itself prevents a record from being made. The closing
    // hook runs in either case.
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        if (Transaction* record = vNewTransaction(transaction)) {
            records_.emplace_back(record);
        } else {
            ORVStatus reason = ORVAdapter::gGetError(true);
            // A plug-in that leaves no reason still did not begin anything.
            status.Add(reason.IsError() ? reason : ORVErrorAt(__FILE__, __LINE__, 3011));
        }
    }
    hooks_.OnAfterStartTransaction(status, this, transaction);
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    return status;
}

ORVStatus ORVConnection::StartTransaction() {
    ORVStatus status;
    hooks_.OnBeforeStartTransaction(status, this, nullptr);
    ORVTransaction* started = nullptr;
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        // The constructor gets this connection, and its failures are read back from the adapter's
        // error list.
        started = new ORVTransaction(KXString(), this, ORV::Rollback);
        if (const ORVStatus reason = ORVAdapter::gGetError(true); !reason.IsOk()) {
            status.Add(reason);
        }
        // Ownership passes to the record only if the newest record really belongs to this
        // transaction; from then on the record deletes it.
        if (started->IsActive() && !records_.empty() && &records_.back()->GetTransaction() == started) {
            records_.back()->SetAutoDelete(true);
        } else {
            // Inactive, or a hook took its start over: nothing would own it.
            started->active_ = false;
            delete started;
            started = nullptr;
        }
    }
    hooks_.OnAfterStartTransaction(status, this, started);
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    return status;
}

namespace {
std::atomic<uint64_t>& WriteCount() {
    static std::atomic<uint64_t> count{0};
    return count;
}
}  // namespace

uint64_t ORVConnection::gGetWriteCount() noexcept {
    return WriteCount().load(std::memory_order_relaxed);
}

void ORVConnection::gCountWrite() noexcept {
    // Relaxed order is enough for a bare counter: increments are not lost, but they order no other
    // memory. The count is shared by all connections.
    WriteCount().fetch_add(1, std::memory_order_relaxed);
}

// Ends records from the newest down to the given one; null means the oldest, hence all. With A, B
// and C open, committing B commits C, then B, and leaves A open. If C fails, B is rolled back and
// the result carries C's error.
ORVStatus ORVConnection::EndTransactions(ORVTransaction* transaction, bool commit, ORVObjectsStatus& objects) {
    if (!transaction && !records_.empty()) {
        transaction = &records_.front()->GetTransaction();
    }
    // Guarantees that the loop meets its target before records_ runs empty. With no records, a
    // null transaction also ends here with 3022.
    if (!HasRecordOf(transaction)) {
        return ORVErrorAt(__FILE__, __LINE__, 3022);
    }
    ORVStatus result;
    bool failed = false;
    for (bool last = false; !last;) {
        // Taken off the stack before the hooks and the commit run. The target's record goes last,
        // so the transaction pointer stays valid through every pass even if that record deletes
        // it.
        std::unique_ptr<Transaction> record = std::move(records_.back());
        records_.pop_back();
        last = &record->GetTransaction() == transaction;
        // After a failure the older ones are rolled back: none is left half done.
        const bool commitThis = commit && !failed;
        ORVStatus status;
        hooks_.OnBeforeEndTransaction(status, transaction, commitThis);
        if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
            if (const ORVStatus ended = commitThis ? record->vCommit(objects) : record->vRollback(); !ended.IsOk()) {
                status.Add(ended);
            }
        }
        record->GetTransaction().active_ = false;
        if (!commitThis || status.IsError()) {
            // Rolled back, or possibly: rows read during it may be gone.
            gCountWrite();
            // A requested rollback loses nothing unexpectedly; only a commit that failed or turned
            // into a rollback is reported to the target.
            if (commit) {
                transaction->WritesLost();
            }
        }
        hooks_.OnAfterEndTransaction(status, transaction, commitThis);
        status.DeleteNumber(ORVStatusNumber::HookHandled);
        if (!status.IsOk()) {
            result.Add(status);
        }
        // An error from a hook counts too. A status that is not Ok but no error is added to the
        // result without turning the remaining commits into rollbacks.
        failed = failed || status.IsError();
    }
    return result;
}

ORVStatus ORVConnection::CommitTransaction(ORVObjectsStatus& objects) {
    if (records_.empty()) {
        return ORVErrorAt(__FILE__, __LINE__, 3042);
    }
    // Only the newest transaction ends; the ones around it stay open.
    return EndTransactions(&records_.back()->GetTransaction(), true, objects);
}

ORVStatus ORVConnection::RollbackTransaction() {
    if (records_.empty()) {
        return ORVErrorAt(__FILE__, __LINE__, 3042);
    }
    // EndTransactions needs this argument, but vRollback reports no per-object results.
    ORVObjectsStatus unused;
    return EndTransactions(&records_.back()->GetTransaction(), false, unused);
}

int32_t ORVConnection::IncObjectGroup() {
    // Groups are counted by the newest record, and -1 means that no transaction is open.
    return records_.empty() ? -1 : records_.back()->IncObjectGroup();
}

int32_t ORVConnection::GetObjectGroup() const {
    return records_.empty() ? -1 : records_.back()->GetObjectGroup();
}
