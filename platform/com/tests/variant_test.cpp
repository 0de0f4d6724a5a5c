/*
 * Checks the value types that calls pass around: strings, GUIDs, variants with their conversions,
 * and the thread's error information. Conversions are stated as tables of input, target type and
 * expected text. RunTable hands each row to Convert, which calls VariantChangeType and turns the
 * result into text with Describe, or the failure into "FAIL:" and its code. What a table cannot
 * state, such as ownership, references and destinations left alone after a failure, is checked
 * step by step on single variants.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "TestObjects.h"

using orvcom::Bstr;
using orvcom::Variant;

namespace {

// A variant as "TYPE:value", so that a table can state results briefly.
std::string Describe(const VARIANT& v) {
    // Room for the longest number printed here: a double with 17 digits, sign and exponent takes
    // 24 characters.
    char buffer[64];
    switch (v.vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_NULL:
            return "NULL";
        case VT_I1:
            return "I1:" + std::to_string(v.cVal);
        case VT_I2:
            return "I2:" + std::to_string(v.iVal);
        case VT_I4:
            return "I4:" + std::to_string(v.lVal);
        case VT_I8:
            return "I8:" + std::to_string(v.llVal);
        case VT_UI1:
            return "UI1:" + std::to_string(v.bVal);
        case VT_UI2:
            return "UI2:" + std::to_string(v.uiVal);
        case VT_UI4:
            return "UI4:" + std::to_string(v.ulVal);
        case VT_BOOL:
            // VARIANT_TRUE is -1. Any other nonzero value prints "bad", so a conversion that
            // stored 1 for true would fail its row.
            return std::string("BOOL:") + (v.boolVal == VARIANT_TRUE ? "True" : v.boolVal ? "bad" : "False");
        case VT_R4:
            // Nine digits tell any two floats apart, as 17 do for doubles, so rounding in the
            // printing cannot hide a wrong result.
            std::snprintf(buffer, sizeof buffer, "R4:%.9g", v.fltVal);
            return buffer;
        case VT_R8:
            std::snprintf(buffer, sizeof buffer, "R8:%.17g", v.dblVal);
            return buffer;
        case VT_DATE:
            std::snprintf(buffer, sizeof buffer, "DATE:%.17g", v.date);
            return buffer;
        case VT_CY:
            // The raw integer, in ten-thousandths: 12.5 prints as CY:125000.
            return "CY:" + std::to_string(v.cyVal.int64);
        case VT_BSTR:
            return "BSTR:" + orvcom::ToUtf8(orvcom::BstrView(v.bstrVal));
        // A decimal has no plain number type to print from, so its text comes from the conversion
        // under test. The DEC rows therefore depend on decimal to string as well.
        case VT_DECIMAL: {
            Variant text;
            VariantChangeType(&text, &v, 0, VT_BSTR);
            return "DEC:" + orvcom::ToUtf8(orvcom::BstrView(text.bstrVal));
        }
        case VT_ERROR:
            std::snprintf(buffer, sizeof buffer, "ERROR:%08X", static_cast<uint32_t>(v.scode));
            return buffer;
        // Types without a text of their own show just their number, also in the failure messages.
        default:
            return "vt " + std::to_string(v.vt);
    }
}

// Takes the amount times 10000, as currency stores it: Cy(-5) is -0.0005.
Variant Cy(int64_t scaled) {
    Variant v;
    v.vt = VT_CY;
    v.cyVal.int64 = scaled;
    return v;
}

// The value is mag / 10^scale, so Dec(125, 1, true) is -12.5. The magnitude fills just the low 64
// bits; the high part stays zero.
Variant Dec(uint64_t mag, uint8_t scale, bool neg = false) {
    Variant v;
    v.decVal = DECIMAL{0, scale, neg ? DECIMAL_NEG : uint8_t{0}, 0, mag};
    // The type is set after the decimal because the two overlap in a VARIANT, and assigning the
    // decimal would overwrite it.
    v.vt = VT_DECIMAL;
    return v;
}

Variant R4(float f) {
    Variant v;
    v.vt = VT_R4;
    v.fltVal = f;
    return v;
}

Variant Ui1(uint8_t b) {
    Variant v;
    v.vt = VT_UI1;
    v.bVal = b;
    return v;
}

// One row of a table. `in` is a variant of its own, so a row that copies a by-reference variant
// still points at the test's local, which has to outlive the table.
struct Case {
    Variant in;
    VARTYPE to;
    const char* expected;  // Describe() of the result, or the failure as "FAIL:" + HRESULT
    uint16_t flags = 0;
};

// Converts into an empty variant and does not look at `expected`, so it also serves single checks
// that pass an empty text there.
std::string Convert(const Case& c) {
    Variant out;
    const HRESULT hr = VariantChangeType(&out, &c.in, c.flags, c.to);
    if (FAILED(hr)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "FAIL:%08X", static_cast<uint32_t>(hr));
        return buffer;
    }
    return Describe(out);
}

// DISP_E_TYPEMISMATCH: the value cannot be read as the target type.
const char* kMismatch = "FAIL:80020005";
// DISP_E_OVERFLOW: the value was understood but does not fit the target type.
const char* kOverflow = "FAIL:8002000A";

void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A wrong row does not stop the table, and the message names the input, target and flags,
        // since the line number is the same for all rows.
        EXPECT_EQ(Convert(c), c.expected) << Describe(c.in) << " -> vt " << c.to << " flags " << c.flags;
    }
}

TEST(Bstr, LengthPrefixNulsAndNull) {
    const char16_t text[] = {u'a', 0, u'b'};
    // The length is given, so the zero in the middle is part of the string and does not end it.
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // Two bytes for each of the three characters, without the terminator.
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[3], 0);  // terminated
    EXPECT_EQ(orvcom::BstrView(s), std::u16string_view(text, 3));
    // Frees the old string and stores the new one in `s`, which is why the address is passed.
    EXPECT_TRUE(SysReAllocString(&s, u"longer text"));
    EXPECT_EQ(SysStringLen(s), 11u);
    SysFreeString(s);

    // A null BSTR counts as an empty string, and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    // 0x80000000 characters are 2 to the 32nd bytes, one more than a 32-bit byte count can hold.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);  // too long to describe
    // Without a source text the string is still allocated and has its length.
    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(zeroed[0], 0);
    SysFreeString(zeroed);

    Bstr owned(u"grüße");
    EXPECT_EQ(owned.Utf8(), "grüße");
    EXPECT_EQ(Bstr::FromUtf8("grüße").View(), u"grüße");
    // FF is no valid byte in UTF-8, and C3 opens a sequence that the end of the text cuts off.
    // Each becomes one U+FFFD. The literals are split because a hex escape would otherwise take
    // the following "b" as another digit.
    EXPECT_EQ(orvcom::FromUtf8("a\xFF"
                               "b\xC3"),
              u"a\xFFFD"
              u"b\xFFFD");  // bad bytes do not end the text
    Bstr copy = owned;
    // Different pointers: each Bstr frees its own string.
    EXPECT_NE(copy.Get(), owned.Get());
    EXPECT_EQ(copy.View(), owned.View());
}

TEST(Bstr, CopiesKeepAnOddByteCount) {
    // One byte is half a character, so SysStringLen gives 0. A copy made by character count would
    // lose the byte; copies must go by the byte length.
    const Bstr oneByte = Bstr::Adopt(SysAllocStringByteLen("A", 1));
    const Bstr copy = oneByte;
    EXPECT_EQ(SysStringByteLen(copy.Get()), 1u);
    Variant v;
    v.vt = VT_BSTR;
    // A separate copy, because both `v` and `oneByte` free what they hold.
    v.bstrVal = oneByte.Copy();
    const Variant variantCopy = v;
    EXPECT_EQ(SysStringByteLen(variantCopy.bstrVal), 1u);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
    int32_t index = 0;
    // Goes through two more copies, one into the array and one out of it.
    ASSERT_EQ(SafeArrayPutElement(array, &index, oneByte.Get()), S_OK);
    BSTR element = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &element), S_OK);
    EXPECT_EQ(SysStringByteLen(element), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(element)[0], 'A');
    SysFreeString(element);
    SafeArrayDestroy(array);
}

TEST(Guid, TextForms) {
    // Being constexpr, the text is parsed while compiling, and the static_assert checks the fields
    // there too.
    constexpr GUID lib = orvcom::Guid("{C4219636-A733-11D2-AD73-0008C7E0E2C0}");
    static_assert(lib.Data1 == 0xC4219636 && lib.Data2 == 0xA733 && lib.Data4[7] == 0xC0);
    EXPECT_EQ(orvcom::GuidToString(lib), u"{C4219636-A733-11D2-AD73-0008C7E0E2C0}");
    GUID parsed{};
    // Braces are optional and lower case is read as well, while GuidToString writes braces and
    // capitals.
    EXPECT_TRUE(orvcom::ParseGuid(u"c4219636-a733-11d2-ad73-0008c7e0e2c0", parsed));
    EXPECT_EQ(parsed, lib);
    // The last group is one digit short.
    EXPECT_FALSE(orvcom::ParseGuid(u"{C4219636-A733-11D2-AD73-0008C7E0E2C}", parsed));
    // A plus stands where the first dash belongs.
    EXPECT_FALSE(orvcom::ParseGuid(u"{C4219636+A733-11D2-AD73-0008C7E0E2C0}", parsed));
    EXPECT_LT(orvcom::Guid("00000000-0000-0000-0000-000000000001"), lib);
    // 3024 is 0xBD0, placed in the low bits of a failure code. Success codes differ in the top
    // bit, which is what FAILED and SUCCEEDED test: 3051 is 0xBEB and gives 0x20400BEB.
    EXPECT_EQ(orvcom::OrvErrorHr(3024), static_cast<HRESULT>(0xA0400BD0u));
    EXPECT_EQ(orvcom::OrvSuccessHr(3051), static_cast<HRESULT>(0x20400BEBu));
    EXPECT_TRUE(FAILED(orvcom::OrvErrorHr(1)));
    EXPECT_TRUE(SUCCEEDED(orvcom::OrvSuccessHr(1)));
    // 126 is 0x7E, below the 0x8007 that marks a Win32 error.
    EXPECT_EQ(HRESULT_FROM_WIN32(126), static_cast<HRESULT>(0x8007007Eu));
}

TEST(VariantChangeType, Numbers) {
    // Currency rounds the same way: 125000 is 12.5 and gives 12, 135000 is 13.5 and gives 14. Into
    // currency, 1.23456 becomes 12345.6 ten-thousandths and is stored as 12346, and 1e15 would
    // need 1e19, more than 64 signed bits hold. True becomes 255 as an unsigned byte, the low byte
    // of -1, although the number -1 itself overflows there.
    RunTable({
        // Half to even when rounding to integers.
        {Variant::R8(1.5), VT_I4, "I4:2"},
        {Variant::R8(2.5), VT_I4, "I4:2"},
        {Variant::R8(3.5), VT_I4, "I4:4"},
        {Variant::R8(-2.5), VT_I4, "I4:-2"},
        {Variant::R8(-1.5), VT_I4, "I4:-2"},
        {Variant::R8(2.4999), VT_I4, "I4:2"},
        {Variant::R8(-32768.5), VT_I2, "I2:-32768"},
        {Variant::R8(2147483647.4), VT_I4, "I4:2147483647"},
        {Variant::R8(2147483647.5), VT_I4, kOverflow},
        {Variant::R8(1e300), VT_I4, kOverflow},
        {Variant::I4(40000), VT_I2, kOverflow},
        {Variant::I4(-1), VT_UI1, kOverflow},
        {Variant::I4(255), VT_UI1, "UI1:255"},
        {Variant::I2(-7), VT_I4, "I4:-7"},
        {Ui1(200), VT_I4, "I4:200"},
        {Variant::I4(3), VT_R8, "R8:3"},
        {Variant::R8(3.4e39), VT_R4, kOverflow},
        // True is -1.
        {Variant::Bool(true), VT_I4, "I4:-1"},
        {Variant::Bool(true), VT_UI1, "UI1:255"},
        {Variant::Bool(false), VT_R8, "R8:0"},
        {Variant::I4(2), VT_BOOL, "BOOL:True"},
        {Variant::R8(0.0), VT_BOOL, "BOOL:False"},
        // Currency and decimal.
        {Cy(125000), VT_I4, "I4:12"},
        {Cy(135000), VT_I4, "I4:14"},
        {Cy(125000), VT_R8, "R8:12.5"},
        {Variant::R8(1.23456), VT_CY, "CY:12346"},
        {Variant::R8(1e15), VT_CY, kOverflow},
        {Dec(125, 1), VT_R8, "R8:12.5"},
        {Dec(125, 1, true), VT_I4, "I4:-12"},
        {Dec(135, 1), VT_I4, "I4:14"},
        {Variant::R8(12.5), VT_DECIMAL, "DEC:12.5"},
        {Cy(-5), VT_DECIMAL, "DEC:-0.0005"},
        {Dec(123456789, 4), VT_CY, "CY:123456789"},
        {Variant::I4(7), VT_I8, "I8:7"},
    });
}

// An empty variant converts to the zero of the target type, but null does not: it becomes only
// null or empty here, so a missing database value is not silently read as 0.
TEST(VariantChangeType, EmptyNullAndErrors) {
    // Missing is an error value, 80020004, and converts to its own type but not to a number or
    // text. A type that exists but cannot be reached gives a mismatch; VT_VARIANT by itself and
    // the number 99 are no target types at all and give 80020008, DISP_E_BADVARTYPE.
    RunTable({
        {Variant(), VT_I4, "I4:0"},
        {Variant(), VT_BSTR, "BSTR:"},
        {Variant(), VT_BOOL, "BOOL:False"},
        {Variant(), VT_DATE, "DATE:0"},
        {Variant(), VT_NULL, kMismatch},
        {Variant::Null(), VT_I4, kMismatch},
        {Variant::Null(), VT_BSTR, kMismatch},
        {Variant::Null(), VT_NULL, "NULL"},
        {Variant::Null(), VT_EMPTY, "EMPTY"},
        {Variant::Missing(), VT_BSTR, kMismatch},
        {Variant::Missing(), VT_I4, kMismatch},
        {Variant::Missing(), VT_ERROR, "ERROR:80020004"},
        {Variant::I4(1), VT_ERROR, kMismatch},
        {Variant::I4(1), VT_DISPATCH, kMismatch},
        {Variant::I4(1), VT_VARIANT, "FAIL:80020008"},
        {Variant::I4(1), static_cast<VARTYPE>(99), "FAIL:80020008"},
    });
}

// Text is first read as a number and then fitted to the target, so "abc" is a mismatch while
// 99999999999 overflows a VT_I4. "&HFFFF" is taken as a 16-bit pattern and gives -1; with a fifth
// digit, "&H10000" is 65536. A decimal holds up to 2 to the 96th minus 1, the longest row that
// succeeds; one more overflows.
TEST(VariantChangeType, Text) {
    // One sign is allowed, whether in front, behind or as parentheses, and one currency symbol in
    // front of the digits. In the other direction a double is written with at most 15 significant
    // digits, so 0.1 stays "0.1" and a third ends after 15 threes. Negative zero loses its sign.
    // Booleans are written as -1 and 0 unless VARIANT_ALPHABOOL asks for words.
    RunTable({
        {Variant::Str(u"42"), VT_I4, "I4:42"},
        {Variant::Str(u"  -1,234  "), VT_I4, "I4:-1234"},
        {Variant::Str(u"2.5"), VT_I4, "I4:2"},
        {Variant::Str(u"1e3"), VT_I4, "I4:1000"},
        {Variant::Str(u"&HFF"), VT_I4, "I4:255"},
        {Variant::Str(u"&HFFFF"), VT_I2, "I2:-1"},
        {Variant::Str(u"&H10000"), VT_I4, "I4:65536"},
        {Variant::Str(u"&O17"), VT_I4, "I4:15"},
        {Variant::Str(u"&HG"), VT_I4, kMismatch},
        {Variant::Str(u"abc"), VT_I4, kMismatch},
        {Variant::Str(u""), VT_I4, kMismatch},
        {Variant::Str(u"1.2.3"), VT_R8, kMismatch},
        {Variant::Str(u"99999999999"), VT_I4, kOverflow},
        {Variant::Str(u"12.5"), VT_R8, "R8:12.5"},
        {Variant::Str(u"0.1"), VT_DECIMAL, "DEC:0.1"},
        {Variant::Str(u"79228162514264337593543950335"), VT_DECIMAL, "DEC:79228162514264337593543950335"},
        {Variant::Str(u"79228162514264337593543950336"), VT_DECIMAL, kOverflow},
        {Variant::Str(u"True"), VT_BOOL, "BOOL:True"},
        {Variant::Str(u" false "), VT_BOOL, "BOOL:False"},
        {Variant::Str(u"0"), VT_BOOL, "BOOL:False"},
        {Variant::Str(u"-2"), VT_BOOL, "BOOL:True"},
        {Variant::Str(u"yes"), VT_BOOL, kMismatch},
        // Parentheses, a sign after the number and the currency symbol, as OLE Automation reads them.
        {Variant::Str(u"(12)"), VT_I4, "I4:-12"},
        {Variant::Str(u"12-"), VT_I4, "I4:-12"},
        {Variant::Str(u"12+"), VT_I4, "I4:12"},
        {Variant::Str(u"$12"), VT_I4, "I4:12"},
        {Variant::Str(u" -$12 "), VT_I4, "I4:-12"},
        {Variant::Str(u"$-12"), VT_I4, "I4:-12"},
        {Variant::Str(u"($1,234.50)"), VT_R8, "R8:-1234.5"},
        {Variant::Str(u"(0.5)"), VT_DECIMAL, "DEC:-0.5"},
        {Variant::Str(u"1E3-"), VT_I4, "I4:-1000"},
        {Variant::Str(u"(12)"), VT_BOOL, "BOOL:True"},
        {Variant::Str(u"(-12)"), VT_I4, kMismatch},
        {Variant::Str(u"-12-"), VT_I4, kMismatch},
        {Variant::Str(u"+12-"), VT_I4, kMismatch},
        {Variant::Str(u"(12"), VT_I4, kMismatch},
        {Variant::Str(u"12)"), VT_I4, kMismatch},
        {Variant::Str(u"$$12"), VT_I4, kMismatch},
        {Variant::Str(u"12$"), VT_I4, kMismatch},
        {Variant::Str(u"$"), VT_I4, kMismatch},
        {Variant::Str(u"()"), VT_I4, kMismatch},
        {Variant::Str(u"-"), VT_I4, kMismatch},
        {Variant::Str(u"1e-"), VT_R8, kMismatch},
        // Numbers to text.
        {Variant::I4(-7), VT_BSTR, "BSTR:-7"},
        {Variant::R8(0.1), VT_BSTR, "BSTR:0.1"},
        {Variant::R8(12.5), VT_BSTR, "BSTR:12.5"},
        {Variant::R8(1.0 / 3), VT_BSTR, "BSTR:0.333333333333333"},
        {Variant::R8(1e20), VT_BSTR, "BSTR:1E+20"},
        {Variant::R8(1.5e-7), VT_BSTR, "BSTR:1.5E-07"},
        {Variant::R8(-0.0), VT_BSTR, "BSTR:0"},
        {R4(0.1f), VT_BSTR, "BSTR:0.1"},
        {Cy(125000), VT_BSTR, "BSTR:12.5"},
        {Cy(10000), VT_BSTR, "BSTR:1"},
        {Dec(1250, 2), VT_BSTR, "BSTR:12.5"},
        {Variant::Bool(true), VT_BSTR, "BSTR:-1"},
        {Variant::Bool(false), VT_BSTR, "BSTR:0"},
        {Variant::Bool(true), VT_BSTR, "BSTR:True", VARIANT_ALPHABOOL},
        {Variant::Bool(false), VT_BSTR, "BSTR:False", VARIANT_ALPHABOOL},
    });
}

// A date counts days from December 30, 1899, with the time as the fraction. The fraction counts
// forward even before that day: -1.25 is one day back, December 29, and then a quarter of a day,
// 6:00 AM. Day 0 is written as a time alone, and a date at midnight without its time.
TEST(VariantChangeType, Dates) {
    // The month comes first and is not swapped with the day when it is too large, so "13/1/2003"
    // is refused. Two-digit years split: 03 is 2003, 50 is 1950. Dates end with the year 9999, so
    // 3e6 days overflow. A number converts to a date, but the same number as text does not:
    // "37622" is a mismatch.
    RunTable({
        {Variant::Date(37622.0), VT_BSTR, "BSTR:1/1/2003"},
        {Variant::Date(37622.5), VT_BSTR, "BSTR:1/1/2003 12:00:00 PM"},
        {Variant::Date(37622.75 + 61.0 / 86400), VT_BSTR, "BSTR:1/1/2003 6:01:01 PM"},
        {Variant::Date(0.5), VT_BSTR, "BSTR:12:00:00 PM"},
        {Variant::Date(0.0), VT_BSTR, "BSTR:12:00:00 AM"},
        {Variant::Date(-1.25), VT_BSTR, "BSTR:12/29/1899 6:00:00 AM"},
        {Variant::Date(18264.0), VT_BSTR, "BSTR:1/1/1950"},
        {Variant::Date(54789.0), VT_BSTR, "BSTR:1/1/2050"},
        {Variant::Date(1e7), VT_BSTR, kOverflow},
        {Variant::Str(u"1/1/2003"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"2003-01-01"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"2003/1/1"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"January 1, 2003"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"1-Jan-2003"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"1 jan 2003"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"1/1/03"), VT_DATE, "DATE:37622"},
        {Variant::Str(u"1/1/50"), VT_DATE, "DATE:18264"},
        {Variant::Str(u"1/1/2003 12:00:00 PM"), VT_DATE, "DATE:37622.5"},
        {Variant::Str(u"2003-01-01T18:00:00"), VT_DATE, "DATE:37622.75"},
        {Variant::Str(u"12:00 PM"), VT_DATE, "DATE:0.5"},
        {Variant::Str(u"12:00 AM"), VT_DATE, "DATE:0"},
        {Variant::Str(u"2/30/2003"), VT_DATE, kMismatch},
        {Variant::Str(u"13/1/2003"), VT_DATE, kMismatch},
        {Variant::Str(u"1/1/2003 25:00"), VT_DATE, kMismatch},
        {Variant::Str(u"13:00 PM"), VT_DATE, kMismatch},
        {Variant::Str(u"1/1/10000"), VT_DATE, kOverflow},
        {Variant::Str(u"garbage"), VT_DATE, kMismatch},
        {Variant::Str(u"37622"), VT_DATE, kMismatch},
        {Variant::R8(37622.5), VT_DATE, "DATE:37622.5"},
        {Variant::R8(3e6), VT_DATE, kOverflow},
        {Variant::Date(37622.6), VT_I4, "I4:37623"},
        {Variant::Date(37622.25), VT_R8, "R8:37622.25"},
    });
}

TEST(VariantChangeType, ByReference) {
    // The locals below are the targets of the references and have to live until the table has run.
    int32_t n = 5;
    Variant refI4;
    refI4.vt = VT_BYREF | VT_I4;
    refI4.plVal = &n;
    Variant text = Variant::Str(u"x");
    Variant small = Variant::I2(7);
    // Owned by the test: `refBstr` only points at it, so it is freed by hand at the end.
    BSTR raw = SysAllocString(u"12");
    Variant refBstr;
    refBstr.vt = VT_BYREF | VT_BSTR;
    refBstr.pbstrVal = &raw;
    RunTable({
        {refI4, VT_BSTR, "BSTR:5"},
        {Variant::ByRef(&small), VT_I4, "I4:7"},
        {Variant::ByRef(&text), VT_I4, kMismatch},
        {Variant::ByRef(&text), VT_BSTR, "BSTR:x"},
        {refBstr, VT_I4, "I4:12"},
    });
    // In place: the by-reference variant becomes a value; its target is left alone.
    Variant inPlace = Variant::ByRef(&small);
    // Source and destination are the same variant here, so the target has to be read before the
    // reference is overwritten.
    ASSERT_EQ(inPlace.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(Describe(inPlace), "BSTR:7");
    EXPECT_EQ(Describe(small), "I2:7");
    SysFreeString(raw);
}

TEST(VariantChangeType, ObjectsAndTheirDefaultValue) {
    // An object converts to text or a number through its default value, which for this item is the
    // text it was made with. VARIANT_NOVALUEPROP forbids reading it, and the conversion is then a
    // mismatch.
    auto item = MakeItem(u"hello");
    Variant object = Variant::Dispatch(item.Get());
    RunTable({
        {object, VT_BSTR, "BSTR:hello"},
        {object, VT_BSTR, kMismatch, VARIANT_NOVALUEPROP},
        {object, VT_I4, kMismatch},  // "hello" is no number
    });
    Variant unknown;
    // A change of interface does not need the default value, so it works even with the flag.
    ASSERT_EQ(VariantChangeType(&unknown, &object, VARIANT_NOVALUEPROP, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unknown.vt, VT_UNKNOWN);
    // Compared as objects and not as pointers, because two interfaces of one object may have
    // different addresses.
    EXPECT_TRUE(orvcom::SameObject(unknown.punkVal, item.Get()));
    Variant back;
    ASSERT_EQ(VariantChangeType(&back, &unknown, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(back.pdispVal, static_cast<IDispatch*>(item.Get()));

    // A null object pointer may change its interface type and stays null, but it has no default
    // value to read as text.
    Variant nothing = Variant::Dispatch(nullptr);
    ASSERT_EQ(VariantChangeType(&unknown, &nothing, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unknown.punkVal, nullptr);
    EXPECT_EQ(Convert({nothing, VT_BSTR, ""}), kMismatch);

    // An error information object serves here as one without IDispatch. Asked for that interface
    // it fails with 80004002, E_NOINTERFACE; asked for text it is a mismatch, as there is no
    // default value to call.
    orvcom::ComPtr<IErrorInfo> noDispatch;
    orvcom::ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(create.Put());
    create.As(noDispatch);
    Variant plain = Variant::Unknown(noDispatch.Get());
    EXPECT_EQ(Convert({plain, VT_DISPATCH, ""}), "FAIL:80004002");
    EXPECT_EQ(Convert({plain, VT_BSTR, ""}), kMismatch);
}

TEST(Variant, ClearCopyAndFailureLeavesDestination) {
    auto item = MakeItem();
    // The cast goes through ITestItem2 to reach the object itself, whose count is compared before,
    // during and after the block.
    const int32_t before = static_cast<TestItem*>(static_cast<ITestItem2*>(item.Get()))->RefCount();
    {
        Variant a = Variant::Dispatch(item.Get());
        Variant b = a;  // a new reference
        // One reference for `a` and one for its copy.
        EXPECT_EQ(static_cast<TestItem*>(static_cast<ITestItem2*>(item.Get()))->RefCount(), before + 2);
        Variant s = Variant::Str(u"text");
        Variant t = s;
        EXPECT_NE(t.bstrVal, s.bstrVal);
        Variant ind;
        const Variant ref = Variant::ByRef(&s);
        // Follows the reference to the string in `s` and copies it, so `ind` owns a value and is
        // no reference.
        ASSERT_EQ(VariantCopyInd(&ind, &ref), S_OK);
        EXPECT_EQ(Describe(ind), "BSTR:text");
    }
    // The variants have gone and given back both references.
    EXPECT_EQ(static_cast<TestItem*>(static_cast<ITestItem2*>(item.Get()))->RefCount(), before);

    Variant dest = Variant::Str(u"kept");
    Variant bad = Variant::Str(u"x");
    // The result must be complete before the destination is replaced, so a failure leaves "kept"
    // in place.
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Describe(dest), "BSTR:kept");

    // A plain VARIANT, so that no destructor tries to clear the invalid type again.
    VARIANT junk;
    VariantInit(&junk);
    junk.vt = 0x7FF;
    EXPECT_EQ(VariantClear(&junk), DISP_E_BADVARTYPE);

    double d = 0;
    CY cy{};
    // 25000 ten-thousandths are 2.5.
    cy.int64 = 25000;
    EXPECT_EQ(VarR8FromCy(cy, &d), S_OK);
    EXPECT_EQ(d, 2.5);
    // Scale 1 with a negative sign: 125 / 10 = 12.5, negated.
    const DECIMAL dec{0, 1, DECIMAL_NEG, 0, 125};
    EXPECT_EQ(VarR8FromDec(&dec, &d), S_OK);
    EXPECT_EQ(d, -12.5);
}

TEST(ErrorInfo, PerThreadAndTakenOnRead) {
    orvcom::ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
    create->SetSource(u"Source");
    create->SetDescription(u"Description");
    create->SetHelpContext(7);
    orvcom::ComPtr<IErrorInfo> info;
    // The object is filled through one interface and read through the other; both belong to the
    // same object.
    ASSERT_EQ(create.As(info), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);

    // Starts as true, so the check below passes only if the thread ran and found nothing. The join
    // has to come before the flag is read.
    bool seenElsewhere = true;
    std::thread([&] {
        orvcom::ComPtr<IErrorInfo> other;
        seenElsewhere = GetErrorInfo(0, other.Put()) == S_OK;
    }).join();
    EXPECT_FALSE(seenElsewhere);

    orvcom::ComPtr<IErrorInfo> got;
    // The other thread's attempt did not take the information away from this one.
    ASSERT_EQ(GetErrorInfo(0, got.Put()), S_OK);
    Bstr source, description;
    got->GetSource(source.Put());
    got->GetDescription(description.Put());
    uint32_t context = 0;
    got->GetHelpContext(&context);
    EXPECT_EQ(source.View(), u"Source");
    EXPECT_EQ(description.View(), u"Description");
    EXPECT_EQ(context, 7u);
    orvcom::ComPtr<IErrorInfo> again;
    // The first read took it, so the second finds nothing: S_FALSE, a success code, with a null
    // pointer. Callers have to compare with S_OK.
    EXPECT_EQ(GetErrorInfo(0, again.Put()), S_FALSE);
    EXPECT_FALSE(again);
}

}  // namespace
