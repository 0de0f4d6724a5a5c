/*
 * Implements objects as counted handles on a shared body. ORVObject checks that its body is usable
 * and forwards to ORVInternalObject, whose defaults refuse most changes; ORVInternalObjectImpl is
 * the body that stores its values itself, with one bit set for Null and one for modified. The
 * first handle adds a body to its class and the last one gives it up. Changing a key attribute
 * takes the body out of the class until Save puts it back, and changing a foreign key attribute
 * empties the cached foreign objects. Save, Delete and CopyFrom run between a before hook and an
 * after hook.
 */
#include "model/ORVObject.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <ostream>
#include <type_traits>

#include "KXCoreInit.h"
#include "KXStringStream.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVVector.h"
#include "util/ORVCrc64.h"

namespace {

constexpr uint32_t kEveryAttribute = 0xFFFFFFFF;

// BSTR and String values are stored alike, so type comparisons go through here; otherwise a String
// value would not fit a BSTR attribute.
ORV::DataType Normalised(ORV::DataType type) {
    return type == ORV::BSTR ? ORV::String : type;
}

// A key value's text as AsCharP writes it, or `likely` when equal to it; an integer, as most keys are,
// without AsCharP's kept copy.
KXString KeyValueText(const ORVData& value, const KXString& likely) {
    if (value.GetType() != ORV::Integer) {
        const char16_t* text = value.AsCharP(u"");
        return likely == text ? likely : KXString(text);
    }
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so 24 are enough and
    // the conversion cannot run out of room.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value.AsInteger64()).ptr;
    char16_t units[sizeof digits];
    // Digits and the minus sign are ASCII, so widening each char gives the right UTF-16 unit.
    const auto length = static_cast<uint32_t>(std::copy(digits, end, units) - units);
    if (likely.Length() == length && std::equal(units, units + length, likely.c_str())) {
        return likely;
    }
    KXString text;
    text.Assign(units, length);
    return text;
}

// The object CRC's bytes: every value of the body in attribute order.
void FeedValues(const ORVInternalObject& body, ORVCrc64& crc) {
    ORVCrc64Gather feed(crc);
    for (uint32_t i = 0; i < body.GetClass().GetNbAttribute(); ++i) {
        body.vGetData(i, 0, kEveryAttribute).ComputeCrc(feed);
    }
}

// Every cache line of the bytes.
void PrefetchLines(const void* start, size_t bytes) noexcept {
    constexpr uintptr_t kLine = 64;
    const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
    // The start is rounded down to its line. 60 bytes from address 100 end at 160, so the lines at
    // 64 and 128 are fetched. A null start with 0 bytes fetches nothing.
    for (uintptr_t line = reinterpret_cast<uintptr_t>(start) & ~(kLine - 1); line < end; line += kLine) {
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
}

// CR and LF would break the one-line forms.
KXString OneLine(KXString text) {
    text.Replace(u"\r", u"\\");
    text.Replace(u"\n", u"\\");
    return text;
}

}  // namespace

// ---- Body ----------------------------------------------------------------------------------------

ORVInternalObject::ORVInternalObject(ORVClass& owner) : class_(&owner) {}

ORVInternalObject::~ORVInternalObject() = default;

bool ORVInternalObject::vIsValid() const {
    return true;
}
bool ORVInternalObject::vIsReadable() const {
    return false;
}
bool ORVInternalObject::vIsWritable() const {
    return false;
}

// The default deletes through the class by the values of key 0, so a class without a key cannot
// use it and gets error 3060.
ORVStatus ORVInternalObject::vDelete() {
    if (GetClass().GetNbKey() == 0) {
        return ORVErrorAt(__FILE__, __LINE__, 3060);
    }
    std::vector<ORVData> values;
    ORVStatus status = GetKey(0, values);
    if (status.IsError()) {
        return status;
    }
    return GetClass().DeleteObject(0, values);
}

// A body that cannot store itself keeps these refusals; a derived body overrides what it supports.
ORVStatus ORVInternalObject::vSave() {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVInternalObject::vDeepLoad(ORVVector&) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVInternalObject::vDeepLoad() {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

// The variants that take a name turn it into an index and call the virtual variant that takes the
// index, so a derived body needs to override only the latter. An unknown name counts 0 here, reads
// as an empty value in vGetData and is error 3071 when setting.
uint32_t ORVInternalObject::vGetCount(const KXString& name) const {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? 0 : vGetCount(static_cast<uint32_t>(order));
}
uint32_t ORVInternalObject::vGetCount(uint32_t) const {
    return 0;
}
void ORVInternalObject::vPrefetch(uint32_t) const noexcept {}
ORVData ORVInternalObject::vGetData(const KXString& name, uint32_t i, uint32_t j) const {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVData() : vGetData(static_cast<uint32_t>(order), i, j);
}
ORVStatus ORVInternalObject::vSetData(const KXString& name, const ORVData& value) {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVErrorAt(__FILE__, __LINE__, 3071) : vSetData(static_cast<uint32_t>(order), value);
}
ORVStatus ORVInternalObject::vSetData(uint32_t, const ORVData&) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVObject ORVInternalObject::vGetVectorData(const KXString& name, uint32_t keyIndex,
                                            const std::vector<ORVData>& keyValues) {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVObject() : vGetVectorData(static_cast<uint32_t>(order), keyIndex, keyValues);
}
ORVObject ORVInternalObject::vGetVectorData(uint32_t, uint32_t, const std::vector<ORVData>&) {
    return ORVObject();
}
ORVStatus ORVInternalObject::vAddVectorData(const KXString& name, const ORVObject& object, uint32_t position) {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVErrorAt(__FILE__, __LINE__, 3071)
                     : vAddVectorData(static_cast<uint32_t>(order), object, position);
}
ORVStatus ORVInternalObject::vAddVectorData(uint32_t, const ORVObject&, uint32_t) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVInternalObject::vDelVectorData(const KXString& name, uint32_t keyIndex,
                                            const std::vector<ORVData>& keyValues) {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVErrorAt(__FILE__, __LINE__, 3071)
                     : vDelVectorData(static_cast<uint32_t>(order), keyIndex, keyValues);
}
ORVStatus ORVInternalObject::vDelVectorData(uint32_t, uint32_t, const std::vector<ORVData>&) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVInternalObject::vDelVectorData(const KXString& name, uint32_t position) {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVErrorAt(__FILE__, __LINE__, 3071) : vDelVectorData(static_cast<uint32_t>(order), position);
}
ORVStatus ORVInternalObject::vDelVectorData(uint32_t, uint32_t) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

ORVStatus ORVInternalObject::vSetForeignKey(const ORVForeignKey& foreignKey, uint32_t keyIndex,
                                            const std::vector<ORVData>& keyValues) {
    // The values may belong to another key of the foreign class than the one referred to. Then the
    // object is looked up first and its referenced key is read. If the foreign key refers to key 0
    // and the caller gives values of key 1, the lookup uses key 1 and the attributes are set from
    // key 0.
    if (keyIndex != foreignKey.GetForeignIndex()) {
        const ORVObject referenced = foreignKey.GetForeignClass().GetObject(keyIndex, keyValues, false, 3);
        return vSetForeignKey(foreignKey, referenced);
    }
    if (keyValues.size() != foreignKey.GetNbAttribute()) {
        return ORVErrorAt(__FILE__, __LINE__, 3076);
    }
    ORVStatus result;
    for (uint32_t i = 0; i < foreignKey.GetNbAttribute(); ++i) {
        // A failed attribute does not stop the loop: the remaining ones are still set and the
        // statuses are gathered, so after an error the foreign key may be partly changed.
        if (const ORVStatus status = vSetData(static_cast<uint32_t>(foreignKey.GetAttributeOrder(i)), keyValues[i]);
            !status.IsOk()) {
            result.Add(status);
        }
    }
    return result;
}

ORVStatus ORVInternalObject::vSetForeignKey(const ORVForeignKey& foreignKey, const ORVObject& object) {
    if (!object.IsValid()) {
        return ORVErrorAt(__FILE__, __LINE__, 3021);
    }
    std::vector<ORVData> values;
    ORVStatus result = object.GetKey(foreignKey.GetForeignIndex(), values);
    if (!result.IsError()) {
        // Passing the referenced key's own index makes the called overload set the attributes
        // directly, which ends the detour between the two.
        result.Add(vSetForeignKey(foreignKey, foreignKey.GetForeignIndex(), values));
    }
    return result;
}

// The condition has to name one object: no match is error 3085 and a second match is error 3068,
// so an ambiguous condition sets nothing.
ORVStatus ORVInternalObject::vSetForeignKey(const ORVForeignKey& foreignKey, const KXString& condition) {
    ORVIterator found = foreignKey.GetForeignClass().GetIterator(condition, KXString(), 0);
    if (!found.GetNext().IsOk()) {
        return ORVErrorAt(__FILE__, __LINE__, 3085);
    }
    // The handle is taken before reading on, as the cursor then moves away from the first object.
    const ORVObject first = found.GetObject();
    if (first.IsValid() && found.GetNext().IsOk()) {
        return ORVErrorAt(__FILE__, __LINE__, 3068);
    }
    return vSetForeignKey(foreignKey, first);
}

ORVObject ORVInternalObject::GetForeignObject(uint32_t foreignKeyIndex) {
    const ORVForeignKey* foreignKey = GetClass().GetForeignKeyP(foreignKeyIndex);
    if (!foreignKey) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3025);
        return ORVObject();
    }
    // The cache is made on first use, with one slot for each foreign key, so a body that is never
    // asked for a foreign object pays for one pointer.
    if (!foreignObjects_) {
        foreignObjects_ = std::make_unique<std::vector<ORVObject>>(GetClass().GetNbForeignKey());
    }
    ORVObject& slot = (*foreignObjects_)[foreignKeyIndex];
    // A filled slot is returned without a new lookup until ForgetForeignObjects or Disconnect
    // empties it. A lookup that gave no body leaves the slot empty and is tried again on the next
    // call.
    if (!slot.GetInternalObjectP()) {
        std::vector<ORVData> values;
        const ORVStatus status = GetForeignKey(foreignKeyIndex, values);
        if (!status.IsOk()) {
            ORVAdapter::gAddError(status);
            // A status below an error is recorded and the lookup goes on; an error ends it with an
            // empty handle.
            if (status.IsError()) {
                return ORVObject();
            }
        }
        slot = foreignKey->GetForeignClass().GetObject(foreignKey->GetForeignIndex(), values, false, 3);
    }
    return slot;
}

// Returns the number of handles left; freeing the body at 0 is up to ORVObject::Release.
uint32_t ORVInternalObject::DeleteRef() const noexcept {
    return --references_;
}

ORVConnection& ORVInternalObject::GetConnection() const {
    return GetClass().GetConnection();
}

ORVAdapter& ORVInternalObject::GetAdapter() const {
    return GetClass().GetAdapter();
}

ORVObject ORVInternalObject::NewObject() {
    return ORVObject(this);
}

namespace {

// Reads the values in the order of the key, not of the class: a key over attributes {3, 1} gives
// value 3 first. Older contents of the vector are replaced, but when the key is missing the vector
// is left as it was.
ORVStatus ReadKey(const ORVInternalObject& body, const ORVKey* key, int32_t missingNumber, std::vector<ORVData>& values) {
    if (!key) {
        return ORVErrorAt(__FILE__, __LINE__, missingNumber);
    }
    values.clear();
    values.reserve(key->GetNbAttribute());
    for (const uint32_t order : key->GetAttributeOrders()) {
        values.push_back(body.vGetData(order, 0, 0));
    }
    return ORVStatus();
}

}  // namespace

ORVStatus ORVInternalObject::GetKey(uint32_t keyIndex, std::vector<ORVData>& values) const {
    return ReadKey(*this, GetClass().GetKeyP(keyIndex), 3024, values);
}

ORVStatus ORVInternalObject::GetForeignKey(uint32_t foreignKeyIndex, std::vector<ORVData>& values) const {
    return ReadKey(*this, GetClass().GetForeignKeyP(foreignKeyIndex), 3025, values);
}

// Empties the cached objects of the foreign keys that use the attribute. With foreign key 0 over
// {1, 2} and 1 over {2, 3}, a change of attribute 2 empties both slots and a change of attribute 1
// just the first. Skipping this after a change would leave GetForeignObject answering with the
// object of the old key.
void ORVInternalObject::ForgetForeignObjects(uint32_t attributeIndex) {
    if (!foreignObjects_) {
        return;
    }
    for (uint32_t i = 0; i < foreignObjects_->size(); ++i) {
        const ORVForeignKey* foreignKey = GetClass().GetForeignKeyP(i);
        for (const uint32_t order : foreignKey->GetAttributeOrders()) {
            if (order == attributeIndex) {
                (*foreignObjects_)[i] = ORVObject();
                break;
            }
        }
    }
}

// Sets the attributes of the key without telling the class about it. ORVObject::SetKey takes the
// body out of the class before this call and adds it again afterwards.
ORVStatus ORVInternalObject::SetKey(uint32_t keyIndex, const std::vector<ORVData>& values) {
    const ORVKey* key = GetClass().GetKeyP(keyIndex);
    if (!key) {
        return ORVErrorAt(__FILE__, __LINE__, 3024);
    }
    if (values.size() != key->GetNbAttribute()) {
        return ORVErrorAt(__FILE__, __LINE__, 3076);
    }
    ORVStatus result;
    for (uint32_t i = 0; i < key->GetNbAttribute(); ++i) {
        const uint32_t order = key->GetAttributeOrders()[i];
        ForgetForeignObjects(order);
        // Failures are gathered and the loop goes on, so the key can end up partly set.
        if (const ORVStatus status = vSetData(order, values[i]); !status.IsOk()) {
            result.Add(status);
        }
    }
    return result;
}

ORVStatus ORVInternalObject::SetForeignKey(uint32_t foreignKeyIndex, const std::vector<ORVData>& values) {
    const ORVForeignKey* foreignKey = GetClass().GetForeignKeyP(foreignKeyIndex);
    if (!foreignKey) {
        return ORVErrorAt(__FILE__, __LINE__, 3025);
    }
    // Values given without a key number belong to the key the foreign key refers to.
    return SetForeignKey(foreignKeyIndex, foreignKey->GetForeignIndex(), values);
}

namespace {

// Sets through the foreign key and then empties the cached objects its attributes lead to.
template <class Set>
ORVStatus SetThrough(ORVInternalObject& body, uint32_t foreignKeyIndex, const Set& set) {
    const ORVForeignKey* foreignKey = body.GetClass().GetForeignKeyP(foreignKeyIndex);
    if (!foreignKey) {
        return ORVErrorAt(__FILE__, __LINE__, 3025);
    }
    const ORVStatus status = set(*foreignKey);
    // Runs whatever the status says, because a failed set may already have changed some of the
    // attributes. Other foreign keys that share an attribute lose their cached object too.
    for (const uint32_t order : foreignKey->GetAttributeOrders()) {
        body.ForgetForeignObjects(order);
    }
    return status;
}

}  // namespace

ORVStatus ORVInternalObject::SetForeignKey(uint32_t foreignKeyIndex, uint32_t keyIndex,
                                           const std::vector<ORVData>& values) {
    return SetThrough(*this, foreignKeyIndex,
                      [&](const ORVForeignKey& foreignKey) { return vSetForeignKey(foreignKey, keyIndex, values); });
}

ORVStatus ORVInternalObject::SetForeignKey(uint32_t foreignKeyIndex, const ORVObject& object) {
    return SetThrough(*this, foreignKeyIndex, [&](const ORVForeignKey& foreignKey) {
        // The object must be of the foreign class or of one derived from it, else error 3061. An
        // invalid object passes this test and is refused with error 3021 by vSetForeignKey.
        if (object.IsValid() && !object.GetClassP()->vIsDescendentOf(&foreignKey.GetForeignClass(), true)) {
            return ORVErrorAt(__FILE__, __LINE__, 3061);
        }
        return vSetForeignKey(foreignKey, object);
    });
}

ORVStatus ORVInternalObject::SetForeignKey(uint32_t foreignKeyIndex, const KXString& condition) {
    return SetThrough(*this, foreignKeyIndex,
                      [&](const ORVForeignKey& foreignKey) { return vSetForeignKey(foreignKey, condition); });
}

// Cuts the body off from its class while handles may still be held. Those handles are invalid from
// then on, and the last one deletes the body itself. A second call finds no class and returns OK.
ORVStatus ORVInternalObject::Disconnect() {
    ORVStatus result;
    if (class_.IsNull()) {
        return result;
    }
    if (KXIsInDevelopmentEnvironment()) {
        // The warning names the object as connection::class: key, with the key values joined by
        // dashes, such as Main::Item: 12-7. It has to be built before class_ is cleared, as the
        // names and the key are read through the class.
        KXString key;
        if (GetClass().GetNbKey() > 0) {
            std::vector<ORVData> values;
            GetKey(0, values);
            for (size_t i = 0; i < values.size(); ++i) {
                key += i > 0 ? u"-" : u"";
                key += values[i].AsCharP(u"");
            }
        }
        const ORVConnection* connection = GetClass().GetConnectionP();
        const KXString text = (connection ? connection->GetName() : KXString()) + u"::" + GetClass().GetName() + u": " + key;
        result = ORVErrorCondition(ORV::Warning, 3094, __FILE__, __LINE__, text);
    }
    // Drops the handles on foreign objects, so this body no longer keeps them alive.
    foreignObjects_.reset();
    class_ = 0;
    return result;
}

// ---- Ready-made body -----------------------------------------------------------------------------

namespace {

// Every value Undefined; a block without the count that an array new would keep in front of it.
ORVInternalData* NewValues(uint32_t count) {
    // Without attributes there is no block; the loops over ValueCount() and the destructor rely on
    // that.
    if (count == 0) {
        return nullptr;
    }
    // The memory is raw and the values are constructed in place, so it has to be given back by
    // destroying the values and calling ::operator delete, as the destructor does, and not by
    // delete[].
    auto* values = static_cast<ORVInternalData*>(::operator new(sizeof(ORVInternalData) * count));
    std::uninitialized_default_construct_n(values, count);
    return values;
}

}  // namespace

// A transfer keeps two bodies per row until it ends: 96 bytes is a size class of the pools.
static_assert(sizeof(ORVInternalObjectImpl) == 96);

// Fills the slots from a list of values, copying them from a const list and moving them out of one
// that may be changed.
template <class Values>
void ORVInternalObjectImpl::Adopt(Values& values) {
    const ORVClass& owner = GetClass();
    for (uint32_t i = 0; i < ValueCount(); ++i) {
        const ORV::DataType type = Normalised(owner.GetAttribute(i).GetType());
        // A value that is missing, Null or of another type than its attribute becomes Null;
        // nothing is converted here, unlike in vSetData. Three values for five attributes leave
        // attributes 3 and 4 Null.
        if (i >= values.size() || values[i].GetType() == ORV::Null || values[i].GetType() != type) {
            null_.Set(i, true);
        } else if constexpr (std::is_const_v<Values>) {
            values_[i] = values[i].GetInternal();
        } else {
            values_[i] = values[i].TakeInternal();
        }
    }
}

// Each slot starts out Undefined with its Null bit clear, so an attribute that was never set is
// told apart from one set to Null.
ORVInternalObjectImpl::ORVInternalObjectImpl(ORVClass& owner, bool isNew)
    : ORVInternalObject(owner),
      new_(isNew),
      null_(owner.GetNbAttribute()),
      modified_(owner.GetNbAttribute()),
      values_(NewValues(owner.GetNbAttribute())) {}

// A body given values stands for an existing object; with an empty list it counts as new, and
// Adopt then marks its attributes Null.
ORVInternalObjectImpl::ORVInternalObjectImpl(ORVClass& owner, const std::vector<ORVData>& values)
    : ORVInternalObjectImpl(owner, values.empty()) {
    Adopt(values);
}

ORVInternalObjectImpl::ORVInternalObjectImpl(ORVClass& owner, std::vector<ORVData>&& values)
    : ORVInternalObjectImpl(owner, values.empty()) {
    Adopt(values);
}

ORVInternalObjectImpl::~ORVInternalObjectImpl() {
    if (values_) {
        std::destroy_n(values_, ValueCount());
        ::operator delete(values_);
    }
}

bool ORVInternalObjectImpl::vIsReadable() const {
    return GetClass().vIsReadable();
}
bool ORVInternalObjectImpl::vIsWritable() const {
    return GetClass().vIsWritable();
}

uint32_t ORVInternalObjectImpl::vGetCount(uint32_t index) const {
    const ORVAttribute* attribute = GetClass().GetAttributeP(index);
    if (!attribute || attribute->GetType() != ORV::ORVVector) {
        return 0;
    }
    // Only vector attributes have a count; for the others and for an unknown index the answer
    // above is 0.
    return static_cast<uint32_t>(vGetData(index, 0, 0).AsVector().size());
}

// Stage 0 fetches the array of values and stage 1 reads that array to fetch further, so the stages
// have to be called in this order, with time between them, to be of use. Other stages do nothing.
void ORVInternalObjectImpl::vPrefetch(uint32_t stage) const noexcept {
    if (stage == 0) {
        PrefetchLines(values_, ValueCount() * sizeof(ORVInternalData));
    } else if (stage == 1) {
        for (uint32_t i = 0; i < ValueCount(); ++i) {
            values_[i].PrefetchPolicy();
        }
    }
}

// An index beyond the stored values gives an Undefined value and a Null attribute gives a Null
// one. Start and count are ignored, so a vector comes whole.
ORVData ORVInternalObjectImpl::vGetData(uint32_t index, uint32_t, uint32_t) const {
    if (index >= ValueCount()) {
        return ORVData();
    }
    if (null_.Test(index)) {
        return ORVData(0, ORV::Null);
    }
    return ORVData(values_[index], GetClass().GetAttribute(index).GetType());
}

ORVStatus ORVInternalObjectImpl::vSetData(uint32_t index, const ORVData& value) {
    if (index >= ValueCount()) {
        return ORVErrorAt(__FILE__, __LINE__, 3071);
    }
    const ORV::DataType type = GetClass().GetAttribute(index).GetType();
    // The kept CRC describes the old values. Left in place, it would be handed out by
    // ComputeObjectCrc for the new ones.
    ForgetObjectCrc();
    if (value.GetType() == ORV::Null) {
        // The slot is emptied so that it no longer holds the old value; the bit alone says that
        // the attribute is Null.
        values_[index] = ORVInternalData();
        null_.Set(index, true);
    } else {
        // A value of the attribute's type is stored as it is, another one is converted first: an
        // integer set on a String attribute goes through As.
        values_[index] = value.GetType() == Normalised(type) ? value.GetInternal() : value.As(type).GetInternal();
        null_.Set(index, false);
    }
    // The bit is set even if the new value equals the old one, as the two are not compared.
    modified_.Set(index, true);
    return ORVStatus();
}

// Computes the CRC once so that ComputeObjectCrc can answer without reading the values. It must
// feed the same sequence as FeedValues, or the kept CRC would differ from one computed for an
// equal object.
void ORVInternalObjectImpl::KeepObjectCrc() {
    // The bytes FeedValues gives through vGetData, read from the values without copying them.
    const ORVClass& owner = GetClass();
    ORVCrc64 crc;
    {
        // The inner block ends the life of feed before the value of crc is read below.
        ORVCrc64Gather feed(crc);
        const ORVInternalData none;
        for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
            // An attribute without a stored value is fed as Undefined, which is how vGetData
            // answers for it.
            if (i >= ValueCount()) {
                ORVData::ComputeCrc(none, ORV::Undefined, feed);
            } else if (null_.Test(i)) {
                ORVData::ComputeCrc(none, ORV::Null, feed);
            } else {
                ORVData::ComputeCrc(values_[i], owner.GetAttribute(i).GetType(), feed);
            }
        }
    }
    ORVInternalObject::KeepObjectCrc(crc.GetValue());
}

