// The transfer's look-ups of targets by key (target match modes 2 and 3), answered from targets read
// before where that gives what the class's GetObject would answer at that moment, else by GetObject.
//
//   ORVTargetLookUp lookUp(target, keyIndex);
//   lookUp.Preload(targets, true);                  // mode 3: every target is in memory
//   lookUp.Fetch(keysOfTheNextObjects, 1000);       // mode 2: the targets of a window of keys
//   lookUp.FetchAhead(keysOfALaterWindow, 1000);    // or read beside the transfer, then
//   lookUp.TakeAhead();                             // made the window when its turn comes
//   ORVObject found = lookUp.Find(keyValues);       // OnAfterGetObject fires as for GetObject
//   const uint64_t before = lookUp.WriteCount();
//   target.Save(); lookUp.Saved(before, keyValues, target, inserted, ok);
//
// - Mode 3 answers from the preloaded targets; a key no target has is "none" without a query only
//   when the preload read every target (no target filter). Mode 2 answers a window's keys from the
//   class's iterator by key lists, which reads them with a few queries.
// - The adapter is asked (GetObject) for a key whose values only possibly equal a target's (a value
//   of another type than the key attribute, texts equal but for case or blanks), for an answer that
//   the transfer changed without saving it, for a key the transfer saved or deleted since the window
//   was read (mode 2) or whose save failed (mode 3), and for every key after a write through the data
//   model that is not the transfer's own save or delete (a hook's save, a delete, a procedure call, a
//   rolled-back transaction: ORVConnection::gGetWriteCount): mode 2 then forgets its window, mode 3
//   its targets for the rest of the transfer. Writes outside the data model (SQL on the physical
//   connection) are not seen.
// - A window asked ahead (ORVClass::vGetIteratorAhead) sees only what was committed: the keys that the
//   transfer saved or deleted since its write transaction last committed, before the window was asked
//   or after, are asked of the adapter. None is asked ahead after a write not the transfer's own until
//   the next commit, and a window asked before such a write is read again as Fetch reads it. The
//   transfer's writes are tracked for this only from the first window asked on: before it, a write
//   since the last commit holds the windows back until the next one.
// - Several targets with the key: the first, with warning 3068 in the accumulated error, as the
//   adapter's look-up answers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/ORVData.h"
#include "model/ORVClass.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"

class ORVVector;

class ORVTargetLookUp {
public:
    ORVTargetLookUp(ORVClass& target, uint32_t keyIndex);

    void Preload(const ORVVector& targets, bool complete);
    // Replaces the window by the answers for these keys; an iterator that fails, or leaves anything in
    // the accumulated error, leaves no window (the keys are then looked up one by one).
    void Fetch(const std::vector<std::vector<ORVData>>& keys, uint32_t batchSize);
    void ForgetWindow();
    // Starts reading the answers of a later window; false where the class cannot, or not now.
    bool FetchAhead(ORVKeyLists keys, uint32_t batchSize);
    // Whether FetchAhead may start a window: the class answered it so far.
    bool CanFetchAhead() const noexcept { return !preloaded_ && !aheadRefused_; }
    // Whether FetchAhead may start a window now, so that keys are gathered only for one it starts.
    bool MayFetchAhead() const noexcept;
    // The oldest window asked ahead becomes the window, as Fetch makes it; false (nothing done) when
    // a write not the transfer's own came since it was asked: the caller then fetches it.
    bool TakeAhead();
    void DropAhead();
    void DropAllAhead();
    ORVObject Find(const std::vector<ORVData>& keyValues);

    // The transfer's own writes of targets, given the write count from before each.
    static uint64_t WriteCount() noexcept;
    void Saved(uint64_t before, const std::vector<ORVData>& lookedUpBy, const ORVObject& target,
               bool inserted, bool ok);
    void Deleted(uint64_t before, const ORVObject& target);
    // The transfer's write transaction committed: every session sees what it wrote.
    void Committed();

private:
    struct Known {
        std::vector<ORVData> key;
        ORVObject object;
        bool several = false;
        uint32_t next = 0;  // the next answer of the same folded key: its position + 1, 0 for none
    };

    // The answers, found by the hash of their folded key: an open-addressing table (linear probing,
    // a power of two in size, at most half full) of the first answer of each hash, whose answers are
    // chained through `next`. One probe per look-up, no allocation per answer: the answers' room,
    // their keys' included, is kept for the next window.
    class Answers {
    public:
        // The first answer of the hash, or null.
        const Known* First(uint64_t folded) const;
        const Known* Next(const Known& known) const { return known.next ? &known_[known.next - 1] : nullptr; }
        Known* First(uint64_t folded) { return const_cast<Known*>(std::as_const(*this).First(folded)); }
        Known* Next(const Known& known) { return known.next ? &known_[known.next - 1] : nullptr; }
        void Add(uint64_t folded, const std::vector<ORVData>& key, const ORVObject& object, bool several);
        void Reserve(size_t answers);
        void Clear();

