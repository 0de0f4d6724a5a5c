/*
 * Holds a class's attributes and keys and runs the reads and writes of its objects. Public methods
 * check access and feature support, fire hooks where an event has them, and then call the v
 * methods, whose defaults report error 3011, give a neutral answer or work through other v
 * methods. Reading by key turns the key values into a condition and ends in vGetIterator.
 * Attributes and keys are added first, and a locked class refuses more; the default access checks
 * go through connection_, which Disconnect clears.
 */
#include "model/ORVClass.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iomanip>
#include <numeric>
#include <ostream>

#include "KXCoreInit.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "model/ORVConnection.h"

namespace {

// Empty text counts as blank too. Lookups and deletions by key use this to refuse a condition that
// would select everything.
bool IsBlankCondition(const KXString& condition) {
    for (uint32_t i = 0; i < condition.Length(); ++i) {
        const char16_t unit = condition[i];
        if (unit != u' ' && unit != u'\t' && unit != u'\r' && unit != u'\n') {
            return false;
        }
    }
    return true;
}

// The shortest text that reads back to the same double, in the C locale's form.
KXString ShortestFloatText(double value) {
    // 64 characters are ample, as the shortest form of a double needs at most 24, so the error
    // code is not tested. 0.1 comes out as "0.1", with a point whatever the locale.
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    KXString text;
    for (const char* c = digits; c != written.ptr; ++c) {
        text += static_cast<char16_t>(*c);
    }
    return text;
}

}  // namespace

namespace {
// Serials start at 1 and are not handed out twice, unlike an address, which a later class may get
// again.
std::atomic<uint64_t> glbNextClassSerial{1};
std::atomic<void (*)(uint64_t)> glbClassDestroyed{nullptr};
}  // namespace

ORVClass::ORVClass(ORVConnection& connection, const KXString& name)
    : connection_(&connection), name_(name), serial_(glbNextClassSerial.fetch_add(1, std::memory_order_relaxed)) {}

ORVClass::~ORVClass() {
    // The listener gets the serial rather than the object, as the object is already being
    // destroyed. The acquire load pairs with the release store in gSetDestroyListener.
    if (void (*const destroyed)(uint64_t) = glbClassDestroyed.load(std::memory_order_acquire)) {
        destroyed(serial_);
    }
}

// One slot for the whole process: a new listener replaces the former one, and null switches the
// call off. The listener runs on whichever thread destroys a class.
void ORVClass::gSetDestroyListener(void (*listener)(uint64_t serial)) noexcept {
    glbClassDestroyed.store(listener, std::memory_order_release);
}

uint32_t ORVClass::Release() const {
    // The count is kept in a local because the members are gone after delete this.
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

ORVAdapter& ORVClass::GetAdapter() const {
    return connection_->GetAdapter();
}

// ---- Building ------------------------------------------------------------------------------------

ORVStatus ORVClass::CheckBuildable() const {
    // The methods that add attributes and keys ask this first, so a locked class keeps the ones it
    // has.
    return locked_ ? ORVErrorAt(__FILE__, __LINE__, 3080) : ORVStatus();
}

ORVStatus ORVClass::AddAttribute(ORVAttribute& attribute) {
    if (ORVStatus locked = CheckBuildable(); !locked.IsOk()) {
        return locked;
    }
    // An attribute's order is its index in attributes_, so the first one added gets 0. Keys store
    // these numbers, which rules out reordering the vector later.
    attributes_.push_back(&attribute);
    attribute.SetOrder(static_cast<uint16_t>(attributes_.size() - 1));
    return ORVStatus();
}

// Accepts indexes or names and appends the matching indexes. After a failure resolved may hold the
// first few, so callers use it only with an OK status.
template <class Item>
ORVStatus ORVClass::ResolveAttributes(const Item* attributes, uint32_t count, std::vector<uint32_t>& resolved) const {
    if (!attributes || count == 0) {
        return ORVErrorAt(__FILE__, __LINE__, 3024);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Item, uint32_t>) {
            if (attributes[i] >= attributes_.size()) {
                return ORVErrorAt(__FILE__, __LINE__, 3004, static_cast<int32_t>(attributes[i]), name_);
            }
            resolved.push_back(attributes[i]);
        } else {
            const int32_t order = GetAttributeOrder(attributes[i]);
            if (order < 0) {
                return ORVErrorAt(__FILE__, __LINE__, 3071);
            }
            resolved.push_back(static_cast<uint32_t>(order));
        }
    }
    return ORVStatus();
}

