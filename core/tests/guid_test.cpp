// GUIDs and their text form; the heap report.
#include <gtest/gtest.h>

#include <string>

#include "KXGuid.h"
#include "KXStringStream.h"
#include "KXWinMemory.h"

namespace {

// Checks that generated GUIDs differ and survive a round trip through text, that parsing fills the
// numeric fields in the order the digits are written, and that refused text leaves the target as
// it was. The heap report is printed into a string stream and searched for its labels. Each test
// builds its own objects, so none depends on another having run.
TEST(KXGuid, GeneratesRandomVersionFourValues) {
    KXGuid a;
    KXGuid b;
    EXPECT_TRUE(a.IsNull());
    a.Generate();
    b.Generate();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsNull());
    const std::u16string text = a.AsString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], u'-');
    EXPECT_EQ(text[13], u'-');
    EXPECT_EQ(text[18], u'-');
    EXPECT_EQ(text[23], u'-');
    EXPECT_EQ(text[14], u'4');  // the version
    // The version is the top four bits of Data3, the first digit of the third group: 0x4abc >> 12
    // gives 4.
    EXPECT_EQ(a.Data3 >> 12, 4);
    for (const char16_t c : text) {
        EXPECT_TRUE(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << char(c);
    }
    KXGuid back;
    ASSERT_TRUE(back.FromString(text));
    EXPECT_EQ(back, a);
}

TEST(KXGuid, TextFollowsTheNumbers) {
    KXGuid guid;
    ASSERT_TRUE(guid.FromString(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(guid.Data1, 0x6ba7b810u);
    EXPECT_EQ(guid.Data2, 0x9dad);
    EXPECT_EQ(guid.Data3, 0x11d1);
    EXPECT_EQ(guid.Data4[0], 0x80);
    EXPECT_EQ(guid.Data4[7], 0xc8);
    EXPECT_EQ(guid.AsString(), u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");

    const KXGuid kept = guid;
    for (const char16_t* bad :
         {u"", u"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", u"6ba7b810-9dad-11d1-80b4-00c04fd430cg",
          u"6ba7b810x9dad-11d1-80b4-00c04fd430c8", u"6ba7b810-9dad-11d1-80b4-00c04fd430\u00e9"}) {
        EXPECT_FALSE(guid.FromString(bad));
        EXPECT_EQ(guid, kept);
    }

    KXGuid tail;
    tail.Data4[3] = 9;
    EXPECT_TRUE(tail.IsNull());  // only the first 8 bytes count
    // Data4[3] is byte 11 of 16, outside what IsNull reads but not outside equality, so a null
    // GUID need not equal a default one.
    EXPECT_NE(tail, KXGuid());
}

TEST(KXWinMemory, ReportsThreeLines) {
    KXStringStream out;
    KXWinMemory::PrintMemInfo(out);
    const std::string text = out.GetStr().AsUTF8();
    const size_t normal = text.find("Normal Block        : ");
    const size_t all = text.find("\nAll Memory          : ");
    const size_t overhead = text.find("\nAll Memory+Overhead : ");
    EXPECT_EQ(normal, 0u) << text;
    EXPECT_NE(all, std::string::npos) << text;
    EXPECT_NE(overhead, std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    // Searching from the last label ties the closing bracket to that line.
    EXPECT_NE(text.find(")\n", overhead), std::string::npos);
}

}  // namespace