ORVObject ORVInternalObjectImpl::vGetVectorData(uint32_t, uint32_t, const std::vector<ORVData>&) {
    return ORVObject();
}
ORVStatus ORVInternalObjectImpl::vAddVectorData(uint32_t, const ORVObject&, uint32_t) {
    return ORVStatus();
}
ORVStatus ORVInternalObjectImpl::vDelVectorData(uint32_t, uint32_t, const std::vector<ORVData>&) {
    return ORVStatus();
}
ORVStatus ORVInternalObjectImpl::vDelVectorData(uint32_t, uint32_t) {
    return ORVStatus();
}

// After this the body counts as existing and unchanged; the values themselves stay as they are.
void ORVInternalObjectImpl::SetSaved() {
    new_ = false;
    modified_.Clear();
}

// ---- Handle --------------------------------------------------------------------------------------

ORVObject::ORVObject(ORVInternalObject* body) noexcept : body_(body) {
    // The count going from 0 to 1 marks the first handle, and only then is the body added to its
    // class. The count is raised before AddObject, so a handle made and dropped in there cannot
    // bring it back to 0.
    if (body_ && body_->AddRef() == 1 && body_->GetClassP()) {
        body_->GetClass().AddObject(body_);
    }
}

ORVObject::ORVObject(const ORVObject& other) noexcept : body_(other.body_) {
    // The body already has a handle and so went through AddObject earlier; a copy just raises the
    // count.
    if (body_) {
        body_->AddRef();
    }
}

