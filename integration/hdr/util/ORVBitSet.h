// A compact set of flags, one per attribute of a class and the like.
//
//   ORVBitSet changed(classAttributeCount);
//   changed.Set(3, true);
//   if (changed.Test(3)) ...
//
// - Up to 32 bits live in one word of the set itself; more take a block of (size - 1) / 32 + 1 words
//   that the set owns. Bit i lies in word i / 32 at position i % 32.
// - Reading a bit at or beyond the size answers false; setting one changes nothing.
#pragma once

#include <cstdint>

#include "ORVLibExport.h"

class ORV_LIB_API ORVBitSet {
public:
    // All bits clear.
    // Inline, as the destructor: every object the transfer makes has sets of its class's size.
    explicit ORVBitSet(uint32_t size = 0) : size_(size), word_(0) {
        if (size > 32) {
            AllocateBlock();
        }
    }
    ORVBitSet(const ORVBitSet& other);
    ORVBitSet& operator=(const ORVBitSet& other);
    ~ORVBitSet() {
        if (size_ > 32) {
            delete[] block_;
        }
    }

    uint32_t GetSize() const noexcept { return size_; }
    // 1 for sets of up to 32 bits (no block).
    uint32_t GetWordCount() const noexcept { return WordCount(size_); }
    bool UsesBlock() const noexcept { return size_ > 32; }

    // Every bit clear.
    void Clear() noexcept;
    void Assign(const ORVBitSet& other);
    // Inline: read for every attribute of every object a transfer moves.
    bool Test(uint32_t index) const noexcept {
        return index < size_ && (Words()[index / 32] >> (index % 32) & 1u) != 0;
    }
    bool operator[](uint32_t index) const noexcept { return Test(index); }
    void Set(uint32_t index, bool value) noexcept {
        if (index >= size_) {
            return;
        }
        const uint32_t mask = 1u << (index % 32);
        uint32_t& word = Words()[index / 32];
        word = value ? word | mask : word & ~mask;
    }
    // Same size and the same bits.
    bool Equals(const ORVBitSet& other) const noexcept;
    bool operator==(const ORVBitSet& other) const noexcept { return Equals(other); }
    // All bits clear afterwards, whether the size changes or not.
    void Resize(uint32_t size);
    // The bits below the size that equal the value.
    uint32_t Count(bool value) const noexcept;
    // Frees the block; the set is then empty.
    void Release() noexcept {
        if (size_ > 32) {
            delete[] block_;
        }
        size_ = 0;
        word_ = 0;
    }

private:
    // A cleared block for the size.
    void AllocateBlock();
    static uint32_t WordCount(uint32_t size) noexcept { return size <= 32 ? 1 : (size - 1) / 32 + 1; }
    uint32_t* Words() noexcept { return size_ > 32 ? block_ : &word_; }
    const uint32_t* Words() const noexcept { return size_ > 32 ? block_ : &word_; }

    uint32_t size_ = 0;
    union {
        uint32_t word_;
        uint32_t* block_;
    };
};