template <class Item>
ORVStatus ORVClass::AddKeyOf(const KXString& name, const Item* attributes, uint32_t count, bool internal) {
    if (ORVStatus locked = CheckBuildable(); !locked.IsOk()) {
        return locked;
    }
    std::vector<uint32_t> resolved;
    ORVStatus status = ResolveAttributes(attributes, count, resolved);
    // The attributes are flagged only after all of them have been resolved, so a bad index or name
    // leaves the class unchanged.
    if (status.IsOk()) {
        for (const uint32_t index : resolved) {
            attributes_[index]->SetKey(true);
        }
        // The key's number is the size of keys_ before the insertion. Growth can move the keys, so
        // a pointer from GetKeyP holds only until the next AddKey.
        keys_.emplace_back(*this, name, static_cast<int32_t>(keys_.size()), std::move(resolved), internal);
    }
    return status;
}

ORVStatus ORVClass::AddKey(const KXString& name, const uint32_t* attributes, uint32_t count, bool internal) {
    return AddKeyOf(name, attributes, count, internal);
}

ORVStatus ORVClass::AddKey(const KXString& name, const KXString* attributes, uint32_t count, bool internal) {
    return AddKeyOf(name, attributes, count, internal);
}

template <class Item>
ORVStatus ORVClass::AddForeignKeyOf(const KXString& name, const ORVClass& foreignClass, uint32_t foreignKeyIndex,
                                    const Item* attributes) {
    if (ORVStatus locked = CheckBuildable(); !locked.IsOk()) {
        return locked;
    }
    const ORVKey* referenced = foreignClass.GetKeyP(foreignKeyIndex);
    if (!referenced) {
        return ORVErrorAt(__FILE__, __LINE__, 3025);
    }
    std::vector<uint32_t> resolved;
    // The count comes from the referenced key, as each local attribute pairs by position with one
    // of its attributes. The caller's array must hold at least that many.
    ORVStatus status = ResolveAttributes(attributes, referenced->GetNbAttribute(), resolved);
    if (status.IsOk()) {
        for (const uint32_t index : resolved) {
            attributes_[index]->SetFlag(ORVAttribute::kForeign, true);
        }
        // A foreign key may not share its name with an attribute.
        const KXString keyName = GetAttributeOrder(name) >= 0 ? KXString(u"FK_") + name : name;
        // The foreign class is passed with the key's index, not with the pointer, which may go
        // stale when that class gains keys.
        foreignKeys_.emplace_back(*this, keyName, static_cast<int32_t>(foreignKeys_.size()), std::move(resolved),
                                  foreignClass, foreignKeyIndex);
    }
    return status;
}

ORVStatus ORVClass::AddForeignKey(const KXString& name, const ORVClass& foreignClass, uint32_t foreignKeyIndex,
                                  const uint32_t* attributes) {
    return AddForeignKeyOf(name, foreignClass, foreignKeyIndex, attributes);
}

ORVStatus ORVClass::AddForeignKey(const KXString& name, const ORVClass& foreignClass, uint32_t foreignKeyIndex,
                                  const KXString* attributes) {
    return AddForeignKeyOf(name, foreignClass, foreignKeyIndex, attributes);
}

// ---- Attributes and keys -------------------------------------------------------------------------

int32_t ORVClass::GetAttributeOrder(const KXString& name) const {
    std::lock_guard<std::mutex> guard(indexLock_);
    // The sorted index is rebuilt when attributes_ has grown or moved. A name changed in place
    // shows in neither, so names must stay fixed once lookups have begun.
    if (nameIndex_.size() != attributes_.size() || indexedStorage_ != attributes_.data()) {
        nameIndex_.resize(attributes_.size());
        std::iota(nameIndex_.begin(), nameIndex_.end(), 0u);
        // Sorts indexes by attribute name: beta, alpha gives {1, 0}. The stable sort keeps
        // attributes whose names compare equal in order of addition, so the lookup answers with
        // the first added.
        std::stable_sort(nameIndex_.begin(), nameIndex_.end(), [this](uint32_t a, uint32_t b) {
            return ORVNoCaseLess(attributes_[a]->GetName(), attributes_[b]->GetName());
        });
        indexedStorage_ = attributes_.data();
    }
    // lower_bound gives the first name not less than the wanted one, which may be a different
    // name; hence the equality test after it.
    const auto found = std::lower_bound(nameIndex_.begin(), nameIndex_.end(), name, [this](uint32_t a, const KXString& n) {
        return ORVNoCaseLess(attributes_[a]->GetName(), n);
    });
    if (found == nameIndex_.end() || !ORVNoCaseEqual(attributes_[*found]->GetName(), name)) {
        return -1;
    }
    return static_cast<int32_t>(*found);
}

ORVAttribute* ORVClass::GetAttributeP(const KXString& name) const {
    const int32_t order = GetAttributeOrder(name);
    return order < 0 ? nullptr : attributes_[order];
}

