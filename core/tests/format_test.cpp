// KXString::Format: the Windows wide printf rules over typed arguments, the length estimate, and
// format texts that do not fit their arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "KXString.h"
#include "KXStringPrint.h"

namespace {

template <class... Args>
KXString F(const char16_t* format, const Args&... args) {
    KXString s;
    s.Format(format, args...);
    return s;
}

TEST(KXStringFormat, EstimateSizesTheBufferOnce) {
    // 32 for an integer item and one per other unit.
    KXString s = F(u"%dabcdef", 5);
    EXPECT_EQ(s, u"5abcdef");
    EXPECT_EQ(s.Capacity(), 38u);

    const char16_t* null = nullptr;
    s = F(u"%s", null);
    EXPECT_EQ(s, u"(null)");
    EXPECT_EQ(s.Capacity(), 6u);

    // An empty result is the empty string, whatever was reserved.
    EXPECT_EQ(F(u"%s", u"").Capacity(), 0u);
    EXPECT_EQ(F(u"").Capacity(), 0u);
}

TEST(KXStringFormat, ItemsLongerThanTheEstimateAreNeverCut) {
    // The estimate walk does not know E; the text grows instead of being cut.
    const KXString s = F(u"%300E|%s", 1.5, u"end");
    EXPECT_EQ(s.Length(), 304u);
    EXPECT_EQ(s.SubStr(288), u"1.500000E+00|end");
}

TEST(KXStringFormat, WideAndNarrowTextsMix) {
    const KXString kx(u"kx");
    const std::string narrow = "caf\xC3\xA9";  // UTF-8
    EXPECT_EQ(F(u"%s|%ls|%S|%hs|%s", u"wide", kx, "narrow", narrow, std::u16string(u"u16")),
              u"wide|kx|narrow|caf\u00e9|u16");
    // A byte outside a UTF-8 sequence is Latin-1; each argument prints by its own type.
    EXPECT_EQ(F(u"%S %s", "\xE9t\xE9", "8-bit under %s"), u"\u00e9t\u00e9 8-bit under %s");
    EXPECT_EQ(F(u"%c%lc%C%hc", u'a', u'\u20ac', 'b', '\xE9'), u"a\u20acb\u00e9");
    // A string stops at its first 0 unit; a surrogate pair passes whole.
    KXString withZero(u"ab");
    withZero += u'\0';
    withZero += u'c';
    EXPECT_EQ(F(u"[%s|%s]", withZero, u"\U0001F600"), u"[ab|\U0001F600]");
}

TEST(KXStringFormat, SixtyFourBitIntegers) {
    EXPECT_EQ(F(u"%I64d", std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
    EXPECT_EQ(F(u"%I64u", std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
    EXPECT_EQ(F(u"%I64X", int64_t{0x123456789ABCDEF}), u"123456789ABCDEF");
    EXPECT_EQ(F(u"%lld", int64_t{9000000000}), u"9000000000");
    // A 64-bit argument keeps its width without I64; a 32-bit one is widened by its sign.
    EXPECT_EQ(F(u"%d", int64_t{9000000000}), u"9000000000");
    EXPECT_EQ(F(u"%I64d", -1), u"-1");
    EXPECT_EQ(F(u"%I64u", -1), u"18446744073709551615");
    EXPECT_EQ(F(u"%u", -1), u"4294967295");
    EXPECT_EQ(F(u"%d", 0xFFFFFFFFu), u"-1");
    EXPECT_EQ(F(u"%hd", 70000), u"4464");
    EXPECT_EQ(F(u"%hu", -1), u"65535");
}

TEST(KXStringFormat, FlagsWidthsAndPrecisions) {
    const struct {
        KXString (*format)();
        const char16_t* expected;
    } cases[] = {
        {[] { return F(u"[%5d]", 42); }, u"[   42]"},
        {[] { return F(u"[%-5d]", 42); }, u"[42   ]"},
        {[] { return F(u"[%05d]", -42); }, u"[-0042]"},
        {[] { return F(u"[%+d|% d]", 42, 42); }, u"[+42| 42]"},
        {[] { return F(u"[%.3d|%8.3d]", 7, -7); }, u"[007|    -007]"},
        {[] { return F(u"[%.0d]", 0); }, u"[]"},
        {[] { return F(u"[%#x|%#X|%#o|%#x]", 42, 42, 42, 0); }, u"[0x2a|0X2A|052|0]"},
        {[] { return F(u"[%x|%X|%o|%i]", 255u, 255u, 8u, 12); }, u"[ff|FF|10|12]"},
        {[] { return F(u"[%*d|%-*d|%*d]", 4, 1, 4, 2, -4, 3); }, u"[   1|2   |3   ]"},
        {[] { return F(u"[%.*f|%.*f]", 2, 3.14159, -1, 2.5); }, u"[3.14|2.500000]"},
        {[] { return F(u"[%08.3f|%-8.2f|%+.1f]", 3.14159, 2.5, 1.25); }, u"[0003.142|2.50    |+1.2]"},
        {[] { return F(u"[%e|%E|%g|%G]", 123.45, 0.5, 0.0001, 1e20); },
         u"[1.234500e+02|5.000000E-01|0.0001|1E+20]"},
        {[] { return F(u"[%#.0f|%f]", 3.0, 1); }, u"[3.|1.000000]"},
        {[] { return F(u"[%5s|%-5s|%.2s|%05s]", u"ab", u"ab", u"abcd", u"ab"); }, u"[   ab|ab   |ab|000ab]"},
        {[] { return F(u"[%3c|%-3C]", u'x', 'y'); }, u"[  x|y  ]"},
        {[] { return F(u"[%p]", reinterpret_cast<void*>(0x1234)); }, u"[0000000000001234]"},
        {[] { return F(u"100%% [%5%]"); }, u"100% [%]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.format(), c.expected);
    }
}

TEST(KXStringFormat, CountSoFarGoesOnlyWhereAnIntWasGiven) {
    int count = -1;
    EXPECT_EQ(F(u"abc%nde", &count), u"abcde");
    EXPECT_EQ(count, 3);
    // Any other argument under %n is passed over.
    EXPECT_EQ(F(u"ab%n%d", 7, 8), u"ab8");
}

TEST(KXStringFormat, FormatsThatDoNotFitTheirArgumentsGiveTextNotFaults) {
    // Items without an argument, and unknown items, stay as they stand.
    EXPECT_EQ(F(u"%d of %s", 5), u"5 of %s");
    EXPECT_EQ(F(u"%s %s %I64d"), u"%s %s %I64d");
    EXPECT_EQ(F(u"50% off", 7), u"507ff");
    EXPECT_EQ(F(u"%k %y|%d", 1), u"%k %y|1");
    // A percent sign at the end ends the text.
    EXPECT_EQ(F(u"100%"), u"100");
    EXPECT_EQ(F(u"%-08.3"), u"");
    // Arguments of another type print in their own form.
    EXPECT_EQ(F(u"%s|%s|%s|%s", 42, -1.5, 7u, u'c'), u"42|-1.5|7|c");
    EXPECT_EQ(F(u"%d|%x|%f", u"text", "bytes", 3), u"text|bytes|3.000000");
    EXPECT_EQ(F(u"%d|%s", 2.9, nullptr), u"2|(null)");
    // * takes a number; other arguments count as 0.
    EXPECT_EQ(F(u"[%*d]", u"x", 5), u"[5]");
    // Widths beyond the limit count as the limit.
    EXPECT_EQ(F(u"%99999999999d", 1).Length(), static_cast<uint32_t>(KXString::kMaxFieldWidth));
}

TEST(KXStringFormat, MayFormatFromItsOwnText) {
    KXString s(u"ab");
    s.Format(u"%s-%s", s, s.c_str());
    EXPECT_EQ(s, u"ab-ab");
    const char16_t* null = nullptr;
    s.Format(null);
    EXPECT_TRUE(s.IsNull());
}

TEST(KXStringFormat, PassesAnArgumentListOn) {
    const KXFormatArg list[] = {KXFormatArg(1), KXFormatArg(u"two")};
    KXString s;
    s.Format(u"%d %s", KXFormatArgs(list));
    EXPECT_EQ(s, u"1 two");
}

}  // namespace