ORVObject& ORVObject::operator=(const ORVObject& other) noexcept {
    if (body_ != other.body_) {
        if (other.body_) {
            other.body_->AddRef();
        }
        Drop();
        body_ = other.body_;
    }
    return *this;
}

void ORVObject::Drop() noexcept {
    ORVInternalObject* body = body_;
    // The handle is emptied before the body is released, so code that runs during the release
    // finds no body in it and cannot release it twice.
    body_ = nullptr;
    if (body) {
        Release(body);
    }
}

void ORVObject::Release(ORVInternalObject* body) noexcept {
    if (body->DeleteRef() == 0) {
        // With the last handle gone, a body that still has its class is passed to RemoveObject.
        // After Disconnect there is no class to take it, so it is deleted here.
        if (ORVClass* owner = body->GetClassP()) {
            owner->RemoveObject(body, true);
        } else {
            delete body;
        }
    }
}

// Three things are needed: a body, its class, which Disconnect takes away, and the consent of the
// body itself. The order matters, as each test relies on the one before. No error is recorded.
bool ORVObject::IsValid() const {
    return body_ && body_->GetClassP() && body_->vIsValid();
}

// Stage 0 fetches the body, and later stages are passed to the body as stage - 1: stage 1 becomes
// its 0 for the values, stage 2 its 1. A later stage reads the body through its virtual table, so
// stage 0 has to come first.
void ORVObject::Prefetch(uint32_t stage) const noexcept {
    if (!body_) {
        return;
    }
    if (stage == 0) {
        // The size of the bodies a transfer makes; the class is not read yet.
        PrefetchLines(body_, sizeof(ORVInternalObjectImpl));
    } else {
        body_->vPrefetch(stage - 1);
    }
}