// Follows a dotted path. For "Buyer.City" no attribute has the whole name, so the head "Buyer" is
// taken as a foreign key and the search for "City" goes on in the class it refers to. An ordinary
// key is recorded too, but the class stays the same. An unknown head gives an empty result.
ORVAttributeExt ORVClass::GetAttributeExt(const KXString& path) const {
    const ORVClass* current = this;
    std::vector<const ORVKey*> keys;
    KXString rest = path;
    for (;;) {
        // The whole remainder is tried first, so an attribute whose own name contains a dot is
        // found. Each round cuts a piece off, so foreign keys that lead in a circle cannot keep
        // the loop going.
        if (ORVAttribute* attribute = current->GetAttributeP(rest)) {
            return ORVAttributeExt(attribute, std::move(keys));
        }
        const uint32_t dot = rest.Find(u'.', 0);
        if (dot == KXString::npos) {
            return ORVAttributeExt();
        }
        const KXString head = rest.SubStr(0, dot);
        if (const ORVForeignKey* foreign = current->GetForeignKeyP(head)) {
            keys.push_back(foreign);
            current = &foreign->GetForeignClass();
        } else if (const ORVKey* key = current->GetKeyP(head)) {
            keys.push_back(key);
        } else {
            return ORVAttributeExt();
        }
        rest = rest.SubStr(dot + 1, KXString::npos);
    }
}

namespace {

template <class Key>
int32_t OrderOf(const std::vector<Key>& keys, const KXString& name) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (ORVNoCaseEqual(keys[i].GetName(), name)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Finds the first key, in order of addition, that contains this very attribute. Addresses are
// compared, so an attribute of the same name in another class does not match.
template <class Key>
const Key* HolderOf(const std::vector<Key>& keys, const ORVAttribute& attribute) {
    for (const Key& key : keys) {
        for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
            if (key.GetAttributeP(i) == &attribute) {
                return &key;
            }
        }
    }
    return nullptr;
}

}  // namespace

int32_t ORVClass::GetKeyOrder(const KXString& name) const {
    return OrderOf(keys_, name);
}
const ORVKey* ORVClass::GetKeyP(const KXString& name) const {
    const int32_t order = GetKeyOrder(name);
    return order < 0 ? nullptr : &keys_[order];
}
const ORVKey* ORVClass::GetKeyP(const ORVAttribute& attribute) const {
    return HolderOf(keys_, attribute);
}
int32_t ORVClass::GetForeignKeyOrder(const KXString& name) const {
    return OrderOf(foreignKeys_, name);
}
const ORVForeignKey* ORVClass::GetForeignKeyP(const KXString& name) const {
    const int32_t order = GetForeignKeyOrder(name);
    return order < 0 ? nullptr : &foreignKeys_[order];
}
const ORVForeignKey* ORVClass::GetForeignKeyP(const ORVAttribute& attribute) const {
    return HolderOf(foreignKeys_, attribute);
}

// ---- Key conditions ------------------------------------------------------------------------------

namespace {

// A values vector must hold one value per key attribute: never read past it.
ORVStatus CheckKeyValues(const ORVKey* key, int32_t missingNumber, const std::vector<ORVData>& values) {
    // The caller supplies the number for a null key, as ordinary and foreign keys report different
    // errors.
    if (!key) {
        return ORVErrorAt(__FILE__, __LINE__, missingNumber);
    }
    if (values.size() != key->GetNbAttribute()) {
        return ORVErrorAt(__FILE__, __LINE__, 3076);
    }
    return ORVStatus();
}

}  // namespace

KXString ORVClass::ConditionFromKey(uint32_t keyIndex, const std::vector<ORVData>& keyValues) const {
    const ORVKey* key = GetKeyP(keyIndex);
    if (const ORVStatus status = CheckKeyValues(key, 3024, keyValues); !status.IsOk()) {
        ORVAdapter::gAddError(status);
        return KXString();
    }
    return vConditionFromKey(*key, keyValues);
}

KXString ORVClass::ConditionFromForeignKey(uint32_t foreignKeyIndex, const std::vector<ORVData>& keyValues) const {
    const ORVForeignKey* key = GetForeignKeyP(foreignKeyIndex);
    if (const ORVStatus status = CheckKeyValues(key, 3025, keyValues); !status.IsOk()) {
        ORVAdapter::gAddError(status);
        return KXString();
    }
    return vConditionFromKey(*key, keyValues);
}

