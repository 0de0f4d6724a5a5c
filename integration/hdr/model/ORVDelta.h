// ORVDelta: an adapter's record of changed objects (net change). Each change is an object of the
// fixed class "_delta" with the attributes "status" (Unchanged 0, Inserted 1, Updated 2, Deleted 3),
// "previous" and "current" (the object before and after the change, or Null).
//
//   KXSmartPtr<ORVDelta> changes(connection->vGetDelta(properties, ORVConnection::NetChange));
//   ORVIterator read = customers->GetIterator(*changes, KXString(), KXString(), 100);
//   ... read.GetData(u"status"), read.GetData(u"current") ...
//   changes->vReset(properties);                  // and keep the new properties
//
// - An adapter derives its delta, reads its changes in its class's delta form of vGetIterator and
//   makes each change with NewObject. The defaults: vDelete and vDeleteAll 3011, no delete support,
//   vFlush is vReset.
// - The delta class is the connection's "_delta" class when it has one, else one of the delta's own.
//   It is readable, not writable, an internal class (type 8); it makes no objects itself (3011).
// - A delta object asked for an attribute other than 0, 1, 2 answers Undefined with 3071 in the
//   accumulated error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVObject.h"

class ORVConnection;

class ORV_LIB_API ORVDeltaAttribute : public ORVAttribute {
public:
    ORVDeltaAttribute(ORVClass& owner, const KXString& name, ORV::DataType type);
    ~ORVDeltaAttribute() override;
    const ORVClass* vGetRelatedClassP() const override { return nullptr; }
    const ValueList& vGetValueList() const override;
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return false; }
};

class ORV_LIB_API ORVDeltaClass : public ORVClass {
public:
    explicit ORVDeltaClass(ORVConnection& connection);

    using ORVClass::vGetIterator;
    bool vIsValid() const override { return GetNbAttribute() > 0; }
    ORV::ClassType vGetType() const override { return ORV::cInternalClass; }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return false; }
    ORVObject vNewObject() override;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) override;

protected:
    ~ORVDeltaClass() override;

private:
    std::vector<std::unique_ptr<ORVDeltaAttribute>> attributes_;
};

class ORV_LIB_API ORVDeltaObject : public ORVInternalObject {
public:
    enum ORVDeltaType : int32_t { Unchanged = 0, Inserted = 1, Updated = 2, Deleted = 3 };

    ORVDeltaObject(ORVDeltaClass& owner, ORVDeltaType type, const ORVObject& previous, const ORVObject& current);
    ~ORVDeltaObject() override;

    using ORVInternalObject::vGetData;
    bool vIsNew() const override { return false; }
    bool vIsModified() const override { return true; }
    ORVData vGetData(uint32_t index, uint32_t i, uint32_t j) const override;

private:
    ORVDeltaType type_;
    ORVObject previous_;
    ORVObject current_;
};

class ORV_LIB_API ORVDelta {
public:
    ORVDelta(const ORVDelta&) = delete;
    ORVDelta& operator=(const ORVDelta&) = delete;

    // The connection's "_delta" class, else a new delta class.
    static ORVDeltaClass* GetDeltaClassP(ORVConnection& connection);

    ORVConnection& GetConnection() const noexcept { return *connection_; }
    const ORVPropertyCollection& GetProperties() const noexcept { return properties_; }
    ORVDeltaClass& GetDeltaClass() const noexcept { return *deltaClass_.GetPtr(); }
    // A change, for the adapter's delta iterators.
    ORVObject NewObject(ORVDeltaObject::ORVDeltaType type, const ORVObject& previous, const ORVObject& current);

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

    // The object has been written to the target and leaves the delta.
    virtual ORVStatus vDelete(const ORVObject& object);
    virtual bool vHasDeleteSupport() const;
    virtual ORVStatus vDeleteAll();
    // Resets the delta and writes its new properties into the collection.
    virtual ORVStatus vReset(ORVPropertyCollection& properties) = 0;
    virtual ORVStatus vFlush(ORVPropertyCollection& properties);

protected:
    ORVDelta(ORVConnection& connection, const ORVPropertyCollection& properties);
    virtual ~ORVDelta();
    ORVPropertyCollection& GetProperties() noexcept { return properties_; }

private:
    ORVConnection* connection_;
    ORVPropertyCollection properties_;
    KXSmartPtr<ORVDeltaClass> deltaClass_;
    KXSafeCounter references_;
};
