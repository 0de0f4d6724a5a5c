// The in-memory test adapter: classes declared by a small table, rows kept in memory, every path of
// the integration model driven for real, with a log of the calls it receives and switches that make
// a chosen operation fail.
//
//   using namespace orvmem;
//   KXSmartPtr<MemAdapter> adapter(new MemAdapter(u"Mem"));
//   KXSmartPtr<MemConnection> connection(new MemConnection(*adapter, u"Shop", {
//       {u"Customer", {{u"Company", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}},
//        {{u"PK", {u"Company", u"Code"}}}},
//   }));
//   auto* customers = static_cast<MemClass*>(connection->GetClassP(u"Customer"));
//   customers->Insert({ORVData(10), ORVData(u"AB"), ORVData(u"Smith")});     // a row, no hooks
//   connection->Fail(Operation::Save, ORVErrorFromMessage(3011), 2);        // the third save fails
//   ...
//   connection->DropClasses();      // breaks the class <-> connection references before the end
//
// - Classes are made from their declaration on first use; foreign keys may refer both ways. A class
//   declares readability, writability, filter, order-by and delta support, whether it is abstract and
//   whether it is a view; a parent class makes it a subclass (level 1, its parent's hooks fire on
//   delete).
// - Conditions: exactly the library's default key-condition language, conjunctions of
//   `name = literal` ('text' with doubled quotes, or an unquoted number or word) and `name is Null`,
//   merged as "(a) AND (b)". Anything else opens no iterator: a 3011 with the condition goes to the
//   accumulated error. A Null value matches only "is Null".
// - An iterator fetches rows in batches of its batch size (0: all at once), each batch logged as
//   "Fetch <class> <count>"; each step makes a fresh object over a copy of its row, and rows added or
//   deleted between batches are seen as the ids after the last one read say.
// - The log (Log(), ClearLog()): "NewObject <class>", "Duplicate <class>", "Save <class>",
//   "Delete <class>", "Iterate <class> [<condition>] <batch>", "Fetch <class> <count>", "Disconnect",
//   "Begin <transaction>", "Commit <transaction>", "Rollback <transaction>". State() keeps the log
//   and the switches beyond the connection's end.
// - Fail (operation, status, after, times): the operation answers the status, after `after` calls
//   that pass, `times` times (default: every call from then on); ClearFailures ends them. A failed
//   NewObject, Duplicate, OpenIterator or Begin puts the status into the accumulated error and
//   answers a null object, iterator or record; GetNext, Save, Delete, Disconnect, Commit and Rollback
//   answer it. FailSaveOf makes the saves of the chosen objects answer a status (the value of an
//   object being saved is read with vGetData).
// - Count (prefix): the log lines that begin with it ("Commit ResyncData-", "Save Copy").
// - A change log (EnableChangeLog): entries added with AddChange (class, status 0 unchanged, 1
//   inserted, 2 updated, 3 deleted, previous and current values, empty for none) are read by a
//   class's net-change iterator in the order they were added; vDelete removes one entry (logged
//   "Forget change <id>"), vDeleteAll all of them, vReset logs "Reset changes" and writes the id of
//   the last entry as the property "Position". The log takes the properties vGetDelta is given, and
//   goes with DropClasses.

// - MemObject::Instances() counts the living object bodies of the process.
// - One thread at a time, like the adapters it stands in for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KXSmartPtr.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVDelta.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"
#include "model/ORVTransaction.h"
#include "model/ORVVector.h"

namespace orvmem {

enum class Operation { NewObject, Duplicate, OpenIterator, GetNext, Save, Delete, Disconnect, Begin, Commit, Rollback };

struct AttributeSpec {
    KXString name;
    ORV::DataType type;
    uint16_t length = 0;
    uint16_t scale = 0;
    std::vector<std::pair<KXString, int32_t>> values = {};
    // The class of a vector or object attribute's objects.
    KXString related = {};
};

struct KeySpec {
    KXString name;
    std::vector<KXString> attributes;
    bool internal = false;
};

struct ForeignKeySpec {
    KXString name;
    std::vector<KXString> attributes;
    KXString foreignClass;
    uint32_t foreignKey = 0;
};

struct ClassSpec {
    KXString name;
    std::vector<AttributeSpec> attributes;
    std::vector<KeySpec> keys = {};
    std::vector<ForeignKeySpec> foreignKeys = {};
    KXString parent = {};
    bool readable = true;
    bool writable = true;
    bool filter = true;
    bool orderBy = false;
    bool delta = false;
    // An internal class (type 8), listed with the main classes all the same.
    bool internal = false;
    // Left open after it is built: keys and foreign keys may be added later.
    bool open = false;
    // A view (type 4) in place of a main class or subclass; `internal` wins.
    bool view = false;
    bool abstract = false;
};

class MemAdapter : public ORVAdapter {
public:
    explicit MemAdapter(const KXString& name) : ORVAdapter(name) {}
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }
    bool vCommitOnErrors() const override { return commitOnErrors; }
    bool commitOnErrors = true;
};

