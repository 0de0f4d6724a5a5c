// ORVObject: a handle of one business object of a class (a row, an ERP record, a change-log entry)
// over its body, ORVInternalObject, which each adapter derives; ORVInternalObjectImpl is a ready-made
// body keeping one value per attribute with null and modified bits.
//
//   ORVObject order = orders->NewObject();
//   order.SetData(u"Number", ORVData(4711));
//   ORVStatus saved = order.Save();              // the save hooks fire around the adapter's save
//   ORVObject customer = order.GetForeignObject(0);
//
// - Copies of a handle share the body; its count is atomic, so handles may be copied and dropped on
//   several threads (the read-ahead iterator hands them from a worker to its consumer). The first
//   reference is told to the class (AddObject), and the class deletes the body with the last one.
//   The body itself is used by one thread at a time.
// - An invalid handle: getters add 3021 (with "Stack") to the accumulated error and answer a neutral
//   value (Undefined, 0, false, an invalid object, an empty text); operations answering a status
//   answer 3021. IsNew answers true for it.
// - Keys: 3024 for an unknown key, 3025 for an unknown foreign key, 3076 for a number of values other
//   than the key's. Setting a key attribute (SetData, SetKey) sets the re-index flag; Save clears it.
// - GetForeignObject caches the object found per foreign key; setting an attribute of that foreign
//   key (SetData, SetKey, SetForeignKey) empties the slot, so navigation answers the new object.
// - Save: OnBeforeSave, then unless an error or a 3088 stands the writability check (Fatal 3055,
//   answered alone) and the body's vSave, OnAfterSave, every 3088 removed. Delete: OnBeforeDelete on
//   the class and then each parent class (stopping once a 3088 stands), the check and vDelete, then
//   OnAfterDelete on all of them.
// - CopyFrom through a match, or without one through the container's match of the two classes, which
//   the first request for the pair builds with the automatic matching: the match's OnBeforeCopy, then
//   each Matched entry whose active bits fit (On insert or On lookup for a new target, On update for
//   an existing one, which its key found; only On replication between objects of one class of one
//   named connection; vectors only when deep), read through the entry's foreign-key path, set with
//   SetData; OnAfterCopy.
// - Dump: the non-vector values in class order, "," before each but attribute 0's, CR and LF as "\";
//   with deep, each vector attribute follows on its own lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVData.h"
#include "status/ORVStatus.h"
#include "util/ORVBitSet.h"

class ORVAttributeExt;
class ORVAdapter;
class ORVClass;
class ORVConnection;
class ORVCrc64;
class ORVForeignKey;
class ORVIterator;
class ORVMatch;
class ORVObject;
class ORVVector;

class ORV_LIB_API ORVInternalObject {
public:
    ORVInternalObject(const ORVInternalObject&) = delete;
    ORVInternalObject& operator=(const ORVInternalObject&) = delete;
    virtual ~ORVInternalObject();

