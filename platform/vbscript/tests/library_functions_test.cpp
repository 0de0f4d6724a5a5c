// The library's built-in functions and constants, called through the seam as the engine calls them.
#include <cmath>
#include <set>

#include "LibraryTestSupport.h"
#include "WinText.h"

using namespace vbstest;

namespace {

// Calls the library's built-ins with fixed arguments and compares a one-line description of each
// outcome: the subtype and value of a result, or ERR and a number for a failure. Most tests hand a
// table of such calls to TestHost::Run. Where the text can't show enough, as with byte lengths,
// raw floats or a null string pointer, CallBuiltin also fills a Variant that the test inspects or
// passes to the next call. The random number test depends on call order, because each draw moves
// the sequence on. The last two tests read the library's function and constant tables directly,
// without a host.
constexpr char16_t kEuro[] = u"\u20AC";

// Takes the raw day number: whole days from 12/30/1899, with the time of day as the fraction. A
// row can thus pass a value no date text could spell, such as the 1e300 that makes Year answer
// ERR:6.
Variant Date(DATE d) {
    Variant v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
}

// The argument is the amount times 10,000, the integer that VT_CY stores, so Cy(25000) is 2.5.
// Taking an int64_t instead of a double lets rows reach the exact ends of the range, such as
// 9223372036854775807, which a double can't hold.
Variant Cy(int64_t scaled) {
    Variant v;
    v.vt = VT_CY;
    v.cyVal.int64 = scaled;
    return v;
}

// For InStrRev the start bounds the whole match, not just its first character. From 4, "abcabc" is
// searched as "abca" and "bc" is found at 2; from 2 only "ab" is left, so the answer is 0. A start
// of -1 means the end of the text, which lets a row reach the compare argument behind it.
TEST(LibraryStrings, SearchReplaceAndCompareModes) {
    TestHost host;
    // A Replace start of 3 drops what comes before it, so "aXbXc" becomes "bXc" and then "b-c",
    // and a start past the end leaves an empty string. A count of -1 replaces every match and 0
    // none. In StrComp, "a" (0x61) sorts above "B" (0x42) by code unit, hence 1, while the text
    // compare puts it below, hence -1.
    host.Run({
        // InStrRev: from the end or from a start, binary or text, edge positions.
        {u"InStrRev", {S(u"abcabc"), S(u"bc")}, "I4:5"},
        {u"InStrRev", {S(u"abcabc"), S(u"bc"), I2(4)}, "I4:2"},
        {u"InStrRev", {S(u"abcabc"), S(u"bc"), I2(2)}, "I4:0"},
        {u"InStrRev", {S(u"abcabc"), S(u"BC"), I2(-1), I2(1)}, "I4:5"},
        {u"InStrRev", {S(u"abcabc"), S(u"BC")}, "I4:0"},
        {u"InStrRev", {S(u"abc"), S(u"")}, "I4:3"},
        {u"InStrRev", {S(u"abc"), S(u"c"), I2(10)}, "I4:0"},
        {u"InStrRev", {S(u"abc"), S(u"a"), I2(0)}, "ERR:5"},
        {u"InStrRev", {Null(), S(u"a")}, "NULL"},
        // Replace: the result starts at start; count limits; text compare.
        {u"Replace", {S(u"aXbXc"), S(u"X"), S(u"-")}, "BSTR:a-b-c"},
        {u"Replace", {S(u"aXbXc"), S(u"x"), S(u"-")}, "BSTR:aXbXc"},
        {u"Replace", {S(u"aXbXc"), S(u"x"), S(u"-"), I2(1), I2(-1), I2(1)}, "BSTR:a-b-c"},
        {u"Replace", {S(u"aXbXc"), S(u"X"), S(u"-"), I2(1), I2(1)}, "BSTR:a-bXc"},
        {u"Replace", {S(u"aXbXc"), S(u"X"), S(u"-"), I2(3)}, "BSTR:b-c"},
        {u"Replace", {S(u"aaa"), S(u"a"), S(u"b"), I2(1), I2(0)}, "BSTR:aaa"},
        {u"Replace", {S(u"abc"), S(u""), S(u"z")}, "BSTR:abc"},
        {u"Replace", {S(u"abc"), S(u"b"), S(u"")}, "BSTR:ac"},
        {u"Replace", {S(u"abc"), S(u"b"), S(u"z"), I2(5)}, "BSTR:"},
        {u"Replace", {S(u"abc"), S(u"b"), S(u"z"), I2(0)}, "ERR:5"},
        {u"Replace", {Null(), S(u"a"), S(u"b")}, "ERR:94"},
        // StrComp: binary by code unit, text without regard to case.
        {u"StrComp", {S(u"a"), S(u"B")}, "I2:1"},
        {u"StrComp", {S(u"a"), S(u"B"), I2(1)}, "I2:-1"},
        {u"StrComp", {S(u"abc"), S(u"ABC"), I2(1)}, "I2:0"},
        {u"StrComp", {S(u"ab"), S(u"abc")}, "I2:-1"},
        {u"StrComp", {S(u"a"), Null()}, "NULL"},
        {u"StrComp", {S(u"a"), S(u"b"), I2(2)}, "ERR:5"},
    });
}

// Null is not treated alike across these functions: UCase and String pass it through, while Space
// and StrReverse fail with 94. String uses just the first character of "xy", and a numeric code is
// reduced to one byte: 321 - 256 = 65, so "AA". The largest count given to Space would need nearly
// 4 GB of UTF-16 text and has to come back as error 14.
TEST(LibraryStrings, CaseTrimAndBuilding) {
    TestHost host;
    host.Run({
        {u"LCase", {S(u"\u00C4BC")}, "BSTR:\u00E4bc"},
        {u"UCase", {S(u"abc1")}, "BSTR:ABC1"},
        {u"UCase", {I2(12)}, "BSTR:12"},
        {u"UCase", {Null()}, "NULL"},
        // Only spaces are trimmed.
        {u"LTrim", {S(u"  a  ")}, "BSTR:a  "},
        {u"RTrim", {S(u"  a  ")}, "BSTR:  a"},
        {u"Trim", {S(u"\t a ")}, "BSTR:\t a"},
        {u"Space", {I2(3)}, "BSTR:   "},
        {u"Space", {I2(-1)}, "ERR:5"},
        {u"Space", {Null()}, "ERR:94"},
        {u"Space", {I4(0x7FFFFFFF)}, "ERR:14"},
        {u"String", {I2(3), S(u"xy")}, "BSTR:xxx"},
        {u"String", {I2(2), I2(65)}, "BSTR:AA"},
        {u"String", {I2(2), I2(321)}, "BSTR:AA"},
        {u"String", {I2(2), S(u"")}, "ERR:5"},
        {u"String", {Null(), S(u"a")}, "NULL"},
        {u"StrReverse", {S(u"abc")}, "BSTR:cba"},
        {u"StrReverse", {Null()}, "ERR:94"},
    });
}

// Chr and Asc go through the ANSI code page, where the euro sign is 128 and the Greek omega has no
// place, so Asc gives 63, the question mark. ChrW and AscW use the UTF-16 code unit itself as a
// signed 16-bit number: -32768 is 0x8000, and U+FFFF comes back as -1.
TEST(LibraryStrings, CharactersCodesAndByteForms) {
    TestHost host;
    // Byte positions count from 1 and each character takes two, so in "abc" the letters start at
    // bytes 1, 3 and 5. InStrB from byte 4 therefore finds "c" at 5, and a start of 7, past the
    // six bytes, gives 0 and not an error.
    host.Run({
        {u"Chr", {I2(65)}, "BSTR:A"},
        {u"Chr", {I2(128)}, "BSTR:\u20AC"},
        {u"Chr", {I2(256)}, "ERR:5"},
        {u"Chr", {Null()}, "ERR:94"},
        {u"ChrW", {I2(8364)}, "BSTR:\u20AC"},
        {u"ChrW", {I4(-32768)}, "BSTR:\u8000"},
        {u"ChrW", {I4(65536)}, "ERR:5"},
        {u"Asc", {S(u"A")}, "I2:65"},
        {u"Asc", {S(kEuro)}, "I2:128"},
        {u"Asc", {S(u"\u03A9")}, "I2:63"},
        {u"Asc", {S(u"")}, "ERR:5"},
        {u"AscW", {S(kEuro)}, "I2:8364"},
        {u"AscW", {S(u"\uFFFF")}, "I2:-1"},
        // Byte forms count the bytes of UTF-16 text.
        {u"LenB", {S(u"ab")}, "I4:4"},
        {u"LenB", {Null()}, "NULL"},
        {u"AscB", {S(u"A")}, "I2:65"},
        {u"LeftB", {S(u"abc"), I2(2)}, "BSTR:a"},
        {u"RightB", {S(u"abc"), I2(2)}, "BSTR:c"},
        {u"MidB", {S(u"abc"), I2(3), I2(2)}, "BSTR:b"},
        {u"MidB", {S(u"abc"), I2(0)}, "ERR:5"},
        {u"InStrB", {S(u"abc"), S(u"b")}, "I4:3"},
        {u"InStrB", {I2(4), S(u"abc"), S(u"c")}, "I4:5"},
        {u"InStrB", {I2(7), S(u"abc"), S(u"a")}, "I4:0"},
    });
    // ChrB makes a string of one byte.
    Variant b;
    // One byte is not a whole UTF-16 unit, so the description shows no text, and the checks that
    // follow must look at the bytes. This one is an ASSERT because they read b.
    ASSERT_EQ(CallBuiltin(host, u"ChrB", {I2(65)}, &b), "BSTR:");
    // SysStringLen would round the single byte down to zero characters; only the byte length tells
    // this string from an empty one.
    EXPECT_EQ(SysStringByteLen(b.bstrVal), 1u);
    // Passing b back in checks that the odd byte survives as an argument to another built-in.
    EXPECT_EQ(CallBuiltin(host, u"AscB", {b}), "I2:65");
    EXPECT_EQ(CallBuiltin(host, u"LenB", {b}), "I4:1");
}

// Escape writes code units up to FF as %XX and higher ones as %uXXXX. Unescape keeps sequences it
// can't read, here %zz and the cut-off %4, as plain text.
TEST(LibraryStrings, EscapeUnescapeHexOct) {
    TestHost host;
    // The width of a negative number follows its subtype: -1 gives FFFF as a 16-bit integer and
    // FFFFFFFF as a 32-bit one, and Oct does the same. Doubles are first rounded half to even as
    // 32-bit integers, so 10.5 becomes 10 (A) and 11.5 becomes 12 (C). 2147483648 is one past that
    // range and overflows.
    host.Run({
        {u"Escape", {S(u"a b+@*_-./\u00FC\u20AC")}, "BSTR:a%20b+@*_-./%FC%u20AC"},
        {u"Escape", {Null()}, "NULL"},
        {u"Unescape", {S(u"a%20b%u20AC%zz%4")}, "BSTR:a b\u20AC%zz%4"},
        {u"Hex", {I2(255)}, "BSTR:FF"},
        {u"Hex", {I2(-1)}, "BSTR:FFFF"},
        {u"Hex", {I4(-1)}, "BSTR:FFFFFFFF"},
        {u"Hex", {R8(-1)}, "BSTR:FFFFFFFF"},
        {u"Hex", {R8(10.5)}, "BSTR:A"},
        {u"Hex", {R8(11.5)}, "BSTR:C"},
        {u"Hex", {R8(2147483648.0)}, "ERR:6"},
        {u"Hex", {Variant()}, "BSTR:0"},
        {u"Hex", {Null()}, "NULL"},
        {u"Hex", {S(u"abc")}, "ERR:13"},
        {u"Oct", {I2(8)}, "BSTR:10"},
        {u"Oct", {I2(-1)}, "BSTR:177777"},
        {u"Oct", {I4(-1)}, "BSTR:37777777777"},
    });
}

// CByte rounds halves to even, for numbers and for text: 12.5 gives 12 and "13.5" gives 14. CCur
// keeps four decimals, so 1.23456 is stored as 12346.
TEST(LibraryConversions, TypesRangesAndPredicates) {
    TestHost host;
    // The conversions fail with 94 on Null, but the predicates answer False. The predicates are
    // also narrower than the conversions: CDate accepts the number 39082 as a day count, yet
    // IsDate is False for the number 12. An empty Variant counts as numeric, while an empty string
    // and a date do not.
    host.Run({
        {u"CByte", {I2(255)}, "UI1:255"},
        {u"CByte", {R8(12.5)}, "UI1:12"},
        {u"CByte", {S(u"13.5")}, "UI1:14"},
        {u"CByte", {I2(256)}, "ERR:6"},
        {u"CByte", {I2(-1)}, "ERR:6"},
        {u"CByte", {S(u"abc")}, "ERR:13"},
        {u"CByte", {Null()}, "ERR:94"},
        {u"CCur", {S(u"1,234.5678")}, "CY:12345678"},
        {u"CCur", {R8(1.23456)}, "CY:12346"},
        {u"CSng", {R8(1.5)}, "R4:1.5"},
        {u"CDate", {S(u"12/31/2006")}, "DATE:12/31/2006"},
        {u"CDate", {S(u"December 31, 2006 11:59 PM")}, "DATE:12/31/2006 11:59:00 PM"},
        {u"CDate", {S(u"2/29/2008")}, "DATE:2/29/2008"},
        {u"CDate", {S(u"2/29/2007")}, "ERR:13"},
        {u"CDate", {S(u"abc")}, "ERR:13"},
        {u"CDate", {I4(39082)}, "DATE:12/31/2006"},
        {u"CDate", {Null()}, "ERR:94"},
        {u"IsNumeric", {S(u"12")}, "BOOL:True"},
        {u"IsNumeric", {S(u" 1e3 ")}, "BOOL:True"},
        {u"IsNumeric", {S(u"abc")}, "BOOL:False"},
        {u"IsNumeric", {S(u"")}, "BOOL:False"},
        {u"IsNumeric", {Variant()}, "BOOL:True"},
        {u"IsNumeric", {B(true)}, "BOOL:True"},
        {u"IsNumeric", {Null()}, "BOOL:False"},
        {u"IsNumeric", {Dt(u"1/1/2007")}, "BOOL:False"},
        {u"IsDate", {S(u"12/31/2006")}, "BOOL:True"},
        {u"IsDate", {S(u"2/29/2008")}, "BOOL:True"},
        {u"IsDate", {S(u"2/29/2007")}, "BOOL:False"},
        {u"IsDate", {I2(12)}, "BOOL:False"},
        {u"IsDate", {Null()}, "BOOL:False"},
        {u"IsDate", {Dt(u"1/1/2007")}, "BOOL:True"},
    });
}

// As a binary double 2.675 lies just below the tie, so rounding the stored value would give 2.67.
// The expected 2.68 comes from treating it as the decimal tie it reads as and going to the even
// digit. The result of -0.5 must print as 0, without a minus sign.
TEST(LibraryMath, RoundingWholeNumbersAndDomains) {
    TestHost host;
    // Currency rows show the stored integer: 1.2345 rounded to two places is 1.23, so 12345
    // becomes 12300. Rounding the largest amount to a whole number would step past the int64
    // range, so it gives error 6, while four places leave nothing to round and return it
    // unchanged. The smallest amount fails in Int and in Abs for the same reason. It is spelled as
    // a subtraction because 9223372036854775808 doesn't fit a signed 64-bit literal.
    host.Run({
        // Banker's rounding on the decimal value as it reads.
        {u"Round", {R8(2.5)}, "R8:2"},
        {u"Round", {R8(3.5)}, "R8:4"},
        {u"Round", {R8(-2.5)}, "R8:-2"},
        {u"Round", {R8(-0.5)}, "R8:0"},
        {u"Round", {R8(0.125), I2(2)}, "R8:0.12"},
        {u"Round", {R8(2.675), I2(2)}, "R8:2.68"},
        {u"Round", {R8(1234.5678), I2(2)}, "R8:1234.57"},
        {u"Round", {S(u"2.5")}, "R8:2"},
        {u"Round", {I2(7)}, "I2:7"},
        {u"Round", {B(true)}, "I2:-1"},
        {u"Round", {Cy(25000)}, "CY:20000"},
        {u"Round", {Cy(-35000)}, "CY:-40000"},
        {u"Round", {Cy(12345), I2(2)}, "CY:12300"},
        {u"Round", {Cy(12355), I2(2)}, "CY:12400"},
        {u"Round", {Cy(9223372036854775807)}, "ERR:6"},
        {u"Round", {Cy(9223372036854775807), I2(4)}, "CY:9223372036854775807"},
        {u"Round", {Null()}, "NULL"},
        {u"Round", {R8(1.5), I2(-1)}, "ERR:5"},
        // Int rounds down, Fix toward zero; integers and dates keep their subtype.
        {u"Int", {R8(-2.5)}, "R8:-3"},
        {u"Fix", {R8(-2.5)}, "R8:-2"},
        {u"Int", {R8(2.5)}, "R8:2"},
        {u"Int", {I2(-3)}, "I2:-3"},
        {u"Int", {Cy(-25000)}, "CY:-30000"},
        {u"Fix", {Cy(-25000)}, "CY:-20000"},
        {u"Int", {Cy(-9223372036854775807 - 1)}, "ERR:6"},
        {u"Abs", {Cy(-9223372036854775807 - 1)}, "ERR:6"},
        {u"Int", {S(u"3.7")}, "R8:3"},
        {u"Int", {Null()}, "NULL"},
        {u"Int", {Dt(u"12/31/2006 1:00 PM")}, "DATE:12/31/2006"},
        {u"Abs", {R8(-2.5)}, "R8:2.5"},
        {u"Abs", {Variant()}, "I2:0"},
        {u"Sgn", {R8(-5)}, "I2:-1"},
        {u"Sgn", {I2(0)}, "I2:0"},
        {u"Sgn", {Null()}, "ERR:94"},
        {u"Sqr", {I2(4)}, "R8:2"},
        {u"Sqr", {I2(-1)}, "ERR:5"},
        {u"Log", {I2(0)}, "ERR:5"},
        {u"Exp", {I2(0)}, "R8:1"},
        {u"Exp", {I2(1000)}, "ERR:6"},
        {u"Sin", {I2(0)}, "R8:0"},
        {u"Atn", {S(u"x")}, "ERR:13"},
    });
}

// The smallest 16-bit and 32-bit integers have no positive counterpart in their own type. Abs
// widens them, to I4 and R8, where the smallest currency amount overflows instead.
TEST(LibraryMath, AbsWidensTheSmallestInteger) {
    TestHost host;
    Variant minimum;
    minimum.vt = VT_I2;
    minimum.iVal = -32768;
    EXPECT_EQ(CallBuiltin(host, u"Abs", {minimum}), "I4:32768");
    // The subtraction keeps the constant an int; 2147483648 alone doesn't fit one, so writing it
    // with a minus sign would give a wider type.
    EXPECT_EQ(CallBuiltin(host, u"Abs", {I4(-2147483647 - 1)}), "R8:2147483648");
}

// Returns the next n numbers as descriptions, so that two runs can be compared as whole vectors.
// The draws advance the generator, and what a caller draws afterwards continues from the last of
// them.
std::vector<std::string> Draws(TestHost& host, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(CallBuiltin(host, u"Rnd", {}));
    return out;
}

// The order of calls is the subject here. A draw added between a seeding call and the Draws that
// follows it would shift the sequence being compared.
TEST(LibraryMath, RndRepeatsWhereTheReferenceSaysItDoes) {
    TestHost host;
    // A negative argument starts the same sequence each time.
    const std::string first = CallBuiltin(host, u"Rnd", {I2(-1)});
    // Taken directly after Rnd(-1), so these are the second to fourth numbers of the sequence that
    // starts with first.
    const auto a = Draws(host, 3);
    EXPECT_EQ(CallBuiltin(host, u"Rnd", {I2(-1)}), first);
    // This run ends on the same number as a.back(), which the Rnd(0) check below needs as the last
    // number drawn.
    EXPECT_EQ(Draws(host, 3), a);
    // Rnd(0) repeats the last number.
    EXPECT_EQ(CallBuiltin(host, u"Rnd", {I2(0)}), a.back());
    // Randomize with a number after Rnd(-1) gives one sequence; another number another one.
    CallBuiltin(host, u"Rnd", {I2(-1)});
    CallBuiltin(host, u"Randomize", {I2(10)});
    const auto b = Draws(host, 3);
    // The draws for b have moved the generator on. Going back to the state after Rnd(-1) is what
    // lets the same Randomize number give the same sequence again.
    CallBuiltin(host, u"Rnd", {I2(-1)});
    CallBuiltin(host, u"Randomize", {I2(10)});
    EXPECT_EQ(Draws(host, 3), b);
    CallBuiltin(host, u"Rnd", {I2(-1)});
    CallBuiltin(host, u"Randomize", {I2(11)});
    // Without this check, a Randomize that ignored its argument would still pass the comparison
    // above.
    EXPECT_NE(Draws(host, 3), b);
    // Singles in [0, 1).
    Variant v;
    // The subtype is checked before fltVal is read, since the Variant's value members share
    // storage. The ASSERTs end the test at the first bad draw instead of reporting up to a
    // thousand.
    for (int i = 0; i < 1000; ++i) {
        CallBuiltin(host, u"Rnd", {}, &v);
        ASSERT_EQ(v.vt, VT_R4);
        ASSERT_GE(v.fltVal, 0.0f);
        ASSERT_LT(v.fltVal, 1.0f);
    }
    CallBuiltin(host, u"Rnd", {}, &v);
    Variant again;
    CallBuiltin(host, u"Rnd", {I2(0)}, &again);
    // Compares the floats themselves, so a difference too small for the described text would still
    // show.
    EXPECT_EQ(again.fltVal, v.fltVal);
}

// Parts outside their range carry over. Month 0 of 2007 is December 2006, and day 0 of that month
// is the day before its first, 11/30/2006. Years 7 and 99 are read as 2007 and 1999. TimeSerial
// carries hours into days in the same way, so 25 hours is one day after 12/30/1899 plus an hour.
TEST(LibraryDates, BuildingAndArithmetic) {
    TestHost host;
    // Before 12/30/1899 the fraction still counts forward from midnight, so plain arithmetic on
    // day numbers goes wrong. 6:00 AM on 12/30/1899 is 0.25; a day earlier must be -1.25, while
    // 0.25 - 1 = -0.75 would read as 6:00 PM on 12/30. The DateDiff row in minutes crosses the
    // same point: -1.9583 to 0.0417 looks like two days but is 120 minutes. From 1/31/2009, a
    // Saturday, to Sunday 1/31/2010 there are 365 days: 52 whole weeks, but 53 Sundays.
    host.Run({
        // Leap years and parts outside their range.
        {u"DateSerial", {I2(2008), I2(2), I2(29)}, "DATE:2/29/2008"},
        {u"DateSerial", {I2(2007), I2(2), I2(29)}, "DATE:3/1/2007"},
        {u"DateSerial", {I2(2007), I2(13), I2(1)}, "DATE:1/1/2008"},
        {u"DateSerial", {I2(2007), I2(0), I2(0)}, "DATE:11/30/2006"},
        {u"DateSerial", {I2(7), I2(1), I2(1)}, "DATE:1/1/2007"},
        {u"DateSerial", {I2(99), I2(1), I2(1)}, "DATE:1/1/1999"},
        {u"DateSerial", {I2(1800), I2(1), I2(1)}, "DATE:1/1/1800"},
        {u"DateSerial", {I2(10000), I2(1), I2(1)}, "ERR:5"},
        {u"TimeSerial", {I2(12), I2(30), I2(0)}, "DATE:12:30:00 PM"},
        {u"TimeSerial", {I2(25), I2(0), I2(0)}, "DATE:12/31/1899 1:00:00 AM"},
        {u"TimeSerial", {I2(-1), I2(0), I2(0)}, "DATE:12/29/1899 11:00:00 PM"},
        {u"DateValue", {S(u"12/31/2006 11:59 PM")}, "DATE:12/31/2006"},
        {u"TimeValue", {S(u"12/31/2006 11:59 PM")}, "DATE:11:59:00 PM"},
        {u"DateValue", {S(u"2/30/2007")}, "ERR:13"},
        // DateAdd keeps the day or takes the last of a shorter month.
        {u"DateAdd", {S(u"yyyy"), I2(1), Dt(u"2/29/2008")}, "DATE:2/28/2009"},
        {u"DateAdd", {S(u"m"), I2(1), Dt(u"1/31/2007")}, "DATE:2/28/2007"},
        {u"DateAdd", {S(u"q"), I2(1), S(u"11/30/2006")}, "DATE:2/28/2007"},
        {u"DateAdd", {S(u"d"), I2(1), Dt(u"12/31/2006")}, "DATE:1/1/2007"},
        {u"DateAdd", {S(u"ww"), I2(2), S(u"1/1/2007")}, "DATE:1/15/2007"},
        {u"DateAdd", {S(u"H"), I2(-1), S(u"1/1/2007")}, "DATE:12/31/2006 11:00:00 PM"},
        {u"DateAdd", {S(u"n"), I2(90), S(u"1/1/2007")}, "DATE:1/1/2007 1:30:00 AM"},
        {u"DateAdd", {S(u"d"), I2(-1), S(u"12/30/1899 6:00 AM")}, "DATE:12/29/1899 6:00:00 AM"},
        {u"DateAdd", {S(u"yyyy"), I2(1), S(u"12/31/9999")}, "ERR:5"},
        {u"DateAdd", {S(u"x"), I2(1), S(u"1/1/2007")}, "ERR:5"},
        {u"DateAdd", {S(u"d"), I2(1), S(u"nonsense")}, "ERR:13"},
        // DateDiff counts boundaries crossed; "w" whole weeks, "ww" week starts.
        {u"DateDiff", {S(u"w"), Dt(u"1/31/2009"), Dt(u"1/31/2010 23:59")}, "I4:52"},
        {u"DateDiff", {S(u"ww"), Dt(u"1/31/2009"), Dt(u"1/31/2010 23:59")}, "I4:53"},
        {u"DateDiff", {S(u"d"), S(u"12/31/2006 23:59"), S(u"1/1/2007 0:01")}, "I4:1"},
        {u"DateDiff", {S(u"d"), S(u"1/2/2007"), S(u"1/1/2007")}, "I4:-1"},
        {u"DateDiff", {S(u"m"), S(u"1/31/2007"), S(u"2/1/2007")}, "I4:1"},
        {u"DateDiff", {S(u"q"), S(u"3/31/2007"), S(u"4/1/2007")}, "I4:1"},
        {u"DateDiff", {S(u"yyyy"), S(u"12/31/2006"), S(u"1/1/2007")}, "I4:1"},
        {u"DateDiff", {S(u"h"), S(u"1/1/2007 10:59"), S(u"1/1/2007 11:00")}, "I4:1"},
        {u"DateDiff", {S(u"s"), S(u"1/1/2007 10:59"), S(u"1/1/2007 11:00")}, "I4:60"},
        {u"DateDiff", {S(u"n"), S(u"12/29/1899 23:00"), S(u"12/30/1899 1:00")}, "I4:120"},
        {u"DateDiff", {S(u"d"), Null(), S(u"1/1/2007")}, "NULL"},
    });
}

// Weekday numbers count from the chosen first day: 12/31/2006, a Sunday, is 1 by default and 7
// when weeks start on Monday (2). The dates in 1899 and 1800 have negative day numbers, where
// weekday and hour must still come out right.
TEST(LibraryDates, PartsWeeksAndNames) {
    TestHost host;
    // For the week rows, with Sunday as first day the week of 1/1/2009 holds only three January
    // days. Rule 2, which needs four, counts it as week 53 of 2008, and rule 3, which needs a full
    // week, as week 52. With Monday first, the week runs from 12/29 to 1/4, has four January days
    // and becomes week 1, so 1/5 opens week 2.
    host.Run({
        {u"Year", {S(u"12/31/2006")}, "I2:2006"},
        {u"Month", {S(u"12/31/2006")}, "I2:12"},
        {u"Day", {S(u"12/31/2006")}, "I2:31"},
        {u"Hour", {S(u"1:02:03 PM")}, "I2:13"},
        {u"Minute", {S(u"1:02:03 PM")}, "I2:2"},
        {u"Second", {S(u"1:02:03 PM")}, "I2:3"},
        {u"Year", {Null()}, "NULL"},
        {u"Year", {Date(1e300)}, "ERR:6"},
        {u"Year", {S(u"1/1/1800")}, "I2:1800"},
        {u"Hour", {S(u"12/29/1899 6:00 AM")}, "I2:6"},
        {u"Weekday", {S(u"12/31/2006")}, "I2:1"},
        {u"Weekday", {S(u"12/31/2006"), I2(2)}, "I2:7"},
        {u"Weekday", {S(u"12/29/1899")}, "I2:6"},
        {u"Weekday", {S(u"12/31/2006"), I2(8)}, "ERR:5"},
        {u"WeekdayName", {I2(1)}, "BSTR:Sunday"},
        {u"WeekdayName", {I2(1), B(true)}, "BSTR:Sun"},
        {u"WeekdayName", {I2(1), B(false), I2(2)}, "BSTR:Monday"},
        {u"WeekdayName", {I2(8)}, "ERR:5"},
        {u"MonthName", {I2(2)}, "BSTR:February"},
        {u"MonthName", {I2(9), B(true)}, "BSTR:Sep"},
        {u"MonthName", {I2(13)}, "ERR:5"},
        // DatePart "ww" under each first-week rule: 1/1/2009 is a Thursday.
        {u"DatePart", {S(u"ww"), S(u"1/1/2009")}, "I2:1"},
        {u"DatePart", {S(u"ww"), S(u"1/1/2009"), I2(1), I2(2)}, "I2:53"},
        {u"DatePart", {S(u"ww"), S(u"1/1/2009"), I2(1), I2(3)}, "I2:52"},
        {u"DatePart", {S(u"ww"), S(u"1/1/2009"), I2(2), I2(2)}, "I2:1"},
        {u"DatePart", {S(u"ww"), S(u"1/5/2009"), I2(2), I2(2)}, "I2:2"},
        {u"DatePart", {S(u"ww"), S(u"12/31/2009")}, "I2:53"},
        {u"DatePart", {S(u"ww"), S(u"1/1/2009"), I2(1), I2(4)}, "ERR:5"},
        {u"DatePart", {S(u"y"), S(u"12/31/2008")}, "I2:366"},
        {u"DatePart", {S(u"q"), S(u"5/1/2007")}, "I2:2"},
        {u"DatePart", {S(u"w"), S(u"1/1/2009")}, "I2:5"},
        {u"DatePart", {S(u"w"), S(u"1/1/2009"), I2(2)}, "I2:4"},
        {u"DatePart", {S(u"yyyy"), S(u"1/1/1800")}, "I2:1800"},
        // FormatDateTime in its five named forms.
        {u"FormatDateTime", {S(u"12/31/2006 11:59:59 PM")}, "BSTR:12/31/2006 11:59:59 PM"},
        {u"FormatDateTime", {S(u"12/31/2006 11:59:59 PM"), I2(1)}, "BSTR:Sunday, December 31, 2006"},
        {u"FormatDateTime", {S(u"12/31/2006 11:59:59 PM"), I2(2)}, "BSTR:12/31/2006"},
        {u"FormatDateTime", {S(u"12/31/2006 11:59:59 PM"), I2(3)}, "BSTR:11:59:59 PM"},
        {u"FormatDateTime", {S(u"12/31/2006 11:59:59 PM"), I2(4)}, "BSTR:23:59"},
        {u"FormatDateTime", {S(u"1/1/1800"), I2(1)}, "BSTR:Wednesday, January 1, 1800"},
        {u"FormatDateTime", {S(u"12/31/2006"), I2(5)}, "ERR:5"},
    });
}

// The values can't be known in advance, so the test checks the subtype of each and the limits it
// must keep.
TEST(LibraryDates, ClockReadsLocalTime) {
    TestHost host;
    Variant now, date, time, timer;
    ASSERT_EQ(CallBuiltin(host, u"Now", {}, &now).substr(0, 5), "DATE:");
    ASSERT_EQ(CallBuiltin(host, u"Date", {}, &date).substr(0, 5), "DATE:");
    ASSERT_EQ(CallBuiltin(host, u"Time", {}, &time).substr(0, 5), "DATE:");
    ASSERT_EQ(CallBuiltin(host, u"Timer", {}, &timer).substr(0, 3), "R4:");
    // Date must carry no time of day and, in the next check, Time no whole days; Now holds both
    // parts.
    EXPECT_EQ(date.date, std::floor(date.date));
    EXPECT_LT(time.date, 1.0);
    EXPECT_GE(timer.fltVal, 0.0f);
    // A day has 86400 seconds, but singles of this size are 1/128 apart, so a reading such as
    // 86399.999 rounds up to 86400. The limit leaves room for that.
    EXPECT_LT(timer.fltVal, 86401.0f);
    // The same day unless midnight passed between the calls.
    EXPECT_LE(std::floor(now.date) - date.date, 1.0);
    // 39083 is the day number of 1/1/2007, one more than the 39082 that the CDate row turns into
    // 12/31/2006.
    EXPECT_GT(now.date, 39083.0);  // after 2007
}

// After the value come the number of decimals, the leading zero, parentheses for negatives and
// digit grouping. For the last three, -1 is yes, 0 is no and -2 takes the locale's setting; an
// omitted argument also takes the default.
TEST(LibraryFormatting, NumbersCurrencyPercent) {
    TestHost host;
    // The sign is decided after rounding: -0.001 to two places is 0.00 without a minus, while -0.5
    // to none is -1. FormatPercent multiplies by 100 before it rounds, so 0.125 becomes 12.5 and,
    // with no decimals, 13%.
    host.Run({
        {u"FormatNumber", {R8(1234.5)}, "BSTR:1,234.50"},
        {u"FormatNumber", {R8(-1234.5), I2(1)}, "BSTR:-1,234.5"},
        {u"FormatNumber", {R8(0.5), I2(2), I2(0)}, "BSTR:.50"},
        {u"FormatNumber", {R8(0.5), I2(2), I2(-1)}, "BSTR:0.50"},
        {u"FormatNumber", {I2(-5), I2(2), I2(-2), I2(-1)}, "BSTR:(5.00)"},
        {u"FormatNumber", {I4(1234567), I2(0), I2(-2), I2(-2), I2(0)}, "BSTR:1234567"},
        {u"FormatNumber", {S(u"1234.5"), Missing(), Missing(), Missing(), I2(0)}, "BSTR:1234.50"},
        // Half-way values round away from zero here, where Round rounds them to even.
        {u"FormatNumber", {R8(2.5), I2(0)}, "BSTR:3"},
        {u"FormatNumber", {R8(0.125), I2(2)}, "BSTR:0.13"},
        {u"FormatNumber", {R8(-0.5), I2(0)}, "BSTR:-1"},
        {u"FormatNumber", {R8(-0.001), I2(2)}, "BSTR:0.00"},
        // Very large and very small values.
        {u"FormatNumber", {R8(1e20), I2(0)}, "BSTR:100,000,000,000,000,000,000"},
        {u"FormatNumber", {R8(1e-20)}, "BSTR:0.00"},
        {u"FormatNumber", {R8(1.5e-7), I2(8)}, "BSTR:0.00000015"},
        {u"FormatNumber", {S(u"abc")}, "ERR:13"},
        {u"FormatNumber", {Null()}, "ERR:94"},
        {u"FormatNumber", {I2(1), I2(-2)}, "ERR:5"},
        {u"FormatCurrency", {R8(1234.5)}, "BSTR:$1,234.50"},
        {u"FormatCurrency", {R8(-1234.5)}, "BSTR:($1,234.50)"},
        {u"FormatCurrency", {R8(-1234.5), I2(2), I2(-2), I2(0)}, "BSTR:-$1,234.50"},
        {u"FormatCurrency", {R8(0.125)}, "BSTR:$0.13"},
        {u"FormatCurrency", {R8(0.5), I2(0)}, "BSTR:$1"},
        {u"FormatPercent", {R8(0.125)}, "BSTR:12.50%"},
        {u"FormatPercent", {R8(0.125), I2(0)}, "BSTR:13%"},
        {u"FormatPercent", {R8(-0.5)}, "BSTR:-50.00%"},
        {u"FormatPercent", {I2(10), I2(0)}, "BSTR:1,000%"},
    });
    // Round beside them.
    EXPECT_EQ(CallBuiltin(host, u"Round", {R8(2.5)}), "R8:2");
    // FormatNumber turns the same 0.125 into 0.13 above, so merging the two rounding rules would
    // break one of the checks.
    EXPECT_EQ(CallBuiltin(host, u"Round", {R8(0.125), I2(2)}), "R8:0.12");
}

// Makes an array whose elements are BSTRs and whose first index is 1. Join and Filter thus also
// meet a layout other than the zero-based array of Variants that Array builds.
Variant Strings(std::initializer_list<std::u16string_view> items) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, static_cast<uint32_t>(items.size()));
    int32_t i = 1;
    for (std::u16string_view item : items) {
        orvcom::Bstr text(item);
        // SafeArrayPutElement stores its own copy of the string, so text needs to live only for
        // this call. The index starts at 1 to match the lower bound given at creation.
        SafeArrayPutElement(array, &i, text.Get());
        ++i;
    }
    Variant v;
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = array;
    return v;
}

