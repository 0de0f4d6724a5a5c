// String functions: searching and replacing, case and trimming, characters and their codes, the
// byte forms, Escape/Unescape, Hex and Oct.
#include <algorithm>
#include <cstring>

#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

// The Windows-1252 characters of the bytes 0x80..0x9F; the five undefined ones map to themselves.
constexpr char16_t kAnsiHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80..0x9F a byte and its character have the same number. Within it the table decides:
// 0x85 is entry 5, 0x2026.
char16_t FromAnsi(uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? kAnsiHigh[byte - 0x80] : char16_t{byte};
}

// The ANSI code of a character, '?' when the code page has none.
int16_t ToAnsi(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100))
        return static_cast<int16_t>(c);
    // The undefined bytes map to themselves in the table, so they are found here too and survive a
    // round trip through FromAnsi.
    for (int i = 0; i < 32; ++i) {
        if (kAnsiHigh[i] == c)
            return static_cast<int16_t>(0x80 + i);
    }
    return '?';
}

void InStrRev(BuiltinCall& call) {
    if (NullResult(call, {0, 1}))
        return;
    const std::u16string text = StringArg(call.Arg(0));
    const std::u16string what = StringArg(call.Arg(1));
    int32_t start = LongArg(call, 2, -1);
    const bool textCompare = TextCompareArg(call, 3);
    // The start is 1-based, and -1, also the default, stands for the end of the text. Zero and
    // other negative values are errors.
    if (start == 0 || start < -1)
        Raise(kInvalidCall);
    if (start == -1)
        start = static_cast<int32_t>(text.size());
    // An empty search string is found at the start position itself, which is 0 for an empty text
    // with the default start.
    if (what.empty()) {
        SetI4(*call.Result, start);
        return;
    }
    int32_t found = 0;
    // A start beyond the text finds nothing, and the second test keeps the subtraction below from
    // wrapping.
    if (start <= static_cast<int32_t>(text.size()) && what.size() <= static_cast<size_t>(start)) {
        // A match must end at or before start. For "bc" in "abcabc" with start 5, p runs through
        // 3, 2 and 1, and the result is 2. Testing before the decrement lets p reach 0 without an
        // endless unsigned loop.
        for (size_t p = static_cast<size_t>(start) - what.size() + 1; p-- > 0;) {
            // The slice is as long as the search string, so a hit can only be at 0.
            if (FindText(std::u16string_view(text).substr(p, what.size()), what, 0, textCompare) == 0) {
                found = static_cast<int32_t>(p) + 1;
                break;
            }
        }
    }
    SetI4(*call.Result, found);
}

void Replace(BuiltinCall& call) {
    const std::u16string text = StringArg(call.Arg(0));
    const std::u16string what = StringArg(call.Arg(1));
    const std::u16string with = StringArg(call.Arg(2));
    const int32_t start = LongArg(call, 3, 1);
    int32_t count = LongArg(call, 4, -1);
    const bool textCompare = TextCompareArg(call, 5);
    if (start < 1 || count < -1)
        Raise(kInvalidCall);
    // Also taken for an empty text, where even the default start of 1 lies past the end.
    if (static_cast<size_t>(start) > text.size()) {
        SetString(*call.Result, u"");
        return;
    }
    // The result begins at start; what stands before it is dropped. Replacing c by x in "abc" from
    // 2 gives "bx".
    const std::u16string_view rest = std::u16string_view(text).substr(static_cast<size_t>(start) - 1);
    // An empty search string would leave from where it is, and the loop below would not advance.
    if (what.empty()) {
        SetString(*call.Result, rest);
        return;
    }
    std::u16string out;
    WorkClock clock(&call.Host);
    size_t from = 0;
    // The search goes on behind the match, so inserted text is never searched: aa replaced by b in
    // "aaa" gives "ba". A count of -1 never reaches 0 and replaces all; a count of 0 copies the
    // text unchanged.
    for (size_t at; count != 0 && (at = FindText(rest, what, from, textCompare)) != std::u16string_view::npos;
         from = at + what.size()) {
        AppendLimited(out, rest.substr(from, at - from), clock);
        AppendLimited(out, with, clock);
        if (count > 0)
            --count;
    }
    AppendLimited(out, rest.substr(from), clock);
    SetString(*call.Result, out);
}

void StrComp(BuiltinCall& call) {
    if (NullResult(call, {0, 1}))
        return;
    const bool textCompare = TextCompareArg(call, 2);
    SetI2(*call.Result,
          static_cast<int16_t>(CompareText(StringArg(call.Arg(0)), StringArg(call.Arg(1)), textCompare)));
}

