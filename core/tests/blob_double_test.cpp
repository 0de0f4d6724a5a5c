// Blobs and their text form; doubles compared with a tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "KXBlob.h"
#include "KXDouble.h"
#include "KXString.h"
#include "KXStringPrint.h"
#include "KXStringStream.h"

namespace {

// The text form is two upper-case hex digits for each byte, with no separator, so 0x00 keeps both
// its zeros. A default blob gives the null string.
TEST(KXBlob, TextFormRoundTrips) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x10};
    const KXBlob blob(3, bytes);
    EXPECT_EQ(blob.AsString(), u"00AB10");
    EXPECT_TRUE(KXBlob().AsString().IsNull());

    // Line feeds are skipped wherever they stand, even between the two digits of one byte.
    // Lower-case digits, an odd number of digits, other characters and a text without digits are
    // refused.
    const struct {
        const char16_t* text;
        bool ok;
    } cases[] = {
        {u"00AB10", true},  {u"00AB\n10", true}, {u"00AB10\n\n", true}, {u"0\n0AB10", true},
        {u"00ab10", false}, {u"00A", false},     {u"", false},          {u"\n\n", false},
        {u"00AB1G", false}, {u"00 AB1", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so a FromString that leaves the flag
        // alone fails the check.
        bool ok = !c.ok;
        const KXBlob read = KXBlob::FromString(KXString(c.text), &ok);
        EXPECT_EQ(ok, c.ok) << KXString(c.text).AsUTF8();
        if (c.ok) {
            EXPECT_TRUE(read == blob);
        } else {
            EXPECT_EQ(read.GetLength(), 0u);
            // A failed read must hand back the shared empty buffer itself, hence the comparison of
            // addresses.
            EXPECT_EQ(read.GetDataP(), KXBlob::empty.GetDataP());
        }
    }
    // Every byte value survives the text form.
    unsigned char all[256];
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<unsigned char>(i);
    }
    bool ok = false;
    EXPECT_TRUE(KXBlob::FromString(KXBlob(256, all).AsString(), &ok) == KXBlob(256, all));
    EXPECT_TRUE(ok);
}

// Copying shares the buffer, length included, so these checks compare data pointers to tell
// sharing from equal contents.
TEST(KXBlob, SharingGrowthAndOrder) {
    KXBlob original(2, "ab");
    const KXBlob copy(original);
    EXPECT_EQ(copy.GetDataP(), original.GetDataP());

    // Growing past the capacity gives a buffer of its own; the other keeps the old one.
    original.ConcatMe(3, "cde");
    EXPECT_EQ(original.GetLength(), 5u);
    // Growing on append reserves twice the length needed: 2 + 3 bytes give a capacity of 10.
    EXPECT_EQ(original.GetCapacity(), 10u);
    EXPECT_EQ(copy.GetLength(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(original.GetDataP()), 5), "abcde");

    // Within the capacity every sharer sees the change, and a truncation too.
    KXBlob sharer(original);
    // The sixth byte fits into the capacity of 10, so it is written in place and the buffer stays
    // shared.
    original.ConcatMe(1, "f");
    EXPECT_EQ(sharer.GetLength(), 6u);
    sharer.Trunc();
    EXPECT_EQ(original.GetLength(), 0u);
    KXBlob none;
    none.Trunc();
    EXPECT_EQ(KXBlob::empty.GetLength(), 0u);

    // Concat builds a new blob that fits exactly, 2 + 2 = 4 bytes without spare room, and leaves
    // its source alone.
    const KXBlob joined = copy.Concat(2, "xy");
    EXPECT_EQ(joined.GetCapacity(), 4u);
    EXPECT_EQ(copy.GetLength(), 2u);
    KXBlob reserved(copy);
    // Reserving more than the shared buffer holds moves this blob to its own. Equality looks at
    // the contents, not at the capacity.
    reserved.Reserve(64);
    EXPECT_EQ(reserved.GetCapacity(), 64u);
    EXPECT_NE(reserved.GetDataP(), copy.GetDataP());
    EXPECT_TRUE(reserved == copy);

    // Beyond 8 MB the room grows by 4 MB.
    KXBlob big(0, nullptr);
    // Doubling would give 16777216 here. A null pointer with a length is accepted; only the
    // capacity is checked.
    big.ConcatMe(8388608, nullptr);
    EXPECT_EQ(big.GetCapacity(), 8388608u + 4194304u);

    const unsigned char a[] = {1, 2};
    const unsigned char b[] = {1, 2, 3};
    const unsigned char c[] = {2};
    // With a common start, the difference of the lengths.
    EXPECT_EQ(KXBlob(2, a).Compare(KXBlob(3, b)), -1);
    EXPECT_EQ(KXBlob(1, a).Compare(KXBlob(3, b)), -2);
    EXPECT_EQ(KXBlob(3, b).Compare(KXBlob(1, a)), 2);
    // The first differing byte decides before the lengths do: 2 against 1 gives 1, although the
    // lengths alone would give -2.
    EXPECT_EQ(KXBlob(1, c).Compare(KXBlob(3, b)), 1);
    EXPECT_EQ(KXBlob(2, a).Compare(KXBlob(2, a)), 0);
    EXPECT_TRUE(KXBlob(2, a) < KXBlob(3, b));

    KXStringStream stream;
    // A stream shows the length, not the bytes.
    stream << KXBlob() << L' ' << KXBlob(12, nullptr);
    EXPECT_EQ(stream.GetStr(), u"Blob(0) Blob(12)");
}