// Serves the methods that have no status to return: an invalid handle is recorded as error 3021
// and the caller goes on with an empty answer. Methods that do return a status use IsValid and
// Invalid instead.
bool ORVObject::Validate() const {
    if (IsValid()) {
        return true;
    }
    ORVAdapter::gAddError(ORVErrorWithStack(3021));
    return false;
}

ORVStatus ORVObject::Invalid(bool withStack, const char* file, uint32_t line) const {
    return withStack ? ORVErrorWithStack(3021) : ORVErrorAt(file, line, 3021);
}

// The three lookups from here on answer nullptr for an invalid handle without recording an error,
// so they can be used to probe one.
ORVClass* ORVObject::GetClassP() const {
    return IsValid() ? body_->GetClassP() : nullptr;
}
ORVConnection* ORVObject::GetConnectionP() const {
    return IsValid() ? body_->GetClass().GetConnectionP() : nullptr;
}
ORVAdapter* ORVObject::GetAdapterP() const {
    ORVConnection* connection = GetConnectionP();
    return connection ? &connection->GetAdapter() : nullptr;
}

bool ORVObject::IsNew() const {
    // An invalid handle counts as new, whereas the three tests below answer false for it.
    return !Validate() || body_->vIsNew();
}
bool ORVObject::IsModified() const {
    return Validate() && body_->vIsModified();
}
bool ORVObject::IsReadable() const {
    return Validate() && body_->vIsReadable();
}
bool ORVObject::IsWritable() const {
    return Validate() && body_->vIsWritable();
}

