// The database adapter's data model: a connection opens its database and makes one class per table
// and view that schema discovery found, with the columns as attributes, the unique indexes as keys
// and the foreign keys between them.
//
//   KXSmartPtr<OleDBConnection> c(new OleDBConnection(adapter, u"c", *given, *adapter.ConnectProperties()));
//   if (!c->IsValid()) return ORVAdapter::gGetError(true);     // why it did not open
//   ORVClass* orders = c->GetClassP(u"ORDERS");                 // only discovered classes exist
//
// - The constructor never throws: every failure goes to the accumulated error and the connection is
//   invalid (OleDBOpen.h).
// - OleDBAttribute::vDump: the base dump left-aligned in 55 characters, the DBTYPE name left-aligned in
//   20, a blank, then "    Null" or "Not Null". A length above 65535 is kept modulo 65536.
// - OleDBClass: type 1 for a table, 4 for a view; valid while it has attributes; vDump writes
//   "<name> has <n> field(s)" (or "Invalid object") and a line end, with detail each attribute's vDump
//   on a line of its own. Its objects are read by OleDBIterator and saved by OleDBObject; counts and
//   class-wide deletes run their statements at once (texts in OleDBSqlText.h), failures translated
//   (a count of -1 with the cause in the accumulated error). Lists of key values are read with one
//   SELECT per 100 keys ("K in (...)", or "(A = 1 AND B = 'x') or (...)"; on PostgreSQL, where the
//   key's columns allow it, per 1000 keys, each looked up in the index over arrays of the values, and
//   on the look-up session through statements prepared once: a range of an integer key whose values
//   lie close together, or the arrays as parameters; on SQLite, for a key of one column, a statement
//   prepared once of 100 parameters, Null in those no key needs), each list answered as its own key
//   look-up would answer it.
// - OleDBConnection: transactions, queued writes and row locks in OleDBTransaction.h. Row locks exist
//   on Oracle and SQL Server; elsewhere vInstallLock answers false and runs nothing. A second lock ends
//   the first one's transaction; a failed lock holds none. On PostgreSQL the connection makes sure that
//   standard_conforming_strings is on, so that a doubled quote is all a literal needs.
// - Another plug-in hands its rules (OleDBRules.h) to the connection and may derive its classes and
//   objects from these: a class reads and counts its rows from its read source (its table unless the
//   class says otherwise) and makes its row objects through NewRowObject.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Ado.h"
#include "OleDBConnectString.h"
#include "OleDBLookUpSession.h"
#include "OleDBProcedures.h"
#include "OleDBReaders.h"
#include "OleDBRules.h"
#include "OleDBSchema.h"
#include "OleDBSqlText.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

namespace orvoledb {

class OleDBConnection;
class OleDBObject;
class OleDBWriteQueue;

class OleDBAttribute : public ORVAttribute {
public:
    OleDBAttribute(ORVClass& owner, const OleDBColumn& column);

    int32_t DbType() const noexcept { return dbType_; }
    bool IsNullable() const noexcept { return nullable_; }

    const ORVClass* vGetRelatedClassP() const override { return nullptr; }
    const ValueList& vGetValueList() const override { return EmptyValueList(); }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }
    void vDump(std::wostream& stream) const override;

private:
    int32_t dbType_;
    bool nullable_;
};

// What a key-list SELECT on PostgreSQL needs to know of a column.
struct OleDBColumnFacts {
    // Name of the column's type (a domain's base type) when it is one of pg_catalog's, else empty.
    std::u16string catalogType;
    // A valid index over the whole table begins with the column.
    bool leadsIndex = false;
};

class OleDBClass : public ORVClass {
public:
    OleDBClass(OleDBConnection& connection, const OleDBTable& table);

