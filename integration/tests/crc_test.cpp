/*
 * Checks the 64-bit checksum against fixed results, against a plain bit-by-bit reference, and by
 * spelling out the bytes that values feed into it. The value tests compare two checksums made by
 * the same class, so they show which bytes are fed, while the arithmetic rests on the fixed
 * results and the reference. The remaining tests cut one input into different pieces, directly or
 * through the gathering class, and expect the cuts to leave no trace in the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/ORVData.h"
#include "util/ORVCrc64.h"

namespace {

uint64_t CrcOf(const void* bytes, size_t length) {
    ORVCrc64 crc;
    crc.Update(bytes, length);
    return crc.GetValue();
}

uint64_t CrcOf(const ORVData& value) {
    ORVCrc64 crc;
    value.ComputeCrc(crc);
    return crc.GetValue();
}

// Runs the expected bytes through the class under test rather than the reference, so a mismatch
// points at the bytes a value fed, not at the arithmetic.
uint64_t BytesCrc(std::vector<unsigned char> bytes) {
    return CrcOf(bytes.data(), bytes.size());
}

// The definition, one bit at a time.
uint64_t Bitwise(const std::vector<unsigned char>& bytes) {
    uint64_t state = ORVCrc64::kStart;
    for (unsigned char byte : bytes) {
        // The byte enters at the top because the register shifts left, highest bit first. It is
        // widened before the shift, since shifting a promoted int by 56 would be undefined.
        state ^= uint64_t{byte} << 56;
        for (int bit = 0; bit < 8; ++bit) {
            state = (state >> 63) ? (state << 1) ^ ORVCrc64::kPolynomial : state << 1;
        }
    }
    return state;
}

std::vector<unsigned char> SomeBytes(size_t count) {
    std::vector<unsigned char> bytes(count);
    uint32_t x = 7;
    for (auto& byte : bytes) {
        x = x * 1664525 + 1013904223;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. From x = 7 the first step gives 1025555898, whose top byte is 61.
        byte = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

}  // namespace

TEST(Crc64, KnownValues) {
    EXPECT_EQ(ORVCrc64().GetValue(), 0xFFFFFFFF00000000ULL);
    EXPECT_EQ(CrcOf("", 0), 0xFFFFFFFF00000000ULL);
    EXPECT_EQ(CrcOf("abc", 3), 0xFB8B813AF90B68FDULL);
    EXPECT_EQ(CrcOf("123456789", 9), 0xABE882B2C46A62DEULL);
    ORVCrc64 halves;
    halves.Update("1234", 4);
    halves.Update("56789", 5);
    EXPECT_EQ(halves.GetValue(), 0xABE882B2C46A62DEULL);
    EXPECT_EQ(halves.GetHigh(), 0xABE882B2u);
    EXPECT_EQ(halves.GetLow(), 0xC46A62DEu);
}

TEST(Crc64, ValueFeeds) {
    EXPECT_EQ(CrcOf(ORVData(5)), 0x6C13A89EE63922B9ULL);
    // An Integer feeds 4 bytes within the 32-bit range, as ever, and 8 beyond it.
    EXPECT_EQ(CrcOf(ORVData(int64_t{5}, ORV::Integer)), 0x6C13A89EE63922B9ULL);
    // The first byte is the type's tag, then comes the number, low byte first: -1 is tag 2 and
    // four bytes of 0xFF.
    EXPECT_EQ(CrcOf(ORVData(-1)), BytesCrc({2, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(CrcOf(ORVData(int64_t{INT32_MIN}, ORV::Integer)), BytesCrc({2, 0, 0, 0, 0x80}));
    EXPECT_EQ(CrcOf(ORVData(int64_t{1} << 31, ORV::Integer)), BytesCrc({2, 0, 0, 0, 0x80, 0, 0, 0, 0}));
    // One below the 32-bit minimum is 0xFFFFFFFF7FFFFFFF, so the upper four bytes carry the sign.
    EXPECT_EQ(CrcOf(ORVData(-(int64_t{1} << 31) - 1, ORV::Integer)),
              BytesCrc({2, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}));
    // 2024-06-10 fits the 32-bit field: 4 bytes; 2100-01-01 does not: 8 bytes.
    EXPECT_EQ(CrcOf(ORVData(KXDateTime(1718000000))), BytesCrc({4, 0x80, 0x99, 0x66, 0x66}));
    // 4102444800 is 0xF4865700. It would fit 32 unsigned bits but exceeds the signed limit of
    // 2147483647, so eight bytes are fed.
    EXPECT_EQ(CrcOf(ORVData(KXDateTime(4102444800))), BytesCrc({4, 0x00, 0x57, 0x86, 0xF4, 0, 0, 0, 0}));
    EXPECT_EQ(CrcOf(ORVData(KXDateTime(-315619200))), BytesCrc({4, 0x80, 0x08, 0x30, 0xED}));
    EXPECT_EQ(CrcOf(ORVData(true)), BytesCrc({1, 1}));
    EXPECT_EQ(CrcOf(ORVData(-2, ORV::Duration)), BytesCrc({5, 0xFE, 0xFF, 0xFF, 0xFF}));
    // Text feeds its UTF-16 units low byte first and then a zero unit. The same text from a BSTR
    // differs in its tag alone, 7 instead of 6.
    EXPECT_EQ(CrcOf(ORVData(u"Ab")), BytesCrc({6, 'A', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(CrcOf(ORVData(u"K\u00FCnde\u4E2D")),
              BytesCrc({6, 'K', 0, 0xFC, 0, 'n', 0, 'd', 0, 'e', 0, 0x2D, 0x4E, 0, 0}));
    EXPECT_EQ(CrcOf(ORVData::FromBSTR(SysAllocString(u"Ab"), false)), BytesCrc({7, 'A', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(CrcOf(ORVData(1.0)), BytesCrc({3, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(CrcOf(ORVData(0, ORV::Null)), BytesCrc({13}));
    EXPECT_EQ(CrcOf(ORVData()), BytesCrc({0}));
}

TEST(Crc64, AnySplitGivesTheBitwiseResult) {
    const std::vector<unsigned char> bytes = SomeBytes(1000);
    for (size_t length : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{1000}}) {
        const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(length));
        ORVCrc64 whole;
        whole.Update(part.data(), part.size());
        EXPECT_EQ(whole.GetValue(), Bitwise(part)) << length;
        ORVCrc64 pieces;
        for (size_t start = 0; start < length; start += 5) {
            // The last piece may be shorter: a length of 7 goes in as 5 and then 2.
            pieces.Update(part.data() + start, std::min<size_t>(5, length - start));
        }
        EXPECT_EQ(pieces.GetValue(), whole.GetValue()) << length;
    }
}

TEST(Crc64, EveryLengthAfterAnyStateGivesTheBitwiseResult) {
    // Lengths that end in each of the eight steps' remainders, fed after a state of every kind.
    const std::vector<unsigned char> bytes = SomeBytes(40);
    for (size_t before = 0; before < 9; ++before) {
        for (size_t length = 0; before + length <= bytes.size(); ++length) {
            ORVCrc64 crc;
            crc.Update(bytes.data(), before);
            crc.Update(bytes.data() + before, length);
            const std::vector<unsigned char> fed(bytes.begin(), bytes.begin() + static_cast<long>(before + length));
            EXPECT_EQ(crc.GetValue(), Bitwise(fed)) << before << "+" << length;
        }
    }
}

TEST(Crc64, GatheredPiecesGiveTheBitwiseResultOfTheirBytes) {
    // Pieces of every short length, then ones around the gathering room of 256 bytes, after any
    // number of bytes already gathered.
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 17; ++length) {
        lengths.push_back(length);
    }
    for (size_t length : {size_t{200}, size_t{255}, size_t{256}, size_t{257}, size_t{600}, size_t{3}}) {
        lengths.push_back(length);
    }
    const std::vector<unsigned char> bytes = SomeBytes(600);
    for (size_t first = 0; first < lengths.size(); ++first) {
        ORVCrc64 crc;
        std::vector<unsigned char> fed;
        {
            // The inner block matters: bytes may still be held after the last Add, and the
            // checksum is read once the gatherer has gone out of scope.
            ORVCrc64Gather feed(crc);
            // Each start rotates the same 24 lengths, so the long pieces meet a different amount
            // of gathered bytes.
            for (size_t k = first; k < first + lengths.size(); ++k) {
                const size_t length = lengths[k % lengths.size()];
                feed.Add(bytes.data(), length);
                fed.insert(fed.end(), bytes.begin(), bytes.begin() + static_cast<long>(length));
                if (k % 5 == 4) {
                    // Crc() in mid-feed must already count the bytes gathered so far, and later
                    // pieces must still add up correctly.
                    EXPECT_EQ(feed.Crc().GetValue(), Bitwise(fed)) << first << " " << k;
                }
            }
        }
        EXPECT_EQ(crc.GetValue(), Bitwise(fed)) << first;
    }
}

TEST(Crc64, ValuesGatheredForARowGiveEachValuesBytesInTurn) {
    const std::u16string longText(300, u'\u00E9');
    std::vector<unsigned char> longBytes = {6};
    // The loop runs one past the text to add the zero unit: 1 + 301 * 2 = 603 bytes, more than the
    // gathering room holds at once.
    for (size_t i = 0; i <= longText.size(); ++i) {
        longBytes.insert(longBytes.end(), {static_cast<unsigned char>(i < longText.size() ? 0xE9 : 0), 0});
    }
    const std::vector<std::pair<ORVData, std::vector<unsigned char>>> row = {
        {ORVData(5), {2, 5, 0, 0, 0}},
        {ORVData(u"Ab"), {6, 'A', 0, 'b', 0, 0, 0}},
        {ORVData(0, ORV::Null), {13}},
        {ORVData(KXDateTime(4102444800)), {4, 0x00, 0x57, 0x86, 0xF4, 0, 0, 0, 0}},
        {ORVData(longText.c_str()), longBytes},
        {ORVData(1.0), {3, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {ORVData(u""), {6, 0, 0}},
        {ORVData(true), {1, 1}},
    };
    ORVCrc64 gathered;
    std::vector<unsigned char> bytes;
    {
        ORVCrc64Gather feed(gathered);
        for (const auto& [value, expected] : row) {
            value.ComputeCrc(feed);
            bytes.insert(bytes.end(), expected.begin(), expected.end());
        }
    }
    EXPECT_EQ(gathered.GetValue(), Bitwise(bytes));
}
