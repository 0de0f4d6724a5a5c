// String streams, natural order, the tokenizer, the locale switch and the host name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXBlob.h"
#include "KXDouble.h"
#include "KXLocale.h"
#include "KXString.h"
#include "KXStringPrint.h"
#include "KXStringStream.h"
#include "KXTokenizer.h"

namespace {

// Feeds small inputs to the text classes and compares the exact results. The stream, comparison,
// tokenizer and host name tests stand alone; Tokens turns the tokenizer's raw pointers into
// strings that can be compared. The locale check has two halves: a scenario switches the locale in
// a child process and prints key=value lines, and the last test builds a German locale, runs that
// child and compares the lines. The switch therefore never reaches the other tests, and the last
// test is skipped where the locale cannot be built.
TEST(KXStringStream, CollectsWhatIsWritten) {
    KXStringStream stream;
    stream << 5 << u' ' << u"ok";
    EXPECT_EQ(stream.GetStr(), u"5 ok");
    stream.Reset();
    EXPECT_TRUE(stream.GetStr().IsNull());

    // Texts of every kind; a surrogate pair survives as a string, as units and as one wchar_t.
    const KXString pair(u"\U0001F600");
    // U+1F600 is the pair 0xD83D, 0xDE00. Its halves written one after the other must end up side
    // by side, so the character is expected three times. The blob shows its length, not its bytes.
    stream << pair << L'\U0001F600' << pair.c_str()[0] << pair.c_str()[1] << L"|" << 2.5 << L'|'
           << KXBlob(3, "abc") << L'|' << KXDouble(0.25);
    EXPECT_EQ(stream.GetStr(), u"\U0001F600\U0001F600\U0001F600|2.5|Blob(3)|0.25");
    EXPECT_EQ(stream.AsWChar(), stream.GetStr().c_str());

    // 8-bit text is UTF-8, a stray byte Latin-1.
    stream.Reset();
    // 0xE9 would open a three-byte UTF-8 sequence, but neither the 't' nor the end of the text
    // continues it, so each such byte stands for U+00E9 by itself.
    stream << "caf\xC3\xA9 " << std::string("\xE9t\xE9") << ' ' << '\xE9';
    EXPECT_EQ(stream.GetStr(), u"caf\u00e9 \u00e9t\u00e9 \u00e9");

    // Field widths apply to strings as to any text.
    stream.Reset();
    // A width holds for one write only, so the bars are not padded: "ab" gets three blanks in
    // front, and "cd" two behind it once std::left is set.
    stream << std::setw(5) << KXString(u"ab") << L'|' << std::left << std::setw(4) << u"cd" << L'|';
    EXPECT_EQ(stream.GetStr(), u"   ab|cd  |");

    KXStringStream sized(100);
    EXPECT_GE(sized.GetStr().Capacity(), 100u);
}

TEST(KXStringStream, SubclassesDecideAndHearFlushes) {
    struct Counting : KXStringStream {
        int flushes = 0;
        bool good = true;
        // Called for a flush, not for a newline: std::endl writes the newline and then flushes,
        // std::flush only flushes. That makes two calls for one line end.
        void OnEOL() override { ++flushes; }
        bool IsGood() override { return good; }
    };
    Counting stream;
    stream << L"line" << std::endl << L"more" << std::flush;
    EXPECT_EQ(stream.flushes, 2);
    EXPECT_EQ(stream.GetStr(), u"line\nmore");

    // While IsGood returns false, texts, numbers and strings are dropped and std::endl is not
    // reported either, so both text and count stay as they were.
    stream.good = false;
    stream << L"dropped " << 42 << KXString(u"too") << std::endl;
    EXPECT_EQ(stream.GetStr(), u"line\nmore");
    EXPECT_EQ(stream.flushes, 2);

    struct Narrow : KXSingleByteStringStream {
        int flushes = 0;
        void OnEOL() override { ++flushes; }
    };
    Narrow narrow;
    narrow << "x=" << 5 << std::endl;
    EXPECT_EQ(narrow.GetStr(), "x=5\n");
    EXPECT_EQ(narrow.flushes, 1);
}

TEST(KXStringStream, StringsGoToOtherWideStreamsAsCodePoints) {
    std::wostringstream out;
    // The standard operator would widen the two bytes of "\xC3\xA9" one by one into two
    // characters. The single U+00E9 expected here needs them decoded as UTF-8.
    out << KXString(u"a\U0001F600") << u"b" << "\xC3\xA9";
    EXPECT_EQ(out.str(), L"a\U0001F600b\u00e9");
}

TEST(KXStringNatCompare, NumbersByValueDigitsFirstCaseIgnored) {
    // In "a7b" and "a007c" the numbers are equal, so 'b' against 'c' decides. The 20-digit number
    // is beyond a signed 64-bit integer and the 11-digit one beyond 32 bits, so a comparison
    // through such types would overflow.
    const struct {
        const char16_t* left;
        const char16_t* right;
        int sign;
    } cases[] = {
        {u"file2", u"file10", -1},
        {u"abc", u"ABC", 0},
        {u"  \tabc", u"abc", 0},
        {u"x1", u"xa", -1},
        {u"xa", u"x1", 1},
        {u"007", u"7", 0},
        {u"a7b", u"a007c", -1},
        {u"v12345678901234567890", u"v12345678901234567889", 1},
        {u"v99999999999", u"v100000000000", -1},
        {u"", u"a", -1},
        {u"a", u"", 1},
        {u"ab", u"abc", -1},
    };
    const KXStringNatCompare compare;
    for (const auto& c : cases) {
        const int result = compare(KXString(c.left), KXString(c.right));
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 first.
        EXPECT_EQ((result > 0) - (result < 0), c.sign)
            << KXString(c.left).AsUTF8() << " vs " << KXString(c.right).AsUTF8();
    }
}

// Takes the text by value because Tokenize writes into it. The pointers it yields lead into this
// copy, so each token is copied out before the function returns.
std::vector<std::u16string> Tokens(const KXTokenizer& tokenizer, std::u16string text) {
    KXPointerVector<char16_t*> out;
    tokenizer.Tokenize(text.data(), out);
    std::vector<std::u16string> tokens;
    for (char16_t* token : out) {
        tokens.emplace_back(token);
    }
    return tokens;
}

TEST(KXTokenizer, SplitsInPlaceWithOrWithoutEmptyTokens) {
    using V = std::vector<std::u16string>;
    KXTokenizer blanks;
    EXPECT_FALSE(blanks.AllowEmptyTokens());
    EXPECT_EQ(Tokens(blanks, u"a  b"), (V{u"a", u"b"}));
    EXPECT_EQ(Tokens(blanks, u"\ta b\t"), (V{u"a", u"b"}));
    EXPECT_EQ(Tokens(blanks, u""), V{});
    // The copy takes over the separators, and allowing empty tokens on it leaves the original
    // alone.
    KXTokenizer empties(blanks);
    empties.AllowEmptyTokens(true);
    EXPECT_EQ(Tokens(empties, u"a  b"), (V{u"a", u"", u"b"}));
    // With empty tokens allowed, a separator at the end is followed by one more, empty token. An
    // empty text still gives no token at all.
    EXPECT_EQ(Tokens(empties, u"a "), (V{u"a", u""}));
    EXPECT_EQ(Tokens(empties, u""), V{});

    KXTokenizer at;
    at.SetSeparators(u"@");
    EXPECT_EQ(Tokens(at, u"@@5@A"), (V{u"5", u"A"}));
    at.AllowEmptyTokens(true);
    // Three separators make four tokens: one before the first '@', one between the first two, then
    // "5" and "A".
    EXPECT_EQ(Tokens(at, u"@@5@A"), (V{u"", u"", u"5", u"A"}));
    EXPECT_EQ(Tokens(at, u"a@"), (V{u"a", u""}));

    KXTokenizer none;
    none.SetSeparators(u"");
    EXPECT_EQ(Tokens(none, u"a b@c"), V{u"a b@c"});

    // The tokens point into the text, and the vector is added to.
    std::u16string text = u"x,y";
    KXTokenizer comma;
    comma.SetSeparators(u",");
    KXPointerVector<char16_t*> out;
    // An entry made beforehand must survive: 1 + 2 tokens gives the size 3.
    out.push_back(nullptr);
    comma.Tokenize(text.data(), out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], text.data());
    EXPECT_EQ(out[2], text.data() + 2);
    // The comma at offset 1 has become the terminator of "x". The text must thus be writable and
    // outlive the vector.
    EXPECT_EQ(text[1], u'\0');
}