ORVData ORVObject::GetData(uint32_t index, uint32_t i, uint32_t j) const {
    return Validate() ? body_->vGetData(index, i, j) : ORVData();
}
ORVData ORVObject::GetData(const KXString& name, uint32_t i, uint32_t j) const {
    return Validate() ? body_->vGetData(name, i, j) : ORVData();
}
uint32_t ORVObject::GetCount(uint32_t index) const {
    return Validate() ? body_->vGetCount(index) : 0;
}
uint32_t ORVObject::GetCount(const KXString& name) const {
    return Validate() ? body_->vGetCount(name) : 0;
}

ORVStatus ORVObject::SetData(uint32_t index, const ORVData& value) {
    if (!IsValid()) {
        return Invalid(false, __FILE__, __LINE__);
    }
    ORVClass& owner = body_->GetClass();
    if (const ORVAttribute* attribute = owner.GetAttributeP(index)) {
        // The body is taken out of the class while it still has its old key values, because
        // afterwards it could not be found under them. The flag stops a second key attribute from
        // removing it again and tells Save to add it back under the new key.
        if (attribute->IsKey() && !body_->NeedsReindex()) {
            owner.RemoveObject(body_, false);
            body_->SetReindex(true);
        }
        // The attribute may lead to another foreign object now, so the cached one must go.
        if (attribute->IsForeign()) {
            body_->ForgetForeignObjects(index);
        }
    }
    return body_->vSetData(index, value);
}

