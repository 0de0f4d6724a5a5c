#include "engine/ORVObjectsStatus.h"

#include <algorithm>
#include <bit>
#include <tuple>

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

uint64_t HashOf(const ORVObjectsStatus::Key& key) {
    const auto first = reinterpret_cast<uintptr_t>(key.first);
    const auto second = reinterpret_cast<uintptr_t>(key.second);
    return ((first * kGolden) ^ second) * kGolden;
}

}  // namespace

size_t ORVObjectsStatus::Records::Probe(const Key& key) const {
    const uint64_t hash = HashOf(key);
    const uint64_t tag = hash & kTagBits;
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(hash >> shift_);; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        // The record itself is read only when the slot's tag agrees: a slot in a large table is one
        // cache miss already.
        if (slot == 0 || ((slot & kTagBits) == tag && records_[(slot & kPositionBits) - 1].first == key)) {
            return at;
        }
    }
}

void ORVObjectsStatus::Records::Reserve(size_t count) {
    if ((count + 1) * 2 > slots_.size()) {
        Grow(count);
    }
}

void ORVObjectsStatus::Records::Grow(size_t count) {
    // At most half full, so that a probe ends soon; grown a record at a time, the table doubles.
    const size_t size = std::max<size_t>(64, std::bit_ceil((count + 1) * 2));
    std::vector<uint64_t, ORVHugeTableAllocator<uint64_t>> old(size, 0);
    old.swap(slots_);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    // A slot's tag is the top of its key's hash, which gives its place: the records are not read again.
    const size_t mask = size - 1;
    for (const uint64_t slot : old) {
        if (slot != 0) {
            size_t at = static_cast<size_t>(slot >> shift_);
            while (slots_[at] != 0) {
                at = (at + 1) & mask;
            }
            slots_[at] = slot;
        }
    }
}

uint64_t ORVObjectsStatus::Records::SlotValue(const Key& key, size_t position) {
    return (HashOf(key) & kTagBits) | (position + 1);
}

uint64_t& ORVObjectsStatus::Records::SlotOf(const Key& key) {
    Reserve(records_.size());
    return slots_[Probe(key)];
}

size_t ORVObjectsStatus::Records::PositionOf(const Key& key) const {
    if (slots_.empty()) {
        return records_.size();
    }
    const uint64_t slot = slots_[Probe(key)];
    return slot == 0 ? records_.size() : (slot & kPositionBits) - 1;
}

void ORVObjectsStatus::Records::Prefetch(const Key& key) const noexcept {
    if (!slots_.empty()) {
        __builtin_prefetch(&slots_[static_cast<size_t>(HashOf(key) >> shift_)]);
    }
}

void ORVObjectsStatus::Records::clear() noexcept {
    records_.clear();
    slots_.clear();
    shift_ = 64;
}

void ORVObjectsStatus::Records::Truncate(size_t count) noexcept {
    while (records_.size() > count) {
        PopNewest();
    }
}

void ORVObjectsStatus::Records::PopNewest() noexcept {
    const size_t mask = slots_.size() - 1;
    size_t hole = Probe(records_.back().first);
    // The slots after it in its probe run move back into the hole, so that no probe passes a gap. A
    // slot's home is the top of its tag: the table never has more than 2^32 slots.
    for (size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
        const size_t home = static_cast<size_t>(slots_[next] >> shift_);
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = 0;
    records_.pop_back();
}

void ORVObjectsStatus::AddStatus(const ORVObject& source, const KXString& sourceName, const ORVObject& target,
                                 const KXString& targetName, const ORVStatus& status, ORV::ActionType action) {
    const Key key(source.GetInternalObjectP(), target.GetInternalObjectP());
    uint64_t& slot = records_.SlotOf(key);
    if (slot != 0) {
        ObjectStatus& record = records_.records_[(slot & Records::kPositionBits) - 1].second;
        record.status.Add(status);
        if (action != ORV::Insert) {
            record.action = action;
        }
        return;
    }
    static const KXString separator(u"-");
    KXString sourceText =
        !sourceName.IsNull() ? sourceName : source.IsValid() ? source.GetUniqueKey(separator) : KXString();
    // One buffer for both names when they are equal: a transfer's source and target usually share their key.
    KXString targetText;
    if (!targetName.IsNull()) {
        targetText = targetName == sourceText ? sourceText : targetName;
    } else if (target.IsValid()) {
        targetText = target.GetUniqueKey(separator, sourceText);
    }
    records_.records_.emplace_back(
        std::piecewise_construct, std::forward_as_tuple(key),
        std::forward_as_tuple(source, std::move(sourceText), target, std::move(targetText), status, action));
    slot = Records::SlotValue(key, records_.records_.size() - 1);
}
