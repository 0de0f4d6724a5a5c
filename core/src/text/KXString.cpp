/*
 * Implements a UTF-16 string whose copies share one reference-counted block until one of them is
 * changed. A changing operation first gets a block it may write to through ResizeCapacity, holds
 * the previous block in a Detached while it copies, and finishes with SetLength, which keeps
 * length and terminator in step. Empty strings point to one static block, so the units can be read
 * without a null check. Searches go by the stored length, while plain comparison stops at the
 * first 0 unit. Positions and counts are 32-bit, and larger sizes are computed in 64 bits so that
 * GrownCapacity can refuse them.
 */
#include "KXString.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>

#include "KXCollator.h"
#include "KXUnicode.h"

// Constant initialisation makes the block ready before any constructor runs, so strings with
// static lifetime can point to it whatever the order of initialisation.
constinit KXString::EmptyData KXString::glbEmptyData = {{0, 1, 0}, 0};

namespace {

using Traits = std::char_traits<char16_t>;
using View = std::u16string_view;

// Lengths stay below npos, and a block stays addressable with 32-bit counts.
constexpr uint64_t kMaxCapacity = 0xFFFFFFFE;

size_t LengthOf(const char16_t* text) {
    return text ? Traits::length(text) : 0;
}

uint32_t ToPosition(size_t p) {
    return p == View::npos ? KXString::npos : static_cast<uint32_t>(p);
}

// Room for n units, growing by half at least.
uint64_t GrownCapacity(uint64_t capacity, uint64_t n) {
    if (n > kMaxCapacity) {
        throw std::length_error("KXString: text too long");
    }
    // A capacity of 10 asked for 11 becomes 15, asked for 40 becomes 40, and asked for 4 stays 10.
    // It never shrinks.
    if (capacity < n) {
        capacity = std::max(capacity + capacity / 2, n);
    }
    return std::clamp<uint64_t>(capacity, 1, kMaxCapacity);
}

// The share count starts at 0 for the one string that takes the block, so the taker adds nothing
// to it. Length and first terminator are set here, which makes the block a valid empty text at
// once.
KXString::DataDef* NewBlock(uint64_t capacity) {
    void* memory = ::operator new(static_cast<size_t>(2 * capacity + 14));
    auto* block = new (memory) KXString::DataDef;
    block->capacity = static_cast<uint32_t>(capacity);
    block->shareCount.store(0, std::memory_order_relaxed);
    block->length = 0;
    block->Units()[0] = 0;
    return block;
}

// wcscmp: the sign of the first difference, up to the first terminator.
int CompareUnits(const char16_t* left, const char16_t* right) {
    // Units are compared by value, without regard to language. "ab" against "abc" stops at 0
    // against 'c' and gives -1. Surrogates sort below U+E000, so the order is not strictly that of
    // code points.
    while (*left && *left == *right) {
        ++left;
        ++right;
    }
    return (*left > *right) - (*left < *right);
}

// The process-wide collators behind the compare flags, made at their first use.
template <class Collator>
const KXCollator& SharedCollator() {
    // Each collator type has its own static, made once even when threads race for it.
    static const KXSmartPtrToConst<KXCollator> collator(new Collator);
    return *collator;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Buffer

void KXString::Free(DataDef* data) noexcept {
    // Mirrors NewBlock, which put the object into raw memory: the destructor runs first, then the
    // memory goes back. A plain delete would not match that allocation.
    data->~DataDef();
    ::operator delete(data);
}

// Moves the string to a new block and returns the old one, which the caller must release once it
// has finished reading from it. Without keepText the new block is empty and the caller fills it.
// The capacity never falls below the old one, so kept text fits.
KXString::DataDef* KXString::Reallocate(uint64_t n, bool keepText) {
    DataDef* old = data_;
    // Allocated before the old block is let go, so that a failure leaves the string as it was.
    DataDef* block = NewBlock(GrownCapacity(old->capacity, n));
    if (keepText) {
        std::memcpy(block->Units(), old->Units(), size_t{old->length} * sizeof(char16_t));
        block->length = old->length;
        block->Units()[old->length] = 0;
    }
    data_ = block;
    return old;
}

bool KXString::Owns(const char16_t* text) const noexcept {
    const char16_t* units = data_->Units();
    // std::less orders pointers into unrelated blocks too, where a plain < promises nothing. The
    // unit at index capacity counts as inside.
    return !std::less<const char16_t*>()(text, units) &&
           !std::less<const char16_t*>()(units + data_->capacity, text);
}

// The caller must already hold a block of its own with room for the terminator at this index;
// nothing is checked here.
void KXString::SetLength(uint32_t length) noexcept {
    data_->length = length;
    data_->Units()[length] = 0;
}

// ---------------------------------------------------------------------------------------------
// Construction and assignment

KXString::KXString(const char16_t* text, uint32_t) : data_(&glbEmptyData.head) {
    // Assign releases the block it finds, so data_ has to point to a valid one beforehand.
    Assign(text);
}

KXString::KXString(char16_t unit) : data_(&glbEmptyData.head) {
    *this += unit;
}

KXString::KXString(char16_t unit, uint32_t count, uint32_t) : data_(&glbEmptyData.head) {
    if (count == 0) {
        return;
    }
    // The capacity that appending one unit at a time would reach, without the reallocations.
    uint64_t capacity = 2;
    // For a count of 5 the capacity runs 2, 3, 4, 6 and stops, as five units and the terminator
    // need 6. A count too large for a block ends in the length_error of GrownCapacity.
    while (capacity < uint64_t{count} + 1) {
        capacity = GrownCapacity(capacity, capacity + 1);
    }
    data_ = NewBlock(capacity);
    Traits::assign(data_->Units(), count, unit);
    SetLength(count);
}

KXString::KXString(const std::u16string& text) : data_(&glbEmptyData.head) {
    // Only the units before the first 0 are taken, since the text is measured again from its
    // pointer.
    Assign(text.c_str());
}

KXString& KXString::operator=(KXString&& other) noexcept {
    // Without this check a move onto itself would leave the string empty.
    if (this != &other) {
        DataDef* old = data_;
        data_ = other.data_;
        other.data_ = &glbEmptyData.head;
        Release(old);
    }
    return *this;
}

KXString& KXString::operator=(char16_t unit) {
    // The count must be given, as a single unit has no terminator to measure to.
    return Assign(&unit, 1);
}

KXString& KXString::Assign(const KXString& other) noexcept {
    // No text is copied: both strings hold the same block afterwards. If they already do, the
    // share count must stay as it is.
    if (data_ != other.data_) {
        Share(other.data_);
        DataDef* old = data_;
        data_ = other.data_;
        Release(old);
    }
    return *this;
}

KXString& KXString::Assign(const char16_t* text, uint32_t count, uint32_t) {
    // A count of 0 means "up to the terminator", not "nothing". Callers that may arrive at a count
    // of 0 have to catch it themselves, as SubStr does.
    const size_t n = count ? count : LengthOf(text);
    if (!text || n == 0) {
        Clear();
        return *this;
    }
    // The text may lie in this string's own buffer: the old block lives until it is copied, and a
    // copy within one block moves.
    Detached old{ResizeCapacity(uint64_t{n} + 1, false)};
    Traits::move(data_->Units(), text, n);
    SetLength(static_cast<uint32_t>(n));
    return *this;
}

KXString::operator std::u16string() const {
    return std::u16string(c_str());
}

void KXString::Clear() noexcept {
    // The block is let go along with its capacity, so later text needs a new one.
    Release(data_);
    data_ = &glbEmptyData.head;
}

void KXString::Set(uint32_t index, char16_t unit) {
    // Beyond the length the unit would land on the terminator or outside the block.
    if (index >= Length()) {
        return;
    }
    // No more room is needed, but the block may be shared with other strings, which must not see
    // the change. Storing 0 leaves the length alone, although comparison will then stop at that
    // unit.
    Detached old{ResizeCapacity(Length())};
    data_->Units()[index] = unit;
}

void KXString::Reserve(uint32_t n) {
    Detached old{ResizeCapacity(n)};
}

// ---------------------------------------------------------------------------------------------
// Changing operations

KXString& KXString::AppendGrowing(const char16_t* text, size_t n) {
    if (!text || n == 0) {
        return *this;
    }
    const uint32_t length = Length();
    // The sum is formed in 64 bits so that it cannot wrap to a small request. Length 3 plus 4
    // units asks for 8, terminator included.
    Detached old{ResizeCapacity(uint64_t{length} + n + 1)};
    Traits::move(data_->Units() + length, text, n);
    SetLength(static_cast<uint32_t>(length + n));
    return *this;
}

KXString& KXString::Append(const KXString& other) {
    return Append(other.c_str());
}

KXString& KXString::Insert(uint32_t position, const char16_t* text) {
    const size_t n = LengthOf(text);
    if (n == 0) {
        return *this;
    }
    const uint32_t length = Length();
    // A position at or past the end appends. AppendGrowing copes with text from this string's own
    // buffer, so the check for that comes after.
    if (position >= length) {
        return Append(text, static_cast<uint32_t>(n));
    }
    if (Owns(text)) {
        // Moving the tail would move the text too.
        const KXString copy(text);
        return Insert(position, copy.c_str());
    }
    Detached old{ResizeCapacity(uint64_t{length} + n + 1)};
    char16_t* units = data_->Units();
    // The tail goes first, or the new text would overwrite it. Inserting "cd" at 2 into "abef"
    // moves "ef" to 4, then fills 2 and 3. The ranges can overlap, hence a move.
    Traits::move(units + position + n, units + position, length - position);
    Traits::copy(units + position, text, n);
    SetLength(static_cast<uint32_t>(length + n));
    return *this;
}

KXString& KXString::Insert(uint32_t position, const KXString& other) {
    return Insert(position, other.c_str());
}

KXString& KXString::Insert(uint32_t position, char16_t unit) {
    // The 0 behind the unit lets the text be measured. A unit of 0 therefore measures as empty and
    // inserts nothing.
    const char16_t text[] = {unit, 0};
    return Insert(position, text);
}

KXString& KXString::Remove(uint32_t position, uint32_t count) {
    const uint32_t length = Length();
    if (position >= length || count == 0) {
        return *this;
    }
    // Compared by subtraction, because position + count could wrap when npos is passed to mean "to
    // the end".
    if (count > length - position) {
        if (position == 0) {
            Clear();
            return *this;
        }
        count = length - position;
    }
    Detached old{ResizeCapacity(length)};
    char16_t* units = data_->Units();
    // Removing 2 units at 1 from "abcdef" moves "def" down to 1, and the length of 4 leaves
    // "adef".
    Traits::move(units + position, units + position + count, length - position - count);
    SetLength(length - count);
    return *this;
}

KXString& KXString::Replace(const char16_t* search, const char16_t* replacement) {
    return ReplaceUnits(search, static_cast<uint32_t>(LengthOf(search)), replacement,
                        static_cast<uint32_t>(LengthOf(replacement)));
}

KXString& KXString::Replace(const KXString& search, const KXString& replacement) {
    return Replace(search.c_str(), replacement.c_str());
}

KXString& KXString::ReplaceUnits(const char16_t* search, uint32_t searchLength, const char16_t* replacement,
                                 uint32_t replacementLength) {
    // An empty search text would match everywhere and the scan would never advance.
    if (searchLength == 0) {
        return *this;
    }
    const View text(c_str(), Length());
    const View what(search, searchLength);
    size_t found = text.find(what);
    if (found == View::npos) {
        return *this;
    }
    // The scan goes on behind each match, so the matches are those of the original text.
    uint64_t matches = 0;
    for (size_t p = found; p != View::npos; p = text.find(what, p + searchLength)) {
        ++matches;
    }
    // Counting first allows a single allocation of the right size. Replacing "aa" by "b" in "aaa"
    // finds one match, so 3 - 2 + 1 = 2 units, and the result is "ba".
    const uint64_t length = text.size() - matches * searchLength + matches * replacementLength;
    // Built in a new block: search and replacement may lie in this string's own buffer.
    DataDef* block = NewBlock(GrownCapacity(Capacity(), length + 1));
    char16_t* out = block->Units();
    size_t from = 0;
    for (; found != View::npos; found = text.find(what, from)) {
        out = Traits::copy(out, text.data() + from, found - from) + (found - from);
        // A null replacement has length 0 and simply deletes the matches.
        if (replacementLength > 0) {
            out = Traits::copy(out, replacement, replacementLength) + replacementLength;
        }
        from = found + searchLength;
    }
    Traits::copy(out, text.data() + from, text.size() - from);
    DataDef* old = data_;
    data_ = block;
    SetLength(static_cast<uint32_t>(length));
    // The old block goes last, since text, and perhaps search and replacement, point into it until
    // here.
    Release(old);
    return *this;
}

// Replaces units one for one, so the length cannot change. The table is indexed by the unit itself
// and must cover every value up to 0xFFFF. The halves of a surrogate pair are looked up
// separately.
KXString& KXString::MapUnits(const char16_t* table) {
    if (!IsNull()) {
        Detached old{ResizeCapacity(Length())};
        for (char16_t* u = data_->Units(); *u; ++u) {
            *u = table[*u];
        }
    }
    return *this;
}

KXString& KXString::Upper() {
    return MapUnits(KXUnicode::glbUpperCase);
}

KXString& KXString::Lower() {
    return MapUnits(KXUnicode::glbLowerCase);
}

KXString& KXString::LTrim(char16_t unit, uint32_t start) {
    const uint32_t length = Length();
    if (length == 0) {
        return *this;
    }
    // Units in front of start go as well, whatever they are: trimming blanks from "ab  cd" with
    // start 2 scans to 4 and leaves "cd". A start past the end is drawn back to the last unit.
    uint32_t p = std::min(start, length - 1);
    const char16_t* units = c_str();
    while (p < length && units[p] == unit) {
        ++p;
    }
    return Remove(0, p);
}

KXString& KXString::LTrim(const char16_t* set, uint32_t start) {
    const uint32_t p = FindFirstNotOf(set, start);
    // Nothing but units of the set from start on, or a start past the end, empties the string.
    if (p == npos) {
        Clear();
        return *this;
    }
    return Remove(0, p);
}

KXString& KXString::RTrim(char16_t unit, uint32_t position) {
    if (IsNull()) {
        return *this;
    }
    // As with a set: everything behind the last other unit at or before position goes.
    const char16_t* units = c_str();
    for (uint32_t p = std::min(position, Length() - 1);; --p) {
        if (units[p] != unit) {
            return Remove(p + 1, npos);
        }
        // Checked before the decrement, as p is unsigned and would wrap below 0.
        if (p == 0) {
            Clear();
            return *this;
        }
    }
}

KXString& KXString::RTrim(const char16_t* set, uint32_t position) {
    const uint32_t p = FindLastNotOf(set, position);
    if (p == npos) {
        Clear();
        return *this;
    }
    return Remove(p + 1, npos);
}

// ---------------------------------------------------------------------------------------------
// Searching

uint32_t KXString::Find(const char16_t* text, uint32_t start) const noexcept {
    // A start at the end finds nothing, not even an empty text. Before the end, an empty or null
    // text is found at start itself.
    if (start >= Length()) {
        return npos;
    }
    return ToPosition(View(c_str(), Length()).find(View(text ? text : u""), start));
}

uint32_t KXString::Find(char16_t unit, uint32_t start) const noexcept {
    if (start >= Length()) {
        return npos;
    }
    // The terminator is searched too, so the unit 0 is found at the length.
    const char16_t* found = Traits::find(c_str() + start, Length() - start + 1, unit);
    return found ? static_cast<uint32_t>(found - c_str()) : npos;
}

uint32_t KXString::RFind(const char16_t* text, uint32_t position) const noexcept {
    // Has to come first: Length() - 1 below would wrap for an empty string. Limiting the position
    // to the last unit also keeps an empty search text from being found at the length.
    if (IsNull()) {
        return npos;
    }
    return ToPosition(
        View(c_str(), Length()).rfind(View(text ? text : u""), std::min(position, Length() - 1)));
}

uint32_t KXString::RFind(char16_t unit, uint32_t position) const noexcept {
    // Unlike Find, the search backwards does not report the terminator.
    if (IsNull() || unit == 0) {
        return npos;
    }
    return ToPosition(View(c_str(), Length()).rfind(unit, position));
}

uint32_t KXString::FindFirstOf(const char16_t* set, uint32_t start) const noexcept {
    if (start >= Length() || !set || !*set) {
        return npos;
    }
    return ToPosition(View(c_str(), Length()).find_first_of(set, start));
}

uint32_t KXString::FindFirstNotOf(const char16_t* set, uint32_t start) const noexcept {
    if (start >= Length()) {
        return npos;
    }
    if (!set || !*set) {
        // With nothing to exclude the answer is 0 whatever start is, so LTrim with an empty set
        // removes nothing.
        return 0;
    }
    return ToPosition(View(c_str(), Length()).find_first_not_of(set, start));
}

uint32_t KXString::FindLastOf(const char16_t* set, uint32_t position) const noexcept {
    if (IsNull() || !set || !*set) {
        return npos;
    }
    return ToPosition(View(c_str(), Length()).find_last_of(set, position));
}

uint32_t KXString::FindLastNotOf(const char16_t* set, uint32_t position) const noexcept {
    if (!set || !*set) {
        // The last index, whatever position is, so RTrim with an empty set removes from the length
        // onwards, which is nothing.
        return Length() - 1;
    }
    if (IsNull()) {
        return npos;
    }
    return ToPosition(View(c_str(), Length()).find_last_not_of(set, position));
}

KXString KXString::SubStr(uint32_t position, uint32_t count) const {
    KXString part;
    // A count of 0 must not reach Assign, which would take the whole rest of the text. The
    // subtraction in the limit cannot wrap, because position is below the length.
    if (position < Length() && count > 0) {
        part.Assign(c_str() + position, std::min(count, Length() - position));
    }
    return part;
}

// ---------------------------------------------------------------------------------------------
// Comparison

int KXString::Compare(const char16_t* text, int32_t flags) const {
    // Null text equals only a null string; any other string gets -1.
    if (!text) {
        return IsNull() ? 0 : -1;
    }
    // Other flag bits are masked out and do not affect the choice. With neither bit set the units
    // are compared directly.
    switch (flags & (kIgnoreCase | kIgnoreAccent)) {
        case kIgnoreCase:
            return SharedCollator<KXTableIgnoreCaseCollator>().Compare(c_str(), text);
        case kIgnoreAccent:
            return SharedCollator<KXTableIgnoreAccentCollator>().Compare(c_str(), text);
        case kIgnoreCase | kIgnoreAccent:
            return SharedCollator<KXTableIgnoreCaseAndAccentCollator>().Compare(c_str(), text);
        default:
            return CompareUnits(c_str(), text);
    }
}

int KXString::Compare(const char16_t* text, const KXSmartPtrToConst<KXCollator>& collator) const {
    if (!text) {
        return IsNull() ? 0 : -1;
    }
    // Without a collator the order is that of the unit values.
    return collator.IsNull() ? CompareUnits(c_str(), text) : collator->Compare(c_str(), text);
}

bool KXString::operator==(const KXString& other) const noexcept {
    // Strings sharing a block are equal without a look at their text.
    return data_ == other.data_ || CompareUnits(c_str(), other.c_str()) == 0;
}

bool KXString::operator==(const char16_t* text) const noexcept {
    return Compare(text) == 0;
}

bool KXString::operator<(const KXString& other) const noexcept {
    // Uses the same comparison as operator==, so two strings are equal exactly when neither is
    // less.
    return CompareUnits(c_str(), other.c_str()) < 0;
}

bool KXString::operator<(const char16_t* text) const noexcept {
    return Compare(text) < 0;
}

KXString operator+(const KXString& left, const KXString& right) {
    KXString sum(left);
    sum += right;
    return sum;
}

KXString operator+(const KXString& left, const char16_t* right) {
    KXString sum(left);
    sum += right;
    return sum;
}

KXString operator+(const KXString& left, char16_t right) {
    KXString sum(left);
    sum += right;
    return sum;
}

uint32_t KXStringHash::operator()(const KXString& text) const noexcept {
    // h = h * 613 + unit over the units up to the first 0, four at a time: the powers of 613 shorten
    // the chain of multiplications, and wrapping arithmetic gives the same value.
    constexpr uint32_t k1 = 613;
    constexpr uint32_t k2 = k1 * k1;
    constexpr uint32_t k3 = k2 * k1;
    // 613 to the fourth power no longer fits 32 bits. Cutting it to the low 32 is the same
    // wrapping that four single steps would do.
    constexpr uint32_t k4 = static_cast<uint32_t>(uint64_t{k3} * k1);
    const char16_t* u = text.c_str();
    const uint32_t length = text.Length();
    // The chain starts from the length. For "ab" it runs 2, then 2 * 613 + 97 = 1323, then 1323 *
    // 613 + 98 = 811097, which is also the final result.
    uint32_t h = length;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint32_t a = u[i], b = u[i + 1], c = u[i + 2], d = u[i + 3];
        // A group with a 0 in it is left to the loop below, which takes the units before the 0 and
        // stops.
        if (!a || !b || !c || !d) {
            break;
        }
        h = h * k4 + a * k3 + b * k2 + c * k1 + d;
    }
    for (; i < length && u[i]; ++i) {
        h = h * k1 + u[i];
    }
    // Negated as a signed value would be; in unsigned arithmetic the most negative value has a
    // magnitude too, and the result always lies below the modulus.
    const uint32_t magnitude = static_cast<int32_t>(h) < 0 ? 0u - h : h;
    return magnitude % 1073741827u;
}
