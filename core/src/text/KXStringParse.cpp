// Reading a KXString as a number. The C library's readers work on 8-bit text in the process locale;
// these read UTF-16 themselves and take only the decimal point from the locale of KXSetLocale.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "KXString.h"
#include "KXTextInternal.h"

namespace {

struct IntegerScan {
    bool negative = false;
    bool overflow = false;  // the magnitude passed the limit and stayed there
    uint64_t magnitude = 0;
    size_t digits = 0;
    const char16_t* end = nullptr;
};

// White space, a sign and decimal digits, as wcstol and scanf read them.
IntegerScan ScanInteger(const char16_t* p, uint64_t limit) noexcept {
    IntegerScan scan;
    while (KXText::IsSpace(*p)) {
        ++p;
    }
    if (*p == u'+' || *p == u'-') {
        scan.negative = *p == u'-';
        ++p;
    }
    for (; *p >= u'0' && *p <= u'9'; ++p, ++scan.digits) {
        const unsigned digit = *p - u'0';
        if (scan.overflow || scan.magnitude > (limit - digit) / 10) {
            scan.overflow = true;
            scan.magnitude = limit;
        } else {
            scan.magnitude = scan.magnitude * 10 + digit;
        }
    }
    scan.end = scan.digits ? p : nullptr;
    return scan;
}

const char16_t* SkipBlanks(const char16_t* p) noexcept {
    while (*p == u' ' || *p == u'\t') {
        ++p;
    }
    return p;
}

// A signed number of `bits` bits: out of range gives the nearest limit and failure.
template <class T>
T ReadSigned(const KXString& s, const char16_t* start, bool* success) noexcept {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
    // The magnitude may reach one more than the largest value, for the smallest one.
    const IntegerScan scan = ScanInteger(start, kMax + 1);
    T value = 0;
    bool overflow = scan.overflow;
    if (scan.negative) {
        value = scan.magnitude > kMax ? std::numeric_limits<T>::min() : -static_cast<T>(scan.magnitude);
        overflow = overflow || scan.magnitude > kMax + 1;
    } else {
        overflow = overflow || scan.magnitude > kMax;
        value = overflow ? std::numeric_limits<T>::max() : static_cast<T>(scan.magnitude);
    }
    if (success) {
        *success = scan.end && !overflow && scan.end == s.c_str() + s.Length();
    }
    return value;
}

// An unsigned number: a minus sign negates modulo 2^bits; out of range gives the largest value.
template <class T>
T ReadUnsigned(const KXString& s, const char16_t* start, bool* success) noexcept {
    const IntegerScan scan = ScanInteger(start, std::numeric_limits<T>::max());
    const T magnitude = static_cast<T>(scan.magnitude);
    const T value = scan.overflow   ? std::numeric_limits<T>::max()
                    : scan.negative ? static_cast<T>(T{0} - magnitude)
                                    : magnitude;
    if (success) {
        *success = scan.end && !scan.overflow && scan.end == s.c_str() + s.Length();
    }
    return value;
}

}  // namespace

int32_t KXString::AsInt(bool* success) const {
    return ReadSigned<int32_t>(*this, SkipBlanks(c_str()), success);
}

int32_t KXString::AsLong(bool* success) const {
    return AsInt(success);
}

uint32_t KXString::AsUint(bool* success) const {
    return ReadUnsigned<uint32_t>(*this, SkipBlanks(c_str()), success);
}

uint32_t KXString::AsULong(bool* success) const {
    return AsUint(success);
}

int64_t KXString::AsKXDuration(bool* success) const {
    return ReadSigned<int64_t>(*this, SkipBlanks(c_str()), success);
}

int64_t KXString::AsInt64(bool* success) const {
    return ReadSigned<int64_t>(*this, c_str(), success);
}

uint64_t KXString::AsUInt64(bool* success) const {
    return ReadUnsigned<uint64_t>(*this, c_str(), success);
}

double KXString::AsDouble(bool* success) const {
    const char16_t* p = SkipBlanks(c_str());
    while (KXText::IsSpace(*p)) {
        ++p;
    }
    // The number in the C locale's form, for strtod_l.
    std::string number;
    if (*p == u'+' || *p == u'-') {
        number += static_cast<char>(*p++);
    }
    size_t digits = 0;
    auto readDigits = [&] {
        for (; *p >= u'0' && *p <= u'9'; ++p, ++digits) {
            number += static_cast<char>(*p);
        }
    };
    readDigits();
    const std::u16string& point = KXText::DecimalPoint();
    if (std::u16string_view(p).starts_with(point)) {
        const char16_t* const pointAt = p;
        p += point.size();
        number += '.';
        readDigits();
        // A point without a digit on either side is not part of the number.
        if (digits == 0) {
            p = pointAt;
        }
    }
    double value = 0;
    bool ok = false;
    if (digits) {
        if (*p == u'e' || *p == u'E') {
            const char16_t* q = p + 1;
            if (*q == u'+' || *q == u'-') {
                ++q;
            }
            if (*q >= u'0' && *q <= u'9') {
                number += 'e';
                for (const char16_t* r = p + 1; r < q; ++r) {
                    number += static_cast<char>(*r);
                }
                for (p = q; *p >= u'0' && *p <= u'9'; ++p) {
                    number += static_cast<char>(*p);
                }
            }
        }
        const int savedErrno = errno;
        errno = 0;
        value = strtod_l(number.c_str(), nullptr, KXText::ClassicLocale());
        ok = errno != ERANGE && p == c_str() + Length();
        errno = savedErrno;
    }
    if (success) {
        *success = ok;
    }
    return value;
}
