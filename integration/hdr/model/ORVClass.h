// ORVClass: a class of business objects that an adapter offers on a connection: typed attributes,
// unique keys and foreign keys, and the operations that read, create, copy and delete its objects.
//
//   ORVClass* customers = connection->GetClassP(u"Customer");
//   ORVObject found = customers->GetObject(0, {ORVData(10), ORVData(u"AB")});   // by key 0
//   if (!found.IsValid()) return ORVAdapter::gGetError(true);                   // why, if anything
//   for (ORVIterator it = customers->GetIterator(u"Company = 10", 100); ...)
//
// - An adapter derives its class from ORVClass, builds it with AddAttribute, AddKey and AddForeignKey,
//   then calls Lock; a later add answers 3080. The virtual operations ("v...") are the adapter's; the
//   public ones around them check arguments and capabilities, fire the hooks and gather statuses.
// - Operations answering an object, an iterator, a text or a count put their failure into the
//   accumulated error (ORVAdapter::gAddError) and answer a null or neutral value.
// - Checks: not readable 3054; a condition without filter support 3056; an order without order-by
//   support 3103; a delta without delta support 3104; not writable Fatal 3055 (with the class name);
//   a key index out of range 3024, a foreign key index 3025; an unknown attribute name -1 or 3071.
// - Key look-ups (vGetObject, vGetObjectWithLock) and the default vDeleteObject refuse an empty key
//   condition: a failed condition never selects or deletes every object.
// - Reference counted (AddRef, Release; deleted with the last reference). A class is used by one
//   thread at a time except for its name index, which is built under a lock of its own, so a
//   read-ahead worker and its consumer may look up names at once.
// - The connection calls Disconnect when it closes; in development mode (KXDEVENV) a class still
//   referenced elsewhere answers warning 3093.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "data/ORVData.h"
#include "hooks/ORVClassHooks.h"
#include "model/ORVAttribute.h"
#include "model/ORVIterator.h"
#include "model/ORVKey.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVConnection;
class ORVDelta;
class ORVMatch;

// Lists of key values, one list per object asked for.
using ORVKeyLists = std::vector<std::vector<ORVData>>;

namespace ORV {
// A class's type; a scope is a union of types (cConcreteClasses 3, cAllClasses 7).
enum ClassType : int32_t {
    cMainClass = 1,
    cSubClass = 2,
    cView = 4,
    cInternalClass = 8,
    cInternalView = 16,
    cConcreteClasses = 3,
    cAllClasses = 7,
};
using ClassScope = int32_t;
}  // namespace ORV

class ORV_LIB_API ORVClass {
public:
    ORVClass(const ORVClass&) = delete;
    ORVClass& operator=(const ORVClass&) = delete;

    // ---- Identity and references
    const KXString& GetName() const noexcept { return name_; }
    // A number no other class of the process has, ever: unlike the address, it is not reused when a
    // class goes and another one comes, so a table kept per class cannot be read for another.
    uint64_t GetSerial() const noexcept { return serial_; }
    // Told the serial of each class as it is destroyed, so that what is kept per class elsewhere goes
    // with it (the COM layer's member tables); one listener for the process, on any thread.
    static void gSetDestroyListener(void (*listener)(uint64_t serial)) noexcept;
    // Only while connected.
    ORVConnection& GetConnection() const { return *connection_.GetPtr(); }
    ORVConnection* GetConnectionP() const noexcept { return connection_.GetPtr(); }
    ORVAdapter& GetAdapter() const;
    ORVClass* GetBaseClassP() { return vGetBaseClassP(); }
    ORVClass* GetParentClassP() const { return vGetParentClassP(); }
    // vIsValid; callers holding a pointer test it for null first.
    bool IsValid() const { return vIsValid(); }
    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

