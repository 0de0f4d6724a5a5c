// Byte arrays as they cross the RPC: what the one reader of property buffers, images and output lines
// takes, and what it refuses before a byte is read.
#include <gtest/gtest.h>

#include <climits>

#include "ComObject.h"
#include "ORVServer/ORVByteArray.h"
#include "OleAuto.h"

namespace {

TEST(ByteArray, BoundsAreCheckedIn64Bits) {
    const struct {
        int32_t lower;
        uint32_t count;
        bool taken;
    } cases[] = {
        {0, 0, true},           {0, 16, true},           {-5, 16, true},         {INT32_MIN, 1, true},
        {INT32_MIN, 0, false},  // the upper bound would be -2^31 - 1
        {INT32_MAX, 1, true},   {INT32_MAX, 2, false},   {INT32_MAX - 3, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + " " + std::to_string(c.count));
        orvcom::Variant value;
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
        ASSERT_NE(value.parray, nullptr);
        std::span<const uint8_t> bytes;
        EXPECT_EQ(ORVByteArrayOf(value, bytes), c.taken);
        EXPECT_EQ(bytes.size(), c.taken ? c.count : 0u);
    }
}

TEST(ByteArray, OnlyOneDimensionOfBytesIsTaken) {
    std::span<const uint8_t> bytes;
    orvcom::Variant none;
    EXPECT_FALSE(ORVByteArrayOf(none, bytes));
    orvcom::Variant words;
    words.vt = VT_ARRAY | VT_I4;
    words.parray = SafeArrayCreateVector(VT_I4, 0, 4);
    EXPECT_FALSE(ORVByteArrayOf(words, bytes));
    orvcom::Variant lied;  // a byte array's type over an array of words
    lied.vt = VT_ARRAY | VT_UI1;
    lied.parray = SafeArrayCreateVector(VT_I4, 0, 4);
    EXPECT_FALSE(ORVByteArrayOf(lied, bytes));
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
    orvcom::Variant twoDimensions;
    twoDimensions.vt = VT_ARRAY | VT_UI1;
    twoDimensions.parray = SafeArrayCreate(VT_UI1, 2, square);
    EXPECT_FALSE(ORVByteArrayOf(twoDimensions, bytes));
    orvcom::Variant held;
    held.vt = VT_ARRAY | VT_UI1;
    EXPECT_FALSE(ORVByteArrayOf(held, bytes));  // no array
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