    bool IsView() const noexcept { return isView_; }
    const std::vector<std::unique_ptr<OleDBAttribute>>& Attributes() const noexcept { return attributes_; }
    OleDBConnection& Connection() const;
    // The table and its columns as the connection's SQL writes them (OleDBName).
    const std::u16string& TableName() const noexcept { return tableName_; }
    // What its rows are read and counted from, as the catalogue spells it.
    const std::u16string& ReadSource() const noexcept { return readSource_; }
    const std::vector<std::u16string>& ColumnNames() const noexcept { return columnNames_; }
    // The SELECT of the class's iterators.
    std::u16string SelectText(const KXString& condition, const KXString& orderBy, bool lock) const;
    // Per attribute, read from PostgreSQL's catalogue on the first call; empty on other databases and
    // when the catalogue does not know the table.
    const std::vector<OleDBColumnFacts>& ColumnFacts() const;
    std::vector<std::u16string> KeyColumnNames(uint32_t keyIndex) const;
    // The rows with these values of the key, as the write queue names them.
    std::u16string RowKey(const std::u16string& keyCondition) const;
    // The statements its objects' saves share (OleDBObject.cpp).
    OleDBSaveShapes& SaveShapes() const noexcept { return saveShapes_; }
    // Whether the condition is the last one vConditionFromKey wrote for a unique key: a look-up by key.
    bool IsKeyCondition(const KXString& condition) const {
        return !condition.IsNull() && condition == lastKeyCondition_;
    }

    uint32_t vGetLevel() const override { return 0; }
    ORV::ClassType vGetType() const override;
    ORV::ClassScope vGetScope() const override { return 1; }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }
    bool vHasIteratorSupport() const override { return true; }
    // The iterator by lists of key values reads a few hundred keys per SELECT.
    bool vHasPerformantCustomIteratorSupport() const override { return true; }
    bool vHasOrderBySupport() const override { return true; }
    bool vHasFilterSupport() const override { return true; }
    bool vHasFastCountSupport() const override { return true; }
    bool vIsValid() const override { return !attributes_.empty(); }
    int32_t vGetCount(const KXString& condition) override;
    void vDump(std::wostream& stream, bool withAttributes) const override;
    ORVObject vNewObject() override;
    ORVStatus vDeleteObjects(const KXString& condition) override;
    using ORVClass::vGetIterator;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize,
                             bool lock) override;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) override;
    ORVIterator vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                             uint32_t batchSize) override;
    // On native PostgreSQL the SELECTs run on the connection's look-up session (OleDBLookUpSession.h).
    ORVIterator vGetIteratorAhead(uint32_t keyIndex, std::shared_ptr<const ORVKeyLists> keyValueLists,
                                  uint32_t batchSize) override;
    KXString vConditionFromKey(const ORVKey& key, const std::vector<ORVData>& keyValues) const override;
    // The object of a row's values, which it takes; made on any thread that reads rows.
    virtual OleDBObject* NewRowObject(std::vector<ORVData>&& values);

protected:
    ~OleDBClass() override;
    void SetReadSource(std::u16string source) { readSource_ = std::move(source); }

private:
    friend class OleDBConnection;
    void AddForeignKeys(const OleDBTable& table, const std::vector<OleDBClass*>& classes);

    bool isView_;
    std::u16string tableName_;
    std::u16string readSource_;
    std::vector<std::u16string> columnNames_;
    mutable KXString lastKeyCondition_;
    mutable std::optional<std::vector<OleDBColumnFacts>> columnFacts_;
    mutable OleDBSaveShapes saveShapes_;
    // Held here for the base, which refers to them: never moved or dropped while the class lives.
    std::vector<std::unique_ptr<OleDBAttribute>> attributes_;
};

class OleDBConnection : public ORVConnection {
public:
    // `adapterProperties` is the adapter's table of connect properties, against which the given ones
    // are checked; `rules` the plug-in's, the database adapter's without them.
    OleDBConnection(ORVAdapter& adapter, const KXString& name, const ORVPropertyCollection& properties,
                    const ORVPropertyCollection& adapterProperties);
    OleDBConnection(const OleDBRules& rules, ORVAdapter& adapter, const KXString& name,
                    const ORVPropertyCollection& properties, const ORVPropertyCollection& adapterProperties);

