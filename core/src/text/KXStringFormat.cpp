// KXString::Format: the wide printf rules of the Windows run-time library over typed arguments.
//
// One pass estimates the length (so that the usual text needs one allocation), a second one writes.
// Integers are written here; floating-point numbers go through snprintf in the C locale, with the
// decimal point of KXSetLocale put in afterwards.
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "KXString.h"
#include "KXTextInternal.h"

namespace {

using Kind = KXFormatArg::Kind;
constexpr int kMaxField = KXString::kMaxFieldWidth;
constexpr char16_t kNull[] = u"(null)";

enum class Size : uint8_t { None, Char, Short, Long, LongLong };

// One item of the format, from its percent sign to its conversion letter.
struct Directive {
    const char16_t* start = nullptr;
    const char16_t* end = nullptr;  // past the conversion letter
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    bool starWidth = false;
    bool starPrecision = false;
    int width = 0;
    // Differs from 0: without a precision "%d" writes 0 as "0", while "%.0d" writes no digits for
    // it.
    int precision = -1;  // none
    Size size = Size::None;
    char16_t conversion = 0;  // 0: the format ended inside the item
};

int ReadNumber(const char16_t*& p) noexcept {
    int n = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        // Held at the limit after each digit, so a long run of digits cannot overflow n.
        n = std::min(n * 10 + (*p - u'0'), kMaxField);
    }
    return n;
}

// Reads the item at p, which points to a percent sign.
Directive Parse(const char16_t* p) noexcept {
    // Reads flags, width, precision, size and conversion in that order: "%-08.3lld" gives left,
    // zero, width 8, precision 3, LongLong and d. A look ahead stops at the terminator, since 0
    // matches none of the letters tested.
    Directive d;
    d.start = p++;
    // Flags may come in any order and repeat. A 0 is taken here, so a width starts with another
    // digit.
    for (;; ++p) {
        if (*p == u'-') {
            d.left = true;
        } else if (*p == u'+') {
            d.plus = true;
        } else if (*p == u' ') {
            d.space = true;
        } else if (*p == u'0') {
            d.zero = true;
        } else if (*p == u'#') {
            d.alt = true;
        } else {
            break;
        }
    }
    if (*p == u'*') {
        d.starWidth = true;
        ++p;
    } else {
        d.width = ReadNumber(p);
    }
    if (*p == u'.') {
        ++p;
        if (*p == u'*') {
            d.starPrecision = true;
            ++p;
        } else {
            // A point without digits reads as precision 0.
            d.precision = ReadNumber(p);
        }
    }
    // I64 and I32 come before the lone I, or "%I64d" would end with 6 as its conversion; ll and hh
    // come before l and h for the same reason.
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
        d.size = Size::LongLong;
        p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
        // The size stays None, so the argument's own width counts.
        p += 3;
    } else if (p[0] == u'I') {
        d.size = Size::LongLong;  // pointer-sized
        ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
        d.size = Size::LongLong;
        p += 2;
    } else if (p[0] == u'l' || p[0] == u'w') {
        d.size = Size::Long;
        ++p;
    } else if (p[0] == u'h' && p[1] == u'h') {
        d.size = Size::Char;
        p += 2;
    } else if (p[0] == u'h') {
        d.size = Size::Short;
        ++p;
    } else if (p[0] == u'L' || p[0] == u'F' || p[0] == u'N') {
        // Accepted and skipped, which makes F a prefix here and not a conversion.
        ++p;
    }
    d.conversion = *p;
    // At the end of the format, end stays on the terminator, so the walk cannot run past it.
    d.end = *p ? p + 1 : p;
    return d;
}

bool IsInteger(char16_t c) noexcept {
    return c == u'd' || c == u'i' || c == u'u' || c == u'o' || c == u'x' || c == u'X';
}
bool IsFloat(char16_t c) noexcept {
    return c == u'e' || c == u'E' || c == u'f' || c == u'g' || c == u'G';
}
// The conversions that take an argument.
bool TakesArgument(char16_t c) noexcept {
    return IsInteger(c) || IsFloat(c) || c == u'c' || c == u'C' || c == u's' || c == u'S' || c == u'p' ||
           c == u'n';
}