// Joins one comparison per key attribute with AND, such as "Id = 7 AND Code is Null" for the
// values 7 and null. The size is tested here as well, since the loop indexes keyValues by the
// key's attribute count.
KXString ORVClass::vConditionFromKey(const ORVKey& key, const std::vector<ORVData>& keyValues) const {
    if (keyValues.size() != key.GetNbAttribute()) {
        return KXString();
    }
    KXString condition;
    for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
        if (i > 0) {
            condition += u" AND ";
        }
        const ORVAttribute* attribute = key.GetAttributeP(i);
        condition += attribute ? attribute->GetName() : KXString();
        const ORVData& value = keyValues[i];
        switch (value.GetType()) {
        case ORV::String:
            condition += u" = ";
            condition += value.AsString(u"", u'\'', 0xFFFF);
            break;
        // In SQL a comparison with = is never true for null, so the test needs its own wording.
        case ORV::Null:
            condition += u" is Null";
            break;
        // The text reads back to the same double, so the condition carries the exact value.
        case ORV::Float:
            condition += u" = ";
            condition += ShortestFloatText(value.AsFloat());
            break;
        default:
            condition += u" = ";
            condition += value.AsCharP(u"");
            break;
        }
    }
    return condition;
}

// A blank side drops out. The parentheses matter because AND binds tighter than OR: without them
// "a = 1 OR a = 2" joined with "b = 3" would accept every object with a = 1.
KXString ORVClass::vMergeConditions(const KXString& a, const KXString& b) const {
    const bool aEmpty = IsBlankCondition(a);
    const bool bEmpty = IsBlankCondition(b);
    if (aEmpty && bEmpty) {
        return KXString();
    }
    if (aEmpty) {
        return b;
    }
    if (bEmpty) {
        return a;
    }
    return KXString(u"(") + a + u") AND (" + b + u")";
}

// ---- Reading -------------------------------------------------------------------------------------

ORVIterator ORVClass::GetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) {
    // The first test that fails decides the error. Filter and order support are asked for only if
    // a condition or an order is given, so a class without them can still be read as a whole.
    int32_t refused = 0;
    if (!vIsReadable()) {
        refused = 3054;
    } else if (!condition.IsNull() && !vHasFilterSupport()) {
        refused = 3056;
    } else if (!orderBy.IsNull() && !vHasOrderBySupport()) {
        refused = 3103;
    }
    if (refused != 0) {
        ORVAdapter::gAddError(__FILE__, __LINE__, refused);
        return ORVIterator();
    }
    return vGetIterator(condition, orderBy, batchSize);
}

ORVIterator ORVClass::GetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                                  uint32_t batchSize) {
    const int32_t refused = !vIsReadable() ? 3054 : keyIndex >= keys_.size() ? 3024 : 0;
    if (refused != 0) {
        ORVAdapter::gAddError(__FILE__, __LINE__, refused);
        return ORVIterator();
    }
    return vGetIterator(keyIndex, keyValueLists, batchSize);
}

ORVIterator ORVClass::GetIterator(const ORVDelta& delta, const KXString& condition, const KXString& orderBy,
                                  uint32_t batchSize) {
    int32_t refused = 0;
    if (!vIsReadable()) {
        refused = 3054;
    } else if (!vHasDeltaSupport()) {
        refused = 3104;
    } else if (!condition.IsNull() && !vHasFilterSupport()) {
        refused = 3056;
    } else if (!orderBy.IsNull() && !vHasOrderBySupport()) {
        refused = 3103;
    }
    if (refused != 0) {
        ORVAdapter::gAddError(__FILE__, __LINE__, refused);
        return ORVIterator();
    }
    return vGetIterator(delta, condition, orderBy, batchSize);
}

ORVObject ORVClass::LookUp(const KXString& condition, bool lock) {
    // Locking uses the overload with a fourth argument, so a class that supports locks overrides
    // that one as well.
    ORVIterator found = lock ? vGetIterator(condition, KXString(), 0, true) : vGetIterator(condition, KXString(), 0);
    if (!found.IsValid()) {
        return ORVObject();
    }
    if (const ORVStatus step = found.GetNext(); !step.IsOk()) {
        // A read that failed is no missing object: the caller learns why.
        if (step.IsError() && !step.Is(ORVStatusNumber::EndOfIteration)) {
            ORVAdapter::gAddError(step);
        }
        return ORVObject();
    }
    // Fetched before the next step, which moves the cursor. That second step only looks for
    // another match: the first object is still returned, along with warning 3068.
    ORVObject first = found.GetObject();
    if (first.IsValid() && found.GetNext().IsOk()) {
        ORVAdapter::gAddError(ORVWarningAt(__FILE__, __LINE__, 3068));
    }
    return first;
}

ORVObject ORVClass::LookUpByKey(uint32_t keyIndex, const std::vector<ORVData>& keyValues, bool lock) {
    const ORVKey* key = GetKeyP(keyIndex);
    if (const ORVStatus status = CheckKeyValues(key, 3024, keyValues); !status.IsOk()) {
        ORVAdapter::gAddError(status);
        return ORVObject();
    }
    // An empty condition would select every object.
    const KXString condition = vConditionFromKey(*key, keyValues);
    if (IsBlankCondition(condition)) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3085);
        return ORVObject();
    }
    return LookUp(condition, lock);
}