// The settings are process-wide; each case puts them back.
class KXDoubleTest : public ::testing::Test {
protected:
    // gtest runs this after a failed assertion too, so a changed tolerance or snapping cannot leak
    // into the next case.
    void TearDown() override {
        KXDouble::SetDoublePrecision(0.000001);
        KXDouble::SetZeroValueOnAssign(false);
    }
};

// Values closer than 0.000001 count as equal, so neither is less than the other, while <= and >=
// both hold.
TEST_F(KXDoubleTest, ComparesWithinTheTolerance) {
    const KXDouble one(1.0);
    EXPECT_TRUE(one == 1.0000005);
    EXPECT_FALSE(one < 1.0000005);
    EXPECT_TRUE(one <= 1.0000005 && one >= 1.0000005);
    // 1.000001 - 1.0 is slightly below the tolerance in double arithmetic.
    EXPECT_FALSE(one < 1.000001);
    EXPECT_TRUE(one < 1.000002);
    EXPECT_TRUE(KXDouble(1.000002) > one);
    EXPECT_TRUE(one != 1.000002);
    const KXDouble nan(std::nan(""));
    // NaN fails every ordered comparison and equality, even with itself. Defining == as "neither
    // less nor greater" would break this.
    EXPECT_FALSE(nan == nan || nan < one || nan > one || nan <= one || nan >= one);
    EXPECT_TRUE(nan != nan);

    // The tolerance is looked up when comparing, so it also applies to a value made earlier: 1.0
    // and 1.005 are now equal.
    KXDouble::SetDoublePrecision(0.01);
    EXPECT_TRUE(one == 1.005);
    EXPECT_EQ(KXDouble::GetDoublePrecision(), 0.01);
}

// By default the small value is stored unchanged and merely compares equal to zero; with the
// setting on, the stored value itself becomes 0.
TEST_F(KXDoubleTest, SnapsSmallResultsToZeroWhenAsked) {
    EXPECT_EQ(KXDouble(0.0000004).GetValue(), 0.0000004);
    EXPECT_TRUE(KXDouble(0.0000004) == 0.0);

    KXDouble::SetZeroValueOnAssign(true);
    EXPECT_EQ(KXDouble(0.0000004).GetValue(), 0.0);
    // In plain double arithmetic this leaves about -2.8e-17 rather than 0.
    const KXDouble rest = KXDouble(0.3) - KXDouble(0.1) - KXDouble(0.2);
    EXPECT_EQ(rest.GetValue(), 0.0);
    KXDouble assigned;
    assigned = -0.0000001;
    EXPECT_EQ(assigned.GetValue(), 0.0);
    // Writing through the reference bypasses it.
    assigned.GetValue() = 0.0000001;
    EXPECT_EQ(assigned.GetValue(), 0.0000001);
}

TEST_F(KXDoubleTest, DecimalRounding) {
    // The function pointer lets one loop drive all four functions. Halves round away from zero,
    // Trunc goes towards zero, Ceil up and Floor down. Negative decimals work left of the point:
    // 1234 with -1 gives 1230.
    const struct {
        KXDouble (*round)(const KXDouble&, int);
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {KXDoubleRound, 2.5, 0, 3},        {KXDoubleRound, -2.5, 0, -3},    {KXDoubleRound, 1.2345, 2, 1.23},
        {KXDoubleRound, 1234.0, -1, 1230}, {KXDoubleTrunc, -1.99, 1, -1.9}, {KXDoubleCeil, -1.99, 1, -1.9},
        {KXDoubleFloor, -1.91, 1, -2.0},   {KXDoubleTrunc, 1.99, 1, 1.9},   {KXDoubleCeil, 1.01, 0, 2},
    };
    for (const auto& c : cases) {
        // Scaling by powers of ten can miss the nearest double by a last bit, so the comparison
        // allows a few units in the last place.
        EXPECT_DOUBLE_EQ(c.round(c.value, c.decimals).GetValue(), c.expected) << c.value << " " << c.decimals;
    }
    EXPECT_EQ(KXDoubleAbs(-2.5).GetValue(), 2.5);

    // 4.25 is exact in binary, which is why exact comparison works here.
    std::istringstream in("4.25");
    KXDouble read;
    in >> read;
    EXPECT_EQ(read.GetValue(), 4.25);
    std::ostringstream out;
    out << read;
    EXPECT_EQ(out.str(), "4.25");
}

}  // namespace