class ArgCursor {
public:
    explicit ArgCursor(KXFormatArgs args) noexcept : args_(args) {}
    // Null once the list is used up; the walk goes on and the item counts as one without argument.
    const KXFormatArg* Take() noexcept { return next_ < args_.size() ? &args_[next_++] : nullptr; }

private:
    KXFormatArgs args_;
    size_t next_ = 0;
};

// The items of a format, parsed once by the estimate and read again by the writing, which meets them
// in the same order. Formats with more items parse the rest twice.
class ParsedItems {
public:
    Directive Record(const char16_t* p) noexcept {
        const Directive d = Parse(p);
        if (stored_ < std::size(items_)) {
            // Stored as parsed, before any star is resolved, because Walk resolves them in its own
            // copy. The second pass therefore takes the star arguments again from its own cursor.
            items_[stored_++].d = d;
        }
        return d;
    }
    Directive Replay(const char16_t* p) noexcept {
        // Hands items back by position and does not look at p while stored ones remain, so both
        // passes have to walk the same format.
        return replayed_ < stored_ ? items_[replayed_++].d : Parse(p);
    }

private:
    // Left unset until recorded.
    union Slot {
        // The empty constructor spares each call the setup of 32 directives, of which few may be
        // used.
        Slot() noexcept {}
        Directive d;
    };
    Slot items_[32];
    size_t stored_ = 0;
    size_t replayed_ = 0;
};

bool IsText(Kind k) noexcept {
    return k == Kind::Text || k == Kind::Text8 || k == Kind::String;
}

