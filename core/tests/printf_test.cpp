// The positional formatter of message texts, and random formats fed to both formatters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KXPrintf.h"
#include "KXString.h"
#include "KXStringConverter.h"
#include "KXStringPrint.h"

namespace {

// Checks KXPrintf against a table of exact results, then feeds random formats to KXString::Format
// and KXPrintf, and random bytes and UTF-16 units to the string converters. The random parts can't
// know the right text, so they check limits instead: the output length, the value stored through a
// pointer argument, or merely that the call returns. Their generators start from fixed seeds, so a
// failing round comes up again on the next run with the same library.
KXString P(const char16_t* format, std::vector<KXString> arguments) {
    return KXPrintf(KXString(format), arguments);
}

// An item without a position takes argument 0 and does not move on, so "%s and %s" gives "A and
// A". A position that is out of range or not a number falls back to argument 0 too.
TEST(KXPrintf, InsertsArgumentsByPosition) {
    const struct {
        // An item runs from the percent sign to the first mark letter. In "50% off" that letter is
        // the first "f", so "% of" is replaced as a whole and "50Xf" remains.
        const char16_t* format;
        // Arguments are texts and are inserted unchanged, whatever width the item asks for. The
        // mark "m" is different: it shows a number with two decimals in at least six places, so
        // "3.14159" becomes "  3.14". With no arguments, items vanish.
        std::vector<KXString> arguments;
        const char16_t* expected;
    } cases[] = {
        {u"The %0:d message cannot be found in the message file %1:s.",
         {KXString(u"12"), KXString(u"C:\\m.LAN")},
         u"The 12 message cannot be found in the message file C:\\m.LAN."},
        {u"%1:s / %0:s", {KXString(u"A"), KXString(u"B")}, u"B / A"},
        {u"%s and %s", {KXString(u"A"), KXString(u"B")}, u"A and A"},
        {u"%5:s", {KXString(u"A"), KXString(u"B")}, u"A"},
        {u"%x:s|%-1:s", {KXString(u"A"), KXString(u"B")}, u"A|A"},
        {u"100%%", {}, u"100%"},
        {u"%-10s", {KXString(u"A")}, u"A"},
        {u"%m", {KXString(u"3.14159")}, u"  3.14"},
        {u"%2:m|%0:f", {KXString(u"x"), KXString(u"y"), KXString(u"-1234.567")}, u"-1234.57|x"},
        {u"50% off", {KXString(u"X")}, u"50Xf"},
        {u"%s is %d", {}, u" is "},
        // No mark letter after the percent sign: the rest is copied.
        {u"rate 50% now", {KXString(u"X")}, u"rate 50% now"},
        {u"end %", {KXString(u"X")}, u"end %"},
        {u"", {KXString(u"X")}, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P(c.format, c.arguments), c.expected) << KXString(c.format).AsUTF8();
    }
}

// A format text made of what formats are made of, and arguments of every kind, fewer than the items.
std::u16string RandomFormat(std::mt19937& random) {
    // The plain percent sign is listed three times so that items start often. The other pieces are
    // flags, widths, sizes, marks, positions and text outside ASCII, which in random order mostly
    // give malformed items.
    static const char16_t kPieces[][6] = {
        u"%",  u"%", u"%", u"-",  u"+",   u" ",  u"#",  u"0",  u"*",      u".",          u"1",  u"9",
        u"99", u"h", u"l", u"ll", u"I64", u"I",  u"L",  u"w",  u"d",      u"i",          u"u",  u"x",
        u"X",  u"o", u"e", u"E",  u"f",   u"g",  u"G",  u"c",  u"C",      u"s",          u"S",  u"p",
        u"n",  u"a", u"m", u"t",  u":",   u"0:", u"7:", u"ab", u"\u00e9", u"\U0001F600", u"%%",
    };
    std::u16string format;
    // Zero pieces are allowed, so the empty format is tried as well.
    const int pieces = std::uniform_int_distribution<int>(0, 24)(random);
    for (int i = 0; i < pieces; ++i) {
        format += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(random)];
    }
    return format;
}