void LCase(BuiltinCall& call) {
    if (!NullResult(call, {0}))
        SetString(*call.Result, Lower(StringArg(call.Arg(0))));
}

void UCase(BuiltinCall& call) {
    if (!NullResult(call, {0}))
        SetString(*call.Result, Upper(StringArg(call.Arg(0))));
}

// Only spaces are trimmed, not tabs or line ends.
void Trimmed(BuiltinCall& call, bool left, bool right) {
    if (NullResult(call, {0}))
        return;
    const std::u16string text = StringArg(call.Arg(0));
    size_t b = 0;
    size_t e = text.size();
    // The comparison of b and e stops both loops on a text of spaces only, which leaves an empty
    // range.
    while (left && b < e && text[b] == u' ')
        ++b;
    while (right && e > b && text[e - 1] == u' ')
        --e;
    SetString(*call.Result, std::u16string_view(text).substr(b, e - b));
}

void LTrim(BuiltinCall& call) {
    Trimmed(call, true, false);
}
void RTrim(BuiltinCall& call) {
    Trimmed(call, false, true);
}
void Trim(BuiltinCall& call) {
    Trimmed(call, true, true);
}

void SetRepeated(VARIANT& out, int32_t count, char16_t c) {
    if (count < 0)
        Raise(kInvalidCall);
    // Tested before the string is built, so an excessive count allocates nothing.
    CheckTextLength(static_cast<size_t>(count));
    SetString(out, std::u16string(static_cast<size_t>(count), c));
}

void Space(BuiltinCall& call) {
    SetRepeated(*call.Result, LongArg(call.Arg(0)), u' ');
}

void String(BuiltinCall& call) {
    if (NullResult(call, {0, 1}))
        return;
    const int32_t count = LongArg(call.Arg(0));
    const VARIANT& c = Deref(call.Arg(1));
    char16_t unit;
    // A string supplies its first character, even if it looks like a number: "65" repeats the 6.
    if (c.vt == VT_BSTR) {
        const std::u16string_view text = orvcom::BstrView(c.bstrVal);
        if (text.empty())
            Raise(kInvalidCall);
        unit = text[0];
    } else {
        // In C++ the remainder keeps the sign, so 256 is added and the remainder taken again: 321
        // gives 65 and -1 gives 255.
        unit = FromAnsi(static_cast<uint8_t>(((LongArg(c) % 256) + 256) % 256));
    }
    SetRepeated(*call.Result, count, unit);
}

void StrReverse(BuiltinCall& call) {
    std::u16string text = StringArg(call.Arg(0));
    std::reverse(text.begin(), text.end());
    SetString(*call.Result, text);
}

void Chr(BuiltinCall& call) {
    const int32_t code = LongArg(call.Arg(0));
    if (code < 0 || code > 255)
        Raise(kInvalidCall);
    const char16_t c = FromAnsi(static_cast<uint8_t>(code));
    SetString(*call.Result, std::u16string_view(&c, 1));
}

void ChrW(BuiltinCall& call) {
    const int32_t code = LongArg(call.Arg(0));
    if (code < -32768 || code > 65535)
        Raise(kInvalidCall);
    // Negative codes are the signed form that AscW returns for units from 0x8000 up: AscW gives -1
    // for 0xFFFF, and ChrW(-1) leads back to it.
    const char16_t c = static_cast<char16_t>(code < 0 ? code + 65536 : code);
    SetString(*call.Result, std::u16string_view(&c, 1));
}

char16_t FirstUnit(const VARIANT& arg) {
    const std::u16string text = StringArg(arg);
    if (text.empty())
        Raise(kInvalidCall);
    return text[0];
}

void Asc(BuiltinCall& call) {
    SetI2(*call.Result, ToAnsi(FirstUnit(call.Arg(0))));
}

void AscW(BuiltinCall& call) {
    SetI2(*call.Result, static_cast<int16_t>(FirstUnit(call.Arg(0))));
}

// ---- Byte forms: positions and lengths count the bytes of the string --------------------------------

std::string Bytes(const VARIANT& arg) {
    const VARIANT& v = Deref(arg);
    // A string is read by its byte length, so an odd last byte, such as the one ChrB makes, is
    // kept. Other values are turned into text first and give two bytes for each unit.
    if (v.vt == VT_BSTR)
        return std::string(reinterpret_cast<const char*>(v.bstrVal), SysStringByteLen(v.bstrVal));
    const std::u16string text = StringArg(v);
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

void SetBytes(VARIANT& out, std::string_view bytes) {
    // Allocated before the old value is cleared, so a failure leaves out as it was. The bytes are
    // stored unconverted, and their number may be odd.
    BSTR s = SysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!s)
        Raise(kOutOfMemory);
    VariantClear(&out);
    out.vt = VT_BSTR;
    out.bstrVal = s;
}

