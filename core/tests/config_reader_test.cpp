// The simple configuration reader on real files, comma-separated values, and the reader on random files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KXConfig.h"
#include "KXError.h"
#include "KXString.h"
#include "KXStringPrint.h"
#include "TempFolder.h"

namespace {

using ConfigReaderTest = TempFolderTest;

TEST_F(ConfigReaderTest, LooksUpKeysLineByLine) {
    // Mixes line ends and odd lines on purpose: a key before the first section, a header without
    // its closing bracket, and a last line without a line break.
    Put("app.ini",
        "early=never\r\n"
        "[Main]\r\n"
        ";hidden=1\r\n"
        "plain=value\r\n"
        "spaced = two   \t words  \r\n"
        "bare word\n"
        "chain=a=b\r\n"
        "empty=\r\n"
        "Number=17\r\n"
        "latin=caf\xe9\r\n"
        "t1=TRUE\r\nt2=yes\r\nt3=1\r\nf1=on\r\nf2=0\r\n"
        "[next\r\n"
        "after=1\r\n"
        "[Last]\r\n"
        "tail=unterminated");
    KXConfig config(At("app.ini"));
    ASSERT_TRUE(config.IsOpen());
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected;  // null: not found
    };
    // Blanks and "=" both separate words, and the words after the key are joined by one blank:
    // "chain=a=b" gives "a b" and "bare word" gives key and value. A key with nothing after it
    // counts as not found, and "[next" still ends the section before it.
    const Case cases[] = {
        {u"main", u"PLAIN", u"value"},     {u"MAIN", u"spaced", u"two words"},
        {u"main", u"bare", u"word"},       {u"main", u"chain", u"a b"},
        {u"main", u"latin", u"caf\u00e9"}, {u"main", u"empty", nullptr},
        {u"main", u";hidden", nullptr},    {u"main", u"hidden", nullptr},
        {u"main", u"after", nullptr},      {u"", u"early", nullptr},
        {u"next", u"after", u"1"},         {u"last", u"tail", u"unterminated"},
        {u"missing", u"plain", nullptr},
    };
    for (const Case& c : cases) {
        // No value in the file reads "<default>", so getting it back means that the look-up found
        // nothing.
        const KXString found = config.GetString(c.section, c.key, u"<default>");
        EXPECT_EQ(found, c.expected ? c.expected : u"<default>") << KXString(c.key).AsUTF8();
    }
    EXPECT_EQ(config.GetLong(u"main", u"number", -1), 17);
    // Text that is no number gives 0, whereas the empty value below falls back to the default.
    EXPECT_EQ(config.GetLong(u"main", u"plain", -1), 0);
    EXPECT_EQ(config.GetLong(u"main", u"empty", -1), -1);
    for (const char16_t* key : {u"t1", u"t2", u"t3"}) {
        EXPECT_TRUE(config.GetBool(u"main", key, false));
    }
    // "on" is false here, although KXConfigFile takes it for true.
    for (const char16_t* key : {u"f1", u"f2"}) {
        EXPECT_FALSE(config.GetBool(u"main", key, true));
    }
    EXPECT_TRUE(config.GetBool(u"main", u"missing", true));

    // Every look-up reads the file again.
    Put("app.ini", "[main]\nplain=changed\n");
    EXPECT_EQ(config.GetString(u"main", u"plain", u""), u"changed");
}

TEST_F(ConfigReaderTest, OpeningFiles) {
    KXConfig none;
    EXPECT_FALSE(none.IsOpen());
    // Look-ups without an open file are allowed and answer the default.
    EXPECT_EQ(none.GetString(u"s", u"k", u"d"), u"d");

    KXConfig missing(At("missing.ini"));
    EXPECT_FALSE(missing.IsOpen());
    // The constructor keeps the name of a file it could not open; a failed Open further down
    // clears it.
    EXPECT_EQ(missing.GetFileName(), At("missing.ini"));

    Put("a.ini", "[s]\nk=a\n");
    Put("b.ini", "[s]\nk=b\n");
    KXConfig config(At("a.ini"));
    EXPECT_EQ(config.GetString(u"s", u"k", u""), u"a");
    EXPECT_TRUE(config.Open(At("b.ini")));
    EXPECT_EQ(config.GetString(u"s", u"k", u""), u"b");
    // The failed Open also gives up b.ini, so the reader does not go on answering from the earlier
    // file.
    EXPECT_FALSE(config.Open(At("missing.ini")));
    EXPECT_FALSE(config.IsOpen());
    EXPECT_EQ(config.GetFileName(), u"");
}

TEST(CommaSeparatedValues, PutAndGet) {
    KXCommaSeparatedValues values;
    // A null string put into an empty list leaves no trace, not even a comma before the next
    // value.
    values.Put(KXString());
    EXPECT_EQ(values.GetText(), u"");
    values.Put(u"a");
    values.Put(u"b");
    values.Put(3);
    EXPECT_EQ(values.GetText(), u"a,b,3");
    // Get takes the value off the front, leaving "b,3", so the order of these calls matters.
    EXPECT_EQ(values.Get(), u"a");
    EXPECT_EQ(values.Get(), u"b");
    EXPECT_EQ(values.GetInt(), 3);
    EXPECT_EQ(values.GetText(), u"");
    // An exhausted list answers an empty string.
    EXPECT_EQ(values.Get(), u"");

    KXCommaSeparatedValues joined(u"x,y");
    KXCommaSeparatedValues copy = joined;
    // Put does not quote commas: the text becomes "x,y,1,2" and the one string comes back as two
    // values.
    copy.Put(u"1,2");
    EXPECT_EQ(copy.Get(), u"x");
    EXPECT_EQ(copy.Get(), u"y");
    EXPECT_EQ(copy.Get(), u"1");
    EXPECT_EQ(copy.GetInt(), 2);
    // Taking values from the copy must leave the list it was made from untouched.
    EXPECT_EQ(joined.GetText(), u"x,y");
}

// Random files with random look-ups: each answers the default or a value without line breaks.
TEST_F(ConfigReaderTest, RandomFiles) {
    // The fixed seed makes every run produce the same files, so a failure can be repeated.
    std::mt19937 random(4711);
    // Few characters, many of them syntax, so that headers and keys from names turn up often; one
    // character in ten or so is any byte at all.
    const std::string alphabet = "[]=; \t\r\n\nabAB";
    const char16_t* const names[] = {u"a", u"b", u"ab", u"A", u""};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t length = random() % 300;
        for (size_t i = 0; i < length; ++i) {
            text += (random() % 10 == 0) ? static_cast<char>(random() % 256)
                                         : alphabet[random() % alphabet.size()];
        }
        Put("random.ini", text);
        KXConfig config(At("random.ini"));
        ASSERT_TRUE(config.IsOpen());
        for (const char16_t* section : names) {
            for (const char16_t* key : names) {
                // A line break as the default cannot be mistaken for a value, since values come
                // from single lines.
                const KXString value = config.GetString(section, key, u"\n");
                EXPECT_TRUE(value == u"\n" || value.FindFirstOf(u"\n") == KXString::npos) << text;
            }
        }
    }
}

}  // namespace
