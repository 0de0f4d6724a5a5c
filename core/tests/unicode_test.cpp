/*
 * Runs the character-data reader over a sample file, small files written on the spot and the full
 * database, and checks the lookups for category names, case and base characters. The fixture owns
 * the table that the reader fills, so a test reads a file first and then inspects entries by their
 * code unit. A reset entry differs from one whose line leaves a field empty, and several tests
 * rest on that difference. For the case functions the reader supplies the expected values. A short
 * test of the sleep function closes the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "KXUnicode.h"

namespace {

using Info = KXUnicode::CharSetInfo;
using Category = KXUnicode::GeneralCategory;
using Bidi = KXUnicode::BidirectionalCategory;
using Compat = KXUnicode::Compatibility;

class UnicodeTable : public ::testing::Test {
protected:
    // The span has a fixed extent, so the vector must keep exactly kUnitCount elements; resizing
    // it would make this conversion undefined.
    bool Read(const std::string& file) {
        return KXUnicodeInfoReader::Read(std::span<Info, KXUnicode::kUnitCount>(table), file);
    }
    // Case fields of a reset entry hold 0xFFFE, not 0, because 0 stands for a line that was read
    // and names no mapping. Fields such as combiningClass and numericValue are not compared.
    static bool IsReset(const Info& e) {
        return e.name.empty() && e.generalCategory == Category::So && e.bidiCategory == Bidi::ON &&
               e.compatibility == Compat::compat && e.decomposition.empty() && e.upperCase == 0xFFFE &&
               e.lowerCase == 0xFFFE && e.titleCase == 0xFFFE && !e.mirrored;
    }

    std::vector<Info> table = std::vector<Info>(KXUnicode::kUnitCount);
};

TEST_F(UnicodeTable, ReadsTheFieldsOfALine) {
    ASSERT_TRUE(Read(CORE_TEST_DATA "/UnicodeSample.txt"));

    const Info& a = table[0x41];
    EXPECT_EQ(a.name, "LATIN CAPITAL LETTER A");
    EXPECT_EQ(static_cast<int>(a.generalCategory), 14);
    EXPECT_EQ(static_cast<int>(a.bidiCategory), 0);
    EXPECT_EQ(a.lowerCase, 0x61);
    EXPECT_EQ(a.upperCase, 0);
    EXPECT_EQ(a.titleCase, 0);

    const Info& half = table[0xBD];
    EXPECT_EQ(static_cast<int>(half.compatibility), 14);
    // The tag in angle brackets goes to compatibility and just the code points behind it land
    // here; numericValue keeps the 1 of the database's 1/2.
    EXPECT_EQ(half.decomposition, (std::vector<uint16_t>{0x31, 0x2044, 0x32}));
    EXPECT_EQ(half.numericValue, 1);
    EXPECT_FALSE(half.mirrored);
    EXPECT_EQ(half.unicode10Name, "FRACTION ONE HALF");
    EXPECT_EQ(half.comment, "");
    EXPECT_EQ(half.upperCase, 0);

    const Info& dz = table[0x1C5];
    EXPECT_EQ(dz.generalCategory, Category::Lt);
    EXPECT_EQ(dz.compatibility, Compat::compat);
    EXPECT_EQ(dz.decomposition, (std::vector<uint16_t>{0x44, 0x17D}));
    EXPECT_EQ(dz.upperCase, 0x1C4);
    EXPECT_EQ(dz.lowerCase, 0x1C6);
    EXPECT_EQ(dz.titleCase, 0x1C5);

    EXPECT_TRUE(table[0x28].mirrored);
    EXPECT_EQ(table[0x301].combiningClass, 230);
    EXPECT_EQ(table[0x301].bidiCategory, Bidi::ON) << "NSM is not one of the listed classes";
    EXPECT_EQ(table[0x660].bidiCategory, Bidi::AN);
    EXPECT_EQ(table[0x660].generalCategory, Category::Nd);
    EXPECT_EQ(table[0xF33].numericValue, -1);
    EXPECT_EQ(table[0x2460].compatibility, Compat::circle);
    EXPECT_EQ(table[0x2460].decimalDigitValue, 0);
    EXPECT_EQ(table[0x2460].digitValue, 1);
    EXPECT_EQ(table[0x2460].titleCase, 0) << "a line ending in CR LF";
    // U+242EE as a surrogate pair: 0xD850 contributes 0x50 << 10 = 0x14000, 0xDEEE contributes
    // 0x2EE, and 0x10000 is added.
    EXPECT_EQ(table[0xFA6C].decomposition, (std::vector<uint16_t>{0xD850, 0xDEEE}))
        << "beyond the plane: UTF-16";
}

TEST_F(UnicodeTable, UnlistedUnitsKeepTheirResetValues) {
    // Cutting 0x1D400 to 16 bits would give 0xD400, so this entry shows a truncated code point as
    // well as a reset that was left out.
    table[0xD400].name = "left over";
    ASSERT_TRUE(Read(CORE_TEST_DATA "/UnicodeSample.txt"));
    EXPECT_TRUE(IsReset(table[0xD400])) << "U+1D400 changes no entry";
    EXPECT_TRUE(IsReset(table[0])) << "comment and blank lines name no code point";
    EXPECT_EQ(table[0x4E00].name, "<CJK Ideograph, First>");
    EXPECT_EQ(table[0x9FFF].name, "<CJK Ideograph, Last>");
    EXPECT_TRUE(IsReset(table[0x4E01])) << "a range fills only its two lines";
}

TEST_F(UnicodeTable, MissingAndMalformedFiles) {
    // The table is reset even if the file cannot be opened, so stale entries do not survive a
    // failed read.
    table[0x41].name = "left over";
    EXPECT_FALSE(Read("/nonexistent/UnicodeData.txt"));
    EXPECT_TRUE(IsReset(table[0x41]));

    // Named for this process: other runs of the test share the folder.
    const std::string path = ::testing::TempDir() + "kxunicode_long_line." + std::to_string(getpid()) + ".txt";
    {
        std::ofstream file(path, std::ios::binary);
        file << "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;\n";
        file << "0042;" << std::string(5000, 'B') << ";Lu;0;L;;;;;N;;;;0062;\n";
        file << "0043;LATIN CAPITAL LETTER C;Lu;0;L;;;;;N;;;;0063;\n";
    }
    EXPECT_FALSE(Read(path)) << "a line too long for the format stops the read and is reported";
    EXPECT_EQ(table[0x41].lowerCase, 0x61);
    EXPECT_TRUE(IsReset(table[0x43]));

    {
        std::ofstream file(path, std::ios::binary);
        // The combining class, the tag without its closing bracket and the lower case are
        // malformed; they fall back to 0 or compat.
        file << "0041;A;Lu;abc;L;<fraction 0031;x;;;N;;;;zz;\n";
        // This line ends early, yet it counts as read: its lowerCase becomes 0 instead of staying
        // 0xFFFE.
        file << "0042;B;Lu;;\n";
    }
    ASSERT_TRUE(Read(path)) << "fields are read as far as they go";
    EXPECT_EQ(table[0x41].combiningClass, 0);
    EXPECT_EQ(table[0x41].bidiCategory, Bidi::L) << "a bad field does not shift the ones behind it";
    EXPECT_EQ(table[0x41].compatibility, Compat::compat);
    EXPECT_EQ(table[0x41].lowerCase, 0);
    EXPECT_EQ(table[0x42].name, "B");
    EXPECT_EQ(table[0x42].lowerCase, 0);
    std::remove(path.c_str());

    std::ofstream(path, std::ios::binary).close();
    EXPECT_TRUE(Read(path)) << "a file without lines";
    std::remove(path.c_str());
}

TEST(KXUnicode, CategoryNames) {
    EXPECT_EQ(KXUnicode::GetGeneralCategory("Mn"), Category::Mn);
    EXPECT_EQ(KXUnicode::GetGeneralCategory("Sk"), Category::Sk);
    // Names are matched by case, and an unknown one yields the same value that a reset entry has:
    // So, ON or compat.
    EXPECT_EQ(KXUnicode::GetGeneralCategory("lu"), Category::So);
    EXPECT_EQ(KXUnicode::GetBidirectionalCategory("WS"), Bidi::WS);
    EXPECT_EQ(KXUnicode::GetBidirectionalCategory("AL"), Bidi::ON);
    EXPECT_EQ(KXUnicode::GetCompatibility("<font>"), Compat::font);
    EXPECT_EQ(KXUnicode::GetCompatibility("<fraction>"), Compat::fraction);
    EXPECT_EQ(KXUnicode::GetCompatibility("font"), Compat::compat);
}

TEST(KXUnicode, CaseMapping) {
    EXPECT_EQ(KXtowupper(u'a'), u'A');
    EXPECT_EQ(KXtowlower(u'A'), u'a');
    EXPECT_EQ(KXtowlower(u'1'), u'1');
    EXPECT_EQ(KXtowupper(u'\u00e9'), u'\u00c9');
    EXPECT_EQ(KXtowupper(u'\u00df'), u'\u00df') << "no single-unit upper case";
    EXPECT_EQ(KXtowupper(u'\u03c3'), u'\u03a3');
    EXPECT_EQ(KXtowlower(u'\u0130'), u'i');
    EXPECT_EQ(KXtowupper(char16_t{0xD800}), char16_t{0xD800}) << "surrogates pass through";
}

// The generated tables agree with the character database they were made from, read by the reader.
TEST_F(UnicodeTable, GeneratedCaseTablesFollowTheDatabase) {
    ASSERT_TRUE(Read(CORE_UNICODE_DIR "/UnicodeData.txt"));
    for (uint32_t u = 0; u < KXUnicode::kUnitCount; ++u) {
        const auto unit = static_cast<char16_t>(u);
        const uint16_t upper = table[u].upperCase;
        const uint16_t lower = table[u].lowerCase;
        // Both 0 and 0xFFFE mean that the unit maps to itself. Asserting stops at the first
        // mismatch instead of reporting a wrong table thousands of times.
        ASSERT_EQ(KXtowupper(unit), upper == 0 || upper == 0xFFFE ? unit : upper) << std::hex << u;
        ASSERT_EQ(KXtowlower(unit), lower == 0 || lower == 0xFFFE ? unit : lower) << std::hex << u;
    }
    EXPECT_EQ(table[0xE9].decomposition, (std::vector<uint16_t>{0x65, 0x301}));
}

TEST(KXUnicode, BaseCharacters) {
    struct Row {
        char16_t unit;
        char16_t base;
    };
    // The base is not simply the first unit of the decomposition: U+00A8 decomposes to a space and
    // U+0308 and yields the mark, and U+005E yields U+0302 though it has no decomposition. U+01D5
    // stops at U+00DC after one step.
    for (const Row& r : {
             Row{0x00E9, 0x0065}, Row{0x00C5, 0x0041}, Row{0x00A0, 0x0020}, Row{0x00A8, 0x0308},
             Row{0x00BD, 0x0031}, Row{0x01D5, 0x00DC}, Row{0xFB01, 0x0066}, Row{0xFF21, 0x0041},
             Row{0x2460, 0x0031}, Row{0x3300, 0x30A2}, Row{0x005E, 0x0302}, Row{0x005F, 0x0332},
             Row{0x0060, 0x0300}, Row{0x01F8, 0x01F8}, Row{0x0218, 0x0218}, Row{0x0233, 0x0233},
             Row{0x0400, 0x0400}, Row{0x0390, 0x03B9}, Row{0x01E0, 0x0041}, Row{0x0041, 0x0041},
             Row{0xAC00, 0xAC00}, Row{0xFA6C, 0xFA6C},
         }) {
        EXPECT_EQ(KXUnicode::GetEquivalentChar(r.unit), r.base) << std::hex << static_cast<unsigned>(r.unit);
    }
}

TEST(KXSleep, SuspendsTheThread) {
    const auto start = std::chrono::steady_clock::now();
    KXSleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    KXSleep(0);
    // A negative time has to return too; taken as a huge unsigned number it would hang the test.
    KXSleep(-1);
}

}  // namespace
