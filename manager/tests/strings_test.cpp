// The manager's texts by number, and the build's refusal of a table that breaks its rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"
#include "UNTLanguage.h"

namespace {

// Texts are compared unit for unit, spelling and line breaks included, so a text changed in the
// table needs its row changed here too.
TEST(LanguageStrings, TextsByNumberAsUsersKnowThem) {
    const struct {
        int32_t id;
        const char16_t* text;
    } rows[] = {
        {2003, u"Are you sure you want to quit ORV Manager?"},
        {2027, u"Object cannot be deleted because it is used by another component (%s).\n\nClick the \"Details\" "
               u"button to see what components are using the current object."},
        {2129, u"Unable to create ORVServerMain. \r\nThe application will start but no transfers can be executed "
               u"nor can the meta information be displayed.\r\nEither install the server on this system or "
               u"connect to a remote server by filling in the following parameter:\r\nConfiguration->Parameters->"
               u"System Parameters->ServerName_Remote"},
        {2165, u"Copy %sof %s"},
        {2183, u"ORVServer connection is unavailable. Make the \r\nrequired modifications and restart the\r\n"
               u"application."},
        {2190, u"Provider Error.\nYou should use the Microsoft OLEB for SQLServer or Oracle.\n"},
        {1208, u"Go Up One Level in the Hierarachy"},
        {2048, u"Component Types"},
        {2184, u"Parameters"},
        {2015, u"A COM error occured:"},
        {2193, u"This action needs full rights (access level 1)."},
        // No text: an id that never had one, one below the table, one above it.
        {2028, u""},
        {1001, u""},
        {3000, u""},
    };
    for (const auto& row : rows) {
        // QString counts null and empty as equal, so the rows with u"" pass whether the lookup
        // returns a null string or an empty one.
        EXPECT_EQ(GetLanguageString(row.id), QString::fromUtf16(row.text)) << row.id;
    }
}

// The limit counts UTF-16 units, not characters, and gives way by one unit where it would split a
// surrogate pair.
TEST(LanguageStrings, ALongTextIsCutAt1999Units) {
    const std::u16string longText(2500, u'x');
    // 1998 units of "y" put the pair's halves at units 1999 and 2000. A plain cut after 1999 would
    // keep a lone high surrogate, so the expected result ends at 1998.
    std::u16string pairAtTheCut(1998, u'y');
    pairAtTheCut += u"\U0001F600z";  // a surrogate pair across the cut
    const ORVStringEntry table[] = {{2001, longText}, {2002, pairAtTheCut}, {2003, u"short"}};
    EXPECT_EQ(FindLanguageString(table, 2001), QString(1999, u'x'));
    EXPECT_EQ(FindLanguageString(table, 2002), QString(1998, u'y'));
    EXPECT_EQ(FindLanguageString(table, 2003), QStringLiteral("short"));
    EXPECT_EQ(FindLanguageString(table, 2004), QString());
}

// Text 2165 is "Copy %sof %s": an empty first argument gives "Copy of Orders", while "2 " brings
// its own space and gives "Copy 2 of Orders".
TEST(LanguageStrings, FormatsFillEachPlaceInTurn) {
    EXPECT_EQ(FormatLanguageString(2165, {QString(), QStringLiteral("Orders")}), QStringLiteral("Copy of Orders"));
    EXPECT_EQ(FormatLanguageString(2165, {QStringLiteral("2 "), QStringLiteral("Orders")}),
              QStringLiteral("Copy 2 of Orders"));
    EXPECT_EQ(FormatLanguageString(2030, {QStringLiteral("Name")}), QStringLiteral("Field Name is required."));
    // "%%" becomes one percent sign, "%d" is no place and stays as written, and the second "%s"
    // finds no argument left and becomes empty, which leaves the trailing space.
    EXPECT_EQ(FormatText(QStringLiteral("100%% of %s, %d and %s"), {QStringLiteral("a")}),
              QStringLiteral("100% of a, %d and "));
}

// Runs the string compiler as a child process on a table.txt in a temporary folder made for each
// test. Compile() writes the source and returns exit code and error text; Output() then reads the
// table.cpp beside it.
class StringTableCompiler : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = orvtest::MakeTempFolder("orv-manager-strings");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    orvtest::ChildResult Compile(const std::string& source) {
        // Binary mode hands CR LF and invalid UTF-8 bytes to the compiler unchanged. The temporary
        // stream closes at the end of this statement, so the file is complete before the child
        // starts.
        std::ofstream(folder_ + "/table.txt", std::ios::binary) << source;
        return orvtest::RunChild(ORV_MANAGER_STRING_COMPILER, {folder_ + "/table.txt", folder_ + "/table.cpp"});
    }

    std::string Output() {
        std::ifstream in(folder_ + "/table.cpp", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string folder_;
};

TEST_F(StringTableCompiler, RefusesATableThatBreaksTheRules) {
    const struct {
        const char* source;
        const char* reason;
    } rows[] = {
        {"2001\tone\n2031\tnone\n", "table.txt:2: id 2031 holds no text"},
        {"2001\tone\n# again\n2001\ttwo\n", "table.txt:3: id 2001 is given twice (first on line 1)"},
        {"1224\tabove the import texts\n", "table.txt:1: id 1224 lies outside 1200-1223 and 2001-2299"},
        {"2300\tabove the manager's\n", "table.txt:1: id 2300 lies outside"},
        {"2000\tbelow\n", "table.txt:1: id 2000 lies outside"},
        {"2001 no tab\n", "table.txt:1: expected an id, a TAB and the text"},
        {"20x1\tnot a number\n", "table.txt:1: expected an id, a TAB and the text"},
        {"2001\tan \\q escape\n", "table.txt:1: unknown escape \\q"},
        {"2001\t\n", "table.txt:1: id 2001 has an empty text"},
        {"2001\t\xC3\x28\n", "table.txt:1: the text is not UTF-8"},
    };
    for (const auto& row : rows) {
        // A marker written anew for each row shows that a refused table leaves the earlier output
        // file untouched.
        std::ofstream(folder_ + "/table.cpp") << "kept";
        const orvtest::ChildResult result = Compile(row.source);
        EXPECT_EQ(result.exitCode, 1) << row.source;
        // The reason need only occur somewhere in the error text, which lets some rows leave out
        // the list of allowed ranges.
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << row.source << "\n" << result.err;
        EXPECT_EQ(Output(), "kept") << row.source;
    }
}

TEST_F(StringTableCompiler, WritesEscapesAndTextsBeyondAscii) {
    // The source mixes CR LF and LF endings, a comment and a blank line, and gives 2002 before
    // 2001; the output must list the ids in ascending order.
    const orvtest::ChildResult result =
        Compile("# a comment\r\n\r\n2002\tb\\r\\n\\t\\\\ \"q\"\r\n2001\tcaf\xC3\xA9 \xF0\x9F\x98\x80\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string table = Output();
    // Control characters are expected as three-digit octal escapes and characters beyond ASCII as
    // eight-digit \U escapes: the bytes C3 A9 become \U000000E9.
    EXPECT_NE(table.find("{2001, u\"caf\\U000000E9 \\U0001F600\"},\n    {2002, u\"b\\015\\012\\011\\\\ \\\"q\\\"\"}"),
              std::string::npos)
        << table;
}

}  // namespace