// Split with a limit of 2 leaves the rest unsplit in the last element, "b,c"; -1 means no limit, 0
// gives an empty array and -2 is an error. Adjacent delimiters yield an empty element, but an
// empty text yields no elements at all. Without a delimiter both Split and Join use a space.
TEST(LibraryArrays, ArraySplitJoinFilter) {
    TestHost host;
    Variant fruit;
    // Built before the table, because its rows take fruit as an argument.
    CallBuiltin(host, u"Array", {S(u"apple"), S(u"Banana"), S(u"cherry")}, &fruit);
    host.Run({
        {u"Array", {I2(1), S(u"a")}, "ARRAY[I2:1,BSTR:a]"},
        {u"Array", {}, "ARRAY[]"},
        {u"Split", {S(u"a,b,,c"), S(u",")}, "ARRAY[BSTR:a,BSTR:b,BSTR:,BSTR:c]"},
        {u"Split", {S(u"a b")}, "ARRAY[BSTR:a,BSTR:b]"},
        {u"Split", {S(u"")}, "ARRAY[]"},
        {u"Split", {S(u"aXbxc"), S(u"x"), I2(-1), I2(1)}, "ARRAY[BSTR:a,BSTR:b,BSTR:c]"},
        {u"Split", {S(u"a,b,c"), S(u","), I2(2)}, "ARRAY[BSTR:a,BSTR:b,c]"},
        {u"Split", {S(u"a,b"), S(u","), I2(0)}, "ARRAY[]"},
        {u"Split", {S(u"abc"), S(u"")}, "ARRAY[BSTR:abc]"},
        {u"Split", {S(u"a"), S(u","), I2(-2)}, "ERR:5"},
        {u"Join", {fruit, S(u"-")}, "BSTR:apple-Banana-cherry"},
        {u"Join", {Strings({u"x", u"y"})}, "BSTR:x y"},
        {u"Join", {S(u"x")}, "ERR:13"},
        {u"Filter", {fruit, S(u"an")}, "ARRAY[BSTR:Banana]"},
        {u"Filter", {fruit, S(u"AN"), B(true), I2(1)}, "ARRAY[BSTR:Banana]"},
        {u"Filter", {fruit, S(u"an"), B(false)}, "ARRAY[BSTR:apple,BSTR:cherry]"},
        {u"Filter", {Strings({u"ab", u"cd"}), S(u"c")}, "ARRAY[BSTR:cd]"},
        {u"Filter", {S(u"x"), S(u"a")}, "ERR:13"},
        {u"Filter", {fruit, Null()}, "ERR:94"},
    });
    Variant mixed;
    CallBuiltin(host, u"Array", {S(u"a"), Null(), I2(1)}, &mixed);
    // Null joins as empty text, which leaves the two delimiters side by side: "a", space, nothing,
    // space, "1".
    EXPECT_EQ(CallBuiltin(host, u"Join", {mixed}), "BSTR:a  1");
}

