/*
 * Checks small utilities on their own: caseless comparison of UTF-16 names, a bit set that keeps
 * its bits in one word or in a block, and the texts made from error codes, dates, times and lines.
 * The tests share nothing and compare results mostly as UTF-8 strings. Only errno is touched
 * outside their own values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "KXStringStream.h"
#include "util/ORVBitSet.h"
#include "util/ORVNoCase.h"
#include "util/ORVTexts.h"

TEST(NoCase, OrdersAsTheCLocaleWcsicmp) {
    struct Row {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    const Row rows[] = {
        {u"Name", u"NAME", 0},
        {u"a", u"B", -1},
        {u"A_", u"AB", -1},     // '_' (0x5F) is below 'b'
        {u"a_", u"AB", -1},
        {u"[x", u"ax", -1},     // '[' (0x5B) is below 'a' once 'A' folds
        {u"Äpfel", u"äpfel", -1},  // only A to Z fold
        {u"Zeta", u"alpha", 1},
        {u"", u"a", -1},
        {u"abc", u"ab", 1},
        {nullptr, u"", 0},
    };
    for (const Row& row : rows) {
        const int32_t result = ORVNoCaseCompare(row.a, row.b);
        // Only the sign is fixed by the contract, so the expression folds any magnitude to -1, 0
        // or 1: a result of 7 gives 1 - 0 = 1.
        EXPECT_EQ((result > 0) - (result < 0), row.sign) << KXString(row.a).AsUTF8() << " / " << KXString(row.b).AsUTF8();
    }
    EXPECT_TRUE(ORVNoCaseEqual(u"Name", u"NAME"));
    EXPECT_TRUE(ORVNoCaseLess(u"a", u"B"));

    std::map<KXString, int, ORVNoCase> index;
    for (const char16_t* name : {u"CUSTOMER_ID", u"CustomerName", u"customer", u"Customer_Id"}) {
        index.emplace(name, 0);
    }
    std::vector<std::string> order;
    for (const auto& entry : index) {
        order.push_back(entry.first.AsUTF8());
    }
    // "Customer_Id" equals "CUSTOMER_ID" under this order, so its emplace changes nothing and the
    // first spelling stays. "customer" comes first as a prefix of the others, and '_' (0x5F) sorts
    // below 'n' (0x6E).
    EXPECT_EQ(order, (std::vector<std::string>{"customer", "CUSTOMER_ID", "CustomerName"}));
}

TEST(BitSet, OneWordUpTo32BitsAndABlockBeyond) {
    ORVBitSet small(32);
    EXPECT_FALSE(small.UsesBlock());
    EXPECT_EQ(small.GetWordCount(), 1u);
    small.Set(31, true);
    small.Set(32, true);  // outside: nothing
    EXPECT_TRUE(small.Test(31));
    EXPECT_FALSE(small.Test(32));
    EXPECT_EQ(small.Count(true), 1u);
    EXPECT_EQ(small.Count(false), 31u);

    ORVBitSet large(33);
    EXPECT_TRUE(large.UsesBlock());
    EXPECT_EQ(large.GetWordCount(), 2u);
    large.Set(32, true);
    large.Set(0, true);
    EXPECT_TRUE(large[32]);
    EXPECT_FALSE(large.Test(40));
    EXPECT_EQ(large.Count(true), 2u);
    // 33 bits less the two set leave 31. The 31 spare bits of the second word must stay out of the
    // count, which would otherwise be 62.
    EXPECT_EQ(large.Count(false), 31u);

    ORVBitSet copy = large;
    EXPECT_TRUE(copy == large);
    copy.Set(0, false);
    EXPECT_FALSE(copy == large);
    copy = copy;
    copy.Assign(small);
    EXPECT_TRUE(copy == small);
    EXPECT_FALSE(copy.UsesBlock());
    copy.Resize(100);
    // Growing drops the old content too: bit 31, copied from small, would otherwise leave 99.
    EXPECT_EQ(copy.Count(false), 100u);
    copy.Set(99, true);
    copy.Resize(100);  // same size: cleared
    EXPECT_EQ(copy.Count(true), 0u);
    large.Clear();
    EXPECT_EQ(large.Count(true), 0u);
    large.Release();
    EXPECT_EQ(large.GetSize(), 0u);
}

TEST(Texts, ErrorCodesAndSystemTexts) {
    EXPECT_EQ(ORVFormatErrorCode(255).AsUTF8(), "0x000000FF (255)");
    EXPECT_EQ(ORVFormatErrorCode(-1).AsUTF8(), "0xFFFFFFFF (-1)");
    EXPECT_EQ(ORVWin32ErrorText(0).AsUTF8(), "");
    const std::string notFound = ORVWin32ErrorText(ENOENT).AsUTF8();
    EXPECT_EQ(notFound, "No such file or directory");
    EXPECT_EQ(notFound.find('\n'), std::string::npos);
    EXPECT_EQ(ORVWin32ErrorText(123456).AsUTF8(), "Unknown error: 0x0001E240 (123456).");
    // Set directly before the call that reads it, since library calls in between may change errno.
    errno = EACCES;
    EXPECT_EQ(ORVLastErrorText().AsUTF8(), "Permission denied");
}

TEST(Texts, DatesAndLines) {
    EXPECT_EQ(ORVDateTimeText(KXDateTime()).AsUTF8(), "");
    const KXDateTime moment(1718000000);
    EXPECT_EQ(ORVDateTimeText(moment).AsUTF8(), moment.AsString(KXDateTime::localTimeZone).AsUTF8());
    // This moment lies in June, so the year is 2024 in every local time zone.
    EXPECT_EQ(ORVDateTimeText(moment, u"%Y").AsUTF8(), "2024");
    EXPECT_EQ(ORVDateText(KXDateEx(2024, 6, 10)).AsUTF8(), "2024/06/10");
    EXPECT_EQ(ORVDateText(KXDateEx(2024, 6, 10), u"%d.%m.%Y").AsUTF8(), "10.06.2024");
    EXPECT_EQ(ORVDateText(KXDateEx::null).AsUTF8(), "");
    EXPECT_EQ(ORVTimeText(KXTimeEx(8, 30, 0, 0)).AsUTF8(), "08:30:00");
    EXPECT_EQ(ORVTimeText(KXTimeEx::null).AsUTF8(), "");

    KXStringStream stream;
    ORVWriteLines(stream, {KXString(u"one"), KXString(u"two")});
    EXPECT_EQ(stream.GetStr().AsUTF8(), "one\ntwo\n");
}
