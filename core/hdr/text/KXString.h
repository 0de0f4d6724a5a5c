// The text type of the whole system: UTF-16 code units behind one pointer to a shared, counted buffer
// that is copied only when a holder changes it. Copies, assignments and returns share the buffer; every
// changing operation first makes it private. All empty strings share one static buffer that is never
// counted or freed.
//
// Positions and counts are in code units; searches answer npos when they find nothing, and positions
// out of range are clamped, never reported. A string may hold 0 units inside its length; operations
// that take text without a count stop at the first 0 unit.
//
// Different KXString objects that share a buffer may live on different threads; one object is not
// guarded against being changed and read at once.
//
// 8-bit text: conversions go through a KXStringConverter; without one they use ISO-8859-1, and the
// UTF-8 members use UTF-8.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "KXFormatArg.h"
#include "KXSmartPtr.h"

class KXCollator;
class KXDateEx;
class KXDateTime;
class KXDateTimeEx;
class KXDurationEx;
class KXErrorID;
class KXStringConverter;
class KXTimeEx;

class KXString {
public:
    static constexpr uint32_t npos = 0xFFFFFFFF;

    // Compare flags.
    static constexpr int32_t kIgnoreCase = 1;
    static constexpr int32_t kIgnoreAccent = 2;

    // The shared buffer, one block of 2 x capacity + 14 bytes: this header, then capacity + 1 units,
    // the last for the terminator.
    struct DataDef {
        uint32_t capacity;
        // Holders beyond the first: 0 for one holder. The block is freed when a release takes it to -1.
        std::atomic<int32_t> shareCount;
        uint32_t length;

        char16_t* Units() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
        const char16_t* Units() const noexcept { return reinterpret_cast<const char16_t*>(this + 1); }
    };
    static_assert(sizeof(DataDef) == 12);

    // The buffer of every empty string: capacity 0, one unit 0; never written, counted or freed.
    struct EmptyData {
        DataDef head;
        char16_t terminator;
    };
    static EmptyData glbEmptyData;

    KXString() noexcept : data_(&glbEmptyData.head) {}
    // Copies text up to its terminator; null or empty text gives the empty string. The hint has no
    // effect.
    KXString(const char16_t* text, uint32_t hint = 16);
    // One unit, also the unit 0.
    explicit KXString(char16_t unit);
    // `count` copies of the unit.
    KXString(char16_t unit, uint32_t count, uint32_t hint = 16);
    // The characters up to the first 0 unit.
    explicit KXString(const std::u16string& text);
    KXString(const KXString& other) noexcept : data_(other.data_) { Share(data_); }
    KXString(KXString&& other) noexcept : data_(other.data_) { other.data_ = &glbEmptyData.head; }
    ~KXString() { Release(data_); }

    KXString& operator=(const KXString& other) noexcept { return Assign(other); }
    KXString& operator=(KXString&& other) noexcept;
    KXString& operator=(const char16_t* text) { return Assign(text); }
    KXString& operator=(char16_t unit);
    KXString& Assign(const KXString& other) noexcept;
    // `count` units of text, or with a count of 0 the text up to its terminator. The hint has no effect.
    KXString& Assign(const char16_t* text, uint32_t count = 0, uint32_t hint = 16);

    // A copy of the units up to the first 0 unit.
    explicit operator std::u16string() const;

    uint32_t Length() const noexcept { return data_->length; }
    uint32_t Len() const noexcept { return data_->length; }
    uint32_t Capacity() const noexcept { return data_->capacity; }
    bool IsNull() const noexcept { return data_->length == 0; }
    const char16_t* c_str() const noexcept { return data_->Units(); }
    const char16_t* AsWChar() const noexcept { return data_->Units(); }
    // The unit at index; the terminator 0 at the length and 0 beyond it.
    char16_t operator[](uint32_t index) const noexcept { return index <= Length() ? c_str()[index] : 0; }
    // Writes one unit below the length; an index at or beyond the length is ignored.
    void Set(uint32_t index, char16_t unit);
    void Reserve(uint32_t n);
    // Points to the static empty buffer.
    void Clear() noexcept;