// The texts cover delimiters at the start, at the end and alone. For "," Split gives two empty
// elements that join back to one comma; for "" it gives an empty array, which Join must accept and
// turn into an empty string.
TEST(LibraryArrays, SplitAndJoinRoundTrip) {
    TestHost host;
    for (const char16_t* text : {u"a,b,c", u",", u"", u"a,,", u"only", u",lead"}) {
        Variant parts;
        CallBuiltin(host, u"Split", {S(text), S(u",")}, &parts);
        Variant joined;
        CallBuiltin(host, u"Join", {parts, S(u",")}, &joined);
        EXPECT_EQ(orvcom::BstrView(joined.bstrVal), text);
    }
}

// RGB is red + 256 * green + 65536 * blue, with parts above 255 cut to 255: a blue of 300 gives
// 255 * 65536 = 16711680. A negative part is an error. SetLocale accepts 1033 by number or by name
// in any case and refuses the German locale in both forms.
TEST(LibraryEnvironment, EngineLocaleAndDialogs) {
    TestHost host;
    host.Run({
        {u"ScriptEngine", {}, "BSTR:VBScript"},
        {u"ScriptEngineMajorVersion", {}, "I4:5"},
        {u"GetLocale", {}, "I4:1033"},
        {u"SetLocale", {I4(1033)}, "I4:1033"},
        {u"SetLocale", {S(u"EN-us")}, "I4:1033"},
        {u"SetLocale", {I4(1031)}, "ERR:5"},
        {u"SetLocale", {S(u"de-de")}, "ERR:5"},
        {u"RGB", {I2(255), I2(0), I2(0)}, "I4:255"},
        {u"RGB", {I2(0), I2(0), I2(300)}, "I4:16711680"},
        {u"RGB", {I2(-1), I2(0), I2(0)}, "ERR:5"},
        // Without AllowUI a dialog is refused.
        {u"MsgBox", {S(u"hello")}, "ERR:70"},
        {u"InputBox", {S(u"name?"), S(u"title"), S(u"def")}, "ERR:70"},
        {u"GetObject", {S(u"winmgmts:")}, "ERR:429"},
        {u"LoadPicture", {S(u"a.bmp")}, "ERR:429"},
    });
    // With it the prompt goes to standard error and the dialog answers at once.
    host.allowUI = true;
    // Runs on the same host as the refused calls, so the setting must take effect between calls.
    // InputBox answers with its default text, or with an empty string when none is given.
    host.Run({
        {u"MsgBox", {S(u"two\r\nlines"), I2(4), S(u"title")}, "I2:1"},
        {u"InputBox", {S(u"name?"), S(u"title"), S(u"def")}, "BSTR:def"},
        {u"InputBox", {S(u"name?")}, "BSTR:"},
    });
}

