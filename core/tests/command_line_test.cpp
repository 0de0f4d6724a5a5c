// Command lines and option strings: splitting, parsing, look-ups and the rebuilt line.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KXCommandLine.h"
#include "KXStringPrint.h"

namespace {

// As the system's callers build them.
KXCommandLine Parse(const char16_t* text, bool caseSensitive = false) {
    // The first character of each set is the one a rebuilt line writes, so an option given as /a:1
    // comes back as -a:1 here.
    return KXCommandLine(KXString(text), u"-/", u":=", caseSensitive);
}

struct Expected {
    ArgumentType type;
    const char16_t* argument;
    const char16_t* value;
};

// Checks the sizes with ASSERT before the loop, because the indexes into parsed follow expected; a
// mismatch ends this helper but not the test that called it.
void ExpectArguments(const KXCommandLine& line, const char16_t* appName,
                     const std::vector<Expected>& expected) {
    EXPECT_EQ(line.GetAppName(), appName);
    const std::vector<KXCommandLineArgument>& parsed = line.GetParsedArgumentVector();
    ASSERT_EQ(parsed.size(), expected.size()) << line.GetCompleteCmdLine().AsUTF8();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parsed[i].GetArgType(), expected[i].type) << i;
        EXPECT_EQ(parsed[i].GetArgument(), expected[i].argument) << i;
        EXPECT_EQ(parsed[i].GetValueAsString(), expected[i].value) << i;
    }
}

// The rebuilt line, parsed with the same delimiters, gives the same program name and arguments.
testing::AssertionResult ReadsBackTheSame(const KXCommandLine& parsed) {
    const KXString rebuilt = parsed.GetCompleteCmdLine();
    const KXCommandLine again(rebuilt, parsed.GetArgDelimiters(), parsed.GetValueDelimiters(), false);
    const std::vector<KXCommandLineArgument>& a = parsed.GetParsedArgumentVector();
    const std::vector<KXCommandLineArgument>& b = again.GetParsedArgumentVector();
    bool same = again.GetAppName() == parsed.GetAppName() && a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i) {
        // Compares type, name and value one by one, as the argument class's own == looks at the
        // name alone. The sizes were compared first, so the index is valid in both vectors.
        same = a[i].GetArgType() == b[i].GetArgType() && a[i].GetArgument() == b[i].GetArgument() &&
               a[i].GetValueAsString() == b[i].GetValueAsString();
    }
    if (same) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "rebuilt as [" << rebuilt.AsUTF8() << "] from [" << parsed.GetAppName().AsUTF8() << "]";
    for (const KXCommandLineArgument& argument : a) {
        failure << " " << argument.GetArgType() << "[" << argument.GetArgument().AsUTF8() << "]["
                << argument.GetValueAsString().AsUTF8() << "]";
    }
    return failure;
}

// The delimiter sets of the system's callers, and "/" alone.
const char16_t* const kDelimiterSets[][2] = {{u"/-", u":"}, {u"-/", u":="}, {u"/", u":"}};

// Up to maxLength units from the characters that matter to splitting and parsing.
KXString RandomWord(std::mt19937& random, int maxLength) {
    // The emoji is a surrogate pair and units are drawn singly, so words can hold lone surrogates
    // as well as unbalanced quotes and stray delimiters.
    static const std::u16string alphabet =
        u"ab/-:= \t\"\\\u00e9\U0001F600"
        u"0";
    std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
    KXString word;
    for (int n = std::uniform_int_distribution<int>(0, maxLength)(random); n > 0; --n) {
        word += alphabet[letter(random)];
    }
    return word;
}

