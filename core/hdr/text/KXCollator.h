// Collators: the order of two strings for sorting and searching. Binary collators compare code units;
// table collators compare 16-bit weights looked up per UTF-16 unit; small-table collators compare 8-bit
// weights of the units below 256. Variants prepare their weights so that case, accents or both are
// ignored.
//
// Collators are counted objects, used through KXSmartPtrToConst<KXCollator>. Comparison only reads the
// weights, so one collator serves any number of threads; weights are prepared before it is shared.
// A null string compares as an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KXRefCount.h"

class KXCollator : public virtual KXCollatorRefCount {
public:
    virtual int Compare(const char16_t* left, const char16_t* right) const = 0;
    // Unless a collator knows better, the bytes are widened as signed 8-bit values (0x80 to 0xFF stand
    // for U+FF80 to U+FFFF) and the two-wide-strings form decides.
    virtual int Compare(const char16_t* left, const char* right) const;
    virtual int Compare(const char* left, const char* right) const = 0;
};

// Weights indexed by unit: 65536 16-bit weights (W = unsigned short), or 256 8-bit weights indexed by
// the byte taken as unsigned (W = char). A new table is the identity. Copies take the weights, never
// the count.
template <class W>
class KXCollatingTable : public virtual KXCollatorRefCount {
public:
    using Index = std::make_unsigned_t<W>;
    static constexpr size_t kSize = size_t{1} << (8 * sizeof(W));

    KXCollatingTable() noexcept { InitToDefault(); }

    W Get(Index index) const noexcept { return weights_[index]; }
    void Set(Index index, W weight) noexcept { weights_[index] = weight; }
    void InitToDefault() noexcept {
        for (size_t i = 0; i < kSize; ++i) {
            weights_[i] = static_cast<W>(i);
        }
    }
    // The weights stay as they are: the tables do not follow the user's locale.
    void InitFromLocale() noexcept {}
    // Every weight takes its upper case (KXtowupper; in the 8-bit table the ASCII letters only).
    void IgnoreCase() noexcept;
    // A unit takes the weight of its base character (KXUnicode::GetEquivalentChar); in the 8-bit table
    // only where the base is a byte.
    void IgnoreAccent() noexcept;
    // Case and accents already sort by code unit: nothing to prepare.
    void SortCase() noexcept {}
    void SortAccent() noexcept {}

protected:
    const W* Weights() const noexcept { return weights_; }

private:
    W weights_[kSize];
};

template <>
void KXCollatingTable<unsigned short>::IgnoreCase() noexcept;
template <>
void KXCollatingTable<unsigned short>::IgnoreAccent() noexcept;
template <>
void KXCollatingTable<char>::IgnoreCase() noexcept;
template <>
void KXCollatingTable<char>::IgnoreAccent() noexcept;

// wcscmp order; byte strings compare as unsigned bytes. Results are -1, 0 or 1, except in the mixed
// form, which gives the difference of the first two units that differ.
class KXBinaryCollator : public KXCollator {
public:
    int Compare(const char16_t* left, const char16_t* right) const override;
    int Compare(const char16_t* left, const char* right) const override;
    int Compare(const char* left, const char* right) const override;
};

// Wide strings compare units mapped to upper case where they differ; byte strings compare ASCII
// letters folded to lower case, as the Windows run-time library's _stricmp does, so that names sort
// as they always did.
class KXBinaryIgnoreCaseCollator : public KXCollator {
public:
    int Compare(const char16_t* left, const char16_t* right) const override;
    int Compare(const char16_t* left, const char* right) const override;
    int Compare(const char* left, const char* right) const override;
};

// Compares weights unit by unit; the result is the difference of the first two weights that differ
// (the terminator weighs 0), so a string sorts before the longer strings that begin with it.
class KXTableCollator : public KXCollator, public KXCollatingTable<unsigned short> {
public:
    int Compare(const char16_t* left, const char16_t* right) const override;
    int Compare(const char16_t* left, const char* right) const override;
    int Compare(const char* left, const char* right) const override;
};

class KXTableIgnoreCaseCollator : public KXTableCollator {
public:
    KXTableIgnoreCaseCollator();
};
class KXTableIgnoreAccentCollator : public KXTableCollator {
public:
    KXTableIgnoreAccentCollator();
};
class KXTableIgnoreCaseAndAccentCollator : public KXTableCollator {
public:
    KXTableIgnoreCaseAndAccentCollator();
};
class KXTableSortCaseCollator : public KXTableCollator {
public:
    KXTableSortCaseCollator();
};
class KXTableSortAccentCollator : public KXTableCollator {
public:
    KXTableSortAccentCollator();
};
class KXTableSortCaseAndAccentCollator : public KXTableCollator {
public:
    KXTableSortCaseAndAccentCollator();
};

// Maps units below 256 through 8-bit weights (wider units stand for themselves) and stops at the end of
// the shorter string: a string and a longer one that begins with it compare equal. Weights count as
// signed on the wide side and unsigned on the byte side.
class KXSmallTableCollator : public KXCollator, public KXCollatingTable<char> {
public:
    int Compare(const char16_t* left, const char16_t* right) const override;
    int Compare(const char16_t* left, const char* right) const override;
    int Compare(const char* left, const char* right) const override;
};

class KXSmallTableIgnoreCaseCollator : public KXSmallTableCollator {
public:
    KXSmallTableIgnoreCaseCollator();
};
class KXSmallTableIgnoreAccentCollator : public KXSmallTableCollator {
public:
    KXSmallTableIgnoreAccentCollator();
};
class KXSmallTableIgnoreCaseAndAccentCollator : public KXSmallTableCollator {
public:
    KXSmallTableIgnoreCaseAndAccentCollator();
};
class KXSmallTableSortCaseCollator : public KXSmallTableCollator {
public:
    KXSmallTableSortCaseCollator();
};
class KXSmallTableSortAccentCollator : public KXSmallTableCollator {
public:
    KXSmallTableSortAccentCollator();
};
class KXSmallTableSortCaseAndAccentCollator : public KXSmallTableCollator {
public:
    KXSmallTableSortCaseAndAccentCollator();
};