ORVObject ORVClass::vGetObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    return LookUpByKey(keyIndex, keyValues, false);
}

ORVObject ORVClass::vGetObjectWithLock(uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    return LookUpByKey(keyIndex, keyValues, true);
}

ORVObject ORVClass::vGetObject(const KXString& condition) {
    return LookUp(condition, false);
}

ORVObject ORVClass::GetObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues, bool lock, int32_t) {
    const int32_t refused = keyIndex >= keys_.size() ? 3024 : !vIsReadable() ? 3054 : 0;
    if (refused != 0) {
        ORVAdapter::gAddError(__FILE__, __LINE__, refused);
        return ORVObject();
    }
    return AnswerGetObject(lock ? vGetObjectWithLock(keyIndex, keyValues) : vGetObject(keyIndex, keyValues));
}

// Hooks may exchange the object, as it is passed by reference. Their status is dropped and does
// not reach the caller.
ORVObject ORVClass::AnswerGetObject(ORVObject object) {
    ORVStatus dropped;
    objectHooks_.OnAfterGetObject(dropped, *this, object);
    return object;
}

ORVObject ORVClass::GetObject(const KXString& condition, bool, int32_t) {
    return vGetObject(condition);
}

// ---- Writing -------------------------------------------------------------------------------------

namespace {

// The firing of the new and duplicate hooks: a before-hook may supply the object.
template <class Before, class Make, class After>
ORVObject FireMake(const Before& before, const Make& make, const After& after) {
    ORVStatus status;
    ORVObject object;
    // make is skipped if the hook delivered a valid object, reported an error or set HookHandled.
    // The after-hook runs in all of these cases and may still change both status and object.
    before(status, object);
    if (!object.IsValid() && !status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        object = make();
    }
    after(status, object);
    // HookHandled is a signal, not a fault, so it is taken out before the rest is reported. A hook
    // that sets it without supplying an object gives the caller an empty object and no error for
    // it.
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    if (!status.IsOk()) {
        ORVAdapter::gAddError(status);
    }
    return object;
}

}  // namespace

ORVObject ORVClass::NewObject() {
    if (!vIsWritable()) {
        ORVAdapter::gAddError(ORVFatalAt(__FILE__, __LINE__, 3055, name_));
        return ORVObject();
    }
    return FireMake([this](ORVStatus& status, ORVObject& object) { objectHooks_.OnBeforeNewObject(status, *this, object); },
                    [this] { return vNewObject(); },
                    [this](ORVStatus& status, ORVObject& object) { objectHooks_.OnAfterNewObject(status, *this, object); });
}

ORVObject ORVClass::DuplicateObject(const ORVObject& source) {
    if (!vIsWritable()) {
        ORVAdapter::gAddError(ORVFatalAt(__FILE__, __LINE__, 3055, name_));
        return ORVObject();
    }
    return FireMake(
        [&](ORVStatus& status, ORVObject& object) { objectHooks_.OnBeforeDuplicateObject(status, *this, object, source); },
        [&] { return vDuplicateObject(source); },
        [&](ORVStatus& status, ORVObject& object) { objectHooks_.OnAfterDuplicateObject(status, *this, object, source); });
}

ORVObject ORVClass::NewObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues, int32_t scope, bool duplicate) {
    if (!vIsWritable()) {
        ORVAdapter::gAddError(ORVFatalAt(__FILE__, __LINE__, 3055, name_));
        return ORVObject();
    }
    if (!vIsReadable()) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3054);
        return ORVObject();
    }
    // Goes through GetObject and not vGetObject, so the after-get hooks see the object.
    const ORVObject existing = GetObject(keyIndex, keyValues, false, scope);
    if (!existing.IsValid()) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3085);
        return ORVObject();
    }
    if (duplicate) {
        return vDuplicateObject(existing);
    }
    // The copy is a second step on a new object that has been through the creation hooks. If it
    // fails, the error is reported and the object is returned all the same.
    ORVObject made = NewObject();
    if (made.IsValid()) {
        if (const ORVStatus copied = made.CopyFrom(existing, false, nullptr); !copied.IsOk()) {
            ORVAdapter::gAddError(copied);
        }
    }
    return made;
}

ORVStatus ORVClass::DeleteObjects(const KXString& condition) {
    if (!vIsWritable()) {
        return ORVFatalAt(__FILE__, __LINE__, 3055, name_);
    }
    if (!condition.IsNull() && !vHasFilterSupport()) {
        return ORVErrorAt(__FILE__, __LINE__, 3056);
    }
    ORVStatus status;
    ORVFireEvent(
        status, [&] { classHooks_.OnBeforeDeleteObjects(status, *this, condition); },
        [&] {
            // Counted inside the action, so a deletion that never gets this far is not counted.
            ORVConnection::gCountWrite();
            return vDeleteObjects(condition);
        },
        [&] { classHooks_.OnAfterDeleteObjects(status, *this, condition); });
    return status;
}