TEST(KXGetHostName, IsTheSystemsName) {
    // Zero-filled and passed one byte short, so that a name that is cut still ends in a
    // terminator.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(KXGetHostName().AsUTF8(), name);
}

// The locale switch changes the process: each case runs in a child of its own.
ORV_CHILD_SCENARIO(locale_decimal_comma) {
    auto print = [](const char* key, const KXString& value) {
        std::printf("%s=%s\n", key, value.AsUTF8().c_str());
    };
    print("before", KXString().Format(u"%.2f", 3.14159));
    print("set", KXSetLocale(u"de_DE.UTF-8"));
    print("query", KXSetLocale(nullptr));
    print("format", KXString().Format(u"%.2f|%e|%d", 3.14159, 1.5, 1000));
    bool ok = false;
    // The value is printed with plain printf, and the parent expects "2.5" with a point: the
    // switch acts on Format and AsDouble, not on the C library's own output.
    const double comma = KXString(u"2,5").AsDouble(&ok);
    std::printf("comma=%g ok=%d\n", comma, ok);
    // Under the German locale the point ends the number: the value is 2 and ok is false.
    const double point = KXString(u"2.5").AsDouble(&ok);
    std::printf("point=%g pointok=%d\n", point, ok);
    // A refused name returns an empty string and leaves the German locale in force, so the next
    // line still prints "0,5".
    print("refused", KXSetLocale(u"xx_NOWHERE"));
    print("still", KXString().Format(u"%.1f", 0.5));
    print("back", KXSetLocale(u"C"));
    print("after", KXString().Format(u"%.2f", 3.14159));
    return 0;
}

