// Sets of 16-bit units as sorted lists of half-open ranges, the currency of the regular-expression
// engine: a character set of a pattern, the units of an automaton transition, the transition table of
// a compiled state.
//
//   KXUWCharSet set;
//   set.AddRange(u'a', u'z');      // inclusive bounds
//   set.DelChar(u'm');
//   set.GetCount();                // 25
//   std::wcout << set;             // [a-ln-z]
//
// - KXLookupTable<K, V> holds ranges [from, to) with a value each and a default value for every key
//   that no range covers. Ranges stay sorted, non-empty and disjoint, and two ranges that touch never
//   carry the same value (they are merged). A lookup is one binary search.
// - KXRangeSet<K> is a lookup table used as a set: every range has the value true.
// - KXUWCharSet adds members with inclusive bounds. Since the exclusive end is 16 bits wide, the unit
//   0xFFFF can never be a member: adding it adds nothing, and the full set is [0x0000, 0xFFFF).
// - Printing: "." for the full set (a range from 0 ending at 0xFFFE or above); else the members in
//   brackets, or "^" and the complement within 0x0000 to 0xFFFE when 0x8000 units or more are members.
//   A run of one unit prints as that unit, of two as both, of more as first-last; units from 0x20 to
//   0xFF print as themselves, except "[", "\" and "]", which take a backslash; others print as
//   "\x" and four upper-case hexadecimal digits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

template <class K, class V>
struct KXLookupRange {
    K from;  // first key of the range
    K to;    // first key after the range
    V value;

    bool operator==(const KXLookupRange&) const = default;
};

template <class K, class V>
class KXLookupTable {
public:
    using Range = KXLookupRange<K, V>;
    using const_iterator = typename std::vector<Range>::const_iterator;

    explicit KXLookupTable(V defaultValue = V()) : default_(defaultValue) { ranges_.reserve(16); }

    // The value of the range that covers the key, else the default.
    V Lookup(K key) const noexcept {
        const Range* range = Find(key);
        return range ? range->value : default_;
    }
    const Range* Find(K key) const noexcept {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), key,
                                   [](K k, const Range& r) { return k < r.to; });
        return it != ranges_.end() && !(key < it->from) ? &*it : nullptr;
    }

    // The keys of [from, to) take the value; every other key keeps its own.
    void Set(K from, K to, V value);
    // The keys of [from, to) fall back to the default.
    void Del(K from, K to);
    void Clear() noexcept { ranges_.clear(); }

    bool IsEmpty() const noexcept { return ranges_.empty(); }
    size_t GetRangeCount() const noexcept { return ranges_.size(); }
    const Range& operator[](size_t index) const noexcept { return ranges_[index]; }
    const_iterator GetBegin() const noexcept { return ranges_.begin(); }
    const_iterator GetEnd() const noexcept { return ranges_.end(); }
    const_iterator begin() const noexcept { return ranges_.begin(); }
    const_iterator end() const noexcept { return ranges_.end(); }
    V GetDefault() const noexcept { return default_; }

    bool operator==(const KXLookupTable& other) const noexcept { return ranges_ == other.ranges_; }

private:
    // The index of the first range that ends after the key.
    size_t FirstEndingAfter(K key) const noexcept {
        return static_cast<size_t>(std::upper_bound(ranges_.begin(), ranges_.end(), key,
                                                    [](K k, const Range& r) { return k < r.to; }) -
                                   ranges_.begin());
    }
    // Merges the range at index with neighbours that touch it and carry its value.
    void MergeAround(size_t index);
    // Cuts [from, to) out of the ranges; returns where the cut was.
    size_t Cut(K from, K to);

    std::vector<Range> ranges_;
    V default_;
};

