// Helpers that the core's text sources share: building a string in place, UTF-8 sequences, white
// space, and the locale of KXSetLocale.
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "KXString.h"

// Builds a string in its own buffer, growing by half at least; one allocation when the first reserve
// suffices.
class KXStringWriter {
public:
    // Room for `reserve` units before the first growth; 0 allocates at the first unit.
    explicit KXStringWriter(size_t reserve = 0) {
        if (reserve) {
            Grow(reserve);
        }
    }

    void Put(char16_t unit) {
        if (out_ == end_) {
            Grow(1);
        }
        *out_++ = unit;
    }
    void Put(const char16_t* units, size_t n) {
        if (n) {
            std::char_traits<char16_t>::copy(Room(n), units, n);
            out_ += n;
        }
    }
    void Fill(char16_t unit, size_t n) {
        if (n) {
            std::char_traits<char16_t>::assign(Room(n), n, unit);
            out_ += n;
        }
    }
    // A code point as one unit or a surrogate pair.
    void PutCodePoint(char32_t c) {
        if (c < 0x10000) {
            Put(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            Put(static_cast<char16_t>(0xD800 + (c >> 10)));
            Put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    // Room for n more units; Advance by the number written into it.
    char16_t* Room(size_t n) {
        if (static_cast<size_t>(end_ - out_) < n) {
            Grow(n);
        }
        return out_;
    }
    void Advance(size_t n) noexcept { out_ += n; }
    size_t Count() const noexcept { return static_cast<size_t>(out_ - Begin()); }
    // The text written; an empty one is the static empty string.
    KXString Finish();

private:
    char16_t* Begin() const noexcept { return out_ ? text_.data_->Units() : nullptr; }
    void Grow(size_t n);

    KXString text_;
    char16_t* out_ = nullptr;
    char16_t* end_ = nullptr;
};

namespace KXText {

inline constexpr char16_t kReplacement = 0xFFFD;

// Reads one UTF-8 sequence at p (p < end) into c and returns its length. An ill-formed sequence gives
// ok = false and the length of its maximal ill-formed part, at least 1.
size_t ReadUtf8(const unsigned char* p, const unsigned char* end, char32_t& c, bool& ok) noexcept;

// 8-bit text as the system shows it: UTF-8, with each byte outside a UTF-8 sequence as Latin-1.
template <class Put>
void DecodeMixed(const char* text, size_t n, Put put) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + n;
    while (p < end) {
        if (*p < 0x80) {
            put(static_cast<char32_t>(*p++));
            continue;
        }
        char32_t c;
        bool ok;
        const size_t length = ReadUtf8(p, end, c, ok);
        if (ok) {
            put(c);
            p += length;
        } else {
            put(static_cast<char32_t>(*p++));
        }
    }
}

// Wide characters as UTF-16 units: each wchar_t is a code point, written as one unit or a surrogate
// pair; a unit D800 to DFFF written alone is kept as it is, a value beyond U+10FFFF becomes U+FFFD.
template <class Put>
void PutWide(const wchar_t* s, size_t n, Put put) {
    for (size_t i = 0; i < n; ++i) {
        const auto code = static_cast<char32_t>(s[i]);
        if (code < 0x10000) {
            put(static_cast<char16_t>(code));
        } else if (code <= 0x10FFFF) {
            put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            put(kReplacement);
        }
    }
}

// Appends the UTF-8 form of UTF-16 units; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const char16_t* units, size_t n);

// White space in the sense of Unicode (blanks, tabs, line ends, the wide and narrow spaces).
inline bool IsSpace(char16_t u) noexcept {
    if (u <= 0x20) {
        return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    }
    return u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 ||
           u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

// The locale that KXSetLocale chose ("C" until then), and the C locale; both live for the process.
locale_t CurrentLocale() noexcept;
locale_t ClassicLocale() noexcept;
// The decimal point of the current locale as UTF-16 ("." in the C locale).
const std::u16string& DecimalPoint() noexcept;

}  // namespace KXText
