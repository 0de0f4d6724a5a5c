/*
 * Stands in for a database by making up objects in memory from a class description. The factory
 * builds an object whose attribute values are filled in by type, many of them from a shared number
 * generator, and the iterator asks the factory for one such object per step until its total is
 * reached. Reads and writes then work on the object's own value list, which is indexed by
 * attribute number. Vector attributes are read in slices and changed by replacing the stored
 * vector with an edited copy.
 */
#include "model/ORVOffLine.h"

#include <algorithm>
#include <mutex>

#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVVector.h"

namespace {
constexpr uint32_t kEnd = 0xFFFFFFFF;
}  // namespace

// Returns 0 to 32767. The state starts at 1 in each process, so the sequence repeats from run to
// run: the first call yields 16838.
int32_t ORVRandom() {
    // A linear congruential generator: the range callers expect on every system.
    static std::mutex lock;
    static uint32_t state = 1;
    // The state is read, updated and read again, so concurrent callers must take turns.
    std::lock_guard<std::mutex> guard(lock);
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed state would
    // overflow with undefined behaviour.
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state / 65536u) % 32768u);
}

ORVObjectFactory::~ORVObjectFactory() = default;

void ORVObjectFactory::NewObject(ORVClass& owner, ORVObject& result) {
    result = (new OffLineObject(owner, true))->NewObject();
}

void ORVObjectFactory::GetObject(ORVClass& owner, uint32_t keyIndex, const std::vector<ORVData>& keyValues,
                                 ORVObject& result) {
    const ORVKey* key = owner.GetKeyP(keyIndex);
    // A key value is needed for each key attribute, since the loop below indexes both lists
    // together. An unknown key or a different count gives an empty result.
    if (!key || key->GetNbAttribute() != keyValues.size()) {
        result = ORVObject();
        return;
    }
    result = (new OffLineObject(owner, false))->NewObject();
    for (uint32_t i = 0; i < key->GetNbAttribute(); ++i) {
        // The key lists attribute numbers in its own order, so value i goes to the attribute named
        // by entry i, not to attribute i.
        result.SetData(key->GetAttributeOrders()[i], keyValues[i]);
    }
}

// A negative total picks a random length from 0 to 32767; zero makes the first step report the
// end.
OffLineIterator::OffLineIterator(ORVObjectFactory& factory, ORVClass& owner, int32_t total)
    : ORVObjectCursor(owner), factory_(factory), total_(total < 0 ? ORVRandom() : total) {}

OffLineIterator::~OffLineIterator() = default;

ORVStatus OffLineIterator::vGetNext() {
    // Cleared first so that no earlier object remains current once the end is reported.
    current_ = ORVObject();
    if (produced_ < total_) {
        factory_.NewObject(GetClass(), current_);
        ++produced_;
        return ORVStatus();
    }
    return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
}

// Refuses to rewind and leaves the produced count as it is, so a new pass needs a new iterator.
ORVStatus OffLineIterator::vReset() {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

OffLineObject::OffLineObject(ORVClass& owner, bool isNew) : ORVInternalObject(owner), isNew_(isNew) {
    static const ORVVector emptyVector;
    static const ORVObject nullObject;
    // Each case appends exactly one value, the default included, which keeps positions in the list
    // equal to attribute numbers. A case that appended nothing would shift the ones after it.
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        const ORVAttribute& attribute = owner.GetAttribute(i);
        switch (attribute.GetType()) {
        case ORV::Boolean:
            values_.emplace_back(false);
            break;
        case ORV::Integer:
        case ORV::Duration:
            values_.emplace_back(ORVRandom());
            break;
        case ORV::Float:
            values_.emplace_back(static_cast<double>(ORVRandom()));
            break;
        case ORV::DateTime:
            values_.emplace_back(KXDateTime::GetCurrentDateTime(false));
            break;
        case ORV::String:
            values_.emplace_back(KXString().Format(u"%s%d", attribute.GetName(), ORVRandom()));
            break;
        case ORV::ORVVector:
            values_.emplace_back(&emptyVector, ORV::Duplicate);
            break;
        case ORV::ORVObject:
            values_.emplace_back(&nullObject, ORV::Duplicate);
            break;
        case ORV::UserType:
            values_.push_back(ORVData::CreateUserType(nullptr, ORV::Reference, nullptr));
            break;
        case ORV::Null:
            values_.emplace_back(0, ORV::Null);
            break;
        default:
            values_.emplace_back();
            break;
        }
    }
}