    virtual bool vIsValid() const;
    virtual bool vIsNew() const = 0;
    virtual bool vIsModified() const = 0;
    virtual bool vIsReadable() const;
    virtual bool vIsWritable() const;
    // By key 0 through the class (3060 without keys).
    virtual ORVStatus vDelete();
    virtual ORVStatus vSave();
    virtual ORVStatus vDeepLoad(ORVVector& vector);
    virtual ORVStatus vDeepLoad();
    virtual uint32_t vGetCount(const KXString& name) const;
    virtual uint32_t vGetCount(uint32_t index) const;
    // Only a hint to the processor, for a body made on another thread: stage 0 fetches where the values
    // lie, stage 1 what they hold (stage 0 having arrived). Nothing by default.
    virtual void vPrefetch(uint32_t stage) const noexcept;
    // i and j pass through to the adapter: 0, 0 for one value; 0, 0xFFFFFFFF for every attribute.
    virtual ORVData vGetData(const KXString& name, uint32_t i, uint32_t j) const;
    virtual ORVData vGetData(uint32_t index, uint32_t i, uint32_t j) const = 0;
    virtual ORVStatus vSetData(const KXString& name, const ORVData& value);
    virtual ORVStatus vSetData(uint32_t index, const ORVData& value);
    virtual ORVObject vGetVectorData(const KXString& name, uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    virtual ORVObject vGetVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    virtual ORVStatus vAddVectorData(const KXString& name, const ORVObject& object, uint32_t position);
    virtual ORVStatus vAddVectorData(uint32_t index, const ORVObject& object, uint32_t position);
    virtual ORVStatus vDelVectorData(const KXString& name, uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    virtual ORVStatus vDelVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    virtual ORVStatus vDelVectorData(const KXString& name, uint32_t position);
    virtual ORVStatus vDelVectorData(uint32_t index, uint32_t position);
    // The first object the condition selects (3085 for none, 3068 for several).
    virtual ORVStatus vSetForeignKey(const ORVForeignKey& foreignKey, const KXString& condition);
    // Its referenced key's values (3021 for an invalid object).
    virtual ORVStatus vSetForeignKey(const ORVForeignKey& foreignKey, const ORVObject& object);
    // The values of the referenced key, or of another key of the referenced class (looked up).
    virtual ORVStatus vSetForeignKey(const ORVForeignKey& foreignKey, uint32_t keyIndex,
                                     const std::vector<ORVData>& keyValues);
    virtual ORVObject GetForeignObject(uint32_t foreignKeyIndex);
    // The new count.
    virtual uint32_t DeleteRef() const noexcept;

    ORVClass& GetClass() const noexcept { return *class_.GetPtr(); }
    ORVClass* GetClassP() const noexcept { return class_.GetPtr(); }
    ORVConnection& GetConnection() const;
    ORVAdapter& GetAdapter() const;
    // A new handle on this body.
    ORVObject NewObject();
    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t GetRefCount() const noexcept { return references_; }

    ORVStatus GetKey(uint32_t keyIndex, std::vector<ORVData>& values) const;
    ORVStatus GetForeignKey(uint32_t foreignKeyIndex, std::vector<ORVData>& values) const;
    ORVStatus SetKey(uint32_t keyIndex, const std::vector<ORVData>& values);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, const std::vector<ORVData>& values);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, uint32_t keyIndex, const std::vector<ORVData>& values);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, const ORVObject& object);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, const KXString& condition);

    bool NeedsReindex() const noexcept { return reindex_; }
    void SetReindex(bool reindex) noexcept { reindex_ = reindex; }
    // The object CRC of the values as they are (ORVObject::ComputeObjectCrc), when it was kept.
    const uint64_t* KeptObjectCrc() const noexcept { return objectCrcKept_ ? &objectCrc_ : nullptr; }
    // Empties the cached foreign objects of the foreign keys holding the attribute.
    void ForgetForeignObjects(uint32_t attributeIndex);
    // Lets go of the class when it is disconnected while the body lives; in development mode warning
    // 3094 "<connection>::<class>: <unique key>".
    ORVStatus Disconnect();

protected:
    explicit ORVInternalObject(ORVClass& owner);
    void KeepObjectCrc(uint64_t crc) noexcept {
        objectCrc_ = crc;
        objectCrcKept_ = true;
    }
    void ForgetObjectCrc() noexcept { objectCrcKept_ = false; }

private:
    // The flags last: a derived body's first small member takes the padding after them.
    KXSmartPtr<ORVClass> class_;
    std::unique_ptr<std::vector<ORVObject>> foreignObjects_;  // goes before the class reference
    uint64_t objectCrc_ = 0;
    KXSafeCounter references_;
    bool reindex_ = false;
    bool objectCrcKept_ = false;
};

class ORV_LIB_API ORVInternalObjectImpl : public ORVInternalObject {
public:
    // Without values the object is new and every value Null; a value that is Null or of another type
    // than its attribute's (a BSTR counting as a String) reads Null.
    explicit ORVInternalObjectImpl(ORVClass& owner, const std::vector<ORVData>& values = {});
    // The same, taking the values' payloads instead of sharing them: the vector keeps its size, each
    // value taken left Undefined (a reader refills it with the next row).
    ORVInternalObjectImpl(ORVClass& owner, std::vector<ORVData>&& values);
    ~ORVInternalObjectImpl() override;