class MemConnection;

// One row: its id (from 1, never reused) and its values in attribute order.
struct MemRow {
    uint64_t id;
    std::vector<ORVData> values;
};

class MemClass : public ORVClass {
public:
    MemClass(MemConnection& connection, const ClassSpec& spec);

    MemConnection& Owner() const;
    const ClassSpec& Spec() const noexcept { return spec_; }
    // A row put in as it stands (no hooks, no log); its id.
    uint64_t Insert(std::vector<ORVData> values);
    const std::vector<MemRow>& Rows() const noexcept { return rows_; }
    // The row of the id, or null.
    MemRow* FindRow(uint64_t id);
    void EraseRow(uint64_t id);
    void ClearRows() { rows_.clear(); }

    using ORVClass::vGetIterator;
    bool vIsValid() const override { return true; }
    uint32_t vGetLevel() const override;
    ORV::ClassType vGetType() const override;
    bool vIsReadable() const override;
    bool vIsWritable() const override;
    bool vIsDescendentOf(const ORVClass* other, bool strict) const override;
    bool vHasFilterSupport() const override { return spec_.filter; }
    bool vHasOrderBySupport() const override { return spec_.orderBy; }
    bool vHasDeltaSupport() const override { return spec_.delta; }
    bool vIsAbstract() const override { return spec_.abstract; }
    ORVClass* vGetParentClassP() const override;
    ORVObject vNewObject() override;
    ORVObject vDuplicateObject(const ORVObject& source) override;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) override;
    ORVIterator vGetIterator(const ORVDelta& delta, const KXString& condition, const KXString& orderBy,
                             uint32_t batchSize) override;
    // Records "Flush <class> [<condition>]"; the changes stay.
    ORVStatus vFlushObjects(const ORVDelta& delta, const KXString& condition) override;

private:
    friend class MemConnection;
    void AddForeignKeys();

    ClassSpec spec_;
    std::vector<std::unique_ptr<ORVAttribute>> attributes_;
    std::vector<MemRow> rows_;
    uint64_t nextId_ = 1;
};

class MemObject : public ORVInternalObjectImpl {
public:
    // Row 0: a new object.
    MemObject(MemClass& owner, const std::vector<ORVData>& values, uint64_t row);
    ~MemObject() override;

    bool vIsNew() const override { return row_ == 0; }
    ORVStatus vSave() override;
    ORVStatus vDelete() override;

    // Vector attributes: a read from element i takes j elements (0 and 0xFFFFFFFF: all that follow);
    // position 0xFFFFFFFF appends, or deletes every element; an element is found by the values of a
    // key of its own class; a position without an element answers 3081.
    using ORVInternalObjectImpl::vAddVectorData;
    using ORVInternalObjectImpl::vDelVectorData;
    using ORVInternalObjectImpl::vGetData;
    using ORVInternalObjectImpl::vGetVectorData;
    ORVData vGetData(uint32_t index, uint32_t i, uint32_t j) const override;
    ORVObject vGetVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) override;
    ORVStatus vAddVectorData(uint32_t index, const ORVObject& object, uint32_t position) override;
    ORVStatus vDelVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) override;
    ORVStatus vDelVectorData(uint32_t index, uint32_t position) override;

    uint64_t Row() const noexcept { return row_; }
    static int64_t Instances() noexcept { return instances_.load(); }

private:
    MemClass& Owner() const { return static_cast<MemClass&>(GetClass()); }
    // The elements of a vector attribute, or null for any other attribute.
    std::unique_ptr<ORVVector> Elements(uint32_t index) const;
    ORVStatus SetElements(uint32_t index, const ORVVector& elements);
    // The position of the element whose key has these values, or -1.
    int64_t Find(const ORVVector& elements, uint32_t keyIndex, const std::vector<ORVData>& keyValues) const;

    uint64_t row_;
    static std::atomic<int64_t> instances_;
};

// The log and the failure switches of a connection, shared with its transaction records, which may
// end after the connection (a destroyed connection rolls back what is open).
class MemState {
public:
    using Chooser = std::function<bool(const MemObject&)>;

