// ORVKeySet: a set of 64-bit keys kept as one sorted array, 8 bytes a key.
//
//   ORVKeySet referenced;
//   referenced.Add(crc);
//   if (!referenced.Contains(other)) { ... }
//
// - Add appends; the keys added since the last look-up are sorted and merged in at the next one, so
//   that many adds between look-ups cost one sort. Duplicates are merged away at the same time, and
//   when the unsorted keys grow as many as the sorted ones, so that a key added again and again takes
//   no more room.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class ORVKeySet {
public:
    void Add(uint64_t key) {
        keys_.push_back(key);
        if (keys_.size() - sorted_ > std::max(sorted_, kLeastTail)) {
            Settle();
        }
    }
    bool Contains(uint64_t key) {
        Settle();
        return std::binary_search(keys_.begin(), keys_.end(), key);
    }
    size_t Size() {
        Settle();
        return keys_.size();
    }
    void Clear() noexcept {
        keys_ = {};
        sorted_ = 0;
    }

private:
    static constexpr size_t kLeastTail = size_t{1} << 16;

    void Settle() {
        if (sorted_ == keys_.size()) {
            return;
        }
        const auto middle = keys_.begin() + static_cast<std::ptrdiff_t>(sorted_);
        std::sort(middle, keys_.end());
        std::inplace_merge(keys_.begin(), middle, keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
        sorted_ = keys_.size();
    }

    std::vector<uint64_t> keys_;  // sorted and unique up to sorted_
    size_t sorted_ = 0;
};