    // Appends `count` units, or with a count of 0 the text up to its terminator.
    KXString& Append(const char16_t* text, uint32_t count = 0) {
        const size_t n = count ? count : text ? std::char_traits<char16_t>::length(text) : 0;
        const uint32_t length = Length();
        if (!text || n == 0 || !HasRoom(uint64_t{length} + n + 1)) {
            return AppendGrowing(text, n);
        }
        // The text may lie in this very buffer.
        char16_t* units = data_->Units();
        std::char_traits<char16_t>::move(units + length, text, n);
        units[length + n] = 0;
        data_->length = static_cast<uint32_t>(length + n);
        return *this;
    }
    KXString& Append(const KXString& other);
    KXString& operator+=(const KXString& other) { return Append(other); }
    KXString& operator+=(const char16_t* text) { return Append(text); }
    // Exactly one unit, also 0.
    KXString& operator+=(char16_t unit) {
        const uint32_t length = Length();
        Detached old{ResizeCapacity(uint64_t{length} + 2)};
        char16_t* units = data_->Units();
        units[length] = unit;
        units[length + 1] = 0;
        data_->length = length + 1;
        return *this;
    }

    // Before position; a position beyond the length appends.
    KXString& Insert(uint32_t position, const char16_t* text);
    KXString& Insert(uint32_t position, const KXString& other);
    // The unit 0 inserts nothing.
    KXString& Insert(uint32_t position, char16_t unit);
    // A count beyond the end is cut there; removing past the end from position 0 clears the string.
    KXString& Remove(uint32_t position, uint32_t count);
    // Every occurrence, left to right; inserted text is not searched again. A null replacement removes.
    KXString& Replace(const char16_t* search, const char16_t* replacement);
    KXString& Replace(const KXString& search, const KXString& replacement);
    KXString& Upper();
    KXString& Lower();

    // The run of the unit, or of units of the set, at the front (scanning from start) or at the end.
    KXString& LTrim(char16_t unit, uint32_t start = 0);
    KXString& LTrim(const char16_t* set, uint32_t start = 0);
    KXString& RTrim(char16_t unit, uint32_t position = npos);
    KXString& RTrim(const char16_t* set, uint32_t position = npos);

    // Forward searches start at `start` and answer npos when it is at or beyond the length; backward
    // searches start at `position`, clamped to the last unit. A null text or set counts as empty.
    uint32_t Find(const char16_t* text, uint32_t start = 0) const noexcept;
    uint32_t Find(const KXString& text, uint32_t start = 0) const noexcept {
        return Find(text.c_str(), start);
    }
    // The unit 0 is found at the terminator.
    uint32_t Find(char16_t unit, uint32_t start = 0) const noexcept;
    uint32_t RFind(const char16_t* text, uint32_t position = npos) const noexcept;
    uint32_t RFind(const KXString& text, uint32_t position = npos) const noexcept {
        return RFind(text.c_str(), position);
    }
    uint32_t RFind(char16_t unit, uint32_t position = npos) const noexcept;
    uint32_t FindFirstOf(const char16_t* set, uint32_t start = 0) const noexcept;
    uint32_t FindFirstOf(const KXString& set, uint32_t start = 0) const noexcept {
        return FindFirstOf(set.c_str(), start);
    }
    // 0 for an empty set.
    uint32_t FindFirstNotOf(const char16_t* set, uint32_t start = 0) const noexcept;
    uint32_t FindFirstNotOf(const KXString& set, uint32_t start = 0) const noexcept {
        return FindFirstNotOf(set.c_str(), start);
    }
    uint32_t FindLastOf(const char16_t* set, uint32_t position = npos) const noexcept;
    uint32_t FindLastOf(const KXString& set, uint32_t position = npos) const noexcept {
        return FindLastOf(set.c_str(), position);
    }
    // The last index for an empty set, whatever the position.
    uint32_t FindLastNotOf(const char16_t* set, uint32_t position = npos) const noexcept;
    uint32_t FindLastNotOf(const KXString& set, uint32_t position = npos) const noexcept {
        return FindLastNotOf(set.c_str(), position);
    }
    // `count` units from position, cut at the end; npos reaches to the end.
    KXString SubStr(uint32_t position, uint32_t count = npos) const;