    void Fail(Operation operation, const ORVStatus& status, uint32_t after, uint32_t times);
    void FailSaveOf(Chooser chosen, const ORVStatus& status) {
        refuseSave_ = std::move(chosen);
        refuseStatus_ = status;
    }
    ORVStatus RefusedSave(const MemObject& object) const;
    void ClearFailures() {
        failures_.clear();
        refuseSave_ = nullptr;
    }
    size_t Count(const std::string& prefix) const;
    ORVStatus Injected(Operation operation);
    void Record(const std::string& line) {
        if (logging_) {
            log_.push_back(line);
        }
    }
    void SetLogging(bool on) noexcept { logging_ = on; }
    const std::vector<std::string>& Log() const noexcept { return log_; }
    void ClearLog() { log_.clear(); }

private:
    struct Failure {
        ORVStatus status;
        uint32_t after;
        uint32_t times;
    };
    std::map<Operation, Failure> failures_;
    Chooser refuseSave_;
    ORVStatus refuseStatus_;
    std::vector<std::string> log_;
    bool logging_ = true;
};

// A started transaction: "Begin", "Commit" and "Rollback" with the transaction's name in the log.
class MemTransaction : public ORVConnection::Transaction {
public:
    MemTransaction(ORVTransaction& transaction, std::shared_ptr<MemState> state);
    ORVStatus vCommit(ORVObjectsStatus& objects) override;
    ORVStatus vRollback() override;

private:
    std::shared_ptr<MemState> state_;
};

// One entry of the change log.
struct MemChange {
    uint64_t id;
    KXString className;
    int32_t status;
    std::vector<ORVData> previous;
    std::vector<ORVData> current;
};

class MemChangeLog : public ORVDelta {
public:
    MemChangeLog(MemConnection& connection, const ORVPropertyCollection& properties);

    uint64_t Add(MemChange change);
    const std::vector<MemChange>& Entries() const noexcept { return entries_; }
    // An entry object of the iterators, remembered so that vDelete finds its entry.
    ORVObject NewEntry(const MemChange& change, MemClass& owner);

    // The properties the delta is asked for with.
    void TakeProperties(const ORVPropertyCollection& properties) { GetProperties() = properties; }

    ORVStatus vDelete(const ORVObject& object) override;
    bool vHasDeleteSupport() const override { return true; }
    ORVStatus vDeleteAll() override;
    ORVStatus vReset(ORVPropertyCollection& properties) override;

private:
    ~MemChangeLog() override = default;
    MemConnection& Owner() const;

    std::vector<MemChange> entries_;
    std::map<const void*, uint64_t> objects_;
    uint64_t nextId_ = 1;
};

class MemConnection : public ORVConnection {
public:
    MemConnection(MemAdapter& adapter, const KXString& name, std::vector<ClassSpec> classes,
                  const ORVPropertyCollection& properties = ORVEmptyPropertyCollection());

    bool vIsValid() const override { return true; }
    ORVClass* vNewClass(const KXString& name) override;
    ORVStatus vDisconnect() override;

    // Disconnects and forgets every class made so far, and the change log.
    ORVStatus DropClasses();

    void EnableChangeLog();
    MemChangeLog* ChangeLog() const noexcept { return changeLog_; }
    // The id of the new entry; the values are in attribute order, empty for no object.
    uint64_t AddChange(const KXString& className, int32_t status, std::vector<ORVData> previous,
                       std::vector<ORVData> current);
    ORVDelta* vGetDelta(ORVPropertyCollection& properties, DeltaContext context) override;

    void Fail(Operation operation, const ORVStatus& status, uint32_t after = 0, uint32_t times = UINT32_MAX) {
        state_->Fail(operation, status, after, times);
    }
    void FailSaveOf(MemState::Chooser chosen, const ORVStatus& status) { state_->FailSaveOf(std::move(chosen), status); }
    void ClearFailures() { state_->ClearFailures(); }
    size_t Count(const std::string& prefix) const { return state_->Count(prefix); }
    // OK, or the injected failure of this call.
    ORVStatus Injected(Operation operation) { return state_->Injected(operation); }
    void Record(const std::string& line) { state_->Record(line); }
    // For benchmarks: nothing is logged while off.
    void SetLogging(bool on) noexcept { state_->SetLogging(on); }
    const std::vector<std::string>& Log() const noexcept { return state_->Log(); }
    void ClearLog() { state_->ClearLog(); }
    // Outlives the connection.
    std::shared_ptr<MemState> State() const { return state_; }

private:
    Transaction* vNewTransaction(ORVTransaction* transaction) override;

    std::vector<ClassSpec> specs_;
    std::shared_ptr<MemState> state_ = std::make_shared<MemState>();
    // Holds a reference of its own while enabled.
    MemChangeLog* changeLog_ = nullptr;
};

// ASCII of a name, for the log.
std::string Narrow(const KXString& text);

}  // namespace orvmem