ORVStatus ORVObject::SetData(const KXString& name, const ORVData& value) {
    if (!IsValid()) {
        return Invalid(false, __FILE__, __LINE__);
    }
    const int32_t order = body_->GetClass().GetAttributeOrder(name);
    // Going through the overload with the index keeps the handling of key and foreign key
    // attributes the same for both.
    return order < 0 ? ORVErrorAt(__FILE__, __LINE__, 3071) : SetData(static_cast<uint32_t>(order), value);
}

ORVStatus ORVObject::GetKey(uint32_t keyIndex, std::vector<ORVData>& values) const {
    return IsValid() ? body_->GetKey(keyIndex, values) : Invalid(true, __FILE__, __LINE__);
}

ORVStatus ORVObject::SetKey(uint32_t keyIndex, const std::vector<ORVData>& values) {
    if (!IsValid()) {
        return Invalid(false, __FILE__, __LINE__);
    }
    ORVClass& owner = body_->GetClass();
    // The removal needs the old key and the adding needs the new one, so the set has to stand
    // between them. The body is added again even if the set failed, and unlike with SetData the
    // class knows the new key without waiting for Save.
    owner.RemoveObject(body_, false);
    ORVStatus status = body_->SetKey(keyIndex, values);
    owner.AddObject(body_);
    return status;
}

KXString ORVObject::GetUniqueKey(uint32_t keyIndex, const KXString& separator) const {
    return UniqueKeyText(keyIndex, separator, KXString());
}

// Joins the key values with the separator: 12 and A with "-" give "12-A". The caller passes in
// likely the text it expects, and gets that string back when it matches.
KXString ORVObject::UniqueKeyText(uint32_t keyIndex, const KXString& separator, const KXString& likely) const {
    // Read value by value: the result records name every object a transfer moves this way.
    const ORVKey* key = IsValid() ? body_->GetClass().GetKeyP(keyIndex) : nullptr;
    if (!key) {
        std::vector<ORVData> values;
        // GetKey is called here just for its error, 3021 for an invalid handle or 3024 for a
        // missing key, which is recorded before the empty text is returned.
        ORVAdapter::gAddError(GetKey(keyIndex, values));
        return KXString();
    }
    const std::vector<uint32_t>& orders = key->GetAttributeOrders();
    // A key of one attribute needs no joining and takes the shorter way through KeyValueText.
    if (orders.size() == 1) {
        return KeyValueText(body_->vGetData(orders[0], 0, 0), likely);
    }
    KXString text;
    for (size_t i = 0; i < orders.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += body_->vGetData(orders[i], 0, 0).AsCharP(u"");
    }
    return text == likely ? likely : text;
}

KXString ORVObject::GetUniqueKey(const KXString& separator) const {
    return GetUniqueKey(separator, KXString());
}

KXString ORVObject::GetUniqueKey(const KXString& separator, const KXString& likely) const {
    if (!IsValid()) {
        return KXString();
    }
    const ORVClass& owner = body_->GetClass();
    // A class without a key has no better name for its object than the object's values on one
    // line.
    if (owner.GetNbKey() == 0) {
        KXStringStream text;
        text << *this;
        return text.GetStr();
    }
    // Takes the first key that is not internal: with key 0 internal and key 1 not, it is 1. If all
    // keys are internal, key 0 stays chosen.
    uint32_t chosen = 0;
    for (uint32_t i = 0; i < owner.GetNbKey(); ++i) {
        if (!owner.GetKey(i).IsInternal()) {
            chosen = i;
            break;
        }
    }
    return UniqueKeyText(chosen, separator, likely);
}

void ORVObject::ComputeObjectCrc(ORVCrc64& crc) const {
    if (!Validate()) {
        return;
    }
    // A CRC is a function of its state and the bytes fed: from the start state these values give the
    // CRC kept for them.
    if (const uint64_t* kept = body_->KeptObjectCrc(); kept && crc.GetValue() == ORVCrc64::kStart) {
        crc = ORVCrc64(*kept);
        return;
    }
    FeedValues(*body_, crc);
}

void ORVObject::ComputeUniqueKeyCrc(uint32_t keyIndex, ORVCrc64& crc) const {
    if (!Validate()) {
        return;
    }
    const ORVKey* key = body_->GetClass().GetKeyP(keyIndex);
    // A missing key leaves the CRC unchanged and records no error.
    if (!key) {
        return;
    }
    for (uint32_t i = 0; i < key->GetNbAttribute(); ++i) {
        if (i > 0) {
            // The dash marks where one value ends and the next begins, so that values split
            // differently do not feed the same bytes.
            const unsigned char dash = '-';
            crc.Update(&dash, 1);
        }
        const ORVAttribute& attribute = key->GetAttribute(i);
        ORVData value = body_->vGetData(attribute.GetOrder(), 0, 0);
        // The value is converted to the type the attribute declares, so equal keys give equal CRCs
        // even if a body hands out another type.
        if (value.GetType() != Normalised(attribute.GetType())) {
            value = value.As(attribute.GetType());
        }
        value.ComputeCrc(crc);
    }
}