    // ---- Attributes
    uint32_t GetNbAttribute() const noexcept { return static_cast<uint32_t>(attributes_.size()); }
    ORVAttribute& GetAttribute(uint32_t index) const { return *attributes_[index]; }
    ORVAttribute* GetAttributeP(uint32_t index) const noexcept {
        return index < attributes_.size() ? attributes_[index] : nullptr;
    }
    // The index, or -1; without regard to case.
    int32_t GetAttributeOrder(const KXString& name) const;
    ORVAttribute* GetAttributeP(const KXString& name) const;
    ORVAttribute& GetAttribute(const KXString& name) const { return *GetAttributeP(name); }
    // A dotted path through foreign keys (to their class) and keys (staying here) to an attribute.
    ORVAttributeExt GetAttributeExt(const KXString& path) const;

    // ---- Keys and foreign keys
    uint32_t GetNbKey() const noexcept { return static_cast<uint32_t>(keys_.size()); }
    const ORVKey& GetKey(uint32_t index) const { return keys_[index]; }
    const ORVKey* GetKeyP(uint32_t index) const noexcept { return index < keys_.size() ? &keys_[index] : nullptr; }
    const ORVKey* GetKeyP(const KXString& name) const;
    int32_t GetKeyOrder(const KXString& name) const;
    // The first key holding that very attribute.
    const ORVKey* GetKeyP(const ORVAttribute& attribute) const;
    const ORVKey& GetKey(const ORVAttribute& attribute) const { return *GetKeyP(attribute); }
    uint32_t GetNbForeignKey() const noexcept { return static_cast<uint32_t>(foreignKeys_.size()); }
    const ORVForeignKey& GetForeignKey(uint32_t index) const { return foreignKeys_[index]; }
    const ORVForeignKey* GetForeignKeyP(uint32_t index) const noexcept {
        return index < foreignKeys_.size() ? &foreignKeys_[index] : nullptr;
    }
    const ORVForeignKey* GetForeignKeyP(const KXString& name) const;
    int32_t GetForeignKeyOrder(const KXString& name) const;
    const ORVForeignKey* GetForeignKeyP(const ORVAttribute& attribute) const;
    const ORVForeignKey& GetForeignKey(const ORVAttribute& attribute) const { return *GetForeignKeyP(attribute); }
    // The condition selecting the objects with these key values; empty (the cause in the accumulated
    // error) for an unknown key (3024) or a number of values other than the key's (3076).
    KXString ConditionFromKey(uint32_t keyIndex, const std::vector<ORVData>& keyValues) const;
    // The objects of this class that refer to these values of the foreign key's referenced key (3025).
    KXString ConditionFromForeignKey(uint32_t foreignKeyIndex, const std::vector<ORVData>& keyValues) const;
    // Also for callers after the adapter built the class: a class it has locked answers 3080.
    ORVStatus AddKey(const KXString& name, const uint32_t* attributes, uint32_t count, bool internal = false);
    ORVStatus AddKey(const KXString& name, const KXString* attributes, uint32_t count, bool internal = false);
    ORVStatus AddForeignKey(const KXString& name, const ORVClass& foreignClass, uint32_t foreignKeyIndex,
                            const uint32_t* attributes);
    ORVStatus AddForeignKey(const KXString& name, const ORVClass& foreignClass, uint32_t foreignKeyIndex,
                            const KXString* attributes);

