/*
 * Compares null-terminated strings, 16-bit or byte, by code value, by upper or lower case, or by a
 * table of weights. The Compare overloads turn null into an empty string and hand the walk to a
 * few shared templates, which take the two unit types as parameters. The table classes differ in
 * how their constructors rewrite the weights; after that a comparison just reads the table. The
 * result is negative, zero or positive, and its size carries no meaning, since some overloads give
 * a plain difference and others -1, 0 or 1.
 */
#include "KXCollator.h"

#include <string>

#include "KXUnicode.h"

namespace {

// A null pointer compares like an empty string, so the walks below can read the first unit without
// a test.
const char16_t* OrEmpty(const char16_t* text) {
    return text ? text : u"";
}
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

// A byte as a UTF-16 unit the way a signed 8-bit character widens: 0x80 to 0xFF become U+FF80 to U+FFFF.
char16_t WidenSigned(char byte) {
    // The step through signed char gives the same result where plain char is unsigned: 0xE9
    // becomes -23 and then U+FFE9.
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(byte)));
}

// Units as table indices: bytes count as 0 to 255.
unsigned Unit(char16_t unit) {
    return unit;
}
unsigned Unit(char byte) {
    // Without the cast a byte such as 0xE9 could be negative and index in front of the table.
    return static_cast<unsigned char>(byte);
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

unsigned AsciiLower(unsigned char byte) {
    // Folds the 26 ASCII letters and leaves other bytes alone, so bytes from 0x80 up compare by
    // value: 'A' (65) gives 97, 0xC9 stays 0xC9.
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

template <class L, class R>
int CompareWeights(const unsigned short* weights, const L* left, const R* right) {
    // Both ends are tested before the weights, so neither pointer passes its terminator, even if
    // some unit shares the terminator's weight.
    while (*left && *right && weights[Unit(*left)] == weights[Unit(*right)]) {
        ++left;
        ++right;
    }
    // The terminator has a weight too, so a string that ends first is ranked by weights[0] against
    // the other side's next weight. Both weights fit 16 bits, so the subtraction cannot overflow
    // an int.
    return static_cast<int>(weights[Unit(*left)]) - static_cast<int>(weights[Unit(*right)]);
}

// The small-table walk; `mapLeft` and `mapRight` give the weight of a unit of their side.
template <class L, class R, class MapL, class MapR>
int CompareSmallWeights(const L* left, const R* right, MapL mapLeft, MapR mapRight) {
    // Reaching the end of either string leaves the loop with 0, so "ab" and "abc" compare equal
    // here.
    for (; *left && *right; ++left, ++right) {
        const int l = mapLeft(*left);
        const int r = mapRight(*right);
        if (l != r) {
            return l - r;
        }
        // The weights are equal at this point. A shared weight of 0 ends the comparison as a
        // terminator would, whatever units follow.
        if (l == 0) {
            break;
        }
    }
    return 0;
}

// Small-table weights: signed on the wide side, where units from 256 up stand for themselves, and
// unsigned on the byte side.
int WideSmallWeight(const char* weights, char16_t unit) {
    return unit < 256 ? static_cast<int>(static_cast<signed char>(weights[unit])) : static_cast<int>(unit);
}
int ByteSmallWeight(const char* weights, char byte) {
    return static_cast<unsigned char>(weights[Unit(byte)]);
}

// Equal units go on; different ones are compared in upper case.
template <class R>
int CompareUpperCase(const char16_t* left, const R* right, char16_t (*widen)(R)) {
    for (;; ++left, ++right) {
        char16_t l = *left;
        char16_t r = widen(*right);
        // The terminator is looked for among equal units, where both strings end together. Equal
        // units also skip the two case conversions.
        if (l == r) {
            if (l == 0) {
                return 0;
            }
            continue;
        }
        // 'a' against 'B' becomes 65 - 66 = -1, while 'a' against 'A' becomes equal and the walk
        // goes on.
        l = KXtowupper(l);
        r = KXtowupper(r);
        if (l != r) {
            return static_cast<int>(l) - static_cast<int>(r);
        }
    }
}

char16_t SameUnit(char16_t unit) {
    return unit;
}

}  // namespace

int KXCollator::Compare(const char16_t* left, const char* right) const {
    right = OrEmpty(right);
    std::u16string wide;
    for (; *right; ++right) {
        // Each byte gives one unit, with no decoding of multi-byte characters, so the wide copy
        // has the length of the byte string.
        wide.push_back(WidenSigned(*right));
    }
    // Passes on to the wide overload, which therefore decides the order. The copy lives until the
    // call returns.
    return Compare(left, wide.c_str());
}

// ---------------------------------------------------------------------------------------------
// Collating tables

template <>
void KXCollatingTable<unsigned short>::IgnoreCase() noexcept {
    // It is the weight that is folded, not the index: a unit whose weight is 'e' ends with the
    // weight 'E', whichever unit it is.
    for (auto& w : weights_) {
        w = KXtowupper(static_cast<char16_t>(w));
    }
}

template <>
void KXCollatingTable<unsigned short>::IgnoreAccent() noexcept {
    for (uint32_t u = 0; u < kSize; ++u) {
        // A unit that is its own base keeps its weight. The others copy the weight their base has
        // at that moment, including changes made by an earlier step.
        const char16_t base = KXUnicode::GetEquivalentChar(static_cast<char16_t>(u));
        if (base != u) {
            weights_[u] = weights_[base];
        }
    }
}

template <>
void KXCollatingTable<char>::IgnoreCase() noexcept {
    // The weights themselves take their upper case, as in the 16-bit table, so that a letter that took its
    // base letter's weight ends at the capital's.
    for (auto& w : weights_) {
        const auto weight = static_cast<unsigned char>(w);
        if (weight >= 'a' && weight <= 'z') {
            w = static_cast<char>(weight - ('a' - 'A'));
        }
    }
}

template <>
void KXCollatingTable<char>::IgnoreAccent() noexcept {
    for (unsigned b = 0; b < kSize; ++b) {
        // A base beyond Latin-1 has no byte: cutting it to its low byte would make the low line equal
        // the digit 2 and the grave accent end the string.
        const char16_t base = KXUnicode::GetEquivalentChar(static_cast<char16_t>(b));
        if (base != b && base < kSize) {
            weights_[b] = weights_[base];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Binary collators

int KXBinaryCollator::Compare(const char16_t* left, const char16_t* right) const {
    left = OrEmpty(left);
    right = OrEmpty(right);
    // Testing one side for the end is enough, because equal units mean that the other side has not
    // ended either.
    while (*left && *left == *right) {
        ++left;
        ++right;
    }
    return Sign(static_cast<int>(*left) - static_cast<int>(*right));
}

int KXBinaryCollator::Compare(const char16_t* left, const char* right) const {
    left = OrEmpty(left);
    right = OrEmpty(right);
    for (;; ++left, ++right) {
        const char16_t l = *left;
        const char16_t r = WidenSigned(*right);
        // Bytes are widened with their sign, so the byte 0xE9 equals U+FFE9 and not U+00E9.
        if (l != r || l == 0) {
            return static_cast<int>(l) - static_cast<int>(r);
        }
    }
}

int KXBinaryCollator::Compare(const char* left, const char* right) const {
    left = OrEmpty(left);
    right = OrEmpty(right);
    while (*left && *left == *right) {
        ++left;
        ++right;
    }
    // Compared as 0 to 255, so 0xE9 sorts after 'z' even where plain char is signed.
    return Sign(static_cast<int>(Unit(*left)) - static_cast<int>(Unit(*right)));
}

int KXBinaryIgnoreCaseCollator::Compare(const char16_t* left, const char16_t* right) const {
    return CompareUpperCase(OrEmpty(left), OrEmpty(right), &SameUnit);
}

int KXBinaryIgnoreCaseCollator::Compare(const char16_t* left, const char* right) const {
    return CompareUpperCase(OrEmpty(left), OrEmpty(right), &WidenSigned);
}

int KXBinaryIgnoreCaseCollator::Compare(const char* left, const char* right) const {
    left = OrEmpty(left);
    right = OrEmpty(right);
    for (;; ++left, ++right) {
        // Bytes fold to lower case and the wide walk to upper case, which matters for characters
        // between 'Z' and 'a': '_' (95) sorts before 'a' (97) here, but after it there, where 'a'
        // counts as 65.
        const unsigned l = AsciiLower(static_cast<unsigned char>(*left));
        const unsigned r = AsciiLower(static_cast<unsigned char>(*right));
        if (l != r || l == 0) {
            return static_cast<int>(l) - static_cast<int>(r);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Table collators

int KXTableCollator::Compare(const char16_t* left, const char16_t* right) const {
    return CompareWeights(Weights(), OrEmpty(left), OrEmpty(right));
}

int KXTableCollator::Compare(const char16_t* left, const char* right) const {
    // A byte indexes the table by its value from 0 to 255, without the sign extension of the
    // binary collators: 0xE9 uses the weight of U+00E9.
    return CompareWeights(Weights(), OrEmpty(left), OrEmpty(right));
}

int KXTableCollator::Compare(const char* left, const char* right) const {
    return CompareWeights(Weights(), OrEmpty(left), OrEmpty(right));
}

KXTableIgnoreCaseCollator::KXTableIgnoreCaseCollator() {
    IgnoreCase();
}
KXTableIgnoreAccentCollator::KXTableIgnoreAccentCollator() {
    IgnoreAccent();
}
KXTableIgnoreCaseAndAccentCollator::KXTableIgnoreCaseAndAccentCollator() {
    // An accented small letter first takes its base letter's weight, then that weight is folded: é
    // goes to 'e' and on to 'E'.
    IgnoreAccent();
    IgnoreCase();
}
KXTableSortCaseCollator::KXTableSortCaseCollator() {
    SortCase();
}
KXTableSortAccentCollator::KXTableSortAccentCollator() {
    SortAccent();
}
KXTableSortCaseAndAccentCollator::KXTableSortCaseAndAccentCollator() {
    SortCase();
    SortAccent();
}

// ---------------------------------------------------------------------------------------------
// Small-table collators

int KXSmallTableCollator::Compare(const char16_t* left, const char16_t* right) const {
    const auto wide = [w = Weights()](char16_t u) { return WideSmallWeight(w, u); };
    return CompareSmallWeights(OrEmpty(left), OrEmpty(right), wide, wide);
}

int KXSmallTableCollator::Compare(const char16_t* left, const char* right) const {
    // The pointer is fetched once and captured by value, so both lambdas read the same table.
    const char* w = Weights();
    return CompareSmallWeights(
        OrEmpty(left), OrEmpty(right), [w](char16_t u) { return WideSmallWeight(w, u); },
        [w](char b) { return ByteSmallWeight(w, b); });
}

int KXSmallTableCollator::Compare(const char* left, const char* right) const {
    const auto byte = [w = Weights()](char b) { return ByteSmallWeight(w, b); };
    return CompareSmallWeights(OrEmpty(left), OrEmpty(right), byte, byte);
}

KXSmallTableIgnoreCaseCollator::KXSmallTableIgnoreCaseCollator() {
    IgnoreCase();
}
KXSmallTableIgnoreAccentCollator::KXSmallTableIgnoreAccentCollator() {
    IgnoreAccent();
}
KXSmallTableIgnoreCaseAndAccentCollator::KXSmallTableIgnoreCaseAndAccentCollator() {
    // Same order as in the 16-bit class: base letter first, then the capital's weight.
    IgnoreAccent();
    IgnoreCase();
}
KXSmallTableSortCaseCollator::KXSmallTableSortCaseCollator() {
    SortCase();
}
KXSmallTableSortAccentCollator::KXSmallTableSortAccentCollator() {
    SortAccent();
}
KXSmallTableSortCaseAndAccentCollator::KXSmallTableSortCaseAndAccentCollator() {
    SortCase();
    SortAccent();
}
