/*
 * Implements a growable array whose element size is known only at run time, so elements are copied
 * and moved as plain bytes, without constructors or destructors. start_, finish_ and endOfStorage_
 * bound the used and the spare storage. Filling, assigning and growing by resize run through the
 * two basic insert overloads, which shift the tail in place or build a larger block, while erase
 * closes gaps and keeps the storage. A call that replaces the block makes earlier pointers into
 * the vector stale.
 */
#include "KXVector.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// Half the size up to 100000 units, a tenth beyond: appends stay amortised constant while very large
// vectors keep at most 10 % slack.
uint64_t GrownCapacity(uint64_t size, uint64_t added, uint64_t limit) {
    if (size + added > limit) {
        throw std::length_error("KXRawVector: too many elements");
    }
    // The larger of added and extra is taken, so the result holds the new elements even from size
    // 0, where extra is 0. One more element takes 1000 to 1500, but 200000 to 220000.
    const uint64_t extra = size <= 100000 ? size / 2 : size / 10;
    return std::min(size + std::max(added, extra), limit);
}

// Bytes to be read while the vector moves its elements: a private copy when they lie in the vector's
// own storage, which the moves could shift or free.
class HeldBytes {
public:
    HeldBytes(const unsigned char* bytes, size_t n, bool inStorage) : data_(bytes) {
        if (inStorage) {
            // Up to 64 bytes fit into small_, so inserting one small element of the vector itself
            // needs no extra allocation.
            unsigned char* copy =
                n <= sizeof small_ ? small_ : (large_ = std::make_unique<unsigned char[]>(n)).get();
            std::memcpy(copy, bytes, n);
            data_ = copy;
        }
    }
    const unsigned char* data() const noexcept { return data_; }
    const unsigned char* end(size_t n) const noexcept { return data_ + n; }

private:
    const unsigned char* data_;
    unsigned char small_[64];
    std::unique_ptr<unsigned char[]> large_;
};

}  // namespace

KXRawVector::KXRawVector(uint32_t elementSize, uint32_t n, const void* value) : KXRawVector(elementSize) {
    KXRawVector::insert(finish_, n, static_cast<const unsigned char*>(value));
}

KXRawVector::KXRawVector(uint32_t elementSize, const void* first, const void* last)
    : KXRawVector(elementSize) {
    KXRawVector::insert(start_, static_cast<const unsigned char*>(first),
                        static_cast<const unsigned char*>(last));
}

KXRawVector::KXRawVector(const KXRawVector& other)
    : elementSize_(other.elementSize_),
      maxSize_(other.maxSize_),
      growRangesByBytes_(other.growRangesByBytes_) {
    if (!other.empty()) {
        const size_t bytes = other.internal_size();
        // The copy gets just the room for the elements present; spare capacity is not taken over.
        unsigned char* block = KXRawVector::Alloc(other.size());
        std::memcpy(block, other.start_, bytes);
        Adopt(block, bytes, other.size());
    }
}

KXRawVector::~KXRawVector() {
    KXRawVector::DeAlloc();
}

KXRawVector& KXRawVector::operator=(const KXRawVector& other) {
    if (this == &other) {
        return *this;
    }
    const size_t bytes = other.internal_size();
    if (static_cast<size_t>(endOfStorage_ - start_) < bytes) {
        // The sizes are compared in bytes because the two element sizes may differ, and this
        // vector keeps its own. The division rounds up: 10 bytes with 4-byte elements need 3
        // elements.
        const uint32_t n = static_cast<uint32_t>((bytes + elementSize_ - 1) / elementSize_);
        // Allocating before the old block is dropped leaves the vector unchanged if the allocation
        // throws.
        unsigned char* block = Alloc(n);
        DeAlloc();
        Adopt(block, 0, n);
    }
    finish_ = bytes ? OptCopy(other.start_, other.finish_, start_) : start_;
    return *this;
}

void KXRawVector::Adopt(unsigned char* block, size_t bytes, uint32_t capacity) noexcept {
    start_ = block;
    finish_ = block + bytes;
    endOfStorage_ = block + size_t{capacity} * elementSize_;
}

// ---------------------------------------------------------------------------------------------
// Element operations

void KXRawVector::insert(unsigned char* position, uint32_t n, const unsigned char* value) {
    if (n == 0) {
        return;
    }
    const size_t bytes = size_t{n} * elementSize_;
    const HeldBytes held(value, elementSize_, Holds(value));
    if (static_cast<size_t>(endOfStorage_ - finish_) >= bytes) {
        // The tail must move up before the gap is filled, or the fill would overwrite it. Two
        // 4-byte elements put at index 1 of three move the last two up by 8 bytes.
        OptCopy(position, finish_, position + bytes);
        OptFill(position, n, held.data());
        finish_ += bytes;
        return;
    }
    const uint32_t capacity = static_cast<uint32_t>(GrownCapacity(size(), n, max_size()));
    unsigned char* block = Alloc(capacity);
    unsigned char* out = OptCopy(start_, position, block);
    OptFill(out, n, held.data());
    OptCopy(position, finish_, out + bytes);
    // The length is taken before DeAlloc, which sets all three pointers to null.
    const size_t length = internal_size() + bytes;
    DeAlloc();
    Adopt(block, length, capacity);
}