    using ORVInternalObject::vAddVectorData;
    using ORVInternalObject::vDelVectorData;
    using ORVInternalObject::vGetCount;
    using ORVInternalObject::vGetData;
    using ORVInternalObject::vGetVectorData;
    using ORVInternalObject::vSetData;

    bool vIsNew() const override { return new_; }
    bool vIsModified() const override { return modified_.Count(true) > 0; }
    bool vIsReadable() const override;
    bool vIsWritable() const override;
    uint32_t vGetCount(uint32_t index) const override;
    void vPrefetch(uint32_t stage) const noexcept override;
    ORVData vGetData(uint32_t index, uint32_t i, uint32_t j) const override;
    // Converted to the attribute's type; 3071 for an index without attribute.
    ORVStatus vSetData(uint32_t index, const ORVData& value) override;
    // Keeps the object CRC of the values as they are now, until a value changes: the CRC is then
    // computed once, where the object is made, instead of wherever it is asked for. It reads the
    // values themselves: only for a body that keeps this vGetData.
    void KeepObjectCrc();
    ORVObject vGetVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) override;
    ORVStatus vAddVectorData(uint32_t index, const ORVObject& object, uint32_t position) override;
    ORVStatus vDelVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) override;
    ORVStatus vDelVectorData(uint32_t index, uint32_t position) override;

protected:
    const ORVBitSet& GetModifiedFields() const noexcept { return modified_; }
    const ORVBitSet& GetNullFields() const noexcept { return null_; }
    ORVBitSet& GetUndefinedFields() noexcept { return undefined_; }
    // After a successful save: no longer new, nothing modified.
    void SetSaved();

private:
    // Every value Undefined, not yet adopted.
    ORVInternalObjectImpl(ORVClass& owner, bool isNew);
    // Keeps each value that suits its attribute, the others reading Null: shared from a constant
    // vector, taken from another.
    template <class Values>
    void Adopt(Values& values);

    uint32_t ValueCount() const noexcept { return null_.GetSize(); }

    bool new_;  // in the padding after the base's flags
    ORVBitSet null_;
    ORVBitSet undefined_;
    ORVBitSet modified_;
    // One per attribute, in a block of their own; made last, so that nothing can fail after it.
    ORVInternalData* values_;
};

class ORV_LIB_API ORVObject {
public:
    ORVObject() noexcept = default;
    ORVObject(const ORVObject& other) noexcept;
    ORVObject(ORVObject&& other) noexcept : body_(other.body_) { other.body_ = nullptr; }
    ORVObject& operator=(const ORVObject& other) noexcept;
    ORVObject& operator=(ORVObject&& other) noexcept {
        if (this != &other) {
            ORVInternalObject* const old = body_;
            body_ = other.body_;
            other.body_ = nullptr;
            if (old) {
                Release(old);
            }
        }
        return *this;
    }
    // Inline for the empty handle, as many are.
    ~ORVObject() {
        if (body_) {
            Drop();
        }
    }

    // The bodies' addresses.
    bool operator==(const ORVObject& other) const noexcept { return body_ == other.body_; }
    bool operator<(const ORVObject& other) const noexcept { return body_ < other.body_; }
    bool IsValid() const;
    // Fetches the object's memory ahead of its use, one stage a call apart: 0 the body, 1 where its
    // values lie, 2 what they hold. An object made on another thread is otherwise met miss after miss.
    void Prefetch(uint32_t stage) const noexcept;
    // IsValid; else 3021 with "Stack" to the accumulated error.
    bool Validate() const;
    ORVInternalObject* GetInternalObjectP() const noexcept { return body_; }

    ORVClass* GetClassP() const;
    ORVConnection* GetConnectionP() const;
    ORVAdapter* GetAdapterP() const;