void AscB(BuiltinCall& call) {
    const std::string bytes = Bytes(call.Arg(0));
    if (bytes.empty())
        Raise(kInvalidCall);
    // The cast to an unsigned byte keeps values from 0x80 up positive.
    SetI2(*call.Result, static_cast<uint8_t>(bytes[0]));
}

void ChrB(BuiltinCall& call) {
    const int32_t code = LongArg(call.Arg(0));
    if (code < 0 || code > 255)
        Raise(kInvalidCall);
    const char byte = static_cast<char>(code);
    SetBytes(*call.Result, std::string_view(&byte, 1));
}

void LenB(BuiltinCall& call) {
    if (!NullResult(call, {0}))
        SetI4(*call.Result, static_cast<int32_t>(Bytes(call.Arg(0)).size()));
}

size_t CountArg(const VARIANT& v) {
    const int32_t n = LongArg(v);
    if (n < 0)
        Raise(kInvalidCall);
    return static_cast<size_t>(n);
}

void LeftB(BuiltinCall& call) {
    if (NullResult(call, {0}))
        return;
    const std::string bytes = Bytes(call.Arg(0));
    SetBytes(*call.Result, std::string_view(bytes).substr(0, CountArg(call.Arg(1))));
}

void RightB(BuiltinCall& call) {
    if (NullResult(call, {0}))
        return;
    const std::string bytes = Bytes(call.Arg(0));
    // Capped at the length, since a larger n would make the subtraction in the next line wrap.
    const size_t n = std::min(CountArg(call.Arg(1)), bytes.size());
    SetBytes(*call.Result, std::string_view(bytes).substr(bytes.size() - n));
}

void MidB(BuiltinCall& call) {
    if (NullResult(call, {0}))
        return;
    const std::string bytes = Bytes(call.Arg(0));
    const int32_t start = LongArg(call.Arg(1));
    if (start < 1)
        Raise(kInvalidCall);
    // Read before the start is compared with the length, so a negative length is an error even
    // when the start lies past the end. An omitted length may exceed what is left, because substr
    // cuts it off.
    const size_t length = call.Omitted(2) ? bytes.size() : CountArg(call.Arg(2));
    if (static_cast<size_t>(start) > bytes.size()) {
        SetBytes(*call.Result, {});
        return;
    }
    SetBytes(*call.Result, std::string_view(bytes).substr(static_cast<size_t>(start) - 1, length));
}

// InStrB([start,] string1, string2): a leading start only when three or more arguments are given.
void InStrB(BuiltinCall& call) {
    // Index of the string to search; the one to look for follows it.
    const int32_t first = call.ArgCount >= 3 ? 1 : 0;
    const int32_t start = first ? LongArg(call.Arg(0)) : 1;
    if (start < 1)
        Raise(kInvalidCall);
    if (NullResult(call, {first, first + 1}))
        return;
    const std::string text = Bytes(call.Arg(first));
    const std::string what = Bytes(call.Arg(first + 1));
    // An empty search string may also sit just behind the last byte: in a text of 4 bytes it is
    // found at 5, while anything else from there gives 0.
    if (static_cast<size_t>(start) > text.size() + (what.empty() ? 1 : 0)) {
        SetI4(*call.Result, 0);
        return;
    }
    // The comparison is by bytes: "B" in "AB" is found at 3, behind the two bytes of the A.
    const size_t at = text.find(what, static_cast<size_t>(start) - 1);
    SetI4(*call.Result, at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1);
}

// ---- Escape and Unescape -------------------------------------------------------------------------

bool KeptByEscape(char16_t c) {
    // The range test comes before the cast so that no wider character is cut down to a listed one.
    // Zero is excluded because strchr also finds the terminator of its list.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           (c < 0x80 && std::strchr("@*_+-./", static_cast<char>(c)) && c != 0);
}