    // ---- Reading
    ORVIterator GetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize);
    ORVIterator GetIterator(const KXString& condition, uint32_t batchSize) {
        return GetIterator(condition, KXString(), batchSize);
    }
    ORVIterator GetIterator(uint32_t batchSize) { return GetIterator(KXString(), KXString(), batchSize); }
    // One object per list of key values, in order, as the key look-up finds it; a list no object has
    // gives a null object. Without vHasPerformantCustomIteratorSupport each list is a GetObject of its
    // own, hooks included; with it the adapter reads many lists at once and answers warning 3068 on
    // the step of a list that several objects have.
    ORVIterator GetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                            uint32_t batchSize);
    ORVIterator GetIterator(const ORVDelta& delta, const KXString& condition, const KXString& orderBy,
                            uint32_t batchSize);
    // Whether the reader of the class asks for its objects' CRCs (a transfer with a CRC file): an
    // adapter that makes the objects of a walk on threads of its own may compute them there. Counted,
    // for a reader within a reader; set and read on the reader's thread.
    bool ObjectCrcsWanted() const noexcept { return objectCrcsWanted_ != 0; }
    void WantObjectCrcs(bool wanted) noexcept { objectCrcsWanted_ += wanted ? 1 : -1; }
    // Fires OnAfterGetObject. Warning 3068 goes to the accumulated error when several objects match.
    ORVObject GetObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues, bool lock = false,
                        int32_t scope = 3);
    ORVObject GetObject(uint32_t keyIndex, const ORVData& keyValue, bool lock = false, int32_t scope = 3) {
        return GetObject(keyIndex, std::vector<ORVData>{keyValue}, lock, scope);
    }
    ORVObject GetObject(const KXString& condition, bool lock = false, int32_t scope = 3);
    // The end of a key look-up that a caller answered from rows it read before (the transfer's
    // look-ups): fires OnAfterGetObject as GetObject does and answers the object the hooks leave.
    ORVObject AnswerGetObject(ORVObject object);

    // ---- Writing
    // Fires the new-object hooks; a before-hook may supply the object.
    ORVObject NewObject();
    // A new object copied from the existing one with these key values (3085 when there is none), or
    // its duplicate.
    ORVObject NewObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues, int32_t scope, bool duplicate);
    ORVObject DuplicateObject(const ORVObject& source);
    ORVStatus DeleteObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    ORVStatus DeleteObjects(const KXString& condition);
    ORVStatus FlushObjects(const ORVDelta& delta, const KXString& condition);

    // ---- Matching: values resized to the key (the match's key for an index out of range), each taken
    // from the source through the entry that feeds it in the match's key table, empty without one
    // (3077, 3061, 3060).
    ORVStatus GetObjectKey(std::vector<ORVData>& values, const ORVObject& source, const ORVMatch* match,
                           int32_t keyIndex);

    // ---- Hooks
    ORVClassUEList& UE() noexcept { return classHooks_; }
    ORVClassObjectUEList& ObjectUE() noexcept { return objectHooks_; }

    // ---- Output: the name and attribute count, the attributes, "-Unique index:" and "-Foreign key:".
    void Dump(std::wostream& stream, bool withAttributes) const;

    // ---- Object bodies (ORVObject.h): told of a body's first reference and of its last.
    void AddObject(ORVInternalObject* body);
    // With `destroy`, deletes the body when no reference is left.
    void RemoveObject(ORVInternalObject* body, bool destroy);

    // ---- Adapter operations
    virtual uint32_t vGetLevel() const;
    virtual ORV::ClassType vGetType() const;
    virtual ORV::ClassScope vGetScope() const;
    virtual bool vIsReadable() const;
    virtual bool vIsWritable() const;
    virtual bool vIsAbstract() const;
    virtual bool vIsDescendentOf(const ORVClass* other, bool strict) const;
    virtual bool vHasIteratorSupport() const;
    virtual bool vHasPerformantCustomIteratorSupport() const;
    virtual bool vHasOrderBySupport() const;
    virtual bool vHasNetChangeIteratorSupport() const;
    virtual bool vHasFilterSupport() const;
    virtual bool vHasFastCountSupport() const;
    virtual bool vIsInternalKeyAvailableOnNewObject() const;
    virtual bool vHasDeltaSupport() const;
    virtual ORVStatus vAddVectorAttribute(const KXString& attributeName, const KXString& className,
                                          const KXString& attributeClass, const KXString& attributeVector);
    // "(a) AND (b)"; a condition of blanks, tabs and line ends counts as empty.
    virtual KXString vMergeConditions(const KXString& a, const KXString& b) const;
    virtual int32_t vGetCount(const KXString& condition);
    virtual void vDump(std::wostream& stream, bool withAttributes) const;
    virtual bool vIsValid() const = 0;
    virtual ORVObject vNewObject() = 0;
    virtual ORVObject vDuplicateObject(const ORVObject& source);
    virtual ORVObject vGetObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    virtual ORVObject vGetObject(const KXString& condition);
    virtual ORVObject vGetObjectWithLock(uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    virtual ORVStatus vDeleteObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    // Deletes one by one what the reader gives for the condition.
    virtual ORVStatus vDeleteObjects(const KXString& condition);
    virtual ORVIterator vGetIterator(const ORVDelta& delta, const KXString& condition, const KXString& orderBy,
                                     uint32_t batchSize);
    virtual ORVIterator vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                                     uint32_t batchSize);
    // The objects of the key lists as that iterator gives them, read from now on beside the caller's
    // work where the class can: of what is committed when they are read, without the caller's writes
    // not yet committed. Invalid, with nothing in the accumulated error, where the class cannot.
    // The lists are shared, not copied: the reading may go on on another thread.
    virtual ORVIterator vGetIteratorAhead(uint32_t keyIndex, std::shared_ptr<const ORVKeyLists> keyValueLists,
                                          uint32_t batchSize);
    virtual ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize,
                                     bool lock);
    // The class's reader.
    virtual ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) = 0;
    virtual ORVStatus vFlushObjects(const ORVDelta& delta, const KXString& condition);
    // "A = 10 AND B = 'x''y' AND C is Null": texts quoted with quotes doubled, Floats in the shortest
    // text that reads back to the same value, other types as AsCharP writes them.
    virtual KXString vConditionFromKey(const ORVKey& key, const std::vector<ORVData>& keyValues) const;
    virtual ORVClass* vGetBaseClassP();
    virtual const ORVClass* vGetBaseClassP() const;
    virtual ORVClass* vGetParentClassP() const;
    virtual const ORVPropertyCollection* vInternalGetClassProperties() const;
    virtual ORVPropertyCollection* vInternalGetClassProperties();
    virtual ORVStatus vAddClassProperty(const ORVProperty& property);
    virtual ORVStatus vDelClassProperty(const KXString& name);
    virtual ORVStatus vSetClassProperties(const ORVPropertyCollection& properties);
    virtual ORVStatus vSetClassProperty(const KXString& name, const ORVData& value);
    virtual const ORVPropertyCollection& vGetClassProperties() const;
    virtual const ORVProperty& vGetClassProperty(const KXString& name) const;
    virtual ORVStatus vEvalClassProperties(ORVPropertyCollection& properties);