// Both tables feed one set, so a constant that shares a name with a function fails as well as a
// repeat within a table. Names are case-folded first because the language ignores case, and two
// spellings of a name would collide in a script.
TEST(LibraryTables, EveryNameOnceAndNoneOfTheCore) {
    std::set<std::u16string> names;
    for (const orvvbs::BuiltinEntry& e : orvvbs::LibraryBuiltinFunctions()) {
        EXPECT_TRUE(names.insert(orvwin::detail::FoldCase(e.Name)).second) << orvcom::ToUtf8(e.Name);
        EXPECT_LE(e.MinArgs, e.MaxArgs) << orvcom::ToUtf8(e.Name);
    }
    for (const orvvbs::ConstantEntry& c : orvvbs::LibraryBuiltinConstants())
        EXPECT_TRUE(names.insert(orvwin::detail::FoldCase(c.Name)).second) << orvcom::ToUtf8(c.Name);
    // Needs the set filled by both loops above. A name listed here that turned up in either table
    // would fail.
    for (const char16_t* core : {u"Len",          u"Left",
                                 u"Right",        u"Mid",
                                 u"InStr",        u"CStr",
                                 u"CInt",         u"CLng",
                                 u"CDbl",         u"CBool",
                                 u"VarType",      u"TypeName",
                                 u"IsEmpty",      u"IsNull",
                                 u"IsObject",     u"IsArray",
                                 u"LBound",       u"UBound",
                                 u"vbEmpty",      u"vbArray",
                                 u"vbString",     u"vbBinaryCompare",
                                 u"vbTextCompare"})
        EXPECT_EQ(names.count(orvwin::detail::FoldCase(core)), 0u) << orvcom::ToUtf8(core);
}