template <class K, class V>
size_t KXLookupTable<K, V>::Cut(K from, K to) {
    size_t i = FirstEndingAfter(from);
    if (i < ranges_.size() && ranges_[i].from < from) {
        if (to < ranges_[i].to) {
            // [from, to) lies strictly inside: split in two.
            Range right{to, ranges_[i].to, ranges_[i].value};
            ranges_[i].to = from;
            ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(i) + 1, right);
            return i + 1;
        }
        ranges_[i].to = from;
        ++i;
    }
    size_t j = i;
    while (j < ranges_.size() && !(to < ranges_[j].to)) {
        ++j;
    }
    if (j < ranges_.size() && ranges_[j].from < to) {
        ranges_[j].from = to;
    }
    ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(i), ranges_.begin() + static_cast<ptrdiff_t>(j));
    return i;
}

template <class K, class V>
void KXLookupTable<K, V>::Set(K from, K to, V value) {
    if (!(from < to)) {
        return;
    }
    const size_t at = Cut(from, to);
    ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(at), Range{from, to, value});
    MergeAround(at);
}

template <class K, class V>
void KXLookupTable<K, V>::Del(K from, K to) {
    if (from < to) {
        Cut(from, to);
    }
}

template <class K, class V>
void KXLookupTable<K, V>::MergeAround(size_t index) {
    if (index + 1 < ranges_.size() && ranges_[index].to == ranges_[index + 1].from &&
        ranges_[index].value == ranges_[index + 1].value) {
        ranges_[index].to = ranges_[index + 1].to;
        ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(index) + 1);
    }
    if (index > 0 && ranges_[index - 1].to == ranges_[index].from &&
        ranges_[index - 1].value == ranges_[index].value) {
        ranges_[index - 1].to = ranges_[index].to;
        ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(index));
    }
}

template <class K>
class KXRangeSet {
public:
    using Table = KXLookupTable<K, bool>;
    using Range = typename Table::Range;
    using const_iterator = typename Table::const_iterator;

    KXRangeSet() : table_(false) {}

    void Add(K from, K to) { table_.Set(from, to, true); }
    void Del(K from, K to) { table_.Del(from, to); }
    void Clear() noexcept { table_.Clear(); }

    bool IsEmpty() const noexcept { return table_.IsEmpty(); }
    bool IsInSet(K key) const noexcept { return table_.Find(key) != nullptr; }
    // The number of member keys, summed in the width of K.
    K GetKeyLength() const noexcept {
        K n = 0;
        for (const Range& r : table_) {
            n = static_cast<K>(n + (r.to - r.from));
        }
        return n;
    }
    size_t GetRangeCount() const noexcept { return table_.GetRangeCount(); }
    const Range& operator[](size_t index) const noexcept { return table_[index]; }
    const_iterator GetBegin() const noexcept { return table_.GetBegin(); }
    const_iterator GetEnd() const noexcept { return table_.GetEnd(); }
    const_iterator begin() const noexcept { return table_.begin(); }
    const_iterator end() const noexcept { return table_.end(); }

    KXRangeSet& operator|=(const KXRangeSet& other) {
        if (&other != this) {
            for (const Range& r : other) {
                Add(r.from, r.to);
            }
        }
        return *this;
    }
    KXRangeSet& operator/=(const KXRangeSet& other) {
        if (&other == this) {
            Clear();
            return *this;
        }
        for (const Range& r : other) {
            Del(r.from, r.to);
        }
        return *this;
    }
    KXRangeSet& operator&=(const KXRangeSet& other) {
        if (&other == this) {
            return *this;
        }
        const KXRangeSet copy(*this);
        Clear();
        ComputeIntersection(table_, copy.table_, other.table_);
        return *this;
    }