// Casting a double outside the range of int64_t is undefined, so values from 2^63 up or -2^63 down
// stop at the limits and NaN gives 0. Smaller values lose their fraction.
int64_t DoubleToInt(double d) noexcept {
    if (std::isnan(d)) {
        return 0;
    }
    if (d <= -9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::min();
    }
    if (d >= 9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(d);
}

// An integer argument for * : clamped to the field limits; anything else counts 0.
int StarValue(const KXFormatArg* a) noexcept {
    if (!a) {
        return 0;
    }
    int64_t v = 0;
    switch (a->GetKind()) {
        case Kind::Int32:
        case Kind::Int64:
            v = a->GetInt();
            break;
        case Kind::UInt32:
        case Kind::UInt64:
        case Kind::Unit:
        case Kind::Char:
            // Limited while still unsigned, or a huge value would turn negative in the cast and
            // count as left-justified.
            v = static_cast<int64_t>(std::min<uint64_t>(a->GetUInt(), kMaxField));
            break;
        case Kind::Double:
            v = DoubleToInt(a->GetDouble());
            break;
        default:
            return 0;
    }
    // The limits are symmetric, so ResolveStars can negate the value.
    return static_cast<int>(std::clamp<int64_t>(v, -kMaxField, kMaxField));
}

// Takes the * arguments: a negative width means left-justified, a negative precision none.
void ResolveStars(Directive& d, ArgCursor& args) noexcept {
    // The width comes first, then the precision, and Walk takes the item's own argument last:
    // "%*.*f" uses three. A width of -8 becomes left-justified with width 8.
    if (d.starWidth) {
        const int w = StarValue(args.Take());
        d.left = d.left || w < 0;
        d.width = w < 0 ? -w : w;
    }
    if (d.starPrecision) {
        const int p = StarValue(args.Take());
        d.precision = p < 0 ? -1 : p;
    }
}

// A UTF-16 text argument: its units, up to the first 0 unit unless its length was given.
std::u16string_view TextOf(const KXFormatArg& a) noexcept {
    if (a.GetKind() == Kind::String) {
        const auto* s = static_cast<const KXString*>(a.GetPointer());
        const std::u16string_view units(s->c_str(), s->Length());
        // Without a 0 unit, find gives npos and substr keeps the whole text.
        return units.substr(0, units.find(u'\0'));
    }
    const auto* p = static_cast<const char16_t*>(a.GetPointer());
    // npos as length means that none was given, and the text runs to its terminator. The pointer
    // must not be null; callers check it first.
    return a.GetLength() != std::u16string_view::npos ? std::u16string_view(p, a.GetLength())
                                                      : std::u16string_view(p);
}

std::string_view Text8Of(const KXFormatArg& a) noexcept {
    const auto* p = static_cast<const char*>(a.GetPointer());
    return a.GetLength() != std::string_view::npos ? std::string_view(p, a.GetLength()) : std::string_view(p);
}

// Walks a format: literal text goes to literal (units, count), "%%" as one percent sign; each item goes
// to item (directive with its stars resolved, its argument or null when it takes none or none is left).
// An item cut off by the end of the format ends the walk.
template <class Next, class Literal, class Item>
void Walk(const char16_t* p, KXFormatArgs list, Next next, Literal literal, Item item) {
    // A fresh cursor for each walk, so the estimate and the writing meet the same arguments.
    ArgCursor args(list);
    while (*p) {
        const char16_t* run = p;
        while (*p && *p != u'%') {
            ++p;
        }
        literal(run, static_cast<size_t>(p - run));
        if (!*p) {
            break;
        }
        // Only for two adjacent signs. "%5%" is parsed as an item with a percent sign as its
        // conversion, and Render turns that into one sign.
        if (p[1] == u'%') {
            literal(p, 1);
            p += 2;
            continue;
        }
        Directive d = next(p);
        p = d.end;
        // Nothing is written for the cut-off item; the text before it stays.
        if (!d.conversion) {
            break;
        }
        ResolveStars(d, args);
        // A conversion that takes no argument leaves the list alone, so the next item still gets
        // the right one.
        item(d, TakesArgument(d.conversion) ? args.Take() : nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Length estimate

// The length of a finite value written with "%.*f" and the precision + 6, or 4 for inf and nan.
size_t FixedLength(double v, int precision) noexcept {
    if (!std::isfinite(v)) {
        return 4;
    }
    const double magnitude = std::fabs(v);
    // Values below 10 are handled apart because log10 of 0 is minus infinity. For -123.4 with
    // precision 2 this gives 2 + 2 = 4 and the sum 1 + 4 + 1 + 2 + 6 = 14, ample for the 7 units
    // of "-123.40"; the 6 covers the default number of decimals.
    const size_t integral = magnitude < 10 ? 1 : static_cast<size_t>(std::log10(magnitude)) + 2;
    return (v < 0 ? 1 : 0) + integral + 1 + static_cast<size_t>(std::max(precision, 0)) + 6;
}

// Follows the rules of Renderer roughly and leans to the high side for most items, since only the
// first allocation depends on it. It also fills items for Render.
size_t Estimate(const char16_t* format, KXFormatArgs list, ParsedItems& items) noexcept {
    size_t total = 0;
    auto literal = [&](const char16_t*, size_t n) { total += n; };
    auto item = [&](const Directive& d, const KXFormatArg* a) {
        if (!a) {
            // Such an item is written as it stands, so its own length counts.
            total += static_cast<size_t>(d.end - d.start);
            return;
        }
        const size_t width = static_cast<size_t>(d.width);
        const size_t precision = static_cast<size_t>(std::max(d.precision, 0));
        // Room for a 0x prefix.
        size_t units = d.alt ? 2 : 0;
        const char16_t c = d.conversion;
        if (c == u'c' || c == u'C') {
            units += 2;
        } else if ((c == u's' || c == u'S') && IsText(a->GetKind())) {
            // The length of "(null)".
            size_t length = 6;
            if (a->GetPointer()) {
                length = a->GetKind() == Kind::Text8 ? Text8Of(*a).size() : TextOf(*a).size();
            }
            length = std::max<size_t>(length, 1);
            // Precision 0 looks like none here, so "%.0s" counts the full text: too much, not too
            // little.
            if (precision) {
                length = std::min(length, precision);
            }
            units += std::max(width, length);
        } else if (c == u'f') {
            const double v = a->GetKind() == Kind::Double ? a->GetDouble() : 0;
            units += std::max(width, FixedLength(v, d.precision));
        } else if (c == u'e' || c == u'E' || c == u'g' || c == u'G') {
            units += std::max<size_t>(128, width + precision);
        } else if (c != u'n') {
            // 32 units hold any 64-bit integer, which has at most 22 octal digits, and the 16
            // digits of an address.
            units += std::max<size_t>(32, width + precision);
        }
        total += units;
    };
    Walk(
        format, list, [&](const char16_t* p) { return items.Record(p); }, literal, item);
    return total;
}

// ---------------------------------------------------------------------------------------------
// Writing

class Renderer {
public:
    explicit Renderer(KXStringWriter& out) noexcept : out_(out) {}

    void Item(const Directive& d, const KXFormatArg& a);

private:
    void Integer(const Directive& d, const KXFormatArg& a);
    void Float(const Directive& d, double v);
    void Char(const Directive& d, const KXFormatArg& a);
    void Text(const Directive& d, const KXFormatArg& a);
    void Pointer(const Directive& d, const void* p);
    // A number or an address given where text or a character was asked for, in its own form.
    void NaturalForm(const Directive& d, const KXFormatArg& a);
    // Units padded to the width; MSVC pads texts with zeros under the 0 flag.
    void Padded(const Directive& d, std::u16string_view units);

    KXStringWriter& out_;
};

void Renderer::Item(const Directive& d, const KXFormatArg& a) {
    const char16_t c = d.conversion;
    const Kind kind = a.GetKind();
    if (c == u'n') {
        // The count is of units written so far, held at the largest int.
        if (int* count = a.GetCountOut()) {
            *count = static_cast<int>(std::min<size_t>(out_.Count(), std::numeric_limits<int>::max()));
        }
    } else if (IsText(kind) && c != u'p') {
        // A text argument stays text under every conversion but n and p, so "%d" with a string
        // writes the string and not its address.
        Text(d, a);
    } else if (IsInteger(c)) {
        Integer(d, a);
    } else if (IsFloat(c)) {
        double v;
        // Other kinds are converted by value: "%f" with the integer 3 writes 3.000000.
        switch (kind) {
            case Kind::Double:
                v = a.GetDouble();
                break;
            case Kind::Int32:
            case Kind::Int64:
                v = static_cast<double>(a.GetInt());
                break;
            case Kind::Pointer:
                v = static_cast<double>(reinterpret_cast<uintptr_t>(a.GetPointer()));
                break;
            default:
                v = static_cast<double>(a.GetUInt());
                break;
        }
        Float(d, v);
    } else if (c == u'p') {
        // A String argument points to a KXString object, so the address shown is that of its
        // units. Numbers are shown as if they were addresses.
        Pointer(d, IsText(kind) || kind == Kind::Pointer
                       ? (kind == Kind::String ? static_cast<const KXString*>(a.GetPointer())->c_str()
                                               : a.GetPointer())
                       : reinterpret_cast<const void*>(static_cast<uintptr_t>(a.GetUInt())));
    } else if (c == u'c' || c == u'C') {
        Char(d, a);
    } else {  // s, S with a number, a character or an address
        NaturalForm(d, a);
    }
}

void Renderer::Integer(const Directive& d, const KXFormatArg& a) {
    const char16_t c = d.conversion;
    // The value as 64 bits, sign-extended for signed arguments, and the width it came with.
    uint64_t raw;
    unsigned bits = 64;
    switch (a.GetKind()) {
        case Kind::Int32:
            // Sign-extended so that the size can widen it: -1 stays -1 under "%lld", while "%u"
            // masks it to 32 bits and writes 4294967295.
            raw = static_cast<uint64_t>(a.GetInt());
            bits = 32;
            break;
        case Kind::UInt32:
        case Kind::Unit:
        case Kind::Char:
            raw = a.GetUInt();
            bits = 32;
            break;
        case Kind::Double:
            raw = static_cast<uint64_t>(DoubleToInt(a.GetDouble()));
            break;
        case Kind::Pointer:
            raw = reinterpret_cast<uintptr_t>(a.GetPointer());
            break;
        default:
            raw = a.GetUInt();
            break;
    }
    // These sizes replace the argument's own width; with l or no size it stays.
    if (d.size == Size::LongLong) {
        bits = 64;
    } else if (d.size == Size::Short) {
        bits = 16;
    } else if (d.size == Size::Char) {
        bits = 8;
    }
    // 64 bits need a case of their own, because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    raw &= mask;
    const bool isSigned = c == u'd' || c == u'i';
    // The top bit of the chosen width is the sign. "%hd" with 40000 has bit 15 set, so it is
    // negative with magnitude 65536 - 40000 and is written as -25536.
    const bool negative = isSigned && (raw >> (bits - 1)) != 0;
    // Negated as an unsigned value, so the most negative number has a magnitude too.
    uint64_t magnitude = negative ? (~raw + 1) & mask : raw;

    const unsigned base = c == u'o' ? 8 : (c == u'x' || c == u'X') ? 16 : 10;
    const char* digitSet = c == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Filled from the end backward; 24 units hold the 22 octal digits of a 64-bit value. A value
    // of 0 leaves it empty, and the minimum digit count supplies its zero.
    char16_t digits[24];
    char16_t* end = digits + std::size(digits);
    char16_t* first = end;
    if (base == 10) {
        for (; magnitude; magnitude /= 10) {
            *--first = static_cast<char16_t>(u'0' + magnitude % 10);
        }
    } else {
        const unsigned shift = base == 16 ? 4 : 3;
        for (; magnitude; magnitude >>= shift) {
            *--first = static_cast<char16_t>(digitSet[magnitude & (base - 1)]);
        }
    }
    const size_t minDigits = d.precision >= 0 ? static_cast<size_t>(d.precision) : 1;
    // "%.5d" with 42 has two digits and gets three zeros: 00042.
    size_t leadingZeros = minDigits > static_cast<size_t>(end - first) ? minDigits - (end - first) : 0;
    // Adds a zero only where none leads yet: "%#o" writes 8 as 010 and 0 as a single 0.
    if (d.alt && base == 8 && leadingZeros == 0 && (first == end || *first != u'0')) {
        leadingZeros = 1;
    }
    char16_t prefix[2];
    size_t prefixLength = 0;
    // Minus goes before plus, and plus before space; the unsigned conversions have no sign.
    if (negative) {
        prefix[prefixLength++] = u'-';
    } else if (isSigned && d.plus) {
        prefix[prefixLength++] = u'+';
    } else if (isSigned && d.space) {
        prefix[prefixLength++] = u' ';
    }
    // Hexadecimal is never signed here, so the prefix array is free for 0x. A value of 0 goes
    // without it.
    if (d.alt && base == 16 && raw != 0) {
        prefix[0] = u'0';
        prefix[1] = c;
        prefixLength = 2;
    }
    const size_t digitCount = static_cast<size_t>(end - first);
    const size_t body = prefixLength + leadingZeros + digitCount;
    const size_t pad = static_cast<size_t>(d.width) > body ? d.width - body : 0;
    // The zero flag pads between the sign and the digits, unless a precision or '-' is given.
    const bool zeroPad = !d.left && d.zero && d.precision < 0;
    char16_t* const begin = out_.Room(body + pad);
    char16_t* o = begin;
    // Spaces go before the sign, zeros after it. For 42, body is 3 and pad is 3: "%+6d" gives
    // three spaces and +42, "%+06d" gives +00042.
    if (!d.left && !zeroPad) {
        o = std::fill_n(o, pad, u' ');
    }
    o = std::copy_n(prefix, prefixLength, o);
    o = std::fill_n(o, (zeroPad ? pad : 0) + leadingZeros, u'0');
    o = std::copy_n(first, digitCount, o);
    if (d.left) {
        o = std::fill_n(o, pad, u' ');
    }
    out_.Advance(static_cast<size_t>(o - begin));
}

void Renderer::Float(const Directive& d, double v) {
    // Holds a narrow copy of the item, with width and precision as stars: "%-+8.2f" becomes
    // "%-+*.*f". Five flags, the stars, the point, the letter and the terminator need 11
    // characters at most.
    char format[16];
    char* f = format;
    *f++ = '%';
    for (const auto& [on, flag] :
         {std::pair{d.left, '-'}, {d.plus, '+'}, {d.space, ' '}, {d.alt, '#'}, {d.zero, '0'}}) {
        if (on) {
            *f++ = flag;
        }
    }
    *f++ = '*';
    // Left out when there is no precision, so snprintf applies its default of 6.
    if (d.precision >= 0) {
        *f++ = '.';
        *f++ = '*';
    }
    *f++ = static_cast<char>(d.conversion);
    *f = 0;

    // Changes the locale of this thread only, so that snprintf writes a "." whatever is set. The
    // previous one has to be put back once the text is printed.
    const locale_t previous = uselocale(KXText::ClassicLocale());
    char small[128];
    std::string large;
    const char* text = small;
    auto print = [&](char* buffer, size_t size) {
        return d.precision >= 0 ? std::snprintf(buffer, size, format, d.width, d.precision, v)
                                : std::snprintf(buffer, size, format, d.width, v);
    };
    int n = print(small, sizeof small);
    // snprintf returns the full length without the terminator, so 128 or more means a cut-off
    // text. "%f" with 1e200 needs 208 characters and is printed again into a buffer of exactly the
    // right size.
    if (n >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(n) + 1);
        n = print(large.data(), large.size());
        text = large.data();
    }
    uselocale(previous);

    const std::u16string& point = KXText::DecimalPoint();
    // A number has one decimal point at most, so adding the length of its replacement once is
    // enough. A negative n, an error of snprintf, writes nothing.
    char16_t* o = out_.Room(static_cast<size_t>(std::max(n, 0)) + point.size());
    char16_t* const begin = o;
    for (int i = 0; i < n; ++i) {
        if (text[i] == '.' && point != u".") {
            o = std::char_traits<char16_t>::copy(o, point.data(), point.size()) + point.size();
        } else {
            *o++ = static_cast<unsigned char>(text[i]);
        }
    }
    out_.Advance(static_cast<size_t>(o - begin));
}

void Renderer::Char(const Directive& d, const KXFormatArg& a) {
    char16_t unit;
    switch (a.GetKind()) {
        case Kind::Unit:
        case Kind::Char:
            unit = static_cast<char16_t>(a.GetUInt());
            break;
        case Kind::Double:
            unit = static_cast<char16_t>(DoubleToInt(a.GetDouble()));
            break;
        case Kind::Pointer:
            // An address does not fit in one unit, so it is written in full.
            NaturalForm(d, a);
            return;
        default:
            // An 8-bit character (%C, %hc) given as a number is its low byte, read as Latin-1.
            unit = static_cast<char16_t>(d.conversion == u'C' || d.size == Size::Short || d.size == Size::Char
                                             ? a.GetUInt() & 0xFF
                                             : a.GetUInt());
            break;
    }
    Padded(d, std::u16string_view(&unit, 1));
}

void Renderer::Text(const Directive& d, const KXFormatArg& a) {
    if (!a.GetPointer()) {
        // The precision cuts this text as well: "%.3s" gives "(nu".
        Padded(d, std::u16string_view(kNull).substr(0, d.precision >= 0 ? d.precision : 6));
        return;
    }
    // 8-bit text gives at most one unit per byte: short texts are decoded on the stack.
    char16_t local[256];
    // Declared out here because units may point into it until the text is written.
    std::u16string heap;
    std::u16string_view units;
    if (a.GetKind() == Kind::Text8) {
        const std::string_view bytes = Text8Of(a);
        char16_t* decoded = local;
        if (bytes.size() > std::size(local)) {
            heap.resize(bytes.size());
            decoded = heap.data();
        }
        char16_t* o = decoded;
        // A code point above 0xFFFF is split into a surrogate pair: U+1F600 gives 0xD83D and
        // 0xDE00.
        KXText::DecodeMixed(bytes.data(), bytes.size(), [&](char32_t c) {
            if (c < 0x10000) {
                *o++ = static_cast<char16_t>(c);
            } else {
                *o++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        });
        units = std::u16string_view(decoded, static_cast<size_t>(o - decoded));
    } else {
        units = TextOf(a);
    }
    // The precision counts units after decoding, not bytes. As the text is longer than the cut,
    // units[cut] can be read.
    if (d.precision >= 0 && units.size() > static_cast<size_t>(d.precision)) {
        size_t cut = static_cast<size_t>(d.precision);
        // Never half a surrogate pair.
        if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF && units[cut] >= 0xDC00 &&
            units[cut] <= 0xDFFF) {
            // "%.1s" on a text that begins with a pair writes no unit of it.
            --cut;
        }
        units = units.substr(0, cut);
    }
    Padded(d, units);
}

void Renderer::Pointer(const Directive& d, const void* p) {
    char16_t digits[16];
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    // Sixteen digits with leading zeros, filled from the lowest.
    for (int i = 15; i >= 0; --i) {
        digits[i] = u"0123456789ABCDEF"[v & 15];
        v >>= 4;
    }
    Directive plain = d;
    // The address already has its full length, so a larger width adds spaces and not more zeros.
    plain.zero = false;
    Padded(plain, std::u16string_view(digits, 16));
}

void Renderer::NaturalForm(const Directive& d, const KXFormatArg& a) {
    Directive form = d;
    // The precision was meant for text: kept, "%.3s" with 42 would write 042. The size is dropped
    // as well, so "%hs" does not cut an integer to 16 bits.
    form.precision = -1;
    switch (a.GetKind()) {
        case Kind::Int32:
        case Kind::Int64:
            form.conversion = u'd';
            form.size = Size::None;
            Integer(form, a);
            break;
        case Kind::UInt32:
        case Kind::UInt64:
            form.conversion = u'u';
            form.size = Size::None;
            Integer(form, a);
            break;
        case Kind::Double:
            form.conversion = u'g';
            Float(form, a.GetDouble());
            break;
        case Kind::Unit:
        case Kind::Char: {
            const char16_t unit = static_cast<char16_t>(a.GetUInt());
            Padded(d, std::u16string_view(&unit, 1));
            break;
        }
        default:
            if (a.GetPointer()) {
                Pointer(d, a.GetPointer());
            } else {
                // A null address reads "(null)" here, where "%p" writes sixteen zeros.
                Padded(d, kNull);
            }
            break;
    }
}

void Renderer::Padded(const Directive& d, std::u16string_view units) {
    // Compared first, because the unsigned difference would wrap around for a text longer than the
    // width.
    const size_t pad = static_cast<size_t>(d.width) > units.size() ? d.width - units.size() : 0;
    if (!d.left) {
        // Zeros go on the left only: "%05s" with "ab" gives 000ab, while "%-05s" pads with spaces.
        out_.Fill(d.zero ? u'0' : u' ', pad);
    }
    out_.Put(units.data(), units.size());
    if (d.left) {
        out_.Fill(u' ', pad);
    }
}

void Render(KXStringWriter& out, const char16_t* format, KXFormatArgs list, ParsedItems& items) {
    Renderer renderer(out);
    auto literal = [&](const char16_t* units, size_t n) { out.Put(units, n); };
    auto item = [&](const Directive& d, const KXFormatArg* a) {
        if (d.conversion == u'%') {
            out.Put(u'%');
        } else if (!a) {
            // An unknown item, or one without an argument, stays as it stands.
            out.Put(d.start, static_cast<size_t>(d.end - d.start));
        } else {
            renderer.Item(d, *a);
        }
    };
    // Has to walk the same format as the estimate did, since Replay returns the stored items in
    // order.
    Walk(
        format, list, [&](const char16_t* p) { return items.Replay(p); }, literal, item);
}

}  // namespace

KXString& KXString::Format(const char16_t* format, KXFormatArgs args) {
    if (!format) {
        // A null format empties the string.
        Clear();
        return *this;
    }
    ParsedItems items;
    KXStringWriter out(Estimate(format, args, items));
    Render(out, format, args, items);
    // Assigned only when all is written, so an argument may refer to this very string and is still
    // read with its old text.
    return *this = out.Finish();
}