ORVStatus ORVClass::DeleteObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    if (!vIsWritable()) {
        return ORVFatalAt(__FILE__, __LINE__, 3055, name_);
    }
    if (keyIndex >= keys_.size()) {
        return ORVErrorAt(__FILE__, __LINE__, 3024);
    }
    ORVStatus status;
    ORVFireEvent(
        status, [&] { classHooks_.OnBeforeDeleteObject(status, *this, keyIndex, keyValues); },
        [&] {
            ORVConnection::gCountWrite();
            return vDeleteObject(keyIndex, keyValues);
        },
        [&] { classHooks_.OnAfterDeleteObject(status, *this, keyIndex, keyValues); });
    return status;
}

// The default turns the key into a condition. It calls vDeleteObjects and not DeleteObjects, so
// the hooks for a set of objects stay silent and the write is not counted a second time.
ORVStatus ORVClass::vDeleteObject(uint32_t keyIndex, const std::vector<ORVData>& keyValues) {
    const ORVKey* key = GetKeyP(keyIndex);
    if (ORVStatus status = CheckKeyValues(key, 3024, keyValues); !status.IsOk()) {
        return status;
    }
    // An empty condition would delete every object.
    const KXString condition = vConditionFromKey(*key, keyValues);
    if (IsBlankCondition(condition)) {
        return ORVErrorAt(__FILE__, __LINE__, 3085);
    }
    return vDeleteObjects(condition);
}

// The default for classes without a bulk delete: it walks the objects that meet the condition and
// deletes them one by one. Failures are gathered, and one failing object does not stop the rest.
ORVStatus ORVClass::vDeleteObjects(const KXString& condition) {
    ORVStatus result;
    ORVIterator doomed = vGetIterator(condition, KXString(), 0);
    if (!doomed.IsValid()) {
        // The cause is reported through the adapter, so it is fetched from there for the result.
        result.Add(ORVAdapter::gGetError(true));
        return result;
    }
    for (;;) {
        const ORVStatus step = doomed.GetNext();
        // Tested first, because the end of the iteration is itself not OK and would otherwise be
        // added to the result.
        if (step.Is(ORVStatusNumber::EndOfIteration)) {
            break;
        }
        if (!step.IsOk()) {
            result.Add(step);
            // An error while stepping ends the loop; after a warning the current object is still
            // deleted.
            if (step.IsError()) {
                break;
            }
        }
        ORVObject object = doomed.GetObject();
        if (const ORVStatus deleted = object.Delete(); !deleted.IsOk()) {
            result.Add(deleted);
        }
    }
    return result;
}

ORVStatus ORVClass::FlushObjects(const ORVDelta& delta, const KXString& condition) {
    if (!vHasDeltaSupport()) {
        return ORVErrorAt(__FILE__, __LINE__, 3104);
    }
    if (!condition.IsNull() && !vHasFilterSupport()) {
        return ORVErrorAt(__FILE__, __LINE__, 3056);
    }
    return vFlushObjects(delta, condition);
}

namespace {

// The position in the key of the attribute that an entry's target feeds: the attribute itself, or
// the attribute of a foreign key that refers to it; -1 for deeper paths.
int32_t KeyPositionFed(const ORVKey& key, const ORVAttributeExt& target) {
    // With key orders {3, 5}, a target attribute of order 5 reached without foreign keys gives
    // position 1. With one foreign key, the local attribute paired with the target counts instead,
    // so if its order is 3 the position is 0.
    const std::vector<const ORVForeignKey*> path = target.GetForeignPath();
    int32_t order = -1;
    if (path.empty()) {
        order = target.GetAttribute().GetOrder();
    } else if (path.size() == 1) {
        for (uint32_t j = 0; j < path[0]->GetNbAttribute(); ++j) {
            if (path[0]->GetForeignAttributeP(j) == target.GetAttributeP()) {
                order = path[0]->GetAttributeOrder(j);
            }
        }
    }
    const std::vector<uint32_t>& orders = key.GetAttributeOrders();
    // An order of -1 turns into the largest uint32_t here; the test on order < 0 below settles
    // that case.
    const auto found = std::find(orders.begin(), orders.end(), static_cast<uint32_t>(order));
    return order < 0 || found == orders.end() ? -1 : static_cast<int32_t>(found - orders.begin());
}

}  // namespace