OffLineObject::~OffLineObject() = default;

// Returns null for an index out of range or an attribute that is not a vector. The pointer refers
// into the value list, so callers copy the vector before replacing the entry.
const ORVVector* OffLineObject::VectorOf(uint32_t index) const {
    if (index >= values_.size() || GetClass().GetAttribute(index).GetType() != ORV::ORVVector) {
        return nullptr;
    }
    return &values_[index].AsVector();
}

uint32_t OffLineObject::vGetCount(uint32_t index) const {
    if (const ORVVector* vector = VectorOf(index)) {
        return static_cast<uint32_t>(vector->size());
    }
    // Zero is also the count of an empty vector, so only the recorded error tells the two apart.
    ORVAdapter::gAddError(__FILE__, __LINE__, 3071);
    return 0;
}

ORVData OffLineObject::vGetData(uint32_t index, uint32_t start, uint32_t count) const {
    if (index >= values_.size()) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3071);
        return ORVData();
    }
    const ORVVector* vector = VectorOf(index);
    // Start and count apply to vectors alone; other values are returned whole.
    if (!vector) {
        return values_[index];
    }
    // A start equal to the size is accepted and gives an empty slice. Rejecting larger ones keeps
    // the subtraction below from wrapping.
    if (start > vector->size()) {
        ORVAdapter::gAddError(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        return ORVData();
    }
    // Clips the request to what remains: with 5 elements, start 3 and count 10, 2 are taken.
    const size_t taken = std::min<size_t>(count, vector->size() - start);
    ORVVector part;
    part.assign(vector->begin() + static_cast<ptrdiff_t>(start), vector->begin() + static_cast<ptrdiff_t>(start + taken));
    return ORVData(&part, ORV::Duplicate);
}

ORVStatus OffLineObject::vSetData(uint32_t index, const ORVData& value) {
    if (index >= values_.size()) {
        return ORVErrorAt(__FILE__, __LINE__, 3071);
    }
    const ORV::DataType type = GetClass().GetAttribute(index).GetType();
    // A BSTR attribute takes values typed String; for other types the value must match the
    // declared type exactly.
    if (value.GetType() != (type == ORV::BSTR ? ORV::String : type)) {
        return ORVErrorAt(__FILE__, __LINE__, 3021);
    }
    values_[index] = value;
    modified_ = true;
    return ORVStatus();
}

ORVStatus OffLineObject::vAddVectorData(uint32_t index, const ORVObject& object, uint32_t position) {
    const ORVVector* vector = VectorOf(index);
    if (!vector) {
        return ORVErrorAt(__FILE__, __LINE__, 3071);
    }
    // A position equal to the size appends, just as the end marker does: a vector of 3 accepts 0
    // to 3.
    if (position != kEnd && position > vector->size()) {
        return ORVErrorAt(__FILE__, __LINE__, 3021);
    }
    ORVVector changed = *vector;
    changed.insert(position == kEnd ? changed.end() : changed.begin() + position, object);
    values_[index] = ORVData(&changed, ORV::Duplicate);
    return ORVStatus();
}

ORVStatus OffLineObject::vDelVectorData(uint32_t index, uint32_t position) {
    const ORVVector* vector = VectorOf(index);
    if (!vector) {
        return ORVErrorAt(__FILE__, __LINE__, 3071);
    }
    // Deletion needs an existing element, so a vector of 3 accepts only 0 to 2 here, one fewer
    // than insertion.
    if (position != kEnd && position >= vector->size()) {
        return ORVErrorAt(__FILE__, __LINE__, 3021);
    }
    ORVVector changed = *vector;
    // The marker that means append when adding empties the whole vector here.
    if (position == kEnd) {
        changed.clear();
    } else {
        changed.erase(changed.begin() + position);
    }
    values_[index] = ORVData(&changed, ORV::Duplicate);
    return ORVStatus();
}