    bool IsNew() const;
    bool IsModified() const;
    bool IsReadable() const;
    bool IsWritable() const;

    ORVData GetData(uint32_t index, uint32_t i = 0, uint32_t j = 0) const;
    ORVData GetData(const KXString& name, uint32_t i = 0, uint32_t j = 0) const;
    // The whole value at the end of the attribute's foreign path (a vector with all its objects, as
    // copies and key look-ups read it); Null when the path reaches no object.
    ORVData GetData(const ORVAttributeExt& attribute) const;
    ORVStatus SetData(uint32_t index, const ORVData& value);
    ORVStatus SetData(const KXString& name, const ORVData& value);
    uint32_t GetCount(uint32_t index) const;
    uint32_t GetCount(const KXString& name) const;

    ORVStatus GetKey(uint32_t keyIndex, std::vector<ORVData>& values) const;
    ORVStatus SetKey(uint32_t keyIndex, const std::vector<ORVData>& values);
    // The key's values as text joined by the separator; empty on failure (accumulated error).
    KXString GetUniqueKey(uint32_t keyIndex, const KXString& separator) const;
    // The first key that is not internal (key 0 when all are); a class without keys gives the dump.
    KXString GetUniqueKey(const KXString& separator) const;
    // The same, answered as a copy of `likely` when the texts are equal, so that both share one buffer.
    KXString GetUniqueKey(const KXString& separator, const KXString& likely) const;
    void ComputeUniqueKeyCrc(uint32_t keyIndex, ORVCrc64& crc) const;
    void ComputeObjectCrc(ORVCrc64& crc) const;

    ORVStatus GetForeignKey(uint32_t foreignKeyIndex, std::vector<ORVData>& values) const;
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, const std::vector<ORVData>& values);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, uint32_t keyIndex, const std::vector<ORVData>& values);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, const ORVObject& object);
    ORVStatus SetForeignKey(uint32_t foreignKeyIndex, const KXString& condition);
    // The referenced object (3025 for an unknown foreign key), cached per foreign key.
    ORVObject GetForeignObject(uint32_t foreignKeyIndex) const;
    // Follows each foreign key in turn.
    ORVObject GetForeignObject(const std::vector<const ORVForeignKey*>& path) const;

    ORVObject GetVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) const;
    ORVObject GetVectorData(const KXString& name, uint32_t keyIndex, const std::vector<ORVData>& keyValues) const;
    ORVStatus AddVectorData(uint32_t index, const ORVObject& object, uint32_t position);
    ORVStatus AddVectorData(const KXString& name, const ORVObject& object, uint32_t position);
    ORVStatus DelVectorData(uint32_t index, uint32_t position);
    ORVStatus DelVectorData(const KXString& name, uint32_t position);
    ORVStatus DelVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    ORVStatus DelVectorData(const KXString& name, uint32_t keyIndex, const std::vector<ORVData>& keyValues);
    ORVStatus DeepLoad();
    ORVStatus DeepLoad(ORVVector& vector);

    ORVStatus Save();
    ORVStatus Delete();
    ORVStatus CopyFrom(const ORVObject& source, bool deep, const ORVMatch* match);
    // From the iterator's current object.
    ORVStatus CopyFrom(ORVIterator& source, bool deep, const ORVMatch* match);

    // "Invalid object" and a line end for an invalid handle.
    void Dump(std::wostream& stream, bool deep, uint32_t indent) const;

private:
    friend class ORVInternalObject;
    // Takes a reference on the body.
    explicit ORVObject(ORVInternalObject* body) noexcept;
    void Drop() noexcept;
    KXString UniqueKeyText(uint32_t keyIndex, const KXString& separator, const KXString& likely) const;
    // Takes the handle's reference away from the body, deleting it with the last one.
    static void Release(ORVInternalObject* body) noexcept;
    ORVStatus Invalid(bool withStack, const char* file, uint32_t line) const;

    ORVInternalObject* body_ = nullptr;
};

// Dump (stream, false, 0).
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVObject& object);