protected:
    ORVClass(ORVConnection& connection, const KXString& name);
    virtual ~ORVClass();

    void SetName(const KXString& name) { name_ = name; }
    ORVStatus AddAttribute(ORVAttribute& attribute);
    void Lock() noexcept { locked_ = true; }
    bool IsLocked() const noexcept { return locked_; }

private:
    friend class ORVConnection;
    // Drops the connection; 3093 in development mode while others still hold the class.
    ORVStatus Disconnect();
    ORVStatus CheckBuildable() const;
    template <class Item>
    ORVStatus ResolveAttributes(const Item* attributes, uint32_t count, std::vector<uint32_t>& resolved) const;
    template <class Item>
    ORVStatus AddKeyOf(const KXString& name, const Item* attributes, uint32_t count, bool internal);
    template <class Item>
    ORVStatus AddForeignKeyOf(const KXString& name, const ORVClass& foreignClass, uint32_t foreignKeyIndex,
                              const Item* attributes);
    ORVObject LookUpByKey(uint32_t keyIndex, const std::vector<ORVData>& keyValues, bool lock);
    ORVObject LookUp(const KXString& condition, bool lock);

    KXSmartPtr<ORVConnection> connection_;
    KXString name_;
    uint64_t serial_;
    std::vector<ORVAttribute*> attributes_;
    // The name index: attribute positions sorted by name, remade when the attributes have changed.
    mutable std::mutex indexLock_;
    mutable std::vector<uint32_t> nameIndex_;
    mutable const void* indexedStorage_ = nullptr;
    std::vector<ORVKey> keys_;
    std::vector<ORVForeignKey> foreignKeys_;
    bool locked_ = false;
    int32_t objectCrcsWanted_ = 0;
    KXSafeCounter references_;
    ORVClassUEList classHooks_;
    ORVClassObjectUEList objectHooks_;
};

// vDump (stream, true).
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVClass& owner);
// Dump (stream, true); a null class prints "Null class".
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVClass* owner);