void KXRawVector::insert(unsigned char* position, const unsigned char* first, const unsigned char* last) {
    if (first == last) {
        return;
    }
    const size_t bytes = static_cast<size_t>(last - first);
    const HeldBytes held(first, bytes, Holds(first));
    first = held.data();
    last = held.end(bytes);
    if (static_cast<size_t>(endOfStorage_ - finish_) >= bytes) {
        OptCopy(position, finish_, position + bytes);
        OptCopy(first, last, position);
        finish_ += bytes;
        return;
    }
    uint32_t capacity;
    if (growRangesByBytes_) {
        const uint64_t limit = uint64_t{max_size()} * elementSize_;
        // Here the growth rule, with its threshold of 100000, counts bytes. One more 8-byte
        // element after 20000 makes 160000 bytes grow by a tenth to 176000, room for 22000
        // elements; counted in elements it would be 30000.
        capacity = static_cast<uint32_t>(GrownCapacity(internal_size(), bytes, limit) / elementSize_);
    } else {
        capacity = static_cast<uint32_t>(GrownCapacity(size(), bytes / elementSize_, max_size()));
    }
    unsigned char* block = Alloc(capacity);
    unsigned char* out = OptCopy(start_, position, block);
    out = OptCopy(first, last, out);
    OptCopy(position, finish_, out);
    const size_t length = internal_size() + bytes;
    DeAlloc();
    Adopt(block, length, capacity);
}

unsigned char* KXRawVector::erase(unsigned char* first, unsigned char* last) {
    if (first != last) {
        // OptCopy returns the end of the moved tail, which is the new end of the vector.
        finish_ = OptCopy(last, finish_, first);
    }
    return first;
}

unsigned char* KXRawVector::erase(unsigned char* position) {
    if (position == finish_) {
        return position;
    }
    if (position + elementSize_ != finish_) {
        OptCopy(position + elementSize_, finish_, position);
    }
    finish_ -= elementSize_;
    return position;
}

unsigned char* KXRawVector::OptCopy(const unsigned char* first, const unsigned char* last,
                                    unsigned char* destination) {
    const size_t bytes = static_cast<size_t>(last - first);
    if (bytes) {
        // The shifts in insert and erase overlap within one block, which memmove permits and
        // memcpy does not. The test before it keeps the null pointers of a vector without storage
        // away from the call.
        std::memmove(destination, first, bytes);
    }
    return destination + bytes;
}

void KXRawVector::OptFill(unsigned char* destination, uint32_t n, const unsigned char* value) {
    for (uint32_t i = 0; i < n; ++i, destination += elementSize_) {
        std::memcpy(destination, value, elementSize_);
    }
}

unsigned char* KXRawVector::Alloc(uint32_t n) {
    const size_t bytes = size_t{n} * elementSize_;
    auto* block = static_cast<unsigned char*>(::operator new(bytes));
    std::memset(block, 0, bytes);
    return block;
}

void KXRawVector::DeAlloc() {
    ::operator delete(start_);
    start_ = finish_ = endOfStorage_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Whole-vector operations

void KXRawVector::reserve(uint32_t n) {
    if (capacity() >= n) {
        return;
    }
    // The capacity becomes exactly n, without the extra room that insert adds.
    unsigned char* block = Alloc(n);
    OptCopy(start_, finish_, block);
    const size_t length = internal_size();
    DeAlloc();
    Adopt(block, length, n);
}

void KXRawVector::resize(uint32_t n, const void* value) {
    const uint32_t count = size();
    if (n > count) {
        insert(finish_, n - count, static_cast<const unsigned char*>(value));
    } else if (n < count) {
        erase(start_ + size_t{n} * elementSize_, finish_);
    }
}

void KXRawVector::pop_back() {
    if (!empty()) {
        erase(finish_ - elementSize_);
    }
}

unsigned char* KXRawVector::insert(unsigned char* position, const void* value) {
    // The position is kept as an offset because the insertion may move the elements to another
    // block.
    const size_t offset = static_cast<size_t>(position - start_);
    insert(position, 1, static_cast<const unsigned char*>(value));
    return start_ + offset;
}

template <class InsertAtEnd>
void KXRawVector::Refill(bool sourceInStorage, InsertAtEnd insertAtEnd) {
    // A source inside the vector must outlive the append, so the old elements go last: assigning
    // two copies of b to a, b, c passes through a, b, c, b, b to b, b. start_ is read again after
    // the append, which may have changed the block.
    if (sourceInStorage) {
        const size_t old = internal_size();
        insertAtEnd();
        erase(start_, start_ + old);
    } else {
        clear();
        insertAtEnd();
    }
}

void KXRawVector::assign(uint32_t n, const void* value) {
    const auto* bytes = static_cast<const unsigned char*>(value);
    Refill(Holds(bytes), [&] { insert(finish_, n, bytes); });
}

void KXRawVector::assign(const void* first, const void* last) {
    const auto* from = static_cast<const unsigned char*>(first);
    const auto* to = static_cast<const unsigned char*>(last);
    // An empty range has no source to preserve, so it takes the branch that just clears.
    Refill(from != to && Holds(from), [&] { insert(finish_, from, to); });
}

void KXRawVector::swap(KXRawVector& other) {
    if (elementSize_ == other.elementSize_) {
        std::swap(start_, other.start_);
        std::swap(finish_, other.finish_);
        std::swap(endOfStorage_, other.endOfStorage_);
        return;
    }
    // With different element sizes the pointers cannot change hands, as each vector keeps its own
    // size. The bytes are copied across instead, which may allocate and throw.
    KXRawVector copy(*this);
    *this = other;
    other = copy;
}

void KXRawVector::_Xran() const {
    throw std::out_of_range("Invalid KXRawVector subscript!");
}

// ---------------------------------------------------------------------------------------------
// Pointer vectors

KXVoidPtrVector::KXVoidPtrVector(uint32_t n, void* value) : KXVoidPtrVector() {
    insert(end(), n, value);
}

KXVoidPtrVector::KXVoidPtrVector(void* const* first, void* const* last) : KXVoidPtrVector() {
    insert(end(), first, last);
}

void KXVoidPtrVector::_Xran() const {
    throw std::out_of_range("Invalid KXVoidPtrVector subscript!");
}