// Fills values with one slot per attribute of the key and copies in the source data that the match
// feeds to them. keyIndex may be out of range, such as -1, to ask for the key that the match
// names. Slots that nothing feeds keep a default ORVData and the status is still OK, so callers
// must look at the values.
ORVStatus ORVClass::GetObjectKey(std::vector<ORVData>& values, const ORVObject& source, const ORVMatch* match,
                                 int32_t keyIndex) {
    if (match) {
        // A match can be used only between the two classes it was made for.
        if (&match->GetSource() != source.GetClassP() || &match->GetTarget() != this) {
            return ORVErrorAt(__FILE__, __LINE__, 3077);
        }
    } else {
        match = ORVMatchContainer::gMatchClass(source.GetClassP(), this, false);
        if (!match) {
            return ORVErrorAt(__FILE__, __LINE__, 3061);
        }
    }
    if (keyIndex < 0 || static_cast<uint32_t>(keyIndex) >= keys_.size()) {
        keyIndex = match->GetKeyIndex();
    }
    if (keyIndex < 0 || static_cast<uint32_t>(keyIndex) >= keys_.size()) {
        return ORVErrorAt(__FILE__, __LINE__, 3060);
    }
    const ORVKey& key = keys_[keyIndex];
    values.assign(key.GetNbAttribute(), ORVData());
    const ORVMatch::KeyRecord* record = match->GetKeyRecord();
    // The record describes one key; for a different one there is nothing to copy, and the slots
    // stay at their defaults.
    if (!record || record->keyIndex != keyIndex) {
        return ORVStatus();
    }
    for (const uint32_t index : record->entries) {
        const ORVMatch::Info& entry = match->GetInfo()[index];
        if (const int32_t position = KeyPositionFed(key, entry.target); position >= 0) {
            values[static_cast<size_t>(position)] = source.GetData(entry.source);
        }
    }
    return ORVStatus();
}

// ---- Object bodies -------------------------------------------------------------------------------

void ORVClass::AddObject(ORVInternalObject*) {}

// destroy alone is not enough: a body that is still referenced is left to its holders.
void ORVClass::RemoveObject(ORVInternalObject* body, bool destroy) {
    if (destroy && body->GetRefCount() == 0) {
        delete body;
    }
}

// ---- Output and disconnection --------------------------------------------------------------------

void ORVClass::Dump(std::wostream& stream, bool withAttributes) const {
    stream << name_;
    if (vIsValid()) {
        stream << L" has " << attributes_.size() << L" attributes(s)";
    } else {
        stream << L" - Invalid class";
    }
    stream << L'\n';
    if (withAttributes) {
        for (const ORVAttribute* attribute : attributes_) {
            attribute->Dump(stream);
            stream << L'\n';
        }
    }
    if (!keys_.empty()) {
        stream << L"-Unique index:\n";
        for (const ORVKey& key : keys_) {
            stream << std::right << std::setw(4) << key.GetOrder() << L' ' << key << L'\n';
        }
    }
    if (!foreignKeys_.empty()) {
        stream << L"-Foreign key:\n";
        for (const ORVForeignKey& key : foreignKeys_) {
            stream << std::right << std::setw(4) << key.GetOrder() << L' ' << key << L'\n';
        }
    }
}

// The reference form goes through vDump, which writes nothing by default; the pointer form uses
// Dump and prints a line for null.
std::wostream& operator<<(std::wostream& stream, const ORVClass& owner) {
    owner.vDump(stream, true);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const ORVClass* owner) {
    if (!owner) {
        return stream << L"Null class\n";
    }
    owner->Dump(stream, true);
    return stream;
}

ORVStatus ORVClass::Disconnect() {
    ORVStatus result;
    // The text needs the connection's name, so the warning is made before connection_ is cleared.
    // More than one reference means that the class is still held elsewhere.
    if (KXIsInDevelopmentEnvironment() && NbRef() > 1 && !connection_.IsNull()) {
        result.Add(ORVWarningAt(__FILE__, __LINE__, 3093, connection_->GetName() + u"::" + name_));
    }
    // From here on the default vIsReadable and vIsWritable answer false, so the methods that check
    // them refuse work. GetAdapter must no longer be called, as it goes through connection_.
    connection_ = 0;
    return result;
}

// ---- Defaults of the adapter operations ----------------------------------------------------------