TEST(KXCommandLine, SplitsAndParsesStrings) {
    const struct {
        // Blanks and tabs split words except within quotes, and a doubled quote within quotes
        // stands for one. A word whose quote is not closed is dropped, so /b leaves no argument.
        const char16_t* text;
        // Empty when the first word is itself an option. /usr/local is no option, as the second
        // slash makes it a path, so it becomes the program name.
        const char16_t* appName;
        // The name ends at the first value delimiter: /a=b:c gives a and b:c. A delimiter with
        // nothing after it still makes ArgWithValue, with an empty value, unlike the switch
        // /Debug.
        std::vector<Expected> arguments;
    } cases[] = {
        {u"/profile:\"Daily Run\" /verbose:2",
         u"",
         {{ArgWithValue, u"profile", u"Daily Run"}, {ArgWithValue, u"verbose", u"2"}}},
        {u"/Debug", u"", {{ArgSwitch, u"Debug", u""}}},
        {u"/profile:", u"", {{ArgWithValue, u"profile", u""}}},
        {u"/a=b:c", u"", {{ArgWithValue, u"a", u"b:c"}}},
        {u"", u"", {}},
        {u" \t  ", u"", {}},
        {u"\"my prog\" c", u"my prog", {{ArgNonStandard, u"c", u""}}},
        {u"/x:\"say \"\"hi\"\"\"", u"", {{ArgWithValue, u"x", u"say \"hi\""}}},
        {u"/a /b:\"never closed", u"", {{ArgSwitch, u"a", u""}}},
        {u"/usr/local -x", u"/usr/local", {{ArgSwitch, u"x", u""}}},
        {u"p /usr/local /dir:/usr/local -usr/local",
         u"p",
         {{ArgNonStandard, u"/usr/local", u""},
          {ArgWithValue, u"dir", u"/usr/local"},
          {ArgSwitch, u"usr/local", u""}}},
        {u"prog\tfile.txt  -n:1 -N:2",
         u"prog",
         {{ArgNonStandard, u"file.txt", u""}, {ArgWithValue, u"n", u"1"}, {ArgWithValue, u"N", u"2"}}},
        // Quote removal turns two quotes into one, also where they stand alone.
        {u"p \"\" \"\"\"\"", u"p", {{ArgNonStandard, u"\"", u""}, {ArgNonStandard, u"\"\"", u""}}},
        {u"p a\"b c\"d", u"p", {{ArgNonStandard, u"ab cd", u""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KXString(c.text).AsUTF8());
        const KXCommandLine line = Parse(c.text);
        ExpectArguments(line, c.appName, c.arguments);
        // The program name takes a slot even when it is empty, so an empty line still counts 1; a
        // null pointer follows the last value, as in argv.
        EXPECT_EQ(line.GetArgCount(), c.arguments.size() + 1);
        EXPECT_EQ(line.GetArgValues()[line.GetArgCount()], nullptr);
    }
}

TEST(KXCommandLine, LooksUpByName) {
    KXCommandLine line = Parse(u"/profile:\"Daily Run\" /verbose:2 /Debug /rate:2.5 /n:1 /N:2 file");
    EXPECT_EQ(line.GetArg(u"VERBOSE", 1), 2);
    EXPECT_EQ(line.GetArg(u"profile", u"none"), u"Daily Run");
    EXPECT_EQ(line.GetArg(u"rate", 0.0), 2.5);
    EXPECT_EQ(line.GetArg(u"missing", 7), 7);
    EXPECT_EQ(line.GetArg(u"missing", u"x"), u"x");
    // A switch is found and has no value.
    EXPECT_TRUE(line.ArgPresent(u"debug"));
    // The default is for names that are absent; debug is present with an empty value, which
    // converts to 0.
    EXPECT_EQ(line.GetArg(u"debug", 7), 0);
    EXPECT_EQ(line.GetArg(u"debug", u"dflt"), u"");
    // Plain arguments are found by their text; the first of two names wins.
    EXPECT_TRUE(line.ArgPresent(u"FILE"));
    EXPECT_EQ(line.GetArg(u"n", 0), 1);

    // Case is applied at look-up, not at parsing, so the change takes effect at once: VERBOSE is
    // now missing and gives the default 1, and N reaches its own entry.
    line.SetCaseSensitivity(true);
    EXPECT_TRUE(line.IsCaseSensitive());
    EXPECT_EQ(line.GetArg(u"VERBOSE", 1), 1);
    EXPECT_EQ(line.GetArg(u"N", 0), 2);

    EXPECT_EQ(Parse(u"/verbose:2", true).GetArg(u"VERBOSE", 1), 1);
}

TEST(KXCommandLine, ChangesAndAdditions) {
    KXCommandLine line = Parse(u"prog /a:1 /s file");
    line.SetArg(u"a", 5);
    EXPECT_EQ(line.GetArg(u"a", 0), 5);
    line.SetArg(u"A", KXString(u"text"));
    EXPECT_EQ(line.GetArg(u"a", u""), u"text");
    line.SetArg(u"a", 0.5);
    EXPECT_EQ(line.GetArg(u"a", u""), u"0.5");
    line.SetArg(u"s", 3);  // a switch keeps its empty value
    line.SetArg(u"missing", 3);
    EXPECT_EQ(line.GetArg(u"s", u"x"), u"");
    EXPECT_FALSE(line.ArgPresent(u"missing"));

    EXPECT_TRUE(line.AddArg(u"x", 5));
    EXPECT_FALSE(line.AddArg(u"X", 6));
    EXPECT_EQ(line.GetArg(u"x", 0), 5);
    EXPECT_TRUE(line.AddArg(u"d", 1.25));
    EXPECT_TRUE(line.AddArg(u"t", u"two words"));
    // The flag tells a switch from a plain argument: false gives -sw, true gives the bare word
    // more.txt.
    EXPECT_TRUE(line.AddArg(u"sw", false));
    EXPECT_TRUE(line.AddArg(u"more.txt", true));
    EXPECT_EQ(line.GetCompleteCmdLine(), u"prog -a:0.5 -s file -x:5 -d:1.25 -t:\"two words\" -sw more.txt");
    // Additions are parsed arguments only.
    EXPECT_EQ(line.GetRawArgumentListVector().size(), 3u);
    // The raw list and this count still describe the original line, so after AddArg they cannot be
    // used to index the parsed vector.
    EXPECT_EQ(line.GetArgCount(), 4u);

    // The index counts plain arguments alone, passing over options, and one past the last gives an
    // empty string.
    EXPECT_EQ(line.GetFileName(0), u"file");
    EXPECT_EQ(line.GetFileName(1), u"more.txt");
    EXPECT_EQ(line.GetFileName(2), u"");
    EXPECT_EQ(line.GetNonStandardArguments(), (std::vector<KXString>{u"file", u"more.txt"}));

    std::vector<KXString> invalid{u"before"};
    // Names outside the list are appended after what the vector already holds, and plain arguments
    // are not reported. The result equals the size of the whole vector: "before", t and sw make 3.
    EXPECT_EQ(line.GetInvalidArguments({u"A", u"s", u"x", u"D"}, invalid), 3u);
    EXPECT_EQ(invalid, (std::vector<KXString>{u"before", u"t", u"sw"}));
}

TEST(KXCommandLine, ArgumentValues) {
    KXCommandLineArgument argument(u"n", u"42abc", ArgWithValue);
    EXPECT_EQ(argument.GetValueAsInt(), 42);
    EXPECT_EQ(argument.GetValueAsChar(), u'4');
    argument.SetValue(2.5);
    EXPECT_EQ(argument.GetValueAsDouble(), 2.5);
    // The char16_t overload stores the character itself, not its number 122.
    argument.SetValue(u'z');
    EXPECT_EQ(argument.GetValueAsString(), u"z");
    argument.SetValue(-3);
    EXPECT_EQ(argument.GetValueAsString(), u"-3");
    EXPECT_EQ(argument.GetArgType(), ArgWithValue);
    EXPECT_EQ(KXCommandLineArgument(u"n", u"", ArgSwitch).GetValueAsInt(), 0);
    EXPECT_EQ(KXCommandLineArgument(u"n", u"", ArgSwitch).GetValueAsChar(), 0);
    EXPECT_EQ(KXCommandLineArgument().GetArgType(), ArgNotPresent);
    // Equal and ordered by name only.
    EXPECT_TRUE(KXCommandLineArgument(u"a", u"1", ArgWithValue) ==
                KXCommandLineArgument(u"a", u"", ArgSwitch));
    EXPECT_TRUE(KXCommandLineArgument(u"a", u"", ArgSwitch) < KXCommandLineArgument(u"b", u"", ArgSwitch));
}

TEST(KXCommandLine, ArgumentVectorsAndCopies) {
    const char16_t* argv[] = {u"/bin/tool", u"-v", u"-out:x y", u"in.dat", nullptr};
    const KXCommandLine line(4, argv, u"/-", u":");
    // The same pointer comes back, so the line does not copy the array: argv has to outlive it.
    EXPECT_EQ(line.GetArgValues(), argv);
    ExpectArguments(
        line, u"/bin/tool",
        {{ArgSwitch, u"v", u""}, {ArgWithValue, u"out", u"x y"}, {ArgNonStandard, u"in.dat", u""}});
    EXPECT_EQ(line.GetRawArgumentListVector(), (std::vector<KXString>{u"-v", u"-out:x y", u"in.dat"}));
    // The options were given with a dash, but / comes first in this set. The value gets quotes,
    // since its blank would otherwise split it in two.
    EXPECT_EQ(line.GetCompleteCmdLine(), u"/bin/tool /v /out:\"x y\" in.dat");

    // A copy of a line built from a string has values of its own.
    KXCommandLine copy = Parse(u"prog -a");
    {
        // The source is destroyed at the end of this block, so the read after it relies on copy
        // owning its values.
        const KXCommandLine source = Parse(u"other -b:1");
        copy = source;
        EXPECT_NE(copy.GetArgValues(), source.GetArgValues());
    }
    EXPECT_EQ(std::u16string(copy.GetArgValues()[1]), u"-b:1");
    const KXCommandLine again(copy);
    EXPECT_EQ(again.GetArg(u"b", 0), 1);
    KXCommandLine shared = Parse(u"x");
    // For a line built on a caller's argv the copy shares that pointer, and the array has to
    // outlive the copy too.
    shared = line;
    EXPECT_EQ(shared.GetArgValues(), argv);
}

// A program name and up to four arguments, none of them empty: one string can hold no empty word, nor
// a program name that would read as an option.
std::vector<KXString> RandomArguments(std::mt19937& random) {
    std::uniform_int_distribution<int> count(0, 4);
    std::vector<KXString> words(1, KXString(u"p") + RandomWord(random, 8));
    for (int n = count(random); n > 0; --n) {
        KXString word;
        while (word.IsNull()) {
            word = RandomWord(random, 8);
        }
        words.push_back(word);
    }
    return words;
}

TEST(KXCommandLine, RebuiltLines) {
    const KXCommandLine line(KXString(u"prog /a /b:c d /e:\"x y\""), u"/-", u":", false);
    EXPECT_EQ(line.GetCompleteCmdLine(), u"prog /a /b:c d /e:\"x y\"");

    // A value can never add an option, however it is quoted.
    const struct {
        const char16_t* text;
        // Rebuilding doubles inner quotes and adds outer ones where there is a blank or tab: a "
        // /evil:1 stays one value, while say"hi needs no outer pair. -x becomes /x, but -usr/local
        // keeps its dash, because /usr/local would read back as a path.
        const char16_t* rebuilt;
    } cases[] = {
        {u"prog /p:\"a \"\" /evil:1\"", u"prog /p:\"a \"\" /evil:1\""},
        {u"prog /p:\"tab\there\"", u"prog /p:\"tab\there\""},
        {u"prog /p:say\"\"hi", u"prog /p:say\"\"hi"},
        {u"\"my prog\" \"two words\" /\"na me\":v", u"\"my prog\" \"two words\" /\"na me\":v"},
        {u"-usr/local -a/b:c -a\\b", u"-usr/local -a/b:c -a\\b"},
        {u"plain -x \"\"\"\"", u"plain /x \"\"\"\""},
        {u"p /q:\"\"\"a\" \"\"\"\"\"\"\"\"", u"p /q:\"\"a \"\"\"\"\"\"\"\""},
    };
    for (const auto& c : cases) {
        const KXCommandLine parsed(KXString(c.text), u"/-", u":", false);
        const KXString rebuilt = parsed.GetCompleteCmdLine();
        EXPECT_EQ(rebuilt, c.rebuilt) << KXString(c.text).AsUTF8();
        EXPECT_TRUE(ReadsBackTheSame(parsed));
    }
}

// Random option strings: parsing gives a result, never a fault, and the rebuilt line parses into the
// same arguments.
TEST(KXCommandLine, SurvivesRandomStrings) {
    std::mt19937 random(4724);
    for (int round = 0; round < 4000; ++round) {
        const auto& sets = kDelimiterSets[round % std::size(kDelimiterSets)];
        const KXString text = RandomWord(random, 24);
        const KXCommandLine parsed(text, sets[0], sets[1], false);
        // Holds for empty text too, and keeps the unsigned subtraction on the next line from
        // wrapping.
        ASSERT_GE(parsed.GetArgCount(), 1u);
        ASSERT_EQ(parsed.GetParsedArgumentVector().size(), parsed.GetArgCount() - 1);
        ASSERT_TRUE(ReadsBackTheSame(parsed)) << text.AsUTF8();
    }
}

// A process's own argument vector rebuilt into one line: the line parses into the same arguments.
TEST(KXCommandLine, RebuiltVectorsParseTheSame) {
    std::mt19937 random(3113);
    for (int round = 0; round < 4000; ++round) {
        const auto& sets = kDelimiterSets[round % std::size(kDelimiterSets)];
        const std::vector<KXString> words = RandomArguments(random);
        std::vector<const char16_t*> argv;
        for (const KXString& word : words) {
            // These pointers lead into words, which therefore has to stay alive and unchanged
            // until the check is done.
            argv.push_back(word.c_str());
        }
        const KXCommandLine parsed(static_cast<uint32_t>(argv.size()), argv.data(), sets[0], sets[1], false);
        ASSERT_TRUE(ReadsBackTheSame(parsed));
    }
}

// Words quoted one by one and joined with blanks split back into the same words, as a program's
// arguments become one line (where an empty word is left out).
TEST(KXCommandLine, QuotedWordsSplitBackAsTheyAre) {
    std::mt19937 random(2718);
    for (int round = 0; round < 4000; ++round) {
        const std::vector<KXString> words = RandomArguments(random);
        KXString line;
        for (const KXString& word : words) {
            // The blank goes between words; line is empty just for the first, as the program name
            // begins with p and so its quoted form is not empty.
            line += (line.IsNull() ? KXString() : KXString(u" ")) + KXCommandLine::Quote(word);
        }
        const KXCommandLine split(line, u"-/", u":=", false);
        ASSERT_EQ(split.GetArgCount(), words.size()) << line.AsUTF8();
        for (size_t i = 0; i < words.size(); ++i) {
            // Compares the raw words, with options not yet taken apart into name and value. Index
            // 0 is the program name on both sides.
            ASSERT_EQ(KXString(split.GetArgValues()[i]), words[i]) << line.AsUTF8();
        }
    }
    // The outer pair is added for the blank and each inner quote is doubled, so the text ends in
    // three: two for the inner quote and one that closes.
    EXPECT_EQ(KXCommandLine::Quote(u"a \"b\""), u"\"a \"\"b\"\"\"");
}

}  // namespace