    // The sign gives the order of this string against the text. Flags: kIgnoreCase, kIgnoreAccent or
    // both select a shared table collator; 0 is code-unit order. A null text is above an empty string
    // and below every other.
    int Compare(const char16_t* text, int32_t flags = 0) const;
    int Compare(const KXString& other, int32_t flags = 0) const { return Compare(other.c_str(), flags); }
    // A null collator gives code-unit order.
    int Compare(const char16_t* text, const KXSmartPtrToConst<KXCollator>& collator) const;
    int Compare(const KXString& other, const KXSmartPtrToConst<KXCollator>& collator) const {
        return Compare(other.c_str(), collator);
    }
    bool IsEqual(const char16_t* text, int32_t flags = 0) const { return Compare(text, flags) == 0; }
    bool IsEqual(const KXString& other, int32_t flags = 0) const {
        return Compare(other.c_str(), flags) == 0;
    }

    // Code-unit order.
    bool operator==(const KXString& other) const noexcept;
    bool operator==(const char16_t* text) const noexcept;
    bool operator<(const KXString& other) const noexcept;
    bool operator<(const char16_t* text) const noexcept;

    // Replaces the content with the formatted arguments, by the wide printf rules of the Windows
    // run-time library: %s and %ls take UTF-16 text, %S and %hs 8-bit text, %c and %lc a UTF-16 unit,
    // %C and %hc an 8-bit character, I64 marks 64-bit integers; d i u x X o e E f g G p n %, flags
    // (- + 0 blank #), width, precision and * as usual. Each argument is printed by its own type, so
    // that a format from a catalogue that does not fit its arguments gives wrong text, never a fault:
    // an item without an argument is copied as it stands, an unknown item too. Widths and precisions
    // above kMaxFieldWidth count as that. The decimal point is that of KXSetLocale.
    template <class... Args>
    requires(std::constructible_from<KXFormatArg, const Args&>&&...) KXString& Format(const char16_t* format,
                                                                                      const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            return Format(format, KXFormatArgs());
        } else {
            const KXFormatArg list[] = {KXFormatArg(args)...};
            return Format(format, KXFormatArgs(list));
        }
    }
    KXString& Format(const char16_t* format, KXFormatArgs args);
    static constexpr int kMaxFieldWidth = 1000000;

    // Numbers: blanks and tabs, then further white space and a sign, then decimal digits that must
    // reach the end of the string. The value read comes back in any case; `success` tells whether the
    // whole string was a number in range (out of range gives the nearest limit). The unsigned forms
    // take a minus sign and negate modulo 2^32 or 2^64. AsDouble takes the decimal point of KXSetLocale.
    int32_t AsInt(bool* success = nullptr) const;
    int32_t AsLong(bool* success = nullptr) const;
    uint32_t AsUint(bool* success = nullptr) const;
    uint32_t AsULong(bool* success = nullptr) const;
    int64_t AsInt64(bool* success = nullptr) const;
    uint64_t AsUInt64(bool* success = nullptr) const;
    double AsDouble(bool* success = nullptr) const;
    // A number of seconds, read as AsInt reads.
    int64_t AsKXDuration(bool* success = nullptr) const;
    // A duration as KXDurationEx::FromString reads it, seconds by default.
    KXDurationEx AsKXDurationEx(bool* success = nullptr) const;
    // A date-time in the default format and the local zone; the null value when the text is none.
    KXDateTime AsKXDateTime(bool* success = nullptr) const;
    // An extended date-time in the default format and the local zone; the null value when the text
    // is none.
    KXDateTimeEx AsKXDateTimeEx(bool* success = nullptr) const;
    // A date or a time of day in its type's default format; success is whether the text gives one.
    KXDateEx AsKXDateEx(bool* success = nullptr) const;
    KXTimeEx AsKXTimeEx(bool* success = nullptr) const;

    // 8-bit text: without a converter, ISO-8859-1. An invalid converter gives core error 10 and leaves
    // the string as it was.
    KXErrorID ConvertToUnicode(const char* text);
    KXErrorID ConvertToUnicode(const char* text, const KXSmartPtr<KXStringConverter>& converter);
    // Through a code page; 0 is the ANSI code page (1252).
    KXErrorID ConvertToUnicode(const char* text, uint32_t codePage);
    static KXErrorID ConvertToUnicode(KXString& target, const char* text,
                                      const KXSmartPtr<KXStringConverter>& converter);
    KXErrorID ConvertFromUnicode(std::string& out) const;
    KXErrorID ConvertFromUnicode(std::string& out, const KXSmartPtr<KXStringConverter>& converter) const;
    // The converted text; an error gives what the converter left (empty on failure).
    std::string AsMbString(const KXSmartPtr<KXStringConverter>& converter) const;
    std::string AsMbString(uint32_t codePage = 0) const;
    std::string AsUTF8() const;
    KXErrorID SetFromUTF8(const std::string& text);

    // A reversible scrambling into the letters A to P followed by cryptSuffix. It hides text from a
    // casual look only: anyone with the key, or with the default seed, reads it back. Never use it
    // for passwords. A string that is already scrambled is returned as it is by Encrypt; one that is
    // not is returned as it is by Decrypt. With `wide`, each scrambled byte is one unit of the result.
    class Cryptor;
    static constexpr char16_t cryptSuffix[] = u"{}";
    KXString Encrypt(const char* key = nullptr, Cryptor* cryptor = nullptr) const;
    KXString Decrypt(const char* key = nullptr, Cryptor* cryptor = nullptr, bool wide = false) const;
    bool IsEncrypted() const noexcept;
    // The key used when none is given: a setting of the process, of at most 12 characters.
    static void SetCryptDefaultSeed(const std::string& seed);
    static std::string GetCryptDefaultSeed();

