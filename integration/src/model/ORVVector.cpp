/*
 * Fills a vector of objects from an iterator and replays it through a cursor. AddObjects pulls
 * objects until the source ends or fails, or the maximum is reached. ORVVectorIterator loads its
 * whole source that way up front, so a reset only moves its position back to the start.
 */
#include "model/ORVVector.h"

#include <ostream>

#include "engine/ORVAdapter.h"

ORVVector::ORVVector(ORVIterator& iterator, uint32_t maximum) {
    if (const ORVStatus status = AddObjects(iterator, maximum); !status.IsOk()) {
        ORVAdapter::gAddError(status);
    }
}

ORVVector::~ORVVector() = default;

ORVStatus ORVVector::AddObjects(ORVIterator& iterator, uint32_t maximum) {
    reserve(size() + maximum);
    ORVStatus status;
    // A maximum of 0 sets no bound; the source alone then ends the loop.
    while (maximum == 0 || size() < maximum) {
        status = iterator.GetNext();
        if (!status.IsOk()) {
            break;
        }
        push_back(iterator.GetObject());
    }
    // Running out of objects is the normal end and is returned as OK. After another failure the
    // objects already added stay, with valid_ false.
    if (status.IsOk() || status.Is(ORVStatusNumber::EndOfIteration)) {
        valid_ = true;
        return ORVStatus();
    }
    valid_ = false;
    return status;
}

ORVStatus ORVVector::DeepLoad() {
    if (empty()) {
        return ORVErrorAt(__FILE__, __LINE__, 3027);
    }
    // The first object loads the whole vector, which is why an empty one is refused above.
    return front().DeepLoad(*this);
}

void ORVVector::Dump(std::wostream& stream, bool deep, uint32_t indent) const {
    for (size_t i = 0; i < size(); ++i) {
        if (i > 0) {
            stream << L'\n';
        }
        (*this)[i].Dump(stream, deep, indent);
    }
}

std::wostream& operator<<(std::wostream& stream, const ORVVector& vector) {
    vector.Dump(stream, false, 0);
    return stream;
}

ORVVectorIterator::ORVVectorIterator(ORVIterator& iterator, ORVClass& owner)
    : ORVObjectCursor(owner), objects_(iterator, 0) {}

ORVVectorIterator::~ORVVectorIterator() = default;

ORVStatus ORVVectorIterator::vGetNext() {
    // Emptied first, so that no earlier object stays current once the end is reached.
    current_ = ORVObject();
    if (position_ < objects_.size()) {
        current_ = objects_[position_++];
        return ORVStatus();
    }
    return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
}

ORVStatus ORVVectorIterator::vReset() {
    position_ = 0;
    return ORVStatus();
}
