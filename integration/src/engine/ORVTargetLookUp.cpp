/*
 * Answers look-ups of target objects by key from memory where the held answers still apply, and
 * asks the database otherwise. Answers come from a preload or from a window of keys read together,
 * which may have been requested ahead, and are found by a 64-bit fold of the key and then an exact
 * comparison. They hold only while the connection's write count is the one noted with them. So
 * Saved or Deleted has to follow each write of the transfer, with the count from before it;
 * otherwise the next Find forgets the answers. Keys written meanwhile are marked as touched, and
 * Find leaves those to the database.
 */
#include "engine/ORVTargetLookUp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVIterator.h"
#include "model/ORVKey.h"
#include "model/ORVVector.h"
#include "util/ORVNoCase.h"

namespace {

constexpr int32_t kSeveralObjects = 3068;

// Values are compared only within one kind, so integer 1 equals float 1.0 but not the text "1".
// None equals nothing, not even another None.
enum class Kind { None, Null, Number, Text, Time };

Kind KindOf(ORV::DataType type) {
    switch (type) {
        case ORV::Null:
            return Kind::Null;
        case ORV::Boolean:
        case ORV::Integer:
        case ORV::Float:
        case ORV::Duration:
            return Kind::Number;
        case ORV::String:
            return Kind::Text;
        case ORV::DateTime:
            return Kind::Time;
        default:
            return Kind::None;
    }
}

double NumberOf(const ORVData& value) {
    return value.GetType() == ORV::Float ? value.AsFloat() : static_cast<double>(value.AsInteger64());
}

// Integers compare in their 64 bits, which a double does not hold beyond 2^53.
bool SameNumber(const ORVData& a, const ORVData& b) {
    // As doubles, 2^53 and 2^53 + 1 would be equal. Only a pair with a Float in it is compared
    // that way.
    if (a.GetType() != ORV::Float && b.GetType() != ORV::Float) {
        return a.AsInteger64() == b.AsInteger64();
    }
    return NumberOf(a) == NumberOf(b);
}

// A text value's characters, read in place rather than copied as AsString copies them.
std::u16string_view TextOf(const ORVData& value) {
    // The view points into the value and must not outlive it.
    return value.AsCharP();
}

// The number's bits as four units: equal numbers fold alike (both zeros, every NaN as one), and no
// decimal text is made for each key.
constexpr size_t kNumberUnits = 4;
char16_t* PutNumber(char16_t* out, double number) {
    // Adding 0.0 turns -0.0 into +0.0. Large integers may fold alike, as 2^53 and 2^53 + 1 do;
    // SameKey tells them apart afterwards.
    const double canonical = std::isnan(number) ? std::numeric_limits<double>::quiet_NaN() : number + 0.0;
    uint64_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    for (size_t unit = 0; unit < kNumberUnits; ++unit) {
        *out++ = static_cast<char16_t>(bits >> (16 * unit));
    }
    return out;
}

// The same value for the database's "=" beyond doubt.
bool Same(const ORVData& a, const ORVData& b) {
    const Kind kind = KindOf(a.GetType());
    if (kind != KindOf(b.GetType())) {
        return false;
    }
    switch (kind) {
        case Kind::Null:
            return true;
        case Kind::Number:
            return SameNumber(a, b);
        case Kind::Text:
            // Exact, unlike the fold, which is loose about text: keys that fold alike may still
            // differ here.
            return TextOf(a) == TextOf(b);
        case Kind::Time:
            return a.AsDateTime() == b.AsDateTime();
        default:
            return false;
    }
}

bool SameKey(const std::vector<ORVData>& a, const std::vector<ORVData>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- Answers by folded key -----------------------------------------------------------------------

namespace {
// A window's table is kept for the next window; a larger one (a preload) is given back.
constexpr size_t kKeptSlots = 4096;
}  // namespace

// Gives the slot that holds the fold, or the free slot where it belongs. The table must not be
// empty, its size must be a power of two and one slot must be free, or the loop would not end;
// growing beyond half full sees to the last. With 16 slots, shift_ is 60 and the top four bits of
// the product choose the start.
size_t ORVTargetLookUp::Answers::SlotOf(uint64_t folded) const {
    // Fibonacci hashing spreads keys alike in their low bits.
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>((folded * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (slots_[at].first != 0 && slots_[at].folded != folded) {
        at = (at + 1) & mask;
    }
    return at;
}

// The result is the newest answer with this fold, and Next leads to the older ones. Another fold
// is never in the chain, but another key may be. The pointer is good until the next Add or Clear.
const ORVTargetLookUp::Known* ORVTargetLookUp::Answers::First(uint64_t folded) const {
    if (slots_.empty()) {
        return nullptr;
    }
    const Slot& slot = slots_[SlotOf(folded)];
    return slot.first ? &known_[slot.first - 1] : nullptr;
}

// Only slots move. The answers keep their positions in known_, so the chains through next stay as
// they are.
void ORVTargetLookUp::Answers::Grow(size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    for (const Slot& slot : old) {
        if (slot.first != 0) {
            slots_[SlotOf(slot.folded)] = slot;
        }
    }
}

// Room for 20 answers needs 40 slots, which is rounded up to 64.
void ORVTargetLookUp::Answers::Reserve(size_t answers) {
    known_.reserve(answers);
    if (answers * 2 > slots_.size()) {
        Grow(std::bit_ceil(std::max<size_t>(answers * 2, 16)));
    }
}

void ORVTargetLookUp::Answers::Add(uint64_t folded, const std::vector<ORVData>& key, const ORVObject& object,
                                   bool several) {
    // What counts is the number of different folds, not of answers, since answers that fold alike
    // share a slot. Growing comes before SlotOf: an empty table cannot be probed, and growing
    // later would leave the slot reference dangling.
    if ((used_ + 1) * 2 > slots_.size()) {
        Grow(std::max<size_t>(slots_.size() * 2, 16));
    }
    Slot& slot = slots_[SlotOf(folded)];
    if (slot.first == 0) {
        slot.folded = folded;
        ++used_;
    }
    // Entries beyond answers_ remain from before a Clear and are used again, with the room their
    // key vectors already have.
    if (answers_ == known_.size()) {
        known_.emplace_back();
    }
    Known& known = known_[answers_++];
    known.key.assign(key.begin(), key.end());
    known.object = object;
    known.several = several;
    // The new answer goes to the front of its chain. Positions are stored plus one, so that 0
    // means none: the first two answers, if they fold alike, get next 0 and 1, and the slot ends
    // with 2.
    known.next = slot.first;
    slot.first = static_cast<uint32_t>(answers_);
}

void ORVTargetLookUp::Answers::Clear() {
    // The targets and key values are let go now; only the room stays.
    for (size_t i = 0; i < answers_; ++i) {
        known_[i].key.clear();
        known_[i].object = ORVObject();
    }
    answers_ = 0;
    used_ = 0;
    if (slots_.size() > kKeptSlots) {
        slots_ = {};
        known_ = {};
        // A shift by 64 is undefined for a 64-bit value, so an empty table must not be probed:
        // First tests for it and Add grows the table beforehand.
        shift_ = 64;
    } else {
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }
}

// In this table 0 marks a free slot, so the fold 0 cannot be stored and is kept in zero_ instead.
size_t ORVTargetLookUp::FoldedSet::SlotOf(uint64_t folded) const {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>((folded * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (slots_[at] != 0 && slots_[at] != folded) {
        at = (at + 1) & mask;
    }
    return at;
}

bool ORVTargetLookUp::FoldedSet::Contains(uint64_t folded) const {
    if (folded == 0) {
        return zero_;
    }
    // used_ is 0 as well while there is no table yet, so SlotOf is not reached without slots.
    return used_ != 0 && slots_[SlotOf(folded)] != 0;
}

void ORVTargetLookUp::FoldedSet::Insert(uint64_t folded) {
    if (folded == 0) {
        zero_ = true;
        return;
    }
    // 16 slots take eight folds; the ninth doubles the table to 32 and puts the old folds in
    // again.
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<uint64_t> old = std::move(slots_);
        const size_t size = std::max<size_t>(old.size() * 2, 16);
        slots_.assign(size, 0);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        for (const uint64_t key : old) {
            if (key != 0) {
                slots_[SlotOf(key)] = key;
            }
        }
    }
    uint64_t& slot = slots_[SlotOf(folded)];
    if (slot == 0) {
        slot = folded;
        ++used_;
    }
}

void ORVTargetLookUp::FoldedSet::Clear() {
    zero_ = false;
    // Without a stored fold the slots are all 0 already, and the fill is saved.
    if (used_ == 0) {
        return;
    }
    used_ = 0;
    if (slots_.size() > kKeptSlots) {
        slots_ = {};
        shift_ = 64;
    } else {
        std::fill(slots_.begin(), slots_.end(), 0);
    }
}

// ---- Look-ups -------------------------------------------------------------------------------------

ORVTargetLookUp::ORVTargetLookUp(ORVClass& target, uint32_t keyIndex)
    : class_(target), keyIndex_(keyIndex), writes_(WriteCount()), ownWrites_(writes_) {}

uint64_t ORVTargetLookUp::WriteCount() noexcept {
    return ORVConnection::gGetWriteCount();
}

// Writes a text that is equal for keys the database might take as equal. It fails if the number of
// values is not the key's, or if a value's kind is not its attribute's; null goes with every
// attribute. The values 5 and null give eight units: separator, "#" and four for the number, then
// separator and "N". The marks keep a number from folding like a text.
bool ORVTargetLookUp::Fold(const std::vector<ORVData>& values, std::u16string& folded) const {
    const ORVKey& key = class_.GetKey(keyIndex_);
    if (values.size() != key.GetNbAttribute()) {
        return false;
    }
    // Each value is a separator and a mark, then a number's units or at most the text's own: the room
    // is known first and the fold written in one go.
    size_t room = 0;
    for (uint32_t i = 0; i < values.size(); ++i) {
        const Kind kind = KindOf(values[i].GetType());
        // A value the database would convert to the column's type first is left to the database.
        if (kind == Kind::None || (kind != Kind::Null && kind != KindOf(key.GetAttribute(i).GetType()))) {
            return false;
        }
        room += 2 + (kind == Kind::Text ? TextOf(values[i]).size() : kind == Kind::Null ? 0 : kNumberUnits);
    }
    folded.resize(room);
    char16_t* out = folded.data();
    for (const ORVData& value : values) {
        *out++ = u'\x1f';
        switch (KindOf(value.GetType())) {
            case Kind::Null:
                *out++ = u'N';
                break;
            case Kind::Number:
                *out++ = u'#';
                out = PutNumber(out, NumberOf(value));
                break;
            case Kind::Time:
                *out++ = u'@';
                out = PutNumber(out, static_cast<double>(value.AsDateTime().GetTime_t()));
                break;
            default:
                *out++ = u'\'';
                out = ORVLooselyFoldInto(out, TextOf(value));
                break;
        }
    }
    // The loose fold may write fewer units than the text has, so the unused room is cut off.
    folded.resize(static_cast<size_t>(out - folded.data()));
    return true;
}

std::optional<uint64_t> ORVTargetLookUp::Folded(const std::vector<ORVData>& values) const {
    if (!Fold(values, folded_)) {
        return std::nullopt;
    }
    // Different texts may share a hash, so whoever finds an answer by it still has to compare the
    // key. folded_ is a shared buffer that the next call overwrites.
    return std::hash<std::u16string_view>{}(folded_);
}

// An empty result means that there is no key to use: the target is invalid, belongs to another
// class, or its key could not be read in full.
void ORVTargetLookUp::KeyOf(const ORVObject& target, std::vector<ORVData>& values) const {
    values.clear();
    if (target.IsValid() && target.GetClassP() == &class_ && !target.GetKey(keyIndex_, values).IsOk()) {
        values.clear();
    }
}

void ORVTargetLookUp::Add(const std::vector<ORVData>& key, const ORVObject& object, bool several,
                          bool again) {
    if (const std::optional<uint64_t> folded = Folded(key)) {
        Add(*folded, key, object, several, again);
    } else {
        // A target whose key cannot be compared: a miss proves nothing.
        complete_ = false;
    }
}

// Keeps one answer for each exact key, with the object that came first. Keys that only fold alike
// get answers of their own in the same chain.
void ORVTargetLookUp::Add(uint64_t folded, const std::vector<ORVData>& key, const ORVObject& object, bool several,
                          bool again) {
    for (Known* known = known_.First(folded); known; known = known_.Next(*known)) {
        if (SameKey(known->key, key)) {
            // The same key asked twice is one answer; two targets with one key are several.
            known->several = known->several || !again;
            return;
        }
    }
    known_.Add(folded, key, object, several);
}

void ORVTargetLookUp::Preload(const ORVVector& targets, bool complete) {
    known_.Clear();
    touched_.Clear();
    preloaded_ = true;
    // Has to be set before the loop, because Add takes it back when a target's key cannot be
    // folded. While it holds, Find may take a miss as proof that there is no such target.
    complete_ = complete;
    known_.Reserve(targets.size());
    for (const ORVObject& target : targets) {
        KeyOf(target, targetKey_);
        Add(targetKey_, target, false, false);
    }
    writes_ = WriteCount();
}

void ORVTargetLookUp::Fetch(const std::vector<std::vector<ORVData>>& keys, uint32_t batchSize) {
    ForgetWindow();
    // Errors already pending are set aside, so that ReadWindow sees only those its own look-ups
    // raise. It puts them back afterwards.
    const ORVStatus pending = ORVAdapter::gGetError(true);
    ORVIterator answers = class_.GetIterator(keyIndex_, keys, batchSize);
    ReadWindow(answers, keys, pending);
}

// The iterator gives one step for each key in the order of the keys, so step i answers keys[i]. It
// is all or nothing: a single failed step discards the whole window, and Find then asks the
// database for each key.
bool ORVTargetLookUp::ReadWindow(ORVIterator& answers, const ORVKeyLists& keys, const ORVStatus& pending) {
    bool good = answers.IsValid();
    for (size_t i = 0; good && i < keys.size(); ++i) {
        const ORVStatus step = answers.GetNext();
        good = !step.IsError();
        if (good) {
            // That a key has several objects is kept with its answer, so that Answer can raise the
            // warning when the key is looked up.
            Add(keys[i], answers.GetObject(), step.Is(kSeveralObjects), true);
        }
    }
    // What the look-ups raised belongs to the objects: they ask again, one at a time.
    good = good && ORVAdapter::gGetError(true).IsOk();
    // Comes before the return for a failed window, so that the pending errors are restored either
    // way.
    if (!pending.IsOk()) {
        ORVAdapter::gAddError(pending);
    }
    if (!good) {
        known_.Clear();
        return false;
    }
    window_ = true;
    writes_ = WriteCount();
    return true;
}

bool ORVTargetLookUp::MayFetchAhead() const noexcept {
    // After a write not the transfer's own (or not tracked yet), or of a key that cannot be folded,
    // what the open transaction holds is unknown.
    return CanFetchAhead() && !uncommittedUnknown_ && WriteCount() == ownWrites_;
}

bool ORVTargetLookUp::FetchAhead(ORVKeyLists keys, uint32_t batchSize) {
    if (!MayFetchAhead()) {
        return false;
    }
    asked_ = true;
    const ORVStatus pending = ORVAdapter::gGetError(true);
    Ahead next;
    // The iterator and the entry in ahead_ share the keys, because ReadWindow needs them later to
    // match the answers.
    next.keys = std::make_shared<const ORVKeyLists>(std::move(keys));
    next.answers = class_.vGetIteratorAhead(keyIndex_, next.keys, batchSize);
    const bool good = next.answers.IsValid() && ORVAdapter::gGetError(true).IsOk();
    if (!pending.IsOk()) {
        ORVAdapter::gAddError(pending);
    }
    if (!good) {
        aheadRefused_ = !next.answers.IsValid();
        return false;
    }
    // Keys written but not committed go along with the window. TakeAhead makes them its touched
    // set, so Find does not use the window's answers for them.
    next.written = uncommitted_;
    next.writes = WriteCount();
    ahead_.push_back(std::move(next));
    return true;
}

// Takes the oldest window off the queue, whether or not it can be used. True means that it was
// used up, even if reading it failed; Find then goes to the database for its keys.
bool ORVTargetLookUp::TakeAhead() {
    if (ahead_.empty()) {
        return false;
    }
    Ahead next = std::move(ahead_.front());
    ahead_.pop_front();
    // A different count means a write that TrackOwn did not carry over to this window.
    if (next.stale || next.writes != WriteCount()) {
        return false;
    }
    ForgetWindow();
    const ORVStatus pending = ORVAdapter::gGetError(true);
    if (ReadWindow(next.answers, *next.keys, pending)) {
        touched_ = std::move(next.written);
    }
    return true;
}

void ORVTargetLookUp::DropAhead() {
    if (!ahead_.empty()) {
        ahead_.pop_front();
    }
}

void ORVTargetLookUp::DropAllAhead() {
    ahead_.clear();
}

// Windows asked for from now on start with no written keys. Those already in ahead_ keep their own
// copies, since they were asked for before the commit.
void ORVTargetLookUp::Committed() {
    uncommitted_.Clear();
    uncommittedUnknown_ = false;
    ownWrites_ = WriteCount();
}

// A write can change the answer both for the key looked up by and for the key now stored. Looked
// up by "A" and saved as "B", both are folded; equal keys are folded once and empty ones are
// skipped.
ORVTargetLookUp::Written ORVTargetLookUp::FoldWritten(const std::vector<ORVData>& key,
                                                      const std::vector<ORVData>& other) const {
    Written written;
    for (const std::vector<ORVData>* values : {&key, &other}) {
        if (values->empty() || (values == &other && !key.empty() && SameKey(key, other))) {
            continue;
        }
        if (const std::optional<uint64_t> folded = FoldedAgain(*values)) {
            written.folded[written.count++] = *folded;
        } else {
            written.unknown = true;
        }
    }
    return written;
}

std::optional<uint64_t> ORVTargetLookUp::FoldedAgain(const std::vector<ORVData>& values) const {
    // Usually a save follows the look-up of the same key, whose fold is still there. It may be
    // empty, which says that the key cannot be folded.
    if (found_ && SameKey(foundKey_, values)) {
        return foundFolded_;
    }
    return Folded(values);
}

void ORVTargetLookUp::TrackOwn(uint64_t before, const Written& written) {
    // Own means exactly one write since the last one known. With ownWrites_ and before at 7, a
    // count of 8 is own, but 9 shows that something else wrote too.
    const bool own = before == ownWrites_ && WriteCount() == before + 1;
    ownWrites_ = WriteCount();
    const bool unknown = !own || written.unknown;
    // Stays set until Committed, and MayFetchAhead refuses new windows for as long.
    uncommittedUnknown_ = uncommittedUnknown_ || unknown;
    for (size_t i = 0; i < written.count; ++i) {
        uncommitted_.Insert(written.folded[i]);
    }
    for (Ahead& next : ahead_) {
        if (unknown || next.writes != before) {
            next.stale = true;
            continue;
        }
        // A window that knew of every write so far stays usable for its other keys: it moves on to
        // the new count and notes the written ones.
        next.writes = WriteCount();
        for (size_t i = 0; i < written.count; ++i) {
            next.written.Insert(written.folded[i]);
        }
    }
}

void ORVTargetLookUp::ForgetWindow() {
    // A preload serves all look-ups and is not given up for a window.
    if (!preloaded_) {
        known_.Clear();
        touched_.Clear();
        window_ = false;
    }
}

void ORVTargetLookUp::ForgetAll() {
    known_.Clear();
    touched_.Clear();
    window_ = preloaded_ = complete_ = false;
}

// Not a mere test: when the count has moved, everything held is forgotten, and look-ups go to the
// database until the next window or preload.
bool ORVTargetLookUp::Stale() {
    if (WriteCount() == writes_) {
        return false;
    }
    ForgetAll();
    return true;
}

void ORVTargetLookUp::Touch(const Written& written) {
    for (size_t i = 0; i < written.count; ++i) {
        touched_.Insert(written.folded[i]);
    }
    if (written.unknown) {
        // Without a fold there is no telling which answer the write changed, so all of them go.
        ForgetAll();
    }
}

ORVObject ORVTargetLookUp::Answer(const Known& known) {
    if (known.several) {
        ORVAdapter::gAddError(ORVWarningAt(__FILE__, __LINE__, kSeveralObjects));
    }
    return class_.AnswerGetObject(known.object);
}

ORVObject ORVTargetLookUp::Find(const std::vector<ORVData>& keyValues) {
    // Set anew by each Find, so that FoldedAgain does not use the key of an earlier look-up that
    // was answered without a fold.
    found_ = (window_ || preloaded_) && !Stale();
    const std::optional<uint64_t> folded = found_ ? Folded(keyValues) : std::nullopt;
    if (found_) {
        foundKey_ = keyValues;
        foundFolded_ = folded;
    }
    if (folded && !touched_.Contains(*folded)) {
        const Known* first = known_.First(*folded);
        if (!first) {
            if (preloaded_ && complete_) {
                return class_.AnswerGetObject(ORVObject());
            }
        } else if (!known_.Next(*first) || window_) {
            // Several preloaded targets alike but for case or blanks: only the database knows which one.
            // Keys asked for in the window are the source's own values: the same values, the same answer.
            for (const Known* known = first; known; known = known_.Next(*known)) {
                // An object with unsaved changes is not given out; the database is asked instead.
                if (SameKey(known->key, keyValues) && !(known->object.IsValid() && known->object.IsModified())) {
                    return Answer(*known);
                }
            }
        }
    }
    // Reached by whatever the held answers could not settle: touched keys, keys that cannot be
    // folded, misses that prove nothing and keys that match only loosely.
    return class_.GetObject(keyIndex_, keyValues, false, 3);
}

// Decides whether the held answers survive a write. If it was the only one since they were noted,
// their count moves on with it, and the caller has to mark the written keys.
bool ORVTargetLookUp::Own(uint64_t before) {
    if (!window_ && !preloaded_) {
        return false;
    }
    if (before != writes_ || WriteCount() != before + 1) {
        // More than the write itself: a hook wrote too.
        ForgetAll();
        return false;
    }
    writes_ = WriteCount();
    return true;
}

void ORVTargetLookUp::Saved(uint64_t before, const std::vector<ORVData>& lookedUpBy, const ORVObject& target,
                            bool inserted, bool ok) {
    if (!TracksOwn() && !window_ && !preloaded_) {
        // No answers to keep good, no window asked ahead: nothing to note (Own would refuse).
        return;
    }
    std::vector<ORVData>& key = targetKey_;
    KeyOf(target, key);
    std::optional<Written> written;
    // The fold is made at most once, and only if one of the steps below needs it.
    const auto folded = [&]() -> const Written& {
        if (!written) {
            written = FoldWritten(lookedUpBy, key);
        }
        return *written;
    };
    // Stands before the test of Own, because windows asked ahead must learn of the write even when
    // no current answers are held.
    if (TracksOwn()) {
        TrackOwn(before, folded());
    }
    if (!Own(before)) {
        return;
    }
    // In a window a written key is simply left to the database from now on. So it is after a
    // failed save, or when the target's key cannot be read.
    if (window_ || !ok || key.empty()) {
        Touch(folded());
        return;
    }
    // The same values fold alike: only a key that moved is folded twice.
    std::optional<uint64_t> kept;
    if (SameKey(key, lookedUpBy)) {
        kept = FoldedAgain(key);
    } else if (Fold(key, folded_) && Fold(lookedUpBy, lookedUpFolded_) && folded_ == lookedUpFolded_) {
        kept = std::hash<std::u16string_view>{}(folded_);
    }
    if (!kept) {
        // The key moved, or cannot be compared.
        Touch(folded());
    } else if (inserted) {
        // An inserted target joins the preload, so that a later look-up of its key finds it. If
        // its fold is known already, the database has to decide between them. An update that keeps
        // its fold changes nothing here.
        if (known_.First(*kept)) {
            touched_.Insert(*kept);
        } else {
            Add(*kept, key, target, false, false);
        }
    }
}

void ORVTargetLookUp::Deleted(uint64_t before, const ORVObject& target) {
    if (!TracksOwn() && !window_ && !preloaded_) {
        return;
    }
    KeyOf(target, targetKey_);
    // There is no second key for a deletion, and FoldWritten skips the empty one. The answer is
    // not removed but its key is touched, so the next look-up asks the database.
    const Written written = FoldWritten(targetKey_, {});
    if (TracksOwn()) {
        TrackOwn(before, written);
    }
    if (Own(before)) {
        Touch(written);
    }
}
