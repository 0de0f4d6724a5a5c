/*
 * Writes UTF-16 and 8-bit text to wide streams and compares strings in natural order. The
 * inserters bring their argument into UTF-16 units and pass them to Insert, which appends them to
 * the string of a KXStringStreamBuf or widens them for the stream's own formatting. The stream
 * constructors make the stream known to its buffer as owner and the destructors withdraw it. The
 * comparison shares nothing with the streams and walks two zero-terminated strings in step.
 */
#include "KXStringStream.h"

#include <algorithm>
#include <string>

#include "KXTextInternal.h"
#include "KXUnicode.h"

namespace {

// Writes UTF-16 units to a wide stream: straight into a KXStringStream's string, or, for other
// streams or a field width, as code points through the stream's own formatting.
std::wostream& Insert(std::wostream& stream, const char16_t* units, size_t n) {
    auto* buffer = dynamic_cast<KXStringStreamBuf*>(stream.rdbuf());
    // The direct path does no padding, so a set width has to take the formatted one.
    if (buffer && stream.width() == 0) {
        // The sentry flushes a tied stream and tests the state; a stream that has already failed
        // gets nothing.
        const std::wostream::sentry ok(stream);
        if (ok) {
            buffer->AppendUnits(units, n);
        }
        return stream;
    }
    std::wstring wide;
    wide.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a surrogate without its
            // partner passes unchanged.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        wide += static_cast<wchar_t>(c);
    }
    return stream << wide;
}

std::wostream& InsertBytes(std::wostream& stream, const char* text, size_t n) {
    // n units suffice for n bytes: even a sequence of four bytes gives just two units.
    KXStringWriter units(n);
    KXText::DecodeMixed(text, n, [&](char32_t c) { units.PutCodePoint(c); });
    const KXString decoded = units.Finish();
    return Insert(stream, decoded.c_str(), decoded.Length());
}

size_t UnitsUpToZero(const KXString& text) noexcept {
    const std::u16string_view units(text.c_str(), text.Length());
    // Without a zero find gives npos, and the minimum is then the whole length.
    return std::min(units.size(), units.find(u'\0'));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// String streams

void KXStringStreamBuf::AppendUnits(const char16_t* units, size_t n) {
    if (n && Collects()) {
        text_.Append(units, static_cast<uint32_t>(n));
    }
}

void KXStringStreamBuf::Collect(const wchar_t* s, size_t n) {
    // The sum is taken in 64 bits and capped so that the cast cannot wrap. It counts one unit per
    // wide character; pairs may need more.
    text_.Reserve(
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{text_.Length()} + n + 1, KXString::npos - 1)));
    KXText::PutWide(s, n, [&](char16_t unit) { text_ += unit; });
}

KXStringStream::KXStringStream(uint32_t capacity) : std::wostream(&buffer) {
    buffer.SetOwner(this);
    if (capacity) {
        buffer.GetStr().Reserve(capacity);
    }
}

KXStringStream::~KXStringStream() {
    buffer.SetOwner(nullptr);
}

KXSingleByteStringStream::KXSingleByteStringStream() : std::ostream(&buffer) {
    buffer.SetOwner(this);
}

KXSingleByteStringStream::~KXSingleByteStringStream() {
    buffer.SetOwner(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Inserters

std::wostream& operator<<(std::wostream& stream, const KXString& text) {
    return Insert(stream, text.c_str(), UnitsUpToZero(text));
}

std::wostream& operator<<(std::wostream& stream, const char16_t* text) {
    if (!text) {
        stream.setstate(std::ios_base::badbit);
        return stream;
    }
    return Insert(stream, text, std::char_traits<char16_t>::length(text));
}

std::wostream& operator<<(std::wostream& stream, char16_t unit) {
    return Insert(stream, &unit, 1);
}

std::wostream& operator<<(std::wostream& stream, const char* text) {
    if (!text) {
        stream.setstate(std::ios_base::badbit);
        return stream;
    }
    return InsertBytes(stream, text, std::char_traits<char>::length(text));
}

std::wostream& operator<<(std::wostream& stream, const std::string& text) {
    return InsertBytes(stream, text.data(), text.size());
}

std::wostream& operator<<(std::wostream& stream, char c) {
    // Without the cast to unsigned char a negative char such as E9 would become FFE9 instead of
    // 00E9.
    const char16_t unit = static_cast<unsigned char>(c);
    return Insert(stream, &unit, 1);
}

// ---------------------------------------------------------------------------------------------
// Natural order

namespace {

bool IsDigit(char16_t u) noexcept {
    return u >= u'0' && u <= u'9';
}

// Compares the numbers at a and b by value, whatever their length, and moves both past them.
int CompareNumbers(const char16_t*& a, const char16_t*& b) noexcept {
    // The last digit stays even when it is zero, so "000" and "0" compare as equal numbers.
    while (*a == u'0' && IsDigit(a[1])) {
        ++a;
    }
    while (*b == u'0' && IsDigit(b[1])) {
        ++b;
    }
    int firstDifference = 0;
    for (;; ++a, ++b) {
        const bool moreA = IsDigit(*a);
        const bool moreB = IsDigit(*b);
        if (!moreA || !moreB) {
            // The longer number is the larger one; among equal lengths the first differing digit.
            while (IsDigit(*a)) {
                ++a;
            }
            while (IsDigit(*b)) {
                ++b;
            }
            // For 12 and 9 the first digits set firstDifference to -1, but then a alone has a
            // digit left and the result is 1.
            return moreA ? 1 : moreB ? -1 : firstDifference;
        }
        if (!firstDifference && *a != *b) {
            firstDifference = *a < *b ? -1 : 1;
        }
    }
}

}  // namespace

int KXStringNatCompare::operator()(const KXString& left, const KXString& right) const noexcept {
    const char16_t* a = left.c_str();
    const char16_t* b = right.c_str();
    while (KXText::IsSpace(*a)) {
        ++a;
    }
    while (KXText::IsSpace(*b)) {
        ++b;
    }
    while (*a && *b) {
        const bool digitA = IsDigit(*a);
        const bool digitB = IsDigit(*b);
        if (digitA && digitB) {
            // Equal numbers leave both pointers behind their digits, so the loop moves on; "a01"
            // and "a1" therefore compare as equal.
            if (const int order = CompareNumbers(a, b)) {
                return order;
            }
            continue;
        }
        if (digitA) {
            return -1;
        }
        if (digitB) {
            return 1;
        }
        const int difference = int{KXtowupper(*a)} - int{KXtowupper(*b)};
        if (difference) {
            return difference;
        }
        ++a;
        ++b;
    }
    // At least one side is at its zero here, so a prefix sorts first: "ab" against "abc" gives a
    // negative result.
    return int{*a} - int{*b};
}