    // Adds to result every overlap of a range of a with a range of b, in one pass over both.
    static void ComputeIntersection(Table& result, const Table& a, const Table& b) {
        auto x = a.begin();
        auto y = b.begin();
        while (x != a.end() && y != b.end()) {
            const K from = std::max(x->from, y->from);
            const K to = std::min(x->to, y->to);
            if (from < to) {
                result.Set(from, to, true);
            }
            if (x->to < y->to) {
                ++x;
            } else {
                ++y;
            }
        }
    }
    // This set becomes the intersection of a and b, which is then taken out of both: afterwards the
    // three are pairwise disjoint and their union is the old union of a and b.
    void ComputeDifference(KXRangeSet& a, KXRangeSet& b) {
        Clear();
        ComputeIntersection(table_, a.table_, b.table_);
        a /= *this;
        b /= *this;
    }

    bool operator==(const KXRangeSet& other) const noexcept { return table_ == other.table_; }
    // Lexicographic over the ranges: the smaller start first, then the smaller value, then the
    // smaller end; a list that is a prefix of the other is less.
    bool operator<(const KXRangeSet& other) const noexcept {
        return std::lexicographical_compare(begin(), end(), other.begin(), other.end(),
                                            [](const Range& p, const Range& q) {
                                                if (p.from != q.from) {
                                                    return p.from < q.from;
                                                }
                                                if (p.value != q.value) {
                                                    return p.value < q.value;
                                                }
                                                return p.to < q.to;
                                            });
    }
    // Whether the two sets share a key.
    bool operator&(const KXRangeSet& other) const noexcept {
        auto x = begin();
        auto y = other.begin();
        while (x != end() && y != other.end()) {
            if (std::max(x->from, y->from) < std::min(x->to, y->to)) {
                return true;
            }
            if (x->to < y->to) {
                ++x;
            } else {
                ++y;
            }
        }
        return false;
    }

private:
    Table table_;
};

class KXUWCharSet : public KXRangeSet<uint16_t> {
public:
    static constexpr uint16_t kNoUnit = 0xFFFF;  // never a member

    KXUWCharSet() = default;
    explicit KXUWCharSet(char c) { AddChar(c); }
    explicit KXUWCharSet(uint16_t unit) { AddChar(unit); }
    explicit KXUWCharSet(char16_t unit) { AddChar(unit); }

    void AddChar(char c) { AddChar(static_cast<uint16_t>(static_cast<unsigned char>(c))); }
    void AddChar(uint16_t unit) { AddRange(unit, unit); }
    void AddChar(char16_t unit) { AddRange(unit, unit); }
    // Both bounds included; a range reaching 0xFFFF stops before it.
    void AddRange(uint16_t first, uint16_t last) {
        if (first <= last && first != kNoUnit) {
            Add(first, last == kNoUnit ? kNoUnit : static_cast<uint16_t>(last + 1));
        }
    }
    void DelChar(char c) { DelChar(static_cast<uint16_t>(static_cast<unsigned char>(c))); }
    void DelChar(uint16_t unit) { DelRange(unit, unit); }
    void DelChar(char16_t unit) { DelRange(unit, unit); }
    void DelRange(uint16_t first, uint16_t last) {
        if (first <= last && first != kNoUnit) {
            Del(first, last == kNoUnit ? kNoUnit : static_cast<uint16_t>(last + 1));
        }
    }
    // Every unit from 0x0000 to 0xFFFE.
    void AddAllChars() { Add(0, kNoUnit); }

    unsigned GetCount() const noexcept { return GetKeyLength(); }
    bool IsInSet(char c) const noexcept {
        return KXRangeSet::IsInSet(static_cast<uint16_t>(static_cast<unsigned char>(c)));
    }
    bool IsInSet(uint16_t unit) const noexcept { return KXRangeSet::IsInSet(unit); }
    bool IsInSet(char16_t unit) const noexcept { return KXRangeSet::IsInSet(unit); }
};

// The printed forms of the dumps.
void KXPrintUnit(std::wostream& out, uint16_t unit);
// The inclusive run from first to last: "a", "ab" or "a-z".
void KXPrintUnitRun(std::wostream& out, uint16_t first, uint16_t last);
std::wostream& operator<<(std::wostream& out, const KXRangeSet<uint16_t>& set);
