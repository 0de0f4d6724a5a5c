// ORVObjectsStatus: one result per pair of objects handled together (source and target of a transfer,
// the objects of a write transaction), keyed by the pair.
//
//   ORVObjectsStatus results;
//   results.AddStatus(source, target, status, ORV::Update);
//   for (const auto& [pair, record] : results.Get()) log(record.targetName, record.status);
//
// - An empty name is replaced by the object's unique key text ("-" between the key values).
// - A pair recorded again nests the new status under the record's status; its action replaces the
//   record's unless it is Insert; the names stay.
// - The pair compares the two bodies' addresses: records without source, or without either object,
//   share one key each.
// - Records are walked in the order their pairs were first recorded; a record stays where it is
//   (references to it hold) until Clear, or until Truncate drops it with the records after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"
#include "util/ORVHugeTable.h"

namespace ORV {
enum ActionType : int32_t { Insert = 0, Update = 1, Delete = 2, NoAction = 3 };
}  // namespace ORV

class ORV_LIB_API ORVObjectsStatus {
public:
    struct ObjectStatus {
        ORVObject source;
        KXString sourceName;
        ORVObject target;
        KXString targetName;
        ORVStatus status;
        ORV::ActionType action;
    };
    using Key = std::pair<const ORVInternalObject*, const ORVInternalObject*>;

    // The records in the order of their first recording, found by their pair through a hash table of
    // their positions: a transfer records every object, and a tree of them cost a node and a walk each.
    class ORV_LIB_API Records {
    public:
        using value_type = std::pair<const Key, ObjectStatus>;
        using iterator = std::deque<value_type>::iterator;
        using const_iterator = std::deque<value_type>::const_iterator;

        size_t size() const noexcept { return records_.size(); }
        bool empty() const noexcept { return records_.empty(); }
        iterator begin() noexcept { return records_.begin(); }
        iterator end() noexcept { return records_.end(); }
        const_iterator begin() const noexcept { return records_.begin(); }
        const_iterator end() const noexcept { return records_.end(); }
        iterator find(const Key& key) { return begin() + static_cast<ptrdiff_t>(PositionOf(key)); }
        const_iterator find(const Key& key) const { return begin() + static_cast<ptrdiff_t>(PositionOf(key)); }
        void clear() noexcept;
        // Drops the records after the first `count`, newest first.
        void Truncate(size_t count) noexcept;
        void Prefetch(const Key& key) const noexcept;
        // A table for `count` records at once; nothing when it has room already.
        void Reserve(size_t count);

    private:
        friend class ORVObjectsStatus;
        // A slot: the top half of the key's hash over its record's position + 1; 0 when empty. The
        // table has at most 2^32 slots, so that the tag holds a slot's place.
        static constexpr uint64_t kPositionBits = 0xFFFFFFFFULL;
        static constexpr uint64_t kTagBits = ~kPositionBits;
        static uint64_t SlotValue(const Key& key, size_t position);
        // The slot of the key: its record's, or the empty one where it would go.
        uint64_t& SlotOf(const Key& key);
        size_t Probe(const Key& key) const;
        // The record's position; size() for none.
        size_t PositionOf(const Key& key) const;
        // At most half full with `count` records.
        void Grow(size_t count);
        void PopNewest() noexcept;

        std::deque<value_type> records_;
        std::vector<uint64_t, ORVHugeTableAllocator<uint64_t>> slots_;
        unsigned shift_ = 64;
    };

    void AddStatus(const ORVObject& source, const KXString& sourceName, const ORVObject& target,
                   const KXString& targetName, const ORVStatus& status, ORV::ActionType action);
    void AddStatus(const ORVObject& source, const ORVObject& target, const ORVStatus& status, ORV::ActionType action) {
        AddStatus(source, KXString(), target, KXString(), status, action);
    }
    void AddStatusTarget(const ORVObject& target, const ORVStatus& status, ORV::ActionType action) {
        AddStatus(ORVObject(), KXString(), target, KXString(), status, action);
    }
    // Fetches where the pair's record would be found, ahead of its AddStatus: among many records the
    // place is a cache miss.
    void Prefetch(const ORVObject& source, const ORVObject& target) const noexcept {
        records_.Prefetch({source.GetInternalObjectP(), target.GetInternalObjectP()});
    }
    // Room for `count` records more, made at once: a table grown record by record moves every slot
    // into a new table at each doubling.
    void Reserve(size_t count) { records_.Reserve(records_.size() + count); }
    const Records& Get() const noexcept { return records_; }
    // For the writers that add to every record (a failed commit).
    Records& Get() noexcept { return records_; }
    void Clear() noexcept { records_.clear(); }
    // The number of records; with Truncate, what was recorded since can be dropped again.
    size_t Count() const noexcept { return records_.size(); }
    void Truncate(size_t count) noexcept { records_.Truncate(count); }

private:
    Records records_;
};