uint32_t ORVClass::vGetLevel() const {
    return 0;
}
ORV::ClassType ORVClass::vGetType() const {
    return ORV::cMainClass;
}
ORV::ClassScope ORVClass::vGetScope() const {
    return ORV::cMainClass;
}
bool ORVClass::vIsReadable() const {
    return !connection_.IsNull() && connection_->vIsReadable();
}
bool ORVClass::vIsWritable() const {
    return !connection_.IsNull() && connection_->vIsWritable();
}
bool ORVClass::vIsAbstract() const {
    return false;
}
// A class counts as its own descendant; real inheritance has to come from an override.
bool ORVClass::vIsDescendentOf(const ORVClass* other, bool) const {
    return other == this;
}
// Support flags start at false, so a derived class has to override them before GetIterator lets
// conditions or orders through.
bool ORVClass::vHasIteratorSupport() const {
    return false;
}
bool ORVClass::vHasPerformantCustomIteratorSupport() const {
    return false;
}
bool ORVClass::vHasOrderBySupport() const {
    return false;
}
bool ORVClass::vHasNetChangeIteratorSupport() const {
    return false;
}
bool ORVClass::vHasFilterSupport() const {
    return false;
}
bool ORVClass::vHasFastCountSupport() const {
    return false;
}
bool ORVClass::vIsInternalKeyAvailableOnNewObject() const {
    return false;
}
bool ORVClass::vHasDeltaSupport() const {
    return !connection_.IsNull() && connection_->vHasDeltaSupport();
}
ORVStatus ORVClass::vAddVectorAttribute(const KXString&, const KXString&, const KXString&, const KXString&) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}
// -1 tells a count that could not be made from a count of 0.
int32_t ORVClass::vGetCount(const KXString&) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return -1;
}
void ORVClass::vDump(std::wostream&, bool) const {}

ORVObject ORVClass::vNewObject() {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVObject();
}
ORVObject ORVClass::vDuplicateObject(const ORVObject&) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVObject();
}
ORVIterator ORVClass::vGetIterator(const ORVDelta&, const KXString&, const KXString&, uint32_t) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVIterator();
}
// This iterator default does not report 3011 but hands the key and its value lists to a
// CustomIterator.
ORVIterator ORVClass::vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists, uint32_t) {
    return ORVIterator(new CustomIterator(*this, keyIndex, keyValueLists));
}
// Returns an empty iterator without reporting an error, in contrast to the defaults around it.
ORVIterator ORVClass::vGetIteratorAhead(uint32_t, std::shared_ptr<const ORVKeyLists>, uint32_t) {
    return ORVIterator();
}
ORVIterator ORVClass::vGetIterator(const KXString&, const KXString&, uint32_t, bool) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVIterator();
}
ORVIterator ORVClass::vGetIterator(const KXString&, const KXString&, uint32_t) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
    return ORVIterator();
}
ORVStatus ORVClass::vFlushObjects(const ORVDelta&, const KXString&) {
    return ORVStatus();
}
ORVClass* ORVClass::vGetBaseClassP() {
    return nullptr;
}
// Forwards to the non-const version, so a derived class has to override only that one.
const ORVClass* ORVClass::vGetBaseClassP() const {
    return const_cast<ORVClass*>(this)->vGetBaseClassP();
}
ORVClass* ORVClass::vGetParentClassP() const {
    return nullptr;
}

// ---- Class properties ----------------------------------------------------------------------------

const ORVPropertyCollection* ORVClass::vInternalGetClassProperties() const {
    return nullptr;
}
// The writing methods below use this overload and the reading ones the const overload, so a class
// with properties must override both.
ORVPropertyCollection* ORVClass::vInternalGetClassProperties() {
    return nullptr;
}
ORVStatus ORVClass::vAddClassProperty(const ORVProperty& property) {
    ORVPropertyCollection* properties = vInternalGetClassProperties();
    return properties ? properties->Add(property) : ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVClass::vDelClassProperty(const KXString& name) {
    ORVPropertyCollection* properties = vInternalGetClassProperties();
    return properties ? properties->Delete(name) : ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVClass::vSetClassProperties(const ORVPropertyCollection& values) {
    ORVPropertyCollection* properties = vInternalGetClassProperties();
    return properties ? properties->SetValues(values) : ORVErrorAt(__FILE__, __LINE__, 3011);
}
ORVStatus ORVClass::vSetClassProperty(const KXString& name, const ORVData& value) {
    ORVPropertyCollection* properties = vInternalGetClassProperties();
    return properties ? properties->SetValue(name, value) : ORVErrorAt(__FILE__, __LINE__, 3011);
}
// Callers get a reference in either case; without own properties it is the one from
// ORVEmptyPropertyCollection.
const ORVPropertyCollection& ORVClass::vGetClassProperties() const {
    const ORVPropertyCollection* properties = vInternalGetClassProperties();
    return properties ? *properties : ORVEmptyPropertyCollection();
}
const ORVProperty& ORVClass::vGetClassProperty(const KXString& name) const {
    // Find brings the collection's index up to date.
    auto* properties = const_cast<ORVPropertyCollection*>(vInternalGetClassProperties());
    // gInvalidElement takes the place of null, as the method returns a reference.
    return properties ? properties->Get(name) : ORVProperty::gInvalidElement();
}
ORVStatus ORVClass::vEvalClassProperties(ORVPropertyCollection&) {
    return ORVStatus();
}