ORVStatus ORVObject::GetForeignKey(uint32_t foreignKeyIndex, std::vector<ORVData>& values) const {
    return IsValid() ? body_->GetForeignKey(foreignKeyIndex, values) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::SetForeignKey(uint32_t foreignKeyIndex, const std::vector<ORVData>& values) {
    return IsValid() ? body_->SetForeignKey(foreignKeyIndex, values) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::SetForeignKey(uint32_t foreignKeyIndex, uint32_t keyIndex, const std::vector<ORVData>& values) {
    return IsValid() ? body_->SetForeignKey(foreignKeyIndex, keyIndex, values) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::SetForeignKey(uint32_t foreignKeyIndex, const ORVObject& object) {
    return IsValid() ? body_->SetForeignKey(foreignKeyIndex, object) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::SetForeignKey(uint32_t foreignKeyIndex, const KXString& condition) {
    return IsValid() ? body_->SetForeignKey(foreignKeyIndex, condition) : Invalid(true, __FILE__, __LINE__);
}

ORVObject ORVObject::GetForeignObject(uint32_t foreignKeyIndex) const {
    return Validate() ? body_->GetForeignObject(foreignKeyIndex) : ORVObject();
}

// Reads an attribute of this object or of one reached over foreign keys. An invalid start or an
// interrupted path gives Null, not the empty value that GetData by index returns for an invalid
// handle.
ORVData ORVObject::GetData(const ORVAttributeExt& attribute) const {
    const uint32_t order = attribute.GetAttribute().GetOrder();
    // Whole values: a body that honours start and count hands out an empty vector for 0, 0.
    // An attribute of the object itself, as most are, needs neither a path nor a second handle.
    if (attribute.GetKeyPath().empty()) {
        return IsValid() ? body_->vGetData(order, 0, kEveryAttribute) : ORVData(0, ORV::Null);
    }
    // An object the path does not reach has no value.
    const ORVObject reached = GetForeignObject(attribute.GetForeignPath());
    return reached.IsValid() ? reached.body_->vGetData(order, 0, kEveryAttribute) : ORVData(0, ORV::Null);
}

ORVObject ORVObject::GetForeignObject(const std::vector<const ORVForeignKey*>& path) const {
    // An empty path gives the object itself. Each step asks the object reached so far for the
    // foreign key of that number, which fills or uses that body's cache, and the first step that
    // leads nowhere ends the walk.
    ORVObject current = *this;
    for (const ORVForeignKey* foreignKey : path) {
        current = current.GetForeignObject(static_cast<uint32_t>(foreignKey->GetOrder()));
        if (!current.IsValid()) {
            return ORVObject();
        }
    }
    return current;
}

ORVObject ORVObject::GetVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) const {
    return Validate() ? body_->vGetVectorData(index, keyIndex, keyValues) : ORVObject();
}
ORVObject ORVObject::GetVectorData(const KXString& name, uint32_t keyIndex, const std::vector<ORVData>& keyValues) const {
    return Validate() ? body_->vGetVectorData(name, keyIndex, keyValues) : ORVObject();
}
ORVStatus ORVObject::AddVectorData(uint32_t index, const ORVObject& object, uint32_t position) {
    return IsValid() ? body_->vAddVectorData(index, object, position) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::AddVectorData(const KXString& name, const ORVObject& object, uint32_t position) {
    return IsValid() ? body_->vAddVectorData(name, object, position) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::DelVectorData(uint32_t index, uint32_t position) {
    return IsValid() ? body_->vDelVectorData(index, position) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::DelVectorData(const KXString& name, uint32_t position) {
    return IsValid() ? body_->vDelVectorData(name, position) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::DelVectorData(uint32_t index, uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    return IsValid() ? body_->vDelVectorData(index, keyIndex, keyValues) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::DelVectorData(const KXString& name, uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    return IsValid() ? body_->vDelVectorData(name, keyIndex, keyValues) : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::DeepLoad() {
    return IsValid() ? body_->vDeepLoad() : Invalid(true, __FILE__, __LINE__);
}
ORVStatus ORVObject::DeepLoad(ORVVector& vector) {
    return IsValid() ? body_->vDeepLoad(vector) : Invalid(true, __FILE__, __LINE__);
}

// ---- Save, delete, copy --------------------------------------------------------------------------

ORVStatus ORVObject::Save() {
    if (!IsValid()) {
        return Invalid(false, __FILE__, __LINE__);
    }
    ORVClass& owner = body_->GetClass();
    ORVStatus status;
    // The hook can stop the write by adding an error, or take it over by adding HookHandled. In
    // both cases vSave is skipped, and OnAfterSave still runs with the status so far.
    owner.ObjectUE().OnBeforeSave(status, owner, *this);
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        if (!owner.vIsWritable()) {
            // This return leaves before OnAfterSave, so a hook cannot count on being called after
            // each OnBeforeSave.
            return ORVFatalAt(__FILE__, __LINE__, 3055, owner.GetName());
        }
        ORVConnection::gCountWrite();
        if (const ORVStatus saved = body_->vSave(); !saved.IsOk()) {
            status.Add(saved);
        }
        // Completes what SetData began when a key attribute changed: the class gets the body back,
        // now under its new key.
        if (body_->NeedsReindex()) {
            owner.AddObject(body_);
            body_->SetReindex(false);
        }
    }
    owner.ObjectUE().OnAfterSave(status, owner, *this);
    // HookHandled is a message between the hooks and this method, so it is taken out before the
    // caller sees the status.
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    return status;
}

ORVStatus ORVObject::Delete() {
    if (!IsValid()) {
        return Invalid(false, __FILE__, __LINE__);
    }
    ORVClass& owner = body_->GetClass();
    // The class, then each parent class.
    std::vector<ORVClass*> lineage;
    // The object's own class comes first and its topmost parent last, and the hooks below run in
    // that order.
    for (ORVClass* current = &owner; current; current = current->vGetParentClassP()) {
        lineage.push_back(current);
    }
    ORVStatus status;
    for (ORVClass* current : lineage) {
        // Once a hook has handled the deletion, the parents' before hooks are skipped. An error
        // does not end this round, but it keeps the deletion below from running.
        if (status.Is(ORVStatusNumber::HookHandled)) {
            break;
        }
        current->ObjectUE().OnBeforeDelete(status, *current, *this);
    }
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        if (!owner.vIsWritable()) {
            return ORVFatalAt(__FILE__, __LINE__, 3055, owner.GetName());
        }
        // The class gives up the body before the deletion starts. The handle of the caller keeps
        // it alive, so vDelete and the after hooks can still read its key.
        owner.RemoveObject(body_, true);
        ORVConnection::gCountWrite();
        if (const ORVStatus deleted = body_->vDelete(); !deleted.IsOk()) {
            status.Add(deleted);
        }
    }
    // The after hooks run for the whole lineage, even for classes whose before hook was skipped.
    for (ORVClass* current : lineage) {
        current->ObjectUE().OnAfterDelete(status, *current, *this);
    }
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    return status;
}

// Copies the attributes that a match pairs up from source to this object, without saving it.
// Source and target may belong to different classes or connections.
ORVStatus ORVObject::CopyFrom(const ORVObject& source, bool deep, const ORVMatch* match) {
    if (!source.IsValid()) {
        return ORVErrorAt(__FILE__, __LINE__, 3027);
    }
    if (!IsValid()) {
        return Invalid(false, __FILE__, __LINE__);
    }
    ORVClass& sourceClass = *source.GetClassP();
    ORVClass& targetClass = body_->GetClass();
    if (match) {
        // A given match has to fit both objects: each must be of the class the match names for its
        // side or of one derived from it.
        if (!sourceClass.vIsDescendentOf(&match->GetSource(), true) ||
            !targetClass.vIsDescendentOf(&match->GetTarget(), true)) {
            return ORVErrorAt(__FILE__, __LINE__, 3077);
        }
    } else {
        match = ORVMatchContainer::gMatchClass(&sourceClass, &targetClass, true);
        if (!match) {
            return ORVErrorAt(__FILE__, __LINE__, 3061);
        }
    }
    auto& hooks = const_cast<ORVMatch*>(match)->UE();
    const KXString& sourceConnection = sourceClass.GetConnection().GetName();
    // Two classes are the same if class name and connection name agree; a source connection
    // without a name does not count. Between such classes only entries marked OnReplication are
    // copied.
    const bool sameClass = !sourceConnection.IsNull() &&
                           ORVNoCaseEqual(sourceConnection, targetClass.GetConnection().GetName()) &&
                           ORVNoCaseEqual(sourceClass.GetName(), targetClass.GetName());
    // A target found by its key has it already; a new one takes it, or it would never be found.
    const int32_t fitting = IsNew() ? ORVMatch::OnInsert | ORVMatch::OnLookup : ORVMatch::OnUpdate;

    ORVStatus status;
    hooks.OnBeforeCopy(status, *const_cast<ORVMatch*>(match), source, *this);
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        for (const ORVMatch::Info& entry : match->GetInfo()) {
            // An entry needs to be matched with both ends valid and to be active for this case.
            // For a new target, one marked OnInsert or OnLookup is copied and one marked just
            // OnUpdate is skipped; for an existing target it is the other way round.
            if (entry.status != ORVMatch::Matched || !entry.source.IsValid() || !entry.target.IsValid() ||
                (sameClass && (entry.active & ORVMatch::OnReplication) == 0) || (entry.active & fitting) == 0) {
                continue;
            }
            const ORVAttribute& from = entry.source.GetAttribute();
            const ORVAttribute& to = entry.target.GetAttribute();
            // A copy that is not deep leaves vectors out, so the target keeps those it has.
            if (!deep && (from.GetType() == ORV::ORVVector || to.GetType() == ORV::ORVVector)) {
                continue;
            }
            // Setting through SetData keeps the class index and the cached foreign objects right.
            // Failures are gathered and the next entry is tried; just a fatal status ends the
            // copy, and entries copied before it stay.
            if (const ORVStatus set = SetData(to.GetOrder(), source.GetData(entry.source)); !set.IsOk()) {
                status.Add(set);
                if (status.IsFatal()) {
                    break;
                }
            }
        }
    }
    hooks.OnAfterCopy(status, *const_cast<ORVMatch*>(match), source, *this);
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    return status;
}

ORVStatus ORVObject::CopyFrom(ORVIterator& source, bool deep, const ORVMatch* match) {
    // Copies from the row the iterator stands on and does not move it.
    return CopyFrom(source.GetObject(), deep, match);
}

// ---- Output --------------------------------------------------------------------------------------

void ORVObject::Dump(std::wostream& stream, bool deep, uint32_t indent) const {
    if (!IsValid()) {
        stream << L"Invalid object\n";
        return;
    }
    const ORVClass& owner = body_->GetClass();
    stream << std::wstring(indent, L'\t');
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        // Vectors are left out of the line of values; a deep dump writes them below it in a second
        // pass.
        if (owner.GetAttribute(i).GetType() == ORV::ORVVector) {
            continue;
        }
        if (i > 0) {
            stream << L',';
        }
        stream << OneLine(body_->vGetData(i, 0, kEveryAttribute).AsString(u""));
    }
    if (!deep) {
        return;
    }
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        const ORVAttribute& attribute = owner.GetAttribute(i);
        if (attribute.GetType() != ORV::ORVVector) {
            continue;
        }
        const ORVData value = body_->vGetData(i, 0, kEveryAttribute);
        // The vector is a reference into value, so value has to stay alive until the dump below is
        // done.
        const ORVVector& vector = value.AsVector();
        stream << L'\n' << std::wstring(indent + 1, L'\t') << L"- " << attribute.GetName() << L" has " << vector.size()
               << L" attribute" << (vector.empty() ? L"" : L"s") << L'\n';
        // Each level of nesting goes one tab further in.
        vector.Dump(stream, true, indent + 1);
    }
}

std::wostream& operator<<(std::wostream& stream, const ORVObject& object) {
    // Writes the values on one line without vectors and without a line break at the end, the form
    // GetUniqueKey uses for a class without keys.
    object.Dump(stream, false, 0);
    return stream;
}