TEST(LibraryTables, ConstantsMakeTheirValues) {
    // Looks a constant up by its exact spelling, unlike the folded names in the test above. A name
    // not found is recorded as a failure and gives an empty Variant.
    const auto value = [](std::u16string_view name) {
        for (const orvvbs::ConstantEntry& c : orvvbs::LibraryBuiltinConstants()) {
            if (name == c.Name) {
                Variant v;
                c.Make(&v);
                return v;
            }
        }
        ADD_FAILURE() << orvcom::ToUtf8(name);
        return Variant();
    };
    // The temporary Variant lives until the end of the full expression, so the view of its string
    // stays valid during the comparison. Storing the view for later use would leave it dangling.
    EXPECT_EQ(orvcom::BstrView(value(u"vbCrLf").bstrVal), u"\r\n");
    // The string is a single zero character, so its length is checked; read as zero-terminated
    // text it would look empty.
    EXPECT_EQ(SysStringLen(value(u"vbNullChar").bstrVal), 1u);
    // Must be a string by subtype but with a null pointer, which sets it apart from an allocated
    // string of length zero. Both halves are checked, since a Variant without a value could also
    // hold a null pointer.
    const Variant nullString = value(u"vbNullString");
    EXPECT_EQ(nullString.vt, VT_BSTR);
    EXPECT_EQ(nullString.bstrVal, nullptr);
    EXPECT_EQ(Describe(value(u"vbRed")), "I4:255");
    // As unsigned 32 bits this is 0x80040000, which is negative as a signed I4.
    EXPECT_EQ(Describe(value(u"vbObjectError")), "I4:-2147221504");
    EXPECT_EQ(Describe(value(u"vbUseDefault")), "I4:-2");
    EXPECT_EQ(Describe(value(u"vbFirstFourDays")), "I4:2");
    EXPECT_EQ(Describe(value(u"vbYes")), "I4:6");
}

}  // namespace
