/*
 * Manages the storage of a bit set held in 32-bit words, and copies, compares and counts it. A set
 * of more than 32 bits gets a heap block, a smaller one needs none.
 */
#include "util/ORVBitSet.h"

#include <algorithm>
#include <bit>

void ORVBitSet::AllocateBlock() {
    block_ = new uint32_t[WordCount(size_)]();
}

ORVBitSet::ORVBitSet(const ORVBitSet& other) : word_(0) {
    Assign(other);
}

ORVBitSet& ORVBitSet::operator=(const ORVBitSet& other) {
    Assign(other);
    return *this;
}

void ORVBitSet::Clear() noexcept {
    std::fill_n(Words(), GetWordCount(), 0u);
}

void ORVBitSet::Assign(const ORVBitSet& other) {
    if (this == &other) {
        return;
    }
    // Allocated before the old storage is released, so that a failing new leaves this set
    // unchanged.
    uint32_t* block = other.size_ > 32 ? new uint32_t[other.GetWordCount()] : nullptr;
    Release();
    size_ = other.size_;
    if (block) {
        block_ = block;
    }
    std::copy_n(other.Words(), other.GetWordCount(), Words());
}

bool ORVBitSet::Equals(const ORVBitSet& other) const noexcept {
    return size_ == other.size_ && std::equal(Words(), Words() + GetWordCount(), other.Words());
}

// The old bits are not carried over: the set ends up all clear even when the size stays the same.
void ORVBitSet::Resize(uint32_t size) {
    if (size != size_) {
        uint32_t* block = size > 32 ? new uint32_t[WordCount(size)] : nullptr;
        Release();
        size_ = size;
        if (block) {
            block_ = block;
        }
    }
    Clear();
}

uint32_t ORVBitSet::Count(bool value) const noexcept {
    uint32_t set = 0;
    for (uint32_t i = 0; i < GetWordCount(); ++i) {
        set += static_cast<uint32_t>(std::popcount(Words()[i]));
    }
    // Bits above the size are always clear.
    return value ? set : size_ - set;
}