void Escape(BuiltinCall& call) {
    if (NullResult(call, {0}))
        return;
    std::u16string out;
    for (char16_t c : StringArg(call.Arg(0))) {
        CheckTextLength(out.size() + 6);  // before it grows past the limit
        if (KeptByEscape(c)) {
            out += c;
        } else if (c < 0x100) {
            // A space becomes %20; characters from 0x100 up take the long form, so 0x2019 becomes
            // %u2019.
            out += {u'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
        } else {
            out += {u'%',
                    u'u',
                    kHexDigits[c >> 12],
                    kHexDigits[(c >> 8) & 15],
                    kHexDigits[(c >> 4) & 15],
                    kHexDigits[c & 15]};
        }
    }
    SetString(*call.Result, out);
}

void Unescape(BuiltinCall& call) {
    if (NullResult(call, {0}))
        return;
    const std::u16string text = StringArg(call.Arg(0));
    std::u16string out;
    // The text only ever shrinks, so no length check is needed. Decoded characters are not looked
    // at again: %2541 gives %41.
    for (size_t i = 0; i < text.size(); ++i) {
        int32_t value;
        // The long form is tried first. If neither form has all its digits, the % is copied alone
        // and the rest follows as ordinary text.
        if (text[i] == u'%' && i + 1 < text.size() && (text[i + 1] == u'u' || text[i + 1] == u'U') &&
            (value = HexValueAt(text, i + 2, 4)) >= 0) {
            out += static_cast<char16_t>(value);
            // Leaves i on the last digit of %uhhhh; the loop adds the final step.
            i += 5;
        } else if (text[i] == u'%' && (value = HexValueAt(text, i + 1, 2)) >= 0) {
            out += static_cast<char16_t>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    SetString(*call.Result, out);
}

// ---- Hex and Oct: Integers and Bytes print as 16 bits, everything else as a Long -----------------

void InRadix(BuiltinCall& call, unsigned bitsPerDigit) {
    const VARIANT& v = Deref(call.Arg(0));
    if (v.vt == VT_NULL) {
        SetNull(*call.Result);
        return;
    }
    uint32_t bits;
    switch (v.vt) {
        case VT_I2:
            // Going through 16 bits stops the sign from spreading: an Integer of -1 prints as four
            // hex digits, a Long of -1 as eight. True is stored as -1 and prints like the Integer.
            bits = static_cast<uint16_t>(v.iVal);
            break;
        case VT_BOOL:
            bits = static_cast<uint16_t>(v.boolVal);
            break;
        case VT_UI1:
            bits = v.bVal;
            break;
        default:
            bits = static_cast<uint32_t>(LongArg(v));
            break;
    }
    std::u16string out;
    // The body runs at least once, so 0 prints as "0". Digits come out lowest first and are put in
    // front: Oct of 64 yields 0, 0 and 1, and so "100".
    do {
        out.insert(out.begin(), kHexDigits[bits & ((1u << bitsPerDigit) - 1)]);
        bits >>= bitsPerDigit;
    } while (bits != 0);
    SetString(*call.Result, out);
}

void Hex(BuiltinCall& call) {
    InRadix(call, 4);
}
void Oct(BuiltinCall& call) {
    InRadix(call, 3);
}

// The numbers are the fewest and the most arguments. The functions read arguments below the first
// number without asking whether they were given, so the two have to be changed together.
const BuiltinEntry kStrings[] = {
    {u"InStrRev", InStrRev, 2, 4},
    {u"Replace", Replace, 3, 6},
    {u"StrComp", StrComp, 2, 3},
    {u"LCase", LCase, 1, 1},
    {u"UCase", UCase, 1, 1},
    {u"LTrim", LTrim, 1, 1},
    {u"RTrim", RTrim, 1, 1},
    {u"Trim", Trim, 1, 1},
    {u"Space", Space, 1, 1},
    {u"String", String, 2, 2},
    {u"StrReverse", StrReverse, 1, 1},
    {u"Chr", Chr, 1, 1},
    {u"ChrW", ChrW, 1, 1},
    {u"Asc", Asc, 1, 1},
    {u"AscW", AscW, 1, 1},
    {u"AscB", AscB, 1, 1},
    {u"ChrB", ChrB, 1, 1},
    {u"LenB", LenB, 1, 1},
    {u"LeftB", LeftB, 2, 2},
    {u"RightB", RightB, 2, 2},
    {u"MidB", MidB, 2, 3},
    {u"InStrB", InStrB, 2, 4},
    {u"Escape", Escape, 1, 1},
    {u"Unescape", Unescape, 1, 1},
    {u"Hex", Hex, 1, 1},
    {u"Oct", Oct, 1, 1},
};

}  // namespace

// The span refers to a static table and stays valid for the life of the program.
std::span<const BuiltinEntry> StringFunctions() {
    return kStrings;
}

}  // namespace orvvbs::lib