    private:
        struct Slot {
            uint64_t folded = 0;
            uint32_t first = 0;  // position + 1 of the hash's first answer, 0 for an empty slot
        };
        size_t SlotOf(uint64_t folded) const;
        void Grow(size_t slots);

        std::vector<Slot> slots_;
        std::vector<Known> known_;  // the first `answers_` hold this window's answers
        size_t answers_ = 0;
        size_t used_ = 0;
        unsigned shift_ = 64;
    };

    // Folded keys, a set kept between windows without an allocation per key: open addressing as above.
    class FoldedSet {
    public:
        bool Contains(uint64_t folded) const;
        void Insert(uint64_t folded);
        void Clear();

    private:
        size_t SlotOf(uint64_t folded) const;

        std::vector<uint64_t> slots_;  // 0 for an empty slot; the folded key 0 is kept apart
        size_t used_ = 0;
        unsigned shift_ = 64;
        bool zero_ = false;
    };

    struct Ahead {
        ORVIterator answers;
        std::shared_ptr<const ORVKeyLists> keys;  // read by the class's iterator too
        // Folded keys the transfer wrote since its last commit: the answers may not show them.
        FoldedSet written;
        uint64_t writes = 0;  // the write count the answers stand for, moved on by the transfer's own
        bool stale = false;
    };

    // Answers the window from the iterator over these keys; false, leaving no window, when it fails.
    bool ReadWindow(ORVIterator& answers, const ORVKeyLists& keys, const ORVStatus& pending);
    // The keys a write left or looked up, each folded once; `unknown`: one cannot be folded.
    struct Written {
        uint64_t folded[2] = {0, 0};
        size_t count = 0;
        bool unknown = false;
    };
    Written FoldWritten(const std::vector<ORVData>& key, const std::vector<ORVData>& other) const;
    // Folded, taken from Find where it looked up the same key last.
    std::optional<uint64_t> FoldedAgain(const std::vector<ORVData>& values) const;
    // Windows are asked ahead only in mode 2, where the class can, once the transfer asked one.
    bool TracksOwn() const noexcept { return asked_ && CanFetchAhead(); }
    // Keeps track of the windows asked ahead and of what the open transaction wrote.
    void TrackOwn(uint64_t before, const Written& written);

    // A coarse text of key values, equal for any two that the database might find equal; false for a
    // value the comparison cannot be reasoned about.
    bool Fold(const std::vector<ORVData>& values, std::u16string& folded) const;
    // The hash of that text, by which answers are kept: keys that collide only share a bucket, where
    // they are compared exactly or asked of the database.
    std::optional<uint64_t> Folded(const std::vector<ORVData>& values) const;
    // Empty when the target has no such key.
    void KeyOf(const ORVObject& target, std::vector<ORVData>& values) const;
    void Touch(const Written& written);
    // A write that is not the transfer's own since the answers were read: they are dropped.
    bool Stale();
    // The write since `before` was the transfer's own one alone: the answers stay good.
    bool Own(uint64_t before);
    void ForgetAll();
    // `again`: a key asked for once more (mode 2), not a second target with that key.
    void Add(const std::vector<ORVData>& key, const ORVObject& object, bool several, bool again);
    void Add(uint64_t folded, const std::vector<ORVData>& key, const ORVObject& object, bool several, bool again);
    ORVObject Answer(const Known& known);

    ORVClass& class_;
    uint32_t keyIndex_;
    Answers known_;
    // Folded keys written by the transfer since the answers were read: asked again.
    FoldedSet touched_;
    // Room for folded texts and a target's key, kept between keys.
    mutable std::u16string folded_;
    std::u16string lookedUpFolded_;
    std::vector<ORVData> targetKey_;
    // The key Find folded last and its fold (none: it cannot be folded): the save that follows the
    // look-up of a key folds it once only.
    std::vector<ORVData> foundKey_;
    std::optional<uint64_t> foundFolded_;
    bool found_ = false;
    bool preloaded_ = false;
    bool complete_ = false;
    bool window_ = false;
    uint64_t writes_ = 0;
    std::deque<Ahead> ahead_;
    bool aheadRefused_ = false;
    bool asked_ = false;
    // Since the write transaction last committed: the keys the transfer wrote, whether a key could
    // not be folded or a write was not the transfer's own, and the write count after its last own write.
    FoldedSet uncommitted_;
    bool uncommittedUnknown_ = false;
    uint64_t ownWrites_ = 0;
};