TEST(KXSetLocale, DecimalPointOfFormatAndAsDouble) {
    // A German locale compiled for the test alone, found through LOCPATH.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxlocale-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "localedef cannot build de_DE (package locales)";
    }
    // glibc's newlocale leaks its copy of LOCPATH; the leak check of the sanitizer build passes over it.
    const std::filesystem::path suppressions = dir / "lsan.supp";
    std::FILE* file = std::fopen(suppressions.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("leak:__argz_add_sep\nleak:__argz_create_sep\n", file);
    std::fclose(file);
    const auto result = orvtest::RunScenario(
        "locale_decimal_comma",
        {"LOCPATH=" + dir.string(), "LSAN_OPTIONS=suppressions=" + suppressions.string()});
    // Removed before the first check on the result, so that a failing assertion leaves no
    // directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("before"), "3.14");
    EXPECT_EQ(values.at("set"), "de_DE.UTF-8");
    EXPECT_EQ(values.at("query"), "de_DE.UTF-8");
    EXPECT_EQ(values.at("format"), "3,14|1,500000e+00|1000");
    EXPECT_EQ(values.at("comma"), "2.5 ok=1");
    EXPECT_EQ(values.at("point"), "2 pointok=0");
    EXPECT_EQ(values.at("refused"), "");
    EXPECT_EQ(values.at("still"), "0,5");
    EXPECT_EQ(values.at("back"), "C");
    EXPECT_EQ(values.at("after"), "3.14");
}

}  // namespace
