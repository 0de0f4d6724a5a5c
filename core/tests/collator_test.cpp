/*
 * Pins down how the collators compare strings, using literals whose results can be worked out by
 * hand. It covers collators built on tables of weights, small-table ones where units from 256 up
 * stand for themselves, and binary ones that go by code unit. Wide, byte and mixed overloads are
 * checked separately, because a byte such as 0xE9 is not read the same way throughout. The last
 * test records what a derived collator receives, to show the base class widening bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KXCollator.h"
#include "KXSmartPtr.h"

namespace {

// Reduces a result to -1, 0 or 1, since std::u16string::compare promises a sign but no particular
// size.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(TableCollators, IgnoreCaseAndAccents) {
    const auto ignoreCase = std::make_unique<KXTableIgnoreCaseCollator>();
    EXPECT_EQ(ignoreCase->Compare(u"abc", u"ABC"), 0);
    EXPECT_LT(ignoreCase->Compare(u"ab", u"abc"), 0);
    EXPECT_EQ(ignoreCase->Compare(u"abc", "ABC"), 0);
    EXPECT_EQ(ignoreCase->Compare("abc", "ABC"), 0);
    EXPECT_NE(ignoreCase->Compare(u"\u00e9", u"e"), 0);

    const auto both = std::make_unique<KXTableIgnoreCaseAndAccentCollator>();
    EXPECT_EQ(both->Compare(u"\u00c9cole", u"ecole"), 0);
    EXPECT_EQ(both->Compare(u"\u00e9cole", u"ECOLE"), 0);
    EXPECT_EQ(both->Compare(u"\u01d5", u"u"), 0) << "two steps: U with diaeresis and macron, then U";

    const auto ignoreAccent = std::make_unique<KXTableIgnoreAccentCollator>();
    EXPECT_EQ(ignoreAccent->Compare(u"\u00e9", u"e"), 0);
    EXPECT_NE(ignoreAccent->Compare(u"\u00e9", u"E"), 0);
    // The ligature U+FB01 is one unit with one weight, that of f; it does not expand to the two
    // letters f and i.
    EXPECT_EQ(ignoreAccent->Compare(u"\ufb01", u"f"), 0);
    EXPECT_EQ(ignoreAccent->Compare(u"\u00c5", "A"), 0);
}

TEST(TableCollators, SortVariantsCompareLikeThePlainOne) {
    const KXTableCollator plain;
    const KXTableSortCaseCollator sortCase;
    const KXTableSortAccentCollator sortAccent;
    const KXTableSortCaseAndAccentCollator sortBoth;
    // Holds the empty string, prefixes of one another and the highest unit; all 81 ordered pairs
    // are compared, so both directions and equality are covered.
    const char16_t* texts[] = {u"", u"a", u"A", u"ab", u"abc", u"\u00e9", u"e", u"Z", u"\uffff"};
    for (const char16_t* left : texts) {
        for (const char16_t* right : texts) {
            const int expected = plain.Compare(left, right);
            EXPECT_EQ(sortCase.Compare(left, right), expected);
            EXPECT_EQ(sortAccent.Compare(left, right), expected);
            EXPECT_EQ(sortBoth.Compare(left, right), expected);
            EXPECT_EQ(Sign(expected), Sign(std::u16string(left).compare(right))) << "weights are code units";
        }
    }
    EXPECT_EQ(plain.Compare(u"b", u"a"), 1) << "the difference of the weights";
    EXPECT_EQ(plain.Compare(u"\u00e9", "\xe9"), 0) << "bytes are the units 0 to 255";
}

TEST(TableCollators, WeightsAreTheirOwn) {
    KXTableCollator custom;
    // With b given the weight of a, "ab" and "ba" both read as the weights a, a and compare equal.
    custom.Set(u'b', custom.Get(u'a'));
    EXPECT_EQ(custom.Compare(u"ab", u"ba"), 0);
    KXTableCollator copy(custom);
    EXPECT_EQ(copy.Compare(u"ab", u"ba"), 0);
    EXPECT_EQ(copy.NbRef(), 0u);
    copy.InitToDefault();
    EXPECT_LT(copy.Compare(u"ab", u"ba"), 0);
    copy.InitFromLocale();
    EXPECT_LT(copy.Compare(u"ab", u"ba"), 0);
    copy = custom;
    EXPECT_EQ(copy.Compare(u"ab", u"ba"), 0);
}

TEST(SmallTableCollators, StopAtTheShorterString) {
    const KXSmallTableCollator plain;
    // The comparison ends with either string, so a result of 0 is no proof of equal text.
    EXPECT_EQ(plain.Compare(u"ab", u"abc"), 0);
    EXPECT_EQ(plain.Compare("ab", "abc"), 0);
    EXPECT_LT(plain.Compare("ab", "ac"), 0);
    EXPECT_EQ(plain.Compare(u"\u0100", u"\u0100"), 0);
    EXPECT_GT(plain.Compare(u"\u0101", u"\u0100"), 0) << "units from 256 up stand for themselves";
    // Weights are signed on the wide side and unsigned on the byte side.
    EXPECT_LT(plain.Compare(u"\u00e9", u"a"), 0);
    // Read as a signed byte 0xE9 is -23, below 'a' at 97; read as an unsigned one it is 233, above
    // it.
    EXPECT_GT(plain.Compare("\xe9", "a"), 0);
    EXPECT_NE(plain.Compare(u"\u00e9", "\xe9"), 0);

    const KXSmallTableIgnoreCaseCollator ignoreCase;
    EXPECT_EQ(ignoreCase.Compare("abc", "ABC"), 0);
    EXPECT_EQ(ignoreCase.Compare(u"abc", "ABC"), 0);
    EXPECT_NE(ignoreCase.Compare("\xe9", "\xc9"), 0) << "the run-time library's upper case is ASCII only";

    const KXSmallTableIgnoreAccentCollator ignoreAccent;
    EXPECT_EQ(ignoreAccent.Compare("\xe9", "e"), 0);
    EXPECT_EQ(ignoreAccent.Compare("\xc5", "A"), 0);
    // Bases beyond Latin-1 have no byte: the spacing accents keep their own weights.
    EXPECT_NE(ignoreAccent.Compare("_", "2"), 0);
    // A combining mark cut to its low byte would give false matches: U+0332 would leave 0x32,
    // which is '2', U+0308 would leave 0x08, and U+0300 would leave 0, the value that ends a
    // string.
    EXPECT_NE(ignoreAccent.Compare("`x", "`y"), 0);
    EXPECT_NE(ignoreAccent.Compare("\xa8", "\x08"), 0);

    const KXSmallTableIgnoreCaseAndAccentCollator both;
    EXPECT_EQ(both.Compare("\xe9", "E"), 0) << "the base letter's weight, then the capital's";
    EXPECT_EQ(both.Compare("\xe9", "\xc9"), 0);
    EXPECT_EQ(both.Compare(u"\u00e9", u"e"), 0);
    const KXSmallTableSortCaseAndAccentCollator sortBoth;
    EXPECT_EQ(sortBoth.Compare("abc", "abd"), plain.Compare("abc", "abd"));

    KXCollatingTable<char> table;
    // Where char is signed, this index is -23; both Set and Get have to bring it to slot 233.
    table.Set(static_cast<char>(0xE9), 'x');
    EXPECT_EQ(table.Get(233), 'x');
    EXPECT_EQ(table.Get(static_cast<char>(0xE9)), 'x');
}

TEST(BinaryCollators, CodeUnitOrder) {
    const KXBinaryCollator binary;
    EXPECT_EQ(binary.Compare("a", "b"), -1);
    EXPECT_EQ(binary.Compare("b", "a"), 1);
    EXPECT_EQ(binary.Compare("\xe9", "a"), 1) << "bytes are unsigned";
    EXPECT_EQ(binary.Compare(u"abc", u"abd"), -1);
    EXPECT_EQ(binary.Compare(u"abc", u"abc"), 0);
    EXPECT_EQ(binary.Compare(u"\uffff", u"a"), 1);
    // A byte widens as a signed character: 0xE9 stands for U+FFE9.
    EXPECT_EQ(binary.Compare(u"\u00e9", "\xe9"), 0xE9 - 0xFFE9);
    EXPECT_EQ(binary.Compare(u"\uffe9", "\xe9"), 0);
    // The ended string counts as 0, so the mixed form returns 'b' - 0, the plain difference, where
    // the same-width forms above return -1 or 1.
    EXPECT_EQ(binary.Compare(u"ab", "a"), 'b');
    EXPECT_EQ(binary.Compare(static_cast<const char16_t*>(nullptr), u""), 0);

    const KXBinaryIgnoreCaseCollator ignoreCase;
    EXPECT_EQ(ignoreCase.Compare(u"Hello", u"hELLO"), 0);
    EXPECT_EQ(ignoreCase.Compare(u"\u00e9t\u00e9", "\xc9T\xc9"), 0x00C9 - 0xFFC9)
        << "signed widening holds for the mixed form too";
    EXPECT_EQ(ignoreCase.Compare("ABC", "abc"), 0);
    // Byte strings fold to lower case, wide ones to upper case: an underscore sorts before the letters
    // in the first and after them in the second.
    EXPECT_LT(ignoreCase.Compare("_", "a"), 0);
    EXPECT_GT(ignoreCase.Compare(u"_", u"a"), 0);
    EXPECT_LT(ignoreCase.Compare(u"ab", u"ABC"), 0);
}

// A collator that only knows wide strings gets the mixed form from the base.
struct WideOnly : KXCollator {
    int Compare(const char16_t* left, const char16_t* right) const override {
        lastRight = right;
        return KXBinaryCollator().Compare(left, right);
    }
    int Compare(const char*, const char*) const override { return 0; }
    using KXCollator::Compare;
    // Keeps a copy of the text rather than the pointer, so the check after the call does not
    // depend on how long the widened buffer lives; mutable because Compare is const.
    mutable std::u16string lastRight;
};

TEST(Collator, BaseWidensBytesForTheWideComparison) {
    KXSmartPtrToConst<KXCollator> holder(new WideOnly);
    const auto* wideOnly = static_cast<const WideOnly*>(holder.GetPtr());
    EXPECT_EQ(holder->Compare(u"a\uffe9", "a\xe9"), 0);
    EXPECT_EQ(wideOnly->lastRight, u"a\uffe9");
    EXPECT_EQ(holder->NbRef(), 1u);
    std::string longText(1000, 'x');
    EXPECT_EQ(holder->Compare(std::u16string(1000, u'x').c_str(), longText.c_str()), 0);
}

}  // namespace
