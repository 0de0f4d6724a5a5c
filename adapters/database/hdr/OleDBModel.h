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
//   on a line of its own. Reading and writing objects are not built yet: vNewObject and vGetIterator
//   answer 3011.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "Ado.h"
#include "OleDBConnectString.h"
#include "OleDBProcedures.h"
#include "OleDBSchema.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

namespace orvoledb {

class OleDBConnection;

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

class OleDBClass : public ORVClass {
public:
    OleDBClass(OleDBConnection& connection, const OleDBTable& table);

    bool IsView() const noexcept { return isView_; }
    const std::vector<std::unique_ptr<OleDBAttribute>>& Attributes() const noexcept { return attributes_; }

    ORV::ClassType vGetType() const override;
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }
    bool vIsValid() const override { return !attributes_.empty(); }
    void vDump(std::wostream& stream, bool withAttributes) const override;
    ORVObject vNewObject() override;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) override;

private:
    friend class OleDBConnection;
    ~OleDBClass() override;
    void AddForeignKeys(const OleDBTable& table, const std::vector<OleDBClass*>& classes);

    bool isView_;
    // Held here for the base, which refers to them: never moved or dropped while the class lives.
    std::vector<std::unique_ptr<OleDBAttribute>> attributes_;
};

class OleDBConnection : public ORVConnection {
public:
    // `adapterProperties` is the adapter's table of connect properties, against which the given ones
    // are checked.
    OleDBConnection(ORVAdapter& adapter, const KXString& name, const ORVPropertyCollection& properties,
                    const ORVPropertyCollection& adapterProperties);

    OleDBProviderKind Kind() const noexcept { return kind_; }
    const std::u16string& SchemaOwner() const noexcept { return schemaOwner_; }
    bool BracketTableNames() const noexcept { return bracketTableNames_; }
    orvado::Connection& Database() noexcept { return database_; }

    bool vIsValid() const override { return open_; }
    // Stored procedures as services (OleDBService.h).
    KXSmartPtr<ORVService> vCreateServiceInstance(const KXString& name) override;
    ORVStatus vListService(std::vector<KXString>& names) const override;
    ORVStatus vGetServiceInfo(const KXString& name, bool& asynchronous, ORVParameterCollection& defaults) const override;
    ORVClass* vNewClass(const KXString& name) override;
    ORVStatus vDisconnect() override;
    void* vGetPhysicalConnection() const override;

protected:
    ~OleDBConnection() override;

private:
    void MakeClasses(const OleDBSchema& schema);

    orvado::Connection database_;
    bool open_ = false;
    OleDBProviderKind kind_ = OleDBProviderKind::None;
    // Filled on the first listing, also by the const operations that list.
    mutable OleDBProcedureCache procedures_;
    std::u16string schemaOwner_;
    bool bracketTableNames_ = false;
};

}  // namespace orvoledb