    const OleDBRules& Rules() const noexcept { return *rules_; }
    OleDBProviderKind Kind() const noexcept { return kind_; }
    const std::u16string& SchemaOwner() const noexcept { return schemaOwner_; }
    bool BracketTableNames() const noexcept { return bracketTableNames_; }
    orvado::Connection& Database() noexcept { return database_; }
    OleDBSqlForm SqlForm() const noexcept { return sqlForm_; }

    bool vIsValid() const override { return open_; }
    // Stored procedures as services (OleDBService.h).
    KXSmartPtr<ORVService> vCreateServiceInstance(const KXString& name) override;
    ORVStatus vListService(std::vector<KXString>& names) const override;
    ORVStatus vGetServiceInfo(const KXString& name, bool& asynchronous, ORVParameterCollection& defaults) const override;
    ORVClass* vNewClass(const KXString& name) override;
    ORVStatus vDisconnect() override;
    void* vGetPhysicalConnection() const override;

    // ---- Transactions, queued writes and row locks (OleDBTransaction.cpp)
    // Executes SQL text after the queued writes, so that every statement sees the ones before it.
    orvado::Recordset Execute(std::u16string_view sql, int64_t* recordsAffected = nullptr);
    // Whether a save waits in the write queue: inside a write batch of this connection.
    bool QueuesWrites() const;
    // `keys`: OleDBRowKeyHash of each row key (RowKey) the write leaves.
    void QueueWrite(OleDBSaveStatement&& write, std::span<const uint64_t> keys);
    // A key look-up's SELECT after the queued writes; one with parameters is prepared on the
    // connection's session the first time its text comes and kept with the connection.
    orvado::Recordset ExecuteLookUps(const OleDBLookUpSelect& select);
    // A SELECT of the rows with one key's values (`key` as OleDBWriteQueue names them), which waits
    // for the queued writes only when one of them holds those values.
    orvado::Recordset ExecuteLookUp(std::u16string_view sql, const std::u16string& key);
    // Sends the queued writes now: for statements that run outside Execute (procedure calls).
    void SendQueuedWrites();
    // A SELECT of a class's rows, after the queued writes: streamed on a reader session (OleDBReaders.h),
    // which `reader` then holds, where one sees what the connection's own session would; else executed
    // here as Execute does.
    orvado::Recordset ExecuteRead(std::u16string_view sql, std::unique_ptr<OleDBReader>& reader);
    // SELECTs of key look-ups on the look-up session, made and run meanwhile; null where there is none.
    std::shared_ptr<OleDBLookUpTicket> SubmitLookUps(std::vector<OleDBLookUpTicket::Maker> selects);
    bool vInstallLock(const KXString& table, const KXString& condition) override;
    // The commit of a transaction that restarts began the layer's next one in the same go, or failed
    // to (`failure`): the restart's begin takes that outcome instead of beginning.
    void BegunAtCommit(std::optional<orvado::DbError> failure);

protected:
    ~OleDBConnection() override;

private:
    void MakeClasses(const OleDBSchema& schema);
    bool EnsureStandardStrings();
    Transaction* vNewTransaction(ORVTransaction* transaction) override;

    const OleDBRules* rules_;
    orvado::Connection database_;
    bool open_ = false;
    OleDBProviderKind kind_ = OleDBProviderKind::None;
    // Filled on the first listing, also by the const operations that list.
    mutable OleDBProcedureCache procedures_;
    std::u16string schemaOwner_;
    bool bracketTableNames_ = false;
    OleDBSqlForm sqlForm_;

    // ---- Transactions, queued writes and row locks
    std::shared_ptr<OleDBWriteQueue> writes_;
    OleDBPreparedSelects prepared_;
    OleDBLookUps lookUps_;
    OleDBReaders readers_;
    // What a reader session runs as it opens.
    std::vector<std::u16string> readerSettings_;
    orvado::Recordset lockRecordset_;
    bool lockHeld_ = false;
    struct NextBegin {
        std::optional<orvado::DbError> failure;
    };
    std::optional<NextBegin> begunAtCommit_;
};

}  // namespace orvoledb