TEST(KXStringFormat, RandomFormatsWithFewArgumentsNeverFault) {
    std::mt19937 random(20240531);
    const KXString kx(u"kx\U0001F600");
    // A valid two-byte character followed by a byte that can't occur in UTF-8.
    const std::string utf8 = "\xC3\xA9\xFF";
    const char16_t* nullText = nullptr;
    for (int round = 0; round < 50000; ++round) {
        const std::u16string format = RandomFormat(random);
        // A value no formatter would store, set anew in each round. It shows later whether an "n"
        // item wrote through the pointer in the pool.
        int count = -7;
        const KXFormatArg pool[] = {
            KXFormatArg(42),         KXFormatArg(-1),      KXFormatArg(int64_t{-9000000000}),
            KXFormatArg(UINT64_MAX), KXFormatArg(3.5),     KXFormatArg(-1e300),
            KXFormatArg(u'x'),       KXFormatArg('\xE9'),  KXFormatArg(u"text"),
            KXFormatArg(nullText),   KXFormatArg(kx),      KXFormatArg(utf8),
            KXFormatArg(&count),     KXFormatArg(nullptr), KXFormatArg(u"\xD800"),
        };
        std::vector<KXFormatArg> args;
        // At most three arguments, often fewer than the format asks for, so reading past the end
        // of the list is tried again and again.
        const int n = std::uniform_int_distribution<int>(0, 3)(random);
        for (int i = 0; i < n; ++i) {
            args.push_back(pool[std::uniform_int_distribution<size_t>(0, std::size(pool) - 1)(random)]);
        }
        KXString s;
        s.Format(format.c_str(), KXFormatArgs(args));
        // No item writes more than its width, its precision and the widest number together.
        const size_t items = static_cast<size_t>(std::count(format.begin(), format.end(), u'%')) + 1;
        ASSERT_LE(s.Length(), items * (2 * size_t{KXString::kMaxFieldWidth} + 400) + 2 * format.size())
            << KXString(format).AsUTF8();
        // Either nothing was stored, or the number is a position within the finished text.
        EXPECT_TRUE(count == -7 || (count >= 0 && static_cast<uint32_t>(count) <= s.Length()));

        std::vector<KXString> texts(static_cast<size_t>(n), KXString(u"arg"));
        const KXString positional = KXPrintf(KXString(format), texts);
        // Four units for each unit of the format is enough: the shortest item has two, and the
        // widest padding seen in the table above is six. The extra 8 covers very short formats.
        ASSERT_LE(positional.Length(), format.size() * 4 + 8);
    }
}

TEST(KXStringConverter, RandomBytesConvertToSomething) {
    std::mt19937 random(77);
    const KXSmartPtr<KXStringConverter> converters[] = {
        KXSmartPtr<KXStringConverter>(new KXStringUTF8Converter),
        KXSmartPtr<KXStringConverter>(new KXLatinStringConverter),
        KXSmartPtr<KXStringConverter>(new KXJisConverter),
        KXSmartPtr<KXStringConverter>(new KXMbCodePageConverter(50220)),
    };
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(std::uniform_int_distribution<size_t>(0, 40)(random), '\0');
        for (char& b : bytes) {
            // Zero is left out because the bytes are passed on as a C string, which would end
            // there.
            b = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        }
        for (const auto& converter : converters) {
            KXString s;
            // Rejecting random bytes is allowed. Only text that was accepted has to convert back.
            if (s.ConvertToUnicode(bytes.c_str(), converter).IsSuccess()) {
                std::string back;
                // The Latin converter alone may fail on the way back. It is recognised by its
                // place in the array, so index 1 has to change if the order does.
                EXPECT_TRUE(s.ConvertFromUnicode(back, converter).IsSuccess() ||
                            converter.GetPtr() == converters[1].GetPtr());
            }
        }
        // Random units, lone surrogates included, back to bytes.
        KXString units;
        for (size_t i = bytes.size() / 2; i > 0; --i) {
            units += static_cast<char16_t>(std::uniform_int_distribution<int>(1, 0xFFFF)(random));
        }
        for (const auto& converter : converters) {
            std::string out;
            // The result is ignored on purpose: for such units it is enough that the call returns.
            converter->ConvertFromUnicode(out, units);
        }
    }
}

}  // namespace