protected:
    // Makes the buffer private with room for n units, growing by half at least. Returns the block this
    // string gave up, for the caller to release once it has read from it, or null.
    DataDef* ResizeCapacity(uint64_t n, bool keepText = true) {
        return HasRoom(n) ? nullptr : Reallocate(n, keepText);
    }
    // Releases a block that ResizeCapacity gave up.
    struct Detached {
        DataDef* block;
        ~Detached() { Release(block); }
    };

    static void Share(DataDef* data) noexcept {
        if (data != &glbEmptyData.head) {
            data->shareCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // The block is freed by the release that takes its count to -1.
    static void Release(DataDef* data) noexcept {
        if (data && data != &glbEmptyData.head &&
            data->shareCount.fetch_sub(1, std::memory_order_acq_rel) == 0) {
            Free(data);
        }
    }

    DataDef* data_;

private:
    friend class KXStringConverter;
    friend class KXStringWriter;

    // A private buffer with room for n units; the static empty buffer never has room (capacity 0 and
    // counted as shared).
    bool HasRoom(uint64_t n) const noexcept {
        return n <= data_->capacity && data_->shareCount.load(std::memory_order_acquire) <= 0;
    }
    DataDef* Reallocate(uint64_t n, bool keepText);
    KXString& AppendGrowing(const char16_t* text, size_t n);
    static void Free(DataDef* data) noexcept;
    bool Owns(const char16_t* text) const noexcept;
    void SetLength(uint32_t length) noexcept;
    // Every unit up to the first 0 through a table of 65536 units.
    KXString& MapUnits(const char16_t* table);
    KXString& ReplaceUnits(const char16_t* search, uint32_t searchLength, const char16_t* replacement,
                           uint32_t replacementLength);
};

static_assert(sizeof(KXString) == sizeof(void*));

KXString operator+(const KXString& left, const KXString& right);
KXString operator+(const KXString& left, const char16_t* right);
KXString operator+(const KXString& left, char16_t right);

// For hashed and ordered containers: one string gives its hash, two give code-unit order.
struct KXStringHash {
    uint32_t operator()(const KXString& text) const noexcept;
    bool operator()(const KXString& left, const KXString& right) const noexcept { return left < right; }
};

// Natural order: numbers by value, digits before other units, case ignored, leading white space
// skipped. The sign of the result gives the order.
struct KXStringNatCompare {
    int operator()(const KXString& left, const KXString& right) const noexcept;
};

// Writes the units up to the first 0 unit; a surrogate pair becomes one character of the stream.
std::wostream& operator<<(std::wostream& stream, const KXString& text);

// Orders by Compare with the given flags.
struct KXStringCompare {
    explicit KXStringCompare(int32_t flags = 0) noexcept : flags(flags) {}
    bool operator()(const KXString& left, const KXString& right) const {
        return left.Compare(right, flags) < 0;
    }
    int32_t flags;
};
